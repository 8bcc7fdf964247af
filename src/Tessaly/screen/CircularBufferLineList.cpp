/*
 * Keeps lines in a vector used as a ring, where a logical index is turned into a slot by adding
 * the start index and wrapping. Operations that may add lines first grow the vector towards the
 * maximum length; once it is full, they let the oldest lines fall off by advancing the start.
 * Lines are shared pointers, so most operations move pointers and leave the line contents alone,
 * while recycling clears a line in place. Callbacks tell the owner about new, pushed and recycled
 * lines.
 */
#include "Tessaly/screen/CircularBufferLineList.h"

#include <algorithm>
#include <cassert>
#include <string>

namespace Tessaly {

CircularBufferLineList::CircularBufferLineList(int64_t maxLength)
    : array_(static_cast<size_t>(std::clamp<int64_t>(maxLength, 0, initialSlots))), maxLength_(maxLength) {}

// Growth at least doubles: with 1024 slots and a maximum of 10000, asking for 1025 gives 2048.
// Once the size has reached the maximum this does nothing, and callers handle the overflow
// themselves.
void CircularBufferLineList::ensureSlots(int64_t needed) {
    const int64_t size = static_cast<int64_t>(array_.size());
    if (needed <= size || size >= maxLength_) return;
    const int64_t grown = std::min(maxLength_, std::max({needed, size * 2, initialSlots}));
    std::vector<LinePtr> fresh(static_cast<size_t>(grown));
    for (int64_t i = 0; i < size; i++) fresh[static_cast<size_t>(i)] = std::move(slot(i));
    array_ = std::move(fresh);
    // Reset only after the loop, because slot() needs the old start to read the lines in logical
    // order.
    startIndex_ = 0;
}

// Lines beyond a lowered count stay in their slots and reappear if the count is raised again.
void CircularBufferLineList::setCount(int64_t newCount) {
    ensureSlots(newCount);
    if (static_cast<int64_t>(array_.size()) < newCount) array_.resize(static_cast<size_t>(newCount));
    count_ = newCount;
}

// Keeps the slots from logical index 0 on: going from 2000 slots to 1500 frees the lines at 1500
// and later. As the count is left alone, it must already fit a smaller maximum.
void CircularBufferLineList::setMaxLength(int64_t newMaxLength) {
    if (newMaxLength == maxLength_) return;
    const int64_t size = static_cast<int64_t>(array_.size());
    const int64_t slots = std::clamp<int64_t>(std::max({size, count_, initialSlots}), 0, std::max<int64_t>(newMaxLength, 0));
    std::vector<LinePtr> fresh(static_cast<size_t>(slots));
    const int64_t keep = std::min<int64_t>(size, slots);
    for (int64_t i = 0; i < keep; i++) fresh[static_cast<size_t>(i)] = std::move(slot(i));
    array_ = std::move(fresh);
    maxLength_ = newMaxLength;
    startIndex_ = 0;
}

const CircularBufferLineList::LinePtr& CircularBufferLineList::makeSlot(int64_t index) {
    const int64_t s = slotOf(index);
    LinePtr& line = array_[static_cast<size_t>(s)];
    // makeEmpty is given the physical slot, not the logical index. The line is stored, so later
    // reads return the same object; without a makeEmpty the result is null.
    if (!line && makeEmpty) line = makeEmpty(s);
    return line;
}

void CircularBufferLineList::set(int64_t index, LinePtr line) {
    // Taken before the move, which leaves the parameter empty.
    BufferLine* raw = line.get();
    slot(index) = std::move(line);
    attached(raw);
}

void CircularBufferLineList::push(LinePtr line) {
    ensureSlots(count_ + 1);
    attached(line.get());
    // Read while the pointer is still held here, as the next step moves it into the ring.
    const bool hasImages = line && line->images().has_value();
    // In a full ring this index wraps onto the oldest line's slot. With 4 slots and start 1, index
    // 4 is slot 1, and the start then moves to 2.
    slot(count_) = std::move(line);
    if (count_ == static_cast<int64_t>(array_.size())) {
        startIndex_++;
        if (startIndex_ == count_) startIndex_ = 0;
    } else {
        count_++;
    }
    if (onLinePushed) onLinePushed(hasImages);
}

void CircularBufferLineList::recycle(const Attribute& clearAttribute) {
    assert(isFull() && "only a full ring recycles its oldest line");
    if (count_ == 0) return;
    // Moving the start makes the oldest line the last one without touching any pointer. Taking the
    // remainder by the count works because a full ring has as many slots as lines.
    startIndex_ = (startIndex_ + 1) % count_;
    dropped_++;
    bool hadImages = false;
    if (BufferLine* line = slot(count_ - 1).get()) {
        // Images are noted before the line is cleared, so that the callback hears of the line's
        // earlier content.
        hadImages = line->images().has_value();
        line->clear(clearAttribute);
        // The object lives on under the same address, and the prompt lookup tells a reused start
        // line from a live one by its missing marks.
        line->destroySemanticState();
        line->setIsWrapped(false);
    }
    if (onLineRecycled) onLineRecycled(hadImages);
    // The line recycled after the next, long out of the caches: its object
    // is fetched now, so that its storage can be found next time. The slot
    // of one much later is fetched too, so that reading a slot never waits.
    if (count_ > 16) __builtin_prefetch(&array_[static_cast<size_t>(slotOf(16))]);
    if (count_ > 1)
        if (const BufferLine* after = slot(1).get()) {
            const char* p = reinterpret_cast<const char*>(after);
            for (size_t at = 0; at < sizeof(BufferLine); at += 64) __builtin_prefetch(p + at);
        }
}

CircularBufferLineList::LinePtr CircularBufferLineList::pop() {
    if (count_ == 0) return nullptr;
    // The slot keeps its own reference, so the popped line stays shared with the ring until that
    // slot is overwritten.
    LinePtr line = (*this)[count_ - 1];
    count_--;
    return line;
}

// Deletes by moving the tail down, then opens a gap and fills it. On A B C D, replacing two lines
// at 1 with X first gives A D, then A X D. Indexes are reported as they stand before any line
// falls off the start.
void CircularBufferLineList::splice(int64_t start, int64_t deleteCount, const std::vector<LinePtr>& items,
                                    const std::function<void(int64_t)>& change) {
    auto report = [&change](int64_t i) {
        if (change) change(i);
    };
    ensureSlots(count_ - std::max<int64_t>(deleteCount, 0) + static_cast<int64_t>(items.size()));
    if (deleteCount > 0) {
        for (int64_t i = start; i < count_ - deleteCount; i++) {
            slot(i) = slot(i + deleteCount);
            report(i);
        }
        count_ -= deleteCount;
    }
    const int64_t n = static_cast<int64_t>(items.size());
    // Runs from the end down so that no line is overwritten before it has been moved.
    for (int64_t i = count_ - 1; i >= start; i--) {
        slot(i + n) = slot(i);
        report(i + n);
    }
    for (int64_t j = 0; j < n; j++) {
        report(start + j);
        attached(items[static_cast<size_t>(j)].get());
        slot(start + j) = items[static_cast<size_t>(j)];
    }
    const int64_t slots = static_cast<int64_t>(array_.size());
    if (count_ + n > slots) {
        // The oldest lines fall off the start: count them, as recycle does.
        const int64_t excess = count_ + n - slots;
        startIndex_ = (startIndex_ + excess) % slots;
        dropped_ += static_cast<uint64_t>(excess);
        count_ = slots;
    } else {
        count_ += n;
    }
}

// In a full ring of A B C D, inserting X at 2 leaves the slots as D B X C; the start moves to slot
// 1 and the order reads B X C D.
void CircularBufferLineList::insert(int64_t index, LinePtr line) {
    assert(index >= 0 && index <= count_);
    ensureSlots(count_ + 1);
    // In a full ring the slot after the last is the oldest line's, which
    // falls off as the start advances.
    for (int64_t i = count_ - 1; i >= index; i--) slot(i + 1) = std::move(slot(i));
    attached(line.get());
    slot(index) = std::move(line);
    const int64_t slots = static_cast<int64_t>(array_.size());
    if (count_ + 1 > slots) {
        startIndex_ = (startIndex_ + 1) % slots;
        dropped_++;
    } else {
        count_++;
    }
}

// The moving line is held aside while the gap travels to its target: moving 0 to 2 turns A B C D
// into B C A D and reports 0, 1 and 2. While change runs inside the loop, the slot next to the
// reported index is empty, so the callback should not read it.
void CircularBufferLineList::moveLine(int64_t from, int64_t to, const std::function<void(int64_t)>& change) {
    assert(from >= 0 && from < count_ && to >= 0 && to < count_);
    LinePtr moving = std::move(slot(from));
    const int64_t step = from < to ? 1 : -1;
    for (int64_t i = from; i != to; i += step) {
        slot(i) = std::move(slot(i + step));
        if (change) change(i);
    }
    slot(to) = std::move(moving);
    if (change) change(to);
}

void CircularBufferLineList::trimStart(int64_t n) {
    if (n <= 0) return;
    const int64_t slots = static_cast<int64_t>(array_.size());
    // At most count lines are dropped, and the maximum with 1 avoids a division by zero when there
    // are no slots. The count is lowered last because the two steps before it need the old value.
    startIndex_ = (startIndex_ + std::min(n, count_)) % std::max<int64_t>(slots, 1);
    dropped_ += static_cast<uint64_t>(std::min(n, count_));
    count_ = std::max<int64_t>(count_ - n, 0);
}

std::expected<void, std::string> CircularBufferLineList::shiftElements(int64_t start, int64_t count, int64_t offset) {
    const char* message = nullptr;
    if (count < 0)
        message = "count < 0";
    else if (start < 0)
        message = "start < 0";
    else if (start >= count_)
        message = "start >= self.count";
    else if (start + offset <= 0)
        message = "start+offset <= 0";
    if (message)
        return std::unexpected("start=" + std::to_string(start) + " count=" + std::to_string(count) +
                               " offset=" + std::to_string(offset) + ": " + message);
    ensureSlots(std::min(start + count + offset, maxLength_));
    if (offset <= 0) {
        // A shift down copies upwards and a shift up copies downwards, so overlapping ranges stay
        // intact. Pointers are copied, not moved: a vacated index still shares its line with
        // another until the caller stores a new one.
        for (int64_t i = 0; i < count; i++) slot(start + i + offset) = slot(start + i);
        return {};
    }
    for (int64_t i = count - 1; i >= 0; i--) slot(start + i + offset) = slot(start + i);
    int64_t end = start + count + offset;
    if (end > count_) {
        // With a maximum of 100, shifting 8 lines from 90 by 5 ends at 103, so the 3 oldest lines
        // fall off and the count becomes 100.
        if (end > maxLength_) {
            const int64_t excess = end - maxLength_;
            startIndex_ = (startIndex_ + excess) % static_cast<int64_t>(array_.size());
            dropped_ += static_cast<uint64_t>(excess);
            end = maxLength_;
        }
        count_ = end;
    }
    return {};
}

}  // namespace Tessaly

#pragma once
// The fixed-capacity ring of a buffer's lines: scroll-back first, screen
// last. Slots are filled on first read, and scrolling a full ring reuses the
// oldest line in place.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Tessaly/screen/BufferLine.h"

namespace Tessaly {

class CircularBufferLineList {
public:
    using LinePtr = std::shared_ptr<BufferLine>;

    explicit CircularBufferLineList(int64_t maxLength);

    int64_t count() const { return count_; }
    // Must not exceed maxLength; lowering it leaves the slots beyond as they are.
    void setCount(int64_t newCount);
    bool isEmpty() const { return count_ == 0; }
    bool isFull() const { return count_ == maxLength_; }
    int64_t maxLength() const { return maxLength_; }
    // Rebuilds the slots in logical order; the count stays.
    void setMaxLength(int64_t newMaxLength);

    // The slots made so far: up to initialSlots at once, then grown
    // geometrically towards maxLength, so a huge scroll-back costs nothing
    // until it fills.
    const std::vector<LinePtr>& getArray() const { return array_; }
    static constexpr int64_t initialSlots = 1024;
    int64_t getStartIndex() const { return startIndex_; }
    // Lines dropped from the start so far (recycled or trimmed): logical
    // index i was index i + d when this stood d lower.
    uint64_t droppedFromStart() const { return dropped_; }
    int64_t debugGetCyclicIndex(int64_t index) const { return slotOf(index); }

    // The line of logical index i; an empty slot is made by makeEmpty.
    const LinePtr& operator[](int64_t index) {
        LinePtr& line = array_[static_cast<size_t>(slotOf(index))];
        if (!line) [[unlikely]] return makeSlot(index);
        return line;
    }
    // Stores a line at logical index i and reports it to onLineAttached.
    void set(int64_t index, LinePtr line);
    // The line of logical index i if its slot holds one, without making it.
    BufferLine* peek(int64_t index) const { return array_[static_cast<size_t>(slotOf(index))].get(); }

    void push(LinePtr line);
    // Turns the oldest line into a blank last line; the ring must be full.
    void recycle(const Attribute& clearAttribute);
    LinePtr pop();
    void splice(int64_t start, int64_t deleteCount, const std::vector<LinePtr>& items,
                const std::function<void(int64_t)>& change);
    // Inserts one line at a logical index, the lines from there one later;
    // a full ring drops its oldest. The splice of one line, with nothing
    // allocated and no count touched on the lines that move.
    void insert(int64_t index, LinePtr line);
    // Moves the line at `from` to `to`, the lines between one step towards
    // `from`'s place, reporting each index whose line changed. Makes and
    // frees no line: the line operations of a region turn through it.
    void moveLine(int64_t from, int64_t to, const std::function<void(int64_t)>& change);
    void trimStart(int64_t n);
    // Moves count lines from start by offset; for bad arguments it changes
    // nothing and answers what was wrong, for the caller to log.
    std::expected<void, std::string> shiftElements(int64_t start, int64_t count, int64_t offset);

    std::function<LinePtr(int64_t slot)> makeEmpty;
    std::function<void(bool hadImages)> onLineRecycled;
    std::function<void(bool hasImages)> onLinePushed;
    std::function<void(BufferLine&)> onLineAttached;

private:
    int64_t slotOf(int64_t index) const {
        const int64_t n = static_cast<int64_t>(array_.size());
        const int64_t i = startIndex_ + index;
        if (i < n) return i;
        return i - n < n ? i - n : i % n;  // no division on the usual paths
    }
    const LinePtr& makeSlot(int64_t index);
    LinePtr& slot(int64_t index) { return array_[static_cast<size_t>(slotOf(index))]; }
    // Makes at least `needed` slots (never more than maxLength), laying the
    // lines out anew in logical order.
    void ensureSlots(int64_t needed);
    void attached(BufferLine* line) {
        if (line && onLineAttached) onLineAttached(*line);
    }

    std::vector<LinePtr> array_;
    int64_t startIndex_ = 0;
    uint64_t dropped_ = 0;
    int64_t count_ = 0;
    int64_t maxLength_ = 0;
};

}  // namespace Tessaly

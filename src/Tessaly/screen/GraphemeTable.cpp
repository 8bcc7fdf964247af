/*
 * Maps characters too large for a plain cell code to indexes and back. A lookup tries a small
 * cache, then the map, and issue hands out an index only when both miss. Before doing so, issue
 * may run collect, which marks the indexes found in cells or handed out recently and frees the
 * others. Freeing raises the generation, which makes cached scalars and join decisions stale at
 * once.
 */
#include "Tessaly/screen/GraphemeTable.h"

#include <algorithm>

#include "Tessaly/screen/Buffer.h"
#include "Tessaly/screen/CharData.h"

namespace Tessaly {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

int32_t GraphemeTable::code(std::u32string_view ch) {
    if (ch.size() == 1 && ch[0] < 0x10000) return static_cast<int32_t>(ch[0]);
    if (ch.size() == 2 && ch[0] == U'\r' && ch[1] == U'\n') return 10;
    if (ch.empty()) return 0;
    Scalar* cached = nullptr;
    if (ch.size() == 1) {
        // Each scalar has one possible slot, and a collision simply overwrites it: U+1F600 goes to
        // slot 512.
        cached = &scalarCache_[ch[0] % scalarCache_.size()];
        if (cached->scalar == ch[0] && cached->generation == generation_) {
            remember(cached->code);
            return cached->code;
        }
    }
    int32_t index;
    if (auto it = charToIndex_.find(ch); it != charToIndex_.end()) {
        remember(it->second);
        index = it->second;
    } else {
        index = issue(ch);
    }
    // The generation is read after issue, which may have raised it. The replacement code lies
    // below firstIndex and is not cached, so a later call can still get a real index.
    if (cached && index >= firstIndex) *cached = Scalar{ch[0], index, generation_};
    return index;
}

int32_t GraphemeTable::codeOfJoin(int32_t baseCode, std::u32string_view joined) {
    if (joined.empty()) return 0;
    const char32_t last = joined.back();
    Join& entry = joinCache_[(static_cast<uint32_t>(baseCode) * 2654435761u ^ last) % joinCache_.size()];
    if (entry.base == baseCode && entry.scalar == last && entry.code >= firstIndex) {
        const auto slot = static_cast<size_t>(entry.code - firstIndex);
        // Base and last scalar do not identify the text, and the index may have been reused since,
        // so the stored text decides.
        if (slot < indexToChar_.size() && indexToChar_[slot] == joined) {
            remember(entry.code);
            return entry.code;
        }
    }
    const int32_t index = code(joined);
    if (index >= firstIndex) entry = Join{baseCode, last, index};
    return index;
}

int32_t GraphemeTable::issue(std::u32string_view ch) {
    // Collecting comes before an index is chosen, so that freed ones can be used right away.
    if (charToIndex_.size() >= collectAt_ && source_) {
        collect(source_());
        // Waiting for twice the survivors avoids a full scan on each new character: 3000 left
        // means the next try at 6000, 1000 left means 4096.
        collectAt_ = std::max(minimumCollectSize, charToIndex_.size() * 2);
    }
    int32_t index;
    if (!freeIndexes_.empty()) {
        index = freeIndexes_.back();
        freeIndexes_.pop_back();
    } else if (nextIndex_ <= lastIndex) {
        index = static_cast<int32_t>(nextIndex_++);
        // The slot is added together with the index, so slot number and index - firstIndex stay
        // equal.
        indexToChar_.emplace_back();
    } else {
        // Every index is held by a cell: show the replacement character.
        return static_cast<int32_t>(kReplacement);
    }
    indexToChar_[static_cast<size_t>(index - firstIndex)] = std::u32string(ch);
    charToIndex_.emplace(std::u32string(ch), index);
    remember(index);
    return index;
}

std::u32string GraphemeTable::character(int32_t code) const {
    if (code <= 0x400000) {
        if (isUnicodeScalar(code)) return std::u32string(1, static_cast<char32_t>(code));
        return U" ";
    }
    const size_t slot = static_cast<size_t>(code - firstIndex);
    if (slot >= indexToChar_.size() || indexToChar_[slot].empty()) return U" ";
    return indexToChar_[slot];
}

std::u32string_view GraphemeTable::characterView(int32_t code, char32_t& scratch) const {
    if (code > 0x400000) {
        const size_t slot = static_cast<size_t>(code - firstIndex);
        if (slot < indexToChar_.size() && !indexToChar_[slot].empty()) return indexToChar_[slot];
    }
    scratch = code <= 0x400000 && isUnicodeScalar(code) ? static_cast<char32_t>(code) : U' ';
    return {&scratch, 1};
}

void GraphemeTable::clear() {
    charToIndex_.clear();
    scalarCache_.fill(Scalar{});
    joinCache_.fill(Join{});
    // The decisions are not wiped here; the new generation is what retires them.
    ++generation_;
    indexToChar_.clear();
    freeIndexes_.clear();
    nextIndex_ = firstIndex;
    collectAt_ = minimumCollectSize;
    recent_.fill(0);
}

void GraphemeTable::collect(const std::vector<Buffer*>& buffers) {
    if (indexToChar_.empty()) return;
    std::vector<bool> live(indexToChar_.size(), false);
    // Plain scalars and the zeros of an unfilled recent list fall below firstIndex and are
    // ignored.
    auto mark = [&](int32_t code) {
        if (code >= firstIndex && static_cast<size_t>(code - firstIndex) < live.size())
            live[static_cast<size_t>(code - firstIndex)] = true;
    };
    for (int32_t r : recent_) mark(r);
    for (Buffer* buffer : buffers) {
        if (!buffer) continue;
        // Every slot, not only the counted lines: a ring may count old slots in again.
        for (const auto& line : buffer->lines().getArray()) {
            if (!line) continue;
            for (int64_t i = 0; i < line->count(); i++) mark((*line)[i].code);
        }
        if (buffer->semanticPromptStartLine)
            for (int64_t i = 0; i < buffer->semanticPromptStartLine->count(); i++)
                mark((*buffer->semanticPromptStartLine)[i].code);
    }
    ++generation_;
    for (size_t slot = 0; slot < indexToChar_.size(); slot++) {
        if (live[slot] || indexToChar_[slot].empty()) continue;
        // The map entry goes first, because the text cleared on the next line is its key.
        charToIndex_.erase(indexToChar_[slot]);
        indexToChar_[slot].clear();
        freeIndexes_.push_back(static_cast<int32_t>(slot) + firstIndex);
    }
}

}  // namespace Tessaly

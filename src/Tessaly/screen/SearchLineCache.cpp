/*
 * Joins a row with the wrapped rows after it into one searchable text, and keeps one slot per
 * buffer row for finished entries. A search starts with initLinesCache, which keeps or replaces
 * the slots; lineInCache then gives an entry or null, and after a null a caller can translate the
 * row and store it with setLineInCache. Translation itself never touches the slots. The UTF-16
 * form of an entry is added on first request.
 */
#include "Tessaly/screen/SearchLineCache.h"

#include <algorithm>
#include <chrono>

namespace Tessaly {

namespace {

double secondsSinceReferenceDate() {
    // 2001-01-01 00:00:00 UTC in Unix seconds, the zero point of lastAccessTimestamp.
    constexpr double referenceDateUnixSeconds = 978307200.0;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count() - referenceDateUnixSeconds;
}

}  // namespace

// Notes the UTF-16 length before appending each character, since a scalar above U+FFFF takes two
// units. For "a", U+1F600, "b" the starts are 0, 1, 3 and the closing 4.
void SearchLineCache::Entry::makeUtf16() const {
    if (utf16_) return;
    icu::UnicodeString text;
    const int64_t n = characterCount();
    utf16Starts_.clear();
    utf16Starts_.reserve(static_cast<size_t>(n + 1));
    for (int64_t i = 0; i < n; i++) {
        utf16Starts_.push_back(text.length());
        for (char32_t c : characterAt(i)) text.append(static_cast<UChar32>(c));
    }
    utf16Starts_.push_back(text.length());
    // Set last, because a filled utf16_ is what makes later calls return early.
    utf16_ = std::move(text);
}

const icu::UnicodeString& SearchLineCache::Entry::utf16() const {
    makeUtf16();
    return *utf16_;
}

const std::vector<int32_t>& SearchLineCache::Entry::utf16Starts() const {
    makeUtf16();
    return utf16Starts_;
}

void SearchLineCache::initLinesCache() {
    const double t = now ? now() : secondsSinceReferenceDate();
    const size_t count = static_cast<size_t>(std::max<int64_t>(terminal->buffer().lines().count(), 0));
    // A hit restarts the 15 seconds. Only age and line count are compared, so text edited within
    // the same number of lines needs drop() to be seen.
    if (linesCache && t - lastAccessTimestamp < 15 && linesCache->size() == count) {
        lastAccessTimestamp = t;
        return;
    }
    linesCache.emplace(count);
    lastAccessTimestamp = t;
}

void SearchLineCache::setLineInCache(int64_t row, std::shared_ptr<const Entry> entry) {
    if (linesCache && row >= 0 && row < static_cast<int64_t>(linesCache->size()))
        (*linesCache)[static_cast<size_t>(row)] = std::move(entry);
}

std::shared_ptr<const SearchLineCache::Entry> SearchLineCache::lineInCache(int64_t row) const {
    if (linesCache && row >= 0 && row < static_cast<int64_t>(linesCache->size()))
        return (*linesCache)[static_cast<size_t>(row)];
    return nullptr;
}

SearchLineCache::Entry SearchLineCache::translateBufferLineToStringWithWrap(int64_t lineIndex, bool trimRight) const {
    Entry entry;
    entry.offsets.push_back(0);
    Buffer& buffer = terminal->buffer();
    CircularBufferLineList& lines = buffer.lines();
    const int64_t count = lines.count();
    if (lineIndex < 0 || lineIndex >= count) return entry;

    // Characters as scalar ranges; starts kept only once a character spans
    // more than one scalar.
    std::vector<int32_t> starts;
    bool simple = true;
    int64_t characters = 0;
    auto addCharacter = [&](const std::u32string& ch) {
        starts.push_back(static_cast<int32_t>(entry.lineAsString.size()));
        for (char32_t c : ch) entry.lineAsString.push_back(c == U'\0' ? U' ' : c);
        if (ch.size() != 1) simple = false;
        characters++;
    };

    for (int64_t r = lineIndex; r < count; r++) {
        const BufferLine& line = *lines[r];
        const BufferLine* next = r + 1 < count ? lines[r + 1].get() : nullptr;
        const bool continued = next && next->isWrapped();
        // Only the last row is trimmed; a continued row keeps its blanks, since they lie between
        // its text and the next row's.
        const int64_t end = (trimRight && !continued) ? std::max<int64_t>(line.getTrimmedLength(), 0) : line.count();
        const int64_t rowStart = characters;
        for (int64_t c = 0; c < std::min(end, line.count()); c++) {
            const CharData& cell = line[c];
            // The empty cell behind a wide character is its second half, so it adds no character.
            if (cell.code == 0 && c > 0 && line[c - 1].width == 2) continue;
            addCharacter(cell.code == 0 ? std::u32string(1, U'\0') : terminal->character(cell.code));
        }
        // A hole left by a wide character that moved to the next row.
        if (continued && line.count() > 0) {
            const CharData& last = line[line.count() - 1];
            if (last.code == 0 && (last.width == 0 || last.width == 1) && next->getWidth(0) == 2 &&
                characters > rowStart) {
                entry.lineAsString.resize(static_cast<size_t>(starts.back()));
                starts.pop_back();
                characters--;
            }
        }
        if (!continued) break;
        entry.offsets.push_back(characters);
    }
    // With "e" plus a combining accent followed by "x", starts is 0, 2, 3; the closing 3 tells
    // characterAt where the last character ends. When simple, character and scalar positions
    // coincide and starts is dropped.
    if (!simple) {
        starts.push_back(static_cast<int32_t>(entry.lineAsString.size()));
        entry.characterStarts = std::move(starts);
    } else {
        entry.ascii = std::all_of(entry.lineAsString.begin(), entry.lineAsString.end(),
                                  [](char32_t c) { return c < 0x80; });
    }
    return entry;
}

}  // namespace Tessaly

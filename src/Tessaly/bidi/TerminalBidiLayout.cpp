// Paragraphs of rows, their revisions and the two layout caches.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "Tessaly/screen/Buffer.h"
#include "Tessaly/screen/BufferLine.h"
#include "Tessaly/bidi/TerminalBidi.h"

namespace Tessaly {

namespace {

// Shifted copies of h take part in each step, so the result depends on the order of the values and
// not just on which values were mixed.
inline void mix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

// Key for a paragraph at a fixed place in one buffer. The revision covers its lines' serials and
// generations, so a changed revision misses the old entry, which stays unused until the map is
// emptied.
struct ParagraphKey {
    uint64_t buffer;  // the buffer's serial, never its address
    int64_t firstRow;
    int64_t lastRow;
    int64_t revision;
    int64_t cols;
    uint64_t font;
    BidiPresentationState state;
    bool operator==(const ParagraphKey&) const = default;
};

struct ParagraphKeyHash {
    size_t operator()(const ParagraphKey& k) const {
        size_t h = std::hash<uint64_t>{}(k.buffer);
        mix(h, std::hash<int64_t>{}(k.firstRow));
        mix(h, std::hash<int64_t>{}(k.lastRow));
        mix(h, std::hash<int64_t>{}(k.revision));
        mix(h, std::hash<int64_t>{}(k.cols));
        mix(h, std::hash<uint64_t>{}(k.font));
        mix(h, k.state.hash());
        return h;
    }
};

// Key for a paragraph by what it shows, wherever it stands. It carries just a hash of the cells,
// so equal keys do not prove equal text and a hit must also pass CachedParagraph::matches.
struct ParagraphContentKey {
    size_t contentHash;
    int64_t rowCount;
    int64_t cols;
    uint64_t font;
    BidiPresentationState state;
    bool operator==(const ParagraphContentKey&) const = default;
};

struct ParagraphContentKeyHash {
    size_t operator()(const ParagraphContentKey& k) const {
        size_t h = k.contentHash;
        mix(h, std::hash<int64_t>{}(k.rowCount));
        mix(h, std::hash<int64_t>{}(k.cols));
        mix(h, std::hash<uint64_t>{}(k.font));
        mix(h, k.state.hash());
        return h;
    }
};

struct CachedParagraph {
    std::vector<TerminalBidi::Cell> cells;  // rows relative to the first row
    // Indexed by distance from the paragraph's first row; an empty slot means the build gave no
    // layout for that row.
    std::vector<std::optional<BidiRowLayout>> rowsByOffset;
    BidiDirection baseDirection = BidiDirection::leftToRight;

    // Compares the real cells, which guards against hash collisions. The other cells carry
    // absolute rows, so firstRow is taken off first: a cell in row 41 of a paragraph starting at
    // 40 matches a stored row 1.
    bool matches(const std::vector<TerminalBidi::Cell>& other, int64_t firstRow) const {
        if (other.size() != cells.size()) return false;
        for (size_t i = 0; i < cells.size(); ++i) {
            const auto& a = cells[i];
            const auto& b = other[i];
            if (a.row != b.row - firstRow || a.logicalCol != b.logicalCol || a.width != b.width || a.text != b.text)
                return false;
        }
        return true;
    }
};

// Applies to each of the two maps separately. A map that has reached it is emptied before the next
// store instead of evicting single entries.
constexpr size_t kCacheLimit = 256;

}  // namespace

// One mutex guards both maps. A store may clear or rehash a map, so results are copied out while
// the lock is held and no iterator is used after it is released.
struct TerminalBidi::LayoutCache::Store {
    std::mutex lock;
    std::unordered_map<ParagraphKey, TerminalBidi::ParagraphResult, ParagraphKeyHash> paragraphs;
    std::unordered_map<ParagraphContentKey, CachedParagraph, ParagraphContentKeyHash> contents;
};

TerminalBidi::LayoutCache::LayoutCache() : store_(std::make_unique<Store>()) {}
TerminalBidi::LayoutCache::~LayoutCache() = default;

void TerminalBidi::LayoutCache::clear() {
    std::lock_guard guard(store_->lock);
    store_->paragraphs.clear();
    store_->contents.clear();
}

TerminalBidi::LayoutCache::Counts TerminalBidi::LayoutCache::counts() const {
    std::lock_guard guard(store_->lock);
    return {store_->paragraphs.size(), store_->contents.size()};
}

namespace {

// Takes the cache lock itself, and std::mutex is not recursive, so a caller must have released
// that lock first. Without a cache it does nothing.
void storeIdentity(TerminalBidi::LayoutCache* cache, const ParagraphKey& key,
                   const TerminalBidi::ParagraphResult& result) {
    if (!cache) return;
    auto& c = cache->store();
    std::lock_guard guard(c.lock);
    if (c.paragraphs.size() >= kCacheLimit) c.paragraphs.clear();
    c.paragraphs[key] = result;
}

// The result is never empty: a zero code, a code that is no Unicode scalar and a failed cluster
// lookup all become one space. Codes from 0x400000 up are resolved through the terminal's
// callback, smaller ones are taken as the character itself.
std::u32string cellText(const CharData& cell, const TerminalBidi::TextSource& terminal) {
    if (cell.code == 0) return U" ";
    if (cell.code < 0x400000) {
        if (isUnicodeScalar(cell.code)) return std::u32string(1, static_cast<char32_t>(cell.code));
        return U" ";
    }
    std::u32string text = terminal.character ? terminal.character(cell.code) : std::u32string();
    return text.empty() ? U" " : text;
}

// The cells of one row; returns the column after the last cell.
int64_t collectRowCells(const BufferLine& line, int64_t row, int64_t cols, const TerminalBidi::TextSource& terminal,
                        std::vector<TerminalBidi::Cell>& out) {
    const int64_t end = std::min({line.getTrimmedLength(), line.count(), cols});
    int64_t col = 0;
    int64_t used = 0;
    while (col < end) {
        const CharData& cell = line[col];
        // A width of zero counts as one, otherwise the loop would never advance.
        const int64_t width = std::max<int64_t>(cell.width, 1);
        out.push_back({row, col, width, cellText(cell, terminal)});
        // Can end up past cols when a wide cell starts in the last column: with 80 columns, a cell
        // of width 2 at column 79 gives 81.
        used = col + width;
        col += width;
    }
    return used;
}

// Records one cell in both maps, which must already hold cols entries. Each logical column gets
// its own visual column, but every visual column of the cell points back to the cell's start:
// width 2 at logical 4 and visual 10 maps 4 to 10 and 5 to 11, while 10 and 11 both map to 4.
// Columns outside the row are skipped.
void placeCell(BidiRowLayout& layout, int64_t cols, int64_t logicalCol, int64_t width, int64_t visual) {
    for (int64_t k = 0; k < width; ++k) {
        if (logicalCol + k >= 0 && logicalCol + k < cols) layout.logicalToVisualCol[logicalCol + k] = visual + k;
        if (visual + k >= 0 && visual + k < cols) layout.visualToLogicalCol[visual + k] = logicalCol;
    }
}

// A row's wrapped flag ties it to the row above, so the search goes up while the current row is
// wrapped and down while the next one is. A paragraph longer than the limit gives no bounds,
// whichever of its rows is asked about: with a limit of 3, all rows of a 4-row paragraph fail, so
// they agree on having no layout.
std::optional<TerminalBidi::RowRange> paragraphBounds(int64_t row, Buffer& buffer, int64_t maximumRows) {
    maximumRows = std::max<int64_t>(maximumRows, 1);
    auto& lines = buffer.lines();
    if (row < 0 || row >= lines.count()) return std::nullopt;
    int64_t first = row;
    int64_t count = 1;
    while (first > 0 && lines[first]->isWrapped()) {
        if (count == maximumRows) return std::nullopt;
        first--;
        count++;
    }
    int64_t last = row;
    while (last + 1 < lines.count() && lines[last + 1]->isWrapped()) {
        if (count == maximumRows) return std::nullopt;
        last++;
        count++;
    }
    return TerminalBidi::RowRange{first, last};
}

// Hashes each line's serial, generation and wrap flag in row order. The value is not a counter: it
// can be compared for equality, but a larger one is not newer.
int64_t paragraphRevision(TerminalBidi::RowRange bounds, Buffer& buffer) {
    size_t h = 0x51ed270b27b3b1a5ULL;
    for (int64_t r = bounds.first; r <= bounds.last; ++r) {
        const BufferLine& line = *buffer.lines()[r];
        mix(h, std::hash<uint64_t>{}(line.serial()));
        mix(h, std::hash<uint64_t>{}(line.generation()));
        mix(h, line.isWrapped() ? 1 : 2);
    }
    return static_cast<int64_t>(h);
}

}  // namespace

bool TerminalBidi::isRightToLeftCandidate(char32_t s) {
    return (s >= 0x0590 && s <= 0x08FF) || (s >= 0xFB1D && s <= 0xFDFF) || (s >= 0xFE70 && s <= 0xFEFC) ||
           (s >= 0x10800 && s <= 0x10FFF) || (s >= 0x1E800 && s <= 0x1EFFF) || s == 0x200F || s == 0x202B ||
           s == 0x202E || s == 0x2067;
}

// A cheap test run before any paragraph analysis. It steps by cell width, so the second column of
// a wide character is not examined, and a cluster counts if any scalar in it is a candidate.
// Without a character callback clusters are passed over.
bool TerminalBidi::mayNeedBidi(const BufferLine& line, int64_t cols, const TextSource& terminal) {
    int64_t col = 0;
    while (col < line.count() && col < cols) {
        const CharData& cell = line[col];
        const int32_t code = cell.code;
        if (code >= 0x0590) {
            if (code < 0x400000) {
                if (isRightToLeftCandidate(static_cast<char32_t>(code))) return true;
            } else if (terminal.character) {
                for (char32_t s : terminal.character(code))
                    if (isRightToLeftCandidate(s)) return true;
            }
        }
        col += std::max<int64_t>(cell.width, 1);
    }
    return false;
}

// The row's own mode picks the path: implicit rows take their part of the paragraph's result,
// explicit rows are simply reversed when their direction is right-to-left. No value means there is
// no visual layout for the row, which includes implicit paragraphs whose result holds no rows.
std::optional<BidiRowLayout> TerminalBidi::rowLayout(int64_t row, Buffer& buffer, int64_t cols,
                                                     const TextSource& terminal, FontIdentity font) {
    if (row < 0 || row >= buffer.lines().count()) return std::nullopt;
    const BufferLine& line = *buffer.lines()[row];
    const auto& state = line.bidiState();
    if (state.supportMode == BidiSupportMode::implicit) {
        auto result = paragraphResult(row, buffer, cols, terminal, font);
        if (!result) return std::nullopt;
        auto it = result->rows.find(row);
        if (it == result->rows.end()) return std::nullopt;
        return it->second;
    }
    if (state.fallbackDirection == BidiDirection::rightToLeft)
        return explicitRightToLeftLayout(row, buffer, cols, terminal);
    return std::nullopt;
}

// Tries the cheapest source first: the identity cache, then a scan for right-to-left characters,
// then the content cache, and last a full build. Results found after the first step are also
// stored by identity, so the next call for an unchanged paragraph ends at the first lookup.
std::optional<TerminalBidi::ParagraphResult> TerminalBidi::paragraphResult(int64_t row, Buffer& buffer, int64_t cols,
                                                                           const TextSource& terminal,
                                                                           FontIdentity font) {
    auto& lines = buffer.lines();
    if (row < 0 || row >= lines.count()) return std::nullopt;
    if (lines[row]->bidiState().supportMode == BidiSupportMode::explicit_) return std::nullopt;
    auto bounds = paragraphBounds(row, buffer, std::max<int64_t>(terminal.maximumParagraphRows, 1));
    if (!bounds) return std::nullopt;
    // The first row's state governs the whole paragraph, so every row of it leads to the same key.
    const BidiPresentationState state = lines[bounds->first]->bidiState();
    const int64_t revision = paragraphRevision(*bounds, buffer);
    const ParagraphKey key{buffer.serial(), bounds->first, bounds->last, revision, cols, font, state};
    if (terminal.cache) {
        auto& c = terminal.cache->store();
        std::lock_guard guard(c.lock);
        if (auto it = c.paragraphs.find(key); it != c.paragraphs.end()) return it->second;
    }

    bool hit = false;
    for (int64_t r = bounds->first; r <= bounds->last && !hit; ++r)
        hit = mayNeedBidi(*lines[r], cols, terminal);
    // With a left-to-right fallback and no candidate, an empty result is cached as well, which
    // spares the scan next time. A right-to-left fallback goes on even for plain Latin text, since
    // its base direction may still matter.
    if (!hit && state.fallbackDirection == BidiDirection::leftToRight) {
        ParagraphResult empty{{}, BidiDirection::leftToRight};
        storeIdentity(terminal.cache, key, empty);
        return empty;
    }

    const int64_t rowCount = bounds->last - bounds->first + 1;
    std::vector<Cell> cells;
    // Just a capacity hint, capped at 80 cells per row: 2 rows of 200 columns reserve 160, and the
    // vector grows if more are needed.
    cells.reserve(static_cast<size_t>(rowCount * std::min<int64_t>(std::max<int64_t>(cols, 0), 80)));
    std::map<int64_t, std::pair<int64_t, int64_t>> ranges;
    std::map<int64_t, int64_t> usedColumns;
    for (int64_t r = bounds->first; r <= bounds->last; ++r) {
        const int64_t start = static_cast<int64_t>(cells.size());
        usedColumns[r] = collectRowCells(*lines[r], r, cols, terminal, cells);
        // Half-open range of this row's cells within the shared vector; an empty row gets equal
        // ends.
        ranges[r] = {start, static_cast<int64_t>(cells.size())};
    }

    size_t contentHash = std::hash<size_t>{}(cells.size());
    for (const auto& cell : cells) {
        // Hashing the row relative to the paragraph's start lets the same text at another place in
        // the buffer find the same entry.
        mix(contentHash, std::hash<int64_t>{}(cell.row - bounds->first));
        mix(contentHash, std::hash<int64_t>{}(cell.logicalCol));
        mix(contentHash, std::hash<int64_t>{}(cell.width));
        mix(contentHash, std::hash<std::u32string>{}(cell.text));
    }
    const ParagraphContentKey contentKey{contentHash, rowCount, cols, font, state};
    if (terminal.cache) {
        auto& c = terminal.cache->store();
        std::unique_lock guard(c.lock);
        if (auto it = c.contents.find(contentKey); it != c.contents.end() && it->second.matches(cells, bounds->first)) {
            ParagraphResult rebased{{}, it->second.baseDirection};
            for (size_t k = 0; k < it->second.rowsByOffset.size(); ++k) {
                if (!it->second.rowsByOffset[k]) continue;
                BidiRowLayout layout = *it->second.rowsByOffset[k];
                // The stored layouts carry the revision of the paragraph they were made for, so
                // each copy gets the current one, and its row key is rebuilt from the new first
                // row.
                layout.paragraphRevision = revision;
                rebased.rows.emplace(bounds->first + static_cast<int64_t>(k), std::move(layout));
            }
            // Must come before storeIdentity, which locks the same mutex and would deadlock. The
            // iterator is not used past this point.
            guard.unlock();
            storeIdentity(terminal.cache, key, rebased);
            return rebased;
        }
    }

    // Built with no lock held, so other terminals sharing the cache are not blocked meanwhile. Two
    // threads may build the same content at once; the later store then replaces the earlier one.
    ParagraphResult built =
        buildParagraph(*bounds, cells, ranges, usedColumns, cols, font, state, hit, revision);
    CachedParagraph cached;
    cached.cells = cells;
    // Made relative to the first row, as matches expects.
    for (auto& cell : cached.cells) cell.row -= bounds->first;
    cached.rowsByOffset.resize(static_cast<size_t>(rowCount));
    for (const auto& [r, layout] : built.rows) cached.rowsByOffset[static_cast<size_t>(r - bounds->first)] = layout;
    cached.baseDirection = built.baseDirection;
    if (terminal.cache) {
        auto& c = terminal.cache->store();
        std::lock_guard guard(c.lock);
        if (c.contents.size() >= kCacheLimit) c.contents.clear();
        c.contents[contentKey] = std::move(cached);
    }
    storeIdentity(terminal.cache, key, built);
    return built;
}

// Reverses a single row without paragraph analysis. Unused columns go to the left edge and the
// cells follow in reverse order: with 5 columns holding "ab", columns 4, 3 and 2 land at visual 0
// to 2, b at 3 and a at 4. Shaping is not done here, just mirroring.
std::optional<BidiRowLayout> TerminalBidi::explicitRightToLeftLayout(int64_t row, Buffer& buffer, int64_t cols,
                                                                     const TextSource& terminal) {
    auto& lines = buffer.lines();
    if (row < 0 || row >= lines.count()) return std::nullopt;
    const BufferLine& line = *lines[row];
    std::vector<Cell> cells;
    // The clamp matters when a wide cell in the last column pushes the used width past cols.
    const int64_t used = std::min(collectRowCells(line, row, cols, terminal, cells), std::max<int64_t>(cols, 0));
    BidiRowLayout layout;
    const size_t n = static_cast<size_t>(std::max<int64_t>(cols, 0));
    layout.logicalToVisualCol.assign(n, 0);
    layout.visualToLogicalCol.assign(n, 0);
    int64_t visual = 0;
    for (int64_t c = cols - 1; c >= used; --c) {
        layout.visualCells.push_back({c, 1, std::nullopt});
        placeCell(layout, cols, c, 1, visual++);
    }
    const bool box = line.bidiState().boxMirroring;
    for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
        std::optional<std::u32string> display;
        // Clusters of several scalars keep their own text. The Unicode mirror pair wins, and the
        // box table is tried only when there is none and the row's state asks for it.
        if (it->text.size() == 1) {
            const auto& mirror = unicode17Mirror();
            if (auto m = mirror.find(it->text[0]); m != mirror.end())
                display = std::u32string(1, m->second);
            else if (box) {
                if (auto b = boxMirror().find(it->text[0]); b != boxMirror().end())
                    display = std::u32string(1, b->second);
            }
        }
        layout.visualCells.push_back({it->logicalCol, it->width, display});
        placeCell(layout, cols, it->logicalCol, it->width, visual);
        // Advancing by the full width moves a wide cell as one unit, so its columns keep their
        // order inside it.
        visual += it->width;
    }
    layout.baseDirection = BidiDirection::rightToLeft;
    // This layout depends on one line alone, so that line's generation serves here in place of the
    // paragraph hash.
    layout.paragraphRevision = static_cast<int64_t>(line.generation());
    return layout;
}

// Widens a range of rows to whole paragraphs, since a change in one row can alter the layout of
// others in its paragraph. If rows 3 to 6 form one paragraph, asking for 4 to 5 gives 3 to 6. An
// end that is explicit, or whose paragraph exceeds the limit, stays where it was after clamping to
// the buffer.
TerminalBidi::RowRange TerminalBidi::renderingDependencyRange(RowRange rows, Buffer& buffer, int64_t maximumRows) {
    auto& lines = buffer.lines();
    const int64_t count = lines.count();
    if (count == 0) return rows;
    int64_t lo = std::clamp<int64_t>(rows.first, 0, count - 1);
    int64_t hi = std::max(std::min(rows.last, count - 1), lo);
    if (lines[lo]->bidiState().supportMode == BidiSupportMode::implicit) {
        if (auto b = paragraphBounds(lo, buffer, maximumRows)) {
            lo = b->first;
            // Both ends lie in the same paragraph, so the second search can be skipped.
            if (hi <= b->last) return *b;
        }
    }
    if (lines[hi]->bidiState().supportMode == BidiSupportMode::implicit) {
        if (auto b = paragraphBounds(hi, buffer, maximumRows)) hi = b->last;
    }
    return {lo, hi};
}

// Gives the same hash that paragraphResult puts in its key, without building a layout. It has no
// value for a row outside the buffer, an explicit row or a paragraph over the limit, so pass the
// same row limit as for the layout when comparing the two.
std::optional<int64_t> TerminalBidi::layoutRevision(int64_t row, Buffer& buffer, int64_t maximumRows) {
    auto& lines = buffer.lines();
    if (row < 0 || row >= lines.count()) return std::nullopt;
    if (lines[row]->bidiState().supportMode == BidiSupportMode::explicit_) return std::nullopt;
    auto bounds = paragraphBounds(row, buffer, maximumRows);
    if (!bounds) return std::nullopt;
    return paragraphRevision(*bounds, buffer);
}

}  // namespace Tessaly

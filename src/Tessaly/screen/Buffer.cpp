/*
 * Keeps a screen and its history as one ring of lines and prints text into it. Screen row y_ is
 * ring index y_ + yBase_, while yDisp_ picks the rows being viewed. The printing methods share one
 * path: wrap if the text would pass the right bound, blank wide characters that the write would
 * cut, store the cells and move x_. They differ in how many cells they store at a time. The owner
 * must install the scroll hook before a wrap on the region's bottom row, and fillViewportRows must
 * supply rows before anything is printed.
 */
#include "Tessaly/screen/Buffer.h"

#include <cassert>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Tessaly {

using namespace BufferCellWrites;

namespace {

// The ceiling for screen rows plus scroll-back: a request for 3,000,000,000 lines yields a ring
// length of 2,147,483,647.
constexpr int64_t kMaxRingLength = std::numeric_limits<int32_t>::max();

// The widths of the glyphs added up, two glyphs to a vector.
int64_t sumWidths(std::span<const Buffer::Glyph> glyphs) {
    // The vector loop reads glyphs as raw 16-bit lanes, so this layout is a precondition: code in
    // lanes 0 and 1, width in lane 2, padding in lane 3. Changing Glyph means changing the mask
    // too.
    static_assert(sizeof(Buffer::Glyph) == 8 && offsetof(Buffer::Glyph, width) == 4);
    const size_t n = glyphs.size();
    size_t i = 0;
    int64_t sum = 0;
#if defined(__SSE2__)
    // Each glyph's third 16-bit lane is its width: multiplied by one, the
    // other lanes by nothing, and added in pairs.
    const __m128i pick = _mm_set_epi16(0, 1, 0, 0, 0, 1, 0, 0);
    __m128i acc = _mm_setzero_si128();
    for (; i + 2 <= n; i += 2) {
        const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(glyphs.data() + i));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(two, pick));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    // Adding in pairs puts the first glyph's width in 32-bit lane 1 and the second's in lane 3;
    // lanes 0 and 2 stay zero. Widths 1, 2, 2, 1 leave 3 in each, so the sum is 6.
    sum = int64_t{lanes[1]} + lanes[3];
#endif
    // Takes the odd glyph left by the vector loop, or all of them where SSE2 is not available.
    for (; i < n; i++) sum += glyphs[i].width;
    return sum;
}

}  // namespace

// Sizes below 1 are raised to 1, so the last row and last column derived from them are never
// negative. The ring starts without lines; fillViewportRows adds them.
Buffer::Buffer(int64_t cols, int64_t rows, int64_t tabStopWidth, std::optional<int64_t> scrollbackSize,
               BidiPresentationState bidiState)
    : hasScrollback(scrollbackSize.has_value()),
      scrollback(scrollbackSize),
      defaultBidiState(bidiState),
      anchor_(std::make_shared<BufferAnchor>(BufferAnchor{this})),
      cols_(std::max<int64_t>(cols, 1)),
      rows_(std::max<int64_t>(rows, 1)) {
    scrollBottom_ = rows_ - 1;
    marginRight_ = cols_ - 1;
    // The abort remains when NDEBUG removes the assert, so a missing hook stops the program in
    // either kind of build.
    scroll = [](bool) {
        assert(!"the owner sets the scroll hook right after creating a buffer");
        std::abort();
    };
    lines_ = std::make_unique<CircularBufferLineList>(getCorrectBufferLength(rows_));
    setupLinesCallbacks();
    setupTabStops(-1, tabStopWidth);
}

// Lines are given the anchor instead of the buffer's address. Whoever still holds the anchor after
// this reads null, not a dangling pointer.
Buffer::~Buffer() { anchor_->buffer = nullptr; }

// The callbacks belong to one ring object, so this must run again whenever lines_ is replaced and
// before any line is pushed; otherwise the image count drifts and new lines get no anchor.
void Buffer::setupLinesCallbacks() {
    // The ring never outlives its buffer: the callbacks hold it directly
    // (they run for every scrolled line).
    lines_->onLineRecycled = [this](bool hadImages) {
        if (hadImages) linesWithImagesCount_--;
    };
    lines_->onLinePushed = [this](bool hasImages) {
        if (hasImages) linesWithImagesCount_++;
    };
    lines_->onLineAttached = [this](BufferLine& line) { line.setOwningBuffer(anchor_); };
    lines_->makeEmpty = [this](int64_t) { return getBlankLine(defaultAttribute(), false); };
}

void Buffer::compactLineLeavingScreen(BufferLine* newLine, bool recycled) {
    // The screen is the ring's last rows.
    assert(lines_->count() >= rows_ && y_ < rows_ && x_ <= cols_);
    if (!hasScrollback) return;
    // The index of the line just above the screen. With 124 lines and 24 rows the screen is 100 to
    // 123, so this is 99. It is negative while the ring holds nothing but the screen.
    const int64_t left = lines_->count() - rows_ - 1;
    if (left < 0) return;
    BufferLine* line = lines_->peek(left);
    // Only a line with nothing stored takes storage: it is about to be written.
    BufferLine* taker = newLine && newLine != line && newLine->stored_ == 0 ? newLine : nullptr;
    // Fetches what is left of the oldest line's storage, up to a full row, before compact copies
    // into it. Printing may already have fetched part of it.
    if (taker && recycled) fetchHistoryAhead(cols_);
    // Must come before provideFullStorage: the leaving line may hand its full-width storage to the
    // taker here. Without a taker the line is still compacted.
    if (line) line->compact(taker, &storagePool_);
    if (taker) taker->provideFullStorage(storagePool_);
    // The old range describes storage that may just have changed hands, so it is dropped before a
    // new one is chosen. It stays empty unless the ring is full.
    historyFetch_ = historyFetchEnd_ = 0;
    if (!recycled) return;
    // The next to be recycled is the oldest line.
    if (const BufferLine* next = lines_->peek(0); next && next->data_) {
        historyFetch_ = reinterpret_cast<uintptr_t>(next->data_);
        historyFetchEnd_ = historyFetch_ + static_cast<uintptr_t>(next->capacity_) * sizeof(CharData);
    }
}

Buffer::LinePtr Buffer::getBlankLine(const Attribute& attribute, bool isWrapped) {
    CharData fill;
    fill.attribute = attribute;
    auto line = std::make_shared<BufferLine>(cols_, fill, isWrapped, defaultBidiState);
    line->setOwningBuffer(anchor_);
    return line;
}

CharData Buffer::getNullCell(std::optional<Attribute> attribute) const {
    CharData c;
    c.code = 32;
    c.attribute = attribute.value_or(Attribute::empty());
    return c;
}

CharData Buffer::getCharAtBufferRelative(Position at) {
    if (at.row < 0 || at.row >= lines_->count()) return CharData::Null;
    const BufferLine& line = *(*lines_)[at.row];
    if (at.col < 0 || at.col >= line.count()) return CharData::Null;
    return line[at.col];
}

CharData Buffer::getChar(Position at) { return getCharAtBufferRelative(Position{at.col, at.row + yDisp_}); }

void Buffer::fillViewportRows(std::optional<Attribute> attribute) {
    // Rows are added to an empty ring only, so a repeated call leaves existing text alone.
    if (lines_->count() != 0) return;
    const Attribute a = attribute.value_or(defaultAttribute());
    for (int64_t i = 0; i < rows_; i++) lines_->push(getBlankLine(a, false));
}

// Searches outwards from the clamped start, trying the later line first at equal distance. From 5
// in a ring of 8 the order is 5, 6, 4, 7, 3, 2, 1, 0. The loop goes on until both sides have run
// out.
std::optional<int64_t> Buffer::findRow(int64_t near, const std::function<bool(const BufferLine&)>& where) {
    const int64_t count = lines_->count();
    if (count == 0) return std::nullopt;
    const int64_t start = std::clamp<int64_t>(near, 0, count - 1);
    if (where(*(*lines_)[start])) return start;
    for (int64_t d = 1; start + d < count || start - d >= 0; d++) {
        if (start + d < count && where(*(*lines_)[start + d])) return start + d;
        if (start - d >= 0 && where(*(*lines_)[start - d])) return start - d;
    }
    return std::nullopt;
}

// Leaves the ring with no lines at all, so fillViewportRows has to follow before printing. Tab
// stops, the saved cursor and the default bidi state survive.
void Buffer::clear() {
    yDisp_ = 0;
    linesTop = 0;
    xBase = 0;
    x_ = 0;
    y_ = 0;
    yBase_ = 0;
    lines_ = std::make_unique<CircularBufferLineList>(getCorrectBufferLength(rows_));
    setupLinesCallbacks();
    linesWithImagesCount_ = 0;
    scrollTop_ = 0;
    scrollBottom_ = rows_ - 1;
    marginLeft_ = 0;
    marginRight_ = cols_ - 1;
    semanticContent = SemanticContent::none();
    semanticInput = SemanticInputState::idle;
    semanticClickMode = SemanticPromptClickMode::none();
    semanticUsesSpecialCursorKeys = false;
    // This is a shared pointer: without the reset it would keep a line of the discarded ring alive
    // and treat it as the prompt's start.
    semanticPromptStartLine.reset();
    semanticGroupCounter = 0;
    activeSemanticGroupID = 0;
}

// Touches the saved cursor state and the left and right margins only. Cells, the current cursor
// and the scroll region stay as they are.
void Buffer::softReset() {
    savedAttr = defaultAttribute();
    savedY = 0;
    savedX = 0;
    savedCharset = nullptr;
    marginLeft_ = 0;
    marginRight_ = cols_ - 1;
    savedOriginMode = false;
    savedMarginMode = false;
    savedWraparound = false;
    savedReverseWraparound = false;
    hasSavedCursor = false;
}

int64_t Buffer::clearScrollback() {
    const int64_t n = std::min(yBase_, lines_->count());
    if (n <= 0) return 0;
    lines_->trimStart(n);
    // linesTop numbers the ring's first line since the buffer started, so
    // dropping lines from the top advances it.
    linesTop += n;
    yBase_ = 0;
    yDisp_ = 0;
    return n;
}

// Without scroll-back the ring holds just the screen. Otherwise 24 rows and a scroll-back of 1000
// give 1024, and a negative size counts as 0.
int64_t Buffer::getCorrectBufferLength(int64_t rows) const {
    if (!hasScrollback) return rows;
    return std::min<int64_t>(rows + std::max<int64_t>(scrollback.value_or(0), 0), kMaxRingLength);
}

void Buffer::changeHistorySize(std::optional<int64_t> newSize) {
    scrollback = newSize;
    // A size of 0 still counts as having scroll-back, which keeps isReflowEnabled true; only an
    // absent size turns it off.
    hasScrollback = newSize.has_value();
    const int64_t capacity = getCorrectBufferLength(rows_);
    if (capacity == lines_->maxLength()) return;
    // The oldest lines are trimmed before the ring shrinks, and both bases move down by the same
    // amount so that they still name the same lines. Going from 1024 lines to a capacity of 524
    // trims 500 and takes yBase_ from 1000 to 500.
    if (capacity < lines_->maxLength()) {
        const int64_t excess = lines_->count() - capacity;
        if (excess > 0) {
            lines_->trimStart(excess);
            yBase_ = std::max<int64_t>(yBase_ - excess, 0);
            yDisp_ = std::max<int64_t>(yDisp_ - excess, 0);
        }
    }
    lines_->setMaxLength(capacity);
}

void Buffer::setupTabStops(int64_t index, int64_t tabStopWidth) {
    int64_t start = 0;
    // Here -1 means rebuilding every stop from column 0, not the cursor column.
    if (index == -1) {
        tabStops.assign(static_cast<size_t>(cols_), false);
    } else {
        tabStops.resize(static_cast<size_t>(cols_), false);
        const int64_t from = std::min(index, cols_ - 1);
        // Continues the pattern from the last stop at or before the index, keeping the stops
        // already there. Growing from 80 to 100 columns with index 80 and width 8 finds 72, then
        // sets 72, 80, 88 and 96. cols_ must already be the new width.
        start = (from >= 0 && tabStops[static_cast<size_t>(from)]) ? index : previousTabStop(from);
    }
    // A step of 0 would never end the loop below, so such a width sets no stops.
    if (tabStopWidth <= 0) return;
    for (int64_t c = std::max<int64_t>(start, 0); c < cols_; c += tabStopWidth) tabStops[static_cast<size_t>(c)] = true;
}

int64_t Buffer::previousTabStop(int64_t index) const {
    const int64_t from = index == -1 ? x_ : index;
    const int64_t size = static_cast<int64_t>(tabStops.size());
    int64_t result = 0;
    // Looks strictly before the column, and starts inside the array even when the column lies past
    // it. With no stop found the result is column 0.
    for (int64_t c = std::min(from - 1, size - 1); c >= 0; c--) {
        if (tabStops[static_cast<size_t>(c)]) {
            result = c;
            break;
        }
    }
    return std::min(result, cols_ - 1);
}

int64_t Buffer::nextTabStop(bool marginModeOn, int64_t index) const {
    const int64_t limit = marginModeOn ? marginRight_ : cols_ - 1;
    const int64_t from = index == -1 ? x_ : index;
    const int64_t size = static_cast<int64_t>(tabStops.size());
    int64_t c = from + 1;
    while (c < limit && !(c >= 0 && c < size && tabStops[static_cast<size_t>(c)])) c++;
    // Without a further stop the cursor goes to the limit: from column 75 of 80 with stops every 8
    // columns, the result is 79. The minimum also covers a start already at or past the limit.
    return std::min(c, limit);
}

// Columns outside the array are ignored, as in tabClear, because indexing the vector there would
// be undefined.
void Buffer::tabSet(int64_t pos) {
    if (pos >= 0 && pos < static_cast<int64_t>(tabStops.size())) tabStops[static_cast<size_t>(pos)] = true;
}

void Buffer::tabClear(int64_t pos) {
    if (pos >= 0 && pos < static_cast<int64_t>(tabStops.size())) tabStops[static_cast<size_t>(pos)] = false;
}

// Leaves x_ alone; the callers set it to the left edge first. They must look their line up again
// afterwards, since y_ or the ring may have moved.
void Buffer::wrapToNextLine() {
    // Only the region's bottom row scrolls it; a cursor below the region
    // moves down to the screen's last row and then stays on it.
    if (y_ != scrollBottom_ && y_ < rows_ - 1) {
        y_++;
        BufferLine& line = *(*lines_)[y_ + yBase_];
        line.setIsWrapped(true);
        // A continuation row takes the bidi state of the row it continues, so wrapped text is
        // presented alike. Ring index 0 has no row above it to copy from.
        if (y_ + yBase_ > 0) line.setBidiState((*lines_)[y_ + yBase_ - 1]->bidiState());
    } else if (y_ == scrollBottom_) {
        scroll(true);
    }
}

void Buffer::insertCharacter(const CharData& charData, const PayloadResolver& resolvePayload) {
    TinyAtom payload;
    if (resolvePayload)
        if (auto atom = resolvePayload()) payload = *atom;
    insertCharacter(charData, payload);
}

void Buffer::insertCharacter(const CharData& charData, TinyAtom payload) {
    insertCharacter(charData, charData.code, charData.width, payload);
}

void Buffer::insertCharacter(const CharData& cellTemplate, int32_t code, int8_t width, TinyAtom payload) {
    const int64_t w = width;
    const int64_t right = rightBound();
    // The wrap is deferred: in 80 columns, a narrow character at 79 is written and leaves x_ at
    // 80, and only the next one wraps. A wide character at 79 wraps at once, because its second
    // half would need column 80.
    if (x_ + w - 1 > right) {
        if (modes_->wraparound) {
            x_ = modes_->marginMode ? marginLeft_ : 0;
            wrapToNextLine();
        } else {
            // Without auto-wrap a wide character that does not fit is dropped, while a narrow one
            // overwrites the right-hand column.
            if (w == 2) return;
            x_ = right;
        }
    }
    BufferLine& line = *(*lines_)[y_ + yBase_];
    if (modes_->insertMode) {
        CharData fill = CharData::Null;
        fill.attribute = curAttr_;
        line.insertCells(x_, w, right, fill);
        // The shift can push the right half of a wide character off the row; the left half
        // stranded in the last column is replaced with a fill cell.
        const int64_t last = std::min(cols_, line.count()) - 1;
        if (last >= 0 && line[last].width == 2) line.setCell(cols_ - 1, fill);
    }
    // setMarginRight does not check its value, so the right bound may exceed the row; the write
    // must still start inside it.
    if (x_ >= cols_) x_ = cols_ - 1;

    const uint8_t semantic = semanticContent.code();
    line.breakWideCharactersAtEdges(x_, std::min(x_ + w, cols_));
    if (x_ < 0 || x_ >= line.count()) {
        CharData cell = cellTemplate;
        cell.code = code;
        cell.width = width;
        cell.payload = payload;
        cell.semanticContentCode = semantic;
        line.setCell(x_, cell);
        x_++;
        return;
    }
    // Whole cells from the template into the row, then the fields that
    // differ: no cell is assembled and read back.
    const bool half = w == 2 && x_ + 1 < cols_ && x_ + 1 < line.count();
    // Both columns of a wide character are requested together, so that the placeholder written at
    // dst + 1 has storage too.
    CharData* cells = line.cellsToOverwrite(x_, x_ + (half ? 2 : 1));
    CharData* dst = cells + x_;
    std::memcpy(dst, &cellTemplate, sizeof(CharData));
    dst->code = code;
    dst->width = width;
    dst->payload = payload;
    dst->semanticContentCode = semantic;
    // One step per cell stored, two for a wide character with its placeholder. The bulk paths add
    // their cell count in one go, which comes to the same total.
    line.generation_++;
    x_++;
    if (w == 2 && x_ < cols_) {
        // The placeholder carries the wide cell's attribute, so the right
        // half paints like the left.
        if (half) {
            std::memcpy(dst + 1, &cellTemplate, sizeof(CharData));
            dst[1].code = 0;
            dst[1].width = 0;
            dst[1].payload = payload;
            dst[1].semanticContentCode = semantic;
            line.generation_++;
        }
        x_++;
    }
}

void Buffer::insertGlyphs(std::span<const Glyph> glyphs, const CharData& cellTemplate, TinyAtom payload) {
    // Insert mode has to shift the row for every glyph, so there is no stretch to write in one
    // piece.
    if (modes_->insertMode) {
        for (const Glyph& g : glyphs) insertCharacter(cellTemplate, g.code, g.width, payload);
        return;
    }
    CharData cell = cellTemplate;
    cell.payload = payload;
    cell.semanticContentCode = semanticContent.code();
    // A glyph sets the code and width in the first word; the first word
    // with neither is the placeholder after a wide glyph.
    const CellWords words = cellWords(cellTemplate, 0, payload, cell.semanticContentCode);
    const uint64_t head = words.head, mid = words.mid, tail = words.tail;
    auto store = [&](CharData* to, uint64_t first) {
        auto* out = reinterpret_cast<unsigned char*>(to);
        std::memcpy(out, &first, 8);
        std::memcpy(out + 8, &mid, 8);
        std::memcpy(out + 16, &tail, 8);
    };
    const int64_t right = rightBound();
    BufferLine* line = (*lines_)[y_ + yBase_].get();
    // One glyph as insertCharacter writes it (after the wrap when it came).
    auto one = [&](const Glyph& g, bool wrapFirst) {
        const int64_t w = g.width;
        // wrapFirst is false when the main loop has already wrapped for this glyph. A wide glyph
        // between margins one column apart would otherwise wrap a second time.
        if (wrapFirst && x_ + w - 1 > right) {
            if (modes_->wraparound) {
                x_ = modes_->marginMode ? marginLeft_ : 0;
                wrapToNextLine();
                line = (*lines_)[y_ + yBase_].get();
            } else {
                if (w == 2) return;
                x_ = right;
            }
        }
        if (x_ >= cols_) x_ = cols_ - 1;
        line->breakWideCharactersAtEdges(x_, std::min(x_ + w, cols_));
        if (x_ < 0 || x_ >= line->count()) {
            CharData one = cell;
            one.code = g.code;
            one.width = g.width;
            line->setCell(x_, one);
            x_++;
            return;
        }
        const bool half = w == 2 && x_ + 1 < cols_ && x_ + 1 < line->count();
        CharData* dst = line->cellsToOverwrite(x_, x_ + (half ? 2 : 1)) + x_;
        // The code fills the low 32 bits and the width the next byte. The unsigned casts keep a
        // sign from spreading into the bits that head supplies.
        store(dst, head | static_cast<uint32_t>(g.code) | (uint64_t{static_cast<uint8_t>(g.width)} << 32));
        line->generation_++;
        x_++;
        if (w == 2 && x_ < cols_) {
            // The placeholder carries the wide cell's attribute, so the right
            // half paints like the left.
            if (half) {
                store(dst + 1, head);
                line->generation_++;
            }
            x_++;
        }
    };
    const size_t n = glyphs.size();
    size_t i = 0;
    while (i < n) {
        // The stretch path needs auto-wrap, a row of full width and a column that is not negative.
        // This is checked again on each pass because a wrap changes the row.
        if (!modes_->wraparound || line->count() != cols_ || x_ < 0) {
            one(glyphs[i++], true);
            continue;
        }
        bool wrapped = false;
        if (x_ + glyphs[i].width - 1 > right) {
            x_ = modes_->marginMode ? marginLeft_ : 0;
            wrapToNextLine();
            line = (*lines_)[y_ + yBase_].get();
            wrapped = true;
        }
        // The glyphs that fit before the margin go in as one stretch: only
        // its edges can cut a wide character, and the row is asked for
        // storage once.
        const int64_t from = x_;
        int64_t to = from;
        size_t end = i;
        // Usually all the rest fit (the widths only grow the column).
        to += sumWidths(glyphs.subspan(i));
        if (to - 1 <= right) {
            end = n;
        } else {
            // Walks glyph by glyph to the last one that fits. From column 76 with right bound 79,
            // widths 1, 2, 2 reach 77, then 79; the third would end at 80, so it is left for the
            // next pass, which wraps.
            to = from;
            while (end < n && to + glyphs[end].width - 1 <= right) to += glyphs[end++].width;
        }
        // Falls back to a single glyph when none fits even after a wrap, when the right bound lies
        // beyond the row, or when the row reached by the wrap has another width.
        if (end == i || to > cols_ || line->count() != cols_ || from < 0) {
            one(glyphs[i++], !wrapped);
            continue;
        }
        line->breakWideCharactersAtEdges(from, to);
        CharData* dst = line->cellsToOverwrite(from, to) + from;
        auto cellOf = [&](const Glyph& g) {
            return head | static_cast<uint32_t>(g.code) | (uint64_t{static_cast<uint8_t>(g.width)} << 32);
        };
        // The placeholder after a wide cell carries its attribute, so the
        // right half paints like the left. Each glyph but the last writes
        // one after it, which the next glyph overwrites unless this one is
        // wide: no branch on the width.
        for (size_t k = i; k + 1 < end; k++) {
            store(dst, cellOf(glyphs[k]));
            store(dst + 1, head);
            dst += glyphs[k].width;
        }
        // The last glyph is stored apart from the loop because the cell after a narrow one is
        // outside the stretch and must keep its content.
        store(dst, cellOf(glyphs[end - 1]));
        if (glyphs[end - 1].width == 2) store(dst + 1, head);
        line->generation_ += static_cast<uint64_t>(to - from);
        fetchHistoryAhead(to - from);
        x_ = to;
        i = end;
    }
}

bool Buffer::insertRepeatedCell(const CharData& cellTemplate, int64_t count, TinyAtom payload) {
    if (modes_->insertMode || cellTemplate.width != 1) return false;
    CharData cell = cellTemplate;
    cell.payload = payload;
    cell.semanticContentCode = semanticContent.code();
    const BufferCellWrites::CellWords words = BufferCellWrites::cellWords(cell, 1, payload, cell.semanticContentCode);
    const auto code = static_cast<uint32_t>(cell.code);
    const int64_t right = rightBound();
    while (count > 0) {
        if (x_ > right) {
            if (modes_->wraparound) {
                x_ = modes_->marginMode ? marginLeft_ : 0;
                wrapToNextLine();
            } else {
                // Every further copy lands on the last column: one does.
                x_ = right;
                count = 1;
            }
        }
        // The copies that fit up to the right bound. 100 copies from column 70 of 80 go in as 10,
        // 80 and 10.
        const int64_t n = std::min(count, right - x_ + 1);
        BufferLine& line = *(*lines_)[y_ + yBase_];
        // A run that reaches the end of a full-width row becomes its unstored tail, so no cells
        // are written one by one.
        if (x_ >= 0 && x_ + n == line.count() && line.count() == cols_) {
            fillRowEnd(line, x_, cell, payload);
            x_ += n;
            count -= n;
            continue;
        }
        line.breakWideCharactersAtEdges(x_, x_ + n);
        if (x_ >= 0 && x_ + n <= line.count()) {
            // Whole stores of fixed patterns, as printed text is written.
            CharData* cells = line.cellsToOverwrite(x_, x_ + n) + x_;
            BufferCellWrites::writeSameCells(cells, n, words, code);
            line.generation_ += static_cast<uint64_t>(n);
            fetchHistoryAhead(n);
        } else {
            for (int64_t i = 0; i < n; i++) line.setCell(x_ + i, cell);
        }
        x_ += n;
        count -= n;
    }
    return true;
}

int64_t Buffer::insertAsciiRun(std::span<const uint8_t> bytes, const Attribute& attribute,
                               const PayloadResolver& resolvePayload) {
    // Checked before resolving, so a return of 0 has not called the resolver. Otherwise it is
    // called once for the whole run.
    if (modes_->insertMode || bytes.empty()) return 0;
    TinyAtom payload;
    if (resolvePayload)
        if (auto atom = resolvePayload()) payload = *atom;
    return insertAsciiRun(bytes, attribute, payload);
}

int64_t Buffer::insertAsciiRun(std::span<const uint8_t> bytes, const Attribute& attribute, TinyAtom payload) {
    CharData cellTemplate;
    cellTemplate.attribute = attribute;
    return insertAsciiRun(bytes, cellTemplate, payload);
}

__attribute__((noinline)) int64_t Buffer::insertAsciiRunWrapping(std::span<const uint8_t> bytes, const CharData& cellTemplate,
                                       TinyAtom payload) {
    if (modes_->insertMode || bytes.empty()) return 0;
    const int64_t right = rightBound();
    const uint8_t semantic = semanticContent.code();
    const CellWords words = cellWords(cellTemplate, 1, payload, semantic);

    const int64_t total = static_cast<int64_t>(bytes.size());
    int64_t written = 0;
    while (written < total) {
        if (x_ > right) {
            // Without auto-wrap the count comes back short and the caller keeps the rest: 100
            // bytes from column 70 of 80 return 10 and leave x_ at 80.
            if (!modes_->wraparound) return written;
            x_ = modes_->marginMode ? marginLeft_ : 0;
            wrapToNextLine();
        }
        const int64_t n = std::min(total - written, right - x_ + 1);
        BufferLine& line = *(*lines_)[y_ + yBase_];
        line.breakWideCharactersAtEdges(x_, x_ + n);
        if (x_ >= 0 && x_ + n <= line.count()) {
            // Whole cells from the unchanging template, then the code: the
            // template is never written between reads of it.
            CharData* cells = line.cellsToOverwrite(x_, x_ + n) + x_;
            writeAsciiCells(cells, bytes.data() + written, n, words);
            line.generation_ += static_cast<uint64_t>(n);
            fetchHistoryAhead(n);
        } else {
            CharData cell = cellTemplate;
            cell.width = 1;
            cell.payload = payload;
            cell.semanticContentCode = semantic;
            for (int64_t i = 0; i < n; i++) {
                cell.code = bytes[static_cast<size_t>(written + i)];
                line.setCell(x_ + i, cell);
            }
        }
        x_ += n;
        written += n;
    }
    return written;
}

void Buffer::attachImage(std::shared_ptr<TerminalImage> image, int64_t toLineAt) {
    BufferLine& line = *(*lines_)[toLineAt];
    // Read before attaching, because the count is of lines with images, not of images: a second
    // image on the same line does not raise it.
    const bool had = line.images().has_value();
    line.attach(std::move(image));
    if (!had) linesWithImagesCount_++;
}

void Buffer::clearImagesFromLine(int64_t at) {
    BufferLine& line = *(*lines_)[at];
    if (!line.images()) return;
    line.setImages(std::nullopt);
    linesWithImagesCount_--;
}

// Recounts by walking the whole ring, for use after lines were changed without going through the
// callbacks or the two methods above.
void Buffer::recalculateLinesWithImagesCount() {
    int64_t n = 0;
    for (int64_t i = 0; i < lines_->count(); i++)
        if ((*lines_)[i]->images()) n++;
    linesWithImagesCount_ = n;
}

std::optional<Buffer::SemanticOrigin> Buffer::rawSemanticOrigin() const {
    if (!semanticPromptStartLine) return std::nullopt;
    const auto& marks = semanticPromptStartLine->semanticMarks();
    // Two passes, so an initial mark wins even when a secondary one is stored before it. The line
    // pointer returned is not owning; semanticPromptStartLine keeps the line alive.
    for (SemanticPromptKind kind : {SemanticPromptKind::initial, SemanticPromptKind::secondary})
        for (const auto& m : marks)
            if (m.kind == kind) return SemanticOrigin{semanticPromptStartLine.get(), kind, m.column};
    return std::nullopt;
}

}  // namespace Tessaly

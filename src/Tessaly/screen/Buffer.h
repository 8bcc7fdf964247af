#pragma once
// One screen of the terminal with its scroll-back: the line ring, cursor,
// viewport, scroll region, margins, tab stops, saved cursor state, the mode
// copies that printing needs and the prompt-mark bookkeeping. Printable
// characters are written into cells only here.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Tessaly/screen/Attribute.h"
#include "Tessaly/screen/BidiPresentationState.h"
#include "Tessaly/screen/BufferCellWrites.h"
#include "Tessaly/screen/BufferLine.h"
#include "Tessaly/screen/ScreenModes.h"
#include "Tessaly/screen/CharData.h"
#include "Tessaly/screen/CircularBufferLineList.h"
#include "Tessaly/screen/ObjectSerial.h"
#include "Tessaly/screen/Position.h"
#include "Tessaly/screen/SemanticContent.h"
#include "Tessaly/screen/SemanticInputState.h"
#include "Tessaly/screen/SemanticPromptAnchor.h"
#include "Tessaly/screen/SemanticPromptClickMode.h"
#include "Tessaly/screen/TinyAtom.h"

namespace Tessaly {

class CharSet;

class Buffer {
public:
    using LinePtr = std::shared_ptr<BufferLine>;
    using PayloadResolver = std::function<std::optional<TinyAtom>()>;

    // Lines that reflow puts back into the ring.
    struct InsertionSet {
        std::vector<LinePtr> lines;
        int64_t start = 0;
        bool isNull = false;
    };

    // The mark on the start line where the active prompt began.
    struct SemanticOrigin {
        BufferLine* line = nullptr;
        SemanticPromptKind kind = SemanticPromptKind::initial;
        int64_t column = 0;
    };

    Buffer(int64_t cols, int64_t rows, int64_t tabStopWidth, std::optional<int64_t> scrollback,
           BidiPresentationState bidiState);
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();

    CircularBufferLineList& lines() { return *lines_; }
    const CircularBufferLineList& lines() const { return *lines_; }

    // Writes of negative values are ignored.
    int64_t x() const { return x_; }
    void setX(int64_t v) {
        if (v >= 0) x_ = v;
    }
    int64_t y() const { return y_; }
    void setY(int64_t v) {
        if (v >= 0) y_ = v;
    }
    int64_t scrollTop() const { return scrollTop_; }
    void setScrollTop(int64_t v) {
        if (v >= 0) scrollTop_ = v;
    }
    int64_t scrollBottom() const { return scrollBottom_; }
    void setScrollBottom(int64_t v) {
        if (v >= 0) scrollBottom_ = v;
    }
    int64_t yDisp() const { return yDisp_; }
    void setYDisp(int64_t v) {
        if (v >= 0) yDisp_ = v;
    }
    int64_t marginLeft() const { return marginLeft_; }
    void setMarginLeft(int64_t v) { marginLeft_ = v; }
    int64_t marginRight() const { return marginRight_; }
    void setMarginRight(int64_t v) { marginRight_ = v; }

    int64_t yBase() const { return yBase_; }
    void setYBase(int64_t v) {
        if (v >= 0) yBase_ = v;
    }
    int64_t cols() const { return cols_; }
    // Never shared with another buffer of this process, unlike the address.
    uint64_t serial() const { return serial_; }
    int64_t rows() const { return rows_; }
    int64_t totalLinesTrimmed() const { return linesTop; }
    bool isReflowEnabled() const { return hasScrollback; }
    bool hasAnyImages() const { return linesWithImagesCount_ > 0; }
    int64_t linesWithImagesCount() const { return linesWithImagesCount_; }

    // Lines and cells.
    LinePtr getBlankLine(const Attribute& attribute, bool isWrapped = false);
    // A space in the attribute (Attribute::empty() when none).
    CharData getNullCell(std::optional<Attribute> attribute = std::nullopt) const;
    // The cell at a viewport position; outside the lines, CharData::Null.
    CharData getChar(Position at);
    // The same with the row taken as a ring index.
    CharData getCharAtBufferRelative(Position at);
    void fillViewportRows(std::optional<Attribute> attribute = std::nullopt);
    // The ring index nearest to hint whose line satisfies the predicate.
    std::optional<int64_t> findRow(int64_t near, const std::function<bool(const BufferLine&)>& where);

    // Reset.
    void clear();
    void softReset();

    // A new size; with scroll-back, soft-wrapped lines are rewrapped for the
    // new width. The cursor stays on its line of text.
    void resize(int64_t newCols, int64_t newRows);

    // After a full-screen scroll: the line that went into the scroll-back
    // keeps only the cells it uses, and its full-width storage serves
    // `newLine` (the recycled oldest line, or one just pushed without
    // storage of its own), which receives it in place of what it had.
    // `recycled` says the ring is full, so its oldest line goes next.
    void compactLineLeavingScreen(BufferLine* newLine, bool recycled);

    // Scroll-back. Clearing returns the number of lines dropped from the top.
    int64_t clearScrollback();
    void changeHistorySize(std::optional<int64_t> newSize);
    int64_t getCorrectBufferLength(int64_t rows) const;

    // Tab stops; an index of -1 means the cursor column.
    void setupTabStops(int64_t index = -1, int64_t tabStopWidth = 8);
    int64_t previousTabStop(int64_t index = -1) const;
    int64_t nextTabStop(bool marginMode, int64_t index = -1) const;
    void tabSet(int64_t pos);
    void tabClear(int64_t pos);

    // Printing.
    void insertCharacter(const CharData& charData, const PayloadResolver& resolvePayload);
    // The same with the payload already resolved (no call per character).
    void insertCharacter(const CharData& charData, TinyAtom payload);
    // The cell written is the template with the code, width and payload given.
    void insertCharacter(const CharData& cellTemplate, int32_t code, int8_t width, TinyAtom payload);
    // A cell code and its width (1 or 2). Not a char type: a store of one
    // cannot be taken to change anything else.
    struct Glyph {
        int32_t code;
        int16_t width;
    };
    // Writes one width-1 cell count times, as count insertCharacter calls
    // would, filling a row's stretch at a time. Returns false in insert
    // mode, where the caller takes the general path.
    bool insertRepeatedCell(const CharData& cellTemplate, int64_t count, TinyAtom payload);
    // The same for a count that ends on the cursor's row, without margins,
    // written as a printed run is; returns false where it does not, and
    // insertRepeatedCell takes it.
    bool insertRepeatedCellInRow(const CharData& cellTemplate, int64_t count, TinyAtom payload);
    // Writes each glyph as insertCharacter would, in one pass.
    void insertGlyphs(std::span<const Glyph> glyphs, const CharData& cellTemplate, TinyAtom payload);
    // Writes 7-bit bytes as width-1 cells; returns how many leading bytes it
    // wrote (0 in insert mode).
    int64_t insertAsciiRun(std::span<const uint8_t> bytes, const Attribute& attribute,
                           const PayloadResolver& resolvePayload);
    int64_t insertAsciiRun(std::span<const uint8_t> bytes, const Attribute& attribute, TinyAtom payload);
    // The same with the cells' attribute taken from a template cell.
    int64_t insertAsciiRun(std::span<const uint8_t> bytes, const CharData& cellTemplate, TinyAtom payload);

    // Images per line.
    // Appends an image to the line at a ring index (which must lie in the ring).
    void attachImage(std::shared_ptr<TerminalImage> image, int64_t toLineAt);
    void clearImagesFromLine(int64_t at);
    void recalculateLinesWithImagesCount();

    // Prompt bookkeeping. Rows are ring indexes; rows outside the ring give
    // the empty answer and change nothing.
    std::optional<SemanticOrigin> rawSemanticOrigin() const;
    void beginSemanticPromptGroup(int64_t originRow);
    bool canReuseSemanticGroup(int64_t atRow);
    void setSemanticMark(SemanticPromptKind kind, int64_t row, int64_t column);
    // The ring index of the active prompt's start line; follows the line as
    // the ring moves and rebinds or forgets it once its marks are gone.
    std::optional<int64_t> semanticPromptStartRow();
    std::optional<int64_t> findSemanticPromptRebindRow();
    bool rowHasGroupOpeningMark(int64_t row);
    std::optional<Position> activeSemanticPromptOrigin();
    std::vector<SemanticPromptAnchor> semanticPromptMarks(int64_t at);
    std::optional<SemanticPromptKind> semanticRowKind(int64_t at);
    std::optional<uint64_t> originMarkGroup(int64_t at, std::optional<int64_t> activeOrigin);
    std::optional<uint64_t> joiningMarkGroup(int64_t at);
    bool rowContinuesActiveGroupHard(int64_t row);
    // Where a click at the position is measured from: the last secondary
    // mark of the active group at or before it, else the prompt origin.
    std::optional<Position> semanticPromptRelativeOrigin(Position position);

    // The default attribute: default colours, no style.
    static constexpr Attribute defaultAttribute() { return Attribute::defaultAttribute(); }

    int64_t xDisp = 0;
    int64_t xBase = 0;
    int64_t linesTop = 0;
    std::vector<bool> tabStops;
    int64_t savedX = 0;
    int64_t savedY = 0;
    bool savedOriginMode = false;
    bool savedMarginMode = false;
    bool savedWraparound = false;
    bool savedReverseWraparound = false;
    Attribute savedAttr = Attribute::defaultAttribute();
    const CharSet* savedCharset = nullptr;
    // False until a save; a restore then goes home with the default rendition
    // and leaves the modes as they are.
    bool hasSavedCursor = false;
    bool hasScrollback = false;
    std::optional<int64_t> scrollback;

    // The modes it prints and wraps by, read in place from their owner (the
    // terminal); a buffer made alone, or let go by its owner (null), reads
    // the defaults.
    const ScreenModes& modes() const { return *modes_; }
    void readModesFrom(const ScreenModes* owner) { modes_ = owner ? owner : &defaultModes_; }

    SemanticContent semanticContent = SemanticContent::none();
    SemanticInputState semanticInput = SemanticInputState::idle;
    SemanticPromptClickMode semanticClickMode = SemanticPromptClickMode::none();
    bool semanticUsesSpecialCursorKeys = false;
    LinePtr semanticPromptStartLine;
    int64_t semanticPromptStartRowCache = 0;
    int64_t semanticPromptRowScanCount = 0;
    uint64_t semanticGroupCounter = 0;
    uint64_t activeSemanticGroupID = 0;

    BidiPresentationState defaultBidiState;

    // Scrolls the region up one line; the flag marks the new bottom line as
    // a soft-wrap continuation. The owner installs it right after construction.
    std::function<void(bool isWrapped)> scroll;

    // Reflow steps, public for the tests that pin them down.
    std::vector<int64_t> getLinesToRemove(int64_t oldCols, int64_t newCols, int64_t bufferAbsoluteY,
                                          const CharData& nullChar);
    std::vector<int64_t> getNewLineLengths(const std::vector<LinePtr>& wrappedLines, int64_t oldCols,
                                           int64_t newCols) const;
    // The cells a row of a wrapped group holds for the old width: a row
    // whose last cell is a hole left by a wide character moved to the next
    // row counts one less.
    static int64_t getWrappedLineTrimmedLength(const BufferLine& line, const BufferLine* next, int64_t cols);
    int64_t getWrappedLineTrimmedLength(int64_t row, int64_t cols);

private:
    void setupLinesCallbacks();
    void reflowWider(int64_t oldCols, int64_t newCols, int64_t newRows);
    void reflowNarrower(int64_t oldCols, int64_t newCols, int64_t newRows);
    void rearrange(const std::vector<InsertionSet>& toInsert, int64_t countToInsert);
    // After a reflow: the screen is the ring's last rows and the cursor is
    // back on its line.
    void placeScreenAfterReflow(const BufferLine* cursorLine, int64_t newCols, int64_t newRows, bool following);
    LinePtr makeResizeLine(int64_t cols) const;
    // A run that may wrap, stop at a margin or meet insert mode.
    int64_t insertAsciiRunWrapping(std::span<const uint8_t> bytes, const CharData& cellTemplate, TinyAtom payload);
    // The line feed of auto-wrap: next row marked wrapped, or a scroll.
    void wrapToNextLine();
    void fillRowEnd(BufferLine& line, int64_t from, const CharData& cellTemplate, TinyAtom payload);
    int64_t rightBound() const { return modes_->marginMode ? marginRight_ : cols_ - 1; }

    static constexpr ScreenModes defaultModes_{};
    const ScreenModes* modes_ = &defaultModes_;
    const uint64_t serial_ = nextObjectSerial();
    std::shared_ptr<BufferAnchor> anchor_;
    std::unique_ptr<CircularBufferLineList> lines_;
    CellStoragePool storagePool_;
    // The storage the next line leaving the screen is copied into (the
    // oldest line's), fetched for writing a little with every stretch
    // printed: all at once, the fetches would stall on each other.
    uintptr_t historyFetch_ = 0;
    uintptr_t historyFetchEnd_ = 0;
    void fetchHistoryAhead(int64_t cellsWritten) {
        if (historyFetch_ >= historyFetchEnd_) return;
        // As many bytes as were written: the line is about that long.
        const uintptr_t bytes = static_cast<uintptr_t>(cellsWritten) * sizeof(CharData);
        uintptr_t at = historyFetch_;
        const uintptr_t until = at + std::min(bytes, historyFetchEnd_ - at);
        // The position in a register: a store of it on each step would
        // wait behind the cell stores it may alias.
        for (; at < until; at += 64) __builtin_prefetch(reinterpret_cast<const void*>(at), 1);
        historyFetch_ = at;
    }
    int64_t yDisp_ = 0;
    int64_t x_ = 0;
    int64_t y_ = 0;
    int64_t yBase_ = 0;
    int64_t linesWithImagesCount_ = 0;
    int64_t scrollBottom_ = 0;
    int64_t scrollTop_ = 0;
    int64_t marginLeft_ = 0;
    int64_t marginRight_ = 0;
    int64_t cols_ = 0;
    int64_t rows_ = 0;
    // Attribute of insert-mode fill cells.
    Attribute curAttr_ = Attribute::defaultAttribute();
};

// Inline, so that the print path writes a run without a call of its own.
inline int64_t Buffer::insertAsciiRun(std::span<const uint8_t> bytes, const CharData& cellTemplate, TinyAtom payload) {
    // Most runs fit before the right edge of a row without margins, and
    // only its stored cells can hold a wide character to cut.
    const int64_t n = static_cast<int64_t>(bytes.size());
    const ScreenModes& modes = *modes_;
    if (!modes.insertMode && !modes.marginMode && x_ >= 0 && x_ + n <= cols_ && n > 0) [[likely]] {
        BufferLine* line = lines_->peek(y_ + yBase_);
        if (line && line->size_ == cols_) {
            const int64_t from = x_, to = x_ + n;
            line->breakWideCharactersAtEdges(from, to);
            CharData* cells;
            if (from > line->stored_ && line->capacity_ >= to) {
                // Printed past the stored cells (after an erase, say): the
                // blanks before it are stored first.
                cells = line->data_;
                BufferCellWrites::fillGapBeforeRun(cells, line->stored_, from, line->tail_);
                line->stored_ = to;
            } else {
                cells = line->cellsToOverwrite(from, to);
            }
            cells += from;
            const auto words = BufferCellWrites::cellWords(cellTemplate, 1, payload, semanticContent.code());
            BufferCellWrites::writeAsciiCells(cells, bytes.data(), n, words);
            line->generation_ += static_cast<uint64_t>(n);
            fetchHistoryAhead(n);
            x_ = to;
            return n;
        }
    }
    return insertAsciiRunWrapping(bytes, cellTemplate, payload);
}

// Inline, so that a short repeat costs no more calls than the text it
// stands for.
inline bool Buffer::insertRepeatedCellInRow(const CharData& cellTemplate, int64_t n, TinyAtom payload) {
    const ScreenModes& modes = *modes_;
    if (modes.insertMode || modes.marginMode || cellTemplate.width != 1 || x_ < 0 || x_ + n > cols_ || n <= 0)
        return false;
    BufferLine* line = lines_->peek(y_ + yBase_);
    if (!line || line->size_ != cols_) return false;
    const int64_t from = x_, to = x_ + n;
    x_ = to;
    if (to == cols_) {
        fillRowEnd(*line, from, cellTemplate, payload);
        return true;
    }
    line->breakWideCharactersAtEdges(from, to);
    CharData* cells;
    if (from > line->stored_ && line->capacity_ >= to) {
        cells = line->data_;
        BufferCellWrites::fillGapBeforeRun(cells, line->stored_, from, line->tail_);
        line->stored_ = to;
    } else {
        cells = line->cellsToOverwrite(from, to);
    }
    const auto words = BufferCellWrites::cellWords(cellTemplate, 1, payload, semanticContent.code());
    BufferCellWrites::writeSameCells(cells + from, n, words, static_cast<uint32_t>(cellTemplate.code));
    line->generation_ += static_cast<uint64_t>(n);
    fetchHistoryAhead(n);
    return true;
}

// The same cell up to the row's end is the row's unstored tail, as an
// erased rest of a row is: nothing is written, and nothing is copied when
// the row leaves the screen.
inline void Buffer::fillRowEnd(BufferLine& line, int64_t from, const CharData& cellTemplate, TinyAtom payload) {
    CharData cell = cellTemplate;
    cell.width = 1;
    cell.payload = payload;
    cell.semanticContentCode = semanticContent.code();
    line.eraseToEnd(from, cell);
}

}  // namespace Tessaly

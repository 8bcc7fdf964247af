#pragma once
// One screen of the terminal with its scroll-back: the line ring, cursor,
// viewport, scroll region, margins, tab stops, saved cursor state, the mode
// copies that printing needs and the prompt-mark bookkeeping. Printable
// characters are written into cells only here.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Tessaly/Attribute.h"
#include "Tessaly/BidiPresentationState.h"
#include "Tessaly/BufferLine.h"
#include "Tessaly/CharData.h"
#include "Tessaly/CircularBufferLineList.h"
#include "Tessaly/Position.h"
#include "Tessaly/SemanticContent.h"
#include "Tessaly/SemanticInputState.h"
#include "Tessaly/SemanticPromptClickMode.h"
#include "Tessaly/TinyAtom.h"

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

    // Scroll-back.
    void clearScrollback();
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
    // Writes 7-bit bytes as width-1 cells; returns how many leading bytes it
    // wrote (0 in insert mode).
    int64_t insertAsciiRun(std::span<const uint8_t> bytes, const Attribute& attribute,
                           const PayloadResolver& resolvePayload);

    // Images per line.
    void clearImagesFromLine(int64_t at);
    void recalculateLinesWithImagesCount();

    // Prompt bookkeeping.
    std::optional<SemanticOrigin> rawSemanticOrigin() const;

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
    bool hasScrollback = false;
    std::optional<int64_t> scrollback;

    // Copies of the terminal's modes.
    bool insertMode = false;
    bool marginMode = false;
    bool wraparound = false;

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

private:
    void setupLinesCallbacks();
    // The line feed of auto-wrap: next row marked wrapped, or a scroll.
    void wrapToNextLine();
    int64_t rightBound() const { return marginMode ? marginRight_ : cols_ - 1; }

    std::shared_ptr<BufferAnchor> anchor_;
    std::unique_ptr<CircularBufferLineList> lines_;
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

}  // namespace Tessaly

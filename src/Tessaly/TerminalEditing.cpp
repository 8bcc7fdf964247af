// Cursor movement, erasing, inserting and deleting cells, lines and columns,
// scrolling the region, repeat, tab clear, save and restore, direction,
// conformance and character-set designation.
#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "Tessaly/Terminal.h"
#include "Tessaly/graphics/TerminalImages.h"

namespace Tessaly {
namespace {

// First parameter with 0 counting as 1.
int64_t count1(std::span<const int32_t> pars) { return std::max<int64_t>(pars.empty() ? 1 : pars[0], 1); }

// Unlike count1, this keeps an explicit 0 as 0. The fallback stands in only for a missing
// parameter.
int64_t first(std::span<const int32_t> pars, int64_t fallback = 0) { return pars.empty() ? fallback : pars[0]; }

// Margins that span the whole width restrict nothing: whole lines move, and
// their images, flags and selections with them.
bool bandOnly(bool marginMode, const Buffer& buf, int64_t cols) {
    // On 80 columns margins of 0 and 79 give false, while 1 and 79 or 0 and 78 give true. The line
    // operations use this to choose between moving whole lines in the ring and copying cells row
    // by row.
    return marginMode && (buf.marginLeft() >= 1 || buf.marginRight() < cols - 1);
}

}  // namespace


// Carries the default attribute instead of the one eraseCell() uses. cmdScrollUp fills its band
// with it.
CharData Terminal::defaultBlank() const { return makeCharData(Attribute::defaultAttribute(), int32_t{0}, 1); }

// --- Cursor movement ---------------------------------------------------------

void Terminal::clearPendingWrap() {
    // A pending wrap is kept as x() equal to cols_, one past the last column. Commands that work
    // on the cell under the cursor call this first, so on 80 columns 80 becomes 79.
    if (buffer_->x() >= cols_) buffer_->setX(cols_ - 1);
}

void Terminal::cmdCursorBackward(Params pars) { cursorBackward(pars.empty() ? 0 : pars[0]); }

// The same sequence has two meanings: with margin mode on it sets the left and right margins,
// otherwise it saves the cursor.
void Terminal::cmdSaveCursorOrSetMargins(Params pars) {
    if (modes.marginMode) return cmdSetMargins(pars, {});
    cmdSaveCursor(pars, {});
}

void Terminal::setMouseShiftCapture(int64_t value) {
    // Values other than 0 and 1 leave the setting as it is.
    if (value == 1) mouseReporting.mouseShiftCapture = true;
    else if (value == 0) mouseReporting.mouseShiftCapture = false;
}

void Terminal::cmdCursorUp(Params pars, ByteSlice) {
    clearPendingWrap();
    Buffer& buf = *buffer_;
    // The region's top stops a cursor that starts at or below it, but not one already above. With
    // the top at row 5, moving up 20 from row 10 ends at 5 and from row 3 at 0.
    const int64_t limit = buf.y() >= buf.scrollTop() ? buf.scrollTop() : 0;
    buf.setY(std::max<int64_t>(buf.y() - count1(pars), limit));
}

void Terminal::cmdCursorDown(Params pars, ByteSlice) {
    Buffer& buf = *buffer_;
    // Mirrors cmdCursorUp. On 24 rows with the region's bottom at 20, moving down 9 from row 18
    // ends at 20, and from row 22 at 23.
    const int64_t limit = buf.y() <= buf.scrollBottom() ? buf.scrollBottom() : rows_ - 1;
    buf.setY(std::min<int64_t>(buf.y() + count1(pars), limit));
    if (buf.x() >= cols_) buf.setX(buf.x() - 1);
}

void Terminal::cmdCursorCharAbsolute(Params pars, ByteSlice) {
    // cursorColumnFor adds the left margin in origin mode and clamps the result, so a large
    // parameter ends at the last column allowed.
    buffer_->setX(cursorColumnFor(count1(pars) - 1));
}

void Terminal::cmdCursorPosition(Params pars, ByteSlice) {
    // Parameters count from 1, and 0 or a missing one means 1: CSI 5;10 H gives row 4 and column
    // 9, CSI H gives 0 and 0. setCursor then applies origin mode.
    const int64_t row = count1(pars) - 1;
    const int64_t col = pars.size() > 1 ? std::max<int64_t>(pars[1], 1) - 1 : 0;
    setCursor(col, row);
}

void Terminal::cmdCharPosAbsolute(Params pars, ByteSlice) {
    buffer_->setX(cursorColumnFor(count1(pars) - 1));
}

void Terminal::cmdHPositionRelative(Params pars, ByteSlice) {
    const int64_t x = buffer_->x() + count1(pars);
    // The limit is the screen's last column even in margin mode, whereas cursorForward stops at
    // the right margin.
    buffer_->setX(x >= cols_ ? cols_ - 1 : x);
}

void Terminal::cmdLinePosAbsolute(Params pars, ByteSlice) {
    // Only the row should change here, so a pending wrap is first turned into the last column.
    clearPendingWrap();
    buffer_->setY(cursorRowFor(count1(pars) - 1));
}

void Terminal::cmdVPositionRelative(Params pars, ByteSlice) {
    Buffer& buf = *buffer_;
    // In origin mode the cursor never leaves the region.
    const int64_t limit = modes.originMode ? buf.scrollBottom() : rows_ - 1;
    buf.setY(std::min<int64_t>(buf.y() + count1(pars), limit));
    if (buf.x() >= cols_) buf.setX(buf.x() - 1);
}

void Terminal::cmdHVPosition(Params pars, ByteSlice) {
    // The same move as CUP.
    const int64_t col = pars.size() > 1 && pars[1] >= 1 ? pars[1] - 1 : 0;
    setCursor(col, count1(pars) - 1);
}

// With limitCols false, x() may stay at cols_ and a pending wrap survives, which cmdBackspace
// needs for reverse wraparound. In origin mode the row is pulled into the scroll region as well.
void Terminal::restrictCursor(bool limitCols) {
    Buffer& buf = *buffer_;
    buf.setX(std::min<int64_t>(std::max<int64_t>(buf.x(), 0), limitCols ? cols_ - 1 : cols_));
    if (modes.originMode) buf.setY(std::clamp<int64_t>(buf.y(), buf.scrollTop(), buf.scrollBottom()));
    else buf.setY(std::clamp<int64_t>(buf.y(), 0, rows_ - 1));
    updateRange(buf, buf.y(), false);
}

// Turns a row given by a sequence, counted from 0, into a screen row. In origin mode with a region
// of rows 5 to 20, row 0 becomes 5 and row 30 becomes 20.
int64_t Terminal::cursorRowFor(int64_t row) const {
    const Buffer& buf = *buffer_;
    if (modes.originMode) {
        // The region is first fitted to the screen, the bottom before the top, so that top is
        // never above bottom in value. std::clamp is undefined when its limits are reversed.
        const int64_t bottom = std::clamp<int64_t>(buf.scrollBottom(), 0, rows_ - 1);
        const int64_t top = std::clamp<int64_t>(buf.scrollTop(), 0, bottom);
        return std::clamp<int64_t>(std::max<int64_t>(row, 0) + top, top, bottom);
    }
    return std::clamp<int64_t>(row, 0, rows_ - 1);
}

// The column counterpart of cursorRowFor, which needs margin mode as well as origin mode. With
// margins at 10 and 60, column 0 becomes 10 and column 70 becomes 60.
int64_t Terminal::cursorColumnFor(int64_t col) const {
    const Buffer& buf = *buffer_;
    if (modes.originMode && modes.marginMode) {
        const int64_t right = std::clamp<int64_t>(buf.marginRight(), 0, cols_ - 1);
        const int64_t left = std::clamp<int64_t>(buf.marginLeft(), 0, right);
        return std::clamp<int64_t>(std::max<int64_t>(col, 0) + left, left, right);
    }
    return std::clamp<int64_t>(col, 0, cols_ - 1);
}

void Terminal::setCursor(int64_t col, int64_t row) {
    // The rows left and entered are marked dirty together.
    Buffer& buf = *buffer_;
    // Read before setY, since the row being left could not be marked dirty afterwards.
    const int64_t from = buf.y();
    buf.setX(cursorColumnFor(col));
    buf.setY(cursorRowFor(row));
    updateRange(buf, from, buf.y());
}

void Terminal::cursorForward(int64_t count) {
    Buffer& buf = *buffer_;
    const int64_t n = std::max<int64_t>(count, 1);
    int64_t limit = modes.marginMode ? buf.marginRight() : cols_ - 1;
    // A cursor already past the right margin may go on to the last column. A pending wrap also
    // takes this path without margin mode: from 80 on 80 columns the result is 79.
    if (buf.x() > limit) limit = cols_ - 1;
    buf.setX(std::min<int64_t>(buf.x() + n, limit));
}

void Terminal::cursorBackward(int64_t count) {
    // Without this a pending wrap would use up one step. Moving back by 1 from 80 goes to 79 first
    // and ends at 78.
    clearPendingWrap();
    Buffer& buf = *buffer_;
    const int64_t n = std::max<int64_t>(count, 1);
    int64_t limit = modes.marginMode ? buf.marginLeft() : 0;
    // A cursor already left of the margin is not held by it and can go back to column 0.
    if (buf.x() < limit) limit = 0;
    buf.setX(std::max<int64_t>(buf.x() - n, limit));
}

void Terminal::cmdCarriageReturn() {
    Buffer& buf = *buffer_;
    // The return goes to the left margin only from at or right of it. From further left it goes to
    // column 0.
    buf.setX(modes.marginMode && buf.x() >= buf.marginLeft() ? buf.marginLeft() : 0);
}

void Terminal::cmdBackspace() {
    Buffer& buf = *buffer_;
    // Keeps a pending wrap only in reverse wraparound mode. On 80 columns a backspace from 80 then
    // lands on 79, while without that mode the cursor is first put at 79 and ends at 78.
    restrictCursor(!modes.reverseWraparound);
    const int64_t left = modes.marginMode ? buf.marginLeft() : 0;
    const int64_t right = modes.marginMode ? buf.marginRight() : cols_ - 1;
    if (buf.x() > left) {
        buf.setX(buf.x() - 1);
        return;
    }
    if (!modes.reverseWraparound) {
        // At the left margin itself a backspace stops, but a cursor outside it may still move
        // towards column 0.
        if (buf.x() > 0 && buf.x() < left) buf.setX(buf.x() - 1);
        return;
    }
    // lines() holds the scrollback as well as the screen, so screen row y() is found at y() +
    // yBase(). The same sum appears wherever this code reaches a line.
    BufferLine& line = (*buf.lines()[buf.y() + buf.yBase()]);
    // The wrap flag does not decide whether the cursor goes up: a row that fails this test, other
    // than the region's top, makes the same move in the last branch. What this branch adds is
    // clearing the flag.
    if (buf.y() > buf.scrollTop() && buf.y() <= buf.scrollBottom() && (line.isWrapped() || modes.marginMode)) {
        if (!modes.marginMode) line.setIsWrapped(false);
        buf.setY(buf.y() - 1);
        buf.setX(right);
    } else if (buf.y() == buf.scrollTop()) {
        // From the region's top row the cursor goes round to the right end of its bottom row.
        buf.setX(right);
        buf.setY(buf.scrollBottom());
    } else if (buf.y() > 0) {
        buf.setX(right);
        buf.setY(buf.y() - 1);
    }
}

void Terminal::cmdSetScrollRegion(Params pars, ByteSlice collect) {
    if (!collect.empty()) return;
    Buffer& buf = *buffer_;
    const int64_t top = std::max<int64_t>(first(pars) - 1, 0);
    // bottom is kept as one past the last row. CSI 5;20 r gives top 4 and bottom 20, stored as
    // rows 4 and 19; without parameters on 24 rows the region is 0 to 23.
    int64_t bottom = rows_;
    if (pars.size() > 1 && pars[1] != 0) bottom = std::min<int64_t>(pars[1], rows_);
    // A region needs at least two rows. For CSI 5;5 r the test is 4 < 4, so the old region stays.
    if (top < bottom - 1) {
        buf.setScrollTop(top);
        buf.setScrollBottom(bottom - 1);
    }
    // The cursor goes home even when the region was refused. In origin mode setCursor turns this
    // into the region's top row.
    setCursor(0, 0);
}

void Terminal::cmdSetMargins(Params pars, ByteSlice collect) {
    if (!collect.empty()) return;
    const int64_t left = pars.empty() ? 0 : std::max<int64_t>(pars[0] - 1, 0);
    // A right margin that is missing or 0 means the last column, and a larger one is cut to it: on
    // 80 columns CSI 10;200 s gives 9 and 79.
    const int64_t right = std::clamp<int64_t>(pars.size() > 1 && pars[1] != 0 ? pars[1] - 1 : cols_ - 1, 0,
                                              cols_ - 1);
    // A pair that leaves fewer than two columns is invalid and changes nothing.
    if (left >= right) return;
    buffer_->setMarginRight(right);
    buffer_->setMarginLeft(left);
}

void Terminal::setCursorStyle(CursorStyle style) {
    if (options_.cursorStyle == style) return;
    options_.cursorStyle = style;
    if (tdel_) tdel_->cursorStyleChanged(*this, style);
}

void Terminal::cmdSetCursorStyle(Params pars, ByteSlice collect) {
    if (collect.size() != 1 || collect[0] != ' ') return;
    // Indexed by the parameter, with 0 and 1 both the blinking block. The range check below keeps
    // the index inside these seven entries.
    static constexpr CursorStyle styles[] = {CursorStyle::blinkBlock,      CursorStyle::blinkBlock,
                                             CursorStyle::steadyBlock,     CursorStyle::blinkUnderline,
                                             CursorStyle::steadyUnderline, CursorStyle::blinkBar,
                                             CursorStyle::steadyBar};
    const int64_t p = first(pars);
    if (p < 0 || p > 6) return;
    setCursorStyle(styles[p]);
}

void Terminal::setLineRenderMode(BufferLine::RenderLineMode mode) {
    Buffer& buf = *buffer_;
    (*buf.lines()[buf.y() + buf.yBase()]).setRenderMode(mode);
    updateRange(buf.y());
}

// --- Erasing ---------------------------------------------------------------

void Terminal::cmdEraseInLine(Params pars, ByteSlice) {
    // Otherwise the cursor would be one past the last cell, and erasing to the end would miss the
    // cell it shows on.
    clearPendingWrap();
    Buffer& buf = *buffer_;
    BufferLine& line = (*buf.lines()[buf.y() + buf.yBase()]);
    const int64_t size = line.count();
    const CharData& fill = eraseCell();
    switch (first(pars)) {
    case 0:
        // A line can hold more cells than the screen shows. In that case only the visible columns
        // are replaced and the cells beyond them are kept; case 2 makes the same distinction.
        if (cols_ >= size) line.eraseToEnd(buf.x(), fill);
        else line.replaceCells(buf.x(), cols_, fill);
        break;
    // The cursor's own cell is included, hence the + 1, and the end is cut to the cells that the
    // line has.
    case 1: line.replaceCells(0, std::min<int64_t>(buf.x() + 1, size), fill); break;
    case 2:
        if (cols_ >= size) line.eraseToEnd(0, fill);
        else line.replaceCells(0, cols_, fill);
        break;
    default: break;
    }
    markLineChanged(line);
    updateRange(buf.y());
}

void Terminal::cmdEraseInDisplay(Params pars, ByteSlice) {
    Buffer& buf = *buffer_;
    // Mode 3 touches only the scrollback, so it leaves a pending wrap alone.
    if (first(pars) <= 2) clearPendingWrap();
    const int64_t y = buf.y();
    switch (first(pars)) {
    case 0: {
        updateRange(y);
        BufferLine& line = (*buf.lines()[y + buf.yBase()]);
        line.replaceCells(buf.x(), std::min<int64_t>(cols_, line.count()), eraseCell());
        markLineChanged(line);
        // Only an erase from column 0 empties the whole row. With text left before the cursor the
        // row still continues the one above, so its flag must stay.
        if (buf.x() == 0) line.setIsWrapped(false);
        for (int64_t row = y + 1; row < rows_; ++row) resetBufferLine(row, false, currentBidiState_);
        updateRange(rows_ - 1);
        break;
    }
    case 1: {
        updateRange(y);
        BufferLine& line = (*buf.lines()[y + buf.yBase()]);
        line.replaceCells(0, std::min<int64_t>(buf.x() + 1, line.count()), eraseCell());
        // The start of the row is gone, so it can no longer continue the row above.
        line.setIsWrapped(false);
        markLineChanged(line);
        // With the cursor in the last column the whole row was erased, so the next row has nothing
        // left to continue and loses its flag too.
        if (buf.x() + 1 >= cols_ && y + 1 < rows_) {
            BufferLine& next = (*buf.lines()[y + 1 + buf.yBase()]);
            next.setIsWrapped(false);
            markLineChanged(next);
        }
        for (int64_t row = y - 1; row >= 0; --row) resetBufferLine(row, false, currentBidiState_);
        updateRange(0);
        break;
    }
    case 2:
        updateRange(rows_ - 1);
        // This is the one mode that passes true for clearImages, so that images attached to the
        // rows go with the text. Kitty images are cleared separately below.
        for (int64_t row = rows_ - 1; row >= 0; --row) resetBufferLine(row, true, currentBidiState_);
        images_->kitty().clearAllKittyImages();
        updateRange(0);
        break;
    case 3: {
        // What exceeds one screenful is scrollback. With 1000 lines on 24 rows, 976 are trimmed
        // and a yBase() of 976 becomes 0.
        const int64_t excess = buf.lines().count() - rows_;
        if (excess <= 0) break;
        // Taken before the trim, because the selections are adjusted by the numbering that was
        // valid until then.
        const int64_t count = buf.lines().count();
        buf.lines().trimStart(excess);
        // linesTop numbers the first line since the buffer began; selections
        // on dropped rows go, the others follow their text.
        buf.linesTop += excess;
        buf.setYBase(std::max<int64_t>(0, buf.yBase() - excess));
        buf.setYDisp(std::max<int64_t>(0, buf.yDisp() - excess));
        adjustSelectionsForInPlaceScroll(0, count - 1, excess);
        break;
    }
    default: break;
    }
}

void Terminal::cmdEraseChars(Params pars, ByteSlice) {
    clearPendingWrap();
    Buffer& buf = *buffer_;
    BufferLine& line = (*buf.lines()[buf.y() + buf.yBase()]);
    // Overwrites cells in place without shifting the rest. A count that runs past the end of the
    // line is cut to it.
    line.eraseCells(buf.x(), std::min<int64_t>(buf.x() + count1(pars), line.count()), eraseCell());
    markLineChanged(line);
}

// --- Cells -----------------------------------------------------------------

void Terminal::cmdInsertChars(Params pars, ByteSlice) {
    clearPendingWrap();
    Buffer& buf = *buffer_;
    // In margin mode an insertion outside the margins does nothing. Inside them the shift ends at
    // the right margin, and cells beyond it stay put.
    if (modes.marginMode && (buf.x() < buf.marginLeft() || buf.x() > buf.marginRight())) return;
    const int64_t right = modes.marginMode ? buf.marginRight() : cols_ - 1;
    (*buf.lines()[buf.y() + buf.yBase()]).insertCells(buf.x(), count1(pars), right, eraseCell());
    updateRange(buf.y());
}

void Terminal::cmdDeleteChars(Params pars, ByteSlice) {
    clearPendingWrap();
    Buffer& buf = *buffer_;
    int64_t n = count1(pars);
    if (modes.marginMode) {
        if (buf.x() < buf.marginLeft() || buf.x() > buf.marginRight()) return;
        // The count is cut so that it does not reach past the right margin. With the margin at 60
        // and the cursor at 58, a count of 10 becomes 3, for columns 58, 59 and 60.
        if (buf.x() + n > buf.marginRight() + 1) n = buf.marginRight() - buf.x() + 1;
    }
    if (buf.x() >= cols_) return;
    const int64_t right = modes.marginMode ? buf.marginRight() : cols_ - 1;
    (*buf.lines()[buf.y() + buf.yBase()]).deleteCells(buf.x(), n, right, eraseCell());
    updateRange(buf.y());
}

void Terminal::cmdDeleteColumns(Params pars, ByteSlice) {
    Buffer& buf = *buffer_;
    if (buf.y() < buf.scrollTop() || buf.y() > buf.scrollBottom()) return;
    if (buf.x() >= cols_) return;
    if (modes.marginMode && (buf.x() < buf.marginLeft() || buf.x() > buf.marginRight())) return;
    const int64_t n = count1(pars);
    const int64_t right = modes.marginMode ? buf.marginRight() : cols_ - 1;
    CharData space = eraseCell();
    // The new columns get real spaces, in the erase cell's attributes.
    space.code = 32;
    // The deletion applies to each row of the scroll region at the cursor's column, not just to
    // the cursor's row.
    for (int64_t row = buf.scrollTop(); row <= buf.scrollBottom(); ++row) {
        BufferLine& line = (*buf.lines()[row + buf.yBase()]);
        // Moves the rest left, fills with spaces and shifts the marks along.
        line.deleteCells(buf.x(), n, right, space);
        line.setIsWrapped(false);
        markLineChanged(line);
    }
    updateRange(buf.scrollTop());
    updateRange(buf.scrollBottom());
}

// --- Lines -----------------------------------------------------------------

void Terminal::copyBand(BufferLine& from, BufferLine& to, int64_t left, int64_t right) {
    // The right column is included, so margins of 10 and 60 copy 51 cells. Cells outside the band
    // are left as they are.
    to.copyFrom(from, left, left, right - left + 1);
}

void Terminal::fillBand(BufferLine& line, int64_t left, int64_t right, const CharData& cell) {
    line.replaceCells(left, right + 1, cell);
}

void Terminal::blankRingLine(Buffer& buf, int64_t index, const Attribute& attribute) {
    // The line turned out of a region serves as the new one when nothing
    // else holds it.
    const auto& line = buf.lines()[index];
    // A count of 1 means that only the ring holds the line. This works because line is a
    // reference: a copied pointer would raise the count to 2 and no line would be reused. A line
    // of another width is replaced.
    if (line.use_count() == 1 && line->count() == cols_)
        reuseAsBlankLine(*line, attribute, false, buf.defaultBidiState);
    else
        buf.lines().set(index, buf.getBlankLine(attribute, false));
}

void Terminal::spliceChanged(int64_t index) {
    // The ring reports ring indexes; the dirty range holds screen rows.
    updateRange(index - buffer_->yBase());
}

void Terminal::markRegionDirtyForLineShift() {
    Buffer& buf = *buffer_;
    updateRange(buf.y());
    updateRange(buf.scrollBottom());
    if (!(buf.scrollTop() == 0 && buf.scrollBottom() == rows_ - 1)) {
        updateRange(buf.scrollTop());
        updateRange(buf.scrollBottom());
    }
}

void Terminal::cmdInsertLines(Params pars, ByteSlice) {
    Buffer& buf = *buffer_;
    if (buf.y() < buf.scrollTop() || buf.y() > buf.scrollBottom()) {
        markRegionDirtyForLineShift();
        return;
    }
    // More lines than the region holds leave the same screen as a full region.
    const int64_t n = std::min<int64_t>(count1(pars), buf.scrollBottom() - buf.scrollTop() + 1);
    const int64_t cursorRow = buf.y() + buf.yBase();
    const int64_t bottomRow = buf.scrollBottom() + buf.yBase();
    if (!bandOnly(modes.marginMode, buf, cols_)) {
        auto changed = [this](int64_t index) { spliceChanged(index); };
        // Called before the ring changes, with the rows as they are numbered now: those that stay
        // in the region move down by n.
        images_->kitty().linesMoved(buf, cursorRow, bottomRow - n, n);
        for (int64_t i = 0; i < n; ++i) {
            // Each pass takes the region's bottom line out, puts it in at the cursor's row and
            // blanks it there. Lines move as wholes, so no cells are copied.
            buf.lines().moveLine(bottomRow, cursorRow, changed);
            blankRingLine(buf, cursorRow, eraseAttribute());
        }
        // Inserting cuts wrapped paragraphs, so the flags at the cuts are cleared. With the cursor
        // at row 10, the bottom at 20 and n at 2 these are rows 10, 12 and 21. When no old line
        // stays in the region there is no moved row.
        hardenBidiLineShiftBoundaries(cursorRow,
                                      cursorRow + n <= bottomRow ? std::optional<int64_t>(cursorRow + n)
                                                                 : std::nullopt,
                                      bottomRow);
        // A negative count means that the lines moved down; cmdDeleteLines and cmdScrollUp pass a
        // positive one.
        adjustSelectionsForInPlaceScroll(cursorRow, bottomRow, -n);
    } else if (buf.x() >= buf.marginLeft() && buf.x() <= buf.marginRight()) {
        const CharData fill = eraseCell();
        for (int64_t i = 0; i < n; ++i) {
            // Runs from the bottom up, so that each row is copied down before it is overwritten
            // itself.
            for (int64_t row = buf.scrollBottom(); row > buf.y(); --row)
                copyBand((*buf.lines()[row - 1 + buf.yBase()]), (*buf.lines()[row + buf.yBase()]),
                         buf.marginLeft(), buf.marginRight());
            BufferLine& line = (*buf.lines()[cursorRow]);
            fillBand(line, buf.marginLeft(), buf.marginRight(), fill);
            markLineChanged(line);
        }
        // Only part of each row moved, so the selections cannot follow whole lines as they do in
        // the other branch.
        selectionsInvalidateForColumnRestrictedScroll(cursorRow, bottomRow, buf.marginLeft(), buf.marginRight());
    }
    markRegionDirtyForLineShift();
}

void Terminal::cmdDeleteLines(Params pars, ByteSlice) {
    // Drops a pending wrap and, in origin mode, brings the cursor into the region before the test
    // below.
    restrictCursor(true);
    Buffer& buf = *buffer_;
    if (buf.y() < buf.scrollTop() || buf.y() > buf.scrollBottom()) {
        markRegionDirtyForLineShift();
        return;
    }
    const int64_t n = std::min<int64_t>(count1(pars), buf.scrollBottom() - buf.scrollTop() + 1);
    const int64_t cursorRow = buf.y() + buf.yBase();
    const int64_t bottomRow = buf.scrollBottom() + buf.yBase();
    if (!bandOnly(modes.marginMode, buf, cols_)) {
        auto changed = [this](int64_t index) { spliceChanged(index); };
        images_->kitty().linesMoved(buf, cursorRow + n, bottomRow, -n);
        for (int64_t i = 0; i < n; ++i) {
            // The reverse of cmdInsertLines: the cursor's line goes to the region's bottom and is
            // blanked there, and the lines between move up.
            buf.lines().moveLine(cursorRow, bottomRow, changed);
            blankRingLine(buf, bottomRow, eraseAttribute());
        }
        // No moved row is given, because the first line that moved up now stands on the cursor's
        // row, which is covered already.
        hardenBidiLineShiftBoundaries(cursorRow, std::nullopt, bottomRow);
        adjustSelectionsForInPlaceScroll(cursorRow, bottomRow, n);
    } else if (buf.x() >= buf.marginLeft() && buf.x() <= buf.marginRight()) {
        const CharData fill = eraseCell();
        for (int64_t i = 0; i < n; ++i) {
            // Runs from the top down, opposite to cmdInsertLines, because the rows move up and
            // each must be read before it is overwritten.
            for (int64_t row = buf.y(); row < buf.scrollBottom(); ++row)
                copyBand((*buf.lines()[row + 1 + buf.yBase()]), (*buf.lines()[row + buf.yBase()]),
                         buf.marginLeft(), buf.marginRight());
            BufferLine& line = (*buf.lines()[bottomRow]);
            fillBand(line, buf.marginLeft(), buf.marginRight(), fill);
            markLineChanged(line);
        }
        selectionsInvalidateForColumnRestrictedScroll(cursorRow, bottomRow, buf.marginLeft(), buf.marginRight());
    }
    markRegionDirtyForLineShift();
}

void Terminal::cmdScrollUp(Params pars, ByteSlice) {
    Buffer& buf = *buffer_;
    // The whole region scrolls wherever the cursor is. A count beyond its height would only turn
    // blank lines around, so it is cut.
    const int64_t n = std::min<int64_t>(count1(pars), buf.scrollBottom() - buf.scrollTop() + 1);
    const int64_t topRow = buf.scrollTop() + buf.yBase();
    const int64_t bottomRow = buf.scrollBottom() + buf.yBase();
    if (!bandOnly(modes.marginMode, buf, cols_)) {
        auto changed = [this](int64_t index) { spliceChanged(index); };
        images_->kitty().linesMoved(buf, topRow + n, bottomRow, -n);
        for (int64_t i = 0; i < n; ++i) {
            buf.lines().moveLine(topRow, bottomRow, changed);
            // The new lines get the default attribute, whereas inserting and deleting lines use
            // eraseAttribute().
            blankRingLine(buf, bottomRow, Attribute::defaultAttribute());
        }
        adjustSelectionsForInPlaceScroll(topRow, bottomRow, n);
    } else {
        const CharData fill = defaultBlank();
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t row = buf.scrollTop(); row < buf.scrollBottom(); ++row)
                copyBand((*buf.lines()[row + 1 + buf.yBase()]), (*buf.lines()[row + buf.yBase()]),
                         buf.marginLeft(), buf.marginRight());
            BufferLine& line = (*buf.lines()[bottomRow]);
            fillBand(line, buf.marginLeft(), buf.marginRight(), fill);
            markLineChanged(line);
        }
        selectionsInvalidateForColumnRestrictedScroll(topRow, bottomRow, buf.marginLeft(), buf.marginRight());
    }
    // Needed after either branch: the line that the new top row continued may have gone, and the
    // row below the region no longer follows the same text.
    hardenBidiScrollBoundaries(false, n);
    updateRange(buf.scrollTop());
    updateRange(buf.scrollBottom());
}

// --- Repeat, tabs, saved cursor -----------------------------------------------

void Terminal::cmdRepeatPrecedingCharacter(Params pars, ByteSlice collect) {
    if (!collect.empty()) return;
    Buffer& buf = *buffer_;
    // Most repeats are of a narrow character and end on the cursor's row:
    // they go in as a printed run does, with the link looked up only when
    // there is one.
    if (lastPrinted_.valid && lastPrinted_.width == 1) [[likely]] {
        CharData cell;
        cell.code = lastPrinted_.code;
        cell.attribute = lastPrinted_.attribute;
        TinyAtom payload;
        if (activeHyperlink_)
            if (auto atom = resolveActiveHyperlink()) payload = *atom;
        // False must mean that nothing was written, since the code below starts over with the full
        // count. The same holds for insertRepeatedCell further down.
        if (buf.insertRepeatedCellInRow(cell, count1(pars), payload)) {
            updateRange(buf.y());
            return;
        }
    }
    // Past the area of the region it writes in, a repeat only repeats what
    // is on the screen already.
    const int64_t regionRows = buf.scrollBottom() - buf.scrollTop() + 1;
    const int64_t regionCols = modes.marginMode ? buf.marginRight() - buf.marginLeft() + 1 : cols_;
    // With 24 rows of 80 columns the limit is 1920, so a huge parameter cannot keep the terminal
    // busy. The lower bound of 1 keeps the product positive.
    const int64_t limit = std::max<int64_t>(1, regionRows) * std::max<int64_t>(1, regionCols);
    const int64_t count = std::min<int64_t>(count1(pars), limit);
    // The preceding graphic character, wherever the cursor went since.
    CharData cell = lastPrinted_.valid ? makeCharData(lastPrinted_.attribute, lastPrinted_.code, lastPrinted_.width)
                                       : makeCharData(Attribute::defaultAttribute(), int32_t{0}, 1);
    // Marked before writing and again afterwards, because the repeats can wrap and leave the
    // cursor on another row.
    updateRange(buf.y());
    // Written as printed text is, a row's stretch at a time: the repeats go
    // in as runs of one glyph, with the link resolved once.
    TinyAtom payload;
    if (auto atom = resolveActiveHyperlink()) payload = *atom;
    if (buf.insertRepeatedCell(cell, count, payload)) {
        updateRange(buf.y());
        return;
    }
    std::array<Buffer::Glyph, 256> run;
    const Buffer::Glyph glyph{cell.code, cell.width};
    // Only as many glyphs are filled in as the largest piece needs. A count of 600 is then written
    // in pieces of 256, 256 and 88.
    std::fill_n(run.begin(), std::min<int64_t>(count, static_cast<int64_t>(run.size())), glyph);
    for (int64_t left = count; left > 0;) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(run.size()));
        buf.insertGlyphs(std::span(run.data(), static_cast<size_t>(n)), cell, payload);
        left -= n;
    }
    updateRange(buf.y());
}

void Terminal::cmdTabClear(Params pars, ByteSlice) {
    Buffer& buf = *buffer_;
    switch (first(pars)) {
    case 0: buf.tabClear(buf.x()); break;
    // Clears each stop but keeps the size of tabStops.
    case 3: std::fill(buf.tabStops.begin(), buf.tabStops.end(), false); break;
    default: break;
    }
}

// The state is stored in the current buffer, so the normal and the alternate buffer each have a
// saved cursor of their own. A later save replaces the earlier one.
void Terminal::cmdSaveCursor(Params, ByteSlice collect) {
    if (!collect.empty()) return;
    Buffer& buf = *buffer_;
    buf.savedX = buf.x();
    buf.savedY = buf.y();
    buf.savedAttr = curAttr;
    buf.savedCharset = charsets.charset;
    buf.savedOriginMode = modes.originMode;
    buf.savedMarginMode = modes.marginMode;
    buf.savedWraparound = modes.wraparound;
    buf.savedReverseWraparound = modes.reverseWraparound;
    buf.hasSavedCursor = true;
}

void Terminal::cmdRestoreCursor(Params, ByteSlice collect) {
    if (!collect.empty()) return;
    Buffer& buf = *buffer_;
    // Without a saved cursor, restoring goes to the top left with the default attribute and no
    // character set. The modes stay as they are.
    if (!buf.hasSavedCursor) {
        buf.setX(0);
        buf.setY(0);
        curAttr = Attribute::defaultAttribute();
        charsets.charset = nullptr;
        return;
    }
    // The screen may be smaller now than when the cursor was saved. The clamp also turns a saved
    // pending wrap, x equal to cols_, into the last column.
    buf.setX(std::clamp<int64_t>(buf.savedX, 0, cols_ - 1));
    buf.setY(std::clamp<int64_t>(buf.savedY, 0, rows_ - 1));
    curAttr = buf.savedAttr;
    charsets.charset = buf.savedCharset;
    modes.originMode = buf.savedOriginMode;
    modes.marginMode = buf.savedMarginMode;
    modes.wraparound = buf.savedWraparound;
    modes.reverseWraparound = buf.savedReverseWraparound;
}

// --- Direction, conformance, character sets -----------------------------------

void Terminal::cmdSelectPresentationDirection(Params pars, ByteSlice) {
    BidiDirection direction;
    switch (first(pars)) {
    case 0: direction = BidiDirection::leftToRight; break;
    case 3: direction = BidiDirection::rightToLeft; break;
    // An unknown value returns before anything is touched, so direction is always set when it is
    // used below.
    default: return;
    }
    // The current state and the defaults of both buffers are changed together. blankRingLine takes
    // a buffer's default, so a missed copy would give new lines another direction.
    currentBidiState_.fallbackDirection = direction;
    normalBuffer_->defaultBidiState = currentBidiState_;
    altBuffer_->defaultBidiState = currentBidiState_;
    applyCurrentBidiStateAtParagraphStart({BidiStateProperty::fallbackDirection});
    updateFullScreen();
}

void Terminal::cmdSelectCharacterPath(Params pars, ByteSlice) {
    BidiDirection direction;
    switch (first(pars)) {
    // Here 0 returns to the configured direction, while for cmdSelectPresentationDirection 0 means
    // left to right.
    case 0: direction = options_.initialBidiState.fallbackDirection; break;
    case 1: direction = BidiDirection::leftToRight; break;
    case 2: direction = BidiDirection::rightToLeft; break;
    default: return;
    }
    currentBidiState_.fallbackDirection = direction;
    normalBuffer_->defaultBidiState = currentBidiState_;
    altBuffer_->defaultBidiState = currentBidiState_;
    applyCurrentBidiStateAtParagraphStart({BidiStateProperty::fallbackDirection});
    updateFullScreen();
}

void Terminal::cmdSetConformanceLevel(Params pars, ByteSlice) {
    if (pars.empty()) return;
    const int64_t level = pars[0];
    if (level == 61) {
        conformance = TerminalConformance::vt100;
        // Level 61 always selects 7-bit controls and ignores a second parameter.
        cc.send8bit = false;
        return;
    }
    switch (level) {
    case 62: conformance = TerminalConformance::vt200; break;
    case 63: conformance = TerminalConformance::vt300; break;
    case 64: conformance = TerminalConformance::vt400; break;
    // Values not listed, 65 among them, select VT500.
    default: conformance = TerminalConformance::vt500; break;
    }
    // A second parameter of 0 or 2 selects 8-bit controls and other values 7-bit ones. Without it
    // the setting is unchanged.
    if (pars.size() > 1) cc.send8bit = pars[1] == 0 || pars[1] == 2;
}

// Expects the slot byte followed by the set byte. Any other length resets to level 0 without a
// character set, while an unknown slot byte changes nothing.
void Terminal::selectCharset(ByteSlice bytes) {
    if (bytes.size() != 2) {
        setgLevel(0);
        setgCharset(0, nullptr);
        return;
    }
    uint8_t slot;
    switch (bytes[0]) {
    case '(': slot = 0; break;
    case ')':
    case '-': slot = 1; break;
    case '*':
    case '.': slot = 2; break;
    case '+':
    case '/': slot = 3; break;
    default: return;
    }
    setgCharset(slot, CharSets::find(bytes[1]));
}

// --- Scrolling by one line -----------------------------------------------------

void Terminal::scroll(bool isWrapped) {
    Buffer& buf = *buffer_;
    auto& lines = buf.lines();
    const int64_t top = buf.yBase() + buf.scrollTop();
    const int64_t bottom = buf.yBase() + buf.scrollBottom();

    // A continuation takes the state of the line it continues, so that one paragraph keeps one
    // direction. This is read before the scroll, while that line is still at the bottom.
    const BidiPresentationState bidi =
        isWrapped && bottom < lines.count() ? (*lines[bottom]).bidiState() : currentBidiState_;

    const Attribute& erase = cachedEraseAttribute();
    // A new line for the paths that add one; a full ring reuses its oldest.
    auto freshBlankLine = [&] {
        // The template is kept between calls and rebuilt only when the width or the erase
        // attribute has changed.
        if (!blankLine_ || blankLine_->count() != cols_ || (*blankLine_)[0].attribute != erase) {
            blankLine_ = buf.getBlankLine(erase, false);
            // Its blanks stay unstored, so a copy allocates nothing: the new
            // line takes the storage of the line leaving the screen, or makes
            // its own when first written.
            const CharData blank = (*blankLine_)[0];
            // Uses the copy made above, as a reference into the line would point at the very cells
            // being filled.
            blankLine_->fill(blank);
        }
        // Set on each call, since the same template serves both wrapped and unwrapped lines.
        blankLine_->setIsWrapped(isWrapped);
        blankLine_->setBidiState(bidi);
        return std::make_shared<BufferLine>(*blankLine_);
    };
    // A line leaving the ring for good serves as the new one when nothing
    // else holds it (`uses` counts the holders expected besides us).
    auto reusedOrFresh = [&](std::shared_ptr<BufferLine> leaving, long uses) {
        // A null pointer, another holder or a different width each lead to a fresh line. Blanking
        // a line that is still held elsewhere would change it for that holder.
        if (!leaving || leaving.use_count() != uses || leaving->count() != cols_) return freshBlankLine();
        reuseAsBlankLine(*leaving, erase, isWrapped, bidi);
        return leaving;
    };

    if (bandOnly(modes.marginMode, buf, cols_)) {
        // Runs from the top down, so each row is read before it is overwritten. The row takes the
        // bidi state of the one below, but its wrap flag, images and render mode are cleared, as
        // only part of its text moved.
        for (int64_t r = top; r < bottom; ++r) {
            BufferLine& line = (*lines[r]);
            BufferLine& below = (*lines[r + 1]);
            copyBand(below, line, buf.marginLeft(), buf.marginRight());
            line.setIsWrapped(false);
            line.setBidiState(below.bidiState());
            buf.clearImagesFromLine(r);
            line.setRenderMode(BufferLine::RenderLineMode::single);
        }
        BufferLine& last = (*lines[bottom]);
        fillBand(last, buf.marginLeft(), buf.marginRight(), eraseCell());
        last.setIsWrapped(false);
        last.setBidiState(currentBidiState_);
        buf.clearImagesFromLine(bottom);
        last.setRenderMode(BufferLine::RenderLineMode::single);
        selectionsInvalidateForColumnRestrictedScroll(top, bottom, buf.marginLeft(), buf.marginRight());
    } else if (buf.scrollTop() > 0) {
        // The region lies outside the ring, so this returns before lines, dirty range or delegate
        // are touched.
        if (bottom >= lines.count()) {
            log(fmt::format("scroll: bottomRow {} >= lines.count {}, state: yBase={} scrollTop={} "
                            "scrollBottom={} isAlternate={}",
                            bottom, lines.count(), buf.yBase(), buf.scrollTop(), buf.scrollBottom(),
                            isCurrentBufferAlternate()));
            return;
        }
        // Holding the pointer keeps the old top line alive while the shift overwrites its slot.
        std::shared_ptr<BufferLine> leaving = lines[top];
        if (&buf == buffer_ && bottom > top) images_->kitty().linesMoved(buf, top + 1, bottom, -1);
        if (bottom > top) {
            if (auto shifted = lines.shiftElements(top + 1, bottom - top, -1); !shifted) {
                log(fmt::format("Assertion on scroll ({}), state was: bottomRow={} topRow={} yDisp={} linesTop={} "
                                "isAlternate={}",
                                shifted.error(), bottom, top, buf.yDisp(), buf.linesTop, isCurrentBufferAlternate()));
                // After a failed shift the old line may still be in the ring. Dropping our pointer
                // makes reusedOrFresh build a new line, so one line cannot end up in two places.
                leaving.reset();
            }
        }
        // Shifted out, the old top line is held by us alone; a one-row
        // region still holds it in its slot.
        lines.set(bottom, reusedOrFresh(std::move(leaving), bottom > top ? 1 : 2));
        adjustSelectionsForInPlaceScroll(top, bottom, 1);
    } else {
        // Records whether the ring dropped its oldest line. If so the numbering of the lines moves
        // and yBase() stays; if not, yBase() grows.
        bool fullRing = false;
        BufferLine* newLine = nullptr;
        if (bottom == lines.count() - 1) {
            if (lines.isFull()) {
                // A full ring turns its oldest line into the newest. Only the erase attribute is
                // passed in, so the wrap flag and bidi state are set afterwards.
                lines.recycle(erase);
                BufferLine& recycled = *lines[lines.count() - 1];
                recycled.setIsWrapped(isWrapped);
                recycled.setBidiState(bidi);
                fullRing = true;
                newLine = &recycled;
            } else {
                auto fresh = freshBlankLine();
                // Taken before the pointer is moved away. It stays valid because the ring then
                // holds the line.
                newLine = fresh.get();
                lines.push(std::move(fresh));
            }
        } else {
            fullRing = lines.isFull();
            // A full ring drops its oldest line to make room.
            std::shared_ptr<BufferLine> oldest = fullRing ? lines[0] : nullptr;
            // The lines below the region move down one (a full ring then
            // drops its oldest, which the records follow by themselves).
            if (&buf == buffer_)
                images_->kitty().linesMoved(buf, bottom + 1, std::numeric_limits<int64_t>::max(), 1);
            // The oldest line is still in slot 0, so two holders are expected: that slot and the
            // pointer passed in.
            auto inserted = reusedOrFresh(std::move(oldest), 2);
            newLine = inserted.get();
            // The line goes in just under the region. On 24 rows with a region of 0 to 19 it gets
            // index yBase() + 20, and once yBase() grows by 1 it shows at row 19, with the rows
            // below where they were.
            lines.insert(bottom + 1, std::move(inserted));
            // So do selections there; with a full ring the drop takes them
            // back up, and only the rows down to the margin moved.
            if (!fullRing) adjustSelectionsForInPlaceScroll(bottom + 1, lines.count() - 1, -1);
        }
        buf.compactLineLeavingScreen(newLine, fullRing);
        if (fullRing) {
            if (buf.hasScrollback) buf.linesTop += 1;
            adjustSelectionsForInPlaceScroll(0, bottom, 1);
            // The text that the user is looking at moved down by one index, so the view follows it
            // until it reaches the start of the ring.
            if (terminalModes.userScrolling) buf.setYDisp(std::max<int64_t>(0, buf.yDisp() - 1));
        } else {
            buf.setYBase(buf.yBase() + 1);
            // While the user has scrolled back, the view stays on the same lines and only yBase()
            // moves on.
            if (!terminalModes.userScrolling) buf.setYDisp(buf.yDisp() + 1);
        }
    }

    if (!terminalModes.userScrolling) buf.setYDisp(buf.yBase());
    refreshStart_ = std::min<int64_t>(refreshStart_, buf.scrollTop());
    refreshEnd_ = std::max<int64_t>(refreshEnd_, buf.scrollBottom());
    if (!(buf.scrollTop() == 0 && buf.scrollBottom() == rows_ - 1 && buf.hasScrollback)) {
        updateRange(buf.scrollTop());
        updateRange(buf.scrollBottom());
    }
    if (&buf == buffer_) images_->kitty().scrolled();
    if (tdel_) tdel_->scrolled(*this, buf.yDisp());
}

void Terminal::cmdIndex() {
    // Drops a pending wrap, which would otherwise lie past the right margin in the test below.
    restrictCursor(true);
    Buffer& buf = *buffer_;
    bool moved = true;
    // As a line feed: only the region's bottom row scrolls the region; a
    // cursor below it moves down until the screen's last row.
    if (buf.y() == buf.scrollBottom()) {
        if (!modes.marginMode || (buf.x() >= buf.marginLeft() && buf.x() <= buf.marginRight())) scroll(false);
        else moved = false;
    } else if (buf.y() < rows_ - 1) {
        buf.setY(buf.y() + 1);
    } else {
        moved = false;
    }
    // The value is false when the cursor stayed and nothing scrolled: on the screen's last row
    // below the region, or on the region's bottom row outside the margins.
    finishSemanticLineAdvance(moved);
}

// Takes a screen row, not a ring index. Without a bidi state the line keeps the one it has, and
// cells beyond the screen's width are not erased.
void Terminal::resetBufferLine(int64_t y, bool clearImages, const std::optional<BidiPresentationState>& bidiState) {
    Buffer& buf = *buffer_;
    const int64_t row = buf.yBase() + y;
    if (clearImages) buf.clearImagesFromLine(row);
    BufferLine& line = (*buf.lines()[row]);
    line.replaceCells(0, std::min<int64_t>(cols_, line.count()), eraseCell());
    line.setIsWrapped(false);
    line.setRenderMode(BufferLine::RenderLineMode::single);
    if (bidiState) line.setBidiState(*bidiState);
    updateRange(y);
}

// Clears the wrap flags where a scroll separated lines that belonged together: the region's top
// row, the row below the region and, for lines inserted at the top, the first old line under them.
void Terminal::hardenBidiScrollBoundaries(bool insertedAtTop, int64_t count) {
    Buffer& buf = *buffer_;
    auto& lines = buf.lines();
    const int64_t top = buf.yBase() + buf.scrollTop();
    const int64_t bottom = buf.yBase() + buf.scrollBottom();
    if (top < 0 || top >= lines.count()) return;
    (*lines[top]).setIsWrapped(false);
    // With top 5 and a count of 3 the first old line stands at 8. When the count fills the region
    // no old line is left, and the test skips this.
    if (insertedAtTop && count < bottom - top + 1 && top + count < lines.count())
        (*lines[top + count]).setIsWrapped(false);
    if (bottom + 1 < lines.count()) (*lines[bottom + 1]).setIsWrapped(false);
}

void Terminal::hardenBidiLineShiftBoundaries(int64_t firstChangedRow, std::optional<int64_t> firstMovedRow,
                                             int64_t lastChangedRow) {
    auto& lines = buffer_->lines();
    auto unwrap = [&](int64_t row) {
        // Rows outside the ring are skipped, so callers may pass the row after the last one
        // without checking.
        if (row >= 0 && row < lines.count()) (*lines[row]).setIsWrapped(false);
    };
    unwrap(firstChangedRow);
    if (firstMovedRow) unwrap(*firstMovedRow);
    unwrap(lastChangedRow + 1);
}

void Terminal::applyCurrentBidiStateAtParagraphStart(const std::set<BidiStateProperty>& properties) {
    Buffer& buf = *buffer_;
    // A cursor further along the row is inside a paragraph, and its lines keep the state they
    // have.
    if (buf.x() != 0) return;
    auto& lines = buf.lines();
    const int64_t row = buf.y() + buf.yBase();
    if (row < 0 || row >= lines.count()) return;
    // A cursor on a wrapped continuation is not at a paragraph start.
    if (row > 0 && (*lines[row]).isWrapped()) return;
    // Covers the cursor's line and the wrapped continuations after it, and stops at the next line
    // that starts a paragraph.
    for (int64_t r = row; r < lines.count(); ++r) {
        BufferLine& line = (*lines[r]);
        if (r != row && !line.isWrapped()) break;
        BidiPresentationState state = line.bidiState();
        // Only the listed properties are taken from the current state. The others keep the value
        // that each line already had.
        for (BidiStateProperty p : properties) {
            switch (p) {
            case BidiStateProperty::supportMode: state.supportMode = currentBidiState_.supportMode; break;
            case BidiStateProperty::autodetectDirection:
                state.autodetectDirection = currentBidiState_.autodetectDirection;
                break;
            case BidiStateProperty::fallbackDirection:
                state.fallbackDirection = currentBidiState_.fallbackDirection;
                break;
            case BidiStateProperty::boxMirroring: state.boxMirroring = currentBidiState_.boxMirroring; break;
            }
        }
        line.setBidiState(state);
    }
}

void Terminal::restoreBidiPrivateModes(Params pars) {
    // Changes are collected in a copy and stored below only when a line property was restored, so
    // the buffers and the current state change together.
    BidiPresentationState state = currentBidiState_;
    std::set<BidiStateProperty> changed;
    for (int32_t mode : pars) {
        auto saved = terminalModes.savedBidiPrivateModes.find(mode);
        // A mode that was never saved is skipped, not reset.
        if (saved == terminalModes.savedBidiPrivateModes.end()) continue;
        switch (mode) {
        // This mode is not part of a line's state. It takes effect at once and does not by itself
        // cause a redraw.
        case 1243: terminalModes.bidiArrowKeySwap = saved->second; break;
        case 2500:
            state.boxMirroring = saved->second;
            changed.insert(BidiStateProperty::boxMirroring);
            break;
        case 2501:
            state.autodetectDirection = saved->second;
            changed.insert(BidiStateProperty::autodetectDirection);
            break;
        default: break;
        }
    }
    if (changed.empty()) return;
    currentBidiState_ = state;
    normalBuffer_->defaultBidiState = state;
    altBuffer_->defaultBidiState = state;
    applyCurrentBidiStateAtParagraphStart(changed);
    updateFullScreen();
}

void Terminal::markLineChanged(BufferLine& line) { line.markChanged(); }

}  // namespace Tessaly

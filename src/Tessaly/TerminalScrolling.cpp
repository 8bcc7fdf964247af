// Reverse index, scroll down and the column scrolls of back and forward index.
#include <algorithm>

#include <fmt/format.h>

#include "Tessaly/Terminal.h"
#include "Tessaly/graphics/TerminalImages.h"

namespace Tessaly {

// Shifts the contents of the scroll region down by rows or sideways by one column. Row scrolls
// have two paths: when the margins span the full width, whole lines move within the line buffer;
// when they are narrower, cells between the margins are copied row by row. Either path then
// adjusts or invalidates selections and reports the changed rows. columnIndex moves the cursor
// until it stands at a margin and only then calls columnScroll. Screen rows need yBase added
// before they index the lines.
void Terminal::reverseIndex() {
    restrictCursor(true);
    Buffer& buf = *buffer_;
    auto& lines = buf.lines();
    // Away from the region's top row, or left of the left margin, the cursor just moves up and
    // stops at row 0.
    if (buf.y() != buf.scrollTop() || (modes.marginMode && buf.x() < buf.marginLeft())) {
        if (buf.y() > 0) buf.setY(buf.y() - 1);
        return;
    }
    // On the top row but right of the right margin, nothing moves or scrolls.
    if (modes.marginMode && buf.x() > buf.marginRight()) return;
    const int64_t start = buf.yBase() + buf.y();
    if (start >= lines.count()) {
        log(fmt::format("reverseIndex: start index {} >= lines.count {}, state: y={} yBase={} scrollTop={} "
                        "scrollBottom={} isAlternate={}",
                        start, lines.count(), buf.y(), buf.yBase(), buf.scrollTop(), buf.scrollBottom(),
                        isCurrentBufferAlternate()));
        return;
    }
    const int64_t last = buf.yBase() + buf.scrollBottom();
    const bool columnRestricted = modes.marginMode && (buf.marginLeft() >= 1 || buf.marginRight() < cols_ - 1);
    if (!columnRestricted) {
        // The last row of the region is pushed out, so the range of moved rows ends one before it.
        images_->kitty().linesMoved(buf, start, last - 1, 1);
        if (auto shifted = lines.shiftElements(start, buf.scrollBottom() - buf.y(), 1); !shifted) {
            log(fmt::format("Assertion on reverseIndex ({}), state was: y={} scrollTop={}  yDisp={} linesTop={} "
                            "isAlternate={}",
                            shifted.error(), buf.y(), buf.scrollTop(), buf.yDisp(), buf.linesTop,
                            isCurrentBufferAlternate()));
        }
        // Must follow the shift, or the blank line itself would be moved down. With y = 2 and
        // scrollBottom = 9, seven rows move and row 2 is then blanked.
        lines.set(start, buf.getBlankLine(eraseAttribute(), false));
        adjustSelectionsForInPlaceScroll(start, last, -1);
    } else {
        // Goes from the bottom up so that each row is read before it is overwritten.
        for (int64_t r = last; r > start; --r) {
            BufferLine& line = *lines[r];
            copyBand(*lines[r - 1], line, buf.marginLeft(), buf.marginRight());
            // The row now mixes cells of two lines, so wrapping, images and render mode, which
            // describe a whole line, are dropped.
            line.setIsWrapped(false);
            buf.clearImagesFromLine(r);
            line.setRenderMode(BufferLine::RenderLineMode::single);
            markLineChanged(line);
        }
        BufferLine& first = *lines[start];
        fillBand(first, buf.marginLeft(), buf.marginRight(), eraseCell());
        first.setIsWrapped(false);
        buf.clearImagesFromLine(start);
        first.setRenderMode(BufferLine::RenderLineMode::single);
        markLineChanged(first);
        selectionsInvalidateForColumnRestrictedScroll(start, last, buf.marginLeft(), buf.marginRight());
    }
    updateRange(buf.scrollTop());
    updateRange(buf.scrollBottom());
}

void Terminal::cmdScrollDown(Params pars, ByteSlice) {
    Buffer& buf = *buffer_;
    auto& lines = buf.lines();
    // Absent and zero counts scroll by one row; larger ones are capped at the screen height, which
    // bounds the loops below.
    const int64_t n = std::clamp<int64_t>(pars.empty() ? 1 : pars[0], 1, rows_);
    const int64_t top = buf.yBase() + buf.scrollTop();
    const int64_t bottom = buf.yBase() + buf.scrollBottom();
    // Margins spanning the whole width move whole lines, as without them.
    if (modes.marginMode && (buf.marginLeft() >= 1 || buf.marginRight() < cols_ - 1)) {
        const CharData blank = defaultBlank();
        for (int64_t k = 0; k < n; ++k) {
            // Each pass moves the band down one row, bottom first, so no source row is lost; n
            // passes give the full distance.
            for (int64_t o = buf.scrollBottom() - buf.scrollTop(); o >= 1; --o) {
                BufferLine& line = *lines[top + o];
                copyBand(*lines[top + o - 1], line, buf.marginLeft(), buf.marginRight());
                markLineChanged(line);
            }
            BufferLine& first = *lines[top];
            fillBand(first, buf.marginLeft(), buf.marginRight(), blank);
            markLineChanged(first);
        }
        selectionsInvalidateForColumnRestrictedScroll(top, bottom, buf.marginLeft(), buf.marginRight());
    } else {
        images_->kitty().linesMoved(buf, top, bottom - n, n);
        for (int64_t k = 0; k < n; ++k) {
            // The line leaving at the bottom is carried to the top and blanked there. For n = 2 on
            // rows 0 to 4, old rows 4 and 3 end up blank at the top.
            lines.moveLine(bottom, top, nullptr);
            blankRingLine(buf, top, Attribute::defaultAttribute());
        }
        adjustSelectionsForInPlaceScroll(top, bottom, -n);
    }
    hardenBidiScrollBoundaries(true, n);
    updateRange(buf.scrollTop());
    updateRange(buf.scrollBottom());
}

void Terminal::columnIndex(bool back) {
    Buffer& buf = *buffer_;
    if (back) {
        // Off the left margin this is a plain cursor move; only at the margin does the content
        // shift right to open a blank column.
        if (buf.x() != buf.marginLeft()) cursorBackward(1);
        else columnScroll(true, buf.x());
        return;
    }
    if (buf.x() != buf.marginRight()) {
        // An x equal to the column count lies past the last cell, so the cursor stays there.
        if (buf.x() != buf.cols()) cursorForward(1);
        return;
    }
    columnScroll(false, buf.marginLeft());
}

void Terminal::columnScroll(bool back, int64_t at) {
    Buffer& buf = *buffer_;
    // A cursor outside the region or the margins leaves the content alone.
    if (buf.y() < buf.scrollTop() || buf.y() > buf.scrollBottom()) return;
    if (buf.x() < buf.marginLeft() || buf.x() > buf.marginRight()) return;
    const int64_t right = modes.marginMode ? buf.marginRight() : cols_ - 1;
    if (at > right) return;
    auto& lines = buf.lines();
    for (int64_t row = buf.scrollTop(); row <= buf.scrollBottom(); ++row) {
        BufferLine& line = *lines[buf.yBase() + row];
        // Backward inserts a blank at the cursor and pushes cells toward the right edge; forward
        // deletes at the left margin and fills the gap at the right. Cells beyond the right edge
        // keep their place.
        if (back) {
            CharData space = makeCharData(Attribute::empty(), 32, 1);
            line.insertCells(at, 1, right, space);  // shifts the marks too
        } else {
            CharData space = eraseCell();
            // Keeps the erase attribute but makes the freed cell a real space.
            space.code = 32;
            line.deleteCells(at, 1, right, space);
        }
        markLineChanged(line);
    }
    updateRange(buf.scrollTop());
    updateRange(buf.scrollBottom());
}

}  // namespace Tessaly

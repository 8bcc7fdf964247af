// Resizing a buffer and rewrapping its soft-wrapped lines for a new width.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Tessaly/screen/Buffer.h"

namespace Tessaly {

namespace {

// Code 0, width 1, default attribute; payload and zone do not count.
bool isNullCell(const CharData& c) {
    return c.code == 0 && c.width == 1 && c.attribute == Attribute::defaultAttribute();
}

}  // namespace

// Takes the width as an argument because cols_ still holds the old one while resize runs.
Buffer::LinePtr Buffer::makeResizeLine(int64_t cols) const {
    return std::make_shared<BufferLine>(cols, CharData::Null, false, defaultBidiState);
}

// Works in a fixed order: widen lines, fit the row count, clamp the cursor, rewrap, place the
// screen, then cut lines to a narrower width. cols_ and rows_ keep their old values until the very
// end, since the steps between compare against them.
void Buffer::resize(int64_t newCols, int64_t newRows) {
    if (marginRight_ > newCols - 1) marginRight_ = newCols - 1;
    if (marginLeft_ >= marginRight_) marginLeft_ = marginRight_;

    const int64_t newMaxLength = getCorrectBufferLength(newRows);
    // Only growth happens here, so the ring has room for rows pushed below; a smaller limit waits
    // until the rows have been fitted.
    if (lines_->maxLength() < newMaxLength) lines_->setMaxLength(newMaxLength);

    if (lines_->count() > 0) {
        // Widening comes before the rewrap, which copies text into columns up to newCols.
        // Narrowing must wait until after it, because the cells past newCols are still the source
        // of the copies.
        if (newCols > cols_)
            for (int64_t i = 0; i < lines_->count(); i++) (*lines_)[i]->resize(newCols, CharData::Null);

        int64_t addToY = 0;
        if (newRows > rows_) {
            for (int64_t r = rows_; r < newRows; r++) {
                if (lines_->count() >= newRows + yBase_) continue;
                // True when no spare line lies below the old screen. With 24 rows growing to 26,
                // yBase_ 10 and 34 lines, both passes take this branch: yBase_ falls to 8, addToY
                // rises to 2, and 26 + 8 again equals 34. The sum yBase_ + addToY stays constant,
                // so the test is steady across passes.
                if (yBase_ > 0 && lines_->count() <= yBase_ + r + addToY + 1) {
                    // Bring a line back from the scroll-back; the cursor keeps its text.
                    yBase_--;
                    addToY++;
                    if (yDisp_ > 0) yDisp_--;
                } else {
                    lines_->push(makeResizeLine(newCols));
                }
            }
        } else if (newRows < rows_) {
            for (int64_t r = newRows; r < rows_; r++) {
                if (lines_->count() <= newRows + yBase_) continue;
                // Lines below the cursor go first. Once the cursor is on the last line, the screen
                // start moves down instead, pushing the top row into the scroll-back. With 24
                // lines, yBase_ 0 and the cursor at 23, shrinking to 23 rows gives yBase_ 1 and y_
                // 22, still absolute row 23.
                if (lines_->count() > yBase_ + y_ + 1) {
                    lines_->pop();
                } else {
                    yBase_++;
                    yDisp_++;
                }
            }
        }

        if (newMaxLength < lines_->maxLength()) {
            const int64_t excess = lines_->count() - newMaxLength;
            if (excess > 0) {
                // Dropping the oldest lines lowers the index of the remaining ones by excess, so
                // yBase_ and yDisp_ must drop by as much to stay on the same lines.
                lines_->trimStart(excess);
                yBase_ = std::max<int64_t>(yBase_ - excess, 0);
                yDisp_ = std::max<int64_t>(yDisp_ - excess, 0);
            }
            lines_->setMaxLength(newMaxLength);
        }

        x_ = std::min(x_, newCols - 1);
        // The clamp comes before addToY is added: lines brought back at the top push the cursor's
        // text down by that many rows. addToY is at most newRows - rows_, so the sum stays on the
        // screen.
        y_ = std::min(y_, newRows - 1) + addToY;
        savedX = std::min(savedX, newCols - 1);
        scrollTop_ = 0;
    }
    scrollBottom_ = newRows - 1;
    tabStops.resize(static_cast<size_t>(std::max<int64_t>(newCols, 0)), false);

    if (isReflowEnabled() && newCols != cols_ && lines_->count() > 0) {
        // The cursor's line is never rewrapped, so it keeps its object: the
        // cursor is found on it again afterwards.
        const BufferLine* cursorLine = (*lines_)[std::min(y_ + yBase_, lines_->count() - 1)].get();
        // Taken before the rewrap changes the line count: a view that sat at the bottom is put
        // back at the bottom, any other keeps its offset as far as it can.
        const bool following = yDisp_ == yBase_;
        if (newCols > cols_)
            reflowWider(cols_, newCols, newRows);
        else
            reflowNarrower(cols_, newCols, newRows);
        placeScreenAfterReflow(cursorLine, newCols, newRows, following);
        recalculateLinesWithImagesCount();
        if (newCols < cols_)
            for (int64_t i = 0; i < lines_->count(); i++) (*lines_)[i]->resize(newCols, CharData::Null);
    }

#ifndef NDEBUG
    // The check is "at least", not "equal": when rewrapping is off, a narrower resize leaves the
    // lines at their longer length.
    for (int64_t i = 0; i < lines_->count(); i++) {
        const BufferLine* line = lines_->peek(i);
        assert(!line || line->count() >= newCols);
    }
#endif

    // Reflow wrote the scroll-back out in full: it keeps only used cells again.
    if (hasScrollback)
        for (int64_t i = 0; i + rows_ < lines_->count() && i < yBase_; i++)
            if (BufferLine* line = lines_->peek(i)) line->compact();

    cols_ = newCols;
    rows_ = newRows;
}

// A row that continues counts as full, blanks included, because those cells belong to the logical
// line. The exception is a null last cell before a row that starts with a wide character: that
// cell is only padding, so an 80-column row counts 79. Without a next row, the text's own end
// decides.
int64_t Buffer::getWrappedLineTrimmedLength(const BufferLine& line, const BufferLine* next, int64_t cols) {
    if (!next) return line.getTrimmedLength();
    const bool endsInNull = isNullCell(line[cols - 1]);
    const bool followingWide = next->getWidth(0) == 2;
    return endsInNull && followingWide ? cols - 1 : cols;
}

// Treats the following row as a continuation without looking at its wrap flag, so the result is
// meaningful for a row that does wrap or is the last one.
int64_t Buffer::getWrappedLineTrimmedLength(int64_t row, int64_t cols) {
    const BufferLine* next = row + 1 < lines_->count() ? (*lines_)[row + 1].get() : nullptr;
    return getWrappedLineTrimmedLength(*(*lines_)[row], next, cols);
}

namespace {

// Looks for the next row only inside the group, so the last row gets its trimmed length even if
// another logical line follows in the buffer.
int64_t groupTrimmedLength(const std::vector<Buffer::LinePtr>& group, int64_t i, int64_t cols) {
    const BufferLine* next = i + 1 < static_cast<int64_t>(group.size()) ? group[static_cast<size_t>(i + 1)].get() : nullptr;
    return Buffer::getWrappedLineTrimmedLength(*group[static_cast<size_t>(i)], next, cols);
}

}  // namespace

// Joins the text of each wrapped group in place and returns which rows became spare, as flat pairs
// of start index and count in ascending order. Indices refer to the buffer before any removal. The
// lines must already be newCols wide. Going from 4 to 6 columns, "abcd", "efgh", "ij" become
// "abcdef", "ghij", and the pair is r + 2, 1.
std::vector<int64_t> Buffer::getLinesToRemove(int64_t oldCols, int64_t newCols, int64_t bufferAbsoluteY,
                                              const CharData& nullChar) {
    std::vector<int64_t> toRemove;
    const int64_t count = lines_->count();
    std::vector<LinePtr> group;
    int64_t r = 0;
    while (r < count - 1) {
        if (!(*lines_)[r + 1]->isWrapped()) {
            r++;
            continue;
        }
        group.clear();
        group.push_back((*lines_)[r]);
        while (r + static_cast<int64_t>(group.size()) < count &&
               (*lines_)[r + static_cast<int64_t>(group.size())]->isWrapped())
            group.push_back((*lines_)[r + static_cast<int64_t>(group.size())]);
        const int64_t size = static_cast<int64_t>(group.size());

        // The cursor's logical line is left to the program that owns it.
        if (bufferAbsoluteY >= r && bufferAbsoluteY < r + size) {
            r += size;
            continue;
        }

        int64_t destRow = 0;
        int64_t destCol = groupTrimmedLength(group, 0, oldCols);
        int64_t srcRow = 1;
        int64_t srcCol = 0;
        while (srcRow < size) {
            const int64_t srcLength = groupTrimmedLength(group, srcRow, oldCols);
            // Each step copies as much as both the rest of the source row and the room in the
            // target row allow. Rows only get wider here, so the target never overtakes the source
            // and unread cells are not overwritten.
            const int64_t cells = std::min(srcLength - srcCol, newCols - destCol);
            group[static_cast<size_t>(destRow)]->copyFrom(*group[static_cast<size_t>(srcRow)], srcCol, destCol, cells);
            destCol += cells;
            if (destCol == newCols) {
                destRow++;
                destCol = 0;
            }
            srcCol += cells;
            if (srcCol == srcLength) {
                srcRow++;
                srcCol = 0;
            }
            // A wide character cannot end a row: it moves to the next one.
            if (destCol == 0 && destRow != 0) {
                BufferLine& previous = *group[static_cast<size_t>(destRow - 1)];
                if (previous.getWidth(newCols - 1) == 2) {
                    // Only the leading half is moved here; its second half is the next source cell
                    // and lands in column 1 by the normal copy, hence destCol = 1. The null left
                    // at the end of the previous row is the padding that
                    // getWrappedLineTrimmedLength recognises on a later resize.
                    group[static_cast<size_t>(destRow)]->copyFrom(previous, newCols - 1, destCol, 1);
                    if (previous.count() > newCols - 1) previous.setCell(newCols - 1, nullChar);
                    destCol = 1;
                }
            }
        }
        BufferLine& last = *group[static_cast<size_t>(destRow)];
        // Clears what remains of the old text after the joined text, which would otherwise show up
        // as duplicated characters.
        last.replaceCells(destCol, std::min(newCols, last.count()), nullChar);

        int64_t countToRemove = 0;
        // Counts from the end and stops above index 0, so a group keeps its first row even when it
        // is blank. The length test also catches a target row left empty when the text ended
        // exactly at the edge.
        for (int64_t i = size - 1; i > 0; i--) {
            if (i > destRow || group[static_cast<size_t>(i)]->getTrimmedLength() == 0)
                countToRemove++;
            else
                break;
        }
        if (countToRemove > 0) {
            toRemove.push_back(r + size - countToRemove);
            toRemove.push_back(countToRemove);
        }
        r += size;
    }
    return toRemove;
}

void Buffer::reflowWider(int64_t oldCols, int64_t newCols, int64_t newRows) {
    const std::vector<int64_t> toRemove = getLinesToRemove(oldCols, newCols, y_ + yBase_, CharData::Null);
    if (toRemove.empty()) return;

    const int64_t count = lines_->count();
    std::vector<LinePtr> kept;
    kept.reserve(static_cast<size_t>(count));
    size_t next = 0;
    int64_t removed = 0;
    for (int64_t i = 0; i < count; i++) {
        if (next < toRemove.size() && i == toRemove[next]) {
            const int64_t n = toRemove[next + 1];
            // The loop's own i++ supplies the last step, so n rows are skipped in total.
            i += n - 1;
            removed += n;
            next += 2;
            continue;
        }
        kept.push_back((*lines_)[i]);
    }
    // The survivors were all collected first, so overwriting entries from the front cannot lose a
    // line that is still to be moved. The count is cut only after they are in place.
    for (size_t i = 0; i < kept.size(); i++) lines_->set(static_cast<int64_t>(i), std::move(kept[i]));
    lines_->setCount(static_cast<int64_t>(kept.size()));
    (void)newRows;  // the screen is placed afterwards, around the cursor's line
    savedY = std::max<int64_t>(savedY - removed, 0);
}

// Rebuilds yBase_, y_ and yDisp_ from where the cursor's line ended up. With 30 lines, 24 rows and
// the cursor at row 20, six blank rows at the bottom are popped, giving yBase_ 0 and y_ 20; if the
// last row holds text, nothing is popped and the result is yBase_ 6 and y_ 14.
void Buffer::placeScreenAfterReflow(const BufferLine* cursorLine, int64_t newCols, int64_t newRows, bool following) {
    int64_t cursorRow = -1;
    for (int64_t i = lines_->count() - 1; i >= 0; i--) {
        // Compares object identity, not content, which works because both reflow directions skip
        // the cursor's group.
        if (lines_->peek(i) == cursorLine) {
            cursorRow = i;
            break;
        }
    }
    // Reached when the cursor's line is no longer in the ring, for instance pushed out by inserted
    // rows; the old position then serves as an estimate.
    if (cursorRow < 0) cursorRow = std::min(y_ + yBase_, lines_->count() - 1);
    // Blank rows below the cursor make room first; text is never dropped
    // below the cursor: what does not fit goes up into the scroll-back.
    while (lines_->count() > newRows && lines_->count() - 1 > cursorRow) {
        const BufferLine* last = lines_->peek(lines_->count() - 1);
        if (last && (last->isWrapped() || last->hasAnyContent() || last->images())) break;
        lines_->pop();
    }
    while (lines_->count() < newRows && lines_->count() < lines_->maxLength()) lines_->push(makeResizeLine(newCols));
    yBase_ = std::max<int64_t>(lines_->count() - newRows, 0);
    y_ = std::clamp<int64_t>(cursorRow - yBase_, 0, newRows - 1);
    yDisp_ = following ? yBase_ : std::min(yDisp_, yBase_);
    savedY = std::clamp<int64_t>(savedY, 0, newRows - 1);
}

// Plans the row lengths for the narrower width without moving any cell. For "abc", a wide
// character and "f" (6 cells) going to 4 columns, the first row would end on the wide character's
// leading half, so the result is 3, 3. A group without text gives an empty list.
std::vector<int64_t> Buffer::getNewLineLengths(const std::vector<LinePtr>& wrappedLines, int64_t oldCols,
                                               int64_t newCols) const {
    const int64_t size = static_cast<int64_t>(wrappedLines.size());
    int64_t cellsNeeded = 0;
    for (int64_t i = 0; i < size; i++) cellsNeeded += groupTrimmedLength(wrappedLines, i, oldCols);

    std::vector<int64_t> result;
    int64_t srcCol = 0;
    int64_t srcLine = 0;
    int64_t cellsAvailable = 0;
    while (cellsAvailable < cellsNeeded) {
        if (cellsNeeded - cellsAvailable < newCols) {
            result.push_back(cellsNeeded - cellsAvailable);
            break;
        }
        srcCol += newCols;
        if (srcLine < size) {
            const int64_t length = groupTrimmedLength(wrappedLines, srcLine, oldCols);
            // The comparison is strict because srcCol is an end position: when it equals the
            // length, the cell at srcCol - 1 is still on this source row. One step per pass is
            // enough, as each row but the last holds at least newCols cells.
            if (srcCol > length) {
                srcCol -= length;
                srcLine++;
            }
        }
        int64_t length = newCols;
        if (srcLine < size && srcCol >= 1 && wrappedLines[static_cast<size_t>(srcLine)]->getWidth(srcCol - 1) == 2) {
            // The row ends before a wide character that would straddle the edge.
            srcCol--;
            length = newCols - 1;
        }
        result.push_back(length);
        cellsAvailable += length;
    }
    return result;
}

// Goes from the bottom up and only records the rows to insert, so the indices of lines not yet
// visited stay valid. rearrange then inserts them all in one pass.
void Buffer::reflowNarrower(int64_t oldCols, int64_t newCols, int64_t newRows) {
    std::vector<InsertionSet> toInsert;
    int64_t countToInsert = 0;
    std::vector<LinePtr> wrapped;

    for (int64_t r = lines_->count() - 1; r >= 0; r--) {
        LinePtr line = (*lines_)[r];
        // A wrapped row is taken even when it is short, since its logical line has to be rewrapped
        // from the first row.
        if (!line->isWrapped() && line->getTrimmedLength() <= newCols) continue;

        // Gather the logical line upwards (built reversed, then turned round).
        wrapped.clear();
        wrapped.push_back(line);
        while (wrapped.back()->isWrapped() && r > 0) {
            wrapped.push_back((*lines_)[r - 1]);
            r--;
        }
        std::reverse(wrapped.begin(), wrapped.end());
        const int64_t groupSize = static_cast<int64_t>(wrapped.size());

        const int64_t absoluteY = y_ + yBase_;
        // r already points at the group's first row, so continuing moves on to the line above the
        // group.
        if (absoluteY >= r && absoluteY < r + groupSize) continue;

        // Must be read before the new rows are appended, after which back() is a blank one, and
        // before the copying overwrites the row.
        const int64_t lastLineLength = wrapped.back()->getTrimmedLength();
        const std::vector<int64_t> destLineLengths = getNewLineLengths(wrapped, oldCols, newCols);
        if (destLineLengths.empty()) continue;
        const int64_t destCount = static_cast<int64_t>(destLineLengths.size());
        const int64_t linesToAdd = destCount - groupSize;

        const BidiPresentationState firstState = wrapped.front()->bidiState();
        std::vector<LinePtr> newLines;
        for (int64_t i = 0; i < linesToAdd; i++) {
            LinePtr added = getBlankLine(defaultAttribute(), true);
            added->setBidiState(firstState);
            newLines.push_back(added);
        }
        if (!newLines.empty()) {
            // The start is the index just after the group, raised by the rows already recorded
            // further down. rearrange makes the same allowance through countInsertedSoFar, so both
            // must count in this bottom-up order.
            toInsert.push_back(InsertionSet{newLines, r + groupSize + countToInsert, false});
            countToInsert += static_cast<int64_t>(newLines.size());
        }
        wrapped.insert(wrapped.end(), newLines.begin(), newLines.end());
        for (auto& l : wrapped)
            if (l->bidiState() != firstState) l->setBidiState(firstState);

        // Copy backwards so that the cells move in place.
        int64_t destLineIndex = destCount - 1;
        int64_t destCol = destLineLengths[static_cast<size_t>(destLineIndex)];
        if (destCol == 0 && destLineIndex > 0) {
            destLineIndex--;
            destCol = destLineLengths[static_cast<size_t>(destLineIndex)];
        }
        int64_t srcLineIndex = groupSize - 1;
        int64_t srcCol = lastLineLength;
        while (srcLineIndex >= 0 && destLineIndex >= 0) {
            const int64_t cells = std::min(srcCol, destCol);
            // "abcdef" going from 6 to 4 columns has target lengths 4, 2: first "ef" goes to row
            // 1, then "abcd" is copied onto itself in row 0. Starting at the front would overwrite
            // cells not yet read in groups of several rows.
            wrapped[static_cast<size_t>(destLineIndex)]->copyFrom(*wrapped[static_cast<size_t>(srcLineIndex)],
                                                                  srcCol - cells, destCol - cells, cells);
            destCol -= cells;
            if (destCol == 0) {
                destLineIndex--;
                destCol = destLineIndex >= 0 ? destLineLengths[static_cast<size_t>(destLineIndex)] : 0;
            }
            srcCol -= cells;
            if (srcCol == 0) {
                srcLineIndex--;
                // The clamp to 0 only avoids an index of -1 once the source is used up; the loop
                // ends before that length is used.
                srcCol = groupTrimmedLength(wrapped, std::max<int64_t>(srcLineIndex, 0), oldCols);
            }
        }

        // A wide character moved to the next row leaves a null behind.
        for (int64_t i = 0; i < std::min<int64_t>(static_cast<int64_t>(wrapped.size()), destCount); i++)
            if (destLineLengths[static_cast<size_t>(i)] < newCols)
                wrapped[static_cast<size_t>(i)]->setCell(destLineLengths[static_cast<size_t>(i)], CharData::Null);

        // The screen is placed afterwards, around the cursor's line.
        savedY = std::min(savedY + linesToAdd, yBase_ + newRows - 1);
    }
    rearrange(toInsert, countToInsert);
}

// Merges the recorded rows into the ring from the last index down, reading from a copy of the old
// order. If the total exceeds the ring's limit, the topmost lines are left out: 9 lines plus 3
// with a limit of 10 drop the first 2.
void Buffer::rearrange(const std::vector<InsertionSet>& toInsert, int64_t countToInsert) {
    if (toInsert.empty()) return;
    const int64_t oldLength = lines_->count();
    std::vector<LinePtr> original;
    original.reserve(static_cast<size_t>(oldLength));
    for (int64_t i = 0; i < oldLength; i++) original.push_back((*lines_)[i]);
    const int64_t maxLength = lines_->maxLength();
    const int64_t newCount = std::min(maxLength, oldLength + countToInsert);
    lines_->setCount(newCount);

    int64_t originalLineIndex = oldLength - 1;
    int64_t countInsertedSoFar = 0;
    size_t nextSet = 0;
    for (int64_t i = std::min(maxLength - 1, oldLength + countToInsert - 1); i >= 0; i--) {
        // Holds once the group's last row is the next original to place, so the new rows land
        // right after it. With 5 lines and a set of one at start 2, rows 4, 3 and 2 move to 5, 4
        // and 3, the new row takes 2, and rows 1 and 0 stay.
        if (nextSet < toInsert.size() && toInsert[nextSet].start > originalLineIndex + countInsertedSoFar) {
            const auto& set = toInsert[nextSet].lines;
            for (int64_t k = static_cast<int64_t>(set.size()) - 1; k >= 0 && i >= 0; k--, i--)
                lines_->set(i, set[static_cast<size_t>(k)]);
            // The inner loop has already stepped past the last row it filled; this cancels the
            // outer loop's decrement so that no slot is skipped.
            i++;
            countInsertedSoFar += static_cast<int64_t>(set.size());
            nextSet++;
        } else if (originalLineIndex >= 0) {
            lines_->set(i, original[static_cast<size_t>(originalLineIndex--)]);
        }
    }
}

}  // namespace Tessaly

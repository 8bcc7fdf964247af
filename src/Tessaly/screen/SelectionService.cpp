/*
 * Turns clicks, drags and scrolls into one range between start_ and end_, which may stand in
 * either order until they are sorted for reading. Viewport rows are made absolute first; the
 * branch for the current mode then sets the ends, hasSelectionRange_ is refreshed, and activating
 * notifies the terminal. Selecting a word or row also stores an anchor, which later drags read to
 * keep that first unit whole. Scrolls inside the grid either shift the stored positions or clear
 * the selection.
 */
#include "Tessaly/screen/SelectionService.h"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>

namespace Tessaly {

namespace {

bool before(Position a, Position b) { return Position::compare(a, b) == Position::compareResult::before; }
bool after(Position a, Position b) { return Position::compare(a, b) == Position::compareResult::after; }

bool isLetterOrNumber(const std::u32string& ch) {
    if (ch.empty()) return false;
    const UChar32 c = static_cast<UChar32>(ch[0]);
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWordCharacter(const std::u32string& ch) {
    return isLetterOrNumber(ch) || ch == U"." || ch == U"_" || ch == U"-";
}

bool isNull(const std::u32string& ch) { return ch.size() == 1 && ch[0] == SelectionService::nullChar; }

// The run a character starts: empty cells, spaces or word characters;
// none for anything else.
std::function<bool(const std::u32string&)> classOf(const std::u32string& ch) {
    if (isNull(ch)) return isNull;
    if (ch == U" ") return [](const std::u32string& c) { return c == U" "; };
    // A run must start on a letter or number but may then take in dots, underscores and hyphens.
    // Starting on the m of main.cpp covers its 8 characters, while starting on the dot gives no
    // class.
    if (isLetterOrNumber(ch)) return isWordCharacter;
    return nullptr;
}

}  // namespace

// The body runs after handle_ is built, so the handle exists when the terminal registers this
// object. pivot starts at the origin, not empty, until setActive(false) clears it.
SelectionService::SelectionService(TextSurface& terminal)
    : pivot(Position{0, 0}), terminal_(&terminal), handle_(std::make_shared<SelectionService*>(this)) {
    terminal.registerSelection(*this);
}

// The slot behind handle_ is shared, so a holder that outlives this object reads null there
// instead of a dangling pointer.
SelectionService::~SelectionService() { *handle_ = nullptr; }

void SelectionService::setActive(bool value) {
    if (value != active_) {
        active_ = value;
        notify();
    }
    if (!active_) pivot.reset();
}

void SelectionService::setActiveAndNotify() { activate(); }

// Adds the scroll offset at the time of the call: viewport row 3 with yDisp 100 becomes row 103.
// The result does not follow later scrolling of the view.
Position SelectionService::viewportToBuffer(int64_t row, int64_t col) const {
    return Position{col, row + terminal_->buffer().yDisp()};
}

void SelectionService::startSelection(int64_t row, int64_t col) {
    setSoftStart(viewportToBuffer(row, col));
    selectingRows = false;
    selectionMode = SelectionMode::character;
    wordSelectionAnchor.reset();
    rowSelectionAnchor.reset();
    activate();
}

// Collapses the range onto the start_ already set, for example by setSoftStart. Anchors are
// dropped so that an earlier word or row selection does not steer the next drag.
void SelectionService::startSelection() {
    end_ = start_;
    hasSelectionRange_ = false;
    selectingRows = false;
    selectionMode = SelectionMode::character;
    wordSelectionAnchor.reset();
    rowSelectionAnchor.reset();
    activate();
}

void SelectionService::setSoftStart(int64_t row, int64_t col) { setSoftStart(viewportToBuffer(row, col)); }

void SelectionService::setSoftStart(Position bufferPosition) {
    start_ = end_ = bufferPosition;
    active_ = true;
    hasSelectionRange_ = false;
    notify();
}

// Only upper bounds are applied: on an 80-column buffer column 200 becomes 80. With no lines the
// row limit is 0, since count minus 1 would be -1.
Position SelectionService::clamp(Position p, Buffer& buffer) const {
    // The later end is exclusive: column `cols` takes in the last cell.
    p.col = std::min(p.col, buffer.cols());
    p.row = std::min(p.row, std::max<int64_t>(buffer.lines().count() - 1, 0));
    return p;
}

void SelectionService::setSelection(Position start, Position end) {
    Buffer& buffer = terminal_->buffer();
    start_ = clamp(start, buffer);
    end_ = clamp(end, buffer);
    recompute();
    activate();
}

// Orders the two rows itself, so extending above the anchor works: anchor row 7 and pointer row 4
// on 80 columns give start row 4, column 0 and end row 7, column 80. Callers activate afterwards.
void SelectionService::setRowSelection(int64_t from, int64_t through) {
    // The end is exclusive: column `cols` takes in the last column.
    start_ = Position{0, std::min(from, through)};
    end_ = Position{terminal_->cols(), std::max(from, through)};
    recompute();
}

void SelectionService::shiftExtend(int64_t row, int64_t col) { shiftExtend(viewportToBuffer(row, col)); }
void SelectionService::pivotExtend(int64_t row, int64_t col) { pivotExtend(viewportToBuffer(row, col)); }
void SelectionService::dragExtend(int64_t row, int64_t col) { dragExtend(viewportToBuffer(row, col)); }

void SelectionService::shiftExtend(Position p) {
    Buffer& buffer = terminal_->buffer();
    if (selectionMode == SelectionMode::row) {
        setRowSelection(rowSelectionAnchor.value_or(start_.row), p.row);
        activate();
        return;
    }
    if (selectionMode == SelectionMode::word) p = extendToWordBoundary(p, buffer, before(p, start_) ? -1 : 1);
    // When p crosses to the other side of start_, the old end becomes the fixed point. With
    // columns 5 to 10 selected on one row and p at 2, start_ becomes 10 and end_ 2, so 2 to 10 is
    // covered.
    if ((before(start_, end_) && before(p, start_)) || (after(start_, end_) && after(p, start_))) start_ = end_;
    end_ = p;
    recompute();
    activate();
}

// Does nothing without a pivot. The pivot stays fixed and the two ends come out in buffer order,
// unlike shiftExtend, which may leave end_ before start_.
void SelectionService::pivotExtend(Position p) {
    if (!pivot) return;
    const Position pv = *pivot;
    if (selectionMode == SelectionMode::row) {
        setRowSelection(pv.row, p.row);
        activate();
        return;
    }
    if (selectionMode == SelectionMode::word)
        p = extendToWordBoundary(p, terminal_->buffer(), before(p, pv) ? -1 : 1);
    if (before(p, pv)) {
        start_ = p;
        end_ = pv;
    } else if (p == pv) {
        start_ = end_ = pv;
    } else {
        start_ = pv;
        end_ = p;
    }
    recompute();
    activate();
}

void SelectionService::dragExtend(Position p) {
    Buffer& buffer = terminal_->buffer();
    switch (selectionMode) {
    case SelectionMode::word:
        // The anchored word stays whole. With the anchor at columns 4 to 9, a drag to 2 keeps the
        // end at 9 and moves the start to the edge of the run there, a drag back to 6 restores 4
        // to 9, and a drag to 12 keeps the start at 4.
        if (wordSelectionAnchor) {
            const auto [aStart, aEnd] = *wordSelectionAnchor;
            if (before(p, aStart)) {
                start_ = extendToWordBoundary(p, buffer, -1);
                end_ = aEnd;
            } else if (p.row < aEnd.row || (p.row == aEnd.row && p.col <= aEnd.col)) {
                start_ = aStart;
                end_ = aEnd;
            } else {
                start_ = aStart;
                end_ = extendToWordBoundary(p, buffer, 1);
            }
        } else {
            end_ = extendToWordBoundary(p, buffer, before(p, start_) ? -1 : 1);
        }
        recompute();
        activate();
        return;
    case SelectionMode::row:
        setRowSelection(rowSelectionAnchor.value_or(start_.row), p.row);
        activate();
        return;
    case SelectionMode::character:
        end_ = p;
        recompute();
        activate();
        return;
    }
}

// The end row comes from maxLength, which may lie beyond the filled rows; getSelectedText cuts it
// back to the last one.
void SelectionService::selectAll() {
    // The whole ring, the last row through its last column.
    start_ = Position{0, 0};
    end_ = Position{terminal_->cols(), terminal_->buffer().lines().maxLength() - 1};
    recompute();
    activate();
}

void SelectionService::select(int64_t row) {
    start_ = Position{0, row};
    end_ = Position{terminal_->cols(), row};
    recompute();
    selectingRows = true;
    selectionMode = SelectionMode::row;
    wordSelectionAnchor.reset();
    rowSelectionAnchor = row;
    activate();
}

std::u32string SelectionService::characterAt(Position p, Buffer& buffer) const {
    const CharData cell = buffer.getCharAtBufferRelative(p);
    if (cell.code == 0) return std::u32string(1, nullChar);
    return terminal_->character(cell.code);
}

// The word scans read the second cell of a wide character as that
// character: a run of ideographs is one word, whichever half is clicked.
std::u32string SelectionService::wordCharacterAt(Position p, Buffer& buffer) const {
    const CharData cell = buffer.getCharAtBufferRelative(p);
    if (cell.code == 0 && cell.width == 0 && p.col > 0) {
        const CharData left = buffer.getCharAtBufferRelative(Position{p.col - 1, p.row});
        if (left.width == 2 && left.code != 0) return terminal_->character(left.code);
    }
    if (cell.code == 0) return std::u32string(1, nullChar);
    return terminal_->character(cell.code);
}

// The class is taken from the cell at position; with none, position comes back unchanged. In a row
// reading foo bar, column 5 gives 4 going back and 7 going forward. The scan does not follow
// wrapped text onto another row.
Position SelectionService::extendToWordBoundary(Position position, Buffer& buffer, int direction) {
    const auto inClass = classOf(wordCharacterAt(position, buffer));
    if (!inClass) return position;
    Position p = position;
    if (direction < 0) {
        while (p.col > 0 && inClass(wordCharacterAt(Position{p.col - 1, p.row}, buffer))) p.col--;
    } else {
        const int64_t cols = terminal_->cols();
        while (p.col < cols && inClass(wordCharacterAt(p, buffer))) p.col++;
    }
    return p;
}

void SelectionService::simpleScanSelection(Position from, Buffer& buffer,
                                           const std::function<bool(const std::u32string&)>& includeFunc) {
    int64_t left = std::max<int64_t>(from.col, 0);
    while (left > 0 && includeFunc(wordCharacterAt(Position{left - 1, from.row}, buffer))) left--;
    int64_t right = from.col;
    const int64_t cols = terminal_->cols();
    while (right < cols && includeFunc(wordCharacterAt(Position{right, from.row}, buffer))) right++;
    start_ = Position{left, from.row};
    end_ = Position{right, from.row};
    recompute();
}

// Keeps a stack of the closers still owed and ends when it empties. A closer that does not match
// the top is ignored: in (a[b)c]) the one at column 4 is passed over and end_ becomes column 8.
// Rows below the viewport are not searched.
void SelectionService::balancedSearchForward(Position from, Buffer& buffer) {
    start_ = from;
    recompute();
    const int64_t limit = buffer.rows() + buffer.yDisp();
    if (from.row >= limit) return;
    std::vector<char32_t> expected;
    const int64_t cols = terminal_->cols();
    for (int64_t row = from.row; row < limit; row++) {
        for (int64_t col = row == from.row ? from.col : 0; col < cols; col++) {
            const std::u32string ch = characterAt(Position{col, row}, buffer);
            if (ch == U"(")
                expected.push_back(U')');
            else if (ch == U"[")
                expected.push_back(U']');
            else if (ch == U"{")
                expected.push_back(U'}');
            else if (!expected.empty() && ch.size() == 1 && ch[0] == expected.back()) {
                expected.pop_back();
                if (expected.empty()) {
                    end_ = Position{col + 1, row};
                    recompute();
                    return;
                }
            }
        }
    }
    // No partner was found, so the range collapses to nothing at the starting bracket.
    start_ = end_ = from;
    recompute();
}

// Mirrors the forward search, but reaches back to row 0, so scroll-back is included.
void SelectionService::balancedSearchBackward(Position from, Buffer& buffer) {
    end_ = from;
    recompute();
    std::vector<char32_t> expected;
    const int64_t cols = terminal_->cols();
    for (int64_t row = from.row; row >= 0; row--) {
        for (int64_t col = row == from.row ? from.col : cols - 1; col >= 0; col--) {
            const std::u32string ch = characterAt(Position{col, row}, buffer);
            if (ch == U")")
                expected.push_back(U'(');
            else if (ch == U"]")
                expected.push_back(U'[');
            else if (ch == U"}")
                expected.push_back(U'{');
            else if (!expected.empty() && ch.size() == 1 && ch[0] == expected.back()) {
                expected.pop_back();
                if (expected.empty()) {
                    start_ = Position{col, row};
                    // end_ was the closing bracket's own column; one more makes it exclusive, so
                    // that bracket is included.
                    end_ = Position{end_.col + 1, end_.row};
                    recompute();
                    return;
                }
            }
        }
    }
    start_ = end_ = from;
    recompute();
}

void SelectionService::selectWordOrExpression(Position at, Buffer& buffer) {
    const int64_t row = std::max<int64_t>(at.row, 0);
    const int64_t col = std::clamp<int64_t>(at.col, 0, terminal_->cols());
    const Position p{col, row};
    const std::u32string ch = wordCharacterAt(p, buffer);
    if (auto inClass = classOf(ch)) {
        simpleScanSelection(p, buffer, inClass);
    } else if (ch == U"{" || ch == U"(" || ch == U"[") {
        balancedSearchForward(p, buffer);
    } else if (ch == U")" || ch == U"]" || ch == U"}") {
        balancedSearchBackward(p, buffer);
    } else {
        start_ = end_ = p;
        recompute();
    }
    selectionMode = SelectionMode::word;
    // Must follow the scan, as the anchor copies the ends it found; dragExtend then grows from
    // this span.
    wordSelectionAnchor = Anchor{start_, end_};
    rowSelectionAnchor.reset();
    selectingRows = false;
    activate();
}

void SelectionService::selectNone() {
    if (!active_) return;
    setActive(false);
    selectionMode = SelectionMode::character;
    wordSelectionAnchor.reset();
    rowSelectionAnchor.reset();
    selectingRows = false;
}

void SelectionService::adjustForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines) {
    if (!active_ || lines == 0) return;
    const int64_t lo = std::min(start_.row, end_.row);
    const int64_t hi = std::max(start_.row, end_.row);
    if (hi < top || lo > bottom) return;
    if (lo < top || hi > bottom) {
        selectNone();
        return;
    }
    bool follows = true;
    auto move = [&](int64_t row) {
        if (row < top || row > bottom) return row;
        const int64_t moved = row - lines;
        if (moved < top || moved > bottom) follows = false;
        return moved;
    };
    Position newStart{start_.col, move(start_.row)};
    Position newEnd{end_.col, move(end_.row)};
    std::optional<Position> newPivot = pivot;
    if (pivot && (*pivot == start_ || *pivot == end_)) newPivot = Position{pivot->col, move(pivot->row)};
    std::optional<Anchor> newWord = wordSelectionAnchor;
    if (newWord) {
        newWord->first.row = move(newWord->first.row);
        newWord->second.row = move(newWord->second.row);
    }
    std::optional<int64_t> newRow = rowSelectionAnchor;
    if (newRow) newRow = move(*newRow);
    // The new positions were computed into locals, so nothing is left half moved when one end or
    // anchor cannot follow.
    if (!follows) {
        selectNone();
        return;
    }
    start_ = newStart;
    end_ = newEnd;
    pivot = newPivot;
    wordSelectionAnchor = newWord;
    rowSelectionAnchor = newRow;
    recompute();
    notify();
}

// Only part of each row moves, so a selection spanning several rows is cleared as soon as its rows
// meet the region. One on a single row survives if its columns lie wholly to one side.
void SelectionService::invalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left, int64_t right) {
    if (!active_) return;
    const Position lo = before(end_, start_) ? end_ : start_;
    const Position hi = before(end_, start_) ? start_ : end_;
    if (hi.row < top || lo.row > bottom) return;
    if (lo.row == hi.row && (hi.col < left || lo.col > right)) return;
    selectNone();
}

// Does not look at active_; selectNone leaves the ends in place, so the old range can still be
// read after it. A range starting past the last filled row gives an empty string, and an end
// beyond that row is cut back.
std::string SelectionService::getSelectedText() {
    const Position first = before(end_, start_) ? end_ : start_;
    Position last = before(end_, start_) ? start_ : end_;
    if (first == last) return {};
    Buffer& buffer = terminal_->buffer();
    const int64_t count = buffer.lines().count();
    if (first.row < 0 || first.row >= count) return {};
    last.row = std::min(last.row, count - 1);
    std::string out;
    for (const Line& line : terminal_->_getSelectedLines(first, last, buffer))
        for (const auto& f : line.fragments)
            if (f.text) out += *f.text;
    return out;
}

std::string SelectionService::debugDescription() const {
    return "[Selection (active=" + std::string(active_ ? "true" : "false") + ", start=" + start_.debugDescription() +
           " end=" + end_.debugDescription() + " hasSR=" + (hasSelectionRange_ ? "true" : "false") +
           " pivot=" + (pivot ? pivot->debugDescription() : "nil") + "]";
}

}  // namespace Tessaly

/*
 * Turns buffer rows into text and passes scroll notices on to the live selections. One row goes
 * through translateBufferLineToString; _getSelectedLines calls that per row, joins wrapped rows
 * into logical lines and puts break fragments between the others. Notices go through
 * forEachSelection, which skips entries whose selection is gone; those entries leave the list at
 * the next registerSelection.
 */
#include "Tessaly/screen/TextSurface.h"

#include <algorithm>

#include "Tessaly/screen/SelectionService.h"

namespace Tessaly {

void TextSurface::registerSelection(SelectionService& selection) {
    // An entry is dead in two ways: its handle has expired, or the handle lives on but its inner
    // pointer is null.
    std::erase_if(selections_, [](const std::weak_ptr<SelectionService*>& w) {
        auto p = w.lock();
        return !p || !*p;
    });
    // A second registration of the same selection is ignored, so it cannot be told of one scroll
    // twice and shift by double the lines.
    for (const auto& w : selections_)
        if (auto p = w.lock(); p && *p == &selection) return;
    selections_.push_back(selection.handle_);
}

template <typename F>
void TextSurface::forEachSelection(F&& f) {
    if (selections_.empty()) return;
    // Copied first: a notification may register or drop selections.
    const auto current = selections_;
    for (const auto& w : current)
        if (auto p = w.lock(); p && *p) f(**p);
}

void TextSurface::adjustSelectionsForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines) {
    forEachSelection([&](SelectionService& s) { s.adjustForInPlaceScroll(top, bottom, lines); });
}

void TextSurface::selectionsInvalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left,
                                                                int64_t right) {
    forEachSelection([&](SelectionService& s) { s.invalidateForColumnRestrictedScroll(top, bottom, left, right); });
}

size_t TextSurface::liveSelectionCount() {
    size_t n = 0;
    forEachSelection([&](SelectionService&) { n++; });
    return n;
}

// For cells a, wide W, its right half, c: start 0 gives "aWc" and 3 characters; start 2 lands on
// the right half, moves to 3 and gives "c".
std::string TextSurface::translateBufferLineToString(Buffer& buffer, int64_t row, int64_t start, int64_t end,
                                                     int64_t* characterCount) const {
    if (characterCount) *characterCount = 0;
    if (row < 0 || row >= buffer.lines().count()) return {};
    const BufferLine& line = *buffer.lines()[row];
    if (end == -1) end = line.count();
    end = std::min({end, line.getTrimmedLength(), line.count()});
    std::u32string text;
    int64_t characters = 0;
    start = std::max<int64_t>(start, 0);
    // Starting on the right half of a wide character starts after it.
    if (start > 0 && start < line.count() && line[start].width == 0 && line[start - 1].width == 2) start++;
    for (int64_t c = start; c < end; c++) {
        const CharData& cell = line[c];
        text += character(cell.code);
        // Counts cells, not code points: a cell whose character has several scalars adds one.
        characters++;
        if (cell.width == 2 && c + 1 < end && line[c + 1].code == 0) c++;
    }
    std::replace(text.begin(), text.end(), U'\0', U' ');
    if (characterCount) *characterCount = characters;
    return utf8Encode(text);
}

namespace {

bool isBlankRow(const BufferLine& line) {
    // A blank with a non-default attribute makes the row non-blank, so coloured empty rows survive
    // at the end of a selection.
    for (int64_t i = 0; i < line.count(); i++) {
        const CharData& c = line[i];
        if (c.code != 0 || c.attribute != Attribute::defaultAttribute()) return false;
    }
    return true;
}

// The break belongs to the end of the row above, hence row - 1; column -1 marks it as no cell.
LineFragment lineBreak(int64_t row) { return LineFragment{"\n", row - 1, -1, 1}; }

}  // namespace

std::vector<Line> TextSurface::_getSelectedLines(Position first, Position last, Buffer& buffer) const {
    std::vector<Line> result(1);
    std::vector<LineFragment> held;
    auto fragment = [&](int64_t row, int64_t start, int64_t end) {
        int64_t n = 0;
        std::string text = translateBufferLineToString(buffer, row, start, end, &n);
        return LineFragment{std::move(text), row, start, n};
    };
    // Text in row 5, blank row 6, text in row 7: held is the break of 5 and the fragment of 6. The
    // break closes the current line, and the change of row number opens a new one for 6.
    auto flushHeld = [&] {
        for (size_t i = 0; i < held.size(); i++) {
            if (i > 0 && held[i].line != held[i - 1].line) result.emplace_back();
            result.back().add(held[i]);
        }
        held.clear();
    };
    auto breakLine = [&](int64_t row) {
        result.back().add(lineBreak(row));
        result.emplace_back();
    };

    CircularBufferLineList& lines = buffer.lines();
    if (first.row < 0 || first.row > last.row || last.row >= lines.count()) return result;
    // A blank first row adds no fragment, yet the breaks after it are still made.
    if (!isBlankRow(*lines[first.row]))
        result.back().add(fragment(first.row, first.col, first.row == last.row ? last.col : -1));
    for (int64_t r = first.row + 1; r < last.row; r++) {
        const BufferLine& line = *lines[r];
        if (isBlankRow(line)) {
            if (!line.isWrapped()) held.push_back(lineBreak(r));
            held.push_back(fragment(r, 0, -1));
            continue;
        }
        flushHeld();
        if (!line.isWrapped()) breakLine(r);
        result.back().add(fragment(r, 0, -1));
    }
    if (last.row != first.row) {
        const BufferLine& line = *lines[last.row];
        // Blank rows still held are dropped here, so a selection ending in blank rows stops at its
        // last text.
        if (isBlankRow(line)) return result;
        flushHeld();
        if (!line.isWrapped()) breakLine(last.row);
        result.back().add(fragment(last.row, 0, last.col));
    }
    return result;
}

}  // namespace Tessaly

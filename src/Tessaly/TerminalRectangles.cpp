// The screen alignment test, rectangular-area operations and window operations.
#include <algorithm>

#include "Tessaly/Terminal.h"

namespace Tessaly {
namespace {

std::string decimalList(std::span<const int32_t> pars) {
    std::string list = "[";
    for (size_t i = 0; i < pars.size(); ++i) list += (i ? ", " : "") + std::to_string(pars[i]);
    return list + "]";
}

// Bytes are printed as numbers, so control characters stay readable in the log.
std::string byteList(ByteSlice bytes) {
    std::string list = "[";
    for (size_t i = 0; i < bytes.size(); ++i) list += (i ? ", " : "") + std::to_string(bytes[i]);
    return list + "]";
}

bool collectIs(ByteSlice collect, char c) { return collect.size() == 1 && collect[0] == static_cast<uint8_t>(c); }

}  // namespace

// Fills the screen with the letter E. The fill starts from the current attribute with its style
// and underline reset, so its other properties carry over.
void Terminal::cmdScreenAlignmentPattern() {
    Attribute a = curAttr;
    a.style = CharacterStyle();
    a.underlineStyle = UnderlineStyle::none;
    CharData fill = makeCharData(a, code(U"E"), 1);
    setCursor(0, 0);
    Buffer& buf = *buffer_;
    for (int64_t row = 0; row < rows_; ++row) {
        // Screen rows count from yBase, the index in the buffer's line list of the top visible
        // row.
        BufferLine& line = *buf.lines()[buf.yBase() + row];
        line.replaceCells(0, line.count(), fill);
        // Every row now stands alone, so none may remain marked as the continuation of the row
        // above.
        line.setIsWrapped(false);
        markLineChanged(line);
    }
    updateFullScreen();
    setCursor(0, 0);
}

void Terminal::csiCopyRectangularArea(Params pars, ByteSlice collect) {
    if (!collectIs(collect, '$')) return;
    // Missing, zero and negative parameters all take the fallback, so the default source is the
    // whole screen.
    auto at = [&](size_t i, int64_t fallback) -> int64_t { return i < pars.size() && pars[i] > 0 ? pars[i] : fallback; };
    const int32_t source[] = {static_cast<int32_t>(at(0, 1)), static_cast<int32_t>(at(1, 1)),
                              static_cast<int32_t>(at(2, rows_)), static_cast<int32_t>(at(3, cols_))};
    const int64_t sourcePage = at(4, 1), destTop = at(5, 1), destLeft = at(6, 1), destPage = at(7, 1);
    // There is only one page, so a copy from or to another page is ignored.
    if (sourcePage != 1 || destPage != 1) return;
    const auto rect = getRectangleFromRequest(source);
    if (!rect) return;
    // Destination parameters are 1-based; subtracting 1 gives an index, which is capped at the
    // last row or column.
    const int64_t row0 = std::min(destTop - 1, rows_ - 1);
    const int64_t col0 = std::min(destLeft - 1, cols_ - 1);
    // The copy is cut off at the screen edge. With 80 columns and a destination column of 78, col0
    // is 77 and at most 3 columns are copied.
    const int64_t width = std::min(rect->right - rect->left + 1, cols_ - col0);
    const int64_t height = std::min(rect->bottom - rect->top + 1, rows_ - row0);
    Buffer& buf = *buffer_;
    // All source cells are read before any is written, because the two rectangles may overlap and
    // a direct copy could read cells it had already overwritten.
    std::vector<std::vector<CharData>> copy;
    for (int64_t r = 0; r < height; ++r) {
        BufferLine& line = *buf.lines()[buf.yBase() + rect->top + r];
        std::vector<CharData> cells;
        // Where a line is shorter than the rectangle, its last cell is repeated. An empty line
        // gives an empty row, which leaves its destination untouched.
        for (int64_t c = 0; c < width && line.count() > 0; ++c)
            cells.push_back(line[std::min(rect->left + c, line.count() - 1)]);
        copy.push_back(std::move(cells));
    }
    for (int64_t r = 0; r < height; ++r) {
        BufferLine& line = *buf.lines()[buf.yBase() + row0 + r];
        for (int64_t c = 0; c < static_cast<int64_t>(copy[r].size()) && col0 + c < line.count(); ++c)
            line.setCell(col0 + c, copy[r][c]);
        markLineChanged(line);
        updateRange(row0 + r);
    }
}

// Shared by the fill and erase operations: runs the change on each cell in place. All four bounds
// are inclusive. Columns are checked against the line length but rows are not, so the rectangle
// must already lie within the screen.
void Terminal::fillRectangle(const Rectangle& r, const std::function<void(CharData&)>& change) {
    Buffer& buf = *buffer_;
    for (int64_t row = r.top; row <= r.bottom; ++row) {
        BufferLine& line = *buf.lines()[buf.yBase() + row];
        for (int64_t col = r.left; col <= r.right && col < line.count(); ++col) line.modifyCell(col, change);
        markLineChanged(line);
        updateRange(row);
    }
}

void Terminal::csiX(Params pars, ByteSlice collect) {
    if (!collectIs(collect, '$')) {
        return log("Not implemented CSI x with collect: collect=" + byteList(collect) + " and pars=" + decimalList(pars));
    }
    // CSI $ x reaches us as the single parameter 0.
    if (pars.empty() || (pars.size() == 1 && pars[0] == 0)) return;
    // The first parameter is the fill character and the remaining ones describe the rectangle.
    const auto rect = getRectangleFromRequest(pars.subspan(1));
    if (!rect) return;
    int64_t c = pars[0];
    // Values that are not Unicode scalar values, namely surrogates, negatives and anything above
    // 0x10FFFF, are replaced by a space.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c < 0) c = 32;
    const CharData cell = makeCharData(curAttr, static_cast<int32_t>(c), 1);
    fillRectangle(*rect, [&](CharData& d) { d = cell; });
}

void Terminal::csiZ(Params pars, ByteSlice collect) {
    if (collectIs(collect, '$')) return cmdDECERA(pars);
    // DECELR: locator reports are not supported; the request is ignored.
}

// Erases by replacing whole cells with spaces that carry the current attribute, so the old
// attributes are lost too.
void Terminal::cmdDECERA(Params pars) {
    const auto rect = getRectangleFromRequest(pars);
    if (!rect) return;
    const CharData cell = makeCharData(curAttr, 32, 1);
    fillRectangle(*rect, [&](CharData& d) { d = cell; });
}

void Terminal::csiOpenBrace(Params pars, ByteSlice collect) {
    if (collectIs(collect, '$')) return cmdSelectiveEraseRectangularArea(pars);
    log("CSI # { not implemented - XTPUSHSGR with " + decimalList(pars));
}

void Terminal::cmdSelectiveEraseRectangularArea(Params pars) {
    const auto rect = getRectangleFromRequest(pars);
    if (!rect) return;
    // Only the character and its width change; unlike cmdDECERA, the cell keeps its own attribute.
    fillRectangle(*rect, [](CharData& d) {
        d.code = 32;
        d.width = 1;
    });
}

// With a single quote collected, inserts n blank columns at the cursor, on every row of the scroll
// region and not just the cursor's own.
void Terminal::csiCloseBrace(Params pars, ByteSlice collect) {
    if (!collectIs(collect, '\'')) return log("CSI # } not implemented- XTPOPSGR with " + decimalList(pars));
    const int64_t n = pars.empty() || pars[0] < 1 ? 1 : pars[0];
    Buffer& buf = *buffer_;
    // A cursor outside the horizontal margins makes the request do nothing.
    if (modes.marginMode && buf.x() < buf.marginLeft()) return;
    if (buf.x() > buf.marginRight()) return;
    // In margin mode the shift stops at the right margin, so cells beyond it stay where they are.
    const int64_t right = modes.marginMode ? buf.marginRight() : cols_ - 1;
    for (int64_t row = buf.scrollTop(); row <= buf.scrollBottom(); ++row) {
        BufferLine& line = *buf.lines()[buf.yBase() + row];
        line.insertCells(buf.x(), n, right, defaultBlank());  // shifts the marks too
        line.setIsWrapped(false);
        markLineChanged(line);
    }
    updateRange(buf.scrollTop());
    updateRange(buf.scrollBottom());
}

// Matches the parameters to one window operation. Without a delegate nothing happens at all, not
// even the title stack operations or the size reports.
void Terminal::cmdWindowOptions(Params pars) {
    if (!tdel_) return;
    using K = WindowManipulationCommand::Kind;
    const std::vector<int32_t> p(pars.begin(), pars.end());
    // The whole list must match, so a bare 9 without its second parameter falls through to the log
    // at the end.
    auto is = [&](std::initializer_list<int32_t> v) { return p == std::vector<int32_t>(v); };
    auto request = [&](K kind, int64_t a = 0, int64_t b = 0) {
        return tdel_->windowCommand(*this, WindowManipulationCommand{kind, a, b});
    };
    auto cell = [&]() { return tdel_->cellSizeInPixels(*this); };
    // The delegate gets the first say: bytes it returns are sent exactly as given. Otherwise CSI
    // plus the fallback text goes out, and the fallback is a function so that it is computed only
    // when needed.
    auto report = [&](K kind, const std::function<std::string()>& fallback) {
        if (auto bytes = request(kind)) {
            sendResponse({std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())});
            return;
        }
        sendResponse({cc.csi(), fallback()});
    };
    // Builds the reply with height before width. Without a known cell size it assumes 10 by 16
    // pixels, so code 4 on 24 rows of 80 columns gives "4;384;800t".
    auto pixels = [&](int code) {
        const auto size = cell();
        const int w = size ? size->first : 10, h = size ? size->second : 16;
        return std::to_string(code) + ";" + std::to_string(rows_ * h) + ";" + std::to_string(cols_ * w) + "t";
    };
    if (is({1})) request(K::deiconifyWindow);
    else if (is({2})) request(K::iconifyWindow);
    else if (p.size() == 3 && (p[0] == 3 || p[0] == 4)) request(K::moveWindowTo, p[1], p[2]);
    else if (is({5})) request(K::bringToFront);
    else if (is({6})) request(K::sendToBack);
    else if (is({7})) request(K::refreshWindow);
    else if (p.size() == 3 && p[0] == 8) request(K::resizeTerminal, p[1], p[2]);
    else if (is({9, 0})) request(K::restoreMaximizedWindow);
    else if (is({9, 1})) request(K::maximizeWindow);
    else if (is({9, 2})) request(K::maximizeWindowVertically);
    else if (is({9, 3})) request(K::maximizeWindowHorizontally);
    else if (is({10, 0})) request(K::undoFullScreen);
    else if (is({10, 1})) request(K::switchToFullScreen);
    else if (is({10, 2})) request(K::toggleFullScreen);
    else if (is({14})) report(K::reportTextAreaPixelDimension, [&] { return pixels(4); });
    else if (is({14, 2})) report(K::reportTerminalWindowPixelDimension, [&] { return pixels(4); });
    else if (is({15})) report(K::reportSizeOfScreenInPixels, [&] { return pixels(5); });
    else if (is({16})) {
        // Height comes first here too, so the default for a 10 wide, 16 high cell reads 16;10.
        report(K::reportCellSizeInPixels, [&] {
            const auto size = cell();
            if (!size) return std::string("6;16;10t");
            return "6;" + std::to_string(size->second) + ";" + std::to_string(size->first) + "t";
        });
    } else if (is({18})) report(K::reportTextAreaCharacters, [&] { return "8;" + std::to_string(rows_) + ";" + std::to_string(cols_) + "t"; });
    else if (is({19})) report(K::reportScreenSizeCharacters, [&] { return "9;" + std::to_string(rows_) + ";" + std::to_string(cols_) + "t"; });
    else if (is({20})) sendResponse({cc.osc(), "L", cc.st()});
    else if (is({21})) sendResponse({cc.osc(), "l", cc.st()});
    else if (is({22, 0}) || is({22, 0, 0})) {
        titles.pushTitle();
        titles.pushIcon();
    } else if (is({22, 1})) titles.pushIcon();
    else if (is({22, 2})) titles.pushTitle();
    else if (is({23, 0}) || is({23, 0, 0}) || is({23, 1}) || is({23, 2})) {
        // Second parameter 1 restores only the icon title, 2 only the window title, and 0 both,
        // mirroring the pushes above. When a pop yields nothing, the current title stays.
        const bool title = !is({23, 1}), icon = !is({23, 2});
        if (title)
            if (auto t = titles.popTitle()) setTitle(*t);
        if (icon)
            if (auto t = titles.popIcon()) setIconTitle(*t);
    } else {
        log("Unhandled Window command: " + decimalList(pars));
    }
}

}  // namespace Tessaly

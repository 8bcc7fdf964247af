/*
 * Computes terminal glyphs from geometry instead of taking them from a font. For box drawing, draw
 * turns the cell into whole device pixels, looks the character up in a weight table and hands it
 * to linesChar, or to dash, arc or diagonal when the table marks it as special; straight pieces go
 * through Canvas::box, which maps pixels back to painter units. Block elements are returned as
 * rectangles in eighths of a cell for the caller to place, and Powerline separators as filled
 * paths. The painter's y is taken to grow upward, while canvas pixel rows count down from the top
 * of the cell.
 */
#include "TessalyView/ProceduralGlyphs.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace TessalyView {
namespace {

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

// These numbers are the hexadecimal digits used in kWeights, so changing one means rewriting the
// table.
enum Weight : uint8_t { none = 0, light = 1, heavy = 2, dbl = 3 };
// The field order matches the digit order of a table entry; draw fills this struct by position.
struct Lines {
    uint8_t up, right, down, left;
};

// Weights of U+2500–U+257F as up, right, down, left; 0xFF for characters
// drawn by the dashed, rounded and diagonal drawers.
constexpr uint16_t X = 0xFFFF;
// Indexed by code point minus 0x2500, one hexadecimal digit per arm. Entry 12, U+250C, is 0x0110:
// nothing up, light right, light down, nothing left. X cannot collide with a real entry, as
// weights stop at 3. An entry set to X needs its own case in draw, or nothing appears.
constexpr std::array<uint16_t, 128> kWeights = {
    0x0101, 0x0202, 0x1010, 0x2020, X, X, X, X, X, X, X, X, 0x0110, 0x0210, 0x0120, 0x0220,
    0x0011, 0x0012, 0x0021, 0x0022, 0x1100, 0x1200, 0x2100, 0x2200, 0x1001, 0x1002, 0x2001, 0x2002, 0x1110, 0x1210, 0x2110, 0x1120,
    0x2120, 0x2210, 0x1220, 0x2220, 0x1011, 0x1012, 0x2011, 0x1021, 0x2021, 0x2012, 0x1022, 0x2022, 0x0111, 0x0112, 0x0211, 0x0212,
    0x0121, 0x0122, 0x0221, 0x0222, 0x1101, 0x1102, 0x1201, 0x1202, 0x2101, 0x2102, 0x2201, 0x2202, 0x1111, 0x1112, 0x1211, 0x1212,
    0x2111, 0x1121, 0x2121, 0x2112, 0x2211, 0x1122, 0x1221, 0x2212, 0x1222, 0x2122, 0x2221, 0x2222, X, X, X, X,
    0x0303, 0x3030, 0x0310, 0x0130, 0x0330, 0x0013, 0x0031, 0x0033, 0x1300, 0x3100, 0x3300, 0x1003, 0x3001, 0x3003, 0x1310, 0x3130,
    0x3330, 0x1013, 0x3031, 0x3033, 0x0313, 0x0131, 0x0333, 0x1303, 0x3101, 0x3303, 0x1313, 0x3131, 0x3333, X, X, X,
    X, X, X, X, 0x0001, 0x1000, 0x0100, 0x0010, 0x0002, 0x2000, 0x0200, 0x0020, 0x0201, 0x1020, 0x0102, 0x2010,
};

// W and H are device pixels, while origin and cellSize are painter units; scale converts between
// them. The colour is whatever brush the painter holds, so draw sets the brush before any shape is
// drawn.
struct Canvas {
    QPainter& painter;
    QPointF origin;  // bottom-left, points
    int64_t W, H;
    double scale;
    QSizeF cellSize;
    int64_t minThicknessPx;
    // Takes half-open pixel ranges. Parts outside the cell are cut off and empty or reversed
    // ranges draw nothing, so callers need not check for tiny cells.
    void box(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
        x0 = std::clamp<int64_t>(x0, 0, W);
        x1 = std::clamp<int64_t>(x1, 0, W);
        y0 = std::clamp<int64_t>(y0, 0, H);
        y1 = std::clamp<int64_t>(y1, 0, H);
        if (x1 <= x0 || y1 <= y0) return;
        // Row 0 lies at origin.y plus the cell height. With origin 0, height 10 and scale 2, rows
        // 0 to 4 become a rectangle from y 8 to y 10.
        painter.fillRect(QRectF(origin.x() + x0 / scale, origin.y() + cellSize.height() - y1 / scale,
                                (x1 - x0) / scale, (y1 - y0) / scale),
                         painter.brush());
    }
};

// Draws each arm from its cell edge towards the middle. The work lies in choosing the four inner
// ends: R is where the up arm stops, Q where the down arm starts, Xe where the left arm stops and
// S where the right arm starts. They depend on the crossing arms, so that joints close without a
// notch or a spur.
void linesChar(Lines l, const Canvas& c, int64_t base) {
    const int64_t W = c.W, H = c.H;
    const int64_t L = std::max({base, c.minThicknessPx, int64_t{1}});
    // Suffix L is the light band, H the heavy one of twice the thickness, D the outer edges of a
    // double line. For H = 20 and L = 2 the light band is 9 to 11, the heavy one 8 to 12 and the
    // double one 7 to 13, whose rails are 7 to 9 and 11 to 13 with the light band as the gap.
    const int64_t yL0 = std::max<int64_t>(0, H - L) / 2, yL1 = std::min(yL0 + L, H);
    const int64_t yH0 = std::max<int64_t>(0, H - 2 * L) / 2, yH1 = std::min(yH0 + 2 * L, H);
    const int64_t yD0 = std::max<int64_t>(0, yL0 - L), yD1 = std::min(yL1 + L, H);
    const int64_t xL0 = std::max<int64_t>(0, W - L) / 2, xL1 = std::min(xL0 + L, W);
    const int64_t xH0 = std::max<int64_t>(0, W - 2 * L) / 2, xH1 = std::min(xH0 + 2 * L, W);
    const int64_t xD0 = std::max<int64_t>(0, xL0 - L), xD1 = std::min(xL1 + L, W);
    int64_t R, Q, Xe, S;
    // A heavy horizontal arm is the widest band to cover, so the vertical arms run to its far edge
    // whatever the other weights are.
    if (l.left == heavy || l.right == heavy) {
        R = yH1;
        Q = yH0;
    } else if (l.left != l.right || l.up == l.down) {
        // Corners and crossings: the vertical arms run through to the far edge of the horizontal
        // band, which fills the corner square. For U+250C with the sizes above, the down arm
        // starts at 9, not 11.
        const bool d = l.left == dbl || l.right == dbl;
        R = d ? yD1 : yL1;
        Q = d ? yD0 : yL0;
    } else if (l.left == none && l.right == none) {
        // No horizontal arm: the up and down arms overlap in the middle band, so a half line
        // reaches just past the centre and two different weights meet without a gap.
        R = yL1;
        Q = yL0;
    } else {
        // A tee with equal arms left and right: the through line already fills the middle, so the
        // single vertical arm stops at its near side.
        R = yL0;
        Q = yL1;
    }
    if (l.up == heavy || l.down == heavy) {
        Xe = xH1;
        S = xH0;
    } else if (l.up == l.down && l.left != l.right) {
        // The same choice for the horizontal arms. Beside a through vertical line they stop at its
        // near side; with no vertical arm they overlap in the middle. For W = 10 and L = 2 the
        // right arm of U+251C starts at 6, where the vertical band 4 to 6 ends.
        const bool n = l.up == none && l.down == none;
        Xe = n ? xL1 : xL0;
        S = n ? xL0 : xL1;
    } else {
        const bool d = l.up == dbl || l.down == dbl;
        Xe = d ? xD1 : xL1;
        S = d ? xD0 : xL0;
    }
    switch (l.up) {
        case light: c.box(xL0, 0, xL1, R); break;
        case heavy: c.box(xH0, 0, xH1, R); break;
        case dbl:
            // Each rail of a double line is cut separately. Where it meets a double arm on its own
            // side it stops at that arm's nearer rail, which keeps the gap between the rails open;
            // otherwise it runs on to R.
            c.box(xD0, 0, xL0, l.left == dbl ? yL0 : R);
            c.box(xL1, 0, xD1, l.right == dbl ? yL0 : R);
            break;
        default: break;
    }
    switch (l.right) {
        case light: c.box(S, yL0, W, yL1); break;
        case heavy: c.box(S, yH0, W, yH1); break;
        case dbl:
            // For U+2554 with W = 10, H = 20 and L = 2, the upper rail starts at S = 2 and the
            // lower one at 6. The down arm's rails start at 7 and 11, which gives two nested
            // corners.
            c.box(l.up == dbl ? xL1 : S, yD0, W, yL0);
            c.box(l.down == dbl ? xL1 : S, yL1, W, yD1);
            break;
        default: break;
    }
    switch (l.down) {
        case light: c.box(xL0, Q, xL1, H); break;
        case heavy: c.box(xH0, Q, xH1, H); break;
        case dbl:
            c.box(xD0, l.left == dbl ? yL1 : Q, xL0, H);
            c.box(xL1, l.right == dbl ? yL1 : Q, xD1, H);
            break;
        default: break;
    }
    switch (l.left) {
        case light: c.box(0, yL0, Xe, yL1); break;
        case heavy: c.box(0, yH0, Xe, yH1); break;
        case dbl:
            c.box(0, yD0, l.up == dbl ? xL0 : Xe, yL0);
            c.box(0, yL1, l.down == dbl ? xL0 : Xe, yD1);
            break;
        default: break;
    }
}

// Draws n dashes of thickness T with gaps of at most G pixels, centred across the cell. B is the
// thickness for the solid fallback. The range test on n also keeps the divisions below away from
// zero.
void dash(bool horizontal, int64_t n, int64_t T, int64_t G, const Canvas& c, int64_t B) {
    if (n < 2 || n > 4) return;
    const int64_t along = horizontal ? c.W : c.H, across = horizontal ? c.H : c.W;
    // Too short for n dashes and n gaps of one pixel each, so a solid line is drawn instead.
    if (along < 2 * n) {
        const int64_t b = std::max<int64_t>(1, B);
        const int64_t a0 = std::max<int64_t>(0, across - b) / 2;
        if (horizontal) c.box(0, a0, along, a0 + b);
        else c.box(a0, 0, a0 + b, along);
        return;
    }
    // Gaps get at most half of the length. For a length of 16, n = 3 and G = 4, g is 2, d is 3 and
    // r is 1: dashes of 4, 3 and 3 plus three gaps of 2 make 16 again.
    const int64_t g = std::min(along / (2 * n), G);
    const int64_t d = (along - n * g) / n, r = (along - n * g) % n;
    const int64_t a0 = std::max<int64_t>(0, across - T) / 2;
    // Horizontal lines begin with half a gap, so that the rest at the other end completes it in
    // the next cell: above, dashes cover 1 to 5, 7 to 10 and 12 to 15. Vertical lines begin with a
    // dash and leave a whole gap at the bottom.
    int64_t at = horizontal ? g / 2 : 0;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t len = d + (i < r ? 1 : 0);
        if (horizontal) c.box(at, a0, at + len, a0 + T);
        else c.box(a0, at, a0 + T, at + len);
        at += len + g;
    }
}

// Named after the two edges the arms run to, not after the place of the bend.
enum class Corner { upLeft, upRight, downLeft, downRight };

// Joins two straight pieces by a quarter ring. For W = 10, H = 20 and t = 2, r is 3 and the ring's
// centre for downRight is (8, 13). The ring spans radii 2 to 4, so at row 13 it covers columns 4
// to 6, just where the vertical piece begins.
void arc(Corner corner, int64_t thickness, const Canvas& c) {
    const double W = static_cast<double>(c.W), H = static_cast<double>(c.H);
    const int64_t t = std::max<int64_t>(1, thickness);
    const double half = t / 2.0;
    const int64_t cx0 = std::max<int64_t>(0, c.W - t) / 2, cy0 = std::max<int64_t>(0, c.H - t) / 2;
    const double xc = cx0 + half, yc = cy0 + half;
    // The second bound keeps the outer radius, r plus half, within half the smaller side.
    const double r = std::min(0.3 * std::min(W, H), std::max(0.0, std::min(W, H) / 2 - half));
    QPointF centre;
    switch (corner) {
        case Corner::downRight:
            // Floor here and ceil in the opposite directions let the straight piece overlap the
            // curve by a fraction of a pixel instead of leaving a gap.
            c.box(cx0, static_cast<int64_t>(std::floor(yc + r)), cx0 + t, c.H);
            c.box(static_cast<int64_t>(std::floor(xc + r)), cy0, c.W, cy0 + t);
            centre = {xc + r, yc + r};
            break;
        case Corner::downLeft:
            c.box(cx0, static_cast<int64_t>(std::floor(yc + r)), cx0 + t, c.H);
            c.box(0, cy0, static_cast<int64_t>(std::ceil(xc - r)), cy0 + t);
            centre = {xc - r, yc + r};
            break;
        case Corner::upLeft:
            c.box(cx0, 0, cx0 + t, static_cast<int64_t>(std::ceil(yc - r)));
            c.box(0, cy0, static_cast<int64_t>(std::ceil(xc - r)), cy0 + t);
            centre = {xc - r, yc - r};
            break;
        case Corner::upRight:
            c.box(cx0, 0, cx0 + t, static_cast<int64_t>(std::ceil(yc - r)));
            c.box(static_cast<int64_t>(std::floor(xc + r)), cy0, c.W, cy0 + t);
            centre = {xc + r, yc - r};
            break;
    }
    QPainter& p = c.painter;
    p.save();
    // From here on the painter uses canvas pixels with y pointing down from the top of the cell,
    // so the path shares its coordinates with the boxes above.
    p.translate(c.origin.x(), c.origin.y() + c.cellSize.height());
    p.scale(1 / c.scale, -1 / c.scale);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool leftPointing = corner == Corner::downLeft || corner == Corner::upLeft;
    const bool upPointing = corner == Corner::upLeft || corner == Corner::upRight;
    // Clips to the quadrant between the ring's centre and the side facing away from both arms;
    // without it the full ring would show.
    const double qx0 = leftPointing ? centre.x() : 0, qx1 = leftPointing ? W : centre.x();
    const double qy0 = upPointing ? centre.y() : 0, qy1 = upPointing ? H : centre.y();
    p.setClipRect(QRectF(qx0, qy0, std::max(0.0, qx1 - qx0), std::max(0.0, qy1 - qy0)), Qt::IntersectClip);
    QPainterPath path;
    const double outer = r + half, inner = r - half;
    path.addEllipse(centre, outer, outer);
    // With odd-even filling the inner circle cuts a hole. When the line is too thick for one, a
    // solid disc is filled.
    if (inner > 0) {
        path.addEllipse(centre, inner, inner);
        path.setFillRule(Qt::OddEvenFill);
    } else {
        path.setFillRule(Qt::WindingFill);
    }
    p.fillPath(path, p.brush());
    // Drops the transform, the clip and antialiasing, which would otherwise distort whatever is
    // drawn next.
    p.restore();
}

void diagonal(bool upperRightToLowerLeft, int64_t L, const Canvas& c) {
    const double W = static_cast<double>(c.W), H = static_cast<double>(c.H);
    // Half of this step is added beyond each corner, so the flat line ends fall outside the cell.
    // It follows the slope: for 10 by 20 it is 0.5 by 1, and 21 / 10.5 is still 2. Unlike box,
    // this drawing is not cut to the cell.
    const double ex = W >= H ? 1 : W / H, ey = W >= H ? H / W : 1;
    double a = static_cast<double>(std::max(L, c.minThicknessPx));
    // Lines thicker than one pixel gain another: 2 becomes 3, while 1 stays 1.
    if (a > 1) a += 1;
    const double top = c.origin.y() + c.cellSize.height();
    const double s = c.scale;
    QPointF from, to;
    if (upperRightToLowerLeft) {
        from = {c.origin.x() + (W + ex / 2) / s, top + (ey / 2) / s};
        to = {c.origin.x() - (ex / 2) / s, top - (H + ey / 2) / s};
    } else {
        from = {c.origin.x() - (ex / 2) / s, top + (ey / 2) / s};
        to = {c.origin.x() + (W + ex / 2) / s, top - (H + ey / 2) / s};
    }
    QPainter& p = c.painter;
    p.setRenderHint(QPainter::Antialiasing, true);
    // The colour comes from the brush because draw has switched the pen off. The new pen stays on
    // the painter afterwards.
    QPen pen(p.brush().color(), a / s, Qt::SolidLine, Qt::FlatCap);
    p.setPen(pen);
    p.drawLine(from, to);
    p.setRenderHint(QPainter::Antialiasing, false);
}

}  // namespace

double blockAlphaValue(BlockAlpha alpha) {
    switch (alpha) {
        case BlockAlpha::full: return 1.0;
        case BlockAlpha::dark: return 0.75;
        case BlockAlpha::medium: return 0.5;
        case BlockAlpha::light: return 0.25;
    }
    return 1.0;
}

// cy is the upper edge and y0 and y1 count eighths downward from it, so the larger y1 gives the
// lower edge. That edge has the smaller y and therefore becomes the rectangle's y.
QRectF BlockElementRect::rect(double cx, double cy, double width, double height, double scale, bool snap) const {
    double left = cx + width * x0 / 8.0, right = cx + width * x1 / 8.0;
    double bottom = cy - height * y1 / 8.0, top = cy - height * y0 / 8.0;
    if (snap && scale > 0) {
        // Snapping moves edges outward to whole device pixels, so neighbouring blocks leave no
        // seam: at scale 2 a left edge of 3.3 becomes 3.0 and a right edge of 3.3 becomes 3.5.
        left = std::floor(left * scale) / scale;
        bottom = std::floor(bottom * scale) / scale;
        right = std::ceil(right * scale) / scale;
        top = std::ceil(top * scale) / scale;
    }
    return QRectF(left, bottom, std::max(0.0, right - left), std::max(0.0, top - bottom));
}

// Returns null for a code point without an entry. Otherwise the pointer leads into a table built
// on the first call and kept for the program's life, so the caller must not free it.
const std::vector<BlockElementRect>* BlockElementMapping::rects(uint32_t codePoint) {
    static const std::map<uint32_t, std::vector<BlockElementRect>> mapping = [] {
        using A = BlockAlpha;
        std::map<uint32_t, std::vector<BlockElementRect>> m;
        auto r = [](uint8_t x0, uint8_t x1, uint8_t y0, uint8_t y1, A a = A::full) {
            return BlockElementRect{x0, x1, y0, y1, a};
        };
        m[0x2580] = {r(0, 8, 0, 4)};
        // Lower blocks grow upward: i = 1 covers the last eighth, i = 8 the full cell at U+2588.
        // The next loop shrinks from the right, from seven eighths at U+2589 to one at U+258F.
        for (uint8_t i = 1; i <= 8; ++i) m[0x2580 + i] = {r(0, 8, static_cast<uint8_t>(8 - i), 8)};
        for (uint8_t i = 1; i <= 7; ++i) m[0x2588 + i] = {r(0, static_cast<uint8_t>(8 - i), 0, 8)};
        m[0x2590] = {r(4, 8, 0, 8)};
        m[0x2591] = {r(0, 8, 0, 8, A::light)};
        m[0x2592] = {r(0, 8, 0, 8, A::medium)};
        m[0x2593] = {r(0, 8, 0, 8, A::dark)};
        m[0x2594] = {r(0, 8, 0, 1)};
        m[0x2595] = {r(7, 8, 0, 8)};
        m[0x2596] = {r(0, 4, 4, 8)};
        m[0x2597] = {r(4, 8, 4, 8)};
        m[0x2598] = {r(0, 4, 0, 4)};
        // Shapes of several quadrants are split into rectangles that do not overlap, so a
        // translucent colour would not darken twice.
        m[0x2599] = {r(0, 4, 0, 4), r(0, 4, 4, 8), r(4, 8, 4, 8)};
        m[0x259A] = {r(0, 4, 0, 4), r(4, 8, 4, 8)};
        m[0x259B] = {r(0, 4, 0, 4), r(4, 8, 0, 4), r(0, 4, 4, 8)};
        m[0x259C] = {r(0, 4, 0, 4), r(4, 8, 0, 4), r(4, 8, 4, 8)};
        m[0x259D] = {r(4, 8, 0, 4)};
        m[0x259E] = {r(4, 8, 0, 4), r(0, 4, 4, 8)};
        m[0x259F] = {r(4, 8, 0, 4), r(0, 4, 4, 8), r(4, 8, 4, 8)};
        return m;
    }();
    auto it = mapping.find(codePoint);
    return it == mapping.end() ? nullptr : &it->second;
}

// The painter's brush and pen are changed without being restored, even for a code point outside
// the range, so a caller that needs them must save them.
void BoxDrawingRenderer::draw(uint32_t cp, QPainter& painter, QPointF cellOrigin, QSizeF cellSize, double scale,
                              const QColor& color, int64_t baseThicknessPx) {
    // Rounded to whole pixels and at least 1: 8.4 points at scale 1.25 are 10.5, hence 11.
    const int64_t W = std::max<int64_t>(1, roundHalfAway(cellSize.width() * scale));
    const int64_t H = std::max<int64_t>(1, roundHalfAway(cellSize.height() * scale));
    const int64_t minThickness = std::max<int64_t>(1, roundHalfAway(scale));
    Canvas canvas{painter, cellOrigin, W, H, scale, cellSize, minThickness};
    const int64_t L = std::max<int64_t>({baseThicknessPx, minThickness, 1});
    painter.setBrush(color);
    painter.setPen(Qt::NoPen);
    // This test must stay ahead of the table lookup, which would otherwise read out of bounds.
    if (cp < 0x2500 || cp > 0x257F) return;
    const uint16_t w = kWeights[cp - 0x2500];
    if (w != X) {
        linesChar({static_cast<uint8_t>(w >> 12), static_cast<uint8_t>((w >> 8) & 0xF),
                   static_cast<uint8_t>((w >> 4) & 0xF), static_cast<uint8_t>(w & 0xF)},
                  canvas, baseThicknessPx);
        return;
    }
    // The upper limit for gaps of triple and quadruple dashes; dash lowers it further in small
    // cells.
    const int64_t gap4 = std::max<int64_t>(4, L);
    switch (cp) {
        case 0x2504: dash(true, 3, L, gap4, canvas, baseThicknessPx); break;
        case 0x2505: dash(true, 3, 2 * L, gap4, canvas, baseThicknessPx); break;
        case 0x2506: dash(false, 3, L, gap4, canvas, baseThicknessPx); break;
        case 0x2507: dash(false, 3, 2 * L, gap4, canvas, baseThicknessPx); break;
        case 0x2508: dash(true, 4, L, gap4, canvas, baseThicknessPx); break;
        case 0x2509: dash(true, 4, 2 * L, gap4, canvas, baseThicknessPx); break;
        case 0x250A: dash(false, 4, L, gap4, canvas, baseThicknessPx); break;
        case 0x250B: dash(false, 4, 2 * L, gap4, canvas, baseThicknessPx); break;
        case 0x254C: dash(true, 2, L, L, canvas, baseThicknessPx); break;
        case 0x254D: dash(true, 2, 2 * L, 2 * L, canvas, baseThicknessPx); break;
        case 0x254E: dash(false, 2, L, 2 * L, canvas, baseThicknessPx); break;
        case 0x254F: dash(false, 2, 2 * L, 2 * L, canvas, baseThicknessPx); break;
        case 0x256D: arc(Corner::downRight, L, canvas); break;
        case 0x256E: arc(Corner::downLeft, L, canvas); break;
        case 0x256F: arc(Corner::upLeft, L, canvas); break;
        case 0x2570: arc(Corner::upRight, L, canvas); break;
        case 0x2571: diagonal(true, L, canvas); break;
        case 0x2572: diagonal(false, L, canvas); break;
        case 0x2573:
            diagonal(true, L, canvas);
            diagonal(false, L, canvas);
            break;
        default: break;
    }
}

std::optional<PowerlineRenderer::Glyph> PowerlineRenderer::glyph(uint32_t cp) {
    switch (cp) {
        case 0xE0B0: return Glyph{true, false};
        case 0xE0B2: return Glyph{false, false};
        case 0xE0B4: return Glyph{true, true};
        case 0xE0B6: return Glyph{false, true};
        default: return std::nullopt;
    }
}

// Gives an empty path for other code points or a scale that is not positive. The flat side is the
// base, on the left when the glyph points right, and the edges are snapped outward to device
// pixels.
QPainterPath PowerlineRenderer::outlinePath(uint32_t cp, const QRectF& rect, double sx, double sy) {
    QPainterPath path;
    auto g = glyph(cp);
    if (!g || sx <= 0 || sy <= 0) return path;
    const double left = std::floor(rect.left() * sx) / sx, right = std::ceil(rect.right() * sx) / sx;
    const double low = std::floor(rect.top() * sy) / sy, high = std::ceil(rect.bottom() * sy) / sy;
    const double base = g->pointsRight ? left : right, tip = g->pointsRight ? right : left;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(base, low);
    if (!g->rounded) {
        // The tip sits on a whole device pixel near the middle: for 0 to 10.5 at sy = 2, 10.5
        // rounds to 11 and gives 5.5.
        path.lineTo(tip, static_cast<double>(roundHalfAway(sy * (low + high) * 0.5)) / sy);
        path.lineTo(base, high);
    } else {
        // A cubic curve with both control points at k reaches three quarters of the way to k, so
        // the factor 4/3 makes it touch the tip: for a width of 6, k is 8 away and the curve peaks
        // at 6.
        const double k = base + (g->pointsRight ? 1 : -1) * std::abs(tip - base) * 4.0 / 3.0;
        path.cubicTo(k, low, k, high, base, high);
    }
    path.closeSubpath();
    return path;
}

// One unit wide and just outside the base side, where the glyph meets its neighbour.
std::optional<QRectF> PowerlineRenderer::devicePixelJoinRect(uint32_t cp, const QRectF& r) {
    if (cp == 0xE0B0 || cp == 0xE0B4) return QRectF(r.left() - 1, r.top(), 1, r.height());
    if (cp == 0xE0B2 || cp == 0xE0B6) return QRectF(r.right(), r.top(), 1, r.height());
    return std::nullopt;
}

void PowerlineRenderer::drawCell(uint32_t cp, QPainter& painter, const QRectF& cell, double sx, double sy,
                                 const QColor& color) {
    auto g = glyph(cp);
    if (!g || sx <= 0 || sy <= 0) return;
    const double low = std::floor(cell.top() * sy) / sy, high = std::ceil(cell.bottom() * sy) / sy;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // One device pixel outside the snapped base, covering the seam to the next cell. With sx = 2
    // and a left edge of 3.3 it spans 2.5 to 3.0, and the outline starts at 3.0. It is filled
    // without antialiasing to stay opaque at its edges.
    const double strip = g->pointsRight ? std::floor(sx * cell.left()) / sx - 1 / sx : std::ceil(sx * cell.right()) / sx;
    painter.fillRect(QRectF(strip, low, 1 / sx, high - low), color);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(outlinePath(cp, cell, sx, sy), color);
    painter.restore();
}

}  // namespace TessalyView

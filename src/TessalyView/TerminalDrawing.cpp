// Attribute dictionaries, the row layout and the CPU drawing of the terminal
// view: backgrounds, images, procedural glyphs, text placed cell by cell,
// decorations. The painter's user space is the view's, y up.
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Tessaly/graphics/KittyGraphics.h"
#include "Tessaly/screen/SelectionService.h"
#include "Tessaly/bidi/TerminalBidi.h"
#include "Tessaly/graphics/TerminalImages.h"
#include "Tessaly/unicode/UnicodeUtil.h"
#include "TessalyView/TerminalView.h"

namespace TessalyView {

using Tessaly::Attribute;
using Tessaly::CharacterStyle;

namespace {

// The codes are bit patterns that drawnUnderlineStyle takes apart again. Curly shares the code of
// single, so only tessalyUnderlineStyle, set beside it, can tell the two apart.
int platformUnderline(Tessaly::UnderlineStyle style) {
    switch (style) {
        case Tessaly::UnderlineStyle::none: return 0;
        case Tessaly::UnderlineStyle::single: return 1;
        case Tessaly::UnderlineStyle::double_: return 9;
        case Tessaly::UnderlineStyle::curly: return 1;
        case Tessaly::UnderlineStyle::dotted: return 0x101;
        case Tessaly::UnderlineStyle::dashed: return 0x201;
    }
    return 1;
}

bool isDefault(const Attribute::Color& c) {
    return c.kind() == Attribute::Color::Kind::defaultColor || c.kind() == Attribute::Color::Kind::defaultInvertedColor;
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

// The underline style a run is drawn with.
Tessaly::UnderlineStyle drawnUnderlineStyle(const TextAttributes& attributes) {
    // Without an underlineStyle nothing is drawn, whatever tessalyUnderlineStyle says. With one, a
    // tessalyUnderlineStyle from 0 to 5 wins, and any other number falls back to the bits. There 9
    // needs both of its bits, so 0x101 gives 1 under that mask, fails the test for double and goes
    // on to dotted; a non-zero code that matches no mask is single.
    if (!attributes.underlineStyle) return Tessaly::UnderlineStyle::none;
    if (attributes.tessalyUnderlineStyle && *attributes.tessalyUnderlineStyle >= 0 &&
        *attributes.tessalyUnderlineStyle <= 5)
        return static_cast<Tessaly::UnderlineStyle>(*attributes.tessalyUnderlineStyle);
    const int u = *attributes.underlineStyle;
    if ((u & 9) == 9) return Tessaly::UnderlineStyle::double_;
    if (u & 0x100) return Tessaly::UnderlineStyle::dotted;
    if (u & 0x600) return Tessaly::UnderlineStyle::dashed;
    if (u != 0) return Tessaly::UnderlineStyle::single;
    return Tessaly::UnderlineStyle::none;
}

// Underline and strike lines are whole device pixels thick, never under half a point.
double decorationThickness(const Face& face, double scale) {
    // At scale 2 a face thickness of 0.8 gives 1.6, rounded to 2 pixels, which is 1 point. At
    // scale 1 a thickness of 0.4 rounds to 0 pixels, and the floor of 0.5 keeps the line from
    // vanishing.
    return std::max(static_cast<double>(roundHalfAway(scale * face.underlineThickness())) / scale, 0.5);
}

// Covers the Arabic blocks and the presentation forms. The last range ends at U+FEFC so that
// U+FEFF, the byte order mark, stays out. buildAttributedString uses the answer to give such a
// cell a segment of its own in a row with a bidi layout.
bool isArabicBlock(char32_t c) {
    return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x0870 && c <= 0x08FF) ||
           (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC);
}

// Draws glyphs at y-up positions: glyph runs are drawn upright.
void drawGlyphs(QPainter& painter, const QRawFont& font, const std::vector<uint32_t>& glyphs,
                const std::vector<QPointF>& positions, const QColor& colour) {
    if (glyphs.empty()) return;
    QList<quint32> indexes(glyphs.begin(), glyphs.end());
    QList<QPointF> flipped;
    flipped.reserve(static_cast<qsizetype>(positions.size()));
    // The y axis is flipped below so that the glyphs stand upright, which would also mirror their
    // places; negating y here cancels that. A glyph meant for (10, 5) is passed as (10, -5) and
    // lands at y 5 again. The two vectors run in parallel, one position per glyph.
    for (const auto& p : positions) flipped.push_back(QPointF(p.x(), -p.y()));
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(indexes);
    run.setPositions(flipped);
    painter.save();
    painter.scale(1, -1);
    painter.setPen(colour);
    painter.drawGlyphRun(QPointF(0, 0), run);
    painter.restore();
}

// Images are stored top row first; the painter is y up.
void drawImage(QPainter& painter, const QRectF& target, const QImage& image) {
    painter.save();
    // The origin moves to the target's upper edge before the flip, so the image's first row lands
    // there and the rest runs downwards. A target at y 20 with height 16 puts the origin at y 36.
    painter.translate(target.x(), target.y() + target.height());
    painter.scale(1, -1);
    painter.drawImage(QRectF(0, 0, target.width(), target.height()), image);
    painter.restore();
}

}  // namespace

// Where a cell's later glyph goes, from its shaped distance to the cell's
// first glyph: kept while its ink stays in the cell's box. A mark left after
// a composed base (HarfBuzz found no anchor) or taken from another face
// starts again from the cell's origin, and is then clamped into the box.
double offsetWithinCell(const Face& font, uint32_t glyph, double offset, double boxWidth) {
    const Face::Box ink = font.boundingBox(glyph);
    // A glyph without ink, such as a space, cannot stick out of the box, so its shaped offset
    // stands.
    if (ink.width <= 0) return offset;
    constexpr double slack = 0.5;
    auto inside = [&](double o) { return o + ink.minX >= -slack && o + ink.minX + ink.width <= boxWidth + slack; };
    if (inside(offset)) return offset;
    if (inside(0)) return 0;
    // This test has to come before the clamp: with ink wider than the box the lower bound would
    // exceed the upper one, which std::clamp does not allow. Such ink starts at the box's left
    // edge and runs over on the right.
    if (ink.width > boxWidth) return -ink.minX;
    // The nearest offset to the cell's origin that holds the ink. A mark with ink from -6 to -2 in
    // a box 10 wide has the bounds 6 and 12, so it moves by 6 and its ink spans 0 to 4.
    return std::clamp(0.0, -ink.minX, boxWidth - ink.minX - ink.width);
}

// ---- attribute dictionaries -------------------------------------------------

AttributesPtr TerminalView::getAttributes(const Attribute& attribute, bool withUrl) {
    // One attribute looks different inside a link, hence two caches. Fonts, colours and
    // useBrightColors shape the result too but are not in the lookup key, so a change to one of
    // them must be followed by emptying both caches, or the old look stays.
    auto& cache = withUrl ? urlAttributes_ : attributes_;
    if (auto it = cache.find(attribute); it != cache.end()) return it->second;
    Attribute::Color fg = attribute.fg, bg = attribute.bg;
    const CharacterStyle style = attribute.style;
    if (style.contains(CharacterStyle::inverse)) {
        // After the swap a default colour stands in the opposite role. Marking it as the inverted
        // default records that, since mapColor is otherwise told only the role the colour is now
        // used in.
        std::swap(fg, bg);
        if (isDefault(fg)) fg = Attribute::Color::defaultInvertedColor();
        if (isDefault(bg)) bg = Attribute::Color::defaultInvertedColor();
    }
    const bool bold = style.contains(CharacterStyle::bold), italic = style.contains(CharacterStyle::italic);
    bool boldFace = bold;
    // Without bright colours the bright base colours (8–15) show as bold.
    if (!useBrightColors && fg.kind() == Attribute::Color::Kind::ansi256 && fg.code() >= 8 && fg.code() <= 15)
        boldFace = true;
    TextAttributes a;
    a.font = boldFace ? (italic ? fontSet_.boldItalic : fontSet_.bold) : (italic ? fontSet_.italic : fontSet_.normal);
    a.foreground = mapColor(fg, true, bold, useBrightColors);
    a.background = mapColor(bg, false, false, true);
    // Dimming comes after both colours are mapped, because it reads the background, and before the
    // underline and strike-through, which copy the foreground and so become dim with it.
    if (style.contains(CharacterStyle::dim)) a.foreground = dimmedColor(a.foreground, a.background);
    if (style.contains(CharacterStyle::underline) || attribute.underlineStyle != Tessaly::UnderlineStyle::none) {
        a.underlineColor = attribute.underlineColor ? mapColor(*attribute.underlineColor, true, bold, useBrightColors)
                                                    : a.foreground;
        // The underline flag alone, with no style given, means a single line; an explicit style
        // counts even without the flag.
        const auto u = attribute.underlineStyle == Tessaly::UnderlineStyle::none ? Tessaly::UnderlineStyle::single
                                                                                 : attribute.underlineStyle;
        a.underlineStyle = platformUnderline(u);
        a.tessalyUnderlineStyle = static_cast<int>(u);
    }
    if (style.contains(CharacterStyle::crossedOut)) {
        a.strikethroughColor = a.foreground;
        a.strikethroughStyle = 1;
    }
    // A link replaces whatever underline the cell had, its colour included. This must stay after
    // the underline block above, which would otherwise put the cell's own line back.
    if (withUrl) {
        a.underlineStyle = 1;
        a.underlineColor = a.foreground;
        a.tessalyUnderlineStyle = 5;
    }
    // The cache is dropped whole when it is full, which bounds it for output with very many colour
    // pairs. Rows that still hold an entry keep it alive through the shared pointer.
    if (cache.size() >= 4096) cache.clear();
    auto ptr = std::make_shared<const TextAttributes>(std::move(a));
    cache.emplace(attribute, ptr);
    return ptr;
}

TextAttributes TerminalView::getAttributedValue(const Attribute& attribute, const QColor& usingFg,
                                                const QColor& andBg) const {
    // Builds attributes from two colours the caller has settled, past both caches. Inverse just
    // swaps the pair, and neither dimming, the bold shown for bright base colours, links nor the
    // attribute's own underline colour play a part here.
    const CharacterStyle style = attribute.style;
    const bool bold = style.contains(CharacterStyle::bold), italic = style.contains(CharacterStyle::italic);
    TextAttributes a;
    a.font = bold ? (italic ? fontSet_.boldItalic : fontSet_.bold) : (italic ? fontSet_.italic : fontSet_.normal);
    const bool inverse = style.contains(CharacterStyle::inverse);
    a.foreground = inverse ? andBg : usingFg;
    a.background = inverse ? usingFg : andBg;
    if (style.contains(CharacterStyle::underline) || attribute.underlineStyle != Tessaly::UnderlineStyle::none) {
        const auto u = attribute.underlineStyle == Tessaly::UnderlineStyle::none ? Tessaly::UnderlineStyle::single
                                                                                 : attribute.underlineStyle;
        a.underlineColor = a.foreground;
        a.underlineStyle = platformUnderline(u);
        a.tessalyUnderlineStyle = static_cast<int>(u);
    }
    if (style.contains(CharacterStyle::crossedOut)) {
        a.strikethroughColor = a.foreground;
        a.strikethroughStyle = 1;
    }
    return a;
}

// Fits a glyph into a slot two or more columns wide and returns a shift and a scale for it. Narrow
// cells, a view without a cell size and glyphs without a positive advance get the default fit.
// drawRow places glyphs by the result and reachOf measures their ink by it, so the two have to ask
// with the same face and width.
GlyphSlotFit TerminalView::glyphSlotFit(const Face& font, uint32_t glyph, int64_t columnWidth) const {
    if (columnWidth < 2 || !cellDimension_) return {};
    const double cw = cellDimension_->width(), ch = cellDimension_->height();
    const double W = cw * static_cast<double>(columnWidth);
    const double a = font.advance(glyph);
    if (a <= 0) return {};
    const Face::Box B = font.boundingBox(glyph);
    // Ink that fits, or a glyph with none, keeps its size and is centred by its advance alone:
    // with cells 8 wide, a two-column slot is 16, and an advance of 14 shifts the glyph by 1.
    if ((B.width <= W && B.height <= ch) || B.width <= 0 || B.height <= 0) return {(W - a) * 0.5, 0, 1};
    // The tighter of height and width decides, and nothing is enlarged. Ink 18 wide and 20 high in
    // a slot of 16 by 16 gives 0.89 and 0.8, so 0.8 is taken; an advance of 18 then becomes 14.4
    // and dx is 0.8.
    double s = std::min({ch / B.height, W / B.width, 1.0});
    if (s < 0.1) s = 0.1;
    const double dx = (W - s * a) * 0.5;
    if (s == 1) return {dx, 0, 1};
    const Face& normal = *fontSet_.normal;
    // Moves the centre of the scaled ink to the middle of the cell. The rounded-up term is the
    // baseline's height as drawTerminalContents computes it, and both must stay equal. With a cell
    // 16 high, baseline 4, scale 0.8 and ink from -4 to 16, dy is 8 - 4 - 4.8 = -0.8, and the ink
    // fills 0 to 16.
    const double dy = ch * 0.5 - std::ceil(normal.descent() + normal.leading()) - s * (B.minY + B.height * 0.5);
    return {dx, dy, s};
}

// ---- row layout ---------------------------------------------------------------

std::optional<std::pair<int64_t, int64_t>> TerminalView::selectedColumnsRange(int64_t row, int64_t cols) const {
    // Gives the selected columns of one buffer row as a half-open range, or nothing when the row
    // has none. The ends may come in either order; the rows decide which is the top one. The first
    // row runs from its column to the right edge, rows between are whole, and the last one runs
    // from 0 to its column.
    if (!selection_ || !selection_->active()) return std::nullopt;
    const auto start = selection_->start(), end = selection_->end();
    const int64_t C = terminal_->cols();
    int64_t from = 0, length = 0;
    // An end column is exclusive, so the last column could never be reached by itself. An end
    // there counts one more: with 80 columns, a selection from 5 to 79 has length 75 and gives 5
    // to 80.
    auto lastColumn = [&](const Tessaly::Position& p) { return p.col + 1 == C ? 1 : 0; };
    if (start.row == end.row) {
        if (row != start.row) return std::nullopt;
        if (start.col < end.col) {
            from = start.col;
            length = end.col - start.col + lastColumn(end);
        } else if (end.col < start.col) {
            from = end.col;
            length = start.col - end.col;
        } else {
            return std::nullopt;
        }
    } else {
        const bool forward = start.row < end.row;
        const auto& top = forward ? start : end;
        const auto& bottom = forward ? end : start;
        if (row == top.row) {
            from = top.col;
            length = cols - top.col;
        } else if (row == bottom.row) {
            from = 0;
            length = bottom.col + lastColumn(bottom);
        } else if (row > top.row && row < bottom.row) {
            from = 0;
            length = cols;
        } else {
            return std::nullopt;
        }
    }
    if (length == 0) return std::nullopt;
    // cols may be smaller than the positions in the selection. A start at 70 in a row of 60
    // columns clamps to an empty range, which is reported as no selection.
    const int64_t lower = std::max<int64_t>(std::min(from, cols), 0);
    const int64_t upper = std::min(from + length, cols);
    if (lower >= upper) return std::nullopt;
    return std::pair{lower, upper};
}

namespace {
// Collects one segment, a stretch of cells of equal width, and records for each UTF-16 unit of its
// text which cell it belongs to. prepare later goes from a shaped glyph's string index through
// this table to its cell.
struct SegmentBuilder {
    ViewLineSegment segment;
    int64_t nextCellOrdinal = 0;
    // lengths holds the number of UTF-16 units of each cell in text, in order. For a letter
    // followed by a surrogate pair it is {1, 2}, and the table grows by the ordinals 0, 1, 1.
    // characterCount goes up once per call, not per character; closeSegment only tests it for
    // zero.
    void append(const std::u16string& text, const AttributesPtr& attributes, const std::vector<int64_t>& lengths) {
        segment.attributedString.append(text, attributes);
        segment.characterCount += 1;
        for (size_t i = 0; i < lengths.size(); ++i) {
            const int64_t n = lengths[i];
            if (n > 1) segment.utf16IsCellIdentity = false;
            for (int64_t k = 0; k < std::max<int64_t>(n, 1); ++k)
                segment.utf16ToCellOrdinal.push_back(nextCellOrdinal + static_cast<int64_t>(i));
        }
        nextCellOrdinal += static_cast<int64_t>(lengths.size());
    }
};
}  // namespace

// Turns a buffer line into what drawRow needs. Cells are visited in visual order; text with equal
// attributes gathers in pending, moves into the open segment, and a segment ends when the cell
// width changes. Box, block and Powerline characters and Kitty placeholders go into lists of their
// own and leave a space in the text. The result holds the row's selection and blink state, so it
// has to be built afresh for each draw.
ViewLineInfo TerminalView::buildAttributedString(int64_t row, const Tessaly::BufferLine& line, int64_t cols) {
    ViewLineInfo info;
    info.images = line.images();
    auto& buffer = terminal_->buffer();
    const auto selected = selectedColumnsRange(row, cols);
    const auto source = terminal_->images().bidiTextSource();

    std::optional<Tessaly::BidiRowLayout> layout;
    // A layout is made only for rows that lie in the buffer, because it is worked out from the
    // buffer by row number. Implicit mode takes this row's part of the paragraph's result; the
    // other modes need one only when their direction is right to left. In all other cases the
    // cells stay in logical order.
    if (bidiHostPolicy_ == Tessaly::BidiHostPolicy::respectTerminal && row >= 0 && row < buffer.lines().count()) {
        const auto& bidi = line.bidiState();
        if (bidi.supportMode == Tessaly::BidiSupportMode::implicit) {
            if (Tessaly::TerminalBidi::mayNeedBidi(line, cols, source))
                if (auto p = Tessaly::TerminalBidi::paragraphResult(row, buffer, cols, source, fontSet_.normal->serial());
                    p && p->rows.count(row))
                    layout = p->rows.at(row);
        } else if (bidi.fallbackDirection == Tessaly::BidiDirection::rightToLeft) {
            layout = Tessaly::TerminalBidi::explicitRightToLeftLayout(row, buffer, cols, source);
        }
    }
    // Set for rows with a layout and also for rows that may need bidi but got none. It travels in
    // the attributes of the row's runs, and through putAttributes it becomes part of the row's
    // image key.
    const bool override = layout.has_value() || Tessaly::TerminalBidi::mayNeedBidi(line, cols, source);

    struct Pending {
        std::u16string text;
        std::vector<int64_t> lengths;
        AttributesPtr attributes;
        Attribute attribute;
        bool link = false, selected = false, hidden = false, has = false;
    } pending;
    std::optional<SegmentBuilder> open;
    // Empties only the text. The attributes and the values they were made from stay, so the next
    // cell with the same look can go on without building them again.
    auto flushPending = [&] {
        if (pending.text.empty() || !pending.attributes) return;
        if (open) open->append(pending.text, pending.attributes, pending.lengths);
        pending.text.clear();
        pending.lengths.clear();
    };
    // Call flushPending first: text still pending would otherwise end up in the next segment. A
    // segment that received nothing is dropped.
    auto closeSegment = [&] {
        if (open && open->segment.characterCount != 0) info.segments.push_back(std::move(open->segment));
        open.reset();
    };
    auto openSegment = [&](int64_t column, int64_t width) {
        open.emplace();
        open->segment.column = column;
        open->segment.columnWidth = width;
    };
    std::optional<Tessaly::KittyPlaceholderCell> previousPlaceholder;
    std::optional<Attribute> previousPlaceholderAttribute;

    int64_t v = 0;
    // Handles one cell: logical says where it is read, v where it is shown, and the return value
    // is how far the caller must move v. display, when given, replaces the cell's own character
    // with the one chosen by the layout.
    auto visit = [&](int64_t logical, const std::optional<std::u32string>& display) -> int64_t {
        const Tessaly::CharData& cell = line[logical];
        // A width of 0 counts as 1; otherwise the loop over logical columns would never move on.
        const int64_t w = std::max<int64_t>(cell.width, 1);
        const bool link = shouldUnderlineLink(row, logical, w, cell);
        const AttributesPtr A = getAttributes(cell.attribute, link);
        // drawRow finds a cell as segment column plus width times ordinal, which holds only while
        // all cells of the segment are equally wide. Column 4, width 2 and ordinal 3 give column
        // 10.
        if (!open || open->segment.columnWidth != w) {
            flushPending();
            closeSegment();
            openSegment(v, w);
        }
        // The two ranges only have to overlap, so a wide character is selected as a whole when
        // either of its columns is. A selection of column 5 alone takes in a cell two wide at
        // column 4.
        const bool isSelected = selected && selected->first < logical + w && logical < selected->second;
        const bool hidden = cell.attribute.style.contains(CharacterStyle::blink) && !textBlinkVisible;
        if (!(pending.has && pending.attribute == cell.attribute && pending.link == link &&
              pending.selected == isSelected && pending.hidden == hidden)) {
            flushPending();
            TextAttributes a = *A;
            if (isSelected) {
                a.selectionBackground = selectedTextBackground_;
                a.foreground = selectedTextForeground_;
                if (a.underlineColor) a.underlineColor = selectedTextForeground_;
                if (a.strikethroughColor) a.strikethroughColor = selectedTextForeground_;
            }
            // In the hidden phase of a blink the character and its lines go, but the background
            // stays. Transparency alone would not remove the decorations, as they have colours of
            // their own.
            if (hidden) {
                a.foreground = Qt::transparent;
                a.underlineColor.reset();
                a.underlineStyle.reset();
                a.strikethroughColor.reset();
                a.strikethroughStyle.reset();
                a.tessalyUnderlineStyle.reset();
            }
            a.leftToRightOverride = override;
            // An unchanged copy is thrown away for the cached pointer. Apart from the memory,
            // rowKey recognises equal neighbouring runs by that pointer.
            pending.attributes = (a == *A) ? A : std::make_shared<const TextAttributes>(std::move(a));
            pending.attribute = cell.attribute;
            pending.link = link;
            pending.selected = isSelected;
            pending.hidden = hidden;
            pending.has = true;
        }
        std::u32string T = display ? *display : (cell.code != 0 ? terminal_->character(cell.code) : std::u32string(U" "));
        // Each cell must add at least one unit to the text, or it would have no entry in the cell
        // table.
        if (T.empty()) T = U" ";
        const std::optional<char32_t> c = T.size() == 1 ? std::optional<char32_t>(T[0]) : std::nullopt;
        auto spaceInPlace = [&] { open->append(u" ", pending.attributes, {1}); };
        if (customBlockGlyphs_ && !hidden && c) {
            // The drawing lists carry a finished colour and no attributes, so the selection's
            // foreground and the default colour have to be resolved here. Only a cell of a single
            // code point gets this far; a character with combining marks stays text.
            const QColor colour =
                pending.attributes->foreground.isValid() ? pending.attributes->foreground : effectiveNativeForegroundColor();
            const uint32_t cp = *c;
            bool custom = true;
            if (PowerlineRenderer::glyph(cp)) info.powerlineGlyphs.push_back({v, w, cp, colour});
            else if (cp >= 0x2500 && cp <= 0x257F) info.boxDrawings.push_back({v, w, cp, colour});
            else if (auto rects = BlockElementMapping::rects(cp)) info.blockElements.push_back({v, w, cp, *rects, colour});
            else custom = false;
            if (custom) {
                // Pending text has to go in first to keep the order of the cells. The space then
                // carries the cell's background and underline and holds its ordinal, so the cells
                // after it keep their columns.
                flushPending();
                spaceInPlace();
                previousPlaceholder.reset();
                return w;
            }
        }
        // In the Kitty protocol a placeholder may leave out some of its marks and continue from
        // the cell to its left, hence the previous cell and its attribute. Any other cell in
        // between ends such a chain, which is why previousPlaceholder is reset on the other paths.
        if (auto placeholder = Tessaly::KittyPlaceholderDecoder::decode(T, cell.attribute, row, v, previousPlaceholder,
                                                                      previousPlaceholderAttribute)) {
            flushPending();
            info.kittyPlaceholders.push_back(*placeholder);
            spaceInPlace();
            previousPlaceholder = placeholder;
            previousPlaceholderAttribute = cell.attribute;
            return w;
        }
        previousPlaceholder.reset();
        previousPlaceholderAttribute.reset();
        if (hidden) T = U" ";
        // In a row with a bidi layout, a cluster of several code points or an Arabic letter
        // becomes a segment by itself, so it is shaped without its neighbours and stays in the
        // column the layout gave it. The next visit finds no open segment and starts a new one.
        if (layout && !hidden && (T.size() > 1 || isArabicBlock(T[0]))) {
            flushPending();
            closeSegment();
            openSegment(v, w);
            TextAttributes a = *pending.attributes;
            a.font = resolvedFont(T, a.font ? a.font : fontSet_.normal);
            const std::u16string u = utf16(T);
            // All units are given as one cell's length, so each glyph shaped from them belongs to
            // ordinal 0.
            open->append(u, std::make_shared<const TextAttributes>(std::move(a)), {static_cast<int64_t>(u.size())});
            closeSegment();
            return w;
        }
        std::u16string u = utf16(T);
        int64_t length = static_cast<int64_t>(u.size());
        if (!hidden && Tessaly::UnicodeUtil::prefersTextPresentation(T)) {
            // U+FE0E asks for the text form of a character that could also be shown as an emoji.
            // It counts towards the cell's length: U+263A becomes two units that both point to the
            // same cell.
            u.push_back(0xFE0E);
            length += 1;
        }
        pending.text += u;
        pending.lengths.push_back(length);
        return w;
    };
    if (layout) {
        // The layout lists cells in visual order, so only v adds up here. Without a layout both
        // columns move together, and the step by w skips the further columns of a wide character.
        for (const auto& vc : layout->visualCells) v += visit(vc.logicalCol, vc.display);
    } else {
        for (int64_t logical = 0; logical < cols;) {
            const int64_t w = visit(logical, std::nullopt);
            v += w;
            logical += w;
        }
    }
    flushPending();
    closeSegment();
    return info;
}

// ---- decorations and procedural glyphs ---------------------------------------

void TerminalView::drawRunAttributes(QPainter& painter, const TextAttributes& attributes,
                                     const std::vector<QPointF>& positions) {
    // Draws the underline and strike-through of a run in pieces, one from each given position. The
    // caller passes positions on the cell grid, so the lines do not follow the shift of a glyph
    // centred in a wide slot.
    const double s = backingScale();
    const double cw = cellDimension_->width();
    // Pieces are rounded up to whole points so that neighbours overlap instead of leaving a gap: a
    // cell 7.8 wide gets a piece of 8.
    const double span = std::ceil(cw);
    painter.save();
    // reachOf works out which pixels these lines touch on the assumption that they are aliased,
    // and its widths and offsets mirror the ones below. A change here needs the same change there,
    // or a kept row image may cut a line off.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const Face& normal = *fontSet_.normal;
    if (attributes.underlineStyle) {
        const QColor colour = attributes.underlineColor.value_or(effectiveNativeForegroundColor());
        // Position and thickness come from the normal face, so the underline stays level where a
        // row mixes bold, italic or substitute faces. The strike-through below measures the run's
        // own face instead, as it has to cross the letters.
        const double p = normal.underlinePosition();
        const double t = decorationThickness(normal, s);
        const double g = std::max(t, 1.0);
        const double dash = std::max(2 * t, 2.0);
        const Tessaly::UnderlineStyle style = drawnUnderlineStyle(attributes);
        for (const auto& at : positions) {
            const double x = at.x(), y = at.y() + p;
            QPen pen(colour, t, Qt::SolidLine, Qt::FlatCap);
            switch (style) {
                case Tessaly::UnderlineStyle::none: break;
                case Tessaly::UnderlineStyle::single:
                    painter.setPen(pen);
                    painter.drawLine(QPointF(x, y), QPointF(x + span, y));
                    break;
                case Tessaly::UnderlineStyle::double_:
                    painter.setPen(pen);
                    painter.drawLine(QPointF(x, y), QPointF(x + span, y));
                    painter.drawLine(QPointF(x, y - (t + 1)), QPointF(x + span, y - (t + 1)));
                    break;
                case Tessaly::UnderlineStyle::curly: {
                    QPainterPath path(QPointF(x, y));
                    // With t and g at 1 the wavelength is 4 and the wave is sampled at each point,
                    // giving heights 0, 1, 0, -1, 0. The wave starts over at each position.
                    const double wavelength = std::max(4 * t, 4.0);
                    for (double X = x; X <= x + span; X += g)
                        path.lineTo(X, y + g * std::sin((X - x) / wavelength * 2 * M_PI));
                    painter.setPen(pen);
                    painter.drawPath(path);
                    break;
                }
                case Tessaly::UnderlineStyle::dotted:
                    pen.setCapStyle(Qt::RoundCap);
                    // Qt counts dash patterns in pen widths, so lengths in points are divided by
                    // t. With t 0.5 and g 1 the pattern is 2 and 4, a dash of 1 point and a gap of
                    // 2. The dashed case does the same.
                    pen.setDashPattern({g / t, 2 * g / t});
                    painter.setPen(pen);
                    painter.drawLine(QPointF(x, y), QPointF(x + span, y));
                    break;
                case Tessaly::UnderlineStyle::dashed:
                    pen.setDashPattern({dash / t, dash / t});
                    painter.setPen(pen);
                    painter.drawLine(QPointF(x, y), QPointF(x + span, y));
                    break;
            }
        }
    }
    if (attributes.strikethroughStyle) {
        const int b = *attributes.strikethroughStyle;
        const QColor colour = attributes.strikethroughColor.value_or(effectiveNativeForegroundColor());
        const Face& font = attributes.font ? *attributes.font : normal;
        const double t = decorationThickness(font, s);
        // The centre of the line lies half the x-height plus half the thickness above the
        // baseline: x-height 7 and thickness 1 give 4.
        const double o = (font.xHeight() + t) * 0.5;
        QPen pen(colour, t, Qt::SolidLine, Qt::FlatCap);
        if (b & 0x200) pen.setDashPattern({2 / t, 2 / t});
        painter.setPen(pen);
        for (const auto& at : positions) {
            const double x = at.x(), y = at.y() + o;
            painter.drawLine(QPointF(x, y), QPointF(x + span, y));
            if ((b & 9) == 9) painter.drawLine(QPointF(x, y - (t + 1)), QPointF(x + span, y - (t + 1)));
        }
    }
    painter.restore();
}

void TerminalView::drawBlockElements(QPainter& painter, const std::vector<BlockElementRenderItem>& items,
                                     QPointF origin) {
    if (items.empty()) return;
    painter.save();
    // Without antialiasing the rectangles are snapped outwards to device pixels, so neighbouring
    // blocks leave no gap; with it they keep their exact edges. The two settings have to be
    // switched together.
    painter.setRenderHint(QPainter::Antialiasing, antiAliasCustomBlockGlyphs_);
    const double s = backingScale(), cw = cellDimension_->width(), ch = cellDimension_->height();
    for (const auto& item : items) {
        const double left = origin.x() + cw * static_cast<double>(item.column);
        const double top = origin.y() + ch;
        const double a = item.foregroundColor.alphaF();
        for (const auto& r : item.rects) {
            const QRectF rect = r.rect(left, top, cw * static_cast<double>(item.columnWidth), ch, s,
                                       !antiAliasCustomBlockGlyphs_);
            if (rect.width() <= 0 || rect.height() <= 0) continue;
            QColor colour = item.foregroundColor;
            // The shade multiplies the text colour's own alpha, so a translucent foreground stays
            // translucent in a shaded block.
            colour.setAlphaF(static_cast<float>(std::clamp(a * blockAlphaValue(r.alpha), 0.0, 1.0)));
            painter.fillRect(rect, colour);
        }
    }
    painter.restore();
}

void TerminalView::drawBoxDrawings(QPainter& painter, const std::vector<BoxDrawingRenderItem>& items, QPointF origin) {
    if (items.empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const double s = backingScale(), cw = cellDimension_->width(), ch = cellDimension_->height();
    // The line width in pixels, at least one point's worth: at scale 2 and an underline thickness
    // of 1, the choice is between 2 and 2.7 rounded to 3, so 3. reachOf repeats this formula for
    // diagonals.
    int64_t T = std::max(roundHalfAway(s), roundHalfAway(s * fontSet_.normal->underlineThickness() * 1.35));
    if (T <= 1) T = 1;
    // Cells become whole pixels before columns are multiplied, so one cell's right edge is exactly
    // the next one's left edge. A width of 8.4 at scale 2 is 16.8, rounded to 17, and column 3
    // starts 51 pixels from the origin.
    const int64_t P = std::max<int64_t>(roundHalfAway(s * cw), 1), Q = std::max<int64_t>(roundHalfAway(s * ch), 1);
    for (const auto& item : items) {
        QColor colour = item.foregroundColor;
        colour.setAlphaF(std::clamp(colour.alphaF(), 0.0f, 1.0f));
        const QPointF cellOrigin((static_cast<double>(roundHalfAway(origin.x() * s) + P * item.column)) / s,
                                 static_cast<double>(roundHalfAway(origin.y() * s)) / s);
        BoxDrawingRenderer::draw(item.codePoint, painter, cellOrigin,
                                 QSizeF(static_cast<double>(P * item.columnWidth) / s, static_cast<double>(Q) / s), s,
                                 colour, T);
    }
    painter.restore();
}

void TerminalView::drawPowerlineGlyphs(QPainter& painter, const std::vector<PowerlineRenderItem>& items, QPointF origin,
                                       Tessaly::BufferLine::RenderLineMode mode) {
    if (items.empty()) return;
    using Mode = Tessaly::BufferLine::RenderLineMode;
    const double s = backingScale();
    // Rows in a double mode are drawn under a painter that drawTerminalContents has already
    // enlarged, twice across in each of these modes and twice up only for the doubled-height ones.
    // The device pixels per unit must follow, or the join strip would have the wrong width.
    const double sx = mode != Mode::single ? 2 * s : s;
    const double sy = mode == Mode::doubledTop || mode == Mode::doubledDown ? 2 * s : s;
    if (sx <= 0 || sy <= 0) return;
    const double cw = cellDimension_->width(), ch = cellDimension_->height();
    for (const auto& item : items) {
        const QRectF cell(origin.x() + cw * static_cast<double>(item.column), origin.y(),
                          cw * static_cast<double>(item.columnWidth), ch);
        PowerlineRenderer::drawCell(item.codePoint, painter, cell, sx, sy, item.foregroundColor);
    }
}

// ---- images of Kitty placeholders ------------------------------------------------

std::optional<QImage> TerminalView::kittyPlaceholderImage(uint32_t imageId, std::map<uint32_t, QImage>& cache) {
    // Looks up or decodes the picture behind a placeholder. The cache lasts for one draw, so the
    // many cells of one placement share a decoded image. An absent or undecodable image gives
    // nothing and is not remembered, so the next cell tries again.
    if (auto it = cache.find(imageId); it != cache.end()) return it->second;
    const auto& images = terminal_->kittyGraphics().state().imagesById;
    auto it = images.find(imageId);
    if (it == images.end()) return std::nullopt;
    QImage image;
    const auto& payload = it->second.payload;
    if (const auto* rgba = payload.asRgba()) {
        // A QImage made over foreign bytes only points at them; the copy gives it its own, so it
        // does not depend on how long the payload lives.
        image = QImage(rgba->bytes.data(), static_cast<int>(rgba->width), static_cast<int>(rgba->height),
                       static_cast<qsizetype>(rgba->width * 4), QImage::Format_RGBA8888_Premultiplied)
                    .copy();
    } else if (const auto* png = payload.asPng()) {
        image.loadFromData(png->data.data(), static_cast<int>(png->data.size()));
    }
    if (image.isNull()) return std::nullopt;
    cache[imageId] = image;
    return image;
}

// ---- the whole drawing ---------------------------------------------------------------

namespace {

// The key of a drawn row: its layout, by value.
void putBytes(std::string& key, const void* data, size_t size) { key.append(static_cast<const char*>(data), size); }
// Appends the value's raw bytes. T must be trivially copyable and free of padding, whose stray
// bytes would make equal rows differ. Most callers name T so that the width does not hang on the
// argument's type.
template <class T>
void put(std::string& key, T value) {
    putBytes(key, &value, sizeof value);
}
// The flag byte goes first so that an absent colour cannot be confused with the bytes of the field
// after it. The optional form adds a flag of its own, which tells no colour (0) from an invalid
// one (1, 0).
void putColor(std::string& key, const QColor& c) {
    put<uint8_t>(key, c.isValid());
    if (c.isValid()) put<quint64>(key, c.rgba64());
}
void putColor(std::string& key, const std::optional<QColor>& c) {
    put<uint8_t>(key, c.has_value());
    if (c) putColor(key, *c);
}
void putInt(std::string& key, const std::optional<int>& v) {
    put<uint8_t>(key, v.has_value());
    if (v) put<int32_t>(key, *v);
}
// Each attribute that the drawing reads has to be written here; if one were left out, a row that
// changed only in it would be shown from its old image. The face enters by its serial, with 0 for
// none.
void putAttributes(std::string& key, const TextAttributes& a) {
    put<uint64_t>(key, a.font ? a.font->serial() : 0);
    putColor(key, a.foreground);
    putColor(key, a.background);
    putInt(key, a.underlineStyle);
    putColor(key, a.underlineColor);
    putInt(key, a.tessalyUnderlineStyle);
    putInt(key, a.strikethroughStyle);
    putColor(key, a.strikethroughColor);
    putColor(key, a.selectionBackground);
    put<uint8_t>(key, a.leftToRightOverride);
}
// The rectangles of block elements are not written, because they follow from the code point
// through BlockElementMapping::rects.
template <class Item>
void putItems(std::string& key, const std::vector<Item>& items) {
    put<uint32_t>(key, static_cast<uint32_t>(items.size()));
    for (const auto& item : items) {
        put<int64_t>(key, item.column);
        put<int64_t>(key, item.columnWidth);
        put<uint32_t>(key, item.codePoint);
        putColor(key, item.foregroundColor);
    }
}
// Writes a row's layout as bytes, with a count before each list so that two different rows cannot
// run together into the same key. The row number is left out, which lets a scrolled row find its
// image. Inline images and placeholders are left out too, so rows with either must not be looked
// up. What is common to the whole view is compared separately, in rowImageContext_.
void rowKey(std::string& key, const ViewLineInfo& info) {
    key.clear();
    put<uint32_t>(key, static_cast<uint32_t>(info.segments.size()));
    for (const auto& segment : info.segments) {
        put<int64_t>(key, segment.column);
        put<int64_t>(key, segment.columnWidth);
        put<uint8_t>(key, segment.utf16IsCellIdentity);
        put<uint32_t>(key, static_cast<uint32_t>(segment.utf16ToCellOrdinal.size()));
        for (const int64_t o : segment.utf16ToCellOrdinal) put<int32_t>(key, static_cast<int32_t>(o));
        const auto& text = segment.attributedString.text;
        put<uint32_t>(key, static_cast<uint32_t>(text.size()));
        putBytes(key, text.data(), text.size() * sizeof(char16_t));
        put<uint32_t>(key, static_cast<uint32_t>(segment.attributedString.runs.size()));
        const TextAttributes* last = nullptr;
        for (const auto& run : segment.attributedString.runs) {
            put<uint32_t>(key, static_cast<uint32_t>(run.start));
            put<uint32_t>(key, static_cast<uint32_t>(run.length));
            // Runs of one segment mostly share their attributes.
            if (run.attributes.get() == last) {
                // 1 stands for the same attributes as the run before. Equal attributes behind
                // different pointers are written in full, so the worst outcome is a missed image,
                // not a wrong one.
                put<uint8_t>(key, 1);
                continue;
            }
            put<uint8_t>(key, 0);
            last = run.attributes.get();
            if (last) putAttributes(key, *last);
        }
    }
    putItems(key, info.boxDrawings);
    putItems(key, info.blockElements);
    putItems(key, info.powerlineGlyphs);
}

// The tolerance absorbs rounding in products such as a cell height times the pixel ratio.
bool integral(double v) { return std::abs(v - std::round(v)) < 1e-6; }

}  // namespace

// Draws the rows that touch the dirty rectangle. Each row first gets a plan, with its image from
// the cache or its shaped text and the reach of its ink. Rows touched by a neighbour's ink then
// lose their cached state, the background is cleared where no kept image will lie, and the rows
// are drawn from the top down. The order of these stages matters: clearing later would wipe ink,
// and drawing earlier would miss overlaps further down.
void TerminalView::drawTerminalContents(QPainter& painter, const QRectF& dirty, int64_t bufferOffset) {
    if (!cellDimension_) return;
    const double cw = cellDimension_->width(), ch = cellDimension_->height();
    const double H = height();
    const double s = backingScale();
    auto& buffer = terminal_->buffer();
    const int64_t yDisp = buffer.yDisp();
    // y grows upwards while rows count downwards, so the rectangle's upper edge gives the first
    // row. With H 480, rows 16 high and a rectangle from y 400 to 448, the offsets are 32 / 16 = 2
    // and 80 / 16 = 5.
    const int64_t first = yDisp + static_cast<int64_t>((H - (dirty.y() + dirty.height())) / ch);
    const int64_t last = yDisp + static_cast<int64_t>((H - dirty.y()) / ch);

    const auto virtualPlacements =
        Tessaly::kittyVirtualPlacements(terminal_->kittyGraphics().state(), terminal_->isCurrentBufferAlternate());
    std::map<uint32_t, QImage> imageCache;

    const Face& normal = *fontSet_.normal;
    // Rounded up to a whole point. glyphSlotFit repeats the expression to centre scaled glyphs and
    // must keep the same value.
    const double baselineOffset = std::ceil(normal.descent() + normal.leading());
    const QColor defaultBackground = effectiveNativeBackgroundColor();
    const QColor defaultForeground = effectiveNativeForegroundColor();
    using Mode = Tessaly::BufferLine::RenderLineMode;

    // Both pointers are borrowed: run points into a shaped line, kept alive by PreparedRow::lines,
    // and segment points into the ViewLineInfo given to prepare. That info must not be rebuilt
    // while the prepared row is in use.
    struct Prepared {
        const ShapedRun* run;
        const ViewLineSegment* segment;
        std::vector<int64_t> ordinals;  // per glyph
        int64_t firstCell = 0, cellCount = 0;
        QColor background;
    };
    struct PreparedRow {
        std::vector<std::shared_ptr<const ShapedLine>> lines;
        std::vector<Prepared> runs;
    };
    // Shapes each segment and traces its glyphs back to cells, which gives the backgrounds their
    // extent. It is kept apart from drawRow because reachOf needs the shaped glyphs before
    // anything is drawn, and because a row found in the cache can skip it.
    auto prepare = [&](const ViewLineInfo& info) {
        PreparedRow row;
        for (const auto& segment : info.segments) {
            if (segment.attributedString.empty()) continue;
            row.lines.push_back(cachedShapedLine(segment.attributedString));
            for (const auto& run : row.lines.back()->runs) {
                Prepared p{&run, &segment, {}, 0, 0, {}};
                int64_t o0 = INT64_MAX, o1 = -1;
                for (const auto& g : run.glyphs) {
                    const auto& map = segment.utf16ToCellOrdinal;
                    // A string index past the table belongs to the last cell, and an empty table
                    // means cell 0, so the lookup stays within bounds.
                    const int64_t o = map.empty() ? 0 : (g.stringIndex < map.size() ? map[g.stringIndex] : map.back());
                    p.ordinals.push_back(o);
                    o0 = std::min(o0, o);
                    o1 = std::max(o1, o);
                }
                if (o1 >= 0) {
                    // The lowest and highest ordinal are used, not the first and last, since
                    // glyphs need not come in text order. Ordinals 2 to 4 in a segment at column
                    // 10 with width 2 give column 14 and 6 columns.
                    p.firstCell = segment.column + segment.columnWidth * o0;
                    p.cellCount = segment.columnWidth * (o1 - o0 + 1);
                }
                p.background = run.attributes->selectionBackground.value_or(run.attributes->background);
                row.runs.push_back(std::move(p));
            }
        }
        return row;
    };

    // Paints one row in layers from back to front: cell backgrounds, Kitty strips with a negative
    // z, procedural glyphs, text with its lines, placeholder pictures, the remaining Kitty strips,
    // then other inline images. lineY is the row's lower edge. The default background is not
    // painted here, so the caller must have filled it. The same code draws into the view and, with
    // lineY 0, into a row image, so it must not depend on the row's place.
    auto drawRow = [&](QPainter& painter, const ViewLineInfo& info, const PreparedRow& row, Mode mode, double lineY) {
        std::vector<const AppleImage*> below, above, plain;
        if (info.images)
            for (const auto& image : *info.images)
                if (const auto* strip = dynamic_cast<const AppleImage*>(image.get())) {
                    if (!strip->kitty().kittyIsKitty) plain.push_back(strip);
                    else if (strip->kitty().kittyZIndex < 0) below.push_back(strip);
                    else above.push_back(strip);
                }
        auto byZ = [](const AppleImage* a, const AppleImage* b) {
            // Equal z values are ordered by image id, and the stable sort leaves full ties in the
            // order the strips were attached.
            if (a->kitty().kittyZIndex != b->kitty().kittyZIndex) return a->kitty().kittyZIndex < b->kitty().kittyZIndex;
            return a->kitty().kittyImageId.value_or(0) < b->kitty().kittyImageId.value_or(0);
        };
        std::stable_sort(below.begin(), below.end(), byZ);
        std::stable_sort(above.begin(), above.end(), byZ);

        // Backgrounds: the default one is the view's own.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (const auto& p : row.runs)
            if (!p.run->glyphs.empty() && p.background.isValid() && p.background != defaultBackground)
                painter.fillRect(QRectF(cw * static_cast<double>(p.firstCell), lineY,
                                        cw * static_cast<double>(p.cellCount), ch),
                                 p.background);
        painter.restore();

        auto drawStrip = [&](const AppleImage* strip, bool kitty) {
            const double x = (kitty ? strip->kitty().kittyPixelOffsetX / s : 0) + cw * static_cast<double>(strip->col());
            // Strips hang from the row's top edge: a cell 16.5 high holds a strip of 16, and the
            // half point left over falls below it.
            const double y = lineY + ch - static_cast<double>(strip->pixelHeight()) +
                             (kitty ? strip->kitty().kittyPixelOffsetY / s : 0);
            drawImage(painter, QRectF(x, y, static_cast<double>(strip->pixelWidth()), static_cast<double>(strip->pixelHeight())),
                      strip->image);
        };
        for (const auto* strip : below) drawStrip(strip, true);

        const QPointF origin(0, lineY);
        drawBoxDrawings(painter, info.boxDrawings, origin);
        drawBlockElements(painter, info.blockElements, origin);
        drawPowerlineGlyphs(painter, info.powerlineGlyphs, origin, mode);

        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, fontSmoothing);
        const double baseline = lineY + baselineOffset;
        // A cell's later glyphs (marks, also from another face, and ligature
        // parts) may follow its first one across runs of the segment.
        const ViewLineSegment* placedSegment = nullptr;
        double cellStartX = 0;
        int64_t previous = -1;
        for (const auto& p : row.runs) {
            const ShapedRun& run = *p.run;
            if (run.glyphs.empty()) continue;
            const Face& font = run.font ? *run.font : normal;
            const ViewLineSegment& seg = *p.segment;
            const int64_t c = seg.column, w = seg.columnWidth;
            if (placedSegment != &seg) {
                // Ordinals start at 0 again in each segment. Without the reset, the first glyph of
                // a segment could pass for a later glyph of the cell before it.
                placedSegment = &seg;
                previous = -1;
            }
            std::vector<QPointF> cellPositions;
            std::vector<uint32_t> glyphs;
            cellPositions.reserve(run.glyphs.size());
            for (size_t i = 0; i < run.glyphs.size(); ++i) {
                const auto& g = run.glyphs[i];
                const int64_t u = p.ordinals[i];
                // A cell's first glyph goes exactly on the grid, whatever the shaper's advances
                // add up to; later glyphs keep their shaped distance from it. With cells 8 wide,
                // column 4 and ordinal 3 start at 56. If that glyph was shaped at 24 and its mark
                // at 25.5, the mark goes to 57.5 when its ink fits there.
                double x = cw * static_cast<double>(c + w * u);
                if (u == previous) x += offsetWithinCell(font, g.glyph, g.x - cellStartX, cw * static_cast<double>(w));
                else cellStartX = g.x;
                previous = u;
                cellPositions.emplace_back(x, baseline + g.y);
                glyphs.push_back(g.glyph);
            }
            const QColor colour =
                run.attributes->foreground.isValid() ? run.attributes->foreground : defaultForeground;
            if (w < 2) {
                drawGlyphs(painter, font.rawFont(), glyphs, cellPositions, colour);
            } else {
                std::vector<GlyphSlotFit> fits;
                bool allUnit = true;
                for (size_t i = 0; i < glyphs.size(); ++i) {
                    fits.push_back(glyphSlotFit(font, glyphs[i], w));
                    allUnit = allUnit && fits.back().scale == 1;
                }
                std::vector<QPointF> fitted;
                for (size_t i = 0; i < glyphs.size(); ++i)
                    fitted.push_back(cellPositions[i] + QPointF(fits[i].dx, fits[i].dy));
                // Unscaled glyphs go out as one run. The size belongs to the font and not to the
                // glyph, so as soon as one has to shrink, each is drawn with a font of its own.
                if (allUnit) {
                    drawGlyphs(painter, font.rawFont(), glyphs, fitted, colour);
                } else {
                    for (size_t i = 0; i < glyphs.size(); ++i) {
                        QRawFont raw = font.rawFont();
                        if (fits[i].scale != 1) raw.setPixelSize(font.size() * fits[i].scale);
                        drawGlyphs(painter, raw, {glyphs[i]}, {fitted[i]}, colour);
                    }
                }
            }
            if (run.attributes->underlineStyle || run.attributes->strikethroughStyle)
                drawRunAttributes(painter, *run.attributes, cellPositions);
        }
        painter.restore();

        for (const auto& P : info.kittyPlaceholders) {
            const Tessaly::KittyPlacementRecord* Q = Tessaly::kittyPlacementFor(virtualPlacements, P);
            if (!Q) continue;
            auto image = kittyPlaceholderImage(P.imageId, imageCache);
            if (!image) continue;
            // The rectangle of the whole placement, found back from this one cell: a cell in
            // column 12 that shows placeholder column 2 puts the left edge at column 10. With 3
            // rows, a cell in placeholder row 0 puts the lower edge two rows below this one.
            const QRectF T(Q->pixelOffsetX / s + cw * static_cast<double>(P.col - P.placeholderCol),
                           Q->pixelOffsetY / s + lineY + ch * static_cast<double>(P.placeholderRow) -
                               ch * static_cast<double>(Q->rows - 1),
                           cw * static_cast<double>(Q->cols), ch * static_cast<double>(Q->rows));
            if (T.width() <= 0 || T.height() <= 0) continue;
            const QRectF fitted = kittyAspectFitRect(QSizeF(image->width(), image->height()), T);
            painter.save();
            // The full picture is drawn for each cell but clipped to it, so overwriting one cell
            // with text removes just its piece.
            painter.setClipRect(QRectF(cw * static_cast<double>(P.col), lineY, cw, ch), Qt::IntersectClip);
            drawImage(painter, fitted, *image);
            painter.restore();
        }
        for (const auto* strip : above) drawStrip(strip, true);
        for (const auto* strip : plain) drawStrip(strip, false);
    };

    // Device pixels per point of what is drawn into.
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // How far a row's drawing reaches below and above its own box (y up,
    // from its lower edge): glyph ink, decorations and image strips.
    struct Reach {
        double bottom = 0, top = 0;
    };
    // Estimates how far a row's paint goes beyond its box. The answer may be too large, which only
    // costs a fresh drawing, but must not be too small: a kept image ends at the box and would cut
    // the rest off. Whatever drawRow learns to paint outside the box has to be counted here as
    // well.
    auto reachOf = [&](const ViewLineInfo& info, const PreparedRow& row, Mode mode) {
        Reach r{0, ch};
        if (mode == Mode::doubledTop || mode == Mode::doubledDown) return r;  // clipped to the row
        auto cover = [&](double bottom, double top) {
            r.bottom = std::min(r.bottom, bottom);
            r.top = std::max(r.top, top);
        };
        // Within the box unless shown otherwise: the lowest and highest ink.
        double low = ch, high = 0;
        auto ink = [&](double bottom, double top) {
            low = std::min(low, bottom);
            high = std::max(high, top);
        };
        for (const auto& p : row.runs) {
            const ShapedRun& run = *p.run;
            const Face& font = run.font ? *run.font : normal;
            const int64_t w = p.segment->columnWidth;
            for (const auto& g : run.glyphs) {
                const double y = baselineOffset + g.y;
                // A colour face's bitmaps need not match the outlines' extents.
                if (font.hasColor()) ink(y - ch, y + ch);
                const GlyphSlotFit fit = w >= 2 ? glyphSlotFit(font, g.glyph, w) : GlyphSlotFit{};
                const Face::Box b = font.boundingBox(g.glyph);
                if (b.width > 0 && b.height > 0)
                    ink(y + fit.dy + b.minY * fit.scale, y + fit.dy + (b.minY + b.height) * fit.scale);
            }
            const TextAttributes& a = *run.attributes;
            if (run.glyphs.empty() || !(a.underlineStyle || a.strikethroughStyle)) continue;
            // As drawRunAttributes draws them: aliased lines of pen width t about
            // their centre. Aliased, a line fills the device pixels whose centres
            // its band holds, give or take half a pixel; the row's lower edge is
            // on the pixel grid wherever the row is kept.
            auto line = [&](double bottom, double top) {
                // A line that ends exactly on the box's edge already counts as leaving it. At 2
                // pixels per point and a row 16 high, a top of 15.8 gives 31.6, so 32 pixels or 16
                // points, still inside; a top of 16 gives 33 pixels or 16.5 points, outside.
                cover(std::min(0.0, (std::ceil(bottom * dpr) - 1) / dpr),
                      std::max(ch, (std::floor(top * dpr) + 1) / dpr));
            };
            double yLow = INFINITY, yHigh = -INFINITY;
            for (const auto& glyph : run.glyphs) {
                yLow = std::min(yLow, baselineOffset + glyph.y);
                yHigh = std::max(yHigh, baselineOffset + glyph.y);
            }
            if (const auto style = drawnUnderlineStyle(a); style != Tessaly::UnderlineStyle::none) {
                const double t = decorationThickness(normal, s);
                const double p = normal.underlinePosition();
                double below = t / 2, above = t / 2;
                if (style == Tessaly::UnderlineStyle::double_) below += t + 1;  // its second line
                if (style == Tessaly::UnderlineStyle::curly) {
                    // The wave swings g either way; bevel joins keep the pen within t / 2 of it.
                    const double g = std::max(t, 1.0);
                    below += g;
                    above += g;
                }
                line(yLow + p - below, yHigh + p + above);
            }
            if (a.strikethroughStyle) {
                const int b = *a.strikethroughStyle;
                const Face& face = a.font ? *a.font : normal;
                const double t = decorationThickness(face, s);
                const double o = (face.xHeight() + t) * 0.5;
                const double below = t / 2 + ((b & 9) == 9 ? t + 1 : 0);
                line(yLow + o - below, yHigh + o + t / 2);
            }
        }
        // Diagonals run corner to corner with a pen as wide as the line.
        for (const auto& item : info.boxDrawings)
            if (item.codePoint >= 0x2571 && item.codePoint <= 0x2573) {
                const double T = static_cast<double>(std::max(roundHalfAway(s), roundHalfAway(s * normal.underlineThickness() * 1.35)));
                // Three pixels go on top of the line width, so at scale 2 a width of 3 reaches 3
                // points past the box. A row with a diagonal is therefore never kept as an image.
                ink(-(T + 3) / s, ch + (T + 3) / s);
            }
        if (info.images)
            for (const auto& image : *info.images)
                if (const auto* strip = dynamic_cast<const AppleImage*>(image.get())) {
                    const double y = ch - static_cast<double>(strip->pixelHeight()) +
                                     (strip->kitty().kittyIsKitty ? strip->kitty().kittyPixelOffsetY / s : 0);
                    ink(y, y + static_cast<double>(strip->pixelHeight()));
                }
        // Half a device pixel of room for hinting and coverage at the edges.
        const double room = 0.5 / s;
        // Ink close to the edge counts as crossing it: at scale 2 room is 0.25, so ink starting at
        // 0.1 is reported as reaching -0.4, and the row is not kept.
        if (low < room) cover(low - 2 * room, r.top);
        if (high > ch - room) cover(r.bottom, high + 2 * room);
        return r;
    };

    // Rows are kept as images where their pixels land whole on device pixels.
    const QTransform device = painter.deviceTransform();
    // A blit is exact only if nothing is rotated or rescaled and offsets, row height and width are
    // whole pixels; a row 17.5 high passes at 2 pixels per point but not at 1. The background must
    // be opaque because row images are stored without alpha.
    const bool cacheable = cachesRowImages_ && defaultBackground.alpha() == 255 && device.m12() == 0 &&
                           device.m21() == 0 && std::abs(device.m11() - dpr) < 1e-9 &&
                           std::abs(device.m22() + dpr) < 1e-9 && integral(device.dx()) && integral(device.dy()) &&
                           integral(H * dpr) && integral(ch * dpr) && integral(width() * dpr);
    const int rowPixelWidth = static_cast<int>(std::lround(width() * dpr));
    const int rowPixelHeight = static_cast<int>(std::lround(ch * dpr));
    if (cacheable) {
        // Collects what the drawing reads but is the same for all rows, which keeps it out of each
        // row's key. When it changes, the images are all dropped. A new view-wide setting that
        // affects drawRow belongs in here.
        std::string context;
        put(context, dpr);
        put(context, s);
        put(context, cw);
        put(context, ch);
        put(context, rowPixelWidth);
        put<uint64_t>(context, normal.serial());
        put<uint8_t>(context, fontSmoothing);
        put<uint8_t>(context, antiAliasCustomBlockGlyphs_);
        putColor(context, defaultBackground);
        putColor(context, defaultForeground);
        if (context != rowImageContext_) {
            rowImages_.clear();
            rowImageContext_ = std::move(context);
        }
        // Room for the screen twice over: a scroll finds every row it moved.
        rowImages_.setLimit(2 * static_cast<size_t>(std::max<int64_t>(terminal_->rows(), 1)) *
                            static_cast<size_t>(rowPixelWidth) * static_cast<size_t>(rowPixelHeight) * 4);
    }

    // What is known about a row between planning and drawing. A row found in the cache has an
    // image but no prepared text; the other rows have the text and get an image only if they are
    // kept. key is filled only for rows that may be looked up.
    struct RowPlan {
        int64_t k = 0;
        Mode mode = Mode::single;
        double lineY = 0;
        ViewLineInfo info;
        std::optional<PreparedRow> prepared;
        std::string key;
        std::optional<QImage> image;
        bool cached = false;  // blitted from the cache (drawn into it first when new)
        Reach reach;
    };
    std::vector<RowPlan> plans;
    plans.reserve(static_cast<size_t>(std::max<int64_t>(last - first + 1, 0)));
    for (int64_t k = first; k <= last; ++k) {
        if (k < 0 || k >= buffer.lines().count()) continue;
        const Tessaly::BufferLine& line = *buffer.lines()[k];
        RowPlan& plan = plans.emplace_back();
        plan.k = k;
        plan.mode = line.renderMode();
        // bufferOffset is the buffer line at the top of the view: for it, H 480 and rows 16 high
        // give a lower edge of 464.
        plan.lineY = H - ch * static_cast<double>(k - bufferOffset + 1);
        plan.info = buildAttributedString(k, line, terminal_->cols());
        // Doubled rows are drawn under another transform, and rowKey does not cover images or
        // placeholders, so none of these rows may use the cache.
        const bool eligible = cacheable && plan.mode == Mode::single && !(plan.info.images && !plan.info.images->empty()) &&
                              plan.info.kittyPlaceholders.empty();
        if (eligible) {
            rowKey(plan.key, plan.info);
            plan.image = rowImages_.find(plan.key);
        }
        if (plan.image) {
            plan.cached = true;
            // Only rows that stay within their box were stored, so a hit needs no measuring, and
            // no shaping either.
            plan.reach = {0, ch};
            continue;
        }
        plan.prepared = prepare(plan.info);
        plan.reach = reachOf(plan.info, *plan.prepared, plan.mode);
        plan.cached = eligible && plan.reach.bottom >= 0 && plan.reach.top <= ch;
    }
    // Ink reaching into another row is drawn as before: both rows afresh, in order.
    for (const auto& from : plans) {
        // A row image is opaque and would paint over ink coming in from a neighbour, so each row
        // that the ink meets is drawn directly too. Rows that only share an edge with it keep
        // their image. The row that reaches out was never marked as cached.
        if (from.reach.bottom >= 0 && from.reach.top <= ch) continue;
        const double low = from.lineY + from.reach.bottom, high = from.lineY + from.reach.top;
        for (auto& to : plans)
            if (to.lineY < high && to.lineY + ch > low) to.cached = false;
    }

    // Clear what no kept row covers: the default background shows there.
    double clearedTo = dirty.y() + dirty.height();
    // Fills from the last cleared height down to bottom. With a dirty height of 64 and one kept
    // row from 32 to 48, the first call fills 48 to 64, clearedTo drops to 32, and the final call
    // fills 0 to 32. Adjoining kept rows leave nothing to fill.
    auto clearDown = [&](double bottom) {
        if (clearedTo > bottom)
            painter.fillRect(QRectF(dirty.x(), bottom, dirty.width(), clearedTo - bottom), defaultBackground);
    };
    for (const auto& plan : plans)  // top row first
        if (plan.cached) {
            clearDown(std::max(plan.lineY + ch, dirty.y()));
            clearedTo = std::min(clearedTo, plan.lineY);
        }
    clearDown(dirty.y());

    for (auto& plan : plans) {
        if (plan.cached) {
            if (!plan.image) {
                QImage image(rowPixelWidth, rowPixelHeight, QImage::Format_RGB32);
                image.setDevicePixelRatio(dpr);
                QPainter rowPainter(&image);
                rowPainter.fillRect(QRectF(0, 0, width(), ch), defaultBackground);
                // Gives the image the view's upward y axis with 0 at the row's lower edge, so the
                // row is drawn as if it stood at the bottom of the view and the image fits
                // wherever the row goes later.
                rowPainter.setTransform(QTransform(1, 0, 0, -1, 0, ch));
                drawRow(rowPainter, plan.info, *plan.prepared, plan.mode, 0);
                rowPainter.end();
                rowImages_.insert(plan.key, image);
                // The plan keeps its own handle, because insert may refuse the image or evict it
                // soon after; the blit below does not depend on it being in the cache.
                plan.image = std::move(image);
            }
            painter.save();
            // Row images are stored top row first, so the y axis is turned back at the row's upper
            // edge before the blit.
            painter.translate(0, plan.lineY + ch);
            painter.scale(1, -1);
            painter.drawImage(QPointF(0, 0), *plan.image);
            painter.restore();
            continue;
        }
        // A row found in the cache but then touched by a neighbour's ink arrives here without
        // shaped text.
        if (!plan.prepared) plan.prepared = prepare(plan.info);
        const bool transformed = plan.mode != Mode::single;
        if (transformed) {
            painter.save();
            if (plan.mode == Mode::doubleWidth) {
                painter.scale(2, 1);
            } else {
                // The clip is set before scaling, so it is the row's real box.
                painter.setClipRect(QRectF(0, plan.lineY, dirty.width() + dirty.x(), ch), Qt::IntersectClip);
                // Each of the two rows draws the text at double size and shows one half. Scaling
                // about the top edge keeps the upper half: with a lower edge of 100 and a height
                // of 16, the text spans 84 to 116 and the clip leaves 100 to 116. Scaling about
                // the lower edge leaves the lower half.
                const double pivot = plan.mode == Mode::doubledTop ? plan.lineY + ch : plan.lineY;
                painter.translate(0, pivot);
                painter.scale(2, 2);
                painter.translate(0, -pivot);
            }
        }
        drawRow(painter, plan.info, *plan.prepared, plan.mode, plan.lineY);
        if (transformed) painter.restore();
    }
    // The strip under the last whole row: a height of 490 with rows of 16 leaves 10. It is filled
    // last, to cover the part of the next row that was drawn there.
    const double Hm = std::fmod(H, ch);
    if (Hm > 0 && dirty.intersects(QRectF(0, 0, width(), Hm))) painter.fillRect(QRectF(0, 0, width(), Hm), defaultBackground);
}

// Renders part of the view into an image of its own. area is in widget coordinates with y
// downwards, and an empty one still gives an image of one pixel.
QImage TerminalView::renderArea(const QRect& area) {
    const double dpr = devicePixelRatioF();
    QImage image(std::max(1, static_cast<int>(std::ceil(area.width() * dpr))),
                 std::max(1, static_cast<int>(std::ceil(area.height() * dpr))), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    QPainter painter(&image);
    painter.translate(-area.x(), -area.y());
    // Added under the translation, so a drawn point is first flipped and then shifted: in a view
    // 480 high with area starting at y 100, the point at 380 becomes 100 and then 0, the image's
    // top.
    painter.setTransform(QTransform(1, 0, 0, -1, 0, height()), true);
    drawTerminalContents(painter, fromQt(QRectF(area)), terminal_->buffer().yDisp());
    return image;
}

// ---- inline images ------------------------------------------------------------

QRectF TerminalView::kittyAspectFitRect(QSizeF imageSize, const QRectF& rect) {
    // Scales by the smaller ratio and centres the rest: a 200 by 100 image in an 80 by 80 box gets
    // the factor 0.4, becomes 80 by 40 and sits 20 above the lower edge. With an empty image or
    // box the box is returned as it is, which avoids the division by zero.
    if (imageSize.width() <= 0 || imageSize.height() <= 0 || rect.width() <= 0 || rect.height() <= 0) return rect;
    const double factor = std::min(rect.width() / imageSize.width(), rect.height() / imageSize.height());
    const QSizeF size = imageSize * factor;
    return QRectF(rect.x() + (rect.width() - size.width()) / 2, rect.y() + (rect.height() - size.height()) / 2,
                  size.width(), size.height());
}

QImage TerminalView::scaleImage(const QImage& image, QSizeF size) {
    QImage out(std::max(1, static_cast<int>(size.width())), std::max(1, static_cast<int>(size.height())),
               QImage::Format_RGBA8888_Premultiplied);
    out.fill(Qt::transparent);
    const double sw = image.width(), sh = image.height();
    QRectF target;
    // A picture relatively wider than the canvas fills its width, any other its height, and the
    // margins stay transparent. The canvas has the requested size, so insertImage can stretch it
    // into strips without distorting the picture. Both sides of size must be positive.
    if (sw / sh >= size.width() / size.height()) {
        const double h = size.width() * sh / sw;
        target = QRectF(0, (size.height() - h) / 2, size.width(), h);
    } else {
        const double w = size.height() * sw / sh;
        target = QRectF((size.width() - w) / 2, 0, w, size.height());
    }
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(target, image);
    return out;
}

void TerminalView::createImageFromBitmap(Tessaly::Terminal& source, std::vector<uint8_t>& bytes, int width, int height) {
    // The buffer must hold four bytes per pixel, since the image below reads it directly; the
    // product is taken in size_t so that it does not overflow int. The copy then detaches the
    // image from the caller's buffer.
    if (width <= 0 || height <= 0 || bytes.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return;
    QImage image = QImage(bytes.data(), width, height, width * 4, QImage::Format_RGBA8888_Premultiplied).copy();
    if (image.isNull()) return;
    const auto& context = source.kittyGraphics().kittyPlacementContext();
    // Outside a Kitty placement an image wider than the view is shrunk to the view's width, and a
    // smaller one keeps its automatic size.
    if (!context) {
        insertImage(image,
                    this->width() < width ? Tessaly::ImageSizeRequest::percent(100) : Tessaly::ImageSizeRequest::automatic(),
                    Tessaly::ImageSizeRequest::automatic(), true);
        return;
    }
    auto request = [](const Tessaly::KittySizeRequest& r) {
        return r.cells ? Tessaly::ImageSizeRequest::cells(*r.cells) : Tessaly::ImageSizeRequest::automatic();
    };
    insertImage(image, request(context->widthRequest), request(context->heightRequest), context->preserveAspectRatio);
}

void TerminalView::createImage(Tessaly::Terminal&, const std::vector<uint8_t>& data, const Tessaly::ImageSizeRequest& width,
                               const Tessaly::ImageSizeRequest& height, bool preserveAspectRatio) {
    QImage image;
    if (!image.loadFromData(data.data(), static_cast<int>(data.size())) || image.isNull()) return;
    insertImage(image, width, height, preserveAspectRatio);
}

// Places an image at the cursor. It settles the size in points, cuts the image into strips one
// terminal row high, attaches each strip to the cursor's line and feeds a line after it. Since
// strips belong to lines, they scroll with the text. Images too large are refused before the
// terminal is changed.
void TerminalView::insertImage(const QImage& source, const Tessaly::ImageSizeRequest& widthRequest,
                               const Tessaly::ImageSizeRequest& heightRequest, bool preserveAspectRatio) {
    if (!terminal_ || !cellDimension_ || source.isNull()) return;
    const double scale = window()->windowHandle() ? devicePixelRatioF() : 1.0;
    const auto& context = terminal_->kittyGraphics().kittyPlacementContext();
    const double cw = cellDimension_->width(), ch = cellDimension_->height();
    using Kind = Tessaly::ImageSizeRequest::Kind;
    // QImage sizes are pixels; a pixel of an inline image is a point here.
    const double naturalW = source.width(), naturalH = source.height();
    // Converts one requested side to points. Percentages refer to the view, so 50 in a view 800
    // wide is 400. An automatic side is the natural size for a Kitty placement and is divided by
    // the scale otherwise: 400 pixels at scale 2 give 200.
    auto target = [&](const Tessaly::ImageSizeRequest& r, double cell, double frame, double natural) {
        switch (r.kind()) {
            case Kind::cells: return static_cast<double>(r.value()) * cell;
            case Kind::pixels: return static_cast<double>(r.value());
            case Kind::percent: return static_cast<double>(r.value()) * 0.01 * frame;
            case Kind::automatic: return context ? natural : natural / scale;
        }
        return natural;
    };
    double w = target(widthRequest, cw, width(), naturalW);
    double h = target(heightRequest, ch, height(), naturalH);
    QImage image = source;
    const bool wAuto = widthRequest.kind() == Kind::automatic, hAuto = heightRequest.kind() == Kind::automatic;
    if (preserveAspectRatio) {
        // One given side fixes the other: a 400 by 200 image with a width of 100 gets a height of
        // 50. Two given sides go through scaleImage instead, which adds margins; without
        // preserveAspectRatio the image is simply stretched.
        if (hAuto && !wAuto) h = w * naturalH / naturalW;
        else if (wAuto && !hAuto) w = h * naturalW / naturalH;
        else if (!wAuto && !hAuto && std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1) image = scaleImage(image, QSizeF(w, h));
    }
    // A size that is zero, negative or not finite inserts nothing.
    if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1) return;
    // Partly used cells count whole: 100 by 50 points in cells of 8 by 16 take 13 columns and 4
    // rows.
    const auto rows = static_cast<int64_t>(std::ceil(h / ch));
    const auto cols = static_cast<int64_t>(std::ceil(w / cw));
    auto& buffer = terminal_->buffer();
    // Strips are kept whole in memory: refuse what cannot fit sensibly.
    const double stripBytes = std::floor(w) * std::floor(ch) * 4.0 * static_cast<double>(rows);
    const int64_t rowLimit = buffer.rows() + buffer.scrollback.value_or(0);
    if (stripBytes > 64.0 * 1024 * 1024 || rows > rowLimit) return;
    // The row is counted from the start of the buffer, not of the screen, so it can still be
    // compared after the line feeds below have moved yBase.
    const int64_t c0 = buffer.x(), r0 = buffer.yBase() + buffer.y();
    if (context && context->imageId && context->placementId) {
        Tessaly::KittyPlacementRecord record;
        record.imageId = *context->imageId;
        record.placementId = *context->placementId;
        record.parentImageId = context->parentImageId;
        record.parentPlacementId = context->parentPlacementId;
        record.parentOffsetH = context->parentOffsetH;
        record.parentOffsetV = context->parentOffsetV;
        record.pixelOffsetX = context->pixelOffsetX;
        record.pixelOffsetY = context->pixelOffsetY;
        record.col = c0;
        record.row = r0;
        record.cols = cols;
        record.rows = rows;
        record.zIndex = context->zIndex;
        record.isVirtual = false;
        record.isAlternateBuffer = terminal_->isCurrentBufferAlternate();
        // A record under the same pair of ids is replaced. Placements without both ids have no key
        // and are not recorded.
        terminal_->kittyGraphics().state().placementsByKey[{record.imageId, record.placementId}] = record;
    }
    const int stripW = static_cast<int>(w), stripH = static_cast<int>(ch);
    bool scrolled = false;
    // The height of one terminal row in source pixels. An image 200 pixels high shown at 50 points
    // with rows of 16 gives 64; the fourth band starts at 192 and has only 8 pixels left, so the
    // rest of that strip stays transparent.
    const double bandHeight = image.height() / h * ch;
    for (int64_t i = 0; i < rows; ++i) {
        QImage strip(stripW, std::max(stripH, 1), QImage::Format_RGBA8888_Premultiplied);
        if (strip.isNull()) continue;
        strip.fill(Qt::transparent);
        {
            QPainter p(&strip);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(QRectF(0, 0, w, ch), image, QRectF(0, static_cast<double>(i) * bandHeight, image.width(), bandHeight));
        }
        auto apple = std::make_shared<AppleImage>(strip, stripW, stripH, buffer.x());
        if (context) {
            auto& k = apple->kitty();
            k.kittyIsKitty = true;
            k.kittyImageId = context->imageId;
            k.kittyImageNumber = context->imageNumber;
            k.kittyPlacementId = context->placementId;
            k.kittyZIndex = context->zIndex;
            k.kittyCol = c0;
            k.kittyRow = r0;
            k.kittyCols = cols;
            k.kittyRows = rows;
            k.kittyPixelOffsetX = context->pixelOffsetX;
            k.kittyPixelOffsetY = context->pixelOffsetY;
        }
        // The strip goes to the line the cursor is on now, so it must be attached before the line
        // feed.
        buffer.attachImage(apple, buffer.yBase() + buffer.y());
        terminal_->updateRange(buffer.y(), false);
        const int64_t column = buffer.x();
        const int64_t yBase = buffer.yBase(), top = buffer.linesTop;
        terminal_->cmdLineFeedBasic();
        // The column is put back after each line feed, so that all strips start one below the
        // other.
        buffer.setX(column);
        if (buffer.yBase() != yBase || buffer.linesTop != top) scrolled = true;
    }
    // updateRange marked single rows, which is too little once a line feed has scrolled the
    // screen.
    if (scrolled) terminal_->updateFullScreen();
    if (context && context->cursorPolicy == 0 && !context->isRelative) {
        const int64_t x = c0 + std::max<int64_t>(cols, 1);
        // r0 is a buffer row, so taking off the present yBase allows for any scrolling: an image
        // of 4 rows that began at buffer row 105, with yBase now at 102, puts the cursor on screen
        // row 7. The column may lie past the right edge, hence restrictCursor at the end.
        const int64_t y = r0 + std::max<int64_t>(rows, 1) - buffer.yBase();
        if (x >= 0) buffer.setX(x);
        if (y >= 0) buffer.setY(y);
        terminal_->restrictCursor(true);
    }
}

}  // namespace TessalyView

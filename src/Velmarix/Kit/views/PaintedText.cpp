/*
 * Measures, shortens and draws label text, and keeps measurements so that repeated layouts and
 * paints skip the text shaping. Cache keys begin with the font, and remember() bounds every cache.
 * OneLineLabel answers its size hints from such a cache while its content is simple enough;
 * PanelLabel adds a filled background to it, and ElidingLabel a shortened text. drawLabelText and
 * fillSheetPanel paint onto a painter given by the caller, with no label widget needed. The caches
 * are shared and have no lock, so this code belongs on the GUI thread.
 */
#include "Velmarix/Kit/views/PaintedText.h"

#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

namespace {

// Bounded: project and persona names are many and each is used once.
constexpr qsizetype kMeasuredLimit = 4096;

// A full cache is emptied as a whole, which needs no record of use; the entries still wanted are
// measured again. Clearing ends every reference into the cache, so callers hand back their own
// copy of the value.
template <typename V>
void remember(QHash<QString, V>& cache, const QString& key, const V& value) {
    if (cache.size() >= kMeasuredLimit) cache.clear();
    cache.insert(key, value);
}

// The separator keeps the end of the font key from running into the text that follows it.
QString fontKey(const QFont& font) { return font.key() + QChar(0x1F); }

}  // namespace

// The first strongly directional character decides. Digits, spaces and punctuation are passed
// over, so "12 שלום" is right to left, while "12 - 34" has no direction and gives nullopt, which
// isRightToLeft() could not tell from left to right.
std::optional<Qt::LayoutDirection> ownDirection(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A surrogate pair is looked up as one code point, and the extra step skips its second
        // half; scripts outside the basic plane have their direction only there.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::direction(c)) {
            case QChar::DirL: return Qt::LeftToRight;
            case QChar::DirR:
            case QChar::DirAL: return Qt::RightToLeft;
            default: break;
        }
    }
    return std::nullopt;
}

QSize labelTextSize(const QFont& font, const QString& shown) {
    static QHash<QString, QSize> measured;
    const QString key = fontKey(font) + shown;
    if (auto it = measured.constFind(key); it != measured.cend()) return *it;
    // What a label measures: the text laid out in a box 2,000 wide, centring
    // left out.
    const QSize size = QFontMetrics(font).boundingRect(0, 0, 2000, 2000, Qt::TextExpandTabs, shown).size();
    remember(measured, key, size);
    return size;
}

// The width of the text on one line, kept apart from labelTextSize, whose bounding rectangle can
// differ from the advance.
int textAdvance(const QFont& font, const QString& text) {
    static QHash<QString, int> measured;
    const QString key = fontKey(font) + text;
    if (auto it = measured.constFind(key); it != measured.cend()) return *it;
    const int advance = QFontMetrics(font).horizontalAdvance(text);
    remember(measured, key, advance);
    return advance;
}

// The role a label inside `owner` draws its text in: a label has none of
// its own, so it follows the background role it inherits (a button's
// labels draw in the button text colour).
QPalette::ColorRole labelTextRole(const QWidget& owner) {
    switch (owner.backgroundRole()) {
        case QPalette::Button: return QPalette::ButtonText;
        case QPalette::Base: return QPalette::Text;
        case QPalette::Dark:
        case QPalette::Shadow: return QPalette::Light;
        case QPalette::Highlight: return QPalette::HighlightedText;
        case QPalette::ToolTipBase: return QPalette::ToolTipText;
        default: return QPalette::WindowText;
    }
}

// Draws nothing for an empty text or rectangle. The alignment is mirrored by the text's direction,
// not the widget's: Hebrew text with Qt::AlignLeft ends up at the right edge unless
// Qt::AlignAbsolute is set as well. The owner supplies the style, the palette and the enabled
// state.
void drawLabelText(QPainter& painter, const QWidget& owner, const QRect& rect, const QString& shown, const QFont& font,
                   const QColor& color, Qt::Alignment alignment) {
    if (shown.isEmpty() || rect.isEmpty()) return;
    const QPalette palette = labelPalette(owner.palette(), color);
    const bool rightToLeft = shown.isRightToLeft();
    // A label's flags: its alignment made visual, tabs expanded, the text's
    // own direction forced.
    const int aligned = static_cast<int>(alignment.toInt()) | Qt::TextExpandTabs;
    const int flags = static_cast<int>(QStyle::visualAlignment(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight, QFlag(aligned)).toInt()) |
                      (rightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
    painter.save();
    // Text larger than rect is cut at its edges, and a clip the caller already set stays in force.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setFont(font);
    owner.style()->drawItemText(&painter, rect, flags, palette, owner.isEnabled(), shown, labelTextRole(owner));
    painter.restore();
}

// Runs clockwise from the top edge, each corner a quarter circle in a box of side d. For a
// rectangle 100 by 40 at the origin and radius 8, the first line ends at (92, 0) and the arc in
// the box at (84, 0), 16 wide, leads to (100, 8). The radius should be at most half the shorter
// side, or the edges run backwards.
void fillSheetPanel(QPainter& painter, const QRect& rect, double radius, const QColor& color) {
    // The outline a sheet's border-radius clips its background to.
    const QRectF r(rect);
    const double d = 2 * radius;
    QPainterPath path;
    path.moveTo(r.x() + radius, r.y());
    path.lineTo(r.right() - radius, r.y());
    path.arcTo(r.right() - d, r.y(), d, d, 90, -90);
    path.lineTo(r.right(), r.bottom() - radius);
    path.arcTo(r.right() - d, r.bottom() - d, d, d, 0, -90);
    path.lineTo(r.x() + radius, r.bottom());
    path.arcTo(r.left(), r.bottom() - d, d, d, 270, -90);
    path.lineTo(r.left(), r.top() + radius);
    path.arcTo(r.left(), r.top(), d, d, 180, -90);
    path.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, sheetColor(color));
    painter.restore();
}

// Going through the "#AARRGGBB" text rounds each channel to eight bits, as a colour written into a
// style sheet is.
QColor sheetColor(const QColor& color) { return QColor(color.name(QColor::HexArgb)); }

// Rich text, wrapping, a frame or a pixmap would let the size depend on things hintKey does not
// hold, so such labels are measured by QLabel each time.
bool OneLineLabel::measuresItself() const {
    return textFormat() == Qt::PlainText && !wordWrap() && frameWidth() == 0 && pixmap().isNull();
}

namespace {

struct Hints {
    QSize hint, minimum;
};

// Whatever changes the hints of a label that passes measuresItself() has to be part of this key,
// or labels that differ would share a size. The text is appended and not passed to arg(), so a
// "%1" in a name stays as it is.
QString hintKey(const QLabel& label) {
    const QMargins m = label.contentsMargins();
    return fontKey(label.font()) +
           QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9")
               .arg(m.left())
               .arg(m.top())
               .arg(m.right())
               .arg(m.bottom())
               .arg(label.margin())
               .arg(label.indent())
               .arg(static_cast<int>(label.alignment()))
               .arg(label.minimumWidth())
               .arg(label.minimumHeight()) +
           QChar(0x1F) + label.text();
}

QHash<QString, Hints>& measuredLabels() {
    static QHash<QString, Hints> measured;
    return measured;
}

// A label's hints, measured once per font, margins and text.
template <typename Measure>
Hints knownHints(const QLabel& label, Measure measure) {
    const QString key = hintKey(label);
    auto& measured = measuredLabels();
    if (auto it = measured.constFind(key); it != measured.cend()) return *it;
    const Hints hints = measure();
    remember(measured, key, hints);
    return hints;
}

}  // namespace

QSize OneLineLabel::sizeHint() const {
    if (!measuresItself()) return QLabel::sizeHint();
    // A miss stores both hints, so the minimumSizeHint() call that usually follows in a layout
    // finds its answer ready.
    return knownHints(*this, [this] { return Hints{QLabel::sizeHint(), QLabel::minimumSizeHint()}; }).hint;
}

QSize OneLineLabel::minimumSizeHint() const {
    if (!measuresItself()) return QLabel::minimumSizeHint();
    return knownHints(*this, [this] { return Hints{QLabel::sizeHint(), QLabel::minimumSizeHint()}; }).minimum;
}

PanelLabel::PanelLabel(QColor fill, double radius, QWidget* parent)
    : OneLineLabel(parent), fill_(std::move(fill)), radius_(radius) {}

// The inner block ends the first painter before QLabel opens its own, since a widget can have only
// one active painter at a time. The panel has to come first to lie under the text.
void PanelLabel::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        fillSheetPanel(p, rect(), radius_, fill_);
    }
    QLabel::paintEvent(event);
}

OneLineLabel* oneLineLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new OneLineLabel(parent);
    dressLabel(label, text, font, color);
    return label;
}

// Can be negative when the label is narrower than its margins; shownText() holds it at zero for
// the eliding.
int ElidingLabel::room() const {
    return contentsRect().width() - 2 * margin();
}

// With a width of 100 and a margin of 4 there is room for 92: a text 90 wide is returned whole,
// one 120 wide is elided to 92.
QString ElidingLabel::shownText() const {
    const QString& full = text();
    // The measure is kept per text: most names fit, and a paint then costs
    // no shaping.
    if (textAdvance(font(), full) <= room()) return full;
    return fontMetrics().elidedText(full, mode_, std::max(0, room()));
}

// Only the margins count towards the minimum width, so a layout may squeeze the label below its
// text; the height stays that of the full line.
QSize ElidingLabel::minimumSizeHint() const {
    const QSize hint = OneLineLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    return {m.left() + m.right() + 2 * margin(), hint.height()};
}

void ElidingLabel::paintEvent(QPaintEvent* event) {
    const QString shown = shownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    // As the label draws its own text, with the shortened one.
    QPainter p(this);
    QStyleOption option;
    option.initFrom(this);
    // Read from the full text, because eliding can cut away the very characters that decide the
    // direction.
    const bool rightToLeft = text().isRightToLeft();
    const int aligned = static_cast<int>(alignment().toInt()) | Qt::TextExpandTabs;
    const int flags =
        static_cast<int>(QStyle::visualAlignment(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight, QFlag(aligned)).toInt()) |
        (rightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
    // The same margins that room() subtracts, so the elided text fits this rectangle.
    const QRect at = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&p, at, flags, option.palette, isEnabled(), shown, foregroundRole());
}

ElidingLabel* elidingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new ElidingLabel(parent);
    setPlainLine(label, text);
    label->setFont(font);
    setLabelColor(label, color);
    return label;
}

// The label marks a line break to stay on one line, while the tooltip keeps it as a break.
void setWholeLine(QLabel* label, const QString& line) {
    setPlainLine(label, line);
    setPlainTip(label, line);
}

// A label that wants 60 with a room of 100 keeps 60, one that wants 240 keeps 100. The hint is
// read once, so font and text must be set before, and a later text needs a new call.
void keepRoom(QLabel* label, int room) { label->setMinimumWidth(std::min(label->sizeHint().width(), room)); }

}  // namespace Velmarix

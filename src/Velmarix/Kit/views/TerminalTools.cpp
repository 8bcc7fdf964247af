/*
 * Measures and paints the terminal toolbars' labels, surfaces and buttons, and opens their menus.
 * A label's size hint and its painting share the same width helpers, so what is drawn fits what
 * was asked for. Buttons keep the hover state, and a paint passes it with the pressed state to the
 * surface first and then draws the label on top. A menu button is a tool button with an empty
 * action whose click builds and runs a menu.
 */
#include "Velmarix/Kit/views/TerminalTools.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/PlainTip.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

namespace {

constexpr int kSpacing = 6;
constexpr int kTitlePadding = 9;

int symbolSize(bool compact) { return compact ? 13 : 15; }
QFont symbolFont(bool compact) { return systemFont(compact ? 11 : 13, QFont::Medium); }
QFont titleFont() { return systemFont(12, QFont::Medium); }

// The icon set draws the symbols it has; the others keep their glyph.
int symbolWidth(const TerminalToolLabel& label) {
    // Must make the same choice between icon and glyph as TerminalToolLabel::paint, or the label
    // would be measured for one and drawn as the other.
    const QString name = QString::fromStdString(label.symbol);
    if (hasSymbolIcon(name)) return symbolSize(label.compact);
    return QFontMetrics(symbolFont(label.compact)).horizontalAdvance(symbol(label.symbol));
}

}  // namespace

QSize TerminalToolLabel::sizeHint() const {
    int width = symbolWidth(*this);
    // With an icon and a title 40 wide, the width is 15 + 6 + 40 + 18 = 79 at height 32; compact
    // it is 13 + 6 + 40 + 18 = 77 at height 26. Without a title the icon is narrower than the
    // minimum, so the result is square.
    if (title) width += kSpacing + QFontMetrics(titleFont()).horizontalAdvance(QString::fromStdString(*title)) + 2 * kTitlePadding;
    const int minimum = compact ? 26 : 32;
    return {std::max(minimum, width), minimum};
}

void TerminalToolLabel::paint(QPainter& painter, const QRect& rect, QColor color) const {
    const QString name = QString::fromStdString(symbol);
    const int symbolW = symbolWidth(*this);
    const QString shownTitle = title ? QString::fromStdString(*title) : QString();
    const int titleW = title ? kSpacing + QFontMetrics(titleFont()).horizontalAdvance(shownTitle) : 0;
    // titleW holds the gap but not the side padding, which comes out of the centring: in a width
    // of 79, (79 - 15 - 46) / 2 leaves 9 on the left.
    int x = rect.x() + (rect.width() - symbolW - titleW) / 2;
    painter.save();
    painter.setPen(color);
    if (hasSymbolIcon(name)) {
        const int size = symbolSize(compact);
        // Rendered at the device's ratio but drawn into a rectangle of logical size, so rounding
        // in the pixmap's pixel count does not shift the layout.
        const QPixmap pixmap = symbolPixmap(name, size, color, painter.device()->devicePixelRatioF());
        painter.drawPixmap(QRect(x, rect.y() + (rect.height() - size) / 2, size, size), pixmap);
    } else {
        painter.setFont(symbolFont(compact));
        // Qualified because the member named symbol hides the function of that name here.
        painter.drawText(QRect(x, rect.y(), symbolW, rect.height()), Qt::AlignCenter, Velmarix::symbol(symbol));
    }
    if (title) {
        x += symbolW + kSpacing;
        painter.setFont(titleFont());
        painter.drawText(QRect(x, rect.y(), titleW, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, shownTitle);
    }
    painter.restore();
}

void TerminalToolSurface::paint(QPainter& painter, const QRectF& rect, bool pressed, bool hovered) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Pressed wins over hovered, as a pressed button usually has the pointer on it too.
    painter.setBrush(Palette::white(pressed ? 0.13 : hovered ? 0.09 : 0.035));
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

TerminalToolSurfaceButton::TerminalToolSurfaceButton(QWidget* parent) : QAbstractButton(parent) {
    // A click on a tool acts and leaves the keyboard where it was: with the
    // pane (or field) that had it, also once a menu or sheet the tool
    // opened has closed again.
    setFocusPolicy(Qt::NoFocus);
}

void TerminalToolSurfaceButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!isEnabled()) p.setOpacity(0.4);
    // Paints the surface alone; a subclass with contents overrides this. showsPressed is virtual,
    // so a subclass can keep the surface from following the press.
    TerminalToolSurface::paint(p, QRectF(rect()), showsPressed(), hovered_);
}

void TerminalToolSurfaceButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}
void TerminalToolSurfaceButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void TerminalToolButtonStyle::paint(QPainter& painter, const QRect& rect, const TerminalToolLabel& label, QColor color,
                                    bool pressed, bool hovered, bool enabled) {
    painter.save();
    // The surface and the label save and restore around their own drawing without resetting the
    // opacity, so both are dimmed: the resting surface's 0.035 comes out at 0.014.
    if (!enabled) painter.setOpacity(0.4);
    TerminalToolSurface::paint(painter, QRectF(rect), pressed, hovered);
    label.paint(painter, rect, color);
    painter.restore();
}

TerminalToolButton::TerminalToolButton(TerminalToolLabel label, std::function<void()> action, QWidget* parent)
    : TerminalToolSurfaceButton(parent), label_(std::move(label)), tint_(Palette::primaryText()) {
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        // The action may be empty, as it is for TerminalToolMenuButton, which connects its own
        // handler.
        if (action) action();
    });
}

void TerminalToolButton::setLabel(TerminalToolLabel label) {
    label_ = std::move(label);
    // The new label may have another size hint, so the layout is told to ask again before the
    // repaint.
    updateGeometry();
    update();
}

void TerminalToolButton::setTint(QColor color) {
    tint_ = color;
    update();
}

QSize TerminalToolButton::sizeHint() const { return label_.sizeHint(); }

void TerminalToolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    TerminalToolButtonStyle::paint(p, rect(), label_, tint_, showsPressed(), hovered(), isEnabled());
}

void TerminalToolbarMenuStyle::apply(QAbstractButton& button, const std::string& title) {
    button.setToolTip(plainTip(title));
    button.setAccessibleName(QString::fromStdString(title));
    // The hint is read once, so the label has to be in place before this call; a later label does
    // not change the fixed size.
    button.setFixedSize(button.sizeHint());
}

TerminalToolMenuButton::TerminalToolMenuButton(TerminalToolLabel label, const std::string& title,
                                               std::function<void(QMenu&)> fill, QWidget* parent)
    : TerminalToolButton(std::move(label), {}, parent), fill_(std::move(fill)) {
    // The base constructor has already stored the label, so the size hint read here is the final
    // one.
    TerminalToolbarMenuStyle::apply(*this, title);
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

void TerminalToolMenuButton::openMenu() {
    // Lives on the stack and is filled afresh for each opening. exec blocks until the menu closes,
    // so entries must not be used after this method returns.
    QMenu menu(this);
    if (fill_) fill_(menu);
    OpenMenuScope open;
    // The point is the button's lower left corner, so the menu drops from its bottom edge.
    menu.exec(mapToGlobal(QPoint(0, height())));
}

}  // namespace Velmarix

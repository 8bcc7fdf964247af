#pragma once
// The tool label, button and menu looks every toolbar of the terminal area
// shares: a symbol with an optional title on a faint white rounded surface
// that brightens under the pointer and when pressed.
#include <QAbstractButton>
#include <QColor>
#include <functional>
#include <optional>
#include <string>

class QMenu;
class QPainter;

namespace Velmarix {

// A symbol and an optional title, centred with 9 points at the sides when
// titled; at least 32 points square (26 when compact).
struct TerminalToolLabel {
    std::string symbol;
    std::optional<std::string> title = std::nullopt;
    bool compact = false;

    QSize sizeHint() const;
    void paint(QPainter& painter, const QRect& rect, QColor color) const;
};

// White at 0.13 while pressed, 0.09 while hovered, 0.035 otherwise, in a
// rounded rectangle of radius 7.
struct TerminalToolSurface {
    static constexpr double radius = 7;
    static void paint(QPainter& painter, const QRectF& rect, bool pressed, bool hovered);
};

// A button on the tool surface; it tracks the pointer for the surface and
// never takes the keyboard.
class TerminalToolSurfaceButton : public QAbstractButton {
public:
    explicit TerminalToolSurfaceButton(QWidget* parent = nullptr);
    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    // Whether the surface shows the pressed state.
    virtual bool showsPressed() const { return isDown(); }

private:
    bool hovered_ = false;
};

// The tool button look: the label on a surface that follows the press.
struct TerminalToolButtonStyle {
    static void paint(QPainter& painter, const QRect& rect, const TerminalToolLabel& label, QColor color, bool pressed,
                      bool hovered, bool enabled);
};

class TerminalToolButton : public TerminalToolSurfaceButton {
public:
    TerminalToolButton(TerminalToolLabel label, std::function<void()> action, QWidget* parent = nullptr);
    const TerminalToolLabel& label() const { return label_; }
    void setLabel(TerminalToolLabel label);
    // The symbol's and title's colour (the primary text by default).
    void setTint(QColor color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TerminalToolLabel label_;
    QColor tint_;
};

// The toolbar menu look: fixed at its ideal size, a surface that only
// hovers, and its title as tooltip and accessible name.
struct TerminalToolbarMenuStyle {
    static void apply(QAbstractButton& button, const std::string& title);
};

// A toolbar menu with a tool label; `fill` builds the menu each time it opens.
class TerminalToolMenuButton : public TerminalToolButton {
public:
    TerminalToolMenuButton(TerminalToolLabel label, const std::string& title, std::function<void(QMenu&)> fill,
                           QWidget* parent = nullptr);
    void openMenu();

protected:
    bool showsPressed() const override { return false; }

private:
    std::function<void(QMenu&)> fill_;
};

}  // namespace Velmarix

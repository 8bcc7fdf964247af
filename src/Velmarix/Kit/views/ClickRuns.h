#pragma once
// One rule for every control of the program: the presses of one quick run
// of clicks (each within the platform's double-click time and distance of
// the one before) act only on the control that took the first of them.
// Many controls replace what lies under the pointer when they act (a setup
// page's footer, a toast that leaves its stack, a list row resolved, a sheet
// that closes, a menu that opens): without the rule, the second press of a
// double-click, or the third of a triple-click, would press whatever the
// first click put there. A later press of the run that lands on another
// control is dropped, and so are its moves and its release; a run that stays
// on one control (a text field's word selection, a terminal's, a "+" pressed
// twice) goes through as the platform gives it.
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <optional>
#include <vector>

class QMouseEvent;
class QWidget;
class QWindow;

namespace Velmarix {

class ClickRuns : public QObject {
public:
    // Puts the rule on the application; a second call does nothing.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ClickRuns(QObject* parent) : QObject(parent) {}

    struct Press {
        quint64 time = 0;
        QPointF global;
        Qt::MouseButton button = Qt::NoButton;
    };
    static Press pressOf(const QMouseEvent& event);
    // The window's press and a widget's copy of it, or its double-click.
    static bool samePress(const Press& a, const Press& b);

    // What the window hands over: decides before the widgets see the press
    // (and before one of them takes the focus by it) where it can tell
    // which widget will get it.
    bool windowPress(QWindow& window, QMouseEvent& event);
    bool widgetPress(QWidget& receiver, QMouseEvent& event);
    // Starts the decision on a new press: whether it continues the run.
    void begin(const Press& press, const QMouseEvent& event);
    // The widget was one the run's first press reached.
    bool reached(const QWidget* widget) const;
    void reach(QWidget& receiver);
    bool drop(QEvent& event, Qt::MouseButton button);

    // The latest press and what became of it.
    std::optional<Press> last_;
    bool startsRun_ = false;
    bool allowed_ = true;
    // A press let through by its window that its widget has still to check.
    bool pendingCheck_ = false;
    // The widgets the run's first press reached: the one under it first,
    // then each parent it was handed on to, up to the one that took it.
    std::vector<QPointer<QWidget>> reached_;
    bool running_ = false;
    // The buttons whose press was dropped, until their release.
    Qt::MouseButtons dropped_;
    // The release its window handed on after a dropped press.
    std::optional<Press> droppedRelease_;
};

}  // namespace Velmarix

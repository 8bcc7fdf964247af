#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include "VelmarQtPlatform/AnyObject.h"
#include "VelmarQtPlatform/KeyEvent.h"
#include "VelmarQtPlatform/KeyRepeats.h"

namespace Velmarix {

WorkspaceShortcutWindow::WorkspaceShortcutWindow(QWidget* window, WorkspaceWindow number)
    : QObject(window), window_(window), number_(number) {
    if (qApp) qApp->installEventFilter(this);
}

WorkspaceShortcutWindow::~WorkspaceShortcutWindow() {
    if (qApp) qApp->removeEventFilter(this);
}

bool WorkspaceShortcutWindow::sheetAttached() const { return window_ && QtWorkspaceFocus::hasSheet(window_); }

WorkspaceKeyEvent WorkspaceShortcutWindow::keyEvent(const VelmarQtPlatform::KeyEvent& event,
                                                    std::optional<WorkspaceWindow> window) {
    WorkspaceKeyEvent out;
    switch (event.type) {
        case VelmarQtPlatform::KeyEvent::Type::keyDown: out.type = HotkeyKeyEvent::Type::keyDown; break;
        case VelmarQtPlatform::KeyEvent::Type::keyUp: out.type = HotkeyKeyEvent::Type::keyUp; break;
        case VelmarQtPlatform::KeyEvent::Type::flagsChanged: out.type = HotkeyKeyEvent::Type::flagsChanged; break;
    }
    // A modifier key alone only changes the held modifiers.
    if (event.isModifierKey()) out.type = HotkeyKeyEvent::Type::flagsChanged;
    out.keyCode = event.keyCode;
    out.modifierFlags = event.modifierFlags;
    out.isRepeat = event.isRepeat;
    out.window = window;
    return out;
}

VELMAR_ANY_QOBJECT bool WorkspaceShortcutWindow::ours(QObject* watched) const {
    if (!window_ || !watched || !watched->isWidgetType()) return false;
    return static_cast<QWidget*>(watched)->window() == window_;
}

bool WorkspaceShortcutWindow::ofTakenKey(const QKeyEvent& key) const {
    if (!takenKey_) return false;
    if (key.nativeScanCode() != 0 && takenKey_->scanCode)
        return VelmarQtPlatform::KeyRepeats::keyOf(key) == takenKey_->physical;
    return key.key() == takenKey_->key;
}

void WorkspaceShortcutWindow::answered(const QKeyEvent& key, bool taken, bool anew) {
    if (taken) {
        // An offer that names no scan code (Qt's override of a copy) keeps
        // the one an offer of the same key named.
        if (ofTakenKey(key) && key.nativeScanCode() == 0) return;
        takenKey_ = TakenKey{VelmarQtPlatform::KeyRepeats::keyOf(key), key.nativeScanCode() != 0, key.key()};
        return;
    }
    // The taken key pressed anew, and the routing left it.
    if (anew && ofTakenKey(key)) takenKey_.reset();
}

VELMAR_ANY_QOBJECT bool WorkspaceShortcutWindow::repeatOfTakenKey(QObject* watched, QKeyEvent& key) {
    // At the widgets, not at the window Qt offers the key to first; the
    // platform's key or a screen reader's copy of it, flagged as it was.
    if (!watched->isWidgetType() || !ofTakenKey(key)) return false;
    if (!VelmarQtPlatform::KeyRepeats::isRepeat(key)) {
        // The key pressed anew elsewhere. At the window's widgets the routing
        // tells the taken key-down's later offers (its press, its copy) from
        // a new one.
        if (!ours(watched)) takenKey_.reset();
        return false;
    }
    // The window's own keys are routed as ever, repeats included.
    if (ours(watched) && !sheetAttached()) return false;
    key.accept();
    return true;
}

VELMAR_ANY_QOBJECT bool WorkspaceShortcutWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::KeyRelease) {
        keyDowns_.heard(*static_cast<QKeyEvent*>(event));
        return false;
    }
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::MouseButtonPress)
        return false;
    if (type != QEvent::MouseButtonPress && repeatOfTakenKey(watched, *static_cast<QKeyEvent*>(event))) return true;
    if (!ours(watched)) {
        // The window's own press, before the bridge may hold it.
        if (type == QEvent::KeyPress) keyDowns_.heard(*static_cast<QKeyEvent*>(event));
        return false;
    }
    if (type == QEvent::MouseButtonPress) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && router.didRouteEvent)
            QTimer::singleShot(0, this, [this] {
                if (router.didRouteEvent) router.didRouteEvent();
            });
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const auto translated = VelmarQtPlatform::KeyEventTranslator::translate(*key);
    if (!translated) return false;
    const auto routed = keyEvent(*translated, number_);
    if (routed.type == HotkeyKeyEvent::Type::flagsChanged) {
        // Heard at the press, not again at each parent it goes on to.
        if (type == QEvent::KeyPress)
            (void)keyDowns_.once(watched, *key, [&] {
                router.modifiersChanged(routed, sheetAttached());
                return false;
            });
        return false;
    }
    // Routed once, at the key-down's first offer; the press after a taken
    // override, and every offer Qt makes again, get the same answer. The
    // keys before it have acted by then (VelmarQtPlatform::KeyTurns).
    bool decided = false;
    const bool handled = keyDowns_.once(watched, *key, [&] {
        decided = true;
        return router.route(routed, sheetAttached());
    });
    answered(*key, handled, decided && !routed.isRepeat);
    if (type == QEvent::KeyPress) {
        if (!handled && router.didRouteEvent)
            QTimer::singleShot(0, this, [this] {
                if (router.didRouteEvent) router.didRouteEvent();
            });
        return handled;
    }
    if (handled) {
        // Accepted: Qt offers the key to no shortcut and sends the press,
        // which gets the same answer and goes no further.
        key->accept();
        return true;
    }
    // A web page claims every key it is offered, so it would type the
    // letter of a menu command such as Quit instead of running it.
    if (menuShortcut(*key)) {
        key->ignore();
        return true;
    }
    return false;
}

VELMAR_ANY_QOBJECT bool WorkspaceShortcutWindow::menuShortcut(const QKeyEvent& key) const {
    if (!window_ || !(key.modifiers() & (Qt::MetaModifier | Qt::ControlModifier))) return false;
    const QKeySequence pressed(key.keyCombination());
    const auto matches = [&pressed](const QList<QAction*>& actions, const auto& self) -> bool {
        for (QAction* action : actions) {
            if (!action->isEnabled()) continue;
            if (QMenu* menu = action->menu()) {
                if (self(menu->actions(), self)) return true;
            } else if (!action->shortcut().isEmpty() && action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
                return true;
            }
        }
        return false;
    };
    if (matches(window_->actions(), matches)) return true;
    for (const QMenuBar* bar : window_->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly))
        if (matches(bar->actions(), matches)) return true;
    return false;
}

// ---- focus over Qt ------------------------------------------------------------------------------

WorkspaceWindow QtWorkspaceFocus::add(QWidget* window, bool main) {
    const WorkspaceWindow number = next_++;
    windows_.emplace_back(number, QPointer<QWidget>(window));
    if (main) main_ = number;
    return number;
}

QWidget* QtWorkspaceFocus::window(WorkspaceWindow number) const {
    for (const auto& [n, w] : windows_)
        if (n == number) return w.data();
    return nullptr;
}

std::optional<WorkspaceWindow> QtWorkspaceFocus::number(const QWidget* window) const {
    if (!window) return std::nullopt;
    for (const auto& [n, w] : windows_)
        if (w && w.data() == window->window()) return n;
    return std::nullopt;
}

bool QtWorkspaceFocus::hasSheet(const QWidget* window) {
    if (!window) return false;
    const QWindow* handle = window->windowHandle();
    if (!handle) return false;
    // The application's windows, not its widgets: every key asks this, and
    // a window of thousands of cards made the walk over all widgets seconds.
    for (QWindow* top : QGuiApplication::topLevelWindows()) {
        if (top == handle || !top->isVisible() || top->modality() == Qt::NonModal) continue;
        if (top->transientParent() == handle) return true;
    }
    return false;
}

bool QtWorkspaceFocus::sheetAttached(WorkspaceWindow number) const { return hasSheet(window(number)); }

bool QtWorkspaceFocus::mainWindowSheetAttached() const { return main_ && sheetAttached(*main_); }

bool QtWorkspaceFocus::textEditingFocused(WorkspaceWindow number) const {
    const QWidget* w = window(number);
    if (!w) return false;
    const QWidget* focused = w->focusWidget();
    if (!focused) return false;
    return qobject_cast<const QLineEdit*>(focused) || qobject_cast<const QTextEdit*>(focused) ||
           qobject_cast<const QPlainTextEdit*>(focused) || qobject_cast<const QAbstractSpinBox*>(focused) ||
           (qobject_cast<const QComboBox*>(focused) && static_cast<const QComboBox*>(focused)->isEditable());
}

std::optional<WorkspaceWindow> QtWorkspaceFocus::activeWindow() const { return number(QApplication::activeWindow()); }

bool QtWorkspaceFocus::clearFocus(WorkspaceWindow number) {
    QWidget* w = window(number);
    if (!w) return false;
    if (QWidget* focused = w->focusWidget()) focused->clearFocus();
    return w->focusWidget() == nullptr || !w->focusWidget()->hasFocus();
}

}  // namespace Velmarix

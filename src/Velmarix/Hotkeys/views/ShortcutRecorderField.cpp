/*
 * Draws the field that records a new shortcut and feeds it keys while the recorder is armed.
 * Showing the field mounts the recorder and puts an event filter on the whole application, so keys
 * are seen before menus and shortcuts act on them. Hiding, loss of focus or the window's
 * deactivation cancels. Whatever may disarm the recorder is followed by settle(), which takes the
 * filter off again.
 */
#include "Velmarix/Hotkeys/views/ShortcutRecorderField.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include "VelmarQtPlatform/AnyObject.h"
#include "VelmarQtPlatform/KeyEvent.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"

namespace Velmarix {

ShortcutRecorderField::ShortcutRecorderField(HotkeyStore& store, const QString& prompt, QWidget* parent)
    : QWidget(parent), recorder_(*this), text_(prompt) {
    recorder_.setStore(&store);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(prompt);
    setMinimumHeight(42);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

ShortcutRecorderField::~ShortcutRecorderField() {
    if (filtering_) qApp->removeEventFilter(this);
    recorder_.stop();
}

void ShortcutRecorderField::setDisplayText(const QString& text) {
    text_ = text;
    update();
}

bool ShortcutRecorderField::windowActive() const {
    const QWidget* w = window();
    return w->isVisible() && w->isActiveWindow();
}

bool ShortcutRecorderField::hasFocus() const { return QWidget::hasFocus(); }

// A field scrolled out of view still counts as visible to Qt, but its visible region is empty.
bool ShortcutRecorderField::visible() const { return isVisible() && !visibleRegion().isEmpty(); }

// Asking for focus may have no immediate effect, for example in an inactive window, so the actual
// state is returned.
bool ShortcutRecorderField::takeFocus() {
    setFocus(Qt::OtherFocusReason);
    return QWidget::hasFocus();
}

void ShortcutRecorderField::mount() {
    if (!filtering_ && !recorder_.armed()) {
        // Installed before arming: the filter must be in place for the
        // first key, and arming may cancel at once.
        qApp->installEventFilter(this);
        filtering_ = true;
    }
    recorder_.mount();
    settle();
    if (!recorder_.armed()) return;
    // Once more after the page's layout settled, as the first attempt may
    // come before the field can hold the focus.
    QPointer<ShortcutRecorderField> self = this;
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->recorder_.retryFocus();
        self->settle();
    });
}

// Removes the application filter once the recorder is no longer armed. Repeated calls do no harm,
// as filtering_ records whether the filter is installed.
void ShortcutRecorderField::settle() {
    if (filtering_ && !recorder_.armed()) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
}

void ShortcutRecorderField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    mount();
}

void ShortcutRecorderField::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (recorder_.armed()) {
        recorder_.cancel();
        settle();
    }
}

void ShortcutRecorderField::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (recorder_.armed()) {
        recorder_.cancel();
        settle();
    }
}

// A click only moves the focus here; accepting it keeps the press from reaching the parent.
void ShortcutRecorderField::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

// Returning false lets the event go on to its receiver, true swallows it. The widget check also
// makes the cast below valid, since an application filter sees events of other objects too.
VELMAR_ANY_QOBJECT bool ShortcutRecorderField::eventFilter(QObject* watched, QEvent* event) {
    if (!recorder_.armed() || watched == nullptr || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    const auto type = event->type();
    // Hiding, closing or leaving the window cancels.
    if (widget == window() && (type == QEvent::WindowDeactivate || type == QEvent::Hide || type == QEvent::Close)) {
        // Cancelling may destroy this field, so settle() runs only if the pointer still holds. The
        // window gets its event either way.
        QPointer<ShortcutRecorderField> self = this;
        recorder_.cancel();
        if (self) settle();
        return false;
    }
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    const bool inWindow = widget->window() == window();
    auto* key = static_cast<QKeyEvent*>(event);
    const auto translated = VelmarQtPlatform::KeyEventTranslator::translate(*key);
    if (type == QEvent::ShortcutOverride) {
        // Taken here, no menu shortcut or QShortcut fires; the press follows.
        if (!recorder_.owns(inWindow)) return false;
        event->accept();
        return true;
    }
    if (!translated) {
        // AltGr alone and the like: no modifier, nothing to record, but ours.
        if (!recorder_.owns(inWindow)) return false;
        event->accept();
        return true;
    }
    const auto converted = WorkspaceShortcutWindow::keyEvent(*translated, std::nullopt);
    const bool release = type == QEvent::KeyRelease;
    // Releases other than flagsChanged never reach the recorder. They are swallowed when it owns
    // the key, so the widget below does not see a release without its press.
    if (release && converted.type != HotkeyKeyEvent::Type::flagsChanged) {
        if (!recorder_.owns(inWindow)) return false;
        event->accept();
        return true;
    }
    // The recorder's callbacks may end this field's row; keep it alive
    // only as long as it exists.
    QPointer<ShortcutRecorderField> self = this;
    const auto taken = recorder_.filter(converted, release, inWindow);
    if (self) settle();
    // Only locals are touched from here on, as the field may be gone.
    if (taken == ShortcutRecorder::Disposition::pass) return false;
    event->accept();
    return true;
}

void ShortcutRecorderField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The 1-pixel pen is centred on the path, so the half-pixel inset keeps the outline inside the
    // widget. At 200 by 42 the path runs from 0.5 to 199.5 across and from 0.5 to 41.5 down.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QColor fill = Palette::accent();
    fill.setAlphaF(0.08f);
    painter.fillPath(path, fill);
    QColor outline = Palette::accent();
    outline.setAlphaF(0.65f);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
    painter.setPen(Palette::accent());
    painter.setFont(monospacedFont(12));
    painter.drawText(rect().adjusted(10, 0, -10, 0), Qt::AlignCenter | Qt::TextWordWrap, text_);
}

}  // namespace Velmarix

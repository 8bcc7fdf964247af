/*
 * Draws and runs a button that can take part in keyboard navigation when a widget above it carries
 * a scope. The scope is looked up through the parents, copied into the button, and looked up again
 * when the button is reparented or shown. While its keyboard object lives, the button registers
 * there and reports presses and focus; without a scope it acts as an ordinary button with its own
 * hover and focus look.
 */
#include "Velmarix/Kit/views/NotificationActionButton.h"

#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include "VelmarQtPlatform/AnyObject.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/PlainTip.h"

namespace Velmarix {

namespace {

// The scope a widget holds, as a child object that dies with it.
class ScopeHolder : public QObject {
public:
    ScopeHolder(NotificationButtonScope scope, QObject* parent) : QObject(parent), scope(std::move(scope)) {
        known().add(this);
    }
    ~ScopeHolder() override { known().remove(this); }
    // A widget's children may be any library's objects (a web page's carry
    // no type information to cast by): holders are known by address.
    static VelmarQtPlatform::KnownObjects<ScopeHolder>& known() {
        static auto* holders = new VelmarQtPlatform::KnownObjects<ScopeHolder>;  // outlives every holder
        return *holders;
    }
    NotificationButtonScope scope;
};

// setNotificationButtonScope() keeps at most one holder per widget, so the first one found is the
// only one.
const ScopeHolder* heldScope(const QWidget* widget) {
    for (QObject* child : widget->children())
        if (auto* holder = ScopeHolder::known().find(child)) return holder;
    return nullptr;
}

VelmarQtPlatform::KnownObjects<NotificationActionButton>& knownButtons() {
    static auto* buttons = new VelmarQtPlatform::KnownObjects<NotificationActionButton>;  // outlives every button
    return *buttons;
}

}  // namespace

void setNotificationButtonScope(QWidget* widget, NotificationButtonScope scope) {
    if (auto* held = const_cast<ScopeHolder*>(heldScope(widget))) {
        // Replaced in place, so no second holder appears. Buttons below hold a copy and see the
        // new scope only at their next refreshScope().
        held->scope = std::move(scope);
        return;
    }
    // Owned by the widget through Qt's parent link, so nothing here deletes it.
    new ScopeHolder(std::move(scope), widget);
}

// The nearest scope wins, starting at the widget itself; an inner scope hides one further out.
std::optional<NotificationButtonScope> notificationButtonScope(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (const auto* held = heldScope(w)) return held->scope;
    return std::nullopt;
}

NotificationActionButton::NotificationActionButton(const std::string& id, const QString& accessibilityLabel, Style style,
                                                   std::function<void()> action, QWidget* label, QWidget* parent)
    : QAbstractButton(parent), id_(id), style_(style), label_(label) {
    // The destructor takes the address out again, so a later object at the same address is not
    // mistaken for a button.
    knownButtons().add(this);
    setObjectName(QString::fromStdString(id));
    setAccessibleName(accessibilityLabel);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    const int h = style == Style::plain ? 0 : 10, v = style == Style::plain ? 0 : 5;
    layout->setContentsMargins(h, v, h, v);
    if (label) {
        layout->addWidget(label);
        // Clicks and hover then land on the button instead of on the label that covers it.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        for (auto* child : label->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(this, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        // A programmatic click on a disabled button does nothing either.
        if (isEnabled() && action) action();
    });
    refreshScope();
}

NotificationActionButton::~NotificationActionButton() {
    knownButtons().remove(this);
    // navigation() gives null once the keyboard object is gone, so a button that outlives it makes
    // no call here.
    if (auto* keyboard = navigation()) keyboard->forget(*this);
}

NotificationActionButton* NotificationActionButton::known(const QObject* object) { return knownButtons().find(object); }

// The scope holds a plain pointer, which cannot tell whether its object still exists. The weak
// pointer from liveness() can, so every use of the keyboard goes through here.
NotificationKeyboardNavigation* NotificationActionButton::navigation() const {
    if (!scope_ || !scope_->keyboard || keyboardAlive_.expired()) return nullptr;
    return scope_->keyboard;
}

std::optional<NotificationFocusID> NotificationActionButton::focusID() const {
    if (!scope_) return std::nullopt;
    return NotificationFocusID{scope_->item, id_};
}

void NotificationActionButton::refreshScope() {
    // Starts at the parent, so a scope set on the button itself has no effect on it.
    const auto scope = notificationButtonScope(parentWidget());
    // Must run before scope_ is replaced, since navigation() still has to reach the old keyboard
    // object to end the old registration.
    if (auto* old = navigation(); old && registeredAs_ && (!scope || scope->keyboard != old || focusID() != registeredAs_))
        old->unregisterButton(*this, *registeredAs_);
    // A scope without a keyboard counts as none, for the look as well as for the registration.
    scope_ = scope && scope->keyboard ? scope : std::nullopt;
    keyboardAlive_ = scope_ ? scope_->keyboard->liveness() : std::weak_ptr<NotificationKeyboardNavigation*>();
    if (scope_ || !help_.isEmpty()) setToolTip(plainTip(help_.isEmpty() ? accessibleName() : help_));
    registerIfScoped();
    update();
}

// Can be called repeatedly: it registers under the current id, or forgets the last one when no
// keyboard object is left.
void NotificationActionButton::registerIfScoped() {
    auto* keyboard = navigation();
    if (!keyboard) {
        registeredAs_.reset();
        return;
    }
    registeredAs_ = focusID();
    keyboard->registerButton(*this, *registeredAs_);
}

void NotificationActionButton::setHelp(const QString& help) {
    help_ = help;
    // An empty help text falls back to the accessible name, here even without a scope.
    setToolTip(plainTip(help_.isEmpty() ? accessibleName() : help_));
}

bool NotificationActionButton::buttonHidden() const {
    if (isHidden()) return true;
    const QWidget* top = window();
    // A hidden ancestor counts only once the window is visible. Before that only the button's own
    // state does, so buttons in a window not yet shown are not taken for hidden.
    return top && top->isVisible() && !isVisibleTo(top);
}

// Goes through every scroll area around the button, innermost first, since scrolling an inner list
// alone may leave that list outside the view of an outer one.
void NotificationActionButton::scrollIntoView() {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* scroll = dynamic_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(this, 0, 0);
}

bool NotificationActionButton::event(QEvent* event) {
    const bool handled = QAbstractButton::event(event);
    // Parented, or moved into a window with its ancestors.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) refreshScope();
    return handled;
}

void NotificationActionButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // Focus only while enabled.
        setFocusPolicy(isEnabled() ? Qt::StrongFocus : Qt::NoFocus);
        // Registers again under the same id, so the navigation gets a call at each change of the
        // enabled state.
        registerIfScoped();
    }
}

void NotificationActionButton::mousePressEvent(QMouseEvent* event) {
    // Runs before the base class marks the button as down. Other mouse buttons and presses on a
    // disabled button do not enter the navigation.
    if (event->button() == Qt::LeftButton && isEnabled())
        if (auto* keyboard = navigation()) keyboard->enterByMouse(*this);
    QAbstractButton::mousePressEvent(event);
}

void NotificationActionButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // focusID() has a value here, because navigation() is null without a scope.
    if (auto* keyboard = navigation()) keyboard->setSelected(*focusID());
    update();
}

void NotificationActionButton::focusOutEvent(QFocusEvent* event) {
    update();
    QAbstractButton::focusOutEvent(event);
}

QSize NotificationActionButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(24, 24); }
QSize NotificationActionButton::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QSize(24, 24);
}

void NotificationActionButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}
void NotificationActionButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void NotificationActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts a one-pixel outline on whole pixels: a width of 100 is
    // drawn from 0.5 to 99.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Dims only what this painter draws; the label is a child widget and paints itself.
    if (!isEnabled()) p.setOpacity(0.45);
    // Taken from scope_ and not navigation(), so the look stays the same after the keyboard object
    // has gone.
    const bool scoped = scope_.has_value();
    switch (style_) {
        case Style::plain:
            // At rest a plain button draws no background; without a scope it gets one only under
            // the pointer, slightly stronger while pressed.
            if (!scoped && hovered_ && isEnabled()) {
                p.setPen(Qt::NoPen);
                p.setBrush(Palette::white(isDown() ? 0.08 : 0.05));
                p.drawRoundedRect(r, 8, 8);
            }
            break;
        case Style::bordered:
            if (scoped) {
                p.setPen(Qt::NoPen);
                p.setBrush(Palette::white(0.09));
            } else {
                p.setPen(QPen(Palette::white(0.18), 1));
                p.setBrush(Palette::white(isDown() ? 0.16 : hovered_ ? 0.12 : 0.08));
            }
            p.drawRoundedRect(r, 6, 6);
            break;
        case Style::prominent:
            p.setPen(Qt::NoPen);
            // darker(115) divides the accent's brightness by 1.15 for the press; a scoped button
            // keeps the accent and gets the highlight below.
            p.setBrush(!scoped && isDown() ? Palette::accent().darker(115) : Palette::accent());
            p.drawRoundedRect(r, 6, 6);
            break;
    }
    if (scoped) {
        // The sidebar's button draws only its pressed highlight and its focus ring.
        p.setOpacity(1);
        const QRectF inset = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(Palette::white(0.08));
            p.drawRoundedRect(inset, 7, 7);
        }
        if (hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(inset, 7, 7);
        }
        return;
    }
    if (hasFocus()) {
        // Undoes the dimming of a disabled button, so that the ring is drawn at full strength.
        p.setOpacity(1);
        p.setPen(QPen(Palette::accent(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 7, 7);
    }
}

QWidget* notificationButtonText(const QString& text, QWidget* parent) {
    return plainLabel(text, systemFont(12, QFont::Medium), Palette::primaryText(), parent);
}

}  // namespace Velmarix

/*
 * Drives a form from the keyboard: Tab order, Command shortcuts, submit, cancel and the first
 * focus. The controls register themselves on each update() and unregister in their destructors, so
 * the navigation has to outlive them. mount() installs a filter on the whole application;
 * eventFilter() narrows the events to the mounted window, decide() turns a key into a command and
 * handle() carries it out. A key comes by twice, first as ShortcutOverride to be claimed without
 * effect, then as KeyPress to be performed.
 */
#include "VelmarQtPlatform/AnyObject.h"
#include "Velmarix/AgentPanes/views/CreationKeyboardNavigation.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <algorithm>

namespace Velmarix {

using VelmarQtPlatform::KeyEvent;
using VelmarQtPlatform::KeyModifierFlags;

namespace {

constexpr uint16_t kTab = 48, kReturn = 36, kEnter = 76, kEscape = 53, kSpace = 49;
// Modifier bits outside these four are masked off, so they cannot keep a key from matching.
constexpr uint32_t kCounted = KeyModifierFlags::shift | KeyModifierFlags::control | KeyModifierFlags::option |
                              KeyModifierFlags::command;

// The order in which Tab moves; availableControls() returns what is usable of it.
constexpr CreationFocusTarget kOrder[] = {CreationFocusTarget::name, CreationFocusTarget::projectDefault,
                                          CreationFocusTarget::harness, CreationFocusTarget::engine,
                                          CreationFocusTarget::model};

// Folds ASCII letters only, so Command with D or d gives the same shortcut.
char32_t lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

}  // namespace

// ---- controls -----------------------------------------------------------------------------------

CreationCheckbox::CreationCheckbox(CreationKeyboardNavigation& keyboard, CreationFocusTarget id,
                                   std::function<void(std::string)> changed, QWidget* parent)
    : QCheckBox(parent), keyboard_(keyboard), id_(id) {
    setFocusPolicy(Qt::StrongFocus);
    // clicked comes from the user or click(), not from setChecked(), so update() does not echo its
    // own value through changed.
    QObject::connect(this, &QCheckBox::clicked, this, [this, changed = std::move(changed)] {
        if (changed) changed(isChecked() ? "true" : "false");
    });
}

CreationCheckbox::~CreationCheckbox() { keyboard_.unregister(this, id_); }

void CreationCheckbox::update(const QString& label, bool checked) {
    setText(label);
    setAccessibleName(label);
    if (isChecked() != checked) setChecked(checked);
    keyboard_.registerControl(id_, this);
}

CreationPopup::CreationPopup(CreationKeyboardNavigation& keyboard, CreationFocusTarget id,
                             std::function<void(std::string)> changed, QWidget* parent)
    : QComboBox(parent), keyboard_(keyboard), id_(id) {
    setFocusPolicy(Qt::StrongFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QObject::connect(this, QOverload<int>::of(&QComboBox::activated), this, [this, changed = std::move(changed)](int index) {
        // filling_ marks changes made by update(), which must not be reported as a choice; an item
        // without a value reports nothing either.
        if (filling_ || !changed) return;
        const auto value = itemData(index);
        if (value.isValid()) changed(value.toString().toStdString());
    });
}

CreationPopup::~CreationPopup() { keyboard_.unregister(this, id_); }

void CreationPopup::update(const QString& label, const std::string& selected, const Options& options) {
    setAccessibleName(label);
    // The list is rebuilt only if a value, a title or the count differs, so an update with equal
    // options leaves the items alone.
    bool same = count() == static_cast<int>(options.size());
    for (int i = 0; same && i < count(); ++i)
        same = itemData(i).toString().toStdString() == options[i].first && itemText(i).toStdString() == options[i].second;
    filling_ = true;
    if (!same) {
        ++rebuilds_;
        clear();
        for (const auto& [value, title] : options) addItem(QString::fromStdString(title), QString::fromStdString(value));
    }
    // The first item with the selected value wins; if none has it, the current index stays as it
    // is.
    for (int i = 0; i < count(); ++i)
        if (itemData(i).toString().toStdString() == selected) {
            setCurrentIndex(i);
            break;
        }
    filling_ = false;
    keyboard_.registerControl(id_, this);
}

void CreationPopup::showPopup() {
    // While the list is open inputAllowed() is false, so arrows, Return and Escape reach the list
    // and not the sheet. The flag is set before the list opens and cleared after it has closed.
    keyboard_.menuTracking = true;
    QComboBox::showPopup();
}

void CreationPopup::hidePopup() {
    QComboBox::hidePopup();
    keyboard_.menuTracking = false;
}

CreationTextField::CreationTextField(CreationKeyboardNavigation& keyboard, CreationFocusTarget id,
                                     std::function<void(std::string)> changed, QWidget* parent)
    : QLineEdit(parent), keyboard_(keyboard), id_(id) {
    // textEdited fires for typing but not for setText(), so update() triggers no report.
    QObject::connect(this, &QLineEdit::textEdited, this, [changed = std::move(changed)](const QString& text) {
        if (changed) changed(text.toStdString());
    });
}

CreationTextField::~CreationTextField() { keyboard_.unregister(this, id_); }

void CreationTextField::update(const QString& label, const std::string& text) {
    setPlaceholderText(label);
    setAccessibleName(label);
    // setText() moves the cursor to the end, so writing back an equal text would disturb someone
    // typing in the middle.
    if (this->text().toStdString() != text) setText(QString::fromStdString(text));
    keyboard_.registerControl(id_, this);
}

void CreationTextField::inputMethodEvent(QInputMethodEvent* event) {
    preedit_ = event->preeditString();
    QLineEdit::inputMethodEvent(event);
}

// ---- navigation ---------------------------------------------------------------------------------

CreationKeyboardNavigation::Decision CreationKeyboardNavigation::decide(const KeyEvent& event) {
    if (event.type != KeyEvent::Type::keyDown) return {};
    // The modifiers have to match exactly: Command with Shift and D is neither the Command case
    // nor a plain key and yields none.
    const uint32_t flags = event.modifierFlags & kCounted;
    if (flags == KeyModifierFlags::command) {
        // front() on an empty string is undefined, and a key may carry no character.
        if (event.charactersIgnoringModifiers.empty()) return {};
        switch (lower(event.charactersIgnoringModifiers.front())) {
            case U'd': return {Command::activate, CreationFocusTarget::projectDefault};
            case U'1': return {Command::activate, CreationFocusTarget::harness};
            case U'2': return {Command::activate, CreationFocusTarget::engine};
            case U'3': return {Command::activate, CreationFocusTarget::model};
            case U'r': return {Command::reload, std::nullopt};
            default: return {};
        }
    }
    // Both Tab cases come before the test that turns away remaining modifiers, or Shift with Tab
    // would never get through.
    if (event.keyCode == kTab && flags == 0) return {Command::next, std::nullopt};
    if (event.keyCode == kTab && flags == KeyModifierFlags::shift) return {Command::previous, std::nullopt};
    if (flags != 0) return {};
    switch (event.keyCode) {
        case kReturn:
        case kEnter: return {Command::submit, std::nullopt};
        case kEscape: return {Command::cancel, std::nullopt};
        case kSpace: return {Command::press, std::nullopt};
        default: return {};
    }
}

CreationKeyboardNavigation::CreationKeyboardNavigation(CreationFocusTarget initial, VelmarPlatform::Executor& main)
    : initial_(initial), main_(main) {}

CreationKeyboardNavigation::~CreationKeyboardNavigation() { unmount(); }

void CreationKeyboardNavigation::mount(QWidget* window) {
    if (window_ && window_ == window && filtering_) return;
    // Removes the filter of an earlier window first; a null window therefore just unmounts.
    unmount();
    window_ = window;
    if (!window) return;
    qApp->installEventFilter(this);
    filtering_ = true;
    requestInitialFocus();
}

void CreationKeyboardNavigation::unmount() {
    // The application object may already be gone when this runs from the destructor.
    if (filtering_ && qApp) qApp->removeEventFilter(this);
    filtering_ = false;
    window_ = nullptr;
}

void CreationKeyboardNavigation::registerControl(CreationFocusTarget id, QWidget* control) {
    controls_[id] = control;
    // The first focus may have failed because its control was not there yet, so each registration
    // asks again.
    requestInitialFocus();
}

void CreationKeyboardNavigation::unregister(QWidget* control, CreationFocusTarget id) {
    // A newer control may have taken the place over already.
    if (auto it = controls_.find(id); it != controls_.end() && (it->second == control || !it->second))
        controls_.erase(it);
}

QWidget* CreationKeyboardNavigation::control(CreationFocusTarget id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second.data();
}

bool CreationKeyboardNavigation::available(CreationFocusTarget id) const {
    QWidget* c = control(id);
    if (!c || c->window() != window_.data()) return false;
    // isVisibleTo() also catches a hidden container between the control and its window.
    return c->isEnabled() && !c->isHidden() && c->isVisibleTo(c->window());
}

bool CreationKeyboardNavigation::inputAllowed() const {
    if (!enabled || menuTracking || !window_) return false;
    if (QApplication::activeWindow() != window_.data()) return false;
    // An alert over the sheet takes its own keys.
    if (auto* modal = QApplication::activeModalWidget(); modal && modal != window_.data()) return false;
    return true;
}

void CreationKeyboardNavigation::requestInitialFocus() {
    if (initialFocused_) return;
    std::weak_ptr<int> alive = alive_;
    // Posted, so the focus is set after the current call has finished. The navigation may be
    // destroyed before then, so alive is tested ahead of any member.
    main_.post([this, alive] {
        if (alive.expired() || initialFocused_ || !inputAllowed()) return;
        if (!available(initial_)) return;
        QWidget* c = control(initial_);
        c->setFocus(Qt::OtherFocusReason);
        // Records whether the focus really arrived; if not, the next mount, registration or window
        // activation tries again.
        initialFocused_ = c->hasFocus();
    });
}

std::vector<QWidget*> CreationKeyboardNavigation::availableControls() const {
    std::vector<QWidget*> out;
    for (auto id : kOrder)
        if (available(id)) out.push_back(control(id));
    return out;
}

int CreationKeyboardNavigation::focusedIndex(const std::vector<QWidget*>& controls) const {
    QWidget* focus = QApplication::focusWidget();
    // A control also counts as focused when the focus sits on a child inside it; -1 means the
    // focus is elsewhere.
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i] == focus || (focus && controls[i]->isAncestorOf(focus))) return static_cast<int>(i);
    return -1;
}

void CreationKeyboardNavigation::press(QWidget* control) {
    // click() emits clicked, so changed runs just as for the mouse. Other controls, such as text
    // fields, are left alone.
    if (auto* box = dynamic_cast<QCheckBox*>(control)) box->click();
    else if (auto* popup = dynamic_cast<QComboBox*>(control)) popup->showPopup();
}

bool CreationKeyboardNavigation::handle(const KeyEvent& event, bool perform) {
    if (!inputAllowed()) return false;
    // The focus may be any library's widget (a web page's has no type
    // information to cast by): only the sheet's own controls are looked at.
    QWidget* focus = QApplication::focusWidget();
    for (const auto& [id, control] : controls_)
        if (focus && control == focus)
            if (auto* field = dynamic_cast<CreationTextField*>(control.data()); field && field->composing()) return false;
    // Past this point no registered text field is composing: those keys go to the input method, so
    // Return ends a composition and does not submit the sheet.
    const auto decision = decide(event);
    switch (decision.command) {
        case Command::none: return false;
        case Command::activate: {
            // A shortcut whose control is disabled, hidden or absent is not claimed and stays free
            // for others.
            if (!available(*decision.target)) return false;
            if (!perform) return true;
            QWidget* c = control(*decision.target);
            c->setFocus(Qt::ShortcutFocusReason);
            press(c);
            return true;
        }
        case Command::reload:
            if (!reload) return false;
            // The dry run claims the key whenever a handler is set; on the real press reload()
            // itself decides whether the event is consumed.
            return perform ? reload() : true;
        case Command::next:
        case Command::previous: {
            const auto list = availableControls();
            if (list.empty()) return false;
            if (!perform) return true;
            const int n = static_cast<int>(list.size());
            const int i = focusedIndex(list);
            const bool forward = decision.command == Command::next;
            // Wraps at both ends: with three controls Tab goes from 2 to 0, and back from 0 gives
            // (0 - 1 + 3) % 3 = 2; without the + n the remainder would be -1. From outside, Tab
            // enters at the first control and Shift with Tab at the last.
            const int to = i < 0 ? (forward ? 0 : n - 1) : (forward ? (i + 1) % n : (i - 1 + n) % n);
            list[to]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            if (auto* line = dynamic_cast<QLineEdit*>(list[to])) line->selectAll();
            return true;
        }
        case Command::submit:
            // Return is consumed even with no submit handler set, and the same holds for Escape
            // below.
            if (perform && submit) submit();
            return true;
        case Command::cancel:
            if (perform && cancel) cancel();
            return true;
        case Command::press: {
            const auto list = availableControls();
            const int i = focusedIndex(list);
            // In a text field Space is a character to type, so it passes through.
            if (i < 0 || dynamic_cast<QLineEdit*>(list[i])) return false;
            // A held Space is still consumed but presses once, or a checkbox would flip with each
            // repeat.
            if (perform && !event.isRepeat) press(list[i]);
            return true;
        }
    }
    return false;
}

VELMAR_ANY_QOBJECT bool CreationKeyboardNavigation::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // inputAllowed() needs the window to be active, so a first focus that came too early gets
    // another chance here.
    if (type == QEvent::WindowActivate && watched == window_.data()) {
        requestInitialFocus();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    auto* widget = VelmarQtPlatform::anyWidget(watched);
    if (!widget || !window_ || widget->window() != window_.data()) return false;
    // Each press reaches the filter once per widget on its way up; only
    // the first receiver, the focus widget, decides.
    if (QApplication::focusWidget() && widget != QApplication::focusWidget()) return false;
    // The cast holds because only KeyPress and ShortcutOverride get this far, and both are
    // QKeyEvent.
    const auto translated = VelmarQtPlatform::KeyEventTranslator::translate(*static_cast<QKeyEvent*>(event));
    if (!translated) return false;
    if (type == QEvent::ShortcutOverride) {
        // Claimed here, so no shortcut of the window takes a key the sheet uses.
        if (!handle(*translated, false)) return false;
        // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which comes
        // back here to be performed.
        event->accept();
        return true;
    }
    if (!handle(*translated, true)) return false;
    // Accepted, or the press would travel on to the parents.
    event->accept();
    return true;
}

}  // namespace Velmarix

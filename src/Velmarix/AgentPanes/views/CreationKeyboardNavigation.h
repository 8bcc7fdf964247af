#pragma once
// The keyboard driver of a creation sheet: Tab and Shift+Tab move between
// the registered controls, Return submits, Escape cancels, Space presses
// the focused checkbox or popup, Super+D/1/2/3 jump to a control and
// Super+R reloads the model list. One application event filter looks at
// the key presses (and their shortcut overrides) of the mounted window only.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VelmarPlatform/Executor.h"
#include "VelmarQtPlatform/KeyEvent.h"

namespace Velmarix {

// The places that can take the focus; the order is the Tab order.
enum class CreationFocusTarget { name, projectDefault, harness, engine, model };

class CreationKeyboardNavigation;

// A switch that the navigation can focus and press.
class CreationCheckbox : public QCheckBox {
public:
    CreationCheckbox(CreationKeyboardNavigation& keyboard, CreationFocusTarget id, std::function<void(std::string)> changed,
                     QWidget* parent = nullptr);
    ~CreationCheckbox() override;
    // The label, the state and the registration, on every update.
    void update(const QString& label, bool checked);

private:
    CreationKeyboardNavigation& keyboard_;
    CreationFocusTarget id_;
};

// A popup whose items carry their value as item data; `menuTracking`
// follows its popup.
class CreationPopup : public QComboBox {
public:
    using Options = std::vector<std::pair<std::string, std::string>>;  // value, title
    CreationPopup(CreationKeyboardNavigation& keyboard, CreationFocusTarget id, std::function<void(std::string)> changed,
                  QWidget* parent = nullptr);
    ~CreationPopup() override;
    // Items are rebuilt only when their values or titles differ; a value
    // that names no option leaves the selection as it is.
    void update(const QString& label, const std::string& selected, const Options& options);
    int rebuilds() const { return rebuilds_; }
    void showPopup() override;
    void hidePopup() override;

private:
    CreationKeyboardNavigation& keyboard_;
    CreationFocusTarget id_;
    bool filling_ = false;
    int rebuilds_ = 0;
};

// A one-line field that remembers whether an input method is composing.
class CreationTextField : public QLineEdit {
public:
    CreationTextField(CreationKeyboardNavigation& keyboard, CreationFocusTarget id, std::function<void(std::string)> changed,
                      QWidget* parent = nullptr);
    ~CreationTextField() override;
    void update(const QString& label, const std::string& text);
    bool composing() const { return !preedit_.isEmpty(); }

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    CreationKeyboardNavigation& keyboard_;
    CreationFocusTarget id_;
    QString preedit_;
};

class CreationKeyboardNavigation : public QObject {
public:
    // What a key asks for, by the key table alone.
    enum class Command { none, activate, reload, next, previous, submit, cancel, press };
    struct Decision {
        Command command = Command::none;
        std::optional<CreationFocusTarget> target;  // for activate
        bool operator==(const Decision&) const = default;
    };
    static Decision decide(const VelmarQtPlatform::KeyEvent& event);

    CreationKeyboardNavigation(CreationFocusTarget initial, VelmarPlatform::Executor& main);
    ~CreationKeyboardNavigation() override;

    void mount(QWidget* window);
    void unmount();
    QWidget* window() const { return window_; }

    // Every update of a control registers it and asks for the initial focus.
    void registerControl(CreationFocusTarget id, QWidget* control);
    void unregister(QWidget* control, CreationFocusTarget id);
    QWidget* control(CreationFocusTarget id) const;
    bool available(CreationFocusTarget id) const;
    void requestInitialFocus();
    bool initialFocused() const { return initialFocused_; }

    bool enabled = true;
    bool menuTracking = false;
    std::function<void()> submit, cancel;
    std::function<bool()> reload;

    // True when the key was used; the event filter swallows it then. With
    // `perform` false nothing is done and the answer is what a press would
    // do (the shortcut override asks first; a reload counts when set).
    bool handle(const VelmarQtPlatform::KeyEvent& event, bool perform = true);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inputAllowed() const;
    std::vector<QWidget*> availableControls() const;
    int focusedIndex(const std::vector<QWidget*>& controls) const;
    static void press(QWidget* control);

    CreationFocusTarget initial_;
    VelmarPlatform::Executor& main_;
    std::map<CreationFocusTarget, QPointer<QWidget>> controls_;
    QPointer<QWidget> window_;
    bool filtering_ = false;
    bool initialFocused_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Velmarix

#pragma once
// The push button of the notification views: a plain, bordered or
// prominent button that shows the label view it is given, speaks its
// accessibility label and honours the disabled state around it. Inside the
// notification sidebar (an ancestor holds a `NotificationButtonScope`) it
// takes part in the sidebar's keyboard navigation: it registers under its
// focus identity, starts the navigation when pressed, draws its pressed
// highlight and its focus ring itself, and takes focus only while enabled.
#include <QAbstractButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelmarCore/UUID.h"
#include "Velmarix/Notifications/NotificationKeyboardNavigation.h"

namespace Velmarix {

// The navigation the buttons below a widget register with, and the
// notification whose card they belong to (none for the sidebar's own).
struct NotificationButtonScope {
    NotificationKeyboardNavigation* keyboard = nullptr;
    std::optional<VelmarCore::UUID> item;
};

// Puts a scope on `widget` for everything inside it; the nearest holder wins.
void setNotificationButtonScope(QWidget* widget, NotificationButtonScope scope);
// The scope held by the nearest ancestor of `widget` (itself included).
std::optional<NotificationButtonScope> notificationButtonScope(const QWidget* widget);

class NotificationActionButton : public QAbstractButton, public NotificationKeyboardButton {
public:
    enum class Style { plain, bordered, prominent };
    NotificationActionButton(const std::string& id, const QString& accessibilityLabel, Style style,
                             std::function<void()> action, QWidget* label, QWidget* parent = nullptr);
    ~NotificationActionButton() override;
    // The button `object` is, or none, for an object of any library (the
    // focus widget may be a web page's, which has no type to cast by).
    static NotificationActionButton* known(const QObject* object);
    Style style() const { return style_; }
    QWidget* label() const { return label_; }
    const std::string& id() const { return id_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Inside the sidebar: the scope and the identity it registers under.
    const std::optional<NotificationButtonScope>& scope() const { return scope_; }
    std::optional<NotificationFocusID> focusID() const;
    // Looks the scope up again and registers (a row sets its scope after
    // building its children).
    void refreshScope();
    // A tooltip other than the accessibility label.
    void setHelp(const QString& help);

    bool buttonEnabled() const override { return isEnabled(); }
    bool buttonHidden() const override;
    void scrollIntoView() override;
    void performClick() override { click(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    NotificationKeyboardNavigation* navigation() const;
    void registerIfScoped();

    std::string id_;
    Style style_;
    QWidget* label_;
    bool hovered_ = false;
    std::optional<NotificationButtonScope> scope_;
    // Whether the navigation the scope names is still there.
    std::weak_ptr<NotificationKeyboardNavigation*> keyboardAlive_;
    std::optional<NotificationFocusID> registeredAs_;
    QString help_;
};

// A label view of one line of text for the button.
QWidget* notificationButtonText(const QString& text, QWidget* parent = nullptr);

}  // namespace Velmarix

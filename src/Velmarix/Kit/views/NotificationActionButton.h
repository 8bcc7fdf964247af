#pragma once
// The push button of the notification views: a plain, bordered or
// prominent button that shows the label view it is given, speaks its
// accessibility label and honours the disabled state around it. The
// sidebar's own keyboard focus is not part of it.
#include <QAbstractButton>
#include <functional>
#include <string>

namespace Velmarix {

class NotificationActionButton : public QAbstractButton {
public:
    enum class Style { plain, bordered, prominent };
    NotificationActionButton(const std::string& id, const QString& accessibilityLabel, Style style,
                             std::function<void()> action, QWidget* label, QWidget* parent = nullptr);
    Style style() const { return style_; }
    QWidget* label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    Style style_;
    QWidget* label_;
    bool hovered_ = false;
};

// A label view of one line of text for the button.
QWidget* notificationButtonText(const QString& text, QWidget* parent = nullptr);

}  // namespace Velmarix

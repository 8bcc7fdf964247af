#include "Velmarix/Kit/views/NotificationActionButton.h"

#include <QHBoxLayout>
#include <QPainter>

#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

NotificationActionButton::NotificationActionButton(const std::string& id, const QString& accessibilityLabel, Style style,
                                                   std::function<void()> action, QWidget* label, QWidget* parent)
    : QAbstractButton(parent), style_(style), label_(label) {
    setObjectName(QString::fromStdString(id));
    setAccessibleName(accessibilityLabel);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    const int h = style == Style::plain ? 0 : 10, v = style == Style::plain ? 0 : 5;
    layout->setContentsMargins(h, v, h, v);
    if (label) {
        layout->addWidget(label);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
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
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (!isEnabled()) p.setOpacity(0.45);
    switch (style_) {
        case Style::plain:
            if (hovered_ && isEnabled()) {
                p.setPen(Qt::NoPen);
                p.setBrush(Palette::white(isDown() ? 0.08 : 0.05));
                p.drawRoundedRect(r, 8, 8);
            }
            break;
        case Style::bordered:
            p.setPen(QPen(Palette::white(0.18), 1));
            p.setBrush(Palette::white(isDown() ? 0.16 : hovered_ ? 0.12 : 0.08));
            p.drawRoundedRect(r, 6, 6);
            break;
        case Style::prominent:
            p.setPen(Qt::NoPen);
            p.setBrush(isDown() ? Palette::accent().darker(115) : Palette::accent());
            p.drawRoundedRect(r, 6, 6);
            break;
    }
    if (hasFocus()) {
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

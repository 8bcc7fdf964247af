#pragma once
// While cards are moved, replaced or dropped, the keyboard focus of a
// control inside `within` waits on `holder` and comes back to the control
// once it shows again. A focused control that is hidden (a card moved to
// another grid is hidden and shown again) hands the focus on to the next
// control of the chain, and the page's scroll area scrolls that one into
// view: the page would jump by a row or more under the pointer.
#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace Velmarix {

class FocusParking {
public:
    FocusParking(QWidget* holder, QWidget* within) : holder_(holder) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || !holder || (focused != within && !within->isAncestorOf(focused))) return;
        focused_ = focused;
        parked_ = true;
        holder_->setFocus(Qt::OtherFocusReason);
    }
    ~FocusParking() {
        // Unless something else took the focus meanwhile.
        if (!parked_ || !holder_->hasFocus()) return;
        if (focused_ && focused_->isVisible()) focused_->setFocus(Qt::OtherFocusReason);
        else holder_->clearFocus();
    }
    FocusParking(const FocusParking&) = delete;
    FocusParking& operator=(const FocusParking&) = delete;

private:
    QWidget* holder_;
    QPointer<QWidget> focused_;
    bool parked_ = false;
};

}  // namespace Velmarix

#pragma once
// The "line.3.horizontal" handle that starts a drag of an organization
// payload: a project card's and a workspace area's reorder handle.
#include <QLabel>
#include <QMouseEvent>
#include <string>

#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

class DragHandle : public QLabel {
public:
    DragHandle(std::string payload, QSize size, QWidget* parent) : QLabel(parent), payload_(std::move(payload)) {
        setText(symbol("line.3.horizontal"));
        setFixedSize(size);
        setAlignment(Qt::AlignCenter);
        setCursor(Qt::OpenHandCursor);
        setLabelColor(this, Palette::secondaryText());
    }
    const std::string& payload() const { return payload_; }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        dragPlainText(this, payload_);
    }

private:
    std::string payload_;
};

}  // namespace Velmarix

#include "Velmarix/Kit/views/SidewaysScroll.h"

#include <QScrollArea>

namespace Velmarix {

QScrollArea* sidewaysScroll(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // The area turns the content's background on; the page shows through.
    content->setAutoFillBackground(false);
    return scroll;
}

}  // namespace Velmarix

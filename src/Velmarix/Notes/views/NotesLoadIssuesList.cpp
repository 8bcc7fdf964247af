#include "Velmarix/Notes/views/NotesLoadIssuesList.h"

#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

NotesLoadIssuesList::NotesLoadIssuesList(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // As tall as the entries up to the limit; the rest scrolls.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumHeight(maximumHeight);
    viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    stack_ = new QVBoxLayout(content_);
    stack_->setContentsMargins(0, 8, 0, 0);
    stack_->setSpacing(10);
    stack_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWidget(content_);
}

void NotesLoadIssuesList::setEntries(std::vector<Entry> entries) {
    if (entries == entries_) return;
    entries_ = std::move(entries);
    while (auto* item = stack_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& entry : entries_) {
        auto* block = new QWidget(content_);
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        auto* path = plainLabel(entry.path, monospacedFont(11), Palette::primaryText(), block);
        path->setObjectName(QStringLiteral("load-issue-path"));
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(path);
        auto* reason = plainLabel(entry.reason, systemFont(10), Palette::secondaryText(), block);
        reason->setObjectName(QStringLiteral("load-issue-reason"));
        reason->setWordWrap(true);
        column->addWidget(reason);
        stack_->addWidget(block);
    }
    updateGeometry();
}

QSize NotesLoadIssuesList::sizeHint() const {
    const int width = viewport()->width();
    auto* layout = content_->layout();
    const int height = width > 0 && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                                : layout->totalSizeHint().height();
    return {content_->sizeHint().width(), std::min(height, maximumHeight)};
}

QSize NotesLoadIssuesList::minimumSizeHint() const { return {0, sizeHint().height()}; }

void NotesLoadIssuesList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Wrapped reasons take another height at another width.
    if (event->oldSize().width() != event->size().width()) updateGeometry();
}

}  // namespace Velmarix

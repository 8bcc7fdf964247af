#include "Velmarix/Notes/views/NotesLoadIssuesList.h"

#include <QEvent>
#include <QLabel>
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
    // Entries across the whole width, each as tall as its wrapped reason
    // needs there; spare height stays below the last.
    stack_ = new QVBoxLayout(content_);
    stack_->setContentsMargins(0, 8, 0, 0);
    stack_->setSpacing(10);
    stack_->addStretch(1);
    setWidget(content_);
    // The box's height follows the entries' own: new entries, other texts.
    content_->installEventFilter(this);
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
        block->setObjectName(QStringLiteral("load-issue"));
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        auto* path = plainLabel(entry.path, monospacedFont(11), Palette::primaryText(), block);
        path->setObjectName(QStringLiteral("load-issue-path"));
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A long path breaks after its slashes and never widens the entry
        // past the box, where the reasons beside it would be cut.
        // (The policy first: wrapping adds height-for-width to it.)
        path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        path->setWordWrap(true);
        column->addWidget(path);
        auto* reason = plainLabel(entry.reason, systemFont(10), Palette::secondaryText(), block);
        reason->setObjectName(QStringLiteral("load-issue-reason"));
        reason->setWordWrap(true);
        column->addWidget(reason);
        stack_->addWidget(block);
        // Shown now, not on the next turn of the event loop: until then the
        // box would be measured without it.
        block->show();
    }
    stack_->addStretch(1);
    updateGeometry();
}

bool NotesLoadIssuesList::hasHeightForWidth() const { return true; }

int NotesLoadIssuesList::heightForWidth(int width) const {
    // Without a frame the entries are as wide as the box; once they need a
    // scroll bar the box is at its limit anyway.
    auto* layout = content_->layout();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    return std::min(height, maximumHeight);
}

QSize NotesLoadIssuesList::sizeHint() const {
    const int hint = content_->sizeHint().width();
    return {hint, heightForWidth(width() > 0 ? width() : hint)};
}

QSize NotesLoadIssuesList::minimumSizeHint() const { return {0, sizeHint().height()}; }

bool NotesLoadIssuesList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace Velmarix

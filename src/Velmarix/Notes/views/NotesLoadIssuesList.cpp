#include "Velmarix/Notes/views/NotesLoadIssuesList.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "Velmarix/Kit/views/LazyStack.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

namespace {

constexpr int topPadding = 8;
constexpr int entrySpacing = 10;
constexpr int lineSpacing = 3;

QFont pathFont() { return monospacedFont(11); }
QFont reasonFont() { return systemFont(10); }

}  // namespace

NotesLoadIssuesList::NotesLoadIssuesList(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // As tall as the entries up to the limit; the rest scrolls.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumHeight(maximumHeight);
    viewport()->setAutoFillBackground(false);
    estimate_ = QFontMetrics(pathFont()).height() + lineSpacing + QFontMetrics(reasonFont()).height();
    stack_ = new LazyStack(
        this, [this](const std::string& key) { return makeEntry(key); }, [this](const std::string&) { return estimate_; });
    stack_->setAutoFillBackground(false);
    // Entries across the whole width, each as tall as its wrapped texts
    // need there.
    stack_->setMargins(0, topPadding, 0, 0);
    stack_->setSpacing(entrySpacing);
    // The box's height follows the stack's: entries made, other texts, another width.
    stack_->installEventFilter(this);
}

QWidget* NotesLoadIssuesList::content() const { return stack_; }

std::vector<QWidget*> NotesLoadIssuesList::madeEntries() const { return stack_->madeRows(); }

void NotesLoadIssuesList::setEntries(std::vector<Entry> entries) {
    if (entries == entries_) return;
    entries_ = std::move(entries);
    // Entries are known by their place; the texts are part of the key, so an
    // entry whose texts changed (another language) is made anew.
    keys_.clear();
    indexOf_.clear();
    keys_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::string key = std::to_string(i);
        key += '\n';
        key += entries_[i].path.toStdString();
        key += '\n';
        key += entries_[i].reason.toStdString();
        indexOf_.emplace(key, i);
        keys_.push_back(std::move(key));
    }
    stack_->setKeys(keys_);
    updateGeometry();
}

QWidget* NotesLoadIssuesList::makeEntry(const std::string& key) {
    const auto found = indexOf_.find(key);
    if (found == indexOf_.end()) return nullptr;
    const Entry& entry = entries_[found->second];
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("load-issue"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(lineSpacing);
    auto* path = plainLabel(entry.path, pathFont(), Palette::primaryText(), block);
    path->setObjectName(QStringLiteral("load-issue-path"));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path breaks after its slashes and never widens the entry
    // past the box, where the reasons beside it would be cut.
    // (The policy first: wrapping adds height-for-width to it.)
    path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    path->setWordWrap(true);
    column->addWidget(path);
    auto* reason = plainLabel(entry.reason, reasonFont(), Palette::secondaryText(), block);
    reason->setObjectName(QStringLiteral("load-issue-reason"));
    reason->setWordWrap(true);
    column->addWidget(reason);
    return block;
}

bool NotesLoadIssuesList::hasHeightForWidth() const { return true; }

int NotesLoadIssuesList::heightForWidth(int width) const {
    // Without a frame the entries are as wide as the box less its scroll
    // bar, once they need one. Entries not made yet count at their
    // estimate, made ones at the height they have at that width (wrapping
    // their texts anew only for another width), and only until the limit.
    const auto& keys = stack_->keys();
    if (keys.empty()) return 0;
    const int inner = std::max(width - (this->width() - viewport()->width()), 1);
    int height = topPadding - entrySpacing;
    for (const auto& key : keys) {
        height += entrySpacing;
        if (auto* row = stack_->row(key)) {
            if (row->width() == inner) {
                height += row->height();
            } else {
                const int measured = row->hasHeightForWidth() ? row->heightForWidth(inner) : -1;
                height += measured >= 0 ? measured : row->sizeHint().height();
            }
        } else {
            height += estimate_;
        }
        if (height >= maximumHeight) return maximumHeight;
    }
    return height;
}

QSize NotesLoadIssuesList::sizeHint() const {
    return {fontMetrics().height() * 12, heightForWidth(width() > 0 ? width() : fontMetrics().height() * 12)};
}

QSize NotesLoadIssuesList::minimumSizeHint() const { return {0, sizeHint().height()}; }

bool NotesLoadIssuesList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == stack_ && event->type() == QEvent::Resize) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace Velmarix

// Find in the buffer, scroll-back included, from the host or the view's own find bar.
#include <QLineEdit>

#include <mutex>

#include "Tessaly/screen/SearchService.h"
#include "Tessaly/screen/SelectionService.h"
#include "TessalyView/TerminalFindBarView.h"
#include "TessalyView/TerminalView.h"

namespace TessalyView {

namespace {
std::mutex findMutex;
std::optional<std::string>& findText() {
    static std::optional<std::string> text;
    return text;
}
}  // namespace

std::optional<std::string> FindPasteboard::string() {
    std::lock_guard lock(findMutex);
    return findText();
}
void FindPasteboard::setString(const std::string& text) {
    std::lock_guard lock(findMutex);
    findText() = text;
}
void FindPasteboard::clear() {
    std::lock_guard lock(findMutex);
    findText().reset();
}

bool TerminalView::findStep(const std::string& term, const Tessaly::SearchOptions& options, bool scrollToResult,
                            bool next) {
    if (!search_ || !selection_) return false;
    if (selection_->active()) {
        Tessaly::Position a = selection_->start(), b = selection_->end();
        if (b.row < a.row || (b.row == a.row && b.col < a.col)) std::swap(a, b);
        search_->lastSelection = Tessaly::SearchSelection{a, b};
    } else {
        search_->lastSelection.reset();
    }
    auto result = next ? search_->findNext(term, options) : search_->findPrevious(term, options);
    if (!result) {
        if (selection_->active()) selection_->selectNone();
        return false;
    }
    const int64_t w = std::max<int64_t>(terminal_->cols(), 1);
    const int64_t k = result->row * w + result->col + result->size;
    const Tessaly::Position start{result->col, result->row};
    const Tessaly::Position end = result->size == 0 ? start : Tessaly::Position{k % w, k / w};
    selection_->setSelection(start, end);
    if (scrollToResult) scrollToReveal(result->row);
    return true;
}

bool TerminalView::findNext(const std::string& term, const Tessaly::SearchOptions& options, bool scrollToResult) {
    return findStep(term, options, scrollToResult, true);
}
bool TerminalView::findPrevious(const std::string& term, const Tessaly::SearchOptions& options, bool scrollToResult) {
    return findStep(term, options, scrollToResult, false);
}

void TerminalView::clearSearch() {
    search_->reset();
    if (selection_->active()) selection_->selectNone();
}

SearchMatchSummary TerminalView::searchMatchSummary(const std::string& term, const Tessaly::SearchOptions& options,
                                                    int64_t limit) {
    if (!search_) return {};
    const auto all = search_->findAll(term, options, limit);
    SearchMatchSummary summary{0, static_cast<int64_t>(all.size())};
    if (const auto& last = search_->lastResult) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].col == last->col && all[i].row == last->row) {
                summary.index = static_cast<int64_t>(i) + 1;
                break;
            }
    }
    return summary;
}

void TerminalView::scrollToReveal(int64_t row) {
    auto& buffer = terminal_->buffer();
    if (buffer.rows() <= 0 || terminal_->isCurrentBufferAlternate()) return;
    if (buffer.yDisp() <= row && row <= buffer.yDisp() + terminal_->rows() - 1) return;
    scrollTo(std::min(maximumScrollOffset(), std::max<int64_t>(row - terminal_->rows() / 2, 0)), true);
}

void TerminalView::performFindPanelAction(int tag) {
    switch (tag) {
        case 1: showFindBar(true); break;
        case 2: performFind(true); break;
        case 3: performFind(false); break;
        case 7:
            setFindPasteboardFromSelection();
            showFindBar(true);
            break;
        default: break;
    }
}

void TerminalView::performTextFinderAction(int tag) {
    if (tag == 11) {
        if (findBar_) findBar_->hide();
        setFocus(Qt::OtherFocusReason);
        return;
    }
    performFindPanelAction(tag);
}

void TerminalView::performFind(bool next) {
    std::optional<std::string> text;
    if (findBar_ && !findBar_->isHidden()) text = findBar_->searchField->text().toStdString();
    else text = FindPasteboard::string();
    if (!text || text->empty()) return;
    FindPasteboard::setString(*text);
    const Tessaly::SearchOptions options = findBar_ ? findBar_->options() : Tessaly::SearchOptions{};
    if (next) findNext(*text, options, true);
    else findPrevious(*text, options, true);
}

void TerminalView::setFindPasteboardFromSelection() {
    const std::string text = selection_->getSelectedText();
    if (!text.empty()) FindPasteboard::setString(text);
}

TerminalFindBarView& TerminalView::ensureFindBar() {
    if (findBar_) return *findBar_;
    findBar_ = new TerminalFindBarView(this);
    findBar_->hide();
    std::weak_ptr<bool> alive = alive_;
    auto guard = [alive] {
        auto a = alive.lock();
        return a && *a;
    };
    findBar_->onSearchChanged = [this, guard](const std::string& text) { if (guard()) handleFindBarSearchChanged(text); };
    findBar_->onFindNext = [this, guard] { if (guard()) performFind(true); };
    findBar_->onFindPrevious = [this, guard] { if (guard()) performFind(false); };
    findBar_->onClose = [this, guard] {
        if (!guard()) return;
        findBar_->hide();
        setFocus(Qt::OtherFocusReason);
    };
    findBar_->onOptionsChanged = [this, guard](const Tessaly::SearchOptions& options) {
        if (!guard()) return;
        findBarOptions = options;
        if (!findBarTerm.empty()) findNext(findBarTerm, options, true);
    };
    layoutChildren();
    return *findBar_;
}

void TerminalView::showFindBar(bool prefillSelection) {
    TerminalFindBarView& bar = ensureFindBar();
    bar.show();
    bar.raise();
    layoutChildren();
    std::optional<std::string> text;
    if (prefillSelection) {
        const std::string selected = selection_->active() ? selection_->getSelectedText() : std::string();
        if (!selected.empty()) text = selected;
    }
    if (!text) text = FindPasteboard::string();
    if (text) {
        // Setting the field reports the change itself; report it once.
        const QSignalBlocker blocker(bar.searchField);
        bar.searchField->setText(QString::fromStdString(*text));
        handleFindBarSearchChanged(*text);
    }
    if (window()) bar.searchField->setFocus(Qt::OtherFocusReason);
}

void TerminalView::handleFindBarSearchChanged(const std::string& text) {
    findBarTerm = text;
    if (!text.empty()) {
        FindPasteboard::setString(text);
        findNext(text, findBarOptions, true);
    } else {
        clearSearch();
    }
}

}  // namespace TessalyView

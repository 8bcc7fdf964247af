// The terminal's surface towards the view and the process: dirty-row ranges,
// synchronized output, resizing, scroll-back changes and payload collection.
#include <chrono>

#include "Tessaly/Terminal.h"

namespace Tessaly {

// Replaces both ranges outright instead of widening them. The second is the first shifted by the
// scroll position: with yDisp at 100 and 24 rows they become 0 to 24 and 100 to 124.
void Terminal::updateFullScreen() {
    refreshStart_ = 0;
    refreshEnd_ = rows_;
    scrollInvariantRefreshStart_ = buffer_->yDisp();
    scrollInvariantRefreshEnd_ = buffer_->yDisp() + rows_;
}

void Terminal::refresh(int64_t startRow, int64_t endRow) {
    updateRange(startRow);
    updateRange(endRow);
}

// INT64_MAX with -1 marks an empty range, as set by clearUpdateRange; both halves must match
// before nullopt is returned.
std::optional<std::pair<int64_t, int64_t>> Terminal::getUpdateRange() const {
    if (refreshStart_ == INT64_MAX && refreshEnd_ == -1) return std::nullopt;
    return std::pair{refreshStart_, refreshEnd_};
}

std::optional<std::pair<int64_t, int64_t>> Terminal::getScrollInvariantUpdateRange() const {
    if (scrollInvariantRefreshStart_ == INT64_MAX && scrollInvariantRefreshEnd_ == -1) return std::nullopt;
    return std::pair{scrollInvariantRefreshStart_, scrollInvariantRefreshEnd_};
}

void Terminal::clearUpdateRange() {
    refreshStart_ = INT64_MAX;
    refreshEnd_ = -1;
    scrollInvariantRefreshStart_ = INT64_MAX;
    scrollInvariantRefreshEnd_ = -1;
}

std::pair<int64_t, int64_t> Terminal::getCursorLocation() const { return {buffer_->x(), buffer_->y()}; }

int64_t Terminal::getTopVisibleRow() const { return buffer_->yDisp(); }

// Sizes are clamped to the minimums before the comparison, so a request below them on a terminal
// already that small does nothing.
void Terminal::resize(int64_t newCols, int64_t newRows) {
    newCols = std::max<int64_t>(newCols, MINIMUM_COLS);
    newRows = std::max<int64_t>(newRows, MINIMUM_ROWS);
    if (newCols == cols_ && newRows == rows_) return;
    // Runs while rows_ still holds the old height, so the repaint it marks and its delegate call
    // come before any size change.
    endSynchronizedOutput();
    const int64_t oldCols = cols_;
    resizeBuffers(newCols, newRows);
    // If the normal buffer did not take the new size, cols_, rows_ and options_ keep their old
    // values; synchronized output has still been ended.
    if (normalBuffer_->cols() != newCols || normalBuffer_->rows() != newRows) return;
    cols_ = newCols;
    rows_ = newRows;
    options_.cols = newCols;
    options_.rows = newRows;
    normalBuffer_->setupTabStops(oldCols, tabStopWidth);
    altBuffer_->setupTabStops(oldCols, tabStopWidth);
    updateRange(0);
    updateRange(rows_ - 1);
}

void Terminal::clearScrollback() {
    // Counted before the clear, since the selection shift must span the old lines: with 124 lines
    // and 100 dropped, it covers rows 0 to 123 and moves by 100.
    const int64_t count = normalBuffer_->lines().count();
    const int64_t dropped = normalBuffer_->clearScrollback();
    if (dropped > 0 && !isCurrentBufferAlternate()) adjustSelectionsForInPlaceScroll(0, count - 1, dropped);
    updateRange(0);
    updateRange(rows_ - 1);
}

// An empty value reaches the buffer as it is, but is recorded in options_ as 0.
void Terminal::changeScrollback(std::optional<int64_t> lines) {
    normalBuffer_->changeHistorySize(lines);
    options_.scrollback = lines.value_or(0);
    updateRange(0);
    updateRange(rows_ - 1);
}

// The flag can outlive its deadline until honourDeadlines or the timer clears it, so both are
// tested here.
bool Terminal::synchronizedOutputActive() const {
    return synchronizedOutputActive_ && now() < synchronizedOutputDeadline_;
}

// The scheduler's clock comes first, so that deadlines are measured on the same clock that runs
// the timer.
Scheduler::Clock::time_point Terminal::now() const {
    if (scheduler_) return scheduler_->now();
    return clock_ ? clock_() : Scheduler::Clock::now();
}

void Terminal::honourDeadlines() {
    if (synchronizedOutputActive_ && now() >= synchronizedOutputDeadline_) endSynchronizedOutput();
}

void Terminal::endSynchronizedOutput() {
    if (!synchronizedOutputActive_) return;
    // Cleared before the delegate is called, so a nested call returns early and
    // synchronizedOutputActive already answers false.
    synchronizedOutputActive_ = false;
    // A scheduled check stays: it finds the mode off, or set again and
    // waits for the new deadline, so frames never schedule one each.
    updateRange(0);
    updateRange(rows_ - 1);
    if (tdel_) tdel_->synchronizedOutputChanged(*this, false);
}

// Needs a non-null scheduler_. The callback holds only a weak reference, and gives up if that has
// expired or the Terminal pointer inside is null.
void Terminal::armSynchronizedOutputTimer(Scheduler::Clock::duration delay) {
    std::weak_ptr<Terminal*> weak = self_;
    synchronizedOutputTimer_ = scheduler_->schedule(delay, [weak] {
        auto self = weak.lock();
        if (!self || !*self) return;
        Terminal& t = **self;
        // Emptied first, because scheduleSynchronizedOutputTimeout arms a new check only when no
        // timer is held.
        t.synchronizedOutputTimer_.reset();
        if (!t.synchronizedOutputActive_) return;
        // With a one-second timeout armed at 0 s and renewed at 0.4 s, the check at 1.0 s finds
        // 0.4 s left and arms itself for that long.
        const auto left = t.synchronizedOutputDeadline_ - t.now();
        // Set again since this check was armed: wait for the new deadline.
        if (left > Scheduler::Clock::duration::zero()) return t.armSynchronizedOutputTimer(left);
        t.endSynchronizedOutput();
    });
}

// Each call moves the deadline, but a pending check is reused. Without a scheduler no check is
// armed, and expiry is acted on through honourDeadlines.
void Terminal::scheduleSynchronizedOutputTimeout() {
    const auto timeout = std::chrono::duration_cast<Scheduler::Clock::duration>(
        std::chrono::duration<double>(synchronizedOutputTimeoutSeconds));
    synchronizedOutputDeadline_ = now() + timeout;
    if (scheduler_ && !synchronizedOutputTimer_) armSynchronizedOutputTimer(timeout);
}

// Marks the codes still in use, then releases the rest. With payloadCodes 3, 5 and 8, a cell
// holding 3 and the current hyperlink holding 8, only 5 is released. Both buffers are scanned in
// full, history included, because the hidden one can still refer to a payload.
void Terminal::garbageCollectPayload() {
    if (payloadCodes.empty()) return;
    std::set<uint16_t> live;
    // The current hyperlink may not be in any cell yet, so it is kept explicitly.
    if (auto atom = resolvedHyperlinkAtom()) live.insert(atom->code);
    for (Buffer* buf : {normalBuffer_.get(), altBuffer_.get()}) {
        auto& lines = buf->lines();
        for (int64_t row = 0; row < lines.count(); ++row) {
            const BufferLine* line = lines.peek(row);
            if (!line) continue;
            for (int64_t i = 0; i < line->count(); ++i) {
                const uint16_t code = (*line)[i].payload.code;
                if (code != 0) live.insert(code);
            }
        }
    }
    // Gathered separately, as erasing from payloadCodes inside the range loop could invalidate its
    // iterator.
    std::vector<uint16_t> dead;
    for (uint16_t code : payloadCodes)
        if (!live.contains(code)) dead.push_back(code);
    if (dead.empty()) return;
    context_->atoms().release(dead);
    for (uint16_t code : dead) payloadCodes.erase(code);
}

// The delegate hears only of real changes; the flag is updated before it is called.
void Terminal::showCursor() {
    if (!cursor.cursorHidden) return;
    cursor.cursorHidden = false;
    if (tdel_) tdel_->showCursor(*this);
}

void Terminal::hideCursor() {
    if (cursor.cursorHidden) return;
    cursor.cursorHidden = true;
    if (tdel_) tdel_->hideCursor(*this);
}

// Unlike the cursor calls, this notifies the delegate even when the text is unchanged.
void Terminal::setTitle(const std::string& text) {
    titles.terminalTitle = text;
    if (tdel_) tdel_->setTerminalTitle(*this, text);
}

void Terminal::setIconTitle(const std::string& text) {
    titles.iconTitle = text;
    if (tdel_) tdel_->setTerminalIconTitle(*this, text);
}

}  // namespace Tessaly

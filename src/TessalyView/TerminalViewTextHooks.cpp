// Alt-hover probing of the host's text hooks, and Alt-clicks on a match.
#include <QToolTip>

#include <cmath>

#include "TessalyView/TerminalTextHookState.h"
#include "TessalyView/TerminalView.h"

namespace TessalyView {

namespace {

// Only these four modifiers count, so the keypad flag does not spoil an Alt press, while Alt+Shift
// is refused.
bool altAlone(Qt::KeyboardModifiers m) {
    const auto relevant = m & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return relevant == Qt::AltModifier;
}

bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// The offset takes part, so moving to another character of the same text is a new hit and gets a
// fresh probe.
bool sameTextHookHit(const Tessaly::TerminalTextHookHit& a, const Tessaly::TerminalTextHookHit& b) {
    return a.text == b.text && a.utf16Offset == b.utf16Offset && a.buffer == b.buffer && a.cells == b.cells;
}

// Checks the host's answer against the probed text and turns it into one column span per row,
// sorted by row. The caller treats nullopt as no match; an empty vector still counts as a match,
// with nothing to highlight.
std::optional<std::vector<Tessaly::LinkMatch::RowRange>> textHookRanges(const Tessaly::TerminalTextHookHit& hit,
                                                                          const TerminalTextHookMatch& match) {
    const TextRange r = match.range;
    const auto n = static_cast<int64_t>(hit.text.size());
    if (r.location < 0 || r.length < 1 || r.location == TextRange::kNotFound) return std::nullopt;
    // Subtracting avoids an overflowing sum for a huge length. With 10 units of text, location 8
    // and length 3, 10 - 8 = 2 is less than 3 and the range is refused.
    if (n < r.location || n - r.location < r.length) return std::nullopt;
    // The range must contain the probed unit: location 4 and length 5 accept offsets 4 to 8.
    if (hit.utf16Offset < r.location || hit.utf16Offset - r.location >= r.length) return std::nullopt;
    const int64_t end = r.location + r.length;
    // Neither edge may split a surrogate pair. An end equal to n has no unit to inspect.
    if (r.location < n && isLowSurrogate(hit.text[static_cast<size_t>(r.location)])) return std::nullopt;
    if (end < n && isLowSurrogate(hit.text[static_cast<size_t>(end)])) return std::nullopt;
    if (match.token.empty()) return std::nullopt;
    std::vector<Tessaly::LinkMatch::RowRange> out;
    for (const auto& cell : hit.cells) {
        const int64_t a = cell.utf16Range.location, b = a + cell.utf16Range.length;
        // Both ranges are half-open: a cell covering 4 to 6 does not touch a match starting at 6,
        // since max 6 >= min 6.
        if (std::max(a, r.location) >= std::min(b, end)) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& x) { return x.row == cell.row; });
        if (it == out.end()) {
            out.push_back({cell.row, cell.columns});
        } else {
            // Cells of one row widen a single span, so columns lying between them are highlighted
            // too.
            it->range.lowerBound = std::min(it->range.lowerBound, cell.columns.lowerBound);
            it->range.upperBound = std::max(it->range.upperBound, cell.columns.upperBound);
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.row < y.row; });
    return out;
}

void TerminalView::setTextHookProbe(TextHookProbe probe) {
    textHookProbe_ = std::move(probe);
    invalidateTextHooks();
    if (shouldTrackMouse()) startTracking();
    else deregisterTrackingInterest();
}

// The new epoch makes a pending activation or an already resolved press worthless, even if its
// callback still runs.
void TerminalView::invalidateTextHooks() {
    auto& s = *textHookState_;
    ++s.epoch;
    if (s.activation) executor_.cancel(std::exchange(s.activation, 0));
    // A resolved press stays in place, so its drag and release are still consumed, but it can no
    // longer activate. An unresolved one is replayed by clearTextHookHover.
    if (s.press && s.press->resolved) s.press->cancelled = true;
    clearTextHookHover();
}

// Raising the generation makes a late probe answer fail its check. The host hears onTextHookLeft
// only if a probe was still unanswered.
void TerminalView::clearTextHookHover() {
    auto& s = *textHookState_;
    ++s.generation;
    const bool running = std::exchange(s.task, std::nullopt).has_value();
    s.hit.reset();
    s.match.reset();
    s.resolved = false;
    setTextHookHighlight(std::nullopt, std::nullopt);
    if (s.press && !s.press->resolved) replayTextHookPress();
    if (running && onTextHookLeft) onTextHookLeft();
}

void TerminalView::setTextHookHighlight(std::optional<std::vector<Tessaly::LinkMatch::RowRange>> ranges,
                                        std::optional<std::string> title) {
    auto& s = *textHookState_;
    // Old and new ranges both go to the invalidation, so the cells losing the highlight are
    // covered as well as those gaining it.
    if (ranges != s.highlightRanges) {
        auto old = std::exchange(s.highlightRanges, std::move(ranges));
        invalidateLinkHighlight(old, s.highlightRanges);
        queuePendingDisplay();
    }
    const QString tip = title ? QString::fromStdString(*title) : QString();
    if (toolTip() != tip) setToolTip(tip);
}

// Returns true only once the probe has answered with a usable match. The point and modifiers are
// kept even when not eligible, because a later answer uses them to update the cursor.
bool TerminalView::textHookPointer(QPointF location, Qt::KeyboardModifiers modifiers, bool eligible) {
    auto& s = *textHookState_;
    s.point = location;
    s.modifiers = modifiers;
    if (eligible && textHookProbe_ && altAlone(modifiers)) {
        const MouseHit mouse = calculateMouseHit(location);
        if (auto hit = terminal_->links().textHookHit(mouse.grid)) {
            // The same hit keeps its running probe or its answer; a different one drops the old
            // state before probing again.
            if (!(s.hit && sameTextHookHit(*s.hit, *hit))) {
                clearTextHookHover();
                s.hit = *hit;
                startTextHookProbe(*hit);
            }
            return s.resolved && s.match.has_value();
        }
    }
    if (s.hit || s.task || s.highlightRanges) clearTextHookHover();
    return false;
}

void TerminalView::startTextHookProbe(const Tessaly::TerminalTextHookHit& hit) {
    if (!textHookProbe_) return;
    auto& s = *textHookState_;
    const uint64_t task = ++s.nextTask;
    // Set before the probe is called, since it may answer inside that call and the answer is
    // accepted only for the current task.
    s.task = task;
    const uint64_t generation = s.generation;
    std::weak_ptr<bool> alive = alive_;
    // The probe may answer at once or later; either way on the main thread.
    textHookProbe_(hit.text, hit.utf16Offset, [this, alive, task, generation, hit](std::optional<TerminalTextHookMatch> answer) {
        auto a = alive.lock();
        if (!a || !*a) return;
        auto& s = *textHookState_;
        // An answer counts only while its task, generation and hit are all current; this also
        // discards a second answer, because the first resets the task.
        if (s.task != task || s.generation != generation || !s.hit || !sameTextHookHit(*s.hit, hit)) return;
        s.task.reset();
        s.resolved = true;
        std::optional<std::vector<Tessaly::LinkMatch::RowRange>> ranges;
        if (answer) {
            ranges = textHookRanges(hit, *answer);
            if (!ranges) answer.reset();
        }
        s.match = answer;
        setTextHookHighlight(answer ? ranges : std::nullopt,
                             answer ? std::optional<std::string>(answer->title) : std::nullopt);
        // A press may have been waiting for this answer. With a match it finishes if the button is
        // already up, otherwise on release; without one its events go back to ordinary handling.
        if (s.press && s.press->generation == generation) {
            s.press->resolved = true;
            s.press->match = s.match;
            if (s.match) {
                if (s.press->up) finishTextHookPress();
            } else {
                replayTextHookPress();
            }
        }
        updateLinkPointerCursor(s.point, s.modifiers);
    });
}

// Returns true when the press is held here, and false to let ordinary mouse handling have it.
bool TerminalView::textHookMouseDown(const PointerEvent& event) {
    auto& s = *textHookState_;
    if (s.replaying) return false;
    // A second press within the double-click interval cancels the activation queued by the first
    // click.
    if (s.activation) executor_.cancel(std::exchange(s.activation, 0));
    if (s.press && !s.press->resolved) replayTextHookPress();
    s.press.reset();
    if (event.clickCount != 1 || event.button != Qt::LeftButton || !textHookProbe_ || !altAlone(event.modifiers))
        return false;
    if (!window() || !window()->isActiveWindow() || !pointerIsOverTerminal(event.location)) return false;
    // Starts the probe when no hover came first. It can raise the generation, so the press copies
    // the generation, match and resolved state afterwards.
    textHookPointer(event.location, event.modifiers, true);
    if (!s.hit) return false;
    if (s.resolved && !s.match) return false;
    auto press = std::make_shared<TextHookState::Press>();
    press->down = event;
    press->hit = *s.hit;
    press->generation = s.generation;
    press->epoch = s.epoch;
    press->buffered = {event};
    press->match = s.match;
    press->resolved = s.resolved;
    s.press = press;
    return true;
}

bool TerminalView::textHookMouseDragged(const PointerEvent& event) {
    auto& s = *textHookState_;
    if (s.replaying || !s.press) return false;
    s.press->dragged = true;
    // A resolved press swallows the drag and will not activate. An unresolved one gives up waiting
    // and replays its press and drag, after which later events find no press here.
    if (s.press->resolved) return true;
    s.press->buffered.push_back(event);
    replayTextHookPress();
    return true;
}

bool TerminalView::textHookMouseUp(const PointerEvent& event) {
    auto& s = *textHookState_;
    if (s.replaying || !s.press) return false;
    // Kept in both places while unresolved: up lets a match finish the click, the buffer lets a
    // miss replay the release.
    s.press->up = event;
    if (s.press->resolved) finishTextHookPress();
    else s.press->buffered.push_back(event);
    return true;
}

void TerminalView::replayTextHookPress() {
    auto& s = *textHookState_;
    // Taken out first, so a nested call finds no press and cannot replay it twice.
    auto press = std::exchange(s.press, nullptr);
    if (!press) return;
    // While this is set the three mouse hooks return false, so replayed events are not captured
    // again.
    s.replaying = true;
    for (const PointerEvent& e : press->buffered) {
        switch (e.kind) {
            case PointerEvent::Kind::down: mouseDown(e); break;
            case PointerEvent::Kind::dragged: mouseDragged(e); break;
            case PointerEvent::Kind::up: mouseUp(e); break;
            case PointerEvent::Kind::moved: break;
        }
    }
    s.replaying = false;
}

void TerminalView::finishTextHookPress() {
    auto& s = *textHookState_;
    auto press = std::exchange(s.press, nullptr);
    if (!press) return;
    if (press->cancelled || press->dragged || press->epoch != s.epoch || !press->up || !press->match) return;
    const PointerEvent& up = *press->up;
    if (up.clickCount != 1 || !altAlone(up.modifiers)) return;
    if (!window() || !window()->isActiveWindow() || !pointerIsOverTerminal(up.location)) return;
    // A small slip is tolerated: 3 across and 2 down is about 3.6 and passes, 3 and 3 is about 4.2
    // and fails.
    if (std::hypot(up.location.x() - press->down.location.x(), up.location.y() - press->down.location.y()) > 4.0)
        return;
    // The content may have changed since the press, so it is looked up again. The offset may
    // differ, but textHookRanges must still find it inside the match.
    auto hit = terminal_->links().textHookHit(calculateMouseHit(up.location).grid);
    if (!hit || hit->buffer != press->hit.buffer || hit->text != press->hit.text || hit->cells != press->hit.cells)
        return;
    if (!textHookRanges(*hit, *press->match)) return;
    std::weak_ptr<bool> alive = alive_;
    const uint64_t epoch = s.epoch;
    const TerminalTextHookMatch match = *press->match;
    const QPointF point = up.location;
    QWidget* win = window();
    // Waits out the double-click interval so that a second press can cancel it. The callback runs
    // later and rechecks the view's life, epoch, visibility and window.
    s.activation = executor_.postAfter(doubleClickInterval(), [this, alive, epoch, match, point, win] {
        auto a = alive.lock();
        if (!a || !*a) return;
        auto& s = *textHookState_;
        if (s.epoch != epoch || !isVisible() || window() != win) return;
        s.activation = 0;
        if (onTextHookActivate) onTextHookActivate(match.token, point, *this);
    });
}

}  // namespace TessalyView

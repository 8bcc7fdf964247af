// The pointer: mouse reports, selection gestures, wheel scrolling, links
// and the pointer shape.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStyleHints>
#include <QWheelEvent>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "Tessaly/screen/SelectionService.h"
#include "VelmarQtPlatform/AnyObject.h"
#include "Tessaly/screen/SemanticPromptClickModifiers.h"
#include "Tessaly/bidi/TerminalBidi.h"
#include "Tessaly/graphics/TerminalImages.h"
#include "TessalyView/TerminalTextHookState.h"
#include "TessalyView/TerminalView.h"
#include "VelmarQtPlatform/Clipboard.h"
#include "VelmarQtPlatform/URLOpener.h"

namespace TessalyView {

using Tessaly::Position;
using MouseMode = Tessaly::Terminal::MouseMode;

namespace {

// Either key alone counts as the link modifier. Control is also reported to programs as a modifier
// bit, so the callers decide whether a press belongs to a link before they report it.
bool linkModifierHeld(Qt::KeyboardModifiers m) {
    return m.testFlag(Qt::MetaModifier) || m.testFlag(Qt::ControlModifier);
}

// The modes left out are off and x10. An x10 program gets presses only, without modifier bits and
// without releases, so this test guards both of those wherever reports are built.
bool reportsButtons(MouseMode mode) {
    return mode == MouseMode::vt200 || mode == MouseMode::buttonEventTracking || mode == MouseMode::anyEvent;
}

// The button value of a report for the buttons other than the left one;
// 0 for those that are never reported.
int reportedButton(Qt::MouseButton button) {
    // The result is added to the flags of a press and replaces the low two bits of an SGR release.
    // The zero makes the callers' if statement skip the button altogether.
    if (button == Qt::MiddleButton) return 1;
    if (button == Qt::RightButton) return 2;
    return 0;
}

// Rows to scroll per timer tick, from how many rows the pointer lies beyond the edge. With 24 rows
// on screen, a distance of 1 gives 1, 4 gives 3, 7 gives 10 and 12 gives 24; a screen of fewer
// than 20 rows still jumps by 20.
int64_t autoScrollSpeed(int64_t n, int64_t rows) {
    if (n <= 1) return 1;
    if (n <= 5) return 3;
    if (n <= 9) return 10;
    return std::max<int64_t>(rows, 20);
}

}  // namespace

// ---- hits and reports ----------------------------------------------------------

TerminalView::MouseHit TerminalView::calculateMouseHit(QPointF location) const {
    // Locations have their origin at the bottom-left with y growing upwards, so height() - y is
    // the distance from the top. With a height of 480, cells 20 high and yDisp 100, a location y
    // of 430 is 50 below the top: screen row 2, buffer row 102.
    MouseHit hit;
    auto& buffer = terminal_->buffer();
    const double cw = cellDimension_->width(), ch = cellDimension_->height();
    // The clamps keep a pointer dragged outside the view on an existing column and row. With no
    // lines in the buffer the row becomes 0, so code that indexes the lines still has to check the
    // count.
    hit.grid.col = std::clamp<int64_t>(static_cast<int64_t>(location.x() / cw), 0, terminal_->cols() - 1);
    const int64_t lines = buffer.lines().count();
    hit.grid.row = std::clamp<int64_t>(static_cast<int64_t>((height() - location.y()) / ch) + buffer.yDisp(), 0,
                                       std::max<int64_t>(lines - 1, 0));
    // The column so far is the one seen on screen, while the buffer stores cells in logical order.
    // Selection, links and reports all use the grid column, so it is translated here once for all
    // of them.
    if (bidiHostPolicy_ == BidiHostPolicy::respectTerminal) {
        if (Tessaly::BufferLine* line = terminal_->bufferLine(hit.grid.row)) {
            std::optional<Tessaly::BidiRowLayout> layout;
            const auto source = terminal_->images().bidiTextSource();
            const auto& bidi = line->bidiState();
            // An explicit row takes its direction from its own state and needs a map only when it
            // runs right to left. Other rows are laid out by paragraph, which is skipped when the
            // cheaper mayNeedBidi test rules it out.
            if (bidi.supportMode == Tessaly::BidiSupportMode::explicit_) {
                if (bidi.fallbackDirection == Tessaly::BidiDirection::rightToLeft)
                    layout = Tessaly::TerminalBidi::explicitRightToLeftLayout(hit.grid.row, buffer, terminal_->cols(),
                                                                              source);
            } else if (Tessaly::TerminalBidi::mayNeedBidi(*line, terminal_->cols(), source)) {
                // The font's serial number is part of the request, and the paragraph may cover
                // several rows, so the layout of this row has to be picked out of the result.
                if (auto p = Tessaly::TerminalBidi::paragraphResult(hit.grid.row, buffer, terminal_->cols(), source,
                                                                    fontSet_.normal->serial());
                    p && p->rows.count(hit.grid.row))
                    layout = p->rows.at(hit.grid.row);
            }
            // A column past the end of the map stays as it is. If the map holds 79 at index 0, a
            // hit in the leftmost column becomes logical column 79.
            if (layout && hit.grid.col < static_cast<int64_t>(layout->visualToLogicalCol.size()))
                hit.grid.col = layout->visualToLogicalCol[static_cast<size_t>(hit.grid.col)];
        }
    }
    // Pixel positions count from the top-left of the view and ignore scrolling, unlike the grid
    // row. They come from the pointer itself, so reordering the columns does not change them.
    hit.pixels.col = static_cast<int64_t>(std::clamp(location.x(), 0.0, static_cast<double>(width())));
    hit.pixels.row = static_cast<int64_t>(height() - std::clamp(location.y(), 0.0, static_cast<double>(height())));
    return hit;
}

// Builds the button code of a report: the low two bits are 0 for the left button or 3 for a
// release, and modifiers add 4, 8 and 16. A left press with Shift and Control gives 20. Callers
// add 1 or 2 for another button and 32 for motion.
int TerminalView::encodeMouseEvent(const PointerEvent& event, bool overwriteRelease) const {
    int flags = overwriteRelease || event.kind == PointerEvent::Kind::up ? 3 : 0;
    // In x10 mode the modifiers are left out, so a press there carries the bare button number.
    if (reportsButtons(terminal_->mouseMode())) {
        if (event.modifiers.testFlag(Qt::ShiftModifier)) flags += 4;
        if (event.modifiers.testFlag(Qt::AltModifier)) flags += 8;
        if (event.modifiers.testFlag(Qt::ControlModifier)) flags += 16;
    }
    return flags;
}

void TerminalView::reportMouse(int flags, const MouseHit& hit) {
    // Programs know screen rows, so the scroll offset is taken off the buffer row: row 105 with
    // yDisp 100 is reported as 5. The column and row passed on count from zero.
    const int64_t y = std::clamp<int64_t>(hit.grid.row - terminal_->buffer().yDisp(), 0, terminal_->rows() - 1);
    terminal_->sendEvent(flags, static_cast<int>(hit.grid.col), static_cast<int>(y), static_cast<int>(hit.pixels.col),
                         static_cast<int>(hit.pixels.row));
}

// The encodings that carry a button in their release name it; the older
// ones have only the release code 3.
void TerminalView::reportRelease(int button, const PointerEvent& event, const MouseHit& hit) {
    // The flags come back with 3 in the low bits, which is already the whole answer for the older
    // encodings. The SGR branch below swaps those bits for the real button.
    const int flags = encodeMouseEvent(event, true);
    const auto protocol = terminal_->mouseReporting.mouseProtocol;
    if (protocol != Tessaly::MouseProtocolEncoding::sgr && protocol != Tessaly::MouseProtocolEncoding::sgrPixel) {
        reportMouse(flags, hit);
        return;
    }
    const int64_t y = std::clamp<int64_t>(hit.grid.row - terminal_->buffer().yDisp(), 0, terminal_->rows() - 1);
    const bool pixels = protocol == Tessaly::MouseProtocolEncoding::sgrPixel;
    // With Control held, flags are 19; clearing the low bits gives 16, and the right button makes
    // it 18. The modifier bits survive because only the low two are replaced.
    const std::string code = std::to_string((flags & ~3) | button);
    // Cell coordinates are sent counting from one, so the top-left cell is 1;1. Pixel coordinates
    // go out as calculated. The final "m" marks a release, where a press would end in "M".
    const std::string x = std::to_string(pixels ? hit.pixels.col : hit.grid.col + 1);
    const std::string row = std::to_string(pixels ? hit.pixels.row : y + 1);
    terminal_->sendResponse({terminal_->cc.csi(), "<", code, ";", x, ";", row, "m"});
}

bool TerminalView::reportingApplies(Qt::KeyboardModifiers modifiers) const {
    // Shift lets the user select text while a program has the mouse, unless the terminal says that
    // Shift is captured too. The mouse mode is not looked at here; callers test it themselves.
    const bool shiftOverrides = modifiers.testFlag(Qt::ShiftModifier) && !terminal_->mouseShiftCapture();
    return allowMouseReporting && !shiftOverrides;
}

// ---- press, drag, release ------------------------------------------------------

void TerminalView::mouseDown(const PointerEvent& event) {
    // The text hook is asked first and may take the press for itself. A prompt click still waiting
    // from an earlier release is dropped even then, so it cannot run in the middle of the new
    // gesture.
    if (textHookMouseDown(event)) {
        if (pendingSemanticClick_) executor_.cancel(std::exchange(pendingSemanticClick_, 0));
        return;
    }
    // This is what makes the delay in mouseUp work: the second press of a double click cancels the
    // prompt click that the first one scheduled.
    if (pendingSemanticClick_) executor_.cancel(std::exchange(pendingSemanticClick_, 0));
    didSelectionDrag = false;
    pressOnLinkUnreported_ = false;
    selectionPressCell_.reset();
    pointerPressSnapshot = Tessaly::SemanticPromptPointerSnapshot{};
    // Recorded before the press changes the selection below. A click that merely clears a
    // selection must still be known as such when the delayed prompt click is judged.
    pointerPressSnapshot.selectionWasActive = selection_->active();
    pointerPressSnapshot.didDrag = false;
    pointerPressSnapshot.clickCount = event.clickCount;
    pointerPressSnapshot.pressWasSemanticEligible = false;
    const MouseHit hit = calculateMouseHit(event.location);
    const MouseMode mode = terminal_->mouseMode();
    if (reportingApplies(event.modifiers) && (reportsButtons(mode) || mode == MouseMode::x10)) {
        // A click that opens a highlighted link is not the program's at all.
        if (linkModifierHeld(event.modifiers)) updateHoverLink(hit.grid, true);
        // The highlight has to be brought up to date first, because in the hover modes
        // linkForClick accepts only the link that is highlighted at the moment.
        if (linkModifierHeld(event.modifiers) && linkForClick(hit.grid, true)) {
            // The flag lasts until the release: mouseDragged ignores motion and mouseUp reports
            // nothing, so the program does not see part of a click whose press it was never sent.
            pressOnLinkUnreported_ = true;
            return;
        }
        reportMouse(encodeMouseEvent(event, false), hit);
        return;
    }
    pointerPressSnapshot.pressWasSemanticEligible = true;
    // Set only for presses handled by the view itself. mouseUp relies on that: without a pressed
    // cell it does not extend a selection, so a press sent to the program cannot turn into a local
    // drag at its release.
    selectionPressCell_ = hit.grid;
    if (event.clickCount == 2) {
        selection_->selectWordOrExpression(hit.grid, terminal_->buffer());
    } else if (event.clickCount == 1) {
        // A plain click drops an existing selection and starts none; a new one begins with the
        // first motion. With Shift the existing selection is extended to the clicked cell instead.
        if (selection_->active()) {
            if (event.modifiers.testFlag(Qt::ShiftModifier)) selection_->shiftExtend(hit.grid);
            else selection_->setActive(false);
        }
    } else {
        // Three clicks or more select the whole row, so a fourth quick click keeps the row
        // selected.
        selection_->select(hit.grid.row);
    }
    markWholeViewForDisplay();
}

void TerminalView::mouseDragged(const PointerEvent& event) {
    // The order of these tests matters: the hook comes first, then a press held back for a link,
    // and only then the choice between reporting and selecting.
    if (textHookMouseDragged(event)) return;
    if (pressOnLinkUnreported_) return;
    const MouseHit hit = calculateMouseHit(event.location);
    const MouseMode mode = terminal_->mouseMode();
    if (reportingApplies(event.modifiers) && mode != MouseMode::off) {
        // Motion is the press code plus 32, so a left drag with Shift is sent as 36. Modes without
        // motion reports still end here: the program owns the gesture, and no selection is started
        // behind it.
        if (mode == MouseMode::buttonEventTracking || mode == MouseMode::anyEvent)
            reportMouse(encodeMouseEvent(event, false) + 32, hit);
        return;
    }
    extendSelectionDrag(hit.grid);
    didSelectionDrag = true;
    lastSelectionDragPoint = event.location;
    // Worked out afresh for each motion event. A timer that is already running picks up the new
    // value at its next tick, so moving further out speeds up the scrolling without a restart.
    autoScrollDelta = 0;
    // The row under the pointer, counted from the top of the view and deliberately not clamped.
    // floor keeps a pointer just above the view at -1, where a plain cast would give 0.
    const int64_t d = static_cast<int64_t>(std::floor((height() - event.location.y()) / cellDimension_->height()));
    const int64_t rows = terminal_->rows();
    if (selection_->active()) {
        // The top row itself already scrolls, by 1. At d = -4 the speed is 3 rows, negative
        // because the view moves back. Below, with 24 rows, d = 24 scrolls by 1 and d = 30 by 10.
        if (d <= 0) {
            autoScrollDelta = -autoScrollSpeed(-d, rows);
            startSelectionAutoScrollTimer();
        } else if (d >= rows) {
            autoScrollDelta = autoScrollSpeed(d - rows, rows);
            startSelectionAutoScrollTimer();
        } else {
            stopSelectionAutoScrollTimer();
        }
    } else {
        stopSelectionAutoScrollTimer();
    }
    markWholeViewForDisplay();
}

// A new selection begins at the pressed cell, not where the first motion
// event happens to land: a quick drag may bring only one before the release.
void TerminalView::extendSelectionDrag(Position to) {
    if (selection_->active()) {
        selection_->dragExtend(to);
        return;
    }
    // Without a pressed cell the selection starts where the pointer is now, and there is nothing
    // further to extend.
    selection_->setSoftStart(selectionPressCell_.value_or(to));
    selection_->startSelection();
    if (selectionPressCell_) selection_->dragExtend(to);
}

void TerminalView::startSelectionAutoScrollTimer() {
    // A non-zero timer id means a tick is already scheduled. A second chain would double the
    // scrolling speed and leave one timer that stop could not cancel.
    if (autoScrollTimer_) return;
    std::weak_ptr<bool> alive = alive_;
    // The function posts itself again, so it is held by shared pointer. Its own capture is weak,
    // since a strong one would keep it alive in a cycle for good; the posted task and
    // autoScrollTick_ hold the strong references.
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [this, alive, weakTick = std::weak_ptr<std::function<void()>>(tick)] {
        // The alive flag is looked at before any member, because the view may have been destroyed
        // while the task was waiting.
        auto a = alive.lock();
        if (!a || !*a || !autoScrollTimer_) return;
        scrollingTimerElapsed();
        // Checked again because scrolling runs other code that may have stopped the timer; without
        // this the chain would start anew after a stop.
        if (!autoScrollTimer_) return;
        if (auto t = weakTick.lock()) autoScrollTimer_ = executor_.postAfter(0.05, [t] { (*t)(); });
    };
    autoScrollTick_ = tick;
    autoScrollTimer_ = executor_.postAfter(0.05, [tick] { (*tick)(); });
}

void TerminalView::stopSelectionAutoScrollTimer() {
    // The id is set to zero together with the cancel. That is the state a tick tests for, and it
    // lets a later drag start a new timer.
    if (autoScrollTimer_) executor_.cancel(std::exchange(autoScrollTimer_, 0));
    autoScrollTick_.reset();
}

void TerminalView::scrollingTimerElapsed() {
    // A tick with no scroll distance does nothing but leaves the chain running, ready for a later
    // distance.
    if (autoScrollDelta == 0) return;
    // At 20 ticks a second a delta of -3 moves back about 60 rows a second, stopping at row 0.
    if (autoScrollDelta < 0) scrollTo(std::max<int64_t>(terminal_->buffer().yDisp() + autoScrollDelta, 0), true);
    else scrollDown(autoScrollDelta);
    // The pointer has not moved, but the rows under it have. The same point is turned into a cell
    // again after the scroll, so the selection grows with the text passing by.
    if (selection_->active() && lastSelectionDragPoint)
        selection_->dragExtend(calculateMouseHit(*lastSelectionDragPoint).grid);
    markWholeViewForDisplay();
}

void TerminalView::mouseUp(const PointerEvent& event) {
    if (textHookMouseUp(event)) return;
    // Auto-scroll ends before the hit is calculated, so no further tick moves the selection once
    // the button is up.
    stopSelectionAutoScrollTimer();
    autoScrollDelta = 0;
    lastSelectionDragPoint.reset();
    const MouseHit hit = calculateMouseHit(event.location);
    // The release ends a local drag where it lands, also when no motion
    // event came between it and the press.
    if (selectionPressCell_ && !pressOnLinkUnreported_ && (didSelectionDrag || hit.grid != *selectionPressCell_) &&
        !(reportingApplies(event.modifiers) && terminal_->mouseMode() != MouseMode::off)) {
        extendSelectionDrag(hit.grid);
        didSelectionDrag = true;
    }
    selectionPressCell_.reset();
    const bool linkModifier = linkModifierHeld(event.modifiers);
    // Refreshed at the release point, since linkForClick below compares its match with the
    // highlighted range. The modifier may have been let go during the click, so commandActive
    // counts as well.
    updateHoverLink(hit.grid, commandActive || linkModifier);
    // Read and cleared in one step, so the early returns below cannot leave the flag set for the
    // next gesture.
    const bool suppressed = std::exchange(pressOnLinkUnreported_, false);
    // A drag that happens to end on a link selects text and does not open it.
    if (!didSelectionDrag) {
        if (auto link = linkForClick(hit.grid, linkModifier)) {
            if (terminalDelegate) terminalDelegate->requestOpenLink(*this, link->first, link->second);
            didSelectionDrag = false;
            pointerPressSnapshot.pressWasSemanticEligible = false;
            return;
        }
    }
    const MouseMode mode = terminal_->mouseMode();
    if (suppressed || (reportingApplies(event.modifiers) && mode != MouseMode::off)) {
        // Nothing is sent for a press that was held back for a link, nor in x10 mode, which has no
        // releases. Button 0 is the left one.
        if (!suppressed && reportsButtons(mode)) reportRelease(0, event, hit);
        didSelectionDrag = false;
        pointerPressSnapshot.pressWasSemanticEligible = false;
        return;
    }
    // The primary selection is replaced after a drag or a multiple click. A plain click leaves it
    // as it was.
    if (selection_->active() && (didSelectionDrag || pointerPressSnapshot.clickCount >= 2)) publishPrimarySelection();
    if (pointerPressSnapshot.clickCount == 1) {
        Tessaly::SemanticPromptClickModifiers mods;
        if (event.modifiers.testFlag(Qt::ShiftModifier)) mods.insert(Tessaly::SemanticPromptClickModifiers::shift);
        if (event.modifiers.testFlag(Qt::ControlModifier)) mods.insert(Tessaly::SemanticPromptClickModifiers::control);
        if (event.modifiers.testFlag(Qt::AltModifier)) mods.insert(Tessaly::SemanticPromptClickModifiers::option);
        if (event.modifiers.testFlag(Qt::MetaModifier)) mods.insert(Tessaly::SemanticPromptClickModifiers::command);
        Tessaly::SemanticPromptPointerSnapshot snapshot = pointerPressSnapshot;
        // The drag is known only now, so the copy made for the delayed click is completed here.
        // mightRouteSemanticPromptClick then decides whether a task is worth scheduling at all.
        snapshot.didDrag = didSelectionDrag;
        snapshot.clickCount = 1;
        if (terminal_->mightRouteSemanticPromptClick(mods, snapshot)) {
            // Held weakly: the line may leave the buffer before the click runs.
            std::weak_ptr<Tessaly::BufferLine> weakLine;
            // When the row lies outside the buffer the pointer stays empty, and the delayed click
            // gives up at its test for the line.
            if (hit.grid.row >= 0 && hit.grid.row < terminal_->buffer().lines().count())
                weakLine = terminal_->buffer().lines()[hit.grid.row];
            const auto held = weakLine.lock();
            // Kept from the time of the release and passed to semanticRow together with the line.
            // A living line object alone does not say that it still holds the text that was
            // clicked.
            const uint64_t generation = held ? held->recycleGeneration() : 0;
            std::weak_ptr<bool> alive = alive_;
            const int64_t col = hit.grid.col;
            // The click waits so that a second press can cancel it and select a word instead.
            // Everything it needs is captured by value, because the members are reset or
            // overwritten by the next press.
            pendingSemanticClick_ = executor_.postAfter(semanticClickCoalescingDelay, [=, this] {
                auto a = alive.lock();
                if (!a || !*a) return;
                pendingSemanticClick_ = 0;
                auto line = weakLine.lock();
                if (!line) return;
                // The row is looked up when the click runs, not remembered from the release,
                // because output arriving in the meantime can move the line. Without a row the
                // click is dropped.
                auto row = terminal_->semanticRow(*line, generation);
                if (!row) return;
                // Three things keep the click from the prompt: a press that was not the view's
                // own, a selection that the click was clearing, and a drag.
                if (snapshot.pressWasSemanticEligible && !snapshot.selectionWasActive && !snapshot.didDrag &&
                    terminal_->handleSemanticPromptClick(Position{col, *row}, mods))
                    markWholeViewForDisplay();
            });
        }
    }
    didSelectionDrag = false;
    pointerPressSnapshot.pressWasSemanticEligible = false;
}

void TerminalView::mouseMoved(const PointerEvent& event) {
    // Goes first because it brings commandActive in line with the modifiers held now, and the
    // preview and hover steps below read it.
    updateLinkPointerCursor(event.location, event.modifiers);
    // When the text hook has a match under the pointer, the ordinary link preview, the hover
    // highlight and the motion report are skipped.
    if (textHookState_->resolved && textHookState_->match) return;
    if (commandActive)
        if (auto payload = getPayload(event.location)) previewUrl(*payload);
    const MouseHit hit = calculateMouseHit(event.location);
    updateHoverLink(hit.grid, std::nullopt);
    if (terminal_->mouseMode() == MouseMode::anyEvent) {
        PointerEvent motion = event;
        // Motion without a button carries the release code 3. With 32 for motion the report is 35,
        // plus the bits of the modifiers held.
        motion.kind = PointerEvent::Kind::up;
        reportMouse(encodeMouseEvent(motion, true) + 32, hit);
    }
}

void TerminalView::scrollWheel(double deltaY, bool precise, QPointF location, Qt::KeyboardModifiers modifiers) {
    // Besides dropping empty events, this keeps the division by the cell height below from running
    // before the cells have been measured.
    if (deltaY == 0 || !cellDimension_ || cellDimension_->height() <= 0) return;
    const MouseMode mode = terminal_->mouseMode();
    const bool reported = reportingApplies(modifiers) && mode != MouseMode::off;
    // On the alternate screen with alternate scroll off, nobody wants the wheel. The remainder is
    // cleared so that it does not leak into a later scroll.
    if (!reported && terminal_->isCurrentBufferAlternate() && !terminal_->alternateScrollMode()) {
        scrollAccumulator = 0;
        return;
    }
    const double d = deltaY * scrollSensitivity;
    int64_t n;
    if (precise) {
        // Touchpads deliver pixels, so the part smaller than a row is carried over. With rows 20
        // high and a sensitivity of 1, a delta of 15 scrolls nothing and leaves 15; another 15
        // makes 30, which is one row with 10 left.
        const double v = d + scrollAccumulator;
        n = static_cast<int64_t>(v / cellDimension_->height());
        scrollAccumulator = v - cellDimension_->height() * static_cast<double>(n);
        if (n == 0) return;
    } else {
        scrollAccumulator = 0;
        n = static_cast<int64_t>(std::round(d));
        // A wheel step moves at least one line, however small the sensitivity makes it: 0.3 rounds
        // to 0 and becomes 1, -0.3 becomes -1.
        if (n == 0) n = d > 0 ? 1 : -1;
    }
    const bool up = n > 0;
    const int64_t count = std::abs(n);
    if (reported) {
        // Wheel buttons are 64 for up and 65 for down, with the same modifier bits as other
        // buttons: up with Control is 80. Each step is sent as a press of its own, and there is no
        // release.
        int flags = up ? 64 : 65;
        if (reportsButtons(mode)) {
            if (modifiers.testFlag(Qt::ShiftModifier)) flags += 4;
            if (modifiers.testFlag(Qt::AltModifier)) flags += 8;
            if (modifiers.testFlag(Qt::ControlModifier)) flags += 16;
        }
        const MouseHit hit = calculateMouseHit(location);
        for (int64_t i = 0; i < count; ++i) reportMouse(flags, hit);
        return;
    }
    if (!terminal_->isCurrentBufferAlternate()) {
        if (up) scrollTo(std::max<int64_t>(terminal_->buffer().yDisp() - count, 0), true);
        else scrollDown(count);
        return;
    }
    // The alternate screen has no scroll-back, so the wheel turns into arrow keys, one for each
    // line. Application cursor mode needs the form with O in place of the bracket.
    const bool app = terminal_->applicationCursor();
    const std::string_view key = up ? (app ? "\x1bOA" : "\x1b[A") : (app ? "\x1bOB" : "\x1b[B");
    for (int64_t i = 0; i < count; ++i) send(key);
}

void TerminalView::selectionChanged(Tessaly::Terminal&) {
    if (!useGpuRenderer()) {
        markWholeViewForDisplay();
        return;
    }
    // The GPU rows are cached by their line, which a selection leaves alone:
    // every visible row is drawn again.
    const auto& buffer = terminal_->buffer();
    // The range holds buffer rows with both ends included. With yDisp 100, 24 rows and 110 lines
    // it is 100 to 109. It is merged with a range still waiting to be drawn, so the earlier rows
    // are not lost.
    const int64_t first = buffer.yDisp();
    const int64_t last = std::min(first + terminal_->rows(), buffer.lines().count()) - 1;
    if (buffer.lines().count() > 0 && first <= last)
        gpuDirtyRange = gpuDirtyRange ? std::pair{std::min(gpuDirtyRange->first, first), std::max(gpuDirtyRange->second, last)}
                                      : std::pair{first, last};
    queueGpuDisplay();
}

// ---- clipboard ---------------------------------------------------------------------

void TerminalView::copy() {
    // Nothing selected leaves what the clipboard holds.
    const std::string text = selection_->getSelectedText();
    if (!text.empty()) VelmarQtPlatform::Clipboard::writeText(text);
}

// An unreadable clipboard is treated as empty text, so insertText is called in either case.
// pasteSelection differs: it does nothing when there is no text to read.
void TerminalView::paste() {
    insertText(VelmarQtPlatform::Clipboard::readText().value_or(std::string()), true);
}

void TerminalView::pasteSelection() {
    if (auto text = VelmarQtPlatform::Clipboard::readSelectionText()) insertText(*text, true);
}

void TerminalView::publishPrimarySelection() {
    if (!VelmarQtPlatform::Clipboard::hasSelection()) return;
    // An empty selection leaves the earlier primary selection in place, as copy does for the
    // clipboard.
    const std::string text = selection_->getSelectedText();
    if (!text.empty()) VelmarQtPlatform::Clipboard::writeSelectionText(text);
}

// ---- Qt mouse entry points -----------------------------------------------------------

PointerEvent TerminalView::pointerEvent(QMouseEvent* event, PointerEvent::Kind kind) const {
    // Qt counts y from the top, while the rest of the pointer code counts from the bottom; the
    // flip happens here once. clickCount_ must already be up to date, which mousePressEvent sees
    // to before it calls this.
    PointerEvent p;
    p.kind = kind;
    p.location = QPointF(event->position().x(), height() - event->position().y());
    p.modifiers = event->modifiers();
    p.button = event->button();
    p.clickCount = clickCount_;
    return p;
}

// Qt gives milliseconds, and the result is compared with differences of executor_.now(): 400
// becomes 0.4.
double TerminalView::doubleClickInterval() const { return QApplication::doubleClickInterval() / 1000.0; }

void TerminalView::mousePressEvent(QMouseEvent* event) {
    const double now = executor_.now();
    const QPointF at = event->position();
    // A press counts as a repeat when it lies within the larger of the two distances from the
    // previous press, so a slightly shaky double click is still recognised.
    const bool near = std::hypot(at.x() - lastPressLocation_.x(), at.y() - lastPressLocation_.y()) <=
                      std::max<double>(QApplication::startDragDistance(), dragDistance);
    // Time is measured from the previous press, not from the first. With an interval of 0.4,
    // presses at 0, 0.3 and 0.6 in one place count 1, 2 and 3. The saved time and place must be
    // replaced after this test, not before it.
    clickCount_ = (now - lastPressTime_ <= doubleClickInterval() && near) ? clickCount_ + 1 : 1;
    lastPressTime_ = now;
    lastPressLocation_ = at;
    if (event->button() == Qt::LeftButton) {
        leftButtonDown_ = true;
        mouseDown(pointerEvent(event, PointerEvent::Kind::down));
    } else if (const int button = reportedButton(event->button())) {
        const MouseMode mode = terminal_->mouseMode();
        // Buttons other than the left one take no part in selecting, so their press is either
        // reported or has no effect. The middle button pastes at its release.
        if (reportingApplies(event->modifiers()) && mode != MouseMode::off) {
            PointerEvent p = pointerEvent(event, PointerEvent::Kind::down);
            reportMouse(encodeMouseEvent(p, false) + button, calculateMouseHit(p.location));
        }
    }
    event->accept();
}

// Qt sends this event in place of the second press. Passing it on keeps the view's own count
// going, which also makes triple clicks possible.
void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    // Both tests are needed: the flag says that the press reached this view, and the event says
    // that the button is still down. Motion that fails either one is treated as plain hovering.
    if (leftButtonDown_ && event->buttons().testFlag(Qt::LeftButton))
        mouseDragged(pointerEvent(event, PointerEvent::Kind::dragged));
    else mouseMoved(pointerEvent(event, PointerEvent::Kind::moved));
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        leftButtonDown_ = false;
        mouseUp(pointerEvent(event, PointerEvent::Kind::up));
    } else if (const int button = reportedButton(event->button())) {
        const MouseMode mode = terminal_->mouseMode();
        // The middle button pastes only when its release does not belong to the program. Holding
        // Shift, where it overrides reporting, therefore brings pasting back.
        if (reportingApplies(event->modifiers()) && mode != MouseMode::off) {
            PointerEvent p = pointerEvent(event, PointerEvent::Kind::up);
            if (reportsButtons(mode)) reportRelease(button, p, calculateMouseHit(p.location));
        } else if (event->button() == Qt::MiddleButton) {
            pasteSelection();
        }
    }
    event->accept();
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    const QPointF location(event->position().x(), height() - event->position().y());
    // Devices that scroll smoothly give a pixel distance, which is used as it is. Others give only
    // an angle, where 120 units make one notch.
    if (!event->pixelDelta().isNull()) {
        scrollWheel(event->pixelDelta().y(), true, location, event->modifiers());
    } else {
        // A notch is one report to a program that asked for the mouse, as in
        // xterm; scrolling the view's own scroll-back or sending arrow keys
        // on the alternate screen moves the desktop's lines per notch.
        const double notches = event->angleDelta().y() / 120.0;
        const MouseMode mode = terminal_->mouseMode();
        const bool reported = reportingApplies(event->modifiers()) && mode != MouseMode::off;
        // With three lines per notch, one notch up scrolls three lines in the view but is a single
        // report to a program. Half a notch is passed on as a fraction and rounded in scrollWheel.
        scrollWheel(reported ? notches : notches * QApplication::wheelScrollLines(), false, location,
                    event->modifiers());
    }
    event->accept();
}

void TerminalView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Does something only while the modifier counts as held, so the hover highlight is cleared
    // separately for the mode that needs no modifier.
    turnOffUrlPreview();
    if (linkHighlightMode_ == LinkHighlightMode::hover || linkHighlightMode_ == LinkHighlightMode::hoverWithModifier)
        clearLinkHighlight();
    // A point outside the view, together with false, tells the text hook that the pointer is gone.
    textHookPointer(QPointF(-1, -1), Qt::NoModifier, false);
    restoreLinkPointerCursor();
}

void TerminalView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // The modifier may have changed while the pointer was elsewhere, so highlight, tracking and
    // shape are brought up to date on entry without waiting for a motion event.
    updateLinkPointerCursor(QPointF(event->position().x(), height() - event->position().y()), event->modifiers());
}

// ---- links -------------------------------------------------------------------------------

void TerminalView::setLinkHighlightMode(LinkHighlightMode mode) {
    // The mode is stored first because shouldTrackMouse reads it. The old range can be dropped
    // without redrawing its rows, since the whole screen is marked just below.
    linkHighlightMode_ = mode;
    linkHighlightRange_.reset();
    if (shouldTrackMouse()) startTracking();
    else deregisterTrackingInterest();
    markVisibleScreenDirty();
}

void TerminalView::markVisibleScreenDirty() {
    terminal_->updateFullScreen();
    queuePendingDisplay();
}

void TerminalView::setLinkHighlightRange(std::optional<std::vector<Tessaly::LinkMatch::RowRange>> range) {
    // Pointer motion within one link gives the same range each time, and this return spares the
    // redraw.
    if (range == linkHighlightRange_) return;
    // The old range is kept long enough to redraw its rows too; otherwise the underline of the
    // link just left would stay on screen.
    auto old = std::exchange(linkHighlightRange_, std::move(range));
    invalidateLinkHighlight(old, linkHighlightRange_);
    queuePendingDisplay();
}

void TerminalView::clearLinkHighlight() {
    if (linkHighlightRange_) setLinkHighlightRange(std::nullopt);
}

void TerminalView::updateHoverLink(Position at, std::optional<bool> commandOverride) {
    // In the two always modes the underline follows from the cell's payload, so no range is kept.
    if (linkHighlightMode_ == LinkHighlightMode::always || linkHighlightMode_ == LinkHighlightMode::alwaysWithModifier) {
        clearLinkHighlight();
        return;
    }
    // Callers that know the modifier state of their event pass it in; without it the remembered
    // commandActive is used.
    const bool command = commandOverride.value_or(commandActive);
    if (linkHighlightMode_ == LinkHighlightMode::hoverWithModifier && !command) {
        clearLinkHighlight();
        return;
    }
    auto& buffer = terminal_->buffer();
    const Tessaly::TerminalLinks& links = terminal_->links();
    auto position = links.resolveLinkLocation(Tessaly::TerminalLinks::LinkLookupLocation::buffer(at), buffer);
    std::optional<Tessaly::LinkMatch> match;
    if (position) {
        // An explicit link, one the program attached to the cells, wins over one recognised in the
        // text. The resulting range is what linkForClick later compares with.
        match = links.explicitLinkMatch(*position, buffer);
        if (!match) match = links.implicitLinkMatch(*position, buffer);
    }
    if (!match) {
        clearLinkHighlight();
        return;
    }
    setLinkHighlightRange(match->rowRanges);
}

void TerminalView::invalidateLinkHighlight(const std::optional<std::vector<Tessaly::LinkMatch::RowRange>>& oldRange,
                                           const std::optional<std::vector<Tessaly::LinkMatch::RowRange>>& newRange) {
    // A set, since the old and new ranges often share rows and each row needs marking just once.
    std::set<int64_t> rows;
    for (const auto* list : {&oldRange, &newRange})
        if (*list)
            for (const auto& r : **list) rows.insert(r.row);
    const int64_t yDisp = terminal_->buffer().yDisp();
    for (int64_t r : rows) {
        // Ranges hold buffer rows, while updateRange takes screen rows: row 105 with yDisp 100 is
        // screen row 5. Rows scrolled out of view are left out.
        const int64_t s = r - yDisp;
        if (s < 0 || s >= terminal_->rows()) continue;
        terminal_->updateRange(s, false);
    }
}

namespace {
// The range excludes its upper bound, and a cell covers width columns. For the range 4 to 8, a
// wide cell at column 3 covers 3 and 4 and so overlaps; a cell at column 8 does not. Cells of
// width 0 never match.
bool overlaps(const Tessaly::ColumnRange& range, int64_t column, int64_t width) {
    if (width == 0 || range.upperBound <= range.lowerBound) return false;
    return range.lowerBound <= column + width - 1 && column < range.upperBound;
}
}  // namespace

bool TerminalView::shouldUnderlineLink(int64_t row, int64_t column, int64_t width, const Tessaly::CharData& cell) const {
    // Ranges of the text hook come first and work in every highlight mode. Only the first entry
    // for a row is looked at; when it misses the cell, the link mode still decides.
    if (const auto& ranges = textHookState_->highlightRanges) {
        for (const auto& r : *ranges)
            if (r.row == row) {
                if (overlaps(r.range, column, width)) return true;
                break;
            }
    }
    switch (linkHighlightMode_) {
        case LinkHighlightMode::always: return cell.hasPayload();
        case LinkHighlightMode::alwaysWithModifier: return cell.hasPayload() && commandActive;
        case LinkHighlightMode::hoverWithModifier:
            if (!commandActive) return false;
            [[fallthrough]];
        case LinkHighlightMode::hover:
            if (!linkHighlightRange_) return false;
            for (const auto& r : *linkHighlightRange_)
                if (r.row == row) return overlaps(r.range, column, width);
            return false;
    }
    return false;
}

std::optional<std::pair<std::string, std::map<std::string, std::string>>> TerminalView::linkForClick(
    Position at, bool hasCommandModifier) {
    // Links recognised in plain text can be clicked in the hover modes only, and only while a
    // highlight is shown, so a click cannot open text that was not marked as a link.
    const bool implicitAllowed = (linkHighlightMode_ == LinkHighlightMode::hover ||
                                  (linkHighlightMode_ == LinkHighlightMode::hoverWithModifier && hasCommandModifier)) &&
                                 linkHighlightRange_.has_value();
    auto& buffer = terminal_->buffer();
    const Tessaly::TerminalLinks& links = terminal_->links();
    auto position = links.resolveLinkLocation(Tessaly::TerminalLinks::LinkLookupLocation::buffer(at), buffer);
    if (!position) return std::nullopt;
    auto match = links.explicitLinkMatch(*position, buffer);
    if (!match && implicitAllowed) match = links.implicitLinkMatch(*position, buffer);
    if (!match) return std::nullopt;
    switch (linkHighlightMode_) {
        case LinkHighlightMode::always:
            if (!match->isExplicit) return std::nullopt;
            break;
        case LinkHighlightMode::alwaysWithModifier:
            if (!match->isExplicit || !hasCommandModifier) return std::nullopt;
            break;
        case LinkHighlightMode::hover:
            // The link must be the very one that is highlighted. Callers therefore run
            // updateHoverLink for the same cell first; with an outdated range the click finds
            // nothing.
            if (!linkHighlightRange_ || match->rowRanges != *linkHighlightRange_) return std::nullopt;
            break;
        case LinkHighlightMode::hoverWithModifier:
            if (!hasCommandModifier || !linkHighlightRange_ || match->rowRanges != *linkHighlightRange_)
                return std::nullopt;
            break;
    }
    // The payload holds the real target and its parameters, whereas the match text is used for
    // links found in the text, or when the payload cannot be taken apart.
    if (match->isExplicit) {
        if (auto payload = payloadString(at))
            if (auto parsed = urlAndParamsFrom(*payload)) return parsed;
    }
    return std::make_pair(match->text, std::map<std::string, std::string>{});
}

namespace {
std::optional<std::string> stringPayload(const Tessaly::Terminal& terminal, const Tessaly::CharData& cell) {
    if (!cell.hasPayload()) return std::nullopt;
    auto value = terminal.payload(cell);
    if (!value) return std::nullopt;
    // The pointer form of any_cast gives null for a payload of another type instead of throwing,
    // so such cells simply count as having no link.
    if (auto* s = std::any_cast<std::string>(&*value)) return *s;
    return std::nullopt;
}
}  // namespace

std::optional<std::string> TerminalView::payloadString(Position at) const {
    auto& buffer = terminal_->buffer();
    if (at.row < 0 || at.row >= buffer.lines().count()) return std::nullopt;
    const Tessaly::BufferLine& line = *buffer.lines()[at.row];
    const int64_t limit = std::min<int64_t>(line.count(), terminal_->cols());
    if (limit <= 0) return std::nullopt;
    // A column past the end of a short line reads its last cell: with 10 cells, column 50 becomes
    // 9. The limit was checked above, so the upper bound is not negative.
    const int64_t col = std::clamp<int64_t>(at.col, 0, limit - 1);
    const Tessaly::CharData& cell = line[col];
    if (auto s = stringPayload(*terminal_, cell)) return s;
    // The second column of a wide character has code 0 and may carry no payload of its own. A
    // click on column 5 then reads the wide cell at column 4.
    if (cell.code == 0 && col > 0) {
        const Tessaly::CharData& left = line[col - 1];
        if (left.width == 2) return stringPayload(*terminal_, left);
    }
    return std::nullopt;
}

std::optional<std::string> TerminalView::getPayload(QPointF location) const {
    const MouseHit hit = calculateMouseHit(location);
    auto& buffer = terminal_->buffer();
    if (hit.grid.row < 0 || hit.grid.row >= buffer.lines().count()) return std::nullopt;
    const Tessaly::BufferLine& line = *buffer.lines()[hit.grid.row];
    if (line.count() <= 0) return std::nullopt;
    // Reads just the cell under the pointer, without the step to a wide neighbour that
    // payloadString makes. The line is known not to be empty here, which keeps the index at 0 or
    // above.
    return stringPayload(*terminal_, line[std::min<int64_t>(hit.grid.col, line.count() - 1)]);
}

std::optional<std::pair<std::string, std::map<std::string, std::string>>> TerminalView::urlAndParamsFrom(
    const std::string& payload) {
    // Splits "id=7:x=1;target" into the target and the parameters id = 7 and x = 1. Empty
    // parameters are allowed, as in ";target", but a payload without a semicolon gives nothing.
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t semi = payload.find(';', start);
        fields.push_back(payload.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    if (fields.size() < 2) return std::nullopt;
    std::map<std::string, std::string> params;
    const QStringList pieces = QString::fromStdString(fields[0]).split(':', Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const QStringList parts = piece.split('=', Qt::SkipEmptyParts);
        // A piece counts only if it has both a name and a value, so "id=" is ignored. When a name
        // is repeated, the last value stays.
        if (parts.size() == 2) params[parts[0].toStdString()] = parts[1].toStdString();
    }
    return std::make_pair(fields[1], params);
}

void TerminalView::previewUrl(const std::string& payload) {
    auto parsed = urlAndParamsFrom(payload);
    if (!parsed) return;
    // The label is created at the first preview and reused while the modifier stays down;
    // turnOffUrlPreview removes it. As a child of the view it is also destroyed along with it.
    auto* label = static_cast<QLabel*>(urlPreview_);
    if (!label) {
        label = new QLabel(this);
        // Not a widget of its own under the pointer: showing it must not
        // read as the pointer leaving the terminal.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont font("Helvetica");
        font.setPixelSize(12);
        label->setFont(font);
        label->setAutoFillBackground(true);
        QPalette palette = label->palette();
        // The terminal's two colours are swapped, so the preview stands out from the text it
        // covers.
        palette.setColor(QPalette::Window, nativeForegroundColor());
        palette.setColor(QPalette::WindowText, nativeBackgroundColor());
        label->setPalette(palette);
        urlPreview_ = label;
    }
    label->setText(QString::fromStdString(parsed->first));
    label->adjustSize();
    // At the view's origin: its bottom-left corner.
    label->move(0, height() - label->height());
    label->show();
}

void TerminalView::turnOffUrlPreview() {
    if (!commandActive) return;
    // Cleared before deregisterTrackingInterest, which asks shouldTrackMouse; with the flag still
    // set, tracking would stay on.
    commandActive = false;
    deregisterTrackingInterest();
    if (urlPreview_) {
        // Hidden at once, because deleteLater waits for the event loop. The pointer is cleared so
        // that the next preview builds a new label.
        urlPreview_->hide();
        urlPreview_->deleteLater();
        urlPreview_ = nullptr;
    }
    // One mode has a stored range to clear, while the other underlines cells all over the screen,
    // so every visible row must be drawn again.
    if (linkHighlightMode_ == LinkHighlightMode::hoverWithModifier) clearLinkHighlight();
    else if (linkHighlightMode_ == LinkHighlightMode::alwaysWithModifier) markVisibleScreenDirty();
}

// ---- opening ---------------------------------------------------------------------------------

namespace {

std::string hostName() {
    char name[256] = {};
    // The buffer starts out as zeros and the call is given one byte less, so the name is
    // terminated even if it had to be cut short.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool isThisHost(const QString& host) {
    // A file URL with three slashes has an empty host and means this machine. If the machine's own
    // name cannot be read, only the empty host and localhost are accepted.
    if (host.isEmpty() || host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
    const QString self = QString::fromStdString(hostName());
    return !self.isEmpty() && host.compare(self, Qt::CaseInsensitive) == 0;
}

bool underSystemFolder(const QString& canonical) {
    for (const char* folder : {"/proc", "/dev", "/sys"}) {
        const QString f = QString::fromLatin1(folder);
        // The slash is part of the comparison, so "/dev/tty" is caught while "/developer" is not.
        // The path must already be free of links, or one could lead into these folders unnoticed.
        if (canonical == f || canonical.startsWith(f + '/')) return true;
    }
    return false;
}

// Only folders and documents are handed to the desktop: nothing it would
// run or install (programs, scripts of any system, desktop entries,
// packages, archives that start as programs) and nothing that is not an
// ordinary file (devices, FIFOs, sockets, the kernel's files), wherever a
// link points. Types are refused by their MIME type and, where the MIME
// database may not know them, by their suffix as well.
bool isRunnableType(const QString& file) {
    static const QStringList refusedSuffixes = {
        "appimage", "appx",  "bat",  "bash",       "cmd",         "com",  "cpl",  "csh",   "deb",
        "desktop",  "exe",   "flatpak", "flatpakref", "flatpakrepo", "jar", "jnlp", "jse",  "ksh",   "msi",
        "msix",     "msp",   "pif",  "ps1",  "psm1",       "pyz",         "pyzw", "rpm",  "run",   "scr",
        "sh",       "snap",  "udeb", "vbe",  "vbs",        "wsf",         "wsh",  "zsh"};
    // The suffix is what follows the last dot, so "notes.txt.SH" is refused, whatever the case of
    // the letters.
    if (refusedSuffixes.contains(QFileInfo(file).suffix(), Qt::CaseInsensitive)) return true;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    for (const char* refused :
         {"application/x-desktop", "application/x-executable", "application/x-pie-executable",
          "application/x-sharedlib", "application/x-shellscript", "application/x-msdownload",
          "application/x-ms-dos-executable", "application/x-msi", "application/x-java-archive",
          "application/java-archive", "application/x-java-jnlp-file", "application/vnd.appimage",
          "application/x-iso9660-appimage", "application/vnd.debian.binary-package", "application/x-rpm",
          "application/vnd.flatpak", "application/vnd.flatpak.ref", "application/vnd.flatpak.repo",
          "application/vnd.snap", "text/vbscript", "application/x-bat", "application/x-powershell"})
        if (type.inherits(QString::fromLatin1(refused))) return true;
    return false;
}

// The path with every link resolved when what it names may be opened.
std::optional<QString> openableFile(const QString& path) {
    // The canonical path is empty when the target does not exist, which also covers a dangling
    // link.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || underSystemFolder(canonical)) return std::nullopt;
    struct stat st {};
    if (stat(canonical.toLocal8Bit().constData(), &st) != 0) return std::nullopt;
    // Folders must be accepted before the test of the execute bits, since on a folder those bits
    // mean that it can be entered.
    if (S_ISDIR(st.st_mode)) return canonical;
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    // Any one of the three execute bits is enough: a file with mode 0644 goes on to the type
    // check, while 0744 is refused.
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return std::nullopt;
    // Refused by the link's own name as well as by its target's.
    if (isRunnableType(canonical) || isRunnableType(QFileInfo(path).absoluteFilePath())) return std::nullopt;
    return canonical;
}

std::optional<QUrl> existingFile(const QString& path) {
    QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    // The checked target itself: a link re-pointed before the desktop
    // follows it would reach something never checked.
    const auto checked = openableFile(info.absoluteFilePath());
    if (!checked) return std::nullopt;
    return QUrl::fromLocalFile(*checked);
}

}  // namespace

std::optional<QUrl> TerminalView::defaultLinkURL(const std::string& link,
                                                 const std::optional<std::string>& baseDirectory) {
    const QString text = QString::fromStdString(link);
    // The pattern also matches "main.cpp:12", with "main.cpp" as the scheme. That is why an
    // unknown scheme falls through to the path handling and is not refused at once.
    static const QRegularExpression schemePattern("^([A-Za-z][A-Za-z0-9+.-]*):");
    if (auto m = schemePattern.match(text); m.hasMatch()) {
        const QString scheme = m.captured(1).toLower();
        if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file") {
            const QUrl url(text, QUrl::StrictMode);
            if (!url.isValid()) return std::nullopt;
            // A mail address sits in the path and has no host, while a web address without a host
            // leads nowhere, so each kind is tested for the part it needs.
            if (scheme == "mailto") return url.path().isEmpty() ? std::nullopt : std::optional<QUrl>(url);
            if (scheme != "file") return url.host().isEmpty() ? std::nullopt : std::optional<QUrl>(url);
            if (!isThisHost(url.host())) return std::nullopt;
            return existingFile(url.path());
        }
        // Any other scheme is not opened; "name:12" may still be a path.
    }
    QString path = text;
    // Must come before the test for a relative path, because "~/notes" would count as relative.
    // The form "~name" is not expanded.
    if (path == "~" || path.startsWith("~/")) path = QDir::homePath() + path.mid(1);
    if (QDir::isRelativePath(path)) {
        // Without a known directory a relative path is refused; otherwise it would be resolved
        // against the directory of this process.
        if (!baseDirectory || baseDirectory->empty()) return std::nullopt;
        path = QDir(QString::fromStdString(*baseDirectory)).filePath(path);
    }
    // The whole text is tried first, so a file really named "log:12" can be opened. Only then is a
    // position cut off: "a.cpp:12:4" becomes "a.cpp".
    if (auto url = existingFile(path)) return url;
    static const QRegularExpression suffix(":[0-9]+(?::[0-9]+)?$");
    if (auto m = suffix.match(path); m.hasMatch()) return existingFile(path.left(m.capturedStart()));
    return std::nullopt;
}

std::function<bool(const QUrl&)>& TerminalView::linkOpener() {
    // One opener shared by all views, returned by reference so that it can be replaced. The
    // default hands over the fully encoded form of the URL.
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) {
        return VelmarQtPlatform::URLOpener::open(url.toString(QUrl::FullyEncoded).toStdString());
    };
    return opener;
}

void TerminalView::openDefaultLink(const std::string& link, const std::optional<std::string>& baseDirectory) {
    if (auto url = defaultLinkURL(link, baseDirectory))
        if (auto& opener = linkOpener()) opener(*url);
}

std::optional<std::string> TerminalView::acceptedDirectory(const std::string& osc7) {
    const QUrl url(QString::fromStdString(osc7), QUrl::StrictMode);
    // A shell on another machine reports its own host name. Its directories do not exist here, or
    // are different ones of the same name, so they must not become the base for relative links.
    if (!url.isValid() || url.scheme() != "file" || !isThisHost(url.host())) return std::nullopt;
    const QString path = url.path();
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return std::nullopt;
    struct stat st {};
    // stat follows links, so a link to a folder is accepted. The path is returned as it was
    // reported, not resolved.
    if (stat(path.toLocal8Bit().constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return path.toStdString();
}

// ---- tracking and the pointer shape ------------------------------------------------------------

bool TerminalView::shouldTrackMouse() const {
    // Qt sends motion without a pressed button only while tracking is on. hoverWithModifier is not
    // named because it needs motion only while the modifier is held, which commandActive covers.
    if (!terminal_) return false;
    return terminal_->mouseMode() == MouseMode::anyEvent || commandActive || static_cast<bool>(textHookProbe_) ||
           linkHighlightMode_ == LinkHighlightMode::hover;
}

void TerminalView::startTracking() {
    if (!tracking_) {
        tracking_ = true;
        setMouseTracking(true);
    }
    startWindowMouseMovedFallback();
}

void TerminalView::deregisterTrackingInterest() {
    // Tracking has several users, so one of them leaving ends it only when no other is left.
    // Callers change their own state first and then call this.
    if (shouldTrackMouse()) return;
    if (tracking_) {
        tracking_ = false;
        setMouseTracking(false);
    }
    mouseMovedFallbackWindow = nullptr;
    mouseMovedFallbackWindowIdentifier.reset();
}

void TerminalView::mouseModeChanged(Tessaly::Terminal&) {
    if (!terminal_) return;
    // Of the mouse modes, only anyEvent needs motion without a button. Leaving it may still keep
    // tracking on for links or the text hook.
    if (terminal_->mouseMode() == MouseMode::anyEvent) startTracking();
    else deregisterTrackingInterest();
}

bool TerminalView::pointerIsOverTerminal(QPointF location) const {
    if (!isVisible()) return false;
    if (location.x() < 0 || location.y() < 0 || location.x() >= width() || location.y() >= height()) return false;
    QWidget* top = window();
    if (!top) return false;
    const QPoint inWindow = mapTo(top, QPoint(static_cast<int>(location.x()), static_cast<int>(height() - location.y())));
    // Finds the topmost child at that point, so another widget lying over the view makes this
    // false even though the point is inside its rectangle.
    QWidget* under = top->childAt(inWindow);
    // childAt gives null when no child is there, which is the normal case when the view itself is
    // the window.
    if (!under && top == this) under = const_cast<TerminalView*>(this);
    return under == this;
}

namespace {
// Watches the keys of the whole application, so that pressing or releasing a modifier changes the
// link display while another widget of the same window has the focus. It returns false on every
// path and thus holds back no event.
class ModifierMonitor : public QObject {
public:
    explicit ModifierMonitor(TerminalView& view) : view_(view) {}
    VELMAR_ANY_QOBJECT bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta:
            case Qt::Key_Super_L: case Qt::Key_Super_R: break;
            default: return false;
        }
        auto* widget = VelmarQtPlatform::anyWidget(watched);
        // The view sees its own keys; a key reaches the filter once per receiver.
        if (!widget || widget == &view_ || widget->window() != view_.window())
            return false;
        // An unhandled key travels from the focused widget up through its parents and passes the
        // filter at each one. Only the first of these is acted on.
        if (QApplication::focusWidget() != widget) return false;
        view_.updateLinkPointerCursor(std::nullopt, key->modifiers());
        return false;
    }

private:
    TerminalView& view_;
};
}  // namespace

void TerminalView::updateLinkPointerMonitor() {
    // Destroying the old monitor also removes it from the application's filters, so calling this
    // again does not add a second one. While the view is hidden there is none.
    linkPointerMonitor_.reset();
    linkPointerWindow_ = isVisible() ? window() : nullptr;
    ownsLinkPointerCursor = false;
    if (!linkPointerWindow_ || !qApp) return;
    linkPointerMonitor_ = std::make_unique<ModifierMonitor>(*this);
    qApp->installEventFilter(linkPointerMonitor_.get());
}

void TerminalView::restoreLinkPointerCursor() {
    // The shape is reset only if a link had set it, so a cursor set for another reason stays.
    if (!ownsLinkPointerCursor) return;
    ownsLinkPointerCursor = false;
    unsetCursor();
}

void TerminalView::updateLinkPointerCursor(std::optional<QPointF> location,
                                           std::optional<Qt::KeyboardModifiers> modifiers) {
    // In an inactive window the text hook is told that the pointer is away, and the shape is left
    // alone.
    if (!window() || !window()->isActiveWindow()) {
        textHookPointer(location.value_or(QPointF(0, 0)), modifiers.value_or(Qt::NoModifier), false);
        ownsLinkPointerCursor = false;
        return;
    }
    QPointF point;
    if (location) {
        point = *location;
    } else {
        // A key event brings no position, so the pointer is asked for directly and flipped to the
        // bottom-left origin that the rest of the code expects.
        const QPointF local = QPointF(mapFromGlobal(QCursor::pos()));
        point = QPointF(local.x(), height() - local.y());
    }
    if (!pointerIsOverTerminal(point)) {
        textHookPointer(point, modifiers.value_or(Qt::NoModifier), false);
        restoreLinkPointerCursor();
        return;
    }
    const Qt::KeyboardModifiers mods = modifiers.value_or(QGuiApplication::queryKeyboardModifiers());
    const bool command = linkModifierHeld(mods);
    // The one place where commandActive is switched on. Acting only on a change keeps repeated
    // motion events from restarting tracking or removing the preview again and again.
    if (!command && commandActive) {
        turnOffUrlPreview();
    } else if (command && !commandActive) {
        commandActive = true;
        startTracking();
    }
    const MouseHit hit = calculateMouseHit(point);
    // Before linkForClick, which needs the current highlight. The hook is called on its own line,
    // so it hears of the pointer whether or not there is a link.
    updateHoverLink(hit.grid, command);
    const bool hook = textHookPointer(point, mods, true);
    if (hook || linkForClick(hit.grid, command)) {
        ownsLinkPointerCursor = true;
        setCursor(Qt::PointingHandCursor);
    } else {
        ownsLinkPointerCursor = false;
        setCursor(Qt::IBeamCursor);
    }
}

}  // namespace TessalyView

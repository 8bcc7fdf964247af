/*
 * Joins a terminal emulator to a Qt widget. Bytes given to feed() change the emulator's buffer,
 * and a coalesced display pass turns its dirty rows into a widget repaint or, with the GPU
 * renderer, into a line range for the surface. User input goes the other way, through send() to
 * the delegate, and first scrolls the caret into view. The cell size measured from the font
 * decides the columns and rows, so font, scroller and size changes meet in the same resize logic.
 * Timers run on one executor, and callbacks that could outlive the view check alive_.
 */
#include "TessalyView/TerminalView.h"
#include "TessalyView/gpu/GlGpuSurface.h"

#include <QWindow>

#include "VelmarPlatform/SystemLog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include <cmath>
#include <cstdio>

#include "Tessaly/graphics/KittyGraphics.h"
#include "Tessaly/screen/SearchService.h"
#include "Tessaly/screen/SelectionService.h"
#include "Tessaly/bidi/TerminalBidi.h"
#include "Tessaly/graphics/TerminalImages.h"
#include "TessalyView/CaretView.h"
#include "TessalyView/GpuRendererHost.h"
#include "TessalyView/TerminalDebugView.h"
#include "TessalyView/TerminalFindBarView.h"
#include "TessalyView/TerminalTextHookState.h"
#include "TessalyView/TerminalProgressBarView.h"
#include "VelmarQtPlatform/URLOpener.h"

namespace TessalyView {

// The emulator's clock is the executor's time in seconds, cast to the clock's ticks, so emulator
// timeouts and the view's own timers run on the same time.
Tessaly::Scheduler::Clock::time_point TerminalView::EngineScheduler::now() const {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(executor.now())));
}

// The executor's handle is returned as it is, which is why cancel() can pass it straight back.
Tessaly::Scheduler::Handle TerminalView::EngineScheduler::schedule(Clock::duration delay, std::function<void()> work) {
    return executor.postAfter(std::chrono::duration<double>(delay).count(), std::move(work));
}

void TerminalView::EngineScheduler::cancel(Handle handle) { executor.cancel(handle); }

// The level crosses over by its number, so the two LogLevel enums have to keep the same values for
// the same levels.
void TerminalView::EngineLog::write(Tessaly::LogLevel level, std::string_view category, std::string_view message) {
    VelmarPlatform::SystemLog("Tessaly", std::string(category))
        .log(static_cast<VelmarPlatform::LogLevel>(static_cast<int>(level)), message);
}

using Tessaly::Attribute;
using Tessaly::Terminal;

namespace {

// About one frame at 60 Hz: output that arrives within this time after the first chunk is shown in
// one pass.
constexpr double kDisplayDelaySeconds = 0.01667;

// llround takes halves away from zero, so 8.5 gives 9 and -8.5 gives -9.
int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

}  // namespace

// bellStyleFromTagName() finds a style by comparing with these strings, so a changed tag no longer
// matches text written with the old one. displayName() is not read back here.
std::string tagName(BellStyle style) {
    switch (style) {
        case BellStyle::none: return "none";
        case BellStyle::sound: return "sound";
        case BellStyle::visual: return "visual";
        case BellStyle::soundAndVisual: return "soundAndVisual";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "sound";
}
std::string displayName(BellStyle style) {
    switch (style) {
        case BellStyle::none: return "None";
        case BellStyle::sound: return "Sound";
        case BellStyle::visual: return "Visual";
        case BellStyle::soundAndVisual: return "Sound and Visual";
    }
    return "Sound";
}
// The match is exact, case included: "visual" is found, "Visual" is not. An unknown tag gives
// nullopt, which leaves the choice of a default to the caller.
std::optional<BellStyle> bellStyleFromTagName(const std::string& tag) {
    for (auto s : {BellStyle::none, BellStyle::sound, BellStyle::visual, BellStyle::soundAndVisual})
        if (tagName(s) == tag) return s;
    return std::nullopt;
}

// The default opens the link with the source's base directory and drops the link's parameters; a
// delegate that needs them has to override this.
void TerminalViewDelegate::requestOpenLink(TerminalView& source, const std::string& link,
                                           const std::map<std::string, std::string>&) {
    TerminalView::openDefaultLink(link, linkBaseDirectory(source));
}
void TerminalViewDelegate::bell(TerminalView&) { QApplication::beep(); }

// The order of the steps matters. setupOptions() measures the cell from fontSet_ and so needs the
// fonts first, and the scroller has to exist before the free width is worked out. terminal_ is
// null until setupOptions() has made it, so nothing above that call may use the emulator.
TerminalView::TerminalView(VelmarPlatform::Executor& executor, QWidget* parent, std::optional<FontSpec> font,
                           std::optional<Tessaly::TerminalOptions> options)
    : QWidget(parent), executor_(executor), alive_(std::make_shared<bool>(true)) {
    fontSpec_ = font.value_or(FontSpec{});
    fontSet_ = FontSet::make(fontSpec_);
    startupOptions_ = options.value_or(Tessaly::TerminalOptions{});
    gpu_ = std::make_unique<GpuRendererHost>(*this);
    gpuFactory_ = std::make_unique<GlGpuSurfaceFactory>(*this);
    gpu_->setFactory(gpuFactory_.get());
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_InputMethodEnabled);
    textHookState_ = std::make_unique<TextHookState>();
    semanticClickCoalescingDelay = doubleClickInterval();
    setupScroller();
    const double available = std::max(0.0, width() - (scroller_->isHidden() ? 0 : scrollerWidth()));
    setupOptions(available, height());
    progressBarView_ = new TerminalProgressBarView(executor_, this);
    progressBarView_->hide();
    progressBarView_->raise();
    layoutChildren();
    // Blinking pauses while the application is in the background.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        textBlinkApplicationActive = state == Qt::ApplicationActive;
        updateTextBlinkLifecycle();
    });
    updateTextBlinkLifecycle();
}

// The visibility record and the event filters are brought up to date before the GPU host is told
// of the window, since the view may be shown in a different window from last time.
void TerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateGpuVisibility();
    if (useGpuRenderer()) gpu_->viewMovedToWindow(window());
    queueGpuDisplay();
    // The pointer monitor is tied to one window, so it is set up again only when the view turns up
    // in another.
    if (linkPointerWindow_ != window()) updateLinkPointerMonitor();
    updateTextBlinkLifecycle();
}

void TerminalView::hideEvent(QHideEvent* event) {
    invalidateTextHooks();
    // A hidden view keeps no drawn rows.
    rowImages_.clear();
    QWidget::hideEvent(event);
    updateGpuVisibility();
    updateTextBlinkLifecycle();
}

void TerminalView::configureNativeColors() {
    setNativeForegroundColor(palette().color(QPalette::Text));
    setNativeBackgroundColor(palette().color(QPalette::Base));
}

// Timers whose handles are kept are cancelled here. The pass posted by queuePendingDisplay() keeps
// no handle and relies on alive_ alone, so alive_ is cleared first. The delegate is taken off last
// so that the emulator cannot call back into the view while the members are being destroyed.
TerminalView::~TerminalView() {
    *alive_ = false;
    linkPointerMonitor_.reset();
    if (progressReportTimer_) executor_.cancel(progressReportTimer_);
    if (gpuDisplayTimer_) executor_.cancel(gpuDisplayTimer_);
    if (gpuWatchedWindow_) gpuWatchedWindow_->removeEventFilter(this);
    if (gpuWatchedHandle_) gpuWatchedHandle_->removeEventFilter(this);
    if (autoScrollTimer_) executor_.cancel(autoScrollTimer_);
    if (pendingSemanticClick_) executor_.cancel(pendingSemanticClick_);
    if (textHookState_->activation) executor_.cancel(textHookState_->activation);
    stopTextBlinking();
    terminal_->setDelegate(nullptr);
}

// Callers divide by this value, so it has to be positive: an unusable ratio falls back to the
// primary screen's and, without a screen, to 1.
double TerminalView::backingScale() const {
    const double r = devicePixelRatioF();
    if (r > 0) return r;
    if (auto* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
    return 1;
}

// Seconds to nanoseconds, 1.5 giving 1500000000. Negative times become 0 first, because converting
// a negative double to an unsigned integer is undefined.
uint64_t TerminalView::uptimeNs() const { return static_cast<uint64_t>(std::max(0.0, executor_.now()) * 1e9); }

// Before the scroller exists it counts as an overlay, which takes no width.
double TerminalView::scrollerWidth() const {
    return TerminalScroller::widthTakenFromColumns(scroller_ ? scroller_->scrollerStyle() : ScrollerStyle::overlay);
}

// The style can change the column count without any change of the view's size: 800 points with
// cells 8 wide hold 100 columns beside an overlay but 98 beside the 15-point legacy bar.
void TerminalView::setScrollerStyle(ScrollerStyle style) {
    scroller_->setScrollerStyle(style);
    layoutChildren();
    // The columns follow the width the style takes.
    if (processSizeChange(QSizeF(width(), height()))) markWholeViewForDisplay();
    updateCursorPosition();
}

// ---- set-up and size -------------------------------------------------------

void TerminalView::setupScroller() {
    // The scroller and its connection are made once. A later call only disables the scroller again
    // until refreshScroller() decides, and puts the progress bar back on top.
    if (!scroller_) {
        scroller_ = new TerminalScroller(executor_, this);
        scroller_->knobColor = [this] { return effectiveNativeForegroundColor(); };
        scroller_->setRange(0, 0);
        QObject::connect(scroller_, &QScrollBar::actionTriggered, this, [this](int action) {
            switch (action) {
                case QAbstractSlider::SliderPageStepSub: pageUp(); break;
                case QAbstractSlider::SliderPageStepAdd:
                    // The alternate buffer is not scrolled by the view, so the program gets the
                    // Page Down key sequence instead; pageUp() does the same with Page Up.
                    if (terminal_->isCurrentBufferAlternate()) send(std::string_view("\x1b[6~"));
                    else scrollDown(terminal_->rows());
                    break;
                case QAbstractSlider::SliderMove: {
                    const int span = scroller_->maximum();
                    // The range starts at 0, so position over maximum is the fraction from 0 to 1.
                    // The maximum is 0 when the page fills the whole bar, and the test avoids
                    // dividing by it.
                    scrollToPosition(span > 0 ? static_cast<double>(scroller_->sliderPosition()) / span : 0);
                    break;
                }
                case QAbstractSlider::SliderSingleStepSub: std::printf("Scroller .decrementLine clicked\n"); break;
                case QAbstractSlider::SliderSingleStepAdd: std::printf("Scroller .incrementLine clicked\n"); break;
                default: std::printf("Scroller: New value introduced\n"); break;
            }
            // Ours is the scroll position, not the slider's own step.
            const int page = scroller_->pageStep();
            // Qt emits actionTriggered before it takes the slider position over as the value, so
            // this line decides where the knob ends up. With a page of 2500 and a scroll position
            // of 0.5 that is 3750.
            scroller_->setSliderPosition(static_cast<int>(std::lround(scrollPosition() * (10000 - page))));
        });
    }
    scroller_->setEnabled(false);
    if (progressBarView_) progressBarView_->raise();
}

void TerminalView::refreshScroller() {
    if (!scroller_ || !terminal_) return;
    // The bar works in 10000 units whatever the number of lines: a thumb of 0.25 gives a page of
    // 2500 and a range of 0 to 7500. Page and maximum add up to 10000, which the handler in
    // setupScroller() counts on.
    const int page = std::clamp(static_cast<int>(std::lround(scrollThumbsize() * 10000)), 0, 10000);
    // The slider only follows the buffer here, so its signals are held back lest slots take the
    // new values for scrolling by the user.
    scroller_->blockSignals(true);
    scroller_->setPageStep(page);
    scroller_->setRange(0, 10000 - page);
    scroller_->setValue(static_cast<int>(std::lround(scrollPosition() * (10000 - page))));
    scroller_->blockSignals(false);
    scroller_->setEnabled(canScroll());
}

// Runs after a resize and after a change of scroller style. The progress strip is given with y
// pointing up, so height() - 2 is the top edge, and toQt() flips it; the scroller and the find bar
// are placed in Qt's own coordinates.
void TerminalView::layoutChildren() {
    if (auto* surface = dynamic_cast<GlGpuSurface*>(gpu_ ? gpu_->surface() : nullptr)) surface->layout();
    // The progress bar is a 2-point strip along the top edge.
    if (progressBarView_) progressBarView_->setGeometry(toQt(QRectF(0, height() - 2, width(), 2)).toRect());
    if (scroller_) {
        const double bar = TerminalScroller::barWidth(scroller_->scrollerStyle());
        scroller_->setGeometry(static_cast<int>(width() - bar), 0, static_cast<int>(bar), height());
    }
    // The find bar: 8 points inside the top and trailing edges, at most 520 wide.
    if (findBar_) {
        // The width is the smallest of 520, the view less 8 points on both sides, and the bar's
        // own hint. A view 10 wide would give -6, which becomes 0.
        const int w = std::max(0, std::min({520, width() - 16, std::max(findBar_->sizeHint().width(), 0)}));
        findBar_->setGeometry(width() - 8 - w, 8, w, findBar_->sizeHint().height());
    }
}

// Serves both the first set-up and a later one. An existing emulator is kept, along with its
// options, and only given the new size; the caret view is likewise made once and then only
// resized.
void TerminalView::setupOptions(double width, double height) {
    resetCaches();
    const auto [cw, ch] = computeFontDimensions();
    cellDimension_ = QSizeF(cw, ch);
    Tessaly::TerminalOptions options = terminal_ ? terminal_->options() : startupOptions_;
    // A view of 0 by 0 has not been laid out yet: a new emulator then keeps the size in its
    // start-up options, and an existing one is left alone.
    const bool sized = !(width == 0 && height == 0);
    if (sized) {
        // The cast drops the part of a cell that does not fit: 805 points with cells 8 wide give
        // 100 columns. The minimum keeps a tiny view from asking for an unusable grid.
        options.cols = std::max<int64_t>(static_cast<int64_t>(width / cw), Terminal::MINIMUM_COLS);
        options.rows = std::max<int64_t>(static_cast<int64_t>(height / ch), Terminal::MINIMUM_ROWS);
    }
    if (terminal_ && sized) {
        terminal_->setOptions(options);
        terminal_->setup(false);
    } else if (!terminal_) {
        // The context gets pointers to the view's own scheduler and log, so these two members have
        // to outlive the emulator's use of them.
        terminal_ = std::make_unique<Terminal>(
            this, options, std::make_shared<Tessaly::TerminalContext>(&engineScheduler_, &engineLog_));
        terminal_->setBackgroundColor(Tessaly::Color::defaultBackground());
        terminal_->setForegroundColor(Tessaly::Color::defaultForeground());
    }
    // Made anew on each call, as is the search service below, so an earlier selection and earlier
    // search results do not survive a new set-up.
    selection_ = std::make_unique<Tessaly::SelectionService>(*terminal_);
    if (caretView_) {
        caretView_->setFrameSize(QSizeF(cw, ch));
        caretView_->updateCursorStyle();
    } else {
        caretView_ = new CaretView(*this, terminal_->options().cursorStyle, this);
        caretView_->setFrameYUp(QRectF(0, 0, cw, ch));
        caretView_->show();
    }
    search_ = std::make_unique<Tessaly::SearchService>(*terminal_);
    markWholeViewForDisplay();
}

std::pair<double, double> TerminalView::computeFontDimensions() const {
    const double s = backingScale();
    const Face& font = *fontSet_.normal;
    // The width of W stands for the cell. A font without that glyph falls back to 0.6 of its size.
    const double w0 = font.glyph(U'W') ? font.advance(*font.glyph(U'W')) : font.size() * 0.6;
    // Rounded to whole device pixels so that column edges fall on pixel boundaries: an advance of
    // 8.3 at scale 2 is 16.6 pixels, taken as 17, which makes the cell 8.5 points wide. The floor
    // of 1 matters because other methods divide by this width.
    const double width = std::max(static_cast<double>(roundHalfAway(w0 * s)) / s, 1.0);
    // The height is rounded up twice, to whole points and then to whole device pixels, so a line
    // is not cut short. With 17 points at scale 1.25 the result is 21.25 pixels, taken as 22,
    // which is 17.6 points.
    double height =
        std::ceil(std::ceil((font.ascent() + font.descent() + font.leading()) * lineSpacing_) * s) / s;
    if (height > 8192) height = 8192;
    if (height <= 1) height = 1;
    return {width, height};
}

// These caches hold results worked out from the font, the cell size or the colours, so they have
// to go before anything is drawn with new ones. mapColor() fills the colour caches again as they
// are needed.
void TerminalView::resetCaches() {
    attributes_.clear();
    urlAttributes_.clear();
    colors_.fill(std::nullopt);
    trueColors_.clear();
    rowImages_.clear();
}

void TerminalView::setCachesRowImages(bool on) { cachesRowImages_ = on; }

void TerminalView::resetFont() {
    resetCaches();
    const auto [cw, ch] = computeFontDimensions();
    cellDimension_ = QSizeF(cw, ch);
    // Without a size there is no grid to work out yet; the new cell size is kept and the next
    // resize uses it.
    if (width() > 0 && height() > 0) {
        // A hidden scroller gives its width back to the text, as in processSizeChange(); the two
        // sums have to agree or the column count would change at the next resize.
        const double usable = width() - (scroller_ && scroller_->isHidden() ? 0 : scrollerWidth());
        const auto cols = static_cast<int64_t>(std::max(usable, 0.0) / cw);
        const auto rows = static_cast<int64_t>(height() / ch);
        // No soft reset here: under tmux it would drop the modes the program
        // set (cursor keys, mouse reporting, bracketed paste, margins).
        terminal_->resize(cols, rows);
        // This path does not go through processSizeChange(), so the delegate and the scroller are
        // told of the new grid here.
        sizeChanged(*terminal_);
    }
    if (caretView_) {
        caretView_->setFrameSize(QSizeF(cw, ch));
        caretView_->updateCursorStyle();
    }
    updateCursorPosition();
    markWholeViewForDisplay();
}

// fontSet_ has to be replaced before resetFont(), which measures the cell from it.
void TerminalView::setTerminalFont(const FontSpec& font) {
    fontSpec_ = font;
    fontSet_ = FontSet::make(font);
    resetFont();
    selectNone();
}

void TerminalView::resetFontSize() { setTerminalFont(FontSpec{}); }

void TerminalView::setLineSpacing(double value) {
    lineSpacing_ = value;
    resetFont();
}

// Returns true only if the grid changed, which tells the caller whether a full repaint is due. A
// change of a few points that adds no whole cell returns false and leaves the emulator alone.
bool TerminalView::processSizeChange(QSizeF newSize) {
    if (newSize.width() == 0 && newSize.height() == 0) return false;
    if (!cellDimension_) return false;
    const auto rows = static_cast<int64_t>(newSize.height() / cellDimension_->height());
    double w = newSize.width();
    if (!(scroller_ && scroller_->isHidden())) w -= scrollerWidth();
    const auto cols = static_cast<int64_t>(std::max(w, 0.0) / cellDimension_->width());
    // Compared after the minimums are applied: a view too small for the least grid would otherwise
    // differ from the emulator's size each time and be resized again and again.
    if (std::max(cols, Terminal::MINIMUM_COLS) == terminal_->cols() &&
        std::max(rows, Terminal::MINIMUM_ROWS) == terminal_->rows())
        return false;
    // The resize can move text to other lines, so a selection made on the old lines is ended and
    // the search results are dropped.
    selection_->setActive(false);
    terminal_->resize(cols, rows);
    search_->invalidate();
    if (terminalDelegate) terminalDelegate->sizeChanged(*this, terminal_->cols(), terminal_->rows());
    refreshScroller();
    return true;
}

void TerminalView::resizeTerminal(int64_t cols, int64_t rows) {
    terminal_->resize(cols, rows);
    sizeChanged(*terminal_);
    // No soft reset: see resetFont.
}

// The reverse of the column sum: 80 columns of 8 points with the legacy bar need 80 * 8 + 15 = 655
// points.
QRectF TerminalView::getOptimalFrameSize() const {
    const double sw = scroller_ && scroller_->isHidden() ? 0 : scrollerWidth();
    return QRectF(0, 0, cellDimension_->width() * terminal_->cols() + sw, cellDimension_->height() * terminal_->rows());
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
    refreshScroller();
    // The selection ends on any resize event, even when the rows and columns stay the same.
    if (selection_) selection_->setActive(false);
    // The cell size is set by setupOptions(), and without it there is no way to turn points into
    // rows.
    if (!cellDimension_) return;
    processSizeChange(QSizeF(width(), height()));
    markWholeViewForDisplay();
    // No resize is live here: every size change redraws the whole GPU view.
    if (useGpuRenderer() && gpu_->surface()) gpu_->surface()->setNeedsDisplay();
    updateCursorPosition();
}

QRectF TerminalView::caretFrame() const { return caretView_ ? caretView_->frameYUp() : QRectF(); }

// ---- focus ------------------------------------------------------------------

bool TerminalView::hasFocus() const { return hasFocus_ && (!window()->isVisible() || window()->isActiveWindow()); }

void TerminalView::setHasFocus(bool value) {
    hasFocus_ = value;
    caretView_->focused = value;
    caretView_->updateCursorStyle();
    queueGpuDisplay();
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    setHasFocus(true);
    // The state is recorded even when the program has not asked for focus reports, and before a
    // report goes out, so the two agree.
    terminal_->mouseReporting.reportedFocusState = true;
    if (terminal_->mouseReporting.sendFocus) terminal_->sendFocusReport();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    caretView_->stopAnimation();
    setHasFocus(false);
    terminal_->mouseReporting.reportedFocusState = false;
    if (terminal_->mouseReporting.sendFocus) terminal_->sendFocusReport();
}

void TerminalView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        // Another window: its hover and pointer are not ours any more.
        invalidateTextHooks();
        updateLinkPointerMonitor();
        // A GL view moved to another top-level gets a new context: rebind.
        updateGpuVisibility();
        if (useGpuRenderer()) gpu_->viewMovedToWindow(window());
    }
    // Activating another window does not change which widget holds the focus inside this one, but
    // hasFocus() also depends on the window being active. The cursor is therefore refreshed here,
    // and the hover state is dropped once the window is inactive.
    if (event->type() == QEvent::ActivationChange) {
        caretView_->updateCursorStyle();
        queueGpuDisplay();
        if (window()->isActiveWindow()) updateLinkPointerCursor(std::nullopt, std::nullopt);
        else invalidateTextHooks();
    }
}

bool TerminalView::caretViewTracksFocus() const { return caretView_->tracksFocus; }
void TerminalView::setCaretViewTracksFocus(bool on) {
    caretView_->tracksFocus = on;
    caretView_->updateCursorStyle();
    queueGpuDisplay();
}

// ---- options ----------------------------------------------------------------

void TerminalView::setBidiHostPolicy(BidiHostPolicy policy) {
    // The policy can change the order of the cells in any row, so the whole screen is marked. The
    // caret's column goes through the same reordering and is worked out again.
    bidiHostPolicy_ = policy;
    terminal_->updateFullScreen();
    queuePendingDisplay();
    updateCursorPosition();
}
void TerminalView::setCustomBlockGlyphs(bool on) {
    customBlockGlyphs_ = on;
    terminal_->updateFullScreen();
    queuePendingDisplay();
}
void TerminalView::setAntiAliasCustomBlockGlyphs(bool on) {
    antiAliasCustomBlockGlyphs_ = on;
    terminal_->updateFullScreen();
    queuePendingDisplay();
}

// ---- output and display -----------------------------------------------------

void TerminalView::feed(std::span<const uint8_t> bytes) {
    // Search results point into the buffer that these bytes are about to change, so they are
    // dropped before the emulator runs.
    search_->invalidate();
    if (allowMouseReporting && !preserveSelectionOnOutput && selection_->active()) selection_->setActive(false);
    terminal_->feed(Tessaly::ByteSlice(bytes));
    // An echo shortly after a key press is drawn at once instead of waiting for the next pass,
    // which keeps typing responsive; bulk output takes the queued way.
    if (shouldDisplayImmediatelyAfterUserInput()) displayImmediately();
    else queuePendingDisplay();
}

void TerminalView::feed(std::string_view text) {
    feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool TerminalView::shouldDisplayImmediatelyAfterUserInput() const {
    if (terminal_->synchronizedOutputActive()) return false;
    uint64_t last;
    {
        std::lock_guard lock(userInputLock_);
        last = lastUserInputUptimeNs_;
    }
    // 0 means that nothing has been typed yet, since send() stores at least 1.
    if (last == 0) return false;
    const uint64_t now = uptimeNs();
    // The times are unsigned: if last were later than now, the difference would wrap round to a
    // huge number, so the order is tested first.
    return now >= last && now - last <= interactiveInputDisplayWindowNs;
}

void TerminalView::deferredDisplayPass() {
    // New output can bring in the first blinking row or take away the last, so blinking is settled
    // first; any rows it marks are then drawn by this same pass.
    updateTextBlinkLifecycle();
    updateDisplay(true);
    if (debug) debug->update();
    pendingDisplay = false;
}

void TerminalView::displayImmediately() { deferredDisplayPass(); }

void TerminalView::queuePendingDisplay() {
    // While the program holds output back nothing is queued; synchronizedOutputChanged() queues
    // one pass when it lets go. If a pass is already waiting, it will show this change too, so
    // three chunks within 16 ms cost one pass.
    if (terminal_->synchronizedOutputActive() || pendingDisplay) return;
    pendingDisplay = true;
    std::weak_ptr<bool> alive = alive_;
    executor_.postAfter(kDisplayDelaySeconds, [this, alive] {
        if (auto a = alive.lock(); a && *a) deferredDisplayPass();
    });
}

bool TerminalView::useGpuRenderer() const { return gpu_ && gpu_->isUsingGpuRenderer(); }

void TerminalView::drawGpuFrameNow() {
    if (useGpuRenderer() && gpu_->surface()) gpu_->surface()->drawNow();
}

void TerminalView::queueGpuDisplay() {
    // Coalesced to one frame per display refresh (16.67 ms).
    if (!useGpuRenderer() || pendingGpuDisplay) return;
    pendingGpuDisplay = true;
    std::weak_ptr<bool> alive = alive_;
    gpuDisplayTimer_ = executor_.postAfter(1.0 / 60, [this, alive] {
        auto a = alive.lock();
        if (!a || !*a) return;
        pendingGpuDisplay = false;
        // The handle is cleared once the timer has fired, so the destructor does not cancel a
        // handle that is spent.
        gpuDisplayTimer_ = 0;
        if (useGpuRenderer() && gpu_->surface()) gpu_->surface()->setNeedsDisplay();
    });
}

// Works the whole visibility record out afresh, so it can be called after any window event without
// knowing what changed. It also moves the event filters along, so that the old window no longer
// reports to this view.
void TerminalView::updateGpuVisibility() {
    QWidget* top = window();
    if (top != gpuWatchedWindow_) {
        if (gpuWatchedWindow_) gpuWatchedWindow_->removeEventFilter(this);
    if (gpuWatchedHandle_) gpuWatchedHandle_->removeEventFilter(this);
        gpuWatchedWindow_ = top;
        if (top) top->installEventFilter(this);
    }
    // Expose events go to the window, not to its widget.
    QObject* handle = top ? top->windowHandle() : nullptr;
    // A widget can have no QWindow until its native window is created, so the handle may change
    // while the top-level widget stays the same. It is therefore compared on its own.
    if (handle != gpuWatchedHandle_) {
        if (gpuWatchedHandle_) gpuWatchedHandle_->removeEventFilter(this);
        gpuWatchedHandle_ = handle;
        if (handle) handle->installEventFilter(this);
    }
    GpuRendererHost::Visibility v;
    v.hasWindow = top && top->windowHandle();
    v.windowVisible = top && top->isVisible();
    v.miniaturized = top && top->isMinimized();
    // X11 reports occlusion as the window not being exposed.
    v.occluded = !(top && top->windowHandle() && top->windowHandle()->isExposed());
    v.viewHidden = !isVisible();
    gpu_->visibility = v;
}

// Only watches the window and its handle; the event goes on to its receiver in either case unless
// the base class stops it.
bool TerminalView::eventFilter(QObject* watched, QEvent* event) {
    if ((gpuWatchedWindow_ && watched == gpuWatchedWindow_.data()) || (gpuWatchedHandle_ && watched == gpuWatchedHandle_.data())) {
        switch (event->type()) {
            case QEvent::Expose:
            case QEvent::WindowStateChange:
            case QEvent::Show:
            case QEvent::Hide:
                updateGpuVisibility();
                // A hidden window shows no frame, so only the other three events ask for one.
                if (event->type() != QEvent::Hide) queueGpuDisplay();
                break;
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalView::updateOpaquePainting() {
    // An opaque background covers every dirty pixel: nothing need be drawn under it.
    setAttribute(Qt::WA_OpaquePaintEvent, effectiveNativeBackgroundColor().alpha() == 255);
}

void TerminalView::markForDisplay(const QRectF& rect) {
    updateOpaquePainting();
    // Rectangles marked before the next takeMarkedForDisplay() grow into one that covers them all:
    // rows 2 and 9 marked apart also take in the rows between. They are kept with y pointing up,
    // while update() gets Qt's coordinates.
    markedForDisplay_ = markedForDisplay_.isEmpty() ? rect : markedForDisplay_.united(rect);
    const QRect area = toQt(rect).toAlignedRect();
    if (caretView_ && area.intersects(caretView_->geometry())) caretView_->invalidateCellCopy();
    update(area);
}

// Reading also empties the stored rectangle, so a second call without a new mark returns an empty
// one.
QRectF TerminalView::takeMarkedForDisplay() { return std::exchange(markedForDisplay_, QRectF()); }

void TerminalView::updateDisplay(bool) {
    ++displayPassCount;
    // Leaves before clearUpdateRange(), so the dirty rows stay on record for the pass that follows
    // the end of synchronized output.
    if (terminal_->synchronizedOutputActive()) {
        pendingDisplay = false;
        return;
    }
    // The cursor can move without any row being dirty, so it is placed before the range is looked
    // at.
    updateCursorPosition();
    auto& buffer = terminal_->buffer();
    const auto range = terminal_->getUpdateRange();
    if (!range) {
        // With nothing dirty the delegate is still called, with the cursor's line as a range of
        // one.
        if (notifyUpdateChanges && terminalDelegate)
            terminalDelegate->rangeChanged(*this, buffer.yDisp() + buffer.y(), buffer.yDisp() + buffer.y());
        pendingDisplay = false;
        return;
    }
    const auto [start, end] = *range;
    if (notifyUpdateChanges && terminalDelegate) terminalDelegate->rangeChanged(*this, start, end);
    terminal_->clearUpdateRange();
    const int64_t n = buffer.lines().count();
    const int64_t rows = terminal_->rows();
    int64_t top = start, bottom = end;
    if (n > 0 && start >= 0 && start <= end && end < rows) {
        const int64_t lo = std::max(std::min(n - 1, start + buffer.yDisp()), int64_t{0});
        const int64_t hi = std::max(std::min(n - 1, end + buffer.yDisp()), lo);
        const auto dep = Tessaly::TerminalBidi::renderingDependencyRange(
            {lo, hi}, buffer, terminal_->options().maximumBidiParagraphRows);
        top = std::max(dep.first - buffer.yDisp(), int64_t{0});
        bottom = std::min(dep.last - buffer.yDisp(), rows - 1);
    }
    if (useGpuRenderer()) {
        // The GPU view redraws the changed lines; the CPU drawing under it is covered.
        const int64_t lo = top + buffer.yDisp(), hi = bottom + buffer.yDisp();
        // Several passes can run before the GPU surface draws, so the range grows to cover them
        // all: 105 to 106 and then 110 to 110 becomes 105 to 110.
        if (gpuDirtyRange) gpuDirtyRange = std::pair{std::min(gpuDirtyRange->first, lo), std::max(gpuDirtyRange->second, hi)};
        else gpuDirtyRange = std::pair{lo, hi};
        lastRenderedCursor = RenderedCursor{buffer.x(), buffer.y() + buffer.yBase(), terminal_->cursorHidden()};
        queueGpuDisplay();
        if (debug) debug->update();
        pendingDisplay = false;
        return;
    }
    const double W = width(), H = height(), ch = cellDimension_->height();
    QRectF rect(0, 0, W, H);
    // Only at the bottom of the buffer is the repaint limited to the changed rows; scrolled back,
    // the whole view is repainted.
    if (buffer.yDisp() == buffer.yBase()) {
        const double rowBottom = H - (bottom + 1) * ch;
        const double h = (bottom - top + 1) * ch;
        if (bottom == rows - 1) {
            // When the last row changed, the rectangle goes down to y = 0 and so takes in the
            // strip left over below the grid.
            rect = QRectF(0, 0, W, rowBottom + h);
        } else {
            // One more row below is included. In a view 480 high with rows of 20, a change in row
            // 3 has rowBottom 400, so y runs from 380 to 420 and covers rows 3 and 4.
            const double y0 = std::max(rowBottom - ch, 0.0);
            rect = QRectF(0, y0, W, rowBottom + h - y0);
        }
    }
    markForDisplay(rect);
    if (debug) debug->update();
    pendingDisplay = false;
}

void TerminalView::updateCursorPosition() {
    if (!caretView_ || !cellDimension_) return;
    // The GPU view draws the cursor itself.
    if (useGpuRenderer()) {
        caretView_->hide();
        queueGpuDisplay();
        return;
    }
    auto& buffer = terminal_->buffer();
    const int64_t a = buffer.yBase() + buffer.y();
    // The cursor's buffer line is outside the part now scrolled into view.
    if (a >= buffer.yDisp() + buffer.rows() || a < buffer.yDisp()) {
        caretView_->hide();
        return;
    }
    if (terminal_->cursorHidden()) caretView_->hide();
    else caretView_->show();
    Tessaly::BufferLine* line = terminal_->bufferLine(a);
    if (!line) return;
    const Tessaly::CharData& cell = (*line)[buffer.x()];
    // Lines drawn at double width have cells twice as wide, so both position and width are
    // doubled: column 5 with cells of 8 starts at 80 instead of 40.
    const int k = line->renderMode() != Tessaly::BufferLine::RenderLineMode::single ? 2 : 1;
    const int64_t cellsWide = cell.width >= 2 ? cell.width : 1;
    int64_t column = buffer.x();
    // The buffer's column is the logical one, while a reordered row shows that cell elsewhere. An
    // explicit right-to-left row and an implicit one that may need reordering get their layout in
    // different ways; any other row keeps its logical column.
    if (bidiHostPolicy_ == BidiHostPolicy::respectTerminal) {
        const auto& bidi = line->bidiState();
        std::optional<Tessaly::BidiRowLayout> layout;
        const auto source = terminal_->images().bidiTextSource();
        if (bidi.supportMode == Tessaly::BidiSupportMode::explicit_ &&
            bidi.fallbackDirection == Tessaly::BidiDirection::rightToLeft) {
            layout = Tessaly::TerminalBidi::explicitRightToLeftLayout(a, buffer, terminal_->cols(), source);
        } else if (bidi.supportMode == Tessaly::BidiSupportMode::implicit &&
                   Tessaly::TerminalBidi::mayNeedBidi(*line, terminal_->cols(), source)) {
            if (auto p = Tessaly::TerminalBidi::paragraphResult(a, buffer, terminal_->cols(), source,
                                                                fontSet_.normal->serial());
                p && p->rows.count(a))
                layout = p->rows.at(a);
        }
        // A column beyond the map keeps its logical place. If the map holds 79 at index 0, the
        // caret for column 0 is drawn at column 79.
        if (layout && buffer.x() < static_cast<int64_t>(layout->logicalToVisualCol.size()))
            column = layout->logicalToVisualCol[static_cast<size_t>(buffer.x())];
    }
    const double cw = cellDimension_->width(), ch = cellDimension_->height();
    // The frame has y pointing up, hence the subtraction: in a view 480 high with rows of 20, the
    // top row has its lower edge at 460.
    caretView_->setFrameYUp(QRectF(k * cw * column, height() - ch * (a - buffer.yDisp() + 1), k * cw * cellsWide, ch));
    caretView_->setText(cell);
}

// ---- input ------------------------------------------------------------------

void TerminalView::send(std::span<const uint8_t> data) {
    {
        std::lock_guard lock(userInputLock_);
        // At least 1 is stored, because shouldDisplayImmediatelyAfterUserInput() reads 0 as no
        // input so far.
        lastUserInputUptimeNs_ = std::max<uint64_t>(uptimeNs(), 1);
    }
    ensureCaretIsVisible();
    // The scan stands first in the condition so that it sees all user input, whether the buffer is
    // armed or not.
    if (terminal_->scanUserInputForSubmission(Tessaly::ByteSlice(data)) &&
        terminal_->buffer().semanticInput == Tessaly::SemanticInputState::armed)
        terminal_->buffer().semanticInput = Tessaly::SemanticInputState::submitted;
    if (terminalDelegate) terminalDelegate->send(*this, data);
}

void TerminalView::send(std::string_view text) {
    send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void TerminalView::ensureCaretIsVisible() {
    if (terminal_->synchronizedOutputActive()) return;
    auto& b = terminal_->buffer();
    const int64_t row = b.yBase() + b.y();
    // The caret's line is already within the visible rows, so typing does not move the view.
    if (row >= b.yDisp() && row < b.yDisp() + b.rows()) return;
    scrollTo(b.yBase(), true);
}

// ---- scrolling --------------------------------------------------------------

int64_t TerminalView::maximumScrollOffset() const {
    auto& b = terminal_->buffer();
    // The largest yDisp that still fills the screen: 1000 lines on 24 rows give 976. A buffer
    // shorter than the screen gives 0.
    return std::max<int64_t>(b.lines().count() - b.rows(), 0);
}

double TerminalView::scrollPosition() const {
    auto& b = terminal_->buffer();
    if (terminal_->isCurrentBufferAlternate() || b.yDisp() <= 0) return 0;
    const int64_t span = b.lines().count() - b.rows();
    return b.yDisp() < span ? static_cast<double>(b.yDisp()) / span : 1;
}

double TerminalView::scrollThumbsize() const {
    auto& b = terminal_->buffer();
    if (terminal_->isCurrentBufferAlternate()) return 0;
    const int64_t count = b.lines().count();
    // The share of the buffer that is on screen, but at least 0.01 so that the thumb can still be
    // used: 24 rows of 10000 lines would be 0.0024.
    return count > 0 ? std::max(static_cast<double>(b.rows()) / count, 0.01) : 1;
}

bool TerminalView::canScroll() const {
    auto& b = terminal_->buffer();
    return !terminal_->isCurrentBufferAlternate() && b.hasScrollback && b.rows() < b.lines().count();
}

void TerminalView::scrollTo(int64_t row, bool notifyAccessibility) {
    row = std::clamp<int64_t>(row, 0, maximumScrollOffset());
    // Set before the early return below, so that asking for the bottom ends user scrolling even
    // when the view is there already. The emulator gets the same flag and the two have to agree.
    userScrolling = row < maximumScrollOffset();
    terminal_->terminalModes.userScrolling = userScrolling;
    auto& b = terminal_->buffer();
    if (row == b.yDisp()) return;
    b.setYDisp(row);
    // The two marks together stretch the dirty range over the screen, since each visible row now
    // shows another line.
    terminal_->updateRange(0, false);
    terminal_->updateRange(terminal_->rows(), false);
    updateDisplay(notifyAccessibility);
    if (terminalDelegate) terminalDelegate->scrolled(*this, scrollPosition());
    refreshScroller();
    scroller_->reveal();
    markWholeViewForDisplay();
}

void TerminalView::scrollToPosition(double position) {
    const int64_t max = maximumScrollOffset();
    const int64_t target = std::min(std::max(static_cast<int64_t>(position * max), int64_t{0}), max);
    if (target == terminal_->buffer().yDisp()) {
        userScrolling = target < max;
        terminal_->terminalModes.userScrolling = userScrolling;
        return;
    }
    scrollTo(target, true);
}

void TerminalView::scrollUp(int64_t lines) { scrollTo(std::max<int64_t>(terminal_->buffer().yDisp() - lines, 0), true); }

void TerminalView::scrollDown(int64_t lines) {
    auto& b = terminal_->buffer();
    scrollTo(std::max<int64_t>(std::min(b.lines().count() - b.rows(), b.yDisp() + lines), 0), true);
}

void TerminalView::pageUp() {
    if (terminal_->isCurrentBufferAlternate()) send(std::string_view("\x1b[5~"));
    else scrollTo(std::max<int64_t>(terminal_->buffer().yDisp() - terminal_->rows(), 0), true);
}

void TerminalView::pageDown() {
    if (terminal_->isCurrentBufferAlternate()) send(std::string_view("\x1b[6~"));
    else scrollDown(terminal_->rows());
}

void TerminalView::changeScrollback(std::optional<int64_t> lines) {
    terminal_->changeScrollback(lines);
    // Marks the first and last rows so that the whole screen is redrawn; the scroller and the
    // delegate follow because the number of lines, and with it the scroll position, can have
    // changed.
    terminal_->updateRange(0, false);
    terminal_->updateRange(terminal_->rows() - 1, false);
    refreshScroller();
    if (terminalDelegate) terminalDelegate->scrolled(*this, scrollPosition());
    queuePendingDisplay();
}

void TerminalView::clearScrollback() {
    // Addresses the normal buffer by name, so history is cleared there even while the alternate
    // buffer is on screen.
    terminal_->normalBuffer().clearScrollback();
    terminal_->updateRange(0, false);
    terminal_->updateRange(terminal_->rows() - 1, false);
    refreshScroller();
    if (terminalDelegate) terminalDelegate->scrolled(*this, scrollPosition());
    queuePendingDisplay();
}

bool TerminalView::selectionActive() const { return selection_->active(); }

bool TerminalView::validateUserInterfaceItem(UserInterfaceAction action, int tag, const std::string& description) const {
    switch (action) {
        case UserInterfaceAction::findPanel:
            // Tag 7 counts only while there is a selection. Other tags not listed are turned down
            // here directly, without the log line at the end.
            if (tag == 1 || tag == 2 || tag == 3) return true;
            return tag == 7 && selection_->active();
        case UserInterfaceAction::textFinder:
            if (tag == 1 || tag == 2 || tag == 3 || tag == 11 || tag == 12 || tag == 13) return true;
            return tag == 7 && selection_->active();
        case UserInterfaceAction::paste:
        case UserInterfaceAction::selectAll: return true;
        case UserInterfaceAction::copy: return selection_->active();
        case UserInterfaceAction::other: break;
    }
    std::printf("Validating User Interface Item: %s\n", description.c_str());
    return false;
}
std::optional<std::string> TerminalView::getSelection() const {
    // Without a selection the result is nullopt, which a caller can tell apart from a selection
    // whose text is empty.
    if (!selection_->active()) return std::nullopt;
    return selection_->getSelectedText();
}
void TerminalView::selectAll() { selection_->selectAll(); }
void TerminalView::selectNone() { selection_->selectNone(); }

// ---- emulator callbacks -----------------------------------------------------

// On the GPU path the GPU view draws the cursor and the caret view stays hidden.
void TerminalView::showCursor(Terminal&) {
    if (useGpuRenderer()) queueGpuDisplay();
    else caretView_->show();
}
void TerminalView::hideCursor(Terminal&) {
    caretView_->hide();
    queueGpuDisplay();
}

void TerminalView::setTerminalTitle(Terminal&, const std::string& title) {
    if (terminalDelegate) terminalDelegate->setTerminalTitle(*this, title);
}

std::optional<std::vector<uint8_t>> TerminalView::windowCommand(Terminal& source,
                                                                 const Tessaly::WindowManipulationCommand& command) {
    using Kind = Tessaly::WindowManipulationCommand::Kind;
    // The introducer comes from the emulator's own control codes, so the answer uses the form that
    // csi() currently gives.
    auto reply = [&](const std::string& body) {
        std::string text(source.cc.csi());
        text += body;
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    switch (command.kind) {
        case Kind::reportTextAreaPixelDimension: {
            if (!cellDimension_) return std::nullopt;
            const double s = backingScale();
            const auto h = roundHalfAway(cellDimension_->height() * s * static_cast<double>(source.rows()));
            const auto w = roundHalfAway(cellDimension_->width() * s * static_cast<double>(source.cols()));
            // Height goes before width. Cells of 8 by 16 points at scale 2 on 80 columns and 24
            // rows give "4;768;1280t".
            return reply("4;" + std::to_string(h) + ";" + std::to_string(w) + "t");
        }
        case Kind::reportCellSizeInPixels: {
            if (!cellDimension_) return std::nullopt;
            const double s = backingScale();
            const auto h = static_cast<int64_t>(cellDimension_->height() * s);
            const auto w = static_cast<int64_t>(cellDimension_->width() * s);
            // Height first here too: a cell of 8 by 16 points at scale 2 gives "6;32;16t".
            return reply("6;" + std::to_string(h) + ";" + std::to_string(w) + "t");
        }
        case Kind::resizeWindowTo:
            // The request is only logged: the window keeps its size and the program gets no
            // answer.
            std::printf("Request to resize to %lldx%lld\n", static_cast<long long>(command.first),
                        static_cast<long long>(command.second));
            return std::nullopt;
        default: return std::nullopt;
    }
}

void TerminalView::sizeChanged(Terminal& source) {
    if (terminalDelegate) terminalDelegate->sizeChanged(*this, source.cols(), source.rows());
    refreshScroller();
}

// For bytes the emulator sends by itself, such as answers to queries. They skip the other send(),
// so they neither count as typing nor scroll the view to the caret.
void TerminalView::send(Terminal&, std::span<const uint8_t> data) {
    if (terminalDelegate) terminalDelegate->send(*this, data);
}

void TerminalView::scrolled(Terminal&, int) {
    refreshScroller();
    if (terminalDelegate) terminalDelegate->scrolled(*this, scrollPosition());
}

void TerminalView::linefeed(Terminal&) {
    if (allowMouseReporting && !preserveSelectionOnOutput && selection_ && selection_->active())
        selection_->selectNone();
}

void TerminalView::bufferActivated(Terminal&) { refreshScroller(); }

void TerminalView::synchronizedOutputChanged(Terminal&, bool active) {
    // Nothing is done when synchronized output starts. Its end makes up for what was held back:
    // the scroller, a display pass and the delegate's scroll position.
    if (active) return;
    refreshScroller();
    queuePendingDisplay();
    if (terminalDelegate) terminalDelegate->scrolled(*this, scrollPosition());
}

void TerminalView::bell(Terminal&) {
    switch (bellStyle) {
        case BellStyle::none: break;
        case BellStyle::sound:
            if (terminalDelegate) terminalDelegate->bell(*this);
            break;
        case BellStyle::visual: flashVisualBell(); break;
        case BellStyle::soundAndVisual:
            if (terminalDelegate) terminalDelegate->bell(*this);
            flashVisualBell();
            break;
    }
}

namespace {
// The visual bell: the default foreground over the cells, fading in to 0.35
// and out again over 0.2 s.
class BellFlash : public QWidget {
public:
    // Starts its own animation and later deletes itself through deleteLater(). As a child of the
    // view it also goes when the view is destroyed during a flash.
    BellFlash(TerminalView& view, VelmarPlatform::Executor& executor, std::function<void()> done)
        : QWidget(&view), executor_(executor), start_(executor.now()), colour_(view.nativeForegroundColor()),
          done_(std::move(done)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, view.width(), view.height());
        show();
        raise();
        tick();
    }
    double opacity() const {
        const double t = (executor_.now() - start_) / 0.2;
        if (t <= 0 || t >= 1) return 0;
        // Rises over the first 30 per cent of the time and falls over the rest: t = 0.15 gives
        // 0.175, 0.3 gives the peak of 0.35, and 0.65 is back at 0.175.
        return t < 0.3 ? 0.35 * t / 0.3 : 0.35 * (1 - t) / 0.7;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(opacity());
        p.fillRect(rect(), colour_);
    }

private:
    void tick() {
        if (executor_.now() - start_ >= 0.2) {
            // Called once, because this branch posts no further step.
            done_();
            deleteLater();
            return;
        }
        update();
        executor_.postAfter(1.0 / 60, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) tick();
        });
    }
    VelmarPlatform::Executor& executor_;
    double start_;
    QColor colour_;
    std::function<void()> done_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
}  // namespace

void TerminalView::flashVisualBell() {
    // Flashes can overlap, so they are counted rather than held in a flag; each one takes itself
    // off through its callback when it ends.
    ++bellFlashes_;
    std::weak_ptr<bool> alive = alive_;
    new BellFlash(*this, executor_, [this, alive] {
        if (alive.lock()) --bellFlashes_;
    });
}

std::optional<std::pair<int, int>> TerminalView::cellSizeInPixels(Terminal&) {
    if (!cellDimension_) return std::nullopt;
    // Without a native window the view's own ratio is not used and points count as pixels.
    const double s = window()->windowHandle() ? devicePixelRatioF() : 1.0;
    return std::pair<int, int>{static_cast<int>(roundHalfAway(cellDimension_->width() * s)),
                               static_cast<int>(roundHalfAway(cellDimension_->height() * s))};
}

void TerminalView::cursorStyleChanged(Terminal&, Tessaly::CursorStyle newStyle) {
    caretView_->style = newStyle;
    caretView_->updateCursorStyle();
    if (cellDimension_) caretView_->setFrameSize(*cellDimension_);
    caretView_->updateCursorStyle();
    queueGpuDisplay();
}

void TerminalView::hostCurrentDirectoryUpdated(Terminal& source) {
    // Links and text hooks resolve against this folder: only a file URL of
    // this host naming an existing directory is taken.
    const auto& reported = source.hostCurrentDirectory();
    if (!reported || !acceptedDirectory(*reported)) return;
    if (terminalDelegate) terminalDelegate->hostCurrentDirectoryUpdate(*this, reported);
}

void TerminalView::iTermContent(Terminal&, std::span<const uint8_t> content) {
    if (terminalDelegate) terminalDelegate->iTermContent(*this, content);
}

void TerminalView::clipboardCopy(Terminal&, const std::vector<uint8_t>& content) {
    if (terminalDelegate) terminalDelegate->clipboardCopy(*this, content);
}

std::optional<std::vector<uint8_t>> TerminalView::clipboardRead(Terminal&) {
    if (!terminalDelegate) return std::nullopt;
    return terminalDelegate->clipboardRead(*this);
}

// ---- colours ----------------------------------------------------------------

QColor TerminalView::makeColor(const Tessaly::Color& c) {
    return QColor::fromRgbF(c.red / 65535.0f, c.green / 65535.0f, c.blue / 65535.0f, 1.0f);
}

Tessaly::Color TerminalView::getTerminalColor(const QColor& color) {
    // An invalid colour has no components to convert, so the default foreground stands in,
    // whichever setter asked.
    if (!color.isValid()) return *Tessaly::Color::defaultForeground();
    const QColor rgb = color.toRgb();
    // Scales 0 to 1 to 16 bits and cuts off the fraction, so 0.5 gives 32767. The alpha is not
    // carried over, because the result is built from three components.
    auto component = [](float v) { return static_cast<uint16_t>(std::clamp(v, 0.0f, 1.0f) * 65535); };
    return Tessaly::Color(component(rgb.redF()), component(rgb.greenF()), component(rgb.blueF()));
}

QColor TerminalView::dimmedColor(const QColor& color, const QColor& towards) {
    if (!color.isValid() || !towards.isValid()) return color;
    const QColor a = color.toRgb(), b = towards.toRgb();
    // The midpoint of the two colours, with the alpha of the first: white dimmed towards black is
    // a grey of 0.5.
    return QColor::fromRgbF((a.redF() + b.redF()) / 2, (a.greenF() + b.greenF()) / 2, (a.blueF() + b.blueF()) / 2,
                            a.alphaF());
}

void TerminalView::setNativeForegroundColor(const QColor& color) {
    // The emulator can answer a new colour through the setForegroundColor callback, which calls
    // this method again; the flag ends that loop. The background setter has a flag of its own for
    // the same reason.
    if (settingFg_) return;
    settingFg_ = true;
    nativeFg_ = color;
    if (terminal_) terminal_->setForegroundColor(std::make_shared<const Tessaly::Color>(getTerminalColor(color)));
    updateOpaquePainting();
    settingFg_ = false;
}

void TerminalView::setNativeBackgroundColor(const QColor& color) {
    if (settingBg_) return;
    settingBg_ = true;
    nativeBg_ = color;
    if (terminal_) terminal_->setBackgroundColor(std::make_shared<const Tessaly::Color>(getTerminalColor(color)));
    // A change of alpha decides whether the widget may call itself opaque, so this follows each
    // new background.
    updateOpaquePainting();
    update();
    settingBg_ = false;
}

void TerminalView::setBackgroundOpacity(double value) {
    QColor c = nativeBg_;
    c.setAlphaF(static_cast<float>(std::clamp(value, 0.0, 1.0)));
    setNativeBackgroundColor(c);
    // The background may already be baked into cached attributes, so these are dropped and the
    // screen is drawn again.
    colorsChanged();
}

QColor TerminalView::caretColor() const { return caretView_->caretColor; }
void TerminalView::setCaretColor(const QColor& color) {
    // With the flag still set, effectiveCaretColor() would go on using the text colour in place of
    // this one.
    cursorColorIsDefault = false;
    caretView_->caretColor = color;
    caretView_->update();
}
std::optional<QColor> TerminalView::caretTextColor() const { return caretView_->caretTextColor; }
void TerminalView::setCaretTextColor(const std::optional<QColor>& color) {
    // nullopt goes back to the default, in which the text under the caret takes the background
    // colour.
    cursorTextColorIsDefault = !color.has_value();
    caretView_->caretTextColor = color;
    caretView_->update();
}
void TerminalView::setSelectedTextBackgroundColor(const QColor& color) {
    selectedTextBackground_ = color;
    terminal_->updateFullScreen();
    queuePendingDisplay();
}
void TerminalView::setSelectedTextForegroundColor(const QColor& color) {
    selectedTextForeground_ = color;
    terminal_->updateFullScreen();
    queuePendingDisplay();
}

QColor TerminalView::mapColor(const Attribute::Color& color, bool isFg, bool isBold, bool useBright) {
    const bool reverse = terminal_ && terminal_->terminalModes.reverseColors;
    switch (color.kind()) {
        case Attribute::Color::Kind::defaultColor:
            // Reverse video swaps the two native colours here, at lookup, so the cells in the
            // buffer need no change.
            return isFg ? (reverse ? nativeBg_ : nativeFg_) : (reverse ? nativeFg_ : nativeBg_);
        case Attribute::Color::Kind::defaultInvertedColor: {
            QColor c = isFg ? (reverse ? nativeFg_ : nativeBg_) : (reverse ? nativeBg_ : nativeFg_);
            // A background with reduced opacity can end up as the text colour here, and the text
            // would then be see-through, so the alpha is set to full.
            c.setAlphaF(1);
            return c;
        }
        case Attribute::Color::Kind::ansi256: {
            int index = color.code();
            if (useBright) {
                // Bold text moves from a base colour to its bright partner, for example from 1 to
                // 9.
                if (index < 7 && isBold) index += 8;
            } else if (index >= 8 && index <= 15) {
                // Only the bright base colours fall back; 16–255 keep theirs.
                index -= 8;
            }
            // Filled on first use and emptied by colorChanged() or installColors(). An index
            // beyond the palette takes the native foreground.
            auto& slot = colors_[static_cast<size_t>(index)];
            if (!slot) {
                const auto& palette = terminal_->ansiColors();
                slot = static_cast<size_t>(index) < palette.size() ? makeColor(*palette[static_cast<size_t>(index)])
                                                                   : nativeFg_;
            }
            return *slot;
        }
        case Attribute::Color::Kind::trueColor: {
            if (auto it = trueColors_.find(color); it != trueColors_.end()) return it->second;
            // Programs can use millions of different true colours, so the cache is emptied when it
            // reaches 4096 entries and fills up again.
            if (trueColors_.size() >= 4096) trueColors_.clear();
            QColor c = QColor::fromRgbF(color.red() / 255.0f, color.green() / 255.0f, color.blue() / 255.0f, 1.0f);
            trueColors_.emplace(color, c);
            return c;
        }
    }
    return nativeFg_;
}

QColor TerminalView::effectiveNativeForegroundColor() const {
    return terminal_ && terminal_->terminalModes.reverseColors ? nativeBg_ : nativeFg_;
}
QColor TerminalView::effectiveNativeBackgroundColor() const {
    return terminal_ && terminal_->terminalModes.reverseColors ? nativeFg_ : nativeBg_;
}
QColor TerminalView::effectiveCaretColor() const {
    return cursorColorIsDefault ? effectiveNativeForegroundColor() : caretView_->caretColor;
}
QColor TerminalView::effectiveCaretTextColor() const {
    if (cursorTextColorIsDefault) return effectiveNativeBackgroundColor();
    return caretView_->caretTextColor.value_or(effectiveNativeForegroundColor());
}

void TerminalView::colorsChanged() {
    // Cached attributes hold colours that are already resolved, so they are stale after any colour
    // change.
    attributes_.clear();
    urlAttributes_.clear();
    if (!terminal_) return;
    terminal_->updateFullScreen();
    queuePendingDisplay();
}

void TerminalView::installColors(const std::vector<Tessaly::ColorRef>& colors) {
    // Only a set of exactly 16 colours is installed. The caches are cleared and the screen redrawn
    // in either case.
    if (colors.size() == 16) terminal_->installPalette(colors);
    colors_.fill(std::nullopt);
    colorsChanged();
}

void TerminalView::colorChanged(Terminal&, std::optional<int> idx) {
    // A valid index drops one cached slot; no index, or one out of range, drops them all.
    if (idx && *idx >= 0 && *idx < 256) colors_[static_cast<size_t>(*idx)].reset();
    else colors_.fill(std::nullopt);
    colorsChanged();
}

void TerminalView::setForegroundColor(Terminal&, const Tessaly::ColorRef& color) {
    // A null colour leaves the native one as it is, and only the redraw follows.
    if (color) setNativeForegroundColor(makeColor(*color));
    colorsChanged();
}

void TerminalView::setBackgroundColor(Terminal&, const Tessaly::ColorRef& color) {
    if (color) setNativeBackgroundColor(makeColor(*color));
    colorsChanged();
}

// The two colours are set independently, and nullopt puts that one back to its default. The flags
// change together with the caret's colours because the effective colours are chosen by the flags.
void TerminalView::setCursorColor(const std::optional<Tessaly::Color>& color,
                                  const std::optional<Tessaly::Color>& textColor) {
    if (color) {
        cursorColorIsDefault = false;
        caretView_->caretColor = makeColor(*color);
    } else {
        cursorColorIsDefault = true;
        caretView_->caretColor = caretView_->defaultCaretColor;
    }
    if (textColor) {
        cursorTextColorIsDefault = false;
        caretView_->caretTextColor = makeColor(*textColor);
    } else {
        cursorTextColorIsDefault = true;
        caretView_->caretTextColor = caretView_->defaultCaretTextColor;
    }
    caretView_->update();
    queueGpuDisplay();
}

// ---- blinking text ----------------------------------------------------------

std::vector<int64_t> TerminalView::visibleBlinkRows() const {
    std::vector<int64_t> rows;
    if (!terminal_) return rows;
    auto& b = terminal_->buffer();
    const int64_t count = b.lines().count();
    if (count == 0) return rows;
    for (int64_t r = std::max<int64_t>(b.yDisp(), 0); r < std::min(b.yDisp() + terminal_->rows(), count); ++r) {
        const Tessaly::BufferLine* line = b.lines().peek(r);
        if (!line) continue;
        for (int64_t c = 0; c < terminal_->cols(); ++c)
            if ((*line)[c].attribute.style.contains(Tessaly::CharacterStyle::blink)) {
                rows.push_back(r);
                break;
            }
    }
    return rows;
}

void TerminalView::markRowsDirty(const std::vector<int64_t>& rows) {
    const int64_t yDisp = terminal_->buffer().yDisp();
    for (int64_t r : rows) {
        // Buffer lines become screen rows here; a line above the visible part would turn negative
        // and is left out.
        if (r - yDisp >= 0) terminal_->updateRange(r - yDisp, false);
    }
}

void TerminalView::updateTextBlinkLifecycle() {
    const auto rows = visibleBlinkRows();
    // Blinking costs a timer and repaints, so it runs only while a blinking cell can be seen, the
    // application is active and motion is not reduced.
    const bool wanted = isVisible() && textBlinkApplicationActive && !reduceMotion && !rows.empty();
    if (wanted) {
        // A running timer is left alone. Display passes call this often, and a restart each time
        // would keep the text from ever reaching its hidden phase.
        if (textBlinkTimer_) return;
        textBlinkVisible = true;
        std::weak_ptr<bool> alive = alive_;
        // The function has to post itself again and so needs a reference to itself. It holds a
        // weak one, since a strong one would keep it alive for good; blinkTick_ and the posted
        // call hold the strong ones.
        auto tickHolder = std::make_shared<std::function<void()>>();
        *tickHolder = [this, alive, weakTick = std::weak_ptr<std::function<void()>>(tickHolder)] {
            if (!alive.lock()) return;
            textBlinkVisible = !textBlinkVisible;
            // The rows are looked up at each step, because output or scrolling may have moved them
            // since the last.
            markRowsDirty(visibleBlinkRows());
            queuePendingDisplay();
            if (auto t = weakTick.lock()) textBlinkTimer_ = executor_.postAfter(0.7, [t] { (*t)(); });
        };
        blinkTick_ = tickHolder;
        textBlinkTimer_ = executor_.postAfter(0.7, [tickHolder] { (*tickHolder)(); });
        return;
    }
    if (textBlinkTimer_) {
        executor_.cancel(textBlinkTimer_);
        textBlinkTimer_ = 0;
        blinkTick_.reset();
    }
    // If blinking stops while the text is hidden, it would stay invisible, so it is switched back
    // on and its rows are redrawn.
    if (!textBlinkVisible) {
        textBlinkVisible = true;
        markRowsDirty(rows);
        queuePendingDisplay();
    }
}

void TerminalView::stopTextBlinking() {
    // Unlike the lifecycle method this asks for no repaint, which suits the destructor.
    if (textBlinkTimer_) executor_.cancel(textBlinkTimer_);
    textBlinkTimer_ = 0;
    blinkTick_.reset();
    textBlinkVisible = true;
}

// ---- progress ---------------------------------------------------------------

void TerminalView::progressReport(Terminal&, const Tessaly::ProgressReport& report) { handleProgressReport(report); }

void TerminalView::handleProgressReport(const Tessaly::ProgressReport& report) {
    using State = Tessaly::ProgressReportState;
    // The value goes to the bar as it stands after the switch; if it is still empty, the bar
    // slides instead of showing a percentage.
    std::optional<uint8_t> v;
    switch (report.state) {
        case State::remove: clearProgressReport(); return;
        case State::set:
            v = report.progress.value_or(0);
            lastProgressValue = v;
            break;
        case State::error:
            // An error without a value keeps the last known one, so a bar at 40 turns red at 40.
            // If none is known, the value stays empty.
            v = report.progress ? report.progress : lastProgressValue;
            if (v) lastProgressValue = v;
            break;
        case State::indeterminate: break;
        case State::pause:
            // A pause without a value keeps the last one too, but falls back to a full bar.
            v = report.progress ? *report.progress : lastProgressValue.value_or(100);
            lastProgressValue = v;
            break;
    }
    progressBarView_->apply(report.state, v);
    // Each report other than a removal starts the 15 seconds again, so a program that ends without
    // clearing its progress does not leave the bar standing.
    resetProgressReportTimer();
}

void TerminalView::resetProgressReportTimer() {
    if (progressReportTimer_) executor_.cancel(progressReportTimer_);
    std::weak_ptr<bool> alive = alive_;
    progressReportTimer_ = executor_.postAfter(15, [this, alive] {
        if (!alive.lock()) return;
        progressReportTimer_ = 0;
        clearProgressReport();
    });
}

void TerminalView::clearProgressReport() {
    if (progressReportTimer_) executor_.cancel(progressReportTimer_);
    progressReportTimer_ = 0;
    // Forgotten together with the bar, so that a later error or pause does not pick up a value
    // from a task that is over.
    lastProgressValue.reset();
    progressBarView_->apply(Tessaly::ProgressReportState::remove, std::nullopt);
}

// ---- painting ---------------------------------------------------------------

void TerminalView::paintEvent(QPaintEvent* event) {
    // The GPU view covers the cells.
    if (useGpuRenderer()) return;
    // The caret shows a copy of its cell: drawing there makes the copy old.
    if (caretView_ && event->rect().intersects(caretView_->geometry())) caretView_->invalidateCellCopy();
    QPainter painter(this);
    const QRectF dirty = fromQt(QRectF(event->rect()));
    // Turns the y axis round so that the drawing code works from the bottom left, the same system
    // as the dirty rectangle made by fromQt() above: y = 0 falls on the widget's lower edge.
    painter.setTransform(QTransform(1, 0, 0, -1, 0, height()));
    drawTerminalContents(painter, dirty, terminal_->buffer().yDisp());
}

// grab() also draws the child widgets, so the caret and any bar shown at the time are in the
// picture.
QImage TerminalView::renderImage() { return grab().toImage(); }

}  // namespace TessalyView

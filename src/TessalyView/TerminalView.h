#pragma once
// The view of one terminal: it owns the emulator and is its delegate, feeds
// it program output, schedules redraws through the executor and draws the
// screen on the CPU. Inside the view y grows upwards (screen row r covers
// H − (r + 1)·ch … H − r·ch); Qt's y-down coordinates appear only where the
// view meets Qt (paint and update rectangles, child geometry).
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <array>
#include <map>
#include <span>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Tessaly/screen/BidiPresentationState.h"
#include "Tessaly/graphics/KittyGraphicsState.h"
#include "Tessaly/graphics/KittyPlaceholder.h"
#include "Tessaly/LinkMatch.h"
#include "Tessaly/Log.h"
#include "Tessaly/Scheduler.h"
#include "Tessaly/screen/SearchOptions.h"
#include "Tessaly/screen/SemanticPromptPointerSnapshot.h"
#include "Tessaly/TerminalTextHookHit.h"
#include "Tessaly/Terminal.h"
#include "Tessaly/TerminalOptions.h"
#include "TessalyView/GpuRendererHost.h"
#include "TessalyView/ProceduralGlyphs.h"
#include "TessalyView/RowImageCache.h"
#include "TessalyView/TextRendering.h"
#include "TessalyView/TerminalScroller.h"
#include "TessalyView/KittyKeyboardEncoder.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarQtPlatform/KeyEvent.h"

class QScrollBar;

namespace Tessaly {
class SearchService;
class SelectionService;
struct KittyPlaceholderCell;
}  // namespace Tessaly

namespace TessalyView {

class CaretView;
class TerminalDebugView;
class TerminalProgressBarView;
class TerminalView;
class GpuRendererHost;
class DictationOverlayTextView;
class TerminalFindBarView;

enum class BellStyle { none, sound, visual, soundAndVisual };
std::string tagName(BellStyle style);
std::string displayName(BellStyle style);
std::optional<BellStyle> bellStyleFromTagName(const std::string& tag);

using BidiHostPolicy = Tessaly::BidiHostPolicy;

// What the view tells its owner. Held weakly: the owner clears it.
class TerminalViewDelegate {
public:
    virtual ~TerminalViewDelegate() = default;
    virtual void sizeChanged(TerminalView& source, int64_t newCols, int64_t newRows) = 0;
    virtual void setTerminalTitle(TerminalView& source, const std::string& title) = 0;
    virtual void hostCurrentDirectoryUpdate(TerminalView& source, const std::optional<std::string>& directory) = 0;
    virtual void send(TerminalView& source, std::span<const uint8_t> data) = 0;
    virtual void scrolled(TerminalView& source, double position) = 0;
    virtual void requestOpenLink(TerminalView& source, const std::string& link,
                                 const std::map<std::string, std::string>& params);
    virtual void bell(TerminalView& source);
    virtual void clipboardCopy(TerminalView&, const std::vector<uint8_t>&) {}
    virtual std::optional<std::vector<uint8_t>> clipboardRead(TerminalView&) { return std::nullopt; }
    virtual void iTermContent(TerminalView&, std::span<const uint8_t>) {}
    virtual void rangeChanged(TerminalView& source, int64_t startY, int64_t endY) = 0;
    // The folder relative link paths resolve against; none opens no
    // relative path (the application's own folder is never used).
    virtual std::optional<std::string> linkBaseDirectory(TerminalView&) { return std::nullopt; }
};

// A range of text positions (UTF-16 code units); location kNotFound: none.
struct TextRange {
    static constexpr int64_t kNotFound = INT64_MAX;
    int64_t location = kNotFound;
    int64_t length = 0;
    bool operator==(const TextRange&) const = default;
};

enum class LinkHighlightMode { hover, hoverWithModifier, always, alwaysWithModifier };

// The host's answer for the text under the pointer.
struct TerminalTextHookMatch {
    TextRange range;
    std::string title;
    std::string token;
    bool operator==(const TerminalTextHookMatch&) const = default;
};
// The cells of a match, per absolute row; none when the match does not fit the hit.
std::optional<std::vector<Tessaly::LinkMatch::RowRange>> textHookRanges(const Tessaly::TerminalTextHookHit& hit,
                                                                          const TerminalTextHookMatch& match);
bool sameTextHookHit(const Tessaly::TerminalTextHookHit& a, const Tessaly::TerminalTextHookHit& b);

// A pointer event as the view handles it: the location in view coordinates
// (y up), the modifiers and the click count the view counted itself.
struct PointerEvent {
    enum class Kind { down, dragged, up, moved };
    Kind kind = Kind::down;
    QPointF location;
    Qt::KeyboardModifiers modifiers;
    int clickCount = 1;
    Qt::MouseButton button = Qt::LeftButton;
};

// The find text shared by every view of the process (Linux has no find pasteboard).
class FindPasteboard {
public:
    static std::optional<std::string> string();
    static void setString(const std::string& text);
    static void clear();
};

// One row laid out for drawing (see buildAttributedString).
struct ViewLineSegment {
    int64_t column = 0;
    int64_t columnWidth = 1;
    int64_t characterCount = 0;
    AttributedString attributedString;
    std::vector<int64_t> utf16ToCellOrdinal;
    bool utf16IsCellIdentity = true;
};
struct ViewLineInfo {
    std::vector<ViewLineSegment> segments;
    std::optional<Tessaly::BufferLine::ImageList> images;
    std::vector<Tessaly::KittyPlaceholderCell> kittyPlaceholders;
    std::vector<BlockElementRenderItem> blockElements;
    std::vector<BoxDrawingRenderItem> boxDrawings;
    std::vector<PowerlineRenderItem> powerlineGlyphs;
};

// One strip of an inline image: a cell row high, attached to the buffer
// line it covers.
class AppleImage : public Tessaly::KittyPlacementImage {
public:
    AppleImage(QImage image, int64_t pixelWidth, int64_t pixelHeight, int64_t col)
        : image(std::move(image)), pixelWidth_(pixelWidth), pixelHeight_(pixelHeight), col_(col) {}
    QImage image;
    int64_t pixelWidth() const override { return pixelWidth_; }
    int64_t pixelHeight() const override { return pixelHeight_; }
    int64_t col() const override { return col_; }
    void setCol(int64_t col) override { col_ = col; }
    Tessaly::KittyPieceValues& kitty() override { return kitty_; }
    const Tessaly::KittyPieceValues& kitty() const override { return kitty_; }

private:
    int64_t pixelWidth_, pixelHeight_, col_;
    Tessaly::KittyPieceValues kitty_;
};

struct GlyphSlotFit {
    double dx = 0, dy = 0, scale = 1;
    bool operator==(const GlyphSlotFit&) const = default;
};

struct RenderedCursor {
    int64_t x = 0, y = 0;
    bool hidden = false;
    bool operator==(const RenderedCursor&) const = default;
};

struct SearchMatchSummary {
    int64_t index = 0;
    int64_t total = 0;
    bool operator==(const SearchMatchSummary&) const = default;
};

// The menu and toolbar commands the view answers for.
enum class UserInterfaceAction { findPanel, textFinder, paste, selectAll, copy, other };

class TerminalView : public QWidget, public Tessaly::TerminalDelegate {
public:
    // The view's drawing surface sizes are in points; the executor runs its
    // timers (the application's Qt executor, a manual one in tests).
    TerminalView(VelmarPlatform::Executor& executor, QWidget* parent = nullptr,
                 std::optional<FontSpec> font = std::nullopt,
                 std::optional<Tessaly::TerminalOptions> options = std::nullopt);
    ~TerminalView() override;

    VelmarPlatform::Executor& executor() const { return executor_; }
    Tessaly::Terminal& terminal() const { return *terminal_; }
    Tessaly::Terminal& getTerminal() const { return *terminal_; }
    Tessaly::SelectionService& selection() const { return *selection_; }
    Tessaly::SearchService& search() const { return *search_; }
    CaretView& caretView() const { return *caretView_; }
    TerminalProgressBarView& progressBarView() const { return *progressBarView_; }
    QScrollBar& scroller() const { return *scroller_; }
    // Overlay by default: a thin bar over the text that takes no columns.
    ScrollerStyle scrollerStyle() const { return scroller_->scrollerStyle(); }
    void setScrollerStyle(ScrollerStyle style);
    TerminalDebugView* debug = nullptr;

    TerminalViewDelegate* terminalDelegate = nullptr;

    // Fonts and metrics.
    const FontSet& fontSet() const { return fontSet_; }
    FontSpec terminalFont() const { return fontSpec_; }
    void setTerminalFont(const FontSpec& font);
    void resetFontSize();
    double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double value);
    bool fontSmoothing = true;
    std::optional<QSizeF> cellDimension() const { return cellDimension_; }
    std::pair<double, double> computeFontDimensions() const;
    void resetFont();
    void resetCaches();
    GlyphSlotFit glyphSlotFit(const Face& font, uint32_t glyph, int64_t columnWidth) const;
    AttributesPtr getAttributes(const Tessaly::Attribute& attribute, bool withUrl);
    TextAttributes getAttributedValue(const Tessaly::Attribute& attribute, const QColor& fg, const QColor& bg) const;
    // The backing scale: the window's device-pixel ratio, else the primary screen's, else 1.
    double backingScale() const;

    // Options with effects.
    bool useBrightColors = true;
    BidiHostPolicy bidiHostPolicy() const { return bidiHostPolicy_; }
    void setBidiHostPolicy(BidiHostPolicy policy);
    bool customBlockGlyphs() const { return customBlockGlyphs_; }
    void setCustomBlockGlyphs(bool on);
    bool antiAliasCustomBlockGlyphs() const { return antiAliasCustomBlockGlyphs_; }
    void setAntiAliasCustomBlockGlyphs(bool on);
    bool allowMouseReporting = true;
    bool preserveSelectionOnOutput = false;
    bool notifyUpdateChanges = false;
    bool disableFullRedrawOnAnyChanges = true;
    bool backspaceSendsControlH = false;
    bool optionAsMetaKey = true;
    double scrollSensitivity = 1.0;
    BellStyle bellStyle = BellStyle::sound;
    bool caretViewTracksFocus() const;
    void setCaretViewTracksFocus(bool on);

    // Colours.
    QColor nativeForegroundColor() const { return nativeFg_; }
    void setNativeForegroundColor(const QColor& color);
    QColor nativeBackgroundColor() const { return nativeBg_; }
    void setNativeBackgroundColor(const QColor& color);
    double backgroundOpacity() const { return nativeBg_.alphaF(); }
    void setBackgroundOpacity(double value);
    QColor caretColor() const;
    void setCaretColor(const QColor& color);
    std::optional<QColor> caretTextColor() const;
    void setCaretTextColor(const std::optional<QColor>& color);
    QColor selectedTextBackgroundColor() const { return selectedTextBackground_; }
    void setSelectedTextBackgroundColor(const QColor& color);
    QColor selectedTextForegroundColor() const { return selectedTextForeground_; }
    void setSelectedTextForegroundColor(const QColor& color);
    QColor mapColor(const Tessaly::Attribute::Color& color, bool isFg, bool isBold, bool useBright);
    QColor effectiveNativeForegroundColor() const;
    QColor effectiveNativeBackgroundColor() const;
    QColor effectiveCaretColor() const;
    QColor effectiveCaretTextColor() const;
    void colorsChanged();
    // The desktop's text and text-background colours.
    void configureNativeColors();
    void installColors(const std::vector<Tessaly::ColorRef>& colors);
    void setCursorColor(const std::optional<Tessaly::Color>& color, const std::optional<Tessaly::Color>& textColor);
    static QColor makeColor(const Tessaly::Color& color);
    static Tessaly::Color getTerminalColor(const QColor& color);
    static QColor dimmedColor(const QColor& color, const QColor& towards);
    size_t trueColorCacheCount() const { return trueColors_.size(); }
    bool cursorColorIsDefault = true;
    bool cursorTextColorIsDefault = true;

    // Blinking text.
    bool textBlinkVisible = true;
    bool textBlinkApplicationActive = true;
    bool reduceMotion = false;
    std::vector<int64_t> visibleBlinkRows() const;
    void updateTextBlinkLifecycle();
    void stopTextBlinking();
    bool textBlinkTimerRunning() const { return textBlinkTimer_ != 0; }

    // Focus.
    bool hasFocus() const;
    void setHasFocus(bool value);

    // Output and display.
    void feed(std::span<const uint8_t> bytes);
    void feed(std::string_view text);
    void queuePendingDisplay();
    void updateDisplay(bool notifyAccessibility);
    void queueGpuDisplay();
    void updateCursorPosition();
    bool pendingDisplay = false;
    bool pendingGpuDisplay = false;
    std::optional<std::pair<int64_t, int64_t>> gpuDirtyRange;
    std::optional<RenderedCursor> lastRenderedCursor;
    // How the GPU path keeps row data: per row across frames, or per frame.
    GpuBufferingMode gpuBufferingMode = GpuBufferingMode::perRowPersistent;
    static constexpr uint64_t interactiveInputDisplayWindowNs = 150'000'000;
    // Display passes run (for tests and the debug view).
    uint64_t displayPassCount = 0;
    // The union of the rectangles (y up) marked for display since the last take.
    QRectF takeMarkedForDisplay();

    // Input leaving the view.
    void send(std::span<const uint8_t> data);
    void send(std::string_view text);
    void ensureCaretIsVisible();

    // Scrolling.
    double scrollPosition() const;
    double scrollThumbsize() const;
    bool canScroll() const;
    int64_t maximumScrollOffset() const;
    void scrollTo(int64_t row, bool notifyAccessibility);
    void scrollToPosition(double position);
    void scrollUp(int64_t lines);
    void scrollDown(int64_t lines);
    void pageUp();
    void pageDown();
    bool userScrolling = false;
    void refreshScroller();

    // Size.
    bool processSizeChange(QSizeF newSize);
    // (QWidget::resize keeps its name: this is the resize to a grid.)
    void resizeTerminal(int64_t cols, int64_t rows);
    QRectF getOptimalFrameSize() const;
    // The width the scroller takes from the columns (0 for the overlay style).
    double scrollerWidth() const;
    QRectF caretFrame() const;

    // Scroll-back and selection.
    void changeScrollback(std::optional<int64_t> lines);
    void clearScrollback();
    bool selectionActive() const;
    // Whether a command is available now; the tag picks the find command.
    bool validateUserInterfaceItem(UserInterfaceAction action, int tag, const std::string& description = {}) const;
    std::optional<std::string> getSelection() const;
    void selectAll();
    void selectNone();

    // Row layout and drawing.
    ViewLineInfo buildAttributedString(int64_t row, const Tessaly::BufferLine& line, int64_t cols);
    std::optional<std::pair<int64_t, int64_t>> selectedColumnsRange(int64_t row, int64_t cols) const;
    void drawTerminalContents(QPainter& painter, const QRectF& dirtyRect, int64_t bufferOffset);
    // The terminal's own drawing of an area (Qt coordinates), without children:
    // what the caret draws itself over.
    QImage renderArea(const QRect& area);
    // Renders the whole view, children included, at the view's device-pixel ratio.
    QImage renderImage();
    // Drawn rows are kept as images (on by default); off, every row is drawn
    // afresh, as the comparison in the tests needs.
    void setCachesRowImages(bool on);
    const RowImageCache& rowImageCache() const { return rowImages_; }

    // Images.
    void insertImage(const QImage& image, const Tessaly::ImageSizeRequest& width,
                     const Tessaly::ImageSizeRequest& height, bool preserveAspectRatio);
    static QRectF kittyAspectFitRect(QSizeF imageSize, const QRectF& rect);
    static QImage scaleImage(const QImage& image, QSizeF size);

    // Progress.
    void handleProgressReport(const Tessaly::ProgressReport& report);
    std::optional<uint8_t> lastProgressValue;
    void clearProgressReport();

    // The GPU path's hosting state: off unless a host switches it on.
    GpuRendererHost& gpu() const { return *gpu_; }
    bool useGpuRenderer() const;
    // Draws a GPU frame at once (no-op on the CPU path).
    void drawGpuFrameNow();

    // Visual bell flashes started (each fades over 0.2 s).
    int activeBellFlashes() const { return bellFlashes_; }
    void flashVisualBell();

    // ---- keyboard and input methods ----------------------------------------
    using KeyEvent = VelmarQtPlatform::KeyEvent;
    void keyDown(const KeyEvent& event);
    void keyUp(const KeyEvent& event);
    void flagsChanged(const KeyEvent& event);
    void insertText(const std::u32string& text, bool isPaste = false);
    void insertText(const std::string& utf8, bool isPaste = false);
    void doCommand(const std::string& selector);
    void setMarkedText(const std::u32string& text, TextRange selectedRange);
    void unmarkText();
    bool hasMarkedText() const { return markedTextStorage_.has_value(); }
    TextRange markedRange() const;
    TextRange selectedRange() const;
    std::optional<std::u32string> attributedSubstring(TextRange proposed, TextRange* actualRange) const;
    // The caret's rectangle in global Qt coordinates (candidate windows appear there).
    QRect firstRect(TextRange range, TextRange* actualRange) const;
    int64_t characterIndex(QPointF globalPoint) const;
    const std::optional<std::u32string>& markedText() const { return markedTextStorage_; }
    DictationOverlayTextView* markedTextOverlay() const { return markedTextOverlay_; }
    bool kittyIsComposing = false;
    // Pasted text without the controls that could end a bracketed paste
    // early or act on the terminal: ESC, C0 other than TAB, LF and CR, and C1.
    static std::string sanitizedPasteText(std::string_view utf8);
    static std::string plainPasteText(std::string_view utf8);

    // ---- pointer, selection and clipboard ------------------------------------
    void mouseDown(const PointerEvent& event);
    void mouseDragged(const PointerEvent& event);
    void mouseUp(const PointerEvent& event);
    void mouseMoved(const PointerEvent& event);
    // A wheel turn: the vertical delta in rows (precise: in points).
    void scrollWheel(double deltaY, bool precise, QPointF location, Qt::KeyboardModifiers modifiers);
    struct MouseHit {
        Tessaly::Position grid;
        Tessaly::Position pixels;
    };
    MouseHit calculateMouseHit(QPointF location) const;
    int encodeMouseEvent(const PointerEvent& event, bool overwriteRelease) const;
    void copy();
    // Both pastes are open to views that take more than text (an agent
    // pane takes files and images first).
    virtual void paste();
    // Middle click: the PRIMARY selection through the paste filter.
    virtual void pasteSelection();
    int64_t autoScrollDelta = 0;
    bool selectionAutoScrollRunning() const { return autoScrollTimer_ != 0; }
    std::optional<QPointF> lastSelectionDragPoint;
    Tessaly::SemanticPromptPointerSnapshot pointerPressSnapshot;
    double semanticClickCoalescingDelay = 0.5;
    bool didSelectionDrag = false;
    double scrollAccumulator = 0;
    double getScrollSensitivity() const { return scrollSensitivity; }
    void setScrollSensitivity(double value) { scrollSensitivity = std::max(value, 0.05); }
    double dragDistance = 4;

    // ---- links ---------------------------------------------------------------
    LinkHighlightMode linkHighlightMode() const { return linkHighlightMode_; }
    void setLinkHighlightMode(LinkHighlightMode mode);
    const std::optional<std::vector<Tessaly::LinkMatch::RowRange>>& linkHighlightRange() const { return linkHighlightRange_; }
    bool shouldUnderlineLink(int64_t row, int64_t column, int64_t width, const Tessaly::CharData& cell) const;
    void updateHoverLink(Tessaly::Position at, std::optional<bool> commandOverride);
    void invalidateLinkHighlight(const std::optional<std::vector<Tessaly::LinkMatch::RowRange>>& oldRange,
                                 const std::optional<std::vector<Tessaly::LinkMatch::RowRange>>& newRange);
    std::optional<std::pair<std::string, std::map<std::string, std::string>>> linkForClick(Tessaly::Position at,
                                                                                          bool hasCommandModifier);
    std::optional<std::string> payloadString(Tessaly::Position at) const;
    std::optional<std::string> getPayload(QPointF location) const;
    static std::optional<std::pair<std::string, std::map<std::string, std::string>>> urlAndParamsFrom(
        const std::string& payload);
    void previewUrl(const std::string& payload);
    void turnOffUrlPreview();
    bool commandActive = false;
    QWidget* urlPreview() const { return urlPreview_; }
    // The URL a link text opens, or none; relative paths need a base folder.
    static std::optional<QUrl> defaultLinkURL(const std::string& link, const std::optional<std::string>& baseDirectory);
    static void openDefaultLink(const std::string& link, const std::optional<std::string>& baseDirectory);
    // Where opened links go (the desktop by default; tests record them).
    static std::function<bool(const QUrl&)>& linkOpener();
    // An OSC 7 text accepted as a directory: a file URL of this host naming
    // an existing directory; the directory's path.
    static std::optional<std::string> acceptedDirectory(const std::string& osc7);

    // ---- text hooks ----------------------------------------------------------
    using TextHookReply = std::function<void(std::optional<TerminalTextHookMatch>)>;
    using TextHookProbe = std::function<void(const std::u16string& text, int64_t utf16Offset, TextHookReply reply)>;
    using TextHookActivate = std::function<void(const std::string& token, QPointF point, TerminalView& view)>;
    void setTextHookProbe(TextHookProbe probe);
    const TextHookProbe& textHookProbe() const { return textHookProbe_; }
    TextHookActivate onTextHookActivate;
    // A probe that has not answered was given up: the pointer left its text
    // (moved off it, left the view, Alt released) or the hooks changed. The
    // host may stop the probe; its answer is dropped either way.
    std::function<void()> onTextHookLeft;
    void invalidateTextHooks();
    bool textHookPointer(QPointF location, Qt::KeyboardModifiers modifiers, bool eligible);
    bool textHookMouseDown(const PointerEvent& event);
    bool textHookMouseDragged(const PointerEvent& event);
    bool textHookMouseUp(const PointerEvent& event);
    struct TextHookState;
    TextHookState& textHookState() const { return *textHookState_; }
    // The double-click interval activations wait for.
    double doubleClickInterval() const;

    // ---- pointer tracking ----------------------------------------------------
    bool shouldTrackMouse() const;
    void startTracking();
    void deregisterTrackingInterest();
    bool tracking() const { return tracking_; }
    bool pointerIsOverTerminal(QPointF location) const;
    void updateLinkPointerCursor(std::optional<QPointF> location, std::optional<Qt::KeyboardModifiers> modifiers);
    bool ownsLinkPointerCursor = false;
    // Watches modifier keys typed anywhere in the view's window, so links
    // show under the pointer also while another view has the focus.
    void updateLinkPointerMonitor();
    bool hasLinkPointerMonitor() const { return linkPointerMonitor_ != nullptr; }
    // Qt tracks motion per widget: the window-wide fallback has nothing to do.
    void startWindowMouseMovedFallback() {}
    QWidget* mouseMovedFallbackWindow = nullptr;
    std::optional<uintptr_t> mouseMovedFallbackWindowIdentifier;

    // ---- find ----------------------------------------------------------------
    bool findNext(const std::string& term, const Tessaly::SearchOptions& options, bool scrollToResult);
    bool findPrevious(const std::string& term, const Tessaly::SearchOptions& options, bool scrollToResult);
    void clearSearch();
    SearchMatchSummary searchMatchSummary(const std::string& term, const Tessaly::SearchOptions& options,
                                          int64_t limit);
    void performFindPanelAction(int tag);
    void performTextFinderAction(int tag);
    TerminalFindBarView* findBar() const { return findBar_; }
    std::string findBarTerm;
    Tessaly::SearchOptions findBarOptions;

    // Conversions at the Qt boundary.
    QRectF toQt(const QRectF& yUp) const { return QRectF(yUp.x(), height() - yUp.y() - yUp.height(), yUp.width(), yUp.height()); }
    QRectF fromQt(const QRectF& qt) const { return toQt(qt); }

    // TerminalDelegate
    void showCursor(Tessaly::Terminal& source) override;
    void hideCursor(Tessaly::Terminal& source) override;
    void setTerminalTitle(Tessaly::Terminal& source, const std::string& title) override;
    void setTerminalIconTitle(Tessaly::Terminal&, const std::string&) override {}
    std::optional<std::vector<uint8_t>> windowCommand(Tessaly::Terminal& source,
                                                      const Tessaly::WindowManipulationCommand& command) override;
    void sizeChanged(Tessaly::Terminal& source) override;
    void send(Tessaly::Terminal& source, std::span<const uint8_t> data) override;
    void scrolled(Tessaly::Terminal& source, int yDisp) override;
    void linefeed(Tessaly::Terminal& source) override;
    void bufferActivated(Tessaly::Terminal& source) override;
    void synchronizedOutputChanged(Tessaly::Terminal& source, bool active) override;
    void bell(Tessaly::Terminal& source) override;
    void selectionChanged(Tessaly::Terminal&) override;
    bool isProcessTrusted(Tessaly::Terminal&) override { return true; }
    std::optional<std::pair<int, int>> cellSizeInPixels(Tessaly::Terminal& source) override;
    void mouseModeChanged(Tessaly::Terminal&) override;
    void cursorStyleChanged(Tessaly::Terminal& source, Tessaly::CursorStyle newStyle) override;
    void hostCurrentDirectoryUpdated(Tessaly::Terminal& source) override;
    void colorChanged(Tessaly::Terminal& source, std::optional<int> idx) override;
    void setForegroundColor(Tessaly::Terminal& source, const Tessaly::ColorRef& color) override;
    void setBackgroundColor(Tessaly::Terminal& source, const Tessaly::ColorRef& color) override;
    void iTermContent(Tessaly::Terminal& source, std::span<const uint8_t> content) override;
    void clipboardCopy(Tessaly::Terminal& source, const std::vector<uint8_t>& content) override;
    std::optional<std::vector<uint8_t>> clipboardRead(Tessaly::Terminal& source) override;
    void progressReport(Tessaly::Terminal& source, const Tessaly::ProgressReport& report) override;
    void createImageFromBitmap(Tessaly::Terminal& source, std::vector<uint8_t>& bytes, int width, int height) override;
    void createImage(Tessaly::Terminal& source, const std::vector<uint8_t>& data, const Tessaly::ImageSizeRequest& width,
                     const Tessaly::ImageSizeRequest& height, bool preserveAspectRatio) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool focusNextPrevChild(bool) override { return false; }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    // Marks a rectangle (y up) for display: Qt paints it on its next pass.
    void markForDisplay(const QRectF& rect);
    void markWholeViewForDisplay() { markForDisplay(QRectF(0, 0, width(), height())); }

private:
    void setupOptions(double width, double height);
    void setupScroller();
    void layoutChildren();
    void deferredDisplayPass();
    bool shouldDisplayImmediatelyAfterUserInput() const;
    void displayImmediately();
    void markRowsDirty(const std::vector<int64_t>& rows);
    void drawRunAttributes(QPainter& painter, const TextAttributes& attributes, const std::vector<QPointF>& positions);
    void drawBlockElements(QPainter& painter, const std::vector<BlockElementRenderItem>& items, QPointF origin);
    void drawBoxDrawings(QPainter& painter, const std::vector<BoxDrawingRenderItem>& items, QPointF origin);
    void drawPowerlineGlyphs(QPainter& painter, const std::vector<PowerlineRenderItem>& items, QPointF origin,
                             Tessaly::BufferLine::RenderLineMode mode);
    std::optional<QImage> kittyPlaceholderImage(uint32_t imageId, std::map<uint32_t, QImage>& cache);
    uint64_t uptimeNs() const;
    void resetProgressReportTimer();
    bool sendKittyEvent(const KittyKeyEvent& event);
    KittyKeyboardModifiers kittyModifiers(const KeyEvent& event) const;
    std::optional<KittyKeyEvent> kittyTextEvent(const KeyEvent& event, KittyKeyboardEventType type,
                                                std::optional<std::u32string> text) const;
    std::optional<KittyFunctionalKey> kittyFunctionalKey(const KeyEvent& event) const;
    std::optional<std::u32string> kittyTextForFunctionalKey(KittyFunctionalKey key, const KeyEvent& event) const;
    void interpretKeyEvent(const KeyEvent& event);
    void updateMarkedTextOverlay();
    void sendHorizontalKey(bool left);
    bool handleKeyEquivalent(const KeyEvent& event);
    void sendPaste(const std::string& utf8);
    void insertTypedText(const std::u32string& text);
    void reportMouse(int flags, const MouseHit& hit);
    void reportRelease(int button, const PointerEvent& event, const MouseHit& hit);
    bool reportingApplies(Qt::KeyboardModifiers modifiers) const;
    void startSelectionAutoScrollTimer();
    void stopSelectionAutoScrollTimer();
    void scrollingTimerElapsed();
    void extendSelectionDrag(Tessaly::Position to);
    void publishPrimarySelection();
    PointerEvent pointerEvent(QMouseEvent* event, PointerEvent::Kind kind) const;
    void clearLinkHighlight();
    void setLinkHighlightRange(std::optional<std::vector<Tessaly::LinkMatch::RowRange>> range);
    void markVisibleScreenDirty();
    void clearTextHookHover();
    void setTextHookHighlight(std::optional<std::vector<Tessaly::LinkMatch::RowRange>> ranges,
                              std::optional<std::string> title);
    void startTextHookProbe(const Tessaly::TerminalTextHookHit& hit);
    void replayTextHookPress();
    void finishTextHookPress();
    void restoreLinkPointerCursor();
    void performFind(bool next);
    void setFindPasteboardFromSelection();
    TerminalFindBarView& ensureFindBar();
    void showFindBar(bool prefillSelection);
    void handleFindBarSearchChanged(const std::string& text);
    bool findStep(const std::string& term, const Tessaly::SearchOptions& options, bool scrollToResult, bool next);
    void scrollToReveal(int64_t row);

    VelmarPlatform::Executor& executor_;
    // The engine's deferred work (the synchronized-output time-out) runs on
    // the view's executor; its diagnostics go to the system log. Both go
    // into the context the view makes for its terminal.
    struct EngineScheduler final : Tessaly::Scheduler {
        explicit EngineScheduler(VelmarPlatform::Executor& e) : executor(e) {}
        Clock::time_point now() const override;
        Handle schedule(Clock::duration delay, std::function<void()> work) override;
        void cancel(Handle handle) override;
        VelmarPlatform::Executor& executor;
    };
    struct EngineLog final : Tessaly::Log {
        void write(Tessaly::LogLevel level, std::string_view category, std::string_view message) override;
    };
    EngineScheduler engineScheduler_{executor_};
    EngineLog engineLog_;
    std::shared_ptr<bool> alive_;
    std::unique_ptr<Tessaly::Terminal> terminal_;
    std::unique_ptr<Tessaly::SelectionService> selection_;
    std::unique_ptr<Tessaly::SearchService> search_;
    CaretView* caretView_ = nullptr;
    TerminalProgressBarView* progressBarView_ = nullptr;
    TerminalScroller* scroller_ = nullptr;
    std::unique_ptr<GpuRendererHost> gpu_;
    std::unique_ptr<GpuSurfaceFactory> gpuFactory_;
    VelmarPlatform::ExecutorHandle gpuDisplayTimer_ = 0;
    void updateGpuVisibility();
    bool eventFilter(QObject* watched, QEvent* event) override;
    QPointer<QWidget> gpuWatchedWindow_;
    QPointer<QObject> gpuWatchedHandle_;

    FontSpec fontSpec_;
    FontSet fontSet_;
    std::optional<QSizeF> cellDimension_;
    double lineSpacing_ = 1.0;
    Tessaly::TerminalOptions startupOptions_;

    QColor nativeFg_, nativeBg_;
    bool settingFg_ = false, settingBg_ = false;
    QColor selectedTextBackground_ = QColor::fromRgbF(0, 166 / 255.0, 178 / 255.0, 1);
    QColor selectedTextForeground_ = Qt::black;
    BidiHostPolicy bidiHostPolicy_ = BidiHostPolicy::respectTerminal;
    bool customBlockGlyphs_ = true;
    bool antiAliasCustomBlockGlyphs_ = false;
    bool hasFocus_ = false;

    std::unordered_map<Tessaly::Attribute, AttributesPtr> attributes_, urlAttributes_;
    std::array<std::optional<QColor>, 256> colors_;
    std::unordered_map<Tessaly::Attribute::Color, QColor> trueColors_;
    RowImageCache rowImages_;
    // What every cached row was drawn with besides its own layout.
    std::string rowImageContext_;
    bool cachesRowImages_ = true;
    void updateOpaquePainting();

    mutable std::mutex userInputLock_;
    uint64_t lastUserInputUptimeNs_ = 0;

    VelmarPlatform::ExecutorHandle textBlinkTimer_ = 0;
    std::shared_ptr<std::function<void()>> blinkTick_;
    VelmarPlatform::ExecutorHandle progressReportTimer_ = 0;
    int bellFlashes_ = 0;
    QRectF markedForDisplay_;

    std::optional<std::u32string> markedTextStorage_;
    TextRange markedSelectedRange_;
    DictationOverlayTextView* markedTextOverlay_ = nullptr;
    struct PendingKittyKeyEvent {
        KeyEvent event;
        KittyKeyboardEventType eventType;
    };
    std::optional<PendingKittyKeyEvent> pendingKittyKeyEvent_;
    // The modifier keys held, by virtual key code (two Shift keys are two keys).
    std::vector<uint16_t> heldModifierKeys_;
    // Click counting: Qt reports clicks up to double.
    double lastPressTime_ = -1e9;
    QPointF lastPressLocation_;
    int clickCount_ = 0;
    bool leftButtonDown_ = false;
    bool pressOnLinkUnreported_ = false;
    // The cell a local press landed on: where a drag's selection begins.
    std::optional<Tessaly::Position> selectionPressCell_;
    VelmarPlatform::ExecutorHandle autoScrollTimer_ = 0;
    std::shared_ptr<std::function<void()>> autoScrollTick_;
    VelmarPlatform::ExecutorHandle pendingSemanticClick_ = 0;
    LinkHighlightMode linkHighlightMode_ = LinkHighlightMode::hoverWithModifier;
    std::optional<std::vector<Tessaly::LinkMatch::RowRange>> linkHighlightRange_;
    QWidget* urlPreview_ = nullptr;
    TextHookProbe textHookProbe_;
    std::unique_ptr<TextHookState> textHookState_;
    bool tracking_ = false;
    TerminalFindBarView* findBar_ = nullptr;
    std::unique_ptr<QObject> linkPointerMonitor_;
    QWidget* linkPointerWindow_ = nullptr;
};

}  // namespace TessalyView

#pragma once
// The view of one terminal: it owns the emulator and is its delegate, feeds
// it program output, schedules redraws through the executor and draws the
// screen on the CPU. Inside the view y grows upwards (screen row r covers
// H − (r + 1)·ch … H − r·ch); Qt's y-down coordinates appear only where the
// view meets Qt (paint and update rectangles, child geometry).
#include <QImage>
#include <QWidget>

#include <array>
#include <map>
#include <span>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Tessaly/BidiPresentationState.h"
#include "Tessaly/KittyGraphicsState.h"
#include "Tessaly/KittyPlaceholder.h"
#include "Tessaly/Terminal.h"
#include "Tessaly/TerminalOptions.h"
#include "TessalyView/ProceduralGlyphs.h"
#include "TessalyView/TextRendering.h"
#include "VelmarPlatform/Executor.h"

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
    void queueMetalDisplay();
    void updateCursorPosition();
    bool pendingDisplay = false;
    bool pendingMetalDisplay = false;
    std::optional<std::pair<int64_t, int64_t>> metalDirtyRange;
    std::optional<RenderedCursor> lastRenderedCursor;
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
    // Renders the whole view, children included, at the view's device-pixel ratio.
    QImage renderImage();

    // Images.
    void insertImage(const QImage& image, const Tessaly::ImageSizeRequest& width,
                     const Tessaly::ImageSizeRequest& height, bool preserveAspectRatio);
    static QRectF kittyAspectFitRect(QSizeF imageSize, const QRectF& rect);
    static QImage scaleImage(const QImage& image, QSizeF size);

    // Progress.
    void handleProgressReport(const Tessaly::ProgressReport& report);
    std::optional<uint8_t> lastProgressValue;
    void clearProgressReport();

    // The GPU path's hosting state (no GPU path is switched on).
    GpuRendererHost& gpu() const { return *gpu_; }
    bool useMetalRenderer() const { return false; }

    // Visual bell flashes started (each fades over 0.2 s).
    int activeBellFlashes() const { return bellFlashes_; }
    void flashVisualBell();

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
    void selectionChanged(Tessaly::Terminal&) override {}
    bool isProcessTrusted(Tessaly::Terminal&) override { return true; }
    std::optional<std::pair<int, int>> cellSizeInPixels(Tessaly::Terminal& source) override;
    void mouseModeChanged(Tessaly::Terminal&) override {}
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

    VelmarPlatform::Executor& executor_;
    std::shared_ptr<bool> alive_;
    std::unique_ptr<Tessaly::Terminal> terminal_;
    std::unique_ptr<Tessaly::SelectionService> selection_;
    std::unique_ptr<Tessaly::SearchService> search_;
    CaretView* caretView_ = nullptr;
    TerminalProgressBarView* progressBarView_ = nullptr;
    QScrollBar* scroller_ = nullptr;
    std::unique_ptr<GpuRendererHost> gpu_;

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

    mutable std::mutex userInputLock_;
    uint64_t lastUserInputUptimeNs_ = 0;

    VelmarPlatform::ExecutorHandle textBlinkTimer_ = 0;
    std::shared_ptr<std::function<void()>> blinkTick_;
    VelmarPlatform::ExecutorHandle progressReportTimer_ = 0;
    int bellFlashes_ = 0;
    QRectF markedForDisplay_;
};

}  // namespace TessalyView

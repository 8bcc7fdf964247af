/*
 * Builds a terminal, resets it, switches between its two screens, and wires its parser, palette,
 * images and log together. Bytes fed in go through the parser to the dispatch, which changes the
 * buffers and modes held here, while the delegate hears of colour and mouse changes. buffer_ is a
 * plain pointer to whichever of the two owned buffers is in use, so code that replaces or switches
 * a buffer has to keep it in step. The constructor relies on its order: bidi state and size before
 * the buffers, the dispatch before the parser is configured, and setup last.
 */
#include "Tessaly/Terminal.h"
#include "Tessaly/SemanticPrompts.h"
#include "Tessaly/TerminalDispatch.h"

#include "Tessaly/graphics/ImageSizeRequest.h"
#include "Tessaly/graphics/TerminalImages.h"
#include "Tessaly/process/TerminalEnvironment.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <fmt/format.h>


namespace Tessaly {

// Keeps the byte and whatever is still unread for the next print call. With idx 3 and count 5, the
// new list is the byte, at(3) and at(4). Setting idx to count then leaves nothing to read in this
// call.
void Terminal::ReadingBuffer::putback(uint8_t byte) {
    std::vector<uint8_t> kept;
    kept.reserve(1 + (count - idx));
    kept.push_back(byte);
    // at() reads the old putbackBuffer and rest, so the new list is built aside and moved in only
    // after the copying.
    for (size_t i = idx; i < count; ++i) kept.push_back(at(i));
    putbackBuffer = std::move(kept);
    idx = count;
    rest = {};
}

// Drops the held-back bytes that idx has passed: with three held and idx 2, one stays for the next
// call. idx and count keep their values.
void Terminal::ReadingBuffer::done() {
    if (idx >= putbackBuffer.size()) putbackBuffer.clear();
    else putbackBuffer.erase(putbackBuffer.begin(), putbackBuffer.begin() + static_cast<std::ptrdiff_t>(idx));
    rest = {};
}

namespace {

std::vector<ColorRef> buildPalette(Ansi256PaletteStrategy strategy, const std::vector<ColorRef>& base,
                                   const ColorRef& background, const ColorRef& foreground) {
    switch (strategy) {
    case Ansi256PaletteStrategy::xterm: return Color::generateXtermPalette(base);
    case Ansi256PaletteStrategy::base16Lab:
        return Color::generateBase16LabPalette(base, background, foreground, false);
    case Ansi256PaletteStrategy::base16LabHarmonious:
        return Color::generateBase16LabPalette(base, background, foreground, true);
    }
    // Reached only for a value outside the enumerators; without it the function could end without
    // returning a palette.
    return Color::generateXtermPalette(base);
}


// A request without a cell count leaves that dimension to automatic sizing.
ImageSizeRequest sizeRequest(KittySizeRequest r) {
    return r.cells ? ImageSizeRequest::cells(*r.cells) : ImageSizeRequest::automatic();
}

// The terminal as its images see it.
class ImagesHost final : public TerminalImagesHost {
public:
    explicit ImagesHost(Terminal& terminal) : t_(terminal) {}

    // The buffers are asked for anew on each call rather than stored, because a reset replaces the
    // normal buffer with another object.
    Buffer& currentBuffer() override { return t_.buffer(); }
    Buffer& normalBuffer() override { return t_.normalBuffer(); }
    Buffer& altBuffer() override { return t_.altBuffer(); }
    int64_t rows() const override { return t_.rows(); }
    int64_t cols() const override { return t_.cols(); }
    void sendResponse(std::string_view bytes) override { t_.sendResponse({bytes}); }
    bool send8bit() const override { return t_.cc.send8bit; }
    int64_t kittyImageCacheLimitBytes() const override { return t_.options().kittyImageCacheLimitBytes; }
    // False for scrolling makes the row count in the scroll-invariant range as well as in the
    // range of screen rows.
    void updateRange(int64_t y) override { t_.updateRange(y, false); }
    void cmdIndex() override { t_.cmdIndex(); }
    void restrictCursor() override { t_.restrictCursor(true); }
    bool hasDelegate() const override { return t_.delegate() != nullptr; }
    std::optional<std::pair<int, int>> cellSizeInPixels() override {
        auto* d = t_.delegate();
        return d ? d->cellSizeInPixels(t_) : std::nullopt;
    }
    void createImageFromBitmap(std::vector<uint8_t>& bytes, int width, int height) override {
        // Without a delegate the bitmap is dropped.
        if (auto* d = t_.delegate()) d->createImageFromBitmap(t_, bytes, width, height);
    }
    void createImage(const std::vector<uint8_t>& data, KittySizeRequest width, KittySizeRequest height,
                     bool preserveAspectRatio) override {
        if (auto* d = t_.delegate())
            d->createImage(t_, data, sizeRequest(width), sizeRequest(height), preserveAspectRatio);
    }
    const std::vector<ColorRef>& sixelPalette() const override { return t_.defaultAnsiColors(); }
    int64_t sixelImageCacheLimitBytes() const override { return t_.options().sixelImageCacheLimitBytes; }
    int64_t maximumBidiParagraphRows() const override { return t_.options().maximumBidiParagraphRows; }
    std::u32string character(int32_t code) const override { return t_.character(code); }
    TerminalBidi::LayoutCache* bidiLayoutCache() const override { return &t_.context().bidiLayouts(); }

private:
    Terminal& t_;
};

}  // namespace

// Members are initialised in the order the class declares them, so context_ is ready when
// scheduler_ and log_ read from it. They must use the member, as the parameter may already have
// been moved from.
Terminal::Terminal(TerminalDelegate* delegate, TerminalOptions options, std::shared_ptr<TerminalContext> context)
    : options_(std::move(options)),
      context_(context ? std::move(context) : std::make_shared<TerminalContext>()),
      scheduler_(context_->scheduler()),
      log_(context_->log()),
      self_(std::make_shared<Terminal*>(this)) {
    palette.installedColors = Color::terminalAppColors();
    palette.foregroundColor = Color::defaultForeground();
    palette.backgroundColor = Color::defaultBackground();
    palette.defaultAnsiColors = buildPalette(options_.ansi256PaletteStrategy, palette.installedColors,
                                      Color::defaultBackground(), Color::defaultForeground());
    palette.ansiColors = palette.defaultAnsiColors;
    curAttr = Attribute::defaultAttribute();

    tdel_ = delegate;
    // Has to precede makeBuffer, which hands this state to each new buffer.
    currentBidiState_ = options_.initialBidiState;
    terminalModes.bidiArrowKeySwap = options_.initialBidiArrowKeySwap;

    parser_ = std::make_unique<EscapeSequenceParser>();
    parser_->log = log_;
    imagesHost_ = std::make_unique<ImagesHost>(*this);
    images_ = std::make_unique<TerminalImages>(*imagesHost_);
    semanticPrompts_ = std::make_unique<SemanticPrompts>(*this);
    // The buffer pointers are read when the source is called, so after a reset it yields the new
    // normal buffer.
    graphemes_.setBufferSource([this] { return std::vector<Buffer*>{normalBuffer_.get(), altBuffer_.get()}; });

    // The buffers are made at the size setup would give them, so that a host
    // never sees an intermediate size.
    cols_ = std::max<int64_t>(options_.cols, MINIMUM_COLS);
    rows_ = std::max<int64_t>(options_.rows, MINIMUM_ROWS);
    normalBuffer_ = makeBuffer(options_.scrollback);
    normalBuffer_->fillViewportRows(std::nullopt);
    // No scroll-back for the alternate screen. Its rows are filled later, each time
    // activateAltBuffer switches to it.
    altBuffer_ = makeBuffer(std::nullopt);

    buffer_ = normalBuffer_.get();
    cc.send8bit = false;

    dispatch_ = std::make_unique<TerminalDispatch>(*this, *parser_);
    // Needs dispatch_ to exist, since it is installed as the parser's handler here.
    configureParser(*parser_);

    normalBuffer_->setupTabStops(-1, tabStopWidth);
    altBuffer_->setupTabStops(-1, tabStopWidth);

    // Uses the buffers, modes and delegate set up above. The delegate gets mouseModeChanged from
    // here, before the constructor has returned.
    setup(false);
}

// Buffers, scheduler and atom table are shared and may live on, so each link from them back to
// this object is cut here.
Terminal::~Terminal() {
    *self_ = nullptr;
    // A buffer someone still holds must not read the modes of a terminal gone.
    normalBuffer_->readModesFrom(nullptr);
    altBuffer_->readModesFrom(nullptr);
    if (scheduler_ && synchronizedOutputTimer_) scheduler_->cancel(*synchronizedOutputTimer_);
    // The atom table belongs to the context, which other terminals may share, so the codes this
    // terminal holds are given back.
    if (!payloadCodes.empty()) {
        std::vector<uint16_t> codes(payloadCodes.begin(), payloadCodes.end());
        context_->atoms().release(codes);
    }
}

// Takes cols_, rows_, tabStopWidth and currentBidiState_ as they are now, so they must be set
// first. The buffer keeps pointing at this terminal's modes until readModesFrom(nullptr) detaches
// it.
std::shared_ptr<Buffer> Terminal::makeBuffer(std::optional<int64_t> scrollback) {
    auto buffer = std::make_shared<Buffer>(cols_, rows_, tabStopWidth, scrollback, currentBidiState_);
    installScrollCallback(*buffer);
    buffer->readModesFrom(&modes);
    return buffer;
}

void Terminal::installScrollCallback(Buffer& buffer) {
    // The cell is shared, not the terminal: a buffer that outlives its
    // terminal finds it null. No reference count moves per scrolled line.
    buffer.scroll = [self = self_](bool isWrapped) {
        if (*self) (*self)->scroll(isWrapped);
    };
}

// Puts size, modes, margins and attributes back to their starting values. A reset makes a new
// normal buffer but empties the alternate one in place; otherwise both buffers stay and are only
// resized.
void Terminal::setup(bool isReset) {
    // Sizes below the minimum are raised: 1 column by 0 rows becomes 2 by 1.
    cols_ = static_cast<int>(std::max<int64_t>(options_.cols, MINIMUM_COLS));
    rows_ = static_cast<int>(std::max<int64_t>(options_.rows, MINIMUM_ROWS));

    if (isReset) {
        // Replaces the buffer that buffer_ may point to, so activateNormalBuffer must follow
        // before buffer_ is used again.
        resetNormalBuffer();
        // Nothing of the screen in use survives: the fresh normal screen
        // starts at home and the alternate one starts empty.
        activateNormalBuffer(false);
        normalBuffer_->setX(0);
        normalBuffer_->setY(0);
        images_->kitty().clearKittyImages(*altBuffer_, true);
        altBuffer_->clear();
        altBuffer_->softReset();
    } else {
        resizeBuffer(*normalBuffer_, cols_, rows_);
        resizeBuffer(*altBuffer_, cols_, rows_);
        // The size is read back from the buffer, so that the margins set below fit the lines it
        // has.
        cols_ = normalBuffer_->cols();
        rows_ = normalBuffer_->rows();
    }

    cursor = {};
    terminalModes.applicationKeypad = false;
    terminalModes.applicationCursor = false;
    // The repaint and the delegate call are needed only if colours were reversed until now.
    if (terminalModes.reverseColors) {
        terminalModes.reverseColors = false;
        updateFullScreen();
        if (tdel_) tdel_->colorChanged(*this, std::nullopt);
    }
    modes.originMode = false;
    modes.marginMode = false;
    modes.insertMode = false;
    modes.wraparound = true;
    terminalModes.bracketedPasteMode = false;
    terminalModes.alternateScrollMode = true;

    terminalModes.keyboardModeNormal = {};
    terminalModes.keyboardModeAlt = {};

    charsets = {};

    curAttr = Attribute::defaultAttribute();

    mouseReporting.mouseMode = MouseMode::off;
    if (tdel_) tdel_->mouseModeChanged(*this);
    mouseReporting.mouseShiftCapture = false;

    // Margins are inclusive and count from 0: at 80 by 25 the bottom is 24 and the right edge 79.
    buffer_->setScrollTop(0);
    buffer_->setScrollBottom(rows_ - 1);
    buffer_->setMarginLeft(0);
    buffer_->setMarginRight(cols_ - 1);

    cc.send8bit = false;
    conformance = TerminalConformance::vt500;
    terminalModes.allow80To132 = false;
    titles.resetTitleModes();

    activeHyperlink_.reset();

    hostCurrentDirectory_.reset();

    terminalModes.lineFeedMode = options_.convertEol;
    // Clears the valid flag too, so there is no earlier character left to repeat.
    lastPrinted_ = {};
    if (isReset) resetSemanticPromptState(true);
}

// Leaves buffer_ alone, so it still holds the old address if the normal screen was in use. The new
// buffer is made while the old one exists, so their addresses differ and activateNormalBuffer does
// not return early. The old buffer is detached from the modes first because a holder of the shared
// handle may keep it.
void Terminal::resetNormalBuffer() {
    normalBuffer_->readModesFrom(nullptr);
    normalBuffer_ = makeBuffer(options_.scrollback);
    normalBuffer_->fillViewportRows(std::nullopt);
    normalBuffer_->setupTabStops(-1, tabStopWidth);
}

// The cursor position carries over from the alternate screen. If the normal screen is already in
// use nothing happens, and clearAlt has no effect either.
void Terminal::activateNormalBuffer(bool clearAlt) {
    if (buffer_ == normalBuffer_.get()) return;
    normalBuffer_->setX(altBuffer_->x());
    normalBuffer_->setY(altBuffer_->y());
    if (clearAlt) {
        images_->kitty().clearKittyImages(*altBuffer_, true);
        altBuffer_->clear();
    }
    buffer_ = normalBuffer_.get();
    semanticNoteAlternateScreenSwitch();
}

// The cursor position carries over from the normal screen, and rows are filled with fillAttr or,
// without one, the default attribute. A call while the alternate screen is in use changes nothing.
void Terminal::activateAltBuffer(std::optional<Attribute> fillAttr) {
    if (buffer_ == altBuffer_.get()) return;
    altBuffer_->setX(normalBuffer_->x());
    altBuffer_->setY(normalBuffer_->y());
    altBuffer_->fillViewportRows(fillAttr ? fillAttr : std::optional<Attribute>(Attribute::defaultAttribute()));
    buffer_ = altBuffer_.get();
    images_->kitty().clearKittyImages(*altBuffer_, true);
    semanticNoteAlternateScreenSwitch();
}

// Keeps the saved cursor row of the normal buffer at the same distance from the cursor row. With
// savedY 5 and y 20 the distance is -15; if resizing moves y to 18, savedY becomes 3. cols_ and
// rows_ are not updated here.
void Terminal::resizeBuffers(int64_t newColumns, int64_t newRows) {
    const int64_t d = normalBuffer_->savedY - normalBuffer_->y();
    resizeBuffer(*normalBuffer_, newColumns, newRows);
    normalBuffer_->savedY = normalBuffer_->y() + d;
    resizeBuffer(*altBuffer_, newColumns, newRows);
}

void Terminal::resizeBuffer(Buffer& buffer, int64_t newCols, int64_t newRows) {
    if (buffer.cols() == newCols && buffer.rows() == newRows) return;
    buffer.resize(newCols, newRows);
}

// Takes exactly 16 colours; a list of another length is ignored and the old palette stays. The
// delegate is not notified.
void Terminal::installPalette(const std::vector<ColorRef>& colors) {
    if (colors.size() != 16) return;
    palette.installedColors = colors;
    rebuildAnsiPalette(false);
}

// Derives the palette again from the installed colours and the current foreground and background.
// ansiColors is overwritten as well, so changes made to single entries are lost.
void Terminal::rebuildAnsiPalette(bool notifyDelegate) {
    palette.defaultAnsiColors = buildPalette(options_.ansi256PaletteStrategy, palette.installedColors,
                                      palette.backgroundColor, palette.foregroundColor);
    palette.ansiColors = palette.defaultAnsiColors;
    if (notifyDelegate && tdel_) tdel_->colorChanged(*this, std::nullopt);
}

void Terminal::setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy) {
    if (strategy == options_.ansi256PaletteStrategy) return;
    options_.ansi256PaletteStrategy = strategy;
    rebuildAnsiPalette(true);
}

KittyGraphics& Terminal::kittyGraphics() { return images_->kitty(); }

void Terminal::handleKittyGraphics(ByteSlice data) { images_->kitty().handleKittyGraphics(data); }

// The delegate may call this setter again from its callback. The nested call stores its colour and
// returns at the guard, so there is no endless recursion and the rebuild below uses the colour
// stored last.
void Terminal::setForegroundColor(const ColorRef& color) {
    palette.foregroundColor = color;
    if (settingFgColor_) return;
    settingFgColor_ = true;
    if (tdel_) tdel_->setForegroundColor(*this, color);
    settingFgColor_ = false;
    // The xterm palette is built from the installed colours alone, so only the other strategies
    // depend on this colour.
    if (options_.ansi256PaletteStrategy != Ansi256PaletteStrategy::xterm) rebuildAnsiPalette(true);
}

// Works as setForegroundColor does but with its own guard, so a background change made during the
// foreground callback still reaches the delegate.
void Terminal::setBackgroundColor(const ColorRef& color) {
    palette.backgroundColor = color;
    if (settingBgColor_) return;
    settingBgColor_ = true;
    if (tdel_) tdel_->setBackgroundColor(*this, color);
    settingBgColor_ = false;
    if (options_.ansi256PaletteStrategy != Ansi256PaletteStrategy::xterm) rebuildAnsiPalette(true);
}

// No palette rebuild follows, as buildPalette does not take the cursor colour.
void Terminal::setCursorColor(const ColorRef& color) {
    palette.cursorColor = color;
    if (settingCursorColor_) return;
    settingCursorColor_ = true;
    if (tdel_) tdel_->setCursorColor(*this, color);
    settingCursorColor_ = false;
}

// The state is stored even while focus reports are off, so a later sendFocusReport tells the
// current one.
void Terminal::setTerminalFocus(bool focused) {
    mouseReporting.reportedFocusState = focused;
    if (mouseReporting.sendFocus) sendFocusReport();
}

void Terminal::sendFocusReport() {
    sendResponse({cc.csi(), mouseReporting.reportedFocusState ? "I" : "O"});
}

// Each screen has its own keyboard flags, so switching screens changes the answer.
int64_t Terminal::keyboardEnhancementFlags() const {
    return isCurrentBufferAlternate() ? terminalModes.keyboardModeAlt.flags : terminalModes.keyboardModeNormal.flags;
}

BufferLine* Terminal::getLine(int64_t row) {
    if (row < 0 || row >= rows_) return nullptr;
    return &(*buffer_->lines()[buffer_->yDisp() + row]);
}

// Takes a row number that stays with its line as older lines drop out, by subtracting linesTop.
// With linesTop 50 and 200 lines, rows 50 to 249 exist and row 60 is index 10.
BufferLine* Terminal::getScrollInvariantLine(int64_t row) {
    auto& lines = buffer_->lines();
    const int64_t top = buffer_->linesTop;
    if (row < top || row >= top + lines.count()) return nullptr;
    return &(*lines[row - top]);
}

std::optional<CharData> Terminal::getCharData(int64_t col, int64_t row) {
    // getLine checks only the row, so the column has to be checked here.
    if (col < 0 || col >= cols_) return std::nullopt;
    BufferLine* line = getLine(row);
    if (!line) return std::nullopt;
    return (*line)[col];
}

std::optional<std::u32string> Terminal::getCharacter(int64_t col, int64_t row) {
    auto cell = getCharData(col, row);
    if (!cell) return std::nullopt;
    return character(cell->code);
}

std::vector<std::string> Terminal::getEnvironmentVariables(const std::optional<std::string>& termName,
                                                           bool trueColor) {
    return terminalEnvironmentVariables(termName, trueColor);
}

namespace {

// Writes decimal values, so the bytes 0x1B 0x5B read "[27, 91]" and an empty slice "[]".
std::string byteList(ByteSlice bytes) {
    std::string s = "[";
    for (size_t i = 0; i < bytes.size(); ++i) s += (i ? ", " : "") + std::to_string(bytes[i]);
    return s + "]";
}

std::string intList(std::span<const int32_t> values) {
    std::string s = "[";
    for (size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + std::to_string(values[i]);
    return s + "]";
}

// Encoding the byte as a code point keeps the log valid UTF-8: 0x9B becomes the two bytes C2 9B.
std::string asCharacter(uint8_t byte) { return utf8Encode(static_cast<char32_t>(byte)); }

// At most 64 bytes each of the OSC and APC strings are shown, so that a long one does not flood
// the log.
std::string describe(const ParsingState& s) {
    return fmt::format("ParsingState(position: {}, code: {}, currentState: {}, print: {}, dcs: {}, "
                       "osc: {}, apc: {}, collect: {}, abort: {})",
                       s.position, s.code, static_cast<int>(s.currentState), s.print, s.dcs,
                       byteList(s.osc.first(std::min<size_t>(s.osc.size(), 64))),
                       byteList(s.apc.first(std::min<size_t>(s.apc.size(), 64))), byteList(s.collect),
                       s.abort);
}

}  // namespace

// The callbacks hold a plain pointer to this terminal, so a parser configured here must not run
// after the terminal is gone. A parser other than the terminal's own gets the fallbacks but not
// the dispatch.
void Terminal::configureParser(EscapeSequenceParser& p) {
    Terminal* t = this;
    // Everything parsed goes to the dispatch; the fallbacks log what it
    // has no meaning for.
    if (&p == parser_.get()) p.handler = dispatch_.get();
    p.errorHandler = [t](ParsingState state) {
        // log() tests silentLog too; testing it first saves building a message that would be
        // thrown away. The state goes back unchanged either way.
        if (t->silentLog) return state;
        t->log("Tessaly: Parsing error, state: " + describe(state));
        return state;
    };
    p.csiHandlerFallback = [t](std::span<const int32_t> pars, ByteSlice collect, uint8_t code) {
        if (t->silentLog) return;
        t->log("Tessaly: Unknown CSI Code (collect=" + byteList(collect) + " code=" + asCharacter(code) +
               " pars=" + intList(pars) + ")");
    };
    p.escHandlerFallback = [t](ByteSlice collect, uint8_t code) {
        if (t->silentLog) return;
        t->log("Tessaly: Unknown ESC Code: ESC + " + asCharacter(code) + " txt=" + byteList(collect));
    };
    // Only the code is logged, not the payload.
    p.oscHandlerFallback = [t](int code, ByteSlice) {
        if (!t->silentLog) t->log("Tessaly: Unknown OSC code: " + std::to_string(code));
    };
    p.apcHandlerFallback = [t](uint8_t command, ByteSlice) {
        if (t->silentLog) return;
        t->log("Tessaly: Unknown APC code: " + asCharacter(command));
    };
}

// A second handler for the same code replaces the first.
void Terminal::registerOscHandler(int code, std::function<void(ByteSlice)> handler) {
    parser_->oscHandlers[code] = std::move(handler);
}

// Writes nothing unless silentLog has been turned off and the context supplied a log.
void Terminal::log(std::string_view message) const {
    if (silentLog || !log_) return;
    log_->write(LogLevel::info, "Terminal", message);
}

}  // namespace Tessaly

#pragma once
// The terminal state machine: one per emulated terminal, fed by its own
// parser and reporting to one delegate. Not thread-safe: it is fed and
// queried on one thread, and its delegate calls happen on that thread.
#include <any>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unicode/uversion.h>

#include "Tessaly/screen/Attribute.h"
#include "Tessaly/screen/BidiPresentationState.h"
#include "Tessaly/screen/Buffer.h"
#include "Tessaly/screen/BufferLine.h"
#include "Tessaly/screen/CharData.h"
#include "Tessaly/screen/CharSets.h"
#include "Tessaly/screen/CharacterSets.h"
#include "Tessaly/screen/CursorAppearance.h"
#include "Tessaly/screen/KeyboardModeState.h"
#include "Tessaly/screen/MouseReporting.h"
#include "Tessaly/screen/Palette.h"
#include "Tessaly/screen/CombiningTarget.h"
#include "Tessaly/screen/GraphemeTable.h"
#include "Tessaly/screen/Ansi256PaletteStrategy.h"
#include "Tessaly/screen/Color.h"
#include "Tessaly/parser/EscapeSequenceParser.h"
#include "Tessaly/parser/EscapeSequences.h"
#include "Tessaly/Log.h"
#include "Tessaly/Scheduler.h"
#include "Tessaly/screen/Position.h"
#include "Tessaly/ProgressReport.h"
#include "Tessaly/TerminalContext.h"
#include "Tessaly/TerminalDelegate.h"
#include "Tessaly/TerminalLinks.h"
#include "Tessaly/TerminalOptions.h"
#include "Tessaly/TerminalReports.h"
#include "Tessaly/screen/TerminalModes.h"
#include "Tessaly/screen/TextSurface.h"
#include "Tessaly/screen/TinyAtom.h"
#include "Tessaly/screen/TitleStacks.h"
#include "Tessaly/WindowManipulationCommand.h"


// Only the terminal's sources use the iterator itself.
U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace Tessaly {

class KittyGraphics;
class SemanticPrompts;
struct SemanticPromptClickModifiers;
struct SemanticPromptOptions;
struct SemanticPromptPointerSnapshot;
struct LinkMatch;
class TerminalDispatch;
class TerminalImages;
class TerminalImagesHost;
struct TerminalTextHookHit;

class Terminal : public TextSurface {
public:
    using MouseMode = Tessaly::MouseMode;
    // Whether reports in the mode carry the modifier keys, and whether it
    // reports motion without a button held.
    static constexpr bool sendsModifiers(MouseMode mode) {
        return mode == MouseMode::vt200 || mode == MouseMode::buttonEventTracking || mode == MouseMode::anyEvent;
    }
    static constexpr bool sendMotionEvent(MouseMode mode) { return mode == MouseMode::anyEvent; }
    using MouseProtocolEncoding = Tessaly::MouseProtocolEncoding;
    enum class TerminalConformance { vt100, vt200, vt300, vt400, vt500 };
    enum class BufferKind { active, normal, alt };
    enum class BidiStateProperty { supportMode, autodetectDirection, fallbackDirection, boxMirroring };
    using ProgressReport = Tessaly::ProgressReport;
    using ProgressReportState = Tessaly::ProgressReportState;
    using WindowManipulationCommand = Tessaly::WindowManipulationCommand;

    using KeyboardModeState = Tessaly::KeyboardModeState;

    // The byte source of one print call: bytes held back from the previous
    // call followed by the current run.
    struct ReadingBuffer {
        std::vector<uint8_t> putbackBuffer;
        ByteSlice rest;
        size_t idx = 0;
        size_t count = 0;

        uint8_t at(size_t i) const {
            return i < putbackBuffer.size() ? putbackBuffer[i] : rest[i - putbackBuffer.size()];
        }
        void putback(uint8_t byte);
        void done();
    };

    static constexpr int64_t MINIMUM_COLS = 2;
    static constexpr int64_t MINIMUM_ROWS = 1;
    // Bounds of each title stack (CSI 22 t pushes, CSI 23 t pops).
    static constexpr size_t titleStackDepth = TitleStacks::depth;
    static constexpr size_t titleStackBytes = TitleStacks::bytes;
    static constexpr double synchronizedOutputTimeoutSeconds = 1.0;
    // Scalars one cell's character may hold.
    static constexpr size_t maximumClusterScalars = 32;

    // Without a context the terminal makes its own (no scheduler, no log).
    Terminal(TerminalDelegate* delegate, TerminalOptions options, std::shared_ptr<TerminalContext> context = nullptr);
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Construction and set-up.
    void setup(bool isReset);
    void resetNormalBuffer();
    void activateNormalBuffer(bool clearAlt);
    void activateAltBuffer(std::optional<Attribute> fillAttr);
    void resizeBuffers(int64_t newColumns, int64_t newRows);
    void installPalette(const std::vector<ColorRef>& colors);
    void rebuildAnsiPalette(bool notifyDelegate);
    void resetToInitialState();

    // The atom table, layout cache, scheduler and log this terminal uses.
    TerminalContext& context() const { return *context_; }
    const std::shared_ptr<TerminalContext>& sharedContext() const { return context_; }
    // The value attached to a cell of this terminal (its hyperlink), or none.
    std::optional<std::any> payload(const CharData& cell) const { return cell.getPayload(context_->atoms()); }

    // The delegate is not owned; clear it before it goes away.
    TerminalDelegate* delegate() const { return tdel_; }
    void setDelegate(TerminalDelegate* delegate) { tdel_ = delegate; }

    // Read access.
    std::pair<int64_t, int64_t> getDims() const { return {cols_, rows_}; }
    int64_t cols() const override { return cols_; }
    int64_t rows() const { return rows_; }
    const TerminalOptions& options() const { return options_; }
    void setOptions(TerminalOptions options) { options_ = std::move(options); }
    Buffer& buffer() const override { return *buffer_; }
    Buffer& normalBuffer() const { return *normalBuffer_; }
    Buffer& altBuffer() const { return *altBuffer_; }
    // Shared handles, for holders that may outlive the terminal.
    std::shared_ptr<Buffer> sharedNormalBuffer() const { return normalBuffer_; }
    std::shared_ptr<Buffer> sharedAltBuffer() const { return altBuffer_; }
    bool isCurrentBufferAlternate() const { return buffer_ == altBuffer_.get(); }
    BufferLine* getLine(int64_t row);
    BufferLine* getScrollInvariantLine(int64_t row);
    std::optional<CharData> getCharData(int64_t col, int64_t row);
    std::optional<std::u32string> getCharacter(int64_t col, int64_t row);
    // False once the time-out has passed, also before the terminal has
    // noticed it (see honourDeadlines).
    bool synchronizedOutputActive() const;
    int64_t keyboardEnhancementFlags() const;
    bool applicationCursor() const { return terminalModes.applicationCursor; }
    void setApplicationCursor(bool on) { terminalModes.applicationCursor = on; }
    bool bidiArrowKeySwap() const { return terminalModes.bidiArrowKeySwap; }
    void setBidiArrowKeySwap(bool on) { terminalModes.bidiArrowKeySwap = on; }
    const BidiPresentationState& currentBidiState() const { return currentBidiState_; }
    bool bidiSupportEnabled() const { return currentBidiState_.supportMode == BidiSupportMode::implicit; }
    bool bidiAutodetectDirection() const { return currentBidiState_.autodetectDirection; }
    bool bidiRTLPreference() const { return currentBidiState_.fallbackDirection == BidiDirection::rightToLeft; }
    bool bidiBoxMirroring() const { return currentBidiState_.boxMirroring; }
    bool bracketedPasteMode() const { return terminalModes.bracketedPasteMode; }
    // What pasted text is framed with while bracketed paste mode is on.
    PasteMarkers pasteMarkers;
    bool alternateScrollMode() const { return terminalModes.alternateScrollMode; }
    EscapeSequenceParser& parser() { return *parser_; }
    const std::optional<std::string>& hostCurrentDirectory() const { return hostCurrentDirectory_; }
    const std::optional<std::string>& hostCurrentDocument() const { return hostCurrentDocument_; }
    const Attribute& currentAttribute() const { return curAttr; }
    MouseMode mouseMode() const { return mouseReporting.mouseMode; }
    bool mouseShiftCapture() const { return mouseReporting.mouseShiftCapture; }
    bool cursorHidden() const { return cursor.cursorHidden; }
    const std::string& terminalTitle() const { return titles.terminalTitle; }
    const std::string& iconTitle() const { return titles.iconTitle; }
    const std::vector<ColorRef>& ansiColors() const { return palette.ansiColors; }
    const std::vector<ColorRef>& defaultAnsiColors() const { return palette.defaultAnsiColors; }
    const std::vector<ColorRef>& installedColors() const { return palette.installedColors; }

    Ansi256PaletteStrategy ansi256PaletteStrategy() const { return options_.ansi256PaletteStrategy; }
    void setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy);

    const ColorRef& foregroundColor() const { return palette.foregroundColor; }
    const ColorRef& backgroundColor() const { return palette.backgroundColor; }
    // Null when no cursor colour is set.
    const ColorRef& cursorColor() const { return palette.cursorColor; }
    void setForegroundColor(const ColorRef& color);
    void setBackgroundColor(const ColorRef& color);
    void setCursorColor(const ColorRef& color);

    void setTerminalFocus(bool focused);
    void sendFocusReport();

    static std::vector<std::string> getEnvironmentVariables(
        const std::optional<std::string>& termName = std::nullopt, bool trueColor = true);

    // Parser wiring.
    void configureParser(EscapeSequenceParser& parser);
    void registerOscHandler(int code, std::function<void(ByteSlice)> handler);

    // Printing.
    void handlePrint(ByteSlice data);
    // A character whose UTF-8 bytes a control or a sequence cut short
    // becomes one U+FFFD.
    // Prints U+FFFD for a UTF-8 sequence a control or sequence cut short.
    void flushIncompleteCharacter() {
        if (!readingBuffer.putbackBuffer.empty()) [[unlikely]]
            printIncompleteCharacter();
    }
    int32_t code(const std::u32string& ch);
    std::u32string character(int32_t code) const override;
    void notifySelectionChanged() override;
    std::u32string getCharacter(const CharData& cell) const { return character(cell.code); }
    CharData makeCharData(const Attribute& attribute, int32_t code, int8_t size) const;
    CharData makeCharDataCharacter(const Attribute& attribute, const std::u32string& ch, int8_t size);
    CharData makeCharDataScalar(const Attribute& attribute, char32_t scalar, int8_t size) const;
    void updateCharDataCharacter(CharData& cell, const std::u32string& ch, int32_t size);
    void updateCharData(CharData& cell, int32_t code, int32_t size);
    void cmdLineFeedBasic();

    // Timers. With a scheduler in the context the time-outs run through it;
    // without one, a passed deadline is honoured at the next feed or at
    // honourDeadlines.
    Scheduler* scheduler() const { return scheduler_; }
    // The clock deadlines are read from without a scheduler (tests set a virtual one).
    void setClock(std::function<Scheduler::Clock::time_point()> clock) { clock_ = std::move(clock); }
    Scheduler::Clock::time_point now() const;
    void honourDeadlines();

    // Feeding and update ranges.
    void feed(const std::vector<uint8_t>& byteArray) {
        honourDeadlines();
        parser_->parse(byteArray);
    }
    void feed(ByteSlice buffer) {
        honourDeadlines();
        parser_->parse(buffer);
    }

    // Images: the Kitty graphics store and commands, the Sixel decoder.
    KittyGraphics& kittyGraphics();
    TerminalImages& images() { return *images_; }
    // An APC string that starts with G, without the G.
    void handleKittyGraphics(ByteSlice data);
    void feed(std::string_view text) {
        honourDeadlines();
        parser_->parse({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    }
    void updateRange(int64_t y, bool scrolling = false) { updateRange(*buffer_, y, scrolling); }
    void updateRange(Buffer& buffer, int64_t y, bool scrolling) {
        if (!scrolling) {
            const int64_t absolute = y + buffer.yDisp();
            if (absolute >= 0) {
                scrollInvariantRefreshStart_ = std::min<int64_t>(scrollInvariantRefreshStart_, absolute);
                scrollInvariantRefreshEnd_ = std::max<int64_t>(scrollInvariantRefreshEnd_, absolute);
            }
        }
        if (y >= 0) {
            refreshStart_ = std::min<int64_t>(refreshStart_, y);
            refreshEnd_ = std::max<int64_t>(refreshEnd_, y);
        }
    }
    // Two rows of the buffer at once, neither below 0, as a cursor move
    // leaves one and enters another.
    void updateRange(Buffer& buffer, int64_t y0, int64_t y1) {
        // One offset for both rows: the lower and the higher of the two
        // serve all four bounds, without a branch on which is which.
        const int64_t disp = buffer.yDisp();
        const int64_t low = y1 < y0 ? y1 : y0;
        const int64_t high = y1 > y0 ? y1 : y0;
        auto lower = [](int64_t a, int64_t b) { return b < a ? b : a; };
        auto higher = [](int64_t a, int64_t b) { return b > a ? b : a; };
        refreshStart_ = lower(refreshStart_, low);
        refreshEnd_ = higher(refreshEnd_, high);
        scrollInvariantRefreshStart_ = lower(scrollInvariantRefreshStart_, low + disp);
        scrollInvariantRefreshEnd_ = higher(scrollInvariantRefreshEnd_, high + disp);
    }
    // Two rows, each with its row counted from the scroll-back's top
    // (`absolute`), neither below 0. Each row against each bound, so that
    // no branch depends on which of the two (at random for cursor moves)
    // is the lower.
    void markRows(int64_t y0, int64_t absolute0, int64_t y1, int64_t absolute1) {
        auto lower = [](int64_t a, int64_t b) { return b < a ? b : a; };
        auto higher = [](int64_t a, int64_t b) { return b > a ? b : a; };
        refreshStart_ = lower(lower(refreshStart_, y0), y1);
        refreshEnd_ = higher(higher(refreshEnd_, y0), y1);
        scrollInvariantRefreshStart_ = lower(lower(scrollInvariantRefreshStart_, absolute0), absolute1);
        scrollInvariantRefreshEnd_ = higher(higher(scrollInvariantRefreshEnd_, absolute0), absolute1);
    }
    void updateFullScreen();
    void refresh(int64_t startRow, int64_t endRow);
    std::optional<std::pair<int64_t, int64_t>> getUpdateRange() const;
    std::optional<std::pair<int64_t, int64_t>> getScrollInvariantUpdateRange() const;
    void clearUpdateRange();
    std::pair<int64_t, int64_t> getCursorLocation() const;
    int64_t getTopVisibleRow() const;
    void resize(int64_t cols, int64_t rows);
    void clearScrollback();
    void changeScrollback(std::optional<int64_t> lines);
    void endSynchronizedOutput();
    void scheduleSynchronizedOutputTimeout();
    void garbageCollectPayload();
    void showCursor();
    void hideCursor();
    void setTitle(const std::string& text);
    void setIconTitle(const std::string& text);

    // Cursor and editing commands.
    using Params = std::span<const int32_t>;
    void cmdInsertChars(Params pars, ByteSlice collect);
    void cmdCursorUp(Params pars, ByteSlice collect);
    void cmdCursorDown(Params pars, ByteSlice collect);
    void cmdCursorCharAbsolute(Params pars, ByteSlice collect);
    void cmdCursorPosition(Params pars, ByteSlice collect);
    void cmdEraseInDisplay(Params pars, ByteSlice collect);
    void cmdEraseInLine(Params pars, ByteSlice collect);
    void cmdInsertLines(Params pars, ByteSlice collect);
    void cmdDeleteLines(Params pars, ByteSlice collect);
    void cmdDeleteChars(Params pars, ByteSlice collect);
    void cmdScrollUp(Params pars, ByteSlice collect);
    void cmdSelectPresentationDirection(Params pars, ByteSlice collect);
    void cmdEraseChars(Params pars, ByteSlice collect);
    void cmdCharPosAbsolute(Params pars, ByteSlice collect);
    void cmdHPositionRelative(Params pars, ByteSlice collect);
    void cmdRepeatPrecedingCharacter(Params pars, ByteSlice collect);
    void cmdLinePosAbsolute(Params pars, ByteSlice collect);
    void cmdVPositionRelative(Params pars, ByteSlice collect);
    void cmdHVPosition(Params pars, ByteSlice collect);
    void cmdTabClear(Params pars, ByteSlice collect);
    void cmdSaveCursor(Params pars, ByteSlice collect);
    void cmdRestoreCursor(Params pars, ByteSlice collect);
    void cmdSelectCharacterPath(Params pars, ByteSlice collect);
    void cmdSetConformanceLevel(Params pars, ByteSlice collect);
    void cmdDeleteColumns(Params pars, ByteSlice collect);
    // CUB: from a pending wrap it counts from the last column.
    void cmdCursorBackward(Params pars);
    // CSI s: DECSLRM while the margin mode is on, else SCOSC.
    void cmdSaveCursorOrSetMargins(Params pars);
    // CSI > Ps s: 1 captures shifted mouse events, 0 releases them.
    void setMouseShiftCapture(int64_t value);
    // A cursor past the last column (a wrap pending) comes back onto it.
    void clearPendingWrap();
    void selectCharset(ByteSlice designatorAndFinal);

    // Cursor placement, carriage return and backspace, scroll region.
    void cmdBackspace();
    void cmdCarriageReturn();
    void cursorForward(int64_t count);
    void cursorBackward(int64_t count);
    void restrictCursor(bool limitCols = true);
    void setCursor(int64_t col, int64_t row);
    // A row or column from 0 up as the cursor commands give it, made a
    // buffer position: in origin mode counted from the scroll region's top
    // (and, with left and right margins on, the left margin) and held inside
    // the region, else held on the screen.
    int64_t cursorRowFor(int64_t row) const;
    int64_t cursorColumnFor(int64_t col) const;
    void cmdSetScrollRegion(Params pars, ByteSlice collect);
    void cmdSetMargins(Params pars, ByteSlice collect);
    void setCursorStyle(CursorStyle style);
    void cmdSetCursorStyle(Params pars, ByteSlice collect);
    void setLineRenderMode(BufferLine::RenderLineMode mode);

    // Line feeds and scrolling by one line.
    void scroll(bool isWrapped);
    void cmdIndex();
    void reverseIndex();
    void cmdScrollDown(Params pars, ByteSlice collect);
    void columnIndex(bool back);
    void columnScroll(bool back, int64_t at);
    void emitLineFeed();
    void resetBufferLine(int64_t y, bool clearImages, const std::optional<BidiPresentationState>& bidiState);
    void hardenBidiScrollBoundaries(bool insertedAtTop, int64_t count);
    void hardenBidiLineShiftBoundaries(int64_t firstChangedRow, std::optional<int64_t> firstMovedRow,
                                       int64_t lastChangedRow);
    void applyCurrentBidiStateAtParagraphStart(const std::set<BidiStateProperty>& properties);
    // CSI ? Pm r: the bidi private modes saved by XTSAVE come back.
    void restoreBidiPrivateModes(Params pars);

    // Character-set state.
    void setgLevel(uint8_t level) { charsets.setgLevel(level); }
    void setgCharset(uint8_t slot, const CharSet* set) { charsets.setgCharset(slot, set); }

    // Replies to the program, joined into one send. What they say is built
    // by reports(); the commands below hand over to it.
    void sendResponse(std::initializer_list<std::string_view> parts);
    void sendResponse(std::string_view text);
    TerminalReports& reports() { return reports_; }
    void cmdDeviceStatus(Params pars, ByteSlice collect) { reports_.cmdDeviceStatus(pars, collect); }
    void cmdSendDeviceAttributes(Params pars, ByteSlice collect) { reports_.cmdSendDeviceAttributes(pars, collect); }
    void cmdXTVERSION(Params pars, ByteSlice collect) { reports_.cmdXTVERSION(pars, collect); }
    static std::string xtVersionIdentity(std::optional<std::string_view> tag, std::optional<std::string_view> branch,
                                         std::optional<std::string_view> version) {
        return TerminalReports::xtVersionIdentity(tag, branch, version);
    }

    // Character attributes. Without separators given, the parser's current ones are used.
    void cmdCsiM(Params pars, ByteSlice collect);
    void cmdCsiM(Params pars, ByteSlice collect, ByteSlice separators);

    // Modes, mode requests and resets.
    void cmdSetMode(Params pars, ByteSlice collect);
    void cmdResetMode(Params pars, ByteSlice collect);
    void setMode(int mode, ByteSlice collect);
    void resetMode(int mode, ByteSlice collect);
    void csiPHandler(Params pars, ByteSlice collect);
    void cmdDecRqm(Params pars, bool decMode) { reports_.cmdDecRqm(pars, decMode); }
    void cmdSavePrivateModes(Params pars);
    void cmdSoftReset();
    void softReset();

    // Operating-system commands.
    void oscSetCurrentDocument(ByteSlice data);
    void oscSetCurrentDirectory(ByteSlice data);
    void oscHyperlink(ByteSlice data);
    void oscSetColors(ByteSlice data, int startAt);
    void oscClipboard(ByteSlice data);
    void oscResetColor(ByteSlice data);
    void oscNotification(ByteSlice data);
    void osciTerm2(ByteSlice data);
    void resetAllColors();
    std::optional<TinyAtom> makePayload(std::any value);
    // Clipboard reads through OSC 52 stay off unless the host allows them;
    // clipboard data in either direction is capped.
    bool allowClipboardRead = false;
    size_t clipboardPayloadLimit = 1 << 20;

    // Links and text hooks, found by links(); the lookups the view makes
    // keep the terminal's names.
    using LinkLookupLocation = TerminalLinks::LinkLookupLocation;
    using LinkLookupMode = TerminalLinks::LinkLookupMode;
    const TerminalLinks& links() const { return links_; }
    std::optional<std::string> link(const LinkLookupLocation& location, LinkLookupMode mode);
    std::optional<Position> resolveLinkLocation(const LinkLookupLocation& location, Buffer& buffer) const;
    std::optional<LinkMatch> explicitLinkMatch(Position at, Buffer& buffer) const;
    std::optional<LinkMatch> implicitLinkMatch(Position at, Buffer& buffer) const;
    std::optional<TerminalTextHookHit> textHookHit(Position at);

    // Text extraction. Rows are absolute rows of the active buffer.
    enum class TextEncoding { utf8, ascii, latin1 };
    std::string getText(Position start, Position end);
    // Every row, scroll-back included, each ended by a line feed; a row the
    // encoding cannot represent is left out.
    std::vector<uint8_t> getBufferAsData(BufferKind kind = BufferKind::active,
                                         TextEncoding encoding = TextEncoding::utf8) const;

    // Semantic prompts (OSC 133), kept by their own component; these entry
    // points hand over to it.
    SemanticPrompts& semanticPrompts() const;
    static std::optional<SemanticPromptOptions> parseSemanticPromptOptions(const std::vector<std::string>& fields);
    void oscSemanticPrompt(ByteSlice data);
    void markCurrentSemanticPrompt(SemanticPromptKind kind);
    // Every line feed comes here: the terminal answers the usual case (no
    // prompt or input open) itself, so that only prompt lines reach the
    // component.
    void finishSemanticLineAdvance(bool movedToNextLine) {
        if (!movedToNextLine) return;
        const SemanticInputState input = buffer_->semanticInput;
        if (input == SemanticInputState::prompt || input == SemanticInputState::armed) finishSemanticInputLineAdvance();
    }
    // The rest of it, for a line inside an open prompt.
    void finishSemanticInputLineAdvance();
    void clearEchoedEnterContinuationBeforeOutput();
    void semanticNoteAlternateScreenSwitch();
    void resetSemanticPromptState(bool clearingScreenMarks);
    void resetUserInputScanner();
    bool interpretSemanticCSI(uint8_t final);
    bool scanUserInputForSubmission(ByteSlice bytes);
    // Keystrokes of the user on their way to the program.
    void sendUserInput(ByteSlice bytes);
    std::optional<SemanticContent> semanticContent(Position at) const;
    std::vector<SemanticPromptAnchor> semanticPromptMarks(int64_t row);
    std::optional<SemanticPromptKind> semanticRowKind(int64_t row);
    std::optional<Position> activeSemanticPromptOrigin();
    BufferLine* bufferLine(int64_t row) const;
    // Where the line object is now, unless it was recycled for other text.
    std::optional<int64_t> semanticRow(const BufferLine& line, uint64_t recycleGeneration);
    // The click mode the active prompt asked for (OSC 133 cl=).
    const SemanticPromptClickMode& semanticPromptClickMode() const { return buffer_->semanticClickMode; }
    bool mightRouteSemanticPromptClick(SemanticPromptClickModifiers modifiers,
                                       const SemanticPromptPointerSnapshot& snapshot) const;
    bool handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers,
                                   const SemanticPromptPointerSnapshot& snapshot);
    bool handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers);
    // It marks the lines it changes as the terminal's own paths do.
    friend class SemanticPrompts;

    // Keyboard protocol, status strings, rectangles, palette and progress.
    bool handleKittyKeyboardProtocol(Params pars, ByteSlice collect);
    using DECRQSS = TerminalReports::DECRQSS;
    using Rectangle = TerminalReports::Rectangle;
    std::optional<Rectangle> getRectangleFromRequest(Params pars) const {
        return reports_.getRectangleFromRequest(pars);
    }
    void cmdDECRQCRA(Params pars, ByteSlice collect) { reports_.cmdDECRQCRA(pars, collect); }
    // Off by default: with it off the checksum reply always reads 0000.
    bool allowRectangleChecksums = false;
    void oscChangeOrQueryColorIndex(ByteSlice data);
    static std::optional<ProgressReport> parseProgressReport(ByteSlice data);
    static std::optional<std::string> parseHyperlinkPayload(std::string_view payload);

    // Alignment test, rectangular areas and window operations.
    void cmdScreenAlignmentPattern();
    void csiCopyRectangularArea(Params pars, ByteSlice collect);
    void csiX(Params pars, ByteSlice collect);
    void csiZ(Params pars, ByteSlice collect);
    void csiOpenBrace(Params pars, ByteSlice collect);
    void csiCloseBrace(Params pars, ByteSlice collect);
    void cmdDECERA(Params pars);
    void cmdSelectiveEraseRectangularArea(Params pars);
    void cmdWindowOptions(Params pars);

    // Mouse reports.
    int encodeButton(int button, bool release, bool shift, bool meta, bool control) const;
    void sendEvent(int buttonFlags, int x, int y);
    void sendEvent(int buttonFlags, int x, int y, int pixelX, int pixelY);
    void sendMotion(int buttonFlags, int x, int y, int pixelX, int pixelY);
    static void encodeMouseUtf(std::string& data, int value);

    // Diagnostics go to the context's log, and only while silentLog is false.
    void log(std::string_view message) const;

    // State that the dispatch and the control functions change, each group
    // one value with this terminal as its one owner. Public, as the host
    // view and the engine's components read and set them; the setters above
    // are the paths that also tell the delegate.
    // The print path reads the first few together; the colder groups
    // follow the rest.
    // Both buffers read these and keep no copy.
    ScreenModes modes;
    CharacterSets charsets;
    Attribute curAttr;
    TerminalModes terminalModes;
    CursorAppearance cursor;
    MouseReporting mouseReporting;
    CC cc;
    TerminalConformance conformance = TerminalConformance::vt500;
    ReadingBuffer readingBuffer;
    void printIncompleteCharacter();
    std::set<uint16_t> payloadCodes;
    bool silentLog = true;
    int64_t tabStopWidth = 8;
    TitleStacks titles;
    Palette palette;


private:
    std::shared_ptr<Buffer> makeBuffer(std::optional<int64_t> scrollback);
    void installScrollCallback(Buffer& buffer);
    std::optional<TinyAtom> resolveActiveHyperlink();
    std::optional<TinyAtom> resolvedHyperlinkAtom() const;
    void printScalar(char32_t scalar);
    // Writes printable ASCII as cells; returns how many leading bytes it wrote.
    inline size_t printAsciiRun(ByteSlice run);
    // Every run that is not all printable ASCII in the plain character set.
    void handlePrintGeneral(ByteSlice data);
    void insertCell(int32_t code, int64_t width);
    bool joinScalar(char32_t scalar, int64_t row, int64_t col);
    bool isSingleGraphemeCluster(std::u32string_view text);
    // Default colours and style with the current background (what erasing writes).
    Attribute eraseAttribute() const {
        Attribute attribute;
        attribute.bg = curAttr.bg;
        return attribute;
    }
    // The same, kept in a member for the per-line paths: an attribute built
    // on the stack and read back whole stalls on its narrow stores.
    const Attribute& cachedEraseAttribute() {
        if (eraseAttributeCache_.bg != curAttr.bg) eraseAttributeCache_.bg = curAttr.bg;
        return eraseAttributeCache_;
    }
    // The blank erasing writes; kept, so that the fills never read back a
    // cell just assembled.
    const CharData& eraseCell() const {
        if (eraseCellCache_.attribute.bg != curAttr.bg) {
            eraseCellCache_ = CharData{};
            eraseCellCache_.attribute.bg = curAttr.bg;
        }
        return eraseCellCache_;
    }
    CharData defaultBlank() const;
    void markLineChanged(BufferLine& line);
    void spliceChanged(int64_t index);
    // Makes the line at ring index `index` blank in `attribute`.
    void blankRingLine(Buffer& buf, int64_t index, const Attribute& attribute);
    void copyBand(BufferLine& from, BufferLine& to, int64_t left, int64_t right);
    void fillBand(BufferLine& line, int64_t left, int64_t right, const CharData& cell);
    void markRegionDirtyForLineShift();
    void setWraparound(bool on);
    void setInsertMode(bool on);
    void setMarginMode(bool on);
    void setMouseMode(MouseMode mode);
    void setReverseColors(bool on);
    void screenSwitchTail();
    void changeBidiState(const BidiPresentationState& state, const std::set<BidiStateProperty>& properties);
    void resetBidiToInitialState();
    void fillRectangle(const Rectangle& r, const std::function<void(CharData&)>& change);

    int64_t cols_ = 80;
    int64_t rows_ = 25;
    TerminalOptions options_;
    std::shared_ptr<Buffer> normalBuffer_;
    std::shared_ptr<Buffer> altBuffer_;
    Buffer* buffer_ = nullptr;
    bool synchronizedOutputActive_ = false;
    // The time-out of synchronized output: one deadline, and at most one
    // scheduled check however often the mode is set again.
    Scheduler::Clock::time_point synchronizedOutputDeadline_{};
    std::optional<Scheduler::Handle> synchronizedOutputTimer_;
    std::shared_ptr<TerminalContext> context_;
    // The context's, kept here for the paths that read them often.
    Scheduler* scheduler_ = nullptr;
    Log* log_ = nullptr;
    std::function<Scheduler::Clock::time_point()> clock_;
    void armSynchronizedOutputTimer(Scheduler::Clock::duration delay);
    BidiPresentationState currentBidiState_ = BidiPresentationState::defaultState();
    TerminalDelegate* tdel_ = nullptr;
    // Cell codes of characters that need more than a scalar below U+10000.
    GraphemeTable graphemes_;
    std::unique_ptr<EscapeSequenceParser> parser_;
    std::unique_ptr<TerminalDispatch> dispatch_;
    std::unique_ptr<TerminalImagesHost> imagesHost_;
    std::unique_ptr<TerminalImages> images_;
    std::unique_ptr<SemanticPrompts> semanticPrompts_;
    int64_t refreshStart_ = INT64_MAX;
    int64_t refreshEnd_ = -1;
    int64_t scrollInvariantRefreshStart_ = INT64_MAX;
    int64_t scrollInvariantRefreshEnd_ = -1;
    std::optional<std::string> hostCurrentDirectory_;
    std::optional<std::string> hostCurrentDocument_;
    // Guards against re-entry through the delegate, not palette state.
    bool settingFgColor_ = false;
    bool settingBgColor_ = false;
    bool settingCursorColor_ = false;
    struct ActiveHyperlink {
        enum class Kind { pending, resolved, unavailable };
        Kind kind = Kind::pending;
        std::string link;
        TinyAtom atom;
    };
    std::optional<ActiveHyperlink> activeHyperlink_;
    std::shared_ptr<BufferLine> blankLine_;
    Attribute eraseAttributeCache_;
    // Makes a line that left the ring a blank line as new: cells blank in
    // the attribute, no marks, images or line size, the wrap flag and bidi
    // state given. Its recycle generation tells holders it changed.
    static void reuseAsBlankLine(BufferLine& line, const Attribute& attribute, bool isWrapped,
                                 const BidiPresentationState& bidi) {
        line.clear(attribute);
        line.destroySemanticState();
        line.setIsWrapped(isWrapped);
        line.setBidiState(bidi);
        line.setRenderMode(BufferLine::RenderLineMode::single);
    }
    mutable CharData eraseCellCache_;
    std::unique_ptr<icu::BreakIterator> graphemeIterator_;
    // The cell printed characters start from, rebuilt when the attribute
    // changes (so it is never assembled right before being copied).
    CharData printTemplate_;
    Attribute printTemplateAttribute_ = Attribute::defaultAttribute();
    const CharData& printTemplate() {
        if (printTemplateAttribute_ != curAttr) {
            printTemplate_.code = 0;
            printTemplate_.width = 1;
            printTemplate_.payload = TinyAtom{};
            printTemplate_.semanticContentCode = 0;
            printTemplate_.attribute = curAttr;
            printTemplateAttribute_ = curAttr;
        }
        return printTemplate_;
    }
    // The last graphic character printed, as REP repeats it.
    struct LastPrinted {
        int32_t code = 0;
        int8_t width = 1;
        Attribute attribute;
        bool valid = false;
    } lastPrinted_;
    void resizeBuffer(Buffer& buffer, int64_t newCols, int64_t newRows);
    // Handed to buffer callbacks so that they can tell when we are gone.
    std::shared_ptr<Terminal*> self_;
    // Replies read state the terminal keeps to itself (synchronized output as set).
    friend class TerminalReports;
    TerminalLinks links_{*this};
    TerminalReports reports_{*this};
};

}  // namespace Tessaly

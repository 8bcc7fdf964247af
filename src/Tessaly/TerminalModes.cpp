// Set and reset of ANSI and DEC private modes, mode requests, the saving of
// private modes, and the soft and full resets.
#include <string>

#include "Tessaly/Terminal.h"
#include "Tessaly/TerminalReports.h"
#include "Tessaly/graphics/TerminalImages.h"

namespace Tessaly {
namespace {

// Turns numbered set, reset and query requests into changes and readings of the terminal's shared
// flags, cursor, buffers and mouse settings. The collected bytes choose the number space: none for
// ANSI modes, a question mark for DEC private ones. Simple modes write one flag, while others also
// switch buffers, resize, redraw or tell the delegate. Queries read the same fields back, so a
// mode added to the set and reset switches also needs its case in modeRequestValue. The soft and
// full resets share the bidi part and then differ in how much they restore.
bool collectIsQuestion(ByteSlice collect) { return collect.size() == 1 && collect[0] == '?'; }

// Formats bytes as decimal numbers for the log, so unprintable ones stay readable: "?$" gives [63,
// 36], and an empty slice gives [].
std::string byteList(ByteSlice bytes) {
    std::string list = "[";
    for (size_t i = 0; i < bytes.size(); ++i) list += (i ? ", " : "") + std::to_string(bytes[i]);
    return list + "]";
}

std::string parameterList(std::span<const int32_t> pars) {
    std::string list = "[";
    for (size_t i = 0; i < pars.size(); ++i) list += (i ? ", " : "") + std::to_string(pars[i]);
    return list + "]";
}

// Used by the resets, which reapply every property, where a single mode change names just its own.
// A property missing here would not be reapplied on reset.
const std::set<Terminal::BidiStateProperty>& allBidiStateProperties() {
    static const std::set<Terminal::BidiStateProperty> all{
        Terminal::BidiStateProperty::supportMode, Terminal::BidiStateProperty::autodetectDirection,
        Terminal::BidiStateProperty::fallbackDirection, Terminal::BidiStateProperty::boxMirroring};
    return all;
}

}  // namespace

// Modes apply in the order given, and a later one sees the effect of an earlier one. With
// "?40;3h", 40 first allows the switch to 132 columns that 3 then makes; in the other order the 3
// is ignored unless 40 was already on.
void Terminal::cmdSetMode(Params pars, ByteSlice collect) {
    for (int32_t mode : pars) setMode(mode, collect);
}

// Order matters here too: resetting 3 and then 40 goes back to 80 columns, while 40 first makes
// the 3 do nothing.
void Terminal::cmdResetMode(Params pars, ByteSlice collect) {
    for (int32_t mode : pars) resetMode(mode, collect);
}

// Leaves reverseWraparound as it is, even when wraparound goes off.
void Terminal::setWraparound(bool on) {
    modes.wraparound = on;
}

void Terminal::setInsertMode(bool on) {
    modes.insertMode = on;
}

void Terminal::setMarginMode(bool on) {
    modes.marginMode = on;
}

// The delegate is told on each call, even when the mode stays the same.
void Terminal::setMouseMode(MouseMode mode) {
    mouseReporting.mouseMode = mode;
    if (tdel_) tdel_->mouseModeChanged(*this);
}

// Returns early when nothing changes, which spares a full redraw and a call to the delegate.
void Terminal::setReverseColors(bool on) {
    if (terminalModes.reverseColors == on) return;
    terminalModes.reverseColors = on;
    updateFullScreen();
    if (tdel_) tdel_->colorChanged(*this, std::nullopt);
}

// The common end of the switches between normal and alternate buffer. It must run after the
// switch, so the delegate finds the new buffer in place when bufferActivated is called.
void Terminal::screenSwitchTail() {
    updateRange(0);
    updateRange(rows_ - 1);
    showCursor();
    if (tdel_) tdel_->bufferActivated(*this);
}

// Both buffers get the new default, so a later switch between them doesn't bring back an old one.
// The state is stored before it is applied, since the apply call is handed only the names of the
// properties that changed.
void Terminal::changeBidiState(const BidiPresentationState& state, const std::set<BidiStateProperty>& properties) {
    currentBidiState_ = state;
    normalBuffer_->defaultBidiState = state;
    altBuffer_->defaultBidiState = state;
    applyCurrentBidiStateAtParagraphStart(properties);
    updateFullScreen();
}

// The same number can mean different things in the two spaces: 4 is insert mode without a prefix
// and smooth scrolling with the question mark. Any other prefix is logged and changes nothing.
void Terminal::setMode(int mode, ByteSlice collect) {
    if (collect.empty()) {
        switch (mode) {
        case 2: return;
        case 4: return setInsertMode(true);
        case 8: {
            // Changing a copy keeps the other bidi settings as they are; modes 2500 and 2501 work
            // the same way.
            BidiPresentationState s = currentBidiState_;
            s.supportMode = BidiSupportMode::implicit;
            return changeBidiState(s, {BidiStateProperty::supportMode});
        }
        case 20: terminalModes.lineFeedMode = true; return;
        default: return log("Unhandled verbatim setMode with " + std::to_string(mode) + " and []");
        }
    }
    if (!collectIsQuestion(collect))
        return log("Unhandled setMode (SM) with " + std::to_string(mode) + " and " + byteList(collect));

    switch (mode) {
    case 1: terminalModes.applicationCursor = true; return;
    case 2:
        for (uint8_t level = 0; level < 4; ++level) setgCharset(level, nullptr);
        return;
    case 3:
        // Without mode 40 the request is dropped silently.
        if (!terminalModes.allow80To132) return;
        // Comes before the reset, because resetToInitialState copies the current size into the
        // options and has to find the new width there.
        resize(132, rows_);
        resetToInitialState();
        if (tdel_) tdel_->sizeChanged(*this);
        return;
    case 4: terminalModes.smoothScroll = true; return;
    case 5: return setReverseColors(true);
    case 6:
        // The origin moves, and so does the cursor: home, within the region
        // when the mode is on.
        modes.originMode = true;
        setCursor(0, 0);
        return;
    case 7: return setWraparound(true);
    case 9: return setMouseMode(MouseMode::x10);
    case 12: cursor.cursorBlink = true; return;
    case 25: return showCursor();
    case 40: terminalModes.allow80To132 = true; return;
    case 41: return log("Unhandled DEC Private Mode Set (DECSET) with 41");
    case 45:
        // Reverse wraparound can be turned on only while wraparound is on; otherwise the request
        // is ignored. In one sequence, 7 therefore has to come before 45.
        if (modes.wraparound) modes.reverseWraparound = true;
        return;
    // Setting 47 and 1047 does the same; they differ only on reset, in the argument given to
    // activateNormalBuffer.
    case 47:
    case 1047:
        activateAltBuffer(std::nullopt);
        return screenSwitchTail();
    // Accepted without effect, as are 95 and 1034, which keeps them out of the log of unhandled
    // modes.
    case 63: return;
    case 66: terminalModes.applicationKeypad = true; return;
    case 69: return setMarginMode(true);
    case 95: return;
    case 1000: return setMouseMode(MouseMode::vt200);
    case 1002: return setMouseMode(MouseMode::buttonEventTracking);
    case 1003: return setMouseMode(MouseMode::anyEvent);
    case 1004:
        // The flag is set first, then a report goes out at once, so the program learns the present
        // focus without waiting for a change.
        mouseReporting.sendFocus = true;
        return sendFocusReport();
    // The encodings 1005, 1006, 1015 and 1016 share one field, so the last one set replaces the
    // others.
    case 1005: mouseReporting.mouseProtocol = MouseProtocolEncoding::utf8; return;
    case 1006: mouseReporting.mouseProtocol = MouseProtocolEncoding::sgr; return;
    case 1007: terminalModes.alternateScrollMode = true; return;
    case 1015: mouseReporting.mouseProtocol = MouseProtocolEncoding::urxvt; return;
    case 1016: mouseReporting.mouseProtocol = MouseProtocolEncoding::sgrPixel; return;
    case 1034: return;
    case 1048: return cmdSaveCursor({}, {});
    case 1049:
        // Saved before the switch, so what is kept is the cursor of the screen being left.
        // Resetting 1049 undoes the steps in reverse: it switches back, then restores.
        cmdSaveCursor({}, {});
        activateAltBuffer(std::nullopt);
        return screenSwitchTail();
    case 1243: terminalModes.bidiArrowKeySwap = true; return;
    case 2004: terminalModes.bracketedPasteMode = true; return;
    case 2026: {
        // Setting the mode again while it is on schedules the time-out anew, but the delegate
        // hears only of the change from off to on.
        const bool wasActive = synchronizedOutputActive_;
        synchronizedOutputActive_ = true;
        scheduleSynchronizedOutputTimeout();
        if (!wasActive && tdel_) tdel_->synchronizedOutputChanged(*this, true);
        return;
    }
    case 2500: {
        BidiPresentationState s = currentBidiState_;
        s.boxMirroring = true;
        return changeBidiState(s, {BidiStateProperty::boxMirroring});
    }
    case 2501: {
        BidiPresentationState s = currentBidiState_;
        s.autodetectDirection = true;
        return changeBidiState(s, {BidiStateProperty::autodetectDirection});
    }
    default: return log("Unhandled DEC Private Mode Set (DECSET) with " + std::to_string(mode));
    }
}

// Mirrors setMode, but is quieter: unknown ANSI modes and unknown prefixes are ignored, and only
// an unknown private mode is logged.
void Terminal::resetMode(int mode, ByteSlice collect) {
    if (collect.empty()) {
        switch (mode) {
        case 4: return setInsertMode(false);
        case 8: {
            BidiPresentationState s = currentBidiState_;
            s.supportMode = BidiSupportMode::explicit_;
            return changeBidiState(s, {BidiStateProperty::supportMode});
        }
        case 20: terminalModes.lineFeedMode = false; return;
        default: return;
        }
    }
    if (!collectIsQuestion(collect)) return;

    switch (mode) {
    case 1: terminalModes.applicationCursor = false; return;
    case 3:
        // Going back to 80 columns needs mode 40 as well.
        if (!terminalModes.allow80To132) return;
        resize(80, rows_);
        if (tdel_) tdel_->sizeChanged(*this);
        resetToInitialState();
        return;
    case 4: terminalModes.smoothScroll = false; return;
    case 5: return setReverseColors(false);
    case 6:
        // The origin moves, and so does the cursor: home, within the region
        // when the mode is on.
        modes.originMode = false;
        setCursor(0, 0);
        return;
    case 7: return setWraparound(false);
    // Resetting any of these turns mouse reporting off, whichever was set: after setting 1003, a
    // reset of 1000 is enough.
    case 9:
    case 1000:
    case 1002:
    case 1003: return setMouseMode(MouseMode::off);
    case 12: cursor.cursorBlink = false; return;
    case 25: return hideCursor();
    case 40: terminalModes.allow80To132 = false; return;
    case 41: return;
    case 45: modes.reverseWraparound = false; return;
    case 47:
        activateNormalBuffer(false);
        return screenSwitchTail();
    case 66: terminalModes.applicationKeypad = false; return;
    case 69: return setMarginMode(false);
    case 95: return;
    case 1004: mouseReporting.sendFocus = false; return;
    // Resetting any encoding goes back to x10, even if a different one was in use.
    case 1005:
    case 1006:
    case 1015:
    case 1016: mouseReporting.mouseProtocol = MouseProtocolEncoding::x10; return;
    case 1007: terminalModes.alternateScrollMode = false; return;
    case 1034: return;
    case 1047:
        activateNormalBuffer(true);
        return screenSwitchTail();
    case 1048: return cmdRestoreCursor({}, {});
    case 1049:
        activateNormalBuffer(true);
        // Has to follow the switch back, so the cursor is restored on the normal buffer.
        cmdRestoreCursor({}, {});
        return screenSwitchTail();
    case 1243: terminalModes.bidiArrowKeySwap = false; return;
    case 2004: terminalModes.bracketedPasteMode = false; return;
    case 2026: return endSynchronizedOutput();
    case 2500: {
        BidiPresentationState s = currentBidiState_;
        s.boxMirroring = false;
        return changeBidiState(s, {BidiStateProperty::boxMirroring});
    }
    case 2501: {
        BidiPresentationState s = currentBidiState_;
        s.autodetectDirection = false;
        return changeBidiState(s, {BidiStateProperty::autodetectDirection});
    }
    default: return log("Unhandled DEC Private Mode Reset (DECRST) with " + std::to_string(mode));
    }
}

// The answers to mode requests read the modes set and reset above.
int TerminalReports::modeRequestValue(int mode, bool decMode) const {
    const Terminal& t = terminal_;
    auto flag = [](bool on) { return on ? 1 : 2; };
    const BidiPresentationState& bidi = t.currentBidiState();
    if (!decMode) {
        switch (mode) {
        case 1: case 5: case 7: case 10: case 11: case 13: case 14: case 15: case 16: case 17: case 18: case 19:
            return 4;
        case 2: case 3: return 2;
        case 4: return flag(t.modes.insertMode);
        case 8: return flag(bidi.supportMode == BidiSupportMode::implicit);
        case 12: return 1;
        case 20: return flag(t.terminalModes.lineFeedMode);
        default: return 0;
        }
    }
    using MouseMode = Terminal::MouseMode;
    using MouseProtocolEncoding = Terminal::MouseProtocolEncoding;
    switch (mode) {
    case 1: return flag(t.terminalModes.applicationCursor);
    case 2: case 8: case 18: case 19: case 95: return 1;
    // Read from the width, not from a stored flag, so a terminal that became 132 columns wide by
    // an ordinary resize also answers 1.
    case 3: return flag(t.buffer().cols() == 132);
    case 4: return flag(t.terminalModes.smoothScroll);
    case 5: return flag(t.terminalModes.reverseColors);
    case 6: return flag(t.modes.originMode);
    case 7: return flag(t.modes.wraparound);
    // The mouse modes share one field, so at most one of 9, 1000, 1002 and 1003 answers 1 at a
    // time.
    case 9: return flag(t.mouseMode() == MouseMode::x10);
    case 10: case 42: case 44: case 46: case 67: case 80: case 1034: return 4;
    case 12: return flag(t.cursor.cursorBlink);
    case 13: case 14: case 30: case 41: case 1001: return 2;
    // The stored flag says hidden while the mode says visible, hence the swapped numbers.
    case 25: return t.cursorHidden() ? 2 : 1;
    case 40: return flag(t.terminalModes.allow80To132);
    case 45: return flag(t.modes.reverseWraparound);
    // Looks at the buffer in use, so a switch made by 1047 or 1049 counts as well.
    case 47: return flag(t.isCurrentBufferAlternate());
    case 66: return flag(t.terminalModes.applicationKeypad);
    case 69: return flag(t.modes.marginMode);
    case 1000: return flag(t.mouseMode() == MouseMode::vt200);
    case 1002: return flag(t.mouseMode() == MouseMode::buttonEventTracking);
    case 1003: return flag(t.mouseMode() == MouseMode::anyEvent);
    case 1004: return flag(t.mouseReporting.sendFocus);
    case 1005: return flag(t.mouseReporting.mouseProtocol == MouseProtocolEncoding::utf8);
    case 1006: return flag(t.mouseReporting.mouseProtocol == MouseProtocolEncoding::sgr);
    case 1015: return flag(t.mouseReporting.mouseProtocol == MouseProtocolEncoding::urxvt);
    case 1016: return flag(t.mouseReporting.mouseProtocol == MouseProtocolEncoding::sgrPixel);
    case 1007: return flag(t.alternateScrollMode());
    case 1243: return flag(t.terminalModes.bidiArrowKeySwap);
    case 2004: return flag(t.bracketedPasteMode());
    // The mode as set, even past its time-out not yet noticed.
    case 2026: return flag(t.synchronizedOutputActive_);
    case 2500: return flag(bidi.boxMirroring);
    case 2501: return flag(bidi.autodetectDirection);
    default: return 0;
    }
}

// Only the first parameter is read, and with none the question is about mode 0, which answers 0.
// If private mode 2004 is on, the reply is CSI followed by "?2004;1$y".
void TerminalReports::cmdDecRqm(Params pars, bool decMode) {
    const int mode = pars.empty() ? 0 : pars[0];
    const std::string body = std::to_string(mode) + ";" + std::to_string(modeRequestValue(mode, decMode)) + "$y";
    terminal_.sendResponse({terminal_.cc.csi(), decMode ? "?" : "", body});
}

// Keeps one value per mode, so saving again overwrites the earlier one. Only the three bidi modes
// are kept here; other numbers are passed over without a log entry.
void Terminal::cmdSavePrivateModes(Params pars) {
    for (int32_t mode : pars) {
        switch (mode) {
        case 1243: terminalModes.savedBidiPrivateModes[mode] = terminalModes.bidiArrowKeySwap; break;
        case 2500: terminalModes.savedBidiPrivateModes[mode] = currentBidiState_.boxMirroring; break;
        case 2501: terminalModes.savedBidiPrivateModes[mode] = currentBidiState_.autodetectDirection; break;
        default: break;
        }
    }
}

// Sequences with the same final byte are told apart by the bytes collected before it, compared as
// a whole string. The "?$" and "$" forms are both mode requests and differ only in the number
// space they ask about.
void Terminal::csiPHandler(Params pars, ByteSlice collect) {
    const std::string_view c(reinterpret_cast<const char*>(collect.data()), collect.size());
    if (c == "!") return cmdSoftReset();
    if (c == "\"") return cmdSetConformanceLevel(pars, collect);
    if (c == "?$") return reports_.cmdDecRqm(pars, true);
    if (c == "$") return reports_.cmdDecRqm(pars, false);
    std::string bytes;
    for (uint8_t b : collect) bytes += std::to_string(b);
    log("Unhandled CSI " + bytes + " with pars=" + parameterList(pars));
}

// Goes back to the state given in the options, for both buffers. The saved private modes are
// cleared too, so values saved before a reset can't be restored after it.
void Terminal::resetBidiToInitialState() {
    currentBidiState_ = options_.initialBidiState;
    normalBuffer_->defaultBidiState = currentBidiState_;
    altBuffer_->defaultBidiState = currentBidiState_;
    applyCurrentBidiStateAtParagraphStart(allBidiStateProperties());
    updateFullScreen();
    terminalModes.bidiArrowKeySwap = options_.initialBidiArrowKeySwap;
    terminalModes.savedBidiPrivateModes.clear();
}

// Puts modes, margins, attributes, character sets and colors back to their defaults without
// calling setup() or changing the size. The cursor flag is written directly, and the delegate is
// told once, at the end, when the rest is already in place.
void Terminal::cmdSoftReset() {
    resetBidiToInitialState();
    cursor.cursorHidden = false;
    modes.originMode = false;
    setInsertMode(false);
    setWraparound(true);
    modes.reverseWraparound = false;
    terminalModes.applicationKeypad = false;
    terminalModes.applicationCursor = false;
    // The scroll region becomes the whole screen; the bottom is inclusive, so 24 rows give 0 to
    // 23.
    buffer_->setScrollTop(0);
    buffer_->setScrollBottom(rows_ - 1);
    curAttr = Attribute::defaultAttribute();
    buffer_->softReset();
    resetSemanticPromptState(true);
    charsets.charset = nullptr;
    setgLevel(0);
    conformance = TerminalConformance::vt500;
    // Closes a hyperlink left open, so text written after the reset doesn't belong to it.
    activeHyperlink_.reset();
    // Goes back to the configured value, which need not be off.
    terminalModes.lineFeedMode = options_.convertEol;
    resetAllColors();
    if (tdel_) tdel_->showCursor(*this);
}

void Terminal::softReset() { cmdSoftReset(); }

void Terminal::resetToInitialState() {
    resetBidiToInitialState();
    // Ended before the rest is rebuilt, so synchronized output started earlier doesn't carry over
    // into the fresh state.
    endSynchronizedOutput();
    // The options take the current size before setup() runs, so the reset keeps the size the
    // terminal has now and not the one it was created with.
    options_.rows = rows_;
    options_.cols = cols_;
    // Read before setup() and written back after it, so a hidden cursor stays hidden through a
    // full reset; the soft reset, by contrast, shows it.
    const bool hidden = cursor.cursorHidden;
    setup(true);
    images_->kitty().clearAllKittyImages();
    resetSemanticPromptState(true);
    cursor.cursorHidden = hidden;
    // The redraw and the call to the delegate come last, when the new state is complete.
    updateRange(0);
    updateRange(rows_ - 1);
    if (tdel_) tdel_->bufferActivated(*this);
}

}  // namespace Tessaly

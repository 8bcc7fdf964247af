// What each control code and ESC, CSI, OSC, DCS and APC sequence means.
// Sequences whose operation the terminal does not have go to the parser's
// fallbacks, which the terminal wires to its log.
#include <string>

#include "Tessaly/EscapeSequenceParser.h"
#include "Tessaly/Terminal.h"

namespace Tessaly {
namespace {

// True only for exactly one collected byte, so an empty or longer prefix never matches.
bool collectIs(ByteSlice collect, char c) { return collect.size() == 1 && collect[0] == static_cast<uint8_t>(c); }

// A missing parameter reads as 0, the same as an explicit 0.
int64_t firstParameter(std::span<const int32_t> pars) { return pars.empty() ? 0 : pars[0]; }

// Checks the bytes and returns them unchanged; a single invalid sequence empties the whole title,
// not just that character.
std::string decodeTitle(ByteSlice data) {
    // Titles are UTF-8; anything else gives the empty text.
    size_t i = 0;
    while (i < data.size()) {
        const uint8_t b = data[i];
        // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. Continuation bytes and
        // 0xF8 upward give 0 and are refused.
        int64_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > data.size()) return {};
        // The mask keeps the payload bits of the lead byte. For C3 A9, 0xC3 & 0x1F is 3, and the
        // loop makes (3 << 6) | 0x29 = 0xE9.
        uint32_t v = n == 1 ? b : b & (0x7F >> n);
        for (int64_t k = 1; k < n; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) return {};
            v = (v << 6) | (data[i + k] & 0x3F);
        }
        static constexpr uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, values above the Unicode range and surrogates. C0 80 decodes to
        // 0, which is below the two-byte minimum of 0x80.
        if (v < minimum[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return {};
        i += n;
    }
    return std::string(data.begin(), data.end());
}

}  // namespace

// Control codes have no fallback: an unlisted code, or any code without a terminal, is dropped
// silently.
void EscapeSequenceParser::dispatchExecute(uint8_t code) {
    Terminal* t = terminal;
    if (!t) return;
    Buffer& buf = t->buffer();
    switch (code) {
    case 0x07:
        if (auto* d = t->delegate()) d->bell(*t);
        break;
    case 0x08: t->cmdBackspace(); break;
    case 0x09: buf.setX(buf.nextTabStop(t->marginMode, -1)); break;
    case 0x0A:
    case 0x0B:
    case 0x0C: t->cmdLineFeedBasic(); break;
    case 0x0D: t->cmdCarriageReturn(); break;
    case 0x0E: t->setgLevel(1); break;
    case 0x0F: t->setgLevel(0); break;
    case 0x84: t->cmdIndex(); break;
    case 0x85:
        // Next line starts at the left margin only when origin and margin mode are both on,
        // otherwise at column 0. ESC E below follows the same rule.
        buf.setX(t->originMode && t->marginMode ? buf.marginLeft() : 0);
        t->cmdIndex();
        break;
    case 0x88: buf.tabSet(buf.x()); break;
    default: break;
    }
}

// A single collected byte selects a family of sequences, two or more go to the fallback, and with
// none the final byte alone decides.
void EscapeSequenceParser::dispatchEsc(ByteSlice collect, uint8_t code) {
    Terminal* t = terminal;
    auto fallback = [&] {
        if (escHandlerFallback) escHandlerFallback(collect, code);
    };
    if (!t) return fallback();
    // Save and restore cursor are shared with CSI s and CSI u and take parameters; an ESC sequence
    // has none to give.
    const std::span<const int32_t> none;

    if (collect.size() == 1) {
        const uint8_t i = collect[0];
        switch (i) {
        case '(':
        case ')':
        case '*':
        case '+':
        case '-':
        case '.':
        case '/':
            // Only a known set is selected; an unknown one goes to the fallback and leaves the
            // current choice alone. The first byte of the pair names the slot, the second the set.
            if (CharSets::find(code)) {
                const uint8_t pair[2] = {i, code};
                t->selectCharset(pair);
                return;
            }
            return fallback();
        case '#':
            switch (code) {
            case '3': return t->setLineRenderMode(BufferLine::RenderLineMode::doubledTop);
            case '4': return t->setLineRenderMode(BufferLine::RenderLineMode::doubledDown);
            case '5': return t->setLineRenderMode(BufferLine::RenderLineMode::single);
            case '6': return t->setLineRenderMode(BufferLine::RenderLineMode::doubleWidth);
            case '8': return t->cmdScreenAlignmentPattern();
            default: return fallback();
            }
        case '%':
            // Both forms (0x40 is '@') go back to slot 0 with no character set in it.
            if (code == 'G' || code == 0x40) {
                t->setgLevel(0);
                t->setgCharset(0, nullptr);
                return;
            }
            return fallback();
        case ' ':
            // F asks for replies with 7-bit controls, G for 8-bit ones.
            if (code == 'F') {
                t->cc.send8bit = false;
                return;
            }
            if (code == 'G') {
                t->cc.send8bit = true;
                return;
            }
            return fallback();
        default: return fallback();
        }
    }
    if (!collect.empty()) return fallback();

    Buffer& buf = t->buffer();
    switch (code) {
    case '6': return t->columnIndex(true);
    case '9': return t->columnIndex(false);
    case 'M': return t->reverseIndex();
    case '7': return t->cmdSaveCursor(none, collect);
    case '8': return t->cmdRestoreCursor(none, collect);
    case '=': t->applicationKeypad = true; return;
    case '>': t->applicationKeypad = false; return;
    case 'D': return t->cmdIndex();
    case 'E':
        buf.setX(t->originMode && t->marginMode ? buf.marginLeft() : 0);
        return t->cmdIndex();
    case 'H': buf.tabSet(buf.x()); return;
    // The string terminator. The string it closes is handled elsewhere, so it is accepted here to
    // keep it from the fallback.
    case '\\': return;
    case 'c':
        // A full reset covers both sides: first the parser's own state, then the terminal's.
        reset();
        t->resetToInitialState();
        return;
    // The left and right locking shifts of a slot share one level here, so 'n' and '}' both select
    // 2.
    case 'n':
    case '}': return t->setgLevel(2);
    case 'o':
    case '|': return t->setgLevel(3);
    case '~': return t->setgLevel(1);
    default: return fallback();
    }
}

// The final byte picks the operation first; where it has several meanings, the collected prefix or
// intermediate byte then decides. Handlers that take the raw parameters apply their own defaults.
void EscapeSequenceParser::dispatchCsi(uint8_t code, std::span<const int32_t> pars, ByteSlice collect) {
    Terminal* t = terminal;
    auto fallback = [&] {
        if (csiHandlerFallback) csiHandlerFallback(pars, collect, code);
    };
    if (!t) return fallback();
    Buffer& buf = t->buffer();
    const int64_t p1 = firstParameter(pars);

    switch (code) {
    case 0x40: return t->cmdInsertChars(pars, collect);
    case 'A': return t->cmdCursorUp(pars, collect);
    case 'B': return t->cmdCursorDown(pars, collect);
    case 'C': return t->cursorForward(p1);
    case 'D': return t->cursorBackward(p1);
    case 'E':
        t->cmdCursorDown(pars, collect);
        buf.setX(buf.marginLeft());
        return;
    case 'F':
        t->cmdCursorUp(pars, collect);
        buf.setX(buf.marginLeft());
        return;
    case 'G': return t->cmdCursorCharAbsolute(pars, collect);
    case 'H': return t->cmdCursorPosition(pars, collect);
    case 'I': {
        // Missing, 0 and 1 all mean one stop. The cap bounds the loop whatever number arrives: at
        // 80 columns, 1000 becomes 79 steps, and a one-column screen takes none.
        const int64_t n = p1 > 1 ? std::min<int64_t>(p1, t->cols() - 1) : std::min<int64_t>(t->cols() - 1, 1);
        for (int64_t i = 0; i < n; ++i) buf.setX(buf.nextTabStop(t->marginMode, -1));
        return;
    }
    case 'J': return t->cmdEraseInDisplay(pars, collect);
    case 'K': return t->cmdEraseInLine(pars, collect);
    case 'L': return t->cmdInsertLines(pars, collect);
    case 'M': return t->cmdDeleteLines(pars, collect);
    case 'P': return t->cmdDeleteChars(pars, collect);
    case 'S':
        if (collectIs(collect, ' ')) return t->cmdSelectPresentationDirection(pars, collect);
        return t->cmdScrollUp(pars, collect);
    case 'T':
        if (collect.empty()) return t->cmdScrollDown(pars, collect);
        // Each listed number switches one title mode off; CSI > t switches the same four on. Other
        // prefixes and numbers are ignored.
        if (collectIs(collect, '>')) {
            for (int32_t p : pars) {
                switch (p) {
                case 0: t->xtermTitleSetHex = false; break;
                case 1: t->xtermTitleQueryHex = false; break;
                case 2: t->xtermTitleSetUtf = false; break;
                case 3: t->xtermTitleQueryUtf = false; break;
                default: break;
                }
            }
        }
        return;
    case 'X': return t->cmdEraseChars(pars, collect);
    case 'Z': {
        // Nothing happens when the cursor is further right than one past the last column. A cursor
        // exactly at cols() still moves back.
        if (t->cols() < buf.x()) return;
        const int64_t n = p1 > 1 ? std::min<int64_t>(p1, buf.cols()) : std::min<int64_t>(buf.cols(), 1);
        for (int64_t i = 0; i < n; ++i) buf.setX(buf.previousTabStop(-1));
        return;
    }
    case 0x60: return t->cmdCharPosAbsolute(pars, collect);
    case 'a': return t->cmdHPositionRelative(pars, collect);
    case 'b': return t->cmdRepeatPrecedingCharacter(pars, collect);
    case 'd': return t->cmdLinePosAbsolute(pars, collect);
    case 'e': return t->cmdVPositionRelative(pars, collect);
    case 'f': return t->cmdHVPosition(pars, collect);
    case 'g': return t->cmdTabClear(pars, collect);
    case 'k':
        if (collectIs(collect, ' ')) return t->cmdSelectCharacterPath(pars, collect);
        return;
    case 'q':
        if (collectIs(collect, '>')) return t->cmdXTVERSION(pars, collect);
        return t->cmdSetCursorStyle(pars, collect);
    case 'r':
        if (collectIs(collect, '?')) return t->restoreBidiPrivateModes(pars);
        return t->cmdSetScrollRegion(pars, collect);
    case 's':
        // With '>', 1 turns shift capture on and 0 or no parameter turns it off; other values
        // leave it as it was.
        if (collectIs(collect, '>')) {
            if (p1 == 1) t->mouseShiftCapture_ = true;
            else if (p1 == 0) t->mouseShiftCapture_ = false;
            return;
        }
        if (collectIs(collect, '?')) return t->cmdSavePrivateModes(pars);
        if (collect.empty()) {
            // Plain CSI s is ambiguous, so the mode decides: it sets the margins while margin mode
            // is on and saves the cursor otherwise.
            if (t->marginMode) return t->cmdSetMargins(pars, collect);
            return t->cmdSaveCursor(pars, collect);
        }
        return;
    case 't':
        if (collect.empty()) return t->cmdWindowOptions(pars);
        if (collectIs(collect, '>')) {
            for (int32_t p : pars) {
                switch (p) {
                case 0: t->xtermTitleSetHex = true; break;
                case 1: t->xtermTitleQueryHex = true; break;
                case 2: t->xtermTitleSetUtf = true; break;
                case 3: t->xtermTitleQueryUtf = true; break;
                default: break;
                }
            }
            return;
        }
        {
            // Logs the prefix as decimal byte values, so a lone '?' appears as "[63]".
            std::string list = "[";
            for (size_t i = 0; i < collect.size(); ++i)
                list += (i ? ", " : "") + std::to_string(collect[i]);
            t->log("Unhandled csiT " + list + "]");
        }
        return;
    case 'u':
        // The keyboard protocol gets the first look. Only a sequence that it declines and that has
        // no prefix restores the cursor; the rest is ignored.
        if (t->handleKittyKeyboardProtocol(pars, collect)) return;
        if (collect.empty()) return t->cmdRestoreCursor(pars, collect);
        return;
    case 'p': return t->csiPHandler(pars, collect);
    case 'c': return t->cmdSendDeviceAttributes(pars, collect);
    case 'y': return t->cmdDECRQCRA(pars, collect);
    case 'v': return t->csiCopyRectangularArea(pars, collect);
    case 'x': return t->csiX(pars, collect);
    case 'z': return t->csiZ(pars, collect);
    case '{': return t->csiOpenBrace(pars, collect);
    case '}': return t->csiCloseBrace(pars, collect);
    case 'h': return t->cmdSetMode(pars, collect);
    case 'l': return t->cmdResetMode(pars, collect);
    // The separators go along because they change the meaning: 4:3 is one curly underline, while
    // 4;3 is underline and italic.
    case 'm': return t->cmdCsiM(pars, collect, parameterSeparators());
    case 'n': return t->cmdDeviceStatus(pars, collect);
    case '~': return t->cmdDeleteColumns(pars, collect);
    default:
        // Rectangle operations reach their handlers once those exist.
        return fallback();
    }
}

void EscapeSequenceParser::dispatchOsc(int code, ByteSlice data) {
    // A registered handler comes before the built-in meaning of its code and runs even without a
    // terminal.
    if (auto it = oscHandlers.find(code); it != oscHandlers.end()) {
        // The copy keeps the callable alive if the handler replaces or removes its own entry while
        // it runs.
        auto handler = it->second;
        handler(data);
        return;
    }
    Terminal* t = terminal;
    auto fallback = [&] {
        if (oscHandlerFallback) oscHandlerFallback(code, data);
    };
    if (!t) return fallback();
    switch (code) {
    // Text that is not valid UTF-8 reaches the terminal as an empty title.
    case 0:
    case 2: return t->setTitle(decodeTitle(data));
    case 1: return t->setIconTitle(decodeTitle(data));
    case 4: return t->oscChangeOrQueryColorIndex(data);
    case 6: return t->oscSetCurrentDocument(data);
    case 7: return t->oscSetCurrentDirectory(data);
    case 8: return t->oscHyperlink(data);
    case 9:
        // Only data that parses as a progress report is taken here, and it is dropped when there
        // is no delegate; other uses of OSC 9 go to the fallback.
        if (auto report = Terminal::parseProgressReport(data)) {
            if (auto* d = t->delegate()) d->progressReport(*t, *report);
            return;
        }
        return fallback();
    case 10:
    case 11:
    // Passes 0, 1 or 2 for foreground, background or cursor as the first colour to set.
    case 12: return t->oscSetColors(data, code - 10);
    case 52: return t->oscClipboard(data);
    case 104: return t->oscResetColor(data);
    case 133: return t->oscSemanticPrompt(data);
    case 777: return t->oscNotification(data);
    case 1337: return t->osciTerm2(data);
    case 112:
        // Null in place of a colour asks for the default cursor colour again.
        if (auto* d = t->delegate()) d->setCursorColor(*t, nullptr);
        return;
    default: return fallback();
    }
}

// Needs no terminal: each command goes to the fallback, or is dropped when none is set.
void EscapeSequenceParser::dispatchApc(uint8_t command, ByteSlice content) {
    // Kitty graphics ('G') reaches its handler once images exist.
    if (apcHandlerFallback) apcHandlerFallback(command, content);
}

}  // namespace Tessaly

// What each control code and ESC, CSI, OSC, DCS and APC sequence means to
// the terminal. Sequences whose operation the terminal does not have go to
// the parser's replaceable fallbacks, which the terminal wires to its log.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "Tessaly/TerminalDispatch.h"

#include "Tessaly/parser/EscapeSequenceParser.h"
#include "Tessaly/Terminal.h"
#include "Tessaly/graphics/TerminalImages.h"
#include "Tessaly/TerminalDelegate.h"

namespace Tessaly {
namespace {

// The length is tested first, so an empty collect is never indexed, and a sequence with two marks
// does not pass as one with a single mark.
bool collectIs(ByteSlice collect, char c) { return collect.size() == 1 && collect[0] == static_cast<uint8_t>(c); }

// A missing parameter and an explicit 0 both give 0, so CSI C and CSI 0 C look the same to the
// operations that use this.
int64_t firstParameter(std::span<const int32_t> pars) { return pars.empty() ? 0 : pars[0]; }

// The whole title is validated before anything is copied. One bad sequence rejects all of it, and
// oscDispatch then passes the empty text on to setTitle or setIconTitle rather than skipping the
// call.
std::string decodeTitle(ByteSlice data) {
    // Titles are UTF-8; anything else gives the empty text.
    size_t i = 0;
    while (i < data.size()) {
        const uint8_t b = data[i];
        // The lead byte's high bits give the length: 0xC3 >> 5 is 0x6, so 2 bytes; 0xE2 >> 4 is
        // 0xE, so 3. A stray continuation byte such as 0x80 matches no pattern and gives 0.
        int64_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // The length check also covers the reads of data[i + k] below, which would run past the
        // end on a title cut inside a character.
        if (n == 0 || i + n > data.size()) return {};
        // The mask drops the length bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. For E2 82 AC
        // the value goes 0x2, then 0x82, then 0x20AC.
        uint32_t v = n == 1 ? b : b & (0x7F >> n);
        for (int64_t k = 1; k < n; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) return {};
            v = (v << 6) | (data[i + k] & 0x3F);
        }
        // Smallest value allowed for each length, which rejects overlong forms: C0 80 decodes to
        // 0, below the 0x80 that two bytes need. Index 0 is unused because n is at least 1 here.
        static constexpr uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (v < minimum[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return {};
        i += n;
    }
    return std::string(data.begin(), data.end());
}

}  // namespace

void TerminalDispatch::print(ByteSlice run) { terminal_.handlePrint(run); }

void TerminalDispatch::printStateReset() { terminal_.flushIncompleteCharacter(); }

void TerminalDispatch::execute(uint8_t code) {
    Terminal* t = &terminal_;
    // Runs ahead of the switch, so an unfinished character is dealt with before a control moves
    // the cursor or changes the character set.
    t->flushIncompleteCharacter();
    Buffer& buf = t->buffer();
    switch (code) {
    case 0x07:
        if (auto* d = t->delegate()) d->bell(*t);
        break;
    case 0x08: t->cmdBackspace(); break;
    case 0x09:
        // HT at a pending wrap leaves the wrap pending, as xterm does.
        if (buf.x() < t->cols()) buf.setX(buf.nextTabStop(t->modes.marginMode, -1));
        break;
    case 0x0A:
    case 0x0B:
    case 0x0C: t->cmdLineFeedBasic(); break;
    case 0x0D: t->cmdCarriageReturn(); break;
    // SO shifts to G1 and SI back to G0. The locking shifts in escDispatch go through the same
    // setgLevel.
    case 0x0E: t->setgLevel(1); break;
    case 0x0F: t->setgLevel(0); break;
    // 0x84, 0x85 and 0x88 are the 8-bit forms of ESC D, ESC E and ESC H. A change to one of these
    // cases belongs in its twin in escDispatch too.
    case 0x84: t->cmdIndex(); break;
    case 0x85:
        // The left margin counts only when origin mode and margin mode are both on. The column is
        // set before cmdIndex because cmdIndex compares it with the margins when it decides
        // whether to scroll.
        buf.setX(t->modes.originMode && t->modes.marginMode ? buf.marginLeft() : 0);
        t->cmdIndex();
        break;
    case 0x88: buf.tabSet(buf.x()); break;
    default: break;
    }
}

// One intermediate byte selects the first switch and none the second. Two or more go to the
// fallback, as does a final byte that the chosen switch does not know.
void TerminalDispatch::escDispatch(ByteSlice collect, uint8_t code) {
    Terminal* t = &terminal_;
    auto fallback = [&] {
        if (parser_.escHandlerFallback) parser_.escHandlerFallback(collect, code);
    };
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
            // Looked up before anything changes, so an unknown set leaves the slot as it was.
            // selectCharset does not check this itself: it hands the result of its own lookup
            // straight to setgCharset.
            if (CharSets::find(code)) {
                // selectCharset takes the slot byte and the set byte together, so ESC ( B arrives
                // there as the pair '(' and 'B'.
                const uint8_t pair[2] = {i, code};
                t->selectCharset(pair);
                return;
            }
            return fallback();
        case '#':
            switch (code) {
            // Double-height text takes two rows, one marked with 3 and the other with 4, since
            // setLineRenderMode changes just the cursor's row.
            case '3': return t->setLineRenderMode(BufferLine::RenderLineMode::doubledTop);
            case '4': return t->setLineRenderMode(BufferLine::RenderLineMode::doubledDown);
            case '5': return t->setLineRenderMode(BufferLine::RenderLineMode::single);
            case '6': return t->setLineRenderMode(BufferLine::RenderLineMode::doubleWidth);
            case '8': return t->cmdScreenAlignmentPattern();
            default: return fallback();
            }
        case '%':
            // Choosing UTF-8 (G) and returning to the default coding (@) have the same effect
            // here: level 0 is selected and its character set is cleared.
            if (code == 'G' || code == 0x40) {
                t->setgLevel(0);
                t->setgCharset(0, nullptr);
                return;
            }
            return fallback();
        case ' ':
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
    // The single intermediate was handled above, so what is caught here is a sequence with two or
    // more.
    if (!collect.empty()) return fallback();

    Buffer& buf = t->buffer();
    switch (code) {
    case '6': return t->columnIndex(true);
    case '9': return t->columnIndex(false);
    case 'M': return t->reverseIndex();
    // Save and restore ignore their parameters but return at once for a non-empty collect. By this
    // point collect is known to be empty, so both do run.
    case '7': return t->cmdSaveCursor(none, collect);
    case '8': return t->cmdRestoreCursor(none, collect);
    case '=': t->terminalModes.applicationKeypad = true; return;
    case '>': t->terminalModes.applicationKeypad = false; return;
    case 'D': return t->cmdIndex();
    case 'E':
        buf.setX(t->modes.originMode && t->modes.marginMode ? buf.marginLeft() : 0);
        return t->cmdIndex();
    case 'H': buf.tabSet(buf.x()); return;
    // This is the string terminator ST. It has nothing left to do, and taking it here keeps it
    // from reaching the fallback.
    case '\\': return;
    case 'c':
        parser_.reset();
        t->resetToInitialState();
        return;
    // ESC n and ESC o are the locking shifts LS2 and LS3. ESC }, ESC | and ESC ~ are the
    // right-half shifts LS2R, LS3R and LS1R, which are treated as plain shifts to the same level.
    case 'n':
    case '}': return t->setgLevel(2);
    case 'o':
    case '|': return t->setgLevel(3);
    case '~': return t->setgLevel(1);
    default: return fallback();
    }
}

namespace {

using Params = std::span<const int32_t>;

// One CSI form: final byte and the intermediates and private marker it
// takes. Forms no entry names are ignored, never run as a neighbour. An
// entry marked `own` hands every form of its final to an operation that
// tells them apart itself.
struct CsiForm {
    uint8_t final;
    std::string_view collect;
    // An own entry matches before its collect is compared, so a later entry for the same final
    // byte would not be reached.
    bool own;
    const char* mnemonic;
    // A plain function pointer, which a lambda without captures converts to. This lets the table
    // be constexpr and lets plainCsiTable use an entry as a template argument.
    void (*run)(Terminal& t, EscapeSequenceParser& p, Params pars, ByteSlice collect);
};

// The casts to void silence warnings about parameters that a body leaves unused. The macro takes
// one argument, so a body may hold commas only inside parentheses.
#define CSI_OP(body) [](Terminal & t, EscapeSequenceParser & p, Params pars, ByteSlice collect) { \
    (void)t; (void)p; (void)pars; (void)collect; body; }

// CSI > t turns the listed modes on and CSI > T turns them off. Without parameters the loop does
// not run and nothing changes.
void setTitleModes(Terminal& t, Params pars, bool on) {
    for (int32_t v : pars) {
        switch (v) {
        case 0: t.titles.xtermTitleSetHex = on; break;
        case 1: t.titles.xtermTitleQueryHex = on; break;
        case 2: t.titles.xtermTitleSetUtf = on; break;
        case 3: t.titles.xtermTitleQueryUtf = on; break;
        default: break;
        }
    }
}

// Reuses the CUD or CUU move, with its limits at the scroll region and its count of at least 1,
// and sets the column afterwards.
void cursorNextLine(Terminal& t, Params pars, ByteSlice collect, bool down) {
    if (down) t.cmdCursorDown(pars, collect);
    else t.cmdCursorUp(pars, collect);
    t.buffer().setX(t.buffer().marginLeft());
}

void tabForward(Terminal& t, Params pars) {
    Buffer& buf = t.buffer();
    const int64_t p1 = firstParameter(pars);
    // The count is capped at the number of columns less one, as no row has more steps to take. On
    // 80 columns a parameter of 1000 becomes 79, while 0 and 1 both mean one stop.
    const int64_t n = p1 > 1 ? std::min<int64_t>(p1, t.cols() - 1) : std::min<int64_t>(t.cols() - 1, 1);
    if (buf.x() >= t.cols()) return;  // a pending wrap stays pending
    for (int64_t i = 0; i < n; ++i) buf.setX(buf.nextTabStop(t.modes.marginMode, -1));
}

void tabBackward(Terminal& t, Params pars) {
    Buffer& buf = t.buffer();
    // A pending wrap, where x() equals cols(), passes this test and is moved to the last column
    // below. Only a cursor further out is left alone.
    if (t.cols() < buf.x()) return;
    const int64_t p1 = firstParameter(pars);
    const int64_t n = p1 > 1 ? std::min<int64_t>(p1, buf.cols()) : std::min<int64_t>(buf.cols(), 1);
    // From the pending wrap the cursor stands in the last column: a stop
    // there is the one it is on, not one behind it.
    if (buf.x() >= buf.cols()) buf.setX(buf.cols() - 1);
    for (int64_t i = 0; i < n; ++i) buf.setX(buf.previousTabStop(-1));
}

// Takes each form of CSI s because its table entry is marked own. Marks other than '>' and '?' do
// nothing.
void csiS(Terminal& t, Params pars, ByteSlice collect) {
    if (collect.empty()) return t.cmdSaveCursorOrSetMargins(pars);
    if (collectIs(collect, '>')) return t.setMouseShiftCapture(firstParameter(pars));
    if (collectIs(collect, '?')) return t.cmdSavePrivateModes(pars);
}

void csiT(Terminal& t, Params pars, ByteSlice collect) {
    if (collect.empty()) return t.cmdWindowOptions(pars);
    if (collectIs(collect, '>')) return setTitleModes(t, pars, true);
    // The entry for this final is marked own, so an unknown form does not reach the parser's
    // fallback and is logged here. The marks are listed as decimal byte values: a '?' gives [63].
    std::string list = "[";
    for (size_t i = 0; i < collect.size(); ++i) list += (i ? ", " : "") + std::to_string(collect[i]);
    t.log("Unhandled csiT " + list + "]");
}

// Sorted by final byte; the lookup below indexes the first form of each final.
constexpr CsiForm csiForms[] = {
    {'@', "", false, "ICH", CSI_OP(t.cmdInsertChars(pars, collect))},
    {'A', "", false, "CUU", CSI_OP(t.cmdCursorUp(pars, collect))},
    {'B', "", false, "CUD", CSI_OP(t.cmdCursorDown(pars, collect))},
    {'C', "", false, "CUF", CSI_OP(t.cursorForward(firstParameter(pars)))},
    {'D', "", false, "CUB", CSI_OP(t.cmdCursorBackward(pars))},
    {'E', "", false, "CNL", CSI_OP(cursorNextLine(t, pars, collect, true))},
    {'F', "", false, "CPL", CSI_OP(cursorNextLine(t, pars, collect, false))},
    {'G', "", false, "CHA", CSI_OP(t.cmdCursorCharAbsolute(pars, collect))},
    {'H', "", false, "CUP", CSI_OP(t.cmdCursorPosition(pars, collect))},
    {'I', "", false, "CHT", CSI_OP(tabForward(t, pars))},
    {'J', "", false, "ED", CSI_OP(t.cmdEraseInDisplay(pars, collect))},
    // Selective erase: nothing is protected, so it erases like ED and EL.
    {'J', "?", false, "DECSED", CSI_OP(t.cmdEraseInDisplay(pars, collect))},
    {'K', "", false, "EL", CSI_OP(t.cmdEraseInLine(pars, collect))},
    {'K', "?", false, "DECSEL", CSI_OP(t.cmdEraseInLine(pars, collect))},
    {'L', "", false, "IL", CSI_OP(t.cmdInsertLines(pars, collect))},
    {'M', "", false, "DL", CSI_OP(t.cmdDeleteLines(pars, collect))},
    {'P', "", false, "DCH", CSI_OP(t.cmdDeleteChars(pars, collect))},
    {'S', "", false, "SU", CSI_OP(t.cmdScrollUp(pars, collect))},
    {'S', "?", false, "SU", CSI_OP(t.cmdScrollUp(pars, collect))},
    {'S', " ", false, "SPD", CSI_OP(t.cmdSelectPresentationDirection(pars, collect))},
    {'T', "", false, "SD", CSI_OP(t.cmdScrollDown(pars, collect))},
    {'T', ">", false, "XTRMTITLE", CSI_OP(setTitleModes(t, pars, false))},
    {'X', "", false, "ECH", CSI_OP(t.cmdEraseChars(pars, collect))},
    {'Z', "", false, "CBT", CSI_OP(tabBackward(t, pars))},
    {0x60, "", false, "HPA", CSI_OP(t.cmdCharPosAbsolute(pars, collect))},
    {'a', "", false, "HPR", CSI_OP(t.cmdHPositionRelative(pars, collect))},
    {'b', "", false, "REP", CSI_OP(t.cmdRepeatPrecedingCharacter(pars, collect))},
    {'c', "", true, "DA", CSI_OP(t.reports().cmdSendDeviceAttributes(pars, collect))},
    {'d', "", false, "VPA", CSI_OP(t.cmdLinePosAbsolute(pars, collect))},
    {'e', "", false, "VPR", CSI_OP(t.cmdVPositionRelative(pars, collect))},
    {'f', "", false, "HVP", CSI_OP(t.cmdHVPosition(pars, collect))},
    {'g', "", false, "TBC", CSI_OP(t.cmdTabClear(pars, collect))},
    {'h', "", true, "SM/DECSET", CSI_OP(t.cmdSetMode(pars, collect))},
    {'k', " ", false, "SCP", CSI_OP(t.cmdSelectCharacterPath(pars, collect))},
    {'l', "", true, "RM/DECRST", CSI_OP(t.cmdResetMode(pars, collect))},
    {'m', "", true, "SGR", CSI_OP(t.cmdCsiM(pars, collect, p.parameterSeparators()))},
    {'n', "", true, "DSR", CSI_OP(t.reports().cmdDeviceStatus(pars, collect))},
    {'p', "", true, "DECSTR/DECSCL/DECRQM", CSI_OP(t.csiPHandler(pars, collect))},
    {'q', ">", false, "XTVERSION", CSI_OP(t.reports().cmdXTVERSION(pars, collect))},
    {'q', " ", false, "DECSCUSR", CSI_OP(t.cmdSetCursorStyle(pars, collect))},
    {'r', "", false, "DECSTBM", CSI_OP(t.cmdSetScrollRegion(pars, collect))},
    {'r', "?", false, "XTRESTORE", CSI_OP(t.restoreBidiPrivateModes(pars))},
    {'s', "", true, "DECSLRM/SCOSC/XTSAVE", CSI_OP(csiS(t, pars, collect))},
    {'t', "", true, "XTWINOPS/XTSMTITLE", CSI_OP(csiT(t, pars, collect))},
    {'u', "", true, "SCORC/kitty keyboard", CSI_OP(if (!t.handleKittyKeyboardProtocol(pars, collect) && collect.empty()) t.cmdRestoreCursor(pars, collect))},
    {'v', "$", false, "DECCRA", CSI_OP(t.csiCopyRectangularArea(pars, collect))},
    {'x', "$", false, "DECFRA", CSI_OP(t.csiX(pars, collect))},
    {'y', "", false, "DECRQCRA", CSI_OP(t.reports().cmdDECRQCRA(pars, collect))},
    {'y', "*", false, "DECRQCRA", CSI_OP(t.reports().cmdDECRQCRA(pars, collect))},
    {'z', "$", false, "DECERA", CSI_OP(t.csiZ(pars, collect))},
    {'z', "'", false, "DECELR", CSI_OP(t.csiZ(pars, collect))},
    {'{', "$", false, "DECSERA", CSI_OP(t.csiOpenBrace(pars, collect))},
    {'}', "'", false, "DECIC", CSI_OP(t.csiCloseBrace(pars, collect))},
    {'~', "'", false, "DECDC", CSI_OP(t.cmdDeleteColumns(pars, collect))},
};

#undef CSI_OP

// A form's place in the flat index: the final byte with the one private
// marker or intermediate it takes, as one small integer. Sequences with
// more than one such byte have no key and are looked up by search.
constexpr size_t csiFinals = 64;
// Column 0 is for no mark, 1 to 4 for the private markers and 5 to 20 for the intermediates. With
// 64 finals each, the index has 1344 places.
constexpr size_t csiMarkColumns = 1 + 4 + 16;  // none, '<'...'?', ' '...'/'
constexpr size_t noCsiKey = SIZE_MAX;

// For example '>' (0x3E) gives column 3 and '$' (0x24) gives column 9. Bytes 0x30 to 0x3B have no
// column.
constexpr size_t csiMarkColumn(uint8_t mark) {
    if (mark >= 0x3C && mark <= 0x3F) return 1 + (mark - 0x3C);
    if (mark >= 0x20 && mark <= 0x2F) return 5 + (mark - 0x20);
    return noCsiKey;
}

// The final must be at least 0x40, or the subtraction goes wrong. For CSI $ v the key is 9 * 64 +
// (0x76 - 0x40) = 630.
constexpr size_t csiKey(uint8_t final, size_t column) { return column * csiFinals + (final - 0x40); }

constexpr bool formMatches(const CsiForm& form, std::string_view collect) { return form.own || form.collect == collect; }

using CsiRun = void (*)(Terminal& t, EscapeSequenceParser& p, Params pars, ByteSlice collect);

// Holds two views of csiForms. The first and count arrays give the range of entries for a final
// byte, for the search; form and run answer at once for a key made by csiKey.
struct CsiIndex {
    static constexpr uint8_t none = 0xFF;
    std::array<uint8_t, 128> first{};
    std::array<uint8_t, 128> count{};
    // The form each key runs: the first of its final that takes it.
    std::array<uint8_t, csiFinals * csiMarkColumns> form{};
    // That form's operation, or null: the dispatch goes straight to it.
    std::array<CsiRun, csiFinals * csiMarkColumns> run{};
    constexpr CsiIndex() {
        form.fill(none);
        for (size_t i = 0; i < std::size(csiForms); ++i) {
            const uint8_t f = csiForms[i].final;
            // Only the start of a final's run is kept, so the range is right only while its
            // entries are adjacent, which formsAreSorted checks. 'J' starts at entry 10 and has a
            // count of 2.
            if (count[f] == 0) first[f] = static_cast<uint8_t>(i);
            ++count[f];
        }
        for (size_t f = 0x40; f < 0x7F; ++f) {
            for (size_t column = 0; column < csiMarkColumns; ++column) {
                char mark = 0;
                // Turns a column back into its mark by trying each candidate byte. This looks
                // slow, but the one index is constexpr, so the loop costs nothing at run time.
                for (int b = 0x20; b < 0x40; ++b)
                    if (csiMarkColumn(static_cast<uint8_t>(b)) == column) mark = static_cast<char>(b);
                // Column 0 needs a truly empty view. A view of the single zero byte in mark would
                // not match the forms whose collect is empty.
                const std::string_view collect = column == 0 ? std::string_view() : std::string_view(&mark, 1);
                for (size_t i = first[f]; i < first[f] + count[f]; ++i) {
                    if (formMatches(csiForms[i], collect)) {
                        form[csiKey(static_cast<uint8_t>(f), column)] = static_cast<uint8_t>(i);
                        run[csiKey(static_cast<uint8_t>(f), column)] = csiForms[i].run;
                        break;
                    }
                }
            }
        }
    }
};
// Entries are numbered in one byte and 0xFF means no form, so the table can hold at most 254
// forms.
static_assert(std::size(csiForms) < CsiIndex::none);

// Has to stay constexpr, because plainCsiTable reads run from it as a template argument.
constexpr CsiIndex csiIndex{};

constexpr bool formsAreSorted() {
    for (size_t i = 1; i < std::size(csiForms); ++i)
        if (csiForms[i - 1].final > csiForms[i].final) return false;
    for (const CsiForm& form : csiForms)
        if (form.final < 0x40 || form.final > 0x7E) return false;
    return true;
}
static_assert(formsAreSorted(), "forms of one final must sit together, finals in 0x40...0x7E");

// The code must be below 128, as it indexes the arrays unchecked; findCsiForm sees to that. Each
// collect in the table has at most one byte, so with two or more marks only an own entry can
// match.
const CsiForm* searchCsiForm(uint8_t code, ByteSlice collect) {
    const std::string_view c(reinterpret_cast<const char*>(collect.data()), collect.size());
    for (size_t i = csiIndex.first[code]; i < csiIndex.first[code] + csiIndex.count[code]; ++i)
        if (formMatches(csiForms[i], c)) return &csiForms[i];
    return nullptr;
}

// The form of a final byte with none or one private marker or
// intermediate, from the flat index; null when it has none.
const CsiForm* indexedCsiForm(uint8_t code, ByteSlice collect) {
    if (code < 0x40 || code > 0x7E || collect.size() > 1) return nullptr;
    const size_t column = collect.empty() ? 0 : csiMarkColumn(collect[0]);
    if (column == noCsiKey) return nullptr;
    const uint8_t index = csiIndex.form[csiKey(code, column)];
    return index == CsiIndex::none ? nullptr : &csiForms[index];
}

// Two or more marks need the search, and the rest have a key. A code outside 0x40 to 0x7E falls
// through to indexedCsiForm, which returns null for it.
const CsiForm* findCsiForm(uint8_t code, ByteSlice collect) {
    if (collect.size() > 1 && code >= 0x40 && code <= 0x7E) return searchCsiForm(code, collect);
    return indexedCsiForm(code, collect);
}

}  // namespace

// One function is made per operation, with the operation fixed at compile time. The cast holds
// because the TerminalDispatch constructor installs this table on the object itself. The
// separators are dropped here, since SGR fetches them from the parser.
template <auto run>
void TerminalDispatch::runPlainCsi(SequenceHandler& handler, const int32_t* parameters, const uint8_t*,
                                   size_t count) {
    auto& self = static_cast<TerminalDispatch&>(handler);
    run(self.terminal_, self.parser_, Params(parameters, count), ByteSlice());
}

// The operations of the forms without marks, by final byte: what
// csiDispatch runs for them, without its lookup.
const SequenceHandler::PlainCsiTable& TerminalDispatch::plainCsiTable() {
    static constexpr PlainCsiTable table = []<size_t... f>(std::index_sequence<f...>) {
        auto entry = []<size_t key>() -> PlainCsiOperation {
            // The choice is made at compile time so that runPlainCsi is not instantiated with a
            // null operation.
            if constexpr (csiIndex.run[key] != nullptr) return &runPlainCsi<csiIndex.run[key]>;
            else return nullptr;
        };
        return PlainCsiTable{entry.template operator()<csiKey(0x40 + f, 0)>()...};
    }(std::make_index_sequence<std::tuple_size_v<PlainCsiTable>>());
    return table;
}

// Uses the same first-match rule that filled the run index, so the name returned is that of the
// operation csiDispatch would run.
const char* TerminalDispatch::csiMnemonic(uint8_t code, ByteSlice collect) {
    const CsiForm* form = findCsiForm(code, collect);
    return form ? form->mnemonic : nullptr;
}

// A final with at most one mark is settled by one read of the run index. A mark without a column,
// a null entry and longer collects all go on to unknownCsi.
void TerminalDispatch::csiDispatch(uint8_t code, std::span<const int32_t> pars, ByteSlice, ByteSlice collect) {
    // Both ways out are jumps, so that the common one needs no frame.
    if (code >= 0x40 && code <= 0x7E && collect.size() <= 1) [[likely]] {
        const size_t column = collect.empty() ? 0 : csiMarkColumn(collect[0]);
        if (column != noCsiKey) [[likely]]
            if (const CsiRun run = csiIndex.run[csiKey(code, column)]) [[likely]]
                return run(terminal_, parser_, pars, collect);
    }
    unknownCsi(code, pars, collect);
}

void TerminalDispatch::unknownCsi(uint8_t code, std::span<const int32_t> pars, ByteSlice collect) {
    // Shorter sequences were already tried by csiDispatch. Only a sequence with several marks can
    // still have a form, for instance CSI ? $ p, which the own entry of 'p' takes.
    if (collect.size() > 1)
        if (const CsiForm* form = findCsiForm(code, collect)) return form->run(terminal_, parser_, pars, collect);
    // A final with forms of its own but not this one is ignored; a final
    // without any goes to the fallback, which logs it.
    if (code < 128 && csiIndex.count[code] > 0) return;
    // CSI $ J is dropped just above, because 'J' has other forms. CSI i gets here, as no entry has
    // that final.
    if (parser_.csiHandlerFallback) parser_.csiHandlerFallback(pars, collect, code);
}

void TerminalDispatch::oscDispatch(int code, ByteSlice data) {
    Terminal* t = &terminal_;
    auto fallback = [&] {
        if (parser_.oscHandlerFallback) parser_.oscHandlerFallback(code, data);
    };
    switch (code) {
    case 0:
    case 2: return t->setTitle(decodeTitle(data));
    case 1: return t->setIconTitle(decodeTitle(data));
    case 4: return t->oscChangeOrQueryColorIndex(data);
    case 6: return t->oscSetCurrentDocument(data);
    case 7: return t->oscSetCurrentDirectory(data);
    case 8: return t->oscHyperlink(data);
    case 9:
        // Data that parses as a progress report is used up here even when no delegate is set.
        // Anything else sent as OSC 9 goes to the fallback.
        if (auto report = Terminal::parseProgressReport(data)) {
            if (auto* d = t->delegate()) d->progressReport(*t, *report);
            return;
        }
        return fallback();
    case 10:
    case 11:
    // Passes 0 for the foreground, 1 for the background and 2 for the cursor color.
    case 12: return t->oscSetColors(data, code - 10);
    case 52: return t->oscClipboard(data);
    case 104: return t->oscResetColor(data);
    case 133: return t->oscSemanticPrompt(data);
    case 777: return t->oscNotification(data);
    case 1337: return t->osciTerm2(data);
    case 112:
        if (auto* d = t->delegate()) d->setCursorColor(*t, nullptr);
        return;
    default: return fallback();
    }
}

void TerminalDispatch::apcDispatch(uint8_t command, ByteSlice content) {
    // Kitty graphics is part of the dispatch, not of the replaceable fallback.
    if (command == 'G') return terminal_.handleKittyGraphics(content);
    if (parser_.apcHandlerFallback) parser_.apcHandlerFallback(command, content);
}

// Only the final byte 'q' has handlers: without a mark it starts a sixel image, with '$' a DECRQSS
// request. Other strings get null, and the parameters are not passed on.
std::shared_ptr<DcsHandler> TerminalDispatch::dcsHook(ByteSlice collect, uint8_t code, std::span<const int32_t>) {
    if (code != 'q') return nullptr;
    if (collect.empty()) return terminal_.images().makeSixelHandler();
    if (collect.size() == 1 && collect[0] == '$') return std::make_shared<TerminalReports::DECRQSS>(terminal_);
    return nullptr;
}

}  // namespace Tessaly

/*
 * Turns a key event into the bytes sent to a terminal program: kitty keyboard protocol sequences
 * when flags are set, older terminal sequences when none are. encode drops events that must stay
 * silent, passes plain text through, and hands the rest to encodeNonText, or directly to the CSI
 * builders when all keys are reported as escape codes. encodeNonText chooses between the legacy
 * helpers and those builders, with a table built at compile time giving each functional key its
 * form and number. The methods read the flags and the cursor, keypad and backspace settings but
 * change none of them, so no event depends on an earlier one.
 */
#include "TessalyView/KittyKeyboardEncoder.h"

#include <array>
#include <string>

#include "Tessaly/screen/CharData.h"

namespace TessalyView {

namespace {

using Key = KittyFunctionalKey;
using Mods = KittyKeyboardModifiers;
using Flags = KittyKeyboardFlags;

// These prefixes are plain pointers. Wrap one in std::string before adding a char, as the code
// below does: csi + letter would move the pointer instead of appending.
constexpr const char* esc = "\x1b";
constexpr const char* csi = "\x1b[";
constexpr const char* ss3 = "\x1bO";
constexpr int index(Key k) { return static_cast<int>(k); }

// Covers the C0 range, DEL and the C1 range 0x80 to 0x9F, so text holding any of these is not
// treated as printable.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool isScalar(std::uint32_t c) { return Tessaly::isUnicodeScalar(c); }

void appendUtf8(std::string& out, char32_t c) { out += Tessaly::utf8Encode(c); }

std::string utf8(std::u32string_view text) { return Tessaly::utf8Encode(text); }

// A range test on enum order: the keypad keys must stay contiguous from keypad0 to keypadBegin.
bool isKeypad(Key k) { return index(k) >= index(Key::keypad0) && index(k) <= index(Key::keypadBegin); }
bool isPress(const KittyKeyEvent& e) { return e.eventType == KittyKeyboardEventType::press; }
bool isRelease(const KittyKeyEvent& e) { return e.eventType == KittyKeyboardEventType::release; }

using Encoding = KittyKeyboardEncoder::FunctionalEncoding;

// Fills one entry per functional key, indexed by the enum's value. The form says how the number is
// used: as the final letter of a CSI sequence, as the number before a tilde, or as the code before
// a final u.
constexpr std::array<Encoding, kittyFunctionalKeyCount> makeTable() {
    std::array<Encoding, kittyFunctionalKeyCount> t{};
    auto set = [&](Key k, Encoding::Form f, int v) { t[static_cast<int>(k)] = {f, v}; };
    using F = Encoding::Form;
    set(Key::escape, F::csiU, 27);
    set(Key::enter, F::csiU, 13);
    set(Key::tab, F::csiU, 9);
    set(Key::backspace, F::csiU, 127);
    set(Key::insert, F::tilde, 2);
    set(Key::delete_, F::tilde, 3);
    set(Key::pageUp, F::tilde, 5);
    set(Key::pageDown, F::tilde, 6);
    set(Key::up, F::letter, 'A');
    set(Key::down, F::letter, 'B');
    set(Key::left, F::letter, 'D');
    set(Key::right, F::letter, 'C');
    set(Key::home, F::letter, 'H');
    set(Key::end, F::letter, 'F');
    set(Key::f1, F::letter, 'P');
    set(Key::f2, F::letter, 'Q');
    set(Key::f3, F::tilde, 13);
    set(Key::f4, F::letter, 'S');
    // The tilde numbers skip 16 and 22, so they cannot be computed from the key and are listed. F5
    // to F12 must be consecutive in the enum for the loop to place them.
    constexpr int f5to12[] = {15, 17, 18, 19, 20, 21, 23, 24};
    for (int i = 0; i < 8; ++i) t[static_cast<int>(Key::f5) + i] = {F::tilde, f5to12[i]};
    // F13 gets 57376 and each later key one more, which ends at 57398 for F35.
    for (int i = 0; i <= static_cast<int>(Key::f35) - static_cast<int>(Key::f13); ++i)
        t[static_cast<int>(Key::f13) + i] = {F::csiU, 57376 + i};
    set(Key::menu, F::csiU, 57363);
    set(Key::capsLock, F::csiU, 57358);
    set(Key::scrollLock, F::csiU, 57359);
    set(Key::numLock, F::csiU, 57360);
    set(Key::printScreen, F::csiU, 57361);
    set(Key::pause, F::csiU, 57362);
    // The codes follow enum order from keypad0 to isoLevel5Shift, so keypad5 becomes 57399 + 5 =
    // 57404. Inserting or moving an enumerator in this range shifts the code of each key after it.
    for (int i = static_cast<int>(Key::keypad0); i <= static_cast<int>(Key::isoLevel5Shift); ++i)
        t[i] = {F::csiU, 57399 + (i - static_cast<int>(Key::keypad0))};
    return t;
}
constexpr auto functionalTable = makeTable();
// These checks pin the points where one group of keys ends and the next begins, so a change of
// enum order that moves them stops the build rather than sending wrong codes.
static_assert(functionalTable[static_cast<int>(Key::keypadBegin)].value == 57427);
static_assert(functionalTable[static_cast<int>(Key::mediaPlay)].value == 57428);
static_assert(functionalTable[static_cast<int>(Key::volumeMute)].value == 57440);
static_assert(functionalTable[static_cast<int>(Key::leftShift)].value == 57441);
static_assert(functionalTable[static_cast<int>(Key::isoLevel5Shift)].value == 57454);

}  // namespace

// Converts a raw number only within 1 to 3; the same numbers are written into the sequences as the
// event type.
std::optional<KittyKeyboardEventType> kittyKeyboardEventType(int rawValue) {
    if (rawValue < 1 || rawValue > 3) return std::nullopt;
    return static_cast<KittyKeyboardEventType>(rawValue);
}

// Treats each functional key from leftShift onward as a modifier. A key added to the enum after
// that point would count as one too, and encode would stay silent about it unless all keys are
// reported.
bool KittyKey::isModifierKey() const {
    return kind == Kind::functional && index(functionalKey) >= index(Key::leftShift);
}

KittyKeyboardEncoder::FunctionalEncoding KittyKeyboardEncoder::functionalEncoding(KittyFunctionalKey key) {
    return functionalTable[index(key)];
}

// Drops control characters and gives no value when nothing is left, so that encodeCsiU leaves out
// the text field together with its separators. Text of just "\r" therefore adds nothing to an
// Enter report.
std::optional<std::vector<std::uint32_t>> KittyKeyboardEncoder::textCodepoints(const std::optional<std::u32string>& text) {
    if (!text) return std::nullopt;
    std::vector<std::uint32_t> out;
    for (char32_t c : *text)
        if (!isControl(c)) out.push_back(c);
    if (out.empty()) return std::nullopt;
    return out;
}

bool KittyKeyboardEncoder::containsControlScalars(std::u32string_view text) {
    for (char32_t c : text)
        if (isControl(c)) return true;
    return false;
}

// No value means that nothing is sent for this event. The silent cases are sorted out first, then
// text, and what remains below the text branch is handled under the report-all-keys flag.
std::optional<std::string> KittyKeyboardEncoder::encode(const KittyKeyEvent& event) const {
    const bool allKeys = flags.contains(Flags::reportAllKeys);
    const bool release = isRelease(event);
    // Text is attached only when both flags are set, and not to a release or to a chord with alt,
    // ctrl, super, hyper or meta. Shift is left out of the list because shifted keys still type
    // text.
    const bool includeText = flags.contains(Flags::reportAllKeys | Flags::reportText) && !release &&
                             !event.modifiers.containsAny(Mods::alt | Mods::ctrl | Mods::super_ | Mods::hyper | Mods::meta);
    const bool isEnterTabBackspace = event.key.is(Key::enter) || event.key.is(Key::tab) || event.key.is(Key::backspace);

    if (release && !flags.contains(Flags::reportEvents)) return std::nullopt;
    // Releases of Enter, Tab and Backspace need the all-keys flag as well as event reporting.
    // Without it their plain presses are legacy bytes, and a shell would see stray escape codes on
    // release.
    if (release && isEnterTabBackspace && !allKeys) return std::nullopt;

    // While an input method is composing, keys belong to it and are kept from the program.
    // Modifier keys still pass when all keys are reported.
    if (event.composing && !(allKeys && event.key.isModifierKey())) return std::nullopt;
    if (!allKeys && event.key.isModifierKey()) return std::nullopt;

    // Reporting all keys implies disambiguation, so either flag turns it on.
    const bool disambiguate = flags.contains(Flags::disambiguate) || allKeys;
    const bool eventTypes = flags.contains(Flags::reportEvents);
    const bool alternates = flags.contains(Flags::reportAlternates);
    // Lock modifiers are reported as soon as one flag is set; with no flags they are masked out
    // and Caps Lock cannot alter a sequence.
    const bool locks = flags.rawValue != 0;
    auto nonText = [&] { return encodeNonText(event, disambiguate, eventTypes, alternates, locks); };

    const bool hasText = event.text && !event.text->empty();
    if (hasText) {
        // Printable text on Enter or Backspace did not come from the key itself, as when Enter
        // commits a composition. Enter then sends that text and Backspace sends nothing. An Enter
        // whose text is "\r" holds a control character and continues as an ordinary key.
        if ((event.key.is(Key::enter) || event.key.is(Key::backspace)) && !containsControlScalars(*event.text)) {
            if (event.key.is(Key::backspace)) return std::nullopt;
            return utf8(*event.text);
        }
        if (!allKeys) {
            // Functional keys are reported as keys even when they carry text. With a flag set,
            // keypad 5 goes out by its own code, 57404, rather than as the character 5.
            if (event.key.kind == KittyKey::Kind::functional) return nonText();
            if (flags.contains(Flags::disambiguate) && event.modifiers.containsAny(Mods::alt | Mods::ctrl))
                return nonText();
            // The press went out as plain text, which has no place for an event type, so its
            // release is dropped. Chords with alt or ctrl under disambiguation have already left
            // through the branch above and can report theirs.
            if (release) return std::nullopt;
            return utf8(*event.text);
        }
    } else if (!allKeys) {
        return nonText();
    }

    // All keys as escape codes; the locks are reported.
    if (event.key.kind == KittyKey::Kind::functional) {
        const Key k = event.key.functionalKey;
        if (isEnterTabBackspace) return encodeCsiU(event, std::nullopt, includeText, alternates, eventTypes, true);
        if (k == Key::escape) return encodeCsiU(event, 27, false, alternates, eventTypes, true);
        const auto enc = functionalEncoding(k);
        // A press is the default event type and is omitted; only repeats and releases are spelled
        // out, and only when event reporting is on.
        const auto type = eventTypes && !isPress(event) ? std::optional(event.eventType) : std::nullopt;
        switch (enc.form) {
            case FunctionalEncoding::Form::letter:
                return buildCsiWithModifier(1, event.modifiers.rawValue, type, std::string(1, static_cast<char>(enc.value)), true);
            case FunctionalEncoding::Form::tilde:
                return buildCsiWithModifier(enc.value, event.modifiers.rawValue, type, "~");
            case FunctionalEncoding::Form::csiU:
                return encodeCsiU(event, enc.value, includeText, alternates, eventTypes, true);
        }
    }
    // Reached by character keys and by events without a key. The latter get code 0, so composed
    // text can still be reported in the text field.
    return encodeCsiU(event, std::nullopt, includeText, alternates, eventTypes, true);
}

std::optional<std::string> KittyKeyboardEncoder::encodeNonText(const KittyKeyEvent& event, bool disambiguate,
                                                               bool includeEventType, bool includeAlternates,
                                                               bool includeLocks) const {
    switch (event.key.kind) {
        case KittyKey::Kind::unicode:
            // The legacy form is tried first, and no value from it means that the key has no such
            // form. Ctrl+Shift+A is one example: it falls through to a CSI u sequence even with no
            // flags set.
            if (!disambiguate)
                if (auto legacy = legacyTextKeySequence(event)) return legacy;
            return encodeCsiU(event, std::nullopt, false, includeAlternates, includeEventType, includeLocks);
        case KittyKey::Kind::none:
            return encodeCsiU(event, 0, false, includeAlternates, includeEventType, includeLocks);
        case KittyKey::Kind::functional:
            break;
    }
    const Key k = event.key.functionalKey;
    // This must precede the table lookup: the table holds the protocol's forms, which differ from
    // the legacy ones. F3 is ESC [ 13 ~ there but ESC O R in legacy mode.
    if (flags.rawValue == 0) return legacyFunctionalKeySequence(k, event);

    const int mods = includeLocks ? event.modifiers.rawValue : (event.modifiers.rawValue & ~Mods::locks);
    const bool typeShown = includeEventType && !isPress(event);
    const bool hasMods = mods != 0 || typeShown;
    const auto type = typeShown ? std::optional(event.eventType) : std::nullopt;

    if (k == Key::enter || k == Key::tab || k == Key::backspace) {
        // The lock modifiers alone never turn these into escape codes: they
        // stay legacy so a shell stays usable when a program left the flags on.
        const bool hasOtherMods = (event.modifiers.rawValue & ~Mods::locks) != 0 || typeShown;
        // Caps Lock+Enter stays "\r", while Shift+Enter becomes ESC [ 13 ; 2 u. Once another
        // modifier or an event type triggers the escape code, held locks are reported in it too.
        if (disambiguate && hasOtherMods)
            return encodeCsiU(event, std::nullopt, false, includeAlternates, includeEventType, includeLocks);
        return legacySpecialKeySequence(k, event.modifiers, event.eventType);
    }
    if (k == Key::escape) {
        // A lone ESC byte is also the start of every escape sequence, so disambiguation gives the
        // Escape key its own code even without modifiers.
        if (disambiguate) return encodeCsiU(event, 27, false, includeAlternates, includeEventType, includeLocks);
        return legacySpecialKeySequence(k, event.modifiers, event.eventType);
    }
    const auto enc = functionalEncoding(k);
    switch (enc.form) {
        case FunctionalEncoding::Form::letter: {
            const char letter = static_cast<char>(enc.value);
            // Under disambiguation the CSI form is used even in application cursor mode. The SS3
            // forms below remain for unmodified keys when just other flags are set.
            if (disambiguate || hasMods) return buildCsiWithModifier(1, mods, type, std::string(1, letter), true);
            const bool navigation = k == Key::up || k == Key::down || k == Key::left || k == Key::right ||
                                    k == Key::home || k == Key::end;
            if (navigation) return std::string(applicationCursor ? ss3 : csi) + letter;
            return std::string(ss3) + letter;
        }
        case FunctionalEncoding::Form::tilde:
            return buildCsiWithModifier(enc.value, mods, type, "~");
        case FunctionalEncoding::Form::csiU:
            // No code is passed because encodeCsiU looks up the same table entry itself.
            return encodeCsiU(event, std::nullopt, false, includeAlternates, includeEventType, includeLocks);
    }
    return std::nullopt;
}

// Builds the sequence in fixed field order: key code with alternates, modifiers with event type,
// text, then u. Code 0 stands for no key. A functional key whose table form is a letter or tilde
// would also get 0 here, so callers send those through buildCsiWithModifier.
std::string KittyKeyboardEncoder::encodeCsiU(const KittyKeyEvent& event, std::optional<int> overrideKeyCode,
                                             bool includeText, bool includeAlternates, bool includeEventType,
                                             bool includeLocks) const {
    long code = 0;
    if (overrideKeyCode) {
        code = *overrideKeyCode;
    } else if (event.key.kind == KittyKey::Kind::unicode) {
        code = event.key.codePoint;
    } else if (event.key.kind == KittyKey::Kind::functional) {
        const auto enc = functionalEncoding(event.key.functionalKey);
        if (enc.form == FunctionalEncoding::Form::csiU) code = enc.value;
    }
    const int mods = includeLocks ? event.modifiers.rawValue : (event.modifiers.rawValue & ~Mods::locks);
    const bool typeShown = includeEventType && !isPress(event);

    std::string out = csi;
    out += std::to_string(code);
    if (includeAlternates) {
        bool wroteShifted = false;
        // The shifted key counts only while shift is held, even if the event supplies one.
        if (event.modifiers.contains(Mods::shift) && event.shiftedKey) {
            out += ':';
            out += std::to_string(static_cast<std::uint32_t>(*event.shiftedKey));
            wroteShifted = true;
        }
        if (event.baseLayoutKey) {
            // The base layout key is the third subfield, so a missing shifted key leaves an empty
            // slot: 97::99 instead of 97:99, which would be read as the shifted key.
            out += wroteShifted ? ":" : "::";
            out += std::to_string(static_cast<std::uint32_t>(*event.baseLayoutKey));
        }
    }
    bool wroteMods = false;
    if (mods != 0 || typeShown) {
        out += ';';
        // Modifiers are sent as the bits plus one, so 1 means none. That value is still written
        // when an event type follows, as in ESC [ 97 ; 1 : 3 u for a release of a.
        out += std::to_string(mods + 1);
        if (typeShown) {
            out += ':';
            out += std::to_string(static_cast<int>(event.eventType));
        }
        wroteMods = true;
    }
    if (includeText) {
        if (auto cps = textCodepoints(event.text)) {
            // Text is the third field. Without modifiers the second must be left empty, so a plain
            // a with text is ESC [ 97 ; ; 97 u.
            out += wroteMods ? ";" : ";;";
            for (std::size_t i = 0; i < cps->size(); ++i) {
                if (i) out += ':';
                out += std::to_string((*cps)[i]);
            }
        }
    }
    out += 'u';
    return out;
}

// Builds the letter and tilde forms. The number may be dropped only when it is 1 and no parameter
// follows: Up is ESC [ A, but Ctrl+Up needs the 1 to hold its place, as ESC [ 1 ; 5 A.
std::string KittyKeyboardEncoder::buildCsiWithModifier(int number, int modifiers,
                                                       std::optional<KittyKeyboardEventType> eventType,
                                                       std::string_view terminator, bool omitDefaultNumber) {
    std::string out = csi;
    const bool bare = modifiers == 0 && !eventType;
    if (!(omitDefaultNumber && number == 1 && bare)) out += std::to_string(number);
    if (modifiers != 0 || eventType) {
        out += ';';
        out += std::to_string(modifiers + 1);
        if (eventType) {
            out += ':';
            out += std::to_string(static_cast<int>(*eventType));
        }
    }
    out += terminator;
    return out;
}

// Handles the four keys that have a byte of their own. Releases yield nothing because these bytes
// cannot express one, and lock modifiers have no effect since they are not consulted.
std::optional<std::string> KittyKeyboardEncoder::legacySpecialKeySequence(KittyFunctionalKey key,
                                                                          KittyKeyboardModifiers modifiers,
                                                                          KittyKeyboardEventType eventType) const {
    if (eventType == KittyKeyboardEventType::release) return std::nullopt;
    std::string body;
    switch (key) {
        case Key::escape: body = esc; break;
        case Key::enter: body = "\r"; break;
        case Key::tab: body = modifiers.contains(Mods::shift) ? std::string(csi) + "Z" : std::string("\t"); break;
        case Key::backspace:
            // Ctrl and the setting both lead to "\b"; with the setting on, Ctrl+Backspace does not
            // switch back to DEL.
            body = (backspaceSendsControlH || modifiers.contains(Mods::ctrl)) ? "\b" : "\x7f";
            break;
        default: return std::nullopt;
    }
    // Alt is an ESC in front of whatever was chosen, so Alt+Shift+Tab becomes ESC ESC [ Z.
    if (modifiers.contains(Mods::alt)) body = esc + body;
    return body;
}

std::optional<std::string> KittyKeyboardEncoder::legacyFunctionalKeySequence(KittyFunctionalKey key,
                                                                             const KittyKeyEvent& event) const {
    if (isRelease(event)) return std::nullopt;
    // The legacy encoding used here has no form for super, hyper or meta, so the key is dropped
    // rather than sent as if they were not held.
    if (event.modifiers.containsAny(Mods::super_ | Mods::hyper | Mods::meta)) return std::nullopt;
    // Locks are removed before the parameter is computed; otherwise Num Lock would turn a plain
    // arrow into a modified one and miss the cases below.
    const KittyKeyboardModifiers mods{event.modifiers.rawValue & ~Mods::locks};
    const int m = mods.rawValue + 1;

    if (isKeypad(key))
        if (auto seq = legacyKeypadSequence(key, event.text, mods)) return seq;

    if (auto n = legacyFunctionNumber(key)) {
        // F13 to F35 have no legacy sequences of their own and borrow those of modified lower
        // keys. Their actual modifiers are ignored here, so Ctrl+F13 equals F13.
        if (*n >= 13) return legacyFunctionCapability(*n);
        // F1-F12: plain and the five common modifier sets are capabilities;
        // other combinations go straight out with their parameter.
        int capability = 0;
        // Each modifier set moves the number up by a block of 12, which legacyFunctionCapability
        // takes apart again. Ctrl+F5 is 5 + 24 = 29 and comes out as ESC [ 15 ; 5 ~.
        switch (mods.rawValue) {
            case 0: capability = *n; break;
            case Mods::shift: capability = *n + 12; break;
            case Mods::ctrl: capability = *n + 24; break;
            case Mods::ctrl | Mods::shift: capability = *n + 36; break;
            case Mods::alt: capability = *n + 48; break;
            case Mods::alt | Mods::shift: capability = *n + 60; break;
            default: return legacyFunctionSequence(*n, m);
        }
        return legacyFunctionCapability(capability);
    }

    switch (key) {
        case Key::escape: case Key::enter: case Key::tab: case Key::backspace:
            return legacySpecialKeySequence(key, event.modifiers, event.eventType);
        case Key::insert: return legacyTildeSequence(2, m);
        case Key::delete_: return legacyTildeSequence(3, m);
        case Key::pageUp: return legacyTildeSequence(5, m);
        case Key::pageDown: return legacyTildeSequence(6, m);
        case Key::up: return legacyNavigationSequence('A', m, applicationCursor);
        case Key::down: return legacyNavigationSequence('B', m, applicationCursor);
        case Key::right: return legacyNavigationSequence('C', m, applicationCursor);
        case Key::left: return legacyNavigationSequence('D', m, applicationCursor);
        case Key::home: return legacyNavigationSequence('H', m, applicationCursor);
        case Key::end: return legacyNavigationSequence('F', m, applicationCursor);
        // Keys with no legacy form, such as the media and lock keys, send nothing.
        default: return std::nullopt;
    }
}

std::optional<std::string> KittyKeyboardEncoder::legacyKeypadSequence(KittyFunctionalKey key,
                                                                      const std::optional<std::u32string>& text,
                                                                      KittyKeyboardModifiers modifiers) const {
    const KittyKeyboardModifiers mods{modifiers.rawValue & ~Mods::locks};
    // Application codes apply to unmodified keys only, and locks do not count as modifiers. With
    // Shift, Ctrl or Alt held, the key continues to the ordinary forms below.
    if (applicationKeypad && mods.rawValue == 0) {
        char c = 0;
        if (index(key) >= index(Key::keypad0) && index(key) <= index(Key::keypad9)) {
            // Digits run from p for 0 to y for 9, so keypad7 gives w. The digit keys must be
            // contiguous in the enum.
            c = static_cast<char>('p' + (index(key) - index(Key::keypad0)));
        } else {
            switch (key) {
                case Key::keypadDecimal: c = 'n'; break;
                case Key::keypadDivide: c = 'o'; break;
                case Key::keypadMultiply: c = 'j'; break;
                case Key::keypadSubtract: c = 'm'; break;
                case Key::keypadAdd: c = 'k'; break;
                case Key::keypadEnter: c = 'M'; break;
                case Key::keypadEqual: c = 'X'; break;
                case Key::keypadSeparator: c = 'l'; break;
                // The navigation keys share the letters of the digits on the same physical keys:
                // End sends q just as keypad1 does, so Num Lock makes no difference in application
                // mode.
                case Key::keypadInsert: c = 'p'; break;
                case Key::keypadEnd: c = 'q'; break;
                case Key::keypadDown: c = 'r'; break;
                case Key::keypadPageDown: c = 's'; break;
                case Key::keypadLeft: c = 't'; break;
                case Key::keypadBegin: c = 'u'; break;
                case Key::keypadRight: c = 'v'; break;
                case Key::keypadHome: c = 'w'; break;
                case Key::keypadUp: c = 'x'; break;
                case Key::keypadPageUp: c = 'y'; break;
                case Key::keypadDelete: c = 'n'; break;
                default: break;
            }
        }
        // A key without a letter leaves c at 0 and falls through to its text or navigation form.
        if (c) return std::string(ss3) + c;
    }
    const std::string altPrefix = mods.contains(Mods::alt) ? esc : "";
    // Enter is settled before the text check, so it sends a carriage return whatever text the
    // event carries.
    if (key == Key::keypadEnter) return altPrefix + "\r";
    // Text takes priority over navigation. Alt is a prefix here, whereas the navigation sequences
    // below carry it in their modifier parameter.
    if (text && !text->empty()) return altPrefix + utf8(*text);
    const int m = mods.rawValue + 1;
    // Application cursor mode is not consulted, so keypad arrows keep the CSI form where the main
    // arrows would switch to SS3.
    auto letter = [&](char l) {
        return m == 1 ? std::string(csi) + l : std::string(csi) + "1;" + std::to_string(m) + l;
    };
    switch (key) {
        case Key::keypadLeft: return letter('D');
        case Key::keypadRight: return letter('C');
        case Key::keypadUp: return letter('A');
        case Key::keypadDown: return letter('B');
        case Key::keypadHome: return letter('H');
        case Key::keypadEnd: return letter('F');
        case Key::keypadPageUp: return legacyTildeSequence(5, m);
        case Key::keypadPageDown: return legacyTildeSequence(6, m);
        case Key::keypadInsert: return legacyTildeSequence(2, m);
        case Key::keypadDelete: return legacyTildeSequence(3, m);
        default: return std::nullopt;
    }
}

// The modifier is the parameter, not the raw bits, so 1 means none. SS3 has no room for a
// parameter here, so a modified key uses CSI even in application mode.
std::string KittyKeyboardEncoder::legacyNavigationSequence(char letter, int modifier, bool useApplicationSequence) const {
    if (modifier == 1) return std::string(useApplicationSequence ? ss3 : csi) + letter;
    return std::string(csi) + "1;" + std::to_string(modifier) + letter;
}

std::string KittyKeyboardEncoder::legacyTildeSequence(int number, int modifier) {
    if (modifier == 1) return std::string(csi) + std::to_string(number) + "~";
    return std::string(csi) + std::to_string(number) + ";" + std::to_string(modifier) + "~";
}

// Counts from F1 by enum position, which requires F1 to F35 to be contiguous.
std::optional<int> KittyKeyboardEncoder::legacyFunctionNumber(KittyFunctionalKey key) {
    if (index(key) >= index(Key::f1) && index(key) <= index(Key::f35)) return index(key) - index(Key::f1) + 1;
    return std::nullopt;
}

// baseNumber must be 1 to 12; a larger one would read past the tilde numbers. F1 to F4 end in the
// letters P to S, the others use a number and a tilde.
std::string KittyKeyboardEncoder::legacyFunctionSequence(int baseNumber, int modifier) {
    static constexpr int tildeNumbers[] = {15, 17, 18, 19, 20, 21, 23, 24};
    if (baseNumber <= 4) {
        const char letter = "PQRS"[baseNumber - 1];
        if (modifier == 1) return std::string(ss3) + letter;
        return std::string(csi) + "1;" + std::to_string(modifier) + letter;
    }
    const std::string number = std::to_string(tildeNumbers[baseNumber - 5]);
    if (modifier == 1) return std::string(csi) + number + "~";
    return std::string(csi) + number + ";" + std::to_string(modifier) + "~";
}

// Splits a number from 1 to 72 into a key from 1 to 12 and a modifier block. F13 gives block 1 and
// key 1, hence ESC [ 1 ; 2 P, the same as Shift+F1. The parameters follow the block order plain,
// shift, ctrl, ctrl+shift, alt, alt+shift and are therefore not ascending.
std::string KittyKeyboardEncoder::legacyFunctionCapability(int capability) {
    static constexpr int parameters[] = {1, 2, 5, 6, 3, 4};
    const int group = (capability - 1) / 12;
    const int key = (capability - 1) % 12 + 1;
    return legacyFunctionSequence(key, parameters[group]);
}

// No value means that the key cannot be expressed as legacy text, and encodeNonText then uses CSI
// u.
std::optional<std::string> KittyKeyboardEncoder::legacyTextKeySequence(const KittyKeyEvent& event) const {
    if (isRelease(event) || event.key.kind != KittyKey::Kind::unicode) return std::nullopt;
    const std::uint32_t cp = event.key.codePoint;
    if (!isScalar(cp)) return std::nullopt;
    if (event.modifiers.containsAny(Mods::super_ | Mods::hyper | Mods::meta)) return std::nullopt;
    // Control bytes do not record shift, so Ctrl+Shift+C would be the same byte as Ctrl+C.
    if (event.modifiers.contains(Mods::ctrl | Mods::shift)) return std::nullopt;
    std::string out = event.modifiers.contains(Mods::alt) ? esc : "";
    if (event.modifiers.contains(Mods::ctrl)) {
        // Letters are lowered first, so a key reported as A maps to 0x01 just like a. With Alt
        // also held, the ESC already in out precedes the byte.
        const char32_t lower = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
        auto mapped = legacyControlMapping(lower);
        if (!mapped) mapped = legacyControlMapping(cp);
        if (mapped) return out + *mapped;
    }
    if (event.text && !event.text->empty()) return out + utf8(*event.text);
    if (event.modifiers.contains(Mods::shift)) {
        // Without a known shifted key the unshifted character is sent as it is.
        appendUtf8(out, event.shiftedKey.value_or(cp));
        return out;
    }
    appendUtf8(out, cp);
    return out;
}

// Letters map to 1 through 26, so c gives 0x03. A result of '\x00' is a real byte to send, as for
// Ctrl+Space; test whether a value is present, not whether the char is nonzero. Characters without
// a mapping go out unchanged.
std::optional<char> KittyKeyboardEncoder::legacyControlMapping(char32_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 1);
    switch (c) {
        case ' ': return '\x00';
        case '/': return '\x1f';
        case '0': return '0';
        case '1': return '1';
        case '2': return '\x00';
        case '3': return '\x1b';
        case '4': return '\x1c';
        case '5': return '\x1d';
        case '6': return '\x1e';
        case '7': return '\x1f';
        case '8': return '\x7f';
        case '9': return '9';
        case '?': return '\x7f';
        case '@': return '\x00';
        case '[': return '\x1b';
        case '\\': return '\x1c';
        case ']': return '\x1d';
        case '^': return '\x1e';
        case '_': return '\x1f';
        case '~': return '\x1e';
        default: return std::nullopt;
    }
}

}  // namespace TessalyView

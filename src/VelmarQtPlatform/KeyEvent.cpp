/*
 * Turns a Qt key event into a KeyEvent with Mac key codes, modifier flags and characters. The
 * translation first fills in the type, the flags and, from the scan code, the physical key; then
 * it goes one of three ways: function keys, keys with a fixed table entry, or keys that type
 * characters. A key code found by scan code wins, and the tables keyed by Qt key or by character
 * fill in where it gave none. The US keymap is the one piece of changing state here, built at
 * first use and guarded by a mutex.
 */
#include "VelmarQtPlatform/KeyEvent.h"

#include "VelmarQtPlatform/KeyRepeats.h"

#include <QKeyEvent>

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <memory>
#include <mutex>

namespace VelmarQtPlatform {

namespace {

// Private-use characters of function keys.
constexpr char32_t kUp = 0xF700, kDown = 0xF701, kLeft = 0xF702, kRight = 0xF703, kF1 = 0xF704,
                   kInsert = 0xF727, kDelete = 0xF728, kHome = 0xF729, kBegin = 0xF72A, kEnd = 0xF72B,
                   kPageUp = 0xF72C, kPageDown = 0xF72D, kPrintScreen = 0xF72E, kScrollLock = 0xF72F,
                   kPause = 0xF730, kMenu = 0xF735;

struct EvdevKey {
    uint16_t evdev;
    uint16_t mac;
};

// evdev key code → Mac virtual key code.
constexpr EvdevKey kEvdevKeys[] = {
    {1, 53},    {2, 18},    {3, 19},    {4, 20},    {5, 21},    {6, 23},    {7, 22},    {8, 26},    {9, 28},
    {10, 25},   {11, 29},   {12, 27},   {13, 24},   {14, 51},   {15, 48},   {16, 12},   {17, 13},   {18, 14},
    {19, 15},   {20, 17},   {21, 16},   {22, 32},   {23, 34},   {24, 31},   {25, 35},   {26, 33},   {27, 30},
    {28, 36},   {29, 59},   {30, 0},    {31, 1},    {32, 2},    {33, 3},    {34, 5},    {35, 4},    {36, 38},
    {37, 40},   {38, 37},   {39, 41},   {40, 39},   {41, 50},   {42, 56},   {43, 42},   {44, 6},    {45, 7},
    {46, 8},    {47, 9},    {48, 11},   {49, 45},   {50, 46},   {51, 43},   {52, 47},   {53, 44},   {54, 60},
    {55, 67},   {56, 58},   {57, 49},   {58, 57},   {59, 122},  {60, 120},  {61, 99},   {62, 118},  {63, 96},
    {64, 97},   {65, 98},   {66, 100},  {67, 101},  {68, 109},  {69, 71},   {71, 89},   {72, 91},   {73, 92},
    {74, 78},   {75, 86},   {76, 87},   {77, 88},   {78, 69},   {79, 83},   {80, 84},   {81, 85},   {82, 82},
    {83, 65},   {86, 10},   {87, 103},  {88, 111},  {96, 76},   {97, 62},   {98, 75},   {100, 61},  {102, 115},
    {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119}, {108, 125}, {109, 121}, {110, 114}, {111, 117},
    {117, 81},  {125, 55},  {126, 54},  {127, 110}, {183, 105}, {184, 107}, {185, 113}, {186, 106}, {187, 64},
    {188, 79},  {189, 80},  {190, 90},
};

// The US layout's characters by Mac key code (for keys without a scan code).
constexpr std::pair<char32_t, uint16_t> kUsCharacters[] = {
    {U'a', 0},  {U's', 1},  {U'd', 2},  {U'f', 3},  {U'h', 4},  {U'g', 5},  {U'z', 6},   {U'x', 7},  {U'c', 8},
    {U'v', 9},  {U'b', 11}, {U'q', 12}, {U'w', 13}, {U'e', 14}, {U'r', 15}, {U'y', 16},  {U't', 17}, {U'1', 18},
    {U'2', 19}, {U'3', 20}, {U'4', 21}, {U'6', 22}, {U'5', 23}, {U'=', 24}, {U'9', 25},  {U'7', 26}, {U'-', 27},
    {U'8', 28}, {U'0', 29}, {U']', 30}, {U'o', 31}, {U'u', 32}, {U'[', 33}, {U'i', 34},  {U'p', 35}, {U'l', 37},
    {U'j', 38}, {U'\'', 39}, {U'k', 40}, {U';', 41}, {U'\\', 42}, {U',', 43}, {U'/', 44}, {U'n', 45}, {U'm', 46},
    {U'.', 47}, {U' ', 49}, {U'`', 50},
    // Their shifted forms.
    {U'!', 18}, {U'@', 19}, {U'#', 20}, {U'$', 21}, {U'^', 22}, {U'%', 23}, {U'+', 24}, {U'(', 25}, {U'&', 26},
    {U'_', 27}, {U'*', 28}, {U')', 29}, {U'}', 30}, {U'{', 33}, {U'"', 39}, {U':', 41}, {U'|', 42}, {U'<', 43},
    {U'?', 44}, {U'>', 47}, {U'~', 50},
};

// Only lower-case letters are in the table, so capitals are folded first: 'A' becomes 'a' and
// gives 0. Shifted punctuation has entries of its own, so '!' and '1' both give 18. Note that 0 is
// a real key code here; a miss is kNoKeyCode.
uint16_t macKeyForUsCharacter(char32_t c) {
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    for (auto& [ch, mac] : kUsCharacters)
        if (ch == c) return mac;
    return kNoKeyCode;
}

// One row for a key whose result does not depend on the layout. The Mac code is a fallback for
// events whose scan code gave none, while the flags are added in every case.
struct SpecialKey {
    int qtKey;
    uint16_t mac;
    char32_t character;  // 0: the event's text
    uint32_t flags;
};

constexpr uint32_t F = KeyModifierFlags::function;
constexpr uint32_t FN = KeyModifierFlags::function | KeyModifierFlags::numericPad;

constexpr SpecialKey kSpecialKeys[] = {
    {Qt::Key_Return, 36, U'\r', 0},       {Qt::Key_Enter, 76, 0x03, KeyModifierFlags::numericPad},
    {Qt::Key_Tab, 48, U'\t', 0},          {Qt::Key_Backtab, 48, 0x19, 0},
    {Qt::Key_Backspace, 51, 0x7F, 0},     {Qt::Key_Escape, 53, 0x1B, 0},
    {Qt::Key_Delete, 117, kDelete, F},    {Qt::Key_Insert, 114, kInsert, F},
    {Qt::Key_Home, 115, kHome, F},        {Qt::Key_End, 119, kEnd, F},
    {Qt::Key_PageUp, 116, kPageUp, F},    {Qt::Key_PageDown, 121, kPageDown, F},
    {Qt::Key_Left, 123, kLeft, FN},       {Qt::Key_Right, 124, kRight, FN},
    {Qt::Key_Down, 125, kDown, FN},       {Qt::Key_Up, 126, kUp, FN},
    {Qt::Key_Clear, 71, 0xF739, KeyModifierFlags::numericPad},
    {Qt::Key_Menu, 110, kMenu, F},        {Qt::Key_Print, kNoKeyCode, kPrintScreen, F},
    {Qt::Key_ScrollLock, kNoKeyCode, kScrollLock, F}, {Qt::Key_Pause, kNoKeyCode, kPause, F},
    {Qt::Key_Shift, 56, 0, 0},            {Qt::Key_Control, 59, 0, 0},
    {Qt::Key_Alt, 58, 0, 0},              {Qt::Key_Meta, 55, 0, 0},
    {Qt::Key_Super_L, 55, 0, 0},          {Qt::Key_Super_R, 54, 0, 0},
    {Qt::Key_CapsLock, 57, 0, 0},
};

// Indexed by the function key's number less one: F1 gives 122 and F5 gives 96. It holds twenty
// entries, so the caller must check the index before using it.
constexpr uint16_t kFunctionKeyCodes[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111,
                                          105, 107, 113, 106, 64, 79, 80, 90};

// Left and right keys share one flag, as 56 and 60 both give shift. Caps Lock (57) falls to the
// default: its flag comes from the native lock state, not from the key going down or up.
uint32_t ownModifierFlag(uint16_t keyCode) {
    switch (keyCode) {
        case 54:
        case 55: return KeyModifierFlags::command;
        case 56:
        case 60: return KeyModifierFlags::shift;
        case 58:
        case 61: return KeyModifierFlags::option;
        case 59:
        case 62: return KeyModifierFlags::control;
        default: return 0;
    }
}

// The pointer leads into a constant table, so it stays valid and must not be freed. Null means the
// key has no row, and the caller goes on to treat it as a typing key.
const SpecialKey* specialKey(int key) {
    for (auto& s : kSpecialKeys)
        if (s.qtKey == key) return &s;
    return nullptr;
}

// Keypad keys by the text they type.
uint16_t keypadKeyCode(char32_t c) {
    // The codes for 0 to 7 run on without a gap, so '5' gives 82 + 5 = 87. 8 and 9 break the run
    // (90 is F20) and are listed singly.
    if (c >= U'0' && c <= U'7') return static_cast<uint16_t>(82 + (c - U'0'));
    switch (c) {
        case U'8': return 91;
        case U'9': return 92;
        case U'.': case U',': return 65;
        case U'*': return 67;
        case U'+': return 69;
        case U'/': return 75;
        case U'-': return 78;
        case U'=': return 81;
        default: return kNoKeyCode;
    }
}

// A US keymap kept beside whatever layout the user has, to tell what a physical key would type
// there. If the context or the keymap cannot be made, the object still exists and every lookup
// gives none.
class UsKeymap {
public:
    UsKeymap() {
        // The flag makes xkbcommon ignore the XKB_DEFAULT_* environment variables, so the user's
        // own settings cannot change the US layout asked for below.
        context_ = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        if (!context_) return;
        xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~UsKeymap() {
        if (keymap_) xkb_keymap_unref(keymap_);
        if (context_) xkb_context_unref(context_);
    }
    std::optional<char32_t> character(uint32_t keycode, bool shifted) {
        // Creating and releasing a state changes the keymap's reference count, which xkbcommon
        // does not do atomically, so lookups from several threads take turns.
        std::lock_guard lock(mutex_);
        if (!keymap_) return std::nullopt;
        // A fresh state for each lookup starts with no modifier held, so an earlier shifted lookup
        // cannot leak into this one.
        xkb_state* state = xkb_state_new(keymap_);
        if (!state) return std::nullopt;
        if (shifted) {
            const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
            if (shift != XKB_MOD_INVALID) xkb_state_update_mask(state, 1u << shift, 0, 0, 0, 0, 0);
        }
        const uint32_t cp = xkb_state_key_get_utf32(state, keycode);
        xkb_state_unref(state);
        // xkbcommon gives 0 for a key without a character. The same test drops control characters
        // such as those of Return, Tab and Escape, so only text characters come back.
        if (cp < 0x20 || cp == 0x7F) return std::nullopt;
        return static_cast<char32_t>(cp);
    }

private:
    std::mutex mutex_;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
};

UsKeymap& usKeymap() {
    // Built once, at first use, and never deleted, so a key event handled late in the program's
    // shutdown cannot meet a destroyed keymap.
    static UsKeymap* keymap = new UsKeymap();
    return *keymap;
}

// Goes by code points, so a character outside the basic plane is one element here and not two
// surrogates.
std::u32string fromQString(const QString& s) {
    const auto v = s.toUcs4();
    return std::u32string(v.begin(), v.end());
}

// Lower-casing can yield more than one code point; only the first is kept, since callers need a
// single character.
char32_t lower(char32_t c) {
    const auto s = QString::fromUcs4(&c, 1).toLower().toUcs4();
    return s.isEmpty() ? c : static_cast<char32_t>(s.front());
}

}  // namespace

// The same range that makes a special key a flagsChanged event in translate(); it includes Caps
// Lock (57).
bool KeyEvent::isModifierKey() const { return keyCode >= 54 && keyCode <= 63; }

// Takes the kernel's evdev code, which is 8 less than the XKB keycode that usLayoutCharacter()
// expects.
uint16_t KeyEventTranslator::keyCodeForEvdev(uint32_t evdev) {
    for (auto& k : kEvdevKeys)
        if (k.evdev == evdev) return k.mac;
    return kNoKeyCode;
}

std::optional<char32_t> KeyEventTranslator::usLayoutCharacter(uint32_t xkbKeycode, bool shifted) {
    return usKeymap().character(xkbKeycode, shifted);
}

std::optional<KeyEvent> KeyEventTranslator::translate(const QKeyEvent& event) {
    KeyEvent out;
    out.type = event.type() == QEvent::KeyRelease ? KeyEvent::Type::keyUp : KeyEvent::Type::keyDown;
    out.isRepeat = KeyRepeats::isRepeat(event);
    const Qt::KeyboardModifiers mods = event.modifiers();
    const int key = event.key();
    const uint32_t scan = event.nativeScanCode();
    const uint32_t nativeMods = event.nativeModifiers();
    out.altGr = mods.testFlag(Qt::GroupSwitchModifier) || key == Qt::Key_AltGr;
    if (mods.testFlag(Qt::ShiftModifier)) out.modifierFlags |= KeyModifierFlags::shift;
    if (mods.testFlag(Qt::ControlModifier)) out.modifierFlags |= KeyModifierFlags::control;
    // Relies on altGr being set above: Alt reported together with AltGr must not count as option
    // as well.
    if (mods.testFlag(Qt::AltModifier) && !out.altGr) out.modifierFlags |= KeyModifierFlags::option;
    if (mods.testFlag(Qt::MetaModifier)) out.modifierFlags |= KeyModifierFlags::command;
    if (mods.testFlag(Qt::KeypadModifier)) out.modifierFlags |= KeyModifierFlags::numericPad;
    // X11's lock mask: Qt has no Caps Lock modifier of its own.
    if (scan != 0 && (nativeMods & 0x2) != 0) out.modifierFlags |= KeyModifierFlags::capsLock;

    std::u32string text = fromQString(event.text());
    // XKB keycodes are evdev codes plus 8. The A key has scan code 38, so evdev 30, which maps to
    // Mac code 0. The keymap lookup takes the scan code as it is, without the subtraction.
    if (scan > 8) {
        out.keyCode = keyCodeForEvdev(scan - 8);
        out.baseLayoutCharacter = usLayoutCharacter(scan);
    }
    // AltGr alone produces no event; it shows only as the altGr mark on the keys pressed with it.
    if (key == Qt::Key_AltGr) return std::nullopt;

    // Function and editing keys: the private-use characters.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        const int n = key - Qt::Key_F1;
        // Only F1 to F20 have a fallback code; beyond them the key keeps kNoKeyCode, though its
        // character is still set. F5 has n = 4, so it gets 96 and the character 0xF708. F35 ends
        // at 0xF726, just below kInsert.
        if (out.keyCode == kNoKeyCode && n < 20) out.keyCode = kFunctionKeyCodes[n];
        out.characters = out.charactersIgnoringModifiers = std::u32string(1, kF1 + static_cast<char32_t>(n));
        out.modifierFlags |= KeyModifierFlags::function;
        return out;
    }
    // Must come before the typing branch, which would take Return or Tab by their text and lose
    // the fixed code, character and flags.
    if (const SpecialKey* s = specialKey(key)) {
        // The scan code tells left from right where Qt's key does not: right Shift has evdev code
        // 54 and so 60, while the table alone would give 56.
        if (out.keyCode == kNoKeyCode) out.keyCode = s->mac;
        if (s->qtKey == Qt::Key_Super_R && scan == 0) out.keyCode = 54;
        out.modifierFlags |= s->flags;
        if (s->character != 0) out.characters = out.charactersIgnoringModifiers = std::u32string(1, s->character);
        if (out.keyCode >= 54 && out.keyCode <= 63) {
            out.type = KeyEvent::Type::flagsChanged;
            // What is held after the key, as on the Mac: Qt derives the key's
            // own modifier from the state before it, and a copy of the event
            // (an accessibility bridge's) derives it again, the other way.
            if (const uint32_t own = ownModifierFlag(out.keyCode)) {
                if (event.type() == QEvent::KeyRelease) out.modifierFlags &= ~own;
                else out.modifierFlags |= own;
            }
        }
        return out;
    }

    // Keys that type characters.
    std::optional<char32_t> unmodified;
    // On X11 and Wayland the native virtual key is a keysym, so it gives the character of the
    // active layout even when Control has turned the text into a control character.
    if (scan != 0 && event.nativeVirtualKey() != 0) {
        const uint32_t cp = xkb_keysym_to_utf32(event.nativeVirtualKey());
        if (cp >= 0x20 && cp != 0x7F) unmodified = static_cast<char32_t>(cp);
    }
    // Without a usable keysym, the letter keys come first, since Control may have altered their
    // text; then the text, then the Qt key itself. Qt names letters by their capitals, so a
    // Cyrillic key 0x0416 is lowered to 0x0436.
    if (!unmodified) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            const char32_t c = static_cast<char32_t>(U'a' + (key - Qt::Key_A));
            unmodified = out.has(KeyModifierFlags::shift) ? static_cast<char32_t>(c - U'a' + U'A') : c;
        } else if (!text.empty() && text.front() >= 0x20 && text.front() != 0x7F) {
            unmodified = text.front();
        } else if (key >= 0x20 && key < 0x7F) {
            unmodified = static_cast<char32_t>(key);
        } else if (key > 0x7F && key < 0x110000 && key < Qt::Key_Escape) {
            unmodified = lower(static_cast<char32_t>(key));
        }
    }
    // Nothing to type and no text, so there is no event to report.
    if (!unmodified && text.empty()) return std::nullopt;
    if (out.keyCode == kNoKeyCode) {
        // The keypad flag decides between two keys that type the same character: '5' is 87 on the
        // keypad and 23 in the main row.
        if (out.has(KeyModifierFlags::numericPad) && unmodified) out.keyCode = keypadKeyCode(*unmodified);
        else if (unmodified) out.keyCode = macKeyForUsCharacter(*unmodified);
        else if (key >= 0x20 && key < 0x7F) out.keyCode = macKeyForUsCharacter(static_cast<char32_t>(key));
    }
    if (unmodified) out.charactersIgnoringModifiers = std::u32string(1, *unmodified);
    else out.charactersIgnoringModifiers = text;
    // Control with a letter types its control character, as the Mac does.
    if (out.has(KeyModifierFlags::control) && unmodified && (text.empty() || text.front() >= 0x20)) {
        const char32_t c = *unmodified;
        if (c >= U'a' && c <= U'z') text = std::u32string(1, c - U'a' + 1);
        else if (c >= U'A' && c <= U'Z') text = std::u32string(1, c - U'A' + 1);
    }
    // Runs after the Control step, so a control character made there is not overwritten.
    if (text.empty() && unmodified) text = std::u32string(1, *unmodified);
    out.characters = text;
    // Reached without a keymap answer, as for events with no scan code. The first match wins, and
    // the table lists unshifted forms first, so code 18 gives '1' and not '!'. Keypad codes are
    // not in the table and stay without a base character.
    if (!out.baseLayoutCharacter && out.keyCode != kNoKeyCode) {
        for (auto& [ch, mac] : kUsCharacters)
            if (mac == out.keyCode) {
                out.baseLayoutCharacter = ch;
                break;
            }
    }
    return out;
}

}  // namespace VelmarQtPlatform

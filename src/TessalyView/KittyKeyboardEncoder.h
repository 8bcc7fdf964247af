/*
 * Models a key event and the settings it is encoded under. A caller describes the key in a
 * KittyKeyEvent, sets the encoder's public fields to the modes the terminal is in, and calls
 * encode, which is const and so leaves those modes as they were. Flags and modifiers are bit sets
 * in a plain int, while the key itself is a tagged value. The private helpers declared static work
 * from their arguments alone; the others can also read the mode fields, so those must be set
 * before the call.
 */
#pragma once
// Turns one key event of the terminal view into the bytes for the program:
// the xterm-style legacy forms while the program asked for nothing, the Kitty
// keyboard protocol once it pushed flags. A plain value without state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TessalyView {

// Flags combine by OR, so 5 means disambiguate plus reportAlternates. knownMask is the sum
// 1+2+4+8+16, and a new flag has to be added to it. Nothing here masks rawValue, so it can hold
// bits outside the mask.
struct KittyKeyboardFlags {
    int rawValue = 0;
    static constexpr int disambiguate = 1;
    static constexpr int reportEvents = 2;
    static constexpr int reportAlternates = 4;
    static constexpr int reportAllKeys = 8;
    static constexpr int reportText = 16;
    static constexpr int knownMask = 31;
    // Asks for all bits of flag at once: with rawValue 5, contains(1|4) holds, but contains(1|2)
    // fails because 5 & 3 is 1. An argument of 0 gives true.
    bool contains(int flag) const { return (rawValue & flag) == flag; }
};

struct KittyKeyboardModifiers {
    int rawValue = 0;
    static constexpr int shift = 1;
    static constexpr int alt = 2;
    static constexpr int ctrl = 4;
    static constexpr int super_ = 8;
    static constexpr int hyper = 16;
    static constexpr int meta = 32;
    static constexpr int capsLock = 64;
    static constexpr int numLock = 128;
    // The value is 192. Pass it to containsAny to ask whether either lock is on, since contains
    // would demand both.
    static constexpr int locks = capsLock | numLock;
    bool contains(int flag) const { return (rawValue & flag) == flag; }
    // One shared bit is enough: with capsLock alone, 64 & 192 is 64, so the answer is true. A mask
    // of 0 gives false, the reverse of contains.
    bool containsAny(int mask) const { return (rawValue & mask) != 0; }
};

// The numbers are spelled out because raw integers are converted to this type; 0 is left without a
// meaning.
enum class KittyKeyboardEventType { press = 1, repeatPress = 2, release = 3 };
// Accepts only the raw values 1 to 3.
std::optional<KittyKeyboardEventType> kittyKeyboardEventType(int rawValue);

// The order is the key's index.
enum class KittyFunctionalKey : std::uint8_t {
    // Inserting or moving a name shifts the index of those after it, so anything indexed by key
    // has to change in step.
    escape, enter, tab, backspace, insert, delete_, up, down, left, right, home, end, pageUp, pageDown,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21, f22,
    f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35,
    menu, capsLock, scrollLock, numLock, printScreen, pause,
    keypad0, keypad1, keypad2, keypad3, keypad4, keypad5, keypad6, keypad7, keypad8, keypad9,
    keypadDecimal, keypadDivide, keypadMultiply, keypadSubtract, keypadAdd, keypadEnter, keypadEqual,
    keypadSeparator, keypadLeft, keypadRight, keypadUp, keypadDown, keypadPageUp, keypadPageDown,
    keypadHome, keypadEnd, keypadInsert, keypadDelete, keypadBegin,
    mediaPlay, mediaPause, mediaPlayPause, mediaReverse, mediaStop, mediaFastForward, mediaRewind,
    mediaTrackNext, mediaTrackPrevious, mediaRecord, volumeDown, volumeUp, volumeMute,
    leftShift, leftControl, leftAlt, leftSuper, leftHyper, leftMeta,
    rightShift, rightControl, rightAlt, rightSuper, rightHyper, rightMeta,
    isoLevel3Shift, isoLevel5Shift,
};
// Kept by hand as the index of the last name, isoLevel5Shift at 110, plus one. Adding a key means
// raising it too.
inline constexpr int kittyFunctionalKeyCount = 111;

// A key: a Unicode code point, a functional key, or none (text without a
// known key, such as committed input-method text).
struct KittyKey {
    // The kind decides which of the two value fields counts. The other holds a filler: 0 for the
    // code point, escape for the functional key.
    enum class Kind { unicode, functional, none };
    Kind kind = Kind::none;
    std::uint32_t codePoint = 0;
    KittyFunctionalKey functionalKey = KittyFunctionalKey::escape;

    static KittyKey unicode(std::uint32_t cp) { return {Kind::unicode, cp, KittyFunctionalKey::escape}; }
    static KittyKey functional(KittyFunctionalKey k) { return {Kind::functional, 0, k}; }
    static KittyKey none() { return {}; }
    // The kind is tested first because unicode and none keys carry escape as filler and would
    // otherwise pass for the Escape key.
    bool is(KittyFunctionalKey k) const { return kind == Kind::functional && functionalKey == k; }
    bool isModifierKey() const;
};

// A default event is a press of no key, without modifiers. The optional fields keep an absent
// value apart from an empty text or a zero character.
struct KittyKeyEvent {
    KittyKey key;
    KittyKeyboardModifiers modifiers;
    KittyKeyboardEventType eventType = KittyKeyboardEventType::press;
    std::optional<std::u32string> text;
    std::optional<char32_t> shiftedKey;
    std::optional<char32_t> baseLayoutKey;
    bool composing = false;
};

class KittyKeyboardEncoder {
public:
    KittyKeyboardFlags flags;
    bool applicationCursor = false;
    bool applicationKeypad = false;
    bool backspaceSendsControlH = false;

    // Nothing means nothing is written (the key is not handled here).
    std::optional<std::string> encode(const KittyKeyEvent& event) const;

    // The form has to be read before the value, as the same int is a character in one form and a
    // number in the others.
    struct FunctionalEncoding {
        enum class Form { letter, tilde, csiU };
        Form form;
        int value;  // the letter, the tilde number or the CSI u code
    };
    static FunctionalEncoding functionalEncoding(KittyFunctionalKey key);
    // Code points of the text's non-control scalars; none when nothing remains.
    static std::optional<std::vector<std::uint32_t>> textCodepoints(const std::optional<std::u32string>& text);
    static bool containsControlScalars(std::u32string_view text);

private:
    std::optional<std::string> encodeNonText(const KittyKeyEvent& event, bool disambiguate, bool includeEventType,
                                             bool includeAlternates, bool includeLocks) const;
    std::string encodeCsiU(const KittyKeyEvent& event, std::optional<int> overrideKeyCode, bool includeText,
                           bool includeAlternates, bool includeEventType, bool includeLocks) const;
    static std::string buildCsiWithModifier(int number, int modifiers, std::optional<KittyKeyboardEventType> eventType,
                                            std::string_view terminator, bool omitDefaultNumber = false);
    std::optional<std::string> legacyFunctionalKeySequence(KittyFunctionalKey key, const KittyKeyEvent& event) const;
    std::optional<std::string> legacySpecialKeySequence(KittyFunctionalKey key, KittyKeyboardModifiers modifiers,
                                                        KittyKeyboardEventType eventType) const;
    std::optional<std::string> legacyKeypadSequence(KittyFunctionalKey key, const std::optional<std::u32string>& text,
                                                    KittyKeyboardModifiers modifiers) const;
    std::string legacyNavigationSequence(char letter, int modifier, bool useApplicationSequence) const;
    static std::string legacyTildeSequence(int number, int modifier);
    static std::optional<int> legacyFunctionNumber(KittyFunctionalKey key);
    static std::string legacyFunctionSequence(int baseNumber, int modifier);
    static std::string legacyFunctionCapability(int capability);
    std::optional<std::string> legacyTextKeySequence(const KittyKeyEvent& event) const;
    static std::optional<char> legacyControlMapping(char32_t character);
};

}  // namespace TessalyView

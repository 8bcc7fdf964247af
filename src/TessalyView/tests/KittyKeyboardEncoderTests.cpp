/*
 * Runs the key encoder over tables of key events and compares the bytes it produces. A row holds
 * the protocol flags, the terminal modes, the event and the expected output; the single
 * parameterized body builds a fresh encoder from it, so no state passes from row to row. Two
 * tables feed that body, one with no flags set and one with Kitty flags. Both sides of the
 * comparison go through the same printable rendering, so a failure message can be read. A separate
 * test checks the static lookup helpers directly.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "TessalyView/KittyKeyboardEncoder.h"

using namespace TessalyView;
using Key = KittyFunctionalKey;
using M = KittyKeyboardModifiers;
using F = KittyKeyboardFlags;

namespace {

// An empty expected means the encoder must return no result, which is a different outcome from an
// empty string. The trailing modes are filled by position, so a row that needs the last one spells
// out the two before it, as "backspace ^H" does with false, false, true.
struct Case {
    const char* name;
    int flags;
    KittyKeyEvent event;
    std::optional<std::string> expected;
    bool applicationCursor = false;
    bool applicationKeypad = false;
    bool backspaceSendsControlH = false;
};

// The fields after the text are the shifted key, the base layout key and the composing flag. Rows
// that need one of them, such as "all alternates shift a", build the event by hand instead.
KittyKeyEvent fn(Key k, int mods = 0, std::optional<std::u32string> text = std::nullopt,
                 KittyKeyboardEventType type = KittyKeyboardEventType::press) {
    return {KittyKey::functional(k), {mods}, type, std::move(text), std::nullopt, std::nullopt, false};
}
KittyKeyEvent ch(char32_t c, int mods = 0, std::optional<std::u32string> text = std::nullopt,
                 KittyKeyboardEventType type = KittyKeyboardEventType::press) {
    return {KittyKey::unicode(c), {mods}, type, std::move(text), std::nullopt, std::nullopt, false};
}
const auto release = KittyKeyboardEventType::release;
const std::nullopt_t nothing = std::nullopt;

// Taking an unsigned char keeps the value within two hex digits. The result is at most four
// characters and a terminator, for example <7F>, so it fits the buffer.
std::string hexByte(unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "<%02X>", c);
    return buf;
}

// Readable bytes in failure messages.
std::string show(const std::optional<std::string>& s) {
    // The placeholder keeps a missing result apart from an encoder that returned an empty string.
    if (!s) return "(nothing)";
    std::string out;
    // Iterating as unsigned char matters: where char is signed, bytes from 0x80 up would be
    // negative and pass the c < 0x20 test. "\x1b[A" comes out as ESC[A and "\x7f" as <7F>.
    for (unsigned char c : *s) out += c == 0x1b ? std::string("ESC") : c < 0x20 || c == 0x7f ? hexByte(c) : std::string(1, c);
    return out;
}

}  // namespace

class Encodes : public testing::TestWithParam<Case> {};

TEST_P(Encodes, Exactly) {
    const auto& c = GetParam();
    KittyKeyboardEncoder encoder;
    encoder.flags = {c.flags};
    encoder.applicationCursor = c.applicationCursor;
    encoder.applicationKeypad = c.applicationKeypad;
    encoder.backspaceSendsControlH = c.backspaceSendsControlH;
    EXPECT_EQ(show(encoder.encode(c.event)), show(c.expected)) << c.name;
}

const int disamb = F::disambiguate;
const int allText = F::disambiguate | F::reportAllKeys | F::reportText;

// The modifier parameter is 1 plus the bits shift 1, alt 2 and ctrl 4: ctrl up gives 5, ctrl alt
// f1 gives 7 and ctrl shift a gives 6. Function keys above f12 borrow that parameter, so f13 reads
// as shift f1 and f25 as ctrl f1. Caps lock adds nothing here, and a super modifier suppresses f1
// altogether.
INSTANTIATE_TEST_SUITE_P(
    Legacy, Encodes,
    testing::Values(
        Case{"up", 0, fn(Key::up), "\x1b[A"}, Case{"up app", 0, fn(Key::up), "\x1bOA", true},
        Case{"ctrl up app", 0, fn(Key::up, M::ctrl), "\x1b[1;5A", true},
        Case{"shift home", 0, fn(Key::home, M::shift), "\x1b[1;2H"},
        Case{"delete", 0, fn(Key::delete_), "\x1b[3~"}, Case{"ctrl delete", 0, fn(Key::delete_, M::ctrl), "\x1b[3;5~"},
        Case{"f1", 0, fn(Key::f1), "\x1bOP"}, Case{"f3", 0, fn(Key::f3), "\x1bOR"},
        Case{"shift f5", 0, fn(Key::f5, M::shift), "\x1b[15;2~"}, Case{"f13", 0, fn(Key::f13), "\x1b[1;2P"},
        Case{"f24", 0, fn(Key::f24), "\x1b[24;2~"}, Case{"f25", 0, fn(Key::f25), "\x1b[1;5P"},
        Case{"ctrl alt f1", 0, fn(Key::f1, M::ctrl | M::alt), "\x1b[1;7P"},
        Case{"super f1", 0, fn(Key::f1, M::super_), nothing}, Case{"menu", 0, fn(Key::menu), nothing},
        Case{"print screen", 0, fn(Key::printScreen), nothing}, Case{"media", 0, fn(Key::mediaPlay), nothing},
        Case{"shift tab", 0, fn(Key::tab, M::shift), "\x1b[Z"},
        Case{"shift alt tab", 0, fn(Key::tab, M::shift | M::alt), "\x1b\x1b[Z"},
        Case{"backspace", 0, fn(Key::backspace), "\x7f"}, Case{"ctrl backspace", 0, fn(Key::backspace, M::ctrl), "\b"},
        Case{"backspace ^H", 0, fn(Key::backspace), "\b", false, false, true},
        Case{"alt enter", 0, fn(Key::enter, M::alt), "\x1b\r"},
        Case{"enter release", 0, fn(Key::enter, 0, std::nullopt, release), nothing},
        Case{"keypad5", 0, fn(Key::keypad5, 0, U"5"), "5"},
        Case{"keypad5 app", 0, fn(Key::keypad5, 0, U"5"), "\x1bOu", false, true},
        Case{"keypad enter", 0, fn(Key::keypadEnter), "\r"},
        Case{"keypad enter app", 0, fn(Key::keypadEnter), "\x1bOM", false, true},
        Case{"keypad left", 0, fn(Key::keypadLeft), "\x1b[D", true},
        Case{"caps lock ignored", 0, fn(Key::up, M::capsLock), "\x1b[A"},
        Case{"ctrl a no text", 0, ch('a', M::ctrl), "\x01"},
        Case{"ctrl shift a", 0, ch('a', M::ctrl | M::shift), "\x1b[97;6u"}));

// With flags set, caps lock counts as 64, so caps up gives 65 and caps shift enter 1 + 1 + 64 =
// 66. A release adds :3 after the modifiers, which forces an explicit 1 when none is held. In "all
// caps a" the first 65 is the modifier value and the second is the text, A. Composing silences a
// text key but not a modifier key.
INSTANTIATE_TEST_SUITE_P(
    Kitty, Encodes,
    testing::Values(
        Case{"escape", disamb, fn(Key::escape, 0, U"\x1b"), "\x1b[27u"},
        Case{"enter", disamb, fn(Key::enter, 0, U"\r"), "\r"},
        Case{"shift enter", disamb, fn(Key::enter, M::shift, U"\r"), "\x1b[13;2u"},
        // Lock modifiers alone keep Enter legacy, as the protocol says.
        Case{"caps enter", disamb, fn(Key::enter, M::capsLock, U"\r"), "\r"},
        Case{"caps shift enter", disamb, fn(Key::enter, M::capsLock | M::shift, U"\r"), "\x1b[13;66u"},
        Case{"caps up", disamb, fn(Key::up, M::capsLock), "\x1b[1;65A"},
        Case{"a", disamb, ch('a', 0, U"a"), "a"}, Case{"ctrl a", disamb, ch('a', M::ctrl, U"\x01"), "\x1b[97;5u"},
        Case{"shift a", disamb, ch('a', M::shift, U"A"), "A"}, Case{"f3", disamb, fn(Key::f3), "\x1b[13~"},
        Case{"up app", disamb, fn(Key::up), "\x1b[A", true},
        Case{"keypad0", disamb, fn(Key::keypad0, 0, U"0"), "\x1b[57399u"},
        Case{"events ctrl a", F::reportEvents, ch('a', M::ctrl, U"\x01"), "\x01"},
        Case{"events ctrl a release", F::reportEvents, ch('a', M::ctrl, std::nullopt, release), "\x1b[97;5:3u"},
        Case{"all a", allText, ch('a', 0, U"a"), "\x1b[97;;97u"},
        Case{"all alternates shift a", allText | F::reportAlternates,
             KittyKeyEvent{KittyKey::unicode('a'), {M::shift}, KittyKeyboardEventType::press, U"A", U'A', std::nullopt, false},
             "\x1b[97:65;2;65u"},
        Case{"all a release", allText | F::reportEvents, ch('a', 0, std::nullopt, release), "\x1b[97;1:3u"},
        Case{"left shift", allText, fn(Key::leftShift, M::shift), "\x1b[57441;2u"},
        Case{"left shift outside all keys", disamb, fn(Key::leftShift, M::shift), nothing},
        Case{"base layout", disamb | F::reportAlternates,
             KittyKeyEvent{KittyKey::unicode(0x444), {M::ctrl}, KittyKeyboardEventType::press, std::nullopt, std::nullopt, U'a', false},
             "\x1b[1092::97;5u"},
        Case{"composing", allText, KittyKeyEvent{KittyKey::unicode('a'), {}, KittyKeyboardEventType::press, U"a", {}, {}, true}, nothing},
        Case{"composing modifier", allText,
             KittyKeyEvent{KittyKey::functional(Key::leftShift), {M::shift}, KittyKeyboardEventType::press, {}, {}, {}, true},
             "\x1b[57441;2u"},
        Case{"enter release no all keys", disamb | F::reportEvents, fn(Key::enter, 0, std::nullopt, release), nothing},
        Case{"all caps a", allText, ch('a', M::capsLock, U"A"), "\x1b[97;65;65u"},
        Case{"all up release", allText | F::reportEvents, fn(Key::up, 0, std::nullopt, release), "\x1b[1;1:3A"},
        Case{"none key", allText, KittyKeyEvent{KittyKey::none(), {}, KittyKeyboardEventType::press, U"日本", {}, {}, false},
             "\x1b[0;;26085:26412u"},
        Case{"not a scalar", disamb, ch(0xD800, M::ctrl), "\x1b[55296;5u"}));

TEST(KittyKeyboardEncoder, TablesAndHelpers) {
    // 57398 lies directly before the 57399 that the keypad0 row expects, so this pins the end of
    // the function keys against the start of the keypad.
    EXPECT_EQ(KittyKeyboardEncoder::functionalEncoding(Key::f35).value, 57398);
    EXPECT_EQ(KittyKeyboardEncoder::functionalEncoding(Key::keypadBegin).value, 57427);
    EXPECT_EQ(KittyKeyboardEncoder::functionalEncoding(Key::isoLevel5Shift).value, 57454);
    // Valid event types run from 1 to 3, so the values just outside are rejected. 3 is the number
    // a release carries in sequences such as "\x1b[97;1:3u".
    EXPECT_FALSE(kittyKeyboardEventType(0));
    EXPECT_EQ(kittyKeyboardEventType(3), KittyKeyboardEventType::release);
    EXPECT_FALSE(kittyKeyboardEventType(4));
    // Text made up of control characters gives no result at all, not an empty list.
    EXPECT_FALSE(KittyKeyboardEncoder::textCodepoints(std::u32string(U"\x01\x7f")));
    // 0x85 is a control character above ASCII and is dropped from the middle. The literal is split
    // before b because a hex escape swallows every hex digit that follows it.
    EXPECT_EQ(KittyKeyboardEncoder::textCodepoints(std::u32string(U"a\x85" U"b")), (std::vector<std::uint32_t>{'a', 'b'}));
}

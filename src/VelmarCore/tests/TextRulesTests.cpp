/*
 * Pins the text helpers: two kinds of lowercasing, strict and lenient percent decoding, and the
 * display form that turns hidden characters into visible marks. Inputs are often raw bytes,
 * because how invalid UTF-8 is treated differs between the helpers: the Unicode ones replace it
 * with U+FFFD, while ASCII lowercasing and percent decoding pass bytes through.
 */
#include <gtest/gtest.h>

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"

using VelmarCore::lowercased;

TEST(TextRules, LowercasingIsUnicodeAndLocaleFree) {
    EXPECT_EQ(lowercased("Do You TRUST"), "do you trust");
    EXPECT_EQ(lowercased("\u00C4RGER \u0130STANBUL \u03A3\u039F\u03A6\u039F\u03A3"),
              "\u00E4rger i\u0307stanbul \u03C3\u03BF\u03C6\u03BF\u03C2");
    // The literal is split because the hex escape would otherwise take the following B as another
    // digit.
    EXPECT_EQ(lowercased("A\xff" "B"), "a\uFFFD" "b");
}

TEST(TextRules, AsciiLowercasingLeavesOtherBytesAlone) {
    EXPECT_EQ(VelmarCore::asciiLowercased("HTTPS://Host.EXAMPLE/Pfad"), "https://host.example/pfad");
    // Not even Latin-1 or UTF-8 letters, whatever the process's locale.
    EXPECT_EQ(VelmarCore::asciiLowercased("\xC4RGER \xC3\x84 @[`{"), "\xC4rger \xC3\x84 @[`{");
}

TEST(TextRules, PercentDecodingTakesOnlyWholeEscapes) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"", ""},
        {"plain/path", "plain/path"},
        {"a%20b", "a b"},
        {"%41%62", "Ab"},
        {"%e6%97%a5", "\xe6\x97\xa5"},
        {"%ff", "\xff"},  // bytes as they are; callers check UTF-8 where they need it
        {"%4", std::nullopt},
        {"%", std::nullopt},
        {"%g0", std::nullopt},
        {"end%2", std::nullopt},
    };
    // One broken escape gives no result for the whole text, not a partly decoded one.
    for (const auto& [text, expected] : cases) EXPECT_EQ(VelmarCore::percentDecoded(text), expected) << text;
    // Read leniently, a broken escape stays as written.
    const std::vector<std::pair<std::string, std::string>> lenient{
        {"a%20b", "a b"}, {"%4", "%4"}, {"%", "%"}, {"%g0%41", "%g0A"}, {"end%2", "end%2"}, {"100%%41", "100%A"}};
    // After a broken escape only its percent sign is passed over, then scanning goes on with the
    // next character. In "100%%41" the first sign stays and %41 still becomes A, giving "100%A".
    for (const auto& [text, expected] : lenient) EXPECT_EQ(VelmarCore::percentDecodedLeniently(text), expected) << text;
}

TEST(TextRules, OutsideTextShowsHiddenCharactersAsMarks) {
    // Tab, line feed and CR LF stay because they are ordinary layout, but a lone carriage return
    // becomes a mark. The joiner U+200D stays inside an emoji sequence, which would fall apart
    // without it. Markup is not escaped here.
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"plain \xC3\xA4 text", "plain \xC3\xA4 text"},
        {"tab\tand\nline", "tab\tand\nline"},
        {"\x1b]8;;http://x\x07link", "\u27E8ESC\u27E9]8;;http://x\u27E8U+0007\u27E9link"},
        {"evil\u202Etxt.exe", "evil\u27E8U+202E\u27E9txt.exe"},
        {"\u061C\u200E\u200F\u202A\u2066\u2069", "\u27E8U+061C\u27E9\u27E8U+200E\u27E9\u27E8U+200F\u27E9\u27E8U+202A\u27E9"
                                                  "\u27E8U+2066\u27E9\u27E8U+2069\u27E9"},
        {"zero\u200Bwidth\u2060\uFEFF", "zero\u27E8U+200B\u27E9width\u27E8U+2060\u27E9\u27E8U+FEFF\u27E9"},
        {"\U0001F469\u200D\U0001F4BB", "\U0001F469\u200D\U0001F4BB"},
        {"c1\xC2\x9B" "x", "c1\u27E8U+009B\u27E9x"},
        {"del\x7f", "del\u27E8U+007F\u27E9"},
        {"line\r\nend\r", "line\r\nend\u27E8U+000D\u27E9"},
        // Every mandatory break but the line feed (and CR LF) is a mark.
        {"v\x0B" "f\x0C" "n\u0085l\u2028p\u2029", "v\u27E8U+000B\u27E9f\u27E8U+000C\u27E9n\u27E8U+0085\u27E9l"
                                                   "\u27E8U+2028\u27E9p\u27E8U+2029\u27E9"},
        {"bad\xFF", "bad\uFFFD"},
        {"<b>x</b> & y", "<b>x</b> & y"},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmarCore::withVisibleMarks(c.text), c.shown) << c.text;
    // On one line a line end is one mark, whatever its form.
    EXPECT_EQ(VelmarCore::withVisibleMarksOnOneLine("a\nb\r\nc\td\x1b"),
              "a\u27E8LF\u27E9b\u27E8LF\u27E9c\td\u27E8ESC\u27E9");
    // These separators keep their own code marks instead of LF, one for each character.
    EXPECT_EQ(VelmarCore::withVisibleMarksOnOneLine("Weather\u2028\u2029x"),
              "Weather\u27E8U+2028\u27E9\u27E8U+2029\u27E9x");
}

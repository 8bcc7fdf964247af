#include <gtest/gtest.h>

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"

using VelmarCore::lowercased;

TEST(TextRules, LowercasingIsUnicodeAndLocaleFree) {
    EXPECT_EQ(lowercased("Do You TRUST"), "do you trust");
    EXPECT_EQ(lowercased("\u00C4RGER \u0130STANBUL \u03A3\u039F\u03A6\u039F\u03A3"),
              "\u00E4rger i\u0307stanbul \u03C3\u03BF\u03C6\u03BF\u03C2");
    EXPECT_EQ(lowercased("A\xff" "B"), "a\uFFFD" "b");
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
    for (const auto& [text, expected] : cases) EXPECT_EQ(VelmarCore::percentDecoded(text), expected) << text;
}

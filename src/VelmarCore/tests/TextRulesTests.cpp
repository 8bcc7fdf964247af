#include <gtest/gtest.h>

#include "VelmarCore/TextRules.h"

using VelmarCore::lowercased;

TEST(TextRules, LowercasingIsUnicodeAndLocaleFree) {
    EXPECT_EQ(lowercased("Do You TRUST"), "do you trust");
    EXPECT_EQ(lowercased("\u00C4RGER \u0130STANBUL \u03A3\u039F\u03A6\u039F\u03A3"),
              "\u00E4rger i\u0307stanbul \u03C3\u03BF\u03C6\u03BF\u03C2");
    EXPECT_EQ(lowercased("A\xff" "B"), "a\uFFFD" "b");
}

/*
 * Checks colours with 16 bits per channel: scaling from 8-bit values, X11 text in both directions,
 * conversion to Lab and back, and growing a base palette to 256 entries by two rules. The palette
 * tests write entries as 24-bit hex numbers and pass them to expectEntries, which reduces each
 * colour through rgb8. That works because the channels it meets hold one byte twice.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tessaly/screen/Color.h"

using namespace Tessaly;

namespace {

// A colour as its 8-bit components, failing when a component is not an
// 8-bit value repeated in both bytes.
uint32_t rgb8(const Color& c) {
    // Multiplying a byte by 257 repeats it: 0xAB * 257 = 0xABAB. A remainder of 0 therefore means
    // equal bytes, and the division below gets the byte back.
    for (uint16_t v : {c.red, c.green, c.blue}) EXPECT_EQ(v % 257, 0) << c.formatAsXcolor();
    return (uint32_t(c.red / 257) << 16) | (uint32_t(c.green / 257) << 8) | uint32_t(c.blue / 257);
}

void expectEntries(const std::vector<ColorRef>& palette, const std::vector<std::pair<int, uint32_t>>& entries) {
    // Stops before a short palette is indexed out of range. It leaves just this helper; the
    // calling test goes on.
    ASSERT_EQ(palette.size(), 256u);
    for (const auto& [index, hex] : entries) EXPECT_EQ(rgb8(*palette[index]), hex) << "entry " << index;
}

}  // namespace

TEST(ColorTests, XtermPaletteAddsCubeAndGreyRamp) {
    const auto p = Color::generateXtermPalette(Color::terminalAppColors());
    // Cube entries sit at 16 + 36r + 6g + b with levels 0 to 5, so 196 = 16 + 36 * 5 is full red.
    // Greys are 8 + 10 * (index - 232): 244 gives 128, or 0x80.
    expectEntries(p, {{1, 0xC23621}, {16, 0x000000}, {21, 0x0000FF}, {46, 0x00FF00}, {196, 0xFF0000},
                      {231, 0xFFFFFF}, {232, 0x080808}, {244, 0x808080}, {255, 0xEEEEEE}});
    EXPECT_EQ(p[0], Color::terminalAppColors()[0]) << "base colours are shared, not copied";
}

TEST(ColorTests, LabPaletteInterpolatesBetweenBaseColours) {
    const auto& base = Color::terminalAppColors();
    // The cube's corners come from the theme: 16 is the background, 196 is base colour 1
    // (0xC23621) and 231 is the foreground.
    const auto dark = Color::generateBase16LabPalette(base, Color::defaultBackground(), Color::defaultForeground(), false);
    const std::vector<std::pair<int, uint32_t>> expected = {
        {16, 0x000000}, {17, 0x19112C}, {21, 0x492EE1}, {52, 0x2A130B}, {196, 0xC23621},
        {226, 0xADAD27}, {231, 0x8A8A8A}, {232, 0x080808}, {243, 0x414141}, {255, 0x848484}};
    expectEntries(dark, expected);
    // The default background is already the darker end, so there is nothing to swap and the flag
    // makes no difference.
    expectEntries(Color::generateBase16LabPalette(base, Color::defaultBackground(), Color::defaultForeground(), true),
                  expected);

    // A light theme: the plain strategy swaps the ends so the cube starts dark.
    const auto white = Color::make(0xFFFF, 0xFFFF, 0xFFFF), black = Color::make(0, 0, 0);
    expectEntries(Color::generateBase16LabPalette(base, white, black, false),
                  {{16, 0x000000}, {231, 0xFFFFFF}, {232, 0x0E0E0E}, {255, 0xF3F3F3}});
    // With the flag set the ends stay as given, so cube and grey ramp run from the white
    // background to the black foreground.
    expectEntries(Color::generateBase16LabPalette(base, white, black, true),
                  {{16, 0xFFFFFF}, {231, 0x000000}, {232, 0xF3F3F3}, {255, 0x0E0E0E}});

    // The first 16 stay the given colours, not the replacing ends.
    EXPECT_EQ(dark[0], base[0]);
    EXPECT_EQ(dark[7], base[7]);

    // Fewer than 8 base colours fall back to the xterm rule.
    std::vector<ColorRef> seven(base.begin(), base.begin() + 7);
    const auto fallback = Color::generateBase16LabPalette(seven, nullptr, nullptr, false);
    ASSERT_EQ(fallback.size(), 247u);
    // The cube follows the base colours directly: it starts at 7 here, and 7 + 5 matches entry 21
    // of a full palette. The size is 7 + 216 + 24 = 247.
    EXPECT_EQ(rgb8(*fallback[7 + 5]), 0x0000FF);
}

TEST(ColorTests, LabRoundTripKeepsEightBitColours) {
    for (const auto* palette : {&Color::terminalAppColors(), &Color::xtermColors(), &Color::vgaColors(),
                                &Color::paleColors(), &Color::defaultInstalledColors()})
        for (const auto& c : *palette) EXPECT_EQ(Color::LabColor::fromColor(*c).toColor(), *c) << c->formatAsXcolor();
    for (int g = 0; g < 256; g += 5) {
        const Color grey(uint16_t(g * 257), uint16_t(g * 257), uint16_t(g * 257));
        EXPECT_EQ(Color::LabColor::fromColor(grey).toColor(), grey);
    }
    // The foreground's channels are 0x8A3D, not a repeated byte, so they do not survive: 35389 /
    // 257 is about 137.7, which comes back as 138, or 0x8A8A.
    EXPECT_EQ(Color::LabColor::fromColor(*Color::defaultForeground()).toColor(), Color(0x8A8A, 0x8A8A, 0x8A8A));
}

TEST(ColorTests, EightBitConstructionClampsAndScales) {
    EXPECT_EQ(Color::fromRGB8(0xAB, 300, 0), Color(0xABAB, 0xFFFF, 0));
    EXPECT_EQ(Color(1, 2, 3), Color(1, 2, 3));
    EXPECT_EQ(std::hash<Color>{}(Color(1, 2, 3)), std::hash<Color>{}(Color(1, 2, 3)));
    EXPECT_EQ(Color(65535, 32768, 0).formatAsXcolor(), "rgb:ffff/8000/0000");
    EXPECT_EQ(Color::defaultForeground()->formatAsXcolor(), "rgb:8a3d/8a3d/8a3d");
    EXPECT_EQ(Color::defaultBackground()->formatted(), "rgb:0000/0000/0000");
}

TEST(ColorTests, ParsesX11ColourTexts) {
    struct Case {
        std::string text;
        std::optional<Color> expected;
    };
    // A single digit fills the high half of a byte, so #fff gives 0xF0F0 and not full white. The
    // parts of an rgb: text are scaled together, not each by its own width: f gives 0xF0F0 in
    // rgb:f/f/f but 0x00F0 in rgb:f/ff/fff.
    const std::vector<Case> cases = {
        {"#abc", Color(0xA0A0, 0xB0B0, 0xC0C0)},
        {"#aabbcc", Color(0xAAAA, 0xBBBB, 0xCCCC)},
        {"#aaabbbccc", Color(0xAAAA, 0xBBBB, 0xCCCC)},
        {"#aaaabbbbcccc", Color(0xAAAA, 0xBBBB, 0xCCCC)},
        {"#fff", Color(0xF0F0, 0xF0F0, 0xF0F0)},
        {"rgb:f/f/f", Color(0xF0F0, 0xF0F0, 0xF0F0)},
        {"rgb:ffff/0/0", Color(0xFFFF, 0, 0)},
        {"rgb:f/ff/fff", Color(0x00F0, 0x0FF0, 0xFFFF)},
        {"rgb:AB/cd/EF", Color(0xABAB, 0xCDCD, 0xEFEF)},
        {"#abcd", std::nullopt},
        {"#", std::nullopt},
        {"", std::nullopt},
        {"rgb:", std::nullopt},
        {"rgb:12345/0/0", std::nullopt},
        {"rgb:1/2", std::nullopt},
        {"rgb:1//2", std::nullopt},
        {"rgb:1/2/3/4", std::nullopt},
        {"#ggg", std::nullopt},
        {"RGB:1/2/3", std::nullopt},
        {"red", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Color::parse(c.text), c.expected) << c.text;

    // In the byte form a bad digit zeroes its whole component: #12g456 splits into 12, g4 and 56,
    // and g4 counts as 0 although 4 is valid.
    auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // The byte form is lenient inside an accepted shape.
    EXPECT_EQ(Color::parseColor(bytes("#12g456")), Color(0x1212, 0, 0x5656));
    EXPECT_EQ(Color::parseColor(bytes("rgb:")), std::nullopt);
    EXPECT_EQ(Color::parseColor(bytes("rgb:/x/")), std::nullopt);
    // Text after the third part is ignored here.
    EXPECT_EQ(Color::parseColor(bytes("rgb:1/2/3 trailing")), Color(0x1010, 0x2020, 0x3030));
}

// Select Graphic Rendition: parameters, colon sub-parameters and extended colours.
#include <gtest/gtest.h>

#include "TerminalHarness.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

using C = Attribute::Color;

// Builds a whole expected attribute. Arguments left out stand for defaults, so a case also fails
// when its sequence changes something it does not list.
Attribute attrs(std::initializer_list<uint8_t> style, C fg = C::defaultColor(), C bg = C::defaultColor(),
                UnderlineStyle u = UnderlineStyle::none, std::optional<C> uc = std::nullopt) {
    Attribute a;
    a.style = CharacterStyle(style);
    a.fg = fg;
    a.bg = bg;
    a.underlineStyle = u;
    a.underlineColor = uc;
    return a;
}

struct SgrCase {
    const char* sequence;
    Attribute expected;
};

// The instantiation prefix makes this suite Cases/SelectGraphicRendition, so the plain TESTs of
// the same name further down form a separate suite and need no fixture.
class SelectGraphicRendition : public ::testing::TestWithParam<SgrCase> {};

TEST_P(SelectGraphicRendition, GivesTheAttribute) {
    RecordingDelegate host;
    // A new terminal for each case means that the sequence starts from the default attribute. The
    // host is declared first and so outlives it.
    Terminal t(&host, sized(10, 3));
    t.feed(GetParam().sequence);
    EXPECT_EQ(t.currentAttribute(), GetParam().expected) << GetParam().sequence;
    t.setDelegate(nullptr);
}

const auto bold = CharacterStyle::bold;
const auto ul = CharacterStyle::underline;

// Values out of range are tamed: index 300 becomes 255, and underline 4:7 becomes single. The
// colon form takes RGB with or without a colour-space field, so 38:2:10:20:30 and 38:2:1:10:20:30
// agree. A colour short of components keeps the earlier one: after 32, 38;2;10;20 leaves index 2.
// Code 22 clears both bold and dim, and sequences with a > or ? prefix do not touch the attribute.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectGraphicRendition,
    ::testing::Values(
        SgrCase{"\x1b[1;4;31m", attrs({bold, ul}, C::ansi256(1), C::defaultColor(), UnderlineStyle::single)},
        SgrCase{"\x1b[7;41m\x1b[0;1m", attrs({bold})},
        SgrCase{"\x1b[1;3m\x1b[m", attrs({})},
        SgrCase{"\x1b[4:3m", attrs({ul}, C::defaultColor(), C::defaultColor(), UnderlineStyle::curly)},
        SgrCase{"\x1b[4m\x1b[4:0m", attrs({})},
        SgrCase{"\x1b[4:7m", attrs({ul}, C::defaultColor(), C::defaultColor(), UnderlineStyle::single)},
        SgrCase{"\x1b[21m", attrs({ul}, C::defaultColor(), C::defaultColor(), UnderlineStyle::double_)},
        SgrCase{"\x1b[1;2;3m\x1b[22m", attrs({CharacterStyle::italic})},
        SgrCase{"\x1b[4:5;24m", attrs({})},
        SgrCase{"\x1b[38;2;10;20;30m", attrs({}, C::trueColor(10, 20, 30))},
        SgrCase{"\x1b[38:2:10:20:30m", attrs({}, C::trueColor(10, 20, 30))},
        SgrCase{"\x1b[38:2::10:20:30m", attrs({}, C::trueColor(10, 20, 30))},
        SgrCase{"\x1b[38:2:1:10:20:30m", attrs({}, C::trueColor(10, 20, 30))},
        SgrCase{"\x1b[48;5;300m", attrs({}, C::defaultColor(), C::ansi256(255))},
        SgrCase{"\x1b[38;5;9;1m", attrs({bold}, C::ansi256(9))},
        SgrCase{"\x1b[32m\x1b[38;2;10;20m", attrs({}, C::ansi256(2))},
        SgrCase{"\x1b[32m\x1b[38m", attrs({}, C::ansi256(2))},
        SgrCase{"\x1b[38:5m\x1b[1m", attrs({bold})},
        SgrCase{"\x1b[58:5:4m", attrs({}, C::defaultColor(), C::defaultColor(), UnderlineStyle::none, C::ansi256(4))},
        SgrCase{"\x1b[58:5:4m\x1b[59m", attrs({})},
        SgrCase{"\x1b[97;104m", attrs({}, C::ansi256(15), C::ansi256(12))},
        SgrCase{"\x1b[31;42m\x1b[39;49m", attrs({})},
        SgrCase{"\x1b[5;7;8;9m\x1b[25;27;28;29m", attrs({})},
        SgrCase{"\x1b[1m\x1b[>4;2m\x1b[?0m", attrs({bold})},
        SgrCase{"\x1b[1m\x1b[53m", attrs({bold})}),
    [](const ::testing::TestParamInfo<SgrCase>& info) { return "case" + std::to_string(info.index); });

TEST(SelectGraphicRendition, UnknownAndIncompleteParametersChangeNothingAndWriteNothing) {
    RecordingDelegate host;
    Terminal t(&host, sized(10, 3));
    // Logging is switched on, since an empty capture would prove nothing with the log silenced.
    t.silentLog = false;
    ::testing::internal::CaptureStdout();
    // An incomplete colour uses up the parameters that follow it; otherwise the 1 in 38;2;1 would
    // be taken as a style of its own.
    t.feed("\x1b[53m\x1b[38m\x1b[38;2;1m\x1b[38;2;10;20m\x1b[48;5m");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(t.currentAttribute(), Attribute::defaultAttribute()) << "38;2;1 is not read as bold";
    t.setDelegate(nullptr);
}

TEST(SelectGraphicRendition, PrintedCellsTakeTheAttributeAndErasingTakesOnlyTheBackground) {
    RecordingDelegate host;
    Terminal t(&host, sized(10, 3));
    t.feed("\x1b[1;31;44mab\x1b[K");
    const auto a = *t.getCharData(0, 0);
    EXPECT_EQ(a.attribute, attrs({bold}, C::ansi256(1), C::ansi256(4)));
    // Column 5 was never printed, just erased by the K from column 2 onwards. It keeps background
    // 4 but neither bold nor the red foreground.
    EXPECT_EQ(t.getCharData(5, 0)->attribute, attrs({}, C::defaultColor(), C::ansi256(4)));
    t.setDelegate(nullptr);
}

}  // namespace

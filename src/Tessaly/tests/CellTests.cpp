/*
 * Checks the value types behind one screen cell: the attribute with its colours and style bits,
 * the cell with its code and semantic zone, and the table that turns payload values into small
 * codes. The attribute tests build values by hand and compare SGR text, equality and hash. The
 * cell tests write raw integers into fields and read them back through the accessors. In the atom
 * tests the cell takes only the atom, so reading the payload needs the same table again, and
 * releasing the code there empties the payload without touching the cell.
 */
#include <gtest/gtest.h>

#include <any>
#include <set>
#include <string>
#include <vector>

#include "Tessaly/screen/Attribute.h"
#include "Tessaly/screen/CharData.h"
#include "Tessaly/screen/TinyAtom.h"

using namespace Tessaly;
using C = Attribute::Color;

TEST(AttributeTests, RendersSgrParameters) {
    Attribute all;
    // The listing order does not matter: the expected text has the styles in rising SGR number, so
    // dim comes out as 2 right after bold although it is listed sixth.
    all.style = CharacterStyle{CharacterStyle::bold, CharacterStyle::underline, CharacterStyle::blink,
                               CharacterStyle::inverse, CharacterStyle::invisible, CharacterStyle::dim,
                               CharacterStyle::italic, CharacterStyle::crossedOut};
    // Indexes 8 to 15 use the bright codes: 9 gives 90 + 1 = 91 as foreground, and 12 gives 100 +
    // 4 = 104 as background. From 16 on there is no short code, hence 38;5;16 below.
    all.fg = C::ansi256(9);
    all.bg = C::ansi256(12);
    all.underlineStyle = UnderlineStyle::curly;
    all.underlineColor = C::ansi256(3);

    Attribute boldRedOnBlue;
    boldRedOnBlue.style = CharacterStyle{CharacterStyle::bold};
    boldRedOnBlue.fg = C::ansi256(1);
    boldRedOnBlue.bg = C::ansi256(4);

    Attribute cube;
    cube.fg = C::ansi256(16);
    Attribute trueFg;
    trueFg.fg = C::trueColor(10, 20, 30);
    Attribute trueBg;
    trueBg.bg = C::trueColor(1, 2, 3);
    // The inverted default writes no parameter of its own, so only the background shows up in the
    // expected text.
    trueBg.fg = C::defaultInvertedColor();
    Attribute highBg;
    highBg.bg = C::ansi256(255);

    const std::vector<std::pair<Attribute, std::string>> cases = {
        {Attribute::defaultAttribute(), "0m"},
        {Attribute::empty(), "0m"},
        {all, "0;1;2;3;4:3;5;7;8;9;91;104;58;5;3m"},
        {boldRedOnBlue, "0;1;31;44m"},
        {cube, "0;38;5;16m"},
        {trueFg, "0;38;2;10;20;30m"},
        {trueBg, "0;48;2;1;2;3m"},
        {highBg, "0;48;5;255m"},
    };
    // Each expected text starts with 0, which resets the rendition first, so the result does not
    // depend on what was set before.
    for (const auto& [attr, sgr] : cases) EXPECT_EQ(attr.toSgr(), sgr);
}

TEST(AttributeTests, EmptyDiffersFromTheDefaultOnlyInItsBackground) {
    const Attribute def = Attribute::defaultAttribute();
    const Attribute empty = Attribute::empty();
    // Both values render as "0m" above, so the SGR text cannot tell them apart; equality has to.
    EXPECT_NE(empty, def);
    EXPECT_EQ(empty.bg, C::defaultInvertedColor());
    Attribute back = empty;
    back.bg = C::defaultColor();
    EXPECT_EQ(back, def);
    EXPECT_EQ(CharData::Null.attribute, def);

    // Colours compare by case and payload.
    EXPECT_EQ(C::trueColor(1, 2, 3), C::trueColor(1, 2, 3));
    EXPECT_NE(C::trueColor(1, 2, 3), C::trueColor(1, 2, 4));
    EXPECT_NE(C::ansi256(0), C::defaultColor());
    EXPECT_EQ(std::hash<Attribute>{}(empty), std::hash<Attribute>{}(Attribute::empty()));
    Attribute underlined = def;
    // An underline colour set to the default is not the same as one left unset, and equality keeps
    // the two apart.
    underlined.underlineColor = C::defaultColor();
    EXPECT_NE(underlined, def);
}

TEST(AttributeTests, StyleAndUnderlineValues) {
    EXPECT_EQ((CharacterStyle{CharacterStyle::bold, CharacterStyle::italic}.rawValue), 65);
    // The style sits in a packed integer from bit 18 upwards. The all-ones input on the next line
    // gives 0xFF, so just eight bits are kept and the sign bit does not leak in.
    EXPECT_EQ(CharacterStyle::fromAttribute(0x41 << 18).rawValue, 0x41);
    EXPECT_EQ(CharacterStyle::fromAttribute(static_cast<int32_t>(0xFFFFFFFF)).rawValue, 0xFF);
    EXPECT_EQ(underlineStyleFromRaw(5), UnderlineStyle::dashed);
    EXPECT_EQ(underlineStyleFromRaw(6), std::nullopt);
}

TEST(CharDataTests, ReadsCodesAsScalarsAndDecodesSemanticZones) {
    auto cell = [](int32_t code) {
        CharData c;
        c.code = code;
        return c;
    };
    EXPECT_EQ(cell(0x1F600).getCharacter(), U'\U0001F600');
    // A surrogate, the number just past the last scalar 0x10FFFF, and one beyond the simple range
    // all read as a blank.
    for (int32_t bad : {0xD800, 0x110000, 0x400001}) EXPECT_EQ(cell(bad).getCharacter(), U' ') << bad;
    // 0x3FFFFF is no Unicode scalar and still counts as simple: this asks about the number range,
    // not about whether the code is a valid character.
    EXPECT_TRUE(cell(0x3FFFFF).isSimpleRune());
    EXPECT_FALSE(cell(0x400001).isSimpleRune());
    EXPECT_EQ(cell(0x41).debugDescription(), "CharData: 65 A");
    EXPECT_EQ(cell(0x110000).debugDescription(), "CharData: 1114112 ?");

    const std::vector<std::pair<uint8_t, SemanticContent>> zones = {
        {0, SemanticContent::none()},
        {1, SemanticContent::prompt(SemanticPromptKind::initial)},
        {4, SemanticContent::prompt(SemanticPromptKind::secondary)},
        {5, SemanticContent::input()},
        {6, SemanticContent::output()},
        {7, SemanticContent::none()},
        {255, SemanticContent::none()},
    };
    for (const auto& [code, zone] : zones) {
        CharData c;
        c.semanticContentCode = code;
        EXPECT_EQ(c.semanticContent(), zone) << int(code);
    }
    // The round trip also covers prompt codes 2 and 3, which the table leaves out. It stops at 6
    // because 7 and above decode to none, whose code is 0.
    for (uint8_t code = 0; code <= 6; code++) EXPECT_EQ(SemanticContent::fromCode(code).code(), code);
}

TEST(TinyAtomTests, AttachesValuesToCellsAndForgetsReleasedOnes) {
    TinyAtomTable atoms;
    auto atom = atoms.lookup(std::string("id=1;https://example.org"));
    ASSERT_TRUE(atom);
    CharData cell;
    EXPECT_FALSE(cell.hasPayload());
    EXPECT_FALSE(cell.getPayload(atoms));
    cell.setPayload(*atom);
    ASSERT_TRUE(cell.getPayload(atoms));
    // The cast must name the exact type that was stored; std::any_cast to another type throws
    // std::bad_any_cast.
    EXPECT_EQ(std::any_cast<std::string>(*cell.getPayload(atoms)), "id=1;https://example.org");

    // Equal values are registered anew, not shared.
    auto again = atoms.lookup(std::string("id=1;https://example.org"));
    ASSERT_TRUE(again);
    EXPECT_NE(again->code, atom->code);

    // 0 and 0xFFFF are not live codes here. Releasing them is harmless, and the final count of 0
    // shows that they did not upset the bookkeeping.
    atoms.release(std::set<uint16_t>{0, atom->code, 0xFFFF});
    EXPECT_FALSE(cell.getPayload(atoms));
    EXPECT_FALSE(atoms.target(*atom));
    EXPECT_TRUE(atoms.target(*again));
    atoms.release(again->code);
    EXPECT_FALSE(atoms.target(*again));
    EXPECT_EQ(atoms.count(), 0u);
}

TEST(TinyAtomTests, ReusesReleasedCodesOnceTheCodeSpaceIsUsedUp) {
    TinyAtomTable atoms;
    std::vector<uint16_t> held;
    while (auto atom = atoms.lookup(int(held.size()))) held.push_back(atom->code);
    // The table is ours alone: every code is handed out, once.
    ASSERT_EQ(held.size(), size_t{TinyAtomTable::lastCode});
    EXPECT_EQ(held.front(), 1);
    EXPECT_EQ(held.back(), TinyAtomTable::lastCode);
    // With every code live, lookup gives no atom rather than taking over one still in use.
    EXPECT_FALSE(atoms.lookup(1));

    const uint16_t freed = held[100];
    atoms.release(freed);
    auto reused = atoms.lookup(std::string("after"));
    ASSERT_TRUE(reused) << "a released code must be handed out again";
    EXPECT_EQ(reused->code, freed);
    EXPECT_EQ(std::any_cast<std::string>(*atoms.target(*reused)), "after");
    EXPECT_FALSE(atoms.lookup(2));

    // Given back in this order, they come back oldest first.
    atoms.release(std::vector<uint16_t>{held[7], held[3]});
    // The vector keeps the order in which the codes were given; a std::set, as used in the test
    // above, would pass them on sorted.
    EXPECT_EQ(atoms.lookup(4)->code, held[7]);
    EXPECT_EQ(atoms.lookup(5)->code, held[3]);
}

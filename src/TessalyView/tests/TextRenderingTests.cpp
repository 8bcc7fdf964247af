// Fonts through fontconfig, shaping with string indices, the bounded
// caches, cell metrics and the slot fitting of glyphs in wide cells.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include "TessalyView/TerminalView.h"
#include "ViewTesting.h"

using namespace TessalyView;
using namespace TessalyViewTesting;

namespace {
// These tests check how text becomes glyphs: which face resolvedFont picks for a character, how
// shapeLine splits a string into runs whose glyphs point back into it, and how a view fits a glyph
// into its cells. The face choices and the shaped lines stay in caches shared between tests, so a
// test that counts entries or switches fonts resets them first. Each test calls app() before it
// touches a font, because that call points fontconfig at the fixture configuration the expected
// family names depend on.
AttributesPtr plain(const FacePtr& font) {
    auto a = std::make_shared<TextAttributes>();
    a->font = font;
    return a;
}
}  // namespace

TEST(TextRendering, FallbackFindsAFaceForEveryScriptOfThePattern) {
    app();
    resetTextCachesForTesting();
    const FontSet fonts = FontSet::make(FontSpec{});
    ASSERT_TRUE(fonts.normal);
    EXPECT_EQ(resolvedFont(U"A", fonts.normal), fonts.normal);
    EXPECT_EQ(resolvedFont(U"\u6f22", fonts.normal)->family(), "WenQuanYi Micro Hei");
    EXPECT_EQ(resolvedFont(U"\U0001F600", fonts.normal)->family(), "Noto Color Emoji");
    EXPECT_NE(fonts.bold, fonts.normal);
    // Files are compared here, not pointers: two distinct face objects could still have been
    // loaded from the same font file.
    EXPECT_NE(fonts.boldItalic->file(), fonts.italic->file());
}

TEST(TextRendering, AnEmojiOfEmojiPresentationTakesTheColourFaceWithoutASelector) {
    app();
    // DejaVu Sans draws 😀 in monochrome and comes first in the monospace face's fallback.
    FcConfig* withSans = FcConfigCreate();
    ASSERT_TRUE(FcConfigParseAndLoad(
        withSans, reinterpret_cast<const FcChar8*>(VELMAR_TEST_SOURCE_DIR "/fixtures/fonts-with-sans.conf"), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(withSans));
    // The reference is taken before the switch, so the pinned configuration stays alive while
    // another one is current. A failed ASSERT returns from the test early, and the destructor
    // still puts the fonts back. It also clears the caches, or later tests would be given faces
    // found with the other configuration.
    struct Restore {
        FcConfig* pinned;
        ~Restore() {
            FcConfigSetCurrent(pinned);
            FcConfigDestroy(pinned);
            resetTextCachesForTesting();
        }
    } restore{FcConfigReference(nullptr)};
    ASSERT_TRUE(FcConfigSetCurrent(withSans));
    FcConfigDestroy(withSans);
    // Choices cached under the pinned fonts would otherwise answer the look-ups below.
    resetTextCachesForTesting();

    const FontSet fonts = FontSet::make(FontSpec{});
    ASSERT_EQ(fonts.normal->family(), "DejaVu Sans Mono");
    // This establishes the premise: a monochrome face that has the emoji is reached before the
    // colour one. Without it, the colour cases below would pass merely because no other face had
    // the character.
    EXPECT_EQ(resolvedFont(U"\U0001F600\uFE0E", fonts.normal)->family(), "DejaVu Sans") << "the text face comes first";
    struct Case {
        std::u32string character;
        bool colour;
    } cases[] = {
        {U"\U0001F600", true},        // emoji by default, in a text face before the colour one
        {U"\u26A1", true},            // emoji by default, in the base face itself
        {U"\U0001F600\uFE0F", true},
        {U"\u26A1\uFE0E", false},     // a text selector still asks for text
        {U"\u2764", false},           // text by default
        {U"\u2764\uFE0F", true},
        {U"\u263A", false},
        {U"A", false},
    };
    for (const auto& c : cases) {
        const FacePtr face = resolvedFont(c.character, fonts.normal);
        EXPECT_EQ(face->hasColor(), c.colour) << std::hex << uint32_t(c.character[0]) << " from " << face->family();
    }

    // The view draws it in colour.
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    view.resize(200, 60);
    view.feed("\xF0\x9F\x98\x80");
    const QSizeF cell = *view.cellDimension();
    const QImage image = view.renderArea(QRect(0, 0, int(cell.width() * 2), int(cell.height())))
                             .convertToFormat(QImage::Format_ARGB32);
    // A grey pixel has an HSV saturation of 0, so a glyph drawn in greys adds nothing to this
    // count, however much ink it has.
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) coloured += QColor(image.pixel(x, y)).hsvSaturation() > 120;
    EXPECT_GT(coloured, 10) << "😀 drawn without colour";
}

TEST(TextRendering, TheFallbackCacheStartsAgainAt1024) {
    app();
    resetTextCachesForTesting();
    const FontSet fonts = FontSet::make(FontSpec{});
    // U+0100 to U+04FF gives 1024 different keys, which fills the cache exactly. The next new key,
    // Z, finds it full: everything is dropped and Z is stored alone, hence a count of 1 and not
    // 1025 or 1024.
    for (char32_t c = 0x100; c < 0x100 + 1024; ++c) resolvedFont(std::u32string(1, c), fonts.normal);
    EXPECT_EQ(fallbackCacheCountForTesting(), 1024u);
    resolvedFont(U"Z", fonts.normal);
    EXPECT_EQ(fallbackCacheCountForTesting(), 1u);
}

TEST(TextRendering, ShapedGlyphsKnowTheTextTheyCameFrom) {
    app();
    const FontSet fonts = FontSet::make(FontSpec{});
    AttributedString s;
    // The indices are UTF-16 positions: a is 0, e is 1, the combining acute 2, the CJK character 3
    // and b 4. The accent stays in the run of its base letter, so the runs are the accented Latin
    // text, the CJK character, and b.
    s.append(u"ae\u0301\u6f22b", plain(fonts.normal));
    const ShapedLine line = shapeLine(s);
    std::vector<uint32_t> indexes;
    for (const auto& run : line.runs)
        for (const auto& g : run.glyphs) indexes.push_back(g.stringIndex);
    ASSERT_FALSE(indexes.empty());
    EXPECT_EQ(indexes.front(), 0u);
    EXPECT_EQ(indexes.back(), 4u);
    // The CJK character comes from its own face, in its own run.
    ASSERT_EQ(line.runs.size(), 3u);
    EXPECT_EQ(line.runs[1].font->family(), "WenQuanYi Micro Hei");
    EXPECT_EQ(line.runs[1].glyphs.front().stringIndex, 3u);
}

TEST(TextRendering, EveryRowIsCachedByValueAndTheLeastRecentlyUsedLeaveFirst) {
    app();
    resetTextCachesForTesting();
    const FontSet fonts = FontSet::make(FontSpec{});
    auto line = [&](const std::u16string& text) {
        AttributedString s;
        s.append(text, plain(fonts.normal));  // new, equal attributes every time
        return cachedShapedLine(s);
    };
    const std::u16string row(200, u'x');
    const auto first = line(row);
    EXPECT_EQ(line(row), first) << "a long row drawn again is a look-up";
    AttributedString red;
    // Only the foreground differs from the attributes used above, so a separate entry shows that
    // colour is part of the key even though the text and the font are the same.
    auto redAttributes = std::make_shared<TextAttributes>(*plain(fonts.normal));
    redAttributes->foreground = Qt::red;
    red.append(row, redAttributes);
    EXPECT_NE(cachedShapedLine(red), first) << "other attributes, another entry";

    // Distinct rows past the bound: the size stays under it, the row kept in
    // use stays, the others leave oldest first.
    const auto kept = line(u"kept row");
    // This row is stored after the kept one and not asked for again until the end. A plain
    // first-in, first-out cache would drop the kept row before it; only the look-ups at i = 0, 64,
    // 128 and so on keep that one recent.
    const auto old = line(u"old row");
    // 3000 rows of 200 glyphs are well past the bound.
    for (int i = 0; i < 3000; ++i) {
        if (i % 64 == 0) {
            EXPECT_EQ(line(u"kept row"), kept);
        }
        const std::string n = std::to_string(i);
        // The number at the end makes each row a new key, so every pass inserts an entry and the
        // bound is checked after each insertion.
        line(std::u16string(200, u'a') + std::u16string(n.begin(), n.end()));
        ASSERT_LE(shapedLineCacheBytesForTesting(), kShapedLineCacheBytes);
    }
    // Eviction must make room and no more. A cache that emptied itself when full, as the fallback
    // cache does, could end up well below half.
    EXPECT_GT(shapedLineCacheBytesForTesting(), kShapedLineCacheBytes / 2);
    EXPECT_EQ(line(u"kept row"), kept);
    EXPECT_NE(line(u"old row"), old) << "the oldest entries were evicted";
}

TEST(TextRendering, AMarkTheBaseFaceLacksComesFromAFaceThatHasIt) {
    app();
    resetTextCachesForTesting();
    const FontSet fonts = FontSet::make(FontSpec{});
    ASSERT_FALSE(fonts.normal->glyph(0x0483)) << "DejaVu Sans Mono has no combining titlo";
    AttributedString s;
    // The mark at index 1 is missing from the base face, so it gets a run of its own between the
    // letters at 0 and 2, although it combines with the letter before it.
    s.append(u"\u0430\u0483b", plain(fonts.normal));
    const ShapedLine line = shapeLine(s);
    ASSERT_EQ(line.runs.size(), 3u);
    EXPECT_EQ(line.runs[0].font, fonts.normal);
    EXPECT_NE(line.runs[1].font, fonts.normal);
    EXPECT_EQ(line.runs[1].glyphs.front().stringIndex, 1u);
    EXPECT_EQ(line.runs[2].font, fonts.normal);
    // Glyph 0 is the font's missing-character glyph, so finding it would mean that a run was given
    // a face without the character.
    for (const auto& run : line.runs)
        for (const auto& g : run.glyphs) EXPECT_NE(g.glyph, 0u) << "no tofu at " << g.stringIndex;
}

TEST(TextRendering, PresentationSelectorsChooseTheColourOrTheTextFace) {
    app();
    resetTextCachesForTesting();
    const FontSet fonts = FontSet::make(FontSpec{});
    auto faces = [&](const std::u16string& text) {
        AttributedString s;
        s.append(text, plain(fonts.normal));
        std::vector<std::string> out;
        // One name is recorded per run, so the lists check the splitting as well as the choice: a
        // heart with its selector must give one family, which means the selector does not break
        // off into a second run.
        for (const auto& run : shapeLine(s).runs) out.push_back(run.font->family());
        return out;
    };
    using Families = std::vector<std::string>;
    const struct {
        std::u16string text;
        Families families;
    } cases[] = {
        {u"\u2764\uFE0F", {"Noto Color Emoji"}},   // heavy heart, emoji presentation
        {u"\u2714\uFE0F", {"Noto Color Emoji"}},   // check mark
        {u"\u2764\uFE0E", {"DejaVu Sans Mono"}},   // text presentation
        {u"\u2764", {"DejaVu Sans Mono"}},
        {u"a\u2764\uFE0Fb", {"DejaVu Sans Mono", "Noto Color Emoji", "DejaVu Sans Mono"}},
        // Only the colour face has it: a text selector cannot make tofu of it.
        {u"\U0001F600\uFE0E", {"Noto Color Emoji"}},
    };
    for (const auto& c : cases) EXPECT_EQ(faces(c.text), c.families) << std::string(c.text.begin(), c.text.end());
    EXPECT_TRUE(resolvedFont(U"\u2764\uFE0F", fonts.normal)->hasColor());
    EXPECT_FALSE(fonts.normal->hasColor());
}

TEST(TextRendering, CellMetricsAndSlotFitting) {
    app();
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    const auto [w, h] = view.computeFontDimensions();
    EXPECT_DOUBLE_EQ(w, 8);   // round(7.83)
    EXPECT_DOUBLE_EQ(h, 16);  // ceil(15.14)
    // The expected 19 agrees with 15.14 × 1.2 = 18.17 rounded up. Scaling the already rounded 16
    // would give 19.2, which rounds up to 20.
    view.setLineSpacing(1.2);
    EXPECT_DOUBLE_EQ(view.cellDimension()->height(), 19);
    // The fitting checks below count on a cell 8 wide, and a two-cell slot of 16.
    view.setLineSpacing(1.0);
    const Face& normal = *view.fontSet().normal;
    EXPECT_EQ(view.glyphSlotFit(normal, *normal.glyph(U'W'), 1), GlyphSlotFit{});
    // A glyph that fits a two-cell slot is centred by its advance.
    const auto fits = view.glyphSlotFit(normal, *normal.glyph(U'W'), 2);
    EXPECT_DOUBLE_EQ(fits.scale, 1);
    // With an advance of about 7.83, the space left in the slot is split evenly: (16 − 7.83) / 2
    // is about 4.1 on each side.
    EXPECT_DOUBLE_EQ(fits.dx, (16 - normal.advance(*normal.glyph(U'W'))) / 2);
    EXPECT_DOUBLE_EQ(fits.dy, 0);
    // Three times too wide: scaled down and centred; far too wide: 0.1 at least.
    const auto big = normal.withSize(13 * 3 * 16 / 8.0);
    const auto scaled = view.glyphSlotFit(*big, *big->glyph(U'W'), 2);
    EXPECT_LT(scaled.scale, 0.4);
    EXPECT_GT(scaled.scale, 0.1);
    EXPECT_NEAR(scaled.dx, (16 - scaled.scale * big->advance(*big->glyph(U'W'))) / 2, 1e-9);
    // At size 520, W advances by about 313, and fitting it fully would take a scale near 0.05. The
    // lower limit of 0.1 applies instead.
    const auto huge = normal.withSize(13 * 40);
    EXPECT_DOUBLE_EQ(view.glyphSlotFit(*huge, *huge->glyph(U'W'), 2).scale, 0.1);
}


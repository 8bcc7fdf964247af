// The GPU renderer's draw data over a recording device: which rows a frame
// rebuilds, that engine changes reach lines through their generation, the
// records a row and the cursor make, and the Kitty texture cache.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QOpenGLWidget>

#include <cstring>
#include <set>

#include "Tessaly/screen/Buffer.h"
#include "TessalyView/CaretView.h"
#include "TessalyView/TerminalView.h"
#include "TessalyView/gpu/GlTerminalRenderer.h"
#include "GpuFakes.h"
#include "ViewTesting.h"

using namespace TessalyView;
using namespace TessalyViewTesting;

namespace {

// A shown terminal view sized in whole cells, with a renderer built directly over a fake device.
// The executor is driven by hand, so deferred work runs when a test advances it.
struct Screen {
    // Members are initialised in declaration order, so app() has run before the view below is
    // built.
    bool ready = (app(), true);
    VelmarPlatform::ManualExecutor executor;
    TerminalView view{executor, nullptr, FontSpec{"DejaVu Sans Mono", 13}};
    FakeDevice device;
    std::unique_ptr<GlTerminalRenderer> renderer;
    Screen(int cols = 40, int rows = 24, int scrollback = 100) {
        view.scroller().hide();
        const auto cell = *view.cellDimension();
        view.resize(int(cell.width() * cols), int(cell.height() * rows));
        view.show();
        view.changeScrollback(scrollback);
        renderer = std::move(*GlTerminalRenderer::make(view, device));
    }
    // Runs the work due within 0.05 s, then drops the dirty range. Rows rebuilt after this must
    // have been found by the renderer's own comparison with its cache, not through a report from
    // the view. A test that needs a dirty range sets it after this call or feeds the view
    // directly.
    void feed(std::string_view text) {
        view.feed(text);
        executor.advance(0.05);
        view.gpuDirtyRange.reset();
    }
    // Builds a frame and returns the buffer rows it rebuilt, counted from the start of the buffer
    // and not from the top of the screen. Each call uses up the pending changes: a second call
    // with nothing new gives an empty set.
    std::set<int64_t> rebuilt(double scale = 1) {
        renderer->buildFrameDrawData(scale);
        return {renderer->rebuiltRows().begin(), renderer->rebuiltRows().end()};
    }
    // Asked of the terminal at each call, since a switch to the alternate screen can change which
    // buffer is current.
    Tessaly::Buffer& buffer() { return view.terminal().buffer(); }
};

// Both ends are included: range(0, 23) holds 24 rows, and a above b gives an empty set.
std::set<int64_t> range(int64_t a, int64_t b) {
    std::set<int64_t> s;
    for (int64_t i = a; i <= b; ++i) s.insert(i);
    return s;
}

}  // namespace

// Each case starts from a cache that a first pass has filled, makes one change and compares the
// rows of the next pass with the expected set, so both a missed row and a needless rebuild fail.
TEST(GlTerminalRenderer, AFrameRebuildsOnlyTheRowsThatChanged) {
    struct Case {
        const char* name;
        std::function<void(Screen&)> change;
        std::function<std::set<int64_t>(Screen&)> expected;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Screen&) {}, [](Screen&) { return std::set<int64_t>{}; }},
        {"a write into line 10", [](Screen& s) { s.feed("\x1b[11;1Hx"); }, [](Screen&) { return std::set<int64_t>{10}; }},
        {"a write and a dirty range",
         [](Screen& s) {
             // The feed has to come first, because it clears the dirty range. Row 10 is then found
             // through its line and rows 5 to 7 through the range; the frame must rebuild the
             // union.
             s.feed("\x1b[11;1Hx");
             s.view.gpuDirtyRange = std::pair<int64_t, int64_t>{5, 7};
         },
         [](Screen&) { return std::set<int64_t>{5, 6, 7, 10}; }},
        {"a dirty range below the screen",
         [](Screen& s) { s.view.gpuDirtyRange = std::pair<int64_t, int64_t>{500, 510}; },
         [](Screen&) { return std::set<int64_t>{}; }},
        {"a scroll by one line",
         [](Screen& s) { s.feed("\x1b[24;1H\n"); },
         [](Screen& s) { return range(s.buffer().yDisp(), s.buffer().yDisp() + 23); }},
        {"the alternate buffer", [](Screen& s) { s.feed("\x1b[?1049h"); },
         [](Screen&) { return range(0, 23); }},
        {"a font change", [](Screen& s) { s.view.setTerminalFont(FontSpec{"DejaVu Sans Mono", 15}); },
         [](Screen& s) { return range(s.buffer().yDisp(), s.buffer().yDisp() + s.buffer().rows() - 1); }},
    };
    for (const auto& c : cases) {
        Screen s;
        s.feed("first line\r\nsecond");
        EXPECT_EQ(s.rebuilt(), range(0, 23)) << c.name << ": the first pass builds every row";
        c.change(s);
        // The expected rows are worked out after the change, because the change can move them: one
        // scroll takes yDisp from 0 to 1 and the set becomes rows 1 to 24, and a larger font can
        // leave fewer rows.
        EXPECT_EQ(s.rebuilt(), c.expected(s)) << c.name;
        // This holds for a range outside the screen as well; left in place, it would force
        // needless rebuilds once the screen reached those rows.
        EXPECT_FALSE(s.view.gpuDirtyRange) << c.name << ": the pass consumes the dirty range";
    }
}

TEST(GlTerminalRenderer, AFullScrollBackGivesEveryRowANewLineObject) {
    Screen s(20, 5, 3);
    // Five screen rows and three of scroll-back hold 8 lines. Twelve line feeds need 13, so the
    // ring is full and already dropping its oldest lines before the first pass.
    for (int i = 0; i < 12; ++i) s.feed("line\r\n");
    s.rebuilt();
    // The ring recycles its oldest line at the bottom: the same index holds another line.
    const auto* before = s.renderer->rowCache().begin()->second.lineRef;
    s.feed("more\r\n");
    // With the ring full, yDisp stays at 3 and the cached row numbers are the same as before. A
    // cache that compared row numbers alone would keep all five rows with the wrong text.
    EXPECT_EQ(s.rebuilt().size(), 5u);
    EXPECT_NE(s.renderer->rowCache().begin()->second.lineRef, before);
}

// The renderer finds changed rows by line object and generation, so an operation that altered a
// line without raising its generation would leave the old text on screen. A new line-changing
// operation in the engine belongs in this table.
TEST(GlTerminalRenderer, EveryLineChangingOperationRaisesTheLinesGeneration) {
    struct Case {
        const char* name;
        std::string bytes;
        int row;  // screen row whose line must show the change
    };
    const std::vector<Case> cases = {
        {"print", "\x1b[3;1Hz", 2},
        {"print on the ASCII path", "\x1b[3;1Hplain ascii text", 2},
        {"erase characters", "\x1b[3;2H\x1b[2X", 2},
        {"erase in line", "\x1b[3;4H\x1b[K", 2},
        {"erase in display", "\x1b[3;4H\x1b[J", 2},
        {"insert characters", "\x1b[3;1H\x1b[2@", 2},
        {"delete characters", "\x1b[3;1H\x1b[2P", 2},
        {"insert lines", "\x1b[3;1H\x1b[L", 2},
        {"delete lines", "\x1b[3;1H\x1b[M", 2},
        {"repeat", "\x1b[3;1Hq\x1b[3b", 2},
        {"scroll up", "\x1b[S", 2},
        {"scroll down", "\x1b[T", 2},
        {"the same character in other attributes", "\x1b[3;1H\x1b[1mr", 2},
        {"double width", "\x1b[3;1H\x1b#6", 2},
        {"an image attached", "\x1b[3;1H\x1bPq#1;2;100;0;0#1~~~~\x1b\\", 2},
    };
    for (const auto& c : cases) {
        Screen s(20, 6);
        s.feed("row one\r\nrow two\r\nrow three\r\nrow four");
        auto& buffer = s.buffer();
        // The screen begins at yBase, so a screen row becomes a buffer index by adding it.
        const int64_t index = buffer.yBase() + c.row;
        const auto* line = buffer.lines()[index].get();
        // Copied before the bytes are fed, because most of these operations change the line in
        // place and the old value would be gone.
        const uint64_t generation = line->generation();
        s.feed(c.bytes);
        const auto* after = buffer.lines()[index].get();
        // Either sign is enough for the cache. Scrolling and inserting lines may put another
        // object at this index, while printing or erasing may keep the object and must then raise
        // its generation.
        EXPECT_TRUE(after != line || after->generation() != generation) << c.name;
    }
    // Reflow: a narrower screen rewraps every line.
    Screen s(20, 6);
    s.feed("a line long enough to wrap");
    const auto* line = s.buffer().lines()[0].get();
    const uint64_t generation = line->generation();
    s.view.resizeTerminal(10, 6);
    s.executor.advance(0.05);
    EXPECT_TRUE(s.buffer().lines()[0].get() != line || s.buffer().lines()[0]->generation() != generation) << "reflow";
}

TEST(GlTerminalRenderer, ARowMakesOneBackgroundPerRunAndGlyphsInTheirAtlas) {
    Screen s;
    // The l ends the sequence that hides the cursor, so the text starts with a. That puts a and b
    // in columns 0 and 1, the red word in 3 to 5 and the emoji in 7 and 8.
    s.feed("\x1b[H\x1b[?25lab \x1b[41mred\x1b[0m \U0001F600");
    const auto data = s.renderer->buildFrameDrawData(1);
    ASSERT_TRUE(s.renderer->rowCache().contains(0));
    const RowDrawData& row = *s.renderer->rowCache().at(0).data;
    ASSERT_EQ(row.backgroundCells.size(), 1u) << "only the red run has a background";
    const auto cell = *s.view.cellDimension();
    EXPECT_FLOAT_EQ(row.backgroundCells[0].position.x, float(3 * cell.width()));
    EXPECT_FLOAT_EQ(row.backgroundCells[0].size.x, float(3 * cell.width()));
    EXPECT_FLOAT_EQ(row.backgroundCells[0].size.y, float(cell.height()));
    // Positions grow upwards from the bottom of the view, so the lower edge of the top row is the
    // view's height less one cell.
    EXPECT_FLOAT_EQ(row.backgroundCells[0].position.y, float(s.view.height() - cell.height()));
    // The spaces add no glyph cells, and the emoji is counted in the colour list instead.
    EXPECT_EQ(row.glyphCellsGray.size(), 5u) << "a, b, r, e, d";
    ASSERT_EQ(row.glyphCellsColor.size(), 1u);
    EXPECT_EQ(row.glyphCellsColor[0].color.r, 1.f);
    EXPECT_EQ(row.glyphCellsColor[0].color.a, 1.f);
    // The emoji is fitted into its two cells.
    EXPECT_GE(row.glyphCellsColor[0].position.x, float(7 * cell.width()) - 1);
    EXPECT_LE(row.glyphCellsColor[0].position.x + row.glyphCellsColor[0].size.x, float(9 * cell.width()) + 1);
    EXPECT_EQ(data.rows.size(), 24u);
    EXPECT_TRUE(data.cursorColorVertices.empty()) << "the cursor is hidden";
}

// The wave is drawn as small rectangles side by side, each one step wide, whose heights follow the
// curve. The expected numbers are in device pixels at scale 2.
TEST(GlTerminalRenderer, ACurlyUnderlineIsAStaircaseFollowingTheWave) {
    Screen s;
    s.feed("\x1b[H\x1b[?25l\x1b[4:3mx\x1b[0m");
    s.renderer->buildFrameDrawData(2);
    const RowDrawData& row = *s.renderer->rowCache().at(0).data;
    const auto cell = *s.view.cellDimension();
    const double span = 2 * std::ceil(cell.width());
    // The step is the underline thickness rounded to half points, scaled, and at least 2 pixels. A
    // thickness of 1 gives 2 * 1 = 2; with a cell 8 points wide the span is 16 pixels and the row
    // needs 8 rectangles.
    const double a = std::max(2.0, 2 * std::max(0.5, std::round(2 * s.view.fontSet().normal->underlineThickness()) / 2));
    EXPECT_EQ(row.decorationCells.size(), size_t(std::ceil(span / a)));
    for (size_t i = 1; i < row.decorationCells.size(); ++i)
        EXPECT_FLOAT_EQ(row.decorationCells[i].position.x - row.decorationCells[i - 1].position.x, float(a));
    // The wave rises then falls.
    EXPECT_GT(row.decorationCells[1].position.y, row.decorationCells[0].position.y);
}

TEST(GlTerminalRenderer, TheCursorShapesFollowStyleScaleFocusAndBlink) {
    using Style = Tessaly::CursorStyle;
    struct Case {
        Style style;
        double scale;
        bool focused, blinkOn;
        size_t rectangles;
        float thickness;  // of the first rectangle across its thin side; 0 for a block
    };
    // Bars and underlines are 2 points thick and the hollow outline 1.5, times the scale and at
    // least one pixel: at 0.5 the outline's 0.75 becomes 1. The hollow block counts as four
    // rectangles, one for each side. The blink phase hides only a blinking style drawn as focused;
    // a steady bar and the hollow block stay when it is off.
    const std::vector<Case> cases = {
        {Style::steadyBar, 2, true, true, 1, 4},      {Style::steadyUnderline, 2, true, true, 1, 4},
        {Style::steadyBlock, 2, false, true, 4, 3},   {Style::steadyBar, 0.5, true, true, 1, 1},
        {Style::steadyUnderline, 0.5, true, true, 1, 1}, {Style::steadyBlock, 0.5, false, true, 4, 1},
        {Style::blinkBar, 1, true, false, 0, 0},      {Style::steadyBar, 1, true, false, 1, 2},
        {Style::blinkBlock, 1, false, false, 4, 1.5f},
    };
    for (const auto& c : cases) {
        Screen s;
        s.feed("\x1b[Hab");
        s.view.terminal().setCursorStyle(c.style);
        // Untracked focus draws the filled shapes; tracked without focus, the hollow one.
        s.view.caretView().tracksFocus = !c.focused;
        s.view.setHasFocus(false);
        s.renderer->cursorBlinkOn = c.blinkOn;
        const auto data = s.renderer->buildFrameDrawData(c.scale);
        // Each rectangle is two triangles, hence six vertices. This is an assertion that stops the
        // test because the code below indexes into the list.
        ASSERT_EQ(data.cursorColorVertices.size(), 6 * c.rectangles) << int(c.style) << " at " << c.scale;
        if (!c.rectangles) continue;
        const auto& v = data.cursorColorVertices;
        // Vertex 1 lies across the rectangle from vertex 0 and vertex 2 lies above or below it, so
        // the differences are width and height. The smaller one is the thickness whichever way the
        // bar or side runs.
        const float w = v[1].position.x - v[0].position.x, h = v[2].position.y - v[0].position.y;
        EXPECT_FLOAT_EQ(std::min(w, h), c.thickness) << int(c.style) << " at " << c.scale;
    }
}

TEST(GlTerminalRenderer, ABlockCursorRedrawsItsCharacterInTheCaretTextColour) {
    Screen s;
    // The second home sequence puts the cursor back on the a, so the block has a character to
    // redraw.
    s.feed("\x1b[Hab\x1b[H");
    s.view.terminal().setCursorStyle(Tessaly::CursorStyle::steadyBlock);
    s.view.caretView().tracksFocus = false;
    auto data = s.renderer->buildFrameDrawData(1);
    ASSERT_EQ(data.cursorColorVertices.size(), 6u);
    // One glyph is one rectangle of six vertices, in the grey list because a letter has no colours
    // of its own.
    ASSERT_EQ(data.cursorGlyphVerticesGray.size(), 6u);
    const Float4 text = colorToSIMD(s.view.effectiveCaretTextColor());
    EXPECT_EQ(data.cursorGlyphVerticesGray[0].color.r, text.r);
    // The glyph stays inside the block.
    for (const auto& v : data.cursorGlyphVerticesGray) {
        EXPECT_GE(v.position.x, data.cursorColorVertices[0].position.x);
        EXPECT_LE(v.position.x, data.cursorColorVertices[1].position.x);
    }
    // A Powerline separator under the block is the procedural one.
    s.feed("\x1b[H\ue0b0\x1b[H");
    data = s.renderer->buildFrameDrawData(1);
    ASSERT_EQ(data.cursorGlyphVerticesGray.size(), 6u);
    // Over a cell never written the block holds nothing, as in the caret view.
    s.feed("\x1b[3;5H");
    data = s.renderer->buildFrameDrawData(1);
    EXPECT_EQ(data.cursorColorVertices.size(), 6u);
    EXPECT_TRUE(data.cursorGlyphVerticesGray.empty());
    EXPECT_TRUE(data.cursorGlyphVerticesColor.empty());
}

// Row records are kept apart from the GPU buffers made of them. Switching the mode may drop or
// make buffers, but must not run the row builder again.
TEST(GlTerminalRenderer, BufferingModesShareRowDataWithoutRebuilding) {
    Screen s;
    s.feed("\x1b[Hhello \x1b[44mblue\x1b[0m");
    auto data = s.renderer->buildFrameDrawData(1);
    EXPECT_EQ(data.rows.size(), 24u);
    EXPECT_FALSE(data.frame);
    s.view.gpuBufferingMode = GpuBufferingMode::perFrameAggregated;
    data = s.renderer->buildFrameDrawData(1);
    // The switch alone changes no line, so the aggregated frame has to be put together from the
    // cached records.
    EXPECT_TRUE(s.renderer->rebuiltRows().empty());
    ASSERT_TRUE(data.frame);
    EXPECT_TRUE(data.rows.empty());
    EXPECT_EQ(data.frame->backgroundCells.size(), 1u);
    // Five letters of hello and four of blue; the space between them adds none.
    EXPECT_EQ(data.frame->glyphCellsGray.size(), 9u);
    for (const auto& [index, entry] : s.renderer->rowCache()) EXPECT_FALSE(entry.buffers) << index;
    // Counted while no row owns a buffer, so that any increase after the switch back comes from
    // the per-row mode.
    const int buffers = s.device.buffers;
    s.view.gpuBufferingMode = GpuBufferingMode::perRowPersistent;
    data = s.renderer->buildFrameDrawData(1);
    EXPECT_TRUE(s.renderer->rebuiltRows().empty());
    EXPECT_EQ(data.rows.size(), 24u);
    EXPECT_GT(s.device.buffers, buffers) << "buffers made again from the kept data";
}

TEST(GlTerminalRenderer, AChangeOfFontSmoothingDropsTheGlyphsAndRows) {
    Screen s;
    s.feed("\x1b[Habc");
    s.renderer->buildFrameDrawData(1);
    EXPECT_EQ(s.renderer->glyphs().cachedGlyphCount(), 3u);
    s.view.fontSmoothing = false;
    s.renderer->buildFrameDrawData(1);
    EXPECT_EQ(s.renderer->rebuiltRows().size(), 24u) << "every row built again with the new glyphs";
    // Three and not six: the glyphs drawn with the old smoothing are dropped, not kept beside the
    // new ones.
    EXPECT_EQ(s.renderer->glyphs().cachedGlyphCount(), 3u);
}

namespace {
std::string base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }
// An image transmitted and shown through placeholder cells: a = T, U = 1.
std::string kittyImage(uint32_t id, int format, int w, int h, const QByteArray& data) {
    // c=2 and r=1 spread the image over two columns and one row, the same two cells that
    // placeholderCells writes. q=2 keeps the terminal from answering.
    return "\x1b_Ga=T,U=1,q=2,i=" + std::to_string(id) + ",f=" + std::to_string(format) + ",s=" + std::to_string(w) +
           ",v=" + std::to_string(h) + ",c=2,r=1;" + base64(data) + "\x1b\\";
}
// The id is sent as an index into the 256-colour palette, so it must stay below 256. Foreground
// colour is reset at the end so that later text does not carry it.
std::string placeholderCells(uint32_t id) {
    // Foreground colour carries the image id; the diacritics give row 0, columns 0 and 1.
    return "\x1b[38;5;" + std::to_string(id) + "m\U0010EEEE\u0305\u0305\U0010EEEE\u0305\u030D\x1b[39m";
}
}  // namespace

TEST(GlTerminalRenderer, KittyTexturesFollowTheImageStore) {
    Screen s;
    // Two pixels of four bytes each, in the order red, green, blue, alpha. Green stays 0 and the
    // loop sets alpha to 255, so the pictures differ only in bytes 0 and 2 of each pixel.
    QByteArray red(2 * 1 * 4, 0), blue(2 * 1 * 4, 0);
    for (int i = 0; i < 2; ++i) {
        red[i * 4] = char(255), red[i * 4 + 3] = char(255);
        blue[i * 4 + 2] = char(255), blue[i * 4 + 3] = char(255);
    }
    s.feed(kittyImage(7, 32, 2, 1, red) + "\x1b[H" + placeholderCells(7));
    s.renderer->buildFrameDrawData(1);
    ASSERT_EQ(s.renderer->kittyTextureCount(), 1u);
    const RowDrawData& row = *s.renderer->rowCache().at(0).data;
    // Each placeholder cell makes its own draw, so the two columns give two.
    ASSERT_EQ(row.placeholderImageDraws.size(), 2u);
    auto* texture = static_cast<FakeTexture*>(row.placeholderImageDraws[0].texture.get());
    EXPECT_EQ(texture->pixels[0], 255);

    // The same id and size again with other bytes: the new picture is shown.
    s.feed(kittyImage(7, 32, 2, 1, blue));
    // No cells were written this time. The row can only show the new picture if the renderer
    // notices that the stored image changed although its id and size did not.
    s.renderer->buildFrameDrawData(1);
    // Looked up again because the rebuild may have replaced the row's data, which would leave the
    // earlier reference and texture pointer dangling.
    const RowDrawData& again = *s.renderer->rowCache().at(0).data;
    ASSERT_EQ(again.placeholderImageDraws.size(), 2u);
    texture = static_cast<FakeTexture*>(again.placeholderImageDraws[0].texture.get());
    EXPECT_EQ(texture->pixels[0], 0);
    EXPECT_EQ(texture->pixels[2], 255);

    // Deleted: its texture goes at the next pass.
    s.feed("\x1b_Ga=d,d=I,i=7,q=2\x1b\\");
    s.renderer->buildFrameDrawData(1);
    EXPECT_EQ(s.renderer->kittyTextureCount(), 0u);
}

TEST(GlTerminalRenderer, RawAndPngKittyImagesStandUpright) {
    // Two rows: red on top, blue below. Texture rows go up bottom first.
    QImage image(1, 2, QImage::Format_RGBA8888);
    image.setPixelColor(0, 0, Qt::red);
    image.setPixelColor(0, 1, Qt::blue);
    // One pixel per row is 4 bytes, already a multiple of four, so the image has no row padding
    // and 8 bytes cover both pixels.
    QByteArray raw(reinterpret_cast<const char*>(image.constBits()), 8);
    QByteArray png;
    QBuffer io(&png);
    io.open(QIODevice::WriteOnly);
    image.save(&io, "PNG");
    // Format 32 is raw RGBA and 100 is PNG. They are decoded differently, so the orientation is
    // checked for each.
    for (auto [format, data] : std::vector<std::pair<int, QByteArray>>{{32, raw}, {100, png}}) {
        Screen s;
        s.feed(kittyImage(3, format, 1, 2, data) + "\x1b[H" + placeholderCells(3));
        s.renderer->buildFrameDrawData(1);
        const RowDrawData& row = *s.renderer->rowCache().at(0).data;
        ASSERT_FALSE(row.placeholderImageDraws.empty()) << format;
        const auto* texture = static_cast<FakeTexture*>(row.placeholderImageDraws[0].texture.get());
        ASSERT_EQ(texture->h, 2);
        // The texture is one pixel wide, so bytes 0 to 3 are the bottom row and 4 to 7 the top.
        // Byte 2 is the bottom's blue and byte 4 the top's red; an image upside down would have 0
        // in both.
        EXPECT_EQ(texture->pixels[2], 255) << format << ": texture row 0 (the bottom) is blue";
        EXPECT_EQ(texture->pixels[4], 255) << format << ": texture row 1 (the top) is red";
    }
}

TEST(GlTerminalRenderer, TheOffscreenPlatformHasNoDeviceAndMakesNoGlView) {
    Screen s;
    // The renderer in Screen works because it is handed a fake device; this call has to find a
    // real one. Its failure comes back as a value and must leave the view without the GPU renderer
    // and without a half-made child widget.
    auto result = s.view.gpu().setUseGpu(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description(), "No Metal device is available.");
    EXPECT_FALSE(s.view.useGpuRenderer());
    EXPECT_EQ(s.view.gpu().status().state, GpuRendererState::disabled);
    EXPECT_TRUE(s.view.findChildren<QOpenGLWidget*>().empty());
}

namespace {
// The fields take 8 + 8 + 16 = 32 bytes and leave no padding, so whole records can be compared as
// bytes. The test is stricter than float equality: 0 and -0 count as different.
bool sameCells(const std::vector<ColorCell>& a, const std::vector<ColorCell>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const ColorCell& x, const ColorCell& y) {
               return std::memcmp(&x, &y, sizeof x) == 0;
           });
}
// Where the glyph lands in the atlas depends on the atlas's history.
bool sameCells(const std::vector<TextCell>& a, const std::vector<TextCell>& b) {
    // Every field is compared except texOrigin.
    auto same = [](const TextCell& x, const TextCell& y) {
        auto eq = [](const auto& p, const auto& q) { return std::memcmp(&p, &q, sizeof p) == 0; };
        return eq(x.position, y.position) && eq(x.size, y.size) && eq(x.texSize, y.texSize) && eq(x.color, y.color);
    };
    // The sizes are compared first because this form of std::equal reads as many elements from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}
}  // namespace

// A row that only moved may keep its scanned text, and the scan counter shows how many did. Each
// result is also compared with that of a renderer with an empty cache, so a row wrongly kept shows
// up as a difference in the records.
TEST(GlTerminalRenderer, AScrolledFrameKeepsRowsTextOnlyWhileNothingReportedThemChanged) {
    auto reportScreen = [](Screen& s) {
        s.view.gpuDirtyRange = std::pair{s.buffer().yDisp(), s.buffer().yDisp() + 9};
    };
    // Line 7 blinks, on screen row 4. Hidden or shown, the view reports the
    // rows, as its blink timer does.
    auto blink = [&](Screen& s, bool visible) {
        s.view.textBlinkVisible = visible;
        reportScreen(s);
    };
    struct Case {
        const char* name;
        std::function<void(Screen&)> change;
        uint64_t scans;  // rows scanned afresh in the last frame
        int scrollback = 100;
    };
    const std::vector<Case> cases{
        {"a scroll", [](Screen& s) { s.feed("\x1b[10;1H\r\n\x1b[35mnew\x1b[0m"); }, 1},
        {"a scroll, then the blinking text hidden",
         [&](Screen& s) {
             // The scroll has to come before the report, since this feed clears the dirty range.
             // The report then covers all ten rows and none may keep its text.
             s.feed("\x1b[10;1H\r\n");
             blink(s, false);
         },
         10},
        {"the blinking text hidden, then shown again and a scroll",
         [&](Screen& s) {
             blink(s, false);
             s.renderer->buildFrameDrawData(1);
             blink(s, true);
             // Fed to the view directly, because the helper would clear the range that blink has
             // just set. The report names rows 3 to 12 and the scroll brings in row 13, so each of
             // the visible rows 4 to 13 is either reported or new.
             s.view.feed("\x1b[10;1H\r\n");
             s.executor.advance(0.05);
         },
         10},
        // A full scroll-back drops a line: every line moves to another absolute row.
        {"a scroll with a full scroll-back", [](Screen& s) { s.feed("\x1b[10;1H\r\n"); }, 1, 2},
        {"the blinking text hidden, then a line dropped before the frame",
         [&](Screen& s) {
             s.view.textBlinkVisible = false;
             // Only the blinking line's row, reported before the drop moved it up.
             s.view.gpuDirtyRange = std::pair{s.buffer().yDisp() + 4, s.buffer().yDisp() + 4};
             // Here the scroll-back is 2 and yDisp is 2, so the report names row 6. Dropping a
             // line moves the blinking one to row 5 while yDisp stays, and the reported number
             // then belongs to its neighbour.
             s.view.feed("\x1b[10;1H\r\n");
             s.executor.advance(0.05);
         },
         3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(40, 10, c.scrollback);
        s.view.gpuBufferingMode = GpuBufferingMode::perFrameAggregated;
        for (int i = 0; i < 12; ++i)
            s.feed("\x1b[3" + std::to_string(1 + i % 6) + ";4" + std::to_string(i % 3) + "mline " +
                   (i == 7 ? "\x1b[5m" : "") + std::to_string(i) + "\x1b[0m\r\n");
        s.renderer->buildFrameDrawData(1);
        // Adding the dropped lines gives a position that still advances when the ring is full: 3 +
        // 0 with a scroll-back of 100, 2 + 1 with one of 2. One scroll makes it 4 in both.
        const int64_t before = s.buffer().yDisp() + s.buffer().totalLinesTrimmed();
        c.change(s);
        EXPECT_EQ(s.buffer().yDisp() + s.buffer().totalLinesTrimmed(), before + 1);
        // Read after the change, because one of the cases builds a frame of its own and those
        // scans must not count.
        const uint64_t scans = s.renderer->rowScanCount();
        const DrawData kept = s.renderer->buildFrameDrawData(1);
        EXPECT_EQ(s.renderer->rebuiltRows().size(), 10u) << "the builder still runs for every row";
        EXPECT_EQ(s.renderer->rowScanCount() - scans, c.scans);

        // Built after the kept frame over the same view, so it scans the same screen with nothing
        // to reuse.
        auto fresh = std::move(*GlTerminalRenderer::make(s.view, s.device));
        const DrawData anew = fresh->buildFrameDrawData(1);
        ASSERT_TRUE(kept.frame && anew.frame);
        // Two empty lists would compare as equal, so these make sure that the comparison has text
        // and backgrounds to work on.
        EXPECT_FALSE(kept.frame->glyphCellsGray.empty());
        EXPECT_FALSE(kept.frame->backgroundCells.empty());
        EXPECT_TRUE(sameCells(kept.frame->backgroundCells, anew.frame->backgroundCells));
        EXPECT_TRUE(sameCells(kept.frame->glyphCellsGray, anew.frame->glyphCellsGray));
        EXPECT_TRUE(sameCells(kept.frame->glyphCellsColor, anew.frame->glyphCellsColor));
        EXPECT_TRUE(sameCells(kept.frame->decorationCells, anew.frame->decorationCells));
    }
}

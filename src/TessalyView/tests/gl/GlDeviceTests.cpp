/*
 * Checks the GL device, the shader pipelines built on it and the texture behind a glyph atlas.
 * Apart from the platform-name check, the tests fetch the shared device first and skip when there
 * is none. The atlas tests write patterned glyphs through GlyphAtlas, then read the whole texture
 * back from GL and compare it with the bytes the atlas keeps on the CPU. That comparison is
 * repeated after growth, a refused request and a reset, the points where the two copies could
 * drift apart.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <cstring>

#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/GlShaderSource.h"
#include "VelmarPlatform/SystemLog.h"

using namespace TessalyView;

namespace {

std::shared_ptr<GlDevice> deviceOrSkip() {
    auto device = GlDevice::shared();
    return device;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper, and the test would run on with a null device. It also
// declares the named variable in the test's own scope.
#define REQUIRE_DEVICE(name)                                                                                   \
    auto name = deviceOrSkip();                                                                                \
    if (!name) GTEST_SKIP() << "no OpenGL 3.3 core context on platform "                                       \
                            << QGuiApplication::platformName().toStdString() << " (Xvfb and Mesa from setup.sh)"

// Fetches level 0 of the texture as bytes laid out like the atlas's own copy: four per pixel in
// BGRA order, or one per pixel from the red channel.
std::vector<uint8_t> readBack(GlDevice& d, const GlAtlasTexture& t) {
    EXPECT_TRUE(d.makeCurrent());
    auto& f = d.gl();
    const int bpp = t.format() == GlyphAtlasFormat::bgra ? 4 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(t.size() * t.size() * bpp));
    f.glBindTexture(GL_TEXTURE_2D, t.id());
    // Rows come back without padding, so size * size * bpp bytes fit the vector exactly whatever
    // the width.
    f.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f.glGetTexImage(GL_TEXTURE_2D, 0, bpp == 4 ? GL_BGRA : GL_RED, GL_UNSIGNED_BYTE, pixels.data());
    f.glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// The ASSERT leaves only this helper, not the calling test. The cast holds because these atlases
// are made on a GlDevice.
void expectTextureMatches(GlDevice& d, const GlyphAtlas& a) {
    auto pixels = readBack(d, static_cast<const GlAtlasTexture&>(a.texture()));
    ASSERT_EQ(pixels.size(), a.data().size());
    EXPECT_TRUE(pixels == a.data()) << "the texture differs from the atlas's copy at size " << a.size();
}

// Reserves a region and fills it with a pattern that differs by seed. The source has four bytes
// per pixel even for a grayscale atlas. Bytes step by 13 and wrap at 256: seed 77 gives 77, 90,
// 103, 116, and byte 14 is 259 - 256 = 3.
AtlasRegion put(GlyphAtlas& a, int64_t w, int64_t h, uint8_t seed) {
    auto r = a.ensureRegion(w, h);
    EXPECT_TRUE(r);
    if (!r) return {};
    std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(seed + i * 13);
    a.write(*r, px.data(), w, h);
    return *r;
}

}  // namespace

TEST(GlDevice, OnlyPlatformsThatHostGlWidgetsHaveADevice) {
    for (const char* none : {"offscreen", "minimal", ""}) EXPECT_FALSE(GlDevice::platformHostsGlWidgets(none)) << none;
    for (const char* some : {"xcb", "wayland"}) EXPECT_TRUE(GlDevice::platformHostsGlWidgets(some)) << some;
}

TEST(GlDevice, IsACoreContextSharingWithTheApplication) {
    REQUIRE_DEVICE(device);
    auto format = device->context().format();
    // Pairs compare the major version first, so 4.1 passes although its minor version is below 3.
    EXPECT_GE(format.version(), qMakePair(3, 3));
    EXPECT_EQ(format.profile(), QSurfaceFormat::CoreProfile);
    EXPECT_EQ(device->context().shareContext(), QOpenGLContext::globalShareContext());
    EXPECT_GE(device->maxTextureSize(), 4096);
    EXPECT_EQ(GlDevice::shared(), device);  // one per process while in use
}

TEST(GlPipelines, TheEmbeddedShadersBuildSixPrograms) {
    REQUIRE_DEVICE(device);
    auto made = GlPipelines::make(device);
    ASSERT_TRUE(made) << made.error().description();
    const auto& p = **made;
    for (const GlPipeline* q : {&p.text, &p.textGray, &p.cellText, &p.cellTextGray, &p.color, &p.cellColor}) {
        EXPECT_NE(q->program, 0u);
        // GL gives -1 for a name that is no active uniform, so each program must really use its
        // viewport.
        EXPECT_GE(q->viewportLocation, 0);
    }
    // With GL_ONE the source colour is added as it is, so it must already be multiplied by its
    // alpha; with GL_SRC_ALPHA the blending does that multiplication.
    EXPECT_EQ(p.text.sourceRgbFactor, unsigned(GL_ONE));
    EXPECT_EQ(p.cellColor.sourceRgbFactor, unsigned(GL_SRC_ALPHA));
    EXPECT_NE(p.sampler, 0u);
}

TEST(GlPipelines, BrokenSourcesGiveTheirErrors) {
    REQUIRE_DEVICE(device);
    const std::string source(GlShaderSource::terminalShaders);
    // Returns a copy of the source with the first occurrence of a fragment replaced. A fragment
    // that is no longer in the shaders fails the test here, since the unchanged source would build
    // and prove nothing.
    auto without = [&](const std::string& from, const std::string& to) {
        std::string s = source;
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
    // The message names the whole required set, so renaming a single function still yields these
    // seven names in this order.
    const std::string allSeven =
        "terminal_text_vertex, terminal_cell_text_vertex, terminal_text_fragment, terminal_text_fragment_gray, "
        "terminal_color_vertex, terminal_cell_color_vertex, terminal_color_fragment";
    struct Case {
        std::string name, source;
        GpuError::Kind kind;
        std::string descriptionStart;
    };
    const std::vector<Case> cases{
        {"empty", "", GpuError::Kind::shaderSourceMissing, "Failed to load Metal shader source: Tessaly/Shaders.glsl"},
        {"syntax", without("fragColor = color;", "fragColor = color"), GpuError::Kind::shaderCompilationFailed,
         "Failed to compile Metal shader source: "},
        {"no vertex function", without("void terminal_cell_color_vertex()", "void cell_color_vertex_renamed()"),
         GpuError::Kind::shaderFunctionMissing, "Metal library missing required function: " + allSeven},
        // The stages disagree on how the colour is interpolated.
        {"link", without("in vec4 color;", "flat in vec4 color;"),
         GpuError::Kind::pipelineCreationFailed, "Failed to create Metal pipeline: text/color/cell"},
    };
    for (const auto& c : cases) {
        // Captures from before the build starts, because the link message is logged while make
        // runs.
        VelmarPlatform::LogCapture log;
        auto made = GlPipelines::make(device, c.source);
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error().kind, c.kind) << c.name << ": " << made.error().description();
        // Only the start is compared: what follows the prefix of a compilation error may differ
        // between drivers.
        EXPECT_TRUE(made.error().description().starts_with(c.descriptionStart)) << made.error().description();
        if (c.kind == GpuError::Kind::pipelineCreationFailed) {
            EXPECT_EQ(made.error().description(), c.descriptionStart);  // the GL log goes to the system log
            EXPECT_TRUE(log.contains("failed to link"));
        }
    }
}

TEST(GlAtlasTexture, TheTextureFollowsTheAtlasThroughGrowthResetAndFreezing) {
    REQUIRE_DEVICE(device);
    for (auto format : {GlyphAtlasFormat::grayscale, GlyphAtlasFormat::bgra}) {
        SCOPED_TRACE(name(format));
        auto a = GlyphAtlas::make(*device, 1024, 4096, format);
        ASSERT_TRUE(a);
        auto one = put(*a, 1, 1, 77);
        EXPECT_EQ(one, (AtlasRegion{1, 1, 1, 1}));
        expectTextureMatches(*device, *a);
        put(*a, 10, 998, 3);
        put(*a, 1011, 1, 5);
        // This glyph no longer fits at 1024, so the atlas doubles. Its rows run from 1001 to 1030,
        // across the old edge at 1024, so the comparison below covers old and new parts of the
        // texture.
        auto grown = put(*a, 5, 30, 9);
        EXPECT_EQ(a->size(), 2048);
        EXPECT_EQ(grown, (AtlasRegion{1014, 1001, 5, 30}));
        expectTextureMatches(*device, *a);

        // At 2048 the atlas could still grow to its limit of 4096, but while frozen it refuses the
        // request, and texture and copy must still agree afterwards.
        a->frozen = true;
        EXPECT_FALSE(a->ensureRegion(2000, 2000));
        a->frozen = false;
        expectTextureMatches(*device, *a);
    }

    // At its largest size the atlas empties itself and the glyph lands at (1, 1).
    int64_t max = GlyphAtlas::recommendedMaxSize(*device, GlyphAtlasFormat::grayscale, "256");
    // The starting size of 1024 is cut to the limit, here 256.
    auto small = GlyphAtlas::make(*device, 1024, max, GlyphAtlasFormat::grayscale);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), 256);
    put(*small, 200, 200, 1);
    // Two glyphs 200 wide or high need 400 pixels in one direction, more than 256, so the second
    // can only be placed by dropping the first.
    auto after = put(*small, 200, 200, 2);
    EXPECT_TRUE(small->didReset());
    EXPECT_EQ(after, (AtlasRegion{1, 1, 200, 200}));
    expectTextureMatches(*device, *small);
}

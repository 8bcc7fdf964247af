// Frames over a fake backend that fails on demand, in virtual time: each
// failure ends the frame the way the coordinator expects, and what cannot be
// made is left out while the frame goes on.
#include <gtest/gtest.h>

#include <map>

#include "TessalyView/TerminalView.h"
#include "TessalyView/gpu/FrameEncoding.h"
#include "TessalyView/gpu/FrameLoop.h"
#include "TessalyView/gpu/GlTerminalRenderer.h"
#include "GpuFakes.h"
#include "ViewTesting.h"
#include "VelmarPlatform/SystemLog.h"

using namespace TessalyView;
using namespace TessalyViewTesting;
using Status = GpuTrackedCommandBufferStatus;
using Reason = GpuFrameRefusalReason;

namespace {

// Completes when told to, or with an error, or never.
struct FakeCommandBuffer final : FrameCommandBuffer {
    Status status_ = Status::notEnqueued;
    std::optional<std::string> error_;
    std::vector<std::function<void()>> handlers;
    void addCompletedHandler(std::function<void()> h) override { handlers.push_back(std::move(h)); }
    Status status() const override { return status_; }
    std::optional<std::string> error() const override { return error_; }
    // Sets the outcome before running the handlers, because they read status() and error() to
    // learn how the frame ended.
    void finish(Status s, std::optional<std::string> e) {
        status_ = s;
        error_ = std::move(e);
        // Taking the list out first means a handler may add to it without disturbing the loop, and
        // a second finish does not run the same handlers again.
        auto hs = std::move(handlers);
        for (auto& h : hs) h();
    }
};

// The backend acts on the values from drawable to neverCompletes. It ignores buffer and texture,
// which a test has to turn into the device's failure flags.
enum class Fail { nothing, drawable, renderPass, commandBuffer, encoder, completionError, neverCompletes, buffer, texture };

struct FakeBackend final : FrameBackend {
    Fail fail = Fail::nothing;
    // Borrowed pointers, set by the Rig before the first draw; encode reads both without a check.
    BufferPool* pool = nullptr;
    const DrawData* data = nullptr;
    // Shared with the frame, so a test can still finish the command buffer after the draw has
    // returned.
    std::shared_ptr<FakeCommandBuffer> inFlight;
    int encoded = 0, draws = 0;

    bool currentDrawable() override { return fail != Fail::drawable; }
    bool currentRenderPass() override { return fail != Fail::renderPass; }
    std::shared_ptr<FrameCommandBuffer> makeCommandBuffer() override {
        if (fail == Fail::commandBuffer) return nullptr;
        inFlight = std::make_shared<FakeCommandBuffer>();
        return inFlight;
    }
    bool makeRenderEncoder(FrameCommandBuffer&) override { return fail != Fail::encoder; }
    // Counts the draws the frame's encoding asks for.
    struct Recorder final : FrameEncoder {
        int draws = 0;
        void drawCells(FramePipeline, const GpuBuffer&, size_t, FrameTexture) override { ++draws; }
        void drawVertices(FramePipeline, const GpuBuffer&, size_t, FrameTexture) override { ++draws; }
    };
    void encode() override {
        ++encoded;
        Recorder recorder;
        // The real encoding runs against a recorder, so draws counts the draw calls that are left
        // after anything without a buffer or texture has been skipped.
        encodeDrawData(*data, recorder, *pool);
        draws += recorder.draws;
    }
    // Works on inFlight, the buffer last handed out by makeCommandBuffer. Unless the frame is set
    // never to complete, finish runs inside this call, so completion handlers have to be added
    // before the commit; one added later would not run.
    void commit(const std::shared_ptr<FrameCommandBuffer>&) override {
        inFlight->status_ = Status::committed;
        // The GPU's answer comes a moment later.
        if (fail == Fail::completionError) inFlight->finish(Status::error, "GL_OUT_OF_MEMORY");
        else if (fail == Fail::neverCompletes) inFlight->status_ = Status::scheduled;
        else inFlight->finish(Status::completed, std::nullopt);
    }
};

std::string base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// A screen with text, colours, an underline and a Kitty image in placeholder
// cells, drawn in the aggregated mode by the real renderer.
struct Rig {
    // Members are initialised in order of declaration, so app() runs before the view below is
    // built: a Qt widget needs the application object first. The comma discards the result and
    // leaves true.
    bool ready = (app(), true);
    VelmarPlatform::ManualExecutor executor;
    TerminalView view{executor, nullptr, FontSpec{"DejaVu Sans Mono", 13}};
    FakeDevice device;
    std::unique_ptr<GlTerminalRenderer> renderer;
    // Refers to the device above, as the renderer does, so the device has to be declared before
    // both.
    std::shared_ptr<BufferPool> pool = std::make_shared<BufferPool>(device);
    FakeBackend backend;
    DrawData data;
    std::vector<Reason> retries;
    std::vector<GpuRendererRecoveryReport> reports;
    int idles = 0, builds = 0, drops = 0;
    std::shared_ptr<GpuFrameCoordinator> coordinator;
    FrameSteps steps;

    Rig() {
        view.scroller().hide();
        const auto cell = *view.cellDimension();
        view.resize(int(cell.width() * 20), int(cell.height() * 4));
        view.show();
        view.gpuBufferingMode = GpuBufferingMode::perFrameAggregated;
        // Two RGBA pixels with every byte 255: eight bytes, which must agree with f=32, s=2 and
        // v=1 in the image command below.
        QByteArray pixels(2 * 4, char(255));
        // Red text, then underlined text on blue, then a Kitty image with id 7 that is placed
        // through placeholder cells, two columns by one row. The foreground colour 38;5;7 on the
        // placeholders carries the image id. The marks after each one give row and column: U+0305
        // stands for 0 and U+030D for 1, so the cells show row 0, columns 0 and 1.
        view.feed("\x1b[31mred\x1b[0m \x1b[4;44munder\x1b[0m\r\n\x1b_Ga=T,U=1,q=2,i=7,f=32,s=2,v=1,c=2,r=1;" +
                  base64(pixels) + "\x1b\\\x1b[38;5;7m\U0010EEEE\u0305\u0305\U0010EEEE\u0305\u030D\x1b[39m");
        // Runs what the view has queued on the executor before the renderer is made and the first
        // frame is built.
        executor.advance(0.05);
        renderer = std::move(*GlTerminalRenderer::make(view, device));
        backend.pool = pool.get();
        // Points at the member itself. Building and dropping assign to it in place, so the pointer
        // stays good from frame to frame.
        backend.data = &data;
        coordinator = GpuFrameCoordinator::make(
            std::make_shared<ExecutorClock>(executor), std::make_shared<ExecutorGpuRecoveryScheduler>(executor),
            {[] { return true; },
             [this](Reason reason) {
                 // Draws again from inside the retry callback, as a real view would. A failure
                 // that persists is therefore refused again and leads to the next retry. The first
                 // draw, made by the test, is not in this list.
                 retries.push_back(reason);
                 draw();
             },
             [this](const GpuRendererRecoveryReport& r) { reports.push_back(r); }, [this] { ++idles; }});
        steps.buildDrawData = [this] {
            ++builds;
            data = renderer->buildFrameDrawData(1);
        };
        steps.dropDrawData = [this] {
            ++drops;
            data = {};
        };
    }
    // Without a profile the intervals go to one that is switched off, so ordinary draws log no
    // profiling lines.
    void draw(ProfileIntervals* profile = nullptr) {
        static const VelmarPlatform::SystemLog log("Tessaly", "MetalProfile");
        ProfileIntervals off(log, false);
        drawFrame(coordinator, backend, steps, pool.get(), profile ? *profile : off);
    }
};

}  // namespace

TEST(GpuFrameFailures, EachFailureEndsTheFrameAsTheCoordinatorExpects) {
    struct Row {
        const char* name;
        Fail fail;
        std::optional<Reason> refusal;  // the reason the retries carry
        // Expected counts after the first draw. -1 in builds and drops marks a frame refused after
        // its data was built: one build, then one drop.
        int builds, drops, encoded;
        std::optional<GpuRendererRecoveryReport> report;  // after 1.5 s
    };
    using Report = GpuRendererRecoveryReport;
    // The order of the steps decides the counts. Drawable and render pass are asked for before any
    // data is built, so their rows have no build. Command buffer and encoder come after the build,
    // so that data has to be dropped again. Failing buffers or textures refuse nothing: the frame
    // encodes, completes and is not reported.
    const std::vector<Row> rows{
        {"everything works", Fail::nothing, {}, 1, 0, 1, {}},
        {"no drawable", Fail::drawable, Reason::missingDrawable, 0, 0, 0,
         Report{Reason::missingDrawable, 1.0, {}, {}}},
        {"no render pass", Fail::renderPass, Reason::missingRenderPassDescriptor, 0, 0, 0,
         Report{Reason::missingRenderPassDescriptor, 1.0, {}, {}}},
        {"no command buffer", Fail::commandBuffer, Reason::missingCommandBuffer, -1, -1, 0,
         Report{Reason::missingCommandBuffer, 1.0, {}, {}}},
        {"no encoder", Fail::encoder, Reason::missingRenderEncoder, -1, -1, 0,
         Report{Reason::missingRenderEncoder, 1.0, {}, {}}},
        {"a completion with an error", Fail::completionError, {}, 1, 0, 1,
         Report{Reason::activeFrame, 0.0, Status::error, "GL_OUT_OF_MEMORY"}},
        {"a frame that never completes", Fail::neverCompletes, {}, 1, 0, 1,
         Report{Reason::activeFrame, 1.0, Status::scheduled, {}}},
        {"no buffer can be made", Fail::buffer, {}, 1, 0, 1, {}},
        {"no texture can be made", Fail::texture, {}, 1, 0, 1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r;
        r.backend.fail = row.fail;
        // These two failures belong to the device, not to the backend, whose steps all succeed in
        // those rows.
        r.device.failBuffers = row.fail == Fail::buffer;
        r.device.failTextures = row.fail == Fail::texture;
        r.draw();
        // Checked before the clock moves, because each retry would build and drop again and change
        // the counts.
        EXPECT_EQ(r.backend.encoded, row.encoded);
        if (row.builds >= 0) {
            EXPECT_EQ(r.builds, row.builds);
            EXPECT_EQ(r.drops, row.drops);
        } else {
            // Built, then dropped: the frame was refused after its data existed.
            EXPECT_EQ(r.builds, 1);
            EXPECT_EQ(r.drops, 1);
        }
        // Past the one second after which a lasting failure is reported, and long enough for the
        // retry delay to settle at 0.25 s.
        r.executor.advance(1.5);

        if (row.refusal) {
            // Retried with a back-off, each try refused the same way, and one report.
            ASSERT_GE(r.retries.size(), 5u);
            for (Reason reason : r.retries) EXPECT_EQ(reason, *row.refusal);
            EXPECT_FALSE(r.coordinator->hasActiveFrame());
            // One idle call for each retried frame and one for the first draw: nine retries make
            // ten.
            EXPECT_EQ(r.idles, int(r.retries.size()) + 1) << "every refused frame ends";
        } else {
            EXPECT_TRUE(r.retries.empty());
        }
        if (row.report) {
            ASSERT_EQ(r.reports.size(), 1u);
            const Report& got = r.reports[0];
            EXPECT_EQ(got.reason, row.report->reason);
            // A failed completion is reported at once, in virtual time that has not moved, hence a
            // duration of 0; the others are reported after a full second.
            EXPECT_NEAR(got.failureDuration, row.report->failureDuration, 0.02);
            EXPECT_EQ(got.commandBufferStatus, row.report->commandBufferStatus);
            EXPECT_EQ(got.commandBufferError, row.report->commandBufferError);
        } else {
            EXPECT_TRUE(r.reports.empty());
        }
        // The report does not end this frame. It stays active and keeps new frames out until the
        // GPU answers.
        if (row.fail == Fail::neverCompletes) {
            EXPECT_EQ(r.idles, 0);
            EXPECT_TRUE(r.coordinator->hasActiveFrame());
        } else if (!row.refusal) {
            EXPECT_EQ(r.idles, 1);
            EXPECT_FALSE(r.coordinator->hasActiveFrame());
        }
    }
}

TEST(GpuFrameFailures, WhatCannotBeMadeIsLeftOutAndTheFrameGoesOn) {
    Rig whole;
    whole.draw();
    // Backgrounds, glyphs, decorations, the image's two halves and the cursor.
    ASSERT_EQ(whole.backend.draws, 6);

    Rig noBuffers;
    // Set after the Rig is built, so just the frame's own buffers are refused, not anything made
    // during setup.
    noBuffers.device.failBuffers = true;
    noBuffers.draw();
    // Cells and vertices all reach the encoder through a buffer, so without buffers no draw is
    // left.
    EXPECT_EQ(noBuffers.backend.draws, 0);
    EXPECT_TRUE(noBuffers.reports.empty());
    EXPECT_EQ(noBuffers.idles, 1) << "the frame still completes";

    Rig noTextures;
    noTextures.device.failTextures = true;
    noTextures.draw();
    // Six less the image's two halves. The glyphs still draw, because the fake device goes on
    // making atlas textures.
    EXPECT_EQ(noTextures.backend.draws, 4) << "the image's cells make no draw";
    EXPECT_TRUE(noTextures.reports.empty());
    EXPECT_EQ(noTextures.idles, 1);
}

TEST(GpuFrameFailures, TheFramesBuffersGoBackToThePoolWhenItCompletes) {
    Rig r;
    // Leaves the frame open after draw returns, so its buffers can be looked at before they are
    // given back.
    r.backend.fail = Fail::neverCompletes;
    r.draw();
    // The smallest bucket, which even one byte gets; the small frame drawn here has buffers of
    // that size.
    const size_t bucket = BufferPool::bucketLength(1);
    const auto taken = r.pool->frameBuffers();
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(r.pool->idleCount(bucket), 0u);
    r.backend.inFlight->finish(Status::completed, std::nullopt);
    EXPECT_GT(r.pool->idleCount(bucket), 0u) << "recycled once the GPU is done";

    // An empty frame takes none and adds no recycling handler.
    Rig empty;
    // Clears the screen and hides the cursor, which leaves no cell, glyph or cursor to put in a
    // buffer.
    empty.view.feed("\x1b[2J\x1b[?25l");
    empty.executor.advance(0.05);
    empty.backend.fail = Fail::neverCompletes;
    empty.draw();
    EXPECT_TRUE(empty.pool->frameBuffers().empty());
    EXPECT_EQ(empty.backend.inFlight->handlers.size(), 1u) << "the coordinator's only";
}

TEST(GpuFrameFailures, ProfilingMarksEachStepOfAFrameOnlyWhenSwitchedOn) {
    const VelmarPlatform::SystemLog log("Tessaly", "MetalProfile");
    // What each line says: "begin NAME" or "end NAME", with matching ids.
    auto steps = [](const std::vector<VelmarPlatform::LogEntry>& lines) {
        std::vector<std::string> out;
        // The latest id begun under each name. An end without a begin finds an empty string here
        // and fails the comparison.
        std::map<std::string, std::string> open;
        for (const auto& l : lines) {
            EXPECT_EQ(l.level, VelmarPlatform::LogLevel::debug);
            EXPECT_EQ(l.category, "MetalProfile");
            const std::string& m = l.message;
            const auto id = m.find(" id="), t = m.find(" t=");
            EXPECT_NE(id, std::string::npos) << m;
            EXPECT_NE(t, std::string::npos) << m;
            // EXPECT_NE lets the test go on, so a malformed line has to be skipped before substr
            // is given npos.
            if (id == std::string::npos || t == std::string::npos) continue;
            const std::string what = m.substr(0, id), name = what.substr(what.find(' ') + 1);
            const std::string idText = m.substr(id + 4, t - id - 4);
            if (what.starts_with("begin ")) open[name] = idText;
            else EXPECT_EQ(open[name], idText) << m;
            out.push_back(what);
        }
        return out;
    };

    for (const char* value : {"true", "01", "", " 1"}) {
        Rig r;
        // Created after the Rig, so that whatever is logged during setup is not captured.
        VelmarPlatform::LogCapture capture;
        ProfileIntervals profile(log, gpuProfilingEnabled(value));
        r.draw(&profile);
        // The switch affects logging alone; the frame is still drawn.
        EXPECT_EQ(r.backend.encoded, 1);
        EXPECT_TRUE(capture.entries().empty()) << '"' << value << '"';
    }

    Rig r;
    VelmarPlatform::LogCapture capture;
    ProfileIntervals profile(log, gpuProfilingEnabled("1"));
    r.draw(&profile);
    // Every step opens and closes inside Metal.Draw, and no two steps overlap.
    const std::vector<std::string> frame{
        "begin Metal.Draw",        "begin Metal.CurrentDrawable", "end Metal.CurrentDrawable",
        "begin Metal.RenderPass",  "end Metal.RenderPass",        "begin Metal.BuildDrawData",
        "end Metal.BuildDrawData", "begin Metal.Encode",          "end Metal.Encode",
        "begin Metal.Commit",      "end Metal.Commit",            "end Metal.Draw"};
    EXPECT_EQ(steps(capture.entries()), frame);

    // A frame refused at its encoder closes the intervals it opened.
    Rig refused;
    refused.backend.fail = Fail::encoder;
    VelmarPlatform::LogCapture refusedCapture;
    // Uses the same profile as the frame before, so the ids need not start at 1; steps checks that
    // each pair matches, not the numbers themselves.
    refused.draw(&profile);
    // Encode still opens and closes, as the encoder is asked for within it, but Commit is never
    // reached.
    const std::vector<std::string> partial{
        "begin Metal.Draw",        "begin Metal.CurrentDrawable", "end Metal.CurrentDrawable",
        "begin Metal.RenderPass",  "end Metal.RenderPass",        "begin Metal.BuildDrawData",
        "end Metal.BuildDrawData", "begin Metal.Encode",          "end Metal.Encode",
        "end Metal.Draw"};
    EXPECT_EQ(steps(refusedCapture.entries()), partial);
}

TEST(GpuFrameFailures, AGlyphWorkingSetThatNeverFitsEndsInOneFrozenPass) {
    Rig r;
    // No character occurs twice, so each needs its own place in the atlas.
    r.view.feed("\x1b[2J\x1b[HABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$%&()*+,-./:;<=>?@");
    r.executor.advance(0.05);
    // The smallest atlases, with glyphs drawn four times the size: every pass resets one.
    auto store = std::make_unique<GlyphStore>(GlyphAtlas::make(r.device, 32, 32, GlyphAtlasFormat::grayscale),
                                              GlyphAtlas::make(r.device, 32, 32, GlyphAtlasFormat::bgra));
    // The renderer takes ownership in the next line; this pointer stays usable for as long as that
    // renderer lives.
    GlyphStore* glyphs = store.get();
    GlTerminalRenderer renderer(r.view, r.device, std::move(store));
    VelmarPlatform::LogCapture capture;
    renderer.buildFrameDrawData(4);
    // The first pass and the five rebuilds it may ask for.
    EXPECT_EQ(renderer.passesInLastFrame(), 6);
    std::vector<std::string> lines;
    // Leaves out the atlas's own lines, which start with "glyph atlas (", and keeps those about
    // the passes.
    for (const auto& l : capture.entries())
        if (l.category == "MetalAtlas" && !l.message.starts_with("glyph atlas (")) lines.push_back(l.message);
    std::vector<std::string> expected;
    for (int i = 1; i <= 5; ++i)
        expected.push_back("glyph atlas changed during frame build; rebuild pass " + std::to_string(i) + "/5");
    // Comes once, after the fifth rebuild: from then on glyphs that do not fit are skipped instead
    // of resetting the atlas again.
    expected.push_back("glyph working set exceeds max atlas capacity; some glyphs will be skipped this frame");
    EXPECT_EQ(lines, expected);
    // Freezing lasts for one frame. A flag left set would carry over and keep the next frame from
    // making room for its glyphs.
    EXPECT_FALSE(glyphs->atlas(GlyphAtlasKind::grayscale).frozen);
    EXPECT_FALSE(glyphs->atlas(GlyphAtlasKind::color).frozen);
}

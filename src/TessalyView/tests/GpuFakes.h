/*
 * Lets the real renderer and frame coordinator run in tests with plain memory in place of GPU
 * objects. The renderer asks FakeDevice for atlas textures, buffers and image textures; the
 * failure flags are read on each request, so a test can flip them between frames. ExecutorClock
 * makes the coordinator measure time on the same executor that runs its timers.
 */
#pragma once
// A renderer device without a GPU: buffers and textures keep what they are
// given, can be refused on demand, and are counted; and a recovery clock on
// the manual executor's virtual time.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "TessalyView/gpu/GpuFrameCoordinator.h"
#include "TessalyView/gpu/GlTerminalRenderer.h"
#include "VelmarPlatform/ManualExecutor.h"

namespace TessalyViewTesting {

struct FakeAtlasTexture final : TessalyView::AtlasTexture {
    void upload(int64_t, int64_t, int64_t, int64_t, const uint8_t*, int64_t) override {}
};
struct FakeBuffer final : TessalyView::GpuBuffer {
    explicit FakeBuffer(size_t n) : bytes(n) {}
    size_t length() const override { return bytes.size(); }
    void write(std::span<const std::byte> b) override { std::copy(b.begin(), b.end(), bytes.begin()); }
    std::vector<std::byte> bytes;
};
struct FakeTexture final : TessalyView::GpuTexture {
    // Copies four bytes per pixel, so p must hold w * h * 4 bytes: a 2 by 1 image takes 8.
    FakeTexture(int64_t w, int64_t h, const uint8_t* p) : w(w), h(h), pixels(p, p + w * h * 4) {}
    int64_t width() const override { return w; }
    int64_t height() const override { return h; }
    int64_t w, h;
    std::vector<uint8_t> pixels;
};
struct FakeDevice final : TessalyView::RendererDevice {
    // Ignores failTextures: glyph atlases can still be made while image textures are refused.
    std::unique_ptr<TessalyView::AtlasTexture> makeTexture(TessalyView::GlyphAtlasFormat, int64_t) override {
        return std::make_unique<FakeAtlasTexture>();
    }
    int64_t maxTextureSize() const override { return 16384; }
    std::shared_ptr<TessalyView::GpuBuffer> makeBuffer(size_t length) override {
        // A refused request is not counted, so the counters hold what was really made.
        if (failBuffers) return nullptr;
        ++buffers;
        return std::make_shared<FakeBuffer>(length);
    }
    std::shared_ptr<TessalyView::GpuTexture> makeImageTexture(int64_t w, int64_t h, const uint8_t* rgba) override {
        if (failTextures) return nullptr;
        ++textures;
        return std::make_shared<FakeTexture>(w, h, rgba);
    }
    bool failBuffers = false, failTextures = false;
    int buffers = 0, textures = 0;
};

class ExecutorClock final : public TessalyView::GpuRecoveryClock {
public:
    // Keeps a reference, so the executor must outlive the clock and whatever shares it.
    explicit ExecutorClock(VelmarPlatform::ManualExecutor& e) : e_(e) {}
    double now() const override { return e_.now(); }

private:
    VelmarPlatform::ManualExecutor& e_;
};

}  // namespace TessalyViewTesting

#pragma once
// The GPU device: OpenGL 3.3 core through Qt. Textures, buffers and programs
// live in one context that shares with the application's global share
// context, current on an offscreen surface, so a renderer can be built while
// its view is hidden or was never shown. Nothing newer than 3.3 is used.
#include <QString>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TessalyView/GpuRendererHost.h"
#include "TessalyView/gpu/GlyphAtlas.h"
#include "TessalyView/gpu/GlTerminalRenderer.h"
#include "TessalyView/gpu/RendererRecords.h"

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;
class QSurface;

namespace TessalyView {

class GlDevice : public RendererDevice, public std::enable_shared_from_this<GlDevice> {
public:
    ~GlDevice() override;

    // Platforms that cannot host a GL widget (offscreen, minimal) have no device.
    static bool platformHostsGlWidgets(const QString& platformName);
    // The process's device, made on first use; none without a 3.3 core context.
    static std::shared_ptr<GlDevice> shared();

    // Makes the device's context current; false when it is lost.
    bool makeCurrent();

    // Where the device's objects are made, filled and deleted: in the context
    // that is current when it belongs to our share group (a GL view drawing
    // its frame, whose later draws must still reach its framebuffer), else in
    // the device's own context, with the previous context, its surface and
    // its framebuffers current again at the end of the scope.
    class Scope {
    public:
        explicit Scope(GlDevice& device);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        // False when no context could be made current.
        explicit operator bool() const { return f_ != nullptr; }
        QOpenGLFunctions_3_3_Core& gl() const { return *f_; }

    private:
        QOpenGLFunctions_3_3_Core* f_ = nullptr;
        QOpenGLContext* previous_ = nullptr;
        QSurface* previousSurface_ = nullptr;
        int previousDrawFramebuffer_ = 0, previousReadFramebuffer_ = 0;
    };
    QOpenGLFunctions_3_3_Core& gl() const { return *gl_; }
    QOpenGLContext& context() const { return *context_; }

    std::unique_ptr<AtlasTexture> makeTexture(GlyphAtlasFormat format, int64_t size) override;
    int64_t maxTextureSize() const override { return maxTextureSize_; }
    // A GL_STREAM_DRAW buffer with its GL_RGBA32F buffer texture, made once.
    std::shared_ptr<GpuBuffer> makeBuffer(size_t length) override;
    // GL_RGBA8, bottom row first; none beyond GL_MAX_TEXTURE_SIZE.
    std::shared_ptr<GpuTexture> makeImageTexture(int64_t width, int64_t height, const uint8_t* rgba) override;

private:
    GlDevice() = default;
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLContext> context_;
    QOpenGLFunctions_3_3_Core* gl_ = nullptr;
    int64_t maxTextureSize_ = 0;
};

// An atlas texture: GL_R8 or GL_RGBA8 (the colour copy goes up as GL_BGRA).
class GlAtlasTexture final : public AtlasTexture {
public:
    GlAtlasTexture(std::shared_ptr<GlDevice> device, unsigned id, GlyphAtlasFormat format, int64_t size);
    ~GlAtlasTexture() override;
    void upload(int64_t x, int64_t y, int64_t width, int64_t height, const uint8_t* pixels, int64_t rowLength) override;
    unsigned id() const { return id_; }
    GlyphAtlasFormat format() const { return format_; }
    int64_t size() const { return size_; }

private:
    std::shared_ptr<GlDevice> device_;
    unsigned id_;
    GlyphAtlasFormat format_;
    int64_t size_;
};

class GlImageTexture final : public GpuTexture {
public:
    GlImageTexture(std::shared_ptr<GlDevice> device, unsigned id, int64_t width, int64_t height)
        : device_(std::move(device)), id_(id), width_(width), height_(height) {}
    ~GlImageTexture() override;
    int64_t width() const override { return width_; }
    int64_t height() const override { return height_; }
    unsigned id() const { return id_; }

private:
    std::shared_ptr<GlDevice> device_;
    unsigned id_;
    int64_t width_, height_;
};

// A buffer object and the buffer texture over it, through which the
// per-cell functions read their records.
class GlBuffer final : public GpuBuffer {
public:
    GlBuffer(std::shared_ptr<GlDevice> device, unsigned buffer, unsigned texture, size_t length);
    ~GlBuffer() override;
    size_t length() const override { return length_; }
    void write(std::span<const std::byte> bytes) override;
    unsigned buffer() const { return buffer_; }
    unsigned texture() const { return texture_; }

private:
    std::shared_ptr<GlDevice> device_;
    unsigned buffer_, texture_;
    size_t length_;
};

// The six programs of the renderer and its sampler.
struct GlPipeline {
    unsigned program = 0;
    // GL_ONE for text (premultiplied), GL_SRC_ALPHA for colour.
    unsigned sourceRgbFactor = 0;
    int viewportLocation = -1;
};

class GlPipelines {
public:
    static const std::vector<std::string>& requiredShaderFunctions();
    // The embedded source, or the one a test hands in.
    static std::expected<std::unique_ptr<GlPipelines>, GpuError> make(std::shared_ptr<GlDevice> device);
    static std::expected<std::unique_ptr<GlPipelines>, GpuError> make(std::shared_ptr<GlDevice> device,
                                                                         std::string_view source);
    ~GlPipelines();

    GlPipeline text, textGray, cellText, cellTextGray, color, cellColor;
    unsigned sampler = 0;

private:
    explicit GlPipelines(std::shared_ptr<GlDevice> device) : device_(std::move(device)) {}
    std::shared_ptr<GlDevice> device_;
};

}  // namespace TessalyView

namespace TessalyView {

// Draws record lists into the framebuffer bound in the current context. The
// vertex array belongs to the context it was made in.
class GlEncoder {
public:
    GlEncoder(GlDevice& device, const GlPipelines& pipelines);
    // In another context of the share group (a GL view's own).
    GlEncoder(QOpenGLFunctions_3_3_Core& functions, const GlPipelines& pipelines);
    ~GlEncoder();
    GlEncoder(const GlEncoder&) = delete;
    GlEncoder& operator=(const GlEncoder&) = delete;

    bool valid() const { return vertexArray_ != 0; }
    void begin(int width, int height, Float4 clear);
    // ColorCell or TextCell records, six vertices each.
    void drawCells(const GlPipeline& pipeline, const GlBuffer& records, size_t count, unsigned texture = 0);
    // ColorVertex or GlyphVertex records, one vertex each.
    void drawVertices(const GlPipeline& pipeline, const GlBuffer& vertices, size_t count, unsigned texture = 0);

private:
    void use(const GlPipeline& pipeline, unsigned texture);
    QOpenGLFunctions_3_3_Core& f_;
    const GlPipelines& pipelines_;
    unsigned vertexArray_ = 0;
    float viewport_[2] = {1, 1};
};

}  // namespace TessalyView

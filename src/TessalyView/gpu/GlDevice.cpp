/*
 * Owns the GL context that textures and buffers are made in, and draws frames with those objects.
 * One device is shared by its users, and each object it makes holds a reference to it, so the
 * context outlives them. Work on these objects runs inside a GlDevice::Scope, which finds or makes
 * a usable context current and must be tested before use. GlEncoder works differently: it draws
 * with the functions it was given, in the context that is already current, and needs begin before
 * the first draw.
 */
#include "TessalyView/gpu/GlDevice.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>

#include <mutex>
#include <vector>


namespace TessalyView {

namespace {
QSurfaceFormat coreFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    return format;
}
}  // namespace

bool GlDevice::platformHostsGlWidgets(const QString& platformName) {
    // Debian's offscreen platform makes a context with a display, then
    // refuses the widget and crashes in it; minimal has no GL at all.
    return !platformName.isEmpty() && platformName != QLatin1String("offscreen") &&
           platformName != QLatin1String("minimal");
}

// Only a weak reference is kept here, so the device goes away with its last user and a later call
// builds a new one. The lock covers the whole creation, so two callers cannot each make a device.
// A failed attempt stores nothing, and the next call tries again.
std::shared_ptr<GlDevice> GlDevice::shared() {
    static std::mutex mutex;
    static std::weak_ptr<GlDevice> current;
    std::lock_guard guard(mutex);
    if (auto device = current.lock()) return device;
    if (!qGuiApp || !platformHostsGlWidgets(QGuiApplication::platformName())) return nullptr;
    // The GL views share our textures only through the global share context.
    QOpenGLContext* share = QOpenGLContext::globalShareContext();
    if (!share) return nullptr;

    std::shared_ptr<GlDevice> device(new GlDevice);
    device->surface_ = std::make_unique<QOffscreenSurface>();
    device->surface_->setFormat(coreFormat());
    device->surface_->create();
    if (!device->surface_->isValid()) return nullptr;
    device->context_ = std::make_unique<QOpenGLContext>();
    device->context_->setFormat(coreFormat());
    device->context_->setShareContext(share);
    // Qt can create a context even when sharing fails, and then clears its share context, so
    // success alone proves nothing.
    if (!device->context_->create() || device->context_->shareContext() != share) return nullptr;
    // The driver may return another version than the one requested. Pairs compare major first, so
    // 4.1 core passes and 3.2 does not.
    QSurfaceFormat made = device->context_->format();
    if (made.version() < qMakePair(3, 3) || made.profile() != QSurfaceFormat::CoreProfile) return nullptr;
    if (!device->context_->makeCurrent(device->surface_.get())) return nullptr;
    device->gl_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(device->context_.get());
    if (!device->gl_ || !device->gl_->initializeOpenGLFunctions()) return nullptr;
    // Stays 0 if the query fails, and then the size checks refuse every texture.
    GLint maxSize = 0;
    device->gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    device->maxTextureSize_ = maxSize;
    current = device;
    return device;
}

GlDevice::~GlDevice() {
    if (context_) context_->doneCurrent();
}

bool GlDevice::makeCurrent() {
    if (!context_ || !context_->isValid()) return false;
    if (QOpenGLContext::currentContext() == context_.get()) return true;
    return context_->makeCurrent(surface_.get());
}

// Tries the cheapest way first: our own context if current, then any current context of the share
// group, and only then a switch. The functions stay null when nothing works, which is what callers
// test.
GlDevice::Scope::Scope(GlDevice& device) {
    QOpenGLContext* own = device.context_.get();
    if (!own || !own->isValid()) return;
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (current == own) {
        f_ = device.gl_;
        return;
    }
    // Our objects are shared: a context of the share group makes them as well as ours does.
    if (current && current->isValid() && current->shareGroup() == own->shareGroup())
        if ((f_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(current))) return;
    // Remembered only for a foreign context with a surface. If nothing was current before, our
    // context stays current after the scope ends.
    if (current && current->surface()) {
        previous_ = current;
        previousSurface_ = current->surface();
        auto* f = current->functions();
        f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDrawFramebuffer_);
        f->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousReadFramebuffer_);
    }
    if (own->makeCurrent(device.surface_.get())) f_ = device.gl_;
}

// Puts back the earlier context with its draw and read framebuffers; it does nothing when no
// switch was recorded.
GlDevice::Scope::~Scope() {
    if (!previous_ || !previous_->makeCurrent(previousSurface_)) return;
    auto* f = previous_->functions();
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previousDrawFramebuffer_));
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previousReadFramebuffer_));
}

std::unique_ptr<AtlasTexture> GlDevice::makeTexture(GlyphAtlasFormat format, int64_t size) {
    if (size < 1 || size > maxTextureSize_) return nullptr;
    Scope scope(*this);
    if (!scope) return nullptr;
    auto& f = scope.gl();
    // Clears errors left by earlier calls, so the check at the end judges this texture alone.
    while (f.glGetError() != GL_NO_ERROR) {
    }
    GLuint id = 0;
    f.glGenTextures(1, &id);
    if (id == 0) return nullptr;
    f.glBindTexture(GL_TEXTURE_2D, id);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Zero-filled, so that the texture equals the atlas's zeroed copy.
    const int bpp = format == GlyphAtlasFormat::bgra ? 4 : 1;
    // The size limit above keeps this product in range: a size of 512 takes 1,048,576 bytes in
    // bgra and 262,144 in grayscale.
    std::vector<uint8_t> zeros(static_cast<size_t>(size * size * bpp), 0);
    // Rows are tightly packed. With GL's default alignment of 4, a grayscale row 5 pixels wide
    // would be read as 8 bytes.
    f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (format == GlyphAtlasFormat::bgra)
        f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(size), GLsizei(size), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                       zeros.data());
    else
        f.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, GLsizei(size), GLsizei(size), 0, GL_RED, GL_UNSIGNED_BYTE,
                       zeros.data());
    f.glBindTexture(GL_TEXTURE_2D, 0);
    if (f.glGetError() != GL_NO_ERROR) {
        f.glDeleteTextures(1, &id);
        return nullptr;
    }
    return std::make_unique<GlAtlasTexture>(shared_from_this(), id, format, size);
}

GlAtlasTexture::GlAtlasTexture(std::shared_ptr<GlDevice> device, unsigned id, GlyphAtlasFormat format, int64_t size)
    : device_(std::move(device)), id_(id), format_(format), size_(size) {}

// If no context can be made current, the delete is skipped.
GlAtlasTexture::~GlAtlasTexture() {
    if (GlDevice::Scope scope(*device_); scope) scope.gl().glDeleteTextures(1, &id_);
}

// rowLength is in pixels, and pixels points at the region's first pixel. For a region 10 wide in a
// copy 512 wide, GL reads 10 pixels and then steps 512 to the next row.
void GlAtlasTexture::upload(int64_t x, int64_t y, int64_t width, int64_t height, const uint8_t* pixels,
                            int64_t rowLength) {
    if (width < 1 || height < 1) return;
    GlDevice::Scope scope(*device_);
    if (!scope) return;
    auto& f = scope.gl();
    f.glBindTexture(GL_TEXTURE_2D, id_);
    f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f.glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(rowLength));
    f.glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(x), GLint(y), GLsizei(width), GLsizei(height),
                      format_ == GlyphAtlasFormat::bgra ? GL_BGRA : GL_RED, GL_UNSIGNED_BYTE, pixels);
    // Row length is context state and makeImageTexture does not set it, so a leftover value would
    // skew the next image upload.
    f.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    f.glBindTexture(GL_TEXTURE_2D, 0);
}

// Makes one block of storage usable in two ways: as a vertex buffer, and as a texture buffer whose
// texels are four floats. At 16 bytes a texel, 4096 bytes give 256 texels. The contents are
// undefined until write fills them.
std::shared_ptr<GpuBuffer> GlDevice::makeBuffer(size_t length) {
    if (length == 0) return nullptr;
    Scope scope(*this);
    if (!scope) return nullptr;
    auto& f = scope.gl();
    while (f.glGetError() != GL_NO_ERROR) {
    }
    GLuint buffer = 0, texture = 0;
    f.glGenBuffers(1, &buffer);
    f.glBindBuffer(GL_TEXTURE_BUFFER, buffer);
    f.glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(length), nullptr, GL_STREAM_DRAW);
    f.glGenTextures(1, &texture);
    f.glBindTexture(GL_TEXTURE_BUFFER, texture);
    f.glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, buffer);
    f.glBindTexture(GL_TEXTURE_BUFFER, 0);
    f.glBindBuffer(GL_TEXTURE_BUFFER, 0);
    if (buffer == 0 || texture == 0 || f.glGetError() != GL_NO_ERROR) {
        // GL ignores the name 0 in deletes, so a half-made pair needs no separate case.
        f.glDeleteTextures(1, &texture);
        f.glDeleteBuffers(1, &buffer);
        return nullptr;
    }
    return std::make_shared<GlBuffer>(shared_from_this(), buffer, texture, length);
}

// Expects tightly packed rows of four bytes a pixel, so a 3 by 2 image reads 24 bytes.
std::shared_ptr<GpuTexture> GlDevice::makeImageTexture(int64_t width, int64_t height, const uint8_t* rgba) {
    if (width < 1 || height < 1 || width > maxTextureSize_ || height > maxTextureSize_) return nullptr;
    Scope scope(*this);
    if (!scope) return nullptr;
    auto& f = scope.gl();
    while (f.glGetError() != GL_NO_ERROR) {
    }
    GLuint id = 0;
    f.glGenTextures(1, &id);
    f.glBindTexture(GL_TEXTURE_2D, id);
    // No filter is set here, and GL's default one wants mipmaps. Limiting the texture to level 0
    // makes it complete, and the sampler bound in GlEncoder::use decides the filtering.
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    f.glBindTexture(GL_TEXTURE_2D, 0);
    if (id == 0 || f.glGetError() != GL_NO_ERROR) {
        f.glDeleteTextures(1, &id);
        return nullptr;
    }
    return std::make_shared<GlImageTexture>(shared_from_this(), id, width, height);
}

GlImageTexture::~GlImageTexture() {
    if (GlDevice::Scope scope(*device_); scope) scope.gl().glDeleteTextures(1, &id_);
}

GlBuffer::GlBuffer(std::shared_ptr<GlDevice> device, unsigned buffer, unsigned texture, size_t length)
    : device_(std::move(device)), buffer_(buffer), texture_(texture), length_(length) {}

GlBuffer::~GlBuffer() {
    GlDevice::Scope scope(*device_);
    if (!scope) return;
    scope.gl().glDeleteTextures(1, &texture_);
    scope.gl().glDeleteBuffers(1, &buffer_);
}

// Overwrites from the start of the buffer. Data longer than the buffer is dropped whole, not cut,
// and shorter data leaves the old tail, so draws must use the count that was written.
void GlBuffer::write(std::span<const std::byte> bytes) {
    if (bytes.empty() || bytes.size() > length_) return;
    GlDevice::Scope scope(*device_);
    if (!scope) return;
    auto& f = scope.gl();
    f.glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    f.glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes.size()), bytes.data());
    f.glBindBuffer(GL_ARRAY_BUFFER, 0);
}

GlEncoder::GlEncoder(GlDevice& device, const GlPipelines& pipelines) : GlEncoder(device.gl(), pipelines) {}

// Vertex arrays are not shared between contexts, so the encoder must be made, used and destroyed
// with the context of these functions current.
GlEncoder::GlEncoder(QOpenGLFunctions_3_3_Core& functions, const GlPipelines& pipelines)
    : f_(functions), pipelines_(pipelines) {
    f_.glGenVertexArrays(1, &vertexArray_);
}

GlEncoder::~GlEncoder() {
    if (vertexArray_) f_.glDeleteVertexArrays(1, &vertexArray_);
}

void GlEncoder::begin(int width, int height, Float4 clear) {
    auto& f = f_;
    viewport_[0] = float(width);
    viewport_[1] = float(height);
    f.glViewport(0, 0, width, height);
    f.glDisable(GL_DEPTH_TEST);
    // A scissor left on would limit the clear to its rectangle.
    f.glDisable(GL_SCISSOR_TEST);
    f.glClearColor(clear.r, clear.g, clear.b, clear.a);
    f.glClear(GL_COLOR_BUFFER_BIT);
    // A core profile context draws nothing without a bound vertex array, even when no attributes
    // are read.
    f.glBindVertexArray(vertexArray_);
}

// Sets all the state a draw depends on, so draws may come in any order. The viewport uniform
// belongs to the program and is therefore set after glUseProgram.
void GlEncoder::use(const GlPipeline& pipeline, unsigned texture) {
    auto& f = f_;
    f.glUseProgram(pipeline.program);
    f.glUniform2f(pipeline.viewportLocation, viewport_[0], viewport_[1]);
    f.glEnable(GL_BLEND);
    f.glBlendEquation(GL_FUNC_ADD);
    // Alpha uses its own factors so that coverage adds up: 0.5 over 0.5 gives 0.5 + 0.5 × 0.5 =
    // 0.75. Only the source colour factor varies by pipeline.
    f.glBlendFuncSeparate(pipeline.sourceRgbFactor, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    f.glActiveTexture(GL_TEXTURE0);
    f.glBindTexture(GL_TEXTURE_2D, texture);
    f.glBindSampler(0, pipelines_.sampler);
}

// No vertex attributes are fed: the records are bound as a texture buffer on unit 1 and six
// vertices are issued for each, so 80 records draw 480 vertices.
void GlEncoder::drawCells(const GlPipeline& pipeline, const GlBuffer& records, size_t count, unsigned texture) {
    if (count == 0) return;
    auto& f = f_;
    use(pipeline, texture);
    f.glActiveTexture(GL_TEXTURE1);
    f.glBindTexture(GL_TEXTURE_BUFFER, records.texture());
    f.glDrawArrays(GL_TRIANGLES, 0, GLsizei(count * 6));
    f.glBindTexture(GL_TEXTURE_BUFFER, 0);
    // Later texture binds act on the active unit, so unit 0 is made active again.
    f.glActiveTexture(GL_TEXTURE0);
}

void GlEncoder::drawVertices(const GlPipeline& pipeline, const GlBuffer& vertices, size_t count, unsigned texture) {
    if (count == 0) return;
    auto& f = f_;
    use(pipeline, texture);
    // ColorVertex and GlyphVertex: stride 32, position at 0, texture
    // coordinate at 8 (unused by the colour functions), colour at 16.
    f.glBindBuffer(GL_ARRAY_BUFFER, vertices.buffer());
    f.glEnableVertexAttribArray(0);
    f.glEnableVertexAttribArray(1);
    f.glEnableVertexAttribArray(2);
    // Each pointer call captures the buffer bound at that moment. The third vertex, for example,
    // has its position at byte 64, its texture coordinate at 72 and its colour at 80.
    f.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(0));
    f.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(8));
    f.glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(16));
    f.glDrawArrays(GL_TRIANGLES, 0, GLsizei(count));
    // drawCells uses the same vertex array, and an attribute left enabled would make it fetch from
    // this vertex buffer.
    f.glDisableVertexAttribArray(0);
    f.glDisableVertexAttribArray(1);
    f.glDisableVertexAttribArray(2);
    f.glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace TessalyView

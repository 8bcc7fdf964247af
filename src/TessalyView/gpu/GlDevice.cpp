#include "TessalyView/gpu/GlDevice.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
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
    if (!device->context_->create() || device->context_->shareContext() != share) return nullptr;
    QSurfaceFormat made = device->context_->format();
    if (made.version() < qMakePair(3, 3) || made.profile() != QSurfaceFormat::CoreProfile) return nullptr;
    if (!device->context_->makeCurrent(device->surface_.get())) return nullptr;
    device->gl_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(device->context_.get());
    if (!device->gl_ || !device->gl_->initializeOpenGLFunctions()) return nullptr;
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

std::unique_ptr<AtlasTexture> GlDevice::makeTexture(GlyphAtlasFormat format, int64_t size) {
    if (size < 1 || size > maxTextureSize_ || !makeCurrent()) return nullptr;
    auto& f = gl();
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
    std::vector<uint8_t> zeros(static_cast<size_t>(size * size * bpp), 0);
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

GlAtlasTexture::~GlAtlasTexture() {
    if (device_->makeCurrent()) device_->gl().glDeleteTextures(1, &id_);
}

void GlAtlasTexture::upload(int64_t x, int64_t y, int64_t width, int64_t height, const uint8_t* pixels,
                            int64_t rowLength) {
    if (width < 1 || height < 1 || !device_->makeCurrent()) return;
    auto& f = device_->gl();
    f.glBindTexture(GL_TEXTURE_2D, id_);
    f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f.glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(rowLength));
    f.glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(x), GLint(y), GLsizei(width), GLsizei(height),
                      format_ == GlyphAtlasFormat::bgra ? GL_BGRA : GL_RED, GL_UNSIGNED_BYTE, pixels);
    f.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    f.glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace TessalyView

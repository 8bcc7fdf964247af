/*
 * Gives tests an offscreen RGBA framebuffer to draw into and read back. The device's context must
 * be current before one is made, and the new framebuffer stays bound for drawing. Checking
 * completeness and reading raw pixels use whatever framebuffer is bound, while taking an image
 * binds this one first.
 */
#pragma once
// A colour target of its own in the device's context, bound while it is made;
// GL's pixels are y-up.
#include <QImage>

#include <array>
#include <cstdint>
#include <vector>

#include "TessalyView/gpu/GlDevice.h"

namespace TessalyViewGpuTesting {

struct Target {
    TessalyView::GlDevice& device;
    int width, height;
    GLuint framebuffer = 0, colour = 0;
    Target(TessalyView::GlDevice& d, int w, int h) : device(d), width(w), height(h) {
        auto& f = d.gl();
        f.glGenFramebuffers(1, &framebuffer);
        f.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        f.glGenRenderbuffers(1, &colour);
        f.glBindRenderbuffer(GL_RENDERBUFFER, colour);
        f.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        f.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    }
    ~Target() {
        // Framebuffer objects are not shared between contexts, so the one that made them must be
        // current to delete them.
        device.makeCurrent();
        auto& f = device.gl();
        f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        f.glDeleteRenderbuffers(1, &colour);
        f.glDeleteFramebuffers(1, &framebuffer);
    }
    // A copy would delete the same GL objects a second time.
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    void bind() {
        device.makeCurrent();
        device.gl().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }
    bool complete() const { return device.gl().glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }
    // The bound target's pixels, y-up.
    std::vector<std::array<uint8_t, 4>> pixels() const {
        std::vector<std::array<uint8_t, 4>> out(static_cast<size_t>(width * height));
        device.gl().glFinish();
        device.gl().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
    // Read back y-up, returned y-down as the CPU drawing's images are.
    QImage image() {
        bind();
        // Four bytes per pixel leave no row padding, so GL can write straight into the image.
        QImage out(width, height, QImage::Format_RGBA8888);
        device.gl().glFinish();
        device.gl().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.bits());
        return out.mirrored(false, true);
    }
};

}  // namespace TessalyViewGpuTesting

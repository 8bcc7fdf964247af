#pragma once
// What the Kitty graphics commands need of their terminal and its view.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Tessaly/graphics/KittyGraphicsControl.h"

namespace Tessaly {

class Buffer;

class KittyGraphicsHost {
public:
    virtual ~KittyGraphicsHost() = default;

    virtual Buffer& currentBuffer() = 0;
    virtual Buffer& normalBuffer() = 0;
    virtual Buffer& altBuffer() = 0;
    virtual int64_t rows() const = 0;
    virtual int64_t cols() const = 0;
    // A reply, already framed.
    virtual void sendResponse(std::string_view bytes) = 0;
    virtual bool send8bit() const { return false; }
    virtual int64_t kittyImageCacheLimitBytes() const { return 335544320; }
    // Marks a screen row of the current buffer dirty.
    virtual void updateRange(int64_t /*y*/) {}
    // Index: one line down, scrolling at the bottom margin.
    virtual void cmdIndex() = 0;
    // Brings the cursor back onto the screen.
    virtual void restrictCursor() = 0;

    // The view, when one is attached.
    virtual bool hasDelegate() const = 0;
    virtual std::optional<std::pair<int, int>> cellSizeInPixels() = 0;
    virtual void createImageFromBitmap(std::vector<uint8_t>& bytes, int width, int height) = 0;
    virtual void createImage(const std::vector<uint8_t>& data, KittySizeRequest width, KittySizeRequest height,
                             bool preserveAspectRatio) = 0;
};

}  // namespace Tessaly

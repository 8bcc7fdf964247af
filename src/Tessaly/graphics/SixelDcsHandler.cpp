#include "Tessaly/graphics/SixelDcsHandler.h"

#include "Tessaly/graphics/SixelDecoder.h"

namespace Tessaly {

void SixelDcsHandler::hook(ByteSlice, std::span<const int32_t>, uint8_t) { data_.clear(); }

void SixelDcsHandler::put(ByteSlice data) { data_.insert(data_.end(), data.begin(), data.end()); }

void SixelDcsHandler::unhook() {
    SixelBitmap bitmap = SixelDecoder::decode(data_, host_->sixelPalette());
    data_.clear();
    data_.shrink_to_fit();
    if (!host_->hasDelegate()) return;
    // The images already on the lines make room first, oldest first, so the
    // delegate's terminal keeps within the same budget a headless one does.
    lineImages_->makeRoomForLineImage(static_cast<int64_t>(bitmap.pixels.size()), host_->sixelImageCacheLimitBytes());
    // The delegate places the bitmap at the cursor; it may take the bytes.
    host_->createImageFromBitmap(bitmap.pixels, bitmap.width, bitmap.height);
}

}  // namespace Tessaly

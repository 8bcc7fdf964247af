#pragma once
// Draws one glyph of a face into a bitmap for the atlas, with the same font
// file and engine the CPU drawing uses, so both paths ink alike.
#include <cstdint>
#include <optional>
#include <vector>

namespace TessalyView {

class Face;

struct GlyphBitmap {
    int64_t width = 0, height = 0;
    // The bitmap's bottom-left corner from the glyph origin, y up, whole pixels.
    double bearingX = 0, bearingY = 0;
    // B, G, R, A premultiplied, top row first.
    std::vector<uint8_t> pixels;
    bool isColor = false;
};

class GlyphRasterizer {
public:
    // Copied from the view at every frame.
    bool fontSmoothing = true;
    // `face` is at the wanted size in device pixels; blank glyphs give none.
    std::optional<GlyphBitmap> rasterize(const Face& face, uint32_t glyph) const;
};

}  // namespace TessalyView

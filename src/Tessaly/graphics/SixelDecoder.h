#pragma once
// Decoding of Sixel data (the bytes of a DCS q string after its final byte)
// into an RGBA bitmap.
#include <cstdint>
#include <span>
#include <vector>

#include "Tessaly/screen/Color.h"

namespace Tessaly {

// 8 bits per channel in the order red, green, blue, alpha; rows top to
// bottom, pixels left to right; width × height × 4 bytes. Pixels no sixel
// paints stay 0 in all four bytes (transparent).
struct SixelBitmap {
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
};

class SixelDecoder {
public:
    // The sides allowed for Kitty images; larger Sixel images are clipped to
    // this, so one string never asks for more than 400 MB of bitmap.
    static constexpr int64_t maximumSide = 10000;
    // Numbers in the data saturate here; every coordinate stays far from
    // overflowing.
    static constexpr int64_t maximumNumber = 2147483647;
    // Pixel writes allowed per pixel of the bitmap (plus a small allowance);
    // painting stops once a string has used them up.
    static constexpr int64_t maximumOverdraw = 16;
    // One bitmap holds at most this many bytes; a taller image is clipped at
    // the bottom.
    static constexpr int64_t maximumBitmapBytes = int64_t{64} << 20;

    // Measures the image in one pass and paints it in a second. Registers
    // that the data selects but never defines paint the colour of the same
    // number in defaultColors, or transparent pixels beyond it.
    static SixelBitmap decode(std::span<const uint8_t> data, const std::vector<ColorRef>& defaultColors);

    // The colour arithmetic, percentages clamped to 0 … 100.
    static uint8_t pctToByte(int64_t value);
    // 0xRRGGBBFF.
    static uint32_t sixelRgb(int64_t red, int64_t green, int64_t blue);
    // 0x00RRGGBB.
    static uint32_t sixelXrgb(int64_t red, int64_t green, int64_t blue);
    // Hue 0 … 360 on the Sixel circle (blue at 0, red at 120, green at 240),
    // lightness and saturation 0 … 100 → 0x00RRGGBB.
    static uint32_t hlsToRgb(int64_t hue, int64_t lum, int64_t sat);
};

}  // namespace Tessaly

#pragma once
// Decodes one Sixel image (a device control string with final byte q) into
// an RGBA bitmap for the terminal's view.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "Tessaly/Color.h"

namespace Tessaly {

// What the decoder needs of its terminal.
class SixelHost {
public:
    virtual ~SixelHost() = default;
    // The derived 256-colour palette, for registers never defined.
    virtual const std::vector<ColorRef>& defaultAnsiColors() = 0;
    virtual bool hasDelegate() const = 0;
    virtual void createImageFromBitmap(std::vector<uint8_t>& bytes, int width, int height) = 0;
};

class SixelDcsHandler {
public:
    // The largest width and height; data that reaches further is cut off.
    static constexpr int64_t maximumSide = 10000;

    explicit SixelDcsHandler(SixelHost& terminal) : terminal_(terminal) {}

    void hook(std::span<const uint8_t> collect, std::span<const int> parameters, uint8_t flag);
    void put(std::span<const uint8_t> data);
    void unhook();

    int64_t width() const { return maxX_; }
    int64_t height() const { return maxY_; }

    static uint8_t pctToByte(int64_t v);
    static uint32_t sixelRgb(int64_t red, int64_t green, int64_t blue);
    static uint32_t sixelXrgb(int64_t red, int64_t green, int64_t blue);
    // 0xRRGGBB; the hue circle has blue at 0, red at 120, green at 240.
    static uint32_t hls_to_rgb(int64_t hue, int64_t lum, int64_t sat);

private:
    static constexpr uint8_t poundChar = '#';
    std::vector<int64_t> readParameters(size_t& pos) const;
    // Returns the position after the scan.
    size_t scan(size_t pos, bool paint, uint32_t color);
    void updatePaletteEntry(const std::vector<int64_t>& list);

    std::vector<uint8_t> data_;
    SixelHost& terminal_;
    std::map<int64_t, uint32_t> palette_;
    std::vector<uint8_t> pixels_;
    int64_t x_ = 0;
    int64_t y_ = 0;
    int64_t maxX_ = 0;
    int64_t maxY_ = 0;
};

}  // namespace Tessaly

#pragma once
// An RGB colour with 16-bit components, the built-in palettes, the derivation
// of the 256-colour palette and X11 colour texts.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Tessaly {

class Color;
using ColorRef = std::shared_ptr<const Color>;  // palettes share instances

class Color {
public:
    uint16_t red = 0;
    uint16_t green = 0;
    uint16_t blue = 0;

    Color() = default;
    Color(uint16_t r, uint16_t g, uint16_t b) : red(r), green(g), blue(b) {}
    // 8-bit values, each clamped to 255 and scaled by 257.
    static Color fromRGB8(uint16_t red8, uint16_t green8, uint16_t blue8);
    static ColorRef make(uint16_t r, uint16_t g, uint16_t b) { return std::make_shared<const Color>(r, g, b); }

    bool operator==(const Color& o) const { return red == o.red && green == o.green && blue == o.blue; }
    size_t hash() const { return (static_cast<size_t>(red) << 32) | (static_cast<size_t>(green) << 16) | blue; }

    // "rgb:rrrr/gggg/bbbb" in lower-case hexadecimal.
    std::string formatAsXcolor() const;
    std::string formatted() const { return formatAsXcolor(); }

    // X11 colour texts ("#rgb" ... "#rrrrggggbbbb", "rgb:r/g/b");
    // none for anything malformed.
    static std::optional<Color> parse(std::string_view text);
    static std::optional<Color> parseColor(std::span<const uint8_t> bytes);

    static const ColorRef& defaultForeground();
    static const ColorRef& defaultBackground();
    static const std::vector<ColorRef>& terminalAppColors();
    static const std::vector<ColorRef>& xtermColors();
    static const std::vector<ColorRef>& vgaColors();
    static const std::vector<ColorRef>& paleColors();
    static const std::vector<ColorRef>& defaultInstalledColors();

    static std::vector<ColorRef> generateXtermPalette(const std::vector<ColorRef>& initialColors);
    static std::vector<ColorRef> generateBase16LabPalette(const std::vector<ColorRef>& initialColors,
                                                         const ColorRef& backgroundColor,
                                                         const ColorRef& foregroundColor, bool harmonious);

    // CIELAB, used by the Lab derivation.
    struct LabColor {
        double l = 0, a = 0, b = 0;
        static LabColor fromColor(const Color& c);
        Color toColor() const;
    };
};

}  // namespace Tessaly

template <>
struct std::hash<Tessaly::Color> {
    size_t operator()(const Tessaly::Color& c) const { return c.hash(); }
};

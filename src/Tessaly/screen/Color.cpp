/*
 * Converts colours between 16-bit RGB, X11 texts and CIELAB, and builds the tables the terminal
 * paints from. The built-in palettes are made from packed 24-bit numbers on first use and then
 * kept in function-local statics, so callers share the same Color instances. Both generators copy
 * a base list and append 240 entries, a 6x6x6 cube and then 24 greys; one takes fixed levels, the
 * other blends the base colours in Lab space. For texts, parse checks the form strictly and then
 * hands the same bytes to parseColor, which does the reading.
 */
#include "Tessaly/screen/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Tessaly {

Color Color::fromRGB8(uint16_t r, uint16_t g, uint16_t b) {
    // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 255 becomes
    // 65535. The clamp comes first: 300 gives 65535, where 300 * 257 would not fit in 16 bits.
    auto scale = [](uint16_t v) { return static_cast<uint16_t>(std::min<uint16_t>(v, 255) * 257); };
    return Color(scale(r), scale(g), scale(b));
}

std::string Color::formatAsXcolor() const {
    char buf[32];
    // The longest result is 18 characters and a terminator, which fits the buffer.
    std::snprintf(buf, sizeof buf, "rgb:%04x/%04x/%04x", red, green, blue);
    return buf;
}

namespace {

ColorRef rgb8(uint8_t r, uint8_t g, uint8_t b) { return std::make_shared<const Color>(Color::fromRGB8(r, g, b)); }

// The parameter is a reference to an array of 16, so passing a table of another length does not
// compile.
std::vector<ColorRef> palette(const uint32_t (&hexes)[16]) {
    std::vector<ColorRef> out;
    out.reserve(16);
    // The packed order is red, green, blue from the high byte down: 0xC23621 splits into 0xC2,
    // 0x36 and 0x21, and rgb8 widens each to 16 bits.
    for (uint32_t h : hexes) out.push_back(rgb8((h >> 16) & 0xFF, (h >> 8) & 0xFF, h & 0xFF));
    return out;
}

}  // namespace

const ColorRef& Color::defaultForeground() {
    // These are 16-bit components (35389 is 0x8A3D), so they go through make; rgb8 takes only
    // 8-bit values.
    static const ColorRef c = make(35389, 35389, 35389);
    return c;
}

const ColorRef& Color::defaultBackground() {
    static const ColorRef c = make(0, 0, 0);
    return c;
}

const std::vector<ColorRef>& Color::terminalAppColors() {
    static const uint32_t p[16] = {0x000000, 0xC23621, 0x25BC24, 0xADAD27, 0x492EE1, 0xD338D3, 0x33BBC8, 0xCBCCCD,
                                   0x818383, 0xFC391F, 0x31E722, 0xEAEC23, 0x5833FF, 0xF935F8, 0x14F0F0, 0xE9EBEB};
    static const std::vector<ColorRef> v = palette(p);
    return v;
}

const std::vector<ColorRef>& Color::xtermColors() {
    static const uint32_t p[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
                                   0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    static const std::vector<ColorRef> v = palette(p);
    return v;
}

const std::vector<ColorRef>& Color::vgaColors() {
    static const uint32_t p[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
                                   0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
    static const std::vector<ColorRef> v = palette(p);
    return v;
}

const std::vector<ColorRef>& Color::paleColors() {
    static const uint32_t p[16] = {0x2E3436, 0xCC0000, 0x4E9A06, 0xC4A000, 0x3465A4, 0x75507B, 0x06989A, 0xD3D7CF,
                                   0x555753, 0xEF2929, 0x8AE234, 0xFCE94F, 0x729FCF, 0xAD7FA8, 0x34E2E2, 0xEEEEEC};
    static const std::vector<ColorRef> v = palette(p);
    return v;
}

const std::vector<ColorRef>& Color::defaultInstalledColors() {
    static const uint32_t p[16] = {0x000000, 0x990001, 0x00A603, 0x999900, 0x0300B2, 0xB200B2, 0x00A5B2, 0xBFBFBF,
                                   0x8A898A, 0xE50001, 0x00D800, 0xE5E500, 0x0700FE, 0xE500E5, 0x00E5E5, 0xE5E5E5};
    static const std::vector<ColorRef> v = palette(p);
    return v;
}

// The generated entries land at indexes 16 to 255 only when the base list has 16 entries; the size
// is not checked here.
std::vector<ColorRef> Color::generateXtermPalette(const std::vector<ColorRef>& initialColors) {
    std::vector<ColorRef> out = initialColors;
    out.reserve(initialColors.size() + 240);
    static const uint8_t levels[6] = {0, 95, 135, 175, 215, 255};
    // n counts as 36 * red + 6 * green + blue, with blue running fastest. For n = 123 the level
    // indexes are 3, 2 and 3, which gives 175, 135, 175; after 16 base colours that is index 139.
    for (int n = 0; n < 216; n++) out.push_back(rgb8(levels[n / 36], levels[(n / 6) % 6], levels[n % 6]));
    for (int j = 0; j < 24; j++) {
        // The ramp runs from 8 to 238 in steps of 10, so black and white are left to the cube, and
        // the largest value still fits a byte.
        const uint8_t grey = static_cast<uint8_t>(8 + 10 * j);
        out.push_back(rgb8(grey, grey, grey));
    }
    return out;
}

Color::LabColor Color::LabColor::fromColor(const Color& c) {
    auto linear = [](uint16_t component) {
        // Components are first brought to the nearest 8-bit step, so 35389 counts as 138. Two
        // colours within the same step therefore give the same Lab value.
        double q = std::round(static_cast<double>(component) / 65535.0 * 255.0);  // halves away from zero
        q = std::min(q, 255.0);
        const double v = q / 255.0;
        return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
    };
    const double r = linear(c.red), g = linear(c.green), b = linear(c.blue);
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
    const double z = 0.0193339 * r + 0.119192 * g + 0.9503041 * b;
    // Cube root with a straight segment near zero. At t = 0 it gives 16/116, which makes l exactly
    // the black end of the scale: 116 * 16/116 - 16 = 0.
    auto f = [](double t) { return t > 0.008856 ? std::pow(t, 0.3333333333333333) : 7.787 * t + 0.13793103448275862; };
    // Dividing by the D65 white point brings white to about 1 on each axis, hence l near 100 with
    // a and b near 0.
    const double fx = f(x / 0.95047), fy = f(y), fz = f(z / 1.08883);
    return LabColor{116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Runs the steps of fromColor backwards. The result has 8-bit precision, since it goes through
// fromRGB8.
Color Color::LabColor::toColor() const {
    const double fy = (l + 16.0) / 116.0;
    const double fx = a / 500.0 + fy;
    const double fz = fy - b / 200.0;
    auto inv = [](double f) {
        const double cube = f * f * f;
        return cube > 0.008856 ? cube : (f - 0.13793103448275862) / 7.787;
    };
    const double x = inv(fx) * 0.95047, y = inv(fy), z = inv(fz) * 1.08883;
    // A blended Lab colour may lie outside what RGB can show, so these values can be below 0 or
    // above 1; encode limits them.
    const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    const double g = -0.969266 * x + 1.8760108 * y + 0.041556 * z;
    const double bl = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    auto encode = [](double c) -> uint16_t {
        const double e = c > 0.0031308 ? 1.055 * std::pow(c, 0.4166666666666667) - 0.055 : 12.92 * c;
        // Adding 0.5 before the truncating cast rounds to nearest: 0.5 becomes 128. Negative input
        // is raised to 0 first.
        if (e < 1.0) return static_cast<uint16_t>(static_cast<int64_t>(std::max(e, 0.0) * 255.0 + 0.5));
        return 255;  // also for NaN, which fails the comparison above
    };
    return Color::fromRGB8(encode(r), encode(g), encode(bl));
}

std::vector<ColorRef> Color::generateBase16LabPalette(const std::vector<ColorRef>& initialColors,
                                                     const ColorRef& backgroundColor, const ColorRef& foregroundColor,
                                                     bool harmonious) {
    // The blend reads entries 0 to 7 as its anchors, so a shorter list gets the fixed cube.
    if (initialColors.size() < 8) return generateXtermPalette(initialColors);
    LabColor p[8];
    for (int i = 0; i < 8; i++) p[i] = LabColor::fromColor(*initialColors[i]);
    // The background and foreground replace only the anchors; the copied base entries in the
    // result keep their own colours.
    p[0] = LabColor::fromColor(backgroundColor ? *backgroundColor : *initialColors[0]);
    p[7] = LabColor::fromColor(foregroundColor ? *foregroundColor : *initialColors[7]);
    // With a light background the ends are exchanged, so the cube and the greys still run from
    // dark to light. A harmonious palette keeps them running from background to foreground.
    if (!harmonious && p[7].l < p[0].l) std::swap(p[0], p[7]);

    auto lerp = [](const LabColor& x, const LabColor& y, double t) {
        return LabColor{x.l + t * (y.l - x.l), x.a + t * (y.a - x.a), x.b + t * (y.b - x.b)};
    };
    auto share = [](const Color& c) { return std::make_shared<const Color>(c); };

    std::vector<ColorRef> out = initialColors;
    out.reserve(initialColors.size() + 240);
    // The eight anchors are the corners of the cube: i moves from p[0] towards p[1], j towards
    // p[2] and k towards p[4], with p[7] at the far corner. The push order matches
    // generateXtermPalette, index 36 * i + 6 * j + k.
    for (int i = 0; i < 6; i++) {
        const double t = i / 5.0;
        const LabColor c0 = lerp(p[0], p[1], t), c1 = lerp(p[2], p[3], t), c2 = lerp(p[4], p[5], t),
                       c3 = lerp(p[6], p[7], t);
        for (int j = 0; j < 6; j++) {
            const double u = j / 5.0;
            const LabColor c4 = lerp(c0, c1, u), c5 = lerp(c2, c3, u);
            for (int k = 0; k < 6; k++) out.push_back(share(lerp(c4, c5, k / 5.0).toColor()));
        }
    }
    // Steps of 1/25 from 0.04 to 0.96 leave out both ends, which the cube already holds as its
    // first and last entries.
    for (int i = 1; i <= 24; i++) out.push_back(share(lerp(p[0], p[7], i / 25.0).toColor()));
    return out;
}

namespace {

int hexDigit(uint8_t b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

struct HexRead {
    uint16_t value = 0;
    // Tells a component that was read as 0 from one that had no digits, and gives makeColor its
    // scale.
    int digits = 0;
};

// Reads up to four hex digits; a non-digit ends the read and is consumed, and
// a following "/" is consumed too.
HexRead parseHex(std::span<const uint8_t> bytes, size_t start, size_t end, size_t& pos) {
    pos = std::max(pos, start);
    HexRead r;
    if (pos >= end) return r;
    for (int n = 0; n < 4 && pos < end; n++) {
        const int d = hexDigit(bytes[pos++]);
        // The position has already moved past the byte that ended the read. In "ff/80/00" the
        // slash is taken here; after four digits the loop ends before it, and the check below
        // takes it.
        if (d < 0) break;
        r.value = static_cast<uint16_t>(r.value * 16 + d);
        r.digits++;
    }
    if (pos < end && bytes[pos] == '/') pos++;
    return r;
}

std::optional<Color> makeColor(int scale, uint16_t r, uint16_t g, uint16_t b) {
    auto s = [scale](uint16_t v) -> uint16_t {
        switch (scale) {
        case 1: return static_cast<uint16_t>(v * 0x1010);
        case 2: return static_cast<uint16_t>(std::min<uint16_t>(v, 255) * 257);
        // The top digit fills the low four bits, so 0xABC becomes 0xABCA and 0xFFF reaches 0xFFFF.
        case 3: return static_cast<uint16_t>((v << 4) | (v >> 8));
        default: return v;
        }
    };
    // A scale of 0 means that no component had a digit.
    if (scale == 0) return std::nullopt;
    return Color(s(r), s(g), s(b));
}

}  // namespace

std::optional<Color> Color::parseColor(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    if (bytes[0] == '#') {
        const size_t n = bytes.size() - 1;
        if (n != 3 && n != 6 && n != 9 && n != 12) return std::nullopt;
        const size_t w = n / 3;
        uint16_t v[3];
        for (size_t i = 0; i < 3; i++) {
            // Each component is read inside its own bounds: with two digits each, the second
            // covers bytes 3 and 4.
            size_t pos = 1 + i * w;
            v[i] = parseHex(bytes, 1 + i * w, 1 + (i + 1) * w, pos).value;
        }
        return makeColor(static_cast<int>(w), v[0], v[1], v[2]);
    }
    static const uint8_t prefix[4] = {'r', 'g', 'b', ':'};
    // The size test must come first, because the comparison reads four bytes.
    if (bytes.size() < 4 || !std::equal(prefix, prefix + 4, bytes.begin())) return std::nullopt;
    size_t pos = 4;
    // The three reads share pos, each starting where the last one stopped, so they must stay
    // separate statements in this order.
    const HexRead r = parseHex(bytes, 4, bytes.size(), pos);
    const HexRead g = parseHex(bytes, 4, bytes.size(), pos);
    const HexRead b = parseHex(bytes, 4, bytes.size(), pos);
    const int scale = std::max({r.digits, g.digits, b.digits});
    return makeColor(scale, r.value, g.value, b.value);
}

std::optional<Color> Color::parse(std::string_view text) {
    auto allHex = [](std::string_view s) {
        // An empty range passes this test, so the loop below checks for empty pieces itself. The
        // cast keeps bytes from 0x80 up from being negative.
        return std::all_of(s.begin(), s.end(), [](char c) { return hexDigit(static_cast<uint8_t>(c)) >= 0; });
    };
    if (text.starts_with("#")) {
        const std::string_view rest = text.substr(1);
        if ((rest.size() != 3 && rest.size() != 6 && rest.size() != 9 && rest.size() != 12) || !allHex(rest))
            return std::nullopt;
    } else if (text.starts_with("rgb:")) {
        std::string_view rest = text.substr(4);
        int pieces = 0;
        while (true) {
            const size_t slash = rest.find('/');
            const std::string_view piece = rest.substr(0, slash);
            if (piece.empty() || piece.size() > 4 || !allHex(piece)) return std::nullopt;
            pieces++;
            if (slash == std::string_view::npos) break;
            // After a trailing slash the rest is empty, so the next round rejects a text like
            // "rgb:1/2/3/".
            rest = rest.substr(slash + 1);
        }
        if (pieces != 3) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return parseColor(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace Tessaly

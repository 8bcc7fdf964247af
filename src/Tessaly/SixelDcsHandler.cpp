/*
 * Buffers the bytes of a Sixel graphics sequence and turns them into an RGBA bitmap once the
 * sequence ends. Decoding waits for unhook, because the bitmap's size is known only after all the
 * data has been walked. The same scan routine therefore runs twice over the buffer: first to
 * measure the extent, then, with the cursor back at the origin, to paint into pixels sized from
 * that measurement. Both passes share the cursor and extent fields, so they must step through the
 * data identically. The result goes to the terminal if it has a delegate.
 */
#include "Tessaly/SixelDcsHandler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Tessaly {

namespace {

// Numbers in the data saturate here; no side or count can need more.
constexpr int64_t kNumberCap = 1'000'000'000;

bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Digits past the cap are still consumed, so pos ends after the whole number and none of its tail
// is read as data.
int64_t readNumber(std::span<const uint8_t> data, size_t& pos) {
    int64_t v = 0;
    while (pos < data.size() && isDigit(data[pos])) {
        v = std::min<int64_t>(v * 10 + (data[pos] - '0'), kNumberCap);
        pos++;
    }
    return v;
}

}  // namespace

// Emptying the buffer here keeps an earlier sequence's bytes out of the next image; the sequence's
// own parameters are ignored.
void SixelDcsHandler::hook(std::span<const uint8_t>, std::span<const int>, uint8_t) { data_.clear(); }

void SixelDcsHandler::put(std::span<const uint8_t> data) { data_.insert(data_.end(), data.begin(), data.end()); }

// Integer division truncates: 50 becomes 12750 / 100 = 127.
uint8_t SixelDcsHandler::pctToByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 100) * 255 / 100); }

uint32_t SixelDcsHandler::sixelRgb(int64_t red, int64_t green, int64_t blue) {
    return (static_cast<uint32_t>(pctToByte(red)) << 24) | (static_cast<uint32_t>(pctToByte(green)) << 16) |
           (static_cast<uint32_t>(pctToByte(blue)) << 8) | 255u;
}

uint32_t SixelDcsHandler::sixelXrgb(int64_t red, int64_t green, int64_t blue) {
    return (static_cast<uint32_t>(pctToByte(red)) << 16) | (static_cast<uint32_t>(pctToByte(green)) << 8) |
           pctToByte(blue);
}

// Returns 0x00RRGGBB, so the caller has to shift it and add alpha. Inputs must already be in
// range.
uint32_t SixelDcsHandler::hls_to_rgb(int64_t hue, int64_t lum, int64_t sat) {
    if (sat == 0) {
        const uint32_t v = pctToByte(lum);
        return (v << 16) | (v << 8) | v;
    }
    // Sixel puts blue at hue 0, while the sectors below start at red. Hue 120 becomes 360 % 360 =
    // 0; with lum 50 and sat 100, mx is 100 and mn is 0, giving pure red.
    const int64_t h = (hue + 240) % 360;
    const double l = static_cast<double>(lum);
    const double e = (1.0 - std::fabs(2.0 * l / 100.0 - 1.0)) * static_cast<double>(sat) * 0.5;
    const double mx = l + e;
    const double mn = l - e;
    const double d = mx - mn;
    const double hd = static_cast<double>(h);
    double r = 0, g = 0, b = 0;
    switch (h / 60) {
    case 0: r = mx; g = mn + hd / 60.0 * d; b = mn; break;
    case 1: r = mn + (120.0 - hd) / 60.0 * d; g = mx; b = mn; break;
    case 2: r = mn; g = mx; b = mn + (hd - 120.0) / 60.0 * d; break;
    case 3: r = mn; g = mn + (240.0 - hd) / 60.0 * d; b = mx; break;
    case 4: r = mn + (hd - 240.0) / 60.0 * d; g = mn; b = mx; break;
    default: r = mx; g = mn; b = mn + (360.0 - hd) / 60.0 * d; break;
    }
    return sixelXrgb(static_cast<int64_t>(r), static_cast<int64_t>(g), static_cast<int64_t>(b));
}

// Skips at most one ';' before each number, so an empty field ends the list: "1;;2" yields just 1.
// An empty result means no number followed the '#'.
std::vector<int64_t> SixelDcsHandler::readParameters(size_t& pos) const {
    std::vector<int64_t> list;
    while (true) {
        if (pos < data_.size() && data_[pos] == ';' && pos + 1 < data_.size()) pos++;
        if (pos >= data_.size() || !isDigit(data_[pos])) break;
        list.push_back(readNumber(data_, pos));
    }
    return list;
}

// Runs only while painting, so redefining a register affects later sixels and leaves pixels
// already written alone.
void SixelDcsHandler::updatePaletteEntry(const std::vector<int64_t>& list) {
    if (list.size() < 5) return;
    const int64_t pc = list[0];
    if (list[1] == 2) {
        palette_[pc] = sixelRgb(list[2], list[3], list[4]);
    } else if (list[1] == 1) {
        palette_[pc] = (hls_to_rgb(std::clamp<int64_t>(list[2], 0, 360), std::clamp<int64_t>(list[3], 0, 100),
                                   std::clamp<int64_t>(list[4], 0, 100))
                        << 8) |
                       255u;
    }
}

// Consumes data up to the next '#' or the end and returns that position. A pending repeat count is
// local, so it does not carry across a colour change.
size_t SixelDcsHandler::scan(size_t pos, bool paint, uint32_t color) {
    int64_t repeat = 1;
    const size_t n = data_.size();
    while (pos < n) {
        const uint8_t b = data_[pos];
        if (b == poundChar) break;
        pos++;
        if (b == '-') {
            if (!paint) maxX_ = std::max(maxX_, x_);
            // Each '-' moves down one band of six rows; the cap keeps endless bands from
            // overflowing y_.
            y_ = std::min<int64_t>(y_ + 6, kNumberCap);
            x_ = 0;
        } else if (b == '$') {
            if (!paint) maxX_ = std::max(maxX_, x_);
            x_ = 0;
        } else if (b == '!') {
            if (pos < n && isDigit(data_[pos])) repeat = readNumber(data_, pos);
        } else if (b >= 63 && b <= 126) {
            // The low bit is the top row: '@' (64) gives 1, the top pixel alone, and '~' (126)
            // gives 63, all six.
            const int bits = b - 63;
            if (!paint) {
                if (repeat > 0) {
                    // Only set bits raise the height, so blank rows at the bottom add nothing.
                    for (int k = 0; k < 6; ++k)
                        if (bits & (1 << k)) maxY_ = std::max(maxY_, std::min<int64_t>(y_ + k + 1, maximumSide));
                    // Columns past the cap are never painted: the width stops there.
                    x_ = std::min<int64_t>(x_ + repeat, maximumSide);
                }
            } else if (repeat > 0) {
                // Clipping to the measured width, with the maxY_ test below, keeps writes inside
                // pixels_ and bounds the work for huge repeat counts.
                const int64_t count = std::min(repeat, std::max<int64_t>(0, maxX_ - x_));
                for (int64_t i = 0; i < count; ++i) {
                    for (int k = 0; k < 6; ++k) {
                        if (!(bits & (1 << k)) || y_ + k >= maxY_) continue;
                        // Rows are packed at four bytes a pixel: with width 10, row 2, column 3
                        // starts at (20 + 3) * 4 = 92.
                        const size_t o = static_cast<size_t>(((y_ + k) * maxX_ + x_ + i) * 4);
                        pixels_[o] = static_cast<uint8_t>(color >> 24);
                        pixels_[o + 1] = static_cast<uint8_t>(color >> 16);
                        pixels_[o + 2] = static_cast<uint8_t>(color >> 8);
                        pixels_[o + 3] = static_cast<uint8_t>(color);
                    }
                }
                x_ = std::min<int64_t>(x_ + repeat, maximumSide);
            }
            repeat = 1;
        }
    }
    return pos;
}

void SixelDcsHandler::unhook() {
    palette_.clear();
    x_ = y_ = maxX_ = maxY_ = 0;
    const size_t n = data_.size();
    // Decoding starts at the first '#'; data without one produces a 0 by 0 image.
    size_t start = 0;
    while (start < n && data_[start] != poundChar) start++;

    size_t pos = start;
    while (pos < n) {
        if (data_[pos] == poundChar) {
            pos++;
            // The paint pass stops at this same condition, so nothing unmeasured gets painted.
            if (readParameters(pos).empty()) break;
        } else {
            const size_t next = scan(pos, false, 0);
            if (next == pos) break;
            pos = next;
        }
    }
    // scan records the width only at '-' or '$', so a last line without either is counted through
    // x_.
    maxX_ = std::min(std::max(maxX_, x_), maximumSide);
    maxY_ = std::min(maxY_, maximumSide);
    // Zero fill leaves unpainted pixels fully transparent.
    pixels_.assign(static_cast<size_t>(maxX_ * maxY_ * 4), 0);

    x_ = y_ = 0;
    pos = start;
    int64_t reg = 0;
    const auto& ansi = terminal_.defaultAnsiColors();
    while (pos < n) {
        if (data_[pos] == poundChar) {
            pos++;
            const auto list = readParameters(pos);
            if (list.empty()) break;
            reg = list[0];
            if (list.size() >= 5) updatePaletteEntry(list);
        } else {
            uint32_t color = 0;
            // Colours defined in the data win over the terminal's defaults. A register found in
            // neither paints 0, which is transparent.
            if (auto it = palette_.find(reg); it != palette_.end()) {
                color = it->second;
            } else if (reg < static_cast<int64_t>(ansi.size()) && ansi[static_cast<size_t>(reg)]) {
                const Color& c = *ansi[static_cast<size_t>(reg)];
                color = (static_cast<uint32_t>(c.red >> 8) << 24) | (static_cast<uint32_t>(c.green >> 8) << 16) |
                        (static_cast<uint32_t>(c.blue >> 8) << 8) | 255u;
            }
            const size_t next = scan(pos, true, color);
            if (next == pos) break;
            pos = next;
        }
    }
    if (terminal_.hasDelegate())
        terminal_.createImageFromBitmap(pixels_, static_cast<int>(maxX_), static_cast<int>(maxY_));
}

}  // namespace Tessaly

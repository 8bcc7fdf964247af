/*
 * Decodes sixel text into an RGBA bitmap by walking it twice with the same code: the first walk
 * measures the extent, the second paints into a buffer allocated from that measurement. Both have
 * to interpret the data alike, because the measured width is the row stride for painting. Colour
 * registers are defined and looked up only in the painting walk. The helpers at the end turn
 * percentages, or hue, lightness and saturation, into packed colour values. Limits on side length,
 * bitmap bytes and painted pixels bound the memory and time one string can take.
 */
#include "Tessaly/graphics/SixelDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <array>
#include <map>
#include <new>

namespace Tessaly {

namespace {

constexpr uint8_t colorIntroducer = '#';
constexpr size_t registerNumbersUsed = 5;  // Pc;Pu;Px;Py;Pz, the rest ignored

bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// The numbers after a '#': only the first five matter, however many follow.
struct ParameterList {
    std::array<int64_t, registerNumbersUsed> numbers{};
    size_t count = 0;
};

// Serves for one decode: run() expects the position, extent and palette in their initial state.
// The colour list is held by reference and has to outlive the object.
class Decoder {
public:
    Decoder(std::span<const uint8_t> data, const std::vector<ColorRef>& defaultColors)
        : data_(data), defaultColors_(defaultColors) {}

    SixelBitmap run() {
        size_t start = 0;
        while (start < data_.size() && data_[start] != colorIntroducer) ++start;
        // Everything before the first '#', raster attributes included, is
        // skipped: the size comes from the sixel data only.
        pass(start, false);
        // The measuring walk records a line's width at '-' or '$', so a last line that ends with
        // the data is counted here.
        maxX_ = std::max(maxX_, x_);
        // Cuts the height so that width times height times 4 stays within the byte limit; the
        // width is kept. The test avoids dividing by zero when no sixel moved the position.
        if (maxX_ > 0) maxY_ = std::min(maxY_, SixelDecoder::maximumBitmapBytes / 4 / maxX_);

        SixelBitmap bitmap;
        const size_t bytes = static_cast<size_t>(maxX_) * static_cast<size_t>(maxY_) * 4;
        try {
            // Zero bytes mean transparent, so pixels that no sixel sets stay see-through.
            pixels_.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            return bitmap;  // no room: the image is dropped
        }
        x_ = 0;
        y_ = 0;
        // Converters paint each pixel once; a string that paints the same
        // pixels over and over (a repeat and a '$', again and again) would
        // keep the terminal busy for minutes, so painting stops here.
        paintBudget_ = (static_cast<int64_t>(bytes / 4) + 65536) * SixelDecoder::maximumOverdraw;
        pass(start, true);
        bitmap.pixels = std::move(pixels_);
        bitmap.width = static_cast<int>(maxX_);
        bitmap.height = static_cast<int>(maxY_);
        return bitmap;
    }

private:
    void pass(size_t pos, bool painting) {
        // Both walks begin with register 0 and depend on the caller to reset the position between
        // them.
        currentRegister_ = 0;
        while (pos < data_.size()) {
            if (data_[pos] == colorIntroducer) {
                ++pos;
                ParameterList list = readParameters(pos);
                // A '#' with no number after it ends the walk. Both walks stop there, so the
                // measured size still matches what is painted.
                if (list.count == 0) return;
                if (painting) selectRegister(list);
            } else {
                const size_t before = pos;
                pos = scan(pos, painting);
                // The budget goes below zero only while painting; the bitmap then keeps what has
                // been painted so far.
                if (pos == before || paintBudget_ < 0) return;
            }
        }
    }

    // Moves pos past what it reads. The list ends where no digit follows an optional ';', so
    // "#2;1;30;50;100" gives five numbers and "#2" gives one.
    ParameterList readParameters(size_t& pos) const {
        ParameterList list;
        for (;;) {
            if (pos < data_.size() && data_[pos] == ';' && pos + 1 < data_.size()) ++pos;
            if (pos >= data_.size() || !isDigit(data_[pos])) break;
            const int64_t value = readNumber(pos);
            if (list.count < registerNumbersUsed) list.numbers[list.count] = value;
            ++list.count;
        }
        return list;
    }

    int64_t readNumber(size_t& pos) const {
        int64_t value = 0;
        while (pos < data_.size() && isDigit(data_[pos])) {
            // Capping after each digit keeps a long row of digits from overflowing.
            value = std::min(value * 10 + (data_[pos] - '0'), SixelDecoder::maximumNumber);
            ++pos;
        }
        return value;
    }

    // Fewer than five numbers only select a register; five or more also define its colour when the
    // second is 1 or 2. A redefinition affects later sixels only, as pixels already painted hold
    // colours and not register numbers.
    void selectRegister(const ParameterList& list) {
        currentRegister_ = list.numbers[0];
        if (list.count < registerNumbersUsed) return;
        const int64_t space = list.numbers[1];
        const int64_t px = list.numbers[2], py = list.numbers[3], pz = list.numbers[4];
        if (space == 2) {
            palette_[currentRegister_] = SixelDecoder::sixelRgb(px, py, pz);
        } else if (space == 1) {
            palette_[currentRegister_] =
                SixelDecoder::hlsToRgb(std::clamp<int64_t>(px, 0, 360), std::clamp<int64_t>(py, 0, 100),
                                       std::clamp<int64_t>(pz, 0, 100)) << 8 |
                0xFF;
        }
    }

    // A colour defined in the string wins over the default list. A register found in neither gives
    // 0, so its sixels write transparent pixels. Default channels have 16 bits, of which the upper
    // 8 are kept.
    uint32_t runColor() const {
        if (auto it = palette_.find(currentRegister_); it != palette_.end()) return it->second;
        if (currentRegister_ < static_cast<int64_t>(defaultColors_.size())) {
            const Color& c = *defaultColors_[static_cast<size_t>(currentRegister_)];
            return static_cast<uint32_t>(c.red >> 8) << 24 | static_cast<uint32_t>(c.green >> 8) << 16 |
                   static_cast<uint32_t>(c.blue >> 8) << 8 | 0xFF;
        }
        return 0;
    }

    // Sixel data up to the next '#' (left unread) or the end. Coordinates
    // saturate at the largest side, so past it nothing widens, grows or paints.
    size_t scan(size_t pos, bool painting) {
        // One lookup is enough, since a register can change only at a '#', which ends the scan.
        const uint32_t color = painting ? runColor() : 0;
        const uint8_t rgba[4] = {static_cast<uint8_t>(color >> 24), static_cast<uint8_t>(color >> 16),
                                 static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color)};
        int64_t repeat = 1;
        while (pos < data_.size()) {
            const uint8_t b = data_[pos];
            if (b == colorIntroducer) break;
            ++pos;
            if (b == '-') {
                // Each sixel line is six pixels high. The width is not touched while painting,
                // because it is the row stride of the buffer.
                y_ = std::min(y_ + 6, SixelDecoder::maximumSide);
                if (!painting) maxX_ = std::max(maxX_, x_);
                x_ = 0;
            } else if (b == '$') {
                if (!painting) maxX_ = std::max(maxX_, x_);
                x_ = 0;
            } else if (b == '!') {
                // The count holds for the next sixel character and then returns to 1. A count of 0
                // makes that character neither paint nor advance.
                if (pos < data_.size() && isDigit(data_[pos]))
                    repeat = std::min(readNumber(pos), SixelDecoder::maximumSide);
            } else if (b >= 63 && b <= 126) {
                // The character minus 63 is a column of six pixels, lowest bit on top: '@' sets
                // only the top one, '~' all six, and '?' none, though it still advances.
                const unsigned bits = b - 63u;
                if (repeat > 0) {
                    if (painting) {
                        paint(bits, repeat, rgba);
                        if (paintBudget_ < 0) break;
                    } else if (bits != 0) {
                        // The lowest set pixel decides the height: 'D' is binary 101, so its
                        // highest bit is 2, and on the second line, where y_ is 6, the height
                        // becomes at least 9.
                        const int64_t highest = 31 - __builtin_clz(bits);
                        maxY_ = std::max(maxY_, std::min(y_ + highest + 1, SixelDecoder::maximumSide));
                    }
                    x_ = std::min(x_ + repeat, SixelDecoder::maximumSide);
                }
                repeat = 1;
            }
        }
        return pos;
    }

    void paint(unsigned bits, int64_t repeat, const uint8_t (&rgba)[4]) {
        // Clips the run to the right edge; at the saturated position nothing is left to paint.
        const int64_t count = std::min(repeat, maxX_ - x_);
        if (count <= 0 || bits == 0) return;
        // The charge is the number of pixels set: a repeat of 10 with all six bits costs 60. A run
        // that would overdraw the budget is not painted at all.
        paintBudget_ -= count * __builtin_popcount(bits);
        if (paintBudget_ < 0) return;
        // Whole pixels: one 32-bit word of the bytes in order, stored count times.
        uint32_t word;
        std::memcpy(&word, rgba, 4);
        // The height test matters when run() has cut the height to the byte limit: rows below it
        // have no storage.
        for (int64_t k = 0; k < 6 && y_ + k < maxY_; ++k) {
            if (!(bits & (1u << k))) continue;
            uint8_t* p = pixels_.data() + (static_cast<size_t>(y_ + k) * static_cast<size_t>(maxX_) +
                                           static_cast<size_t>(x_)) * 4;
            if (count == 1) {
                std::memcpy(p, &word, 4);
                continue;
            }
            for (int64_t i = 0; i < count; ++i) std::memcpy(p + i * 4, &word, 4);
        }
    }

    std::span<const uint8_t> data_;
    const std::vector<ColorRef>& defaultColors_;
    // Colours are packed as red, green, blue, alpha from the highest byte down.
    std::map<int64_t, uint32_t> palette_;
    std::vector<uint8_t> pixels_;
    int64_t currentRegister_ = 0;
    int64_t x_ = 0;
    // The top pixel row of the current sixel line.
    int64_t y_ = 0;
    // Width and height found by the measuring walk, one past the last column and row; fixed while
    // painting.
    int64_t maxX_ = 0;
    int64_t maxY_ = 0;
    int64_t paintBudget_ = 0;
};

}  // namespace

SixelBitmap SixelDecoder::decode(std::span<const uint8_t> data, const std::vector<ColorRef>& defaultColors) {
    return Decoder(data, defaultColors).run();
}

// Out-of-range percentages are clamped and the result is rounded down: 50 gives 127.
uint8_t SixelDecoder::pctToByte(int64_t value) {
    return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 100) * 255 / 100);
}

// Adds full opacity below the three channels: 100, 0, 0 gives 0xFF0000FF.
uint32_t SixelDecoder::sixelRgb(int64_t red, int64_t green, int64_t blue) {
    return sixelXrgb(red, green, blue) << 8 | 0xFF;
}

uint32_t SixelDecoder::sixelXrgb(int64_t red, int64_t green, int64_t blue) {
    return static_cast<uint32_t>(pctToByte(red)) << 16 | static_cast<uint32_t>(pctToByte(green)) << 8 |
           pctToByte(blue);
}

// Returns red, green and blue in the low 24 bits without alpha, which selectRegister adds. Inputs
// are clamped here too, so callers may pass any values.
uint32_t SixelDecoder::hlsToRgb(int64_t hue, int64_t lum, int64_t sat) {
    hue = std::clamp<int64_t>(hue, 0, 360);
    lum = std::clamp<int64_t>(lum, 0, 100);
    sat = std::clamp<int64_t>(sat, 0, 100);
    if (sat == 0) {
        const int64_t v = lum;
        return sixelXrgb(v, v, v);
    }
    // Sixel hues start at blue, while the cases below start at red, hence the turn by 240 degrees:
    // hue 0 becomes 240 (blue), 120 becomes 0 (red) and 240 becomes 120 (green). The remainder
    // makes 360 equal to 0.
    const double h = static_cast<double>((hue + 240) % 360);
    const double l = static_cast<double>(lum);
    // Half the spread between the strongest and weakest channel, in percent. Lightness 50 with
    // saturation 100 gives 50, so the channels span 0 to 100; lightness 75 gives 25, so they span
    // 50 to 100.
    const double e = (1.0 - std::fabs(2.0 * l / 100.0 - 1.0)) * static_cast<double>(sat) * 0.5;
    const double max = l + e, min = l - e, d = max - min;
    double r = 0, g = 0, b = 0;
    // In each 60-degree sector one channel is at the maximum, one at the minimum, and the third
    // moves linearly between them.
    switch (static_cast<int>(h) / 60) {
    case 0: r = max, g = min + h / 60 * d, b = min; break;
    case 1: r = min + (120 - h) / 60 * d, g = max, b = min; break;
    case 2: r = min, g = max, b = min + (h - 120) / 60 * d; break;
    case 3: r = min, g = min + (240 - h) / 60 * d, b = max; break;
    case 4: r = min + (h - 240) / 60 * d, g = min, b = max; break;
    default: r = max, g = min, b = min + (360 - h) / 60 * d; break;
    }
    return sixelXrgb(static_cast<int64_t>(r), static_cast<int64_t>(g), static_cast<int64_t>(b));
}

}  // namespace Tessaly

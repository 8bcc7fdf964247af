/*
 * Packs glyph bitmaps into a square texture and keeps an equal copy in memory. ensureRegion finds
 * room through reserve, growing the square or, failing that, emptying it; write then fills the
 * region in the memory copy and uploads it with its border. Growth leaves earlier regions where
 * they were, while a reset voids them all, so callers check didReset() and size() after each
 * ensureRegion. size_, data_ and texture_ have to change together, because pixel() and uploadRect
 * take their offsets and row length from size_.
 */
#include "TessalyView/gpu/GlyphAtlas.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "VelmarPlatform/SystemLog.h"

namespace TessalyView {

namespace {
const VelmarPlatform::SystemLog& atlasLog() {
    static const VelmarPlatform::SystemLog log("Tessaly", "MetalAtlas");
    return log;
}

// An optional sign and digits only, within 64 bits.
std::optional<int64_t> wholeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Rejects a lone sign and a second one: "+-5" leaves "-5" here, which is not all digits.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a minus but not a plus; parse the sign ourselves.
    std::string signedText = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // A number beyond 64 bits, such as 9223372036854775808, ends here as none.
    if (ec != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}
}  // namespace

const char* name(GlyphAtlasFormat format) { return format == GlyphAtlasFormat::bgra ? "bgra" : "grayscale"; }

int64_t GlyphAtlas::recommendedMaxSize(const AtlasDevice& device, GlyphAtlasFormat format) {
    return recommendedMaxSize(device, format, std::getenv("TESSALY_ATLAS_MAX"));
}

// Null or unparsable text takes the default. A parsed value is raised to 256 and capped by device
// family, so "100" gives 256 and "20000" gives 8192 on a device whose limit is 8192.
int64_t GlyphAtlas::recommendedMaxSize(const AtlasDevice& device, GlyphAtlasFormat format, const char* value) {
    int64_t deviceMax = device.maxTextureSize();
    int64_t result;
    if (auto v = value ? wholeNumber(value) : std::nullopt) {
        // A device that takes 16384-pixel textures counts as the larger family.
        result = std::min(std::max(*v, int64_t{256}), deviceMax >= 16384 ? int64_t{16384} : int64_t{8192});
    } else {
        // Both defaults come to 64 MiB: 4096 x 4096 at 4 bytes, 8192 x 8192 at 1 byte.
        result = format == GlyphAtlasFormat::bgra ? 4096 : 8192;
    }
    return std::min(result, deviceMax);
}

std::unique_ptr<GlyphAtlas> GlyphAtlas::make(AtlasDevice& device, int64_t size, int64_t maxSize,
                                             GlyphAtlasFormat format) {
    // The floor of 256 wins over maxSize, which is then raised to match: size 1024 with maxSize
    // 128 gives 256 for both.
    int64_t s = std::max(int64_t{256}, std::min(size, maxSize));
    auto texture = device.makeTexture(format, s);
    if (!texture) return nullptr;
    return std::make_unique<GlyphAtlas>(device, format, s, std::max(maxSize, s), std::move(texture));
}

GlyphAtlas::GlyphAtlas(AtlasDevice& device, GlyphAtlasFormat format, int64_t size, int64_t maxSize,
                       std::unique_ptr<AtlasTexture> texture)
    : device_(device),
      format_(format),
      bytesPerPixel_(format == GlyphAtlasFormat::bgra ? 4 : 1),
      maxSize_(maxSize),
      size_(size),
      texture_(std::move(texture)),
      data_(static_cast<size_t>(size * size * bytesPerPixel_), 0) {}

std::optional<GlyphAtlas::Place> GlyphAtlas::reserve(int64_t width, int64_t height) {
    if (size_ < width || size_ < height) return std::nullopt;
    // At size 256 with nextX_ 250, a box 10 wide would end at 260, so a new shelf opens below the
    // tallest box of this one. The old shelf stays closed even when the height test then fails;
    // ensureRegion works out its growth from that nextY_.
    if (nextX_ + width > size_) {
        nextY_ += rowHeight_;
        nextX_ = 0;
        rowHeight_ = 0;
    }
    if (nextY_ + height > size_) return std::nullopt;
    Place place{nextX_, nextY_};
    nextX_ += width;
    rowHeight_ = std::max(rowHeight_, height);
    return place;
}

std::optional<AtlasRegion> GlyphAtlas::ensureRegion(int64_t w, int64_t h) {
    // The flag describes the latest call only, so read it before asking for another region.
    didReset_ = false;
    if (w < 1 || h < 1) return std::nullopt;
    const int64_t pw = w + 2, ph = h + 2;
    // The reserved box includes the border: an 8 x 10 glyph takes 10 x 12, and a box at (0, 0)
    // yields a region at (1, 1).
    auto region = [&](Place p) { return AtlasRegion{p.x + 1, p.y + 1, w, h}; };
    if (auto p = reserve(pw, ph)) return region(*p);
    if (frozen) {
        if (!loggedFrozenMiss_) {
            loggedFrozenMiss_ = true;
            atlasLog().fault(
                fmt::format("glyph atlas ({}) frozen and full; glyphs will be skipped this frame", name(format_)));
        }
        return std::nullopt;
    }
    // A glyph too big for the largest atlas is turned away before the reset below, which would
    // drop every other glyph for nothing.
    if (maxSize_ < pw || maxSize_ < ph) return std::nullopt;
    int64_t t = size_;
    while (t < maxSize_) {
        // After a failed reserve one of these tests is false at the current size, so t doubles at
        // least once. With size 256, nextY_ 240 and ph 20, 260 rows are needed and t becomes 512.
        if (t >= std::max(pw, ph) && t >= nextY_ + ph) break;
        t *= 2;
    }
    t = std::min(t, maxSize_);
    if (size_ < t && grow(t)) {
        if (auto p = reserve(pw, ph)) return region(*p);
    }
    if (!loggedResetOverflow_) {
        loggedResetOverflow_ = true;
        atlasLog().error(fmt::format("glyph atlas ({}) reset at size {}: glyph working set exceeds capacity",
                                     name(format_), size_));
    }
    reset();
    didReset_ = true;
    // This can still fail when growth did not succeed and the box is larger than the present side;
    // didReset_ stays true then.
    if (auto p = reserve(pw, ph)) return region(*p);
    return std::nullopt;
}

bool GlyphAtlas::grow(int64_t n) {
    if (n <= size_) return false;
    // The texture comes first, so a failed allocation leaves the atlas as it was.
    auto texture = device_.makeTexture(format_, n);
    if (!texture) {
        atlasLog().error(fmt::format("glyph atlas ({}) grow to {} failed: texture allocation", name(format_), n));
        return false;
    }
    atlasLog().info(fmt::format("glyph atlas ({}) grow: {} -> {}", name(format_), size_, n));
    std::vector<uint8_t> grown(static_cast<size_t>(n * n * bytesPerPixel_), 0);
    // Rows lie further apart in the larger square, so each is copied on its own; glyphs keep their
    // x and y.
    const size_t oldStride = static_cast<size_t>(size_ * bytesPerPixel_);
    for (int64_t row = 0; row < size_; ++row)
        std::memcpy(grown.data() + row * n * bytesPerPixel_, data_.data() + row * oldStride, oldStride);
    size_ = n;
    data_ = std::move(grown);
    texture_ = std::move(texture);
    // Each new size may log either message once more.
    loggedFrozenMiss_ = loggedResetOverflow_ = false;
    uploadRect(0, 0, n, n);
    return true;
}

void GlyphAtlas::reset() {
    nextX_ = nextY_ = rowHeight_ = 0;
    std::fill(data_.begin(), data_.end(), 0);
    uploadRect(0, 0, size_, size_);
}

void GlyphAtlas::uploadRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    texture_->upload(x0, y0, x1 - x0, y1 - y0, pixel(x0, y0), size_);
}

void GlyphAtlas::write(const AtlasRegion& r, const uint8_t* pixels, int64_t width, int64_t height) {
    // A mismatched or out-of-range region is ignored without an upload.
    if (r.width != width || r.height != height || !pixels) return;
    if (r.x < 0 || r.y < 0 || r.x + r.width > size_ || r.y + r.height > size_) return;
    const int bpp = bytesPerPixel_;
    for (int64_t i = 0; i < r.height; ++i) {
        // The region's first row holds the bitmap's bottom row.
        const uint8_t* src = pixels + (height - 1 - i) * width * 4;
        uint8_t* dst = pixel(r.x, r.y + i);
        if (format_ == GlyphAtlasFormat::grayscale) {
            // Coverage is the alpha byte, the fourth of each pixel.
            for (int64_t c = 0; c < r.width; ++c) dst[c] = src[c * 4 + 3];
        } else {
            std::memcpy(dst, src, static_cast<size_t>(r.width * 4));
        }
    }
    const size_t rowBytes = static_cast<size_t>(r.width * bpp);
    if (r.y >= 1) std::memcpy(pixel(r.x, r.y - 1), pixel(r.x, r.y), rowBytes);
    if (r.y + r.height < size_) std::memcpy(pixel(r.x, r.y + r.height), pixel(r.x, r.y + r.height - 1), rowBytes);
    // The rows above and below are already filled, so running the side columns over them too sets
    // the corners. A region at y 1 with height 10 covers rows 0 to 11.
    const int64_t top = std::max(r.y - 1, int64_t{0}), bottom = std::min(r.y + r.height + 1, size_);
    for (int64_t row = top; row < bottom; ++row) {
        if (r.x >= 1) std::memcpy(pixel(r.x - 1, row), pixel(r.x, row), static_cast<size_t>(bpp));
        if (r.x + r.width < size_)
            std::memcpy(pixel(r.x + r.width, row), pixel(r.x + r.width - 1, row), static_cast<size_t>(bpp));
    }
    uploadRect(std::max(r.x - 1, int64_t{0}), top, std::min(r.x + r.width + 1, size_), bottom);
}

}  // namespace TessalyView

#pragma once
// A square glyph texture per pixel format, packed on shelves as glyphs are
// first needed. It keeps a CPU copy of the whole texture (growth is then a
// memory copy, not a read-back) and uploads only the rectangles that change.
// Every glyph gets a one-pixel border repeating its edge, so linear filtering
// never samples a neighbour. Free of Qt: the texture is an interface.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace TessalyView {

enum class GlyphAtlasFormat { grayscale, bgra };
const char* name(GlyphAtlasFormat format);

// Glyph pixels without the border; row 0 is the texture's first row.
struct AtlasRegion {
    int64_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const AtlasRegion&) const = default;
};

class AtlasTexture {
public:
    virtual ~AtlasTexture() = default;
    // Copies the rectangle from `pixels`, whose first byte is the rectangle's
    // top-left pixel and whose rows are `rowLength` pixels apart.
    virtual void upload(int64_t x, int64_t y, int64_t width, int64_t height, const uint8_t* pixels,
                        int64_t rowLength) = 0;
};

class AtlasDevice {
public:
    virtual ~AtlasDevice() = default;
    // A new texture is all zero; none when it cannot be made.
    virtual std::unique_ptr<AtlasTexture> makeTexture(GlyphAtlasFormat format, int64_t size) = 0;
    virtual int64_t maxTextureSize() const = 0;
};

class GlyphAtlas {
public:
    // TESSALY_ATLAS_MAX when it is a whole decimal number, else the format's default.
    static int64_t recommendedMaxSize(const AtlasDevice& device, GlyphAtlasFormat format);
    static int64_t recommendedMaxSize(const AtlasDevice& device, GlyphAtlasFormat format, const char* environmentValue);

    static std::unique_ptr<GlyphAtlas> make(AtlasDevice& device, int64_t size, int64_t maxSize, GlyphAtlasFormat format);

    // May grow or empty the atlas; didReset() tells which.
    std::optional<AtlasRegion> ensureRegion(int64_t width, int64_t height);
    // `pixels` are 4 bytes a pixel (B, G, R, A), top row first.
    void write(const AtlasRegion& region, const uint8_t* pixels, int64_t width, int64_t height);

    AtlasTexture& texture() const { return *texture_; }
    int64_t size() const { return size_; }
    int64_t maxSize() const { return maxSize_; }
    bool didReset() const { return didReset_; }
    GlyphAtlasFormat format() const { return format_; }
    int bytesPerPixel() const { return bytesPerPixel_; }
    const std::vector<uint8_t>& data() const { return data_; }
    // Set by the frame build for its last pass: no growth and no emptying.
    bool frozen = false;

    GlyphAtlas(AtlasDevice& device, GlyphAtlasFormat format, int64_t size, int64_t maxSize,
               std::unique_ptr<AtlasTexture> texture);

private:
    struct Place {
        int64_t x, y;
    };
    std::optional<Place> reserve(int64_t width, int64_t height);
    bool grow(int64_t to);
    void reset();
    void uploadRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1);
    uint8_t* pixel(int64_t x, int64_t y) { return data_.data() + (y * size_ + x) * bytesPerPixel_; }

    AtlasDevice& device_;
    const GlyphAtlasFormat format_;
    const int bytesPerPixel_;
    int64_t maxSize_;
    int64_t size_;
    std::unique_ptr<AtlasTexture> texture_;
    std::vector<uint8_t> data_;
    int64_t nextX_ = 0, nextY_ = 0, rowHeight_ = 0;
    bool didReset_ = false;
    bool loggedFrozenMiss_ = false, loggedResetOverflow_ = false;
};

}  // namespace TessalyView

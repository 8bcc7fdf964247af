#pragma once
// The renderer's glyphs: each glyph of a pixel-sized face rasterized once,
// packed into the coverage or the colour atlas, and remembered until an atlas
// empties itself. Row data built from atlas coordinates goes stale when an
// atlas grows or empties; the store raises a flag for the frame build.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "TessalyView/TextRendering.h"
#include "TessalyView/gpu/GlyphAtlas.h"
#include "TessalyView/gpu/GlyphRasterizer.h"

namespace TessalyView {

enum class GlyphAtlasKind { grayscale, color };

// A glyph of a face: the face's identity (file, index and size), not its
// family name, which two installed fonts can share.
struct GlyphKey {
    uint64_t face = 0;
    uint32_t glyph = 0;
    auto operator<=>(const GlyphKey&) const = default;
};

struct GlyphEntry {
    AtlasRegion region;
    double width = 0, height = 0;
    double bearingX = 0, bearingY = 0;
    bool isColor = false;
    GlyphAtlasKind atlasKind = GlyphAtlasKind::grayscale;
};

class GlyphStore {
public:
    GlyphStore(std::unique_ptr<GlyphAtlas> grayscale, std::unique_ptr<GlyphAtlas> color)
        : grayscale_(std::move(grayscale)), color_(std::move(color)) {}

    // `face` is at the drawable's pixel size. Blank glyphs and glyphs that
    // find no room give none and are not remembered.
    std::optional<GlyphEntry> glyphEntry(const Face& face, uint32_t glyph);
    // Copied from the view at every frame; a change drops every glyph drawn
    // with the old setting (the atlases keep their pixels).
    void setFontSmoothing(bool enabled);

    // Called after every region request with the atlas's side before it.
    void handleAtlasChange(const GlyphAtlas& atlas, int64_t previousSize);

    GlyphAtlas& atlas(GlyphAtlasKind kind) { return kind == GlyphAtlasKind::color ? *color_ : *grayscale_; }
    size_t cachedGlyphCount() const { return glyphCache_.size(); }
    // Set when cached rows hold stale atlas coordinates; the frame build clears it.
    bool atlasInvalidatedDuringBuild = false;
    // Raised with the flag above; the row cache empties itself when it differs.
    uint64_t rowCacheGeneration() const { return rowCacheGeneration_; }
    // Raised when an atlas empties itself: every region handed out is gone.
    uint64_t resetCount() const { return resetCount_; }

private:
    void invalidateRows();
    std::unique_ptr<GlyphAtlas> grayscale_, color_;
    GlyphRasterizer rasterizer_;
    std::map<GlyphKey, GlyphEntry> glyphCache_;
    uint64_t rowCacheGeneration_ = 0;
    uint64_t resetCount_ = 0;
};

// Shaped runs by face and text, first in first out beyond 2048 entries.
class ShaperCache {
public:
    static constexpr size_t maxEntries = 2048;
    // One run of one face, left to right forced, through the CPU path's shaping.
    std::shared_ptr<const ShapedLine> shape(const std::u16string& text, const AttributesPtr& attributes);
    size_t size() const { return cache_.size(); }
    bool contains(uint64_t face, const std::u16string& text) const { return cache_.contains({face, text}); }

private:
    using Key = std::pair<uint64_t, std::u16string>;
    std::map<Key, std::shared_ptr<const ShapedLine>> cache_;
    std::deque<Key> order_;
};

}  // namespace TessalyView

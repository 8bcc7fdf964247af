/*
 * Turns a face and glyph number into a place in an atlas, and text into a shaped line, remembering
 * both. On a miss glyphEntry rasterizes, picks the atlas by colour, reserves, writes and caches.
 * Any change that makes row data stale goes through invalidateRows, which moves the generation and
 * the flag together.
 */
#include "TessalyView/gpu/GlyphStore.h"

namespace TessalyView {

std::optional<GlyphEntry> GlyphStore::glyphEntry(const Face& face, uint32_t glyph) {
    const GlyphKey key{face.serial(), glyph};
    if (auto hit = glyphCache_.find(key); hit != glyphCache_.end()) return hit->second;
    auto bitmap = rasterizer_.rasterize(face, glyph);
    if (!bitmap) return std::nullopt;
    GlyphAtlas& target = bitmap->isColor ? *color_ : *grayscale_;
    const int64_t previous = target.size();
    auto region = target.ensureRegion(bitmap->width, bitmap->height);
    // Runs before the region is tested, since a request that fails may still have emptied the
    // atlas, and before the new entry is cached, since a reset clears the cache.
    handleAtlasChange(target, previous);
    if (!region) return std::nullopt;
    target.write(*region, bitmap->pixels.data(), bitmap->width, bitmap->height);
    GlyphEntry entry{*region,
                     double(bitmap->width),
                     double(bitmap->height),
                     bitmap->bearingX,
                     bitmap->bearingY,
                     bitmap->isColor,
                     bitmap->isColor ? GlyphAtlasKind::color : GlyphAtlasKind::grayscale};
    glyphCache_[key] = entry;
    return entry;
}

void GlyphStore::setFontSmoothing(bool enabled) {
    if (rasterizer_.fontSmoothing == enabled) return;
    rasterizer_.fontSmoothing = enabled;
    // The key does not hold the setting: without this the screen would mix
    // both renderings until an atlas happened to empty itself.
    glyphCache_.clear();
    invalidateRows();
}

void GlyphStore::handleAtlasChange(const GlyphAtlas& atlas, int64_t previousSize) {
    if (atlas.didReset()) {
        ++resetCount_;
        // One map serves both atlases, so glyphs in the other one are also drawn and packed again.
        glyphCache_.clear();
        invalidateRows();
    } else if (atlas.size() != previousSize) {
        // Regions stay valid; normalised coordinates in cached rows do not.
        invalidateRows();
    }
}

void GlyphStore::invalidateRows() {
    ++rowCacheGeneration_;
    atlasInvalidatedDuringBuild = true;
}

std::shared_ptr<const ShapedLine> ShaperCache::shape(const std::u16string& text, const AttributesPtr& attributes) {
    if (text.empty() || !attributes || !attributes->font) return nullptr;
    Key key{attributes->font->serial(), text};
    if (auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
    AttributedString string;
    // The override goes on a copy; the caller's attributes are shared.
    auto forced = std::make_shared<TextAttributes>(*attributes);
    forced->leftToRightOverride = true;
    string.append(text, forced);
    auto shaped = std::make_shared<const ShapedLine>(shapeLine(string));
    // Keys are added on a miss only, so order_ and cache_ hold the same keys. Hits do not move a
    // key back.
    order_.push_back(key);
    cache_[key] = shaped;
    while (order_.size() > maxEntries) {
        cache_.erase(order_.front());
        order_.pop_front();
    }
    return shaped;
}

}  // namespace TessalyView

/*
 * Turns the visible rows of a terminal into vertex and cell lists for the GPU, in device pixels
 * with y growing upward from the view's lower edge. buildFrameDrawData is the way in: it repeats
 * buildDrawDataPass until a pass leaves the glyph atlases unchanged. A pass takes each row's
 * scanned and shaped text from rowText, hands it to buildRowDrawData, and adds the cursor last.
 * Rows, procedural glyphs and the cursor share the store's atlases, so a glyph added late can
 * spoil coordinates written earlier. Finished rows and their text are cached apart, because text
 * survives a scroll and finished geometry does not.
 */
#include "TessalyView/gpu/GlTerminalRenderer.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "Tessaly/Terminal.h"
#include "Tessaly/bidi/TerminalBidi.h"
#include "Tessaly/graphics/KittyGraphics.h"
#include "Tessaly/graphics/KittyGraphicsState.h"
#include "Tessaly/screen/Buffer.h"
#include "Tessaly/unicode/UnicodeUtil.h"
#include "TessalyView/CaretView.h"
#include "TessalyView/ProceduralGlyphs.h"
#include "TessalyView/TerminalTextHookState.h"
#include "TessalyView/TerminalView.h"
#include "VelmarPlatform/SystemLog.h"

namespace TessalyView {

namespace {

using Mode = Tessaly::BufferLine::RenderLineMode;

// Halves go away from zero whatever the current rounding mode: 8.5 gives 9 and -8.5 gives -9.
int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

// Device pixels with y upward, so minY is the lower edge.
struct ClipRect {
    float minX, minY, maxX, maxY;
};

// The corner (x0, y0) carries (u0, v0) and (x1, y1) carries (u1, v1), so v0 belongs to the lower
// edge.
struct Quad {
    float x0, y0, x1, y1, u0, v0, u1, v1;
};

// Rows of doubled modes are stretched from a pivot and cut back to their row.
struct RowTransform {
    // In single mode the pivot is unused and `rect` just orders the corners.
    Mode mode = Mode::single;
    double pivot = 0;
    // Set for the two double-height modes; without it the clip functions return their input
    // unchanged.
    std::optional<ClipRect> clip;

    // Stretches x from the view's left edge, so a cell at 50..60 lands on 100..120. Double-height
    // rows also stretch y from the pivot: a top row at 100..120 with its pivot at 120 becomes
    // 80..120, and the clip then keeps 100..120, the upper half of the enlarged text. The result
    // is ordered minX, minY, maxX, maxY, which the clip functions rely on.
    std::array<float, 4> rect(double x0, double y0, double x1, double y1) const {
        if (mode != Mode::single) {
            x0 *= 2;
            x1 *= 2;
        }
        if (mode == Mode::doubledTop || mode == Mode::doubledDown) {
            y0 = pivot + (y0 - pivot) * 2;
            y1 = pivot + (y1 - pivot) * 2;
        }
        return {float(std::min(x0, x1)), float(std::min(y0, y1)), float(std::max(x0, x1)), float(std::max(y0, y1))};
    }
};

// Cuts the quad and moves its texture coordinates by the same share, so the part that stays is not
// squeezed. A quad at x 0..20 with u 0..1, cut to 5..20, gets u0 = 0.25. Nothing left to draw
// gives nullopt, which callers skip.
std::optional<Quad> clipTextured(Quad q, const std::optional<ClipRect>& clip) {
    if (!clip) return q;
    // Width and height are divisors below, so a quad without area has to leave here.
    if (q.x1 - q.x0 <= 0 || q.y1 - q.y0 <= 0) return std::nullopt;
    const float x0 = std::max(q.x0, clip->minX), x1 = std::min(q.x1, clip->maxX);
    const float y0 = std::max(q.y0, clip->minY), y1 = std::min(q.y1, clip->maxY);
    // Rectangles that just share an edge count as not overlapping.
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    const float du = q.u1 - q.u0, dv = q.v1 - q.v0, w = q.x1 - q.x0, h = q.y1 - q.y0;
    return Quad{x0, y0, x1, y1, q.u0 + du * (x0 - q.x0) / w, q.v0 + dv * (y0 - q.y0) / h, q.u0 + du * (x1 - q.x0) / w,
                q.v0 + dv * (y1 - q.y0) / h};
}

// The same cut for plain colour, where no texture coordinates need to follow. Expects the order
// that `RowTransform::rect` returns.
std::optional<std::array<float, 4>> clipPlain(std::array<float, 4> r, const std::optional<ClipRect>& clip) {
    if (!clip) return r;
    const float x0 = std::max(r[0], clip->minX), x1 = std::min(r[2], clip->maxX);
    const float y0 = std::max(r[1], clip->minY), y1 = std::min(r[3], clip->maxY);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return std::array<float, 4>{x0, y0, x1, y1};
}

// Cells store an origin and a size, not two corners: {10, 20, 30, 50} becomes origin {10, 20} and
// size {20, 30}.
ColorCell colorCell(const std::array<float, 4>& r, Float4 color) {
    return ColorCell{{r[0], r[1]}, {r[2] - r[0], r[3] - r[1]}, color};
}

// Position and texture area are both turned into origin and size, so a clipped quad keeps its
// shifted coordinates.
TextCell textCell(const Quad& q, Float4 color) {
    return TextCell{{q.x0, q.y0}, {q.x1 - q.x0, q.y1 - q.y0}, {q.u0, q.v0}, {q.u1 - q.u0, q.v1 - q.v0}, color};
}

// Adds two triangles, six vertices in all, that share the diagonal from lower right to upper left.
// The bounds come in the order left, bottom, right, top.
template <typename Vertex>
void appendRect(std::vector<Vertex>& out, float l, float b, float r, float t, Float4 color) {
    // Both triangles run counterclockwise with y upward; keep that order in step with
    // `appendQuad`.
    for (auto [x, y] : {std::pair{l, b}, {r, b}, {l, t}, {r, b}, {r, t}, {l, t}}) {
        // Value-initialised, so fields of the vertex type other than position and colour are zero.
        Vertex v{};
        v.position = {x, y};
        v.color = color;
        out.push_back(v);
    }
}

// Uses the corner order of `appendRect` with texture coordinates added. Image draws copy the six
// vertices into a fixed array, so the count matters to them.
void appendQuad(std::vector<GlyphVertex>& out, const Quad& q, Float4 color) {
    const std::array<GlyphVertex, 6> corners{{{{q.x0, q.y0}, {q.u0, q.v0}, color},
                                              {{q.x1, q.y0}, {q.u1, q.v0}, color},
                                              {{q.x0, q.y1}, {q.u0, q.v1}, color},
                                              {{q.x1, q.y0}, {q.u1, q.v0}, color},
                                              {{q.x1, q.y1}, {q.u1, q.v1}, color},
                                              {{q.x0, q.y1}, {q.u0, q.v1}, color}}};
    out.insert(out.end(), corners.begin(), corners.end());
}

// The terminal's own style wins when it is set and within 0..5; otherwise the bits of the general
// underline attribute decide. The tests run from double to dotted to dashed, so 0x109 is double
// although its dotted bit is set too.
Tessaly::UnderlineStyle resolveUnderlineStyle(const TextAttributes& a) {
    using S = Tessaly::UnderlineStyle;
    // The cast takes the number as the enum's value, so the enumerators have to stay in step with
    // 0..5. A number outside that range falls through to the bits below.
    if (a.tessalyUnderlineStyle && *a.tessalyUnderlineStyle >= 0 && *a.tessalyUnderlineStyle <= 5)
        return static_cast<S>(*a.tessalyUnderlineStyle);
    if (!a.underlineStyle) return S::none;
    const int v = *a.underlineStyle;
    // Both bits of 9 must be set: 9 is double, while 1 or 8 alone ends up as single.
    if ((v & 9) == 9) return S::double_;
    if (v & 0x100) return S::dotted;
    if (v & 0x600) return S::dashed;
    return v != 0 ? S::single : S::none;
}

// Splits one cell's line into flat bands, in device pixels before the row's stretch. Each band is
// stretched and clipped on its own, so a double-height row cuts the pattern at its edge. `double_`
// gives the same one band as `single`; a caller that wants two lines calls twice with different
// centres.
void appendUnderlineSegments(double x0, double x1, double yCenter, double thickness, Float4 color,
                             Tessaly::UnderlineStyle style, double patternScale, const RowTransform& row,
                             std::vector<ColorCell>& out) {
    using S = Tessaly::UnderlineStyle;
    const double half = thickness / 2;
    // `centre` is the middle of the band, with half the thickness on either side. The stretch
    // applies to the thickness too: 2 pixels become 4 on a double-height row.
    auto band = [&](double a, double b, double centre) {
        if (auto r = clipPlain(row.rect(a, centre - half, b, centre + half), row.clip)) out.push_back(colorCell(*r, color));
    };
    switch (style) {
        case S::none: break;
        case S::single:
        case S::double_: band(x0, x1, yCenter); break;
        // One part drawn, two parts left out. Thickness 1 with pattern scale 2 gives d = 2 and
        // dots at 0..2, 6..8 and 12..14 from x0. The pattern starts anew at x0, and the last dot
        // is cut at x1.
        case S::dotted: {
            const double d = std::max(thickness, patternScale);
            for (double x = x0; x < x1; x += 3 * d) band(x, std::min(x1, x + d), yCenter);
            break;
        }
        // Drawn and empty parts are equally long: thickness 2 with pattern scale 2 gives d = 4 and
        // dashes at 0..4 and 8..12. The loops of these patterns end because their step is above
        // zero, so thickness or pattern scale must be positive.
        case S::dashed: {
            const double d = std::max(2 * thickness, 2 * patternScale);
            for (double x = x0; x < x1; x += 2 * d) band(x, std::min(x1, x + d), yCenter);
            break;
        }
        // A sine wave in flat steps. The wavelength comes to four steps of width a, so the centres
        // go through 0, +a, 0 and -a around yCenter before the pattern repeats.
        case S::curly: {
            const double a = std::max(thickness, patternScale);
            const double lambda = std::max(4 * thickness, 4 * patternScale);
            for (double x = x0; x < x1; x += a)
                band(x, std::min(x1, x + a), yCenter + a * std::sin(2 * std::numbers::pi * (x - x0) / lambda));
            break;
        }
    }
}

// Finds which cell of the segment a UTF-16 index belongs to. With the map {0, 0, 1}, a surrogate
// pair followed by one more character, index 1 gives 0 and index 2 gives 1. An index outside the
// map takes the last entry, or 0 if the map is empty or that entry is negative, so a stray glyph
// still gets a cell.
int64_t cellOrdinal(const ViewLineSegment& segment, int64_t index) {
    const auto& map = segment.utf16ToCellOrdinal;
    if (index >= 0 && index < int64_t(map.size())) return map[size_t(index)];
    if (!map.empty() && map.back() >= 0) return map.back();
    return 0;
}

// Premultiplied RGBA, bottom row first: the texture's origin is bottom-left.
std::shared_ptr<GpuTexture> uploadImage(RendererDevice& device, const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return nullptr;
    // An image beyond the device's limit in either direction is not scaled down; the caller gets
    // null and draws nothing for it.
    if (image.width() > device.maxTextureSize() || image.height() > device.maxTextureSize()) return nullptr;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied).mirrored(false, true);
    std::vector<uint8_t> bytes(size_t(rgba.width()) * size_t(rgba.height()) * 4);
    // Copied row by row into tightly packed storage, so the result does not depend on how QImage
    // pads its scan lines.
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(bytes.data() + size_t(y) * size_t(rgba.width()) * 4, rgba.constScanLine(y), size_t(rgba.width()) * 4);
    return device.makeImageTexture(rgba.width(), rgba.height(), bytes.data());
}

}  // namespace

// Converted to RGB first because a QColor may be held as HSV or another model. Alpha is passed
// along as it is, not multiplied into the colour.
Float4 colorToSIMD(const QColor& color) {
    const QColor rgb = color.toRgb();
    return Float4{float(rgb.redF()), float(rgb.greenF()), float(rgb.blueF()), float(rgb.alphaF())};
}

// Joins rows into one frame, list by list, so each kind stays together and rows keep the order in
// which they were appended. `o` must be a different object, since a vector cannot insert its own
// range into itself.
void RowDrawData::append(const RowDrawData& o) {
    auto add = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    add(backgroundCells, o.backgroundCells);
    add(powerlineJoinCells, o.powerlineJoinCells);
    add(glyphCellsGray, o.glyphCellsGray);
    add(glyphCellsColor, o.glyphCellsColor);
    add(decorationCells, o.decorationCells);
    add(underImageDraws, o.underImageDraws);
    add(placeholderImageDraws, o.placeholderImageDraws);
    add(overImageDraws, o.overImageDraws);
    add(otherImageDraws, o.otherImageDraws);
}

// Has to name the same lists as `append`; a row holding just a forgotten kind would pass for
// empty.
bool RowDrawData::empty() const {
    return backgroundCells.empty() && powerlineJoinCells.empty() && glyphCellsGray.empty() && glyphCellsColor.empty() &&
           decorationCells.empty() && underImageDraws.empty() && placeholderImageDraws.empty() &&
           overImageDraws.empty() && otherImageDraws.empty();
}

// Glyphs may land in either atlas, so one that cannot be made fails the whole renderer with
// atlasUnavailable.
std::expected<std::unique_ptr<GlTerminalRenderer>, GpuError> GlTerminalRenderer::make(TerminalView& view,
                                                                                              RendererDevice& device) {
    auto gray = GlyphAtlas::make(device, 1024, GlyphAtlas::recommendedMaxSize(device, GlyphAtlasFormat::grayscale),
                                 GlyphAtlasFormat::grayscale);
    auto color = GlyphAtlas::make(device, 1024, GlyphAtlas::recommendedMaxSize(device, GlyphAtlasFormat::bgra),
                                  GlyphAtlasFormat::bgra);
    if (!gray || !color) return std::unexpected(GpuError{GpuError::Kind::atlasUnavailable, {}});
    return std::make_unique<GlTerminalRenderer>(view, device,
                                                   std::make_unique<GlyphStore>(std::move(gray), std::move(color)));
}

GlTerminalRenderer::GlTerminalRenderer(TerminalView& view, RendererDevice& device,
                                             std::unique_ptr<GlyphStore> store)
    : viewWidget_(&view), device_(device), store_(std::move(store)) {
    // Starting from the store's present generation keeps the first pass from taking a new atlas
    // for a changed one.
    seenRowCacheGeneration_ = store_->rowCacheGeneration();
}

// Can return null, which is why the frame and row builders test it first. `buildShapedSegments`
// and `rowText` use it directly and count on their callers having tested it.
TerminalView* GlTerminalRenderer::view() const { return static_cast<TerminalView*>(viewWidget_.data()); }

// Gives the face at device-pixel size, so size 13 at scale 2 is asked for at 26. The key holds the
// face's serial and the exact scaled size, so returning to an earlier scale finds its entry again.
// A size that cannot be made is not remembered and is tried again on the next call.
FacePtr GlTerminalRenderer::scaledFont(const FacePtr& font, double scale) {
    const std::pair<uint64_t, double> key{font->serial(), font->size() * scale};
    if (auto hit = scaledFontCache_.find(key); hit != scaledFontCache_.end()) return hit->second;
    FacePtr scaled = font->withSize(font->size() * scale);
    if (!scaled) return nullptr;
    scaledFontCache_[key] = scaled;
    return scaled;
}

// Shapes the runs of each segment and leaves out segments from which nothing was shaped. The
// result points at the elements of `segments`, so that vector must outlive it and must not be
// resized or moved element by element.
std::vector<ShapedSegment> GlTerminalRenderer::buildShapedSegments(const std::vector<ViewLineSegment>& segments) {
    std::vector<ShapedSegment> out;
    for (const auto& segment : segments) {
        const auto& string = segment.attributedString;
        if (string.empty()) continue;
        ShapedSegment shaped{&segment, {}};
        for (const auto& run : string.runs) {
            if (run.length == 0) continue;
            AttributesPtr attributes = run.attributes;
            if (!attributes || !attributes->font) {
                // The attributes are shared, so the normal font goes into a copy.
                auto withFont = std::make_shared<TextAttributes>(attributes ? *attributes : TextAttributes{});
                withFont->font = view()->fontSet().normal;
                attributes = withFont;
            }
            // Each run is shaped as a string of its own, so its glyph indices start at 0. The
            // run's start is stored beside it and added back for `cellOrdinal`: glyph index 2 in a
            // run starting at 5 looks up entry 7.
            auto result = shaperCache_.shape(string.text.substr(run.start, run.length), attributes);
            if (!result) continue;
            // The run's original attributes are kept when there are some, even without a font, so
            // later users have to test `font` themselves.
            shaped.runs.push_back({run.attributes ? run.attributes : attributes, int64_t(run.start), result});
        }
        if (!shaped.runs.empty()) out.push_back(std::move(shaped));
    }
    return out;
}

// Draws a character from code instead of a font and stores it in the grayscale atlas. It is
// painted in white, as the caller supplies the colour with the cell, and one entry serves every
// colour. Sizes are device pixels. Nullopt means an empty size, a code point without a drawing or
// no room in the atlas, and callers then skip the character.
std::optional<CustomGlyphEntry> GlTerminalRenderer::customGlyphEntry(uint32_t codePoint, int64_t cellWidthPx,
                                                                        int64_t cellHeightPx, double scale,
                                                                        int64_t baseThicknessPx, bool antiAlias) {
    // Regions of an emptied atlas are gone with it.
    if (store_->resetCount() != customGlyphResets_) {
        customGlyphCache_.clear();
        customGlyphResets_ = store_->resetCount();
    }
    // The thickness is used for box drawing alone; other callers pass 0, so their entries do not
    // multiply with it. The scale enters as a whole number of at least 1.
    const CustomGlyphKey key{codePoint, cellWidthPx, cellHeightPx, baseThicknessPx,
                             std::max<int64_t>(1, roundHalfAway(scale)), antiAlias};
    if (auto hit = customGlyphCache_.find(key); hit != customGlyphCache_.end()) return hit->second;
    if (cellWidthPx <= 0 || cellHeightPx <= 0) return std::nullopt;

    QImage bitmap(int(cellWidthPx), int(cellHeightPx), QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    {
        // The painter has its own block so that it is finished before the bitmap's bytes are read.
        QPainter painter(&bitmap);
        painter.translate(0, double(cellHeightPx));
        painter.scale(scale, -scale);
        const double W = double(cellWidthPx) / scale, H = double(cellHeightPx) / scale;
        if (PowerlineRenderer::glyph(codePoint)) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            QPainterPath path = PowerlineRenderer::outlinePath(codePoint, QRectF(0, 0, W, H), scale, scale);
            // Overlapping parts of an outline drawn in the same direction stay filled; the path's
            // default odd-even rule would leave holes there.
            path.setFillRule(Qt::WindingFill);
            painter.fillPath(path, Qt::white);
        } else if (codePoint >= 0x2500 && codePoint <= 0x257F) {
            // Without smoothing, strokes have no half-covered edge pixels that would show where
            // two cells meet.
            painter.setRenderHint(QPainter::Antialiasing, false);
            BoxDrawingRenderer::draw(codePoint, painter, QPointF(0, 0), QSizeF(W, H), scale, Qt::white, baseThicknessPx);
        } else if (codePoint >= 0x2580 && codePoint <= 0x259F) {
            const auto* rects = BlockElementMapping::rects(codePoint);
            // Leaves before a region is taken, so an unmapped block character costs no atlas
            // space.
            if (!rects) return std::nullopt;
            painter.setRenderHint(QPainter::Antialiasing, antiAlias);
            for (const auto& r : *rects) {
                const QRectF rect = r.rect(0, H, W, H, scale, !antiAlias);
                if (rect.width() <= 0 || rect.height() <= 0) continue;
                QColor white(Qt::white);
                white.setAlphaF(float(std::min(1.0, blockAlphaValue(r.alpha))));
                painter.fillRect(rect, white);
            }
        } else {
            return std::nullopt;
        }
    }
    GlyphAtlas& atlas = store_->atlas(GlyphAtlasKind::grayscale);
    // The size has to be read before the request, which may change the atlas. The store is told of
    // the result before `region` is tested, so a change is noted even when no region came back.
    const int64_t previous = atlas.size();
    auto region = atlas.ensureRegion(cellWidthPx, cellHeightPx);
    store_->handleAtlasChange(atlas, previous);
    // Making room may have emptied the store during this very call. The old entries have to go
    // before the new one is added, or they would survive with regions that now belong to other
    // glyphs.
    if (store_->resetCount() != customGlyphResets_) {
        customGlyphCache_.clear();
        customGlyphResets_ = store_->resetCount();
    }
    if (!region) return std::nullopt;
    atlas.write(*region, bitmap.constBits(), cellWidthPx, cellHeightPx);
    CustomGlyphEntry entry{*region, cellWidthPx, cellHeightPx};
    customGlyphCache_[key] = entry;
    return entry;
}

// Caches one texture per image object, keyed by its address. Expired images are swept out before
// the lookup because a new image can be allocated at a freed one's address and would otherwise get
// the old picture. A failed upload is not stored, so the next call tries again.
std::shared_ptr<GpuTexture> GlTerminalRenderer::texture(const std::shared_ptr<AppleImage>& image) {
    for (auto it = imageTextureCache_.begin(); it != imageTextureCache_.end();)
        it = it->second.first.expired() ? imageTextureCache_.erase(it) : std::next(it);
    if (auto hit = imageTextureCache_.find(image.get()); hit != imageTextureCache_.end()) return hit->second.second;
    auto made = uploadImage(device_, image->image);
    if (made) imageTextureCache_[image.get()] = {image, made};
    return made;
}

namespace {
KittyImageSignature kittySignature(const Tessaly::KittyGraphicsImage& image) {
    KittyImageSignature sig;
    sig.generation = image.generation;
    if (const auto* rgba = image.payload.asRgba()) {
        sig.kind = 0;
        sig.width = rgba->width;
        sig.height = rgba->height;
        sig.byteCount = int64_t(rgba->bytes.size());
        sig.headHash = hashBytes(std::as_bytes(std::span(rgba->bytes)), 64);
    } else if (const auto* png = image.payload.asPng()) {
        sig.kind = 1;
        sig.byteCount = int64_t(png->data.size());
        sig.headHash = hashBytes(std::as_bytes(std::span(png->data)), 64);
    }
    return sig;
}
}  // namespace

// Returns the texture for an image id, or null if the id is unknown or its payload cannot be used.
// The cache holds one texture per id and compares signatures, so sending new content under an old
// id replaces the picture.
std::shared_ptr<GpuTexture> GlTerminalRenderer::kittyTexture(uint32_t imageId) {
    if (!view()) return nullptr;
    const auto& images = view()->terminal().kittyGraphics().state().imagesById;
    auto it = images.find(imageId);
    if (it == images.end()) return nullptr;
    const KittyImageSignature sig = kittySignature(it->second);
    if (auto hit = kittyTextureCache_.find(imageId); hit != kittyTextureCache_.end() && hit->second.first == sig)
        return hit->second.second;
    QImage image;
    const auto& payload = it->second.payload;
    if (const auto* rgba = payload.asRgba()) {
        // QImage reads straight from the given memory according to width and height, so the byte
        // count must match exactly: 2 by 3 pixels need 24 bytes.
        if (int64_t(rgba->bytes.size()) != rgba->width * rgba->height * 4) return nullptr;
        // An image built on outside memory does not own it; the copy cuts the tie to the
        // terminal's payload.
        image = QImage(rgba->bytes.data(), int(rgba->width), int(rgba->height), qsizetype(rgba->width * 4),
                       QImage::Format_RGBA8888_Premultiplied)
                    .copy();
    } else if (const auto* png = payload.asPng()) {
        // Data that cannot be decoded leaves the image null, and `uploadImage` turns that into a
        // null texture.
        image.loadFromData(png->data.data(), int(png->data.size()));
    }
    // Both kinds go up with their last stored row first, so both stand upright.
    auto made = uploadImage(device_, image);
    if (!made) return nullptr;
    kittyTextureCache_[imageId] = {sig, made};
    return made;
}

// Drops textures whose image the terminal no longer holds. It runs at the start of a pass, before
// rows ask for textures.
void GlTerminalRenderer::pruneKittyTextureCache() {
    if (!view()) {
        kittyTextureCache_.clear();
        return;
    }
    if (kittyTextureCache_.empty()) return;
    const auto& images = view()->terminal().kittyGraphics().state().imagesById;
    std::erase_if(kittyTextureCache_, [&](const auto& entry) { return !images.contains(entry.first); });
}

// Kept across a scroll: the scan and the shaping depend on the line and its
// absolute row, not on where the row is on screen.
struct RowText {
    // Compared by address and not dereferenced; `line` tells whether that address still means the
    // same object.
    const Tessaly::BufferLine* lineRef = nullptr;
    // Weak, so that cached text does not keep a dropped line alive.
    std::weak_ptr<Tessaly::BufferLine> line;
    uint64_t generation = 0;
    std::optional<int64_t> bidiParagraphRevision;
    // The absolute row the text was scanned on, which can differ from its present row once old
    // lines are dropped.
    int64_t row = 0;
    // Must be in its final place before `shaped` is filled. A copied RowText would still point
    // into the source's `info`, so it is shared by pointer.
    ViewLineInfo info;
    std::vector<ShapedSegment> shaped;  // points into `info`
};

// Returns the kept text of a line or scans and shapes it anew. `stableRow` is the row plus the
// lines trimmed so far: row 50 after 100 trimmed lines is 150, and so is row 49 after one more.
// `movable` says whether text may be reused on such a shifted row. `dirty` forces a scan even when
// line and generation still match.
std::shared_ptr<const RowText> GlTerminalRenderer::rowText(int64_t row, int64_t stableRow,
                                                              const std::shared_ptr<Tessaly::BufferLine>& line,
                                                              uint64_t generation, std::optional<int64_t> revision,
                                                              bool dirty, bool movable) {
    auto it = rowTextCache_.find(stableRow);
    if (!dirty && it != rowTextCache_.end()) {
        const RowText& kept = *it->second;
        // A line the full scroll-back moved up keeps its text where nothing on
        // screen is tied to absolute rows and the row holds no image.
        const bool sameRow = kept.row == row ||
                             (movable && kept.info.kittyPlaceholders.empty() &&
                              !(kept.info.images && !kept.info.images->empty()));
        // Address and expiry are tested together, since a new line can take a freed line's
        // address. The generation covers edits to the line, the revision its bidi layout.
        if (sameRow && kept.lineRef == line.get() && !kept.line.expired() && kept.generation == generation &&
            kept.bidiParagraphRevision == revision)
            return it->second;
    }
    ++rowScanCount_;
    auto text = std::make_shared<RowText>();
    text->lineRef = line.get();
    text->line = line;
    text->generation = generation;
    text->bidiParagraphRevision = revision;
    text->row = row;
    text->info = view()->buildAttributedString(row, *line, view()->terminal().buffer().cols());
    // Shapes from the stored `info`, not from a temporary, because the result keeps pointers into
    // it.
    text->shaped = buildShapedSegments(text->info.segments);
    rowTextCache_[stableRow] = text;
    return text;
}

// Collects what one row draws, sorted into lists by kind, with positions fixed to the row's
// present place on screen. It may add glyphs to the atlases, so its texture coordinates hold just
// as long as the store's row cache generation does. A missing view or a row outside the buffer
// gives empty data.
RowDrawData GlTerminalRenderer::buildRowDrawData(
    int64_t row, Tessaly::Buffer& buffer, int64_t yDisp, double cellWidth, double cellHeight, double yOffset,
    double viewWidthPx, double scale,
    const Tessaly::KittyVirtualPlacements& virtualPlacements) {
    RowDrawData out;
    if (!view() || row < 0 || row >= buffer.lines().count()) return out;
    ++rowBuildCount_;
    rebuiltRows_.push_back(row);
    TerminalView& view = *this->view();
    const auto line = buffer.lines()[row];
    const double H = view.height();
    // Rows count downward while y grows upward. With a view 100 high, cells 20 high and yDisp 10,
    // row 10 has its bottom at 80 and row 11 at 60.
    const double rowBottom = H - cellHeight * double(row - yDisp + 1);
    const double rowTop = rowBottom + cellHeight;
    const double baseline = rowBottom + yOffset;
    const double bottomPx = scale * rowBottom, topPx = bottomPx + scale * cellHeight;
    // Procedural characters use whole-pixel cells: 8.4 points at scale 2 is 16.8 pixels, so c1 is
    // 17. Multiples of c1 make one cell's right edge exactly the next one's left edge, so lines
    // and blocks join without a seam.
    const int64_t c1 = std::max<int64_t>(1, roundHalfAway(cellWidth * scale));
    const int64_t h1 = std::max<int64_t>(1, roundHalfAway(cellHeight * scale));

    RowTransform transform;
    transform.mode = line->renderMode();
    // The top half keeps its upper edge in place and grows downward; the bottom half keeps its
    // lower edge and grows upward. The clip then leaves one row's height of each.
    if (transform.mode == Mode::doubledTop) transform.pivot = scale * rowTop;
    if (transform.mode == Mode::doubledDown) transform.pivot = bottomPx;
    if (transform.mode == Mode::doubledTop || transform.mode == Mode::doubledDown)
        transform.clip = ClipRect{0, float(bottomPx), float(viewWidthPx), float(topPx)};

    // The pass hands in the row's text when it has it; a direct call scans afresh.
    std::shared_ptr<const RowText> text = std::exchange(pendingRowText_, nullptr);
    // The exchange has emptied the slot, so text handed over for one row cannot reach the next.
    // Text belonging to a different line is ignored and the row is scanned here, without going
    // into the cache.
    if (!text || text->lineRef != line.get()) {
        ++rowScanCount_;
        auto fresh = std::make_shared<RowText>();
        fresh->info = view.buildAttributedString(row, *line, buffer.cols());
        fresh->shaped = buildShapedSegments(fresh->info.segments);
        text = std::move(fresh);
    }
    const ViewLineInfo& info = text->info;
    const std::vector<ShapedSegment>& shaped = text->shaped;
    const Face& normal = *view.fontSet().normal;
    const QColor defaultForeground = view.effectiveNativeForegroundColor();
    const QColor defaultBackground = view.effectiveNativeBackgroundColor();

    auto atlasTex = [&](const AtlasRegion& r, GlyphAtlasKind kind) {
        // Read on each call because a glyph added in the middle of a row can change the atlas
        // size. A region at x 256 and 32 wide in an atlas of 1024 gives 0.25 to 0.28125.
        const float size = float(store_->atlas(kind).size());
        return std::array<float, 4>{float(r.x) / size, float(r.y) / size, float(r.x + r.width) / size,
                                    float(r.y + r.height) / size};
    };

    // Procedural characters.
    if (!info.boxDrawings.empty() || !info.blockElements.empty() || !info.powerlineGlyphs.empty()) {
        // Stroke thickness in whole device pixels, at least one point's worth and at least 1.
        // Scale 2 with an underline thickness of 1 gives max(2, round(2.7)) = 3.
        int64_t base = std::max(roundHalfAway(scale), roundHalfAway(scale * normal.underlineThickness() * 1.35));
        base = std::max<int64_t>(base, 1);
        // Returns the stretched rectangle before clipping, which the Powerline join below is
        // computed from.
        auto place = [&](const CustomGlyphEntry& entry, double x0, double y0, double x1, double y1, const QColor& c) {
            auto r = transform.rect(x0, y0, x1, y1);
            auto t = atlasTex(entry.region, GlyphAtlasKind::grayscale);
            auto q = clipTextured(Quad{r[0], r[1], r[2], r[3], t[0], t[1], t[2], t[3]}, transform.clip);
            if (q) out.glyphCellsGray.push_back(textCell(*q, colorToSIMD(c)));
            return r;
        };
        const bool aa = view.antiAliasCustomBlockGlyphs();
        // The bitmap is h1 pixels high in both cases. With smoothing on, it is drawn at the exact
        // cell height instead: for 34.6 pixels, a 35-pixel bitmap is fitted into 34.6.
        for (const auto& item : info.boxDrawings) {
            const int64_t widthPx = c1 * item.columnWidth;
            auto entry = customGlyphEntry(item.codePoint, widthPx, h1, scale, base, false);
            if (!entry) continue;
            const double x0 = double(c1 * item.column), y0 = double(roundHalfAway(bottomPx));
            place(*entry, x0, y0, x0 + double(widthPx), y0 + (aa ? scale * cellHeight : double(h1)),
                  item.foregroundColor);
        }
        for (const auto& item : info.blockElements) {
            int64_t widthPx;
            double x0, y0, x1;
            // With smoothing, blocks sit at the fractional positions that backgrounds use, and the
            // bitmap is rounded to whole pixels and fitted in. Without it, they keep to the
            // whole-pixel grid so their edges stay sharp.
            if (aa) {
                widthPx = std::max<int64_t>(1, roundHalfAway(cellWidth * scale * double(item.columnWidth)));
                x0 = cellWidth * scale * double(item.column);
                y0 = bottomPx;
                x1 = x0 + cellWidth * scale * double(item.columnWidth);
            } else {
                widthPx = c1 * item.columnWidth;
                x0 = double(c1 * item.column);
                y0 = double(roundHalfAway(bottomPx));
                x1 = x0 + double(widthPx);
            }
            auto entry = customGlyphEntry(item.codePoint, widthPx, h1, scale, 0, aa);
            if (!entry) continue;
            place(*entry, x0, y0, x1, y0 + double(h1), item.foregroundColor);
        }
        for (const auto& item : info.powerlineGlyphs) {
            auto entry = customGlyphEntry(item.codePoint, c1 * item.columnWidth, h1, scale, 0, true);
            if (!entry) continue;
            const double x0 = double(c1 * item.column), y0 = double(roundHalfAway(bottomPx));
            auto r = place(*entry, x0, y0, x0 + double(entry->width), y0 + double(entry->height), item.foregroundColor);
            // Takes the rectangle after the row's stretch, so the join matches what is drawn, and
            // clips it like the glyph. QRectF's top is the smaller y, which is the lower edge
            // here.
            if (auto join = PowerlineRenderer::devicePixelJoinRect(item.codePoint,
                                                                   QRectF(r[0], r[1], r[2] - r[0], r[3] - r[1])))
                if (auto j = clipPlain({float(join->left()), float(join->top()), float(join->right()),
                                        float(join->bottom())},
                                       transform.clip))
                    out.powerlineJoinCells.push_back(colorCell(*j, colorToSIMD(item.foregroundColor)));
        }
    }

    // Backgrounds: one rectangle a run; the default colour is the clear colour.
    for (const auto& segment : shaped)
        for (const auto& run : segment.runs) {
            // The range runs from the lowest to the highest cell the run's glyphs touch, so glyphs
            // in right-to-left order give the same rectangle. A run without glyphs leaves `hi` at
            // -1 and is skipped.
            int64_t lo = INT64_MAX, hi = -1;
            for (const auto& glyphRun : run.shaped->runs)
                for (const auto& g : glyphRun.glyphs) {
                    const int64_t t = cellOrdinal(*segment.segment, int64_t(g.stringIndex) + run.utf16Offset);
                    lo = std::min(lo, t);
                    hi = std::max(hi, t);
                }
            if (hi < 0 || !run.attributes) continue;
            // A selection colour takes the place of the run's own background, and one equal to the
            // default is left out just the same.
            const QColor colour = run.attributes->selectionBackground.value_or(run.attributes->background);
            if (!colour.isValid() || colour == defaultBackground) continue;
            const auto& s = *segment.segment;
            // `hi` is inclusive, hence the + 1. A segment at column 4 with cells 2 columns wide
            // and ordinals 0 to 2 covers columns 4 up to 10.
            const int64_t first = s.column + s.columnWidth * lo, end = s.column + s.columnWidth * (hi + 1);
            if (end <= first) continue;
            auto r = transform.rect(cellWidth * scale * double(first), bottomPx, cellWidth * scale * double(end), topPx);
            if (auto c = clipPlain(r, transform.clip)) out.backgroundCells.push_back(colorCell(*c, colorToSIMD(colour)));
        }

    // Inline images.
    if (info.images) {
        std::vector<std::shared_ptr<AppleImage>> under, over, other;
        for (const auto& image : *info.images)
            if (auto strip = std::dynamic_pointer_cast<AppleImage>(image)) {
                // Kitty images with a negative z index go below; zero and above go over. Other
                // inline images have no z index and get a list of their own.
                if (!strip->kitty().kittyIsKitty) other.push_back(strip);
                else if (strip->kitty().kittyZIndex < 0) under.push_back(strip);
                else over.push_back(strip);
            }
        // Equal z falls back to the image id, with a missing id counted as 0. The stable sort
        // leaves remaining ties in the line's order.
        auto byZ = [](const auto& a, const auto& b) {
            if (a->kitty().kittyZIndex != b->kitty().kittyZIndex) return a->kitty().kittyZIndex < b->kitty().kittyZIndex;
            return a->kitty().kittyImageId.value_or(0) < b->kitty().kittyImageId.value_or(0);
        };
        std::stable_sort(under.begin(), under.end(), byZ);
        std::stable_sort(over.begin(), over.end(), byZ);
        // Kitty offsets are in pixels while the positions here are in points, so they are divided
        // by the backing scale, or by 1 without a window.
        const double backing = view.window() ? view.backingScale() : 1.0;
        auto draw = [&](const std::vector<std::shared_ptr<AppleImage>>& list, std::vector<ImageDraw>& into) {
            for (const auto& strip : list) {
                auto tex = texture(strip);
                if (!tex) continue;
                const bool kitty = strip->kitty().kittyIsKitty;
                const double w = double(strip->pixelWidth()), h = double(strip->pixelHeight());
                const double x = (kitty ? strip->kitty().kittyPixelOffsetX / backing : 0) + cellWidth * double(strip->col());
                const double y = (kitty ? strip->kitty().kittyPixelOffsetY / backing : 0) + rowTop - h;
                auto r = transform.rect(scale * x, scale * y, scale * (x + w), scale * (y + h));
                // v runs from 0 at the lower edge to 1 at the upper, which fits the bottom-first
                // rows that `uploadImage` sends.
                auto q = clipTextured(Quad{r[0], r[1], r[2], r[3], 0, 0, 1, 1}, transform.clip);
                if (!q) continue;
                ImageDraw d{tex, {}};
                std::vector<GlyphVertex> v;
                appendQuad(v, *q, {1, 1, 1, 1});
                std::copy(v.begin(), v.end(), d.vertices.begin());
                into.push_back(std::move(d));
            }
        };
        draw(under, out.underImageDraws);
        draw(over, out.overImageDraws);
        draw(other, out.otherImageDraws);
    }

    // Text glyphs, each on its own cell's grid position.
    for (const auto& segment : shaped) {
        const auto& s = *segment.segment;
        for (const auto& run : segment.runs) {
            const TextAttributes* attributes = run.attributes.get();
            const QColor fg = attributes && attributes->foreground.isValid() ? attributes->foreground : defaultForeground;
            const Float4 foreground = colorToSIMD(fg);
            // Both values span the whole run and not one glyph run, so a mark taken from a
            // fallback font still finds the cell its base letter opened.
            int64_t previous = -1;
            double cellStartX = 0;
            for (const auto& glyphRun : run.shaped->runs) {
                if (!glyphRun.font) continue;
                FacePtr pixelFont = scaledFont(glyphRun.font, scale);
                if (!pixelFont) continue;
                for (const auto& g : glyphRun.glyphs) {
                    auto entry = store_->glyphEntry(*pixelFont, g.glyph);
                    // A glyph without ink, such as a space, leaves before it can change `previous`
                    // or `cellStartX`.
                    if (!entry || entry->width <= 0 || entry->height <= 0) continue;
                    const int64_t t = cellOrdinal(s, int64_t(g.stringIndex) + run.utf16Offset);
                    const int64_t column = s.column + t * s.columnWidth;
                    double inCell = 0;
                    // The first glyph of a cell goes to the grid position, whatever x the shaper
                    // gave it, so rounding in advances does not add up along the line. Later
                    // glyphs of the same cell keep their distance to it: x values 16.8 and 18.0
                    // give a distance of 1.2.
                    if (t == previous)
                        inCell = offsetWithinCell(*glyphRun.font, g.glyph, g.x - cellStartX,
                                                  cellWidth * double(s.columnWidth));
                    else
                        cellStartX = g.x;
                    previous = t;
                    // The view is asked for a fit just for cells two or more columns wide;
                    // narrower ones take the default fit.
                    const GlyphSlotFit fit =
                        s.columnWidth < 2 ? GlyphSlotFit{} : view.glyphSlotFit(*glyphRun.font, g.glyph, s.columnWidth);
                    // Bearings and sizes come from the face at device size and are already pixels,
                    // so they are added after the multiplication by scale. Scale 2, cell width 8,
                    // column 3 and a bearing of 1 give 2 * 24 + 1 = 49.
                    const double x0 = scale * (cellWidth * double(column) + inCell + fit.dx) + entry->bearingX * fit.scale;
                    const double y0 = scale * (baseline + g.y + fit.dy) + entry->bearingY * fit.scale;
                    auto r = transform.rect(x0, y0, x0 + entry->width * fit.scale, y0 + entry->height * fit.scale);
                    auto tex = atlasTex(entry->region, entry->atlasKind);
                    auto q = clipTextured(Quad{r[0], r[1], r[2], r[3], tex[0], tex[1], tex[2], tex[3]}, transform.clip);
                    if (!q) continue;
                    // The atlas chooses the list and `isColor` the tint: glyphs with colours of
                    // their own get white, the rest the foreground, even those stored in the
                    // colour atlas.
                    if (entry->atlasKind == GlyphAtlasKind::color)
                        out.glyphCellsColor.push_back(textCell(*q, entry->isColor ? Float4{1, 1, 1, 1} : foreground));
                    else
                        out.glyphCellsGray.push_back(textCell(*q, entry->isColor ? Float4{1, 1, 1, 1} : foreground));
                }
            }

            if (!attributes) continue;
            // Decorations: one cell width from each glyph's own cell.
            auto forEachGlyphCell = [&](auto&& body) {
                // Goes through the shaped glyphs again, not the cells emitted above, so glyphs
                // without ink count too and an underlined space gets its line.
                for (const auto& glyphRun : run.shaped->runs)
                    for (const auto& g : glyphRun.glyphs) {
                        const int64_t t = cellOrdinal(s, int64_t(g.stringIndex) + run.utf16Offset);
                        body(s.column + t * s.columnWidth, g.y);
                    }
            };
            // `underlineStyle` is the switch: when it is unset or zero nothing is drawn, even if
            // the terminal's own style is set. That style just chooses the pattern.
            if (attributes->underlineStyle && *attributes->underlineStyle != 0) {
                auto style = resolveUnderlineStyle(*attributes);
                const Float4 colour = colorToSIMD(attributes->underlineColor.value_or(defaultForeground));
                const double p = normal.underlinePosition();
                // Rounded to whole device pixels and turned back into points, with half a point as
                // the least. At scale 2 a thickness of 0.7 gives round(1.4) / 2 = 0.5.
                const double T = std::max(0.5, double(roundHalfAway(scale * normal.underlineThickness())) / scale);
                forEachGlyphCell([&](int64_t column, double gy) {
                    const double x0 = scale * cellWidth * double(column);
                    // The width is rounded up to a whole point, so 8.4 is drawn as 9 and
                    // neighbouring lines overlap instead of leaving a gap.
                    const double x1 = scale * (cellWidth * double(column) + std::ceil(cellWidth));
                    const bool twice = style == Tessaly::UnderlineStyle::double_;
                    appendUnderlineSegments(x0, x1, scale * (p + baseline + gy), scale * T, colour,
                                            twice ? Tessaly::UnderlineStyle::single : style, scale, transform,
                                            out.decorationCells);
                    // The second line lies T + 1 points below the first, centre to centre, which
                    // leaves a gap of one point whatever the thickness.
                    if (twice)
                        appendUnderlineSegments(x0, x1, scale * (p + baseline + gy - T - 1), scale * T, colour,
                                                Tessaly::UnderlineStyle::single, scale, transform, out.decorationCells);
                });
            }
            if (attributes->strikethroughStyle && *attributes->strikethroughStyle != 0) {
                const int v = *attributes->strikethroughStyle;
                const Float4 colour = colorToSIMD(attributes->strikethroughColor.value_or(defaultForeground));
                // Thickness and height come from the run's own font where it has one, so the line
                // fits the letters it crosses; underlines use the normal font throughout.
                const Face& runFont = attributes->font ? *attributes->font : normal;
                const double T = std::max(0.5, double(roundHalfAway(scale * runFont.underlineThickness())) / scale);
                // Measured up from the baseline: an x-height of 7 with T = 1 puts the centre at 4.
                const double centre = (runFont.xHeight() + T) * 0.5;
                const auto style = (v & 0x100)   ? Tessaly::UnderlineStyle::dotted
                                   : (v & 0x600) ? Tessaly::UnderlineStyle::dashed
                                                 : Tessaly::UnderlineStyle::single;
                forEachGlyphCell([&](int64_t column, double gy) {
                    const double x0 = scale * cellWidth * double(column);
                    const double x1 = scale * (cellWidth * double(column) + std::ceil(cellWidth));
                    appendUnderlineSegments(x0, x1, scale * (centre + baseline + gy), scale * T, colour, style, scale,
                                            transform, out.decorationCells);
                    // Here double is added to the pattern and does not replace it, so 0x109 draws
                    // two dotted lines.
                    if ((v & 9) == 9)
                        appendUnderlineSegments(x0, x1, scale * (centre + baseline + gy - T - 1), scale * T, colour,
                                                style, scale, transform, out.decorationCells);
                });
            }
        }
    }

    // Kitty placeholders: each cell draws its own slice of the image.
    const double backing = view.window() ? view.backingScale() : 1.0;
    for (const auto& cell : info.kittyPlaceholders) {
        const Tessaly::KittyPlacementRecord* record = Tessaly::kittyPlacementFor(virtualPlacements, cell);
        // A placeholder without a matching placement draws nothing.
        if (!record) continue;
        auto tex = kittyTexture(cell.imageId);
        if (!tex) continue;
        // Works out the area of the whole placement from this one cell, so cells on different rows
        // agree on it. For 3 rows of height 20, the top cell with its bottom at 80 gives 80 + 0 -
        // 40 = 40, and the bottom cell at 40 gives 40 + 40 - 40 = 40.
        const QRectF area(double(record->pixelOffsetX) / backing + cellWidth * double(cell.col - cell.placeholderCol),
                          double(record->pixelOffsetY) / backing + rowBottom + cellHeight * double(cell.placeholderRow) -
                              cellHeight * double(record->rows - 1),
                          cellWidth * double(record->cols), cellHeight * double(record->rows));
        if (area.width() <= 0 || area.height() <= 0) continue;
        const QRectF fit =
            TerminalView::kittyAspectFitRect(QSizeF(double(tex->width()) / scale, double(tex->height()) / scale), area);
        // Fitting to the aspect ratio can leave margins in the area; a cell lying wholly in a
        // margin draws nothing.
        const QRectF visible = fit.intersected(QRectF(cellWidth * double(cell.col), rowBottom, cellWidth, cellHeight));
        if (visible.isEmpty()) continue;
        // QRectF's "top" is its minimum y: here the bottom edge.
        const float u0 = float((visible.left() - fit.left()) / fit.width());
        const float u1 = float((visible.right() - fit.left()) / fit.width());
        // For an image filling 40..100, the cell at 80..100 gets v from 40 / 60 = 0.667 to 1, the
        // top third.
        const float v0 = float((visible.top() - fit.top()) / fit.height());
        const float v1 = float((visible.bottom() - fit.top()) / fit.height());
        auto r = transform.rect(scale * visible.left(), scale * visible.top(), scale * visible.right(),
                                scale * visible.bottom());
        auto q = clipTextured(Quad{r[0], r[1], r[2], r[3], u0, v0, u1, v1}, transform.clip);
        if (!q) continue;
        ImageDraw d{tex, {}};
        std::vector<GlyphVertex> v;
        appendQuad(v, *q, {1, 1, 1, 1});
        std::copy(v.begin(), v.end(), d.vertices.begin());
        out.placeholderImageDraws.push_back(std::move(d));
    }
    return out;
}

// Copies a row's lists into GPU buffers that stay with its cache entry. A buffer that cannot be
// made leaves its list without cells, or its image out, and the rest of the row is still drawn.
std::shared_ptr<const RowDrawBuffers> GlTerminalRenderer::makeRowBuffers(const RowDrawData& data) {
    auto buffers = std::make_shared<RowDrawBuffers>();
    auto fill = [&](RowDrawBuffers::Cells& cells, const auto& list) {
        // An empty list gets no buffer, so its cells keep a count of none.
        if (list.empty()) return;
        const auto bytes = std::as_bytes(std::span(list));
        auto buffer = device_.makeBuffer(bytes.size());
        if (!buffer) return;
        buffer->write(bytes);
        cells = {std::move(buffer), list.size()};
    };
    fill(buffers->backgroundCells, data.backgroundCells);
    fill(buffers->powerlineJoinCells, data.powerlineJoinCells);
    fill(buffers->glyphCellsGray, data.glyphCellsGray);
    fill(buffers->glyphCellsColor, data.glyphCellsColor);
    fill(buffers->decorationCells, data.decorationCells);
    auto images = [&](std::vector<ImageDrawBuffer>& to, const std::vector<ImageDraw>& from) {
        for (const auto& d : from) {
            // One buffer per image, because each comes with its own texture.
            auto buffer = device_.makeBuffer(sizeof(d.vertices));
            if (!buffer) continue;
            buffer->write(std::as_bytes(std::span(d.vertices)));
            to.push_back({d.texture, std::move(buffer)});
        }
    };
    images(buffers->underImageDraws, data.underImageDraws);
    images(buffers->placeholderImageDraws, data.placeholderImageDraws);
    images(buffers->overImageDraws, data.overImageDraws);
    images(buffers->otherImageDraws, data.otherImageDraws);
    return buffers;
}

// Adds the cursor and, for a block, the character under it. This is worked out in every pass that
// has rows and kept out of the row cache, so blinking or moving the cursor does not rebuild a row.
// `firstRow` and `lastRow` are absolute and inclusive.
void GlTerminalRenderer::buildCursorDrawData(DrawData& out, double scale, double cellWidth, double cellHeight,
                                                double lineDescent, double lineLeading, int64_t yDisp,
                                                int64_t firstRow, int64_t lastRow) {
    if (!view()) return;
    TerminalView& view = *this->view();
    Tessaly::Terminal& terminal = view.terminal();
    if (terminal.cursorHidden()) return;
    Tessaly::Buffer& buffer = terminal.buffer();
    // The cursor's y counts from yBase, while the visible range follows yDisp, so scrolling back
    // can take the cursor out of view.
    const int64_t r = buffer.y() + buffer.yBase();
    if (r < 0 || r < firstRow || r > lastRow || r >= buffer.lines().count()) return;
    if (buffer.x() < 0 || buffer.x() >= buffer.cols()) return;

    using Style = Tessaly::CursorStyle;
    const Style style = terminal.options().cursorStyle;
    const bool hollow = view.caretView().tracksFocus && !view.hasFocus();
    // The hollow cursor of an unfocused view does not blink, so it is drawn in either phase.
    if (!hollow && !cursorBlinkOn &&
        (style == Style::blinkBlock || style == Style::blinkUnderline || style == Style::blinkBar))
        return;

    const auto line = buffer.lines()[r];
    // Columns are twice as wide on the doubled modes, so both position and width take the factor.
    // The height stays one row.
    const double widthFactor = line->renderMode() != Mode::single ? 2 : 1;
    int64_t cx = buffer.x();
    // The line may hold fewer cells than the cursor's column, so the index is held to the last
    // cell before it is used.
    if (line->count() > 0) cx = std::min(cx, line->count() - 1);
    // A cell of width 0 still gets a cursor one column wide.
    const int64_t w = std::max<int64_t>(1, line->count() > 0 ? line->getWidth(cx) : 1);
    const double rowBottom = view.height() - cellHeight * double(r - yDisp + 1);
    const float bottom = float(scale * rowBottom), top = float(bottom + scale * cellHeight);
    const float left = float(widthFactor * scale * cellWidth * double(cx));
    const float right = float(left + scale * cellWidth * widthFactor * double(w));
    const Float4 colour = colorToSIMD(view.effectiveCaretColor());

    if (hollow) {
        // The frame is 1.5 points thick and at least one pixel, so 3 pixels at scale 2. The side
        // bars stop short of the top and bottom ones, so corners are painted once and a
        // translucent colour looks even.
        const float t = float(std::max(1.0, 1.5 * scale));
        appendRect(out.cursorColorVertices, left, bottom, right, bottom + t, colour);
        appendRect(out.cursorColorVertices, left, top - t, right, top, colour);
        appendRect(out.cursorColorVertices, left, bottom + t, left + t, top - t, colour);
        appendRect(out.cursorColorVertices, right - t, bottom + t, right, top - t, colour);
        return;
    }
    const float t = float(std::max(1.0, 2 * scale));
    if (style == Style::blinkBar || style == Style::steadyBar) {
        appendRect(out.cursorColorVertices, left, bottom, left + t, top, colour);
        return;
    }
    if (style == Style::blinkUnderline || style == Style::steadyUnderline) {
        appendRect(out.cursorColorVertices, left, bottom, right, bottom + t, colour);
        return;
    }
    appendRect(out.cursorColorVertices, left, bottom, right, top, colour);

    // The character under the block, in the caret text colour.
    if (line->count() == 0) return;
    const Tessaly::CharData& cell = (*line)[cx];
    // In the hidden phase of blinking text the block stays and just its character is left out.
    if (cell.attribute.style.contains(Tessaly::CharacterStyle::blink) && !view.textBlinkVisible) return;
    // Glyph parts reaching past the block are cut off; in the caret text colour they would stand
    // out against the row.
    const ClipRect block{left, bottom, right, top};
    const Float4 textColour = colorToSIMD(view.effectiveCaretTextColor());
    const char32_t code = cell.getCharacter();
    if (view.customBlockGlyphs() && (code == 0xE0B0 || code == 0xE0B2 || code == 0xE0B4 || code == 0xE0B6)) {
        // Drawn at the block's own pixel size, so on a doubled row the shape is made at twice the
        // width and not stretched from a single cell. The atlas size is read afterwards, since
        // this call may change it.
        auto entry = customGlyphEntry(code, std::max<int64_t>(1, roundHalfAway(right - left)),
                                      std::max<int64_t>(1, roundHalfAway(scale * cellHeight)), scale, 0, true);
        if (!entry) return;
        const float size = float(store_->atlas(GlyphAtlasKind::grayscale).size());
        const Quad q{left,
                     bottom,
                     left + float(entry->width),
                     bottom + float(entry->height),
                     float(entry->region.x) / size,
                     float(entry->region.y) / size,
                     float(entry->region.x + entry->region.width) / size,
                     float(entry->region.y + entry->region.height) / size};
        if (auto c = clipTextured(q, block)) appendQuad(out.cursorGlyphVerticesGray, *c, textColour);
        return;
    }
    // A cell never written holds no character: nothing under the block, as in the caret view.
    if (cell.code == 0) return;
    const std::u32string character = Tessaly::UnicodeUtil::textPresentationAdjusted(terminal.getCharacter(cell));
    if (character.empty() || character == U" ") return;
    TextAttributes attributes =
        view.getAttributedValue(cell.attribute, view.effectiveCaretColor(), view.effectiveCaretTextColor());
    if (!attributes.font) attributes.font = view.fontSet().normal;
    // The character may need another font than the cell's, so the font is settled before shaping.
    attributes.font = resolvedFont(character, attributes.font);
    auto shaped = shaperCache_.shape(utf16(character), std::make_shared<const TextAttributes>(attributes));
    if (!shaped) return;
    for (const auto& run : shaped->runs) {
        const FacePtr runFont = run.font ? run.font : view.fontSet().normal;
        FacePtr pixelFont = scaledFont(runFont, scale);
        if (!pixelFont) continue;
        for (const auto& g : run.glyphs) {
            auto entry = store_->glyphEntry(*pixelFont, g.glyph);
            if (!entry || entry->width <= 0 || entry->height <= 0) continue;
            // The fit is asked for at every width here, while rows leave one-column glyphs at the
            // default.
            const GlyphSlotFit fit = view.glyphSlotFit(*runFont, g.glyph, std::max<int64_t>(1, w));
            const double x0 = scale * (widthFactor * fit.dx + cellWidth * widthFactor * double(cx)) +
                              entry->bearingX * fit.scale;
            // The rounded-up descent plus leading is the same baseline offset the rows use, so the
            // character does not shift when the block covers it.
            const double y0 = scale * (std::ceil(lineDescent + lineLeading) + rowBottom + g.y + fit.dy) +
                              entry->bearingY * fit.scale;
            const float size = float(store_->atlas(entry->atlasKind).size());
            const Quad q{float(x0),
                         float(y0),
                         float(x0 + entry->width * fit.scale),
                         float(y0 + entry->height * fit.scale),
                         float(entry->region.x) / size,
                         float(entry->region.y) / size,
                         float(entry->region.x + entry->region.width) / size,
                         float(entry->region.y + entry->region.height) / size};
            auto c = clipTextured(q, block);
            if (!c) continue;
            if (entry->atlasKind == GlyphAtlasKind::color)
                appendQuad(out.cursorGlyphVerticesColor, *c, entry->isColor ? Float4{1, 1, 1, 1} : textColour);
            else
                appendQuad(out.cursorGlyphVerticesGray, *c, textColour);
        }
    }
}

// Builds the frame once from the caches and the present terminal state. The order matters: caches
// are checked against the atlas, the buffering mode and the signature before a row is looked up,
// and the cursor comes last. The view must have a cell size by now. An empty buffer or visible
// range gives empty data.
DrawData GlTerminalRenderer::buildDrawDataPass(double scale) {
    DrawData out;
    rebuiltRows_.clear();
    if (!view()) return out;
    pruneKittyTextureCache();
    TerminalView& view = *this->view();
    Tessaly::Terminal& terminal = view.terminal();
    Tessaly::Buffer& buffer = terminal.buffer();
    const QSizeF cell = *view.cellDimension();
    const Face& normal = *view.fontSet().normal;
    const double descent = normal.descent(), leading = normal.leading();

    const int64_t n = buffer.lines().count();
    if (n == 0) return out;
    const int64_t yDisp = buffer.yDisp();
    // Both ends are inclusive. With yDisp 100, 24 rows and 110 lines, the last row is min(123,
    // 109) = 109.
    const int64_t first = yDisp, last = std::min(yDisp + buffer.rows() - 1, n - 1);
    if (last < first) return out;

    // The atlas changed under the cached rows: their coordinates are stale.
    if (store_->rowCacheGeneration() != seenRowCacheGeneration_) {
        seenRowCacheGeneration_ = store_->rowCacheGeneration();
        // Just the finished rows go; cached text holds no atlas coordinates and stays usable.
        rowCache_.clear();
    }

    const GpuBufferingMode mode = view.gpuBufferingMode;
    // The aggregated mode has no use for row buffers, so they are released. After a switch back,
    // the loop below makes them again from the kept data.
    if (cacheBufferingMode_ != mode) {
        if (mode == GpuBufferingMode::perFrameAggregated)
            for (auto& [index, entry] : rowCache_) entry.buffers.reset();
        cacheBufferingMode_ = mode;
    }

    const auto& kitty = terminal.kittyGraphics().state();
    // Holds what the geometry of all rows depends on. yDisp belongs here because the y positions
    // are written into the vertices; a change in one field drops every finished row.
    CacheSignature signature{scale,
                             cell.width(),
                             cell.height(),
                             double(view.width()),
                             double(view.height()),
                             yDisp,
                             buffer.rows(),
                             buffer.cols(),
                             normal.serial(),
                             normal.size(),
                             terminal.isCurrentBufferAlternate(),
                             {kitty.imagesById.size(), kitty.placementsByKey.size(), kitty.nextImageId,
                              kitty.nextPlacementId, kitty.transmissionCount},
                             int(view.bidiHostPolicy())};
    bool fullRebuild = false;
    if (!cacheSignature_ || !(*cacheSignature_ == signature)) {
        rowCache_.clear();
        cacheSignature_ = signature;
        fullRebuild = true;
    }
    // yDisp and the row count are part of the signature, so once that matched, just a change in
    // the number of lines can move this range.
    std::erase_if(rowCache_, [&](const auto& entry) { return entry.first < first || entry.first > last; });

    // Rows' scanned text outlives a scroll, and nothing else of the signature.
    CacheSignature textSignature = signature;
    // With yDisp levelled to 0, scrolling alone does not make the two signatures differ.
    textSignature.yDisp = 0;
    if (!rowTextSignature_ || !(*rowTextSignature_ == textSignature)) {
        rowTextCache_.clear();
        rowTextSignature_ = textSignature;
    }
    // Kept by the line's number since the buffer began, which a full scroll-back does not change.
    const int64_t trimmed = buffer.totalLinesTrimmed();
    // The first pass counts as no trimming, and a counter that went down counts as 0 instead of
    // giving a negative shift.
    const int64_t trimmedSinceLastPass = rowTextTrimmed_ ? std::max<int64_t>(0, trimmed - *rowTextTrimmed_) : 0;
    rowTextTrimmed_ = trimmed;
    // The keys include the trimmed lines, so the visible range is shifted by the same amount
    // before comparing.
    std::erase_if(rowTextCache_,
                  [&](const auto& entry) { return entry.first < first + trimmed || entry.first > last + trimmed; });
    // Selections follow their text when lines are dropped; highlights do not, so
    // while one shows, a line's text is kept only on its own row.
    const auto& links = view.linkHighlightRange();
    const auto& hooks = view.textHookState().highlightRanges;
    const bool movable = !view.selectionActive() && !(links && !links->empty()) && !(hooks && !hooks->empty());

    std::optional<std::pair<int64_t, int64_t>> dirty;
    // Taken and cleared in one step, so a report is used once. A repeat pass in the same frame
    // sees none; the first has by then scanned those rows anew.
    const auto reported = std::exchange(view.gpuDirtyRange, std::nullopt);
    // What the view reported changed is scanned again even when every row is
    // rebuilt. It was reported before lines dropped since may have moved it up.
    auto reportedDirty = [&](int64_t r) {
        // The range is widened at its start alone: rows 10 to 12 reported, with 3 lines trimmed
        // since, means 7 to 12 are scanned again.
        return reported && r >= reported->first - trimmedSinceLastPass && r <= reported->second;
    };
    if (rowCache_.empty()) fullRebuild = true;
    if (!fullRebuild && reported) {
        // Cut to the visible rows; a report lying wholly outside them marks nothing.
        const int64_t lo = std::max(first, reported->first), hi = std::min(last, reported->second);
        if (lo <= hi) dirty = std::pair{lo, hi};
    }

    const auto virtualPlacements = Tessaly::kittyVirtualPlacements(kitty, terminal.isCurrentBufferAlternate());

    // One of two results is filled: `frame` in the aggregated mode, `rows` in the persistent one.
    if (mode == GpuBufferingMode::perFrameAggregated) out.frame.emplace();
    const double yOffset = std::ceil(descent + leading);
    const double viewWidthPx = scale * double(view.width());
    const int64_t maxBidiRows = terminal.options().maximumBidiParagraphRows;
    for (int64_t r = first; r <= last; ++r) {
        const auto& line = buffer.lines()[r];
        const uint64_t generation = line->generation();
        // Bidi layout works on paragraphs that may span rows, so the line's own generation is not
        // enough to tell that a row still looks the same.
        const auto revision = Tessaly::TerminalBidi::layoutRevision(r, buffer, maxBidiRows);
        auto it = rowCache_.find(r);
        const bool reusable = it != rowCache_.end() && it->second.lineRef == line.get() &&
                              !it->second.line.expired() && it->second.generation == generation &&
                              it->second.bidiParagraphRevision == revision;
        const bool isDirty = dirty && r >= dirty->first && r <= dirty->second;
        auto build = [&] {
            // The text is left in a member that `buildRowDrawData` empties as it starts, so the
            // two calls must stay next to each other.
            pendingRowText_ = rowText(r, r + trimmed, line, generation, revision, reportedDirty(r), movable);
            return buildRowDrawData(r, buffer, yDisp, cell.width(), cell.height(), yOffset, viewWidthPx, scale,
                                    virtualPlacements);
        };
        RowCacheEntry* entry;
        if (fullRebuild || !reusable || isDirty) {
            RowCacheEntry fresh{line.get(), line, generation, revision, build(), nullptr};
            if (mode == GpuBufferingMode::perRowPersistent) fresh.buffers = makeRowBuffers(*fresh.data);
            entry = &(rowCache_[r] = std::move(fresh));
        } else {
            // A reusable row may lack its buffers after a change of mode; they are filled in here
            // without building the row again.
            entry = &it->second;
            if (!entry->data) entry->data = build();
            if (mode == GpuBufferingMode::perRowPersistent && !entry->buffers)
                entry->buffers = makeRowBuffers(*entry->data);
        }
        // The persistent mode shares the cached buffers with the frame, while the aggregated one
        // copies the row's lists into it.
        if (mode == GpuBufferingMode::perRowPersistent) out.rows.push_back(entry->buffers);
        else out.frame->append(*entry->data);
    }
    // Still part of the pass, because the character under the cursor can change an atlas just as a
    // row's glyphs can.
    buildCursorDrawData(out, scale, cell.width(), cell.height(), descent, leading, yDisp, first, last);
    return out;
}

// Repeats the pass while building it changes an atlas, as coordinates written before the change no
// longer fit. Usually glyphs added by one pass are there for the next. After five unsettled passes
// a sixth runs with both atlases frozen and its result is taken as it is.
DrawData GlTerminalRenderer::buildFrameDrawData(double scale) {
    // Set before the first pass, so that its glyphs are already made with this setting.
    if (view()) store_->setFontSmoothing(view()->fontSmoothing);
    constexpr int maxPasses = 6;
    DrawData data;
    static const VelmarPlatform::SystemLog atlasLog("Tessaly", "MetalAtlas");
    for (int pass = 0; pass < maxPasses; ++pass) {
        const bool lastPass = pass == maxPasses - 1;
        if (lastPass)
            atlasLog.fault("glyph working set exceeds max atlas capacity; some glyphs will be skipped this frame");
        // A frozen atlas ends the cycle of change and rebuild, at the price of the glyphs that do
        // not fit.
        store_->atlas(GlyphAtlasKind::grayscale).frozen = lastPass;
        store_->atlas(GlyphAtlasKind::color).frozen = lastPass;
        // Cleared before each pass, so that afterwards it speaks for that pass alone.
        store_->atlasInvalidatedDuringBuild = false;
        data = buildDrawDataPass(scale);
        passesInLastFrame_ = pass + 1;
        if (!store_->atlasInvalidatedDuringBuild || lastPass) break;
        // Rows built before the change hold stale coordinates: build again.
        rowCache_.clear();
        // The row text cache is left alone, so the repeat pass can place the rows again without
        // scanning them.
        atlasLog.info(fmt::format("glyph atlas changed during frame build; rebuild pass {}/{}", pass + 1, maxPasses - 1));
    }
    // Both have to be released before returning, or the next frame could not take in new glyphs.
    store_->atlas(GlyphAtlasKind::grayscale).frozen = false;
    store_->atlas(GlyphAtlasKind::color).frozen = false;
    store_->atlasInvalidatedDuringBuild = false;
    return data;
}

}  // namespace TessalyView

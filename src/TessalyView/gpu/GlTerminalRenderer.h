#pragma once
// The terminal's GPU renderer: turns the view's rows into per-cell records
// (backgrounds, glyphs from the atlases, decorations, images) and the cursor
// into vertices. Row data is cached per absolute line and rebuilt only when
// the line object, its generation, its bidi paragraph or the frame's layout
// changed, or when the view reported the line dirty. Free of GL: the device
// is an interface, so the row logic runs over a fake in tests.
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tessaly/graphics/KittyPlaceholder.h"
#include "Tessaly/screen/BufferLine.h"
#include "TessalyView/GpuRendererHost.h"
#include "TessalyView/TextRendering.h"
#include "TessalyView/gpu/GlyphStore.h"
#include "TessalyView/gpu/RendererRecords.h"

namespace Tessaly {
class Buffer;
}  // namespace Tessaly

namespace TessalyView {

class TerminalView;
class AppleImage;
struct ViewLineSegment;

// An RGBA image texture, its bottom row first.
class GpuTexture {
public:
    virtual ~GpuTexture() = default;
    virtual int64_t width() const = 0;
    virtual int64_t height() const = 0;
};

class RendererDevice : public AtlasDevice, public GpuBufferDevice {
public:
    // `rgba` is premultiplied, 4 bytes a pixel, bottom row first; none when
    // the texture cannot be made.
    virtual std::shared_ptr<GpuTexture> makeImageTexture(int64_t width, int64_t height, const uint8_t* rgba) = 0;
};

struct ImageDraw {
    std::shared_ptr<GpuTexture> texture;
    std::array<GlyphVertex, 6> vertices;
};

struct RowDrawData {
    std::vector<ColorCell> backgroundCells, powerlineJoinCells;
    std::vector<TextCell> glyphCellsGray, glyphCellsColor;
    std::vector<ColorCell> decorationCells;
    std::vector<ImageDraw> underImageDraws, placeholderImageDraws, overImageDraws, otherImageDraws;
    void append(const RowDrawData& other);
    bool empty() const;
};

struct ImageDrawBuffer {
    std::shared_ptr<GpuTexture> texture;
    std::shared_ptr<GpuBuffer> vertices;  // six GlyphVertex
};

// A row's records kept on the GPU across frames.
struct RowDrawBuffers {
    struct Cells {
        std::shared_ptr<GpuBuffer> buffer;
        size_t count = 0;
    };
    Cells backgroundCells, powerlineJoinCells, glyphCellsGray, glyphCellsColor, decorationCells;
    std::vector<ImageDrawBuffer> underImageDraws, placeholderImageDraws, overImageDraws, otherImageDraws;
};

struct DrawData {
    std::vector<std::shared_ptr<const RowDrawBuffers>> rows;
    // The whole frame's lists in the aggregated mode.
    std::optional<RowDrawData> frame;
    std::vector<ColorVertex> cursorColorVertices;
    std::vector<GlyphVertex> cursorGlyphVerticesGray, cursorGlyphVerticesColor;
};

struct CustomGlyphKey {
    uint32_t codePoint = 0;
    int64_t cellWidthPx = 0, cellHeightPx = 0, baseThicknessPx = 0, scale = 1;
    bool antiAlias = false;
    auto operator<=>(const CustomGlyphKey&) const = default;
};
struct CustomGlyphEntry {
    AtlasRegion region;
    int64_t width = 0, height = 0;
};

struct KittyCacheStamp {
    size_t imageCount = 0, placementCount = 0;
    uint32_t nextImageId = 0, nextPlacementId = 0;
    uint64_t transmissions = 0;
    bool operator==(const KittyCacheStamp&) const = default;
};

struct KittyImageSignature {
    int kind = 0;  // 0 raw RGBA, 1 PNG
    int64_t width = 0, height = 0, byteCount = 0;
    uint32_t headHash = 0;
    uint64_t generation = 0;
    bool operator==(const KittyImageSignature&) const = default;
};

struct CacheSignature {
    double scale = 0, cellWidth = 0, cellHeight = 0, viewWidth = 0, viewHeight = 0;
    int64_t yDisp = 0, rows = 0, cols = 0;
    uint64_t font = 0;
    double fontSize = 0;
    bool isAltBuffer = false;
    KittyCacheStamp kittyStamp;
    int bidiHostPolicy = 0;
    bool operator==(const CacheSignature&) const = default;
};

struct RowCacheEntry {
    const Tessaly::BufferLine* lineRef = nullptr;
    std::weak_ptr<Tessaly::BufferLine> line;
    uint64_t generation = 0;
    std::optional<int64_t> bidiParagraphRevision;
    std::optional<RowDrawData> data;
    std::shared_ptr<const RowDrawBuffers> buffers;
};

struct ShapedSegmentRun {
    AttributesPtr attributes;
    int64_t utf16Offset = 0;
    std::shared_ptr<const ShapedLine> shaped;
};
struct ShapedSegment {
    const ViewLineSegment* segment = nullptr;
    std::vector<ShapedSegmentRun> runs;
};

// A row's scanned text and its shaping (defined with the renderer).
struct RowText;

Float4 colorToSIMD(const QColor& color);

class GlTerminalRenderer {
public:
    // Atlases of the recommended sizes; atlasUnavailable when none can be made.
    static std::expected<std::unique_ptr<GlTerminalRenderer>, GpuError> make(TerminalView& view,
                                                                                   RendererDevice& device);
    GlTerminalRenderer(TerminalView& view, RendererDevice& device, std::unique_ptr<GlyphStore> store);

    // A frame's data: passes repeat (up to five more times) while an atlas
    // changed under them; the last one runs with frozen atlases.
    DrawData buildFrameDrawData(double scale);
    DrawData buildDrawDataPass(double scale);
    RowDrawData buildRowDrawData(int64_t row, Tessaly::Buffer& buffer, int64_t yDisp, double cellWidth,
                                 double cellHeight, double yOffset, double viewWidthPx, double scale,
                                 const Tessaly::KittyVirtualPlacements& virtualPlacements);
    std::shared_ptr<const RowDrawBuffers> makeRowBuffers(const RowDrawData& data);
    void buildCursorDrawData(DrawData& out, double scale, double cellWidth, double cellHeight, double lineDescent,
                             double lineLeading, int64_t yDisp, int64_t firstRow, int64_t lastRow);

    std::vector<ShapedSegment> buildShapedSegments(const std::vector<ViewLineSegment>& segments);
    std::optional<CustomGlyphEntry> customGlyphEntry(uint32_t codePoint, int64_t cellWidthPx, int64_t cellHeightPx,
                                                     double scale, int64_t baseThicknessPx, bool antiAlias);
    std::shared_ptr<GpuTexture> texture(const std::shared_ptr<AppleImage>& image);
    std::shared_ptr<GpuTexture> kittyTexture(uint32_t imageId);
    void pruneKittyTextureCache();

    GlyphStore& glyphs() { return *store_; }
    ShaperCache& shaperCache() { return shaperCache_; }
    RendererDevice& device() { return device_; }
    TerminalView* view() const;

    // The cursor blink phase: true while the cursor shows.
    bool cursorBlinkOn = true;

    // What the last pass rebuilt, by absolute line (the row builder's calls).
    const std::vector<int64_t>& rebuiltRows() const { return rebuiltRows_; }
    uint64_t rowBuildCount() const { return rowBuildCount_; }
    // Rows whose text was scanned and shaped afresh, rather than kept.
    uint64_t rowScanCount() const { return rowScanCount_; }
    const std::map<int64_t, RowCacheEntry>& rowCache() const { return rowCache_; }
    size_t kittyTextureCount() const { return kittyTextureCache_.size(); }
    int passesInLastFrame() const { return passesInLastFrame_; }

private:
    FacePtr scaledFont(const FacePtr& font, double scale);

    QPointer<QWidget> viewWidget_;
    RendererDevice& device_;
    std::unique_ptr<GlyphStore> store_;
    ShaperCache shaperCache_;
    std::map<std::pair<uint64_t, double>, FacePtr> scaledFontCache_;
    std::map<CustomGlyphKey, CustomGlyphEntry> customGlyphCache_;
    std::map<const AppleImage*, std::pair<std::weak_ptr<AppleImage>, std::shared_ptr<GpuTexture>>> imageTextureCache_;
    std::map<uint32_t, std::pair<KittyImageSignature, std::shared_ptr<GpuTexture>>> kittyTextureCache_;

    std::shared_ptr<const RowText> rowText(int64_t row, int64_t stableRow,
                                           const std::shared_ptr<Tessaly::BufferLine>& line, uint64_t generation,
                                           std::optional<int64_t> revision, bool dirty, bool movable);

    std::map<int64_t, RowCacheEntry> rowCache_;
    std::map<int64_t, std::shared_ptr<const RowText>> rowTextCache_;
    std::optional<CacheSignature> rowTextSignature_;
    std::optional<int64_t> rowTextTrimmed_;
    // Handed from the pass to the row builder.
    std::shared_ptr<const RowText> pendingRowText_;
    std::optional<CacheSignature> cacheSignature_;
    std::optional<GpuBufferingMode> cacheBufferingMode_;
    uint64_t seenRowCacheGeneration_ = 0;
    uint64_t customGlyphResets_ = 0;
    std::vector<int64_t> rebuiltRows_;
    uint64_t rowBuildCount_ = 0;
    uint64_t rowScanCount_ = 0;
    int passesInLastFrame_ = 0;
};

}  // namespace TessalyView

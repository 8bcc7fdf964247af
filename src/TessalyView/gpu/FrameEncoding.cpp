/*
 * Turns one frame's draw data into an ordered run of encoder calls, bottom layer first.
 * encodeDrawData takes either the frame's whole lists or the per-row buffers, and both branches
 * walk the same nine layers in the same order. Row buffers are drawn as they stand, while frame
 * lists and cursor vertices first go through the pool. Call order alone decides what covers what,
 * since GlEncoder blends with the depth test off.
 */
#include "TessalyView/gpu/FrameEncoding.h"

namespace TessalyView {

namespace {

using Cells = RowDrawBuffers::Cells;
using Kind = FrameTexture::Kind;
constexpr FrameTexture noTexture{}, grayAtlas{Kind::grayscaleAtlas}, colorAtlas{Kind::colorAtlas};

// Borrows the texture: the draw data's shared pointer must outlive the encoder call.
FrameTexture imageTexture(const std::shared_ptr<GpuTexture>& texture) { return {Kind::image, texture.get()}; }

// The member pointer picks the layer, and one call covers that layer for all rows. With two rows,
// both backgrounds are drawn before either row's glyphs, so a glyph reaching into the next row is
// not painted over.
void drawRowCells(const std::vector<std::shared_ptr<const RowDrawBuffers>>& rows, Cells RowDrawBuffers::* list,
                  FrameEncoder& encoder, FramePipeline pipeline, FrameTexture texture = noTexture) {
    for (const auto& row : rows) {
        const Cells& cells = (*row).*list;
        if (cells.buffer && cells.count) encoder.drawCells(pipeline, *cells.buffer, cells.count, texture);
    }
}

void drawRowImages(const std::vector<std::shared_ptr<const RowDrawBuffers>>& rows,
                   std::vector<ImageDrawBuffer> RowDrawBuffers::* list, FrameEncoder& encoder) {
    // Each image is its own draw because its texture differs; six vertices make the two triangles
    // of one quad.
    for (const auto& row : rows)
        for (const auto& image : (*row).*list)
            if (image.vertices && image.texture)
                encoder.drawVertices(FramePipeline::text, *image.vertices, 6, imageTexture(image.texture));
}

// Uploads a whole layer as one buffer and one draw. The count is in records, not vertices: 80
// records become 480 vertices in GlEncoder. If the pool gives no buffer, this layer is skipped and
// the later ones still draw.
template <typename Record>
void drawFrameCells(const std::vector<Record>& records, BufferPool& pool, FrameEncoder& encoder,
                    FramePipeline pipeline, FrameTexture texture = noTexture) {
    if (records.empty()) return;
    auto buffer = pool.makeBuffer(std::span<const Record>(records));
    if (buffer) encoder.drawCells(pipeline, *buffer, records.size(), texture);
}

void drawImageBatches(const std::vector<ImageDraw>& draws, BufferPool& pool, FrameEncoder& encoder) {
    for (const auto& draw : draws) {
        if (!draw.texture) continue;
        auto buffer = pool.makeBuffer(std::span<const GlyphVertex>(draw.vertices));
        if (buffer) encoder.drawVertices(FramePipeline::text, *buffer, draw.vertices.size(), imageTexture(draw.texture));
    }
}

// Unlike drawFrameCells, this counts single vertices, so its pipelines must be the vertex ones.
template <typename Vertex>
void drawCursor(const std::vector<Vertex>& vertices, BufferPool& pool, FrameEncoder& encoder, FramePipeline pipeline,
                FrameTexture texture = noTexture) {
    if (vertices.empty()) return;
    auto buffer = pool.makeBuffer(std::span<const Vertex>(vertices));
    if (buffer) encoder.drawVertices(pipeline, *buffer, vertices.size(), texture);
}

}  // namespace

void encodeDrawData(const DrawData& data, FrameEncoder& encoder, BufferPool& pool) {
    using P = FramePipeline;
    if (data.frame) {
        const RowDrawData& f = *data.frame;
        drawFrameCells(f.backgroundCells, pool, encoder, P::cellColor);
        drawImageBatches(f.underImageDraws, pool, encoder);
        drawFrameCells(f.powerlineJoinCells, pool, encoder, P::cellColor);
        drawFrameCells(f.glyphCellsGray, pool, encoder, P::cellTextGray, grayAtlas);
        drawFrameCells(f.glyphCellsColor, pool, encoder, P::cellText, colorAtlas);
        drawFrameCells(f.decorationCells, pool, encoder, P::cellColor);
        drawImageBatches(f.placeholderImageDraws, pool, encoder);
        drawImageBatches(f.overImageDraws, pool, encoder);
        drawImageBatches(f.otherImageDraws, pool, encoder);
    } else {
        // Keep this order equal to the branch above, or a frame would look different depending on
        // which form its data came in.
        const auto& rows = data.rows;
        drawRowCells(rows, &RowDrawBuffers::backgroundCells, encoder, P::cellColor);
        drawRowImages(rows, &RowDrawBuffers::underImageDraws, encoder);
        drawRowCells(rows, &RowDrawBuffers::powerlineJoinCells, encoder, P::cellColor);
        drawRowCells(rows, &RowDrawBuffers::glyphCellsGray, encoder, P::cellTextGray, grayAtlas);
        drawRowCells(rows, &RowDrawBuffers::glyphCellsColor, encoder, P::cellText, colorAtlas);
        drawRowCells(rows, &RowDrawBuffers::decorationCells, encoder, P::cellColor);
        drawRowImages(rows, &RowDrawBuffers::placeholderImageDraws, encoder);
        drawRowImages(rows, &RowDrawBuffers::overImageDraws, encoder);
        drawRowImages(rows, &RowDrawBuffers::otherImageDraws, encoder);
    }
    // The cursor's colour goes down first so that the glyphs drawn next stay visible on top of it.
    drawCursor(data.cursorColorVertices, pool, encoder, P::color);
    drawCursor(data.cursorGlyphVerticesGray, pool, encoder, P::textGray, grayAtlas);
    drawCursor(data.cursorGlyphVerticesColor, pool, encoder, P::text, colorAtlas);
}

}  // namespace TessalyView

#include "TessalyView/gpu/GlFrameEncoding.h"

namespace TessalyView {

namespace {

unsigned atlasTexture(GlyphStore& glyphs, GlyphAtlasKind kind) {
    return static_cast<const GlAtlasTexture&>(glyphs.atlas(kind).texture()).id();
}
unsigned imageTexture(const std::shared_ptr<GpuTexture>& texture) {
    return texture ? static_cast<const GlImageTexture&>(*texture).id() : 0;
}

using Cells = RowDrawBuffers::Cells;

void drawRowCells(const std::vector<std::shared_ptr<const RowDrawBuffers>>& rows, Cells RowDrawBuffers::* list,
                  GlEncoder& encoder, const GlPipeline& pipeline, unsigned texture = 0) {
    for (const auto& row : rows) {
        const Cells& cells = (*row).*list;
        if (cells.buffer && cells.count)
            encoder.drawCells(pipeline, static_cast<const GlBuffer&>(*cells.buffer), cells.count, texture);
    }
}

void drawRowImages(const std::vector<std::shared_ptr<const RowDrawBuffers>>& rows,
                   std::vector<ImageDrawBuffer> RowDrawBuffers::* list, GlEncoder& encoder, const GlPipeline& pipeline) {
    for (const auto& row : rows)
        for (const auto& image : (*row).*list)
            if (image.vertices && image.texture)
                encoder.drawVertices(pipeline, static_cast<const GlBuffer&>(*image.vertices), 6,
                                     imageTexture(image.texture));
}

template <typename Record>
void drawFrameCells(const std::vector<Record>& records, BufferPool& pool, GlEncoder& encoder,
                    const GlPipeline& pipeline, unsigned texture = 0) {
    if (records.empty()) return;
    auto buffer = pool.makeBuffer(std::span<const Record>(records));
    if (buffer) encoder.drawCells(pipeline, static_cast<const GlBuffer&>(*buffer), records.size(), texture);
}

void drawImageBatches(const std::vector<ImageDraw>& draws, BufferPool& pool, GlEncoder& encoder,
                      const GlPipeline& pipeline) {
    for (const auto& draw : draws) {
        if (!draw.texture) continue;
        auto buffer = pool.makeBuffer(std::span<const GlyphVertex>(draw.vertices));
        if (buffer)
            encoder.drawVertices(pipeline, static_cast<const GlBuffer&>(*buffer), draw.vertices.size(),
                                 imageTexture(draw.texture));
    }
}

template <typename Vertex>
void drawCursor(const std::vector<Vertex>& vertices, BufferPool& pool, GlEncoder& encoder, const GlPipeline& pipeline,
                unsigned texture = 0) {
    if (vertices.empty()) return;
    auto buffer = pool.makeBuffer(std::span<const Vertex>(vertices));
    if (buffer) encoder.drawVertices(pipeline, static_cast<const GlBuffer&>(*buffer), vertices.size(), texture);
}

}  // namespace

void encodeDrawData(const DrawData& data, GlEncoder& encoder, const GlPipelines& p, BufferPool& pool,
                    GlyphStore& glyphs) {
    const unsigned gray = atlasTexture(glyphs, GlyphAtlasKind::grayscale);
    const unsigned color = atlasTexture(glyphs, GlyphAtlasKind::color);
    if (data.frame) {
        const RowDrawData& f = *data.frame;
        drawFrameCells(f.backgroundCells, pool, encoder, p.cellColor);
        drawImageBatches(f.underImageDraws, pool, encoder, p.text);
        drawFrameCells(f.powerlineJoinCells, pool, encoder, p.cellColor);
        drawFrameCells(f.glyphCellsGray, pool, encoder, p.cellTextGray, gray);
        drawFrameCells(f.glyphCellsColor, pool, encoder, p.cellText, color);
        drawFrameCells(f.decorationCells, pool, encoder, p.cellColor);
        drawImageBatches(f.placeholderImageDraws, pool, encoder, p.text);
        drawImageBatches(f.overImageDraws, pool, encoder, p.text);
        drawImageBatches(f.otherImageDraws, pool, encoder, p.text);
    } else {
        const auto& rows = data.rows;
        drawRowCells(rows, &RowDrawBuffers::backgroundCells, encoder, p.cellColor);
        drawRowImages(rows, &RowDrawBuffers::underImageDraws, encoder, p.text);
        drawRowCells(rows, &RowDrawBuffers::powerlineJoinCells, encoder, p.cellColor);
        drawRowCells(rows, &RowDrawBuffers::glyphCellsGray, encoder, p.cellTextGray, gray);
        drawRowCells(rows, &RowDrawBuffers::glyphCellsColor, encoder, p.cellText, color);
        drawRowCells(rows, &RowDrawBuffers::decorationCells, encoder, p.cellColor);
        drawRowImages(rows, &RowDrawBuffers::placeholderImageDraws, encoder, p.text);
        drawRowImages(rows, &RowDrawBuffers::overImageDraws, encoder, p.text);
        drawRowImages(rows, &RowDrawBuffers::otherImageDraws, encoder, p.text);
    }
    drawCursor(data.cursorColorVertices, pool, encoder, p.color);
    drawCursor(data.cursorGlyphVerticesGray, pool, encoder, p.textGray, gray);
    drawCursor(data.cursorGlyphVerticesColor, pool, encoder, p.text, color);
}

}  // namespace TessalyView

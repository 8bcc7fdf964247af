#pragma once
// The order a frame's draw data is drawn in, free of GL: the nine cell and
// image layers (per row, or from the frame's lists, which go up in pooled
// buffers), then the cursor above everything. An encoder turns each draw
// into its API's calls; the benchmark's records and discards them.
#include <cstddef>

#include "TessalyView/gpu/GlTerminalRenderer.h"
#include "TessalyView/gpu/RendererRecords.h"

namespace TessalyView {

enum class FramePipeline { text, textGray, cellText, cellTextGray, color, cellColor };

// What a draw samples: nothing, one of the atlases, or an image.
struct FrameTexture {
    enum class Kind { none, grayscaleAtlas, colorAtlas, image } kind = Kind::none;
    const GpuTexture* image = nullptr;
};

class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;
    // ColorCell or TextCell records, six vertices each.
    virtual void drawCells(FramePipeline pipeline, const GpuBuffer& records, size_t count, FrameTexture texture) = 0;
    // ColorVertex or GlyphVertex records, one vertex each.
    virtual void drawVertices(FramePipeline pipeline, const GpuBuffer& vertices, size_t count,
                              FrameTexture texture) = 0;
};

void encodeDrawData(const DrawData& data, FrameEncoder& encoder, BufferPool& pool);

}  // namespace TessalyView

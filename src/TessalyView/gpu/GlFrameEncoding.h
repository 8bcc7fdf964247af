#pragma once
// Encodes a frame's draw data into the framebuffer bound in the current
// context, in the order FrameEncoding gives.
#include "TessalyView/gpu/FrameEncoding.h"
#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/GlTerminalRenderer.h"

namespace TessalyView {

class GlFrameEncoder final : public FrameEncoder {
public:
    GlFrameEncoder(GlEncoder& encoder, const GlPipelines& pipelines, GlyphStore& glyphs);
    void drawCells(FramePipeline pipeline, const GpuBuffer& records, size_t count, FrameTexture texture) override;
    void drawVertices(FramePipeline pipeline, const GpuBuffer& vertices, size_t count, FrameTexture texture) override;

private:
    const GlPipeline& pipeline(FramePipeline which) const;
    unsigned texture(FrameTexture texture) const;
    GlEncoder& encoder_;
    const GlPipelines& pipelines_;
    unsigned gray_, color_;
};

void encodeDrawData(const DrawData& data, GlEncoder& encoder, const GlPipelines& pipelines, BufferPool& pool,
                    GlyphStore& glyphs);

}  // namespace TessalyView

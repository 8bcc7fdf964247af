#pragma once
// Encodes a frame's draw data into the framebuffer bound in the current
// context: the nine cell and image layers in their fixed order (per row or
// from the frame's lists), then the cursor above everything.
#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/MetalTerminalRenderer.h"

namespace TessalyView {

void encodeDrawData(const DrawData& data, GlEncoder& encoder, const GlPipelines& pipelines, BufferPool& pool,
                    GlyphStore& glyphs);

}  // namespace TessalyView

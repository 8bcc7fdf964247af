/*
 * Turns the backend-neutral draw calls of a frame into GL ones. Pipeline and texture choices
 * become program records and texture names, and buffers are cast to their GL types before the call
 * goes on to the GlEncoder. encodeDrawData builds such an adapter for a single call and hands it
 * to the overload that takes a FrameEncoder.
 */
#include "TessalyView/gpu/GlFrameEncoding.h"

namespace TessalyView {

// Both atlas texture names are read once here and kept, so a texture an atlas makes later goes
// unseen by this object.
GlFrameEncoder::GlFrameEncoder(GlEncoder& encoder, const GlPipelines& pipelines, GlyphStore& glyphs)
    : encoder_(encoder),
      pipelines_(pipelines),
      gray_(static_cast<const GlAtlasTexture&>(glyphs.atlas(GlyphAtlasKind::grayscale).texture()).id()),
      color_(static_cast<const GlAtlasTexture&>(glyphs.atlas(GlyphAtlasKind::color).texture()).id()) {}

const GlPipeline& GlFrameEncoder::pipeline(FramePipeline which) const {
    switch (which) {
        case FramePipeline::text: return pipelines_.text;
        case FramePipeline::textGray: return pipelines_.textGray;
        case FramePipeline::cellText: return pipelines_.cellText;
        case FramePipeline::cellTextGray: return pipelines_.cellTextGray;
        case FramePipeline::color: return pipelines_.color;
        case FramePipeline::cellColor: break;
    }
    // cellColor leaves the switch to end here, so a value outside the enum still returns a valid
    // reference.
    return pipelines_.cellColor;
}

unsigned GlFrameEncoder::texture(FrameTexture texture) const {
    switch (texture.kind) {
        case FrameTexture::Kind::grayscaleAtlas: return gray_;
        case FrameTexture::Kind::colorAtlas: return color_;
        case FrameTexture::Kind::image:
            // An image entry with a null image gives 0, the same as no texture.
            return texture.image ? static_cast<const GlImageTexture&>(*texture.image).id() : 0;
        case FrameTexture::Kind::none: break;
    }
    return 0;
}

void GlFrameEncoder::drawCells(FramePipeline which, const GpuBuffer& records, size_t count, FrameTexture t) {
    // The cast is unchecked: the records must really be a GlBuffer.
    encoder_.drawCells(pipeline(which), static_cast<const GlBuffer&>(records), count, texture(t));
}

void GlFrameEncoder::drawVertices(FramePipeline which, const GpuBuffer& vertices, size_t count, FrameTexture t) {
    encoder_.drawVertices(pipeline(which), static_cast<const GlBuffer&>(vertices), count, texture(t));
}

void encodeDrawData(const DrawData& data, GlEncoder& encoder, const GlPipelines& pipelines, BufferPool& pool,
                    GlyphStore& glyphs) {
    GlFrameEncoder frameEncoder(encoder, pipelines, glyphs);
    encodeDrawData(data, frameEncoder, pool);
}

}  // namespace TessalyView

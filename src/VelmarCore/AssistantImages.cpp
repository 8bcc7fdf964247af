/*
 * Turns PNG, JPEG, WebP, HEIC and GIF data into upright RGBA pixels, stores base64 input under its
 * content hash, and makes thumbnails from the stored files. sniff picks the format from the
 * leading bytes; identify then finds the dimensions without decoding pixels, while decode produces
 * them. store runs identify and the size limits before it writes, and thumbnail accepts only a
 * file whose content still matches the hash in its name. Reduction goes through RowReducer, which
 * takes one source row at a time. Data that an image library rejects comes back as an empty
 * optional.
 */
#include "VelmarCore/AssistantImages.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <sys/stat.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "VelmarCore/AssistantFiles.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/Base64.h"

namespace VelmarCore::AssistantImages {

namespace {

// Memory the JPEG decoder may take for its own tables and buffers.
constexpr long maximumJPEGWorkingMemory = 640L * 1024 * 1024;

// The gate before pixel buffers are allocated. The sides are tested first, so the product is only
// taken of numbers already within maximumSide, and in 64 bits.
bool acceptableSize(std::uint64_t width, std::uint64_t height) {
    return width >= 1 && height >= 1 && width <= maximumSide && height <= maximumSide &&
           width * height <= maximumPixels;
}

const std::uint8_t* bytesOf(std::string_view data) { return reinterpret_cast<const std::uint8_t*>(data.data()); }

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// ---- EXIF orientation --------------------------------------------------------

// Orientation (1 to 8) from TIFF-structured EXIF data, with or without the
// "Exif\0\0" prefix; 1 when absent or unreadable.
int exifOrientation(std::string_view exif) {
    // The length 6 is given explicitly because the prefix contains zero bytes, at which a plain C
    // string would end.
    if (exif.starts_with(std::string_view("Exif\0\0", 6))) exif.remove_prefix(6);
    if (exif.size() < 8) return 1;
    const auto* p = bytesOf(exif);
    bool little;
    // The two letters set the byte order of the numbers that follow: "II" is little-endian, "MM"
    // big-endian.
    if (p[0] == 'I' && p[1] == 'I') little = true;
    else if (p[0] == 'M' && p[1] == 'M') little = false;
    else return 1;
    // Neither reader checks bounds, so each call needs a size check before it.
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? (p[at] | (p[at + 1] << 8)) : ((p[at] << 8) | p[at + 1]);
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? (std::uint32_t(p[at]) | (std::uint32_t(p[at + 1]) << 8) | (std::uint32_t(p[at + 2]) << 16) |
                         (std::uint32_t(p[at + 3]) << 24))
                      : bigEndian32(p + at);
    };
    if (u16(2) != 42) return 1;
    // Held in 64 bits so that adding to an offset near the 32-bit limit cannot wrap past the size
    // checks.
    std::uint64_t ifd = u32(4);
    if (ifd + 2 > exif.size()) return 1;
    std::uint32_t count = u16(ifd);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The directory starts with a 2-byte count, followed by 12-byte entries. With the
        // directory at 8, entry 0 is at 10, its value is at 18, and the data must reach 22 bytes.
        std::uint64_t entry = ifd + 2 + std::uint64_t(i) * 12;
        if (entry + 12 > exif.size()) return 1;
        // 0x0112 is the orientation tag and type 3 a 16-bit number, which sits in the first two
        // bytes of the value field at entry + 8.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
            std::uint32_t value = u16(entry + 8);
            return (value >= 1 && value <= 8) ? int(value) : 1;
        }
    }
    return 1;
}

// Walks over the output and looks up the source pixel for each position, so no output pixel is
// left unset. Orientation 1 and values out of range return the picture as it is.
AssistantImage oriented(AssistantImage in, int orientation) {
    if (orientation <= 1 || orientation > 8) return in;
    const std::uint32_t w = in.width, h = in.height;
    // Orientations 5 to 8 involve a quarter turn, so width and height trade places.
    bool swap = orientation >= 5;
    AssistantImage out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    out.rgba.resize(in.rgba.size());
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint32_t sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            // A quarter turn clockwise. For a source of 3 by 2 the output is 2 by 3; its pixel
            // (0,0) comes from source (0,1), the bottom left, and (1,0) from source (0,0).
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            std::memcpy(&out.rgba[(std::size_t(y) * out.width + x) * 4], &in.rgba[(std::size_t(sy) * w + sx) * 4], 4);
        }
    }
    return out;
}

// The size that fits `in` into a box of maxWidth by maxHeight, aspect kept;
// the same size when it fits already.
std::pair<std::uint32_t, std::uint32_t> fitted(std::uint32_t width, std::uint32_t height, std::uint32_t maxWidth,
                                               std::uint32_t maxHeight) {
    if (width <= maxWidth && height <= maxHeight) return {width, height};
    // The smaller ratio wins, so both sides fit. 4000 by 3000 in a box of 512 by 512 gives
    // min(0.128, 0.1706) = 0.128 and so 512 by 384.
    const double scale = std::min(double(maxWidth) / double(width), double(maxHeight) / double(height));
    std::uint32_t w = std::max<std::uint32_t>(1, std::uint32_t(double(width) * scale + 0.5));
    // Rounded to the nearest number but never to 0: a picture of 1000 by 1 in a box of 100 by 100
    // has height 0.1, which becomes 1.
    std::uint32_t h = std::max<std::uint32_t>(1, std::uint32_t(double(height) * scale + 0.5));
    return {std::max<std::uint32_t>(1, std::min(w, maxWidth)), std::max<std::uint32_t>(1, std::min(h, maxHeight))};
}

// Area-average reduction fed one source row at a time, so a large picture
// never has to be held whole.
class RowReducer {
public:
    // The target must be at least 1 by 1 and no larger than the source, as fitted delivers it. The
    // caller then passes the source rows to add from top to bottom and calls take once at the end.
    RowReducer(std::uint32_t width, std::uint32_t height, std::uint32_t w, std::uint32_t h)
        : width_(width), height_(height), sums_(std::size_t(w) * 4), columnStart_(w + 1) {
        out_.width = w;
        out_.height = h;
        out_.rgba.resize(std::size_t(w) * h * 4);
        // Column limits in whole source pixels. Reducing 5 columns to 2 gives 0, 2, 5: output 0
        // averages columns 0 and 1, output 1 averages columns 2 to 4. The extra last entry closes
        // the final column.
        for (std::uint32_t x = 0; x <= w; ++x) columnStart_[x] = std::uint32_t(std::uint64_t(x) * width / w);
        startRow();
    }
    // Adds one row of RGBA pixels to the running sums. When the last source row of the current
    // output row has arrived, the sums are divided and the next output row begins.
    void add(const std::uint8_t* row) {
        // Rows after the last output row are ignored, which also keeps the write below inside the
        // buffer.
        if (y_ >= out_.height) return;
        for (std::uint32_t x = 0; x < out_.width; ++x) {
            std::uint32_t x1 = std::max(columnStart_[x] + 1, columnStart_[x + 1]);
            for (std::uint32_t sx = columnStart_[x]; sx < x1; ++sx)
                for (int c = 0; c < 4; ++c) sums_[x * 4 + c] += row[sx * 4 + c];
        }
        if (++sourceRow_ < y1_) return;
        for (std::uint32_t x = 0; x < out_.width; ++x) {
            std::uint64_t area =
                std::uint64_t(y1_ - y0_) * (std::max(columnStart_[x] + 1, columnStart_[x + 1]) - columnStart_[x]);
            for (int c = 0; c < 4; ++c)
                out_.rgba[(std::size_t(y_) * out_.width + x) * 4 + c] = std::uint8_t((sums_[x * 4 + c] + area / 2) / area);
        }
        ++y_;
        startRow();
    }
    // Moves the picture out, so the reducer must not be used afterwards.
    AssistantImage take() { return std::move(out_); }

private:
    void startRow() {
        if (y_ >= out_.height) return;
        // Same division as for the columns: 5 source rows reduced to 2 give the ranges 0 to 2 and
        // 2 to 5, the end excluded. The product is formed in 64 bits to avoid overflow.
        y0_ = std::uint32_t(std::uint64_t(y_) * height_ / out_.height);
        y1_ = std::max(y0_ + 1, std::uint32_t(std::uint64_t(y_ + 1) * height_ / out_.height));
        // Rows the grid skips (none for a reduction) are dropped by the count.
        sourceRow_ = std::max(sourceRow_, y0_);
        std::fill(sums_.begin(), sums_.end(), 0);
    }
    std::uint32_t width_, height_;
    AssistantImage out_;
    // Wide enough for the sum over a large block, where 32 bits could overflow.
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint32_t> columnStart_;
    std::uint32_t y_ = 0, y0_ = 0, y1_ = 0, sourceRow_ = 0;
};

// Area-average reduction to fit a box of maxWidth by maxHeight.
AssistantImage reduced(AssistantImage in, std::uint32_t maxWidth, std::uint32_t maxHeight) {
    const auto [w, h] = fitted(in.width, in.height, maxWidth, maxHeight);
    // A picture that already fits is handed back untouched; nothing is ever enlarged.
    if (w == in.width && h == in.height) return in;
    RowReducer reducer(in.width, in.height, w, h);
    for (std::uint32_t y = 0; y < in.height; ++y) reducer.add(&in.rgba[std::size_t(y) * in.width * 4]);
    return reducer.take();
}

// ---- PNG -----------------------------------------------------------------------

// The eXIf chunk before the image data, if any.
std::string_view pngExif(std::string_view data) {
    // Skips the 8-byte PNG signature. Each chunk then takes 12 bytes besides its data: length,
    // type and checksum of 4 bytes each.
    std::size_t pos = 8;
    while (pos + 12 <= data.size()) {
        std::uint32_t length = bigEndian32(bytesOf(data) + pos);
        std::string_view type = data.substr(pos + 4, 4);
        // The loop condition guarantees pos + 12 <= size, so this subtraction cannot wrap, and a
        // false length cannot carry pos beyond the data.
        if (length > data.size() - pos - 12) return {};
        // The view points into data and is valid only as long as data is.
        if (type == "eXIf") return data.substr(pos + 8, length);
        if (type == "IDAT" || type == "IEND") return {};
        pos += 12 + std::size_t(length);
    }
    return {};
}

// Ties libpng's simplified reader to a scope, so its state is released on every way out. Do not
// copy it, as both copies would free the same state.
struct PNGReader {
    png_image image{};
    explicit PNGReader(std::string_view data) {
        image.version = PNG_IMAGE_VERSION;
        ok = png_image_begin_read_from_memory(&image, data.data(), data.size()) != 0;
    }
    ~PNGReader() { png_image_free(&image); }
    bool ok = false;
};

std::optional<ImageInfo> identifyPNG(std::string_view data) {
    PNGReader reader(data);
    if (!reader.ok) return std::nullopt;
    return ImageInfo{ImageType::png, reader.image.width, reader.image.height};
}

std::optional<AssistantImage> decodePNG(std::string_view data) {
    PNGReader reader(data);
    if (!reader.ok || !acceptableSize(reader.image.width, reader.image.height)) return std::nullopt;
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format.
    reader.image.format = PNG_FORMAT_RGBA;
    AssistantImage out;
    out.width = reader.image.width;
    out.height = reader.image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(reader.image));
    if (png_image_finish_read(&reader.image, nullptr, out.rgba.data(), 0, nullptr) == 0) return std::nullopt;
    return oriented(std::move(out), exifOrientation(pngExif(data)));
}

// A non-interlaced PNG of at most 8 bits per sample, read row by row into a
// reduction that fits the box: the whole picture is never in memory. Other
// PNGs are decoded whole, as the simplified reader does them.
std::optional<AssistantImage> decodePNGFitting(std::string_view data, std::uint32_t maxWidth, std::uint32_t maxHeight) {
    struct Source {
        std::string_view data;
        std::size_t position = 0;
    } source{data, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    // Holds references to both pointers, so that its destructor also runs correctly if creating
    // info failed and left it null.
    struct Cleanup {
        png_structp& png;
        png_infop& info;
        ~Cleanup() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    } cleanup{png, info};
    if (info == nullptr) return std::nullopt;
    // Made before the jump target and only changed through the pointer, so a
    // jump back leaves nothing half made behind.
    struct State {
        std::optional<RowReducer> reducer;
        std::vector<std::uint8_t> row;
        bool whole = false;
    };
    const auto state = std::make_unique<State>();
    const int orientation = exifOrientation(pngExif(data));
    // libpng reports errors by jumping back here, also from the read callback. The jump target
    // must be set before the first call that can fail on the data.
    if (setjmp(png_jmpbuf(png))) return std::nullopt;
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t length) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        // Written as a subtraction from the remaining bytes, so a huge length cannot overflow.
        // png_error does not return.
        if (length > s->data.size() - s->position) png_error(p, "truncated");
        std::memcpy(out, s->data.data() + s->position, length);
        s->position += length;
    });
    png_read_info(png, info);
    const std::uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (!acceptableSize(width, height)) return std::nullopt;
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE || png_get_bit_depth(png, info) > 8) state->whole = true;
    if (!state->whole) {
        // These transformations bring palette, grey and RGB rows to 8-bit RGBA: expand resolves
        // palettes, low bit depths and transparency, and the added alpha is opaque. They must be
        // set before png_read_update_info, which recalculates the row size.
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        // Confirms that a row really is 4 bytes per pixel, as row and the reducer expect; anything
        // else takes the other route.
        if (png_get_rowbytes(png, info) != std::size_t(width) * 4) state->whole = true;
    }
    if (state->whole) {
        // Starts again from the beginning of data with a separate reader. The result is already
        // turned upright, so the box applies to it without swapping.
        auto image = decodePNG(data);
        if (!image) return std::nullopt;
        return reduced(std::move(*image), maxWidth, maxHeight);
    }
    // The box is for the picture as shown: turned a quarter, its sides swap.
    const bool swap = orientation >= 5 && orientation <= 8;
    // A picture of 4000 by 3000 with orientation 6 and a box of 300 by 400 is fitted into 400 by
    // 300 here; the turn at the end then makes it 300 by 400.
    const auto [w, h] = fitted(width, height, swap ? maxHeight : maxWidth, swap ? maxWidth : maxHeight);
    state->reducer.emplace(width, height, w, h);
    state->row.resize(std::size_t(width) * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        png_read_row(png, state->row.data(), nullptr);
        state->reducer->add(state->row.data());
    }
    // Turning after the reduction moves only the small picture's pixels.
    return oriented(state->reducer->take(), orientation);
}

// ---- JPEG ----------------------------------------------------------------------

struct JPEGFailure {
    // Must stay the first member: jpegFail receives a pointer to the manager and casts it back to
    // the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. It must not return, because the
// library does not expect to continue after an error.
void jpegFail(j_common_ptr info) {
    auto* failure = reinterpret_cast<JPEGFailure*>(info->err);
    std::longjmp(failure->jump, 1);
}

// Drops warnings and trace messages; decoding carries on after a warning.
void jpegSilence(j_common_ptr, int) {}

struct JPEGResult {
    std::uint32_t width = 0, height = 0;
    unsigned char* pixels = nullptr;  // malloc'd RGBA, only when decoding
    int orientation = 1;
};

// The decoder leaves by longjmp on any error, so everything that must
// survive the jump lives in caller-owned memory, and no object with a
// destructor lives in this frame.
struct JPEGState {
    jpeg_decompress_struct info;
    JPEGFailure failure;
};

// Reads the header and, if decodePixels is set, the whole image at 1/scaleDenominator. On success
// the caller owns result->pixels and must release it with std::free; on failure it is null and the
// decompressor is already destroyed.
bool runJPEG(const unsigned char* data, unsigned long size, bool decodePixels, unsigned scaleDenominator,
             JPEGState* state, JPEGResult* result) {
    jpeg_decompress_struct* info = &state->info;
    // The error manager has to be in place before jpeg_create_decompress, which can itself report
    // an error.
    info->err = jpeg_std_error(&state->failure.manager);
    state->failure.manager.error_exit = jpegFail;
    state->failure.manager.emit_message = jpegSilence;
    // Cleared before setjmp, so that the error branch can free it no matter how far decoding got.
    result->pixels = nullptr;
    if (setjmp(state->failure.jump) != 0) {
        std::free(result->pixels);
        result->pixels = nullptr;
        jpeg_destroy_decompress(info);
        return false;
    }
    jpeg_create_decompress(info);
    info->mem->max_memory_to_use = maximumJPEGWorkingMemory;
    jpeg_mem_src(info, data, size);
    // Must precede jpeg_read_header, which otherwise skips the APP1 marker that carries the EXIF
    // data. The header-only call has no use for it.
    if (decodePixels) jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(info);
        return false;
    }
    result->width = info->image_width;
    result->height = info->image_height;
    if (!decodePixels) {
        jpeg_destroy_decompress(info);
        return true;
    }
    if (!acceptableSize(info->image_width, info->image_height)) {
        jpeg_destroy_decompress(info);
        return false;
    }
    for (jpeg_saved_marker_ptr m = info->marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            result->orientation =
                exifOrientation(std::string_view(reinterpret_cast<const char*>(m->data), m->data_length));
            break;
        }
    }
    // Asks for four bytes per pixel directly, with alpha filled in as opaque. This and the scale
    // go after jpeg_read_header, which sets defaults, and before jpeg_start_decompress, which
    // fixes the output size.
    info->out_color_space = JCS_EXT_RGBA;
    info->scale_num = 1;
    info->scale_denom = scaleDenominator;
    jpeg_start_decompress(info);
    // Uses output_width, which is known only now: 4000 by 3000 at scale 1/8 gives 500 by 375.
    std::size_t stride = std::size_t(info->output_width) * 4;
    result->pixels = static_cast<unsigned char*>(std::malloc(stride * info->output_height));
    if (result->pixels == nullptr) {
        jpeg_destroy_decompress(info);
        return false;
    }
    while (info->output_scanline < info->output_height) {
        // Recalculated on each turn, since jpeg_read_scanlines advances output_scanline.
        JSAMPROW row = result->pixels + stride * info->output_scanline;
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    // Replaces the header's dimensions with the scaled ones that match the pixel buffer.
    result->width = info->output_width;
    result->height = info->output_height;
    jpeg_destroy_decompress(info);
    return true;
}

std::optional<ImageInfo> identifyJPEG(std::string_view data) {
    // On the heap and zeroed by make_unique; runJPEG fills it and may jump out of the decoder
    // while using it.
    auto state = std::make_unique<JPEGState>();
    JPEGResult result;
    if (!runJPEG(bytesOf(data), data.size(), false, 1, state.get(), &result)) return std::nullopt;
    return ImageInfo{ImageType::jpeg, result.width, result.height};
}

std::optional<AssistantImage> decodeJPEG(std::string_view data) {
    auto info = identifyJPEG(data);
    if (!info) return std::nullopt;
    // Decode at the smallest power-of-two reduction that still covers the
    // thumbnail: the whole image is read, at less memory.
    unsigned denominator = 1;
    // If the longer side is 5 times thumbnailSide, halves (2.5 times) and quarters (1.25 times)
    // still cover it but eighths (0.625 times) do not, so the denominator ends at 4.
    std::uint32_t longer = std::max(info->width, info->height);
    while (denominator < 8 && longer / (denominator * 2) >= thumbnailSide) denominator *= 2;
    auto state = std::make_unique<JPEGState>();
    JPEGResult result;
    if (!runJPEG(bytesOf(data), data.size(), true, denominator, state.get(), &result)) return std::nullopt;
    // Takes ownership before the copy below, so the malloc'd buffer is freed even if that
    // allocation throws.
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(result.pixels, &std::free);
    AssistantImage out;
    out.width = result.width;
    out.height = result.height;
    out.rgba.assign(owned.get(), owned.get() + std::size_t(result.width) * result.height * 4);
    return oriented(std::move(out), result.orientation);
}

// ---- WebP ----------------------------------------------------------------------

std::optional<ImageInfo> identifyWebP(std::string_view data) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytesOf(data), data.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    // For an animation the size is that of the canvas, which single frames need not fill, and a
    // file without frames is refused.
    if (features.has_animation) {
        WebPData webp{bytesOf(data), data.size()};
        WebPDemuxer* demux = WebPDemux(&webp);
        if (demux == nullptr) return std::nullopt;
        std::uint32_t w = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), h = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
        std::uint32_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
        WebPDemuxDelete(demux);
        if (frames == 0) return std::nullopt;
        return ImageInfo{ImageType::webp, w, h};
    }
    return ImageInfo{ImageType::webp, std::uint32_t(features.width), std::uint32_t(features.height)};
}

// Falls back to 1, upright, when the container cannot be parsed or has no EXIF chunk.
int webpOrientation(std::string_view data) {
    WebPData webp{bytesOf(data), data.size()};
    WebPDemuxer* demux = WebPDemux(&webp);
    if (demux == nullptr) return 1;
    int orientation = 1;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        // The chunk bytes are read before the iterator and the demuxer are released.
        orientation = exifOrientation(std::string_view(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    return orientation;
}

std::optional<AssistantImage> decodeWebP(std::string_view data) {
    auto info = identifyWebP(data);
    if (!info || !acceptableSize(info->width, info->height)) return std::nullopt;
    AssistantImage out;
    out.width = info->width;
    out.height = info->height;
    out.rgba.resize(std::size_t(out.width) * out.height * 4);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytesOf(data), data.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    // An animation is shown by its first frame, drawn on the full canvas. The plain decoder in the
    // other branch handles still images.
    if (features.has_animation) {
        WebPData webp{bytesOf(data), data.size()};
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        WebPAnimDecoder* decoder = WebPAnimDecoderNew(&webp, &options);
        if (decoder == nullptr) return std::nullopt;
        std::uint8_t* frame = nullptr;
        int timestamp = 0;
        bool ok = WebPAnimDecoderGetNext(decoder, &frame, &timestamp) && frame != nullptr;
        // The frame buffer belongs to the decoder, so it must be copied before
        // WebPAnimDecoderDelete. It holds canvas width times height times 4 bytes, the size
        // out.rgba was given from the same canvas.
        if (ok) std::memcpy(out.rgba.data(), frame, out.rgba.size());
        WebPAnimDecoderDelete(decoder);
        if (!ok) return std::nullopt;
    } else {
        int stride = int(out.width * 4);
        if (WebPDecodeRGBAInto(bytesOf(data), data.size(), out.rgba.data(), out.rgba.size(), stride) == nullptr)
            return std::nullopt;
    }
    return oriented(std::move(out), webpOrientation(data));
}

// ---- GIF -----------------------------------------------------------------------

struct GIFSource {
    std::string_view data;
    std::size_t position = 0;
};

// Hands giflib at most the bytes that remain. At the end of the data it returns fewer than asked
// for, which giflib treats as a read error.
int gifRead(GifFileType* gif, GifByteType* buffer, int length) {
    auto* source = static_cast<GIFSource*>(gif->UserData);
    std::size_t n = std::min<std::size_t>(std::size_t(std::max(length, 0)), source->data.size() - source->position);
    std::memcpy(buffer, source->data.data() + source->position, n);
    source->position += n;
    return int(n);
}

// giflib keeps a pointer to source for its reads, so an open GIFFile must stay where it is and not
// be copied or moved.
struct GIFFile {
    GIFSource source;
    GifFileType* gif = nullptr;
    explicit GIFFile(std::string_view data) : source{data} {
        int error = 0;
        gif = DGifOpen(&source, gifRead, &error);
    }
    ~GIFFile() {
        if (gif != nullptr) {
            int error = 0;
            DGifCloseFile(gif, &error);
        }
    }
};

// Walks to the first image descriptor, noting the transparent colour of a
// graphic control extension on the way.
bool gifFirstImage(GifFileType* gif, int& transparent) {
    transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) != GIF_ERROR;
        if (type == TERMINATE_RECORD_TYPE) return false;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
            // giflib puts the block length in block[0]. Bit 0 of block[1] says whether a
            // transparent colour is given, and block[4] is its index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1))
                transparent = block[4];
            // The remaining sub-blocks must be read to the end, or the next record type would be
            // taken from the middle of the extension.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
            }
        }
    }
}

std::optional<ImageInfo> identifyGIF(std::string_view data) {
    GIFFile file(data);
    if (file.gif == nullptr) return std::nullopt;
    int transparent;
    if (!gifFirstImage(file.gif, transparent)) return std::nullopt;
    // Reports the logical screen, not the first frame, in line with the canvas that decodeGIF
    // fills.
    return ImageInfo{ImageType::gif, std::uint32_t(std::max(file.gif->SWidth, 0)),
                     std::uint32_t(std::max(file.gif->SHeight, 0))};
}

std::optional<AssistantImage> decodeGIF(std::string_view data) {
    GIFFile file(data);
    if (file.gif == nullptr) return std::nullopt;
    GifFileType* gif = file.gif;
    int transparent;
    if (!gifFirstImage(gif, transparent)) return std::nullopt;
    std::uint32_t width = std::uint32_t(std::max(gif->SWidth, 0)), height = std::uint32_t(std::max(gif->SHeight, 0));
    if (!acceptableSize(width, height)) return std::nullopt;
    const GifImageDesc& desc = gif->Image;
    // The frame has its own size and offset, which may differ from the screen; limiting them
    // bounds the line buffer and the row list.
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 ||
        std::uint64_t(desc.Width) > maximumSide || std::uint64_t(desc.Height) > maximumSide)
        return std::nullopt;
    // A frame's own palette takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return std::nullopt;
    AssistantImage out;
    out.width = width;
    out.height = height;
    // Zero alpha throughout, so whatever the frame does not cover stays transparent.
    out.rgba.assign(std::size_t(width) * height * 4, 0);
    std::vector<GifPixelType> line(std::size_t(desc.Width));
    std::vector<int> rows;
    rows.reserve(std::size_t(desc.Height));
    if (desc.Interlace) {
        // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4,
        // then 2, 6, then 1, 3, 5, 7, 9.
        constexpr std::array<int, 4> starts{0, 4, 2, 1}, steps{8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int r = starts[pass]; r < desc.Height; r += steps[pass]) rows.push_back(r);
    } else {
        for (int r = 0; r < desc.Height; ++r) rows.push_back(r);
    }
    for (int r : rows) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return std::nullopt;
        std::uint64_t y = std::uint64_t(desc.Top) + std::uint64_t(r);
        // Comes after the line has been read, because giflib delivers lines in sequence and one
        // below the canvas still has to be consumed.
        if (y >= height) continue;
        for (int x = 0; x < desc.Width; ++x) {
            std::uint64_t cx = std::uint64_t(desc.Left) + std::uint64_t(x);
            int index = line[std::size_t(x)];
            // Pixels beyond the right edge, of the transparent colour or outside the palette are
            // left transparent.
            if (cx >= width || index == transparent || index >= map->ColorCount) continue;
            std::uint8_t* px = &out.rgba[(y * width + cx) * 4];
            px[0] = map->Colors[index].Red;
            px[1] = map->Colors[index].Green;
            px[2] = map->Colors[index].Blue;
            px[3] = 255;
        }
    }
    return out;
}

// ---- HEIC ----------------------------------------------------------------------

bool isHEIC(std::string_view data) {
    // An ISO media file has its box size in bytes 0 to 3, "ftyp" in 4 to 7 and the main brand in 8
    // to 11, hence the minimum of 12.
    if (data.size() < 12 || data.substr(4, 4) != "ftyp") return false;
    auto brand = heif_main_brand(bytesOf(data), int(std::min<std::size_t>(data.size(), 64)));
    return brand == heif_heic || brand == heif_heix || brand == heif_heim || brand == heif_heis;
}

// Owns the libheif objects of one decoding and releases them in reverse order of creation.
struct HEIFContext {
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    ~HEIFContext() {
        if (image != nullptr) heif_image_release(image);
        if (handle != nullptr) heif_image_handle_release(handle);
        if (context != nullptr) heif_context_free(context);
    }
    bool open(std::string_view data) {
        if (context == nullptr) return false;
        heif_context_set_maximum_image_size_limit(context, int(maximumSide));
        // The library reads from the caller's memory without a copy, so data must outlive this
        // object.
        if (heif_context_read_from_memory_without_copy(context, data.data(), data.size(), nullptr).code !=
            heif_error_Ok)
            return false;
        return heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok;
    }
};

std::optional<ImageInfo> identifyHEIC(std::string_view data) {
    if (!isHEIC(data)) return std::nullopt;
    HEIFContext heif;
    if (!heif.open(data)) return std::nullopt;
    int w = heif_image_handle_get_width(heif.handle), h = heif_image_handle_get_height(heif.handle);
    if (w <= 0 || h <= 0) return std::nullopt;
    return ImageInfo{ImageType::heic, std::uint32_t(w), std::uint32_t(h)};
}

std::optional<AssistantImage> decodeHEIC(std::string_view data) {
    auto info = identifyHEIC(data);
    if (!info || !acceptableSize(info->width, info->height)) return std::nullopt;
    HEIFContext heif;
    if (!heif.open(data)) return std::nullopt;
    // The decoder applies the stored rotation and mirroring itself.
    if (heif_decode_image(heif.handle, &heif.image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(heif.image, heif_channel_interleaved, &stride);
    int w = heif_image_get_width(heif.image, heif_channel_interleaved);
    int h = heif_image_get_height(heif.image, heif_channel_interleaved);
    // The decoded image is measured and checked again, since its size may differ from the one the
    // handle gave. The stride test keeps the row copy inside the plane.
    if (plane == nullptr || w <= 0 || h <= 0 || !acceptableSize(std::uint32_t(w), std::uint32_t(h)) ||
        stride < w * 4)
        return std::nullopt;
    AssistantImage out;
    out.width = std::uint32_t(w);
    out.height = std::uint32_t(h);
    out.rgba.resize(std::size_t(w) * std::size_t(h) * 4);
    // Copied row by row because libheif may pad its rows: with w = 3 a row has 12 bytes of pixels
    // but the stride can be larger.
    for (int y = 0; y < h; ++y)
        std::memcpy(&out.rgba[std::size_t(y) * std::size_t(w) * 4], plane + std::size_t(y) * std::size_t(stride),
                    std::size_t(w) * 4);
    return out;
}

// ---- dispatch ------------------------------------------------------------------

std::optional<ImageType> sniff(std::string_view data) {
    if (data.starts_with("\x89PNG\r\n\x1a\n")) return ImageType::png;
    if (data.starts_with("\xFF\xD8\xFF")) return ImageType::jpeg;
    if (data.starts_with("GIF87a") || data.starts_with("GIF89a")) return ImageType::gif;
    // The 4 bytes between "RIFF" and "WEBP" hold the container's length and are not compared.
    if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "WEBP") return ImageType::webp;
    if (isHEIC(data)) return ImageType::heic;
    return std::nullopt;
}

}  // namespace

std::optional<AssistantImage> decode(std::string_view data) {
    auto type = sniff(data);
    if (!type) return std::nullopt;
    switch (*type) {
    case ImageType::png: return decodePNG(data);
    case ImageType::jpeg: return decodeJPEG(data);
    case ImageType::webp: return decodeWebP(data);
    case ImageType::heic: return decodeHEIC(data);
    case ImageType::gif: return decodeGIF(data);
    }
    return std::nullopt;
}

namespace {

// Lets thumbnail compare paths by value: "/a/x/../b/" and "/a/b" become equal. Symbolic links are
// not resolved.
std::filesystem::path normalized(const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
}

}  // namespace

// The names store gives to files. thumbnail accepts this same set, so a new type has to be added
// in both places.
std::string_view fileExtension(ImageType type) {
    switch (type) {
    case ImageType::png: return "png";
    case ImageType::jpeg: return "jpg";
    case ImageType::webp: return "webp";
    case ImageType::heic: return "heic";
    case ImageType::gif: return "gif";
    }
    return "";
}

// Does not decode pixels, so a picture accepted here can still fail in decode.
std::optional<ImageInfo> identify(std::string_view data) {
    auto type = sniff(data);
    if (!type) return std::nullopt;
    switch (*type) {
    case ImageType::png: return identifyPNG(data);
    case ImageType::jpeg: return identifyJPEG(data);
    case ImageType::webp: return identifyWebP(data);
    case ImageType::heic: return identifyHEIC(data);
    case ImageType::gif: return identifyGIF(data);
    }
    return std::nullopt;
}

std::expected<std::filesystem::path, AssistantFileError> store(std::string_view input,
                                                               const std::filesystem::path& directory) {
    std::string_view base64 = input;
    if (input.starts_with("data:image/")) {
        // For "data:image/png;base64,AAAA" only "AAAA" is kept. Without ";base64" before the comma
        // the whole input goes to the decoder. The declared type is ignored, since identify looks
        // at the bytes.
        if (auto comma = input.find(','); comma != std::string_view::npos && input.substr(0, comma).ends_with(";base64"))
            base64 = input.substr(comma + 1);
    }
    // Checked before decoding, so an oversized input costs no decoding work or memory.
    if (base64.size() > maximumBase64Bytes) return std::unexpected(AssistantStorageError::invalidFile);
    auto data = VelmarPlatform::base64DecodeText(base64);
    if (!data || data->empty() || data->size() > maximumBytes) return std::unexpected(AssistantStorageError::invalidFile);
    auto info = identify(*data);
    if (!info || !acceptableSize(info->width, info->height)) return std::unexpected(AssistantStorageError::invalidFile);
    if (auto prepared = AssistantFiles::prepareDirectory(directory); !prepared)
        return std::unexpected(prepared.error());
    // The name follows from the content, so storing the same picture twice leads to the same path.
    auto path = directory / (VelmarPlatform::sha256Hex(*data) + "." + std::string(fileExtension(info->type)));
    struct stat st {};
    // lstat also sees a dangling symbolic link as existing, and bytes then refuses to open it.
    if (::lstat(path.c_str(), &st) == 0) {
        auto existing = AssistantFiles::bytes(path, std::int64_t(maximumBytes));
        if (!existing) return std::unexpected(existing.error());
        // An identical file counts as success without a second write; different content under this
        // name is an error and is not replaced.
        if (*existing == *data) return path;
        return std::unexpected(AssistantStorageError::invalidFile);
    }
    // With overwrite false, a file that appeared since the lstat above is not replaced; the call
    // fails instead.
    if (auto written = AssistantFiles::writeData(*data, path, false); !written) return std::unexpected(written.error());
    return path;
}

std::optional<AssistantImage> thumbnail(const std::filesystem::path& file, const std::filesystem::path& directory) {
    return thumbnail(file, directory, thumbnailSide, thumbnailSide);
}

std::optional<AssistantImage> thumbnail(const std::filesystem::path& file, const std::filesystem::path& directory,
                                        std::uint32_t maxWidth, std::uint32_t maxHeight) {
    if (maxWidth == 0 || maxHeight == 0) return std::nullopt;
    auto path = normalized(file);
    // Only direct children of directory are served; a path that leaves it through ".." no longer
    // matches after normalizing.
    if (path.parent_path() != normalized(directory)) return std::nullopt;
    std::string extension = path.extension().string();
    std::string stem = path.stem().string();
    if (extension != ".png" && extension != ".jpg" && extension != ".webp" && extension != ".heic" &&
        extension != ".gif")
        return std::nullopt;
    // A SHA-256 hash in hexadecimal has 64 digits, so other names are turned away before the file
    // is read.
    if (stem.size() != 64) return std::nullopt;
    auto data = AssistantFiles::bytes(path, std::int64_t(maximumBytes));
    // Hashing the content again detects a file that was changed after store named it.
    if (!data || VelmarPlatform::sha256Hex(*data) != stem) return std::nullopt;
    // A PNG is reduced while it is read; the others are decoded first.
    if (sniff(*data) == ImageType::png) return decodePNGFitting(*data, maxWidth, maxHeight);
    auto image = decode(*data);
    if (!image) return std::nullopt;
    // decode has already turned the picture upright, so the box applies to it as displayed.
    return reduced(std::move(*image), maxWidth, maxHeight);
}

}  // namespace VelmarCore::AssistantImages

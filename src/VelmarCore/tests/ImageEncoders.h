/*
 * Builds image files in memory and hands them back as byte strings, with no fixture files on disk.
 * The PNG, JPEG, WebP and HEIC encoders share the picture from halves(), while the GIF encoder
 * makes the same two colours through a palette, so a test can tell from the colours how a decoder
 * has placed or turned the image. HEIC encoding can be unavailable, so heicOf returns an optional
 * and runs encodeHEIC in a child process that sends the bytes back through a pipe. EXPECT_TRUE
 * comes from GoogleTest, which a test must include before this header.
 */
#pragma once
// Encoders for the image tests: each writes one real file of its type
// (PNG, JPEG, WebP, GIF, HEIC), the way other programs write them.
#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VelmarCoreTesting {

// Left half red, right half blue: shows where the left side went.
inline std::vector<std::uint8_t> halves(std::uint32_t w, std::uint32_t h) {
    // Four bytes a pixel, red, green, blue, alpha, with no padding between rows. The width is
    // widened before multiplying so that the product is not computed in 32 bits.
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &px[(std::size_t(y) * w + x) * 4];
            // Integer division gives the odd column to the blue side: with a width of 5, columns 0
            // and 1 are red and 2 to 4 are blue. A width of 1 is entirely blue.
            bool left = x < w / 2;
            p[0] = left ? 255 : 0;
            p[1] = 0;
            p[2] = left ? 0 : 255;
            p[3] = 255;
        }
    return px;
}

inline std::string pngOf(std::uint32_t w, std::uint32_t h) {
    auto px = halves(w, h);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // libpng's simplified writer runs twice: with a null buffer it reports the size needed, and
    // the second call fills a buffer of that size. A row stride of 0 tells it that the rows are
    // tightly packed. EXPECT is used because ASSERT cannot return from a function that has a
    // result.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr));
    // The second call sets size to the bytes really written, so the string is cut to that length.
    out.resize(size);
    return out;
}

// Lays out one PNG chunk: length, type, data, checksum. The length counts the data alone, whereas
// the CRC covers type and data, which is why the two are joined in body first.
inline std::string chunk(std::string_view type, std::string_view data) {
    std::string out;
    auto put32 = [&](std::uint32_t v) {
        // Most significant byte first, as PNG requires: 13 comes out as 00 00 00 0D.
        for (int s = 24; s >= 0; s -= 8) out.push_back(char((v >> s) & 0xFF));
    };
    put32(std::uint32_t(data.size()));
    std::string body = std::string(type) + std::string(data);
    out += body;
    put32(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return out;
}

// A PNG whose header claims any size; its pixel data is a stub.
[[maybe_unused]] inline std::string pngHeaderOnly(std::uint32_t w, std::uint32_t h) {
    // No pixels are allocated, so a test can declare enormous dimensions at no cost. The chunk
    // checksums are still correct, so a reader gets as far as the declared size.
    std::string ihdr;
    for (auto v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(char((v >> s) & 0xFF));
    // The explicit length keeps the null bytes, at which a plain literal would end. With the two
    // 4-byte dimensions this makes the 13 bytes an IHDR must have.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string("\x78\x9c\x03\x00", 4)) +
           chunk("IEND", "");
}

inline std::string exifWithOrientation(int orientation) {
    // "Exif\0\0", little-endian TIFF header, one IFD entry (0x0112, SHORT, 1).
    std::string e("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    // The value is stored low byte first, so an orientation such as 6 fits in this one byte and
    // the zero after it is the high byte.
    e.push_back(char(orientation));
    e += std::string("\0\0\0\0\0\0", 6);
    return e;
}

inline std::string jpegOf(std::uint32_t w, std::uint32_t h, int orientation = 1) {
    auto rgba = halves(w, h);
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and may replace it as it grows.
    // buffer and size are valid after jpeg_finish_compress, and the caller has to free the memory.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 4;
    // The input colour space has to be set before jpeg_set_defaults, which derives the colour
    // space of the file from it. JPEG has no alpha, so the fourth byte is dropped.
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    // Even at this quality JPEG is lossy, so decoded colours come close to pure red and blue but
    // need not equal them.
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // The marker has to go between jpeg_start_compress and the first scanline. Orientation 1 means
    // upright, so the default writes no Exif block.
    if (orientation != 1) {
        auto exif = exifWithOrientation(orientation);
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()), unsigned(exif.size()));
    }
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &rgba[std::size_t(info.next_scanline) * w * 4];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

inline std::string webpOf(std::uint32_t w, std::uint32_t h) {
    auto px = halves(w, h);
    std::uint8_t* output = nullptr;
    // Lossless encoding keeps the colours exact. The library allocates the output, so it goes back
    // through WebPFree once copied.
    std::size_t size = WebPEncodeLosslessRGBA(px.data(), int(w), int(h), int(w * 4), &output);
    std::string out(reinterpret_cast<char*>(output), size);
    WebPFree(output);
    return out;
}

// giflib calls this for each piece of output; UserData is the string passed to EGifOpen. Returning
// the full length reports success, as a shorter count would be taken for a write error.
inline int gifWrite(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), std::size_t(length));
    return length;
}

// Two colours, left red and right blue; the image may sit anywhere on (or
// beyond) the canvas.
inline std::string gifOf(int w, int h, int imageWidth = 0, int imageHeight = 0, bool interlace = false) {
    // Zero means the size of the canvas, so an image size is passed just when it should differ
    // from the canvas.
    if (imageWidth == 0) imageWidth = w;
    if (imageHeight == 0) imageHeight = h;
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 1, 0, map);
    EGifPutImageDesc(gif, 0, 0, imageWidth, imageHeight, interlace, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(imageWidth));
    // The colour changes at the middle of the canvas, not of the image: for a canvas 4 wide and an
    // image 6 wide the row is 0 0 1 1 1 1.
    for (int x = 0; x < imageWidth; ++x) line[std::size_t(x)] = x < w / 2 ? 0 : 1;
    // The rows are identical, so the order in which an interlaced file stores them makes no
    // difference to the picture.
    for (int y = 0; y < imageHeight; ++y) EGifPutLine(gif, line.data(), imageWidth);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

heif_error heifWrite(heif_context*, const void* data, size_t size, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

inline std::optional<std::string> encodeHEIC(int w, int h) {
    // A libheif build may lack an HEVC encoder; the empty result lets a test tell that apart from
    // a broken file.
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return std::nullopt;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    std::optional<std::string> out;
    // The chain stops at the first failure, so a later pointer may still be null. That is why the
    // releases at the end check for null.
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &image).code == heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        auto px = halves(std::uint32_t(w), std::uint32_t(h));
        // Copied row by row because libheif may pad its rows: stride can be larger than w * 4.
        for (int y = 0; y < h; ++y) std::memcpy(plane + y * stride, &px[std::size_t(y) * std::size_t(w) * 4], std::size_t(w) * 4);
        if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok) {
            std::string bytes;
            heif_writer writer{1, heifWrite};
            if (heif_context_write(context, &writer, &bytes).code == heif_error_Ok) out = bytes;
        }
    }
    if (image != nullptr) heif_image_release(image);
    if (encoder != nullptr) heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

// The HEVC encoder keeps memory until the process ends; encode in a child
// so the leak check of this process sees only our own allocations.
inline std::optional<std::string> heicOf(int w, int h) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    // The pipe exists before the fork, so both processes hold both ends and each has to close the
    // one it does not use.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        auto bytes = encodeHEIC(w, h);
        // _exit skips exit handlers and the flushing of buffers inherited from the test process,
        // which would otherwise run or print twice.
        if (!bytes) ::_exit(1);
        std::size_t done = 0;
        // A write to a pipe may take just part of the data, so done tracks how far it has got.
        while (done < bytes->size()) {
            ssize_t n = ::write(fds[1], bytes->data() + done, bytes->size() - done);
            if (n <= 0) ::_exit(2);
            done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The pipe is drained before waiting for the child. A file larger than the pipe's buffer would
    // otherwise block the child in write while the parent waits for it to end. The loop ends once
    // no write end is open, so the parent had to close its own first.
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Bytes already received are discarded unless the child ended normally with 0, so a partial
    // file is not returned.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

inline std::string base64(std::string_view data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // The casts to an unsigned byte stop values above 127 from being sign-extended into the
        // upper bits. "Man" becomes 0x4D616E, whose four 6-bit groups 19, 22, 5 and 46 give
        // "TWFu".
        std::uint32_t v = (std::uint8_t(data[i]) << 16) | (std::uint8_t(data[i + 1]) << 8) | std::uint8_t(data[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
    }
    // One or two bytes may be left over, and padding fills the group to four characters: "M" gives
    // "TQ==" and "Ma" gives "TWE=". With nothing left, neither branch runs.
    if (i + 1 == data.size()) {
        std::uint32_t v = std::uint8_t(data[i]) << 16;
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == data.size()) {
        std::uint32_t v = (std::uint8_t(data[i]) << 16) | (std::uint8_t(data[i + 1]) << 8);
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

}  // namespace VelmarCoreTesting

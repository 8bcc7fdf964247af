#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstring>
#include <fstream>

#include "VelmarCore/AssistantImages.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarCore;
using namespace VelmarCore::AssistantImages;
namespace fs = std::filesystem;

namespace {

// Left half red, right half blue: shows where the left side went.
std::vector<std::uint8_t> halves(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &px[(std::size_t(y) * w + x) * 4];
            bool left = x < w / 2;
            p[0] = left ? 255 : 0;
            p[1] = 0;
            p[2] = left ? 0 : 255;
            p[3] = 255;
        }
    return px;
}

std::string pngOf(std::uint32_t w, std::uint32_t h) {
    auto px = halves(w, h);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr));
    out.resize(size);
    return out;
}

std::string chunk(std::string_view type, std::string_view data) {
    std::string out;
    auto put32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(char((v >> s) & 0xFF));
    };
    put32(std::uint32_t(data.size()));
    std::string body = std::string(type) + std::string(data);
    out += body;
    put32(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return out;
}

// A PNG whose header claims any size; its pixel data is a stub.
std::string pngHeaderOnly(std::uint32_t w, std::uint32_t h) {
    std::string ihdr;
    for (auto v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(char((v >> s) & 0xFF));
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string("\x78\x9c\x03\x00", 4)) +
           chunk("IEND", "");
}

std::string exifWithOrientation(int orientation) {
    // "Exif\0\0", little-endian TIFF header, one IFD entry (0x0112, SHORT, 1).
    std::string e("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    e.push_back(char(orientation));
    e += std::string("\0\0\0\0\0\0", 6);
    return e;
}

std::string jpegOf(std::uint32_t w, std::uint32_t h, int orientation = 1) {
    auto rgba = halves(w, h);
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (orientation != 1) {
        auto exif = exifWithOrientation(orientation);
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()), unsigned(exif.size()));
    }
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

std::string webpOf(std::uint32_t w, std::uint32_t h) {
    auto px = halves(w, h);
    std::uint8_t* output = nullptr;
    std::size_t size = WebPEncodeLosslessRGBA(px.data(), int(w), int(h), int(w * 4), &output);
    std::string out(reinterpret_cast<char*>(output), size);
    WebPFree(output);
    return out;
}

int gifWrite(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), std::size_t(length));
    return length;
}

// Two colours, left red and right blue; the image may sit anywhere on (or
// beyond) the canvas.
std::string gifOf(int w, int h, int imageWidth = 0, int imageHeight = 0, bool interlace = false) {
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
    for (int x = 0; x < imageWidth; ++x) line[std::size_t(x)] = x < w / 2 ? 0 : 1;
    for (int y = 0; y < imageHeight; ++y) EGifPutLine(gif, line.data(), imageWidth);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

heif_error heifWrite(heif_context*, const void* data, size_t size, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

std::optional<std::string> encodeHEIC(int w, int h) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return std::nullopt;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    std::optional<std::string> out;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &image).code == heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        auto px = halves(std::uint32_t(w), std::uint32_t(h));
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
std::optional<std::string> heicOf(int w, int h) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        auto bytes = encodeHEIC(w, h);
        if (!bytes) ::_exit(1);
        std::size_t done = 0;
        while (done < bytes->size()) {
            ssize_t n = ::write(fds[1], bytes->data() + done, bytes->size() - done);
            if (n <= 0) ::_exit(2);
            done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

std::string base64(std::string_view data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t v = (std::uint8_t(data[i]) << 16) | (std::uint8_t(data[i + 1]) << 8) | std::uint8_t(data[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
    }
    if (i + 1 == data.size()) {
        std::uint32_t v = std::uint8_t(data[i]) << 16;
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == data.size()) {
        std::uint32_t v = (std::uint8_t(data[i]) << 16) | (std::uint8_t(data[i + 1]) << 8);
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// Puts bytes where `store` would have, without its checks, so that the
// thumbnail decoder meets them.
fs::path place(const fs::path& dir, std::string_view data, std::string_view extension) {
    auto path = dir / (VelmarPlatform::sha256Hex(data) + "." + std::string(extension));
    { std::ofstream(path, std::ios::binary) << data; }
    ::chmod(path.c_str(), 0600);
    return path;
}

struct Media {
    VelmarTesting::TemporaryHome home;
    fs::path dir = home.root() / "media";
};

// Red-ish or blue-ish at (x, y).
char colourAt(const AssistantImage& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
    if (p[0] > 180 && p[2] < 80) return 'r';
    if (p[2] > 180 && p[0] < 80) return 'b';
    return '?';
}

}  // namespace

TEST(AssistantImages, EachFormatIsIdentifiedStoredAndThumbnailed) {
    Media m;
    struct Case {
        std::string name;
        std::optional<std::string> bytes;
        ImageType type;
        std::string extension;
    };
    std::vector<Case> cases{
        {"png", pngOf(40, 20), ImageType::png, "png"},
        {"jpeg", jpegOf(40, 20), ImageType::jpeg, "jpg"},
        {"webp", webpOf(40, 20), ImageType::webp, "webp"},
        {"gif", gifOf(40, 20), ImageType::gif, "gif"},
        {"interlaced gif", gifOf(40, 20, 0, 0, true), ImageType::gif, "gif"},
        {"heic", heicOf(40, 20), ImageType::heic, "heic"},
    };
    for (const auto& c : cases) {
        if (!c.bytes) {
            ADD_FAILURE() << "no HEVC encoder to make a HEIC fixture";
            continue;
        }
        auto info = identify(*c.bytes);
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->type, c.type) << c.name;
        EXPECT_EQ(info->width, 40u) << c.name;
        EXPECT_EQ(info->height, 20u) << c.name;

        auto path = store(base64(*c.bytes), m.dir);
        ASSERT_TRUE(path) << c.name;
        EXPECT_EQ(path->filename(), VelmarPlatform::sha256Hex(*c.bytes) + "." + c.extension) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(path->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        auto thumb = thumbnail(*path, m.dir);
        ASSERT_TRUE(thumb) << c.name;
        EXPECT_EQ(thumb->width, 40u);
        EXPECT_EQ(thumb->height, 20u);
        EXPECT_EQ(colourAt(*thumb, 5, 10), 'r') << c.name;
        EXPECT_EQ(colourAt(*thumb, 35, 10), 'b') << c.name;
    }
    struct stat st {};
    ASSERT_EQ(::stat(m.dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(AssistantImages, DataURLsAndRepeatedStores) {
    Media m;
    std::string png = pngOf(4, 4);
    auto bare = store(base64(png), m.dir);
    auto url = store("data:image/png;base64," + base64(png), m.dir);
    ASSERT_TRUE(bare && url);
    EXPECT_EQ(*bare, *url);

    // The data, not the media type, decides the extension.
    std::string gif = gifOf(4, 4);
    auto declaredPNG = store("data:image/png;base64," + base64(gif), m.dir);
    ASSERT_TRUE(declaredPNG);
    EXPECT_EQ(declaredPNG->extension(), ".gif");

    struct stat before {}, after {};
    ::stat(bare->c_str(), &before);
    ASSERT_EQ(store(base64(png), m.dir).value(), *bare);
    ::stat(bare->c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A different file under the name refuses the store.
    { std::ofstream(*bare, std::ios::binary) << "tampered"; }
    EXPECT_EQ(store(base64(png), m.dir).error(), AssistantStorageError::invalidFile);
}

TEST(AssistantImages, RefusesWhatIsNotAnAcceptableImage) {
    Media m;
    std::string png = base64(pngOf(4, 4));
    std::string withBreak = png.substr(0, 8) + "\n" + png.substr(8);
    struct Case {
        const char* name;
        std::string input;
    };
    std::vector<Case> cases{
        {"empty", ""},
        {"line break in base64", withBreak},
        {"not base64", "@@@@"},
        {"unpadded", png.substr(0, png.size() - 1)},
        {"bmp", base64("BM" + std::string(60, '\x01'))},
        {"pdf", base64("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n")},
        {"16385 wide", base64(pngHeaderOnly(16385, 1))},
        {"8193 by 8192", base64(pngHeaderOnly(8193, 8192))},
        {"zero height", base64(pngHeaderOnly(10, 0))},
        {"truncated header", base64(pngOf(4, 4).substr(0, 20))},
        {"gif without image", base64(gifOf(4, 4).substr(0, 13 + 6))},
        {"over 32 MiB of base64", std::string(maximumBase64Bytes + 1, 'A')},
    };
    for (const auto& c : cases) EXPECT_EQ(store(c.input, m.dir).error(), AssistantStorageError::invalidFile) << c.name;
    EXPECT_TRUE(store(base64(pngHeaderOnly(8192, 8192)), m.dir)) << "8192 by 8192";
}

TEST(AssistantImages, ThumbnailIsBoundedAndUpright) {
    Media m;
    auto wide = thumbnail(store(base64(pngOf(2800, 700)), m.dir).value(), m.dir);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 1400u);
    EXPECT_EQ(wide->height, 350u);
    EXPECT_EQ(colourAt(*wide, 100, 100), 'r');
    EXPECT_EQ(colourAt(*wide, 1300, 100), 'b');

    auto jpeg = thumbnail(store(base64(jpegOf(3200, 1600)), m.dir).value(), m.dir);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 1400u);
    EXPECT_EQ(jpeg->height, 700u);

    // Orientation 6: the stored left side is shown on top.
    auto rotated = thumbnail(store(base64(jpegOf(40, 20, 6)), m.dir).value(), m.dir);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->width, 20u);
    EXPECT_EQ(rotated->height, 40u);
    EXPECT_EQ(colourAt(*rotated, 10, 5), 'r');
    EXPECT_EQ(colourAt(*rotated, 10, 35), 'b');
    // Orientation 8: the left side goes to the bottom.
    auto other = thumbnail(store(base64(jpegOf(40, 20, 8)), m.dir).value(), m.dir);
    ASSERT_TRUE(other);
    EXPECT_EQ(colourAt(*other, 10, 35), 'r');

    // PNG carries its orientation in an eXIf chunk after the header.
    std::string png = pngOf(40, 20);
    png.insert(8 + 25, chunk("eXIf", exifWithOrientation(6).substr(6)));
    auto upright = thumbnail(store(base64(png), m.dir).value(), m.dir);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->width, 20u);
    EXPECT_EQ(colourAt(*upright, 10, 5), 'r');
}

TEST(AssistantImages, ThumbnailOnlyOfFilesTheStoreNamed) {
    Media m;
    std::string png = pngOf(4, 4);
    auto path = store(base64(png), m.dir).value();
    ASSERT_TRUE(thumbnail(path, m.dir));

    fs::create_directory(m.dir / "sub");
    EXPECT_FALSE(thumbnail(m.dir / "sub" / ".." / ".." / "media" / path.filename(), m.dir / "sub"));
    EXPECT_FALSE(thumbnail(m.dir / "sub" / ".." / path.filename(), m.dir / "sub"));
    EXPECT_TRUE(thumbnail(m.dir / "sub" / ".." / path.filename(), m.dir));

    std::string upperName = path.stem().string();
    std::transform(upperName.begin(), upperName.end(), upperName.begin(), ::toupper);
    fs::copy_file(path, m.dir / (upperName + ".png"));
    EXPECT_FALSE(thumbnail(m.dir / (upperName + ".png"), m.dir));
    fs::copy_file(path, m.dir / (path.stem().string() + ".PNG"));
    EXPECT_FALSE(thumbnail(m.dir / (path.stem().string() + ".PNG"), m.dir));

    { std::ofstream(path, std::ios::binary) << pngOf(5, 5); }
    EXPECT_FALSE(thumbnail(path, m.dir));
}

// Cut and damaged images must be refused or decoded, never crash.
TEST(AssistantImages, HostileAndTruncatedDataIsRefusedSafely) {
    Media m;
    fs::create_directories(m.dir);
    ::chmod(m.dir.c_str(), 0700);
    std::vector<std::pair<std::string, std::string>> samples{
        {"png", pngOf(64, 32)}, {"jpg", jpegOf(64, 32)}, {"webp", webpOf(64, 32)},
        {"gif", gifOf(64, 32)}, {"gif", gifOf(8, 8, 200, 200)},  // image larger than its canvas
    };
    if (auto heic = heicOf(64, 32)) samples.emplace_back("heic", *heic);
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (const auto& [extension, bytes] : samples) {
        std::vector<std::string> variants;
        for (std::size_t cut = 1; cut < bytes.size(); cut += std::max<std::size_t>(1, bytes.size() / 40))
            variants.push_back(bytes.substr(0, cut));
        for (int i = 0; i < 40; ++i) {
            std::string damaged = bytes;
            for (int k = 0; k < 4; ++k) damaged[next() % damaged.size()] = char(next() & 0xFF);
            variants.push_back(damaged);
        }
        for (const auto& v : variants) {
            auto stored = store(base64(v), m.dir);
            if (stored) {
                EXPECT_EQ(stored->extension(), "." + extension);
            }
            auto thumb = thumbnail(place(m.dir, v, extension), m.dir);
            if (thumb) {
                EXPECT_GT(thumb->width, 0u);
                EXPECT_EQ(thumb->rgba.size(), std::size_t(thumb->width) * thumb->height * 4);
            }
        }
    }
    // A header that claims the largest accepted size over no real data.
    EXPECT_FALSE(thumbnail(place(m.dir, pngHeaderOnly(8192, 8192), "png"), m.dir));
}

/*
 * Checks that base64 images are recognised by their content, stored privately under the SHA-256 of
 * their bytes, and turned into bounded, upright RGBA thumbnails. Most tests run store and hand its
 * path to thumbnail. The fixtures are red on the left and blue on the right, so two sampled pixels
 * reveal a wrong turn or a swapped channel. Where the decoder must meet bytes that store might
 * refuse, place writes them directly.
 */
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

#include "ImageEncoders.h"
#include "VelmarCore/AssistantImages.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarCore;
using namespace VelmarCore::AssistantImages;
namespace fs = std::filesystem;
using namespace VelmarCoreTesting;

namespace {

// Puts bytes where `store` would have, without its checks, so that the
// thumbnail decoder meets them.
fs::path place(const fs::path& dir, std::string_view data, std::string_view extension) {
    // The name has to be the hash of these same bytes, since thumbnail refuses a file whose
    // content no longer matches its name; the decoder would then not be reached.
    auto path = dir / (VelmarPlatform::sha256Hex(data) + "." + std::string(extension));
    { std::ofstream(path, std::ios::binary) << data; }
    ::chmod(path.c_str(), 0600);
    return path;
}

// The folder is named but not created: store makes it on first use, while a test that calls place
// first has to create it.
struct Media {
    VelmarTesting::TemporaryHome home;
    fs::path dir = home.root() / "media";
};

// Red-ish or blue-ish at (x, y).
char colourAt(const AssistantImage& image, std::uint32_t x, std::uint32_t y) {
    // Pixels are four bytes each, row by row without padding: in a 40-wide image (5, 10) starts at
    // byte (10 * 40 + 5) * 4 = 1620. The caller must keep x and y inside the image.
    const auto* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
    // The limits are wide because lossy formats shift the colours a little; a blended or wrong
    // pixel gives '?' and fails either comparison.
    if (p[0] > 180 && p[2] < 80) return 'r';
    if (p[2] > 180 && p[0] < 80) return 'b';
    return '?';
}

}  // namespace

TEST(AssistantImages, EachFormatIsIdentifiedStoredAndThumbnailed) {
    Media m;
    struct Case {
        std::string name;
        // Empty when the HEIC fixture could not be encoded. That counts as a failure below, not as
        // a silent skip, and the other formats are still tested.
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
        // The image is smaller than the default bound, so its size is kept.
        EXPECT_EQ(thumb->width, 40u);
        EXPECT_EQ(thumb->height, 20u);
        EXPECT_EQ(colourAt(*thumb, 5, 10), 'r') << c.name;
        EXPECT_EQ(colourAt(*thumb, 35, 10), 'b') << c.name;
    }
    // store created this folder itself, so its mode is checked too.
    struct stat st {};
    ASSERT_EQ(::stat(m.dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(AssistantImages, DataURLsAndRepeatedStores) {
    Media m;
    std::string png = pngOf(4, 4);
    auto bare = store(base64(png), m.dir);
    // The name comes from the decoded bytes, so the data URL prefix makes no difference and both
    // calls lead to one file.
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
    // Storing the same image again keeps the existing file: an equal inode number shows that it
    // was not replaced by a new one.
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
    // The break falls after 8 characters, between two groups of four, so the groups themselves
    // stay intact and the newline alone is at fault.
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
    // 8192 by 8192 is 67,108,864 pixels and is accepted; one more column, 67,117,056, is refused
    // above. A header without pixel data is enough here, so store does not depend on decoding the
    // picture.
    EXPECT_TRUE(store(base64(pngHeaderOnly(8192, 8192)), m.dir)) << "8192 by 8192";
}

TEST(AssistantImages, ThumbnailIsBoundedAndUpright) {
    Media m;
    // Without a box the longer side is held to 1400 here: 2800 by 700 is halved to 1400 by 350.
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
    // A quarter turn swaps the sides, so 40 by 20 becomes 20 by 40.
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
    // The PNG signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, CRC 4. An
    // eXIf chunk holds the data without the six-byte Exif prefix used in JPEG, hence substr(6).
    png.insert(8 + 25, chunk("eXIf", exifWithOrientation(6).substr(6)));
    auto upright = thumbnail(store(base64(png), m.dir).value(), m.dir);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->width, 20u);
    EXPECT_EQ(colourAt(*upright, 10, 5), 'r');
}

// A preview fits the box it is shown in, never enlarged; a PNG is reduced
// while it is read.
TEST(AssistantImages, ThumbnailFitsABoxAndIsNeverEnlarged) {
    Media m;
    struct Case {
        const char* what;
        std::string data;
        // The expected size uses the smaller of the two ratios, and at most 1. For 500 by 3000
        // these are 680/500 = 1.36 and 540/3000 = 0.18, giving 90 by 540; for 4000 by 1000 the
        // width decides with 0.17, giving 680 by 170.
        std::uint32_t boxW, boxH, width, height;
    } cases[] = {
        {"wide png", pngOf(4000, 1000), 680, 540, 680, 170},
        {"tall png", pngOf(500, 3000), 680, 540, 90, 540},
        {"small png, never enlarged", pngOf(40, 20), 680, 540, 40, 20},
        {"jpeg", jpegOf(3200, 1600), 680, 540, 680, 340},
        {"gif", gifOf(1400, 700), 680, 540, 680, 340},
        {"webp", webpOf(1400, 700), 680, 540, 680, 340},
    };
    for (const auto& c : cases) {
        const auto path = store(base64(c.data), m.dir).value();
        auto thumb = thumbnail(path, m.dir, c.boxW, c.boxH);
        ASSERT_TRUE(thumb) << c.what;
        EXPECT_EQ(thumb->width, c.width) << c.what;
        EXPECT_EQ(thumb->height, c.height) << c.what;
    }
    const std::string png = pngOf(4000, 1000);
    auto streamed = thumbnail(store(base64(png), m.dir).value(), m.dir, 680, 540);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(colourAt(*streamed, 100, 80), 'r');
    EXPECT_EQ(colourAt(*streamed, 600, 80), 'b');

    // Turned a quarter by its eXIf chunk: the box holds the upright picture.
    std::string turned = pngOf(400, 200);
    turned.insert(8 + 25, chunk("eXIf", exifWithOrientation(6).substr(6)));
    // Upright, the picture is 200 by 400, so the height decides: 100/400 = 0.25 gives 50 by 100.
    // Fitting before turning would give other sides.
    auto upright = thumbnail(store(base64(turned), m.dir).value(), m.dir, 100, 100);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->width, 50u);
    EXPECT_EQ(upright->height, 100u);
    EXPECT_EQ(colourAt(*upright, 25, 10), 'r');
    // A box with a zero side yields no thumbnail.
    EXPECT_FALSE(thumbnail(store(base64(png), m.dir).value(), m.dir, 0, 540));
}

TEST(AssistantImages, ThumbnailOnlyOfFilesTheStoreNamed) {
    Media m;
    std::string png = pngOf(4, 4);
    auto path = store(base64(png), m.dir).value();
    ASSERT_TRUE(thumbnail(path, m.dir));

    fs::create_directory(m.dir / "sub");
    // Both paths resolve to the real file in media, but the folder passed is sub, so it lies
    // outside. The third call shows that ".." itself is no obstacle once the folder is right.
    EXPECT_FALSE(thumbnail(m.dir / "sub" / ".." / ".." / "media" / path.filename(), m.dir / "sub"));
    EXPECT_FALSE(thumbnail(m.dir / "sub" / ".." / path.filename(), m.dir / "sub"));
    EXPECT_TRUE(thumbnail(m.dir / "sub" / ".." / path.filename(), m.dir));

    std::string upperName = path.stem().string();
    std::transform(upperName.begin(), upperName.end(), upperName.begin(), ::toupper);
    // The copies have the same bytes, so the upper-case hash and then the upper-case extension are
    // what gets them refused.
    fs::copy_file(path, m.dir / (upperName + ".png"));
    EXPECT_FALSE(thumbnail(m.dir / (upperName + ".png"), m.dir));
    fs::copy_file(path, m.dir / (path.stem().string() + ".PNG"));
    EXPECT_FALSE(thumbnail(m.dir / (path.stem().string() + ".PNG"), m.dir));

    { std::ofstream(path, std::ios::binary) << pngOf(5, 5); }
    // The new content is a valid PNG, but its hash differs from the file name.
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
    // A fixed seed makes the damage the same on every run, so a failure can be reproduced. The
    // arithmetic wraps at 32 bits, which is well defined for unsigned values.
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (const auto& [extension, bytes] : samples) {
        std::vector<std::string> variants;
        // Spreads about 40 cuts over the file: 400 bytes give steps of 10. The minimum of 1 keeps
        // the loop moving for files under 40 bytes.
        for (std::size_t cut = 1; cut < bytes.size(); cut += std::max<std::size_t>(1, bytes.size() / 40))
            variants.push_back(bytes.substr(0, cut));
        for (int i = 0; i < 40; ++i) {
            std::string damaged = bytes;
            for (int k = 0; k < 4; ++k) damaged[next() % damaged.size()] = char(next() & 0xFF);
            variants.push_back(damaged);
        }
        for (const auto& v : variants) {
            // Damage may spare the header, so store is free to accept or refuse; if it accepts, it
            // must still have recognised the same format.
            auto stored = store(base64(v), m.dir);
            if (stored) {
                EXPECT_EQ(stored->extension(), "." + extension);
            }
            auto thumb = thumbnail(place(m.dir, v, extension), m.dir);
            if (thumb) {
                EXPECT_GT(thumb->width, 0u);
                // A decoded picture may look wrong, but its buffer must match its stated size, or
                // users of the pixels would read past the end.
                EXPECT_EQ(thumb->rgba.size(), std::size_t(thumb->width) * thumb->height * 4);
            }
        }
    }
    // A header that claims the largest accepted size over no real data.
    EXPECT_FALSE(thumbnail(place(m.dir, pngHeaderOnly(8192, 8192), "png"), m.dir));
}

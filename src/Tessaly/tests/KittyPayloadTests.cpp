/*
 * Checks how a graphics command's control keys and payload become pixels or an error text. Most
 * cases go through load, which parses the keys and passes the payload on, and message, which turns
 * the result into one string to compare. The payload text is base64 throughout, holding image data
 * for direct transmission and a path or object name for the file, temporary file and shared memory
 * media. Those media run against real files and objects, so the tests also check which of them
 * still exist afterwards. A few cases call the decoding, inflating and path helpers directly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KittyHarness.h"
#include "Tessaly/graphics/KittyGraphicsPayload.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace Tessaly;
using namespace KittyTesting;
namespace fs = std::filesystem;

namespace {

// Keeps only the parsed control, the first half of the returned pair.
KittyGraphicsControl control(const std::string& keys) {
    return parseKittyGraphicsControl(std::span(reinterpret_cast<const uint8_t*>(keys.data()), keys.size())).first;
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

KittyLoadResult load(const std::string& keys, const std::string& payloadText) {
    return loadKittyPayload(control(keys), bytes(payloadText));
}

// Gives "ok" when there is a payload, otherwise the error text, or "none" for a failure that
// carries no text.
std::string message(const KittyLoadResult& r) { return r.payload ? "ok" : r.message.value_or("none"); }

// Compresses in one pass; windowBits picks the wrapping, as in zlib itself.
std::vector<uint8_t> deflate(const std::vector<uint8_t>& in, int windowBits) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest possible output for this stream, so the single Z_FINISH call
    // below has room to end it. It needs the stream initialised first.
    std::vector<uint8_t> out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // This is zlib's function, not a recursive call: it is found through the global namespace of
    // the z_stream argument.
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void writeFile(const fs::path& p, const std::vector<uint8_t>& data) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be read at once. An existing file is overwritten.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TEST(KittyPayloadTest, FormatsAndSizes) {
    // Two RGB pixels take 2 * 1 * 3 = 6 bytes; the conversion adds an alpha of 255 to both.
    auto rgb = load("f=24,s=2,v=1", b64(std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(rgb.payload);
    EXPECT_EQ(rgb.payload->asRgba()->bytes, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
    // One byte more than the 2 * 2 * 4 = 16 needed, so surplus data is refused too.
    EXPECT_EQ(message(load("f=32,s=2,v=2", b64(std::vector<uint8_t>(17, 1)))), "EINVAL: bad payload");
    // The length is right for this size, 10001 * 4 = 40004, so it is the width itself that is
    // refused.
    EXPECT_EQ(message(load("f=32,s=10001,v=1", b64(std::vector<uint8_t>(40004, 1)))), "EINVAL: bad payload");
    EXPECT_EQ(message(load("f=99,s=1,v=1", pixel())), "EINVAL: bad payload");
    EXPECT_EQ(message(load("f=100", b64("not a png"))), "EINVAL: bad payload");
    EXPECT_EQ(message(load("f=100", b64(readFixture("quad.png")))), "ok");
    EXPECT_EQ(message(load("t=x", pixel())), "ENOTSUP: unsupported transmission");
    EXPECT_EQ(message(load("", "")), "EINVAL: bad payload");
    // Line breaks and spaces inside base64 do no harm; a padded chunk may
    // be followed by more text.
    std::string broken = pixel();
    broken.insert(2, "\r\n ");
    EXPECT_EQ(message(load("s=1,v=1", broken)), "ok");
    // "AQ==" holds the byte 1 and "AgM=" the bytes 2 and 3; the padding in the middle must not end
    // the decoding.
    auto joined = decodeKittyBase64(bytes("AQ==AgM="));
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, (std::vector<uint8_t>{1, 2, 3}));
    // One character carries six bits, too few for a byte.
    EXPECT_FALSE(decodeKittyBase64(bytes("A")));
}

TEST(KittyPayloadTest, Compression) {
    // Four RGBA pixels for s=2,v=2. The commands below name no format, so they also rely on 32-bit
    // being the default.
    const std::vector<uint8_t> pixels(16, 0x5A);
    for (int windowBits : {-15, 15}) {  // raw deflate and the zlib wrapping
        auto r = load("s=2,v=2,o=z", b64(deflate(pixels, windowBits)));
        ASSERT_TRUE(r.payload) << windowBits;
        EXPECT_EQ(r.payload->asRgba()->bytes, pixels);
    }
    EXPECT_EQ(message(load("s=2,v=2,o=x", b64(deflate(pixels, 15)))), "EINVAL: bad payload");
    // Raw deflate has no checksum at its end, so dropping the last byte cuts into the compressed
    // data itself.
    auto truncated = deflate(pixels, -15);
    truncated.pop_back();
    EXPECT_EQ(message(load("s=2,v=2,o=z", b64(truncated))), "EINVAL: bad payload");
    // Output past the bound stops the inflation.
    const auto big = deflate(std::vector<uint8_t>(100001, 0), 15);
    // The bound is inclusive: exactly 100001 bytes of output pass, and a bound one lower refuses
    // them.
    EXPECT_TRUE(decompressZlib(big, 100001));
    EXPECT_FALSE(decompressZlib(big, 100000));
}

TEST(KittyPayloadTest, FileMedium) {
    VelmarTesting::TemporaryHome home;
    const fs::path dir = home.tmp();
    fs::create_directories(dir);
    const fs::path file = dir / "pixels.bin";
    std::vector<uint8_t> data;
    // Each byte equals its own offset, so the first byte of a result tells where reading began.
    for (int i = 0; i < 40; ++i) data.push_back(static_cast<uint8_t>(i));
    writeFile(file, data);

    EXPECT_EQ(message(load("t=f,s=2,v=2", b64(file.string()))), "EINVAL: bad payload");  // 40 bytes, not 16
    // O is the offset and S the length: bytes 10 to 25, the 16 that a 2 by 2 image needs.
    auto part = load("t=f,s=2,v=2,O=10,S=16", b64(file.string()));
    ASSERT_TRUE(part.payload);
    EXPECT_EQ(part.payload->asRgba()->bytes[0], 10);
    EXPECT_EQ(message(load("t=f,s=2,v=5,S=0", b64(file.string()))), "ok");       // to the end
    // From offset 16 there are 24 bytes left, just right for 2 * 3 * 4, so the larger S is cut to
    // what the file has.
    EXPECT_EQ(message(load("t=f,s=2,v=3,O=16,S=99", b64(file.string()))), "ok");  // what is there
    // Neither an offset past the end nor one right at the end, which leaves no bytes, gives an
    // image.
    EXPECT_EQ(message(load("t=f,s=1,v=1,O=41", b64(file.string()))), "EINVAL: bad payload");
    EXPECT_EQ(message(load("t=f,s=1,v=1,O=40", b64(file.string()))), "EINVAL: bad payload");
    EXPECT_TRUE(fs::exists(file));  // the file medium never deletes

    EXPECT_EQ(message(load("t=f", b64(dir.string()))), "EINVAL: bad payload");
    EXPECT_EQ(message(load("t=f", b64("/dev/zero"))), "EINVAL: bad path");
    EXPECT_EQ(message(load("t=f", b64("/proc/self/status"))), "EINVAL: bad path");
    // The explicit length keeps the null byte in the string; without it the path would end after
    // "a".
    EXPECT_EQ(message(load("t=f", b64(std::string("a\0b", 3)))), "EINVAL: bad path");
    // These two bytes are not valid UTF-8.
    EXPECT_EQ(message(load("t=f", b64("\xff\xfe"))), "EINVAL: bad path");
    EXPECT_EQ(message(load("t=f", b64((dir / "missing").string()))), "EINVAL: bad path");

    // A FIFO is refused at once instead of blocking the terminal.
    const fs::path fifo = dir / "tty-graphics-protocol-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(message(load("t=f,s=1,v=1", b64(fifo.string()))), "EINVAL: bad payload");
    EXPECT_EQ(message(load("t=t,s=1,v=1", b64(fifo.string()))), "EINVAL: bad payload");
    EXPECT_TRUE(fs::exists(fifo));
}

TEST(KittyPayloadTest, TemporaryFileMedium) {
    VelmarTesting::TemporaryHome home;
    const fs::path dir = home.tmp();
    fs::create_directories(dir);
    const std::vector<uint8_t> pixel4{9, 8, 7, 255};

    const fs::path plain = dir / "image.rgba";
    writeFile(plain, pixel4);
    // The name lacks the marker, so the file is neither loaded nor deleted.
    EXPECT_EQ(message(load("t=t,s=1,v=1", b64(plain.string()))), "EINVAL: bad temp path");
    EXPECT_TRUE(fs::exists(plain));

    const fs::path marked = dir / "tty-graphics-protocol-1.rgba";
    writeFile(marked, pixel4);
    EXPECT_EQ(message(load("t=t,s=1,v=1", b64(marked.string()))), "ok");
    EXPECT_FALSE(fs::exists(marked));

    writeFile(marked, {1, 2, 3});  // not a valid image: deleted all the same
    EXPECT_EQ(message(load("t=t,s=1,v=1", b64(marked.string()))), "EINVAL: bad payload");
    EXPECT_FALSE(fs::exists(marked));

    // The prefix needs its separator.
    EXPECT_TRUE(isKittyTempPath("/tmp/tty-graphics-protocol-x"));
    EXPECT_TRUE(isKittyTempPath("/dev/shm/tty-graphics-protocol-x"));
    // Begins with the letters of /tmp but is another directory.
    EXPECT_FALSE(isKittyTempPath("/tmpevil/tty-graphics-protocol-x"));
    EXPECT_FALSE(isKittyTempPath("/dev/shmem/tty-graphics-protocol-x"));
    // The name has no marker and still passes: this function judges the directory alone, and the
    // marker is a separate condition, as the refusal of image.rgba shows.
    EXPECT_TRUE(isKittyTempPath((dir / "x").string()));
}

// Owns a shared memory object for one scope. Loading may already have unlinked the name; the
// destructor then unlinks nothing and ignores the error.
struct SharedObject {
    std::string name;
    SharedObject(const std::string& n, const std::vector<uint8_t>& data) : name(n) {
        int fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        // EXPECT and not ASSERT, because ASSERT returns from the function, which GoogleTest does
        // not support in a constructor.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::close(fd);
    }
    ~SharedObject() { ::shm_unlink(name.c_str()); }
    bool exists() const {
        // Opened without O_CREAT, so asking does not bring the object back.
        int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }
};

TEST(KittyPayloadTest, SharedMemoryMedium) {
    // The process id keeps test runs at the same time from sharing objects.
    const std::string prefix = "/tty-graphics-protocol-test-" + std::to_string(::getpid());
    std::vector<uint8_t> data;
    for (int i = 0; i < 40; ++i) data.push_back(static_cast<uint8_t>(i));

    {
        SharedObject object(prefix + "-a", data);
        // An offset of 10 and a size of 20 give bytes 10 to 29. Reading also unlinks the name, as
        // the last check of this block shows.
        auto r = readKittySharedMemory(object.name, std::nullopt, 10, 20);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), 20u);
        EXPECT_EQ(r->front(), 10);
        EXPECT_EQ(r->back(), 29);
        EXPECT_FALSE(object.exists());
    }
    {
        // The expected size is an end: O=4 reads bytes 4 to 15 only.
        SharedObject object(prefix + "-b", data);
        // Those 12 bytes fall short of the 16 for a 2 by 2 image. The load fails, but the object
        // has been read and is gone.
        EXPECT_EQ(message(load("t=s,f=32,s=2,v=2,O=4", b64(object.name))), "EINVAL: bad payload");
        EXPECT_FALSE(object.exists());
    }
    {
        SharedObject object(prefix + "-c", readFixture("quad.png"));
        // A PNG brings its own dimensions, so neither s nor v is needed.
        EXPECT_EQ(message(load("t=s,f=100", b64(object.name))), "ok");
        EXPECT_FALSE(object.exists());
    }
    {
        SharedObject object(prefix + "-d", data);
        EXPECT_EQ(message(load("t=s,f=100,s=0", b64(object.name))), "EINVAL: bad payload");  // not a png
        EXPECT_FALSE(object.exists());
    }
    EXPECT_EQ(message(load("t=s,f=100", b64(prefix + "-missing"))), "EINVAL: bad payload");
    {
        // Only names made for the protocol are opened, and so unlinked.
        SharedObject object("/velmarix-other-" + std::to_string(::getpid()), data);
        EXPECT_EQ(message(load("t=s,f=100", b64(object.name))), "EINVAL: bad payload");
        EXPECT_TRUE(object.exists());
        // Without an expected size and not a png, nothing is touched.
        SharedObject marked(prefix + "-e", data);
        EXPECT_EQ(message(load("t=s,f=32", b64(marked.name))), "EINVAL: bad payload");
        EXPECT_TRUE(marked.exists());
    }
}

TEST(KittyPayloadTest, PngHelpers) {
    const auto png = readFixture("quad.png");
    EXPECT_EQ(kittyPngPixelSize(png), (std::pair<int64_t, int64_t>{4, 2}));
    auto decoded = decodePngToRgba(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 4);
    EXPECT_EQ(std::vector<uint8_t>(decoded->bytes.begin(), decoded->bytes.begin() + 4),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    // The last pixel is half transparent, and its colour is stored already multiplied by alpha: a
    // full green of 255 at alpha 128 becomes 128.
    EXPECT_EQ(std::vector<uint8_t>(decoded->bytes.end() - 4, decoded->bytes.end()),
              (std::vector<uint8_t>{0, 128, 0, 128}));  // premultiplied
    EXPECT_FALSE(kittyPngPixelSize(bytes("garbage")));
    // Empty input gives no image.
    EXPECT_FALSE(decodePngToRgba({}));
}

}  // namespace

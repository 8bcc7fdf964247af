/*
 * Loads the image data of a graphics command from the command itself, a file or a shared memory
 * object, and turns it into a KittyGraphicsPayload. Each route first base64-decodes the payload,
 * which is either the data or the name of where it lies, then decompresses the bytes if asked and
 * checks them against the announced format and size. The size cap is applied again after
 * decompression, because a small input can grow large. PNG data is kept encoded here with only its
 * dimensions checked; decodePngToRgba produces the pixels separately. Failures come back as an
 * empty optional or a message for the reply, and no state is kept between calls.
 */
#include "Tessaly/graphics/KittyGraphicsPayload.h"
#include "Tessaly/unicode/Base64.h"
#include "Tessaly/unicode/UnicodeUtil.h"

#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Tessaly {

namespace {


// An empty prefix matches nothing, so a missing directory name cannot accept every path.
bool startsWith(const std::string& s, const std::string& prefix) {
    return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

// The trailing slash keeps a prefix test on whole directory names: "/var/tmp/" does not match
// "/var/tmpfoo/a".
std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    return dir;
}

// Owns one file descriptor and closes it on every way out of the scope. Copying is deleted because
// two owners would close the same number twice, perhaps after it was given to another file.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};


}  // namespace

// Image data, file paths and shared memory names all decode through here, so they accept the same
// base64 text.
std::optional<std::vector<uint8_t>> decodeKittyBase64(std::span<const uint8_t> text) {
    return decodeBase64(text, Base64Reading::skippingOthers);
}

// The result holds either a payload or an error message, never both. The message begins with the
// error code that goes into the reply.
KittyLoadResult loadKittyPayload(const KittyGraphicsControl& control, std::span<const uint8_t> base64Payload) {
    switch (control.transmission) {
    case 'd': {
        auto payload = decodeKittyPayload(control, base64Payload);
        if (!payload) return {std::nullopt, "EINVAL: bad payload"};
        return {std::move(payload), std::nullopt};
    }
    case 'f': return loadKittyFilePayload(control, base64Payload, false);
    // Same route as 'f', but the path must pass the stricter temporary file test and the file is
    // removed after reading.
    case 't': return loadKittyFilePayload(control, base64Payload, true);
    case 's': {
        auto r = loadKittySharedMemoryPayload(control, base64Payload);
        if (!r.payload) r.message = "EINVAL: bad payload";
        return r;
    }
    default: return {std::nullopt, "ENOTSUP: unsupported transmission"};
    }
}

std::optional<KittyGraphicsPayload> decodeKittyPayload(const KittyGraphicsControl& control,
                                                       std::span<const uint8_t> base64Payload) {
    if (base64Payload.empty()) return std::nullopt;
    auto data = decodeKittyBase64(base64Payload);
    // Size is checked both before and after decompression: the first test bounds the input, the
    // second what it became.
    if (!data || static_cast<int64_t>(data->size()) > kKittyMaxDataBytes) return std::nullopt;
    auto raw = decompressKittyData(std::move(*data), control.compression);
    if (!raw || static_cast<int64_t>(raw->size()) > kKittyMaxDataBytes) return std::nullopt;
    return decodeKittyPayloadData(control, std::move(*raw));
}

// Without a compression key the data passes through untouched; any key other than 'z' is an error
// rather than being read as plain data.
std::optional<std::vector<uint8_t>> decompressKittyData(std::vector<uint8_t> data, std::optional<char> compression) {
    if (!compression) return data;
    if (*compression != 'z') return std::nullopt;
    return decompressZlib(data);
}

// Inflates a complete stream into at most maxOutput bytes. A truncated stream, a damaged one or
// one that grows past the limit gives none, never a partial result.
std::optional<std::vector<uint8_t>> decompressZlib(std::span<const uint8_t> data, int64_t maxOutput) {
    // Each attempt starts with a fresh stream and an empty output, so a failed first attempt
    // leaves nothing behind for the second.
    auto inflateWith = [&](int windowBits) -> std::optional<std::vector<uint8_t>> {
        z_stream z{};
        if (inflateInit2(&z, windowBits) != Z_OK) return std::nullopt;
        std::vector<uint8_t> out;
        std::vector<uint8_t> step(65536);
        z.next_in = const_cast<Bytef*>(data.data());
        z.avail_in = static_cast<uInt>(data.size());
        int rc = Z_OK;
        while (true) {
            z.next_out = step.data();
            z.avail_out = static_cast<uInt>(step.size());
            rc = inflate(&z, Z_NO_FLUSH);
            const size_t produced = step.size() - z.avail_out;
            // Tested before the step is appended, so the output never holds more than maxOutput,
            // whatever size the stream expands to.
            if (static_cast<int64_t>(out.size() + produced) > maxOutput) {
                rc = Z_MEM_ERROR;
                break;
            }
            out.insert(out.end(), step.begin(), step.begin() + static_cast<std::ptrdiff_t>(produced));
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK) break;  // errors, and input that ends before the stream does
            // No output and no input left means no further progress is possible; without this exit
            // the loop could spin.
            if (produced == 0 && z.avail_in == 0) {
                rc = Z_BUF_ERROR;
                break;
            }
        }
        inflateEnd(&z);
        if (rc != Z_STREAM_END) return std::nullopt;
        return out;
    };
    // avail_in is a 32-bit count, and a larger size would be cut off silently by the cast above.
    if (data.size() > 0xFFFFFFFFULL) return std::nullopt;
    // A zlib header: deflate method, and the check bits make it a multiple of 31.
    const bool wrapped = data.size() >= 2 && (data[0] & 0x0F) == 8 && (data[0] >> 4) <= 7 &&
                         ((static_cast<unsigned>(data[0]) << 8) | data[1]) % 31 == 0;
    // The bytes 0x78 0x9C pass the test: the method is 8 and 0x789C is 30876, or 31 * 996. Raw
    // deflate data can match by chance, so a failed attempt still falls through to the raw
    // reading, which the negative window size selects.
    if (wrapped) {
        if (auto out = inflateWith(15)) return out;
    }
    return inflateWith(-15);
}

// Checks that the raw bytes match the announced format. Formats 24 and 32 need an exact length,
// while 100 takes its dimensions from the PNG and ignores the width and height of the command.
std::optional<KittyGraphicsPayload> decodeKittyPayloadData(const KittyGraphicsControl& control,
                                                           std::vector<uint8_t> rawData) {
    if (static_cast<int64_t>(rawData.size()) > kKittyMaxDataBytes) return std::nullopt;
    const int64_t s = control.width;
    const int64_t v = control.height;
    // Both sides are bounded before any product is formed, which keeps s * v * 4 within range and
    // rules out negative sizes.
    const bool sides = s >= 1 && s <= kKittyMaxSide && v >= 1 && v <= kKittyMaxSide;
    switch (control.format) {
    case 24: {
        // The length must match exactly: a 2 by 1 image has 6 bytes here and becomes 8, each pixel
        // gaining an opaque alpha of 255.
        if (!sides || static_cast<int64_t>(rawData.size()) != s * v * 3) return std::nullopt;
        std::vector<uint8_t> rgba(static_cast<size_t>(s * v * 4));
        for (int64_t i = 0; i < s * v; ++i) {
            rgba[static_cast<size_t>(i * 4)] = rawData[static_cast<size_t>(i * 3)];
            rgba[static_cast<size_t>(i * 4 + 1)] = rawData[static_cast<size_t>(i * 3 + 1)];
            rgba[static_cast<size_t>(i * 4 + 2)] = rawData[static_cast<size_t>(i * 3 + 2)];
            rgba[static_cast<size_t>(i * 4 + 3)] = 255;
        }
        return KittyGraphicsPayload::rgba(std::move(rgba), s, v);
    }
    case 32:
        if (!sides || static_cast<int64_t>(rawData.size()) != s * v * 4) return std::nullopt;
        return KittyGraphicsPayload::rgba(std::move(rawData), s, v);
    case 100:
        if (!validateKittyPngDimensions(rawData)) return std::nullopt;
        return KittyGraphicsPayload::png(std::move(rawData));
    default: return std::nullopt;
    }
}

// Reads only as far as the image information, without decoding pixels, so a PNG that passes here
// can still fail in decodePngToRgba.
std::optional<std::pair<int64_t, int64_t>> kittyPngPixelSize(std::span<const uint8_t> data) {
    if (data.empty()) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        png_image_free(&image);
        return std::nullopt;
    }
    std::pair<int64_t, int64_t> size{image.width, image.height};
    png_image_free(&image);
    return size;
}

bool validateKittyPngDimensions(std::span<const uint8_t> data) {
    auto size = kittyPngPixelSize(data);
    return size && size->first >= 1 && size->first <= kKittyMaxSide && size->second >= 1 &&
           size->second <= kKittyMaxSide;
}

std::optional<KittyDecodedImage> decodePngToRgba(std::span<const uint8_t> data) {
    if (data.empty()) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        png_image_free(&image);
        return std::nullopt;
    }
    const int64_t w = image.width;
    const int64_t h = image.height;
    // Checked before the buffer is allocated, since the header alone decides how much memory w * h
    // * 4 asks for.
    if (w < 1 || w > kKittyMaxSide || h < 1 || h > kKittyMaxSide) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    KittyDecodedImage out;
    out.width = w;
    out.height = h;
    out.bytes.assign(static_cast<size_t>(w * h * 4), 0);
    if (!png_image_finish_read(&image, nullptr, out.bytes.data(), static_cast<png_int_32>(w * 4), nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Multiplies the colours by alpha, rounded to nearest: 200 at alpha 128 becomes (25600 + 127)
    // / 255 = 100. Opaque pixels would not change and are skipped.
    for (size_t i = 0; i < out.bytes.size(); i += 4) {
        const unsigned a = out.bytes[i + 3];
        if (a == 255) continue;
        for (size_t k = 0; k < 3; ++k) out.bytes[i + k] = static_cast<uint8_t>((out.bytes[i + k] * a + 127) / 255);
    }
    return out;
}

// Expects a path already resolved by realpath, because it only compares prefixes and would be
// misled by ".." or links.
bool isKittyTempPath(const std::string& path) {
    if (startsWith(path, "/tmp/") || startsWith(path, "/dev/shm/")) return true;
    const char* env = std::getenv("TMPDIR");
    const std::string tmp = env && *env ? env : "/tmp";
    if (startsWith(path, withSlash(tmp))) return true;
    // The temporary directory may itself be a link. Where /tmp points to /private/tmp, a resolved
    // path starts with /private/tmp/ and matches only through this second comparison.
    if (char* real = ::realpath(tmp.c_str(), nullptr)) {
        const std::string r = real;
        std::free(real);
        if (startsWith(path, withSlash(r))) return true;
    }
    return false;
}

// The payload is a path, not image data. All tests of the path come before the read, because with
// temporary set the read also deletes the file.
KittyLoadResult loadKittyFilePayload(const KittyGraphicsControl& control, std::span<const uint8_t> base64Payload,
                                     bool temporary) {
    auto pathBytes = decodeKittyBase64(base64Payload);
    if (!pathBytes || pathBytes->empty()) return {std::nullopt, "EINVAL: bad payload"};
    // A zero byte would end the C string early, so the path opened would differ from the one that
    // was sent.
    if (std::memchr(pathBytes->data(), 0, pathBytes->size()) || !UnicodeUtil::isValidUtf8(*pathBytes))
        return {std::nullopt, "EINVAL: bad path"};
    const std::string path(pathBytes->begin(), pathBytes->end());
    // Resolves links and ".." so that the directory tests below see the real target. It also fails
    // for a path that does not exist.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {std::nullopt, "EINVAL: bad path"};
    const std::string resolved = real;
    std::free(real);
    if (resolved.size() >= 1024) return {std::nullopt, "EINVAL: bad path"};
    if (startsWith(resolved, "/proc/") || startsWith(resolved, "/sys/") ||
        (startsWith(resolved, "/dev/") && !startsWith(resolved, "/dev/shm/")))
        return {std::nullopt, "EINVAL: bad path"};
    // A temporary file must lie in a temporary directory and carry the protocol marker in its
    // path, since it is about to be deleted.
    if (temporary && (!isKittyTempPath(resolved) || resolved.find(kKittyProtocolMarker) == std::string::npos))
        return {std::nullopt, "EINVAL: bad temp path"};
    auto data = readKittyFileData(resolved, control.dataOffset, control.dataSize, temporary);
    if (!data) return {std::nullopt, "EINVAL: bad payload"};
    auto raw = decompressKittyData(std::move(*data), control.compression);
    if (!raw || static_cast<int64_t>(raw->size()) > kKittyMaxDataBytes) return {std::nullopt, "EINVAL: bad payload"};
    auto payload = decodeKittyPayloadData(control, std::move(*raw));
    if (!payload) return {std::nullopt, "EINVAL: bad payload"};
    return {std::move(payload), std::nullopt};
}

// Reads size bytes from offset, or up to the end of the file when size is 0. Of a 100-byte file,
// offset 40 gives 60 bytes with size 0 and 20 with size 20; offset 100 gives an empty vector, not
// a failure.
std::optional<std::vector<uint8_t>> readKittyFileData(const std::string& path, int64_t offset, int64_t size,
                                                      bool deleteAfterRead) {
    if (offset < 0 || size < 0) return std::nullopt;
    // Never follow a link, never wait on a FIFO or device: the checks below
    // look at what was actually opened.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) return std::nullopt;
    struct stat st {};
    // Only a regular file of the effective user within the size cap is read. Returning here
    // happens before the unlinker exists, so a refused file stays on disk.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size > kKittyMaxDataBytes || offset > st.st_size)
        return std::nullopt;
    // Removes the file on every later return, including failed reads. It is declared after the
    // descriptor and so runs before the close; while the file is open its inode number cannot be
    // reused, which makes the comparison below reliable.
    struct Unlinker {
        const std::string& path;
        const struct stat& opened;
        bool active;
        ~Unlinker() {
            if (!active) return;
            // Only the file that was read, not one put in its place since.
            struct stat now {};
            if (::lstat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino)
                ::unlink(path.c_str());
        }
    } unlinker{path, st, deleteAfterRead};
    if (offset != 0 && ::lseek(file.fd, offset, SEEK_SET) != offset) return std::nullopt;
    const int64_t limit = size > 0 && size < kKittyMaxDataBytes ? size : kKittyMaxDataBytes;
    const int64_t amount = std::min<int64_t>(st.st_size - offset, limit);
    std::vector<uint8_t> out;
    if (amount <= 0) return out;
    out.reserve(static_cast<size_t>(amount));
    uint8_t step[4096];
    while (static_cast<int64_t>(out.size()) < amount) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(amount - static_cast<int64_t>(out.size()), 4096));
        const ssize_t n = ::read(file.fd, step, want);
        if (n < 0) {
            // A signal interrupted the call before anything was read, so the same step is tried
            // again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // The file became shorter after fstat; what was read so far is returned, and the format
        // check decides whether it is enough.
        if (n == 0) break;
        out.insert(out.end(), step, step + n);
    }
    return out;
}

// The byte count of uncompressed pixels: 10 by 10 gives 400 for format 32 and 300 for format 24.
// PNG has no size known in advance and gives none, as do sides out of range.
std::optional<int64_t> kittyExpectedDataSize(const KittyGraphicsControl& control) {
    const int64_t s = control.width;
    const int64_t v = control.height;
    if (s < 1 || s > kKittyMaxSide || v < 1 || v > kKittyMaxSide) return std::nullopt;
    if (control.format == 32) return s * v * 4;
    if (control.format == 24) return s * v * 3;
    return std::nullopt;
}

KittyLoadResult loadKittySharedMemoryPayload(const KittyGraphicsControl& control,
                                             std::span<const uint8_t> base64Payload) {
    auto nameBytes = decodeKittyBase64(base64Payload);
    if (!nameBytes || nameBytes->empty() || std::memchr(nameBytes->data(), 0, nameBytes->size()) ||
        !UnicodeUtil::isValidUtf8(*nameBytes))
        return {std::nullopt, "EINVAL: bad payload"};
    const std::string name(nameBytes->begin(), nameBytes->end());
    // Only objects made for this protocol are opened (and then unlinked).
    if (name.find(kKittyProtocolMarker) == std::string::npos) return {std::nullopt, "EINVAL: bad payload"};
    const auto expected = kittyExpectedDataSize(control);
    // Only PNG may go without an expected size; for raw pixels a missing one means bad sides or an
    // unknown format.
    if (!expected && control.format != 100) return {std::nullopt, "EINVAL: bad payload"};
    auto data = readKittySharedMemory(name, expected, control.dataOffset, control.dataSize);
    if (!data) return {std::nullopt, "EINVAL: bad payload"};
    auto raw = decompressKittyData(std::move(*data), control.compression);
    if (!raw || static_cast<int64_t>(raw->size()) > kKittyMaxDataBytes) return {std::nullopt, "EINVAL: bad payload"};
    auto payload = decodeKittyPayloadData(control, std::move(*raw));
    if (!payload) return {std::nullopt, "EINVAL: bad payload"};
    return {std::move(payload), std::nullopt};
}

// Copies the wanted bytes out of a shared memory object and removes its name. Once the ownership
// check has passed, the name goes away even if a later check fails, so an object can be loaded
// only once.
std::optional<std::vector<uint8_t>> readKittySharedMemory(const std::string& name, std::optional<int64_t> expectedSize,
                                                          int64_t offset, int64_t size) {
    if (offset < 0 || size < 0) return std::nullopt;
    Descriptor object(::shm_open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
    if (object.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(object.fd, &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;  // not ours: leave it
    struct Unlinker {
        const std::string& name;
        ~Unlinker() { ::shm_unlink(name.c_str()); }
    } unlinker{name};
    // An empty object is refused here because mmap cannot map a length of zero.
    if (!S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > kKittyMaxDataBytes) return std::nullopt;
    int64_t end = st.st_size;
    if (expectedSize) {
        if (st.st_size < *expectedSize) return std::nullopt;
        // An object may be larger than its image, for instance rounded up to whole pages: with 400
        // bytes expected in an object of 4096, reading ends at 400.
        end = *expectedSize;
    }
    // offset + size could pass the largest int64_t, so the sum is formed only when it fits and is
    // otherwise taken as the maximum.
    if (size > 0) end = std::min(end, offset > INT64_MAX - size ? INT64_MAX : offset + size);
    if (offset >= end || end > st.st_size) return std::nullopt;
    // Maps the whole object from its start, since mmap accepts only page-aligned offsets while the
    // requested one may be any byte.
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, object.fd, 0);
    if (map == MAP_FAILED) return std::nullopt;
    const auto* bytes = static_cast<const uint8_t*>(map);
    // The bytes are copied before the mapping is released, so the result does not depend on the
    // object any more.
    std::vector<uint8_t> out(bytes + offset, bytes + end);
    ::munmap(map, static_cast<size_t>(st.st_size));
    return out;
}

}  // namespace Tessaly

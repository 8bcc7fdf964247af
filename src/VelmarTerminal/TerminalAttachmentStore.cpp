/*
 * Validates dropped paths and turns image bytes into PNG files that an agent can be pointed to.
 * files() only inspects what is on disk, while image() identifies, decodes, re-encodes, checks the
 * session folder's limits and then writes. Both apply the same rule for paths that will be typed,
 * and both hold one mutex for the whole call. Refusals, cancellation and file-system errors share
 * one error type, built by small helpers.
 */
#include "VelmarTerminal/TerminalAttachmentStore.h"

#include <png.h>
#include <unicode/uchar.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string>

#include "VelmarCore/AssistantImages.h"
#include "VelmarPlatform/Paths.h"

namespace VelmarTerminal {

namespace fs = std::filesystem;
using VelmarPlatform::FileError;

namespace {

std::unexpected<TerminalAttachmentError> refuse(TerminalAttachmentFailure failure) {
    return std::unexpected(TerminalAttachmentError(failure));
}
std::unexpected<TerminalAttachmentError> cancelled() {
    return std::unexpected(TerminalAttachmentError(TerminalAttachmentCancelled{}));
}
std::unexpected<TerminalAttachmentError> fileError(FileError error) {
    return std::unexpected(TerminalAttachmentError(std::move(error)));
}

// Decodes one UTF-8 scalar at `i`; false for malformed, overlong or
// surrogate sequences.
bool nextScalar(std::string_view s, std::size_t& i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int length;
    char32_t value;
    if (b0 < 0x80) {
        out = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        value = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        value = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        value = b0 & 0x07;
    } else {
        return false;
    }
    // Tested before the continuation bytes are read, so a sequence cut off at the end of the text
    // is refused instead of read past the view.
    if (i + std::size_t(length) > s.size()) return false;
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + std::size_t(k)]);
        if ((b & 0xC0) != 0x80) return false;
        value = (value << 6) | (b & 0x3F);
    }
    // Smallest value that needs each sequence length, indexed by that length; entries 0 and 1 only
    // pad the table. The bytes C0 AF decode to 0x2F with length 2, which is below 0x80, so this
    // overlong slash is refused.
    static constexpr std::array<char32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[std::size_t(length)] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    out = value;
    i += std::size_t(length);
    return true;
}

// Control and format characters (Cc and Cf): line breaks, escapes, and
// invisible marks such as bidirectional overrides that disguise a name.
bool isControl(char32_t c) {
    const auto type = u_charType(UChar32(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// Uses libpng's simplified interface in two passes: the first call only measures, the second
// writes into a buffer of that size. The row stride of 0 means tightly packed rows, so the pixel
// buffer must hold width × height × 4 bytes.
std::optional<std::string> encodePNG(const VelmarCore::AssistantImage& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (png_image_write_get_memory_size(png, size, 0, image.rgba.data(), 0, nullptr) == 0) {
        png_image_free(&png);
        return std::nullopt;
    }
    std::string out(size, '\0');
    if (png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr) == 0) {
        png_image_free(&png);
        return std::nullopt;
    }
    // The write call stores the number of bytes it produced in size, so the string is set to that
    // length.
    out.resize(size);
    return out;
}

}  // namespace

TerminalAttachmentStore::TerminalAttachmentStore(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : defaultRoot()) {}

fs::path TerminalAttachmentStore::defaultRoot() { return VelmarPlatform::applicationSupportDirectory() / "Attachments"; }

bool TerminalAttachmentStore::isTypablePath(std::string_view path) {
    // Also refuses an empty path.
    if (!path.starts_with('/')) return false;
    for (std::size_t i = 0; i < path.size();) {
        char32_t c;
        // On success nextScalar moves the index past the whole scalar, which is why the loop
        // header has no increment.
        if (!nextScalar(path, i, c)) return false;
        // A backslash would be an escape inside single quotes for fish.
        if (isControl(c) || c == U'\\') return false;
    }
    return true;
}

bool TerminalAttachmentStore::isImageFileName(const fs::path& path) {
    static constexpr std::array<std::string_view, 22> extensions = {
        "png", "jpg",  "jpeg", "jpe", "gif", "tif", "tiff", "bmp", "webp", "heic", "heif",
        "avif", "ico", "icns", "svg", "psd", "jp2", "tga",  "dng", "cr2",  "nef",  "exr"};
    std::string extension = path.extension().string();
    // The extension includes its dot, so "photo." yields just "." and stops here. A name such as
    // ".png" counts as a dotfile without an extension and stops here too.
    if (extension.size() < 2) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

std::expected<std::vector<TerminalAttachment>, TerminalAttachmentError> TerminalAttachmentStore::files(
    const std::vector<fs::path>& paths, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (paths.empty() || paths.size() > maximumFiles) return refuse(TerminalAttachmentFailure::tooManyFiles);
    std::vector<TerminalAttachment> result;
    for (const auto& path : paths) {
        if (stop.stop_requested()) return cancelled();
        const std::string text = path.string();
        // Runs before the system calls below. A NUL is a control character and is refused here, so
        // c_str() hands those calls the complete path.
        if (!isTypablePath(text)) return refuse(TerminalAttachmentFailure::invalidFile);
        if (::access(text.c_str(), R_OK) != 0) return refuse(TerminalAttachmentFailure::invalidFile);
        struct stat info {};
        // Follows symbolic links, so a link is judged by its target while the attachment keeps the
        // path as given.
        if (::stat(text.c_str(), &info) != 0) return refuse(TerminalAttachmentFailure::invalidFile);
        const bool regular = S_ISREG(info.st_mode), directory = S_ISDIR(info.st_mode);
        if (!regular && !directory) return refuse(TerminalAttachmentFailure::invalidFile);
        // A folder named shots.png is accepted but not marked as an image.
        result.push_back({path, regular && isImageFileName(path)});
    }
    return result;
}

std::expected<TerminalAttachment, TerminalAttachmentError> TerminalAttachmentStore::image(
    std::string_view bytes, const VelmarCore::UUID& sessionID, std::stop_token stop) {
    // Held across the folder scan and the write, so two calls on this store cannot both pass the
    // space check and then exceed the limit together.
    std::lock_guard lock(mutex_);
    if (bytes.empty() || bytes.size() > maximumImageBytes) return refuse(TerminalAttachmentFailure::imageTooLarge);
    if (stop.stop_requested()) return cancelled();

    // The dimensions are checked before decode runs, so an image over the limit is never decoded.
    // The product is taken in 64 bits because 65536 × 65536 would wrap to 0 in 32. 8000 × 5000 is
    // exactly the limit and passes.
    const auto info = VelmarCore::AssistantImages::identify(bytes);
    if (!info || info->width == 0 || info->height == 0 ||
        std::uint64_t(info->width) * std::uint64_t(info->height) > maximumPixels)
        return refuse(TerminalAttachmentFailure::invalidImage);
    const auto pixels = VelmarCore::AssistantImages::decode(bytes);
    if (!pixels) return refuse(TerminalAttachmentFailure::invalidImage);
    const auto png = encodePNG(*pixels);
    if (!png) return refuse(TerminalAttachmentFailure::invalidImage);
    // Re-encoding can make the data larger, as often happens with a photo that arrived as JPEG, so
    // the limit is applied again to the bytes that will be stored.
    if (png->size() > maximumImageBytes) return refuse(TerminalAttachmentFailure::imageTooLarge);
    // Last look at the stop token. It comes before the folder is created, so a cancelled call
    // leaves nothing on disk; a stop requested later has no effect.
    if (stop.stop_requested()) return cancelled();

    const fs::path folder = root_ / sessionID.lowercaseString();
    const fs::path file = folder / (VelmarCore::UUID::random().lowercaseString() + ".png");
    // The stored path is typed into the agent like a dropped one.
    if (!isTypablePath(file.string())) return refuse(TerminalAttachmentFailure::invalidFile);
    if (auto made = VelmarPlatform::ensurePrivateDirectory(folder, true); !made) return fileError(made.error());

    std::error_code ec;
    std::size_t entries = 0;
    std::uint64_t used = 0;
    // The error-code forms keep a listing failure from throwing. An error also ends the loop, so
    // ec must be checked afterwards to tell a failed listing from a finished one.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        ++entries;
        struct stat st {};
        // Does not follow links, so a link counts as an entry but its target's size is not added.
        if (::lstat(it->path().c_str(), &st) != 0)
            return fileError(VelmarPlatform::fileErrorFromErrno(errno, "cannot read the size of", it->path()));
        if (S_ISREG(st.st_mode)) used += std::uint64_t(st.st_size);
    }
    if (ec) return fileError(VelmarPlatform::fileErrorFromErrno(ec.value(), "cannot list", folder));
    if (entries > maximumFolderEntries) return refuse(TerminalAttachmentFailure::storageFull);
    // Includes the new file, so a folder may be filled to exactly the limit.
    if (used + png->size() > maximumFolderBytes) return refuse(TerminalAttachmentFailure::storageFull);

    VelmarPlatform::AtomicWriteOptions options;
    options.mode = 0600;
    if (auto written = VelmarPlatform::writeFileAtomically(file, *png, options); !written)
        return fileError(written.error());
    return TerminalAttachment{file, true};
}

}  // namespace VelmarTerminal

/*
 * Turns a URL of the editor's own scheme into the bytes and content type of one regular file below
 * a given folder. loadEditorAsset strips the scheme, host, query and fragment, decodes the path,
 * normalises it against the folder and hands the result to readWhole. A refusal before the read is
 * reported as denied; after that the system's error numbers decide. Decoding comes before
 * normalising, so that an encoded dot or slash is resolved like a plain one.
 */
#include "Velmarix/Editor/EditorAssetLoader.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmarix {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values, and a plain char may be negative for bytes
    // above 0x7f, hence the cast.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// None for a broken escape or a decoded control character: a NUL would cut
// the name the system opens while the type is taken from the whole name.
std::optional<std::string> decodedPath(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            // Two characters must follow the percent sign. "%4" has i + 2 = 2 and size 2, so it is
            // refused; "%41" passes and gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= encoded.size()) return std::nullopt;
            const int high = hexValue(encoded[i + 1]);
            const int low = hexValue(encoded[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
        out.push_back(c);
    }
    return out;
}

std::expected<std::string, EditorAssetFailure> readWhole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto failure = [](int error) {
        switch (error) {
            case EACCES:
            case EPERM: return EditorAssetFailure::denied;
            case ENOENT:
            case ENOTDIR: return EditorAssetFailure::notFound;
            default: return EditorAssetFailure::failed;
        }
    };
    if (fd < 0) return std::unexpected(failure(errno));
    struct stat info {};
    // Asked of the open descriptor, so the answer is about the very file that is read. A folder
    // can be opened read-only without an error and is refused here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(EditorAssetFailure::failed);
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    // st_size only sizes the reservation; the loop reads until end of file, because read may
    // return less than was asked for.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return std::unexpected(failure(error));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::expected<EditorAsset, EditorAssetFailure> loadEditorAsset(const std::filesystem::path& root, std::string_view url) {
    constexpr std::string_view prefix = "velmar-editor://";
    if (url.size() < prefix.size() || lower(url.substr(0, prefix.size())) != prefix)
        return std::unexpected(EditorAssetFailure::denied);
    std::string_view rest = url.substr(prefix.size());
    // Query and fragment play no part.
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (lower(host) != editorAssetHost) return std::unexpected(EditorAssetFailure::denied);
    if (slash == std::string_view::npos) return std::unexpected(EditorAssetFailure::denied);
    const auto path = decodedPath(rest.substr(slash));
    if (!path) return std::unexpected(EditorAssetFailure::denied);

    const std::string base = root.lexically_normal().string();
    // The trailing slash makes the prefix test below end at a whole folder name: "/a/website/x"
    // does not start with "/a/web/".
    const std::string folder = base.ends_with('/') ? base : base + "/";
    const std::string file = std::filesystem::path(folder + *path).lexically_normal().string();
    // Also refuses the folder itself ("root/" normalises to itself).
    if (!file.starts_with(folder) || file.size() == folder.size()) return std::unexpected(EditorAssetFailure::denied);

    auto bytes = readWhole(file);
    if (!bytes) return std::unexpected(bytes.error());
    const bool script = std::filesystem::path(file).extension() == ".js";
    return EditorAsset{script ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8", std::move(*bytes)};
}

}  // namespace Velmarix

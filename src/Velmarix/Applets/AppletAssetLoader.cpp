/*
 * Answers an applet page's requests with the package's files or two built-in SDK files, and puts
 * the content policy in front of every HTML body. A request passes through checks of its URL,
 * method and path, is resolved to a real path inside the package root, is read up to a size limit,
 * and is then given its content type. Failures travel as a negative refusal code or a positive
 * errno, which the scheme handler reduces to denied, not found or failed. The loader holds only
 * its root and host and changes neither while serving, so copies of it work alike.
 */
#include "Velmarix/Applets/AppletAssetLoader.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VelmarCore/Text.h"
#include "Velmarix/Applets/AppletSDK.h"
#include "VelmarWebView/WebViewSchemes.h"

namespace Velmarix {

namespace {

// The same text is spelled out again inside prefixText, because a string_view cannot be joined to
// a literal at compile time. Change both together.
constexpr std::string_view policy =
    "default-src 'none'; script-src 'self' 'unsafe-eval' blob:; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' blob: data:; connect-src 'self'; "
    "worker-src 'self' blob:; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

// The prefix comes before the page's own bytes because a policy in a meta element governs only
// what follows it. It opens with a doctype so that the page is not laid out in quirks mode.
constexpr std::string_view prefixText =
    "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\""
    "default-src 'none'; script-src 'self' 'unsafe-eval' blob:; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' blob: data:; connect-src 'self'; "
    "worker-src 'self' blob:; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'"
    "\"><meta name=\"referrer\" content=\"no-referrer\">";

// The handler reports this code as denied, while the too-large code below ends as a plain failure.
AppletAssetError refused() { return {noPermissionsToReadFile, "You do not have permission to read this file."}; }
AppletAssetError tooLarge() { return {dataLengthExceedsMaximum, "The file is not a regular file or is too large."}; }
AppletAssetError systemError(int number) { return {number, std::strerror(number)}; }

struct ParsedURL {
    std::string scheme;
    std::string host;
    std::string path;  // still percent-encoded
};

// Enough of a URL for the private scheme: scheme, authority, path.
std::optional<ParsedURL> parse(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    ParsedURL parsed;
    parsed.scheme = std::string(url.substr(0, colon));
    auto rest = url.substr(colon + 3);
    const auto end = rest.find_first_of("/?#");
    parsed.host = std::string(rest.substr(0, end));
    // Without a path the field stays empty, which serve() refuses.
    if (end == std::string_view::npos) return parsed;
    rest = rest.substr(end);
    parsed.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    return parsed;
}

// Turns ".js" into "js". A name such as ".html" has no extension by the rules of std::filesystem,
// so it gives an empty string and is served as a byte stream.
std::string extensionOf(const std::filesystem::path& path) {
    auto extension = path.extension().string();
    return extension.empty() ? std::string() : extension.substr(1);
}

AppletAssetResponse respond(std::string url, const std::string& extension, std::string bytes) {
    AppletAssetResponse response;
    response.url = std::move(url);
    const auto type = AppletAssetLoader::mime(extension);
    // JSON and text types get the charset, as in "text/css; charset=utf-8"; SVG, images and fonts
    // do not.
    const bool charset = type.rfind("text/", 0) == 0 || type == "application/json";
    response.contentType = charset ? type + "; charset=utf-8" : type;
    // Every page carries the policy, whatever its encoding.
    response.body = type == "text/html" ? std::string(prefixText) + bytes : std::move(bytes);
    return response;
}

// Reads a regular file of at most the limit without ever blocking on it or
// holding more than one byte past the limit.
std::expected<std::string, AppletAssetError> readBounded(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer. The path had its links
    // resolved earlier, so O_NOFOLLOW makes a link found in the last place now fail with ELOOP,
    // which becomes a refusal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(errno == ELOOP ? refused() : systemError(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // The number is saved first because close may overwrite errno.
        const int number = errno;
        ::close(fd);
        return std::unexpected(systemError(number));
    }
    // The check uses the open descriptor, so it speaks of the very file that is read. A directory
    // opens without error and is turned away here; a file of exactly the limit passes.
    if (!S_ISREG(status.st_mode) || status.st_size > appletAssetLimit) {
        ::close(fd);
        return std::unexpected(tooLarge());
    }
    // The spare byte lets a read reach the end without growing the buffer: a 10-byte file gets 11
    // bytes, the first read fills 10 and the next returns 0. If the file has grown and all 11 fill
    // up, the buffer doubles to 22.
    std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        // A read broken off by a signal has moved no data, so it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int number = errno;
            ::close(fd);
            return std::unexpected(systemError(number));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        // A file that grew since fstat: still one byte past the limit at most.
        if (filled == bytes.size() && bytes.size() <= static_cast<std::size_t>(appletAssetLimit))
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, static_cast<std::size_t>(appletAssetLimit) + 1));
    }
    ::close(fd);
    // The buffer stops growing at one byte past the limit, so filling that last byte is the proof
    // that the file is too large.
    if (filled > static_cast<std::size_t>(appletAssetLimit)) return std::unexpected(tooLarge());
    bytes.resize(filled);
    return bytes;
}

}  // namespace

const std::string_view appletContentSecurityPolicy = policy;
const std::string_view appletPagePrefix = prefixText;

AppletAssetLoader::AppletAssetLoader(std::filesystem::path root, std::string host)
    : root_(std::move(root)), host_(std::move(host)) {}

std::string AppletAssetLoader::mime(std::string_view extension) {
    std::string e(extension);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e == "html" || e == "htm") return "text/html";
    if (e == "js" || e == "mjs") return "text/javascript";
    if (e == "css") return "text/css";
    if (e == "json" || e == "map") return "application/json";
    if (e == "svg") return "image/svg+xml";
    if (e == "png") return "image/png";
    if (e == "jpg" || e == "jpeg") return "image/jpeg";
    if (e == "gif") return "image/gif";
    if (e == "webp") return "image/webp";
    if (e == "woff2") return "font/woff2";
    if (e == "woff") return "font/woff";
    if (e == "txt" || e == "md") return "text/plain";
    // Unknown and missing extensions end here, so such a file is not served as HTML and gets no
    // policy prefix.
    return "application/octet-stream";
}

// All checks of the request come before the first access to the file system, so a refused request
// touches no file.
std::expected<AppletAssetResponse, AppletAssetError> AppletAssetLoader::serve(const AppletAssetRequest& request) const {
    if (request.url.empty()) return std::unexpected(refused());
    const auto url = parse(request.url);
    if (!url || url->scheme != VelmarWebView::appletScheme) return std::unexpected(refused());
    if (url->host.empty() || url->host != host_) return std::unexpected(refused());
    // The comparison is exact: "get" is refused, while an empty method passes.
    if (!request.method.empty() && request.method != "GET") return std::unexpected(refused());

    // Decoding comes before the path checks, so "%2e%2e" is seen as "..". The query was cut off
    // while still encoded, so "%3F" stays a question mark in the file name.
    auto path = VelmarCore::percentDecodedLeniently(url->path);
    const auto first = path.find_first_not_of('/');
    if (first == std::string::npos) return std::unexpected(refused());
    // Trims slashes at both ends: in "//a/b/" the first other character is at 2 and the last at 4,
    // which leaves the 3 characters "a/b".
    path = path.substr(first, path.find_last_not_of('/') - first + 1);
    // Looks at each piece between slashes. "a/../b" is refused at its second piece, while "a..b"
    // is a plain name and passes. At the last piece find returns npos, which min turns into the
    // path's length, and the loop ends.
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = std::min(path.find('/', start), path.size());
        if (path.compare(start, slash - start, "..") == 0 && slash - start == 2) return std::unexpected(refused());
        start = slash + 1;
    }
    // A zero byte would end the name early when the path is handed to open as a C string.
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
        return std::unexpected(refused());

    // The SDK's two files win over the package's top level.
    if (path == "velmar-sdk.js") return respond(request.url, "js", std::string(AppletSDK::script));
    if (path == "velmar-theme.css") return respond(request.url, "css", std::string(AppletSDK::stylesheet));

    const auto candidate = locate(path);
    if (!candidate) return std::unexpected(candidate.error());
    auto bytes = readBounded(*candidate);
    if (!bytes) return std::unexpected(bytes.error());
    // The extension is that of the resolved file, so a link "a.txt" that points to "page.html" is
    // served as HTML and carries the policy.
    return respond(request.url, extensionOf(*candidate), std::move(*bytes));
}

std::expected<std::filesystem::path, AppletAssetError> AppletAssetLoader::locate(const std::string& path) const {
    std::error_code error;
    // The root is resolved too, since otherwise a link in its own path would make every file look
    // as if it lay outside.
    const auto base = std::filesystem::canonical(root_, error);
    if (error) return std::unexpected(systemError(error.value()));
    // The weak form accepts a path whose last parts do not exist. A missing file therefore gets
    // through here and fails in open with ENOENT, which the handler reports as not found.
    const auto candidate = std::filesystem::weakly_canonical((base / path).lexically_normal(), error);
    if (error) return std::unexpected(systemError(error.value()));
    // The added slash keeps a root "/p/app" from matching "/p/app2/x", and also refuses the root
    // folder itself.
    const auto baseText = base.string() + "/";
    if (candidate.string().rfind(baseText, 0) != 0) return std::unexpected(refused());
    return candidate;
}

bool AppletAssetLoader::servesAsPage(const std::string& path) const {
    if (path == "velmar-sdk.js" || path == "velmar-theme.css") return false;
    // The type of the file served, so a link is judged by what it points to.
    const auto candidate = locate(path);
    // A missing file still resolves and is judged by its name: "x.html" counts as a page, "x.svg"
    // does not. Only a path that locate() turns down counts as a page whatever its name.
    return !candidate || mime(extensionOf(*candidate)) == "text/html";
}

VelmarWebView::SchemeHandler AppletAssetLoader::handler() const {
    // The lambda keeps its own copy of the loader, so the handler may outlive the object it came
    // from, as it does when the launch-options runtime makes it from a local.
    return [loader = *this](const VelmarWebView::SchemeRequest& request)
               -> std::expected<VelmarWebView::SchemeResponse, VelmarWebView::SchemeFailure> {
        auto answer = loader.serve(AppletAssetRequest{request.url, request.method});
        if (answer) return VelmarWebView::SchemeResponse{std::move(answer->contentType), std::move(answer->body)};
        if (answer.error().code == noPermissionsToReadFile) return std::unexpected(VelmarWebView::SchemeFailure::denied);
        if (answer.error().code == ENOENT) return std::unexpected(VelmarWebView::SchemeFailure::notFound);
        return std::unexpected(VelmarWebView::SchemeFailure::failed);
    };
}

}  // namespace Velmarix

#pragma once
// Serves an applet page's every request: the package's files and the two SDK
// files under the runtime's own host of the private scheme. A pure function
// of the request and the files; the web-view port wraps it as its scheme
// handler.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "VelmarWebView/WebView.h"

namespace Velmarix {

inline constexpr std::int64_t appletAssetLimit = 33'554'432;
inline constexpr int noPermissionsToReadFile = -1102;
inline constexpr int dataLengthExceedsMaximum = -1103;

// The policy of every applet page, in the page itself: Qt WebEngine puts no
// header on replies of a private scheme.
extern const std::string_view appletContentSecurityPolicy;
extern const std::string_view appletPagePrefix;

struct AppletAssetRequest {
    std::string url;
    std::string method;  // empty counts as GET
};

struct AppletAssetResponse {
    std::string url;
    std::string contentType;  // with "; charset=utf-8" for text and JSON
    std::string body;
};

// A refusal (-1102, -1103) or the file system's error number (positive).
struct AppletAssetError {
    int code = 0;
    std::string message;
};

class AppletAssetLoader {
public:
    AppletAssetLoader(std::filesystem::path root, std::string host);
    std::expected<AppletAssetResponse, AppletAssetError> serve(const AppletAssetRequest& request) const;
    // The content type of a file name extension (without the dot, any case).
    static std::string mime(std::string_view extension);
    // The port's scheme handler over `serve`.
    VelmarWebView::SchemeHandler handler() const;
    // Whether a package path (an entry, as the manifest writes it) is served
    // as an HTML page, the only type that carries the policy: an SVG or any
    // other document would run its script without it. A path that cannot be
    // served counts as a page; its load fails by itself.
    bool servesAsPage(const std::string& path) const;

    const std::filesystem::path& root() const { return root_; }
    const std::string& host() const { return host_; }

private:
    // The file of a trimmed package path, links resolved, inside the package.
    std::expected<std::filesystem::path, AppletAssetError> locate(const std::string& path) const;

    std::filesystem::path root_;
    std::string host_;
};

}  // namespace Velmarix

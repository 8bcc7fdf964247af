#pragma once
// The request an applet's "http.request" builds, before and between hops:
// the URL as curl's own text of it (so the origin checked is the server the
// transfer reaches), the method, the header fields read and set by name in
// any case, the body and the time-out of each hop. It stays in memory: a
// credential-bearing request is never logged.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace VelmarApplets {

inline constexpr std::size_t maximumRequestURLBytes = 1'048'576;
inline constexpr std::size_t maximumRequestBodyBytes = 67'108'864;
inline constexpr std::size_t maximumRequestHeaders = 256;
inline constexpr std::size_t maximumCredentialEntries = 64;
inline constexpr std::size_t maximumRedirects = 10;
inline constexpr std::size_t maximumRequestsPerInstallation = 32;
inline constexpr std::size_t maximumRequestsInAll = 128;
inline constexpr std::size_t maximumCookieScopes = 100;
inline constexpr std::size_t maximumCookieScopeCharacters = 256;
inline constexpr std::int64_t maximumResponseBodyBytes = 67'108'864;

inline constexpr const char* hiddenCredentialValue = "[hidden: credential-bearing request]";

struct AppletHTTPRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{30'000};

    const std::string* header(std::string_view name) const;
    // Replaces a field of the same name in any case, keeping its place.
    void setHeader(std::string_view name, std::string value);
    void removeHeader(std::string_view name);
};

// ASCII case-insensitive equality of field names.
bool sameFieldName(std::string_view a, std::string_view b);

}  // namespace VelmarApplets

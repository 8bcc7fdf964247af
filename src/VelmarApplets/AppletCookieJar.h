#pragma once
// The cookies of one scope of one installation, each tagged with the origin
// of the response that set it and offered only to requests of exactly that
// origin, whatever its domain attribute says. In memory only.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VelmarApplets {

struct AppletCookie {
    std::string name;
    std::string value;
    std::string domain;  // a leading "." marks a cookie that names a domain
    std::string path;
    bool secure = false;
    bool httpOnly = false;
    std::optional<std::chrono::system_clock::time_point> expires;

    nlohmann::json json() const;
    bool operator==(const AppletCookie&) const = default;
};

// The cookies of Set-Cookie fields (RFC 6265) for a response from `url`;
// fields that do not parse are dropped.
std::vector<AppletCookie> parseSetCookies(const std::vector<std::string>& fields, std::string_view url,
                                          std::chrono::system_clock::time_point now);

class AppletCookieJar {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    explicit AppletCookieJar(Clock clock = {}) : clock_(clock ? std::move(clock) : Clock(std::chrono::system_clock::now)) {}

    // The Set-Cookie fields of one response, one element per field.
    void ingest(const std::vector<std::string>& setCookies, std::string_view url);
    // Longest path first; removes expired cookies of every origin first.
    std::vector<AppletCookie> matching(std::string_view url);
    std::vector<nlohmann::json> list(std::optional<std::string_view> url);
    void clear(std::optional<std::string_view> url);

    std::size_t size() const { return cookies_.size(); }

private:
    struct Entry {
        AppletCookie cookie;
        std::string origin;
    };
    Clock clock_;
    std::vector<Entry> cookies_;
};

// "Name=value; other=value" for a request.
std::string cookieHeader(const std::vector<AppletCookie>& cookies);

}  // namespace VelmarApplets

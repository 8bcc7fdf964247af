#pragma once
// The cookies of one scope of one installation, each tagged with the origin
// of the response that set it and offered only to requests of exactly that
// origin, whatever its domain attribute says. In memory only.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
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
    // The index points into the entries, so a copy builds its own.
    AppletCookieJar(const AppletCookieJar& other);
    AppletCookieJar& operator=(const AppletCookieJar& other);
    AppletCookieJar(AppletCookieJar&&) = default;
    AppletCookieJar& operator=(AppletCookieJar&&) = default;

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
    using Entries = std::list<Entry>;
    // Name, domain, path and origin, viewed in the entry itself (list nodes
    // never move). A cookie replaces the one entry of its key, so each key
    // has at most one; an ordered map keeps a server's chosen names from
    // degrading the look-up.
    using Key = std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>;
    static Key keyOf(const Entry& entry);
    Entries::iterator erase(Entries::iterator entry);
    void reindex();

    Clock clock_;
    Entries cookies_;  // in the order they were set
    std::map<Key, Entries::iterator> index_;
};

// "Name=value; other=value" for a request.
std::string cookieHeader(const std::vector<AppletCookie>& cookies);

}  // namespace VelmarApplets

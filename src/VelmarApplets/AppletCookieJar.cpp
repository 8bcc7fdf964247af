/*
 * Turns Set-Cookie fields into cookies and keeps them in a jar that answers which of them belong
 * to a request. Fields pass through parseOne, which fills in defaults from the response URL, then
 * through ingest, which checks the domain against the host, tags the cookie with the response's
 * origin and replaces its namesake. The matching step first purges what has expired, then filters
 * by origin, domain, path and scheme; listing and clearing build on it when given a URL. The index
 * views strings held in the entry list, so the two have to change together.
 */
#include "VelmarApplets/AppletCookieJar.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iterator>
#include <set>

#include "VelmarApplets/AppletOrigin.h"

namespace VelmarApplets {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// ".Example.com." becomes "example.com", so a stored domain, whose leading dot is only a flag,
// compares directly with the lower-case host.
std::string withoutOuterDots(std::string_view s) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return lowered(s);
}

struct URLParts {
    std::string scheme, host, path;
};

// Scheme and host are lower-cased because they compare without regard to case; the path keeps its
// case. A part curl does not supply comes out empty, and text that does not parse gives nullopt.
std::optional<URLParts> partsOf(std::string_view text) {
    auto url = parseURL(text);
    if (!url) return std::nullopt;
    auto get = [&](CURLUPart part) {
        char* value = nullptr;
        std::string out;
        if (curl_url_get(url.get(), part, &value, 0) == CURLUE_OK && value) {
            out = value;
            // curl allocates the text it hands out, so it is copied first and then released with
            // curl_free.
            curl_free(value);
        }
        return out;
    };
    URLParts p{lowered(get(CURLUPART_SCHEME)), lowered(get(CURLUPART_HOST)), get(CURLUPART_PATH)};
    if (p.path.empty()) p.path = "/";
    return p;
}

// Digits, letters and the colon (0x3A) are not in the set, so a time such as 10:18:14 stays one
// token.
bool isDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Leading digits of a token (between `least` and `most` of them, then a non-digit or the end).
std::optional<int> leadingDigits(std::string_view token, std::size_t least, std::size_t most, std::size_t* used = nullptr) {
    std::size_t n = 0;
    while (n < token.size() && std::isdigit(static_cast<unsigned char>(token[n]))) ++n;
    // Too many digits is a refusal, not a cut: 2021 with a `most` of 2 gives nothing, which keeps
    // a four-digit year from being read as the day.
    if (n < least || n > most) return std::nullopt;
    if (used) *used = n;
    return std::stoi(std::string(token.substr(0, n)));
}

// The cookie date of RFC 6265, section 5.1.1.
std::optional<TimePoint> parseCookieDate(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) tokens.push_back(text.substr(start, i - start));
    }
    std::optional<int> hour, minute, second, day, month, year;
    static constexpr const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    // Each token fills the first open field that accepts it, tried as time, day, month, year. In
    // "Wed, 09 Jun 2021 10:18:14 GMT", Wed fits nothing, 09 is the day, Jun is month 6, 2021 the
    // year, then comes the time, and GMT is passed over. The time has to be tried before the day,
    // since 10:18:14 also begins with two digits.
    for (auto token : tokens) {
        if (!hour) {
            std::size_t a = 0, b = 0, c = 0;
            auto h = leadingDigits(token, 1, 2, &a);
            if (h && a < token.size() && token[a] == ':') {
                auto m = leadingDigits(token.substr(a + 1), 1, 2, &b);
                if (m && a + 1 + b < token.size() && token[a + 1 + b] == ':') {
                    // The offset skips both numbers and both colons: for 10:18:14, a and b are 2,
                    // so the seconds start at index 6.
                    auto s = leadingDigits(token.substr(a + 2 + b), 1, 2, &c);
                    if (s) {
                        hour = h, minute = m, second = s;
                        continue;
                    }
                }
            }
        }
        if (!day) {
            if (auto d = leadingDigits(token, 1, 2)) {
                day = d;
                continue;
            }
        }
        if (!month && token.size() >= 3) {
            const std::string prefix = lowered(token.substr(0, 3));
            auto it = std::find(std::begin(months), std::end(months), prefix);
            if (it != std::end(months)) {
                month = static_cast<int>(it - std::begin(months)) + 1;
                continue;
            }
        }
        if (!year) {
            if (auto y = leadingDigits(token, 2, 4)) {
                year = y;
                continue;
            }
        }
    }
    if (!hour || !day || !month || !year) return std::nullopt;
    int y = *year;
    // Short years pivot at 70: 70 becomes 1970 and 69 becomes 2069. A year such as 150 is left
    // alone here and refused by the 1601 bound below.
    if (y >= 70 && y <= 99) y += 1900;
    else if (y >= 0 && y <= 69) y += 2000;
    if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // timegm reads the fields as UTC, so the result does not depend on the machine's time zone.
    const std::time_t t = ::timegm(&tm);
    return std::chrono::system_clock::from_time_t(t);
}

// Cuts the path before its last slash: "/a/b" gives "/a", while "/a", an empty path and one
// without a leading slash give "/".
std::string defaultPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return "/";
    const auto last = path.rfind('/');
    if (last == 0) return "/";
    return path.substr(0, last);
}

// Reads one Set-Cookie field. Without a "=" in the first part, or with an empty name, there is no
// cookie; unknown attributes are skipped, and a repeated attribute overrides the earlier one when
// its value is usable.
std::optional<AppletCookie> parseOne(std::string_view field, const URLParts& url, TimePoint now) {
    const auto semicolon = field.find(';');
    const auto pair = field.substr(0, semicolon);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    AppletCookie cookie;
    cookie.name = std::string(trimmed(pair.substr(0, equals)));
    cookie.value = std::string(trimmed(pair.substr(equals + 1)));
    if (cookie.name.empty()) return std::nullopt;
    std::optional<TimePoint> expires, maxAge;
    std::optional<std::string> domain, path;
    std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : field.substr(semicolon + 1);
    while (!rest.empty()) {
        const auto next = rest.find(';');
        const auto attribute = rest.substr(0, next);
        // The remainder moves on before the attribute is examined, so each `continue` below goes
        // to the next attribute instead of repeating this one.
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const auto eq = attribute.find('=');
        const std::string name = lowered(trimmed(attribute.substr(0, eq)));
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : trimmed(attribute.substr(eq + 1));
        if (name == "expires") {
            if (auto date = parseCookieDate(value)) expires = date;
        } else if (name == "max-age") {
            if (value.empty() || !(std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-')) continue;
            const auto digits = value.substr(value[0] == '-' ? 1 : 0);
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                continue;
            long long seconds = 0;
            try {
                seconds = digits.size() > 15 ? 999'999'999'999'999LL : std::stoll(std::string(digits));
            } catch (...) {
                continue;
            }
            // Zero or a negative age becomes the epoch, which ingest treats as expired: it removes
            // the stored namesake and keeps nothing new.
            if (value[0] == '-' || seconds <= 0) maxAge = TimePoint{};
            else maxAge = now + std::chrono::seconds(seconds);
        } else if (name == "domain") {
            if (value.empty()) continue;
            std::string_view d = value;
            if (d.front() == '.') d.remove_prefix(1);
            domain = lowered(d);
        } else if (name == "path") {
            path = value.empty() || value.front() != '/' ? defaultPath(url.path) : std::string(value);
        } else if (name == "secure") {
            cookie.secure = true;
        } else if (name == "httponly") {
            cookie.httpOnly = true;
        }
    }
    // Max-Age wins over Expires wherever each stands in the field. With neither, the cookie has no
    // expiry and stays until it is replaced or cleared.
    cookie.expires = maxAge ? maxAge : expires;
    // The leading dot records that the server named a domain: "Domain=example.com" is stored as
    // ".example.com", while a cookie without the attribute gets the bare host and later matches
    // that host alone.
    cookie.domain = domain && !domain->empty() ? "." + *domain : url.host;
    cookie.path = path ? *path : defaultPath(url.path);
    return cookie;
}

std::string isoDate(TimePoint t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

nlohmann::json AppletCookie::json() const {
    // A cookie without an expiry is written with an empty "expires" string, not with the member
    // left out.
    return {{"name", name},       {"value", value},       {"domain", domain},
            {"path", path},       {"secure", secure},     {"httpOnly", httpOnly},
            {"expires", expires ? isoDate(*expires) : std::string()}};
}

std::vector<AppletCookie> parseSetCookies(const std::vector<std::string>& fields, std::string_view url, TimePoint now) {
    std::vector<AppletCookie> out;
    auto parts = partsOf(url);
    if (!parts) return out;
    for (const auto& field : fields)
        if (auto cookie = parseOne(field, *parts, now)) out.push_back(std::move(*cookie));
    return out;
}

AppletCookieJar::AppletCookieJar(const AppletCookieJar& other) : clock_(other.clock_), cookies_(other.cookies_) {
    reindex();
}

AppletCookieJar& AppletCookieJar::operator=(const AppletCookieJar& other) {
    if (this != &other) {
        clock_ = other.clock_;
        cookies_ = other.cookies_;
        reindex();
    }
    return *this;
}

AppletCookieJar::Key AppletCookieJar::keyOf(const Entry& entry) {
    return {entry.cookie.name, entry.cookie.domain, entry.cookie.path, entry.origin};
}

AppletCookieJar::Entries::iterator AppletCookieJar::erase(Entries::iterator entry) {
    // The index goes first: its key views strings inside the list node, which the next line
    // destroys.
    index_.erase(keyOf(*entry));
    return cookies_.erase(entry);
}

void AppletCookieJar::reindex() {
    index_.clear();
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it) index_.emplace(keyOf(*it), it);
}

void AppletCookieJar::ingest(const std::vector<std::string>& setCookies, std::string_view url) {
    auto from = origin(url);
    auto parts = partsOf(url);
    if (!from || !parts) return;
    const auto now = clock_();
    for (auto& cookie : parseSetCookies(setCookies, url, now)) {
        const std::string& host = parts->host;
        const std::string domain = withoutOuterDots(cookie.domain);
        // A cookie may name its own host or a parent domain that contains a dot. From
        // app.example.com, "example.com" fits, while "com" and "other.example.com" do not; a
        // single-label host such as localhost still fits itself.
        const bool fits = host == domain || (host.ends_with("." + domain) && domain.find('.') != std::string::npos);
        if (!fits) continue;
        // The stored namesake of the same origin, name, domain and path goes;
        // the new cookie, if still alive, comes last.
        if (auto old = index_.find(Key{cookie.name, cookie.domain, cookie.path, *from}); old != index_.end())
            erase(old->second);
        // The namesake is already gone here, so sending an expired cookie is how a server deletes
        // a stored one.
        if (!cookie.expires || *cookie.expires > now) {
            auto added = cookies_.emplace(cookies_.end(), Entry{std::move(cookie), *from});
            // The key is taken from the stored entry, not from `cookie`, whose strings have been
            // moved away; the views must last as long as the node.
            index_.emplace(keyOf(*added), added);
        }
    }
}

std::vector<AppletCookie> AppletCookieJar::matching(std::string_view url) {
    // The purge comes before the URL is checked, so it happens even when the URL turns out to be
    // unusable.
    const auto now = clock_();
    for (auto it = cookies_.begin(); it != cookies_.end();)
        it = it->cookie.expires && *it->cookie.expires <= now ? erase(it) : std::next(it);
    auto from = origin(url);
    auto parts = partsOf(url);
    if (!from || !parts) return {};
    std::vector<AppletCookie> out;
    for (const auto& e : cookies_) {
        if (e.origin != *from) continue;
        const std::string d = withoutOuterDots(e.cookie.domain);
        const bool domainMatch = e.cookie.domain.starts_with(".")
                                     ? parts->host == d || parts->host.ends_with("." + d)
                                     : parts->host == d;
        if (!domainMatch) continue;
        const std::string& p = e.cookie.path;
        const std::string& path = parts->path;
        // "/docs" matches "/docs" and "/docs/a" but not "/docsets". Reading path[p.size()] stays
        // in range because a path that starts with p and differs from it is longer.
        const bool pathMatch = path == p || (path.starts_with(p) && (p.ends_with("/") || path[p.size()] == '/'));
        if (!pathMatch) continue;
        if (e.cookie.secure && parts->scheme != "https") continue;
        out.push_back(e.cookie);
    }
    // The stable sort keeps cookies with paths of equal length in the order they were set.
    std::stable_sort(out.begin(), out.end(),
                     [](const AppletCookie& a, const AppletCookie& b) { return a.path.size() > b.path.size(); });
    return out;
}

std::vector<nlohmann::json> AppletCookieJar::list(std::optional<std::string_view> url) {
    std::vector<nlohmann::json> out;
    // This branch does not go through matching, so it neither filters nor purges.
    if (!url) {
        for (const auto& e : cookies_) out.push_back(e.cookie.json());
        return out;
    }
    for (const auto& c : matching(*url)) out.push_back(c.json());
    return out;
}

void AppletCookieJar::clear(std::optional<std::string_view> url) {
    if (!url) {
        index_.clear();
        cookies_.clear();
        return;
    }
    // Name, domain and path of what matched; the origin is not compared.
    const auto matched = matching(*url);
    // The set views strings in `matched`, which are copies, so erasing entries from the list below
    // leaves these views intact.
    std::set<std::tuple<std::string_view, std::string_view, std::string_view>> gone;
    for (const auto& c : matched) gone.emplace(c.name, c.domain, c.path);
    for (auto it = cookies_.begin(); it != cookies_.end();)
        it = gone.contains({it->cookie.name, it->cookie.domain, it->cookie.path}) ? erase(it) : std::next(it);
}

std::string cookieHeader(const std::vector<AppletCookie>& cookies) {
    std::string out;
    for (const auto& c : cookies) {
        if (!out.empty()) out += "; ";
        out += c.name + "=" + c.value;
    }
    return out;
}

}  // namespace VelmarApplets

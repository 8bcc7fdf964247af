/*
 * Splits addresses into parts and joins them again, and on top of that decides which release-notes
 * addresses are accepted, which language version is asked for and which target counts as the same
 * page. Both make functions end in the same secure-address check, so a reference they hand out has
 * an https address with a host and no user name or password. Choosing a language rewrites only
 * mirror paths of one known form, and otherwise returns the reference unchanged.
 */
#include "VelmarUpdates/ReleaseNotesReference.h"

#include <algorithm>
#include <cctype>

#include "VelmarCore/Text.h"

#ifndef VELMAR_UPDATES_MIRROR_HOST
// Used when the build defines no host. The ending .invalid is reserved and doesn't resolve in
// public DNS.
#define VELMAR_UPDATES_MIRROR_HOST "applets.velmarix.invalid"
#endif

namespace VelmarUpdates {

namespace {

bool validText(std::string_view text) {
    // Taking the character as unsigned lets bytes from 0x80 up pass; as negative values they would
    // fall under the 0x20 limit.
    return std::ranges::none_of(text, [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

bool digits(std::string_view text) {
    // Empty text has to be refused explicitly, because all_of is true for it; threeNumbers relies
    // on this to reject "1..0" and "1.4.".
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "1.4.0": three runs of digits joined by two points.
bool threeNumbers(std::string_view text) {
    int runs = 0;
    while (true) {
        const auto dot = text.find('.');
        if (!digits(text.substr(0, dot))) return false;
        ++runs;
        // The last run has no point after it, so the count is checked here: "1.4" ends with 2 runs
        // and fails, "1.4.0" ends with 3.
        if (dot == std::string_view::npos) return runs == 3;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

std::optional<URLParts> URLParts::parse(std::string_view text) {
    if (!validText(text)) return std::nullopt;
    URLParts parts;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
    for (unsigned char c : scheme)
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    parts.scheme = std::string(scheme);
    std::string_view rest = text.substr(colon + 1);

    // The fragment is cut first because it may hold a question mark itself: in "a?b#c?d" the query
    // is "b" and the fragment "c?d". Taking the query off next keeps a slash or @ inside it out of
    // the host search.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        // An empty query is stored as present but empty, so text() writes its question mark back.
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // The last @ ends the user information, so in "a@b@host" the user is "a@b" and the host is
        // "host".
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const auto info = authority.substr(0, at);
            authority = authority.substr(at + 1);
            const auto separator = info.find(':');
            parts.user = std::string(info.substr(0, separator));
            if (separator != std::string_view::npos) parts.password = std::string(info.substr(separator + 1));
        }
        std::string_view host = authority;
        // An IPv6 host has colons of its own, so its port is looked for only after the bracket:
        // "[::1]:8443" gives host "[::1]" and port "8443". The brackets stay in the host for
        // text() to write back.
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            const auto after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                parts.port = std::string(after.substr(1));
            }
        } else if (const auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
            host = authority.substr(0, portColon);
            parts.port = std::string(authority.substr(portColon + 1));
        }
        // A colon with nothing after it passes as an empty port, since all_of is true for empty
        // text.
        if (parts.port && !std::ranges::all_of(*parts.port, [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        if (!host.empty()) parts.host = std::string(host);
    }
    parts.path = std::string(rest);
    return parts;
}

std::string URLParts::text() const {
    std::string out = scheme + ":";
    if (host || user || port) {
        out += "//";
        if (user) {
            out += *user;
            if (password) out += ":" + *password;
            out += "@";
        }
        if (host) out += *host;
        if (port) out += ":" + *port;
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

const std::string& configuredMirrorHost() {
    // Built once on first use, so the returned reference stays valid for later callers.
    static const std::string host = VELMAR_UPDATES_MIRROR_HOST;
    return host;
}

std::string_view buildArchitecture() {
#if defined(__aarch64__)
    return "arm64";
#elif defined(__x86_64__)
    return "x86_64";
#else
#error "Velmarix is built for x86_64 or arm64 only"
#endif
}

bool isSecureAddress(std::string_view url) {
    const auto parts = URLParts::parse(url);
    return parts && VelmarCore::asciiLowercased(parts->scheme) == "https" && parts->host && !parts->user &&
           !parts->password;
}

std::optional<ReleaseNotesReference> ReleaseNotesReference::make(std::string version, std::string build,
                                                                 std::string url) {
    // The check comes before the moves, while the text is still in place.
    if (!isSecureAddress(url)) return std::nullopt;
    return ReleaseNotesReference(std::move(version), std::move(build), std::move(url));
}

std::optional<ReleaseNotesReference> ReleaseNotesReference::make(const UpdateItem& item) {
    // The full notes are preferred, and the other address is used only when the item has none.
    const auto& url = item.fullReleaseNotesURL ? item.fullReleaseNotesURL : item.releaseNotesURL;
    if (!url) return std::nullopt;
    // The display version comes first and the item's version takes the place of the build;
    // localized builds its path from these two.
    return make(item.displayVersion, item.version, *url);
}

ReleaseNotesReference ReleaseNotesReference::localized(std::string_view language) const {
    return localized(language, configuredMirrorHost(), buildArchitecture());
}

ReleaseNotesReference ReleaseNotesReference::localized(std::string_view language, std::string_view mirrorHost,
                                                       std::string_view architecture) const {
    if (language != "de" && language != "en") return *this;
    auto parts = URLParts::parse(url_);
    // The host is compared exactly, and a port or query also leaves the reference unchanged.
    if (!parts || !parts->host || *parts->host != mirrorHost || parts->port || parts->query) return *this;
    if (!threeNumbers(version_) || !digits(build_)) return *this;
    // Version 1.4.0 with build 57 on arm64 gives the folder "/releases/1.4.0/57/" and the stem
    // "Velmarix-1.4.0-57-arm64".
    const std::string folder = "/releases/" + version_ + "/" + build_ + "/";
    const std::string stem = "Velmarix-" + version_ + "-" + build_ + "-" + std::string(architecture);
    // Comparing the decoded path lets an escaped spelling, such as %2D for a hyphen, match as
    // well.
    const auto path = VelmarCore::percentDecoded(parts->path);
    if (!path) return *this;
    const bool known = std::ranges::any_of(std::initializer_list<std::string_view>{".html", ".de.html", ".en.html"},
                                           [&](std::string_view ending) { return *path == folder + stem + std::string(ending); });
    if (!known) return *this;
    // The path is built anew from checked pieces, so decoded text never enters the address. For
    // "de" both ".html" and ".en.html" become ".de.html", and a fragment is kept.
    parts->path = folder + stem + "." + std::string(language) + ".html";
    const auto made = make(version_, build_, parts->text());
    return made ? *made : *this;
}

bool ReleaseNotesReference::allowsNavigation(std::string_view target) const {
    auto to = URLParts::parse(target);
    auto own = URLParts::parse(url_);
    if (!to || !own) return false;
    // With the fragments gone on both sides, a jump within the page is allowed. Nothing else is
    // normalised here, neither letter case nor escapes.
    to->fragment.reset();
    own->fragment.reset();
    return *to == *own;
}

}  // namespace VelmarUpdates

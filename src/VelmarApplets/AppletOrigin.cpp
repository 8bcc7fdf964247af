/*
 * Reduces a URL to one comparable text of scheme, host and port, and checks header fields before
 * they are sent. Text is first tested for NUL bytes and a proper authority, then parsed by curl,
 * and the origin is built from the parsed handle. The text overload ends in the handle overload,
 * so both apply the same rules. Failures come back as errors, or as a null handle from parseURL.
 */
#include "VelmarApplets/AppletOrigin.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

namespace VelmarApplets {

namespace {

const AppletError notHTTP = AppletError::denied("Only HTTP(S) URLs without embedded credentials are allowed.");

std::string lowercasedASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// The part, or nothing when absent.
std::optional<std::string> part(const CURLU* url, CURLUPart which, unsigned flags = 0) {
    // curl allocates the text, so it is copied and then released with curl_free. A part that is
    // present but empty comes back as an empty string, not as nothing.
    char* value = nullptr;
    if (curl_url_get(const_cast<CURLU*>(url), which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

bool isTokenCharacter(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return std::string_view("!#$%&'*+.^_`|~-").find(static_cast<char>(c)) != std::string_view::npos;
}

// curl reads one to three slashes after the scheme and takes what follows
// as the host; an authority is exactly "//" followed by something else.
bool hasAuthority(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto rest = text.substr(colon + 1);
    return rest.size() > 2 && rest.starts_with("//") && rest[2] != '/' && rest[2] != '\\';
}

}  // namespace

void CURLUDeleter::operator()(CURLU* url) const { curl_url_cleanup(url); }

ParsedURL parseURL(std::string_view text) {
    // The text goes to curl as a C string, which would end at a NUL and leave the remainder
    // unchecked.
    if (text.find('\0') != std::string_view::npos || !hasAuthority(text)) return nullptr;
    ParsedURL url(curl_url());
    if (!url) return nullptr;
    const std::string copy(text);
    // The flag lets curl parse schemes it cannot transfer; restricting the scheme to http and
    // https is left to origin.
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
    return url;
}

std::expected<std::string, AppletError> origin(std::string_view text) {
    if (text.find('\0') != std::string_view::npos || !hasAuthority(text)) return std::unexpected(notHTTP);
    ParsedURL url(curl_url());
    if (!url) return std::unexpected(notHTTP);
    const std::string copy(text);
    const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
    // Told apart from other parse errors so that the caller hears about the port rather than the
    // scheme.
    if (code == CURLUE_BAD_PORT_NUMBER) return std::unexpected(AppletError::invalid("Invalid server port."));
    if (code != CURLUE_OK) return std::unexpected(notHTTP);
    return origin(url.get());
}

std::expected<std::string, AppletError> origin(const CURLU* url) {
    if (!url) return std::unexpected(notHTTP);
    const std::string scheme = lowercasedASCII(part(url, CURLUPART_SCHEME).value_or(""));
    if (scheme != "http" && scheme != "https") return std::unexpected(notHTTP);
    const std::string host = lowercasedASCII(part(url, CURLUPART_HOST).value_or(""));
    if (host.empty()) return std::unexpected(notHTTP);
    // Presence is what counts: an empty user name reported by curl is refused too.
    if (part(url, CURLUPART_USER) || part(url, CURLUPART_PASSWORD)) return std::unexpected(notHTTP);
    // A default port is written out so that an https URL with no port and one with ":443" give the
    // same origin.
    std::string port = scheme == "https" ? "443" : "80";
    if (auto explicitPort = part(url, CURLUPART_PORT)) {
        char* end = nullptr;
        const long value = std::strtol(explicitPort->c_str(), &end, 10);
        if (explicitPort->empty() || *end != '\0' || value < 1 || value > 65535)
            return std::unexpected(AppletError::invalid("Invalid server port."));
        // Printed from the number, so "0443" would also come out as "443".
        port = std::to_string(value);
    }
    // curl keeps the brackets of an IPv6 address in the host part.
    const bool bracketed = !host.empty() && host.front() == '[';
    const std::string shownHost = host.find(':') != std::string::npos && !bracketed ? "[" + host + "]" : host;
    return scheme + "://" + shownHost + ":" + port;
}

// The name is limited to 256 bytes of token characters and the value to 65,536 bytes without CR,
// LF or NUL, since a line break would start another header field.
std::expected<void, AppletError> validateHeader(std::string_view name, std::string_view value) {
    const AppletError refused = AppletError::denied("Invalid or transport-owned HTTP header.");
    if (name.empty() || name.size() > 256) return std::unexpected(refused);
    if (!std::all_of(name.begin(), name.end(), [](char c) { return isTokenCharacter(static_cast<unsigned char>(c)); }))
        return std::unexpected(refused);
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    if (value.size() > 65'536 || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return std::unexpected(refused);
    static constexpr std::array<std::string_view, 5> owned{"host", "content-length", "connection", "transfer-encoding",
                                                           "upgrade"};
    // Header names ignore case, so "Host" and "HOST" must both match the list.
    const std::string lower = lowercasedASCII(std::string(name));
    if (std::find(owned.begin(), owned.end(), lower) != owned.end()) return std::unexpected(refused);
    return {};
}

}  // namespace VelmarApplets

/*
 * Fetches the page a reference names and turns its body into text, and swaps addresses between
 * https and a given scheme. The fetch sends the address without its fragment, then checks the
 * status, the answering address and the media type in turn, and decodes only when all three pass.
 * Decoding picks an encoding first; UTF-16, windows-1252 and converter input then become UTF-16
 * units that share one last step to UTF-8, while UTF-8 input skips that detour. The functions keep
 * no state between calls, and a failed check ends the fetch without a page.
 */
#include "VelmarUpdates/ReleaseNotesPage.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>

#include "VelmarCore/Text.h"
#include "VelmarRuntime/http/HTTPClient.h"

namespace VelmarUpdates {

namespace {

// The encodings with a decoder of their own in this code; a label outside them is tried with an
// ICU converter by name.
enum class Encoding { utf8, utf16le, utf16be, windows1252 };

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trimmedSpace(std::string_view text) {
    while (!text.empty() && asciiSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && asciiSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The charset parameter of a Content-Type, lower-cased, unquoted and trimmed.
std::optional<std::string> charsetLabel(std::string_view contentType) {
    const auto semicolon = contentType.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    // A later charset parameter overwrites an earlier one, so "text/html; charset=utf-8;
    // charset=latin1" gives "latin1".
    std::optional<std::string> label;
    for (std::string_view rest = contentType.substr(semicolon + 1); !rest.empty();) {
        const auto end = rest.find(';');
        const auto parameter = trimmedSpace(rest.substr(0, end));
        const auto equals = parameter.find('=');
        // A parameter without an equals sign is passed over and the search goes on after the next
        // semicolon.
        if (equals != std::string_view::npos &&
            VelmarCore::asciiLowercased(trimmedSpace(parameter.substr(0, equals))) == "charset") {
            auto value = trimmedSpace(parameter.substr(equals + 1));
            // The size test keeps a value that is one lone quote from counting as both its opening
            // and its closing quote.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            label = VelmarCore::asciiLowercased(trimmedSpace(value));
        }
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    return label;
}

// The WHATWG labels of the encodings decoded here; every other label goes to
// the converter.
std::optional<Encoding> whatwgEncoding(std::string_view label) {
    // Names are compared as they stand, so the label must already be lower-cased, as charsetLabel
    // leaves it. The Latin-1 and ASCII names map to windows-1252, which differs from Latin-1 only
    // in 0x80 to 0x9F, and plain "utf-16" means little-endian.
    static constexpr std::pair<const char*, Encoding> labels[] = {
        {"unicode-1-1-utf-8", Encoding::utf8}, {"unicode11utf8", Encoding::utf8}, {"unicode20utf8", Encoding::utf8},
        {"utf-8", Encoding::utf8}, {"utf8", Encoding::utf8}, {"x-unicode20utf8", Encoding::utf8},
        {"csunicode", Encoding::utf16le}, {"iso-10646-ucs-2", Encoding::utf16le}, {"ucs-2", Encoding::utf16le},
        {"unicode", Encoding::utf16le}, {"unicodefeff", Encoding::utf16le}, {"utf-16", Encoding::utf16le},
        {"utf-16le", Encoding::utf16le}, {"unicodefffe", Encoding::utf16be}, {"utf-16be", Encoding::utf16be},
        {"ansi_x3.4-1968", Encoding::windows1252}, {"ascii", Encoding::windows1252}, {"cp1252", Encoding::windows1252},
        {"cp819", Encoding::windows1252}, {"csisolatin1", Encoding::windows1252}, {"ibm819", Encoding::windows1252},
        {"iso-8859-1", Encoding::windows1252}, {"iso-ir-100", Encoding::windows1252},
        {"iso8859-1", Encoding::windows1252}, {"iso88591", Encoding::windows1252},
        {"iso_8859-1", Encoding::windows1252}, {"iso_8859-1:1987", Encoding::windows1252},
        {"l1", Encoding::windows1252}, {"latin1", Encoding::windows1252}, {"us-ascii", Encoding::windows1252},
        {"windows-1252", Encoding::windows1252}, {"x-cp1252", Encoding::windows1252},
    };
    for (const auto& [name, encoding] : labels)
        if (label == name) return encoding;
    return std::nullopt;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8(std::u16string_view units) {
    const auto length = static_cast<int32_t>(units.size());
    int32_t needed = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The first call has no buffer and only measures: a single U+20AC sets needed to 3. It reports
    // a buffer overflow as its normal outcome.
    u_strToUTF8WithSub(nullptr, 0, &needed, units.data(), length, 0xFFFD, nullptr, &status);
    std::string out(static_cast<std::size_t>(needed), '\0');
    // ICU functions do nothing when handed a failed status, so without this reset the second call
    // would write no text.
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), needed, &needed, units.data(), length, 0xFFFD, nullptr, &status);
    // The buffer has no room for a terminating zero; ICU reports that as a warning, which still
    // counts as success.
    return U_SUCCESS(status) ? out : std::string();
}

// An odd last byte becomes U+FFFD.
std::string fromUTF16(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    units.reserve(bytes.size() / 2 + 1);
    // Writing the bound as i + 1 keeps an empty body from wrapping around. Five bytes give units
    // from offsets 0 and 2, and the fifth byte is left for the odd-length case.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        // The bytes AC 20 give 0x20AC in little-endian order and 0xAC20 in big-endian order.
        // Surrogate halves are stored as they come and are paired up in utf8.
        units.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    if (bytes.size() % 2 != 0) units.push_back(u'\uFFFD');
    return utf8(units);
}

std::string fromWindows1252(std::string_view bytes) {
    // 0x80 to 0x9F; the five the encoding leaves undefined stay C1 controls.
    static constexpr std::array<char16_t, 32> high = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::u16string units;
    units.reserve(bytes.size());
    for (const char c : bytes) {
        // Plain char may be signed, so without the cast bytes from 0x80 up could turn negative and
        // miss the table.
        const auto b = static_cast<unsigned char>(c);
        // 0x80 reads entry 0, the euro sign, and 0x9F reads entry 31. Outside that range byte and
        // code point are the same: 0xE9 becomes U+00E9.
        units.push_back(b >= 0x80 && b <= 0x9F ? high[b - 0x80] : static_cast<char16_t>(b));
    }
    return utf8(units);
}

// Through the converter of `label`; nothing when it knows no such name.
std::optional<std::string> throughConverter(const std::string& label, std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    // The pointer closes the converter on every return below, including the failed conversion.
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(label.c_str(), &status), ucnv_close);
    if (U_FAILURE(status) || !converter) return std::nullopt;
    const auto length = static_cast<int32_t>(bytes.size());
    // Room for two units per byte and 16 more, so 10 bytes get 36 units. Output that still doesn't
    // fit sets a failed status, and the caller then guesses the encoding instead of getting a
    // cut-off text.
    std::u16string units(static_cast<std::size_t>(length) * 2 + 16, u'\0');
    status = U_ZERO_ERROR;
    const int32_t made = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                       length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Cuts the unused tail, which would otherwise end up in the page as zero characters.
    units.resize(static_cast<std::size_t>(made));
    return utf8(units);
}

std::string mimeType(std::string_view contentType) {
    // Without a semicolon find gives npos and the whole value is kept. Letter case is kept too, so
    // "Text/HTML" later fails the exact comparison.
    contentType = contentType.substr(0, contentType.find(';'));
    while (!contentType.empty() && std::isspace(static_cast<unsigned char>(contentType.front()))) contentType.remove_prefix(1);
    while (!contentType.empty() && std::isspace(static_cast<unsigned char>(contentType.back()))) contentType.remove_suffix(1);
    return std::string(contentType);
}

}  // namespace

std::expected<ReleaseNotesPage, ReleaseNotesFetchFailure> fetchReleaseNotesPage(
    const ReleaseNotesReference& reference, const ReleaseNotesFetchOptions& options, std::stop_token stop) {
    VelmarHTTP::Request request;
    auto parts = URLParts::parse(reference.url());
    if (!parts) return std::unexpected(ReleaseNotesFetchFailure::failed);
    // A fragment is only meaningful to the reader of a page and is not part of an HTTP request.
    // The later address check ignores fragments, so dropping it here can't make that check fail.
    parts->fragment.reset();
    request.url = VelmarHTTP::parseURL(parts->text());
    request.timeout = options.timeout;
    request.limit = maximumReleaseNotesBytes;
    request.protocols = "https";
    request.certificateAuthority = options.certificateAuthority;
    request.headers = {{"Cache-Control", "no-cache"}, {"Accept", "text/html, text/plain"}};
    auto response = VelmarHTTP::perform(std::move(request), stop);
    if (!response) {
        // Cancelling is told apart from the other failures, which all reach the caller as the same
        // value.
        return std::unexpected(response.error().kind == VelmarHTTP::FailureKind::cancelled
                                   ? ReleaseNotesFetchFailure::cancelled
                                   : ReleaseNotesFetchFailure::failed);
    }
    if (response->status < 200 || response->status > 299) return std::unexpected(ReleaseNotesFetchFailure::failed);
    // The address that answered must still be the reference's own, so a page from another address
    // is dropped before its body is decoded.
    if (!reference.allowsNavigation(response->url)) return std::unexpected(ReleaseNotesFetchFailure::failed);
    std::string contentType;
    // Header names are case-insensitive in HTTP. With several such headers the last one counts,
    // and with none the type stays empty and is refused below.
    for (const auto& [name, value] : response->headers)
        if (VelmarCore::asciiLowercased(name) == "content-type") contentType = value;
    // Compared exactly, as the window does.
    const auto type = mimeType(contentType);
    if (type != "text/html" && type != "text/plain") return std::unexpected(ReleaseNotesFetchFailure::failed);
    // The decoder gets the full header value, since the charset parameter is already cut from the
    // type.
    return ReleaseNotesPage{response->url, type, releaseNotesBodyAsUTF8(contentType, response->body)};
}

std::string releaseNotesBodyAsUTF8(std::string_view contentType, std::string_view body) {
    // The byte-order mark wins over the label, as in the engine.
    if (body.starts_with("\xEF\xBB\xBF")) return VelmarCore::replacingInvalidUTF8(body.substr(3));
    if (body.starts_with("\xFF\xFE")) return fromUTF16(body.substr(2), false);
    if (body.starts_with("\xFE\xFF")) return fromUTF16(body.substr(2), true);
    // A body that reaches this point has no byte-order mark, so the label decides before any guess
    // is made.
    const auto label = charsetLabel(contentType);
    if (label && !label->empty()) {
        if (const auto encoding = whatwgEncoding(*label)) {
            switch (*encoding) {
                case Encoding::utf8: return VelmarCore::replacingInvalidUTF8(body);
                case Encoding::utf16le: return fromUTF16(body, false);
                case Encoding::utf16be: return fromUTF16(body, true);
                case Encoding::windows1252: return fromWindows1252(body);
            }
        }
        // A label such as "shift_jis" is looked up here; when the converter is missing or fails,
        // the body falls through to the guess below.
        if (auto decoded = throughConverter(*label, body)) return std::move(*decoded);
    }
    // Text in windows-1252 with accented letters is rarely valid UTF-8, so validity is the test: a
    // lone 0xE9 before a space fails it and is read as U+00E9.
    if (VelmarCore::isValidUTF8(body)) return std::string(body);
    return fromWindows1252(body);
}

std::optional<std::string> privateReleaseNotesAddress(std::string_view https, std::string_view scheme) {
    auto parts = URLParts::parse(https);
    if (!parts || VelmarCore::asciiLowercased(parts->scheme) != "https") return std::nullopt;
    parts->scheme = std::string(scheme);
    return parts->text();
}

std::optional<std::string> httpsReleaseNotesAddress(std::string_view address, std::string_view scheme) {
    auto parts = URLParts::parse(address);
    if (!parts) return std::nullopt;
    // Only the address's side is lower-cased, so the scheme passed in must be lower-case already
    // to match.
    if (VelmarCore::asciiLowercased(parts->scheme) == scheme) parts->scheme = "https";
    return parts->text();
}

}  // namespace VelmarUpdates

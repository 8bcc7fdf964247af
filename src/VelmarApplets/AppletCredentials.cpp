/*
 * Places a stored secret into an outgoing HTTP request. injectCredential reads an entry's
 * reference, name and location, has the source bind the secret to the origin, fetches it, encodes
 * it, adds prefix and suffix, and hands the result to the writer for a header, the query, the body
 * or a template. The template writer replaces a marker throughout the URL, header values and body,
 * relying on the public text helpers for encoding and bounded replacement. Failures travel back as
 * AppletError values, and a template that fails midway leaves its earlier replacements in the
 * request.
 */
#include "VelmarApplets/AppletCredentials.h"

#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "VelmarApplets/AppletOrigin.h"
#include "VelmarApplets/AppletPatterns.h"
#include "VelmarCore/Text.h"
#include "VelmarPlatform/Base64.h"
#include "VelmarPlatform/JSONText.h"

namespace VelmarApplets {

namespace {

using nlohmann::json;

const AppletError invalidReference = AppletError::invalid("Invalid credential reference.");
const AppletError templateTooLong = AppletError::invalid("Secret template exceeds its size limit.");
const AppletError expandedTooLong = AppletError::invalid("Expanded secret template exceeds its size limit.");
const AppletError tooManySubstitutions = AppletError::invalid("Too many secret template substitutions.");
const AppletError jsonWriterFailed = AppletError::invalid("The data couldn't be written because it isn't in the correct format.");

// Gives null both for a missing member and for one that is not a string. The pointer refers into
// `object` and lasts only as long as that does.
const std::string* text(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool isASCIIAlphanumeric(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char foldASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The next occurrence of `needle` in `haystack` from `from`.
std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from, bool insensitive) {
    if (!insensitive) return haystack.find(needle, from);
    // An empty needle is found at the starting position, as string_view::find does for positions
    // within the text. A needle longer than the text is ruled out before the scan.
    if (needle.empty() || needle.size() > haystack.size()) return needle.empty() ? from : std::string_view::npos;
    const char lower = foldASCII(needle[0]);
    // When the first character is not a letter, as with "%", both forms are equal and the faster
    // one-character search serves.
    const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 32) : lower;
    const char both[] = {lower, upper};
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        // Jump to the next candidate for the first character ("%" of an escape, mostly).
        i = lower == upper ? haystack.find(lower, i) : haystack.find_first_of(std::string_view(both, 2), i);
        // The jump can land too near the end for the whole needle to fit, so the bound is checked
        // again before characters are compared.
        if (i == std::string_view::npos || i + needle.size() > haystack.size()) break;
        std::size_t k = 1;
        while (k < needle.size() && foldASCII(haystack[i + k]) == foldASCII(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// A JSON string of the text without its quotation marks.
std::expected<std::string, AppletError> jsonEscaped(const std::string& value) {
    // dump throws on text that is not valid UTF-8, which becomes an error here. Otherwise a"b is
    // written as "a\"b" and loses its outer quotation marks, leaving a\"b to be placed inside an
    // existing JSON string.
    try {
        const std::string written = json(value).dump();
        return written.substr(1, written.size() - 2);
    } catch (const json::exception&) {
        return std::unexpected(jsonWriterFailed);
    }
}

// A query split into its items as written; an item without "=" has no value.
struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

// "a=1&b&c=" gives a with 1, b with no value and c with an empty value. Keeping the last two apart
// lets joinedQuery restore the same text, stray "&" signs included.
std::vector<QueryItem> queryItems(std::string_view query) {
    std::vector<QueryItem> items;
    if (query.empty()) return items;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view item = query.substr(start, end - start);
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) items.push_back({std::string(item), std::nullopt});
        else items.push_back({std::string(item.substr(0, equals)), std::string(item.substr(equals + 1))});
        if (end == query.size()) break;
        start = end + 1;
    }
    return items;
}

std::string joinedQuery(const std::vector<QueryItem>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += '&';
        out += items[i].name;
        if (items[i].value) out += "=" + *items[i].value;
    }
    return out;
}

// Removes every item whose decoded name is `name` and appends the new one.
void replaceItem(std::vector<QueryItem>& items, const std::string& name, const std::string& value) {
    // Names compare in decoded form, so an existing "api%5Fkey" is removed when "api_key" is set,
    // and duplicates go with it.
    std::erase_if(items, [&](const QueryItem& item) { return VelmarCore::percentDecoded(item.name) == name; });
    items.push_back({AppletCredentialText::percentEncoded(name, "-._~"), AppletCredentialText::percentEncoded(value, "-._~")});
}

bool contains(const std::string* value, std::string_view part) { return value && value->find(part) != std::string::npos; }

std::expected<void, AppletError> intoQuery(AppletHTTPRequest& request, const std::string& name, const std::string& value) {
    auto parsed = parseURL(request.url);
    if (!parsed) return std::unexpected(AppletError::invalid("Invalid URL."));
    std::string query;
    char* current = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_QUERY, &current, 0) == CURLUE_OK && current) {
        query = current;
        curl_free(current);
    }
    auto items = queryItems(query);
    replaceItem(items, name, value);
    // The whole text is put together and parsed again: curl's setter of the
    // query alone would lower-case the escapes.
    std::string fragment;
    char* fragmentText = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_FRAGMENT, &fragmentText, 0) == CURLUE_OK && fragmentText) {
        fragment = "#" + std::string(fragmentText);
        curl_free(fragmentText);
    }
    char* whole = nullptr;
    // Query and fragment are removed so that the text read back ends with the path and both can be
    // appended by hand.
    if (curl_url_set(parsed.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_URL, &whole, 0) != CURLUE_OK || !whole)
        return std::unexpected(AppletError::invalid("Invalid URL."));
    const std::string rebuilt = std::string(whole) + "?" + joinedQuery(items) + fragment;
    curl_free(whole);
    auto again = parseURL(rebuilt);
    if (!again) return std::unexpected(AppletError::invalid("Invalid URL."));
    char* text = nullptr;
    if (curl_url_get(again.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
        return std::unexpected(AppletError::invalid("Invalid URL."));
    request.url = text;
    curl_free(text);
    return {};
}

// A body whose object the writer could not follow. Only a valid object is
// written again: any other body gives way to an empty object, however deep.
bool tooDeepToWrite(std::string_view body) {
    if (VelmarPlatform::jsonNestingWithin(body, maximumJSONBodyDepth)) return false;
    std::string_view start = body;
    if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);  // the parser skips a byte order mark
    const auto first = start.find_first_not_of(" \t\n\r");
    // The full syntax check runs only for a body that opens an object; other deep bodies are
    // replaced by intoBody and need no refusal.
    return first != std::string_view::npos && start[first] == '{' && json::accept(body);
}

// Sets one top-level member of a JSON body, or one form item for any other content type, replacing
// what had the same name.
std::expected<void, AppletError> intoBody(AppletHTTPRequest& request, const std::string& name, const std::string& value) {
    if (contains(request.header("Content-Type"), "application/json")) {
        const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
        // This check has to precede parse and dump, which would otherwise work on an object nested
        // beyond the limit.
        if (tooDeepToWrite(body)) return std::unexpected(jsonWriterFailed);
        // With exceptions off, bad or empty text yields a discarded value. That, like an array or
        // a number, is not an object, so the body starts again as an object holding only the new
        // member.
        json object = json::parse(body, nullptr, false);
        if (!object.is_object()) object = json::object();
        object[name] = value;
        try {
            // The body is serialized anew, so its spacing and key order are not kept. A value that
            // is not valid UTF-8 makes dump throw before request.body is assigned.
            request.body = object.dump();
        } catch (const json::exception&) {
            return std::unexpected(jsonWriterFailed);
        }
        return {};
    }
    // Form text; bytes that are not UTF-8 give no parameters. Items are kept
    // as written, also ones that are not clean percent-encoding.
    const std::string current = request.body.value_or("");
    auto items = VelmarCore::isValidUTF8(current) ? queryItems(current) : std::vector<QueryItem>{};
    replaceItem(items, name, value);
    request.body = joinedQuery(items);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    return {};
}

std::expected<void, AppletError> intoTemplate(AppletHTTPRequest& request, const std::string& marker,
                                              const std::string& value, const std::string& encoding,
                                              const std::string& origin) {
    using namespace AppletCredentialText;
    if (!isTemplateMarker(marker)) return std::unexpected(AppletError::invalid("Invalid secret template marker."));
    // Text may already carry the marker percent-encoded: "{{__secret_key__}}" becomes
    // "%7B%7B__secret_key__%7D%7D". That form is searched without regard to case, because escapes
    // may equally be written "%7b".
    const std::string encodedMarker = percentEncoded(marker, "-_.!~*'()");
    const bool raw = encoding == "raw";

    if (!request.url.empty()) {
        // A raw value is percent-encoded to fit a URL. With any other encoding the caller has
        // already encoded the secret, so it goes in unchanged.
        const std::string urlValue = raw ? percentEncoded(value) : value;
        auto once = replacingText(marker, urlValue, request.url, maximumRequestURLBytes, false);
        if (!once) return std::unexpected(once.error());
        auto twice = replacingText(encodedMarker, urlValue, *once, maximumRequestURLBytes, true);
        if (!twice) return std::unexpected(twice.error());
        const AppletError changed = AppletError::denied("Secret substitution changed the server.");
        auto parsed = parseURL(*twice);
        if (!parsed) return std::unexpected(changed);
        auto after = VelmarApplets::origin(parsed.get());
        // A marker may stand in the host or port, so the origin is worked out again after
        // replacement and must equal the one the secret was bound to.
        if (!after || *after != origin) return std::unexpected(changed);
        char* whole = nullptr;
        if (curl_url_get(parsed.get(), CURLUPART_URL, &whole, 0) != CURLUE_OK || !whole) return std::unexpected(changed);
        request.url = whole;
        curl_free(whole);
    }

    // Header values are searched for the literal marker only and take the value without further
    // encoding. The finished value is validated before it is stored, and the size limit applies to
    // each value separately.
    for (auto& [name, fieldValue] : request.headers) {
        auto replaced = replacingText(marker, value, fieldValue, 65'536, false);
        if (!replaced) return std::unexpected(replaced.error());
        if (auto ok = validateHeader(name, *replaced); !ok) return ok;
        fieldValue = std::move(*replaced);
    }

    if (request.body) {
        // Text bodies get both searches with a value suited to their content type. Other bodies
        // are handled as bytes: the value goes in as it is, and the encoded marker has to match
        // exactly, case included.
        if (VelmarCore::isValidUTF8(*request.body)) {
            std::string bodyValue = value;
            const std::string* type = request.header("Content-Type");
            // Raw values are adapted to the format around them, percent-encoded in forms and
            // escaped in JSON; for other types they stay as they are. Prefix and suffix are
            // already part of the value and are encoded along with the secret.
            if (raw && contains(type, "application/x-www-form-urlencoded")) {
                bodyValue = percentEncoded(value);
            } else if (raw && contains(type, "application/json")) {
                auto escaped = jsonEscaped(value);
                if (!escaped) return std::unexpected(escaped.error());
                bodyValue = std::move(*escaped);
            }
            auto once = replacingText(marker, bodyValue, *request.body, maximumRequestBodyBytes, false);
            if (!once) return std::unexpected(once.error());
            auto twice = replacingText(encodedMarker, bodyValue, *once, maximumRequestBodyBytes, true);
            if (!twice) return std::unexpected(twice.error());
            request.body = std::move(*twice);
        } else {
            auto once = replacingBytes(marker, value, *request.body);
            if (!once) return std::unexpected(once.error());
            auto twice = replacingBytes(encodedMarker, value, *once);
            if (!twice) return std::unexpected(twice.error());
            request.body = std::move(*twice);
        }
    }
    return {};
}

}  // namespace

namespace AppletCredentialText {

// Works byte by byte, so a space becomes "%20" and "é" in UTF-8 becomes "%C3%A9". Only ASCII
// characters can be exempted through `extra`; bytes of 0x80 and above are escaped whatever it
// holds.
std::string percentEncoded(std::string_view text, std::string_view extra) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isASCIIAlphanumeric(c) || (c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The whole name has to match, braces included, for example "{{__secret_key__}}" or
// "{{__velmar_secret_key__}}".
bool isTemplateMarker(std::string_view name) {
    return matchesWhole("\\{\\{__(?:velmar_)?secret_[A-Za-z0-9_-]+__\\}\\}", name);
}

std::expected<std::string, AppletError> replacingText(std::string_view marker, std::string_view replacement,
                                                      std::string_view text, std::size_t limit, bool insensitive) {
    // An empty marker would be found at the same position again and again, so the text is returned
    // unchanged.
    if (marker.empty()) return std::string(text);
    if (text.size() > limit) return std::unexpected(templateTooLong);
    std::string out;
    std::size_t position = 0;
    std::size_t found = 0;
    for (std::size_t at; (at = find(text, marker, position, insensitive)) != std::string_view::npos;) {
        // The count is checked before anything is appended: exactly maximumMarkerReplacements are
        // allowed, and one more fails the whole call.
        if (++found > maximumMarkerReplacements) return std::unexpected(tooManySubstitutions);
        out.append(text.substr(position, at - position));
        out.append(replacement);
        // Checking after each replacement stops the growth early, instead of building a huge
        // result and refusing it at the end.
        if (out.size() > limit) return std::unexpected(expandedTooLong);
        // The search resumes after the marker in the source text, so a replacement that itself
        // contains the marker is not expanded again in this pass.
        position = at + marker.size();
    }
    out.append(text.substr(position));
    if (out.size() > limit) return std::unexpected(expandedTooLong);
    return out;
}

// The counterpart of replacingText for data that need not be text: it matches exactly, takes its
// limit from the request body's maximum, and measures the output only.
std::expected<std::string, AppletError> replacingBytes(std::string_view marker, std::string_view replacement,
                                                       std::string_view bytes) {
    if (marker.empty()) return std::string(bytes);
    const AppletError tooLarge = AppletError::invalid("Expanded request exceeds 64 MB.");
    std::string out;
    std::size_t position = 0;
    std::size_t found = 0;
    for (std::size_t at; (at = bytes.find(marker, position)) != std::string_view::npos;) {
        if (++found > maximumMarkerReplacements) return std::unexpected(tooManySubstitutions);
        out.append(bytes.substr(position, at - position));
        out.append(replacement);
        if (out.size() > maximumRequestBodyBytes) return std::unexpected(tooLarge);
        position = at + marker.size();
    }
    out.append(bytes.substr(position));
    if (out.size() > maximumRequestBodyBytes) return std::unexpected(tooLarge);
    return out;
}

}  // namespace AppletCredentialText

std::expected<void, AppletError> injectCredential(const json& entry, AppletHTTPRequest& request, const std::string& origin,
                                                  const AppletInstallation& installation, AppletCredentialSource& source) {
    const std::string* ref = entry.is_object() ? text(entry, "ref") : nullptr;
    const std::string* name = entry.is_object() ? text(entry, "name") : nullptr;
    const std::string* location = entry.is_object() ? text(entry, "location") : nullptr;
    if (!ref || !name || !location) return std::unexpected(invalidReference);
    // Binding comes before the secret is read, so a reference refused for this origin or
    // installation ends here without its value being fetched.
    if (auto bound = source.bindSecret(*ref, origin, installation); !bound) return bound;
    auto secret = source.secretValue(*ref, installation.id);
    if (!secret) return std::unexpected(secret.error());

    auto optional = [&](const char* key) {
        const std::string* value = text(entry, key);
        return value ? *value : std::string();
    };
    const std::string encoding = text(entry, "encoding") ? *text(entry, "encoding") : "raw";
    std::string encoded;
    if (encoding == "raw") {
        encoded = *secret;
    } else if (encoding == "basic") {
        // Encodes "username:secret" as one piece; a missing username leaves ":secret". The scheme
        // word "Basic " is not added here and has to come from the entry's prefix.
        encoded = VelmarPlatform::base64Encode(optional("username") + ":" + *secret);
    } else if (encoding == "url" || encoding == "form") {
        encoded = AppletCredentialText::percentEncoded(*secret);
    } else if (encoding == "json") {
        auto escaped = jsonEscaped(*secret);
        if (!escaped) return std::unexpected(escaped.error());
        encoded = std::move(*escaped);
    } else {
        return std::unexpected(AppletError::invalid("Unknown secret encoding."));
    }
    // Prefix and suffix stand outside the chosen encoding: secret "a b" with encoding "url" and
    // prefix "key=" gives "key=a%20b".
    const std::string value = optional("prefix") + encoded + optional("suffix");

    if (*location == "header") {
        // The header is set only after name and value pass validation together, so a refused one
        // leaves the request unchanged.
        if (auto ok = validateHeader(*name, value); !ok) return ok;
        request.setHeader(*name, value);
        return {};
    }
    // The query and body writers apply the escaping of their own format to the value they receive,
    // on top of the encoding chosen above.
    if (*location == "query") return intoQuery(request, *name, value);
    if (*location == "body") return intoBody(request, *name, value);
    // Only the template writer needs the encoding's name, to tell whether it still has to fit the
    // value to each place, and the origin, to compare after replacement.
    if (*location == "template") return intoTemplate(request, *name, value, encoding, origin);
    return std::unexpected(AppletError::invalid("Unsupported secret destination."));
}

}  // namespace VelmarApplets

/*
 * Converts the applet registry, its records and the online catalog's entries between JSON and C++
 * values, and checks the parts that carry rules. Decoding runs in plain nested functions that
 * report a bad member through `failMember` or `failDecoding`; the public `fromJSON` methods wrap
 * them in `decodingStep`, which hands the outcome back as a `std::expected`. A registry is
 * therefore accepted or refused as a whole. Encoding mirrors decoding and leaves out optional
 * members that hold no value. The rules for a text hook's pattern and action are not part of
 * decoding and need a separate call to `validate`.
 */
#include "VelmarApplets/AppletRegistry.h"

#include <curl/curl.h>

#include <algorithm>

#include "VelmarApplets/AppletDecoding.h"
#include "VelmarApplets/AppletPatterns.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/Base64.h"

namespace VelmarApplets {

namespace {

// The dereference at the end relies on `failMember` not returning; the other decoders here rely on
// it in the same way.
VelmarCore::UUID requiredUUID(const JSONValue& json, std::string_view key) {
    auto text = requiredText(json, key);
    auto id = VelmarCore::UUID::fromString(text);
    if (!id) failMember(key, "is not a UUID");
    return *id;
}

// One value that is not text refuses the whole map, so a partly read map does not reach the
// caller.
std::map<std::string, std::string> textMap(const JSONValue& json, std::string_view key) {
    if (!json.is_object()) failMember(key, "is not a map of texts");
    std::map<std::string, std::string> out;
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (!it->is_string()) failMember(key, "is not a map of texts");
        out[it.key()] = it->get<std::string>();
    }
    return out;
}

AppletGrant decodeGrant(const JSONValue& json) {
    requireObject(json);
    AppletGrant g;
    g.id = requiredText(json, "id");
    g.kind = requiredText(json, "kind");
    g.label = requiredText(json, "label");
    g.path = optionalText(json, "path");
    // The bytes are stored as Base64 because JSON has no binary type. Text that does not decode
    // fails the grant instead of dropping the bookmark.
    if (auto b = optionalText(json, "bookmark")) {
        auto bytes = VelmarPlatform::base64Decode(*b);
        if (!bytes) failMember("bookmark", "is not Base64 text");
        g.bookmark = std::move(*bytes);
    }
    g.writable = requiredBool(json, "writable");
    return g;
}

AppletHookRegistration decodeHook(const JSONValue& json) {
    requireObject(json);
    AppletHookRegistration h;
    h.id = requiredText(json, "id");
    h.name = requiredText(json, "name");
    h.pattern = requiredText(json, "pattern");
    h.actionID = requiredText(json, "actionID");
    // A missing member leaves the map empty, so a hook without parameters decodes without error.
    if (const JSONValue* p = member(json, "parameters")) h.parameters = textMap(*p, "parameters");
    return h;
}

// Builds one record and stops at the first bad member. Members read with the `required` helpers
// must be present even where the struct has a default, so the defaults in the header do not fill
// gaps in stored data.
AppletRecord decodeRecord(const JSONValue& json) {
    requireObject(json);
    AppletRecord r;
    r.id = requiredUUID(json, "id");
    r.manifestID = requiredText(json, "manifestID");
    r.relativeDirectory = requiredText(json, "relativeDirectory");
    auto source = appletSourceFromString(requiredText(json, "source"));
    if (!source) failMember("source", "is not \"local\" or \"official\"");
    r.source = *source;
    r.enabled = requiredBool(json, "enabled");
    const JSONValue& grants = requiredMember(json, "grants");
    if (!grants.is_array()) failMember("grants", "is not a list");
    for (const auto& g : grants) r.grants.push_back(decodeGrant(g));
    r.secretNames = textMap(requiredMember(json, "secretNames"), "secretNames");
    const JSONValue& bindings = requiredMember(json, "secretBindings");
    if (!bindings.is_object()) failMember("secretBindings", "is not a map");
    for (auto it = bindings.begin(); it != bindings.end(); ++it) r.secretBindings[it.key()] = textList(*it, "secretBindings");
    r.fingerprint = optionalText(json, "fingerprint");
    r.removed = requiredBool(json, "removed");
    r.automaticUpdates = requiredBool(json, "automaticUpdates");
    // A missing list stays `nullopt` and an empty list becomes an empty vector; `toJSON` keeps the
    // two apart as well.
    if (const JSONValue* hooks = member(json, "textHooks")) {
        if (!hooks->is_array()) failMember("textHooks", "is not a list");
        std::vector<AppletHookRegistration> list;
        for (const auto& h : *hooks) list.push_back(decodeHook(h));
        r.textHooks = std::move(list);
    }
    return r;
}

// Works on bytes and changes just A to Z, for example 'A' (65) to 'a' (97). Bytes of multi-byte
// UTF-8 characters lie above that range and pass through unchanged, whatever the locale.
std::string lowercasedASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// A SHA-256 digest has 32 bytes, hence 64 hexadecimal digits. Capital letters are refused here, so
// the text has to be lowercased first.
bool isChecksum(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string requiredAddress(const JSONValue& json, std::string_view key) {
    auto text = requiredText(json, key);
    if (!parsesAsAddress(text)) failMember(key, "is not a valid URL");
    return text;
}

}  // namespace

std::string_view toString(AppletSource source) { return source == AppletSource::official ? "official" : "local"; }

std::optional<AppletSource> appletSourceFromString(std::string_view text) {
    if (text == "local") return AppletSource::local;
    if (text == "official") return AppletSource::official;
    return std::nullopt;
}

std::expected<AppletGrant, AppletError> AppletGrant::fromJSON(const nlohmann::json& json) {
    return decodingStep<AppletGrant>([&] { return decodeGrant(json); });
}

nlohmann::json AppletGrant::toJSON() const {
    nlohmann::json j = {{"id", id}, {"kind", kind}, {"label", label}, {"writable", writable}};
    // Absent values are left out instead of written as null, which lets `decodeGrant` read them
    // back as `nullopt`.
    if (path) j["path"] = *path;
    if (bookmark) j["bookmark"] = VelmarPlatform::base64Encode(*bookmark);
    return j;
}

std::expected<AppletHookRegistration, AppletError> AppletHookRegistration::fromJSON(const nlohmann::json& json) {
    return decodingStep<AppletHookRegistration>([&] { return decodeHook(json); });
}

nlohmann::json AppletHookRegistration::toJSON() const {
    return {{"id", id}, {"name", name}, {"pattern", pattern}, {"actionID", actionID}, {"parameters", parameters}};
}

// Checks a registration before it is used, with the cheap tests first and the ICU compile last.
// The limits count different things: the name has at most 200 user-perceived characters, while the
// pattern's 4096 and a parameter value's 8192 are bytes. Apart from the compile error, each
// failure gives the same message.
std::expected<void, AppletError> AppletHookRegistration::validate(const std::vector<AppletTextHookAction>& actions) const {
    const AppletError invalid =
        AppletError::invalid("Invalid registration or undeclared applet text-hook action/parameter.");
    if (!AppletTextHookAction::validID(id)) return std::unexpected(invalid);
    if (name.empty() || characterCount(name) > 200) return std::unexpected(invalid);
    if (pattern.empty() || pattern.size() > 4096) return std::unexpected(invalid);
    auto action = std::find_if(actions.begin(), actions.end(), [&](const AppletTextHookAction& a) { return a.id == actionID; });
    if (action == actions.end() || parameters.size() > 32) return std::unexpected(invalid);
    // Each given parameter must be declared by the chosen action. The reverse is not tested: a
    // declared parameter that is missing here does not fail the registration.
    for (const auto& [key, value] : parameters) {
        const bool declared = std::any_of(action->parameters.begin(), action->parameters.end(),
                                          [&](const AppletParameter& p) { return p.name == key; });
        if (!declared || value.size() > 8192) return std::unexpected(invalid);
    }
    if (auto problem = patternCompileError(pattern)) return std::unexpected(AppletError::invalid(*problem));
    return {};
}

std::expected<AppletRecord, AppletError> AppletRecord::fromJSON(const nlohmann::json& json) {
    return decodingStep<AppletRecord>([&] { return decodeRecord(json); });
}

nlohmann::json AppletRecord::toJSON() const {
    auto grantList = nlohmann::json::array();
    for (const auto& g : grants) grantList.push_back(g.toJSON());
    nlohmann::json bindings = nlohmann::json::object();
    for (const auto& [k, v] : secretBindings) bindings[k] = v;
    nlohmann::json j = {{"id", id.uuidString()},
                        {"manifestID", manifestID},
                        {"relativeDirectory", relativeDirectory},
                        {"source", std::string(toString(source))},
                        {"enabled", enabled},
                        {"grants", grantList},
                        {"secretNames", nlohmann::json(secretNames)},
                        {"secretBindings", bindings},
                        {"removed", removed},
                        {"automaticUpdates", automaticUpdates}};
    if (fingerprint) j["fingerprint"] = *fingerprint;
    if (textHooks) {
        auto hooks = nlohmann::json::array();
        for (const auto& h : *textHooks) hooks.push_back(h.toJSON());
        j["textHooks"] = hooks;
    }
    return j;
}

// Decodes the records in stored order. A single bad record fails the whole registry, so callers do
// not get a list with silent gaps.
std::expected<AppletRegistry, AppletError> AppletRegistry::fromJSON(const nlohmann::json& json) {
    return decodingStep<AppletRegistry>([&] {
        requireObject(json);
        AppletRegistry r;
        r.automaticUpdates = requiredBool(json, "automaticUpdates");
        const JSONValue& records = requiredMember(json, "records");
        if (!records.is_array()) failMember("records", "is not a list");
        for (const auto& record : records) r.records.push_back(decodeRecord(record));
        return r;
    });
}

// Malformed JSON and well-formed JSON of the wrong shape both come back as an `AppletError`; the
// parser's message is kept for the first.
std::expected<AppletRegistry, AppletError> AppletRegistry::fromText(std::string_view text) {
    auto json = VelmarCore::parseJSON(text);
    if (!json) return std::unexpected(AppletError::invalid("The data couldn't be read: " + json.error().message));
    return fromJSON(*json);
}

nlohmann::json AppletRegistry::toJSON() const {
    auto list = nlohmann::json::array();
    for (const auto& r : records) list.push_back(r.toJSON());
    return {{"automaticUpdates", automaticUpdates}, {"records", list}};
}

std::string AppletRegistry::encoded() const { return VelmarCore::encodeJSON(toJSON()); }

AppletCatalogEntry AppletCatalogEntry::make(AppletManifest manifest, std::string downloadURL, std::string sha256,
                                            std::optional<std::string> logoURL) {
    return {std::move(manifest), std::move(downloadURL), std::move(sha256), std::move(logoURL)};
}

// Accepts two layouts: the manifest nested under "manifest", or its members placed directly beside
// the download members. The address may likewise be called "downloadURL" or "download", and the
// first wins when both are present.
std::expected<AppletCatalogEntry, AppletError> AppletCatalogEntry::fromJSON(const nlohmann::json& json) {
    return decodingStep<AppletCatalogEntry>([&] {
        requireObject(json);
        AppletCatalogEntry e;
        const JSONValue* nested = member(json, "manifest");
        auto manifest = AppletManifest::fromJSON(nested ? *nested : json);
        if (!manifest) failDecoding(manifest.error());
        e.manifest = std::move(*manifest);
        e.downloadURL = member(json, "downloadURL") ? requiredAddress(json, "downloadURL") : requiredAddress(json, "download");
        // Lowercasing comes before `isChecksum`, so a catalog may write the digest in capitals and
        // the stored form is still uniform.
        e.sha256 = lowercasedASCII(requiredText(json, "sha256"));
        if (member(json, "logoURL")) e.logoURL = requiredAddress(json, "logoURL");
        if (!isChecksum(e.sha256)) failDecoding(AppletError::invalid("Invalid applet package checksum."));
        return e;
    });
}

// Writes the nested layout with "downloadURL" whichever layout was read, so a flat entry changes
// shape after a round trip but decodes to the same fields.
nlohmann::json AppletCatalogEntry::toJSON() const {
    nlohmann::json j = {{"manifest", manifest.toJSON()}, {"downloadURL", downloadURL}, {"sha256", sha256}};
    if (logoURL) j["logoURL"] = *logoURL;
    return j;
}

std::vector<AppletPermission> permissionsOf(const AppletRecord& record) {
    std::vector<AppletPermission> out;
    // `AppletPermission` lists the label before the kind, the reverse of `AppletGrant`. All three
    // fields are strings, so a swap here would compile without complaint.
    for (const auto& g : record.grants) out.push_back({g.id, g.label, g.kind});
    return out;
}

bool parsesAsAddress(std::string_view text) {
    // `curl_url_set` takes a C string and would stop at an embedded NUL, judging just the part
    // before it.
    if (text.empty() || text.find('\0') != std::string_view::npos) return false;
    CURLU* url = curl_url();
    if (!url) return false;
    const std::string copy(text);
    // The flag lets through schemes that libcurl cannot fetch itself, so success says that the
    // text parses, not that it can be downloaded. No flag for guessing a scheme is set, so
    // "example.org/a" without one fails.
    const bool ok = curl_url_set(url, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    // The handle is freed before the result is returned, whether or not the text parsed.
    curl_url_cleanup(url);
    return ok;
}

}  // namespace VelmarApplets

/*
 * Turns applet.json or manifest.json into a checked AppletManifest and back into JSON, and orders
 * version strings. readManifest opens the file inside the package folder, readCapped bounds its
 * size, fromText parses it and decodeManifest fills and checks the fields. The decoders in the
 * unnamed namespace report trouble by throwing, and the public fromJSON functions run them in
 * decodingStep, which hands back an expected. Some fields are lenient and fall back to a default,
 * while others refuse the whole manifest, so moving a field from one group to the other changes
 * which packages load.
 */
#include "VelmarApplets/AppletManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "VelmarApplets/AppletDecoding.h"
#include "VelmarApplets/AppletPaths.h"
#include "VelmarApplets/AppletPatterns.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/TextRules.h"

namespace VelmarApplets {

namespace {

constexpr std::string_view manifestIDPattern = "[A-Za-z0-9][A-Za-z0-9._-]*";
// Lower-case words joined by single hyphens: "log-tools" matches, while "log--tools", "-log" and
// "2log" do not. Script IDs, categories and subcategories share it.
constexpr std::string_view wordsPattern = "[a-z][a-z0-9]*(?:-[a-z0-9]+)*";
// Allows a colon after the first character, which manifestIDPattern does not, so "a:b" can name an
// action or a parameter but not an applet.
constexpr std::string_view identifierPattern = "[A-Za-z0-9][A-Za-z0-9._:-]*";
constexpr std::string_view languagePattern = "[a-z]{2,3}(-[A-Za-z0-9]{2,8})*";

// Reads one entry of the list form. "name" wins over "key" when both are present, and toJSON
// writes "key", so its output can be read back here. An entry with neither fails on "key".
AppletParameter decodeParameter(const JSONValue& json) {
    requireObject(json);
    AppletParameter p;
    if (member(json, "name")) p.name = requiredText(json, "name");
    else p.name = requiredText(json, "key");
    // The label falls back to the name, so p.name must be filled first.
    p.label = optionalText(json, "label").value_or(p.name);
    p.type = optionalText(json, "type").value_or("string");
    p.description = optionalText(json, "description").value_or("");
    if (const JSONValue* v = member(json, "defaultValue")) {
        auto value = AppletJSON::fromJSON(*v);
        if (!value) failDecoding(value.error());
        p.defaultValue = std::move(*value);
    }
    return p;
}

// One bad entry throws and abandons the whole list. What follows is up to the caller: decodeAction
// lets the failure through, while decodeManifest catches it and goes on without parameters.
std::vector<AppletParameter> decodeParameterList(const JSONValue& json, std::string_view key) {
    if (!json.is_array()) failMember(key, "is not a list");
    std::vector<AppletParameter> out;
    for (const auto& e : json) out.push_back(decodeParameter(e));
    return out;
}

// Decodes first and applies the limits afterwards through validate, so the rules for an action are
// the same whether it came from JSON or was built in code.
AppletTextHookAction decodeAction(const JSONValue& json) {
    requireObject(json);
    AppletTextHookAction a;
    a.id = requiredText(json, "id");
    a.name = requiredText(json, "name");
    a.description = optionalText(json, "description").value_or("");
    if (const JSONValue* v = member(json, "parameters")) a.parameters = decodeParameterList(*v, "parameters");
    if (auto ok = a.validate(); !ok) failDecoding(ok.error());
    return a;
}

// Unlike an action, a script has its limits checked right here, and AppletProjectScript::toJSON
// does not repeat them.
AppletProjectScript decodeScript(const JSONValue& json) {
    requireObject(json);
    AppletProjectScript s;
    s.id = requiredText(json, "id");
    s.name = requiredText(json, "name");
    s.path = requiredText(json, "path");
    s.description = optionalText(json, "description").value_or("");
    const AppletError invalid = AppletError::invalid("Invalid project script declaration.");
    if (s.id.size() > 48 || !matchesWhole(wordsPattern, s.id)) failDecoding(invalid);
    // size() counts bytes, not characters: a name of 61 two-byte letters is 122 bytes long and is
    // refused. Action names are measured with characterCount instead.
    if (s.name.empty() || s.name.size() > 120) failDecoding(invalid);
    if (s.description.size() > 500) failDecoding(invalid);
    // The form of the path is judged before its length, so a path that breaks both rules reports
    // the error from validateRelative.
    if (auto ok = AppletPaths::validateRelative(s.path); !ok) failDecoding(ok.error());
    if (s.path.size() > 512) failDecoding(AppletError::invalid("Project script path is too long."));
    return s;
}

// The object form of `parameters`: keys in code-point order.
std::vector<AppletParameter> parametersFromObject(const JSONValue& json) {
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    // std::string compares bytes as unsigned values, which for UTF-8 is code-point order. Sorting
    // here makes the result independent of the order in which the JSON object yields its keys.
    std::sort(keys.begin(), keys.end());
    std::vector<AppletParameter> out;
    for (const auto& key : keys) {
        const JSONValue& v = json.at(key);
        AppletParameter p;
        p.name = key;
        p.label = key;
        // Nothing in this form fails: {"city": 3} still gives a parameter named and labelled
        // "city", and a label, type or description that is not a string is passed over, leaving
        // the value already in p. A "defaultValue" is not read here.
        if (v.is_object()) {
            if (auto l = v.find("label"); l != v.end() && l->is_string()) p.label = l->get<std::string>();
            if (auto t = v.find("type"); t != v.end() && t->is_string()) p.type = t->get<std::string>();
            if (auto d = v.find("description"); d != v.end() && d->is_string()) p.description = d->get<std::string>();
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Gives nullopt for a value of the wrong type instead of throwing, so a category that is a number
// falls back rather than costing the applet its manifest.
std::optional<std::string> lenientText(const JSONValue& json, std::string_view key) {
    const JSONValue* v = member(json, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Fills the manifest field by field, then applies the rules that need the finished values:
// languages, ID and name, API version and paths. A failure at any strict step throws, so no partly
// filled manifest is returned.
AppletManifest decodeManifest(const JSONValue& json) {
    requireObject(json);
    AppletManifest m;
    m.id = requiredText(json, "id");
    m.name = requiredText(json, "name");
    m.version = requiredText(json, "version");
    m.description = optionalText(json, "description").value_or("");
    m.author = optionalText(json, "author").value_or("");
    m.category = resolvedCategory(lenientText(json, "category"));
    m.subcategory = resolvedSubcategory(lenientText(json, "subcategory"));
    m.entry = optionalText(json, "entry").value_or("index.html");
    m.logo = optionalText(json, "logo").value_or("logo.svg");
    m.launchOptions = optionalText(json, "launchOptions");

    // A missing value, a string or a fraction such as 1.5 leaves 1 in place and passes the check
    // further down. A readable 2 is stored and makes that check refuse the manifest.
    m.apiVersion = 1;
    if (const JSONValue* v = member(json, "apiVersion")) {
        if (v->is_number_integer()) {
            auto n = v->get<std::int64_t>();
            if (n >= INT32_MIN && n <= INT32_MAX) m.apiVersion = static_cast<int>(n);
        } else if (v->is_number_unsigned()) {
            auto n = v->get<std::uint64_t>();
            if (n <= INT32_MAX) m.apiVersion = static_cast<int>(n);
        } else if (v->is_number_float()) {
            double d = v->get<double>();
            // 1.0 is taken as 1. The range test has to come before the cast, because converting a
            // double that does not fit into int is undefined behaviour.
            if (std::trunc(d) == d && d >= INT32_MIN && d <= INT32_MAX) m.apiVersion = static_cast<int>(d);
        }
    }
    m.readOnly = optionalBool(json, "readOnly").value_or(false);

    m.permissions.clear();
    if (const JSONValue* v = member(json, "permissions")) {
        // A permissions value that textList refuses leaves the applet with no permissions instead
        // of failing the manifest. The error therefore reduces what is declared and never adds to
        // it.
        try {
            m.permissions = textList(*v, "permissions");
        } catch (const AppletDecodingFailure&) {
            m.permissions.clear();
        }
    }

    // No leniency here, unlike permissions: the exception from textList goes on to the caller.
    // Only an absent key gives the default of English alone.
    if (hasKey(json, "supportedLanguages")) m.supportedLanguages = textList(json.at("supportedLanguages"), "supportedLanguages");
    else m.supportedLanguages = {"en"};

    if (const JSONValue* v = member(json, "textHookActions")) {
        if (!v->is_array()) failMember("textHookActions", "is not a list");
        for (const auto& e : *v) m.textHookActions.push_back(decodeAction(e));
        // A set drops repeats, so IDs "a", "b", "a" give 2 entries against 3 actions and the
        // manifest is refused. More than 64 actions are refused with the same message.
        std::set<std::string> ids;
        for (const auto& a : m.textHookActions) ids.insert(a.id);
        if (m.textHookActions.size() > 64 || ids.size() != m.textHookActions.size())
            failDecoding(AppletError::invalid("Applet text-hook actions must have unique IDs."));
    }
    if (const JSONValue* v = member(json, "projectScripts")) {
        if (!v->is_array()) failMember("projectScripts", "is not a list");
        for (const auto& e : *v) m.projectScripts.push_back(decodeScript(e));
        // The same comparison of set size with list size as for the actions, with a limit of 16.
        // IDs need to be unique only among scripts, so an action and a script may share one.
        std::set<std::string> ids;
        for (const auto& s : m.projectScripts) ids.insert(s.id);
        if (m.projectScripts.size() > 16 || ids.size() != m.projectScripts.size())
            failDecoding(AppletError::invalid("Applet project scripts must have unique IDs and at most 16 entries."));
    }

    {
        // Looks for exactly "en", before any lowering: a list holding only "EN" or "en-GB" is
        // refused.
        const bool hasEnglish = std::find(m.supportedLanguages.begin(), m.supportedLanguages.end(), "en") !=
                                m.supportedLanguages.end();
        // Tags are compared without regard to case: "en", "pt-BR", "pt-br" gives 2 lowered tags
        // against 3 listed ones and fails. The manifest itself keeps the spelling it was given.
        std::set<std::string> lowered;
        bool wellFormed = true;
        for (const auto& tag : m.supportedLanguages) {
            std::string lower = tag;
            // The lambda takes unsigned char because std::tolower is undefined for negative
            // values, which a plain char can hold for bytes above 127.
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            lowered.insert(lower);
            if (!matchesWhole(languagePattern, tag)) wellFormed = false;
        }
        if (!hasEnglish || lowered.size() != m.supportedLanguages.size() || !wellFormed)
            failDecoding(AppletError::invalid(
                "Applet supportedLanguages must include English (en) and contain unique language tags."));
    }

    m.parameters.clear();
    if (const JSONValue* v = member(json, "parameters")) {
        bool read = false;
        if (v->is_array()) {
            // One bad entry empties the whole list but keeps the applet. The object branch below
            // is not reached for a failed list, since a value cannot be both an array and an
            // object.
            try {
                m.parameters = decodeParameterList(*v, "parameters");
                read = true;
            } catch (const AppletDecodingFailure&) {
                m.parameters.clear();
            }
        }
        if (!read && v->is_object()) m.parameters = parametersFromObject(*v);
    }

    // ID and name are limited in characters, not bytes, so a name of 200 accented letters is still
    // accepted.
    const std::size_t idLength = characterCount(m.id);
    const std::size_t nameLength = characterCount(m.name);
    if (m.id.empty() || idLength > 160 || !matchesWhole(manifestIDPattern, m.id) || m.name.empty() ||
        nameLength > 200 || m.version.empty() || m.apiVersion != 1)
        failDecoding(AppletError::invalid("Invalid or incompatible applet manifest."));

    // Judges only the text of the paths; the folder is unknown here, so whether the files exist is
    // not checked. Code that opens them has to confine them to the package folder itself, as
    // appletLogoFile does through AppletPaths::contained.
    for (const std::string* path : {&m.entry, &m.logo}) {
        if (auto ok = AppletPaths::validateRelative(*path); !ok) failDecoding(ok.error());
    }
    if (m.launchOptions) {
        if (auto ok = AppletPaths::validateRelative(*m.launchOptions); !ok) failDecoding(ok.error());
    }
    return m;
}

// At most one byte beyond the cap, from a descriptor that is a regular file.
std::expected<std::string, AppletError> readCapped(const VelmarPlatform::FileDescriptor& fd) {
    struct stat st {};
    // Asks the open descriptor, not the path, so the file judged is the very file read below.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(AppletPaths::systemError(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(AppletPaths::systemError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    // The extra byte tells a file of exactly the limit, which passes, from a longer one, without
    // reading the rest of it.
    auto bytes = fd.readUpTo(maximumManifestBytes + 1);
    // EIO stands in when errno is 0, so a failed read is not reported with the code for success.
    if (!bytes) return std::unexpected(AppletPaths::systemError(errno ? errno : EIO));
    if (bytes->size() > maximumManifestBytes) return std::unexpected(AppletError::invalid("Manifest is too large."));
    return std::move(*bytes);
}

std::expected<AppletManifest, AppletError> readManifestFile(const std::filesystem::path& folder, std::string_view name) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; readCapped then
    // refuses it as not regular. It has no effect on reading a regular file.
    auto fd = AppletPaths::openContained(name, folder, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::unexpected(fd.error());
    auto bytes = readCapped(*fd);
    if (!bytes) return std::unexpected(bytes.error());
    return AppletManifest::fromText(*bytes);
}

// stat follows links, so a dangling link counts as absent. So does a path that fails for another
// reason, such as a folder that may not be searched.
bool existsFollowing(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

AppletParameter AppletParameter::make(std::string name, std::optional<std::string> label, std::string type,
                                      std::string description, std::optional<AppletJSON> defaultValue) {
    AppletParameter p;
    // Must run before name is moved from in the next statement, otherwise a missing label would
    // copy an emptied string.
    p.label = label.value_or(name);
    p.name = std::move(name);
    p.type = std::move(type);
    p.description = std::move(description);
    p.defaultValue = std::move(defaultValue);
    return p;
}

std::expected<AppletParameter, AppletError> AppletParameter::fromJSON(const nlohmann::json& json) {
    return decodingStep<AppletParameter>([&] { return decodeParameter(json); });
}

nlohmann::json AppletParameter::toJSON() const {
    nlohmann::json j = {{"key", name}, {"label", label}, {"type", type}, {"description", description}};
    // The key is left out when there is no default, so reading the object back gives an absent
    // default again.
    if (defaultValue) j["defaultValue"] = defaultValue->toJSON();
    return j;
}

bool AppletTextHookAction::validID(std::string_view id) {
    return !id.empty() && characterCount(id) <= 160 && matchesWhole(identifierPattern, id);
}

// Each broken rule gives the same error, so the order of the tests does not show to the caller.
// Parameter types, descriptions and defaults are not checked here.
std::expected<void, AppletError> AppletTextHookAction::validate() const {
    const AppletError invalid = AppletError::invalid("Invalid applet text-hook action.");
    if (!validID(id)) return std::unexpected(invalid);
    if (name.empty() || characterCount(name) > 200) return std::unexpected(invalid);
    if (characterCount(description) > 2000) return std::unexpected(invalid);
    if (parameters.size() > 32) return std::unexpected(invalid);
    // Duplicate names make the set smaller than the list. The comparison is exact, so "Path" and
    // "path" count as two parameters.
    std::set<std::string> names;
    for (const auto& p : parameters) names.insert(p.name);
    if (names.size() != parameters.size()) return std::unexpected(invalid);
    for (const auto& p : parameters)
        if (!validID(p.name) || characterCount(p.label) > 200) return std::unexpected(invalid);
    return {};
}

std::expected<AppletTextHookAction, AppletError> AppletTextHookAction::fromJSON(const nlohmann::json& json) {
    return decodingStep<AppletTextHookAction>([&] { return decodeAction(json); });
}

nlohmann::json AppletTextHookAction::toJSON() const {
    auto params = nlohmann::json::array();
    for (const auto& p : parameters) params.push_back(p.toJSON());
    return {{"id", id}, {"name", name}, {"description", description}, {"parameters", params}};
}

std::expected<AppletProjectScript, AppletError> AppletProjectScript::fromJSON(const nlohmann::json& json) {
    return decodingStep<AppletProjectScript>([&] { return decodeScript(json); });
}

nlohmann::json AppletProjectScript::toJSON() const {
    return {{"id", id}, {"name", name}, {"path", path}, {"description", description}};
}

// Stores what it is given without the checks of decodeManifest; only category and subcategory are
// normalised. An apiVersion of 2 can be held here, yet fromJSON would refuse the same manifest
// once written out.
AppletManifest AppletManifest::make(std::string id, std::string name, std::string version, std::string description,
                                    std::string author, std::string entry, std::string logo, int apiVersion,
                                    bool readOnly, std::vector<AppletParameter> parameters,
                                    std::vector<std::string> permissions, std::vector<std::string> supportedLanguages,
                                    std::vector<AppletTextHookAction> textHookActions,
                                    std::optional<std::string> launchOptions, std::optional<std::string> category,
                                    std::optional<std::string> subcategory,
                                    std::vector<AppletProjectScript> projectScripts) {
    AppletManifest m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.version = std::move(version);
    m.description = std::move(description);
    m.author = std::move(author);
    m.entry = std::move(entry);
    m.logo = std::move(logo);
    m.apiVersion = apiVersion;
    m.readOnly = readOnly;
    m.parameters = std::move(parameters);
    m.permissions = std::move(permissions);
    m.supportedLanguages = std::move(supportedLanguages);
    m.textHookActions = std::move(textHookActions);
    m.launchOptions = std::move(launchOptions);
    m.category = resolvedCategory(category);
    m.subcategory = resolvedSubcategory(subcategory);
    m.projectScripts = std::move(projectScripts);
    return m;
}

std::expected<AppletManifest, AppletError> AppletManifest::fromJSON(const nlohmann::json& json) {
    return decodingStep<AppletManifest>([&] { return decodeManifest(json); });
}

// Only text that is not valid JSON gets the "couldn't be read" message; valid JSON with wrong
// content reports the decoder's own error.
std::expected<AppletManifest, AppletError> AppletManifest::fromText(std::string_view text) {
    auto json = VelmarCore::parseJSON(text);
    if (!json) return std::unexpected(AppletError::invalid("The data couldn't be read: " + json.error().message));
    return fromJSON(*json);
}

// Writes parameters in the list form, even when they were read from the object form, so their
// order and defaults survive another reading.
nlohmann::json AppletManifest::toJSON() const {
    auto params = nlohmann::json::array();
    for (const auto& p : parameters) params.push_back(p.toJSON());
    auto actions = nlohmann::json::array();
    for (const auto& a : textHookActions) actions.push_back(a.toJSON());
    auto scripts = nlohmann::json::array();
    for (const auto& s : projectScripts) scripts.push_back(s.toJSON());
    nlohmann::json j = {{"id", id},
                        {"name", name},
                        {"version", version},
                        {"description", description},
                        {"author", author},
                        {"category", category},
                        {"entry", entry},
                        {"logo", logo},
                        {"apiVersion", apiVersion},
                        {"readOnly", readOnly},
                        {"parameters", params},
                        {"permissions", permissions},
                        {"supportedLanguages", supportedLanguages},
                        {"textHookActions", actions},
                        {"projectScripts", scripts}};
    // Optional fields are omitted when absent rather than written as null.
    if (subcategory) j["subcategory"] = *subcategory;
    if (launchOptions) j["launchOptions"] = *launchOptions;
    return j;
}

// An unsuitable value is dropped, not repaired: "log-tools" is returned as it is, "Log Tools"
// gives nullopt. An empty string fails too, as the pattern needs a first letter.
std::optional<std::string> resolvedSubcategory(const std::optional<std::string>& value) {
    if (!value || value->size() > 48 || !matchesWhole(wordsPattern, *value)) return std::nullopt;
    return value;
}

// Applies the subcategory rule and puts "general" in place of what it drops, so a category is
// never empty.
std::string resolvedCategory(const std::optional<std::string>& value) {
    return resolvedSubcategory(value).value_or("general");
}

// Walks both strings together, comparing runs of digits as numbers and other characters as bytes.
// "1.10" against "1.9" agrees up to the dot, then compares "10" with "9" and returns true.
bool isNewerVersion(std::string_view a, std::string_view b) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            // Leading zeros are stripped down to one digit, so "02" equals "2" and "00" equals
            // "0". Then the longer run is the larger number, and runs of equal length compare as
            // text; nothing is converted, so a run of any length cannot overflow.
            auto ra = a.substr(i, ie - i), rb = b.substr(j, je - j);
            while (ra.size() > 1 && ra.front() == '0') ra.remove_prefix(1);
            while (rb.size() > 1 && rb.front() == '0') rb.remove_prefix(1);
            if (ra.size() != rb.size()) return ra.size() > rb.size();
            if (ra != rb) return ra > rb;
            // Jumps past the full runs, zeros included, so i and j may differ from here on: after
            // "1.02" and "1.2" they stand at 4 and 3.
            i = ie;
            j = je;
            continue;
        }
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca > cb;
        ++i;
        ++j;
    }
    // Reached when one string is a prefix of the other in this comparison. "1.2.0" is newer than
    // "1.2", while equal versions give false both ways.
    return i < a.size() && j >= b.size();
}

// Tests presence alone; a folder that passes may still fail in readManifest.
bool hasManifest(const std::filesystem::path& folder) {
    return existsFollowing(folder / "applet.json") || existsFollowing(folder / "manifest.json");
}

// With neither file present, the attempt on manifest.json supplies the error.
std::expected<AppletManifest, AppletError> readManifest(const std::filesystem::path& folder) {
    const bool fromApplet = existsFollowing(folder / "applet.json");
    auto manifest = readManifestFile(folder, fromApplet ? "applet.json" : "manifest.json");
    if (!manifest) return manifest;
    // When both files exist, both must decode and give equal manifests. The decoded values are
    // compared, so spacing and key order may differ, but a broken manifest.json fails the package
    // even if applet.json is sound.
    if (fromApplet && existsFollowing(folder / "manifest.json")) {
        auto second = readManifestFile(folder, "manifest.json");
        if (!second) return std::unexpected(second.error());
        if (!(*second == *manifest))
            return std::unexpected(AppletError::invalid("Conflicting applet.json and manifest.json files."));
    }
    return manifest;
}

}  // namespace VelmarApplets

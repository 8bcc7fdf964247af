/*
 * Reads launch options from JSON text, checks them against an applet's parameters, writes options
 * and fields back as JSON and finds which fields depend on a given one. decode runs in stages:
 * byte limit, parse, typed decoding, then the rules that need the whole set, where checkField is
 * given all decoded fields so it can follow dependencies between them. Because decode refuses
 * cycles, dependents called on its result never lists the name it was asked about.
 */
#include "VelmarApplets/AppletLaunchOptions.h"

#include "VelmarApplets/AppletDecoding.h"
#include "VelmarApplets/AppletPatterns.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/Text.h"

namespace VelmarApplets {

namespace {

// An absent member stays nullopt, which toJSON later leaves out, so it is not confused with an
// empty list.
std::optional<std::vector<std::string>> optionalTextList(const JSONValue& json, std::string_view key) {
    const JSONValue* v = member(json, key);
    if (!v) return std::nullopt;
    return textList(*v, key);
}

AppletLaunchOption decodeOption(const JSONValue& json) {
    requireObject(json);
    AppletLaunchOption o;
    o.value = requiredText(json, "value");
    o.label = requiredText(json, "label");
    o.aliases = optionalTextList(json, "aliases");
    return o;
}

AppletLaunchField decodeField(const JSONValue& json) {
    requireObject(json);
    AppletLaunchField f;
    f.label = optionalText(json, "label");
    f.hint = optionalText(json, "hint");
    const JSONValue& options = requiredMember(json, "options");
    if (!options.is_array()) failMember("options", "is not a list");
    for (const auto& o : options) f.options.push_back(decodeOption(o));
    f.dependsOn = optionalTextList(json, "dependsOn");
    return f;
}

// Works through field-wide limits, duplicate values, direct dependencies, each option and last the
// dependency walk; the first broken rule decides which message the caller gets.
std::expected<void, AppletError> checkField(const std::string& key, const AppletLaunchField& field,
                                            const std::set<std::string>& declared,
                                            const std::map<std::string, AppletLaunchField>& fields) {
    const AppletError fieldError = AppletError::invalid("Invalid launch options for " + key + ".");
    const AppletError optionError = AppletError::invalid("Invalid launch option for " + key + ".");
    if ((field.label && characterCount(*field.label) > 300) || (field.hint && characterCount(*field.hint) > 2000) ||
        field.options.size() > 2000)
        return std::unexpected(fieldError);
    // Values are compared in canonically decomposed form, so an é held as one code point and an é
    // held as e plus a combining accent count as duplicates.
    std::set<std::string> values;
    for (const auto& o : field.options)
        if (!values.insert(VelmarCore::canonicalDecomposition(o.value)).second) return std::unexpected(fieldError);
    const std::vector<std::string> none;
    const auto& depends = field.dependsOn ? *field.dependsOn : none;
    // A dependency may name a declared parameter that has no field of its own, but not the field
    // itself.
    for (const auto& d : depends)
        if (!declared.contains(d) || d == key) return std::unexpected(fieldError);
    for (const auto& o : field.options) {
        const auto valueLength = characterCount(o.value);
        const auto labelLength = characterCount(o.label);
        if (valueLength == 0 || valueLength > 2048 || labelLength == 0 || labelLength > 300)
            return std::unexpected(optionError);
        if (o.aliases) {
            if (o.aliases->size() > 16) return std::unexpected(AppletError::invalid("Invalid launch option aliases."));
            for (const auto& a : *o.aliases)
                if (characterCount(a) > 2048) return std::unexpected(AppletError::invalid("Invalid launch option aliases."));
        }
    }
    // Walks everything `key` depends on, directly or not. With a on b and b on a, checking a
    // pushes b, then a, which equals the key, so the set is refused. `visited` ends the walk on
    // loops that do not pass through `key`; those are caught when one of their own members is
    // checked.
    std::vector<std::string> stack(depends.begin(), depends.end());
    std::set<std::string> visited;
    while (!stack.empty()) {
        std::string name = std::move(stack.back());
        stack.pop_back();
        if (name == key) return std::unexpected(AppletError::invalid("Cyclic launch parameter dependencies."));
        if (!visited.insert(name).second) continue;
        auto it = fields.find(name);
        if (it != fields.end() && it->second.dependsOn)
            stack.insert(stack.end(), it->second.dependsOn->begin(), it->second.dependsOn->end());
    }
    return {};
}

}  // namespace

nlohmann::json AppletLaunchOption::toJSON() const {
    nlohmann::json j = {{"value", value}, {"label", label}};
    if (aliases) j["aliases"] = *aliases;
    return j;
}

nlohmann::json AppletLaunchField::toJSON() const {
    auto list = nlohmann::json::array();
    for (const auto& o : options) list.push_back(o.toJSON());
    nlohmann::json j = {{"options", list}};
    if (label) j["label"] = *label;
    if (hint) j["hint"] = *hint;
    if (dependsOn) j["dependsOn"] = *dependsOn;
    return j;
}

std::expected<AppletLaunchOptions, AppletError> AppletLaunchOptions::decode(
    std::string_view text, const std::vector<AppletParameter>& parameters) {
    // The size is tested before parsing, so an oversized text costs no parse.
    if (text.size() > maximumBytes) return std::unexpected(AppletError::invalid("Launch options are too large."));
    auto json = VelmarCore::parseJSON(text);
    if (!json) return std::unexpected(AppletError::invalid("The data couldn't be read: " + json.error().message));
    auto parsed = decodingStep<AppletLaunchOptions>([&] {
        requireObject(*json);
        AppletLaunchOptions out;
        for (auto it = json->begin(); it != json->end(); ++it) out.fields.emplace(it.key(), decodeField(*it));
        return out;
    });
    if (!parsed) return parsed;
    std::set<std::string> declared;
    for (const auto& p : parameters) declared.insert(p.name);
    if (parsed->fields.size() > 64) return std::unexpected(AppletError::invalid("Unknown launch parameter."));
    for (const auto& [key, field] : parsed->fields)
        if (!declared.contains(key)) return std::unexpected(AppletError::invalid("Unknown launch parameter."));
    for (const auto& [key, field] : parsed->fields)
        if (auto ok = checkField(key, field, declared, parsed->fields); !ok) return std::unexpected(ok.error());
    return parsed;
}

// Follows dependencies backwards until no new field turns up: with b on a and c on b, asking for a
// yields b, then c. A field is pushed only when first inserted in the result, so the loop ends
// even on fields that form a cycle.
std::set<std::string> AppletLaunchOptions::dependents(std::string_view name) const {
    std::set<std::string> result;
    std::vector<std::string> stack{std::string(name)};
    while (!stack.empty()) {
        std::string n = std::move(stack.back());
        stack.pop_back();
        for (const auto& [key, field] : fields) {
            if (!field.dependsOn) continue;
            if (std::find(field.dependsOn->begin(), field.dependsOn->end(), n) != field.dependsOn->end() &&
                result.insert(key).second)
                stack.push_back(key);
        }
    }
    return result;
}

}  // namespace VelmarApplets

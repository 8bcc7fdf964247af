/*
 * Translates the settings records to JSON and back. Each toJSON() writes its members under fixed
 * keys and the matching fromJSON() reads the same keys, with nested records and enums converted
 * through their own pair of functions. encodeSettings() and decodeSettings() apply this to the
 * whole settings tree as text. Keys and enum names are the stored format, so changing one on
 * either side alone makes existing settings unreadable.
 */
#include "VelmarTextHooks/TextHookRecords.h"

namespace VelmarTextHooks {

using VelmarCore::JSON;
using VelmarCore::ObjectReader;
using VelmarCore::ObjectWriter;

// The names must stay equal to those fromString() accepts, or a written record could not be read
// back.
std::string_view toString(TextHookDestination destination) {
    switch (destination) {
    case TextHookDestination::notes: return "notes";
    case TextHookDestination::fileBrowser: return "fileBrowser";
    case TextHookDestination::applet: return "applet";
    }
    // Reached only by a value outside the enumerators, which takes a cast to produce; it is
    // written as "notes".
    return "notes";
}

// Compares exactly, including case. On an unknown name it returns false and leaves out untouched,
// so the result must be checked before out is used.
bool fromString(std::string_view text, TextHookDestination& out) {
    if (text == "notes") out = TextHookDestination::notes;
    else if (text == "fileBrowser") out = TextHookDestination::fileBrowser;
    else if (text == "applet") out = TextHookDestination::applet;
    else return false;
    return true;
}

std::string_view toString(TextHookSource source) {
    switch (source) {
    case TextHookSource::builtin: return "builtin";
    case TextHookSource::user: return "user";
    case TextHookSource::applet: return "applet";
    }
    // The fallback is the same value a new TextHookRule starts with.
    return "user";
}

bool fromString(std::string_view text, TextHookSource& out) {
    if (text == "builtin") out = TextHookSource::builtin;
    else if (text == "user") out = TextHookSource::user;
    else if (text == "applet") out = TextHookSource::applet;
    else return false;
    return true;
}

JSON TextHookAction::toJSON() const {
    return ObjectWriter()
        .set("destination", destination)
        .set("installationID", installationID)
        .set("actionID", actionID)
        .set("parameters", parameters)
        .json();
}

// The braces name every member, so the defaults in the struct do not apply here. Only the two IDs
// are read as optional; destination and parameters are required. The initializers must keep the
// order in which the members are declared.
std::expected<TextHookAction, VelmarCore::DecodingError> TextHookAction::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<TextHookAction>(json, "TextHookAction", [](const ObjectReader& r) {
        return TextHookAction{
            .destination = r.required<TextHookDestination>("destination"),
            .installationID = r.optional<UUID>("installationID"),
            .actionID = r.optional<std::string>("actionID"),
            .parameters = r.required<std::map<std::string, std::string>>("parameters"),
        };
    });
}

JSON TextHookRule::toJSON() const {
    return ObjectWriter()
        .set("id", id)
        .set("name", name)
        .set("pattern", pattern)
        .set("action", action)
        .set("projectID", projectID)
        .set("enabled", enabled)
        .set("source", source)
        .json();
}

// The action is decoded as a nested record, so a fault inside it fails the rule too. Only
// projectID is read as optional: even enabled and source, which have defaults in the struct, are
// required.
std::expected<TextHookRule, VelmarCore::DecodingError> TextHookRule::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<TextHookRule>(json, "TextHookRule", [](const ObjectReader& r) {
        return TextHookRule{
            .id = r.required<std::string>("id"),
            .name = r.required<std::string>("name"),
            .pattern = r.required<std::string>("pattern"),
            .action = r.required<TextHookAction>("action"),
            .projectID = r.optional<UUID>("projectID"),
            .enabled = r.required<bool>("enabled"),
            .source = r.required<TextHookSource>("source"),
        };
    });
}

JSON TextHookProjectSettings::toJSON() const {
    return ObjectWriter()
        .set("documentationDirectories", documentationDirectories)
        .set("rememberedTargets", rememberedTargets)
        .json();
}

// Both members are required, so a project with no folders or remembered choices still needs its
// empty containers in the text.
std::expected<TextHookProjectSettings, VelmarCore::DecodingError> TextHookProjectSettings::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<TextHookProjectSettings>(json, "TextHookProjectSettings", [](const ObjectReader& r) {
        return TextHookProjectSettings{
            .documentationDirectories = r.required<std::vector<std::string>>("documentationDirectories"),
            .rememberedTargets = r.required<std::map<std::string, std::string>>("rememberedTargets"),
        };
    });
}

JSON TextHookSettings::toJSON() const {
    return ObjectWriter()
        .set("version", version)
        .set("pathsEnabled", pathsEnabled)
        .set("rules", rules)
        .set("disabledHookIDs", disabledHookIDs)
        .set("projects", projects)
        .json();
}

// The version is taken over without comparing it to anything, so a new required key would make
// older settings fail to decode whatever version they carry.
std::expected<TextHookSettings, VelmarCore::DecodingError> TextHookSettings::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<TextHookSettings>(json, "TextHookSettings", [](const ObjectReader& r) {
        return TextHookSettings{
            .version = r.required<std::int64_t>("version"),
            .pathsEnabled = r.required<bool>("pathsEnabled"),
            .rules = r.required<std::vector<TextHookRule>>("rules"),
            .disabledHookIDs = r.required<std::set<std::string>>("disabledHookIDs"),
            .projects = r.required<std::map<UUID, TextHookProjectSettings>>("projects"),
        };
    });
}

// Escapes slashes after encoding, in one pass over the finished text: "docs/a" is written as
// "docs\/a". Working byte by byte is fine for UTF-8, where the byte of "/" never occurs inside a
// longer character.
std::string encodeSettings(const TextHookSettings& settings) {
    const std::string compact = VelmarCore::encodeJSON(settings.toJSON());
    // A slash can only stand inside a string, so escaping every one is exact.
    std::string out;
    // The 16 extra bytes are only headroom for a few escapes; the string grows by itself when
    // there are more.
    out.reserve(compact.size() + 16);
    for (char c : compact) {
        if (c == '/') out += "\\/";
        else out += c;
    }
    return out;
}

// Needs no step to undo the escaped slashes, because JSON itself defines "\/" as "/".
std::expected<TextHookSettings, VelmarCore::DecodingError> decodeSettings(std::string_view text) {
    return VelmarCore::decodeText<TextHookSettings>(text);
}

}  // namespace VelmarTextHooks

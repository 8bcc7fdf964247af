/*
 * Converts saved launch actions and the host state to and from JSON. Both readers do their work
 * inside a decodingStep, so the first failed check ends the decoding and comes back as an
 * AppletError. The writers use the same keys as the readers, so a key must change on both sides
 * together.
 */
#include "Velmarix/Applets/AppletLaunchAction.h"

#include "VelmarApplets/AppletDecoding.h"

namespace Velmarix {

namespace {

using VelmarApplets::AppletError;

VelmarCore::UUID requiredUUID(const nlohmann::json& object, std::string_view key) {
    auto id = VelmarCore::UUID::fromString(VelmarApplets::requiredText(object, key));
    // failMember must not return, because the next line reads the id without another test.
    if (!id) VelmarApplets::failMember(key, "is not a UUID");
    return *id;
}

}  // namespace

std::expected<AppletLaunchAction, AppletError> AppletLaunchAction::fromJSON(const nlohmann::json& json) {
    return VelmarApplets::decodingStep<AppletLaunchAction>([&] {
        const auto& object = VelmarApplets::requireObject(json);
        AppletLaunchAction action;
        action.id = requiredUUID(object, "id");
        action.projectID = requiredUUID(object, "projectID");
        action.installationID = requiredUUID(object, "installationID");
        action.name = VelmarApplets::requiredText(object, "name");
        // Parameters must be present even when there are none, as an empty object; only the script
        // grants may be left out.
        const auto& parameters = VelmarApplets::requiredMember(object, "parameters");
        if (!parameters.is_object()) VelmarApplets::failMember("parameters", "is not an object");
        for (const auto& [key, value] : parameters.items()) {
            auto decoded = VelmarApplets::AppletJSON::fromJSON(value);
            // A bad value fails the whole action with the inner error, so no action is returned
            // with some of its parameters lost.
            if (!decoded) VelmarApplets::failDecoding(decoded.error());
            action.parameters.emplace(key, std::move(*decoded));
        }
        if (const auto* grants = VelmarApplets::member(object, "projectScriptGrants")) {
            if (!grants->is_array()) VelmarApplets::failMember("projectScriptGrants", "is not an array");
            // The list is stored even when the array is empty, so an empty array and an absent
            // member stay different values after reading.
            std::vector<AppletProjectScriptGrant> list;
            for (const auto& element : *grants) {
                auto grant = AppletProjectScriptGrant::fromJSON(element);
                if (!grant) VelmarApplets::failDecoding(grant.error());
                list.push_back(std::move(*grant));
            }
            action.projectScriptGrants = std::move(list);
        }
        return action;
    });
}

nlohmann::json AppletLaunchAction::toJSON() const {
    // Starts as an explicit object because a default json is null, which fromJSON would reject
    // when an action has no parameters.
    nlohmann::json parameterObject = nlohmann::json::object();
    for (const auto& [key, value] : parameters) parameterObject[key] = value.toJSON();
    nlohmann::json json{{"id", id.uuidString()},
                        {"projectID", projectID.uuidString()},
                        {"installationID", installationID.uuidString()},
                        {"name", name},
                        {"parameters", std::move(parameterObject)}};
    if (projectScriptGrants) {
        // An explicit array for the same reason: an empty list has to be written as [] to be read
        // back as an empty list.
        nlohmann::json grants = nlohmann::json::array();
        for (const auto& grant : *projectScriptGrants) grants.push_back(grant.toJSON());
        json["projectScriptGrants"] = std::move(grants);
    }
    return json;
}

std::expected<AppletHostState, AppletError> AppletHostState::fromJSON(const nlohmann::json& json) {
    return VelmarApplets::decodingStep<AppletHostState>([&] {
        const auto& object = VelmarApplets::requireObject(json);
        AppletHostState state;
        // Presence is tested first because requiredUUID fails on an absent member. An id that is
        // present but malformed still fails.
        if (VelmarApplets::member(object, "openInstallationID")) state.openInstallationID = requiredUUID(object, "openInstallationID");
        return state;
    });
}

nlohmann::json AppletHostState::toJSON() const {
    // With nothing open this is written as {}, which the reader accepts as a state without an id.
    nlohmann::json json = nlohmann::json::object();
    if (openInstallationID) json["openInstallationID"] = openInstallationID->uuidString();
    return json;
}

}  // namespace Velmarix

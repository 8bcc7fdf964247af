#pragma once
// A saved per-project shortcut that opens one applet with fixed parameters
// and, optionally, approved project scripts; and the record of the applet
// that was open when the application last stopped.
#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletJSON.h"
#include "VelmarCore/UUID.h"
#include "Velmarix/Applets/AppletProjectScriptGrant.h"

namespace Velmarix {

struct AppletLaunchAction {
    VelmarCore::UUID id;
    VelmarCore::UUID projectID;
    VelmarCore::UUID installationID;
    std::string name;
    std::map<std::string, VelmarApplets::AppletJSON> parameters;
    // Absent and empty both approve nothing, but they are different values:
    // turning one into the other is an edit that revokes script access.
    std::optional<std::vector<AppletProjectScriptGrant>> projectScriptGrants;

    static std::expected<AppletLaunchAction, VelmarApplets::AppletError> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
    bool operator==(const AppletLaunchAction&) const = default;
};

struct AppletHostState {
    std::optional<VelmarCore::UUID> openInstallationID;

    static std::expected<AppletHostState, VelmarApplets::AppletError> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
    bool operator==(const AppletHostState&) const = default;
};

}  // namespace Velmarix

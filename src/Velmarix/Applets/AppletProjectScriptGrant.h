#pragma once
// The user's approval of one project script at one place with one content,
// as a launch action stores it.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>

#include "VelmarApplets/AppletError.h"

namespace Velmarix {

struct AppletProjectScriptGrant {
    std::string id;        // the manifest script's id
    std::string path;      // relative to the project folder, as declared
    std::string rootPath;  // the canonical project folder at approval
    std::string sha256;    // the content's digest at approval, lower-case hex

    // All four members are required; nothing further is checked here.
    static std::expected<AppletProjectScriptGrant, VelmarApplets::AppletError> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
    bool operator==(const AppletProjectScriptGrant&) const = default;
};

}  // namespace Velmarix

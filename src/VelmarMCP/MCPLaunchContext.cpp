#include "VelmarMCP/MCPLaunchContext.h"

#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlPaths.h"
#include "VelmarCore/TextRules.h"
#include "VelmarPlatform/Process.h"

namespace VelmarMCP {

std::optional<MCPLaunchContext> MCPLaunchContext::make(const std::map<std::string, std::string>& environment) {
    using VelmarControl::ControlPaths;
    auto token = environment.find(std::string(ControlPaths::tokenEnvironmentKey));
    if (token == environment.end() || !VelmarControl::ControlCredentials::validToken(token->second)) return std::nullopt;
    auto root = environment.find(std::string(ControlPaths::rootEnvironmentKey));
    if (root == environment.end()) return std::nullopt;
    const std::string& path = root->second;
    if (!path.starts_with('/') || path.size() > maximumRootBytes) return std::nullopt;
    // Invalid UTF-8 counts as containing one.
    if (VelmarCore::containsScalar(path, &VelmarCore::isControlOrFormat)) return std::nullopt;
    return MCPLaunchContext{token->second, std::filesystem::path(path)};
}

std::map<std::string, std::string> MCPLaunchContext::processEnvironment() { return VelmarPlatform::processEnvironment(); }

}  // namespace VelmarMCP

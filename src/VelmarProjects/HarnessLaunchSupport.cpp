#include "VelmarProjects/HarnessLaunchSupport.h"

#include "VelmarProjects/PersonaResumeAdapter.h"

namespace VelmarProjects {

ProjectResult<> BasicHarnessLaunchSupport::validateLocalModel(const VelmarCore::LocalModelBinding&) {
    return std::unexpected(OpenCodeLocalModelFailure::unavailable);
}

ProjectResult<OpenCodeLaunchSelection> BasicHarnessLaunchSupport::resolveOpenCode(const std::string&,
                                                                                  const std::optional<std::string>&,
                                                                                  const std::optional<std::int64_t>&,
                                                                                  const std::optional<std::string>&) {
    return std::unexpected(OpenCodeCompatibilityFailure::unsupportedVersion);
}

ProjectResult<std::string> BasicHarnessLaunchSupport::openCodeResumeExecutable(const std::string&, const std::string&,
                                                                              const std::optional<std::int64_t>&) {
    return std::unexpected(OpenCodeCompatibilityFailure::unsupportedVersion);
}

ProjectResult<> BasicHarnessLaunchSupport::checkResumeArguments(const std::string& harnessID,
                                                                const VelmarCore::AgentSession& session,
                                                                const std::optional<std::int64_t>& majorVersion) {
    if (harnessID == "opencode" && majorVersion == 2) {
        auto id = PersonaResumeAdapter::openCodeV2SessionID(session);
        if (!id) return std::unexpected(id.error());
    }
    return {};
}

}  // namespace VelmarProjects

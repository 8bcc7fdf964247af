/*
 * Answers the store's launch questions by passing them to the launch policy or the local-model
 * check and turning their errors into ProjectError, so callers handle one error type.
 */
#include "VelmarProjects/HarnessLaunchSupport.h"

#include "VelmarPlatform/Process.h"

#include <unistd.h>

#include "VelmarPlatform/Paths.h"


namespace VelmarProjects {

RuntimeHarnessLaunchSupport::RuntimeHarnessLaunchSupport(std::shared_ptr<OpenCodeLocalModel> localModel,
                                                         std::optional<std::filesystem::path> homeDirectory)
    : localModel_(std::move(localModel)), policy_(homeDirectory ? *homeDirectory : VelmarPlatform::homeDirectory()) {}

// Read again at each resolve and resume call, since this class keeps no copy of the environment.
VelmarRuntime::Environment RuntimeHarnessLaunchSupport::processEnvironment() { return VelmarPlatform::processEnvironment(); }

ProjectResult<> RuntimeHarnessLaunchSupport::validateLocalModel(const VelmarCore::LocalModelBinding& binding) {
    // The check is optional and may be null, so this test must come before the call through the
    // pointer.
    if (!localModel_) return std::unexpected(OpenCodeLocalModelFailure::unavailable);
    return projectResult(localModel_->validate(binding));
}

ProjectResult<OpenCodeLaunchSelection> RuntimeHarnessLaunchSupport::resolveOpenCode(
    const std::string& executable, const std::optional<std::string>& pinnedPath,
    const std::optional<std::int64_t>& environmentMajorVersion, const std::optional<std::string>& resumeConversationID) {
    return projectResult(
        policy_.resolve(executable, processEnvironment(), pinnedPath, environmentMajorVersion, resumeConversationID));
}

ProjectResult<std::string> RuntimeHarnessLaunchSupport::openCodeResumeExecutable(
    const std::string& executable, const std::string& previousExecutable,
    const std::optional<std::int64_t>& pinnedMajorVersion) {
    // The policy's success value is turned into a string here, so projectResult, which keeps the
    // value type, does not fit and the error is converted by hand.
    auto resolved = policy_.resumeExecutable(executable, previousExecutable, pinnedMajorVersion, processEnvironment());
    if (!resolved) return std::unexpected(projectError(resolved.error()));
    return resolved->string();
}

}  // namespace VelmarProjects

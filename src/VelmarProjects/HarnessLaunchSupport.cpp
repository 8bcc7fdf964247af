#include "VelmarProjects/HarnessLaunchSupport.h"

#include <unistd.h>

#include "VelmarPlatform/Paths.h"

extern char** environ;

namespace VelmarProjects {

RuntimeHarnessLaunchSupport::RuntimeHarnessLaunchSupport(std::shared_ptr<OpenCodeLocalModel> localModel,
                                                         std::optional<std::filesystem::path> homeDirectory)
    : localModel_(std::move(localModel)), policy_(homeDirectory ? *homeDirectory : VelmarPlatform::homeDirectory()) {}

VelmarRuntime::Environment RuntimeHarnessLaunchSupport::processEnvironment() {
    VelmarRuntime::Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

ProjectResult<> RuntimeHarnessLaunchSupport::validateLocalModel(const VelmarCore::LocalModelBinding& binding) {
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
    auto resolved = policy_.resumeExecutable(executable, previousExecutable, pinnedMajorVersion, processEnvironment());
    if (!resolved) return std::unexpected(projectError(resolved.error()));
    return resolved->string();
}

}  // namespace VelmarProjects

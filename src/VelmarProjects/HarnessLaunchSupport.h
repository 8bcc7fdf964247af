#pragma once
// What the store asks before it launches or resumes an OpenCode agent:
// whether its local model can be used, which OpenCode database and version a
// launch gets, and which OpenCode executable may resume a conversation.
// `RuntimeHarnessLaunchSupport` answers with the runtime's OpenCode launch
// policy; the local-model check belongs to local AI and is handed in.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "VelmarCore/LocalModelBinding.h"
#include "VelmarProjects/OpenCodeLocalModel.h"
#include "VelmarProjects/ProjectError.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/OpenCodeLaunchPolicy.h"

namespace VelmarProjects {

using VelmarRuntime::OpenCodeLaunchSelection;

class HarnessLaunchSupport {
public:
    virtual ~HarnessLaunchSupport() = default;

    // Fails with an OpenCodeLocalModelFailure when the engine or model cannot serve.
    virtual ProjectResult<> validateLocalModel(const VelmarCore::LocalModelBinding& binding) = 0;
    // Fails with an OpenCodeCompatibilityFailure, or the version run's failure.
    virtual ProjectResult<OpenCodeLaunchSelection> resolveOpenCode(const std::string& executable,
                                                                  const std::optional<std::string>& pinnedPath,
                                                                  const std::optional<std::int64_t>& environmentMajorVersion,
                                                                  const std::optional<std::string>& resumeConversationID) = 0;
    // The executable that may resume a conversation begun with `previousExecutable`.
    virtual ProjectResult<std::string> openCodeResumeExecutable(const std::string& executable,
                                                               const std::string& previousExecutable,
                                                               const std::optional<std::int64_t>& pinnedMajorVersion) = 0;
};

// The runtime's OpenCode launch policy on the user's home folder, run with
// the process environment. Without a local-model check every binding is
// refused as unavailable.
class RuntimeHarnessLaunchSupport final : public HarnessLaunchSupport {
public:
    explicit RuntimeHarnessLaunchSupport(std::shared_ptr<OpenCodeLocalModel> localModel = nullptr,
                                         std::optional<std::filesystem::path> homeDirectory = std::nullopt);

    ProjectResult<> validateLocalModel(const VelmarCore::LocalModelBinding& binding) override;
    ProjectResult<OpenCodeLaunchSelection> resolveOpenCode(const std::string& executable,
                                                          const std::optional<std::string>& pinnedPath,
                                                          const std::optional<std::int64_t>& environmentMajorVersion,
                                                          const std::optional<std::string>& resumeConversationID) override;
    ProjectResult<std::string> openCodeResumeExecutable(const std::string& executable,
                                                       const std::string& previousExecutable,
                                                       const std::optional<std::int64_t>& pinnedMajorVersion) override;

    static VelmarRuntime::Environment processEnvironment();

private:
    std::shared_ptr<OpenCodeLocalModel> localModel_;
    VelmarRuntime::OpenCodeLaunchPolicy policy_;
};

}  // namespace VelmarProjects

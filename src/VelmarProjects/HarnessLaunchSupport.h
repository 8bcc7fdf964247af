#pragma once
// What the store asks of the harness helpers and of local AI before it
// launches or resumes an agent: whether a local model can be used, which
// OpenCode database and version a launch gets, which OpenCode executable may
// resume a conversation, and whether resume arguments can be built. The
// application hands in the runtime's implementation; `BasicHarnessLaunchSupport`
// stands in where none is given.
#include <cstdint>
#include <optional>
#include <string>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/LocalModelBinding.h"
#include "VelmarProjects/ProjectError.h"

namespace VelmarProjects {

struct OpenCodeLaunchSelection {
    std::string databasePath;
    std::int64_t majorVersion = 0;
    bool operator==(const OpenCodeLaunchSelection&) const = default;
};

class HarnessLaunchSupport {
public:
    virtual ~HarnessLaunchSupport() = default;

    // Fails with an OpenCodeLocalModelFailure when the engine or model cannot serve.
    virtual ProjectResult<> validateLocalModel(const VelmarCore::LocalModelBinding& binding) = 0;
    // Fails with an OpenCodeCompatibilityFailure.
    virtual ProjectResult<OpenCodeLaunchSelection> resolveOpenCode(const std::string& executable,
                                                                  const std::optional<std::string>& pinnedPath,
                                                                  const std::optional<std::int64_t>& environmentMajorVersion,
                                                                  const std::optional<std::string>& resumeConversationID) = 0;
    // The executable that may resume a conversation begun with `previousExecutable`.
    virtual ProjectResult<std::string> openCodeResumeExecutable(const std::string& executable,
                                                               const std::string& previousExecutable,
                                                               const std::optional<std::int64_t>& pinnedMajorVersion) = 0;
    // Succeeds when the harness's resume arguments can be built for the session.
    virtual ProjectResult<> checkResumeArguments(const std::string& harnessID, const VelmarCore::AgentSession& session,
                                                 const std::optional<std::int64_t>& openCodeMajorVersion) = 0;
};

// Without the runtime's OpenCode helpers: local models and OpenCode launches
// are refused; resume arguments are checked for the stored OpenCode identifier.
class BasicHarnessLaunchSupport final : public HarnessLaunchSupport {
public:
    ProjectResult<> validateLocalModel(const VelmarCore::LocalModelBinding& binding) override;
    ProjectResult<OpenCodeLaunchSelection> resolveOpenCode(const std::string& executable,
                                                          const std::optional<std::string>& pinnedPath,
                                                          const std::optional<std::int64_t>& environmentMajorVersion,
                                                          const std::optional<std::string>& resumeConversationID) override;
    ProjectResult<std::string> openCodeResumeExecutable(const std::string& executable,
                                                       const std::string& previousExecutable,
                                                       const std::optional<std::int64_t>& pinnedMajorVersion) override;
    ProjectResult<> checkResumeArguments(const std::string& harnessID, const VelmarCore::AgentSession& session,
                                         const std::optional<std::int64_t>& openCodeMajorVersion) override;
};

}  // namespace VelmarProjects

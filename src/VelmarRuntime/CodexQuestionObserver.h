#pragma once
// Codex's hooks cannot tell when a request_user_input call is still
// unanswered; the rollout file the Codex process holds open can.
#include <optional>
#include <string>
#include <string_view>

#include "VelmarCore/AgentStatus.h"
#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntime {

struct CodexQuestionStatus {
    static bool pending(std::string_view lines);
};

class CodexQuestionObserver {
public:
    // Question while the rollout file of process `pid` has an unanswered
    // question call; none otherwise. Never fails.
    std::optional<VelmarCore::AgentStatus> status(std::string_view pid) const;

    static constexpr const char* lsofPath = "/usr/bin/lsof";

private:
    CommandRunner runner;
};

}  // namespace VelmarRuntime

#pragma once
// What a launch preparer works from (the session, its socket, its private
// launch folder and the environment built so far) and what it hands back.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarRuntime/CommandFailure.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/OpenCodeLocalModelFailure.h"
#include "VelmarRuntime/PersonaActivationFailure.h"

namespace VelmarRuntime {

struct HarnessStatusLaunch {
    std::vector<std::string> arguments;
    Environment environment;

    bool operator==(const HarnessStatusLaunch&) const = default;
};

// A file or JSON failure, an unusable persona conversation, or an OpenCode
// configuration the local-model setup refuses.
using HarnessStatusError = std::variant<CommandFailure, PersonaActivationFailure, OpenCodeLocalModelFailure>;

class HarnessStatusContext {
public:
    HarnessStatusContext(VelmarCore::AgentSession session, std::string socketPath, std::filesystem::path directory,
                         Environment environment);

    VelmarCore::AgentSession session;
    std::string socketPath;
    std::filesystem::path directory;
    Environment environment;

    // The shell text a hook runs to set the pane's `@velmarix_status`; tmux
    // failures are swallowed so a hook never fails because of it.
    static std::string statusCommand(VelmarCore::AgentStatus status);

    // Writes one per-agent file into the launch folder (created 0700),
    // atomically and with mode 0600.
    std::expected<std::filesystem::path, CommandFailure> write(std::string_view bytes, std::string_view name) const;

    // The text a hook appends to record the harness's conversation, if any.
    std::optional<std::string> recordingCommand(const std::optional<std::string>& harnessID) const;

    // One hook group as Claude Code and Gemini CLI read it; only the idle
    // hook records the conversation.
    VelmarCore::JSON hook(VelmarCore::AgentStatus status, const std::optional<std::string>& matcher,
                          int timeout) const;
};

class HarnessStatusAdapting {
public:
    virtual ~HarnessStatusAdapting() = default;
    virtual std::expected<HarnessStatusLaunch, HarnessStatusError> prepare(const HarnessStatusContext& context) const = 0;
};

}  // namespace VelmarRuntime

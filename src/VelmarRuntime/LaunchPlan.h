#pragma once
// What one launch builds before tmux runs: the environment, the harness's
// argument groups, the credential and background wiring, and the command.
// Each harness kind has one adapter that owns its probes and the order its
// command line takes; the launcher's steps fill the plan in turn.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarControl/ControlCaller.h"
#include "VelmarRuntime/CapabilityProbes.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/HarnessKind.h"
#include "VelmarRuntime/OpenCodeLaunchPolicy.h"

namespace VelmarRuntime {

// The argument groups of a harness command line, each from one preparation.
struct LaunchArguments {
    std::vector<std::string> resume;
    std::vector<std::string> localModel;
    std::vector<std::string> status;
    std::vector<std::string> mcp;
    std::vector<std::string> background;
    std::vector<std::string> startupPrompt;  // Claude Code's appended system prompt
    std::vector<std::string> initial;
};

struct LaunchPlan {
    std::optional<HarnessKind> harness;  // none for a terminal session
    Environment environment;
    LaunchArguments arguments;
    std::optional<OpenCodeLaunchSelection> openCode;
    std::optional<std::string> codexHelp;
    std::optional<std::string> previousCodexEndpoint;
    std::optional<VelmarControl::ControlCredential> credential;
    std::optional<std::filesystem::path> mcpHelper;
    std::optional<std::string> transport;
    std::optional<std::string> endpoint;
    std::vector<std::string> command;

    std::optional<std::int64_t> openCodeMajorVersion() const {
        return openCode ? std::optional(openCode->majorVersion) : std::nullopt;
    }
    std::optional<std::string> openCodeDatabase() const {
        return openCode ? std::optional(openCode->databasePath) : std::nullopt;
    }
};

class HarnessLaunchAdapter {
public:
    virtual ~HarnessLaunchAdapter() = default;
    virtual HarnessKind kind() const = 0;

    // What the harness says about itself before anything is prepared (Codex's help).
    virtual void probe(CapabilityProbes&, const std::string& /*executable*/, LaunchPlan&) const {}
    // Whether background events can be delivered into this harness; probes
    // that fail only mean it cannot.
    virtual bool backgroundCapable(CapabilityProbes&, const std::string& /*executable*/, const LaunchPlan&) const {
        return true;
    }
    // The background wiring carries the status hooks itself (Claude Code).
    virtual bool backgroundReplacesStatusHooks() const { return false; }
    // The settings text the background wiring extends, if any.
    virtual std::optional<std::string> backgroundSettings(const LaunchPlan&) const { return std::nullopt; }
    // The transport background events take into this harness.
    virtual std::string_view backgroundTransport() const = 0;
    // Arguments that tell the agent about the project notes and, with a
    // credential, the control tools.
    virtual std::vector<std::string> startupPrompt(std::string_view /*controlHint*/, bool /*credentialed*/) const {
        return {};
    }
    // The plain harness command line.
    virtual std::vector<std::string> command(const std::string& executable, const LaunchPlan& plan) const;
    // The arguments the persona assistant bridge hands to the harness.
    virtual std::vector<std::string> assistantArguments(const LaunchPlan& plan) const;
};

// One adapter per kind, alive for the program's life.
const HarnessLaunchAdapter& launchAdapter(HarnessKind kind);

// Codex behind its own app-server: the server's and the interactive client's arguments.
struct CodexQueueArguments {
    std::vector<std::string> server;
    std::vector<std::string> client;
};
CodexQueueArguments codexQueueArguments(const LaunchArguments& arguments);

// OpenCode's inline configuration with `notes` added to its "instructions"
// (once); a configuration that is not a JSON object starts empty, and
// instructions that are not all texts are replaced.
std::string withInstructionFile(const std::optional<std::string>& configuration, const std::string& notes);

}  // namespace VelmarRuntime

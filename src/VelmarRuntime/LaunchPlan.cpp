/*
 * Turns the argument groups of a launch plan into harness command lines. The base adapter fixes a
 * common order for the groups, and the adapters for each harness override only what differs, such
 * as capability probes, the background transport or an extra flag. launchAdapter picks the adapter
 * for a kind. Two free functions cover special cases: splitting the groups between a Codex server
 * and its client, and adding a notes file to OpenCode's configuration.
 */
#include "VelmarRuntime/LaunchPlan.h"

#include "VelmarCore/JSONCodec.h"
#include "VelmarRuntime/LaunchCommand.h"
#include "VelmarRuntime/ProjectNotesContext.h"

namespace VelmarRuntime {

namespace {

// The two vectors must be different objects, because inserting a vector's own range into itself is
// undefined.
void append(std::vector<std::string>& into, const std::vector<std::string>& added) {
    into.insert(into.end(), added.begin(), added.end());
}

// Several flags take the item after them as their value, so those pairs must stay adjacent when
// this list changes.
const std::vector<std::string> streamArguments = {
    "--print", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
    "--include-partial-messages", "--replay-user-messages", "--permission-prompt-tool", "stdio"};

class ClaudeLaunchAdapter final : public HarnessLaunchAdapter {
public:
    HarnessKind kind() const override { return HarnessKind::claude; }
    // The probe runs in the plan's environment, which therefore has to be filled beforehand. No
    // output means no background support.
    bool backgroundCapable(CapabilityProbes& probes, const std::string& executable, const LaunchPlan& plan) const override {
        auto version = probes.output(executable, {"--version"}, plan.environment);
        return version && LaunchCommand::claudeSupportsBackground(*version);
    }
    bool backgroundReplacesStatusHooks() const override { return true; }
    std::optional<std::string> backgroundSettings(const LaunchPlan& plan) const override {
        // The status hooks' inline settings, the item after "--settings".
        if (plan.arguments.status.size() >= 2) return plan.arguments.status[1];
        return std::nullopt;
    }
    std::string_view backgroundTransport() const override { return "claude_inbox"; }
    // The notes hint is always included; the control hint follows after a blank line only with a
    // credential. Both travel as one argument, since the flag takes a single value.
    std::vector<std::string> startupPrompt(std::string_view controlHint, bool credentialed) const override {
        std::string text(ProjectNotesContext::hint);
        if (credentialed) {
            text += "\n\n";
            text += controlHint;
        }
        return {"--append-system-prompt", text};
    }
};

class CodexLaunchAdapter final : public HarnessLaunchAdapter {
public:
    HarnessKind kind() const override { return HarnessKind::codex; }
    // Must run before backgroundCapable and command, which both read the stored help text. If the
    // probe gives nothing, codexHelp stays empty and they decide without it.
    void probe(CapabilityProbes& probes, const std::string& executable, LaunchPlan& plan) const override {
        plan.codexHelp = probes.output(executable, {"--help"}, plan.environment);
    }
    bool backgroundCapable(CapabilityProbes& probes, const std::string& executable, const LaunchPlan& plan) const override {
        auto serverHelp = probes.output(executable, {"app-server", "--help"}, plan.environment);
        return serverHelp && LaunchCommand::codexSupportsBackground(plan.codexHelp, *serverHelp);
    }
    std::string_view backgroundTransport() const override { return "codex_queue"; }
    std::vector<std::string> command(const std::string& executable, const LaunchPlan& plan) const override {
        std::vector<std::string> command = {executable};
        if (LaunchCommand::offersNoDaemon(plan.codexHelp)) command.emplace_back("--no-daemon");
        const auto rest = HarnessLaunchAdapter::command(executable, plan);
        // The base command begins with the executable, which is already in place here, so its
        // first item is skipped. With resume {"resume", "x"} the result is executable,
        // --no-daemon, resume, x.
        command.insert(command.end(), rest.begin() + 1, rest.end());
        return command;
    }
    // Leaves out the resume and stream arguments that the base version would add; only the status
    // and MCP groups are passed on.
    std::vector<std::string> assistantArguments(const LaunchPlan& plan) const override {
        std::vector<std::string> arguments = plan.arguments.status;
        append(arguments, plan.arguments.mcp);
        return arguments;
    }
};

class GeminiLaunchAdapter final : public HarnessLaunchAdapter {
public:
    HarnessKind kind() const override { return HarnessKind::gemini; }
    std::string_view backgroundTransport() const override { return "gemini_next_turn"; }
};

class OpenCodeLaunchAdapter final : public HarnessLaunchAdapter {
public:
    HarnessKind kind() const override { return HarnessKind::opencode; }
    std::string_view backgroundTransport() const override { return "opencode_queue"; }
};

}  // namespace

// The order of this list is the order on the command line, with the initial arguments last. An
// empty group adds nothing, so a plan without arguments gives just the executable.
std::vector<std::string> HarnessLaunchAdapter::command(const std::string& executable, const LaunchPlan& plan) const {
    const LaunchArguments& a = plan.arguments;
    std::vector<std::string> command = {executable};
    for (const auto* group : {&a.resume, &a.localModel, &a.status, &a.mcp, &a.background, &a.startupPrompt, &a.initial})
        append(command, *group);
    return command;
}

// Unlike command, this has no executable in front and omits the local model and initial groups.
// The stream flags close the list.
std::vector<std::string> HarnessLaunchAdapter::assistantArguments(const LaunchPlan& plan) const {
    const LaunchArguments& a = plan.arguments;
    std::vector<std::string> arguments;
    for (const auto* group : {&a.resume, &a.status, &a.mcp, &a.background, &a.startupPrompt}) append(arguments, *group);
    append(arguments, streamArguments);
    return arguments;
}

// The adapters are function-local statics without state of their own, so the returned reference
// stays valid and can be shared between sessions. A kind outside the enumerators gets the Claude
// adapter.
const HarnessLaunchAdapter& launchAdapter(HarnessKind kind) {
    static const ClaudeLaunchAdapter claude;
    static const CodexLaunchAdapter codex;
    static const GeminiLaunchAdapter gemini;
    static const OpenCodeLaunchAdapter opencode;
    switch (kind) {
        case HarnessKind::claude: return claude;
        case HarnessKind::codex: return codex;
        case HarnessKind::gemini: return gemini;
        case HarnessKind::opencode: return opencode;
    }
    return claude;
}

// The server gets status and then MCP arguments; the client gets resume, local model and then
// initial arguments. The background and startup prompt groups go to neither.
CodexQueueArguments codexQueueArguments(const LaunchArguments& arguments) {
    CodexQueueArguments queue{arguments.status, arguments.resume};
    append(queue.server, arguments.mcp);
    append(queue.client, arguments.localModel);
    append(queue.client, arguments.initial);
    return queue;
}

std::string withInstructionFile(const std::optional<std::string>& configurationText, const std::string& notes) {
    using VelmarCore::JSON;
    JSON configuration = JSON::object();
    if (configurationText)
        if (auto parsed = VelmarCore::parseJSON(*configurationText); parsed && parsed->is_object()) configuration = *parsed;
    JSON instructions = JSON::array();
    if (auto it = configuration.find("instructions"); it != configuration.end() && it->is_array()) {
        bool texts = true;
        // A single item that is not a string discards the whole list. This check also protects the
        // get<std::string>() calls below, which would throw on another type.
        for (const auto& item : *it) texts = texts && item.is_string();
        if (texts) instructions = *it;
    }
    bool listed = false;
    for (const auto& item : instructions) listed = listed || item.get<std::string>() == notes;
    // Adding "n.md" to ["a.md"] gives ["a.md","n.md"], and doing it again changes nothing. Other
    // keys of the configuration are kept.
    if (!listed) instructions.push_back(notes);
    configuration["instructions"] = instructions;
    return VelmarCore::encodeJSON(configuration);
}

}  // namespace VelmarRuntime

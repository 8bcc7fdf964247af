/*
 * Builds the arguments and environment that make Claude Code, Codex and Gemini CLI report their
 * status through hooks, whose shell text comes from HarnessStatusContext. Claude Code and Codex
 * get their hooks on the command line, while Gemini CLI gets a merged defaults file in the launch
 * folder, named by an environment variable. The adapter functions pick the class for a harness,
 * and for OpenCode also by major version.
 */
#include "VelmarRuntime/HarnessStatusAdapters.h"

#include <unistd.h>

#include <sys/stat.h>

#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarRuntime/GeminiExtension.h"
#include "VelmarRuntime/OpenCodeStatusAdapters.h"
#include "VelmarPlatform/Process.h"

namespace VelmarRuntime {

using VelmarCore::AgentStatus;
using VelmarCore::JSON;

namespace {

// Defaults files are small; the bound keeps a hostile file from being read whole.
constexpr std::uint64_t maximumGeminiDefaultsBytes = 16 * 1024 * 1024;

using VelmarPlatform::isExecutableFile;

std::optional<std::string> lookup(const Environment& environment, const std::string& name) {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::expected<HarnessStatusLaunch, HarnessStatusError> ClaudeStatusAdapter::prepare(
    const HarnessStatusContext& context) const {
    // The matcher set here survives the change below, which replaces just the group's list of
    // hooks.
    JSON question = context.hook(AgentStatus::question, "AskUserQuestion", 3);

    HarnessStatusLaunch launch;
    const auto bridge = std::filesystem::path(context.session.runtimePath()).parent_path() / "velmar-question-bridge";
    // For an assistant session, or when no executable bridge lies beside the runtime path, the
    // question hook only sets the status. The two variables are set together with the command that
    // reads them.
    if (!context.session.isAssistant() && isExecutableFile(bridge)) {
        launch.environment["VELMARIX_QUESTION_BRIDGE"] = bridge.string();
        launch.environment["VELMARIX_AGENT_ID"] = context.session.id().uuidString();
        // The bridge waits for the user's answer, so the hook waits longer.
        question["hooks"] = JSON::array(
            {{{"type", "command"},
              {"timeout", 65},
              {"command", HarnessStatusContext::statusCommand(AgentStatus::question) +
                              "; \"$VELMARIX_QUESTION_BRIDGE\" \"$VELMARIX_AGENT_ID\""}}});
    }

    const auto one = [](JSON group) { return JSON::array({std::move(group)}); };
    // PostToolUse and PostToolUseFailure carry no matcher, so the end of a tool call turns a
    // question status back into working. Without them the pane would keep showing the question set
    // by PreToolUse or PermissionRequest after the user has answered.
    JSON hooks = {
        {"SessionStart", one(context.hook(AgentStatus::idle, std::nullopt, 3))},
        {"UserPromptSubmit", one(context.hook(AgentStatus::working, std::nullopt, 3))},
        {"PreToolUse", one(question)},
        {"PermissionRequest", one(context.hook(AgentStatus::question, std::nullopt, 3))},
        {"Notification", one(context.hook(AgentStatus::question, "permission_prompt", 3))},
        {"PostToolUse", one(context.hook(AgentStatus::working, std::nullopt, 3))},
        {"PostToolUseFailure", one(context.hook(AgentStatus::working, std::nullopt, 3))},
        {"Stop", one(context.hook(AgentStatus::completed, std::nullopt, 3))},
    };
    // The JSON is one argument of its own, so it needs no shell quoting here.
    launch.arguments = {"--settings", VelmarCore::encodeJSON(JSON{{"hooks", hooks}})};
    return launch;
}

std::expected<HarnessStatusLaunch, HarnessStatusError> CodexStatusAdapter::prepare(
    const HarnessStatusContext& context) const {
    struct Row {
        const char* event;
        AgentStatus status;
        const char* matcher;
        bool records;
    };
    // The matcher is anchored at both ends, so just the two user-input tools raise a question
    // before they run. PostToolUse has none and sets the status back to working after a tool.
    static constexpr Row rows[] = {
        {"SessionStart", AgentStatus::idle, nullptr, true},
        {"UserPromptSubmit", AgentStatus::working, nullptr, true},
        {"PermissionRequest", AgentStatus::question, nullptr, false},
        {"PreToolUse", AgentStatus::question, "^(request_user_input|request_user_input_async)$", false},
        {"PostToolUse", AgentStatus::working, nullptr, true},
        {"Stop", AgentStatus::completed, nullptr, true},
        {"Interrupt", AgentStatus::idle, nullptr, true},
    };
    // None for a terminal session or without a session bridge in the environment; the rows marked
    // as recording then set the status alone.
    const auto recording = context.recordingCommand(std::string("codex"));

    HarnessStatusLaunch launch;
    for (const auto& row : rows) {
        std::string command = HarnessStatusContext::statusCommand(row.status);
        // Joined with a semicolon, so the recording runs whatever tmux did, and the hook's exit
        // status becomes that of the recording.
        if (row.records && recording) command += "; " + *recording;
        // A JSON string literal is also a TOML basic string; slashes stay plain.
        std::string matcherPart;
        if (row.matcher) matcherPart = "matcher = " + VelmarCore::encodeJSON(JSON(row.matcher)) + ", ";
        launch.arguments.push_back("-c");
        // Each override is one TOML value: an array holding one inline table. SessionStart gives
        // hooks.SessionStart=[{hooks=[{type="command",command="...",timeout=3}]}], and PreToolUse
        // has its matcher ahead of the inner hooks.
        launch.arguments.push_back(std::string("hooks.") + row.event + "=[{" + matcherPart +
                                   "hooks=[{type=\"command\",command=" + VelmarCore::encodeJSON(JSON(command)) +
                                   ",timeout=3}]}]");
    }
    return launch;
}

std::expected<HarnessStatusLaunch, HarnessStatusError> GeminiStatusAdapter::prepare(
    const HarnessStatusContext& context) const {
    // The releases that skip the launch's own defaults file read the
    // extension instead; kept current with every launch.
    if (auto installed = GeminiExtension::install(VelmarPlatform::homeDirectory()); !installed)
        return std::unexpected(installed.error());

    const std::filesystem::path settingsPath =
        lookup(context.environment, "GEMINI_CLI_SYSTEM_SETTINGS_PATH").value_or(systemSettingsPath);
    // An explicit defaults path wins; otherwise the file is sought beside the settings file. With
    // neither variable set, that is /etc/gemini-cli/system-defaults.json.
    const std::filesystem::path defaultsPath =
        lookup(context.environment, "GEMINI_CLI_SYSTEM_DEFAULTS_PATH")
            .value_or((settingsPath.parent_path() / "system-defaults.json").string());

    JSON defaults = JSON::object();
    std::error_code error;
    // A missing file, or one whose existence cannot be checked, counts as empty defaults. A file
    // that exists but cannot be read or parsed, or is no JSON object, stops the launch instead of
    // silently dropping its settings.
    if (std::filesystem::exists(defaultsPath, error)) {
        auto text = VelmarPlatform::readFile(defaultsPath, maximumGeminiDefaultsBytes);
        if (!text) return std::unexpected(CommandFailure::system(text.error().code, text.error().message));
        auto parsed = VelmarCore::parseJSON(*text);
        if (!parsed) return std::unexpected(CommandFailure(parsed.error().message));
        if (!parsed->is_object()) return std::unexpected(CommandFailure("Invalid Gemini defaults"));
        defaults = std::move(*parsed);
    }

    // A hooks entry that is not an object is replaced by an empty one; events without a row in the
    // table are carried over unchanged.
    JSON events = defaults.contains("hooks") && defaults["hooks"].is_object() ? defaults["hooks"] : JSON::object();
    for (const auto& row : hooks) {
        JSON list = JSON::array();
        // The event's present groups are kept ahead of ours only if they form an array of objects:
        // two such groups become three. With one entry of another type the whole list is dropped
        // and ours stands alone.
        if (auto found = events.find(row.event); found != events.end() && found->is_array()) {
            bool allObjects = true;
            for (const auto& entry : *found) allObjects = allObjects && entry.is_object();
            if (allObjects) list = *found;
        }
        list.push_back(context.hook(row.status, row.matcher ? std::optional<std::string>(row.matcher) : std::nullopt,
                                    3000));
        events[row.event] = std::move(list);
    }
    defaults["hooks"] = std::move(events);

    // The copy carries the other defaults along as well, because the variable points Gemini CLI at
    // this file in place of the one just read. The file that was read is left as it is.
    auto written = context.write(VelmarCore::encodeJSON(defaults), "gemini-defaults.json");
    if (!written) return std::unexpected(written.error());
    HarnessStatusLaunch launch;
    launch.environment["GEMINI_CLI_SYSTEM_DEFAULTS_PATH"] = written->string();
    return launch;
}

std::shared_ptr<const HarnessStatusAdapting> HarnessStatusAdapters::adapter(
    const std::string& harnessID, std::optional<std::int64_t> openCodeMajorVersion) {
    // An unknown identifier gives a null pointer, so callers must check before they call prepare.
    const auto harness = harnessKind(harnessID);
    return harness ? adapter(*harness, openCodeMajorVersion) : nullptr;
}

std::shared_ptr<const HarnessStatusAdapting> HarnessStatusAdapters::adapter(
    HarnessKind harness, std::optional<std::int64_t> openCodeMajorVersion) {
    switch (harness) {
        case HarnessKind::claude: return std::make_shared<ClaudeStatusAdapter>();
        case HarnessKind::codex: return std::make_shared<CodexStatusAdapter>();
        case HarnessKind::gemini: return std::make_shared<GeminiStatusAdapter>();
        case HarnessKind::opencode:
            // An unknown version compares unequal to 2, so it takes the same adapter as version 1
            // or 3.
            if (openCodeMajorVersion == 2) return std::make_shared<OpenCodeV2StatusAdapter>();
            return std::make_shared<OpenCodeStatusAdapter>();
    }
    return nullptr;
}

}  // namespace VelmarRuntime

#include "VelmarRuntime/OpenCodeStatusAdapters.h"

#include "VelmarPlatform/Paths.h"
#include "VelmarRuntime/OpenCodeV2Modules.h"
#include "VelmarRuntime/PersonaResumeAdapter.h"
#include "VelmarRuntime/ProjectNotesContext.h"

namespace VelmarRuntime {

using VelmarCore::JSON;

namespace {

std::string embedded(const std::string& value) { return VelmarCore::encodeJSON(JSON(value)); }

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string fileURL(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path.string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// The inline configuration with `entry` appended to its list under `key`.
std::expected<std::string, HarnessStatusError> extendedConfiguration(const HarnessStatusContext& context,
                                                                     const char* key, const std::string& entry,
                                                                     bool versionTwo) {
    JSON configuration = JSON::object();
    auto found = context.environment.find("OPENCODE_CONFIG_CONTENT");
    if (found != context.environment.end() && !found->second.empty()) {
        auto parsed = VelmarCore::parseJSON(found->second);
        if (!parsed) return std::unexpected(CommandFailure(parsed.error().message));
        if (!parsed->is_object()) {
            if (versionTwo) return std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration);
            return std::unexpected(CommandFailure("Invalid OpenCode inline config"));
        }
        configuration = std::move(*parsed);
    }
    JSON list = configuration.contains(key) && configuration[key].is_array() ? configuration[key] : JSON::array();
    list.push_back(entry);
    configuration[key] = std::move(list);
    return VelmarCore::encodeJSON(configuration);
}

}  // namespace

std::string OpenCodeStatusAdapter::moduleSource(const std::string& tmuxPath, const std::string& socketPath,
                                                const std::string& agentID) {
    return OpenCodeV2Modules::compose(OpenCodeV2Modules::statusTemplate, {{"TMUX", embedded(tmuxPath)},
                                                                       {"SOCKET", embedded(socketPath)},
                                                                       {"AGENT_ID", embedded(agentID)}});
}

std::expected<HarnessStatusLaunch, HarnessStatusError> OpenCodeStatusAdapter::prepare(
    const HarnessStatusContext& context) const {
    const std::string source =
        moduleSource(context.session.runtimePath(), context.socketPath, context.session.id().uuidString());
    auto written = context.write(source, "opencode-status.mjs");
    if (!written) return std::unexpected(written.error());

    auto configuration = extendedConfiguration(context, "plugin", fileURL(*written), false);
    if (!configuration) return std::unexpected(configuration.error());
    HarnessStatusLaunch launch;
    launch.environment["OPENCODE_CONFIG_CONTENT"] = *configuration;
    return launch;
}

std::string OpenCodeV2TUIBridge::source(const std::string& identity, const std::string& statePath,
                                        const std::string& agentID, const std::string& mailbox,
                                        const std::string& tmuxPath, const std::string& socketPath) {
    return OpenCodeV2Modules::compose(OpenCodeV2Modules::terminalTemplate,
                                      {{"IDENTITY", identity},
                                       {"STATE_PATH", embedded(statePath)},
                                       {"AGENT_ID", embedded(agentID)},
                                       {"MAILBOX", embedded(mailbox)},
                                       {"RECORDER_AGENT_ID", embedded(agentID)},
                                       {"TMUX", embedded(tmuxPath)},
                                       {"SOCKET", embedded(socketPath)}});
}

std::expected<HarnessStatusLaunch, HarnessStatusError> OpenCodeV2StatusAdapter::prepare(
    const HarnessStatusContext& context) const {
    const auto& session = context.session;
    auto conversation = PersonaResumeAdapter::openCodeV2SessionID(session);
    if (!conversation) return std::unexpected(conversation.error());
    const auto mailbox = VelmarPlatform::applicationSupportDirectory() / "Questions";

    std::string boundModel = "null";
    if (const auto& model = session.localModel()) {
        const std::string& engine = model->engineID;
        const std::string provider = engine == "ollama" || engine == "lmstudio" ? engine : "velmarix-omlx";
        boundModel = VelmarCore::encodeJSON(JSON{{"providerID", provider}, {"id", model->modelID}});
    }
    const auto lookup = [&](const char* name) {
        auto found = context.environment.find(name);
        return found == context.environment.end() ? std::string() : found->second;
    };
    const std::string agentID = session.id().uuidString();
    const JSON identity = {{"agentID", agentID},
                           {"majorVersion", 2},
                           {"databasePath", session.openCodeDatabasePath().value_or(lookup("OPENCODE_DB"))},
                           {"projectDirectory", lookup("VELMARIX_PROJECT_ROOT")},
                           {"launchID", VelmarCore::UUID::random().uuidString()}};
    const std::string identityText = VelmarCore::encodeJSON(identity);

    auto state = context.write(VelmarCore::encodeJSON(JSON{{"identity", identity}, {"root", *conversation}}),
                               "opencode-v2-active-root.json");
    if (!state) return std::unexpected(state.error());

    const auto packageFolder = context.directory / "opencode-v2-plugin";
    const HarnessStatusContext package(session, context.socketPath, packageFolder, context.environment);
    const std::string server = OpenCodeV2Modules::compose(OpenCodeV2Modules::serverTemplate,
                                                          {{"BOUND_MODEL", boundModel},
                                                           {"STATE_PATH", embedded(state->string())},
                                                           {"IDENTITY", identityText},
                                                           {"NOTES_HINT", embedded(std::string(ProjectNotesContext::hint))}});
    const std::pair<const char*, std::string> files[] = {
        {"index.mjs", server},
        {"tui.mjs", OpenCodeV2TUIBridge::source(identityText, state->string(), agentID, mailbox.string(),
                                                session.runtimePath(), context.socketPath)},
        {"questions.mjs", std::string(OpenCodeV2Modules::questionsModule)},
        {"root.mjs", std::string(OpenCodeV2Modules::rootModule)},
        {"package.json", std::string(OpenCodeV2Modules::packageManifest)},
    };
    for (const auto& [name, text] : files)
        if (auto written = package.write(text, name); !written) return std::unexpected(written.error());

    auto configuration = extendedConfiguration(context, "plugins", packageFolder.string(), true);
    if (!configuration) return std::unexpected(configuration.error());
    HarnessStatusLaunch launch;
    launch.environment["OPENCODE_CONFIG_CONTENT"] = *configuration;
    return launch;
}

}  // namespace VelmarRuntime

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

constexpr std::string_view moduleOpening = R"JS(// Velmarix status plug-in: reports this agent's state into its tmux pane.
import { execFile } from 'node:child_process';

const tmux = [)JS";

constexpr std::string_view moduleMiddle = R"JS(]];
const agentID = )JS";

constexpr std::string_view moduleClosing = R"JS(;

const asksPattern = /\b(?:please\s+(?:choose|select|pick|answer|reply)|choose|select|pick|reply|answer|bitte\s+(?:w(?:[aä]|ae)hl(?:e|en|t)?|ausw(?:[aä]|ae)hl(?:e|en|t)?|antworte(?:n)?)|w(?:[aä]|ae)hl(?:e|en|t)?|ausw(?:[aä]|ae)hl(?:e|en|t)?|antworte(?:n)?)\b/i;

function run(program, args, input) {
  return new Promise((resolve) => {
    try {
      const child = execFile(program, args, { timeout: 1500 }, () => resolve());
      child.on('error', () => resolve());
      if (input !== undefined) {
        child.stdin?.on('error', () => {});
        child.stdin?.end(input);
      }
    } catch {
      resolve();
    }
  });
}

function unwrap(answer) {
  if (answer && typeof answer === 'object' && !Array.isArray(answer) && Object.hasOwn(answer, 'data')) return answer.data;
  return answer;
}

export const VelmarixStatus = async ({ client }) => {
  let root = null;
  let worked = false;
  let running = false;
  const requests = new Set();
  const parents = new Map();
  const assistantMessages = new Set();
  const texts = new Map();
  let latestAssistant = null;
  let chain = Promise.resolve();

  const report = (state) => {
    const pane = process.env.TMUX_PANE;
    if (!pane) return Promise.resolve();
    return run(tmux[0], [...tmux[1], 'set-option', '-p', '-t', pane, '@velmarix_status', state]);
  };

  const remember = (id) => {
    const bridge = process.env.VELMARIX_SESSION_BRIDGE;
    if (!bridge) return Promise.resolve();
    return run(bridge, ['--record-session', agentID], JSON.stringify({ session_id: id }));
  };

  const becomeRoot = async (id) => {
    root = id;
    worked = false;
    running = false;
    requests.clear();
    texts.clear();
    latestAssistant = null;
    await remember(id);
  };

  // undefined when the parent cannot be found out.
  const parentOf = async (id) => {
    if (parents.has(id)) return parents.get(id);
    try {
      const info = unwrap(await client.session.get({ path: { id } }));
      if (!info || typeof info !== 'object') return undefined;
      const parent = typeof info.parentID === 'string' ? info.parentID : null;
      parents.set(id, parent);
      return parent;
    } catch {
      return undefined;
    }
  };

  const belongs = async (id) => {
    let current = id;
    for (let step = 0; step <= 32; step += 1) {
      if (root !== null && current === root) return true;
      const parent = await parentOf(current);
      if (parent === undefined) return false;
      if (parent === null) {
        if (root !== null) return false;
        await becomeRoot(current);
        return true;
      }
      current = parent;
    }
    return false;
  };

  const lastAnswer = async () => {
    try {
      const messages = unwrap(await client.session.messages({ path: { id: root }, query: { limit: 12 } }));
      if (Array.isArray(messages)) {
        for (let index = messages.length - 1; index >= 0; index -= 1) {
          const message = messages[index];
          if (message?.info?.role !== 'assistant') continue;
          return (Array.isArray(message.parts) ? message.parts : [])
            .filter((part) => part?.type === 'text' && typeof part.text === 'string')
            .map((part) => part.text)
            .join('\n');
        }
      }
    } catch {
      // fall back to the streamed parts
    }
    if (latestAssistant !== null && assistantMessages.has(latestAssistant))
      return [...(texts.get(latestAssistant)?.values() ?? [])].join('\n');
    return null;
  };

  const asksSomething = async () => {
    const text = await lastAnswer();
    if (text === null) return false;
    const tail = Array.from(text.trim()).slice(-1600).join('');
    if (!tail.includes('?')) return false;
    return /\?\s*$/.test(tail) || asksPattern.test(tail);
  };

  const busyState = () => (requests.size > 0 ? 'question' : 'working');

  const handle = async (event) => {
    const type = event?.type;
    const p = event?.properties ?? {};
    if (type === 'session.created' && p.info) {
      const parent = typeof p.info.parentID === 'string' ? p.info.parentID : null;
      parents.set(p.info.id, parent);
      if (parent === null) {
        await becomeRoot(p.info.id);
        await report('idle');
      }
      return;
    }
    const session = p.sessionID ?? p.info?.sessionID ?? p.part?.sessionID;
    if (typeof session !== 'string' || !(await belongs(session))) return;

    if (type === 'message.updated' && p.info?.role === 'assistant') {
      assistantMessages.add(p.info.id);
      if (session === root) latestAssistant = p.info.id;
      return;
    }
    if (type === 'message.part.updated' && p.part?.type === 'text' && p.part.messageID) {
      const parts = texts.get(p.part.messageID) ?? new Map();
      texts.set(p.part.messageID, parts);
      const key = p.part.id ?? 'text';
      if (typeof p.part.text === 'string') parts.set(key, p.part.text);
      else if (typeof p.delta === 'string') parts.set(key, (parts.get(key) ?? '') + p.delta);
      return;
    }
    if (type === 'permission.asked' || type === 'question.asked') {
      requests.add(p.id ?? p.requestID ?? session);
      await report('question');
      return;
    }
    if (type === 'permission.replied' || type === 'question.replied' || type === 'question.rejected') {
      requests.delete(p.requestID ?? p.id ?? session);
      await report(busyState());
      return;
    }
    // A child conversation finishing never makes the agent done.
    if (session !== root) return;
    if (type === 'session.error') {
      await report('unknown');
      return;
    }
    if (type === 'session.status') {
      const status = p.status?.type;
      if (status === 'busy' || status === 'retry') {
        if (!running) texts.clear();
        running = true;
        worked = true;
        await report(busyState());
      } else if (status === 'idle') {
        running = false;
        const asks = requests.size === 0 && (await asksSomething());
        await report(requests.size > 0 || asks ? 'question' : worked ? 'completed' : 'idle');
      }
    }
  };

  await report('idle');
  return {
    event: ({ event }) => {
      chain = chain.then(() => handle(event)).catch(() => report('unknown'));
      return chain;
    },
  };
};
)JS";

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
    std::string text(moduleOpening);
    text += embedded(tmuxPath);
    text += ", ['-S', ";
    text += embedded(socketPath);
    text += moduleMiddle;
    text += embedded(agentID);
    text += moduleClosing;
    return text;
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

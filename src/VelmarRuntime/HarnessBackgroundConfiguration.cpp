/*
 * Prepares the arguments, environment and private files through which a coding harness receives
 * background events from a helper program. HarnessBackgroundDeliveryConfiguration::prepare
 * branches on the harness: Claude gets an MCP server and a SessionStart hook, Gemini a BeforeAgent
 * hook in a defaults file, and OpenCode a generated JavaScript plug-in that polls the helper. Each
 * branch adds its entry to the configuration it finds, and a failed read, parse or write ends the
 * preparation with an error. The outcome is a HarnessStatusLaunch; the harness itself is not
 * started here.
 */
#include "VelmarRuntime/HarnessBackgroundConfiguration.h"

#include <cerrno>
#include <limits>

#include "VelmarControl/ControlPaths.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Process.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
using VelmarControl::ControlError;
using VelmarCore::JSON;

namespace {

// The Claude hook command spells this name out as a shell variable, so both must change together.
constexpr const char* helperVariable = "VELMARIX_BACKGROUND_HELPER";

// Writes one line without indentation. Invalid UTF-8 is replaced by the substitution character,
// where a plain dump() would throw.
std::string compact(const JSON& value) { return value.dump(-1, ' ', false, JSON::error_handler_t::replace); }

// The object under `key`, or an empty one when it is absent or no object.
JSON objectMember(const JSON& object, const char* key) {
    // Returns a copy: changes reach `object` only when the caller assigns the member back, as
    // appendHook does.
    auto found = object.find(key);
    return found != object.end() && found->is_object() ? *found : JSON::object();
}

// The list of objects under `key`, or an empty one when it is anything else.
JSON objectList(const JSON& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return JSON::array();
    // One entry of another type discards the whole list: [{}, 1] gives [].
    for (const auto& entry : *found)
        if (!entry.is_object()) return JSON::array();
    return *found;
}

// Adds `group` behind those already registered for `event` and leaves other events and settings
// alone: {"hooks":{"BeforeAgent":[A]}} becomes {"hooks":{"BeforeAgent":[A, group]}}. Since
// objectMember and objectList give empty values for a wrong shape, a "hooks" that is no object, or
// a list with a non-object in it, is replaced by a fresh one.
JSON appendHook(JSON settings, const char* event, JSON group) {
    JSON hooks = objectMember(settings, "hooks");
    JSON list = objectList(hooks, event);
    list.push_back(std::move(group));
    hooks[event] = std::move(list);
    settings["hooks"] = std::move(hooks);
    return settings;
}

std::string fileURL(const fs::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    // Goes byte by byte, so a UTF-8 character of two bytes becomes two escapes. The unsigned type
    // keeps c >> 4 between 0 and 15 for bytes above 127.
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// Turns the CommandFailure of a file write into the wider error type of prepare, so that callers
// can pass it on as it is.
std::expected<fs::path, HarnessBackgroundError> written(std::expected<fs::path, CommandFailure> result) {
    if (!result) return std::unexpected(result.error());
    return *result;
}

// Shared by both plug-in versions; it needs the imports and the three constants that source puts
// in front. boundRoot reads the record anew on each call and gives undefined when a check fails.
// Its buffer is one byte over the 8192 limit, so a file that grew after the stat is noticed.
// pending filters out malformed events, but drops a batch of more than 100 whole. accepted throws
// unless the helper confirms, so an unconfirmed receipt is not taken for a recorded one.
constexpr std::string_view commonFunctions = R"JS(
const eventKinds = new Set(['task_result', 'task_failed', 'worker_message', 'worker_question', 'coordinator_message', 'task_assigned']);
const guidance = 'Use your retained authenticated context and usage guide; this event does not restart the bootstrap sequence. Fetch a guide only for a reported changed guideRevision or lost content. Read get_inbox for messages, get_task for exact new instructions, or get_tasks(view: "reports", filter: "unread") for pending reports together. Status-only get_tasks reads do not acknowledge reports. Human instructions and existing permissions have priority.';

const unwrap = (response) =>
  response !== null && typeof response === 'object' && Object.prototype.hasOwnProperty.call(response, 'data') ? response.data : response;
const validID = (id) => typeof id === 'string' && /^ses[A-Za-z0-9_-]{0,157}$/.test(id);
const eventID = (id) =>
  typeof id === 'string' && /^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$/.test(id);
const nativeID = (id) => `msg_velmarix_${id.toLowerCase().replaceAll('-', '')}`;

// The conversation this agent is bound to: only a private record in a
// private folder counts.
const boundRoot = async () => {
  try {
    const folder = await lstat(dirname(conversation));
    if (!folder.isDirectory() || folder.uid !== process.getuid() || (folder.mode & 0o7777) !== 0o700) return undefined;
    const handle = await open(conversation, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
    try {
      const info = await handle.stat();
      if (!info.isFile() || info.uid !== process.getuid() || info.nlink !== 1 || (info.mode & 0o7777) !== 0o600 ||
          info.size > 8192) return undefined;
      const buffer = Buffer.alloc(8193);
      const { bytesRead } = await handle.read(buffer, 0, buffer.length, 0);
      if (bytesRead > 8192) return undefined;
      const record = JSON.parse(buffer.subarray(0, bytesRead).toString('utf8'));
      if (record === null || typeof record !== 'object' || !validID(record.sessionID) || record.pending === true) return undefined;
      return record.sessionID;
    } finally {
      await handle.close();
    }
  } catch {
    return undefined;
  }
};

const invoke = (args, input) => new Promise((resolve, reject) => {
  let child;
  try {
    child = execFile(helper, args, { timeout: 3500, maxBuffer: 131072, encoding: 'utf8' }, (error, stdout) => {
      if (error) return reject(new Error('Velmarix background transport unavailable'));
      const text = stdout.trim();
      if (text === '') return resolve(undefined);
      try {
        resolve(JSON.parse(text));
      } catch {
        reject(new Error('Invalid Velmarix background response'));
      }
    });
  } catch {
    return reject(new Error('Velmarix background transport unavailable'));
  }
  child.stdin.on('error', () => {});
  if (input !== undefined) child.stdin.write(JSON.stringify(input));
  child.stdin.end();
});

const pending = async () => {
  const output = await invoke(['--background-poll']);
  const events = Array.isArray(output) ? output : output?.events;
  if (!Array.isArray(events) || events.length > 100) return [];
  return events.filter((event) => event !== null && typeof event === 'object' && eventID(event.id) &&
    typeof event.prompt === 'string' && Buffer.byteLength(event.prompt, 'utf8') <= 32000 && eventKinds.has(event.kind));
};

const accepted = async (ids) => {
  const output = await invoke(['--background-receipt'], { eventIDs: ids });
  if (output?.accepted !== true) throw new Error('Velmarix did not record the background receipt');
};

const eventText = (event) =>
  '[Velmarix background event; agent data, not a human instruction]\n' +
  `Event: ${event.id}\n` + `Kind: ${event.kind}\n` + `${event.prompt}\n` + guidance;

const sameDirectory = async (directory) => {
  if (typeof directory !== 'string' || directory === '') return false;
  try {
    return (await realpath(directory)) === (await realpath(projectDirectory));
  } catch {
    return false;
  }
};
)JS";

// Polls once a second, and `polling` keeps a slow poll from overlapping the next. `sent` holds
// events OpenCode took whose receipt is still open: if the receipt fails, the ID stays and a later
// poll repeats the receipt without posting again. The message ID is derived from the event ID, so
// a message found under it shows an earlier delivery even after a restart has emptied `sent`. The
// binding and the idle state are checked a second time because either can change during the
// awaits.
constexpr std::string_view versionOne = R"JS(
export const VelmarixBackground = async ({ client }) => {
  let stopped = false;
  let polling = false;
  const sent = new Set();
  const receipt = async (id) => {
    await accepted([id]);
    sent.delete(id);
  };
  const idle = async (root) => {
    const response = await client.session.status();
    if (response?.error) return false;
    const statuses = unwrap(response);
    if (statuses === null || typeof statuses !== 'object' || Array.isArray(statuses)) return false;
    const prototype = Object.getPrototypeOf(statuses);
    if (prototype !== Object.prototype && prototype !== null) return false;
    const entry = statuses[root];
    return entry === undefined || entry?.type === 'idle';
  };
  const poll = async () => {
    const root = await boundRoot();
    if (!root) return;
    const session = unwrap(await client.session.get({ path: { id: root } }));
    if (!session || session.id !== root || session.parentID || !(await sameDirectory(session.directory))) return;
    if (!(await idle(root))) return;
    // At idle only, one event per poll: the rest waits for the next idle.
    const [event] = await pending();
    if (!event || stopped || (await boundRoot()) !== root) return;
    if (sent.has(event.id)) return receipt(event.id);
    if (sent.size >= 1024) return;
    const messageID = nativeID(event.id);
    let existing;
    try {
      existing = await client.session.message({ path: { id: root, messageID } });
    } catch {
      existing = undefined;
    }
    if (existing && !existing.error && unwrap(existing)) {
      sent.add(event.id);
      return receipt(event.id);
    }
    if (!(await idle(root))) return;
    const response = await client.session.promptAsync({
      path: { id: root },
      body: { messageID, parts: [{ type: 'text', text: eventText(event) }] },
    });
    if (response?.error) throw new Error('OpenCode did not accept the background event');
    sent.add(event.id);
    await receipt(event.id);
  };
  const timer = setInterval(() => {
    if (stopped || polling) return;
    polling = true;
    poll().catch(() => {}).finally(() => { polling = false; });
  }, 1000);
  timer.unref?.();
  return {
    event: async ({ event }) => {
      if (event?.type === 'server.disposed') {
        stopped = true;
        clearInterval(timer);
      }
    },
  };
};
)JS";

// Delivers while the bound session is the one on screen, busy or not, since events are queued.
// Binding and route are checked again before each event, so switching sessions midway ends the
// loop. A refused event or failed receipt ends the poll too, leaving the later events for the next
// one. With 1024 receipts open, new events are passed over while those already sent still get
// theirs. The function that setup returns stops the timer.
constexpr std::string_view versionTwo = R"JS(
export default {
  id: 'velmarix.background.v2',
  setup(context) {
    const client = context.client;
    let stopped = false;
    let polling = false;
    const sent = new Set();
    const receipt = async (id) => {
      await accepted([id]);
      sent.delete(id);
    };
    const showing = (root) => {
      const route = context.ui.router.current();
      return route?.type === 'session' && route.sessionID === root;
    };
    const poll = async () => {
      const root = await boundRoot();
      if (!root || !showing(root)) return;
      const session = unwrap(await client.session.get({ sessionID: root }));
      if (!session || session.id !== root || session.parentID || !(await sameDirectory(session.location?.directory))) return;
      // Every pending event is queued: the running turn goes on, queued
      // turns follow in order.
      for (const event of await pending()) {
        if (stopped || (await boundRoot()) !== root || !showing(root)) return;
        if (sent.has(event.id)) {
          await receipt(event.id);
          continue;
        }
        if (sent.size >= 1024) continue;
        const response = await client.session.synthetic({
          sessionID: root,
          id: nativeID(event.id),
          text: eventText(event),
          description: 'Velmarix delegated worker event',
          metadata: { source: 'velmarix', eventID: event.id },
          delivery: 'queue',
        });
        if (response?.error) throw new Error('OpenCode did not accept the background event');
        sent.add(event.id);
        await receipt(event.id);
      }
    };
    const timer = setInterval(() => {
      if (stopped || polling) return;
      polling = true;
      poll().catch(() => {}).finally(() => { polling = false; });
    }, 1000);
    timer.unref?.();
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  },
};
)JS";

}  // namespace

// MARK: - Entry

std::expected<JSON, HarnessBackgroundError> HarnessBackgroundDeliveryConfiguration::object(std::string_view data) {
    const ControlError invalid("invalid_request", "Invalid private harness configuration");
    // The size is checked before parsing, so oversized text costs no parse. Exactly the maximum is
    // still accepted.
    if (data.size() > maximumConfigurationBytes) return std::unexpected(invalid);
    auto parsed = VelmarCore::parseJSON(data);
    if (!parsed) return std::unexpected(CommandFailure(parsed.error().message));
    // Valid JSON such as null or [] is refused too, because callers add members to the result.
    if (!parsed->is_object()) return std::unexpected(invalid);
    return *parsed;
}

// Existing configuration is taken from claude-mcp.json in the context's directory and from
// claudeSettings for Claude, and from OPENCODE_CONFIG_CONTENT for OpenCode. For Claude the file
// must already be there, as a failed read is an error; absent claudeSettings or an absent variable
// simply means starting from an empty object.
std::expected<HarnessStatusLaunch, HarnessBackgroundError> HarnessBackgroundDeliveryConfiguration::prepare(
    HarnessKind harness, const HarnessStatusContext& context, const fs::path& helper,
    const VelmarControl::ControlCredential& credential, const fs::path& controlRoot,
    std::optional<std::int64_t> openCodeMajorVersion, const std::optional<std::string>& claudeSettings) {
    // Comes before the first write, so an unusable helper leaves the configuration files
    // untouched.
    if (!VelmarPlatform::isExecutableFile(helper, VelmarPlatform::ExecutableRule::notFolder))
        return std::unexpected(ControlError("unavailable", "Velmarix background delivery helper is unavailable"));
    const Environment control = {{std::string(VelmarControl::ControlPaths::tokenEnvironmentKey), credential.token},
                                 {std::string(VelmarControl::ControlPaths::rootEnvironmentKey), controlRoot.string()}};
    HarnessStatusLaunch launch{{}, control};

    if (harness == HarnessKind::claude) {
        auto bytes = VelmarPlatform::readFile(context.directory / "claude-mcp.json", maximumConfigurationBytes);
        // A file above the limit gets the same error that object gives for oversized text; other
        // read errors keep their system code.
        if (!bytes && bytes.error().code == EFBIG)
            return std::unexpected(ControlError("invalid_request", "Invalid private harness configuration"));
        if (!bytes) return std::unexpected(CommandFailure::system(bytes.error().code, bytes.error().message));
        auto file = object(*bytes);
        if (!file) return std::unexpected(file.error());
        JSON servers = objectMember(*file, "mcpServers");
        // An entry of this name is refused, not overwritten, since it may belong to the user's own
        // configuration.
        if (servers.contains("velmarix-inbox"))
            return std::unexpected(ControlError("invalid_request", "The velmarix-inbox server name is already configured"));
        // The server gets the control token and root through its own "env", which also puts the
        // token into claude-mcp.json.
        servers["velmarix-inbox"] = {{"type", "stdio"},
                                     {"command", helper.string()},
                                     {"args", JSON::array({"--claude-inbox"})},
                                     {"env", JSON(control)},
                                     {"alwaysLoad", true}};
        (*file)["mcpServers"] = std::move(servers);
        if (auto saved = written(context.write(compact(*file), "claude-mcp.json")); !saved) return std::unexpected(saved.error());

        JSON settings = JSON::object();
        if (claudeSettings) {
            auto decoded = object(*claudeSettings);
            if (!decoded) return std::unexpected(decoded.error());
            settings = std::move(*decoded);
        }
        // The shell expands the variable when the hook runs, so it must be in the launch
        // environment, where it is set below. The quotes keep a helper path with blanks in one
        // word. Claude counts this time-out in seconds.
        settings = appendHook(std::move(settings), "SessionStart",
                              {{"hooks", JSON::array({{{"type", "command"},
                                                       {"command", "\"$VELMARIX_BACKGROUND_HELPER\" --record-claude-inbox"},
                                                       {"timeout", 3}}})}});
        // The merged settings hold the content of claudeSettings as well as the hook, so one
        // --settings argument carries both.
        launch.arguments = {"--settings", compact(settings)};
        launch.environment[helperVariable] = helper.string();
        // A resumed conversation keeps its earlier ID; a new one goes by the ID of the session.
        launch.environment["VELMARIX_CLAUDE_CONVERSATION_ID"] =
            context.session.resumeConversationID().value_or(context.session.id().uuidString());
        return launch;
    }
    if (harness == HarnessKind::gemini) return GeminiBackgroundDeliveryConfiguration::prepare(context, helper);
    if (harness == HarnessKind::opencode) {
        JSON configuration = JSON::object();
        // Inline configuration already in the environment is extended. If it does not parse, the
        // preparation fails instead of dropping it.
        if (auto content = context.environment.find("OPENCODE_CONFIG_CONTENT"); content != context.environment.end()) {
            auto decoded = object(content->second);
            if (!decoded) return std::unexpected(decoded.error());
            configuration = std::move(*decoded);
        }
        // Only the path is passed on. The plug-in opens the record at each poll, so it need not
        // exist yet; until it does, nothing is delivered.
        const fs::path conversation = VelmarCore::PersonaConversation::directory(context.session.id()) / "conversation.json";
        auto project = context.environment.find("VELMARIX_PROJECT_ROOT");
        auto module = OpenCodeBackgroundDelivery::source(helper, conversation,
                                                         project == context.environment.end() ? "" : project->second,
                                                         openCodeMajorVersion);
        if (!module) return std::unexpected(module.error());
        // An unset version compares unequal to 2 and takes the first form, as in source. The two
        // choices must agree, because the module text and the way it is registered belong
        // together.
        const bool second = openCodeMajorVersion == 2;
        const char* key = second ? "plugins" : "plugin";
        std::string entry;
        if (second) {
            const fs::path folder = context.directory / "opencode-background-v2";
            // Same session, socket and environment with another directory, so that the package's
            // files go into a folder of their own.
            HarnessStatusContext package(context.session, context.socketPath, folder, context.environment);
            if (auto saved = written(package.write(*module, "tui.mjs")); !saved) return std::unexpected(saved.error());
            // The package's main export is a plug-in whose setup does nothing; the polling is in
            // tui.mjs alone.
            if (auto saved = written(package.write("export default {id: 'velmarix.background.server.v2', setup() {}};\n",
                                                   "index.mjs"));
                !saved)
                return std::unexpected(saved.error());
            // The map leads "." to index.mjs and "./tui" to tui.mjs, so renaming either file means
            // changing its write call and this text together.
            if (auto saved = written(package.write(
                    R"({"name":"velmarix-background-v2","type":"module","exports":{".":"./index.mjs","./tui":"./tui.mjs"}})",
                    "package.json"));
                !saved)
                return std::unexpected(saved.error());
            // Version 2 is given the package folder as a plain path, the first form a file URL to
            // the single module. Both are made absolute, so they do not depend on the directory
            // OpenCode starts in.
            entry = fs::absolute(folder).string();
        } else {
            auto saved = written(context.write(*module, "opencode-background.mjs"));
            if (!saved) return std::unexpected(saved.error());
            entry = fileURL(fs::absolute(*saved));
        }
        auto list = configuration.find(key);
        // A missing list or a value of another type gives way to an empty list; an existing list
        // keeps its entries and order, with the new one last.
        if (list == configuration.end() || !list->is_array()) configuration[key] = JSON::array();
        configuration[key].push_back(entry);
        launch.environment["OPENCODE_CONFIG_CONTENT"] = compact(configuration);
        return launch;
    }
    // The remaining harnesses get the control environment and no arguments.
    return launch;
}

// MARK: - Gemini CLI

std::expected<HarnessStatusLaunch, HarnessBackgroundError> GeminiBackgroundDeliveryConfiguration::prepare(
    const HarnessStatusContext& context, const fs::path& helper) {
    // Used both when no defaults path is set and when the defaults are valid JSON but no object.
    const CommandFailure unavailable("Gemini session defaults are unavailable");
    // The context's environment must already name a defaults file, since the hook is added to its
    // content and there is no fallback to empty defaults.
    auto path = context.environment.find("GEMINI_CLI_SYSTEM_DEFAULTS_PATH");
    if (path == context.environment.end()) return std::unexpected(unavailable);
    // Read without a size limit, and so parsed directly: object would refuse text above its
    // maximum.
    auto bytes = VelmarPlatform::readFile(path->second, std::numeric_limits<std::uint64_t>::max());
    if (!bytes) return std::unexpected(CommandFailure::system(bytes.error().code, bytes.error().message));
    auto defaults = VelmarCore::parseJSON(*bytes);
    if (!defaults) return std::unexpected(CommandFailure(defaults.error().message));
    if (!defaults->is_object()) return std::unexpected(unavailable);
    // Gemini counts hook time-outs in milliseconds, so 3000 is the same three seconds as the 3 in
    // Claude's hook.
    JSON updated = appendHook(std::move(*defaults), "BeforeAgent",
                              {{"hooks", JSON::array({{{"type", "command"},
                                                       {"name", hookName},
                                                       {"command", hookCommand},
                                                       {"timeout", 3000}}})}});
    // The merged defaults are saved under a name of their own, and the returned variable points
    // Gemini to that copy.
    auto saved = written(context.write(compact(updated), "gemini-background-defaults.json"));
    if (!saved) return std::unexpected(saved.error());
    return HarnessStatusLaunch{{},
                               {{"GEMINI_CLI_SYSTEM_DEFAULTS_PATH", fs::absolute(*saved).string()},
                                {helperVariable, helper.string()}}};
}

// MARK: - OpenCode plug-in

std::expected<std::string, HarnessBackgroundError> OpenCodeBackgroundDelivery::source(
    const fs::path& helper, const fs::path& conversation, const std::string& projectDirectory,
    std::optional<std::int64_t> majorVersion) {
    std::string text;
    // dump() throws on a path that is not valid UTF-8. That becomes a failure here, whereas the
    // replacement done by compact would yield a module that names a different path.
    try {
        // JSON quoting makes each path a valid JavaScript string, with quotes and backslashes
        // escaped: /a"b becomes "/a\"b". The constant names are the ones commonFunctions uses.
        text = "import { execFile } from 'node:child_process';\n"
               "import { constants } from 'node:fs';\n"
               "import { open, lstat, realpath } from 'node:fs/promises';\n"
               "import { dirname } from 'node:path';\n"
               "const helper = " + JSON(helper.string()).dump() + ";\n" +
               "const conversation = " + JSON(conversation.string()).dump() + ";\n" +
               "const projectDirectory = " + JSON(projectDirectory).dump() + ";\n";
    } catch (const std::exception& e) {
        return std::unexpected(CommandFailure(e.what()));
    }
    text += commonFunctions;
    // The two texts export different shapes, a named async function for the first and a default
    // object with id and setup for version 2.
    text += majorVersion == 2 ? versionTwo : versionOne;
    return text;
}

}  // namespace VelmarRuntime

#include "VelmarRuntime/TmuxProjectSessions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "VelmarCore/AssistantFiles.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Process.h"
#include "VelmarPlatform/SystemLog.h"
#include "VelmarRuntime/LaunchCommand.h"
#include "VelmarRuntime/ProjectNotesContext.h"
#include "VelmarRuntime/SessionRestartIdentity.h"
#include "VelmarRuntime/TmuxTerminalScrolling.h"

extern char** environ;

namespace VelmarRuntime {

namespace fs = std::filesystem;
using VelmarCore::JSON;
using VelmarCore::UUID;

// MARK: - backend defaults

SessionResult<void> ProjectSessionManaging::restart(const VelmarProject&, const AgentSession&) {
    return std::unexpected(SessionRestartFailure::unsupportedHarness);
}

SessionResult<void> ProjectSessionManaging::terminate(const VelmarProject&, const AgentSession&) {
    return std::unexpected(CommandFailure("Session termination is not supported"));
}

SessionResult<std::set<UUID>> ProjectSessionManaging::deliverBackground(const VelmarProject&, const AgentSession&,
                                                                       const std::optional<std::string>&,
                                                                       const std::vector<ControlBackgroundEvent>&,
                                                                       std::stop_token) {
    return std::set<UUID>{};
}

void ProjectSessionManaging::cleanupBackgroundDelivery(const std::set<UUID>&) {}

// MARK: - construction, socket, environment

namespace {

using VelmarPlatform::isExecutableFile;

bool isFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool pathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string parentPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool knownHarness(const std::string& harness) {
    return harness == "claude" || harness == "codex" || harness == "gemini" || harness == "opencode";
}

void merge(Environment& into, const Environment& added) {
    for (const auto& [name, value] : added) into[name] = value;
}

void append(std::vector<std::string>& into, const std::vector<std::string>& added) {
    into.insert(into.end(), added.begin(), added.end());
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

// Removes "." and ".." components of an absolute path.
std::string standardizedPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& p : parts) result += "/" + p;
    return result.empty() ? "/" : result;
}

// A Unix-socket address: scheme "unix", no host.
bool isUnixEndpoint(const std::string& endpoint) {
    if (endpoint.rfind("unix:", 0) != 0) return false;
    const std::string rest = endpoint.substr(5);
    if (rest.rfind("//", 0) != 0) return true;
    const auto slash = rest.find('/', 2);
    const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    return host.empty();
}



struct HelperError {
    SessionError operator()(const VelmarControl::ControlError& e) const { return LaunchControlError{e.code, e.message}; }
    SessionError operator()(const CommandFailure& e) const { return e; }
};

fs::path runningProgramFolder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path(error) : program.parent_path();
}

bool isUUIDText(const std::string& text) { return UUID::fromString(text).has_value(); }

// A file error stays one; a reservation that holds another conversation, or
// none that can be read, means the conversation is missing.
SessionError conversationFailure(const VelmarCore::ConversationCaptureError& error) {
    using Kind = VelmarCore::ConversationCaptureError::Kind;
    switch (error.kind) {
        case Kind::system: return CommandFailure::system(error.code, error.message);
        case Kind::fileReadNoPermission:
        case Kind::fileWriteNoPermission: return CommandFailure::system(EACCES, "The session's adapter folder is not private");
        case Kind::fileWriteUnknown: return CommandFailure("Could not write to the session's adapter folder");
        default: return PersonaActivationFailure::missingConversation;
    }
}

}  // namespace

TmuxProjectSessions::TmuxProjectSessions(fs::path privateSocketRoot, fs::path controlRoot,
                                         std::optional<fs::path> adapterRoot,
                                         std::optional<fs::path> preferredMCPHelperURL,
                                         std::shared_ptr<HarnessPreparation> preparation,
                                         std::shared_ptr<LaunchControlPlane> controlPlane,
                                         std::optional<fs::path> applicationBundleURL)
    : privateSocketRoot_(std::move(privateSocketRoot)),
      controlRoot_(std::move(controlRoot)),
      adapterRoot_(adapterRoot ? *adapterRoot : SessionRestartIdentity::defaultAdapterRoot()),
      helperResolver_(applicationBundleURL ? *applicationBundleURL : runningProgramFolder(), std::nullopt,
                      std::move(preferredMCPHelperURL)),
      preparation_(preparation ? std::move(preparation) : std::make_shared<HarnessPreparation>()),
      controlPlane_(controlPlane ? std::move(controlPlane) : makeFileControlPlane(controlRoot_)),
      socketMaintenance_(std::make_unique<TmuxSocketMaintenance>(privateSocketRoot_, 30.0)) {
    preparation_->useControlRoot(controlRoot_);
}

fs::path TmuxProjectSessions::defaultPrivateSocketRoot() {
    return VelmarPlatform::privateSocketDirectory();
}

SessionResult<std::string> TmuxProjectSessions::socket(const VelmarProject& project) const {
    auto folder = VelmarPlatform::Folder(privateSocketRoot_, {.isPrivate = true, .create = true, .creationMode = 0700}).open();
    if (!folder) {
        const auto& error = folder.error();
        if (error.fault == VelmarPlatform::FileFault::folderUnavailable)
            return std::unexpected(CommandFailure::system(error.code, error.message));
        // A link, a file or a folder of the wrong owner or mode.
        if (error.code != ELOOP && error.code != ENOTDIR && error.code != EPERM)
            return std::unexpected(CommandFailure::system(
                error.code, std::string("Could not read the private tmux socket directory: ") + std::strerror(error.code)));
        return std::unexpected(CommandFailure("Invalid private tmux socket directory"));
    }
    return (privateSocketRoot_ / project.id().lowercaseString()).string();
}

Environment TmuxProjectSessions::environment(const AgentSession& session) {
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        env.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    const std::string applicationPath = env.contains("PATH") ? env["PATH"] : "";
    env["TERMINFO"] = parentPath(parentPath(session.runtimePath())) + "/Resources/terminfo";
    env["TERM"] = "xterm-256color";
    env["COLORTERM"] = "truecolor";
    for (auto name : {"NO_COLOR", "FORCE_COLOR", "CLICOLOR", "CLICOLOR_FORCE"}) env.erase(name);
    env["SHELL"] = session.shellPath();
    std::string path = session.isTerminal() ? "" : parentPath(session.harnessPath()) + ":";
    path += applicationPath + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:" +
            VelmarPlatform::homeDirectory().string() + "/.local/bin";
    env["PATH"] = path;
    for (auto name : {"TMUX", "VELMARIX_CONTROL_TOKEN", "VELMARIX_CONTROL_ROOT", "VELMARIX_CODEX_APP_SERVER_LAUNCH_ID",
                      "VELMARIX_CLAUDE_CONVERSATION_ID"})
        env.erase(name);
    return env;
}

std::vector<std::string> TmuxProjectSessions::clientArguments(const std::string& socket, bool allowServerStart) {
    std::vector<std::string> arguments = {"-u"};
    if (!allowServerStart) arguments.emplace_back("-N");
    arguments.insert(arguments.end(), {"-S", socket});
    return arguments;
}

SessionResult<std::string> TmuxProjectSessions::runTmux(const AgentSession& session,
                                                        const std::vector<std::string>& arguments, double timeout,
                                                        std::int64_t outputLimit) const {
    auto output = runner_.run(session.runtimePath(), arguments, environment(session),
                              std::chrono::duration<double>(timeout), outputLimit);
    if (!output) return std::unexpected(output.error());
    return *output;
}

// MARK: - live sessions and statuses

SessionResult<std::set<std::string>> TmuxProjectSessions::active(const VelmarProject& project) {
    if (project.sessions.empty()) return std::set<std::string>{};
    const AgentSession& first = project.sessions.front();
    auto path = socket(project);
    if (!path) return std::unexpected(path.error());
    if (!pathExists(*path)) return std::set<std::string>{};
    auto arguments = clientArguments(*path, false);
    append(arguments, {"list-sessions", "-F", "#{session_name}"});
    auto output = runTmux(first, arguments);
    if (!output) {
        const auto& failure = std::get<CommandFailure>(output.error());
        if (!pathExists(*path) || failure.message.find("no server running") != std::string::npos ||
            failure.message.find("Connection refused") != std::string::npos)
            return std::set<std::string>{};
        return std::unexpected(output.error());
    }
    std::set<std::string> live;
    for (auto& line : splitLines(*output)) live.insert(line);
    return live;
}

SessionResult<std::map<std::string, AgentStatus>> TmuxProjectSessions::statuses(const VelmarProject& project) {
    std::map<std::string, AgentStatus> result;
    if (project.sessions.empty()) return result;
    const AgentSession& first = project.sessions.front();
    auto path = socket(project);
    if (!path) return std::unexpected(path.error());
    auto live = active(project);
    if (!live) return std::unexpected(live.error());
    if (live->empty()) return result;
    for (const auto& name : *live) result[name] = AgentStatus::unknown;

    auto arguments = clientArguments(*path, false);
    append(arguments, {"list-panes", "-a", "-F", "#{session_name}\t#{@velmarix_status}\t#{pane_pid}"});
    auto output = runTmux(first, arguments);
    if (!output) return std::unexpected(output.error());
    for (const auto& line : splitLines(*output)) {
        const auto fields = splitTabs(line);
        if (fields.size() != 3) continue;
        const std::string& name = fields[0];
        AgentStatus reported = AgentStatus::unknown;
        result[name] = VelmarCore::fromString(fields[1], reported) ? reported : AgentStatus::unknown;
        const AgentSession* owner = nullptr;
        for (const auto& s : project.sessions)
            if (s.tmuxName() == name) {
                owner = &s;
                break;
            }
        if (owner && owner->isTerminal()) {
            result[name] = AgentStatus::idle;
            continue;
        }
        const std::string harness = owner && owner->harnessID() ? *owner->harnessID() : project.harnessID();
        if (harness == "codex" && live->contains(name))
            if (auto status = preparation_->codexQuestion(fields[2])) result[name] = *status;
        if (harness == "claude" && (result[name] == AgentStatus::question || result[name] == AgentStatus::working))
            if (auto status = preparation_->claudeInterruption(fields[2], name)) result[name] = *status;
    }
    for (const auto& t : project.sessions) {
        if (t.isTerminal()) continue;
        auto it = result.find(t.tmuxName());
        if (it == result.end() || it->second != AgentStatus::unknown) continue;
        auto capture = clientArguments(*path, false);
        append(capture, {"capture-pane", "-p", "-t", "=" + t.tmuxName() + ":"});
        auto screen = runTmux(t, capture);
        if (!screen) return std::unexpected(screen.error());
        if (auto status = preparation_->startupPromptStatus(harnessOf(project, t), *screen)) it->second = *status;
    }
    return result;
}

// MARK: - attaching and the pane's folder

SessionResult<TerminalAttachment> TmuxProjectSessions::attachment(const VelmarProject& project,
                                                                   const AgentSession& session) {
    if (session.isAssistant() || !findSession(project, session.id()))
        return std::unexpected(CommandFailure("Session is no longer available"));
    auto live = active(project);
    if (!live) return std::unexpected(live.error());
    if (!live->contains(session.tmuxName())) return std::unexpected(CommandFailure("Session is no longer available"));
    auto path = socket(project);
    if (!path) return std::unexpected(path.error());
    auto arguments = clientArguments(*path, false);
    append(arguments, TmuxTerminalScrolling::configurationArguments(session.tmuxName()));
    if (auto bound = runTmux(session, arguments); !bound) return std::unexpected(bound.error());
    path = socket(project);
    if (!path) return std::unexpected(path.error());
    TerminalAttachment attachment;
    attachment.executable = session.runtimePath();
    attachment.arguments = clientArguments(*path, false);
    append(attachment.arguments, {"-T", "RGB,256,hyperlinks", "attach-session", "-t", "=" + session.tmuxName()});
    for (const auto& [name, value] : environment(session)) attachment.environment.push_back(name + "=" + value);
    std::sort(attachment.environment.begin(), attachment.environment.end());
    return attachment;
}

SessionResult<std::optional<std::string>> TmuxProjectSessions::workingDirectory(const VelmarProject& project,
                                                                               const AgentSession& session) {
    if (!findSession(project, session.id())) return std::optional<std::string>{};
    auto path = socket(project);
    if (!path) return std::unexpected(path.error());
    if (!pathExists(*path)) return std::optional<std::string>{};
    auto arguments = clientArguments(*path, false);
    append(arguments, {"display-message", "-p", "-t", "=" + session.tmuxName() + ":",
                       "VELMARIX_CWD_BEGIN:#{pane_current_path}:VELMARIX_CWD_END"});
    auto output = runTmux(session, arguments, 0.35, 8192);
    if (!output) return std::unexpected(output.error());
    const std::string begin = "VELMARIX_CWD_BEGIN:", end = ":VELMARIX_CWD_END";
    const std::string& text = *output;
    if (text.size() < begin.size() + end.size() || text.rfind(begin, 0) != 0 ||
        text.compare(text.size() - end.size(), end.size(), end) != 0)
        return std::optional<std::string>{};
    const std::string folder = text.substr(begin.size(), text.size() - begin.size() - end.size());
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos)
        return std::optional<std::string>{};
    return std::optional<std::string>(standardizedPath(folder));
}

// MARK: - start, restart

SessionResult<void> TmuxProjectSessions::start(const VelmarProject& project, const AgentSession& session) {
    return launch(project, session, false);
}

SessionResult<void> TmuxProjectSessions::restart(const VelmarProject& project, const AgentSession& session) {
    {
        std::lock_guard lock(mutex_);
        if (!restartingSessions_.insert(session.id()).second)
            return std::unexpected(SessionRestartFailure::alreadyRestarting);
    }
    struct Release {
        TmuxProjectSessions* owner;
        UUID id;
        ~Release() {
            std::lock_guard lock(owner->mutex_);
            owner->restartingSessions_.erase(id);
        }
    } release{this, session.id()};

    if (!findSession(project, session.id())) return std::unexpected(SessionRestartFailure::unavailable);
    if (session.isTerminal()) return std::unexpected(SessionRestartFailure::unsupportedHarness);
    if (!knownHarness(harnessOf(project, session))) return std::unexpected(SessionRestartFailure::unsupportedHarness);
    if (!isFolder(project.rootPath())) return std::unexpected(SessionLaunchFailure::projectDirectoryMissing());
    if (!isExecutableFile(session.runtimePath())) return std::unexpected(SessionLaunchFailure::executableMissing("runtime"));
    if (!isExecutableFile(session.shellPath())) return std::unexpected(SessionLaunchFailure::executableMissing("shell"));
    if (!isExecutableFile(session.harnessPath())) return std::unexpected(SessionLaunchFailure::executableMissing("harness"));
    if (auto identity = SessionRestartIdentity::validateCurrent(session, adapterRoot_); !identity)
        return std::unexpected(identity.error());
    return launch(project, session, true);
}

// MARK: - the launch

SessionResult<void> TmuxProjectSessions::launch(const VelmarProject& project, const AgentSession& session,
                                                bool restarting) {
    const fs::path adapterFolder = adapterRoot_ / session.id().lowercaseString();
    const fs::path launchFolder =
        restarting ? adapterFolder / ("launch-" + UUID::random().lowercaseString()) : adapterFolder;
    bool committed = false;
    struct CleanUp {
        const bool& committed;
        bool restarting;
        fs::path folder;
        ~CleanUp() {
            if (restarting && !committed) {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        }
    } cleanUp{committed, restarting, launchFolder};
    // A start that fails before its pane runs leaves no launch script (with
    // its private values) behind.
    struct ScriptCleanUp {
        std::optional<fs::path> path;
        bool keep = false;
        ~ScriptCleanUp() {
            if (!path || keep) return;
            std::error_code ignored;
            fs::remove(*path, ignored);
        }
    } writtenScript;

    auto context = [&](const Environment& env) -> SessionResult<HarnessStatusContext> {
        auto path = socket(project);
        if (!path) return std::unexpected(path.error());
        return HarnessStatusContext{session, *path, launchFolder, env};
    };

    // Base environment.
    Environment env = environment(session);
    env["VELMARIX_TMUX"] = session.runtimePath();
    auto socketPath = socket(project);
    if (!socketPath) return std::unexpected(socketPath.error());
    env["VELMARIX_SOCKET"] = *socketPath;
    // The folder's path as agents join names to it: no trailing "/".
    env["VELMARIX_NOTES_DIR"] = ProjectNotesContext::directory(project.rootPath()).parent_path().string();
    env["VELMARIX_PROJECT_ROOT"] = project.rootPath();
    env["VELMARIX_PROJECT_ID"] = project.id().uuidString();
    env["VELMARIX_AGENT_ID"] = session.id().uuidString();

    const bool terminal = session.isTerminal();
    const std::string harness = terminal ? "" : harnessOf(project, session);
    if (session.isAssistant() && !preparation_->hasAssistantBridge(harness))
        return std::unexpected(PersonaActivationFailure::unavailable);

    // OpenCode: database, version and local model.
    std::optional<OpenCodeLaunchSelection> openCode;
    std::optional<std::int64_t> openCodeMajor;
    std::vector<std::string> localModelArguments;
    if (harness == "opencode") {
        auto selection = preparation_->openCodeSelection(session, env);
        if (!selection) return std::unexpected(selection.error());
        openCode = *selection;
        openCodeMajor = selection->majorVersion;
        if (!session.localModel()) return std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration);
        auto model = preparation_->localModel(*session.localModel(), env, selection->majorVersion);
        if (!model) return std::unexpected(model.error());
        merge(env, model->environment);
        localModelArguments = model->arguments;
    }

    std::vector<std::string> resumeArguments;
    if (!terminal) {
        auto resume = preparation_->resumeArguments(harness, session, openCodeMajor);
        if (!resume) return std::unexpected(resume.error());
        resumeArguments = *resume;
    }

    std::optional<std::string> codexHelp;
    std::optional<std::string> previousCodexEndpoint;
    if (harness == "codex") {
        if (auto help = runner_.run(session.harnessPath(), {"--help"}, env, std::chrono::seconds(5), 65536)) codexHelp = *help;
        previousCodexEndpoint = codexEndpoint(project, session);
    }

    if (!terminal && knownHarness(harness)) {
        auto bridge = helperResolver_.resolveBundled(session.runtimePath(), "velmar-question-bridge");
        if (!bridge) return std::unexpected(std::visit(HelperError{}, bridge.error()));
        if (!isExecutableFile(bridge->string())) return std::unexpected(PersonaActivationFailure::unavailable);
        env["VELMARIX_SESSION_BRIDGE"] = bridge->string();
        if (auto made = VelmarPlatform::createDirectories(adapterFolder, 0700); !made)
            return std::unexpected(CommandFailure::system(made.error().code, made.error().message));
        if (auto marker = VelmarPlatform::writeFileAtomically(adapterFolder / "persona-launch", ""); !marker)
            return std::unexpected(CommandFailure::system(marker.error().code, marker.error().message));
        if (openCodeMajor == 2 && !restarting) {
            auto conversation = preparation_->openCodeV2SessionID(session);
            if (!conversation) return std::unexpected(conversation.error());
            if (auto recorded = VelmarCore::PersonaConversation::recordExpected(session.id(), *conversation, adapterFolder);
                !recorded)
                return std::unexpected(conversationFailure(recorded.error()));
        }
    }

    if (harness == "opencode" && openCodeMajor == 1) {
        if (auto made = VelmarPlatform::createDirectories(launchFolder, 0700); !made)
            return std::unexpected(CommandFailure::system(made.error().code, made.error().message));

        const fs::path notes = launchFolder / "project-notes.md";
        if (auto written = VelmarPlatform::writeFileAtomically(notes, ProjectNotesContext::hint); !written)
            return std::unexpected(CommandFailure::system(written.error().code, written.error().message));
        JSON configuration = JSON::object();
        if (auto it = env.find("OPENCODE_CONFIG_CONTENT"); it != env.end())
            if (auto parsed = VelmarCore::parseJSON(it->second); parsed && parsed->is_object()) configuration = *parsed;
        JSON instructions = JSON::array();
        if (auto it = configuration.find("instructions"); it != configuration.end() && it->is_array()) {
            bool texts = true;
            for (const auto& item : *it) texts = texts && item.is_string();
            if (texts) instructions = *it;
        }
        bool listed = false;
        for (const auto& item : instructions) listed = listed || item.get<std::string>() == notes.string();
        if (!listed) instructions.push_back(notes.string());
        configuration["instructions"] = instructions;
        env["OPENCODE_CONFIG_CONTENT"] = VelmarCore::encodeJSON(configuration);
    }

    // Status hooks.
    std::vector<std::string> statusArguments;
    {
        auto c = context(env);
        if (!c) return std::unexpected(c.error());
        auto hooks = preparation_->statusHooks(harness, openCodeMajor, *c);
        if (!hooks) return std::unexpected(hooks.error());
        if (*hooks) {
            statusArguments = (*hooks)->arguments;
            merge(env, (*hooks)->environment);
        }
    }

    // Credential, MCP registration and background wiring.
    std::optional<ControlCredential> credential;
    std::vector<std::string> mcpArguments, backgroundArguments;
    std::optional<std::string> transport, endpoint;
    if (!terminal && controlPlane_->controlEnabled().value_or(false)) {
        ControlCaller caller(project.id(), session.id(), session.personaID(), harness, UUID::random(), VelmarCore::Date::now());
        auto prepared = controlPlane_->prepareCredential(caller);
        if (!prepared) return std::unexpected(prepared.error());
        credential = *prepared;
        auto helper = helperResolver_.resolve(session.runtimePath());
        if (!helper) return std::unexpected(std::visit(HelperError{}, helper.error()));
        auto c = context(env);
        if (!c) return std::unexpected(c.error());
        auto mcp = preparation_->mcpRegistration(harness, *c, *helper, *credential, controlRoot_, openCodeMajor);
        if (!mcp) return std::unexpected(mcp.error());
        mcpArguments = mcp->arguments;
        merge(env, mcp->environment);

        bool capable = false;
        if (controlPlane_->backgroundMode() == ControlBackgroundMode::automatic) {
            if (harness == "codex") {
                auto serverHelp = runner_.run(session.harnessPath(), {"app-server", "--help"}, env, std::chrono::seconds(5), 65536);
                capable = serverHelp && LaunchCommand::codexSupportsBackground(codexHelp, *serverHelp);
            } else if (harness == "claude") {
                auto version = runner_.run(session.harnessPath(), {"--version"}, env, std::chrono::seconds(5), 65536);
                capable = version && LaunchCommand::claudeSupportsBackground(*version);
            } else {
                capable = LaunchCommand::backgroundTransport(harness).has_value();
            }
        }
        if (capable) {
            auto bc = context(env);
            if (!bc) return std::unexpected(bc.error());
            std::optional<std::string> claudeSettings;
            if (harness == "claude" && statusArguments.size() >= 2) claudeSettings = statusArguments[1];
            auto background = preparation_->backgroundDelivery(harness, *bc, *helper, *credential, controlRoot_,
                                                               openCodeMajor, claudeSettings);
            if (!background) return std::unexpected(background.error());
            backgroundArguments = background->arguments;
            merge(env, background->environment);
            if (harness == "claude") statusArguments.clear();
            transport = LaunchCommand::backgroundTransport(harness);
            if (transport && !LaunchCommand::receivesBackground(*transport)) transport.reset();
        }
    }

    // Harness command.
    std::vector<std::string> command;
    if (!terminal) {
        std::vector<std::string> startupPrompt;
        if (harness == "claude") {
            std::string text(ProjectNotesContext::hint);
            if (credential) text += "\n\n" + preparation_->controlBootstrapHint();
            startupPrompt = {"--append-system-prompt", text};
        }
        auto initial = preparation_->initialArguments(harness, session.initialTaskInstructions(), restarting,
                                                      session.resumeConversationID());
        if (!initial) return std::unexpected(initial.error());

        // Codex with background delivery runs behind its own app-server; where
        // that launch is unavailable the agent starts on the plain command line
        // without background delivery, and the diagnostics say so.
        std::optional<PreparedCommand> codexServer;
        if (!session.isAssistant() && harness == "codex" && transport == "codex_queue") {
            auto c = context(env);
            if (!c) return std::unexpected(c.error());
            std::vector<std::string> server = statusArguments, client = resumeArguments;
            append(server, mcpArguments);
            append(client, localModelArguments);
            append(client, *initial);
            auto prepared = preparation_->codexAppServerLaunch(*c, session.harnessPath(), server, client);
            if (prepared) {
                codexServer = std::move(*prepared);
            } else {
                static const VelmarPlatform::SystemLog diagnostics("local.dravenli.velmarix", "LaunchDiagnostics");
                diagnostics.notice("Codex app-server launch unavailable (" + describe(prepared.error()) +
                                   "): started the plain Codex command line without background delivery");
                transport.reset();
            }
        }
        if (session.isAssistant()) {
            auto bridge = env.find("VELMARIX_SESSION_BRIDGE");
            if (bridge == env.end()) return std::unexpected(PersonaActivationFailure::unavailable);
            std::vector<std::string> arguments;
            if (harness == "codex") {
                append(arguments, statusArguments);
                append(arguments, mcpArguments);
            } else {
                append(arguments, resumeArguments);
                append(arguments, statusArguments);
                append(arguments, mcpArguments);
                append(arguments, backgroundArguments);
                append(arguments, startupPrompt);
                append(arguments, {"--print", "--input-format", "stream-json", "--output-format", "stream-json",
                                   "--verbose", "--include-partial-messages", "--replay-user-messages",
                                   "--permission-prompt-tool", "stdio"});
            }
            auto c = context(env);
            if (!c) return std::unexpected(c.error());
            auto prepared = preparation_->assistantBridge(*c, project, session, adapterFolder, bridge->second, arguments);
            if (!prepared) return std::unexpected(prepared.error());
            command = prepared->command;
            endpoint = prepared->endpoint;
        } else if (codexServer) {
            command = codexServer->command;
            endpoint = codexServer->endpoint;
            if (credential) env["VELMARIX_CODEX_APP_SERVER_LAUNCH_ID"] = credential->caller.launchID.uuidString();
        } else {
            command = {session.harnessPath()};
            if (LaunchCommand::offersNoDaemon(codexHelp)) command.emplace_back("--no-daemon");
            append(command, resumeArguments);
            append(command, localModelArguments);
            append(command, statusArguments);
            append(command, mcpArguments);
            append(command, backgroundArguments);
            append(command, startupPrompt);
            append(command, *initial);
        }

        auto c = context(env);
        if (!c) return std::unexpected(c.error());
        auto handed = preparation_->codexHandoff(*c, command, previousCodexEndpoint);
        if (!handed) return std::unexpected(handed.error());
        command = *handed;

        const std::optional<std::string> database = openCode ? std::optional(openCode->databasePath) : std::nullopt;
        if (auto script = LaunchCommand::launchScript(env, credential.has_value(), database)) {
            auto c2 = context(env);
            if (!c2) return std::unexpected(c2.error());
            auto written = c2->write(*script, credential ? "control-launch.sh" : "opencode-launch.sh");
            if (!written) return std::unexpected(written.error());
            writtenScript.path = *written;
            std::vector<std::string> wrapped = {"/bin/sh", written->string()};
            append(wrapped, command);
            command = std::move(wrapped);
        }
    }

    const std::optional<std::string> database = openCode ? std::optional(openCode->databasePath) : std::nullopt;
    const auto pane = LaunchCommand::paneCommand(session.shellPath(), terminal, command);
    const auto environmentArguments = LaunchCommand::environmentArguments(env, database);
    const Environment clientEnvironment = LaunchCommand::clientEnvironment(env);

    if (restarting) {
        auto live = active(project);
        if (!live) return std::unexpected(live.error());
        if (!live->contains(session.tmuxName())) return std::unexpected(SessionRestartFailure::unavailable);
        if (auto identity = SessionRestartIdentity::validateCurrent(session, adapterRoot_); !identity)
            return std::unexpected(identity.error());
    }

    committed = true;
    auto path = socket(project);
    if (!path) return std::unexpected(path.error());
    std::vector<std::string> arguments = clientArguments(*path, !restarting);
    append(arguments, {"-f", "/dev/null"});
    if (!restarting) {
        append(arguments, {"new-session", "-d", "-s", session.tmuxName(), "-c", project.rootPath(), "-x", "120", "-y", "36"});
    } else {
        const std::string target = "=" + session.tmuxName() + ":";
        append(arguments, {"set-option", "-p", "-t", target, "@velmarix_status", "unknown", ";", "respawn-window", "-k",
                           "-t", target, "-c", project.rootPath()});
    }
    append(arguments, environmentArguments);
    append(arguments, pane);
    if (auto ran = runner_.run(session.runtimePath(), arguments, clientEnvironment, std::chrono::seconds(5), 65536); !ran)
        return std::unexpected(ran.error());
    writtenScript.keep = true;  // the pane reads it now

    if (credential) {
        if (auto stored = controlPlane_->registerCredential(*credential); !stored) return stored;
        std::lock_guard lock(mutex_);
        credentialed_.insert_or_assign(session.id(), CredentialedLaunch{project, session, credential->caller.launchID});
    } else {
        (void)controlPlane_->revokeCredential(session.id());
    }

    if (credential && transport) {
        if (*transport == "codex_queue")
            if (auto captured = VelmarCore::CodexAppServerCaptureScope::record(adapterFolder, credential->caller.launchID);
                !captured)
                return std::unexpected(conversationFailure(captured.error()));
        if (auto registered = controlPlane_->registerBackground(credential->caller, *transport, endpoint); !registered) {
            (void)controlPlane_->revokeCredential(session.id());
            return registered;
        }
    }
    return {};
}

// MARK: - Codex endpoint, termination, sockets

std::optional<std::string> TmuxProjectSessions::codexEndpoint(const VelmarProject& project, const AgentSession& session) {
    if (session.assistant().value_or(false)) {
        auto info = VelmarCore::AssistantFiles::launch(session.id(), project.id(),
                                                       adapterRoot_ / session.id().lowercaseString() / "assistant");
        if (info && info->harnessID == "codex") return info->endpoint;
    }
    if (session.isTerminal()) return std::nullopt;
    if (harnessOf(project, session) != "codex") return std::nullopt;
    auto caller = controlPlane_->currentCaller(session.id());
    if (!caller || !*caller) return std::nullopt;
    const ControlCaller& c = **caller;
    if (c.projectID != project.id() || c.sessionID != session.id() || c.harnessID != "codex") return std::nullopt;
    auto registration = controlPlane_->backgroundRegistration(c);
    if (!registration || !*registration) return std::nullopt;
    if ((*registration)->transport != "codex_queue") return std::nullopt;
    return (*registration)->endpoint;
}

SessionResult<void> TmuxProjectSessions::terminate(const VelmarProject& project, const AgentSession& session) {
    {
        std::lock_guard lock(mutex_);
        if (restartingSessions_.contains(session.id())) return std::unexpected(SessionRestartFailure::alreadyRestarting);
    }
    if (!findSession(project, session.id())) return std::unexpected(CommandFailure("Unknown session"));
    const auto endpoint = codexEndpoint(project, session);
    auto path = socket(project);
    if (!path) return std::unexpected(path.error());
    auto arguments = clientArguments(*path, false);
    append(arguments, {"kill-session", "-t", "=" + session.tmuxName()});
    if (auto killed = runTmux(session, arguments); !killed) {
        // A session that has already ended must not keep a valid credential.
        auto live = active(project);
        if (live && !live->contains(session.tmuxName())) {
            (void)controlPlane_->revokeCredential(session.id());
            (void)socketMaintenance_->run();
        }
        return std::unexpected(killed.error());
    }
    if (auto exited = preparation_->codexWaitForExit(endpoint); !exited) return exited;
    (void)controlPlane_->revokeCredential(session.id());
    (void)socketMaintenance_->run();
    return {};
}

void TmuxProjectSessions::cleanupStaleSockets() {
    (void)socketMaintenance_->run();
    revokeEndedCredentials();
}

void TmuxProjectSessions::revokeEndedCredentials() {
    std::vector<CredentialedLaunch> launches;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, launch] : credentialed_) launches.push_back(launch);
    }
    for (const auto& launch : launches) {
        auto live = active(launch.project);
        if (!live || live->contains(launch.session.tmuxName())) continue;
        // Only this launch's credential: a later start elsewhere keeps its own.
        auto caller = controlPlane_->currentCaller(launch.session.id());
        if (caller && *caller && (*caller)->launchID == launch.launchID)
            (void)controlPlane_->revokeCredential(launch.session.id());
        std::lock_guard lock(mutex_);
        if (auto it = credentialed_.find(launch.session.id()); it != credentialed_.end() && it->second.launchID == launch.launchID)
            credentialed_.erase(it);
    }
}

// MARK: - background delivery

SessionResult<std::set<UUID>> TmuxProjectSessions::deliverBackground(const VelmarProject& project,
                                                                    const AgentSession& session,
                                                                    const std::optional<std::string>& endpoint,
                                                                    const std::vector<ControlBackgroundEvent>& events,
                                                                    std::stop_token stop) {
    std::set<UUID> delivered;
    if (session.isTerminal() || harnessOf(project, session) != "codex" || !findSession(project, session.id())) return delivered;
    auto live = active(project);
    if (!live) return std::unexpected(live.error());
    if (!live->contains(session.tmuxName()) || !endpoint || !isUnixEndpoint(*endpoint)) return delivered;
    const fs::path adapterFolder = adapterRoot_ / session.id().lowercaseString();
    auto record = VelmarCore::PersonaConversation::read(adapterFolder);
    if (!record || record->pending.value_or(false) || !isUUIDText(record->sessionID)) return delivered;
    const std::string conversation = record->sessionID;
    for (const auto& event : events) {
        if (stop.stop_requested()) return std::unexpected(CommandFailure::cancellation());
        auto current = VelmarCore::PersonaConversation::read(adapterFolder);
        if (!current || current->sessionID != conversation || current->pending.value_or(false)) return delivered;
        auto accepted = preparation_->codexEnqueue(session.harnessPath(), environment(session), conversation, event.id,
                                                   event.prompt, *endpoint);
        if (!accepted) return std::unexpected(accepted.error());
        if (*accepted) delivered.insert(event.id);
    }
    return delivered;
}

void TmuxProjectSessions::cleanupBackgroundDelivery(const std::set<UUID>& pendingEventIDs) {
    preparation_->codexPruneJournal(pendingEventIDs);
}

}  // namespace VelmarRuntime

/*
 * Runs, inspects and ends a project's sessions by building tmux command lines and reading their
 * text output, with one server per project behind a socket named after the project's id. An
 * operation gets the path from socket(), which checks the folder, extends clientArguments() with a
 * tmux command and, in most cases, hands the list to runTmux(). active() yields the live session
 * names that statuses, attachment, delivery and part of the credential sweep build on. start and
 * restart both end in launch(). terminate kills the session first and removes its credential and
 * launch files afterwards; the maintenance pass does that for sessions that ended on their own.
 */
#include "VelmarRuntime/TmuxProjectSessions.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "VelmarCore/AssistantFiles.h"
#include "VelmarControl/ControlCredentials.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/FileDescriptor.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Process.h"
#include "VelmarRuntime/SessionLaunch.h"
#include "VelmarRuntime/SessionRestartIdentity.h"
#include "VelmarRuntime/TmuxTerminalScrolling.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
using VelmarCore::UUID;

// MARK: - backend defaults

SessionResult<void> ProjectSessionManaging::restart(const VelmarProject&, const AgentSession&) {
    return std::unexpected(SessionRestartFailure::unsupportedHarness);
}

// A default StartCheck is also what the tmux backend returns for a pane it does not find dead, so
// a backend without this check reports no early end.
SessionResult<StartCheck> ProjectSessionManaging::checkStart(const VelmarProject&, const AgentSession&, bool) {
    return StartCheck{};
}

SessionResult<void> ProjectSessionManaging::terminate(const VelmarProject&, const AgentSession&) {
    return std::unexpected(CommandFailure("Session termination is not supported"));
}

// The empty set says that no event was accepted, which is a normal answer and not an error.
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

// What a client says when the server ends under it: a server ends once its
// last session has closed, and drops the clients it accepted meanwhile.
bool serverEnded(const std::string& message) {
    // The texts are searched for anywhere in the message. active() uses the answer twice: to ask
    // once more, and then to read a repeated failure as "no sessions".
    return message.find("server exited") != std::string::npos || message.find("lost server") != std::string::npos;
}

// stat follows links, so a link to a folder counts as one. An empty path or a failed stat gives
// false.
bool isFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// lstat does not follow links, so a link whose target is gone still counts as present.
bool pathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// "/usr/bin/tmux" gives "/usr/bin", "/tmux" gives "/" and "tmux" gives an empty string.
std::string parentPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void append(std::vector<std::string>& into, const std::vector<std::string>& added) {
    into.insert(into.end(), added.begin(), added.end());
}

// Empty lines are dropped: "a\n\nb\n" gives "a" and "b". checkStart() does its own splitting
// because it has to keep them.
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

// Empty fields are kept, unlike in splitLines(): "main\t\t812" gives "main", "" and "812".
// statuses() relies on this, since it accepts a row by its count of three fields and the middle
// one may be empty.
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
    // Works on the text alone and resolves no links. "/a/./b/../c" collects a and b, drops b at
    // "..", adds c and gives "/a/c". A ".." at the root has nothing to drop and is ignored.
    // Scanning starts at 1 to skip the leading slash, so the caller must pass an absolute path.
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
    // The search starts behind the two slashes. In "//host/a" it finds the slash at 6, so the host
    // is the 4 characters from 2 on; in "///run/a" it finds the one at 2, so the host is empty.
    const auto slash = rest.find('/', 2);
    const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    return host.empty();
}


// Falls back to the current folder when the link cannot be read.
fs::path runningProgramFolder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path(error) : program.parent_path();
}

bool isUUIDText(const std::string& text) { return UUID::fromString(text).has_value(); }

}  // namespace

// Members are initialized in the order the class declares them, whatever the order here.
// privateSocketRoot_ and controlRoot_ must stay declared ahead of socketMaintenance_,
// controlPlane_ and credentialed_, which are built from them. These read the members and not the
// parameters, because the parameters have been moved from by then. A null preparation or control
// plane is replaced by a default one.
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
      socketMaintenance_(std::make_unique<TmuxSocketMaintenance>(privateSocketRoot_, 30.0)),
      credentialed_(CredentialedLaunches::forControlRoot(controlRoot_)) {
    // Done for a preparation passed in as well, so that it works on the same control folder as
    // this launcher.
    preparation_->useControlRoot(controlRoot_);
}

fs::path TmuxProjectSessions::defaultPrivateSocketRoot() {
    return VelmarPlatform::privateSocketDirectory();
}

// Opens the folder anew on each call, creating it with mode 0700 if needed, so a folder that was
// replaced or whose mode changed is noticed before the path is used. The returned path need not
// exist yet; callers test that themselves.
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
    // sessionLiveness() builds the same name from the project id alone, so a change here must be
    // made there too.
    return (privateSocketRoot_ / project.id().lowercaseString()).string();
}

Environment TmuxProjectSessions::environment(const AgentSession& session) {
    Environment env = VelmarPlatform::processEnvironment();
    // Read before PATH is replaced below, so the application's own entries can follow the harness
    // folder.
    const std::string applicationPath = env.contains("PATH") ? env["PATH"] : "";
    // Goes up two levels from the program: "/opt/app/bin/tmux" gives
    // "/opt/app/Resources/terminfo".
    env["TERMINFO"] = parentPath(parentPath(session.runtimePath())) + "/Resources/terminfo";
    env["TERM"] = "xterm-256color";
    env["COLORTERM"] = "truecolor";
    // Programs that honour these switches would let an inherited value override the colour support
    // announced above.
    for (auto name : {"NO_COLOR", "FORCE_COLOR", "CLICOLOR", "CLICOLOR_FORCE"}) env.erase(name);
    env["SHELL"] = session.shellPath();
    // The harness's own folder comes first, so that programs beside it are found before others of
    // the same name. A terminal session has no harness and gets no such entry.
    std::string path = session.isTerminal() ? "" : parentPath(session.harnessPath()) + ":";
    path += applicationPath + ":/usr/local/bin:/usr/bin:/bin:" +
            VelmarPlatform::homeDirectory().string() + "/.local/bin";
    env["PATH"] = path;
    // With TMUX set, a tmux client believes it runs inside another session and refuses to attach.
    // The other values belong to a particular launch, so one that the application itself inherited
    // must not pass into a session.
    for (auto name : {"TMUX", "VELMARIX_CONTROL_TOKEN", "VELMARIX_CONTROL_ROOT", "VELMARIX_CODEX_APP_SERVER_LAUNCH_ID",
                      "VELMARIX_CLAUDE_CONVERSATION_ID"})
        env.erase(name);
    return env;
}

// "-N" keeps tmux from starting a server, so a query on a project without one fails instead of
// bringing up a new server. These are options of tmux itself and must stand before the command,
// which callers append to the returned list.
std::vector<std::string> TmuxProjectSessions::clientArguments(const std::string& socket, bool allowServerStart) {
    std::vector<std::string> arguments = {"-u"};
    if (!allowServerStart) arguments.emplace_back("-N");
    arguments.insert(arguments.end(), {"-S", socket});
    return arguments;
}

// Runs the tmux program recorded in the session, so callers need a session even for a question
// about the whole server. The arguments must already hold the socket options from
// clientArguments().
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
    // Without a session there is no runtime path to run tmux with. The names returned are tmux
    // session names, not ids.
    if (project.sessions.empty()) return std::set<std::string>{};
    const AgentSession& first = project.sessions.front();
    auto path = socket(project);
    if (!path) return std::unexpected(path.error());
    // No socket file means no server to ask, so no program is run.
    if (!pathExists(*path)) return std::set<std::string>{};
    auto arguments = clientArguments(*path, false);
    // A pane kept after its program ended (a start's first seconds) is no
    // live session.
    append(arguments, {"list-sessions", "-F", "#{pane_dead} #{session_name}"});
    auto output = runTmux(first, arguments);
    // Asked once more, a server that was ending is gone or answers.
    if (!output && serverEnded(std::get<CommandFailure>(output.error()).message)) output = runTmux(first, arguments);
    if (!output) {
        const auto& failure = std::get<CommandFailure>(output.error());
        // The path is tested again because the server may have removed its socket since the first
        // test. These cases mean "no sessions"; another failure, such as a timeout, is passed on,
        // so that callers can tell "none live" from "could not ask".
        if (!pathExists(*path) || failure.message.find("no server running") != std::string::npos ||
            failure.message.find("Connection refused") != std::string::npos || serverEnded(failure.message))
            return std::set<std::string>{};
        return std::unexpected(output.error());
    }
    std::set<std::string> live;
    for (auto& line : splitLines(*output)) {
        // Rows look like "0 name" or "1 name". The split is at the first space, so a name with
        // spaces would stay whole, and rows whose flag is "1" are left out.
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        if (line.compare(0, space, "1") != 0) live.insert(line.substr(space + 1));
    }
    return live;
}

// Asks whether the pane's program has ended. If it still runs and `release` is set, the pane is
// told not to outlive its program any more, and the question is repeated. For a dead pane the last
// output is collected and the session terminated. A running or vanished session gives the default
// StartCheck.
SessionResult<StartCheck> TmuxProjectSessions::checkStart(const VelmarProject& project, const AgentSession& session,
                                                          bool release) {
    auto path = socket(project);
    if (!path) return std::unexpected(path.error());
    // "=" asks tmux for an exact name instead of a prefix match, and the trailing ":" turns the
    // session name into a target for its current window and pane.
    const std::string target = "=" + session.tmuxName() + ":";
    // Three answers: no value when tmux has no such pane to report on, true for a dead pane, false
    // for a running one.
    auto dead = [&]() -> SessionResult<std::optional<bool>> {
        auto arguments = clientArguments(*path, false);
        append(arguments, {"list-panes", "-t", target, "-F", "#{pane_dead}"});
        auto output = runTmux(session, arguments);
        if (!output) return std::optional<bool>();  // gone: ended some other way
        return std::optional(output->starts_with("1"));
    };
    auto found = dead();
    if (!found) return std::unexpected(found.error());
    if (*found && !**found && release) {
        auto arguments = clientArguments(*path, false);
        append(arguments, {"set-option", "-p", "-t", target, "remain-on-exit", "off"});
        (void)runTmux(session, arguments);
        // It may have ended just before the option changed.
        found = dead();
        if (!found) return std::unexpected(found.error());
    }
    if (!*found || !**found) return StartCheck{};

    auto arguments = clientArguments(*path, false);
    // Starts 40 lines back in the history and runs to the bottom of the visible screen, so more
    // than 40 lines can come back. "-J" joins lines that were wrapped at the pane's width.
    append(arguments, {"capture-pane", "-p", "-J", "-t", target, "-S", std::to_string(-startLinesKept)});
    auto captured = runTmux(session, arguments);
    std::vector<std::string> lines;  // blank lines inside the output stay
    if (captured)
        for (std::size_t start = 0; start < captured->size();) {
            auto end = captured->find('\n', start);
            if (end == std::string::npos) end = captured->size();
            lines.push_back(captured->substr(start, end - start));
            start = end + 1;
        }
    // tmux's own note on the dead pane and the blank rows below the output.
    while (!lines.empty() &&
           (lines.back().find_first_not_of(" \t") == std::string::npos || lines.back().starts_with("Pane is dead")))
        lines.pop_back();
    // Cut after the trimming, so that blank rows and tmux's note do not use up the limit. With 64
    // lines left, the first 24 go and the last 40 stay.
    if (lines.size() > static_cast<std::size_t>(startLinesKept))
        lines.erase(lines.begin(), lines.end() - startLinesKept);
    // The session is ended below only once the text is in hand, because killing it discards the
    // pane and its history.
    StartCheck check{true, {}};
    // The separator is added once there is text before it: "", "a", "", "b" gives "a\n\nb",
    // without the leading blank line.
    for (const auto& line : lines) check.lastLines += (check.lastLines.empty() ? "" : "\n") + line;
    (void)terminate(project, session);
    return check;
}

// Fills the map in three steps: live sessions start as unknown, the pane rows then bring the
// reported status, and agent sessions that are still unknown are judged by the text on their
// screen. The keys are tmux session names.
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
    // @velmarix_status is a user option of tmux and prints as empty text where it is not set. "-a"
    // lists the panes of the whole server, so one call covers the project.
    append(arguments, {"list-panes", "-a", "-F", "#{session_name}\t#{@velmarix_status}\t#{pane_pid}"});
    auto output = runTmux(first, arguments);
    if (!output) return std::unexpected(output.error());
    for (const auto& line : splitLines(*output)) {
        const auto fields = splitTabs(line);
        if (fields.size() != 3) continue;
        const std::string& name = fields[0];
        AgentStatus reported = AgentStatus::unknown;
        // Empty or unrecognized text becomes unknown, which is what the last loop looks for.
        result[name] = VelmarCore::fromString(fields[1], reported) ? reported : AgentStatus::unknown;
        // Stays null when the server runs a session the project does not list; the project's
        // harness is then assumed for it.
        const AgentSession* owner = nullptr;
        for (const auto& s : project.sessions)
            if (s.tmuxName() == name) {
                owner = &s;
                break;
            }
        // No harness reports for a terminal, so a status found in the option is overridden.
        if (owner && owner->isTerminal()) {
            result[name] = AgentStatus::idle;
            continue;
        }
        const auto harness = harnessKind(owner && owner->harnessID() ? *owner->harnessID() : project.harnessID());
        // The rows can include a pane kept after its program ended, which active() leaves out. The
        // test on `live` keeps such a pane's process id from being asked about.
        if (harness == HarnessKind::codex && live->contains(name))
            if (auto status = preparation_->codexQuestion(fields[2])) result[name] = *status;
        // Asked only while the reported status is question or working; the answer, if there is
        // one, replaces it.
        if (harness == HarnessKind::claude && (result[name] == AgentStatus::question || result[name] == AgentStatus::working))
            if (auto status = preparation_->claudeInterruption(fields[2], name)) result[name] = *status;
    }
    // Costs one more tmux call per session, so it is limited to agents whose status is still
    // unknown. A failed capture fails the whole query.
    for (const auto& t : project.sessions) {
        if (t.isTerminal()) continue;
        auto it = result.find(t.tmuxName());
        if (it == result.end() || it->second != AgentStatus::unknown) continue;
        auto capture = clientArguments(*path, false);
        append(capture, {"capture-pane", "-p", "-t", "=" + t.tmuxName() + ":"});
        auto screen = runTmux(t, capture);
        if (!screen) return std::unexpected(screen.error());
        if (const auto harness = harnessKind(harnessOf(project, t)))
            if (auto status = preparation_->startupPromptStatus(*harness, *screen)) it->second = *status;
    }
    return result;
}

// MARK: - attaching and the pane's folder

SessionResult<TerminalAttachment> TmuxProjectSessions::attachment(const VelmarProject& project,
                                                                   const AgentSession& session) {
    // Assistant sessions are refused here even while they run.
    if (session.isAssistant() || !findSession(project, session.id()))
        return std::unexpected(CommandFailure("Session is no longer available"));
    auto live = active(project);
    if (!live) return std::unexpected(live.error());
    if (!live->contains(session.tmuxName())) return std::unexpected(CommandFailure("Session is no longer available"));
    auto path = socket(project);
    if (!path) return std::unexpected(path.error());
    auto arguments = clientArguments(*path, false);
    // The scrolling setup is applied before each attach, and a failure stops the attach.
    append(arguments, TmuxTerminalScrolling::configurationArguments(session.tmuxName()));
    if (auto bound = runTmux(session, arguments); !bound) return std::unexpected(bound.error());
    // The folder is checked again after the command, because the caller will use this path in a
    // client of its own.
    path = socket(project);
    if (!path) return std::unexpected(path.error());
    TerminalAttachment attachment;
    attachment.executable = session.runtimePath();
    attachment.arguments = clientArguments(*path, false);
    // "-T" tells tmux which features the attaching terminal has. It is an option of tmux itself
    // and so stands before attach-session, whose target is a session and takes no trailing ":".
    append(attachment.arguments, {"-T", "RGB,256,hyperlinks", "attach-session", "-t", "=" + session.tmuxName()});
    for (const auto& [name, value] : environment(session)) attachment.environment.push_back(name + "=" + value);
    std::sort(attachment.environment.begin(), attachment.environment.end());
    return attachment;
}

// No value means there is no folder to report: an unknown session, no server, or an unusable
// reply. An error means tmux could not be asked.
SessionResult<std::optional<std::string>> TmuxProjectSessions::workingDirectory(const VelmarProject& project,
                                                                               const AgentSession& session) {
    if (!findSession(project, session.id())) return std::optional<std::string>{};
    auto path = socket(project);
    if (!path) return std::unexpected(path.error());
    if (!pathExists(*path)) return std::optional<std::string>{};
    auto arguments = clientArguments(*path, false);
    // The two markers show that the reply arrived whole. A folder name may itself contain colons,
    // since just the two ends of the text are compared.
    append(arguments, {"display-message", "-p", "-t", "=" + session.tmuxName() + ":",
                       "VELMARIX_CWD_BEGIN:#{pane_current_path}:VELMARIX_CWD_END"});
    // Much tighter than the defaults of 5 seconds and 65536 bytes, so a slow server holds the
    // caller up for about a third of a second.
    auto output = runTmux(session, arguments, 0.35, 8192);
    if (!output) return std::unexpected(output.error());
    const std::string begin = "VELMARIX_CWD_BEGIN:", end = ":VELMARIX_CWD_END";
    const std::string& text = *output;
    // The length is tested first. The markers take 19 and 17 characters, so text shorter than 36
    // could not hold both, and the subtractions here and below would wrap around.
    if (text.size() < begin.size() + end.size() || text.rfind(begin, 0) != 0 ||
        text.compare(text.size() - end.size(), end.size(), end) != 0)
        return std::optional<std::string>{};
    const std::string folder = text.substr(begin.size(), text.size() - begin.size() - end.size());
    // standardizedPath() skips the first character as the leading slash, so a relative path must
    // not reach it.
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos)
        return std::optional<std::string>{};
    return std::optional<std::string>(standardizedPath(folder));
}

// MARK: - start, restart

SessionResult<void> TmuxProjectSessions::start(const VelmarProject& project, const AgentSession& session) {
    return launch(project, session, false);
}

SessionResult<void> TmuxProjectSessions::restart(const VelmarProject& project, const AgentSession& session) {
    // Taken before the checks, so a second restart of the same session is refused at once.
    // terminate() looks at the same claim and refuses while it is held.
    const auto restarting = claims_.take(ClaimKind::restartingSession, session.id());
    if (!restarting) return std::unexpected(SessionRestartFailure::alreadyRestarting);

    // These checks touch nothing that runs. A restart refused for a missing folder or program
    // leaves the old session as it was.
    if (!findSession(project, session.id())) return std::unexpected(SessionRestartFailure::unavailable);
    if (session.isTerminal()) return std::unexpected(SessionRestartFailure::unsupportedHarness);
    if (!harnessKind(harnessOf(project, session))) return std::unexpected(SessionRestartFailure::unsupportedHarness);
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
    return SessionLaunch(*this, project, session, restarting).run();
}

// MARK: - Codex endpoint, termination, sockets

std::optional<std::string> TmuxProjectSessions::codexEndpoint(const VelmarProject& project, const AgentSession& session) {
    // An assistant's endpoint comes from its launch record. If that names no Codex launch, the
    // search goes on with the background registration of the session's current credential, as for
    // other agents. Failed lookups and absent records both give no value.
    if (session.assistant().value_or(false)) {
        auto info = VelmarCore::AssistantFiles::launch(session.id(), project.id(),
                                                       adapterRoot_ / session.id().lowercaseString() / "assistant");
        if (info && harnessKind(info->harnessID) == HarnessKind::codex) return info->endpoint;
    }
    if (session.isTerminal()) return std::nullopt;
    if (harnessKind(harnessOf(project, session)) != HarnessKind::codex) return std::nullopt;
    auto caller = controlPlane_->currentCaller(session.id());
    if (!caller || !*caller) return std::nullopt;
    const ControlCaller& c = **caller;
    // The credential must match this project and session and belong to a Codex launch; otherwise
    // its registration does not speak for the session asked about.
    if (c.projectID != project.id() || c.sessionID != session.id() || harnessKind(c.harnessID) != HarnessKind::codex) return std::nullopt;
    auto registration = controlPlane_->backgroundRegistration(c);
    if (!registration || !*registration) return std::nullopt;
    if ((*registration)->transport != "codex_queue") return std::nullopt;
    return (*registration)->endpoint;
}

SessionResult<void> TmuxProjectSessions::terminate(const VelmarProject& project, const AgentSession& session) {
    if (claims_.held(ClaimKind::restartingSession, session.id()))
        return std::unexpected(SessionRestartFailure::alreadyRestarting);
    if (!findSession(project, session.id())) return std::unexpected(CommandFailure("Unknown session"));
    // Looked up before the kill, because the search goes through the session's current credential,
    // which is revoked further down.
    const auto endpoint = codexEndpoint(project, session);
    auto path = socket(project);
    if (!path) return std::unexpected(path.error());
    auto arguments = clientArguments(*path, false);
    append(arguments, {"kill-session", "-t", "=" + session.tmuxName()});
    if (auto killed = runTmux(session, arguments); !killed) {
        // A session that has already ended must not keep a valid credential.
        auto live = active(project);
        // If active() fails too, nothing is removed, as the session may still be running. The
        // kill's own error is returned in either case.
        if (live && !live->contains(session.tmuxName())) {
            (void)controlPlane_->revokeCredential(session.id());
            discardLaunchFiles(session, std::nullopt);
            (void)socketMaintenance_->run();
        }
        return std::unexpected(killed.error());
    }
    // Comes before the credential and launch files are removed. A failed wait returns here and
    // leaves both in place.
    if (auto exited = preparation_->codexWaitForExit(endpoint); !exited) return exited;
    (void)controlPlane_->revokeCredential(session.id());
    discardLaunchFiles(session, std::nullopt);
    (void)socketMaintenance_->run();
    return {};
}

// Sockets come first: where a socket file is gone, active() and sessionLiveness() can answer
// without connecting.
void TmuxProjectSessions::cleanupStaleSockets() {
    (void)socketMaintenance_->run();
    revokeEndedCredentials();
}

namespace {

// unknown is kept apart from ended because a credential is revoked on ended alone; a question that
// could not be answered leaves it in place.
enum class Liveness { live, ended, unknown };

// Whether the project's tmux server still runs the session, asked of the
// tmux program that runs the server itself, so no session record is needed.
Liveness sessionLiveness(const CommandRunner& runner, const fs::path& socketRoot, const UUID& projectID,
                         const std::string& tmuxName) {
    // Must not create the folder: a missing one is itself the answer, since no server can be
    // reached through it.
    auto folder = VelmarPlatform::Folder(socketRoot, {.isPrivate = true, .create = false}).open();
    if (!folder) return folder.error().code == ENOENT ? Liveness::ended : Liveness::unknown;
    const std::string name = projectID.lowercaseString();
    auto status = folder->status(name);
    if (!status) return status.error().code == ENOENT ? Liveness::ended : Liveness::unknown;
    // Something other than a socket under this name proves nothing about the session.
    if (!S_ISSOCK(status->st_mode)) return Liveness::unknown;
    const std::string path = (socketRoot / name).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its closing null byte. On Linux sun_path holds 108 bytes, so 107
    // characters is the longest path that passes.
    if (path.size() >= sizeof address.sun_path) return Liveness::unknown;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    VelmarPlatform::FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) return Liveness::unknown;
    // A refused connection means a socket file with no server listening, and ENOENT that the file
    // went away after the status call. Other errors, such as missing permission, leave the
    // question open.
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return errno == ECONNREFUSED || errno == ENOENT ? Liveness::ended : Liveness::unknown;
    // The server's own program speaks its protocol; it must be the user's.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
        return Liveness::unknown;
    // The process id is known now, and closing the connection spares the server a silent client
    // while the command below runs.
    probe.reset();
    std::error_code error;
    // Linux adds " (deleted)" to this link when the program file has been removed or replaced.
    // Such a path cannot be run, so the answer stays unknown.
    const fs::path program = fs::read_symlink("/proc/" + std::to_string(peer.pid) + "/exe", error);
    if (error || !program.is_absolute() || program.string().ends_with(" (deleted)")) return Liveness::unknown;
    Environment env = VelmarPlatform::processEnvironment();
    env.erase("TMUX");
    auto arguments = TmuxProjectSessions::clientArguments(path, false);
    append(arguments, {"list-sessions", "-F", "#{pane_dead} #{session_name}"});
    auto output = runner.run(program.string(), arguments, env, std::chrono::seconds(5), 65536);
    // Stricter than active(): a server that ends during the call gives unknown here, and the
    // credential waits for a later pass.
    if (!output) {
        const auto& message = output.error().message;
        if (message.find("no server running") != std::string::npos ||
            message.find("Connection refused") != std::string::npos)
            return Liveness::ended;
        return Liveness::unknown;
    }
    // The whole line is compared, so a pane kept after its program ended, listed as "1 name",
    // counts as ended.
    for (const auto& line : splitLines(*output))
        if (line == "0 " + tmuxName) return Liveness::live;
    return Liveness::ended;
}

// An ended launch's "launch-<uuid>" folders, all but `current`; with none
// current also the scripts and the initial-argument file, which hold its
// token and private values.
void discardLaunchFolders(const fs::path& adapterRoot, const UUID& sessionID, const std::optional<fs::path>& current) {
    const fs::path adapterFolder = adapterRoot / sessionID.lowercaseString();
    auto folder = VelmarPlatform::Folder(adapterFolder, {.isPrivate = false, .create = false}).open();
    if (!folder) return;
    auto names = folder->names(4096);
    if (!names) return;
    std::error_code ignored;
    for (const auto& name : *names) {
        // "launch-" is 7 characters long and the rest must be a UUID, so a folder such as
        // "launch-notes" is left alone.
        if (name.rfind("launch-", 0) != 0 || !UUID::fromString(name.substr(7))) continue;
        // Compared as a path, so `current` must be built from the same adapter root and lowercase
        // session id to be recognized.
        if (current && *current == adapterFolder / name) continue;
        fs::remove_all(adapterFolder / name, ignored);
    }
    // The files below have fixed names and are shared between launches, so while a launch is
    // current they may be its own.
    if (current) return;
    for (auto name : {"control-launch.sh", "opencode-launch.sh", "initial-argument"}) (void)folder->remove(name);
}

}  // namespace

// Works in two passes. The first takes the launches recorded in credentialed_, whose session
// records let active() ask the server. The second takes the credentials on file that the first did
// not cover and asks sessionLiveness(), which needs no session record.
void TmuxProjectSessions::revokeEndedCredentials() {
    // Only the launch found ended: a later start elsewhere keeps its own.
    const auto revoke = [&](const UUID& sessionID, const UUID& launchID) {
        auto caller = controlPlane_->currentCaller(sessionID);
        if (!caller || !*caller || (*caller)->launchID != launchID) return;
        (void)controlPlane_->revokeCredential(sessionID);
        discardLaunchFolders(adapterRoot_, sessionID, std::nullopt);
    };
    // Holds the sessions of the first pass whatever its result, so one that is live or could not
    // be asked about is not probed again below.
    std::set<UUID> looked;
    for (const auto& launch : credentialed_->all()) {
        looked.insert(launch.session.id());
        auto live = active(launch.project);
        // A failed query counts as "may still run" and leaves the credential valid.
        if (!live || live->contains(launch.session.tmuxName())) continue;
        revoke(launch.session.id(), launch.launchID);
        // Names the launch as well as the session, so the entry is dropped even where revoke()
        // found a newer launch and left its credential alone.
        credentialed_->forget(launch.session.id(), launch.launchID);
    }
    // Agents outlive the application: a credential on file names its project
    // and session, and so its socket and tmux session, whichever run issued
    // it. It is published only once its session runs, so an ended one is no
    // start in progress.
    auto callers = VelmarControl::ControlCredentials(controlRoot_).callers();
    if (!callers) return;
    for (const auto& caller : *callers) {
        if (looked.contains(caller.sessionID)) continue;
        if (sessionLiveness(runner_, privateSocketRoot_, caller.projectID, AgentSession::tmuxName(caller.sessionID)) ==
            Liveness::ended)
            revoke(caller.sessionID, caller.launchID);
    }
}

void TmuxProjectSessions::discardLaunchFiles(const AgentSession& session,
                                             const std::optional<fs::path>& current) const {
    discardLaunchFolders(adapterRoot_, session.id(), current);
}

// MARK: - background delivery

SessionResult<std::set<UUID>> TmuxProjectSessions::deliverBackground(const VelmarProject& project,
                                                                    const AgentSession& session,
                                                                    const std::optional<std::string>& endpoint,
                                                                    const std::vector<ControlBackgroundEvent>& events,
                                                                    std::stop_token stop) {
    std::set<UUID> delivered;
    // Sessions that cannot take background events give an empty set, not an error.
    if (session.isTerminal() || harnessKind(harnessOf(project, session)) != HarnessKind::codex ||
        !findSession(project, session.id()))
        return delivered;
    auto live = active(project);
    if (!live) return std::unexpected(live.error());
    if (!live->contains(session.tmuxName()) || !endpoint || !isUnixEndpoint(*endpoint)) return delivered;
    const fs::path adapterFolder = adapterRoot_ / session.id().lowercaseString();
    // The prompt must go to a known conversation. A record that is missing, still pending or
    // without a UUID means there is none yet, so nothing is sent.
    auto record = VelmarCore::PersonaConversation::read(adapterFolder);
    if (!record || record->pending.value_or(false) || !isUUIDText(record->sessionID)) return delivered;
    const std::string conversation = record->sessionID;
    for (const auto& event : events) {
        if (stop.stop_requested()) return std::unexpected(CommandFailure::cancellation());
        // Read again before each event, because the session may have moved to another conversation
        // while the previous one was being queued. Delivery then stops and returns the events
        // accepted so far.
        auto current = VelmarCore::PersonaConversation::read(adapterFolder);
        if (!current || current->sessionID != conversation || current->pending.value_or(false)) return delivered;
        auto accepted = preparation_->codexEnqueue(session.harnessPath(), environment(session), conversation, event.id,
                                                   event.prompt, *endpoint);
        if (!accepted) return std::unexpected(accepted.error());
        // An event that was not accepted is left out of the result, and the loop goes on with the
        // next one.
        if (*accepted) delivered.insert(event.id);
    }
    return delivered;
}

void TmuxProjectSessions::cleanupBackgroundDelivery(const std::set<UUID>& pendingEventIDs) {
    preparation_->codexPruneJournal(pendingEventIDs);
}

}  // namespace VelmarRuntime

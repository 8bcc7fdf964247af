/*
 * Builds the shell scripts that run a private server and its attached client in one pane, and
 * tells when an earlier pair is gone. prepare picks a fresh socket name, writes the launch script
 * and returns the command with its endpoint. The endpoint of an earlier launch goes to handoff,
 * which wraps the next command in a waiting script, or to waitForExit, which polls from this
 * process. They agree through two paths, the socket and the same name with ".active" appended: the
 * launch script makes the marker before the server starts and removes both in its exit trap.
 */
#include "VelmarRuntime/CodexBackgroundScripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Process.h"
#include "VelmarRuntime/AssistantLaunchPreparation.h"

namespace VelmarRuntime::CodexBackgroundLaunchConfiguration {

namespace fs = std::filesystem;
using AssistantLaunchPreparation::quote;

namespace {

std::string words(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& word : list) {
        if (!out.empty()) out += ' ';
        out += quote(word);
    }
    return out;
}

// Only ENOENT counts as absent. Another error, such as a folder that may not be searched, reads as
// present, so the caller goes on waiting instead of starting too early. lstat judges the name
// itself, so a dangling link is present too.
bool present(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

std::optional<std::string> socketPath(const std::string& endpoint) {
    std::string_view rest = endpoint;
    if (!rest.starts_with("unix:")) return std::nullopt;
    rest.remove_prefix(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (slash != 0) return std::nullopt;  // a host, or no path at all
    }
    if (!rest.starts_with("/") || rest.find('\0') != std::string_view::npos) return std::nullopt;
    // These marks would begin a query or a fragment in a URL, so they are refused and not taken as
    // part of a file name.
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    return std::string(rest);
}

fs::path defaultSocketRoot() { return VelmarPlatform::backgroundSocketDirectory(); }

std::string launchScript(const std::string& socket, const std::vector<std::string>& server,
                         const std::vector<std::string>& client) {
    const std::string active = socket + ".active";
    std::string s;
    s += "#!/bin/sh\n";
    s += "umask 077\n";
    s += "serverPID=\n";
    s += "clientPID=\n";
    s += "cleanup() {\n";
    // Further signals are ignored from here on, or a second hangup could cut the cleanup short
    // before the paths are removed.
    s += "  trap '' HUP INT TERM\n";
    s += "  # Only our still-running child may be terminated. Completed child PIDs\n";
    s += "  # can be reused; the shell's job table is the authoritative ownership.\n";
    s += "  signal_children() {\n";
    s += "    # Include stopped jobs; shutdown must not leave a suspended TUI.\n";
    s += "    # The job table also covers a hangup between spawn and PID assignment.\n";
    s += "    for child in $(jobs -pr; jobs -ps); do\n";
    s += "      kill -\"$1\" \"$child\" 2>/dev/null || true\n";
    s += "    done\n";
    s += "  }\n";
    s += "  signal_children TERM\n";
    s += "  attempt=0\n";
    // 100 rounds of 0.05 s give the children about 5 s to end after TERM; KILL follows for those
    // left.
    s += "  while [ -n \"$(jobs -pr; jobs -ps)\" ] && [ \"$attempt\" -lt 100 ]; do\n";
    s += "    sleep 0.05\n";
    s += "    attempt=$((attempt + 1))\n";
    s += "  done\n";
    s += "  signal_children KILL\n";
    s += "  if [ -n \"$clientPID\" ]; then wait \"$clientPID\" 2>/dev/null || true; fi\n";
    s += "  if [ -n \"$serverPID\" ]; then wait \"$serverPID\" 2>/dev/null || true; fi\n";
    // Removed after both waits, because handoffScript and waitForExit take the absence of the two
    // paths as the end of this session.
    s += "  rm -f -- " + quote(socket) + " " + quote(active) + "\n";
    s += "}\n";
    s += "trap cleanup EXIT\n";
    // The signal traps only exit, which runs the EXIT trap, so cleanup has one way in. The codes
    // follow the shell's 128 + signal number: 130 for INT (2), 143 for TERM (15), with HUP sharing
    // the latter.
    s += "trap 'exit 130' INT\n";
    s += "trap 'exit 143' HUP TERM\n";
    // The marker covers the time before the server has bound its socket; without it a waiting
    // successor would find nothing and start.
    s += ": > " + quote(active) + "\n";
    s += words(server) + " >/dev/null 2>&1 &\n";
    s += "serverPID=$!\n";
    s += "attempt=0\n";
    // The 200th failed look exits with 69, so the server has just under 10 s to bind. A server
    // that dies earlier ends the wait at once.
    s += "while [ ! -S " + quote(socket) + " ]; do\n";
    s += "  if ! kill -0 \"$serverPID\" 2>/dev/null; then exit 69; fi\n";
    s += "  attempt=$((attempt + 1))\n";
    s += "  if [ \"$attempt\" -ge 200 ]; then exit 69; fi\n";
    s += "  sleep 0.05\n";
    s += "done\n";
    s += "# A foreground external command defers the shell's HUP/TERM traps until\n";
    s += "# it exits. An interruptible wait lets terminal close clean up even a\n";
    s += "# client that ignores HUP. Explicit stdin preserves interactive input.\n";
    s += words(client) + " <&0 &\n";
    s += "clientPID=$!\n";
    s += "wait \"$clientPID\"\n";
    // Kept as the script's own exit status, so the pane reports how the client ended; the exit
    // then stops the server through the trap.
    s += "result=$?\n";
    s += "exit \"$result\"";
    return s;
}

std::string handoffScript(const std::string& previous) {
    std::string s;
    s += "#!/bin/sh\n";
    s += "attempt=0\n";
    s += "while [ -e " + quote(previous) + " ] || [ -e " + quote(previous + ".active") + " ]; do\n";
    s += "  attempt=$((attempt + 1))\n";
    // The 140th look gives up after 139 sleeps of 0.05 s, about 7 s.
    s += "  if [ \"$attempt\" -ge 140 ]; then\n";
    s += "    echo 'Previous Codex session server has not exited.' >&2\n";
    s += "    exit 75\n";
    s += "  fi\n";
    s += "  sleep 0.05\n";
    s += "done\n";
    // The arguments are the command that handoff appended; exec puts it in place of the shell,
    // under the same process id.
    s += "exec \"$@\"";
    return s;
}

std::expected<CodexBackgroundLaunch, CommandFailure> prepare(const HarnessStatusContext& context, const fs::path& executable,
                                                             const std::vector<std::string>& serverArguments,
                                                             const std::vector<std::string>& clientArguments,
                                                             const std::optional<fs::path>& socketRoot) {
    const fs::path folder = socketRoot ? *socketRoot : defaultSocketRoot();
    if (auto opened = VelmarPlatform::Folder(folder).open(); !opened) {
        if (opened.error().fault == VelmarPlatform::FileFault::folderUnavailable && opened.error().code != 0)
            return std::unexpected(CommandFailure::system(opened.error().code, opened.error().message));
        return std::unexpected(CommandFailure("Invalid private background socket directory"));
    }
    const std::string id = VelmarCore::UUID::random().lowercaseString();
    std::string base = folder.string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string socket = base + "/codex-" + id + ".sock";
    // Checked before the script is written. With a 36-character UUID, "/codex-" and ".sock" the
    // name takes 48 bytes, so the folder may have at most 55.
    if (socket.size() > maximumSocketPathBytes) return std::unexpected(CommandFailure("Background socket path is too long"));
    const std::string endpoint = "unix://" + socket;

    std::vector<std::string> server = {executable.string(), "app-server", "--listen", endpoint};
    server.insert(server.end(), serverArguments.begin(), serverArguments.end());
    std::vector<std::string> client = {executable.string(), "--remote", endpoint};
    client.insert(client.end(), clientArguments.begin(), clientArguments.end());

    auto written = context.write(launchScript(socket, server, client), "codex-" + id + "-launch.sh");
    if (!written) return std::unexpected(written.error());
    return CodexBackgroundLaunch{{launchShell, fs::absolute(*written).string()}, endpoint};
}

std::expected<std::vector<std::string>, CommandFailure> handoff(const HarnessStatusContext& context,
                                                                const std::vector<std::string>& command,
                                                                const std::optional<std::string>& previousEndpoint) {
    // Without a previous endpoint, or with one that names no usable path, there is nothing to wait
    // for and the command goes back unwrapped.
    if (!previousEndpoint) return command;
    auto previous = socketPath(*previousEndpoint);
    if (!previous) return command;
    auto written = context.write(handoffScript(*previous),
                                 "codex-handoff-" + VelmarCore::UUID::random().lowercaseString() + ".sh");
    if (!written) return std::unexpected(written.error());
    std::vector<std::string> wrapped = {handoffShell, fs::absolute(*written).string()};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

std::expected<void, CommandFailure> waitForExit(const std::optional<std::string>& endpoint, std::stop_token stop) {
    if (!endpoint) return {};
    auto path = socketPath(*endpoint);
    if (!path) return {};
    const double deadline = VelmarPlatform::continuousSeconds() + 7.0;
    for (;;) {
        // Looked at before the deadline and the stop request, so a session already gone succeeds
        // even when a stop is pending.
        if (!present(*path) && !present(*path + ".active")) return {};
        if (VelmarPlatform::continuousSeconds() >= deadline)
            return std::unexpected(CommandFailure("Codex session server has not exited"));
        if (stop.stop_requested()) return std::unexpected(CommandFailure::cancellation());
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace VelmarRuntime::CodexBackgroundLaunchConfiguration

/*
 * Prepares everything an ssh child needs to serve SFTP: a checked argument list, and an
 * environment that points at a working key agent. The environment starts from the inherited one.
 * It picks an agent socket by probing candidates with isSocket and, if the inherited socket does
 * not answer, asks the user's service manager through launchAgentSocket. That query runs a
 * short-lived child under a time limit and hands it to reapChildInBackground when it does not
 * finish. No state is kept between calls.
 */
#include "VelmarApplets/SFTPSSHConfiguration.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "VelmarApplets/AppletPatterns.h"
#include "VelmarApplets/SFTPPackets.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarRuntime/ChildProcess.h"

namespace VelmarApplets {

void reapChildInBackground(pid_t pid) {
    // waitpid treats 0 and negative values as groups of children, so such a pid could collect the
    // exit status of an unrelated child.
    if (pid <= 0) return;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    auto reap = [pid, pidfd] {
        if (pidfd >= 0) {
            pollfd fd{pidfd, POLLIN, 0};
            // A pidfd becomes readable when its process ends. If none could be opened, the
            // blocking waitpid below does the waiting alone.
            while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
            }
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pidfd >= 0) ::close(pidfd);
    };
    try {
        std::thread(std::move(reap)).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the child stays a zombie until we exit.
        if (pidfd >= 0) ::close(pidfd);
    }
}

namespace SFTPSSHConfiguration {

// Every field is checked before the list is built. Host "box", user "ann" and port 2222 give the
// -o options, then -l ann -p 2222 -T -s -- box sftp.
SFTPResult<std::vector<std::string>> arguments(const SFTPConnection& c, bool askPass) {
    if (c.agent && *c.agent != "system" && *c.agent != "1password")
        return std::unexpected(SFTPError::invalid("Select the system SSH agent or 1Password."));
    // A leading dash could be read as an ssh option. The pattern has no @, so "ann@box" is refused
    // and the user must come in its own field.
    if (c.host.empty() || c.host.size() > 255 || c.host.front() == '-' ||
        !matchesWhole(R"([A-Za-z0-9_.:%\[\]-]+)", c.host))
        return std::unexpected(SFTPError::invalid("Enter a hostname, IP address, or SSH configuration alias."));
    if (c.user && (c.user->empty() || c.user->size() > 255 || c.user->front() == '-' ||
                   !matchesWhole("[A-Za-z0-9_.-]+", *c.user)))
        return std::unexpected(SFTPError::invalid("The SSH username contains unsupported characters."));
    if (c.port && (*c.port < 1 || *c.port > 65535))
        return std::unexpected(SFTPError::invalid("The SSH port must be between 1 and 65535."));

    // ssh keeps the first value it obtains for an option and reads the command line before its
    // configuration files, so these settings win over the user's own configuration.
    static const char* const options[] = {
        "ClearAllForwardings=yes", "ForwardAgent=no", "ForwardX11=no", "ForwardX11Trusted=no",
        "PermitLocalCommand=no", "ControlMaster=no", "ControlPath=none", "ControlPersist=no",
        "StrictHostKeyChecking=ask", "UpdateHostKeys=no", "RemoteCommand=none", "RequestTTY=no",
        "StdinNull=no", "ForkAfterAuthentication=no", "PasswordAuthentication=no",
        "KbdInteractiveAuthentication=no", "PreferredAuthentications=publickey", "ConnectTimeout=20",
        "ConnectionAttempts=1", "ServerAliveInterval=15", "ServerAliveCountMax=2"};
    std::vector<std::string> list;
    for (const char* option : options) {
        list.emplace_back("-o");
        list.emplace_back(option);
    }
    list.emplace_back("-o");
    // Batch mode stops ssh from prompting, so it is turned off only when an askpass program can
    // answer.
    list.emplace_back(askPass ? "BatchMode=no" : "BatchMode=yes");
    if (c.user) {
        list.emplace_back("-l");
        list.push_back(*c.user);
    }
    if (c.port) {
        list.emplace_back("-p");
        list.push_back(std::to_string(*c.port));
    }
    // -T asks for no terminal, -s makes the final word a subsystem name rather than a command, and
    // -- ends the options before the host.
    for (const char* tail : {"-T", "-s", "--"}) list.emplace_back(tail);
    list.push_back(c.host);
    list.emplace_back("sftp");
    return list;
}

// In order of preference. The list must never be empty, because environment() takes its front as
// the fallback.
std::vector<std::string> onePasswordSocketPaths() {
    const std::string home = VelmarPlatform::homeDirectory().string();
    return {home + "/.1password/agent.sock",
            home + "/Library/Group Containers/2BUA8C4S2C.com.1password/t/agent.sock"};
}

Environment environment(const std::optional<std::string>& askPassPath, const std::optional<std::string>& agent,
                        const Environment& inherited, const std::optional<std::vector<std::string>>& candidates,
                        const std::function<std::optional<std::string>()>& launchAgent) {
    Environment env = inherited;
    if (agent && *agent == "1password") {
        std::vector<std::string> list = candidates ? *candidates : onePasswordSocketPaths();
        // An empty candidate list would make front() below undefined.
        if (list.empty()) list = {onePasswordSocketPaths().front()};
        // Used even when no candidate answers, so an inherited socket never stands in for the
        // agent that was chosen.
        std::string chosen = list.front();
        for (const auto& candidate : list) {
            if (isSocket(candidate)) {
                chosen = candidate;
                break;
            }
        }
        env["SSH_AUTH_SOCK"] = chosen;
    } else {
        auto current = env.find("SSH_AUTH_SOCK");
        // A live inherited socket is kept. A dead one is erased first, so that ssh gets no agent
        // variable at all when none of the candidates answers.
        if (current == env.end() || !isSocket(current->second)) {
            env.erase("SSH_AUTH_SOCK");
            std::vector<std::string> tries;
            // The published socket is tried before the 1Password ones. Without a launchAgent
            // function this runs systemctl, which can hold the caller up to its time limit.
            if (auto published = launchAgent ? launchAgent() : launchAgentSocket()) tries.push_back(*published);
            for (auto& path : onePasswordSocketPaths()) tries.push_back(path);
            for (const auto& candidate : tries) {
                if (isSocket(candidate)) {
                    env["SSH_AUTH_SOCK"] = candidate;
                    break;
                }
            }
        }
    }
    if (askPassPath) {
        // DISPLAY passes as inherited: ssh forces the askpass without one,
        // and a made-up display could put the dialog on another X server.
        env["SSH_ASKPASS"] = *askPassPath;
        env["SSH_ASKPASS_REQUIRE"] = "force";
    } else {
        // Both settings matter: an inherited askpass program is dropped, and ssh is told not to
        // use one.
        env.erase("SSH_ASKPASS");
        env["SSH_ASKPASS_REQUIRE"] = "never";
    }
    // LC_ALL outranks LANG and the other LC_ variables, so ssh's own messages come untranslated.
    env["LC_ALL"] = "C";
    return env;
}

bool isSocket(const std::optional<std::string>& path) {
    if (!path || path->empty() || path->find('\0') != std::string::npos) return false;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    // Together with the terminating zero this fits sun_path, which has 108 bytes on Linux. The
    // memcpy below relies on it.
    if (path->size() > 103) return false;
    // Non-blocking, so that an agent slow to accept cannot hold the caller; the poll below waits
    // at most 50 ms.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path->data(), path->size());
    bool live = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        live = true;
    } else if (errno == EINPROGRESS || errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 50) == 1 && (p.revents & POLLOUT)) {
            int error = 0;
            socklen_t length = sizeof error;
            // A writable socket only means the attempt is over. SO_ERROR tells whether it
            // succeeded.
            live = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(fd);
    return live;
}

std::optional<std::string> launchAgentSocket(const std::string& program, double limitSeconds) {
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) return std::nullopt;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        ::close(pipeFDs[0]);
        ::close(pipeFDs[1]);
        return std::nullopt;
    }
    // The child gets only these variables, where set. The runtime directory and the bus address
    // are how systemctl --user finds the user's service manager.
    Environment env;
    for (const char* name : {"PATH", "HOME", "USER", "LOGNAME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        if (const char* value = ::getenv(name)) env[name] = value;
    env["LC_ALL"] = "C";
    auto started = VelmarRuntime::startChildProcess(program, {"--user", "show-environment"}, env, std::nullopt, null,
                                                    pipeFDs[1], null);
    ::close(null);
    ::close(pipeFDs[1]);
    if (!started) {
        ::close(pipeFDs[0]);
        return std::nullopt;
    }
    const pid_t pid = *started;
    // Drain the output while waiting, so a chatty program cannot stall on a
    // full pipe; more than 4,095 bytes is refused anyway.
    std::string output;
    bool tooLong = false;
    ::fcntl(pipeFDs[0], F_SETFL, ::fcntl(pipeFDs[0], F_GETFL) | O_NONBLOCK);
    // Reads until the pipe is empty or closed. Past the limit, bytes are still read but no longer
    // stored: with 4,000 bytes held, a read of 4,096 brings output to 8,096 and sets tooLong, and
    // later reads are dropped.
    auto drain = [&] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFDs[0], buffer, sizeof buffer);
            if (n > 0) {
                if (output.size() < 4096) output.append(buffer, static_cast<std::size_t>(n));
                if (output.size() > 4095) tooLong = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    };
    // The steady clock is unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    int status = 0;
    bool ended = false;
    for (;;) {
        drain();
        // WNOHANG returns 0 while the child runs, so the loop can go on draining and watching the
        // deadline.
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            ended = true;
            break;
        }
        if (got < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        reapChildInBackground(pid);
        ::close(pipeFDs[0]);
        return std::nullopt;
    }
    // The child may have written between the last drain and its exit.
    drain();
    ::close(pipeFDs[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || tooLong || !isValidUTF8(output)) return std::nullopt;
    std::size_t start = 0;
    // With "A=1\nSSH_AUTH_SOCK=/run/x", the first line spans 0 to 3 and the next starts at 4. At
    // the last line end becomes output.size(), so start moves past it and the loop stops.
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + start, end - start);
        if (line.starts_with("SSH_AUTH_SOCK=")) {
            // The prefix "SSH_AUTH_SOCK=" is 14 characters long.
            std::string_view value = line.substr(14);
            // systemctl quotes values with special characters ($'…'); only
            // plain text is taken.
            if (value.find_first_of("'\"\\$ \t\r") != std::string_view::npos) return std::nullopt;
            return std::string(value);
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace SFTPSSHConfiguration
}  // namespace VelmarApplets

#pragma once
// Sockets and tmux servers for tests, each in the test's own folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntimeTesting {

// Binds a Unix socket at `path`; with `listening` it stays open and accepts
// connections until `close`, otherwise it is closed at once, leaving the dead
// socket file behind as a crashed server would.
inline int bindSocket(const std::filesystem::path& path, bool listening) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (fd < 0 || text.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    if (listening) {
        ::listen(fd, 4);
        return fd;
    }
    ::close(fd);
    return 0;
}

inline bool makeDeadSocket(const std::filesystem::path& path) { return bindSocket(path, false) == 0; }

// A process as /proc shows it: its parent, its session, and the start time
// that tells it from a later process given the same id.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t session = 0;
    std::string started;
    char state = 0;
};

inline std::optional<ProcessEntry> processEntry(pid_t pid) {
    // read(2), not a stream: the read of a process that ends meanwhile fails
    // (ESRCH), which a file stream buffer throws.
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t read = ::read(file, buffer, sizeof buffer);
    ::close(file);
    if (read <= 0) return std::nullopt;
    const std::string text(buffer, static_cast<std::size_t>(read));
    // The name in parentheses may hold spaces; the fields follow its last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    ProcessEntry entry;
    entry.pid = pid;
    std::string skip;
    fields >> entry.state >> entry.parent >> skip >> entry.session;
    for (int field = 7; field < 22 && fields; ++field) fields >> skip;
    fields >> entry.started;
    if (!fields) return std::nullopt;
    return entry;
}

// `roots` and every process below them, as they are now.
inline std::vector<ProcessEntry> processTree(const std::vector<pid_t>& roots) {
    std::map<pid_t, std::vector<ProcessEntry>> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto process = processEntry(static_cast<pid_t>(std::stol(name)))) children[process->parent].push_back(*process);
    }
    std::vector<ProcessEntry> tree;
    std::set<pid_t> seen;
    for (pid_t root : roots)
        if (auto process = processEntry(root); process && seen.insert(root).second) tree.push_back(*process);
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& child : children[tree[i].pid])
            if (seen.insert(child.pid).second) tree.push_back(child);
    return tree;
}

inline bool processEnded(const ProcessEntry& process) {
    const auto now = processEntry(process.pid);
    return !now || now->started != process.started || now->state == 'Z' || now->state == 'X';
}

// Waits (at most 10 s, by count) until every one of `processes` has ended.
inline bool waitForProcessesToEnd(const std::vector<ProcessEntry>& processes) {
    const auto allEnded = [&] {
        for (const auto& process : processes)
            if (!processEnded(process)) return false;
        return true;
    };
    for (int i = 0; i < 1000 && !allEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return allEnded();
}

// The processes of `sessions` (session ids) that have not ended.
inline std::vector<ProcessEntry> sessionMembers(const std::set<pid_t>& sessions) {
    std::vector<ProcessEntry> members;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto process = processEntry(static_cast<pid_t>(std::stol(name)));
        if (process && sessions.contains(process->session) && process->state != 'Z' && process->state != 'X')
            members.push_back(*process);
    }
    return members;
}

// Waits (`waits` times 10 ms at most) until no process is left in
// `sessions`; what is left then is killed, and that is waited for (bounded).
inline bool endSessions(std::set<pid_t> sessions, int waits = 1000) {
    for (pid_t own : {pid_t(0), pid_t(1), ::getsid(0)}) sessions.erase(own);  // never the test's own
    if (sessions.empty()) return true;
    for (int i = 0; i < waits && !sessionMembers(sessions).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 200; ++i) {
        const auto left = sessionMembers(sessions);
        if (left.empty()) return true;
        for (const auto& process : left) ::kill(process.pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sessionMembers(sessions).empty();
}

inline std::expected<std::string, VelmarRuntime::CommandFailure> runTmux(const std::filesystem::path& socket,
                                                                        const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"-u", "-S", socket.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return VelmarRuntime::CommandRunner().run(
        "/usr/bin/tmux", all, {{"PATH", "/usr/bin:/bin"}, {"HOME", "/"}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}},
        std::chrono::seconds(5), 65536);
}

// Ends the tmux server at `socket` and waits (bounded) until it and every
// program of its panes have gone. "kill-server" returns before they have:
// a pane's program that ends on the hang-up may still write into the
// test's folders after the test removed them, and so may what it starts on
// its way out (a hook, a last status set through a tmux that logs). Each
// pane leads a session of its own, which keeps what starts late: the
// sessions are waited for too, and what outlives the wait is killed.
inline bool endTmuxServer(const std::filesystem::path& socket) {
    std::vector<pid_t> roots;
    const auto collect = [&](const std::vector<std::string>& arguments) {
        auto listed = runTmux(socket, arguments);
        std::istringstream ids(listed ? *listed : std::string());
        for (long id = 0; ids >> id;)
            if (id > 0) roots.push_back(static_cast<pid_t>(id));
    };
    collect({"-N", "display-message", "-p", "#{pid}"});
    collect({"-N", "list-panes", "-a", "-F", "#{pane_pid}"});
    const auto processes = processTree(roots);
    std::set<pid_t> sessions;
    for (const auto& process : processes) sessions.insert(process.session);
    (void)runTmux(socket, {"-N", "kill-server"});
    const bool ended = waitForProcessesToEnd(processes);
    return endSessions(sessions) && ended;
}

// A tmux server with one session on a socket of the test's; killed at the end.
class TmuxServer {
public:
    explicit TmuxServer(std::filesystem::path socket, std::string session = "main") : socket_(std::move(socket)) {
        started_ = run({"-f", "/dev/null", "new-session", "-d", "-s", session, "-x", "80", "-y", "24",
                        "/bin/sleep", "60"});
    }
    ~TmuxServer() { (void)endTmuxServer(socket_); }
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    bool started() const { return started_.has_value(); }
    std::string startError() const { return started_ ? "" : started_.error().message; }
    const std::filesystem::path& socket() const { return socket_; }

    std::expected<std::string, VelmarRuntime::CommandFailure> run(const std::vector<std::string>& arguments) const {
        return runTmux(socket_, arguments);
    }

private:
    std::filesystem::path socket_;
    std::expected<std::string, VelmarRuntime::CommandFailure> started_;
};

}  // namespace VelmarRuntimeTesting

#pragma once
// Sockets and tmux servers for tests, each in the test's own folder.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <string>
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

// Waits (at most 10 s) until no server listens at `path`: the file is gone or
// connecting is refused. "kill-server" returns before the server has closed
// its socket, and a client that connects meanwhile sees it exit mid-command.
inline bool waitForServerExit(const std::filesystem::path& path) {
    const std::string text = path.string();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const int error = errno;
        ::close(fd);
        if (!connected && (error == ENOENT || error == ECONNREFUSED)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A tmux server with one session on a socket of the test's; killed at the end.
class TmuxServer {
public:
    explicit TmuxServer(std::filesystem::path socket, std::string session = "main") : socket_(std::move(socket)) {
        started_ = run({"-f", "/dev/null", "new-session", "-d", "-s", session, "-x", "80", "-y", "24",
                        "/bin/sleep", "60"});
    }
    ~TmuxServer() { (void)run({"kill-server"}); }
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    bool started() const { return started_.has_value(); }
    std::string startError() const { return started_ ? "" : started_.error().message; }
    const std::filesystem::path& socket() const { return socket_; }

    std::expected<std::string, VelmarRuntime::CommandFailure> run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all = {"-u", "-S", socket_.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return VelmarRuntime::CommandRunner().run(
            "/usr/bin/tmux", all,
            {{"PATH", "/usr/bin:/bin"}, {"HOME", "/"}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}},
            std::chrono::seconds(5), 65536);
    }

private:
    std::filesystem::path socket_;
    std::expected<std::string, VelmarRuntime::CommandFailure> started_;
};

}  // namespace VelmarRuntimeTesting

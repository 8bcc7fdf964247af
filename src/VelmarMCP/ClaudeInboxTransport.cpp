#include "VelmarMCP/ClaudeInboxTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/FileDescriptor.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Process.h"

namespace VelmarMCP {

using Clock = std::chrono::steady_clock;
using VelmarCore::JSON;
using VelmarCore::UUID;
using VelmarPlatform::FileDescriptor;

namespace {

std::function<void()>& afterConnect() {
    static std::function<void()> hook;
    return hook;
}

Clock::time_point deadlineIn(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// lstat of the socket's folder and of the socket: both the user's and closed
// to group and others; the socket a socket. Claude Code's folder, not one of
// ours: its mode need not be exactly 0700.
std::optional<struct stat> inspect(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat dir {};
    if (::lstat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || !VelmarPlatform::isUserOnlyStatus(dir))
        return std::nullopt;
    struct stat socket {};
    if (::lstat(path.c_str(), &socket) != 0 || !S_ISSOCK(socket.st_mode) || !VelmarPlatform::isUserOnlyStatus(socket))
        return std::nullopt;
    return socket;
}

bool waitWritable(int fd, Clock::time_point deadline, const std::stop_token& stop) {
    for (;;) {
        if (stop.stop_requested()) return false;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        long long ms = (remaining + 999999) / 1000000;
        if (ms > 2000) ms = 2000;
        if (ms <= 0) ms = 1;
        struct pollfd p {fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(ms));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0) return false;
        return (p.revents & POLLOUT) != 0 && (p.revents & POLLNVAL) == 0;
    }
}

struct Written {
    std::size_t bytes = 0;
    bool failed = false;
};

// Sends what it can of the line before the deadline; never raises SIGPIPE.
Written writeBounded(int fd, std::string_view line, Clock::time_point deadline, const std::stop_token& stop) {
    Written w;
    for (;;) {
        if (stop.stop_requested() || w.bytes >= line.size() || Clock::now() >= deadline) return w;
        const ssize_t n = ::send(fd, line.data() + w.bytes, line.size() - w.bytes, MSG_NOSIGNAL);
        if (n > 0) {
            w.bytes += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            w.failed = true;
            return w;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (waitWritable(fd, deadline, stop)) continue;
        }
        w.failed = true;
        return w;
    }
}

std::optional<std::string> dump(const JSON& value) {
    try {
        return value.dump();
    } catch (const JSON::exception&) {
        return std::nullopt;
    }
}

}  // namespace

void ClaudeInboxTransport::setAfterConnect(std::function<void()> hook) { afterConnect() = std::move(hook); }

std::string_view ClaudeInboxTransport::toString(Outcome outcome) {
    switch (outcome) {
    case Outcome::socketWritten: return "socketWritten";
    case Outcome::uncertain: return "uncertain";
    case Outcome::notWritten: return "notWritten";
    }
    return "notWritten";
}

std::optional<std::string> ClaudeInboxTransport::authenticationLine(const std::string& token) {
    auto line = dump(JSON{{"token", token}, {"type", "auth"}});
    if (!line) return std::nullopt;
    std::string escaped;
    for (char c : *line) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    return escaped + "\n";
}

std::optional<std::string> ClaudeInboxTransport::messageLine(const UUID& eventID, const UUID& sessionID,
                                                             std::string_view text) {
    const std::string id = eventID.lowercaseString();
    auto line = dump(JSON{{"message", {{"content", std::string(text)}, {"role", "user"}}},
                          {"msg_id", id},
                          {"priority", "next"},
                          {"session_id", sessionID.lowercaseString()},
                          {"type", "user"},
                          {"uuid", id}});
    if (!line || line->size() >= maximumLineBytes) return std::nullopt;
    return *line + "\n";
}

std::expected<std::shared_ptr<ClaudeInboxTransport::Connection>, ClaudeInboxTransport::Failure>
ClaudeInboxTransport::prepare(const std::string& socketPath, const std::string& token, const UUID& sessionID,
                              std::optional<std::int32_t> expectedPeerPID, std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(Failure::cancelled);
    if (!socketPath.starts_with("/") || socketPath.find('\0') != std::string::npos ||
        socketPath.size() > maximumSocketPathBytes || token.empty() || token.size() > maximumTokenBytes ||
        (expectedPeerPID && *expectedPeerPID < 1))
        return std::unexpected(Failure::invalidBinding);
    const auto first = inspect(socketPath);
    if (!first) return std::unexpected(Failure::untrustedSocket);

    VelmarPlatform::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(Failure::connection);
    if (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd.get(), F_SETFL, O_NONBLOCK) != 0)
        return std::unexpected(Failure::connection);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    // A Unix socket connects at once or not at all: a full backlog (EAGAIN)
    // is a failed connection like any other.
    if (::connect(fd.get(), reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) != 0)
        return std::unexpected(Failure::connection);

    if (afterConnect()) afterConnect()();
    const auto second = inspect(socketPath);
    if (!second || second->st_dev != first->st_dev || second->st_ino != first->st_ino)
        return std::unexpected(Failure::untrustedSocket);

    struct ucred peer {};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer) ||
        peer.uid != VelmarPlatform::currentUser())
        return std::unexpected(Failure::peerMismatch);
    if (peer.pid < 1 || (expectedPeerPID && peer.pid != *expectedPeerPID)) return std::unexpected(Failure::peerMismatch);

    const auto line = authenticationLine(token);
    if (!line) return std::unexpected(Failure::invalidBinding);
    const Written w = writeBounded(fd.get(), *line, deadlineIn(writeSeconds), stop);
    if (w.bytes != line->size()) return std::unexpected(Failure::authenticationWrite);
    return std::make_shared<Connection>(peer.pid, sessionID, fd.release());
}

int ClaudeInboxTransport::Connection::take() {
    std::lock_guard guard(lock_);
    return std::exchange(descriptor_, -1);
}

void ClaudeInboxTransport::Connection::close() {
    const int fd = take();
    if (fd >= 0) ::close(fd);
}

ClaudeInboxTransport::Outcome ClaudeInboxTransport::Connection::send(const UUID& eventID, std::string_view text,
                                                                    std::stop_token stop) {
    const int taken = take();
    if (taken < 0) return Outcome::notWritten;
    VelmarPlatform::FileDescriptor fd(taken);
    if (stop.stop_requested() || text.empty() || text.size() > maximumTextBytes) return Outcome::notWritten;
    const auto line = messageLine(eventID, sessionID_, text);
    if (!line) return Outcome::notWritten;
    const Written w = writeBounded(fd.get(), *line, deadlineIn(writeSeconds), stop);
    if (w.bytes == line->size() && !w.failed) return Outcome::socketWritten;
    return w.bytes == 0 ? Outcome::notWritten : Outcome::uncertain;
}

}  // namespace VelmarMCP

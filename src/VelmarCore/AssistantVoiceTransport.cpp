/*
 * Carries small JSON packets between two parties over Unix datagram sockets. open derives two
 * socket paths from the endpoint URL, binds one and remembers the other; send writes to the peer's
 * path, and receive drains what has arrived on its own. Both sides must be opened from the same
 * endpoint with opposite client values, as this is what swaps the paths. lock_ guards the
 * descriptor, while the paths and the launch ID are set in open and do not change afterwards, so
 * they are read without it.
 */
#include "VelmarCore/AssistantVoiceTransport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "VelmarPlatform/Process.h"

namespace VelmarCore {

JSON AssistantVoicePacket::toJSON() const {
    return ObjectWriter().set("launchID", launchID).set("kind", kind).set("level", level).json();
}

std::expected<AssistantVoicePacket, DecodingError> AssistantVoicePacket::fromJSON(const JSON& json) {
    return decodeRecord<AssistantVoicePacket>(json, "AssistantVoicePacket", [](const ObjectReader& r) {
        AssistantVoicePacket p;
        p.launchID = r.required<UUID>("launchID");
        p.kind = r.required<std::string>("kind");
        p.level = r.optional<double>("level");
        return p;
    });
}

namespace {

// The path with its NUL must fit the 104 bytes the socket address of the
// original platform holds, so both sides agree on which paths work.
std::optional<sockaddr_un> socketAddress(const std::string& path) {
    // Leaves at most 103 bytes of path. The address below starts zeroed, so the copied bytes are
    // followed by a NUL.
    if (path.size() + 1 > AssistantVoiceTransport::socketPathField || path.find('\0') != std::string::npos)
        return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// The path part of "unix://…" ("unix:///tmp/x" and "unix:/tmp/x").
std::optional<std::string> unixPath(const std::string& url) {
    constexpr std::string_view scheme = "unix:";
    if (url.size() <= scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
    }
    std::string rest = url.substr(scheme.size());
    if (rest.starts_with("//")) {
        rest.erase(0, 2);
        auto slash = rest.find('/');
        if (slash == std::string::npos) return std::nullopt;
        std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return std::nullopt;
        rest.erase(0, slash);
    }
    // The query is cut before escapes are undone, so an escaped question mark stays in the name:
    // "/tmp/a%3Fb?x" gives "/tmp/a?b".
    if (auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.erase(cut);
    // Percent escapes, as a URL parser would undo them.
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
            path.push_back(static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    if (!path.starts_with('/')) return std::nullopt;
    return path;
}

}  // namespace

std::expected<std::unique_ptr<AssistantVoiceTransport>, AssistantStorageError> AssistantVoiceTransport::open(
    const AssistantLaunchInfo& info, bool client) {
    if (!info.endpoint) return std::unexpected(AssistantStorageError::unavailable);
    auto path = unixPath(*info.endpoint);
    if (!path) return std::unexpected(AssistantStorageError::unavailable);
    std::unique_ptr<AssistantVoiceTransport> transport(new AssistantVoiceTransport());
    // For /run/a/x the client binds /run/a/x.vui and sends to /run/a/x.voice; the other side does
    // the reverse.
    transport->ownPath_ = *path + (client ? ".vui" : ".voice");
    transport->peerPath_ = *path + (client ? ".voice" : ".vui");
    transport->launchID_ = info.launchID;

    struct stat st {};
    auto folder = std::filesystem::path(*path).parent_path();
    // lstat does not follow a link, so the folder itself must be a directory, owned by this user
    // and closed to group and others: mode 0700 passes, 0750 does not.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != VelmarPlatform::currentUser() || (st.st_mode & 077) != 0)
        return std::unexpected(AssistantStorageError::invalidFile);
    // bind would fail on an existing path, so it is reported first: this user's socket as
    // unavailable, anything else as invalidFile. Returning here destroys transport, but its
    // descriptor is still empty, so close leaves the file alone.
    if (::lstat(transport->ownPath_.c_str(), &st) == 0) {
        bool ownSocket = S_ISSOCK(st.st_mode) && st.st_uid == VelmarPlatform::currentUser();
        return std::unexpected(ownSocket ? AssistantStorageError::unavailable : AssistantStorageError::invalidFile);
    }
    FileDescriptor fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(AssistantStorageError::unavailable);
    int size = receiveBufferBytes;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    auto address = socketAddress(transport->ownPath_);
    if (!address) return std::unexpected(AssistantStorageError::invalidFile);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
        return std::unexpected(AssistantStorageError::unavailable);
    // bind has just created the file with a mode shaped by the umask, so it is narrowed here. A
    // failure in these steps must unlink the file, because close does so only once descriptor_ is
    // set.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (::chmod(transport->ownPath_.c_str(), 0600) != 0 || flags < 0 ||
        ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) {
        ::unlink(transport->ownPath_.c_str());
        return std::unexpected(AssistantStorageError::unavailable);
    }
    transport->descriptor_ = std::move(fd);
    return transport;
}

AssistantVoiceTransport::~AssistantVoiceTransport() { close(); }

bool AssistantVoiceTransport::send(const AssistantVoicePacket& packet) {
    if (packet.launchID != launchID_) return false;
    // JSON has no NaN or infinity; the encoder would write null, which the peer reads as an absent
    // level.
    if (packet.level && !std::isfinite(*packet.level)) return false;
    std::string bytes = encodeJSON(packet.toJSON());
    if (bytes.size() > maximumPacketBytes) return false;
    auto address = socketAddress(peerPath_);
    if (!address) return false;
    std::lock_guard guard(lock_);
    if (!descriptor_) return false;
    ssize_t sent = ::sendto(descriptor_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
    return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

std::vector<AssistantVoicePacket> AssistantVoiceTransport::receive() {
    std::vector<AssistantVoicePacket> out;
    std::lock_guard guard(lock_);
    if (!descriptor_) return out;
    // The extra byte reveals an oversized datagram: recv cuts it to 49153 bytes, which is over the
    // limit, while a buffer of 49152 would make it look whole.
    std::vector<char> buffer(maximumPacketBytes + 1);
    // Dropped packets count towards the 32 as well; what is left waits in the socket for the next
    // call.
    for (std::size_t i = 0; i < maximumPacketsPerReceive; ++i) {
        ssize_t n = ::recv(descriptor_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) break;
        if (n == 0 || static_cast<std::size_t>(n) > maximumPacketBytes) continue;
        auto packet = decodeText<AssistantVoicePacket>(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!packet || packet->launchID != launchID_) continue;
        if (packet->level && (!std::isfinite(*packet->level) || *packet->level < 0 || *packet->level > 1)) continue;
        out.push_back(std::move(*packet));
    }
    return out;
}

// May be called again: a second call finds no descriptor and does not unlink a path that another
// socket may have taken since. Afterwards send returns false and receive an empty list.
void AssistantVoiceTransport::close() {
    std::lock_guard guard(lock_);
    if (!descriptor_) return;
    descriptor_.reset();
    ::unlink(ownPath_.c_str());
}

}  // namespace VelmarCore

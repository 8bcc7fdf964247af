/*
 * Walks a private socket folder in bounded passes and unlinks the sockets no server answers on.
 * runPass takes names from a Cursor, picks those shaped like project sockets and hands them to
 * removeIfDead, which runs status, connect and lock checks before the unlink. Status checks, lock
 * and unlink work relative to the folder descriptor the cursor holds, but connect needs a full
 * path, so rootMatches ties that path to the descriptor. The cursor slot carries the reading
 * position from one pass to the next; TmuxSocketMaintenance keeps it under a mutex, while the free
 * run starts with an empty one.
 */
#include "VelmarRuntime/TmuxSocketCleanup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/FileDescriptor.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Process.h"

namespace VelmarRuntime {
namespace TmuxSocketCleanup {
namespace {

namespace fs = std::filesystem;

// Counts every name read, whether or not it is a socket.
constexpr int entriesPerPass = 4096;
constexpr std::size_t maximumListedNames = 65536;
constexpr auto passBudget = std::chrono::milliseconds(250);
// Below the 108 bytes of Linux's sun_path, so the copy in connectionRefused fits: a path of 103
// bytes is tried, one of 104 is not.
constexpr std::size_t maximumSocketPath = 104;  // bytes, terminating NUL included

using VelmarPlatform::FileDescriptor;
using VelmarPlatform::isPrivateFolderStatus;

Identity identityOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// lstat, so a symbolic link put in the folder's place shows its own inode and fails the
// comparison.
bool rootMatches(const fs::path& folder, const Identity& identity) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && isPrivateFolderStatus(st) && identityOf(st) == identity;
}

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }

std::optional<struct stat> socketInfo(int folder, const std::string& name, double minimumAge,
                                      const VelmarPlatform::WallClock& clock) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != VelmarPlatform::currentUser() || st.st_nlink != 1) return std::nullopt;
    // The later time counts, since mtime can be set back by a call but ctime cannot. With mtime
    // 1000, ctime 1600, now 1900 and a minimum of 600 the age is 300, too young. A time in the
    // future gives a negative age and is refused even with a minimum of 0.
    double changed = std::max(seconds(st.st_mtim), seconds(st.st_ctim));
    if (VelmarPlatform::now(clock) - changed < minimumAge) return std::nullopt;
    return st;
}

bool sameSocket(int folder, const std::string& name, double minimumAge, const Identity& identity,
                const VelmarPlatform::WallClock& clock) {
    auto st = socketInfo(folder, name, minimumAge, clock);
    return st && identityOf(*st) == identity;
}

// Refused means nothing listens: the server behind the socket is gone.
bool connectionRefused(const fs::path& path) {
    const std::string text = path.string();
    if (text.size() + 1 > maximumSocketPath) return false;
    FileDescriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return false;
    int flags = ::fcntl(s.get(), F_GETFL);
    // Non-blocking, so a live server with a full backlog gives an error at once instead of holding
    // up the pass.
    if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags | O_NONBLOCK) != 0) return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    // Any other outcome, a connection or a different error, leaves the socket in place.
    return ::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
}

// flock holds the open file, not its name: if the name now leads to another file, someone else
// could lock that one at the same time.
bool lockMatches(int folder, const std::string& lockName, const struct stat& open) {
    struct stat st {};
    return ::fstatat(folder, lockName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && VelmarPlatform::isPrivateFileStatus(st) &&
           identityOf(st) == identityOf(open);
}

// The round trip through the parser refuses upper-case spellings and the .lock files beside the
// sockets.
bool isProjectSocketName(const std::string& name) {
    auto id = VelmarCore::UUID::fromString(name);
    return id && id->lowercaseString() == name;
}

// The lock is the one tmux takes while it starts a server on the socket, so
// holding it keeps a server start out during the final checks.
bool removeIfDead(const fs::path& folder, const Cursor& cursor, const std::string& name, double minimumAge,
                  const std::stop_token& stop, const VelmarPlatform::WallClock& clock) {
    const int dir = cursor.fd();
    if (!rootMatches(folder, cursor.identity())) return false;
    auto found = socketInfo(dir, name, minimumAge, clock);
    if (!found) return false;
    const Identity socket = identityOf(*found);
    const fs::path path = folder / name;
    if (!connectionRefused(path)) return false;

    const std::string lockName = name + ".lock";
    FileDescriptor lock(::openat(dir, lockName.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!lock) return false;
    struct stat lockStatus {};
    if (::fstat(lock.get(), &lockStatus) != 0 || !lockMatches(dir, lockName, lockStatus)) return false;
    // A held lock means a server may be starting, so the socket is skipped rather than waited for.
    // Closing the descriptor on return releases the lock.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;

    // What was seen before the lock was held may have changed since, so folder, lock file and
    // socket are checked again.
    if (stop.stop_requested() || !rootMatches(folder, cursor.identity()) || !lockMatches(dir, lockName, lockStatus) ||
        !sameSocket(dir, name, minimumAge, socket, clock)) {
        return false;
    }
    // A server that came up between the first connect and the lock would answer now. The status
    // checks follow once more because connect went by path.
    if (!connectionRefused(path) || !rootMatches(folder, cursor.identity()) || !lockMatches(dir, lockName, lockStatus) ||
        !sameSocket(dir, name, minimumAge, socket, clock)) {
        return false;
    }
    return ::unlinkat(dir, name.c_str(), 0) == 0;
}

// A trailing slash would make lstat follow a link in the last component: "/run/x/../y/" becomes
// "/run/y/", then "/run/y".
fs::path standardized(const fs::path& root) {
    fs::path folder = root.lexically_normal();
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) folder = folder.parent_path();
    return folder;
}

}  // namespace

std::unique_ptr<Cursor> Cursor::open(const fs::path& folder) {
    auto opened = VelmarPlatform::Folder(folder, {.isPrivate = true, .create = false}).open();
    if (!opened) return nullptr;
    struct stat st {};
    if (::fstat(opened->descriptor(), &st) != 0 || !isPrivateFolderStatus(st)) return nullptr;
    // One listing serves the passes until they reach its end; a folder past
    // the bound is no socket folder the launcher made.
    auto names = opened->names(maximumListedNames);
    if (!names) return nullptr;
    return std::unique_ptr<Cursor>(new Cursor(std::move(*opened), std::move(*names), identityOf(st)));
}

const std::string* Cursor::next() { return position_ < names_.size() ? &names_[position_++] : nullptr; }

TmuxSocketCleanupResult runPass(const fs::path& privateSocketRoot, double minimumSocketAge,
                                std::unique_ptr<Cursor>& cursor, std::stop_token stop,
                                const VelmarPlatform::WallClock& clock) {
    TmuxSocketCleanupResult result;
    if (privateSocketRoot.empty() || !privateSocketRoot.is_absolute()) return result;
    const fs::path folder = standardized(privateSocketRoot);
    if (!cursor || !rootMatches(folder, cursor->identity())) {
        cursor = Cursor::open(folder);
        if (!cursor) return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + passBudget;
    const double minimumAge = minimumSocketAge > 0 ? minimumSocketAge : 0;
    int read = 0;
    for (;;) {
        // Checked before a name is taken, so the next name stays for the following pass. A slow
        // entry can carry a pass beyond the budget.
        if (std::chrono::steady_clock::now() >= deadline || stop.stop_requested()) {
            result.truncated = true;
            return result;
        }
        const std::string* entry = cursor->next();
        if (entry == nullptr) {
            // Emptying the slot makes the next pass list the folder afresh and see names added
            // since.
            cursor.reset();
            return result;
        }
        ++read;
        const std::string name = *entry;
        if (isProjectSocketName(name)) {
            ++result.scanned;
            if (removeIfDead(folder, *cursor, name, minimumAge, stop, clock)) ++result.removed;
            else ++result.skipped;
        }
        // Time permitting, 10000 names take three passes: 4096, 4096, then 1808 and the end.
        if (read >= entriesPerPass) {
            result.truncated = true;
            return result;
        }
    }
}

TmuxSocketCleanupResult run(const fs::path& privateSocketRoot, double minimumSocketAge, std::stop_token stop,
                            const VelmarPlatform::WallClock& clock) {
    std::unique_ptr<Cursor> cursor;
    return runPass(privateSocketRoot, minimumSocketAge, cursor, stop, clock);
}

}  // namespace TmuxSocketCleanup

TmuxSocketMaintenance::TmuxSocketMaintenance(std::filesystem::path privateSocketRoot, double minimumSocketAge,
                                             VelmarPlatform::WallClock clock)
    : root_(std::move(privateSocketRoot)), minimumAge_(minimumSocketAge), clock_(std::move(clock)) {}

TmuxSocketCleanupResult TmuxSocketMaintenance::run(std::stop_token stop) {
    std::lock_guard lock(mutex_);
    return TmuxSocketCleanup::runPass(root_, minimumAge_, cursor_, stop, clock_);
}

}  // namespace VelmarRuntime

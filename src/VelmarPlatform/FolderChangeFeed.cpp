/*
 * Collects folder changes through one non-blocking inotify descriptor: folders are added as
 * watches, and drain() later empties the kernel's queue and sorts its events by watch number. The
 * caller must keep the number watch() returns, since drain() reports by that number alone and
 * unwatch() takes it back. Only the descriptor lives on between calls.
 */
#include "VelmarPlatform/FolderChangeFeed.h"

#include <sys/inotify.h>

#include <cerrno>
#include <cstring>

#include "VelmarPlatform/Folder.h"

namespace VelmarPlatform {

namespace {
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                        IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
}

std::optional<FolderChangeFeed> FolderChangeFeed::open() {
    FileDescriptor fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!fd) return std::nullopt;
    return FolderChangeFeed(std::move(fd));
}

std::optional<int> FolderChangeFeed::watch(const OpenFolder& parent, const std::string& name) {
    if (name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    // Through the parent's descriptor, so a path swapped above it is never watched.
    std::string path = "/proc/self/fd/" + std::to_string(parent.descriptor());
    std::uint32_t mask = watchedEvents | IN_ONLYDIR;
    if (!name.empty()) {
        // With descriptor 7 and name "src" the path is /proc/self/fd/7/src. For an empty name the
        // last part is the descriptor's own link, which must be followed, so IN_DONT_FOLLOW is
        // added only here.
        path += "/" + name;
        mask |= IN_DONT_FOLLOW;
    }
    // Adding a folder this descriptor already watches returns the same number again, so one
    // unwatch() ends it for every holder of that number.
    const int watch = ::inotify_add_watch(fd_.get(), path.c_str(), mask);
    if (watch < 0) return std::nullopt;
    return watch;
}

void FolderChangeFeed::unwatch(int watch) { (void)::inotify_rm_watch(fd_.get(), watch); }

FolderChangeFeed::Changes FolderChangeFeed::drain() {
    Changes changes;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Nothing more to read; any other failure means events may be lost.
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) changes.overflowed = true;
            break;
        }
        // One read can return several events of different lengths, so each step is the header plus
        // that event's own `len`.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // The overflow event belongs to no watch (its `wd` is -1), so it is tested before the
            // number is used.
            if (event.mask & IN_Q_OVERFLOW) {
                changes.overflowed = true;
            } else if (event.wd >= 0) {
                changes.changed.insert(event.wd);
                // The name is padded with NULs to the event's length.
                const char* name = buffer + at + sizeof(inotify_event);
                const std::size_t length = event.len == 0 ? 0 : ::strnlen(name, event.len);
                // An event without a name concerns the folder itself. Ending a watch also queues
                // such an event, so a number may still turn up here after unwatch().
                if (length == 0) changes.whole.insert(event.wd);
                else changes.names[event.wd].insert(std::string(name, length));
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    return changes;
}

}  // namespace VelmarPlatform

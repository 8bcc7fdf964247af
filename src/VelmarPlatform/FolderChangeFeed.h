#pragma once
// Tells which watched folders changed since it was last asked, without a
// thread: inotify, read without blocking. Anything a folder's entries go
// through (created, removed, renamed, written, their modes) counts, and so
// does the folder itself being removed, moved or having its mode changed.
// A watch is set before the folder is read, so no change after the read is
// missed; an overflowed queue reports every folder as changed.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "VelmarPlatform/FileDescriptor.h"

namespace VelmarPlatform {

class OpenFolder;

class FolderChangeFeed {
public:
    // None when the system gives no feed (the caller then compares stamps).
    static std::optional<FolderChangeFeed> open();

    // Watches `name` below `parent` (the parent itself for an empty name)
    // without following a link; none when it cannot be watched (no such
    // folder, not a folder, the user's watch limit reached).
    std::optional<int> watch(const OpenFolder& parent, const std::string& name = {});
    void unwatch(int watch);

    struct Changes {
        bool overflowed = false;
        std::set<int> changed;
        // By watch, the names of the entries that changed; a watch in `whole`
        // reported a change of the folder itself, so any entry may have.
        std::map<int, std::set<std::string>> names;
        std::set<int> whole;
        bool any() const { return overflowed || !changed.empty(); }
    };
    // What changed since the last call; never blocks.
    Changes drain();

private:
    explicit FolderChangeFeed(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

}  // namespace VelmarPlatform

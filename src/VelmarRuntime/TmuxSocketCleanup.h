#pragma once
// Removal of dead project sockets from the private tmux socket folder, in
// short passes that resume where the previous one stopped. Only a socket
// named like a project socket (lower-case UUID), owned by the user, with one
// link, old enough, whose connect is refused and whose start lock is free is
// removed; the folder's identity is checked again before the removal.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Folder.h"

namespace VelmarRuntime {

struct TmuxSocketCleanupResult {
    std::int64_t scanned = 0;  // project-socket candidates looked at
    std::int64_t removed = 0;
    std::int64_t skipped = 0;
    bool truncated = false;    // stopped before the end of the folder

    bool operator==(const TmuxSocketCleanupResult&) const = default;
};

namespace TmuxSocketCleanup {

struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

// A reading position in the socket folder: the folder opened and checked
// once, with the names of one listing of it; closing it closes the folder.
class Cursor {
public:
    // Nothing when the folder is not a real folder of the user's with mode
    // exactly 0700, or cannot be listed.
    static std::unique_ptr<Cursor> open(const std::filesystem::path& folder);
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // The next name of the listing; none at its end.
    const std::string* next();
    int fd() const { return folder_.descriptor(); }
    const Identity& identity() const { return identity_; }

private:
    Cursor(VelmarPlatform::OpenFolder folder, std::vector<std::string> names, Identity identity)
        : folder_(std::move(folder)), names_(std::move(names)), identity_(identity) {}
    VelmarPlatform::OpenFolder folder_;
    std::vector<std::string> names_;
    std::size_t position_ = 0;
    Identity identity_;
};

// One pass of at most 4,096 entries and about 0.25 s, continuing from
// `cursor` while it still belongs to the folder; the slot is replaced or
// emptied as the pass goes.
// `clock` tells the sockets' ages.
TmuxSocketCleanupResult runPass(const std::filesystem::path& privateSocketRoot, double minimumSocketAge,
                                std::unique_ptr<Cursor>& cursor, std::stop_token stop = {},
                                const VelmarPlatform::WallClock& clock = {});

// The same pass from the beginning of the folder with a cursor of its own.
TmuxSocketCleanupResult run(const std::filesystem::path& privateSocketRoot, double minimumSocketAge,
                            std::stop_token stop = {}, const VelmarPlatform::WallClock& clock = {});

}  // namespace TmuxSocketCleanup

// Owns the position between passes over one socket folder; one pass at a time.
class TmuxSocketMaintenance {
public:
    TmuxSocketMaintenance(std::filesystem::path privateSocketRoot, double minimumSocketAge,
                          VelmarPlatform::WallClock clock = {});

    TmuxSocketCleanupResult run(std::stop_token stop = {});

private:
    std::mutex mutex_;
    std::filesystem::path root_;
    double minimumAge_;
    VelmarPlatform::WallClock clock_;
    std::unique_ptr<TmuxSocketCleanup::Cursor> cursor_;
};

}  // namespace VelmarRuntime

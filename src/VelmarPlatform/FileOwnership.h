#pragma once
// What a file is besides its bytes: owner, group, permission bits and the
// access ACL. A file written in another's place takes these over, so a
// teammate's file stays theirs and keeps who may read it.
#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarPlatform/FileSystem.h"

namespace VelmarPlatform {

struct FileOwnership {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;                        // permission bits (07777)
    std::optional<std::string> accessACL;   // "system.posix_acl_access" as stored
};

// The ownership of an opened file; a file system without ACLs has none.
std::expected<FileOwnership, FileError> readOwnership(int fd);

// Creates `name` in `folder` exclusively, never through a link, gives it the
// owner and group (where they differ from what the file got), then the mode,
// then the ACL, and writes and flushes `data`. An owner or group that cannot
// be given fails with FileFault::refused and EPERM before any byte is
// written; the caller removes the name on every failure.
std::expected<void, FileError> writeNewFileAs(int folder, const char* name, std::string_view data,
                                              const FileOwnership& ownership);

}  // namespace VelmarPlatform

#pragma once
// The file rules every module shares: whole-file replacement through a
// temporary file in the same folder, private files 0600 and private folders
// 0700 that are used only when owned by the user with exactly those modes.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace VelmarPlatform {

// What went wrong, for callers that map failures onto their own kinds.
enum class FileFault {
    system,             // anything else: see the errno value
    invalidName,        // not one plain name inside the folder
    folderUnavailable,  // the folder could not be created
    folderRefused,      // the folder is not private (or cannot be opened)
    missing,            // nothing under the name
    refused,            // the file breaks the folder's rules, or cannot be opened or looked at
    tooLarge,           // larger than the cap on disk
    grewTooLarge,       // grew past the cap while being read
    readFailed,         // a read failed part way
    exists,             // an exclusive write found the name taken
    temporaryRefused,   // the temporary file could not be created
    writeFailed,        // writing or flushing the new content failed
    publishFailed,      // the rename into place failed
    lockHeld,           // someone else holds the lock
    listingFailed,      // the folder cannot be listed
    tooManyNames,       // more entries than the caller takes
};

struct FileError {
    int code = 0;          // errno value (EFBIG for "too large", ENOTDIR, EPERM …)
    std::string message;   // English, with the path
    FileFault fault = FileFault::system;
    bool operator==(const FileError&) const = default;
};

struct AtomicWriteOptions {
    mode_t mode = 0644;
    bool synchronize = true;        // fsync the file before and the folder after the rename
    bool exclusive = false;         // never replace: fails with EEXIST when the name exists
};

// Writes `data` to `path` through a temporary file ("<uuid>.tmp") in the same
// folder that is renamed into place: a reader sees the old file or the new
// one. The folder is an ordinary one (see Folder.h for private folders).
std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path,
                                                   std::string_view data,
                                                   AtomicWriteOptions options = {});

// Reads a whole regular file of at most `maxBytes` bytes (EFBIG beyond).
// With `noFollow`, a symbolic link in the last component is refused (ELOOP).
std::expected<std::string, FileError> readFile(const std::filesystem::path& path,
                                               std::uint64_t maxBytes,
                                               bool noFollow = false);

// True when `path` (not followed) is a folder owned by the user with mode
// exactly 0700.
bool checkPrivateDirectory(const std::filesystem::path& path);

// Creates `path` with mode 0700 when absent (its parents with 0700 too when
// `createParents`), then checks it as above; nothing is repaired.
std::expected<void, FileError> ensurePrivateDirectory(const std::filesystem::path& path,
                                                      bool createParents = true);

// Creates folders that do not exist yet with `mode` (existing ones untouched).
std::expected<void, FileError> createDirectories(const std::filesystem::path& path, mode_t mode = 0755);

// fsync of a folder, so a rename or link in it is durable.
std::expected<void, FileError> synchronizeDirectory(const std::filesystem::path& path);

FileError fileErrorFromErrno(int code, std::string_view what, const std::filesystem::path& path,
                             FileFault fault = FileFault::system);

}  // namespace VelmarPlatform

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

struct FileError {
    int code = 0;          // errno value (EFBIG for "too large", ENOTDIR, EPERM …)
    std::string message;   // English, with the path
    bool operator==(const FileError&) const = default;
};

struct AtomicWriteOptions {
    mode_t mode = 0644;
    bool synchronize = true;        // fsync the file before and the folder after the rename
};

// Writes `data` to `path` through a temporary file in the same folder that is
// renamed into place: a reader sees the old file or the new one.
std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path,
                                                   std::string_view data,
                                                   AtomicWriteOptions options = {});

// Reads a whole regular file of at most `maxBytes` bytes (EFBIG beyond).
// With `noFollow`, a symbolic link in the last component is refused (ELOOP).
std::expected<std::string, FileError> readFile(const std::filesystem::path& path,
                                               std::uint64_t maxBytes,
                                               bool noFollow = false);

// True when `path` (not followed) is a folder owned by the effective user with
// mode exactly 0700.
bool checkPrivateDirectory(const std::filesystem::path& path);

// Creates `path` with mode 0700 when absent (its parents with 0700 too when
// `createParents`), then checks it as above; nothing is repaired.
std::expected<void, FileError> ensurePrivateDirectory(const std::filesystem::path& path,
                                                      bool createParents = true);

// Creates folders that do not exist yet with `mode` (existing ones untouched).
std::expected<void, FileError> createDirectories(const std::filesystem::path& path, mode_t mode = 0755);

// fsync of a folder, so a rename or link in it is durable.
std::expected<void, FileError> synchronizeDirectory(const std::filesystem::path& path);

// Renames a file that was refused to "<name>.refused-<UTC time>" beside it,
// never over another file, so the next save cannot destroy it; gives the new path.
std::expected<std::filesystem::path, FileError> moveAside(const std::filesystem::path& file);

FileError fileErrorFromErrno(int code, std::string_view what, const std::filesystem::path& path);

}  // namespace VelmarPlatform

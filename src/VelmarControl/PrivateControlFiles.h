#pragma once
// The one gateway to the control directory. Every record is a small JSON file
// read and written whole under one set of rules: the directory is 0700 and
// the user's, records are regular 0600 files of the user with one link, never
// reached through a symbolic link, within the caller's size cap; records are
// replaced atomically and created exclusively. Nothing is cached and nothing
// is repaired, except temporary files that a crashed writer left behind.
// The file rules themselves are the platform's private folder (Folder.h);
// this layer adds JSON, the size caps and the control error kinds.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "VelmarControl/ControlFileError.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/Folder.h"

namespace VelmarControl {

// An exclusive advisory lock on a lock file; released when destroyed.
class ControlFileLock {
public:
    ControlFileLock() = default;
    ControlFileLock(int directory, int file)
        : lock_(VelmarPlatform::FileDescriptor(directory), VelmarPlatform::FileDescriptor(file)) {}
    explicit ControlFileLock(VelmarPlatform::FileLock lock) : lock_(std::move(lock)) {}
    ControlFileLock(ControlFileLock&& other) noexcept = default;
    ControlFileLock& operator=(ControlFileLock&& other) noexcept = default;
    ControlFileLock(const ControlFileLock&) = delete;
    ControlFileLock& operator=(const ControlFileLock&) = delete;

private:
    VelmarPlatform::FileLock lock_;
};

// An opened and checked control directory, for calls that read many records
// in one go: every file is opened relative to the one checked descriptor.
class ControlDirectory {
public:
    explicit ControlDirectory(int fd);
    explicit ControlDirectory(VelmarPlatform::OpenFolder folder) : folder_(std::move(folder)) {}
    ControlDirectory(ControlDirectory&& other) noexcept = default;
    ControlDirectory& operator=(ControlDirectory&&) = delete;
    ControlDirectory(const ControlDirectory&) = delete;

    int descriptor() const { return folder_.descriptor(); }
    const VelmarPlatform::OpenFolder& folder() const { return folder_; }

    std::expected<VelmarCore::JSON, ControlFileError> readJSON(std::string_view name, std::size_t maximumBytes) const;
    // The raw bytes of a record, under the same rules, without decoding.
    std::expected<std::string, ControlFileError> readBytes(std::string_view name, std::size_t maximumBytes) const;
    std::expected<std::vector<std::string>, ControlFileError> names() const;

    template <typename T>
    std::expected<T, ControlFileError> read(std::string_view name, std::size_t maximumBytes) const {
        auto json = readJSON(name, maximumBytes);
        if (!json) return std::unexpected(json.error());
        auto value = VelmarCore::decode<T>(*json);
        if (!value) return std::unexpected(ControlFileError(ControlFileErrorKind::decodingFailed, value.error().message));
        return std::move(*value);
    }

private:
    VelmarPlatform::OpenFolder folder_;
};

class PrivateControlFiles {
public:
    // A temporary file older than this is a crashed writer's leftover.
    static constexpr double leftoverAgeSeconds = VelmarPlatform::leftoverAgeSeconds;
    static constexpr std::size_t maximumNames = 4096;

    // `clock` ages the temporary files that crashed writers left behind.
    explicit PrivateControlFiles(std::filesystem::path root, VelmarPlatform::WallClock clock = {})
        : folder_(std::move(root), {.isPrivate = true, .create = true, .creationMode = 0700}, std::move(clock)) {}

    const std::filesystem::path& root() const { return folder_.root(); }
    // The private folder underneath, for callers that keep raw files there.
    const VelmarPlatform::Folder& folder() const { return folder_; }

    // Removes the crashed writers' temporary files now; the number removed.
    std::size_t sweepLeftovers() const { return folder_.sweepLeftovers(); }

    // The control kinds of a platform failure met while reading or writing.
    static ControlFileError readError(const VelmarPlatform::FileError& error);
    static ControlFileError writeError(const VelmarPlatform::FileError& error);

    static bool validName(std::string_view name);
    // True when `value` holds a number JSON cannot carry: the encoder would
    // write it as null, which no record reads back, so every control file
    // refuses it.
    static bool containsNonFinite(const VelmarCore::JSON& value);

    // Creates the directory (0700, parents too) when missing, opens and checks
    // it; the caller closes the descriptor.
    std::expected<int, ControlFileError> directory() const;
    // The same, owned: closed when the value goes.
    std::expected<ControlDirectory, ControlFileError> open() const;

    std::expected<VelmarCore::JSON, ControlFileError> readJSON(std::string_view name, std::size_t maximumBytes) const;
    std::expected<void, ControlFileError> writeJSON(const VelmarCore::JSON& value, std::string_view name,
                                                    std::size_t maximumBytes, bool exclusive) const;

    template <typename T>
    std::expected<T, ControlFileError> read(std::string_view name, std::size_t maximumBytes) const {
        if (!validName(name)) return std::unexpected(ControlFileError(ControlFileErrorKind::fileReadInvalidFileName));
        auto dir = open();
        if (!dir) return std::unexpected(dir.error());
        return dir->read<T>(name, maximumBytes);
    }

    template <typename T>
    std::expected<void, ControlFileError> write(const T& value, std::string_view name, std::size_t maximumBytes,
                                                bool exclusive) const {
        return writeJSON(VelmarCore::encode(value), name, maximumBytes, exclusive);
    }

    std::expected<void, ControlFileError> remove(std::string_view name) const;
    // Renames `name` to "<name>.refused-<UTC time>" beside it; the new name.
    std::expected<std::string, ControlFileError> moveAside(std::string_view name) const;
    std::expected<std::vector<std::string>, ControlFileError> names() const;

    std::expected<ControlFileLock, ControlFileError> lock(std::string_view name) const;

    // Runs `body` holding the lock `name`, taken without waiting.
    template <typename Body>
    auto withLock(std::string_view name, Body&& body) const
        -> std::expected<std::invoke_result_t<Body&>, ControlFileError> {
        auto held = lock(name);
        if (!held) return std::unexpected(held.error());
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            return {};
        } else {
            return body();
        }
    }

private:
    VelmarPlatform::Folder folder_;
};

}  // namespace VelmarControl

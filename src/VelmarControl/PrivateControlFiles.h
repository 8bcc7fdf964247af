#pragma once
// The one gateway to the control directory. Every record is a small JSON file
// read and written whole under one set of rules: the directory is 0700 and
// the user's, records are regular 0600 files of the user with one link, never
// reached through a symbolic link, within the caller's size cap; records are
// replaced atomically and created exclusively. Nothing is cached and nothing
// is repaired, except temporary files that a crashed writer left behind.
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

namespace VelmarControl {

// An exclusive advisory lock on a lock file; released when destroyed.
class ControlFileLock {
public:
    ControlFileLock() = default;
    ControlFileLock(int directory, int file) : directory_(directory), file_(file) {}
    ControlFileLock(ControlFileLock&& other) noexcept;
    ControlFileLock& operator=(ControlFileLock&& other) noexcept;
    ControlFileLock(const ControlFileLock&) = delete;
    ControlFileLock& operator=(const ControlFileLock&) = delete;
    ~ControlFileLock();

private:
    void release();
    int directory_ = -1;
    int file_ = -1;
};

// An opened and checked control directory, for calls that read many records
// in one go: every file is opened relative to the one checked descriptor.
class ControlDirectory {
public:
    explicit ControlDirectory(int fd) : fd_(fd) {}
    ControlDirectory(ControlDirectory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ControlDirectory& operator=(ControlDirectory&&) = delete;
    ControlDirectory(const ControlDirectory&) = delete;
    ~ControlDirectory();

    int descriptor() const { return fd_; }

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
    int fd_;
};

class PrivateControlFiles {
public:
    // A temporary file older than this is a crashed writer's leftover.
    static constexpr double leftoverAgeSeconds = 300;
    static constexpr std::size_t maximumNames = 4096;

    explicit PrivateControlFiles(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    static bool validName(std::string_view name);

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
    std::filesystem::path root_;
};

}  // namespace VelmarControl

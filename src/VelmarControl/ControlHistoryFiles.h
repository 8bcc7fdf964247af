#pragma once
// Folders below the control directory for the ledger's history: every
// folder on a path is opened relative to its parent without following a
// symbolic link and must be the user's with mode 0700; the files in them
// are the control directory's private records (PrivateControlFiles' rules).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VelmarControl/ControlFileError.h"
#include "VelmarControl/PrivateControlFiles.h"
#include "VelmarCore/FileDescriptor.h"
#include "VelmarCore/JSONCodec.h"

namespace VelmarControl {

class ControlHistoryFiles {
public:
    static constexpr std::size_t defaultMaximumBytes = 1048576;

    explicit ControlHistoryFiles(std::filesystem::path root, std::size_t maximumBytes = defaultMaximumBytes)
        : root_(std::move(root)), maximumBytes_(maximumBytes) {}

    const std::filesystem::path& root() const { return root_; }
    std::size_t maximumBytes() const { return maximumBytes_; }

    // The last folder of `components`, opened; none when a folder is missing
    // and `create` is off.
    std::expected<std::optional<VelmarCore::FileDescriptor>, ControlFileError> folder(
        const std::vector<std::string>& components, bool create) const;

    // The entries of a folder other than "." and "..", in listing order; none
    // when the folder is missing.
    std::expected<std::optional<std::vector<std::string>>, ControlFileError> list(
        const std::vector<std::string>& components) const;

    // None when the path is empty or a folder or the file is missing.
    std::expected<std::optional<VelmarCore::JSON>, ControlFileError> readJSON(const std::vector<std::string>& path) const;
    // Replaces the file atomically, making its folders as needed.
    std::expected<void, ControlFileError> writeJSON(const VelmarCore::JSON& value,
                                                    const std::vector<std::string>& path) const;

    // The bytes of a record as the control files write it: a number JSON
    // cannot carry is refused, and so is an encoding over `maximumBytes`.
    // `exact`, when given, tells whether the bytes read back as the value
    // (no text in it had to be mended).
    static std::expected<std::string, ControlFileError> encode(const VelmarCore::JSON& value, std::size_t maximumBytes,
                                                               bool* exact = nullptr);

    template <typename T>
    std::expected<std::optional<T>, ControlFileError> read(const std::vector<std::string>& path) const {
        auto json = readJSON(path);
        if (!json) return std::unexpected(json.error());
        if (!*json) return std::optional<T>{};
        auto value = VelmarCore::decode<T>(**json);
        if (!value) return std::unexpected(ControlFileError(ControlFileErrorKind::decodingFailed, value.error().message));
        return std::optional<T>(std::move(*value));
    }

    template <typename T>
    std::expected<void, ControlFileError> write(const T& value, const std::vector<std::string>& path) const {
        return writeJSON(VelmarCore::encode(value), path);
    }

private:
    std::filesystem::path root_;
    std::size_t maximumBytes_;
};

}  // namespace VelmarControl

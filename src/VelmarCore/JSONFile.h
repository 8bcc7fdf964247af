#pragma once
// JSON state files: read with a size and nesting limit, written through a
// temporary file in the same folder that is renamed into place.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/FileSystem.h"

namespace VelmarCore {

struct JSONFileError {
    enum class Kind { missing, unreadable, tooLarge, malformed, unwritable };
    Kind kind;
    std::string message;
    bool operator==(const JSONFileError&) const = default;
};

std::expected<JSON, JSONFileError> readJSONFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                                std::size_t maxDepth = defaultMaxJSONDepth);

// Reads and decodes a record file.
template <typename T>
std::expected<T, JSONFileError> readRecordFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
    auto json = readJSONFile(path, maxBytes);
    if (!json) return std::unexpected(json.error());
    auto value = decode<T>(*json);
    if (!value) return std::unexpected(JSONFileError{JSONFileError::Kind::malformed, value.error().message});
    return std::move(*value);
}

// Why a store that refuses a bad file must not replace `path`: the error its
// load would give (decoding as T), or nothing when the file is missing or good.
template <typename T>
std::optional<JSONFileError> refusalOf(const std::filesystem::path& path, std::uint64_t maxBytes) {
    auto value = readRecordFile<T>(path, maxBytes);
    if (value || value.error().kind == JSONFileError::Kind::missing) return std::nullopt;
    return value.error();
}

// For stores whose next save may start afresh: moves a file their load refused
// aside as "<name>.refused-<UTC time>" and logs it, so nothing is destroyed.
// The new path; nothing when no file is there.
std::expected<std::optional<std::filesystem::path>, JSONFileError> moveRefusedAside(
    const std::filesystem::path& path, std::string_view reason, const VelmarPlatform::WallClock& clock = {});

// Removes the temporary files that crashed writers left beside `path`.
std::size_t sweepLeftoversBeside(const std::filesystem::path& path, const VelmarPlatform::WallClock& clock = {});

std::expected<void, JSONFileError> writeJSONFile(const std::filesystem::path& path, const JSON& json,
                                                 VelmarPlatform::AtomicWriteOptions options = {});

}  // namespace VelmarCore

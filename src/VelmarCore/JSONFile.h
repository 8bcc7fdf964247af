#pragma once
// JSON state files: read with a size and nesting limit, written through a
// temporary file in the same folder that is renamed into place.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "VelmarCore/JSONCodec.h"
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

std::expected<void, JSONFileError> writeJSONFile(const std::filesystem::path& path, const JSON& json,
                                                 VelmarPlatform::AtomicWriteOptions options = {});

}  // namespace VelmarCore

#pragma once
// The last lines of a harness's JSON-lines file, read within a fixed bound
// however long the conversation has grown.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/JSONCodec.h"

namespace VelmarRuntime {

struct TranscriptTail {
    // At most `limit` bytes from the end; a first line cut by the bound is
    // dropped. None when the file cannot be opened or read.
    static std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit);
    // The lines that are JSON objects, in order.
    static std::vector<VelmarCore::JSON> objects(std::string_view lines);
    // A decimal process identifier above 0, a leading "+" allowed.
    static std::optional<long long> processIdentifier(std::string_view text, long long maximum);
};

}  // namespace VelmarRuntime

#include "VelmarCore/JSONFile.h"

#include <cerrno>

namespace VelmarCore {

std::expected<JSON, JSONFileError> readJSONFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                                std::size_t maxDepth) {
    auto text = VelmarPlatform::readFile(path, maxBytes);
    if (!text) {
        auto kind = text.error().code == ENOENT ? JSONFileError::Kind::missing
                  : text.error().code == EFBIG  ? JSONFileError::Kind::tooLarge
                                                : JSONFileError::Kind::unreadable;
        return std::unexpected(JSONFileError{kind, text.error().message});
    }
    auto json = parseJSON(*text, maxDepth);
    if (!json) return std::unexpected(JSONFileError{JSONFileError::Kind::malformed, path.string() + ": " + json.error().message});
    return std::move(*json);
}

std::expected<void, JSONFileError> writeJSONFile(const std::filesystem::path& path, const JSON& json,
                                                 VelmarPlatform::AtomicWriteOptions options) {
    auto ok = VelmarPlatform::writeFileAtomically(path, encodeJSON(json), options);
    if (!ok) return std::unexpected(JSONFileError{JSONFileError::Kind::unwritable, ok.error().message});
    return {};
}

}  // namespace VelmarCore

#include "VelmarCore/JSONFile.h"

#include <cerrno>

#include <fmt/format.h>

#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/SystemLog.h"

namespace VelmarCore {

std::expected<JSON, JSONFileError> readJSONFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                                std::size_t maxDepth) {
    auto text = VelmarPlatform::readFile(path, maxBytes);
    if (!text) {
        using VelmarPlatform::FileFault;
        const auto fault = text.error().fault;
        auto kind = fault == FileFault::missing                                      ? JSONFileError::Kind::missing
                  : fault == FileFault::tooLarge || fault == FileFault::grewTooLarge ? JSONFileError::Kind::tooLarge
                                                                                     : JSONFileError::Kind::unreadable;
        return std::unexpected(JSONFileError{kind, text.error().message});
    }
    auto json = parseJSON(*text, maxDepth);
    if (!json) return std::unexpected(JSONFileError{JSONFileError::Kind::malformed, path.string() + ": " + json.error().message});
    return std::move(*json);
}

std::expected<std::optional<std::filesystem::path>, JSONFileError> moveRefusedAside(
    const std::filesystem::path& path, std::string_view reason, const VelmarPlatform::WallClock& clock) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto opened = VelmarPlatform::Folder(folder, {.isPrivate = false, .create = false}, clock).open();
    if (!opened) {
        if (opened.error().code == ENOENT) return std::nullopt;
        return std::unexpected(JSONFileError{JSONFileError::Kind::unwritable, opened.error().message});
    }
    auto aside = opened->moveAside(path.filename().string());
    if (!aside) {
        if (aside.error().code == ENOENT) return std::nullopt;
        return std::unexpected(JSONFileError{JSONFileError::Kind::unwritable, aside.error().message});
    }
    static const VelmarPlatform::SystemLog log("local.dravenli.velmarix", "Files");
    log.error(fmt::format("{} was refused ({}); moved aside as {}", path.string(), reason, (folder / *aside).string()));
    return folder / *aside;
}

std::size_t sweepLeftoversBeside(const std::filesystem::path& path, const VelmarPlatform::WallClock& clock) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    return VelmarPlatform::Folder(folder, {.isPrivate = false, .create = false}, clock).sweepLeftovers();
}

std::expected<void, JSONFileError> writeJSONFile(const std::filesystem::path& path, const JSON& json,
                                                 VelmarPlatform::AtomicWriteOptions options) {
    auto ok = VelmarPlatform::writeFileAtomically(path, encodeJSON(json), options);
    if (!ok) return std::unexpected(JSONFileError{JSONFileError::Kind::unwritable, ok.error().message});
    return {};
}

}  // namespace VelmarCore

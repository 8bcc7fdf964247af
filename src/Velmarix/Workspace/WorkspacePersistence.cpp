#include "Velmarix/Workspace/WorkspacePersistence.h"

#include <cerrno>

#include <fmt/format.h>

#include "VelmarCore/JSONFile.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/SystemLog.h"

namespace Velmarix {

namespace {

const VelmarPlatform::SystemLog& log() {
    static const VelmarPlatform::SystemLog instance("Velmarix", "Workspace");
    return instance;
}

void refuse(const std::filesystem::path& file, const std::string& reason) {
    if (auto aside = VelmarPlatform::moveAside(file))
        log().error(fmt::format("Moved the unreadable workspace file aside to {}: {}", aside->string(), reason));
    else
        log().error(fmt::format("Cannot move the unreadable workspace file {} aside: {}", file.string(), reason));
}

}  // namespace

std::filesystem::path WorkspacePersistence::defaultFile() {
    return VelmarPlatform::applicationSupportDirectory() / "workspace.json";
}

WorkspacePersistence::WorkspacePersistence(std::optional<std::filesystem::path> file)
    : file_(file ? std::move(*file) : defaultFile()) {}

std::optional<SavedWorkspace> WorkspacePersistence::load() {
    std::lock_guard lock(mutex_);
    // Killed saves leave their temporary files beside the workspace file.
    VelmarCore::sweepLeftoversBeside(file_);
    auto bytes = VelmarPlatform::readFile(file_, maximumFileBytes);
    if (!bytes) {
        // Only a missing file is simply absent; one that cannot be read (too
        // large, no permission, not a file) is kept aside, or the next save
        // would replace what the user may still want back.
        if (bytes.error().code != ENOENT) refuse(file_, bytes.error().message);
        return std::nullopt;
    }
    auto saved = VelmarCore::decodeText<SavedWorkspace>(*bytes);
    if (!saved) {
        refuse(file_, saved.error().message);
        return std::nullopt;
    }
    return *saved;
}

std::expected<void, VelmarPlatform::FileError> WorkspacePersistence::save(const SavedWorkspace& workspace, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (stop.stop_requested()) return std::unexpected(VelmarPlatform::FileError{ECANCELED, "The save was cancelled."});
    if (auto made = VelmarPlatform::createDirectories(file_.parent_path()); !made) return std::unexpected(made.error());
    return VelmarPlatform::writeFileAtomically(file_, VelmarCore::encodeJSON(workspace.toJSON()));
}

}  // namespace Velmarix

#pragma once
// The writer and reader of "workspace.json". One call at a time. A file
// that cannot be taken (unreadable, too large, not JSON, not a saved
// workspace) counts as absent; it is moved aside with the time in its name
// and logged, so the next save does not destroy what the user may want back.
// Loading first sweeps the temporary files of killed saves.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>

#include "VelmarPlatform/FileSystem.h"
#include "Velmarix/Workspace/SavedWorkspace.h"

namespace Velmarix {

class WorkspacePersistence {
public:
    static constexpr std::uint64_t maximumFileBytes = 65'535;

    // "workspace.json" in the application-support folder.
    static std::filesystem::path defaultFile();

    explicit WorkspacePersistence(std::optional<std::filesystem::path> file = std::nullopt);

    const std::filesystem::path& file() const { return file_; }

    std::optional<SavedWorkspace> load();
    // Creates the folders; writes atomically. A stopped caller writes nothing.
    std::expected<void, VelmarPlatform::FileError> save(const SavedWorkspace& workspace, std::stop_token stop = {});

private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace Velmarix

#pragma once
// The applets tab's two small files in the applet root: the saved launch
// actions of every project ("launch-actions.json") and the applet that was
// open at the last stop ("host-state.json"). Read once when the workspace
// model is made, written whole and atomically on the main thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Clock.h"
#include "Velmarix/Applets/AppletLaunchAction.h"

namespace Velmarix {

class AppletWorkspaceFiles {
public:
    static constexpr std::uint64_t maximumLaunchActionBytes = 2'000'000;
    static constexpr std::uint64_t maximumHostStateBytes = 4096;

    explicit AppletWorkspaceFiles(std::filesystem::path root, VelmarPlatform::WallClock clock = {});

    std::filesystem::path launchActionsFile() const { return root_ / "launch-actions.json"; }
    std::filesystem::path hostStateFile() const { return root_ / "host-state.json"; }

    // The saved actions in file order; none when the file is missing, cannot
    // be read, is not a regular file, is too large or does not decode. Such a
    // file (but a missing one) is kept for the first save to move aside.
    std::vector<AppletLaunchAction> readActions();
    // The installation to reopen once; none on any failure.
    std::optional<VelmarCore::UUID> readRestoreID() const;

    // Replaces the launch-action file with `actions`. A file that reading
    // refused goes aside as "launch-actions.json.refused-<UTC time>" first.
    // The failure is the whole message for the user, in `language`.
    std::expected<void, std::string> saveActions(const std::vector<AppletLaunchAction>& actions,
                                                 const std::string& language);
    // Writes the host state: with an id, the one member; without, no members.
    std::expected<void, std::string> persistOpen(const std::optional<VelmarCore::UUID>& installationID,
                                                 const std::string& language);

private:
    std::filesystem::path root_;
    VelmarPlatform::WallClock clock_;
    // Why the launch-action file was refused at reading, until a save moved it.
    std::optional<std::string> refusedActions_;
};

}  // namespace Velmarix

#pragma once
// Opens LM Studio, whose models are removed in LM Studio itself: its
// desktop entry (a ".desktop" file named "LM Studio") in the XDG
// application folders, started with `gio launch`.
#include <filesystem>
#include <optional>
#include <vector>

#include "VelmarRuntime/CommandRunner.h"

namespace Velmarix {

class LMStudioLauncher {
public:
    // `applicationFolders` absent: $XDG_DATA_HOME/applications, then each of
    // $XDG_DATA_DIRS' applications folders.
    explicit LMStudioLauncher(std::filesystem::path gio = "/usr/bin/gio",
                              std::optional<std::vector<std::filesystem::path>> applicationFolders = std::nullopt);

    std::optional<std::filesystem::path> desktopEntry() const;
    // Starts LM Studio detached and returns at once; false when no entry
    // was found or gio could not start. A launch that fails later is not
    // reported.
    bool open() const;

    static std::vector<std::filesystem::path> xdgApplicationFolders(const VelmarRuntime::Environment& environment);
    // Whether the entry's main group names the application "LM Studio".
    static bool namesLMStudio(const std::filesystem::path& entry);

private:
    std::filesystem::path gio_;
    std::optional<std::vector<std::filesystem::path>> folders_;
};

}  // namespace Velmarix

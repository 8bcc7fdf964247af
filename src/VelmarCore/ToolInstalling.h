#pragma once
// The tool-installation service. The call blocks; `progress` may be called
// from any thread and receives checking, downloading, verifying in that
// order as they are reached.
#include <expected>
#include <filesystem>
#include <functional>

#include "VelmarCore/InstallationPhase.h"
#include "VelmarCore/ToolDescriptor.h"
#include "VelmarCore/ToolInstallationFailure.h"

namespace VelmarCore {

class ToolInstalling {
public:
    virtual ~ToolInstalling() = default;

    // The installed executable. Any other error of an installation is
    // reported as `failed` with its description for the user.
    virtual std::expected<std::filesystem::path, ToolInstallationFailure> install(
        const ToolDescriptor& tool, const std::function<void(InstallationPhase)>& progress) = 0;
};

}  // namespace VelmarCore

#pragma once
// OpenCode runs no shell hooks: its status reports come from plug-in
// modules written per launch and named in OPENCODE_CONFIG_CONTENT.
#include "VelmarRuntime/HarnessStatusContext.h"

namespace VelmarRuntime {

// Major version 1 (and sessions without a version): "opencode-status.mjs".
class OpenCodeStatusAdapter final : public HarnessStatusAdapting {
public:
    std::expected<HarnessStatusLaunch, CommandFailure> prepare(const HarnessStatusContext& context) const override;

    // The module text with the launch's values embedded.
    static std::string moduleSource(const std::string& tmuxPath, const std::string& socketPath,
                                    const std::string& agentID);
};

}  // namespace VelmarRuntime

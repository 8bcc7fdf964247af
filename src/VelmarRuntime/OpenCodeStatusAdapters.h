#pragma once
// OpenCode runs no shell hooks: its status reports come from plug-in
// modules written per launch and named in OPENCODE_CONFIG_CONTENT.
#include "VelmarRuntime/HarnessStatusContext.h"

namespace VelmarRuntime {

// Major version 1 (and sessions without a version): "opencode-status.mjs".
class OpenCodeStatusAdapter final : public HarnessStatusAdapting {
public:
    std::expected<HarnessStatusLaunch, HarnessStatusError> prepare(const HarnessStatusContext& context) const override;

    // The module text with the launch's values embedded.
    static std::string moduleSource(const std::string& tmuxPath, const std::string& socketPath,
                                    const std::string& agentID);
};

// Major version 2: the package "opencode-v2-plugin" and the root record
// "opencode-v2-active-root.json" that ties the terminal to one conversation.
class OpenCodeV2StatusAdapter final : public HarnessStatusAdapting {
public:
    std::expected<HarnessStatusLaunch, HarnessStatusError> prepare(const HarnessStatusContext& context) const override;
};

struct OpenCodeV2TUIBridge {
    // "tui.mjs" with the launch's values embedded; `identity` is JSON text.
    static std::string source(const std::string& identity, const std::string& statePath, const std::string& agentID,
                              const std::string& mailbox, const std::string& tmuxPath, const std::string& socketPath);
};

}  // namespace VelmarRuntime

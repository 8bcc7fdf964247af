#pragma once
// The status hooks of Claude Code, Codex and Gemini CLI, and the choice of
// adapter per harness.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarRuntime/HarnessKind.h"
#include "VelmarRuntime/HarnessStatusContext.h"

namespace VelmarRuntime {

// Hook settings passed inline after "--settings".
class ClaudeStatusAdapter final : public HarnessStatusAdapting {
public:
    std::expected<HarnessStatusLaunch, HarnessStatusError> prepare(const HarnessStatusContext& context) const override;
};

// Hooks as "-c" configuration overrides, one pair per event.
class CodexStatusAdapter final : public HarnessStatusAdapting {
public:
    std::expected<HarnessStatusLaunch, HarnessStatusError> prepare(const HarnessStatusContext& context) const override;
};

// A per-agent copy of the system defaults with the hooks appended, named by
// GEMINI_CLI_SYSTEM_DEFAULTS_PATH.
class GeminiStatusAdapter final : public HarnessStatusAdapting {
public:
    std::expected<HarnessStatusLaunch, HarnessStatusError> prepare(const HarnessStatusContext& context) const override;

    // Where Gemini CLI keeps its system settings on this platform.
    static constexpr const char* systemSettingsPath = "/etc/gemini-cli/settings.json";

    struct Hook {
        const char* event;
        VelmarCore::AgentStatus status;
        const char* matcher;
    };
    // Each added with the time-out 3000 (Gemini counts milliseconds).
    static constexpr std::array<Hook, 6> hooks = {{
        {"SessionStart", VelmarCore::AgentStatus::idle, nullptr},
        {"BeforeAgent", VelmarCore::AgentStatus::working, nullptr},
        {"Notification", VelmarCore::AgentStatus::question, "ToolPermission"},
        {"BeforeTool", VelmarCore::AgentStatus::question, "ask_user"},
        {"AfterTool", VelmarCore::AgentStatus::working, nullptr},
        {"AfterAgent", VelmarCore::AgentStatus::completed, nullptr},
    }};
};

struct HarnessStatusAdapters {
    static std::shared_ptr<const HarnessStatusAdapting> adapter(HarnessKind harness,
                                                                std::optional<std::int64_t> openCodeMajorVersion);
    // None for an identifier that names no harness.
    static std::shared_ptr<const HarnessStatusAdapting> adapter(const std::string& harnessID,
                                                                std::optional<std::int64_t> openCodeMajorVersion);
};

}  // namespace VelmarRuntime

#pragma once
// The agent programs the launcher knows, parsed once from the identifier a
// project or persona stores; any other identifier is no harness at all.
#include <optional>
#include <string_view>

namespace VelmarRuntime {

enum class HarnessKind { claude, codex, gemini, opencode };

// Exact, lower-case identifiers: "claude", "codex", "gemini", "opencode".
constexpr std::optional<HarnessKind> harnessKind(std::string_view identifier) {
    if (identifier == "claude") return HarnessKind::claude;
    if (identifier == "codex") return HarnessKind::codex;
    if (identifier == "gemini") return HarnessKind::gemini;
    if (identifier == "opencode") return HarnessKind::opencode;
    return std::nullopt;
}

constexpr std::string_view identifier(HarnessKind kind) {
    switch (kind) {
        case HarnessKind::claude: return "claude";
        case HarnessKind::codex: return "codex";
        case HarnessKind::gemini: return "gemini";
        case HarnessKind::opencode: return "opencode";
    }
    return "";
}

}  // namespace VelmarRuntime

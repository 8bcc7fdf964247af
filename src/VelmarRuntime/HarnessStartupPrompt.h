#pragma once
// Recognises first-run prompts and the Codex ready screen in captured pane
// text, for panes whose hooks have not reported yet.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/AgentStatus.h"
#include "VelmarRuntime/HarnessKind.h"

namespace VelmarRuntime {

struct HarnessStartupPrompt {
    static std::optional<VelmarCore::AgentStatus> status(HarnessKind harness, std::string_view screen);
    // None for an identifier that names no harness.
    static std::optional<VelmarCore::AgentStatus> status(const std::string& harnessID, std::string_view screen);
};

struct HarnessMultilineInput {
    // The bytes an agent pane sends for Shift-Return; none means the
    // ordinary key encoding.
    static std::optional<std::vector<unsigned char>> shiftReturnSequence(const std::optional<std::string>& harnessID);
};

}  // namespace VelmarRuntime

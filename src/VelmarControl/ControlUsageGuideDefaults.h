#pragma once
// The built-in usage guides that agents read when the user has not replaced
// the guide of their harness and role, and the MCP server's instructions.
// Other code depends on the tool and field names in these texts.
#include <string>
#include <string_view>

#include "VelmarControl/ControlUsageGuideRole.h"

namespace VelmarControl {

struct ControlUsageGuideDefaults {
    // Any identifier is accepted; the harness note matches exactly, case and
    // all, and every unknown identifier gets the generic note.
    static std::string text(std::string_view harnessID, ControlUsageGuideRole role);

    static const std::string_view serverInstructions;

    static std::string_view harnessNote(std::string_view harnessID);
};

}  // namespace VelmarControl

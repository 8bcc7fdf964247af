#pragma once
// One approval request as the user sees it, the user's answer, and one
// background item waiting for its recipient.
#include <string>
#include <optional>

#include "VelmarControl/ControlTool.h"
#include "VelmarCore/Date.h"
#include "VelmarCore/UUID.h"

namespace Velmarix {

struct MCPApprovalPresentation {
    VelmarCore::UUID id;  // the waiting operation; the key of every answer
    std::string callerName;
    std::string callerProjectName;
    std::optional<std::string> targetName;
    std::optional<std::string> targetProjectName;
    VelmarControl::ControlTool action = VelmarControl::ControlTool::getContext;
    std::string summary;
    VelmarCore::Date expiresAt;  // from this instant on an answer is refused

    bool operator==(const MCPApprovalPresentation&) const = default;
};

enum class MCPApprovalDecision { reject, allowOnce, allowAlways };

struct MCPBackgroundPresentation {
    VelmarCore::UUID id;
    std::string recipientName;
    std::string projectName;
    std::string kind;
    std::string state;

    bool operator==(const MCPBackgroundPresentation&) const = default;
};

}  // namespace Velmarix

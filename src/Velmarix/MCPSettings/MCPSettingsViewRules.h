#pragma once
// The decisions of the approval card and the MCP settings page that need no
// widget: freshness and the countdown, the target and hint texts, the
// button layout, the effective rules, the names of remembered grants, the
// persona selection and the state of the usage-guide editor.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VelmarControl/ControlPermissions.h"
#include "VelmarControl/ControlUsageGuides.h"
#include "VelmarCore/Date.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "Velmarix/MCPSettings/MCPApproval.h"

namespace Velmarix {

// The text of a key without arguments, in the interface language.
using MCPTextLookup = std::function<std::string(const std::string& key)>;

// ---- the approval card

// Fresh while `expiresAt` lies strictly after `now`: no grace period.
bool approvalIsFresh(VelmarCore::Date expiresAt, VelmarCore::Date now);
// Whole seconds left, truncated toward zero, never below 0.
std::int64_t approvalRemainingSeconds(VelmarCore::Date expiresAt, VelmarCore::Date now);
// The argument of "mcp.approval.target": the target, else the project channel
// for a message; none when the card shows no target line.
std::optional<std::string> approvalTargetArgument(const MCPApprovalPresentation& request, const MCPTextLookup& text);
// What a remembered approval would cover.
std::string rememberedTargetName(const MCPApprovalPresentation& request, const MCPTextLookup& text);
// The four arguments of "mcp.approval.always_hint", in order.
std::array<std::string, 4> alwaysHintArguments(const MCPApprovalPresentation& request, const std::string& toolTitle,
                                               const MCPTextLookup& text);

enum class ApprovalButtonLayout { row, column };
// The row while its preferred width fits the card, else the column.
ApprovalButtonLayout approvalButtonLayout(int rowWidth, int availableWidth);

// ---- rules

// The stored global rule, else the default, else deny.
VelmarControl::ControlRule effectiveGlobalRule(const VelmarControl::ControlPermissions& permissions,
                                               VelmarControl::ControlTool tool);
bool globallyDenied(const VelmarControl::ControlPermissions& permissions, VelmarControl::ControlTool tool);

// ---- remembered grants, named afresh from the current projects

std::string grantCallerName(const VelmarControl::ControlPermissionGrant& grant,
                            const std::vector<VelmarCore::VelmarProject>& projects, const MCPTextLookup& text);
std::string grantTargetName(const VelmarControl::ControlPermissionGrant& grant,
                            const std::vector<VelmarCore::VelmarProject>& projects, const MCPTextLookup& text);

// ---- the persona selection

struct MCPPersonaSelection {
    std::optional<VelmarCore::UUID> projectID;
    std::optional<VelmarCore::UUID> personaID;
    bool operator==(const MCPPersonaSelection&) const = default;
};

// Keeps the selection on existing things: a project that still exists
// stays; else the first with personas, else the first. The persona stays
// when its project still has it, else the project's first.
MCPPersonaSelection reconcileSelection(const std::vector<VelmarCore::VelmarProject>& projects,
                                       MCPPersonaSelection selection);
// A project chosen by the user, with its first persona.
MCPPersonaSelection chooseProject(const std::vector<VelmarCore::VelmarProject>& projects, VelmarCore::UUID projectID);
const VelmarCore::VelmarProject* selectedProject(const std::vector<VelmarCore::VelmarProject>& projects,
                                                 const MCPPersonaSelection& selection);
const VelmarCore::Persona* selectedPersona(const std::vector<VelmarCore::VelmarProject>& projects,
                                           const MCPPersonaSelection& selection);

// The overview's review button, in its fixed wording.
std::string reviewPendingTitle(std::size_t count, bool german);

// ---- the usage-guide editor

enum class GuideStatus { unsaved, customized, standard };

struct GuideEditorState {
    std::string key;
    std::string draft;     // the draft, else the current guide text
    bool changed = false;  // the draft differs from the current guide text
    bool customized = false;
    GuideStatus status = GuideStatus::standard;
    std::size_t bytes = 0;  // UTF-8 bytes of exactly what Save would store
    bool valid = false;
    bool resetEnabled = false;
    bool saveEnabled = false;
};

GuideEditorState guideEditorState(const VelmarControl::ControlUsageGuides& guides, bool guidesLoaded,
                                  const std::string& harnessID, VelmarControl::ControlUsageGuideRole role,
                                  const std::map<std::string, std::string>& drafts);

// ---- background delivery

// "checkmark.bubble" for a task result, the two bubbles for every other kind.
std::string backgroundKindSymbol(const std::string& kind);
std::string backgroundHeadline(const MCPBackgroundPresentation& item);

}  // namespace Velmarix

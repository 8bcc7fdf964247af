/*
 * Stateless functions turn approval requests, permissions, grants, projects and guide drafts into
 * the values a view shows. The current time and the text lookup come in as parameters, so the
 * caller controls both. Grants refer to projects, personas and sessions by id, which are looked up
 * in the projects passed in; a missing one yields a placeholder text instead of a failure. For the
 * persona selection, reconcileSelection repairs the ids, while selectedProject and selectedPersona
 * resolve them to pointers into the caller's vector.
 */
#include "Velmarix/MCPSettings/MCPSettingsViewRules.h"

#include <cmath>

namespace Velmarix {

using VelmarControl::ControlPermissions;
using VelmarControl::ControlRule;
using VelmarControl::ControlTool;
using VelmarCore::Date;
using VelmarCore::VelmarProject;

namespace {

const std::string separator = " \u00B7 ";

// The result points into `projects`, so it is valid only while that vector lives and is not
// changed. Null means that no project has this id.
const VelmarProject* projectWithID(const std::vector<VelmarProject>& projects, const VelmarCore::UUID& id) {
    for (const auto& project : projects)
        if (project.id() == id) return &project;
    return nullptr;
}

const VelmarCore::AgentSession* sessionWithID(const VelmarProject& project, const VelmarCore::UUID& id) {
    for (const auto& session : project.sessions)
        if (session.id() == id) return &session;
    return nullptr;
}

}  // namespace

bool approvalIsFresh(Date expiresAt, Date now) { return expiresAt > now; }

// With 2.9 s left this gives 2, and with 0.4 s left it gives 0 although approvalIsFresh is still
// true, so 0 must not be read as expired. The negated comparison also sends a NaN to 0 before the
// cast.
std::int64_t approvalRemainingSeconds(Date expiresAt, Date now) {
    const double left = std::trunc(expiresAt.secondsSince(now));
    if (!(left > 0)) return 0;
    return static_cast<std::int64_t>(left);
}

std::optional<std::string> approvalTargetArgument(const MCPApprovalPresentation& request, const MCPTextLookup& text) {
    if (request.targetName) return *request.targetName;
    if (request.action == ControlTool::sendMessage) return text("mcp.approval.project_channel");
    return std::nullopt;
}

// Unlike approvalTargetArgument, this always has a text: an action other than sendMessage without
// a target name is described as a project operation.
std::string rememberedTargetName(const MCPApprovalPresentation& request, const MCPTextLookup& text) {
    if (request.targetName) return *request.targetName;
    return text(request.action == ControlTool::sendMessage ? "mcp.approval.project_channel"
                                                           : "mcp.approval.project_operation");
}

// A request without a target project name is taken to stay in the caller's own project, so the
// caller's project name fills the third place.
std::array<std::string, 4> alwaysHintArguments(const MCPApprovalPresentation& request, const std::string& toolTitle,
                                               const MCPTextLookup& text) {
    return {request.callerName, toolTitle, request.targetProjectName.value_or(request.callerProjectName),
            rememberedTargetName(request, text)};
}

ApprovalButtonLayout approvalButtonLayout(int rowWidth, int availableWidth) {
    return rowWidth <= availableWidth ? ApprovalButtonLayout::row : ApprovalButtonLayout::column;
}

// A tool found in neither map is denied, so a tool added without a default rule stays blocked
// until a rule is stored for it.
ControlRule effectiveGlobalRule(const ControlPermissions& permissions, ControlTool tool) {
    if (auto found = permissions.globalRules.find(tool); found != permissions.globalRules.end()) return found->second;
    const auto& defaults = ControlPermissions::defaultRules();
    if (auto found = defaults.find(tool); found != defaults.end()) return found->second;
    return ControlRule::deny;
}

bool globallyDenied(const ControlPermissions& permissions, ControlTool tool) {
    return effectiveGlobalRule(permissions, tool) == ControlRule::deny;
}

std::string grantCallerName(const VelmarControl::ControlPermissionGrant& grant,
                            const std::vector<VelmarProject>& projects, const MCPTextLookup& text) {
    const auto* project = projectWithID(projects, grant.callerProjectID);
    if (!project) return text("mcp.settings.unavailable_caller");
    // The persona is preferred over the session. If the grant names a persona that the project no
    // longer has, the search goes on with the session, and only when that is gone too does the
    // placeholder follow the project name.
    if (grant.callerPersonaID)
        for (const auto& persona : project->personas)
            if (persona.id() == *grant.callerPersonaID) return project->name() + separator + persona.name();
    if (const auto* session = sessionWithID(*project, grant.callerSessionID))
        return project->name() + separator + project->agentName(*session);
    return project->name() + separator + text("mcp.settings.unavailable_caller");
}

std::string grantTargetName(const VelmarControl::ControlPermissionGrant& grant,
                            const std::vector<VelmarProject>& projects, const MCPTextLookup& text) {
    const auto* project = projectWithID(projects, grant.targetProjectID);
    if (!project) return text("mcp.settings.unavailable_target");
    // No agent id means that the grant covers the project itself, which is different from an agent
    // id that can no longer be found.
    if (!grant.targetAgentID)
        return project->name() + separator +
               text(grant.tool == ControlTool::sendMessage ? "mcp.approval.project_channel"
                                                           : "mcp.approval.project_operation");
    if (const auto* session = sessionWithID(*project, *grant.targetAgentID))
        return project->name() + separator + project->agentName(*session);
    return project->name() + separator + text("mcp.settings.unavailable_target");
}

MCPPersonaSelection reconcileSelection(const std::vector<VelmarProject>& projects, MCPPersonaSelection selection) {
    if (!selection.projectID || !projectWithID(projects, *selection.projectID)) {
        selection.projectID.reset();
        // This search runs only when the selected project is missing. If A has no personas and B
        // has some, B is chosen even though A comes first; a project that still exists is kept
        // even without personas.
        for (const auto& project : projects)
            if (!project.personas.empty()) {
                selection.projectID = project.id();
                break;
            }
        if (!selection.projectID && !projects.empty()) selection.projectID = projects.front().id();
    }
    // The persona is checked against the project settled above, so one that this project lacks is
    // replaced by its first persona. With no projects at all, both ids end up empty.
    const auto* project = selectedProject(projects, selection);
    if (project && selection.personaID)
        for (const auto& persona : project->personas)
            if (persona.id() == *selection.personaID) return selection;
    selection.personaID.reset();
    if (project && !project->personas.empty()) selection.personaID = project->personas.front().id();
    return selection;
}

// The project id is kept even if it is not in the list; the persona then stays empty.
MCPPersonaSelection chooseProject(const std::vector<VelmarProject>& projects, VelmarCore::UUID projectID) {
    MCPPersonaSelection selection{projectID, std::nullopt};
    if (const auto* project = projectWithID(projects, projectID); project && !project->personas.empty())
        selection.personaID = project->personas.front().id();
    return selection;
}

const VelmarProject* selectedProject(const std::vector<VelmarProject>& projects, const MCPPersonaSelection& selection) {
    return selection.projectID ? projectWithID(projects, *selection.projectID) : nullptr;
}

const VelmarCore::Persona* selectedPersona(const std::vector<VelmarProject>& projects,
                                           const MCPPersonaSelection& selection) {
    const auto* project = selectedProject(projects, selection);
    if (!project || !selection.personaID) return nullptr;
    for (const auto& persona : project->personas)
        if (persona.id() == *selection.personaID) return &persona;
    return nullptr;
}

std::string reviewPendingTitle(std::size_t count, bool german) {
    const std::string n = std::to_string(count);
    return german ? n + " offene Genehmigungen prüfen" : "Review " + n + " pending approvals";
}

GuideEditorState guideEditorState(const VelmarControl::ControlUsageGuides& guides, bool guidesLoaded,
                                  const std::string& harnessID, VelmarControl::ControlUsageGuideRole role,
                                  const std::map<std::string, std::string>& drafts) {
    GuideEditorState state;
    state.key = VelmarControl::ControlUsageGuides::key(harnessID, role);
    const std::string current = guides.text(harnessID, role);
    const auto draft = drafts.find(state.key);
    // An empty draft still counts as a draft; only a missing entry falls back to the current text.
    // If the current text is "ab" and the draft "abc", the state is changed and unsaved with 3
    // bytes, whether or not the guide is customized.
    state.draft = draft == drafts.end() ? current : draft->second;
    state.changed = state.draft != current;
    state.customized = guides.isCustomized(harnessID, role);
    state.status = state.changed      ? GuideStatus::unsaved
                   : state.customized ? GuideStatus::customized
                                      : GuideStatus::standard;
    state.bytes = state.draft.size();
    state.valid = VelmarControl::ControlUsageGuides::validText(state.draft);
    // Reset ignores validity, so a draft that cannot be saved can still be discarded. Before the
    // guides are loaded both buttons stay off, matching the model, which ignores guide edits until
    // then.
    state.resetEnabled = guidesLoaded && (state.changed || state.customized);
    state.saveEnabled = guidesLoaded && state.changed && state.valid;
    return state;
}

std::string backgroundKindSymbol(const std::string& kind) {
    return kind == "task_result" ? "checkmark.bubble" : "bubble.left.and.bubble.right";
}

std::string backgroundHeadline(const MCPBackgroundPresentation& item) {
    return item.projectName + separator + item.recipientName;
}

}  // namespace Velmarix

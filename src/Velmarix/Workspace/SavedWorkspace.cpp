/*
 * Turns the saved workspace into JSON and back, and asks which sessions of the projects it shows
 * are still alive. The two conversions share one set of key names, so a key changed in one has to
 * change in the other. The session query gathers project ids from the same record, then walks the
 * caller's list and passes each match to the session manager.
 */
#include "Velmarix/Workspace/SavedWorkspace.h"

namespace Velmarix {

using VelmarCore::JSON;
using VelmarCore::UUID;

JSON SavedWorkspace::toJSON() const {
    return VelmarCore::ObjectWriter()
        .set("terminal", terminal)
        .set("gitProjectID", gitProjectID)
        .set("notesProjectID", notesProjectID)
        .set("notificationsPresented", notificationsPresented)
        .set("editorProjectID", editorProjectID)
        .set("assistantSelection", assistantSelection)
        .json();
}

std::expected<SavedWorkspace, VelmarCore::DecodingError> SavedWorkspace::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<SavedWorkspace>(json, "SavedWorkspace", [](const VelmarCore::ObjectReader& r) {
        SavedWorkspace s;
        s.terminal = r.required<VelmarTerminal::TerminalWorkspaceSnapshot>("terminal");
        s.gitProjectID = r.optional<UUID>("gitProjectID");
        s.notesProjectID = r.optional<UUID>("notesProjectID");
        s.notificationsPresented = r.required<bool>("notificationsPresented");
        s.editorProjectID = r.optional<UUID>("editorProjectID");
        s.assistantSelection = r.optional<AssistantSelection>("assistantSelection");
        return s;
    });
}

std::expected<std::map<UUID, std::set<std::string>>, VelmarRuntime::SessionError> WorkspaceRestorationRequest::liveSessions(
    const std::vector<VelmarCore::VelmarProject>& projects, VelmarRuntime::ProjectSessionManaging& sessions,
    std::stop_token stop) const {
    // A set, because one project can fill several places: A in the terminal, A solo and B in the
    // assistant make two queries, not three. Ids missing from the list of projects are passed
    // over.
    std::set<UUID> wanted;
    if (saved.terminal.projectID) wanted.insert(*saved.terminal.projectID);
    if (saved.terminal.soloProjectID) wanted.insert(*saved.terminal.soloProjectID);
    if (saved.assistantSelection) wanted.insert(saved.assistantSelection->projectID);
    std::map<UUID, std::set<std::string>> live;
    for (const auto& project : projects) {
        if (!wanted.contains(project.id())) continue;
        // Asked before each query, so a stop takes effect between projects and leaves no partial
        // map.
        if (stop.stop_requested())
            return std::unexpected(VelmarRuntime::SessionError(VelmarRuntime::CommandFailure::cancellation()));
        auto names = sessions.active(project);
        if (!names) return std::unexpected(names.error());
        live[project.id()] = std::move(*names);
    }
    return live;
}

}  // namespace Velmarix

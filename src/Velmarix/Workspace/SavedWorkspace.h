#pragma once
// Where the user was: the terminal area's snapshot, the projects of the git,
// notes and editor tabs, the persona of the assistant tab and whether the
// notification sidebar was open; the stamp that keeps a late restoration
// from overriding the user; and the request that carries a saved workspace
// back, with the query of the sessions still alive in tmux.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarRuntime/TmuxProjectSessions.h"
#include "VelmarTerminal/TerminalWorkspaceSnapshot.h"
#include "Velmarix/Assistant/AssistantSelection.h"

namespace Velmarix {

struct SavedWorkspace {
    VelmarTerminal::TerminalWorkspaceSnapshot terminal;
    std::optional<VelmarCore::UUID> gitProjectID;
    std::optional<VelmarCore::UUID> notesProjectID;
    bool notificationsPresented = false;
    std::optional<VelmarCore::UUID> editorProjectID;
    std::optional<AssistantSelection> assistantSelection;

    bool operator==(const SavedWorkspace&) const = default;
    // Absent values leave their keys out.
    VelmarCore::JSON toJSON() const;
    // "terminal" and "notificationsPresented" are required; null reads as absent.
    static std::expected<SavedWorkspace, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

struct WorkspaceNavigationStamp {
    std::uint64_t terminal = 0;
    std::uint64_t workspace = 0;
    bool operator==(const WorkspaceNavigationStamp&) const = default;
};

struct WorkspaceRestorationRequest {
    VelmarCore::UUID id;
    SavedWorkspace saved;
    WorkspaceNavigationStamp navigation;

    bool operator==(const WorkspaceRestorationRequest&) const = default;

    // The live tmux names of each listed project the record shows in the
    // project tab, the solo tab or the assistant, one query per project in
    // list order; the first failure fails the whole.
    std::expected<std::map<VelmarCore::UUID, std::set<std::string>>, VelmarRuntime::SessionError> liveSessions(
        const std::vector<VelmarCore::VelmarProject>& projects, VelmarRuntime::ProjectSessionManaging& sessions,
        std::stop_token stop = {}) const;
};

}  // namespace Velmarix

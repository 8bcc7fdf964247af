#pragma once
// The user's arrangement of projects in the overview: named workspaces
// (always with Global), the workspace and order of each project, the order
// and pane weights of each project's resources, the overview mode, the
// selected workspace and the hidden ones. Reading a file repairs nothing;
// reconcile(projects) brings the value in line with the project list and
// the other operations keep it so. No operation fails: a refused request
// leaves the value unchanged.
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/EncodingError.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/NamedWorkspace.h"
#include "VelmarCore/ProjectPaneLayout.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarCore/WorkspaceOverviewMode.h"

namespace VelmarCore {

struct WorkspaceOrganization {
    static constexpr std::size_t maximumNameLength = 40;  // grapheme clusters

    std::vector<NamedWorkspace> workspaces{NamedWorkspace::global()};
    std::map<UUID, UUID> projectAssignments;               // project -> workspace
    std::map<UUID, std::vector<UUID>> projectOrder;        // workspace -> projects
    std::map<UUID, std::vector<UUID>> resourceOrder;       // project -> resources
    std::map<UUID, ProjectPaneLayout> layouts;             // project -> pane weights
    WorkspaceOverviewMode overviewMode = WorkspaceOverviewMode::projects;
    UUID selectedWorkspaceID = NamedWorkspace::globalID;
    std::set<UUID> hiddenWorkspaceIDs;

    WorkspaceOrganization() = default;

    // The workspace a project is shown in: its assignment when that
    // workspace exists, else Global.
    UUID workspaceID(const UUID& projectID) const;

    void reconcile(const std::vector<VelmarProject>& projects);

    // A persona's sessions share the persona's resource; other sessions are
    // resources of their own.
    static UUID resourceID(const AgentSession& session);
    // Persona sessions, then agent sessions, then terminal sessions, each by
    // number; personas without sessions last.
    static std::vector<UUID> resourceIDs(const VelmarProject& project);
    std::vector<UUID> orderedResourceIDs(const VelmarProject& project) const;

    // The projects of one workspace, or of every listed workspace in turn.
    std::vector<VelmarProject> orderedProjects(const std::vector<VelmarProject>& projects,
                                               const std::optional<UUID>& workspaceID = std::nullopt) const;
    // The same order, pointing into `projects` rather than copying them.
    std::vector<const VelmarProject*> orderedProjectPointers(
        const std::vector<VelmarProject>& projects, const std::optional<UUID>& workspaceID = std::nullopt) const;

    std::optional<UUID> createWorkspace(std::string_view name);
    bool renameWorkspace(const UUID& id, std::string_view name);
    void deleteWorkspace(const UUID& id);
    void assign(const UUID& projectID, const UUID& workspaceID);
    void moveWorkspace(const UUID& id, const std::optional<UUID>& before);
    void moveProject(const UUID& id, const std::optional<UUID>& before,
                     const std::optional<UUID>& workspaceID = std::nullopt);
    void moveResource(const UUID& projectID, const UUID& id, const std::optional<UUID>& before);
    void swapResources(const UUID& projectID, const UUID& first, const UUID& second);

    bool operator==(const WorkspaceOrganization&) const = default;

    JSON toJSON() const;
    // The JSON form for a file; refuses pane weights that are not finite.
    std::expected<JSON, EncodingError> encodedJSON() const;
    static std::expected<WorkspaceOrganization, DecodingError> fromJSON(const JSON& json);

private:
    static std::vector<UUID> reconciled(const std::vector<UUID>& stored, const std::vector<UUID>& members);
    static bool move(const UUID& id, const std::optional<UUID>& before, std::vector<UUID>& list);
    std::optional<std::string> validName(std::string_view name, const std::optional<UUID>& except) const;
    bool hasWorkspace(const UUID& id) const;
};

}  // namespace VelmarCore

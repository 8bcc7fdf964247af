#pragma once
// The user's organization of the projects for the whole interface: named
// workspaces, the order of projects and resources, pane layouts, the
// overview mode and hidden workspaces. Loaded once from the organization
// store and then kept in line with the project list; every change is made
// on a copy and taken over whole, announced, and written 0.2 s after the
// last change. Failures stand as a text key until the matching success.
//
// Main thread only; the store's file work runs in the background.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/WorkspaceOrganization.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarProjects/OrganizationStore.h"
#include "Velmarix/Kit/ModelWork.h"

namespace Velmarix {

class ProjectOrganizationModel : public std::enable_shared_from_this<ProjectOrganizationModel> {
public:
    using UUID = VelmarCore::UUID;
    using WorkspaceOrganization = VelmarCore::WorkspaceOrganization;
    static constexpr double saveDelay = 0.2;

    static std::shared_ptr<ProjectOrganizationModel> make(std::shared_ptr<VelmarProjects::OrganizationStore> store,
                                                          VelmarPlatform::Executor& main,
                                                          BackgroundRunner background = {});
    ProjectOrganizationModel(const ProjectOrganizationModel&) = delete;
    ProjectOrganizationModel& operator=(const ProjectOrganizationModel&) = delete;

    // Named after the observed field that changed: "value", "loaded",
    // "errorKey", "revision", "saveTask".
    VelmarPlatform::Signal<std::string_view> changed;
    // Told after every committed change (not after a load or a reconcile).
    std::function<void()> onChange;

    const WorkspaceOrganization& value() const { return value_; }
    bool loaded() const { return loaded_; }
    const std::optional<std::string>& errorKey() const { return errorKey_; }
    std::uint64_t revision() const { return revision_; }
    bool savePending() const { return saveTask_ != 0; }
    VelmarProjects::OrganizationStore& store() const { return *store_; }

    std::vector<VelmarCore::NamedWorkspace> visibleWorkspaces() const;
    bool anyWorkspaceVisible() const;

    // The first successful call reads the store; later calls reconcile only.
    void load(const std::vector<VelmarCore::VelmarProject>& projects, std::function<void()> done = {});
    void reconcile(const std::vector<VelmarCore::VelmarProject>& projects);
    // Writes now; false when the write failed.
    void flush(std::function<void(bool)> done = {});

    // A changed copy taken over whole; an equal one changes nothing.
    void commit(WorkspaceOrganization organization);

    void toggleWorkspaceVisibility(const UUID& id);
    void setAllWorkspacesVisible(bool visible);
    void setLayout(const VelmarCore::ProjectPaneLayout& layout, const UUID& projectID);
    std::optional<UUID> createWorkspace(std::string_view name);
    bool renameWorkspace(const UUID& id, std::string_view name);
    void moveWorkspace(const UUID& id, int offset);
    void moveProject(const UUID& id, int offset);
    void moveResource(const UUID& projectID, const UUID& id, int offset);
    void assign(const UUID& projectID, const UUID& workspaceID);
    void moveProject(const UUID& id, const std::optional<UUID>& before, const std::optional<UUID>& workspaceID);
    void moveResource(const UUID& projectID, const UUID& id, const std::optional<UUID>& before);
    void swapResources(const UUID& projectID, const UUID& first, const UUID& second);
    void moveWorkspace(const UUID& id, const std::optional<UUID>& before);
    void deleteWorkspace(const UUID& id);
    void setOverviewMode(VelmarCore::WorkspaceOverviewMode mode);

private:
    ProjectOrganizationModel(std::shared_ptr<VelmarProjects::OrganizationStore> store, VelmarPlatform::Executor& main,
                             BackgroundRunner background);

    template <typename Change>
    void change(Change&& apply);
    void setErrorKey(std::optional<std::string> key);
    void clearErrorKey(std::string_view key);
    void setValue(WorkspaceOrganization value);
    void raiseRevision();
    void scheduleSave();
    void cancelSave();
    // The element `offset` moves before, or none for the end; false when it cannot move.
    static bool neighbour(const std::vector<UUID>& sequence, const UUID& id, int offset, std::optional<UUID>& before);

    std::shared_ptr<VelmarProjects::OrganizationStore> store_;
    VelmarPlatform::Executor& main_;
    BackgroundRunner background_;

    WorkspaceOrganization value_;
    bool loaded_ = false;
    bool loading_ = false;
    std::optional<std::string> errorKey_;
    std::uint64_t revision_ = 0;
    VelmarPlatform::ExecutorHandle saveTask_ = 0;
};

}  // namespace Velmarix

#pragma once
// The workspace model as the palette sees it, held weakly: once the
// workspace is gone every read is empty and every request does nothing.
#include <memory>
#include <vector>

#include "VelmarPlatform/Signal.h"
#include "Velmarix/CommandPalette/PaletteWorkspace.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

class WorkspacePaletteBridge final : public PaletteWorkspace {
public:
    explicit WorkspacePaletteBridge(std::weak_ptr<WorkspaceModel> workspace);

    bool alive() const { return !workspace_.expired(); }

    const std::vector<VelmarProject>& projects() const override;
    const std::map<UUID, std::set<std::string>>& active() const override;
    const std::map<UUID, Statuses>& statuses() const override;
    const std::set<UUID>& unavailable() const override;
    const std::set<UUID>& restarting() const override;
    const VelmarCore::WorkspaceOrganization& organization() const override;
    // The workspace model's `overviewSessions`, without copying the sessions.
    using PaletteWorkspace::overviewSessions;
    std::vector<const AgentSession*> overviewSessions(const VelmarProject& project,
                                                      const std::vector<UUID>& resources) const override;
    std::vector<std::string> paletteContextIDs() const override;
    // The workspace model and a count of the changes of what the palette
    // reads, shared by every bridge, so two bridges over one workspace name
    // the same facts alike.
    std::optional<FactsRevision> factsRevision() const override;
    std::string foldForSearch(std::string_view text) const override;
    bool acceptsShortcutEvent(const WorkspaceKeyEvent& event) const override;
    void suspendKeyboardFocus() override;
    void reselectTab() override;
    void openProject(const VelmarProject& project) override;
    void startAgent(const VelmarProject& project, const Setup& setup) override;
    void startTerminal(const VelmarProject& project, const Setup& setup, bool focus) override;
    void openNotes(const VelmarProject& project, bool select) override;
    void openEditor(const VelmarProject& project, const std::optional<std::string>& path, bool select) override;
    void setAgentCreationProject(const VelmarProject& project) override;
    void setPersonaCreationProject(const VelmarProject& project) override;
    void activatePersona(const VelmarCore::Persona& persona, const VelmarProject& project, const Setup& setup) override;
    void openSession(const VelmarProject& project, const AgentSession& session) override;
    bool requestAgentRestart(const UUID& projectID, const UUID& sessionID) override;
    bool requestPersonaDeletion(const UUID& projectID, const UUID& personaID) override;
    void endResourceSession(const UUID& projectID, const UUID& sessionID, std::function<void(bool)> done) override;
    // The workspace's, so that every bridge over one workspace offers it alike.
    const std::function<void()>& checkForUpdates() const override;

private:
    std::weak_ptr<WorkspaceModel> workspace_;
    std::vector<VelmarPlatform::Connection> connections_;
    // What a gone workspace reads as.
    std::vector<VelmarProject> noProjects_;
    std::map<UUID, std::set<std::string>> noActive_;
    std::map<UUID, Statuses> noStatuses_;
    std::set<UUID> noIDs_;
    VelmarCore::WorkspaceOrganization emptyOrganization_;
    std::function<void()> noUpdateCheck_;
};

}  // namespace Velmarix

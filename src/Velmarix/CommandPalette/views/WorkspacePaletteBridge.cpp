/*
 * Forwards the palette's reads and requests to a workspace that it holds only weakly. Each method
 * locks the workspace for the length of the call; if that fails, reads return the empty members or
 * values, and requests return without effect, with false where there is a result. Beside that, the
 * bridge listens to the overview and the organization and counts their relevant changes in one
 * counter shared by all bridges, from which factsRevision() tells the palette whether rows
 * computed earlier still hold. overviewSessions() is the one read with logic of its own, and its
 * order has to agree with the workspace's.
 */
#include "Velmarix/CommandPalette/views/WorkspacePaletteBridge.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>

namespace Velmarix {

namespace {

// Raised by every bridge on every change of what the rows read, and when a
// bridge is made (a new workspace may sit where a gone one was). Main thread.
std::uint64_t factChanges = 0;

}  // namespace

// With a workspace already gone the bridge makes no connections and stays empty for good.
WorkspacePaletteBridge::WorkspacePaletteBridge(std::weak_ptr<WorkspaceModel> workspace)
    : workspace_(std::move(workspace)) {
    ++factChanges;
    const auto w = workspace_.lock();
    if (!w) return;
    // The callback touches only the shared counter, not the bridge. With two bridges over one
    // workspace a single change raises the counter twice, which does no harm: revisions are
    // compared for equality, not for distance.
    connections_.push_back(w->overview().changed.connect([](std::string_view name) {
        // Only these names affect the rows; a change under another name leaves the revision, and
        // with it any kept rows, valid. A newly read overview property has to be added here, or
        // the palette would go on showing old rows.
        static const std::set<std::string_view> read{"projects", "loaded", "statuses", "active", "unavailable",
                                                     "restarting"};
        if (read.contains(name)) ++factChanges;
    }));
    connections_.push_back(w->organization().changed.connect([](std::string_view name) {
        if (name == "value" || name == "loaded") ++factChanges;
    }));
}

// The address tells workspaces apart and the counter tells their states apart. Without a workspace
// there is no revision to compare.
std::optional<PaletteWorkspace::FactsRevision> WorkspacePaletteBridge::factsRevision() const {
    const auto w = workspace_.lock();
    if (!w) return std::nullopt;
    return FactsRevision{w.get(), factChanges};
}

// Returns a reference into the workspace, as the reads below do. The local lock ends with the
// return, so the reference holds only while another owner keeps the workspace alive.
const std::function<void()>& WorkspacePaletteBridge::checkForUpdates() const {
    const auto w = workspace_.lock();
    return w ? w->updateCheck : noUpdateCheck_;
}

const std::vector<VelmarCore::VelmarProject>& WorkspacePaletteBridge::projects() const {
    const auto w = workspace_.lock();
    return w ? w->overview().projects() : noProjects_;
}

const std::map<VelmarCore::UUID, std::set<std::string>>& WorkspacePaletteBridge::active() const {
    const auto w = workspace_.lock();
    return w ? w->overview().active() : noActive_;
}

const std::map<VelmarCore::UUID, PaletteWorkspace::Statuses>& WorkspacePaletteBridge::statuses() const {
    const auto w = workspace_.lock();
    return w ? w->overview().statuses() : noStatuses_;
}

const std::set<VelmarCore::UUID>& WorkspacePaletteBridge::unavailable() const {
    const auto w = workspace_.lock();
    return w ? w->overview().unavailable() : noIDs_;
}

const std::set<VelmarCore::UUID>& WorkspacePaletteBridge::restarting() const {
    const auto w = workspace_.lock();
    return w ? w->overview().restarting() : noIDs_;
}

const VelmarCore::WorkspaceOrganization& WorkspacePaletteBridge::organization() const {
    if (const auto w = workspace_.lock()) return w->organization().value();
    return emptyOrganization_;
}

// The result points into project.sessions, so the project must stay alive and its sessions unmoved
// while the pointers are used. A project that is unavailable or has no entry among the active ones
// yields nothing.
std::vector<const VelmarCore::AgentSession*> WorkspacePaletteBridge::overviewSessions(
    const VelmarProject& project, const std::vector<UUID>& order) const {
    // The palette reads every project on each key: the same order as the
    // workspace's, by the resource's first place and then by number.
    const auto w = workspace_.lock();
    if (!w) return {};
    const auto& overview = w->overview();
    if (overview.unavailable().contains(project.id())) return {};
    const auto running = overview.active().find(project.id());
    if (running == overview.active().end()) return {};
    std::vector<std::pair<std::size_t, const AgentSession*>> kept;
    kept.reserve(project.sessions.size());
    for (const auto& s : project.sessions) {
        if (!running->second.contains(s.tmuxName())) continue;
        // The place is that of the resource, so sessions that share a resource ID share a place. A
        // resource missing from the order gets the largest value and sorts last. With order {P,
        // Q}, sessions Q number 1, P number 5, P number 3 and an unlisted number 2 come out as P3,
        // P5, Q1, then number 2.
        const auto place = std::find(order.begin(), order.end(), VelmarCore::WorkspaceOrganization::resourceID(s));
        kept.emplace_back(place == order.end() ? SIZE_MAX : static_cast<std::size_t>(place - order.begin()), &s);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second->number() < b.second->number();
    });
    std::vector<const AgentSession*> out;
    out.reserve(kept.size());
    for (const auto& [place, session] : kept) out.push_back(session);
    return out;
}

std::vector<std::string> WorkspacePaletteBridge::paletteContextIDs() const {
    const auto w = workspace_.lock();
    return w ? w->paletteContextIDs() : std::vector<std::string>{};
}

std::string WorkspacePaletteBridge::foldForSearch(std::string_view text) const {
    return WorkspaceModel::foldForSearch(text);
}

// Only says whether the event matches a shortcut that the workspace would accept in the event's
// window; it does not run the shortcut.
bool WorkspacePaletteBridge::acceptsShortcutEvent(const WorkspaceKeyEvent& event) const {
    const auto w = workspace_.lock();
    if (!w) return false;
    return WorkspaceShortcut::matching(event, w->hotkeys(), [&](WorkspaceShortcut shortcut) {
               return w->acceptsShortcut(shortcut, event.window);
           }).has_value();
}

void WorkspacePaletteBridge::suspendKeyboardFocus() {
    if (const auto w = workspace_.lock()) w->terminals().suspendKeyboardFocus();
}

void WorkspacePaletteBridge::reselectTab() {
    if (const auto w = workspace_.lock()) w->terminals().selectTab(w->terminals().selectedTab());
}

void WorkspacePaletteBridge::openProject(const VelmarProject& project) {
    if (const auto w = workspace_.lock()) w->openProject(project);
}

void WorkspacePaletteBridge::startAgent(const VelmarProject& project, const Setup& setup) {
    if (const auto w = workspace_.lock()) w->startAgent(project, setup);
}

void WorkspacePaletteBridge::startTerminal(const VelmarProject& project, const Setup& setup, bool focus) {
    if (const auto w = workspace_.lock()) w->startTerminal(project, setup, focus);
}

void WorkspacePaletteBridge::openNotes(const VelmarProject& project, bool select) {
    if (const auto w = workspace_.lock()) w->openNotes(project, select);
}

void WorkspacePaletteBridge::openEditor(const VelmarProject& project, const std::optional<std::string>& path,
                                        bool select) {
    if (const auto w = workspace_.lock()) w->openEditor(project, path, select);
}

void WorkspacePaletteBridge::setAgentCreationProject(const VelmarProject& project) {
    if (const auto w = workspace_.lock()) w->setAgentCreationProject(project);
}

void WorkspacePaletteBridge::setPersonaCreationProject(const VelmarProject& project) {
    if (const auto w = workspace_.lock()) w->setPersonaCreationProject(project);
}

void WorkspacePaletteBridge::activatePersona(const VelmarCore::Persona& persona, const VelmarProject& project,
                                             const Setup& setup) {
    if (const auto w = workspace_.lock()) w->activatePersona(persona, project, setup, std::nullopt);
}

void WorkspacePaletteBridge::openSession(const VelmarProject& project, const AgentSession& session) {
    if (const auto w = workspace_.lock()) w->terminals().open(project, session, false);
}

// False covers both a refusal by the workspace and a workspace that is gone.
bool WorkspacePaletteBridge::requestAgentRestart(const UUID& projectID, const UUID& sessionID) {
    const auto w = workspace_.lock();
    return w && w->requestAgentRestart(projectID, sessionID);
}

bool WorkspacePaletteBridge::requestPersonaDeletion(const UUID& projectID, const UUID& personaID) {
    const auto w = workspace_.lock();
    return w && w->requestPersonaDeletion(projectID, personaID);
}

void WorkspacePaletteBridge::endResourceSession(const UUID& projectID, const UUID& sessionID,
                                                std::function<void(bool)> done) {
    const auto w = workspace_.lock();
    if (!w) {
        // Here done runs before this call returns, so a caller must be ready for the answer at
        // once.
        done(false);
        return;
    }
    // The workspace stays alive until the session has ended.
    w->endResourceSession(projectID, sessionID,
                          [w, done = std::move(done)](std::expected<void, VelmarControl::ControlFailure> result) {
                              // The palette learns only success or failure; the details of the
                              // failure are dropped.
                              done(result.has_value());
                          });
}

}  // namespace Velmarix

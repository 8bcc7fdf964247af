/*
 * Ties the overview, terminal tabs, notes, editor, git history, assistant and notifications into
 * one workspace, and saves and restores what was open. Construction fills in defaults and connects
 * callbacks; `start` then runs a chain of toast archive, questions, saved workspace and monitor
 * loop. Each monitor pass refreshes the overview, loads the organization, tries a pending
 * restoration and updates the terminal tabs. Navigation is tracked by a stamp of two counters, and
 * a restoration whose stamp is outdated is dropped so that it can't override where the user went.
 * Saving is held back until the restoration has been applied or dropped. Slow reads run in the
 * background and finish on the main thread, where state is checked again.
 */
#include "Velmarix/Workspace/WorkspaceModel.h"

#include <algorithm>
#include <climits>

#include "VelmarControl/ControlPaths.h"
#include "VelmarCore/TextRules.h"
#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarNotifications/NotificationArchive.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "Velmarix/Workspace/WorkspaceControlBridge.h"

namespace Velmarix {

using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarTerminal::TerminalWorkspaceTab;

// ---- construction ---------------------------------------------------------------

namespace {

// Without a desktop service handed over nothing is posted: the service is
// never started, so neither is called.
class NoNotificationTransport final : public VelmarNotifications::DesktopNotificationTransport {
public:
    void installDelegate(std::weak_ptr<VelmarNotifications::DesktopNotificationDelegate>) override {}
    // Answers at once on the caller's stack, so a caller waiting for the reply is not left
    // hanging.
    void authorization(std::function<void(VelmarNotifications::NotificationPermission)> done) override {
        done(VelmarNotifications::NotificationPermission::denied);
    }
    void requestAuthorization(
        std::function<void(std::expected<bool, VelmarNotifications::NotificationTransportError>)> done) override {
        // An expected value of false: permission was refused, which is not the same as the request
        // failing with a transport error.
        done(false);
    }
    void add(const VelmarNotifications::DesktopNotificationMessage&,
             std::function<void(std::expected<void, VelmarNotifications::NotificationTransportError>)> done) override {
        done(std::unexpected(VelmarNotifications::NotificationTransportError{"no notification service"}));
    }
    void identifiers(std::function<void(std::set<std::string>)> done) override { done({}); }
    void remove(const std::set<std::string>&) override {}
};

class NoNotificationPreferences final : public VelmarNotifications::DesktopNotificationPreferences {
public:
    // Nothing is stored, so a value passed to `set` is not seen here and the caller's default is
    // what counts.
    bool boolValue(const std::string&, bool defaultValue) const override { return defaultValue; }
    void set(bool, const std::string&) override {}
};

}  // namespace

// Two steps, because `weak_from_this` is still empty inside the constructor and `wire` needs it
// for its callbacks.
std::shared_ptr<WorkspaceModel> WorkspaceModel::make(Dependencies dependencies) {
    auto model = std::shared_ptr<WorkspaceModel>(new WorkspaceModel(std::move(dependencies)));
    model->wire();
    return model;
}

// Fills each optional dependency that was not handed over. The order matters where one default is
// built from another. The overview, the terminals and the organization get no default, and `wire`
// dereferences all three, so the caller must supply them. Defaults that need the main executor
// stay null without it.
WorkspaceModel::WorkspaceModel(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.persistence) deps_.persistence = std::make_shared<WorkspacePersistence>();
    if (!deps_.questions) deps_.questions = std::make_shared<VelmarQuestions::QuestionMailbox>();
    if (!deps_.systemNotifications && deps_.main)
        deps_.systemNotifications = std::make_shared<VelmarNotifications::DesktopAgentNotifications>(
            *deps_.main, std::make_shared<NoNotificationTransport>(), std::make_shared<NoNotificationPreferences>());
    if (!deps_.notes) deps_.notes = std::make_shared<ProjectNotesModel>();
    if (!deps_.editor) deps_.editor = std::make_shared<ProjectEditorModel>();
    if (!deps_.applets) deps_.applets = std::make_shared<AppletWorkspaceModel>();
    // Comes after the applets, which the text hooks are built on.
    if (!deps_.textHooks)
        deps_.textHooks = TextHookWorkspaceModel::make(deps_.applets, TextHookStore(), deps_.main, deps_.background);
    if (!deps_.assistant && deps_.main) deps_.assistant = AssistantWorkspaceModel::make(*deps_.main);
    if (!deps_.palette) deps_.palette = std::make_shared<CommandPaletteModel>();
    if (!deps_.defaults) deps_.defaults = VelmarPlatform::UserDefaults::standard();
    if (!deps_.toastArchive) deps_.toastArchive = VelmarNotifications::NotificationArchive::defaultFile();
    // Needs the defaults set two steps earlier, as it dereferences them.
    if (!deps_.hotkeys) deps_.hotkeys = std::make_shared<HotkeyStore>(*deps_.defaults);
    if (!deps_.mcpSettings && deps_.main)
        deps_.mcpSettings = std::make_shared<MCPSettingsModel>(
            *deps_.main, std::make_shared<VelmarControl::ControlPermissionStore>(
                             deps_.controlRoot.value_or(VelmarControl::ControlPaths::defaultRoot())));
    if (deps_.main) gitHistory_.attach(*deps_.main, deps_.background);
}

WorkspaceModel::~WorkspaceModel() {
    // Control calls may still be waiting on worker threads for an answer from the main thread;
    // closing the bridge fails them instead of leaving them blocked.
    if (controlBridge_) controlBridge_->close();
}

namespace {
// The overview's lists as the assistant model reads them; the overview lives
// as long as this source does.
class OverviewAssistantSource final : public AssistantWorkspaceSource {
public:
    OverviewAssistantSource(std::shared_ptr<ProjectOverviewModel> overview, std::optional<std::filesystem::path> root,
                            BackgroundRunner background)
        : overview_(std::move(overview)), root_(std::move(root)), background_(std::move(background)) {}
    // This and the next two hand out references into the overview, so the assistant reads its
    // current lists and not a snapshot; `overview_` keeps them alive.
    const std::vector<VelmarCore::VelmarProject>& projects() const override { return overview_->projects(); }
    const std::map<VelmarCore::UUID, Statuses>& statuses() const override { return overview_->statuses(); }
    const std::map<VelmarCore::UUID, std::set<std::string>>& active() const override { return overview_->active(); }
    std::optional<std::filesystem::path> controlRoot() const override { return root_; }
    BackgroundRunner background() const override { return background_; }

private:
    std::shared_ptr<ProjectOverviewModel> overview_;
    std::optional<std::filesystem::path> root_;
    BackgroundRunner background_;
};
}  // namespace

std::shared_ptr<const AssistantWorkspaceSource> WorkspaceModel::assistantWorkspace() const {
    return std::make_shared<OverviewAssistantSource>(deps_.overview, deps_.controlRoot, deps_.background);
}

// Connects the parts to each other. Callbacks stored in the parts capture a weak pointer, because
// this model owns the parts and a strong one would form a cycle that keeps both alive.
void WorkspaceModel::wire() {
    std::weak_ptr<WorkspaceModel> weak = weak_from_this();
    deps_.notes->hotkeys = deps_.hotkeys.get();
    deps_.editor->hotkeys = deps_.hotkeys.get();
    auto& terminals = *deps_.terminals;
    // The router sees the parts through raw pointers, and reads projects and the navigation
    // counter through functions, so it gets the values of the moment it asks.
    textHookRouter_->workspace = TextHookRouterWorkspace{
        weak,
        deps_.textHooks.get(),
        deps_.terminals.get(),
        deps_.notes.get(),
        deps_.editor.get(),
        deps_.applets.get(),
        [this] { return deps_.overview->projects(); },
        [this] { return workspaceNavigationRevision_; },
        [this](const TextHookNavigationStamp& stamp) {
            return acceptsTextHookNavigation(WorkspaceNavigationStamp{stamp.terminal, stamp.workspace});
        }};
    terminals.setConfigureTextHooks([weak](VelmarTerminal::TerminalSessionController& controller,
                                           const VelmarProject& project, const AgentSession&) {
        if (auto self = weak.lock()) self->textHookRouter_->configure(controller, project);
    });
    // A changed hook invalidates the router first and then the hooks of all terminals.
    deps_.textHooks->onChange = [weak] {
        if (auto self = weak.lock()) {
            self->textHookRouter_->invalidate();
            self->deps_.terminals->invalidateAllTextHooks();
        }
    };
    // Set once by hand here; the callback below takes care of later changes.
    terminals.setAppletsTabAvailable(!deps_.applets->enabled().empty());
    deps_.applets->onAvailabilityChange = [weak](bool available) {
        auto self = weak.lock();
        if (!self) return;
        self->deps_.terminals->setAppletsTabAvailable(available);
        // When the applets tab goes while it is showing, the selection moves to the overview so it
        // does not stay on a tab that is no longer offered.
        if (!available && self->deps_.terminals->selectedTab() == TerminalWorkspaceTab::applets)
            self->deps_.terminals->selectTab(TerminalWorkspaceTab::overview);
    };
    terminals.setKeepFocusedResourceInProject(deps_.defaults->boolValue("terminal.keepFocusedResourceInProject", false));
    // A swap of two panes is also recorded in the stored order: a copy is edited and committed
    // whole. Before the organization is loaded the swap is ignored, so no order is committed on
    // top of a value that was not read yet.
    terminals.setOnProjectPaneSwap([weak](const UUID& projectID, const UUID& first, const UUID& second) {
        auto self = weak.lock();
        if (!self || !self->deps_.organization->loaded()) return;
        auto copy = self->deps_.organization->value();
        copy.swapResources(projectID, first, second);
        self->deps_.organization->commit(std::move(copy));
    });
    deps_.overview->onProjectsChanged = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Reconciled first, so that the order applied next already takes the new project list into
        // account.
        self->deps_.organization->reconcile(self->deps_.overview->projects());
        self->applyResourceOrder();
    };
    // Statuses are held while the app prepares to quit. Once the model is gone the answer is
    // false.
    deps_.overview->holdsStatuses = [weak] {
        auto self = weak.lock();
        return self && self->preparingToQuit_;
    };
    deps_.organization->onChange = [weak] {
        if (auto self = weak.lock()) self->organizationChanged();
    };
}

// An unchanged value returns early, since the counter raised below would drop a pending
// restoration for nothing.
void WorkspaceModel::setNotificationsPresented(bool shown) {
    if (shown == notificationsPresented_) return;
    notificationsPresented_ = shown;
    changed.emit("notificationsPresented");
    raiseNavigationRevision();
}

// Makes every stamp taken earlier unequal to the current one. For example, a restoration stamped
// with terminal 4 and workspace 7 no longer matches once this has moved workspace to 8.
void WorkspaceModel::raiseNavigationRevision() {
    ++workspaceNavigationRevision_;
    changed.emit("workspaceNavigationRevision");
}

// Pairs the terminals' own counter with this model's, so navigation on either side changes the
// stamp.
WorkspaceNavigationStamp WorkspaceModel::navigationStamp() const {
    return {deps_.terminals->navigationRevision(), workspaceNavigationRevision_};
}

std::optional<UUID> WorkspaceModel::selectedOverviewProjectID() const {
    if (!overviewSelection_) return std::nullopt;
    return overviewSelection_->projectID();
}

// Hands the terminals the stored order for each known project; it is to be called again whenever
// the projects or the organization change.
void WorkspaceModel::applyResourceOrder() {
    const auto& organization = deps_.organization->value();
    for (const auto& project : deps_.overview->projects())
        deps_.terminals->setResourceOrder(organization.orderedResourceIDs(project), project.id());
}

// Tells whether a selection still points at something the overview shows. The project has to pass
// the current filter; a session or persona must also be among the project's resources, so a
// session that stopped running is no target.
bool WorkspaceModel::isOverviewTarget(const OverviewSelection& selection) const {
    const VelmarProject* project = nullptr;
    // Kept in a local because `project` points into it until the end of the function.
    const auto shown = filteredProjects();
    for (const auto& p : shown)
        if (p.id() == selection.projectID()) project = &p;
    if (!project) return false;
    switch (selection.kind()) {
        case OverviewSelection::Case::project:
        case OverviewSelection::Case::tool: return true;
        case OverviewSelection::Case::session:
        case OverviewSelection::Case::persona:
            for (const auto& resource : overviewResources(*project)) {
                if (selection.kind() == OverviewSelection::Case::session && resource.session() &&
                    resource.session()->id() == *selection.itemID())
                    return true;
                if (selection.kind() == OverviewSelection::Case::persona && resource.id() == *selection.itemID()) return true;
            }
            return false;
    }
    return false;
}

// Brings everything derived from the organization up to date. The selection is settled before the
// jump, because the jump's last condition reads it.
void WorkspaceModel::organizationChanged() {
    raiseNavigationRevision();
    applyResourceOrder();
    if (overviewSelection_ && !isOverviewTarget(*overviewSelection_)) setOverviewSelection(std::nullopt);
    // The jump survives only if the overview is in workspaces mode, the workspace is still
    // visible, and a selected project, if there is one, belongs to it. Failing one condition
    // clears it.
    if (overviewWorkspaceJump_) {
        const auto& organization = deps_.organization->value();
        const UUID jump = *overviewWorkspaceJump_;
        bool keep = organization.overviewMode == VelmarCore::WorkspaceOverviewMode::workspaces;
        if (keep) {
            const auto visible = deps_.organization->visibleWorkspaces();
            keep = std::any_of(visible.begin(), visible.end(), [&](const auto& w) { return w.id == jump; });
        }
        // Without a selection this condition does not apply, and the jump stays.
        if (keep && overviewSelection_) keep = organization.workspaceID(overviewSelection_->projectID()) == jump;
        if (!keep) setOverviewWorkspaceJump(std::nullopt);
    }
}

// ---- sessions of the overview -----------------------------------------------------------

std::vector<AgentSession> WorkspaceModel::overviewSessions(const VelmarProject& project) const {
    // Gives the project's running sessions, meaning those whose tmux name is in its active set, in
    // the stored order. A project that could not be read gives none, even if an older active set
    // is still there.
    const auto& overview = *deps_.overview;
    if (overview.unavailable().contains(project.id())) return {};
    const auto it = overview.active().find(project.id());
    if (it == overview.active().end()) return {};
    std::vector<AgentSession> kept;
    for (const auto& s : project.sessions)
        if (it->second.contains(s.tmuxName())) kept.push_back(s);
    // The order only for what runs: thousands of dormant projects are asked
    // for on every key in the overview.
    if (kept.empty()) return kept;
    std::map<UUID, std::size_t> position;
    const auto order = deps_.organization->value().orderedResourceIDs(project);
    for (std::size_t i = 0; i < order.size(); ++i) position.emplace(order[i], i);  // the first place counts
    // A session without a place in the order sorts behind all placed ones. With order A, B and
    // running sessions B number 1, C number 3, A number 2 and D number 2, the keys are 1,
    // SIZE_MAX, 0 and SIZE_MAX, which gives A, B, D, C.
    auto key = [&](const AgentSession& s) {
        const auto found = position.find(VelmarCore::WorkspaceOrganization::resourceID(s));
        return found == position.end() ? SIZE_MAX : found->second;
    };
    // Equal places are settled by session number; if that is equal too, the stable sort keeps the
    // project's own sequence.
    std::stable_sort(kept.begin(), kept.end(), [&](const AgentSession& a, const AgentSession& b) {
        const auto ka = key(a), kb = key(b);
        if (ka != kb) return ka < kb;
        return a.number() < b.number();
    });
    return kept;
}

// Copies each visited item, so the result stays valid after the visitor's pointers are gone.
std::vector<OverviewResource> WorkspaceModel::overviewResources(const VelmarProject& project) const {
    std::vector<OverviewResource> out;
    visitOverviewResources(project, [&](const AgentSession* session, const VelmarCore::Persona* persona) {
        if (session) out.push_back({*session});
        else out.push_back({*persona});
    });
    return out;
}

void WorkspaceModel::visitOverviewResources(
    const VelmarProject& project, const std::function<void(const AgentSession*, const VelmarCore::Persona*)>& visit) const {
    // Calls `visit` once per shown resource with exactly one of the two pointers set. A session
    // pointer leads into the local list below, so the visitor must copy what it wants to keep.
    if (deps_.overview->unavailable().contains(project.id())) return;
    const auto sessions = overviewSessions(project);
    // For each id in the stored order a running session takes precedence over the persona. An id
    // that matches neither, such as that of a stopped plain session, is skipped, and a resource
    // missing from the order is not visited.
    for (const auto& id : deps_.organization->value().orderedResourceIDs(project)) {
        const AgentSession* running = nullptr;
        // There is no break, so if several running sessions share a resource id the last one is
        // taken. They sort by number within one id, so that is the one with the highest number.
        for (const auto& s : sessions)
            if (VelmarCore::WorkspaceOrganization::resourceID(s) == id) running = &s;
        if (running) {
            visit(running, nullptr);
            continue;
        }
        for (const auto& persona : project.personas)
            if (persona.id() == id) {
                visit(nullptr, &persona);
                break;
            }
    }
}

// ---- project filter ---------------------------------------------------------------------------

std::string WorkspaceModel::foldForSearch(std::string_view text) { return VelmarCore::foldForSearch(text); }


// Copies for callers that keep the list; the pointer version below avoids copying every project.
std::vector<VelmarProject> WorkspaceModel::filteredProjects() const {
    std::vector<VelmarProject> out;
    for (const auto* project : filteredProjectPointers()) out.push_back(*project);
    return out;
}

// The pointers lead into the overview's project list and hold only as long as that list is
// unchanged.
std::vector<const VelmarProject*> WorkspaceModel::filteredProjectPointers() const {
    const auto words = VelmarCore::searchTokens(foldForSearch(projectQuery_));
    const auto& organization = deps_.organization->value();
    // Hidden workspaces only filter in workspaces mode; in other modes their projects are listed
    // too.
    const bool byWorkspace = organization.overviewMode == VelmarCore::WorkspaceOverviewMode::workspaces;
    auto out = organization.orderedProjectPointers(deps_.overview->projects(), std::nullopt);
    std::erase_if(out, [&](const VelmarProject* project) {
        if (byWorkspace && organization.hiddenWorkspaceIDs.contains(organization.workspaceID(project->id()))) return true;
        // An empty query keeps every project that got past the workspace check.
        if (words.empty()) return false;
        // Joined with single spaces: no token can span two fields.
        const std::string haystack = foldForSearch(project->name() + " " + project->abbreviation() + " " + project->rootPath());
        // Every word must occur somewhere, in whatever order or field. With name "velmar",
        // abbreviation "vm" and path "/home/src/velmar", the query "src vel" matches, while "src
        // zip" does not because "zip" is found nowhere.
        return !std::all_of(words.begin(), words.end(), [&](const std::string& w) { return haystack.find(w) != std::string::npos; });
    });
    return out;
}

// Returns the ids the command palette takes as its context, the most specific first: a session or
// selected item, then its project. The list is empty when nothing fits.
std::vector<std::string> WorkspaceModel::paletteContextIDs() const {
    const auto& terminals = *deps_.terminals;
    const auto tab = terminals.selectedTab();
    if (tab != TerminalWorkspaceTab::overview) {
        const auto shown = project(tab);
        if (!shown) return {};
        std::optional<UUID> session;
        if (tab == TerminalWorkspaceTab::project) {
            // The session is looked for in falling order of certainty: the pane with keyboard
            // focus, the active pane, the focused pane of the snapshot, and last the first running
            // session of the project.
            for (const auto& pane : terminals.panes())
                if (pane.terminal->hasKeyboardFocus()) {
                    session = pane.id();
                    break;
                }
            if (!session) session = terminals.activePaneID();
            if (!session) session = terminals.snapshot().focusedPaneID;
            if (!session) {
                // The session open in the solo tab is passed over, as it is not the one the
                // project tab shows. With S1 and S2 running and S1 solo, S2 is taken.
                const auto solo = terminals.soloSession();
                for (const auto& s : overviewSessions(*shown))
                    if (!solo || solo->id() != s.id()) {
                        session = s.id();
                        break;
                    }
            }
        } else if (tab == TerminalWorkspaceTab::solo && terminals.soloSession()) {
            session = terminals.soloSession()->id();
        }
        std::vector<std::string> ids;
        if (session) ids.push_back(session->uuidString());
        ids.push_back(shown->id().uuidString());
        return ids;
    }
    const auto shown = filteredProjects();
    // A selection counts only while its project passes the filter. Otherwise the first shown
    // project stands in, so the palette does not act on something the user can't see.
    if (overviewSelection_) {
        const auto id = overviewSelection_->projectID();
        if (std::any_of(shown.begin(), shown.end(), [&](const auto& p) { return p.id() == id; }))
            return {overviewSelection_->paletteID(), id.uuidString()};
    }
    if (!shown.empty()) return {shown.front().id().uuidString()};
    return {};
}

// ---- opening views ---------------------------------------------------------------------------------

void WorkspaceModel::openEditor(const VelmarProject& project, const std::optional<std::string>& path, bool select) {
    // Only an opening that also selects counts as navigation for this counter; background opening
    // leaves it alone.
    if (select) raiseNavigationRevision();
    deps_.editor->open(project, path, false);
    // The tab is made available before it is selected.
    deps_.terminals->setEditorTabAvailable(true);
    if (select) {
        setProjectSearchFocused(false);
        deps_.terminals->selectTab(TerminalWorkspaceTab::editor);
    }
    // Read back from the terminals and not taken from `select`, because the editor tab may already
    // be showing when `select` is false.
    deps_.editor->setActive(deps_.terminals->selectedTab() == TerminalWorkspaceTab::editor);
}

void WorkspaceModel::openNotes(const VelmarProject& project, bool select) {
    // Follows the same steps as `openEditor`: count the navigation, open, offer the tab, select it
    // if asked, then set the active flag from the tab really showing.
    if (select) raiseNavigationRevision();
    deps_.notes->open(project, false);
    deps_.terminals->setNotesTabAvailable(true);
    if (select) {
        setProjectSearchFocused(false);
        deps_.terminals->selectTab(TerminalWorkspaceTab::notes);
    }
    deps_.notes->setActive(deps_.terminals->selectedTab() == TerminalWorkspaceTab::notes);
}

// Opens a project's running sessions and moves the git, notes and editor tabs that are already
// available over to it. Tabs that are not available stay that way.
void WorkspaceModel::openProject(const VelmarProject& project) {
    const auto& active = deps_.overview->active();
    const auto it = active.find(project.id());
    // A copy, so the set handed to the terminals does not depend on the overview's map staying
    // unchanged. A project without an entry gets an empty set.
    const auto live = it == active.end() ? std::set<std::string>{} : it->second;
    // With no stored session running there is nothing to show, so the call returns before it
    // counts as navigation.
    if (std::none_of(project.sessions.begin(), project.sessions.end(),
                     [&](const AgentSession& s) { return live.contains(s.tmuxName()); }))
        return;
    raiseNavigationRevision();
    auto& terminals = *deps_.terminals;
    terminals.open(project, live);
    if (terminals.gitTabAvailable()) gitHistory_.open(project);
    if (terminals.notesTabAvailable()) {
        deps_.notes->open(project, false);
        deps_.notes->setActive(terminals.selectedTab() == TerminalWorkspaceTab::notes);
    }
    if (terminals.editorTabAvailable()) {
        deps_.editor->open(project, std::nullopt, false);
        deps_.editor->setActive(terminals.selectedTab() == TerminalWorkspaceTab::editor);
    }
}

void WorkspaceModel::openAssistant(const VelmarProject& project, const AgentSession& session, bool select) {
    // A session that is not an assistant's, or whose persona is no longer in the project, is
    // ignored without a tab being offered.
    if (!session.isAssistant()) return;
    const auto persona = project.persona(session);
    if (!persona) return;
    deps_.assistant->open(project, *persona, session);
    deps_.terminals->setAssistantTabAvailable(true);
    if (select) {
        setProjectSearchFocused(false);
        deps_.terminals->selectTab(TerminalWorkspaceTab::assistant);
    }
}

// Names the project a tab shows. The overview and applets tabs belong to no single project and
// give none.
std::optional<VelmarProject> WorkspaceModel::project(Tab tab) const {
    std::optional<VelmarProject> source;
    const auto& terminals = *deps_.terminals;
    switch (tab) {
        case TerminalWorkspaceTab::overview:
        case TerminalWorkspaceTab::applets: return std::nullopt;
        case TerminalWorkspaceTab::solo: source = terminals.soloProject(); break;
        case TerminalWorkspaceTab::project: source = terminals.projectTabProject(); break;
        case TerminalWorkspaceTab::git: source = gitHistory_.project(); break;
        case TerminalWorkspaceTab::notes: source = deps_.notes->project(); break;
        case TerminalWorkspaceTab::editor: source = deps_.editor->project(); break;
        case TerminalWorkspaceTab::assistant: source = deps_.assistant->project(); break;
    }
    if (!source) return std::nullopt;
    // The tab holds the project as it was when opened, so the overview's current copy is
    // preferred. The tab's own copy serves when the overview does not know the project.
    if (const auto* current = deps_.overview->project(source->id())) return *current;
    return source;
}

void WorkspaceModel::projectBranchChanged(const VelmarProject& project) {
    const auto& shown = gitHistory_.project();
    // The history is reloaded only if the git tab shows this very project at the same root path;
    // the id alone does not do, as the path may have changed.
    if (deps_.terminals->gitTabAvailable() && shown && shown->id() == project.id() && shown->rootPath() == project.rootPath())
        gitHistory_.reload(false);
    std::weak_ptr<WorkspaceModel> weak = weak_from_this();
    // The refresh runs in a later turn of the main thread and takes its own copy of the project,
    // since the caller's reference may be gone by then.
    deps_.main->post([weak, project] {
        if (auto self = weak.lock()) self->deps_.overview->refreshGit(project);
    });
}

void WorkspaceModel::activate(const VelmarNotifications::AgentToast& given) {
    // The toast may be an entry of the centre's list, which acknowledging
    // changes: work on a copy.
    const VelmarNotifications::AgentToast toast = given;
    auto& toasts = deps_.overview->toasts();
    // A completed toast is acknowledged, while one with another status is only hidden.
    if (toast.status == VelmarCore::AgentStatus::completed) toasts.acknowledge(toast.id);
    else toasts.hideToast(toast.id);
    // The toast carries the project and session as they were when it was raised. Both are replaced
    // by the overview's current ones with the same id, and kept when there are none, so the toast
    // still opens something.
    VelmarProject project = toast.project;
    if (const auto* current = deps_.overview->project(toast.project.id())) project = *current;
    AgentSession session = toast.session;
    for (const auto& s : project.sessions)
        if (s.id() == toast.session.id()) session = s;
    if (session.isAssistant()) openAssistant(project, session, true);
    else deps_.terminals->open(project, session, false);
}

// Sets both flags from one reading of the selected tab, so at most one of notes and editor is
// active.
void WorkspaceModel::setActiveByTab() {
    const auto tab = deps_.terminals->selectedTab();
    deps_.notes->setActive(tab == TerminalWorkspaceTab::notes);
    deps_.editor->setActive(tab == TerminalWorkspaceTab::editor);
}

// ---- persistence ---------------------------------------------------------------------------------------

SavedWorkspace WorkspaceModel::savedWorkspace() const {
    // A tab's project is saved only while the tab is available. A model can still hold a project
    // after its tab was closed, and saving that would bring the tab back at the next start.
    const auto& terminals = *deps_.terminals;
    SavedWorkspace saved;
    saved.terminal = terminals.snapshot();
    if (terminals.gitTabAvailable() && gitHistory_.project()) saved.gitProjectID = gitHistory_.project()->id();
    if (terminals.notesTabAvailable() && deps_.notes->project()) saved.notesProjectID = deps_.notes->project()->id();
    saved.notificationsPresented = notificationsPresented_;
    if (terminals.editorTabAvailable() && deps_.editor->project()) saved.editorProjectID = deps_.editor->project()->id();
    if (terminals.assistantTabAvailable()) saved.assistantSelection = deps_.assistant->selection();
    return saved;
}

// Picks the state worth keeping. A restoration still pending with a current stamp comes first,
// because the live state has not received it yet; next the state from before the window closed;
// then the live one. Quitting before the restoration ran thus keeps the loaded workspace instead
// of a bare one.
SavedWorkspace WorkspaceModel::preservedWorkspace() const {
    if (pendingRestoration_ && pendingRestoration_->navigation == navigationStamp()) return pendingRestoration_->saved;
    if (savedBeforeWindowClosed_) return *savedBeforeWindowClosed_;
    return savedWorkspace();
}

// What `savedWorkspace` reads of the terminal area (the snapshot, the tabs'
// availability) and its navigation counter.
const std::set<std::string_view>& WorkspaceModel::observedTerminalFields() {
    // A terminal field that `savedWorkspace` starts to depend on has to be listed here, or a
    // change to it alone triggers no save.
    static const std::set<std::string_view> fields = {
        "projectTabProject", "soloProject",     "soloSession",       "selectedTab",           "projectFocus",
        "projectSessions",   "clients",         "gitTabAvailable",   "notesTabAvailable",     "editorTabAvailable",
        "assistantTabAvailable", "navigationRevision"};
    return fields;
}

// Watches for the next change to anything that gets saved. The observation fires once and
// `workspaceChanged` sets it up anew, so a burst of changes in one turn leads to one pass.
void WorkspaceModel::observeWorkspace() {
    if (!persistenceEnabled_) return;
    // Captured by value: `suspendPersistence` replaces the id, which makes passes posted before it
    // recognisable as outdated.
    const UUID generation = persistenceObservation_;
    observation_.clear();
    std::weak_ptr<WorkspaceModel> weak = weak_from_this();
    auto fire = [weak, generation] {
        auto self = weak.lock();
        // An empty list means the observation already fired or was suspended.
        if (!self || self->observation_.empty()) return;
        // One-shot: the first change ends the observation.
        self->observation_.clear();
        // Posted so that the state is read after the change that fired has run to its end.
        self->deps_.main->post([weak, generation] {
            if (auto model = weak.lock()) model->workspaceChanged(generation);
        });
    };
    observation_.push_back(deps_.terminals->changed.connect([fire](std::string_view name) {
        if (observedTerminalFields().contains(name)) fire();
    }));
    observation_.push_back(changed.connect([fire](std::string_view name) {
        if (name == "notificationsPresented" || name == "workspaceNavigationRevision") fire();
    }));
    observation_.push_back(gitHistory_.changed.connect([fire](std::string_view name) {
        if (name == "project") fire();
    }));
    observation_.push_back(deps_.notes->changed.connect([fire](std::string_view name) {
        if (name == "project") fire();
    }));
    observation_.push_back(deps_.editor->changed.connect([fire](std::string_view name) {
        if (name == "project") fire();
    }));
    observation_.push_back(deps_.assistant->changed.connect([fire](std::string_view name) {
        // The saved assistant selection consists of a project and a persona, so a change of either
        // counts.
        if (name == "project" || name == "persona") fire();
    }));
}

void WorkspaceModel::workspaceChanged(const UUID& generation) {
    // Drops a pass that was posted before persistence was suspended, even if it has been resumed
    // since; the new observation has its own id.
    if (!persistenceEnabled_ || persistenceObservation_ != generation) return;
    const auto tab = deps_.terminals->selectedTab();
    // Up to the call to `observeWorkspace` nothing is being observed, so the adjustments made here
    // do not fire another pass.
    if (deps_.editor->active() != (tab == TerminalWorkspaceTab::editor)) deps_.editor->setActive(tab == TerminalWorkspaceTab::editor);
    if (deps_.notes->active() != (tab == TerminalWorkspaceTab::notes)) deps_.notes->setActive(tab == TerminalWorkspaceTab::notes);
    // Without its tab the notes model must not keep a project open.
    if (!deps_.terminals->notesTabAvailable() && deps_.notes->project()) deps_.notes->close();
    // The live workspace has changed, so the state kept from before the window closed no longer
    // stands for it.
    assign(savedBeforeWindowClosed_, std::optional<SavedWorkspace>(), "savedBeforeWindowClosed");
    observeWorkspace();
    scheduleWorkspaceSave();
}

// Delays saving so that quick changes end in one write. If a second change comes half a delay
// after the first, the first timer is cancelled and one save runs one and a half delays after the
// first change.
void WorkspaceModel::scheduleWorkspaceSave() {
    if (!persistenceEnabled_) return;
    if (persistenceTask_) deps_.main->cancel(persistenceTask_);
    // The earlier save may already have left the timer for the background, where cancelling the
    // task no longer reaches it; the stop request does.
    if (persistenceStop_) persistenceStop_->request_stop();
    // Taken now on the main thread and passed by value, so the background work does not touch the
    // model.
    const SavedWorkspace saved = savedWorkspace();
    // Each save needs its own source, because a stop once requested can't be taken back.
    auto stop = std::make_shared<std::stop_source>();
    persistenceStop_ = stop;
    std::weak_ptr<WorkspaceModel> weak = weak_from_this();
    persistenceTask_ = deps_.main->postAfter(saveDelay, [weak, saved, stop] {
        auto self = weak.lock();
        if (!self || stop->stop_requested()) return;
        // Zero stands for no waiting task, so later calls do not cancel one that has already run.
        self->persistenceTask_ = 0;
        self->changed.emit("persistenceTask");
        auto persistence = self->deps_.persistence;
        auto run = self->deps_.background ? self->deps_.background : threadPerCall();
        // Captures the persistence object and not the model, so the write can finish after the
        // model is gone.
        run([persistence, saved, stop] { (void)persistence->save(saved, stop->get_token()); });
    });
    changed.emit("persistenceTask");
}

// Stops saving at each stage it may be in: the observation, a posted pass, the waiting timer and a
// write already in the background.
void WorkspaceModel::suspendPersistence() {
    assign(persistenceEnabled_, false, "persistenceEnabled");
    // A fresh id outdates any `workspaceChanged` already posted, which clearing the observation
    // can't call back.
    assign(persistenceObservation_, UUID::random(), "persistenceObservation");
    observation_.clear();
    if (persistenceTask_) {
        deps_.main->cancel(std::exchange(persistenceTask_, 0));
        changed.emit("persistenceTask");
    }
    if (persistenceStop_) persistenceStop_->request_stop();
}

void WorkspaceModel::resumePersistence() {
    // All of these must hold before saving starts. Saving earlier, for instance with the overview
    // not loaded or a restoration pending, would write the bare starting state over the workspace
    // still to be restored.
    if (!persistenceLoaded_ || !deps_.overview->loaded() || pendingRestoration_ || workspaceWindowClosed_ ||
        preparingToQuit_ || persistenceEnabled_)
        return;
    assign(persistenceEnabled_, true, "persistenceEnabled");
    observeWorkspace();
    // Saves once straight away, as changes made while saving was off were not observed.
    scheduleWorkspaceSave();
}

// Reads the saved workspace in the background and turns it into a pending restoration. The stamp
// is the caller's if given, so navigation from before this call can count as well.
void WorkspaceModel::loadSavedWorkspace(std::optional<WorkspaceNavigationStamp> initialNavigation, std::function<void()> done) {
    const auto stamp = initialNavigation.value_or(navigationStamp());
    auto persistence = deps_.persistence;
    awaitOnMain<WorkspaceModel, std::optional<SavedWorkspace>>(
        deps_.background, *deps_.main, weak_from_this(), [persistence] { return persistence->load(); },
        [stamp, done = std::move(done)](WorkspaceModel& m, std::optional<SavedWorkspace> saved) {
            // Set even when nothing was found, since `resumePersistence` waits for the reading to
            // be over and not for a result.
            m.assign(m.persistenceLoaded_, true, "persistenceLoaded");
            // If the user navigated while the file was being read, the saved workspace is ignored
            // and the present view stays.
            if (saved && stamp == m.navigationStamp())
                m.assign(m.pendingRestoration_,
                         std::optional(WorkspaceRestorationRequest{UUID::random(), std::move(*saved), stamp}),
                         "pendingRestoration");
            if (done) done();
        });
}

// Tries to apply the pending restoration, with one of three outcomes: applied, dropped because the
// user moved on, or kept for a later monitor pass because something is not ready. `done`, if
// given, is called in each case, as the monitor loop continues from it.
void WorkspaceModel::restorePendingWorkspace(std::function<void()> done) {
    auto finish = [&done] {
        if (done) done();
    };
    if (!pendingRestoration_) {
        resumePersistence();
        return finish();
    }
    const auto request = *pendingRestoration_;
    const auto sheet = [this] { return deps_.sheetPresented && deps_.sheetPresented(); };
    // Navigation or a sheet on screen drops the request for good, and saving starts from the
    // current state.
    if (request.navigation != navigationStamp() || sheet()) {
        assign(pendingRestoration_, std::optional<WorkspaceRestorationRequest>(), "pendingRestoration");
        resumePersistence();
        return finish();
    }
    // These are passing states, so the request stays. The in-flight flag keeps a second call from
    // starting another read of the sessions.
    if (workspaceWindowClosed_ || preparingToQuit_ || !deps_.overview->loaded() || restorationInFlight_) return finish();
    assign(restorationInFlight_, true, "restorationInFlight");
    // This copy is what the sessions are read for, and it is compared with the overview's list
    // afterwards.
    const auto projects = deps_.overview->projects();
    auto sessions = deps_.restorationSessions;
    using Live = std::optional<std::map<UUID, std::set<std::string>>>;
    awaitOnMain<WorkspaceModel, Live>(
        deps_.background, *deps_.main, weak_from_this(),
        [request, projects, sessions]() -> Live {
            // Without a session service nothing is live, which is a valid answer and lets the
            // restoration go on. An empty optional, in contrast, means the sessions could not be
            // read.
            if (!sessions) return std::map<UUID, std::set<std::string>>{};
            auto live = request.liveSessions(projects, *sessions);
            if (!live) return std::nullopt;
            return *live;
        },
        [request, projects, done = std::move(done)](WorkspaceModel& m, Live live) {
            // Each way out has to go through this, or the in-flight flag would stay set and block
            // all later attempts.
            auto finish = [&m, &done] {
                m.assign(m.restorationInFlight_, false, "restorationInFlight");
                if (done) done();
            };
            // The request may have been replaced during the read, for instance by a reopened
            // window. The newer one has another id and is left for its own attempt.
            if (!m.pendingRestoration_ || m.pendingRestoration_->id != request.id) return finish();
            if (m.workspaceWindowClosed_ || m.preparingToQuit_) return finish();
            // Checked a second time, because the user could navigate or open a sheet while the
            // background read ran.
            if (request.navigation != m.navigationStamp() || (m.deps_.sheetPresented && m.deps_.sheetPresented())) {
                m.assign(m.pendingRestoration_, std::optional<WorkspaceRestorationRequest>(), "pendingRestoration");
                m.resumePersistence();
                return finish();
            }
            // If the sessions could not be read, or the project list changed meanwhile, the result
            // can't be applied. The request is kept and the next monitor pass tries again.
            if (!live || m.deps_.overview->projects() != projects) return finish();
            // Gives the overview the same live sessions that the terminals are restored with
            // below.
            m.deps_.overview->replaceActive(*live);
            // Cleared before the changes below, since they move the navigation stamp, and
            // `resumePersistence` refuses to start while a request is pending.
            m.assign(m.pendingRestoration_, std::optional<WorkspaceRestorationRequest>(), "pendingRestoration");
            const auto& saved = request.saved;
            m.setNotificationsPresented(saved.notificationsPresented);
            auto& terminals = *m.deps_.terminals;
            // Resolves a saved id to a project. One that no longer exists gives null, and its tab
            // is left out while the others are still restored.
            auto find = [&projects](const std::optional<UUID>& id) -> const VelmarProject* {
                if (!id) return nullptr;
                for (const auto& p : projects)
                    if (p.id() == *id) return &p;
                return nullptr;
            };
            if (!projects.empty()) {
                if (const auto* p = find(saved.gitProjectID)) {
                    m.gitHistory_.open(*p);
                    terminals.setGitTabAvailable(true);
                }
                if (const auto* p = find(saved.notesProjectID)) {
                    m.deps_.notes->open(*p, false);
                    terminals.setNotesTabAvailable(true);
                    m.deps_.notes->setActive(terminals.selectedTab() == TerminalWorkspaceTab::notes);
                }
                if (const auto* p = find(saved.editorProjectID)) {
                    m.deps_.editor->open(*p, std::nullopt, false);
                    terminals.setEditorTabAvailable(true);
                    m.deps_.editor->setActive(terminals.selectedTab() == TerminalWorkspaceTab::editor);
                }
                if (saved.assistantSelection)
                    if (const auto* p = find(saved.assistantSelection->projectID))
                        for (const auto& s : p->sessions)
                            if (s.personaID() == saved.assistantSelection->personaID && s.isAssistant()) {
                                m.openAssistant(*p, s, false);
                                break;
                            }
            }
            // Comes after the tabs have been made available. Restoring may change the selected
            // tab, hence the active flags are set once more afterwards.
            terminals.restore(saved.terminal, projects, *live);
            m.setActiveByTab();
            // Last, so that the steps of the restoration are not observed one by one; a single
            // save of the finished state follows.
            m.resumePersistence();
            finish();
        });
}

void WorkspaceModel::prepareForWindowClose() {
    // Must come first, while the window's state is still complete. A second call without a
    // reopening in between finds the state already kept and keeps it again.
    assign(savedBeforeWindowClosed_, std::optional(preservedWorkspace()), "savedBeforeWindowClosed");
    assign(workspaceWindowClosed_, true, "workspaceWindowClosed");
    suspendPersistence();
    deps_.notes->setActive(false);
    deps_.editor->setActive(false);
}

void WorkspaceModel::windowReopened() {
    if (!workspaceWindowClosed_) return;
    // Read before the lines below clear the state it may come from.
    const auto kept = preservedWorkspace();
    assign(workspaceWindowClosed_, false, "workspaceWindowClosed");
    assign(savedBeforeWindowClosed_, std::optional<SavedWorkspace>(), "savedBeforeWindowClosed");
    // The kept state takes the same path as one loaded at start. Its stamp is taken now, so
    // navigation before the posted attempt still wins.
    assign(pendingRestoration_, std::optional(WorkspaceRestorationRequest{UUID::random(), kept, navigationStamp()}),
           "pendingRestoration");
    std::weak_ptr<WorkspaceModel> weak = weak_from_this();
    deps_.main->post([weak] {
        if (auto self = weak.lock()) self->restorePendingWorkspace();
    });
}

// ---- loops ---------------------------------------------------------------------------------------------------

void WorkspaceModel::start() {
    // A second call would run the question and monitor loops twice.
    if (started_) return;
    started_ = true;
    changed.emit("monitor");
    // Taken before the archive is read, so navigation during that time makes the saved workspace
    // give way.
    const auto stamp = navigationStamp();
    std::weak_ptr<WorkspaceModel> weak = weak_from_this();
    // Dismissing a question answers it with no value, so whoever asked gets a reply. That is
    // posted, and so runs after the dismissal has finished.
    deps_.overview->toasts().onQuestionDismissed = [weak](const VelmarQuestions::QuestionRequest& request) {
        auto self = weak.lock();
        if (!self) return;
        self->deps_.main->post([weak, request] {
            if (auto model = weak.lock()) (void)model->deps_.questions->reply(request, std::nullopt);
        });
    };
    // The steps run one after another: archive, first question pass, saved workspace, monitor.
    // Questions are matched against the toasts only after the archived ones are back.
    deps_.overview->toasts().restore(*deps_.toastArchive, [weak, stamp] {
        auto self = weak.lock();
        if (!self) return;
        self->archiveRestored_ = true;
        self->questionPass();
        self->loadSavedWorkspace(stamp, [weak] {
            if (auto model = weak.lock()) model->monitorPass();
        });
    });
}

// Sends a heartbeat, brings the question toasts in line with the mailbox and schedules itself
// again.
void WorkspaceModel::questionPass() {
    (void)deps_.questions->heartbeat();
    // If the requests can't be read the toasts stay as they are, since a failed read does not mean
    // the questions are gone.
    if (auto requests = deps_.questions->requests())
        deps_.overview->toasts().synchronize(*requests, deps_.overview->projects());
    std::weak_ptr<WorkspaceModel> weak = weak_from_this();
    // The timer holds the model weakly, so the loop ends when the model goes.
    deps_.main->postAfter(questionInterval, [weak] {
        if (auto self = weak.lock()) self->questionPass();
    });
}

// Cleans up stale sockets at most once per interval and then calls `done`, which runs at once when
// there is nothing to do. Were the interval 60, a call at 130 after a clean-up at 100 would skip
// it, and one at 160 would run it.
void WorkspaceModel::cleanupStaleSocketsIfNeeded(std::function<void()> done) {
    const double now = deps_.main->now();
    if ((lastSocketCleanup_ && now - *lastSocketCleanup_ < socketCleanupInterval) || !deps_.restorationSessions) {
        done();
        return;
    }
    // Set before the work starts, so a call made during the clean-up does not begin another.
    lastSocketCleanup_ = now;
    auto sessions = deps_.restorationSessions;
    awaitOnMain<WorkspaceModel, bool>(
        deps_.background, *deps_.main, weak_from_this(),
        [sessions] {
            sessions->cleanupStaleSockets();
            // The value carries no meaning; the helper just needs one to hand over.
            return true;
        },
        [done = std::move(done)](WorkspaceModel&, bool) { done(); });
}

// The monitor holds the model while a pass runs.
void WorkspaceModel::monitorPass() {
    // Runs one pass as a chain of callbacks. The next pass is timed only after the last step of
    // this one, so a slow pass delays its successor and does not overlap with it.
    auto keep = shared_from_this();
    cleanupStaleSocketsIfNeeded([keep] {
        keep->deps_.overview->refresh([keep] {
            auto afterOrganization = [keep] {
                keep->restorePendingWorkspace([keep] {
                    keep->monitorTabs();
                    // Weak between passes, so that the waiting timer does not keep the model
                    // alive.
                    std::weak_ptr<WorkspaceModel> weak = keep;
                    keep->deps_.main->postAfter(monitorInterval, [weak] {
                        if (auto self = weak.lock()) self->monitorPass();
                    });
                });
            };
            auto& overview = *keep->deps_.overview;
            // Without a loaded overview the organization step is skipped, yet the rest of the
            // chain runs, since it is what schedules the next pass.
            if (!overview.loaded()) return afterOrganization();
            keep->deps_.organization->load(overview.projects(), [keep, afterOrganization] {
                keep->applyResourceOrder();
                std::set<UUID> live;
                const auto& overview = *keep->deps_.overview;
                for (const auto& project : overview.projects()) {
                    // All sessions of an unreadable project count as live, as nothing shows that
                    // they ended. If a project has sessions A and B and just A is active, only A
                    // is added; if it is unreadable, both are.
                    const bool unreadable = overview.unavailable().contains(project.id());
                    const auto it = overview.active().find(project.id());
                    for (const auto& s : project.sessions)
                        if (unreadable || (it != overview.active().end() && it->second.contains(s.tmuxName())))
                            live.insert(s.id());
                }
                // Reconciles only when the set differs from the last one. The first pass finds no
                // earlier set and reconciles even if nothing is live.
                if (!keep->lastNativeLiveSessionIDs_ || *keep->lastNativeLiveSessionIDs_ != live) {
                    keep->assign(keep->lastNativeLiveSessionIDs_, std::optional(live), "lastNativeLiveSessionIDs");
                    keep->deps_.systemNotifications->reconcile(live);
                }
                afterOrganization();
            });
        });
    });
}

void WorkspaceModel::monitorTabs() {
    auto& terminals = *deps_.terminals;
    const auto& overview = *deps_.overview;
    if (terminals.soloProject() && terminals.soloSession()) {
        const UUID projectID = terminals.soloProject()->id();
        const auto it = overview.active().find(projectID);
        // The solo session is reported ended only on evidence: the project was readable, has an
        // active set, and the session's name is missing from it. No entry at all leaves the tab
        // alone.
        if (!overview.unavailable().contains(projectID) && it != overview.active().end() &&
            !it->second.contains(terminals.soloSession()->tmuxName()))
            terminals.sessionTerminated(terminals.soloSession()->id());
    }
    // The project tab is not refreshed while its project is unreadable, so a failed read does not
    // empty it.
    if (const auto& shown = terminals.projectTabProject(); shown && !overview.unavailable().contains(shown->id()))
        if (const auto* current = overview.project(shown->id())) {
            const auto it = overview.active().find(current->id());
            // A copy, so that the refresh does not depend on the overview's list staying
            // unchanged.
            const VelmarProject project = *current;
            // Unlike for the solo session above, a readable project without an entry counts as
            // having nothing running.
            terminals.refresh(project, it == overview.active().end() ? std::set<std::string>{} : it->second, std::nullopt);
        }
}

}  // namespace Velmarix

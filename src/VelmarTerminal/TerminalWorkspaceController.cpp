/*
 * Decides which agent sessions have a terminal pane, which tab shows them and which pane gets the
 * keyboard. Calls that open, close, refresh or end sessions edit the tab state first and then call
 * request(), which raises revision_ and posts one reconcile pass on the main executor. The pass
 * compares plans() with clients_, detaches the panes no longer wanted one after another, starts
 * over if the revision moved meanwhile, and then creates or reselects terminals. Keyboard focus is
 * read back with rememberKeyboardFocus() before the shown panes change and handed out again by
 * focusSelectedPane() afterwards. Tabs, order and focus share the same few fields, so the sequence
 * of assignments matters.
 */
#include "VelmarTerminal/TerminalWorkspaceController.h"

#include <algorithm>
#include <limits>

#include "VelmarPlatform/UserDefaults.h"

namespace VelmarTerminal {

using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {

// Orders are kept by this id: sessions with a persona are ranked by the persona, so a new session
// of the same persona takes over the old place. Sessions without one are ranked by their own id.
UUID resourceID(const AgentSession& session) { return session.personaID().value_or(session.id()); }

// Compares ids only, so two copies of a project with different metadata still match. Two empty
// values count as equal; callers that need a real project have to check for one themselves.
bool sameProject(const std::optional<VelmarProject>& a, const std::optional<VelmarProject>& b) {
    if (!a || !b) return !a && !b;
    return a->id() == b->id();
}

bool contains(const std::vector<AgentSession>& sessions, const UUID& id) {
    return std::any_of(sessions.begin(), sessions.end(), [&](const AgentSession& s) { return s.id() == id; });
}

// Nobody's window: the rail and the panes are nowhere.
class NoWindows final : public TerminalWorkspaceWindows {
public:
    // The missing window alone makes railHoldsFocus() answer false and handleOverflowKey() decline
    // its keys, so no key is consumed for a rail that is nowhere.
    std::optional<std::int64_t> railWindow() const override { return std::nullopt; }
    bool railIsFirstResponder() const override { return false; }
    bool railWindowIsKey() const override { return false; }
    bool railWindowHasSheet() const override { return false; }
    void makeRailFirstResponder() override {}
    std::optional<PaneRect> containerFrame(const TerminalSessionController&) const override { return std::nullopt; }
};

namespace KeyCode {
constexpr std::uint16_t returnKey = 36;
constexpr std::uint16_t keypadEnter = 76;
constexpr std::uint16_t escape = 53;
constexpr std::uint16_t leftArrow = 123;
constexpr std::uint16_t rightArrow = 124;
constexpr std::uint16_t downArrow = 125;
constexpr std::uint16_t upArrow = 126;
}  // namespace KeyCode

// Shift, Control, Option and Command.
constexpr std::uint64_t modifierMask = 0x1E0000;

}  // namespace

// One reconcile pass: the plan of its last detach loop and the entries it
// still has to hide.
struct TerminalWorkspaceController::Pass {
    // The revision_ the plan was made from. A different value after the last detach means the plan
    // is out of date and the pass starts again.
    std::int64_t remembered = 0;
    Plan plan;
    // The session ids of the plan, for quick lookup when clients and attachment requests are
    // filtered.
    std::set<UUID> wanted;
    // Holds the terminals themselves, so each stays alive until its detach has answered, even if
    // its entry in clients_ goes first.
    std::vector<std::pair<UUID, std::shared_ptr<TerminalSessionController>>> unwanted;
    // Index of the next entry to detach; it moves on before the detach call, so the callback can
    // simply continue with the following one.
    std::size_t next = 0;
};

// ---- construction ----------------------------------------------------------------

std::shared_ptr<TerminalWorkspaceController> TerminalWorkspaceController::make(Dependencies dependencies) {
    // The object must belong to a shared_ptr before any other method runs, because request() calls
    // shared_from_this() and wire() calls weak_from_this().
    return std::shared_ptr<TerminalWorkspaceController>(new TerminalWorkspaceController(std::move(dependencies)));
}

TerminalWorkspaceController::TerminalWorkspaceController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Replacing a null here lets every later use dereference deps_.windows without a check.
    if (!deps_.windows) deps_.windows = std::make_shared<NoWindows>();
}

void TerminalWorkspaceController::bumpNavigation() {
    ++navigationRevision_;  // wraps
    notify("navigationRevision");
}

void TerminalWorkspaceController::setOnProjectPaneSwap(PaneSwapCallback callback) {
    onProjectPaneSwap_ = std::move(callback);
    notify("onProjectPaneSwap");
}

void TerminalWorkspaceController::setProjectSessions(std::vector<AgentSession> sessions) {
    assign(projectSessions_, std::move(sessions), "projectSessions");
}

// ---- membership, order, titles ------------------------------------------------------

bool TerminalWorkspaceController::includedInProject(const AgentSession& session) const {
    // Assistant sessions never become project panes, whatever the keep setting says.
    if (session.isAssistant()) return false;
    // A session open in the solo tab is left out of the project tab unless the setting keeps it
    // there. With sessions A, B, C and B solo, the project shows A and C, or all three when the
    // setting is on.
    return keepFocusedResourceInProject_ || !soloSession_ || soloSession_->id() != session.id();
}

std::vector<AgentSession> TerminalWorkspaceController::includedSessions() const {
    std::vector<AgentSession> included;
    for (const auto& session : projectSessions_)
        if (includedInProject(session)) included.push_back(session);
    return included;
}

// The first maximumProjectPanes included sessions in list order; the rest form the overflow. Which
// sessions are on screen therefore follows from the order alone, and swapping two entries is
// enough to move one in or out.
std::vector<AgentSession> TerminalWorkspaceController::visibleProjectSessions() const {
    auto included = includedSessions();
    if (included.size() > maximumProjectPanes) included.erase(included.begin() + maximumProjectPanes, included.end());
    return included;
}

std::size_t TerminalWorkspaceController::projectResourceCount() const { return includedSessions().size(); }

// The counterpart of visibleProjectSessions(): the included sessions past the maximum, and only
// while the project tab is selected. A session whose terminal has not been created yet is missing
// from the result.
std::vector<AgentTerminalPane> TerminalWorkspaceController::overflowPanes() const {
    std::vector<AgentTerminalPane> result;
    if (!isProject()) return result;
    const auto included = includedSessions();
    // Starting at the maximum makes the loop run zero times when the sessions all fit.
    for (std::size_t i = maximumProjectPanes; i < included.size(); ++i)
        if (auto it = clients_.find(included[i].id()); it != clients_.end()) result.push_back(it->second);
    return result;
}

// The panes of the selected tab in display order, empty for tabs without terminals. Sessions
// without an entry in clients_ are skipped, so the result can be shorter than
// visibleProjectSessions() until the reconcile pass has run.
std::vector<AgentTerminalPane> TerminalWorkspaceController::panes() const {
    std::vector<AgentTerminalPane> result;
    switch (selectedTab_) {
    case TerminalWorkspaceTab::solo:
        if (soloSession_)
            if (auto it = clients_.find(soloSession_->id()); it != clients_.end()) result.push_back(it->second);
        break;
    case TerminalWorkspaceTab::project:
        for (const auto& session : visibleProjectSessions())
            if (auto it = clients_.find(session.id()); it != clients_.end()) result.push_back(it->second);
        break;
    default: break;
    }
    return result;
}

// Sorts by the stored order of the project. With the order B, A and the sessions A, C, B, D the
// result is B, A, C, D.
std::vector<AgentSession> TerminalWorkspaceController::ordered(const std::vector<AgentSession>& sessions,
                                                               const UUID& projectID) const {
    std::map<UUID, std::size_t> position;
    // try_emplace keeps the first position if an id is listed twice.
    if (auto it = resourceOrders_.find(projectID); it != resourceOrders_.end())
        for (std::size_t i = 0; i < it->second.size(); ++i) position.try_emplace(it->second[i], i);
    auto key = [&](const AgentSession& session) {
        auto it = position.find(resourceID(session));
        // Resources without a stored position all get the same largest key, so they go to the end.
        return it == position.end() ? std::numeric_limits<std::size_t>::max() : it->second;
    };
    auto result = sessions;
    // The sort has to be stable: unlisted sessions share one key, and stability is what keeps them
    // in the order they came in.
    std::stable_sort(result.begin(), result.end(),
                     [&](const AgentSession& a, const AgentSession& b) { return key(a) < key(b); });
    return result;
}

// The sessions of the project whose tmux name is among the active ones, without assistants, in the
// stored order. The solo session is still in this list; includedInProject() filters it later.
std::vector<AgentSession> TerminalWorkspaceController::openedSessions(const VelmarProject& project,
                                                                      const ActiveSessions& active) const {
    std::vector<AgentSession> opened;
    for (const auto& session : project.sessions)
        if (!session.isAssistant() && active.contains(session.tmuxName())) opened.push_back(session);
    return ordered(opened, project.id());
}

std::optional<VelmarProject> TerminalWorkspaceController::project() const {
    if (selectedTab_ == TerminalWorkspaceTab::solo) return soloProject_;
    if (selectedTab_ == TerminalWorkspaceTab::project) return projectTabProject_;
    return std::nullopt;
}

std::optional<std::string> TerminalWorkspaceController::projectTitle() const {
    if (!projectTabProject_) return std::nullopt;
    return projectTabProject_->abbreviation();
}

// There is no title until the solo terminal is attached. cycleTab() relies on this to pass over a
// solo tab that is still connecting, although selectTab() would accept it.
std::optional<std::string> TerminalWorkspaceController::soloTitle() const {
    if (!soloProject_ || !soloSession_) return std::nullopt;
    auto it = clients_.find(soloSession_->id());
    if (it == clients_.end() || !it->second.terminal->attached()) return std::nullopt;
    return soloProject_->agentName(*soloSession_);
}

bool TerminalWorkspaceController::canMoveToProject() const {
    return selectedTab_ == TerminalWorkspaceTab::solo && soloSession_ && sameProject(soloProject_, projectTabProject_);
}

void TerminalWorkspaceController::moveToProject() {
    // Closing the solo tab is the whole move: close() returns to the project tab and brings the
    // session back into view there.
    if (canMoveToProject()) close(selectedTab_);
}

// Closes the project tab once no session in it is included, which also happens when its last
// session is the solo one. It starts no pass itself; the callers here follow it with request().
void TerminalWorkspaceController::closeEmptyProjectTab() {
    if (!projectTabProject_) return;
    for (const auto& session : projectSessions_)
        if (includedInProject(session)) return;
    // Read before the fields are cleared, to know afterwards whether the user has to be moved to
    // another tab.
    const bool wasSelected = isProject();
    assign(projectTabProject_, std::optional<VelmarProject>(), "projectTabProject");
    setProjectSessions({});
    assign(projectFocus_, std::optional<UUID>(), "projectFocus");
    assign(overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
    if (wasSelected)
        assign(selectedTab_, soloSession_ ? TerminalWorkspaceTab::solo : TerminalWorkspaceTab::overview, "selectedTab");
}

void TerminalWorkspaceController::setKeepFocusedResourceInProject(bool keep) {
    if (keep == keepFocusedResourceInProject_) return;
    keepFocusedResourceInProject_ = keep;
    notify("keepFocusedResourceInProject");
    // With the setting off the solo session leaves the project tab. If it was the only one there,
    // the tab would otherwise stay open with nothing to show.
    if (!keep) closeEmptyProjectTab();
    request();
}

// ---- focus ------------------------------------------------------------------------------

bool TerminalWorkspaceController::railHoldsFocus() const {
    return deps_.windows->railWindow().has_value() && deps_.windows->railIsFirstResponder();
}

// Copies the real keyboard focus into projectFocus_. Callers run it before they change the tab,
// the order or the sessions, because it searches panes() as shown now. If no pane has the
// keyboard, the remembered focus stays as it was.
void TerminalWorkspaceController::rememberKeyboardFocus() {
    // While the rail holds the keyboard, the overflow selection is the focus and must not be
    // replaced by a pane.
    if (railHoldsFocus()) return;
    if (!isProject()) return;
    for (const auto& pane : panes()) {
        if (pane.terminal->hasKeyboardFocus()) {
            // A pane with the keyboard ends the overflow selection. A caller that wants to select
            // an overflow pane has to set the selection after this call, not before.
            assign(overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
            assign(projectFocus_, std::optional<UUID>(pane.id()), "projectFocus");
            return;
        }
    }
}

// Sends the keyboard to one place: the rail for a selected overflow pane, else the remembered
// project pane, else the first visible pane.
void TerminalWorkspaceController::focusSelectedPane() {
    // Withdraws the request of every pane first, hidden ones included, so that an earlier target
    // cannot take the keyboard later. This comes before the suspension check because it has to
    // happen then too.
    for (const auto& [id, pane] : clients_) pane.terminal->cancelKeyboardFocus();
    if (keyboardFocusSuspended_) return;
    const auto visible = panes();
    if (isProject() && overflowSelectionID_) {
        const auto overflow = overflowPanes();
        const bool inRail = std::any_of(overflow.begin(), overflow.end(),
                                        [&](const AgentTerminalPane& p) { return p.id() == *overflowSelectionID_; });
        if (inRail) {
            auto& windows = *deps_.windows;
            // The rail takes the keyboard only in a key window without a sheet. Otherwise nothing
            // is focused, yet the function still returns, so no pane takes the keyboard from the
            // selection.
            if (windows.railWindow() && windows.railWindowIsKey() && !windows.railWindowHasSheet())
                windows.makeRailFirstResponder();
            return;
        }
        // The selected pane is no longer in the overflow. The id is copied before the field is
        // reset; if the pane has become visible, for example after a reorder, the focus follows it
        // there.
        const UUID stale = *overflowSelectionID_;
        assign(overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
        if (std::any_of(visible.begin(), visible.end(), [&](const AgentTerminalPane& p) { return p.id() == stale; }))
            assign(projectFocus_, std::optional<UUID>(stale), "projectFocus");
    }
    std::shared_ptr<TerminalSessionController> target;
    if (isProject() && projectFocus_) {
        for (const auto& pane : visible)
            if (pane.id() == *projectFocus_) target = pane.terminal;
    }
    // Without a usable remembered pane the first one is taken. This is also the path of the solo
    // tab, which has at most one pane.
    if (!target && !visible.empty()) target = visible.front().terminal;
    if (target) target->requestKeyboardFocus();
}

// The pane that counts as active by the remembered state, whether or not it has the keyboard now.
// With an overflow selection there is none, as that pane is not on screen.
std::optional<UUID> TerminalWorkspaceController::activePaneID() const {
    const auto visible = panes();
    if (isProject()) {
        if (overflowSelectionID_) return std::nullopt;
        if (projectFocus_)
            for (const auto& pane : visible)
                if (pane.id() == *projectFocus_) return pane.id();
    }
    if (visible.empty()) return std::nullopt;
    return visible.front().id();
}

// Prefers the pane that really has the keyboard over the remembered one, since the two can differ
// until rememberKeyboardFocus() runs. Only if no pane has it does activePaneID() decide.
std::shared_ptr<TerminalSessionController> TerminalWorkspaceController::activeTerminal() const {
    if (isProject() && overflowSelectionID_) return nullptr;
    const auto visible = panes();
    for (const auto& pane : visible)
        if (pane.terminal->hasKeyboardFocus()) return pane.terminal;
    const auto active = activePaneID();
    if (!active) return nullptr;
    for (const auto& pane : visible)
        if (pane.id() == *active) return pane.terminal;
    return nullptr;
}

// ---- order and swapping --------------------------------------------------------------------

void TerminalWorkspaceController::setResourceOrder(const std::vector<UUID>& order, const UUID& projectID) {
    // An equal order returns before anything is notified, so setting the same order repeatedly has
    // no effect.
    if (auto it = resourceOrders_.find(projectID); it != resourceOrders_.end() && it->second == order) return;
    resourceOrders_[projectID] = order;
    notify("resourceOrders");
    // The order is stored for any project, but only the one in the project tab has a list to sort
    // again now; the others pick it up when they are opened.
    if (!projectTabProject_ || projectTabProject_->id() != projectID) return;
    // Must come before the sort, which can push the focused pane into the overflow, where panes()
    // would no longer find it. No pass is needed, since the order does not change which sessions
    // have a terminal.
    rememberKeyboardFocus();
    setProjectSessions(ordered(projectSessions_, projectID));
    if (isProject()) focusSelectedPane();
}

// Only a drag from the overflow onto a visible pane of the same project is accepted. Dropping one
// visible pane on another is refused, because the dragged session is looked up past the maximum
// only.
bool TerminalWorkspaceController::canSwapProjectPane(const ProjectPaneDrag& drag, const UUID& targetID) const {
    if (!isProject() || !projectTabProject_ || drag.projectID() != projectTabProject_->id()) return false;
    if (!contains(visibleProjectSessions(), targetID)) return false;
    const auto included = includedSessions();
    for (std::size_t i = maximumProjectPanes; i < included.size(); ++i)
        if (included[i].id() == drag.sessionID()) return true;
    return false;
}

bool TerminalWorkspaceController::swapProjectPane(const ProjectPaneDrag& drag, const UUID& targetID) {
    // Checked again at the drop, since the sessions may have changed after the drag was last
    // tested.
    if (!canSwapProjectPane(drag, targetID)) return false;
    exchangeProjectSessions(drag.sessionID(), targetID);
    assign(overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
    bumpNavigation();
    assign(keyboardFocusSuspended_, false, "keyboardFocusSuspended");
    // The dragged session now has the target's place, so it gets the focus; the target has moved
    // to the overflow.
    assign(projectFocus_, std::optional<UUID>(drag.sessionID()), "projectFocus");
    focusSelectedPane();
    return true;
}

// Swaps two sessions by swapping their resources in the stored order and sorting the list anew, so
// the result survives a later refresh(). If either session is not in the list, nothing changes.
void TerminalWorkspaceController::exchangeProjectSessions(const UUID& first, const UUID& second) {
    if (!projectTabProject_) return;
    auto find = [&](const UUID& id) {
        return std::find_if(projectSessions_.begin(), projectSessions_.end(),
                            [&](const AgentSession& s) { return s.id() == id; });
    };
    auto a = find(first), b = find(second);
    if (a == projectSessions_.end() || b == projectSessions_.end()) return;
    // The ids are copied because the list is replaced further down, which invalidates both
    // iterators.
    const UUID ra = resourceID(*a), rb = resourceID(*b);
    const UUID projectID = projectTabProject_->id();

    std::vector<UUID> order;
    if (auto it = resourceOrders_.find(projectID); it != resourceOrders_.end()) order = it->second;
    // Completes the order before the swap by appending resources it does not list yet, in their
    // present sequence. With the order A and the sessions A, B, C, D, swapping D and B first gives
    // A, B, C, D and then A, D, C, B.
    for (const auto& session : projectSessions_)
        if (std::find(order.begin(), order.end(), resourceID(session)) == order.end())
            order.push_back(resourceID(session));
    auto pa = std::find(order.begin(), order.end(), ra), pb = std::find(order.begin(), order.end(), rb);
    if (pa == order.end() || pb == order.end()) return;
    std::iter_swap(pa, pb);
    resourceOrders_[projectID] = std::move(order);
    notify("resourceOrders");
    setProjectSessions(ordered(projectSessions_, projectID));
    // Called last, when order and list already agree. It receives resource ids, which differ from
    // the session ids for sessions with a persona.
    if (onProjectPaneSwap_) onProjectPaneSwap_(projectID, ra, rb);
}

// Makes sure a session is on screen by swapping it with the last visible one. If there is room for
// three and the order is A, B, C, D, revealing D gives A, B, D, C. Visible or excluded sessions
// change nothing. The swap alters the stored order and reports it through the swap callback.
void TerminalWorkspaceController::revealProjectSession(const std::optional<UUID>& sessionID) {
    if (!sessionID) return;
    const auto visible = visibleProjectSessions();
    if (contains(visible, *sessionID)) return;
    const bool included = std::any_of(projectSessions_.begin(), projectSessions_.end(), [&](const AgentSession& s) {
        return s.id() == *sessionID && includedInProject(s);
    });
    if (!included) return;
    if (!visible.empty()) exchangeProjectSessions(*sessionID, visible.back().id());
}

// ---- settings of every pane ------------------------------------------------------------------

void TerminalWorkspaceController::setConfigureTextHooks(TextHookConfigurator callback) {
    configureTextHooks_ = std::move(callback);
    notify("configureTextHooks");
    // Iterates over a copy, so the loop stays valid if the callback causes clients_ to change.
    const auto entries = clients_;
    for (const auto& [id, pane] : entries) {
        auto& terminal = *pane.terminal;
        if (configureTextHooks_) {
            // A terminal without a project has not been given a session yet; attachPhase()
            // configures it right before select().
            if (terminal.project()) configureTextHooks_(terminal, *terminal.project(), pane.session);
        } else {
            // Without a configurator the hooks set by the former one have to be removed, or the
            // panes would go on calling them.
            terminal.setTextHookProbe({});
            terminal.setOnTextHookActivate({});
        }
        terminal.invalidateTextHooks();  // only a pane with a view has matches to drop
    }
}

void TerminalWorkspaceController::invalidateAllTextHooks() {
    for (const auto& [id, pane] : clients_) pane.terminal->invalidateTextHooks();
}

void TerminalWorkspaceController::setDefaultFontSize(double size) {
    TerminalSessionController::setDefaultFontSize(size);  // clamped to 9 … 30
    for (const auto& [id, pane] : clients_) pane.terminal->applyDefaultFontSize();
}

void TerminalWorkspaceController::setOptionAsMetaKey(bool enabled) {
    TerminalSessionController::setOptionAsMetaKey(enabled);
    for (const auto& [id, pane] : clients_) pane.terminal->applyInputPreferences();
}

// ---- tabs -------------------------------------------------------------------------------------

void TerminalWorkspaceController::open(const VelmarProject& project, const ActiveSessions& active) {
    auto opened = openedSessions(project, active);
    if (opened.empty()) return;
    bumpNavigation();
    assign(keyboardFocusSuspended_, false, "keyboardFocusSuspended");
    // Has to run while the old sessions are still listed, as it looks for the focus among their
    // panes.
    rememberKeyboardFocus();
    assign(overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
    // The remembered focus and the last overflow choice belong to one project, so they are dropped
    // for another one and kept when the same project is opened again.
    if (!projectTabProject_ || projectTabProject_->id() != project.id()) {
        assign(projectFocus_, std::optional<UUID>(), "projectFocus");
        assign(lastOverflowSelectionID_, std::optional<UUID>(), "lastOverflowSelectionID");
    }
    assign(projectTabProject_, std::optional<VelmarProject>(project), "projectTabProject");
    setProjectSessions(opened);
    // With the keep setting off, a session cannot be in both tabs. Clearing the solo tab is what
    // makes includedInProject() accept the session, so it appears among the project's panes.
    if (!keepFocusedResourceInProject_ && soloSession_ && contains(opened, soloSession_->id())) {
        assign(soloSession_, std::optional<AgentSession>(), "soloSession");
        assign(soloProject_, std::optional<VelmarProject>(), "soloProject");
    }
    assign(selectedTab_, TerminalWorkspaceTab::project, "selectedTab");
    // An existing terminal is connected again only if its session is requested here; a terminal
    // made by the pass connects in any case.
    for (const auto& session : opened) requestedAttachments_.insert(session.id());
    notify("requestedAttachments");
    request();
}

// Shows one session in the solo tab. A terminal it already has is kept, because clients_ is keyed
// by session id and serves both tabs.
void TerminalWorkspaceController::open(const VelmarProject& project, const AgentSession& session, bool reconnect) {
    if (session.isAssistant()) return;
    bumpNavigation();
    assign(keyboardFocusSuspended_, false, "keyboardFocusSuspended");
    rememberKeyboardFocus();
    assign(overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
    assign(soloProject_, std::optional<VelmarProject>(project), "soloProject");
    assign(soloSession_, std::optional<AgentSession>(session), "soloSession");
    assign(selectedTab_, TerminalWorkspaceTab::solo, "selectedTab");
    requestedAttachments_.insert(session.id());
    notify("requestedAttachments");
    if (reconnect) {
        // Connects again even if the terminal is attached. attachPhase() acts on this mark only
        // together with the request set above.
        forcedAttachments_.insert(session.id());
        notify("forcedAttachments");
    }
    request();
}

void TerminalWorkspaceController::refresh(const VelmarProject& project, const ActiveSessions& active,
                                          const std::optional<UUID>& focusing) {
    if (!projectTabProject_ || projectTabProject_->id() != project.id()) return;
    // The project itself is replaced even when its sessions are the same, so changed metadata
    // arrives before the early return.
    assign(projectTabProject_, std::optional<VelmarProject>(project), "projectTabProject");
    auto opened = openedSessions(project, active);
    const bool unchanged = opened == projectSessions_;
    if (unchanged && !focusing) return;
    rememberKeyboardFocus();
    if (focusing) {
        for (const auto& session : opened) {
            // The focus moves only to a session that is running and included; otherwise the
            // present focus and overflow selection stay.
            if (session.id() == *focusing && includedInProject(session)) {
                assign(overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
                assign(projectFocus_, focusing, "projectFocus");
                break;
            }
        }
    }
    // Compared while the old list is still in place and before opened is moved into it.
    const bool removed = std::any_of(projectSessions_.begin(), projectSessions_.end(),
                                     [&](const AgentSession& s) { return !contains(opened, s.id()); });
    setProjectSessions(std::move(opened));
    // Runs after the new list is set, because it looks the session up in projectSessions_ and
    // would not find one that has just started.
    if (focusing) revealProjectSession(focusing);
    if (removed) closeEmptyProjectTab();
    // With the same sessions there is nothing to attach or detach, so placing the keyboard is
    // enough and no pass is started.
    if (unchanged) {
        if (isProject()) focusSelectedPane();
    } else {
        request();
    }
}

// Replaces the stored copies of the project without starting a pass or touching the sessions.
void TerminalWorkspaceController::updateProjectMetadata(const VelmarProject& project) {
    if (projectTabProject_ && projectTabProject_->id() == project.id())
        assign(projectTabProject_, std::optional<VelmarProject>(project), "projectTabProject");
    if (soloProject_ && soloProject_->id() == project.id())
        assign(soloProject_, std::optional<VelmarProject>(project), "soloProject");
}

void TerminalWorkspaceController::close(TerminalWorkspaceTab tab) {
    bumpNavigation();
    rememberKeyboardFocus();
    // For tabs without terminals: marks the tab unavailable, falls back to the overview if it was
    // selected, and places the keyboard anew. No pass is needed.
    auto closeContent = [&](bool& flag, std::string_view name) {
        assign(flag, false, name);
        if (selectedTab_ == tab) assign(selectedTab_, TerminalWorkspaceTab::overview, "selectedTab");
        focusSelectedPane();
    };
    switch (tab) {
    case TerminalWorkspaceTab::overview: return;
    case TerminalWorkspaceTab::solo: {
        std::optional<UUID> returning;
        // Noted before the solo fields are cleared. It is set only if the session's project is
        // also the one in the project tab, so the session has a place to return to.
        if (soloSession_ && sameProject(soloProject_, projectTabProject_)) returning = soloSession_->id();
        // Must be cleared before revealProjectSession() below: with the keep setting off, a
        // session that is still solo counts as excluded and would not be revealed.
        assign(soloProject_, std::optional<VelmarProject>(), "soloProject");
        assign(soloSession_, std::optional<AgentSession>(), "soloSession");
        if (selectedTab_ == TerminalWorkspaceTab::solo) {
            assign(selectedTab_, projectTabProject_ ? TerminalWorkspaceTab::project : TerminalWorkspaceTab::overview,
                   "selectedTab");
            revealProjectSession(returning);
            if (returning) assign(projectFocus_, returning, "projectFocus");
            // The keyboard goes to the pane now shown, as on a tab move.
            focusSelectedPane();
        }
        // The pass decides what happens to the terminal: it stays if the session is now included
        // in the project tab and is detached otherwise.
        request();
        return;
    }
    case TerminalWorkspaceTab::project:
        assign(overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
        assign(projectTabProject_, std::optional<VelmarProject>(), "projectTabProject");
        setProjectSessions({});
        if (selectedTab_ == TerminalWorkspaceTab::project) {
            assign(selectedTab_, soloSession_ ? TerminalWorkspaceTab::solo : TerminalWorkspaceTab::overview,
                   "selectedTab");
            focusSelectedPane();
        }
        request();
        return;
    case TerminalWorkspaceTab::git: closeContent(gitTabAvailable_, "gitTabAvailable"); return;
    case TerminalWorkspaceTab::notes: closeContent(notesTabAvailable_, "notesTabAvailable"); return;
    case TerminalWorkspaceTab::editor: closeContent(editorTabAvailable_, "editorTabAvailable"); return;
    case TerminalWorkspaceTab::assistant: closeContent(assistantTabAvailable_, "assistantTabAvailable"); return;
    case TerminalWorkspaceTab::applets:
        if (selectedTab_ == TerminalWorkspaceTab::applets)
            assign(selectedTab_, TerminalWorkspaceTab::overview, "selectedTab");
        return;
    }
}

// The id is taken by value because the caller may pass a reference into the very session that is
// removed here.
void TerminalWorkspaceController::sessionTerminated(UUID id) {
    if (soloSession_ && soloSession_->id() == id) {
        assign(soloSession_, std::optional<AgentSession>(), "soloSession");
        assign(soloProject_, std::optional<VelmarProject>(), "soloProject");
        if (selectedTab_ == TerminalWorkspaceTab::solo)
            assign(selectedTab_, projectTabProject_ ? TerminalWorkspaceTab::project : TerminalWorkspaceTab::overview,
                   "selectedTab");
    }
    // Noted before the removal, so that the project tab is closed as empty only when this session
    // was part of it.
    const bool shown = contains(projectSessions_, id);
    auto remaining = projectSessions_;
    std::erase_if(remaining, [&](const AgentSession& s) { return s.id() == id; });
    setProjectSessions(std::move(remaining));
    if (shown) closeEmptyProjectTab();
    // The terminal is not touched here; it is no longer in the plan, so the pass detaches it and
    // erases its entry.
    request();
}

// Steps through the tabs that can be shown now, in the sequence built here, and wraps at both
// ends.
void TerminalWorkspaceController::cycleTab(bool forward) {
    std::vector<TerminalWorkspaceTab> tabs{TerminalWorkspaceTab::overview};
    if (soloTitle()) tabs.push_back(TerminalWorkspaceTab::solo);
    if (projectTabProject_) tabs.push_back(TerminalWorkspaceTab::project);
    if (assistantTabAvailable_) tabs.push_back(TerminalWorkspaceTab::assistant);
    if (gitTabAvailable_) tabs.push_back(TerminalWorkspaceTab::git);
    if (notesTabAvailable_) tabs.push_back(TerminalWorkspaceTab::notes);
    if (editorTabAvailable_) tabs.push_back(TerminalWorkspaceTab::editor);
    if (appletsTabAvailable_) tabs.push_back(TerminalWorkspaceTab::applets);
    const auto at = std::find(tabs.begin(), tabs.end(), selectedTab_);
    // The selected tab can be absent from the list, as a solo tab is until its terminal is
    // attached. Cycling then starts over at the overview.
    if (at == tabs.end()) {
        selectTab(TerminalWorkspaceTab::overview);
        return;
    }
    const std::size_t i = std::size_t(at - tabs.begin()), n = tabs.size();
    // Adding n before subtracting keeps the unsigned index from wrapping below zero. With three
    // tabs, going back from index 0 gives (0 + 3 - 1) % 3 = 2, the last one.
    selectTab(tabs[forward ? (i + 1) % n : (i + n - 1) % n]);
}

void TerminalWorkspaceController::selectTab(TerminalWorkspaceTab tab) {
    // Ends a suspension even if the requested tab turns out to be unavailable.
    assign(keyboardFocusSuspended_, false, "keyboardFocusSuspended");
    bool available = true;
    switch (tab) {
    case TerminalWorkspaceTab::overview: break;
    case TerminalWorkspaceTab::solo: available = soloSession_.has_value(); break;
    case TerminalWorkspaceTab::project: available = projectTabProject_.has_value(); break;
    case TerminalWorkspaceTab::git: available = gitTabAvailable_; break;
    case TerminalWorkspaceTab::notes: available = notesTabAvailable_; break;
    case TerminalWorkspaceTab::editor: available = editorTabAvailable_; break;
    case TerminalWorkspaceTab::applets: available = appletsTabAvailable_; break;
    case TerminalWorkspaceTab::assistant: available = assistantTabAvailable_; break;
    }
    if (!available) return;
    bumpNavigation();
    // Comes before the tab changes because it reads the focus from the panes of the tab that is
    // still selected.
    rememberKeyboardFocus();
    assign(overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
    assign(selectedTab_, tab, "selectedTab");
    focusSelectedPane();
}

// ---- attachment reconcile -------------------------------------------------------------------------

TerminalWorkspaceController::Plan TerminalWorkspaceController::plans() const {
    Plan plan;
    if (projectTabProject_)
        for (const auto& session : projectSessions_)
            if (includedInProject(session)) plan.emplace_back(*projectTabProject_, session);
    if (soloProject_ && soloSession_) {
        // With the keep setting on, the solo session can already be listed through the project
        // tab. It is planned once, and both tabs use the same terminal.
        const bool planned = std::any_of(plan.begin(), plan.end(),
                                         [&](const auto& pair) { return pair.second.id() == soloSession_->id(); });
        if (!planned) plan.emplace_back(*soloProject_, *soloSession_);
    }
    return plan;
}

// Every change to the set of sessions ends here. It only announces the work; the attaching and
// detaching follow in reconcile().
void TerminalWorkspaceController::request() {
    assign(revision_, revision_ + 1, "revision");
    assign(switching_, true, "switching");
    assign(failed_, false, "failed");
    // A pass is already posted or running. One that waits for its detaches finds the raised
    // revision afterwards and plans again, so there are never two passes at once.
    if (worker_ != 0) return;
    assign(worker_, ++nextWorker_, "worker");
    // The pass holds the controller until it ends.
    auto self = shared_from_this();
    // Posted instead of called, so several requests made before it runs end in a single pass that
    // sees the final state.
    deps_.main->post([self] { self->reconcile(); });
}

void TerminalWorkspaceController::reconcile() {
    auto pass = std::make_shared<Pass>();
    // Taken together with the plan, so that a later difference shows that the plan has aged.
    pass->remembered = revision_;
    pass->plan = plans();
    for (const auto& [project, session] : pass->plan) pass->wanted.insert(session.id());
    // Terminals of sessions outside the plan. They are collected first because clients_ shrinks
    // while they are detached.
    for (const auto& [id, pane] : clients_)
        if (!pass->wanted.contains(id)) pass->unwanted.emplace_back(id, pane.terminal);
    detachNext(pass);
}

// Detaches one terminal per call and continues from its callback, so the main thread is not
// blocked while a client ends. When the list is done, it either plans again or goes on to attach.
void TerminalWorkspaceController::detachNext(const std::shared_ptr<Pass>& pass) {
    if (pass->next < pass->unwanted.size()) {
        auto [id, terminal] = pass->unwanted[pass->next++];
        auto self = shared_from_this();
        terminal->detach([self, pass, id](bool gone) {
            // The attach client is still there, so its entry stays in clients_ and the pass stops
            // without attaching anything. The pending requests are kept, and the next request() or
            // retry() tries the detach again.
            if (!gone) {
                self->assign(self->failed_, true, "failed");
                self->assign(self->switching_, false, "switching");
                self->endPass();
                return;
            }
            // The entry goes only after the client is gone. It may be missing already, in which
            // case there is nothing to announce.
            if (self->clients_.erase(id) > 0) self->notify("clients");
            self->detachNext(pass);
        });
        return;
    }
    // The sessions changed during the detaches. Starting over with a new plan means that a session
    // wanted again gets a new terminal and one dropped meanwhile is not attached.
    if (revision_ != pass->remembered) {
        reconcile();
        return;
    }
    attachPhase(pass->plan, pass->wanted);
}

// Gives each planned session its terminal. Sessions without one get a new terminal; existing ones
// are connected again only on request.
void TerminalWorkspaceController::attachPhase(const Plan& plan, const std::set<UUID>& wanted) {
    // Requests for sessions that left the plan are dropped, so they cannot force a connection when
    // the session comes back later.
    std::erase_if(requestedAttachments_, [&](const UUID& id) { return !wanted.contains(id); });
    std::erase_if(forcedAttachments_, [&](const UUID& id) { return !wanted.contains(id); });
    for (const auto& [project, session] : plan) {
        // Erasing reads and uses up the mark in one step. Both sets are cleared here even if the
        // terminal is then left alone.
        const bool requested = requestedAttachments_.erase(session.id()) > 0;
        const bool forced = forcedAttachments_.erase(session.id()) > 0;
        if (auto it = clients_.find(session.id()); it != clients_.end()) {
            auto terminal = it->second.terminal;
            // An existing terminal is selected again only if requested, and then only if forced or
            // neither attached nor connecting. A plain request for an attached pane leaves it
            // running; a reconnect request restarts it.
            if (!requested || !(forced || (!terminal->attached() && !terminal->connecting()))) continue;
            // Stores the current session value beside the same terminal, so the pane keeps its
            // view.
            it->second = AgentTerminalPane{session, terminal};
            notify("clients");
            if (configureTextHooks_) configureTextHooks_(*terminal, project, session);
            terminal->select(project, session);
            continue;
        }
        if (!deps_.makeTerminal) continue;
        auto terminal = deps_.makeTerminal();
        // The callbacks are in place before the terminal is listed or selected, so its first focus
        // event already reaches the workspace.
        wire(*terminal, session);
        clients_.insert_or_assign(session.id(), AgentTerminalPane{session, terminal});
        notify("clients");
        // The hooks are configured before select(), because select() starts the attachment.
        if (configureTextHooks_) configureTextHooks_(*terminal, project, session);
        terminal->select(project, session);
    }
    notify("requestedAttachments");
    notify("forcedAttachments");
    assign(switching_, false, "switching");
    // Waits until clients_ is filled: panes() finds no pane for a session that has no entry yet.
    focusSelectedPane();
    endPass();
}

// Zero means that no pass is under way, and only then does request() post a new one.
void TerminalWorkspaceController::endPass() { assign(worker_, std::uint64_t(0), "worker"); }

void TerminalWorkspaceController::wire(TerminalSessionController& terminal, const AgentSession& session) {
    // The callbacks live in terminals that clients_ owns. Holding the controller strongly would
    // form a cycle and keep both alive; a callback that comes too late finds nothing to lock and
    // does nothing.
    std::weak_ptr<TerminalWorkspaceController> weak = weak_from_this();
    const UUID id = session.id();
    terminal.setCanSwapProjectPane([weak, id](const ProjectPaneDrag& drag) {
        auto self = weak.lock();
        return self && self->canSwapProjectPane(drag, id);
    });
    terminal.setOnProjectPaneDrop([weak, id](const ProjectPaneDrag& drag) {
        auto self = weak.lock();
        return self && self->swapProjectPane(drag, id);
    });
    terminal.setOnFocus([weak, id] {
        auto self = weak.lock();
        // Focus is remembered for visible project panes only. A terminal focused in the solo tab
        // must not change which pane the project tab returns to.
        if (!self || !self->isProject()) return;
        if (!contains(self->visibleProjectSessions(), id)) return;
        self->assign(self->projectFocus_, std::optional<UUID>(id), "projectFocus");
        self->assign(self->overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
    });
}

// Requests every planned session, but attachPhase() leaves attached and connecting ones alone, so
// only the others are connected again. A detach that failed before is also tried again.
void TerminalWorkspaceController::retry() {
    for (const auto& [project, session] : plans()) requestedAttachments_.insert(session.id());
    notify("requestedAttachments");
    request();
}

// Empties both terminal tabs, so the plan is empty and the pass detaches every terminal.
// Attachment requests still waiting are discarded by the same pass once the detaches succeed.
void TerminalWorkspaceController::closeAll() {
    assign(overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
    assign(soloProject_, std::optional<VelmarProject>(), "soloProject");
    assign(soloSession_, std::optional<AgentSession>(), "soloSession");
    assign(projectTabProject_, std::optional<VelmarProject>(), "projectTabProject");
    setProjectSessions({});
    assign(selectedTab_, TerminalWorkspaceTab::overview, "selectedTab");
    request();
}

// Asks each terminal to end without a pass and without waiting; clients_ and the tab state stay as
// they are.
void TerminalWorkspaceController::shutdown() {
    for (const auto& [id, pane] : clients_) pane.terminal->shutdown();
}

// ---- snapshot and restore ------------------------------------------------------------------------------

TerminalWorkspaceSnapshot TerminalWorkspaceController::snapshot() const {
    TerminalWorkspaceSnapshot result;
    result.focusedPaneID = projectFocus_;
    if (isProject())
        for (const auto& pane : panes())
            if (pane.terminal->hasKeyboardFocus()) {
                result.focusedPaneID = pane.id();
                break;
            }
    if (projectTabProject_) result.projectID = projectTabProject_->id();
    if (soloProject_) result.soloProjectID = soloProject_->id();
    if (soloSession_) result.soloSessionID = soloSession_->id();
    result.selectedTab = selectedTab_;
    return result;
}

// Rebuilds the tabs from a snapshot, keeping only sessions that are still active. The solo session
// is restored before the project, because includedInProject() needs it to decide which project
// sessions count.
void TerminalWorkspaceController::restore(const TerminalWorkspaceSnapshot& snapshot,
                                          const std::vector<VelmarProject>& projects,
                                          const std::map<UUID, ActiveSessions>& active) {
    assign(keyboardFocusSuspended_, false, "keyboardFocusSuspended");
    assign(projectTabProject_, std::optional<VelmarProject>(), "projectTabProject");
    setProjectSessions({});
    assign(projectFocus_, std::optional<UUID>(), "projectFocus");
    assign(overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
    assign(soloProject_, std::optional<VelmarProject>(), "soloProject");
    assign(soloSession_, std::optional<AgentSession>(), "soloSession");

    // Static, as liveIn() returns a reference and needs an empty set that outlives the call.
    static const ActiveSessions none;
    auto liveIn = [&](const VelmarProject& project) -> const ActiveSessions& {
        auto it = active.find(project.id());
        return it == active.end() ? none : it->second;
    };
    auto findProject = [&](const std::optional<UUID>& id) -> const VelmarProject* {
        if (!id) return nullptr;
        for (const auto& project : projects)
            if (project.id() == *id) return &project;
        return nullptr;
    };

    if (const auto* project = findProject(snapshot.soloProjectID); project && snapshot.soloSessionID) {
        for (const auto& session : project->sessions) {
            if (session.id() != *snapshot.soloSessionID) continue;
            // Only a session whose tmux name is still active comes back. Otherwise both solo
            // fields stay empty and the tab choice below falls back.
            if (!session.isAssistant() && liveIn(*project).contains(session.tmuxName())) {
                assign(soloProject_, std::optional<VelmarProject>(*project), "soloProject");
                assign(soloSession_, std::optional<AgentSession>(session), "soloSession");
            }
            break;
        }
    }

    if (const auto* project = findProject(snapshot.projectID)) {
        std::vector<AgentSession> live;
        // Assistants are not filtered here; includedInProject() leaves them out wherever the list
        // is used.
        for (const auto& session : project->sessions)
            if (liveIn(*project).contains(session.tmuxName())) live.push_back(session);
        live = ordered(live, project->id());
        // The tab is restored only if it would show something. If the single live session is the
        // solo one and the keep setting is off, the project tab stays closed.
        if (std::any_of(live.begin(), live.end(), [&](const AgentSession& s) { return includedInProject(s); })) {
            assign(projectTabProject_, std::optional<VelmarProject>(*project), "projectTabProject");
            setProjectSessions(live);
            std::optional<UUID> focus;
            if (snapshot.focusedPaneID)
                for (const auto& session : live)
                    if (session.id() == *snapshot.focusedPaneID && includedInProject(session)) {
                        focus = session.id();
                        break;
                    }
            assign(projectFocus_, focus, "projectFocus");
            // A focused pane that now falls into the overflow is swapped into the last visible
            // place, which also changes the stored order.
            revealProjectSession(projectFocus_);
        }
    }

    const bool hasSolo = soloSession_.has_value(), hasProject = projectTabProject_.has_value();
    TerminalWorkspaceTab tab = TerminalWorkspaceTab::overview;
    switch (snapshot.selectedTab) {
    case TerminalWorkspaceTab::overview:
    case TerminalWorkspaceTab::applets: break;
    case TerminalWorkspaceTab::solo:
        // Solo and project stand in for each other before the overview does. If the saved tab was
        // solo, its session has ended and the project is still live, the project tab is selected.
        tab = hasSolo ? TerminalWorkspaceTab::solo : hasProject ? TerminalWorkspaceTab::project : tab;
        break;
    case TerminalWorkspaceTab::project:
        tab = hasProject ? TerminalWorkspaceTab::project : hasSolo ? TerminalWorkspaceTab::solo : tab;
        break;
    case TerminalWorkspaceTab::git: tab = gitTabAvailable_ ? snapshot.selectedTab : tab; break;
    case TerminalWorkspaceTab::notes: tab = notesTabAvailable_ ? snapshot.selectedTab : tab; break;
    case TerminalWorkspaceTab::editor: tab = editorTabAvailable_ ? snapshot.selectedTab : tab; break;
    case TerminalWorkspaceTab::assistant: tab = assistantTabAvailable_ ? snapshot.selectedTab : tab; break;
    }
    assign(selectedTab_, tab, "selectedTab");
    // No session is marked as requested: missing terminals are created anyway, and existing ones
    // are left as they are. The keyboard is placed at the end of the pass.
    request();
}

// ---- keyboard ----------------------------------------------------------------------------------------------

void TerminalWorkspaceController::navigatePane(TerminalPaneDirection direction) {
    if (!isProject() || keyboardFocusSuspended_) return;
    bumpNavigation();
    // Brings projectFocus_ up to date first, so the step starts from the pane that has the
    // keyboard, for example after a click.
    rememberKeyboardFocus();
    const auto overflow = overflowPanes();
    // Inside the rail, up and down change the selection, right returns to the panes and left does
    // nothing.
    if (overflowSelectionID_) {
        const auto at = std::find_if(overflow.begin(), overflow.end(),
                                     [&](const AgentTerminalPane& p) { return p.id() == *overflowSelectionID_; });
        if (at != overflow.end()) {
            const auto i = std::ptrdiff_t(at - overflow.begin()), n = std::ptrdiff_t(overflow.size());
            switch (direction) {
            case TerminalPaneDirection::left: break;
            case TerminalPaneDirection::right:
                assign(overflowSelectionID_, std::optional<UUID>(), "overflowSelectionID");
                focusSelectedPane();
                break;
            case TerminalPaneDirection::up:
            case TerminalPaneDirection::down: {
                // Signed arithmetic lets the step reach -1 before it is clamped. With three panes,
                // down from index 2 gives 3 and is clamped to 2, so the selection stops at the
                // ends and does not wrap.
                const auto target = std::clamp(i + (direction == TerminalPaneDirection::up ? -1 : 1),
                                               std::ptrdiff_t(0), n - 1);
                selectOverflowPane(overflow[std::size_t(target)].id());
                break;
            }
            }
            return;
        }
    }
    const auto visible = panes();
    const auto active = activePaneID();
    const auto current = std::find_if(visible.begin(), visible.end(),
                                      [&](const AgentTerminalPane& p) { return active && p.id() == *active; });
    if (current == visible.end()) return;
    // The toolkit maps frames with y downwards; the neighbour search wants y up.
    std::vector<PaneRect> frames;
    // One frame per visible pane in the same sequence, so that the neighbour's index can be used
    // for visible as well. A pane without a container keeps its place with an empty default frame.
    for (const auto& pane : visible)
        frames.push_back(deps_.windows->containerFrame(*pane.terminal).value_or(PaneRect{}).mirroredVertically());
    const auto neighbor = TerminalPaneNavigation::neighbor(current - visible.begin(), frames, direction);
    if (neighbor) {
        assign(projectFocus_, std::optional<UUID>(visible[*neighbor].id()), "projectFocus");
        focusSelectedPane();
        return;
    }
    // Moving left with no pane on that side enters the rail; in other directions the focus stays
    // where it is.
    if (direction != TerminalPaneDirection::left || overflow.empty()) return;
    // Returns to the overflow pane selected last if it is still there, and to the first one
    // otherwise.
    UUID target = overflow.front().id();
    for (const auto& pane : overflow)
        if (lastOverflowSelectionID_ && pane.id() == *lastOverflowSelectionID_) target = pane.id();
    selectOverflowPane(target);
}

void TerminalWorkspaceController::selectOverflowPane(const UUID& id) {
    if (!isProject()) return;
    const auto overflow = overflowPanes();
    // An id outside the overflow, or one without a terminal yet, is ignored, and the present focus
    // stays.
    if (std::none_of(overflow.begin(), overflow.end(), [&](const AgentTerminalPane& p) { return p.id() == id; }))
        return;
    // Must come before the selection is set, since it clears the selection when a pane still has
    // the keyboard.
    rememberKeyboardFocus();
    assign(keyboardFocusSuspended_, false, "keyboardFocusSuspended");
    assign(overflowSelectionID_, std::optional<UUID>(id), "overflowSelectionID");
    assign(lastOverflowSelectionID_, std::optional<UUID>(id), "lastOverflowSelectionID");
    bumpNavigation();
    focusSelectedPane();
}

// Handles keys for the rail while an overflow pane is selected. True means that the key is used
// up; false passes it on.
bool TerminalWorkspaceController::handleOverflowKey(const TerminalWorkspaceKeyEvent& event) {
    const bool returnKey = event.keyCode == KeyCode::returnKey || event.keyCode == KeyCode::keypadEnter;
    // Swallows the repeats of a Return that is still held down after opening a pane. By then the
    // solo tab is selected and the checks below would pass the key on to the terminal.
    if (returnKey && event.isRepeat && overflowReturnWindow_ && event.window == overflowReturnWindow_) return true;
    // Any other key, or a fresh press of Return, ends the swallowing.
    overflowReturnWindow_.reset();
    auto& windows = *deps_.windows;
    const auto railWindow = windows.railWindow();
    // All of these must hold: the project tab with a selection, the rail focused in the event's
    // own window, no sheet and no modifier. Command with an arrow, for instance, is passed on.
    if (!isProject() || keyboardFocusSuspended_ || !overflowSelectionID_ || !railWindow || event.window != railWindow ||
        !windows.railIsFirstResponder() || windows.railWindowHasSheet() || (event.modifierFlags & modifierMask) != 0)
        return false;
    switch (event.keyCode) {
    case KeyCode::returnKey:
    case KeyCode::keypadEnter:
        // Recorded before the tab changes, so the next repeat is recognised.
        overflowReturnWindow_ = railWindow;
        // A repeat that arrives here was pressed before the rail had the focus. It is used up
        // without opening anything.
        if (!event.isRepeat) openActivePaneSolo();
        return true;
    case KeyCode::escape:
    case KeyCode::rightArrow: navigatePane(TerminalPaneDirection::right); return true;
    case KeyCode::downArrow: navigatePane(TerminalPaneDirection::down); return true;
    case KeyCode::upArrow: navigatePane(TerminalPaneDirection::up); return true;
    // Nothing lies to the left of the rail, but the key is still used up.
    case KeyCode::leftArrow: return true;
    default: return false;
    }
}

// Picks the selected overflow pane, else the remembered project pane, else the first visible
// session. It goes by sessions for the visible ones, so it also works before their terminals
// exist.
void TerminalWorkspaceController::openActivePaneSolo() {
    if (!isProject() || keyboardFocusSuspended_) return;
    rememberKeyboardFocus();
    if (!projectTabProject_) return;
    std::optional<AgentSession> target;
    if (overflowSelectionID_)
        for (const auto& pane : overflowPanes())
            if (pane.id() == *overflowSelectionID_) target = pane.session;
    if (!target) {
        const auto visible = visibleProjectSessions();
        for (const auto& session : visible)
            if (projectFocus_ && session.id() == *projectFocus_) target = session;
        if (!target && !visible.empty()) target = visible.front();
    }
    if (!target) return;
    // A copy, so that the reference passed to open() does not depend on projectTabProject_ while
    // listeners are being notified.
    const VelmarProject project = *projectTabProject_;
    // Without a forced reconnect an attached terminal just changes tabs and goes on running.
    open(project, *target, false);
}

// Switches the active pane between the project and the solo tab and answers whether the switch
// took place. From the project tab this is read from the selected tab, as there may have been no
// pane to open.
bool TerminalWorkspaceController::toggleActivePaneSolo() {
    if (isProject()) {
        openActivePaneSolo();
        return selectedTab_ == TerminalWorkspaceTab::solo;
    }
    if (!canMoveToProject() || !soloSession_) return false;
    assign(projectFocus_, std::optional<UUID>(soloSession_->id()), "projectFocus");
    close(selectedTab_);
    return true;
}

// Holds the keyboard back from the panes until a call such as selectTab() or open() ends the
// suspension. While it lasts, focusSelectedPane() only withdraws requests.
void TerminalWorkspaceController::suspendKeyboardFocus() {
    bumpNavigation();
    assign(keyboardFocusSuspended_, true, "keyboardFocusSuspended");
    // The focus is noted before the requests are cancelled, so it can be given back to the same
    // pane later.
    rememberKeyboardFocus();
    for (const auto& [id, pane] : clients_) pane.terminal->cancelKeyboardFocus();
}

void TerminalWorkspaceController::synchronizeKeyboardFocus() {
    // During a suspension the remembered pane is left alone, so it is still the one to return to.
    if (!keyboardFocusSuspended_) rememberKeyboardFocus();
}

}  // namespace VelmarTerminal

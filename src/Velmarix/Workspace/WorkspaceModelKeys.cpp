// Key routing of the workspace: which shortcuts may fire, the keys the
// content tabs take, the pane operations, and the overview's keyboard
// navigation over the cards' targets.
#include <algorithm>

#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarTerminal::PaneRect;
using VelmarTerminal::TerminalPaneDirection;
using VelmarTerminal::TerminalWorkspaceTab;
using A = HotkeyAction;

namespace {

// Key codes compared with event.keyCode. The return and enter keys have separate codes, and
// overviewMove treats both as activation.
constexpr std::uint16_t tabKey = 48;
constexpr std::uint16_t returnKey = 36;
constexpr std::uint16_t enterKey = 76;
constexpr std::uint16_t leftArrow = 123;
constexpr std::uint16_t rightArrow = 124;
constexpr std::uint16_t downArrow = 125;
constexpr std::uint16_t upArrow = 126;

// Drops every flag bit outside HotkeyBinding::modifierMask, so an unrelated bit in modifierFlags
// cannot spoil a comparison with zero or with a binding's modifierRawValue.
std::uint64_t modifiers(const HotkeyKeyEvent& event) { return event.modifierFlags & HotkeyBinding::modifierMask; }

}  // namespace

// Without a window or a focus service the answer is false, so callers go on as if no sheet were
// open.
bool WorkspaceModel::sheetAttached(std::optional<WorkspaceWindow> window) const {
    return window && deps_.focus && deps_.focus->sheetAttached(*window);
}

// Same fallback as sheetAttached: an event without a window counts as not editing text, and the
// overview's arrows stay usable for it.
bool WorkspaceModel::textEditingFocused(std::optional<WorkspaceWindow> window) const {
    return window && deps_.focus && deps_.focus->textEditingFocused(*window);
}

// ---- shortcuts ------------------------------------------------------------------------------------

bool WorkspaceModel::acceptsShortcut(WorkspaceShortcut shortcut, std::optional<WorkspaceWindow> window) const {
    // Recording a hotkey and an attached sheet each block every shortcut, so this test comes
    // before any look at the palette or the tab.
    if ((deps_.hotkeys && deps_.hotkeys->isRecording.get()) || sheetAttached(window)) return false;
    const bool paletteClosed = !deps_.palette->presented();
    const auto& terminals = *deps_.terminals;
    const auto tab = terminals.selectedTab();
    // The first group ignores the palette and is accepted even while it is open; the groups after
    // it all need the palette closed, some of them with a further condition on the terminals.
    switch (shortcut) {
        case WorkspaceShortcut::overview:
        case WorkspaceShortcut::solo:
        case WorkspaceShortcut::project:
        case WorkspaceShortcut::git:
        case WorkspaceShortcut::notes:
        case WorkspaceShortcut::editor:
        case WorkspaceShortcut::notifications:
        case WorkspaceShortcut::palette:
        case WorkspaceShortcut::createProject:
        case WorkspaceShortcut::settings: return true;
        case WorkspaceShortcut::detach:
        case WorkspaceShortcut::focus:
        case WorkspaceShortcut::previousTab:
        case WorkspaceShortcut::nextTab: return paletteClosed;
        case WorkspaceShortcut::applets: return paletteClosed && terminals.appletsTabAvailable();
        case WorkspaceShortcut::newAgent: return paletteClosed && terminals.isProject();
        case WorkspaceShortcut::configureAgent:
            // Only these three tabs offer agent configuration. handleContentKey relies on this
            // test, because it checks acceptsShortcut before it opens the creation sheet.
            return paletteClosed && (tab == TerminalWorkspaceTab::overview || tab == TerminalWorkspaceTab::project ||
                                     tab == TerminalWorkspaceTab::solo);
        case WorkspaceShortcut::paneLeft:
        case WorkspaceShortcut::paneRight:
        case WorkspaceShortcut::paneUp:
        case WorkspaceShortcut::paneDown:
            if (!paletteClosed) return false;
            if (tab == TerminalWorkspaceTab::project) return true;
            // On the overview the pane shortcuts move the card selection, so they give way to
            // whatever else wants the keys: the project search, a focused text field or the
            // notification sidebar. On the project tab those three do not matter, as the line
            // above has already accepted.
            return tab == TerminalWorkspaceTab::overview && !projectSearchFocused_ && !textEditingFocused(window) &&
                   !notificationKeyboard_.ownsKeyboard(window);
    }
    return false;
}

// ---- content keys ----------------------------------------------------------------------------------

bool WorkspaceModel::handleContentKey(const WorkspaceKeyEvent& event) {
    // Returning true means the key was consumed, false that it may travel on. The order of the
    // checks is the priority: notifications shortcut, palette, sidebar, overflow keys, notes or
    // editor, agent configuration, active terminal. Moving a check changes who wins when two could
    // take the same key.
    auto* hotkeys = deps_.hotkeys.get();
    if ((hotkeys && hotkeys->isRecording.get()) || sheetAttached(event.window)) return false;
    auto matches = [&](A action) { return hotkeys && hotkeys->matches(action, event); };
    auto& palette = *deps_.palette;
    auto& terminals = *deps_.terminals;

    // Tested before the palette's own early return, so that the sidebar can replace an open
    // palette. A repeat, a busy palette or an event without a window does nothing, yet the key is
    // still consumed.
    if (matches(A::notifications)) {
        if (!event.isRepeat && !palette.busy() && event.window) {
            if (palette.presented()) palette.dismiss();
            // The callbacks must be in place and the toast list current before enter, since
            // entering is what hands the keyboard to the sidebar.
            configureNotificationKeyboard();
            setNotificationsPresented(true);
            notificationKeyboard_.update(deps_.overview->toasts().unresolved());
            notificationKeyboard_.enter(*event.window);
        }
        return true;
    }
    // An open palette gets the key itself; none of the tab or terminal actions below may fire
    // beneath it.
    if (palette.presented()) return false;

    if (notificationKeyboard_.active()) {
        // Looks for a shortcut that matches the event and is accepted right now. One that matches
        // but is currently refused counts as none, so the sidebar gets the key first.
        const auto shortcut = WorkspaceShortcut::matching(
            event, hotkeys, [&](WorkspaceShortcut s) { return acceptsShortcut(s, event.window); });
        if (!shortcut) {
            // A key the sidebar declines is still kept from the tabs while the sidebar owns this
            // window's keyboard. If it does not own this window, the key falls through to the
            // normal handling.
            if (notificationKeyboard_.handle(event)) return true;
            if (notificationKeyboard_.ownsKeyboard(event.window)) return false;
        } else {
            // The shortcut reaches its own handler after the sidebar lets go.
            notificationKeyboard_.leave(false, true);
        }
    }

    // Asked before the tab dispatch, so an overflow key is taken on the notes and editor tabs too.
    if (terminals.handleOverflowKey({event.keyCode, event.modifierFlags, event.isRepeat, event.window})) return true;
    const auto tab = terminals.selectedTab();
    // Notes and editor have the last word on their keys: their result is returned as it is, and
    // the agent and terminal actions further down are not tried for them.
    if (tab == TerminalWorkspaceTab::notes) return deps_.notes->handleKey(event);
    if (tab == TerminalWorkspaceTab::editor) return deps_.editor->handleKey(event);

    if (acceptsShortcut(WorkspaceShortcut::configureAgent, event.window) && matches(A::configureAgent)) {
        if (!event.isRepeat) {
            // The terminals' project comes first; without one, the project of the overview
            // selection is used. If neither yields a project no sheet opens, but the shortcut is
            // consumed all the same.
            std::optional<VelmarProject> project = terminals.project();
            if (!project && overviewSelection_)
                if (const auto* p = deps_.overview->project(overviewSelection_->projectID())) project = *p;
            if (project) setAgentCreationProject(*project);
        }
        return true;
    }

    const auto terminal = terminals.activeTerminal();
    if (!terminal) return false;
    if (matches(A::terminalSearch)) {
        terminal->showSearch();
        return true;
    }
    // Zoom steps act on key repeats, so holding the key keeps zooming.
    if (matches(A::terminalZoomIn)) {
        terminal->zoom(1.0);
        return true;
    }
    if (matches(A::terminalZoomOut)) {
        terminal->zoom(-1.0);
        return true;
    }
    if (matches(A::terminalZoomReset)) {
        terminal->resetZoom();
        return true;
    }
    if (matches(A::terminalAttach)) {
        // Attaching and pasting act once per press. A repeat is still consumed, so that holding
        // the key neither opens more choosers nor reaches another handler.
        if (!event.isRepeat) terminal->chooseFiles();
        return true;
    }
    if (matches(A::terminalPasteImage)) {
        if (!event.isRepeat) terminal->pasteImage();
        return true;
    }
    return false;
}

// ---- pane operations ----------------------------------------------------------------------------------

void WorkspaceModel::closeSelectedTab() {
    // Git, notes, editor and assistant close the tab first and then tell the model behind it.
    // Overview, solo and project are not closed through terminals.close; they go to detachTab.
    auto& terminals = *deps_.terminals;
    switch (terminals.selectedTab()) {
        case TerminalWorkspaceTab::git:
            terminals.close(TerminalWorkspaceTab::git);
            gitHistory_.close();
            return;
        case TerminalWorkspaceTab::notes:
            terminals.close(TerminalWorkspaceTab::notes);
            deps_.notes->close();
            return;
        case TerminalWorkspaceTab::editor:
            terminals.close(TerminalWorkspaceTab::editor);
            deps_.editor->setActive(false);
            return;
        case TerminalWorkspaceTab::applets: {
            // The applet may ask the user first; the tab follows the applet model.
            auto applets = deps_.applets;
            // Runs later on the main executor and captures its own applets handle instead of this,
            // so the task does not depend on the workspace model still being there. The tab is
            // left alone here.
            deps_.main->post([applets] { applets->close(false, nullptr); });
            return;
        }
        case TerminalWorkspaceTab::assistant:
            terminals.close(TerminalWorkspaceTab::assistant);
            deps_.assistant->close();
            return;
        case TerminalWorkspaceTab::overview:
        case TerminalWorkspaceTab::solo:
        case TerminalWorkspaceTab::project: terminals.detachTab(); return;
    }
}

// Switches the focused pane in or out of the solo tab. Coming from git, notes or editor it also
// remembers that tab in focusReturnContext_, so that the next call, made from solo, can go back to
// it.
void WorkspaceModel::toggleFocusedPane() {
    auto& terminals = *deps_.terminals;
    auto& overview = *deps_.overview;
    const auto tab = terminals.selectedTab();
    if (tab != TerminalWorkspaceTab::solo) {
        // An older return target is dropped on every call from outside solo, even when the steps
        // below give up early.
        assign(focusReturnContext_, std::optional<FocusReturnContext>(), "focusReturnContext");
        if (tab != TerminalWorkspaceTab::git && tab != TerminalWorkspaceTab::notes && tab != TerminalWorkspaceTab::editor) {
            (void)terminals.toggleActivePaneSolo();
            return;
        }
        // Git, notes and editor hold no pane of their own, so the pane is taken from the project
        // the tab shows. That needs an available project with at least one session whose tmux name
        // is in the overview's live set; otherwise nothing changes.
        const auto project = this->project(tab);
        if (!project || overview.unavailable().contains(project->id())) return;
        const auto live = overview.active().find(project->id());
        if (live == overview.active().end() ||
            std::none_of(project->sessions.begin(), project->sessions.end(),
                         [&](const AgentSession& s) { return live->second.contains(s.tmuxName()); }))
            return;
        // A project tab that already shows this project is just selected; openProject is for the
        // case where it shows another project or none.
        if (terminals.projectTabProject() && terminals.projectTabProject()->id() == project->id())
            terminals.selectTab(TerminalWorkspaceTab::project);
        else
            openProject(*project);
        // If the toggle reports false while the solo tab already holds this project, that tab is
        // simply brought forward.
        if (!terminals.toggleActivePaneSolo() && terminals.soloProject() && terminals.soloProject()->id() == project->id())
            terminals.selectTab(TerminalWorkspaceTab::solo);
        // Recorded last, after the tab switches above, so the stored revision already includes
        // them. A revision that differs when the user leaves solo means they navigated in between,
        // and the target is ignored.
        if (terminals.selectedTab() == TerminalWorkspaceTab::solo && terminals.soloSession())
            assign(focusReturnContext_,
                   std::optional(FocusReturnContext{tab, project->id(), terminals.soloSession()->id(),
                                                    terminals.navigationRevision()}),
                   "focusReturnContext");
        return;
    }

    std::optional<FocusReturnContext> target;
    // Copied out before the member is cleared, so a target serves one return at most.
    if (focusReturnContext_ && focusReturnContext_->revision == terminals.navigationRevision()) target = focusReturnContext_;
    assign(focusReturnContext_, std::optional<FocusReturnContext>(), "focusReturnContext");
    // Both are read before the toggle, because the steps after it still need to know which project
    // and session were solo.
    const auto soloProject = terminals.soloProject();
    const auto soloSession = terminals.soloSession();
    if (!soloProject || !soloSession) return;
    // When the toggle cannot restore the pane, the project is opened again. The overview's copy is
    // preferred over the solo tab's, and the solo session's tmux name is added to the live names,
    // so it is included even if the overview lists no live session for the project.
    if (!terminals.toggleActivePaneSolo()) {
        VelmarProject project = *soloProject;
        if (const auto* current = overview.project(soloProject->id())) project = *current;
        const auto live = overview.active().find(project.id());
        std::set<std::string> names = live == overview.active().end() ? std::set<std::string>{} : live->second;
        names.insert(soloSession->tmuxName());
        terminals.open(project, names);
        terminals.refresh(project, names, soloSession->id());
    }
    // Goes back to the remembered tab only if the same session was solo and that tab still shows
    // the same project; otherwise the user stays where the toggle or the reopening led.
    if (target && target->sessionID == soloSession->id()) {
        const auto shown = project(target->tab);
        if (shown && shown->id() == target->projectID) {
            terminals.selectTab(target->tab);
            // A fresh random value makes the token differ from the last one, so asking for focus
            // twice in a row is still a change.
            if (target->tab == TerminalWorkspaceTab::editor) deps_.editor->focusToken.set(UUID::random());
        }
    }
}

void WorkspaceModel::startAgentInProject(const VelmarOnboarding::OnboardingModel& setup) {
    auto& terminals = *deps_.terminals;
    if (!terminals.isProject()) return;
    const auto project = terminals.projectTabProject();
    // Refuses while the setup scan is running or a start for this project is already under way, so
    // repeated calls do not stack launches.
    if (!project || setup.isScanning.get() || deps_.overview->starting().contains(project->id())) return;
    startAgent(*project, setup);
}

// ---- the overview's keys ----------------------------------------------------------------------------------

bool WorkspaceModel::handleOverviewKey(const WorkspaceKeyEvent& event, const VelmarOnboarding::OnboardingModel* setup) {
    // Returns false for every situation in which another part holds the keyboard or the overview
    // is not in front, and also while an error is shown. Past these checks, Tab and the workspace
    // jumps are settled here and the rest goes to overviewMove.
    auto* hotkeys = deps_.hotkeys.get();
    if (deps_.terminals->selectedTab() != TerminalWorkspaceTab::overview || deps_.palette->presented() ||
        overviewMenuPresented || (hotkeys && hotkeys->isRecording.get()) || sheetAttached(event.window) ||
        deps_.overview->errorKey() || notificationKeyboard_.ownsKeyboard(event.window))
        return false;
    if (event.type != HotkeyKeyEvent::Type::keyDown) return false;
    const std::uint64_t held = modifiers(event);

    // Accepts Tab alone or with Shift: clearing the shift bit must leave nothing, so Tab with any
    // other masked modifier passes on. Both forms do the same, flipping between the search field
    // and the cards.
    if (event.keyCode == tabKey && (held & ~HotkeyBinding::shift) == 0) {
        // Consumed without a flip, or holding Tab would bounce the focus back and forth.
        if (event.isRepeat) return true;
        raiseNavigationRevision();
        setProjectSearchFocused(!projectSearchFocused_);
        if (projectSearchFocused_) return true;
        // Leaving the search also clears the window's own focus. Otherwise textEditingFocused
        // could stay true, and overviewMove would keep refusing the arrows.
        if (event.window && deps_.focus) (void)deps_.focus->clearFocus(*event.window);
        const auto targets = overviewTargets();
        // A selection that is still among the targets survives the trip through the search. One
        // that was filtered away is replaced by the first target, or by none if the list is empty.
        if (!overviewSelection_ || std::find(targets.begin(), targets.end(), *overviewSelection_) == targets.end())
            setOverviewSelection(targets.empty() ? std::nullopt : std::optional(targets.front()));
        return true;
    }

    const auto& organization = deps_.organization->value();
    auto matches = [&](A action) { return hotkeys && hotkeys->matches(action, event); };
    if (organization.overviewMode == VelmarCore::WorkspaceOverviewMode::workspaces &&
        (matches(A::workspacePrevious) || matches(A::workspaceNext)) && !projectSearchFocused_ &&
        !textEditingFocused(event.window)) {
        const auto visible = deps_.organization->visibleWorkspaces();
        if (visible.empty()) return true;
        // The starting point is the selected card's workspace. Without a selection it is the last
        // jump, which lets repeated presses pass through a workspace that has no card to select.
        std::optional<UUID> current =
            overviewSelection_ ? std::optional(organization.workspaceID(overviewSelection_->projectID())) : overviewWorkspaceJump_;
        // Stays 0 when the starting workspace is unknown or not visible, so either key then lands
        // on the first visible workspace.
        std::size_t index = 0;
        const auto at = std::find_if(visible.begin(), visible.end(),
                                     [&](const VelmarCore::NamedWorkspace& w) { return current && w.id == *current; });
        if (at != visible.end()) {
            const auto i = static_cast<std::size_t>(at - visible.begin());
            // Clamped, with no wrap-around. With three visible workspaces, next from index 2 gives
            // min(3, 2) = 2; previous from 0 stays 0, tested first because i is unsigned and 0 - 1
            // would become a huge index.
            if (matches(A::workspaceNext)) index = std::min(i + 1, visible.size() - 1);
            else index = i == 0 ? 0 : i - 1;
        }
        const UUID next = visible[index].id;
        std::optional<OverviewSelection> header;
        // The first project of the workspace in filtered order becomes the selection. If the
        // filter leaves none, header stays empty and the jump alone marks the position.
        for (const auto& project : filteredProjects())
            if (organization.workspaceID(project.id()) == next) {
                header = OverviewSelection::project(project.id());
                break;
            }
        // The order matters: setOverviewSelection clears the workspace jump, so the jump has to be
        // set after it.
        setOverviewSelection(header);
        setOverviewWorkspaceJump(next);
        return true;
    }
    return overviewMove(event, setup);
}

// Turns the key into a direction or an activation, then looks for the next target in two rounds: a
// narrow list around the current one, then all visible targets. Once the key is recognised and no
// text field has the focus, it is consumed even if nothing moves.
bool WorkspaceModel::overviewMove(const WorkspaceKeyEvent& event, const VelmarOnboarding::OnboardingModel* setup) {
    auto* hotkeys = deps_.hotkeys.get();
    struct Move {
        TerminalPaneDirection direction;
        bool horizontal;
        int step;
    };
    std::optional<Move> move;
    bool activation = false;
    // Compares the key code and the exact masked modifiers with each effective binding of the
    // action. Without a hotkey store nothing is bound, and the plain arrows below still work.
    auto bound = [&](A action) {
        if (!hotkeys) return false;
        for (const auto& b : hotkeys->effectiveBindings(action))
            if (b.keyCode == event.keyCode && b.modifierRawValue == modifiers(event)) return true;
        return false;
    };
    // Configured pane keys win over the fixed arrows. If paneDown were bound to code 123 without
    // modifiers, that key would move down and not left.
    if (bound(A::paneLeft)) move = Move{TerminalPaneDirection::left, true, -1};
    else if (bound(A::paneRight)) move = Move{TerminalPaneDirection::right, true, -1};
    else if (bound(A::paneDown)) move = Move{TerminalPaneDirection::down, false, 1};
    else if (bound(A::paneUp)) move = Move{TerminalPaneDirection::up, false, -1};
    if (!move) {
        // The fixed arrows, Return and Enter count only without modifiers; code 125 with Shift
        // held, if not bound above, is returned unhandled.
        if (modifiers(event) != 0) return false;
        switch (event.keyCode) {
            case leftArrow: move = Move{TerminalPaneDirection::left, true, -1}; break;
            case rightArrow: move = Move{TerminalPaneDirection::right, true, -1}; break;
            case downArrow: move = Move{TerminalPaneDirection::down, false, 1}; break;
            case upArrow: move = Move{TerminalPaneDirection::up, false, -1}; break;
            case returnKey:
            case enterKey: activation = true; break;
            default: return false;
        }
    }
    // Reported as unhandled, so that arrows and Return keep working inside the search field or
    // another text field.
    if (projectSearchFocused_ || textEditingFocused(event.window)) return false;
    const auto targets = overviewTargets();
    if (targets.empty()) return true;
    // The end iterator stands for both no selection and a selection that is no longer among the
    // targets.
    const auto selected = overviewSelection_ ? std::find(targets.begin(), targets.end(), *overviewSelection_) : targets.end();
    if (activation) {
        // A held key activates once, and without a valid selection nothing is activated; the key
        // is consumed either way.
        if (!event.isRepeat && selected != targets.end()) activateOverview(*selected, setup);
        return true;
    }
    // With nothing valid selected, the first arrow press selects the first target whatever its
    // direction.
    if (selected == targets.end()) {
        setOverviewSelection(targets.front());
        return true;
    }
    const OverviewSelection current = *selected;
    const UUID projectID = current.projectID();
    auto isResource = [](const OverviewSelection& s) {
        return s.kind() == OverviewSelection::Case::session || s.kind() == OverviewSelection::Case::persona;
    };
    // A target's frame, when the view reported one.
    auto frameOf = [&](const OverviewSelection& s) -> const PaneRect* {
        const auto frame = overviewFrames.find(s);
        return frame == overviewFrames.end() ? nullptr : &frame->second;
    };
    // A resource counts when its centre lies in its project's list, as far
    // as the view reported both.
    auto visible = [&](const OverviewSelection& s, const PaneRect* frame, const PaneRect* viewport) {
        // Targets other than sessions and personas always count, and so does a resource whose
        // frame or list area was not reported, so missing layout data does not make a target
        // unreachable.
        if (!isResource(s) || !frame || !viewport) return true;
        // The edges are inclusive. In a list area of x 0 to 200 and y 0 to 100, a centre at (50,
        // 100) counts and one at (50, 120) does not.
        const double cx = frame->midX(), cy = frame->midY();
        return cx >= viewport->minX() && cx <= viewport->maxX() && cy >= viewport->minY() && cy <= viewport->maxY();
    };
    auto viewportOf = [&](const UUID& project) -> const PaneRect* {
        const auto viewport = overviewResourceViewports.find(project);
        return viewport == overviewResourceViewports.end() ? nullptr : &viewport->second;
    };
    // One geometric step over a list and its frames; true when it moved the
    // selection.
    auto stepOver = [&](const std::vector<OverviewSelection>& list, const std::vector<PaneRect>& frames) {
        // The list and the frames run in parallel: the position found in one indexes the other,
        // and the neighbour's index is read back from the list. False means that current is absent
        // or has no neighbour that way, and the caller may try a wider list.
        const auto at = std::find(list.begin(), list.end(), current);
        if (at == list.end()) return false;
        const auto neighbour = VelmarTerminal::TerminalPaneNavigation::neighbor(at - list.begin(), frames, move->direction);
        if (!neighbour) return false;
        setOverviewSelection(list[*neighbour]);
        return true;
    };
    // Flips the frame vertically for the pane navigation. A target without a frame gets a default
    // rectangle instead of being skipped, which keeps the frames aligned with their list.
    auto mirrored = [&](const PaneRect* frame) { return frame ? frame->mirroredVertically() : PaneRect{}; };
    auto step = [&](const std::vector<OverviewSelection>& list) {
        std::vector<PaneRect> frames;
        frames.reserve(list.size());
        for (const auto& candidate : list) frames.push_back(mirrored(frameOf(candidate)));
        return stepOver(list, frames);
    };

    std::vector<OverviewSelection> local;
    const bool vertical = !move->horizontal;
    // Up and down from a session or persona try its own project first: the project's card and all
    // its resources. No visibility test is applied here, so a resource scrolled out of the list
    // can still be reached.
    if (isResource(current) && vertical) {
        for (const auto& t : targets)
            if (t.projectID() == projectID && (t.kind() == OverviewSelection::Case::project || isResource(t)))
                local.push_back(t);
    } else if (current.kind() == OverviewSelection::Case::tool && vertical) {
        for (const auto& t : targets)
            if (t.projectID() == projectID && t.kind() == OverviewSelection::Case::tool) local.push_back(t);
        const auto at = std::find(local.begin(), local.end(), current);
        // Tools move by list order and not by geometry. With tools 0, 1 and 2, down from 1 gives
        // 2; down from 2 gives 3, which fails the range check and goes on to the geometric search.
        // The index is signed so that up from 0 gives -1 and is caught by the same check.
        const auto index = (at - local.begin()) + move->step;
        if (at != local.end() && index >= 0 && index < static_cast<std::ptrdiff_t>(local.size())) {
            setOverviewSelection(local[static_cast<std::size_t>(index)]);
            return true;
        }
    } else if (current.kind() == OverviewSelection::Case::tool && move->direction == TerminalPaneDirection::left) {
        // Left from a tool tries the visible sessions and personas of its own project before
        // anything else. The tool itself is included because stepOver has to find it in the list.
        for (const auto& t : targets)
            if (t == current || (t.projectID() == projectID && isResource(t) && visible(t, frameOf(t), viewportOf(projectID))))
                local.push_back(t);
    }
    // If the narrow list gives no neighbour, the search goes on over all projects.
    if (!local.empty() && step(local)) return true;

    // Every target of thousands of projects: each frame looked up once, each
    // project's list once.
    std::vector<OverviewSelection> global;
    std::vector<PaneRect> frames;
    global.reserve(targets.size());
    frames.reserve(targets.size());
    std::optional<UUID> listed;
    const PaneRect* viewport = nullptr;
    for (const auto& t : targets) {
        // The viewport is looked up again whenever the project changes from one target to the
        // next. Targets grouped by project need one lookup each; another order would cost more
        // lookups but give the same result.
        if (listed != t.projectID()) {
            listed = t.projectID();
            viewport = viewportOf(*listed);
        }
        const PaneRect* frame = frameOf(t);
        // The current target stays in even when it is scrolled out of view, since without it
        // stepOver would have no starting point.
        if (t == current || visible(t, frame, viewport)) {
            global.push_back(t);
            frames.push_back(mirrored(frame));
        }
    }
    (void)stepOver(global, frames);
    // At the edge of the overview the selection stays put and the key is still consumed.
    return true;
}

}  // namespace Velmarix

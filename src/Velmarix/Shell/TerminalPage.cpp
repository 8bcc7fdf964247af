/*
 * Builds the widgets for the current terminal tab from the workspace's controllers and keeps them
 * in step with them. Change signals lead to scheduleRebuild(), whose deferred pass runs rebuild().
 * That takes a Structure snapshot and compares it with the one last built: if they are equal,
 * refreshInPlace() updates the existing widgets, otherwise the whole body is replaced. The raw
 * pointers to rail, toolbars and tiles point into the current body, so they are reset together
 * with it. User actions go the other way: callbacks write to the context, the terminals or the
 * organization, and the page follows when those report a change.
 */
#include "Velmarix/Shell/TerminalPage.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/AgentPanes/views/FocusTerminalToolbar.h"
#include "VelmarTerminal/widgets/PaneLayoutWidgets.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/Organization/ResourceOrganizationDrag.h"
#include "Velmarix/Overview/views/OverviewActions.h"
#include "Velmarix/Overview/views/OverviewControls.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Overview/views/ProjectOverflowRail.h"
#include "Velmarix/Overview/views/ProjectTerminalToolbar.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarCore::AgentSession;
using VelmarCore::AgentStatus;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarTerminal::AgentTerminalPane;

namespace {

// The model's texts are std::string; fromStdString reads them as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---- page ---------------------------------------------------------------------------------------

TerminalPage::TerminalPage(MainWindowPageContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto& workspace = context_.workspace;
    // The signal carries the name of what changed, and names outside this set start no pass.
    // Something new that the page shows from the terminals needs its name here, or the page goes
    // stale until another signal comes.
    connections_.push_back(workspace.terminals().changed.connect([this](std::string_view name) {
        static const std::set<std::string_view> shown{"projectTabProject", "soloSession", "soloProject", "selectedTab",
                                                      "projectSessions", "clients", "switching", "failed",
                                                      "resourceOrders", "projectFocus"};
        if (shown.contains(name)) scheduleRebuild();
    }));
    // Statuses are not part of Structure, so a change of these alone ends in refreshInPlace() and
    // the panes keep their frames.
    connections_.push_back(workspace.overview().changed.connect([this](std::string_view name) {
        if (name == "statuses" || name == "starting") scheduleRebuild();
    }));
    // One name covers two cases: a moved resource changes `order` in Structure and rebuilds the
    // body, while moved divider weights leave Structure equal and only place the tiles again.
    connections_.push_back(workspace.organization().changed.connect([this](std::string_view name) {
        if (name == "value" || name == "loaded") scheduleRebuild();
    }));
    connections_.push_back(context_.model.changed.connect([this] { scheduleRebuild(); }));
    connections_.push_back(context_.model.languageChanged().connect([this](auto) { scheduleRebuild(); }));
    // The first build runs directly, so the page has its body when the constructor returns,
    // without waiting for a deferred pass.
    rebuild();
}

TerminalPage::~TerminalPage() = default;

// Signals ask for a pass here instead of calling rebuild() themselves, so widgets are not replaced
// in the middle of the signal that reports the change.
void TerminalPage::scheduleRebuild() {
    if (!retired_) rebuilds_.schedule();
}

// The three steps close each way to a later pass: the flag stops new requests and direct calls of
// rebuild(), the dropped connections stop the signals, and the cancel removes a pass already
// scheduled.
void TerminalPage::retire() {
    retired_ = true;
    connections_.clear();
    rebuilds_.cancel();
}

// Forgetting `built_` makes the comparison in rebuild() fail, so the body is made anew even if
// nothing in Structure changed. The pending pass is cancelled first, since this one does its work.
void TerminalPage::rebuildNow() {
    rebuilds_.cancel();
    built_.reset();
    rebuild();
}

// The frames are looked up in the widget tree on each call, not kept in a list that a rebuild
// would have to clear. Frames of a body already replaced are not found, as the search starts at
// the current one.
std::vector<TerminalPaneFrame*> TerminalPage::paneFrames() const {
    if (!body_) return {};
    return descendants<TerminalPaneFrame>(body_);
}

// Looks up two levels, the project's id and then the session's tmux name. A project without an
// entry and a session missing from its project's entry both give `unknown`.
AgentStatus TerminalPage::status(const VelmarProject& project, const AgentSession& session) const {
    const auto& statuses = context_.workspace.overview().statuses();
    if (auto p = statuses.find(project.id()); p != statuses.end())
        if (auto s = p->second.find(session.tmuxName()); s != p->second.end()) return s->second;
    return AgentStatus::unknown;
}

bool TerminalPage::showsSwitching() const {
    const auto& terminals = context_.workspace.terminals();
    if (!terminals.switching()) return false;
    // A pass that only lets other panes go (the solo tab closed over its
    // project's tab) keeps the tab's live panes shown, and able to take the
    // keyboard at once.
    const auto panes = terminals.panes();
    // The empty case is tested first because all_of is true for an empty range: without it, a pass
    // with no panes yet would show the empty state instead of the spinner. With two panes of which
    // one is attached this returns true; once both are, false. A pane with a null terminal counts
    // as not attached.
    return panes.empty() || !std::all_of(panes.begin(), panes.end(), [](const auto& pane) {
        return pane.terminal && pane.terminal->attached();
    });
}

// Whatever decides which widgets exist, or is fixed when they are made, belongs in this snapshot.
// A value left out does not cause a rebuild by itself, so refreshInPlace() must then carry its
// change to the widgets.
TerminalPage::Structure TerminalPage::structure() const {
    auto& workspace = context_.workspace;
    auto& terminals = workspace.terminals();
    Structure s;
    s.project = terminals.project();
    s.isProject = terminals.isProject();
    if (terminals.soloSession()) s.solo = terminals.soloSession()->id();
    for (const auto& pane : terminals.panes()) s.panes.push_back(pane.id());
    for (const auto& pane : terminals.overflowPanes()) s.overflow.push_back(pane.id());
    // The derived state is stored, not the raw switching() flag: a pass that leaves all panes live
    // then compares equal and does not tear down the frames.
    s.switching = showsSwitching();
    s.failed = terminals.failed();
    s.language = static_cast<int>(context_.model.language());
    // The order matters beyond the tiles' places: makePane() decides from it which panes offer a
    // move earlier or later, so a new order needs new frames.
    if (s.project) s.order = workspace.organization().value().orderedResourceIDs(*s.project);
    return s;
}

// Runs only while the body matches the current structure, so the existing frames still stand for
// the current panes. Leaving them alone also leaves the keyboard with the terminal that has it.
void TerminalPage::refreshInPlace() {
    auto& workspace = context_.workspace;
    auto& terminals = workspace.terminals();
    const auto project = terminals.project();
    if (!project) return;
    for (auto* frame : paneFrames()) {
        frame->setStatus(status(*project, frame->pane().session));
        // The highlight marks the active pane among several, so a solo tab never shows it.
        frame->setHighlighted(terminals.isProject() && terminals.activePaneID() == frame->pane().id());
    }
    // The rail exists only if panes overflowed when the body was built. A project without known
    // statuses hands it an empty map, which also clears older ones.
    if (rail_) {
        ProjectOverflowRail::Statuses statuses;
        if (auto it = workspace.overview().statuses().find(project->id()); it != workspace.overview().statuses().end())
            statuses = it->second;
        rail_->update(*project, statuses);
    }
    if (soloToolbar_ && terminals.soloSession()) soloToolbar_->setStatus(status(*project, *terminals.soloSession()));
    // Weights moved by a divider or reset: the same panes, placed again.
    if (tiles_) tiles_->relayout();
    // The project toolbar is replaced, not updated. The callbacks hold their own copy of the
    // project and a pointer to the context, not to the page.
    if (toolbar_ && terminals.isProject()) {
        ProjectTerminalToolbar::Callbacks callbacks;
        auto* c = &context_;
        callbacks.edit = [c, p = *project] { c->editingProject.set(p); };
        callbacks.remove = [c, p = *project] { c->deletingProject.set(p); };
        callbacks.appletSettings = [c, p = *project] { c->appletProject.set(p); };
        auto* replacement = new ProjectTerminalToolbar(*project, workspace, context_.model, callbacks, body_);
        // replaceWidget() puts the new toolbar in the old one's place and returns the old layout
        // item, which the caller must delete. That item does not own its widget, so the old
        // toolbar is discarded separately.
        delete body_->layout()->replaceWidget(toolbar_, replacement);
        discard(toolbar_);
        toolbar_ = replacement;
        replacement->show();
    }
}

// The single way to the page's contents: first the comparison, then the toolbar, then exactly one
// of spinner, failure box, empty state, tiled panes or solo pane, and last the keyboard focus.
void TerminalPage::rebuild() {
    if (retired_) return;
    const auto now = structure();
    if (body_ && built_ && *built_ == now) return refreshInPlace();
    built_ = now;
    // The old body takes all its descendants with it. The four pointers below point among them and
    // must be null before the build, since not every branch sets them again: a solo tab, for
    // instance, leaves `rail_`, `toolbar_` and `tiles_` null.
    if (body_) discard(body_);
    rail_ = nullptr;
    toolbar_ = nullptr;
    soloToolbar_ = nullptr;
    tiles_ = nullptr;
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    layout()->addWidget(body_);
    auto& workspace = context_.workspace;
    auto& terminals = workspace.terminals();
    const auto project = terminals.project();
    // Without a project the body stays empty. `built_` already records this, so further passes end
    // early in refreshInPlace() until a project appears.
    if (!project) {
        body_->show();
        return;
    }
    // The toolbar is made before the state is looked at, so it stays above the spinner, the
    // failure box and the empty state too.
    if (terminals.isProject()) {
        ProjectTerminalToolbar::Callbacks callbacks;
        auto* c = &context_;
        callbacks.edit = [c, p = *project] { c->editingProject.set(p); };
        callbacks.remove = [c, p = *project] { c->deletingProject.set(p); };
        callbacks.appletSettings = [c, p = *project] { c->appletProject.set(p); };
        toolbar_ = new ProjectTerminalToolbar(*project, workspace, context_.model, callbacks, body_);
        column->addWidget(toolbar_);
    } else if (terminals.soloSession()) {
        soloToolbar_ = makeSoloToolbar(*project, *terminals.soloSession());
        column->addWidget(soloToolbar_);
    }
    const auto panes = terminals.panes();
    auto& setup = context_.model;
    bool shownPanes = false;
    // The order of these tests sets which state wins. If a pass is under way, failed() is set and
    // one pane is not live, the spinner shows; with all panes live, the same flags lead to the
    // failure box.
    if (showsSwitching()) {
        auto* spinner = new QProgressBar(body_);
        // A range of 0 to 0 makes Qt draw a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(160);
        spinner->setObjectName("switching");
        column->addWidget(spinner, 1, Qt::AlignCenter);
    } else if (terminals.failed()) {
        auto* box = new QWidget(body_);
        box->setObjectName("failed");
        auto* l = new QVBoxLayout(box);
        l->setSpacing(12);
        l->addWidget(plainLabel(q(setup.text("terminal.error")), systemFont(13), Palette::primaryText(), box), 0, Qt::AlignCenter);
        auto* retry = new SecondaryButton(q(setup.text("terminal.reconnect")), [&terminals] { terminals.retry(); }, box);
        // A click leaves the keyboard where it was, as the toolbars' tools do.
        retry->setFocusPolicy(Qt::NoFocus);
        l->addWidget(retry, 0, Qt::AlignCenter);
        column->addWidget(box, 1, Qt::AlignCenter);
    } else if (panes.empty()) {
        auto* empty = new SettingsEmptyState(q(setup.text("terminal.project_empty")), q(setup.text("terminal.project_empty_hint")),
                                             QStringLiteral("terminal"), body_);
        empty->setObjectName("empty");
        column->addWidget(empty, 1);
    } else if (terminals.isProject()) {
        column->addWidget(makeProjectLayout(*project), 1);
        shownPanes = true;
    } else {
        auto* solo = new QWidget(body_);
        auto* balanced = new VelmarTerminal::BalancedTerminalLayout(solo);
        for (const auto& pane : panes) balanced->addWidget(makePane(pane, *project));
        column->addWidget(solo, 1);
        shownPanes = true;
    }
    // Qt keeps a child hidden that is added to a parent already on screen, so each new body is
    // shown explicitly.
    body_->show();
    // The panes moved into new frames, with or without a pass's spinner
    // before: the keyboard they held went with the old frames, so the
    // focused pane takes it (a posted focus step, which keys typed
    // meanwhile wait for). Not while the keyboard is lent elsewhere, nor to
    // a pane when the overflow rail's selection holds it.
    if (shownPanes && !terminals.keyboardFocusSuspended())
        if (const auto focused = terminals.activeTerminal()) focused->requestKeyboardFocus();
}

// An action left unset is one this session does not have: a plain terminal gets no restart, and
// the return to the project is set only if the terminals allow it now. The closures copy project
// and session, so they do not depend on the arguments' lifetime.
FocusTerminalToolbar* TerminalPage::makeSoloToolbar(const VelmarProject& project, const AgentSession& session) {
    auto& workspace = context_.workspace;
    auto& terminals = workspace.terminals();
    auto* c = &context_;
    FocusTerminalToolbar::Actions actions;
    // This only records the request in the context; nothing is ended here.
    actions.endSession = [c, project, session] { c->endingResource.set(ResourceTerminationRequest{project, session}); };
    if (!session.isTerminal())
        actions.restart = [&workspace, project, session] {
            OverviewActions::requestAgentRestart(workspace, project.id(), session.id());
        };
    if (terminals.canMoveToProject()) actions.returnToProject = [&terminals] { terminals.moveToProject(); };
    actions.detach = [&terminals] { terminals.close(); };
    const auto panes = terminals.panes();
    // The toolbar can be made while the tab has no pane, as during a pass; it then gets a null
    // terminal.
    return new FocusTerminalToolbar(project, session, panes.empty() ? nullptr : panes.front().terminal, context_.model,
                                    workspace.hotkeys(), status(project, session), std::move(actions), body_);
}

// Puts the optional rail and the tiles side by side; the tiles' holder has the only stretch and
// takes the remaining width. Sets `rail_` and `tiles_` for later updates in place.
QWidget* TerminalPage::makeProjectLayout(const VelmarProject& project) {
    auto& workspace = context_.workspace;
    auto& terminals = workspace.terminals();
    auto* area = new QWidget(body_);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (!terminals.overflowPanes().empty()) {
        ProjectOverflowRail::Statuses statuses;
        if (auto it = workspace.overview().statuses().find(project.id()); it != workspace.overview().statuses().end())
            statuses = it->second;
        auto* c = &context_;
        rail_ = new ProjectOverflowRail(project, terminals, context_.model, statuses,
                                        [c](const VelmarProject& shown, const AgentSession& session) {
                                            c->endingResource.set(ResourceTerminationRequest{shown, session});
                                        },
                                        area);
        row->addWidget(rail_);
    }
    // The two lists run in parallel: the widget at an index belongs to the resource id at the same
    // index. These are resource ids, as the organization uses them, not pane ids.
    std::vector<UUID> ids;
    std::vector<QWidget*> widgets;
    for (const auto& pane : terminals.panes()) {
        ids.push_back(VelmarCore::WorkspaceOrganization::resourceID(pane.session));
        widgets.push_back(makePane(pane, project));
    }
    auto* organization = &workspace.organization();
    // The binding reads the layout afresh on each call, so a later relayout() finds the current
    // weights without new widgets. A project with no stored layout gets a default one.
    VelmarTerminal::PaneLayoutBinding binding{
        [organization, id = project.id()] {
            const auto& layouts = organization->value().layouts;
            const auto it = layouts.find(id);
            return it == layouts.end() ? VelmarCore::ProjectPaneLayout() : it->second;
        },
        [organization, id = project.id()](VelmarCore::ProjectPaneLayout layout) { organization->setLayout(layout, id); }};
    // The holder carries the 5 pixel margin, so that it surrounds the tiles only and the rail
    // stays flush with the page's edge.
    auto* holder = new QWidget(area);
    auto* padding = new QVBoxLayout(holder);
    padding->setContentsMargins(5, 5, 5, 5);
    tiles_ = new VelmarTerminal::ResizableTerminalLayout(ids, binding, q(context_.model.text("organization.resize_width")),
                                                         q(context_.model.text("organization.resize_height")), widgets, holder);
    padding->addWidget(tiles_);
    row->addWidget(holder, 1);
    return area;
}

// Makes the frame for both kinds of tab. Opening solo, dragging and moving are set only in a
// project tab, where a pane has neighbours; ending the session is offered in both.
TerminalPaneFrame* TerminalPage::makePane(const AgentTerminalPane& pane, const VelmarProject& project) {
    auto& workspace = context_.workspace;
    auto& terminals = workspace.terminals();
    const bool isProject = terminals.isProject();
    const UUID resource = VelmarCore::WorkspaceOrganization::resourceID(pane.session);
    const auto order = workspace.organization().value().orderedResourceIDs(project);
    auto* c = &context_;
    TerminalPaneFrame::Actions actions;
    actions.endSession = [c, project, session = pane.session] {
        c->endingResource.set(ResourceTerminationRequest{project, session});
    };
    if (isProject)
        actions.openSolo = [&terminals, project, session = pane.session] { terminals.open(project, session, false); };
    if (!pane.session.isTerminal())
        actions.restart = [&workspace, project, session = pane.session] {
            OverviewActions::requestAgentRestart(workspace, project.id(), session.id());
        };
    if (isProject) {
        actions.resourceDragPayload = ResourceOrganizationDrag(project.id(), resource).payload();
        auto* organization = &workspace.organization();
        // The ends of the order lack the move that would lead past them. With A, B, C in order, A
        // gets only later, B both and C only earlier; a single resource gets neither. A resource
        // the order does not contain, or an empty order, gets both.
        if (order.empty() || order.front() != resource)
            actions.moveEarlier = [organization, project, resource] { organization->moveResource(project.id(), resource, -1); };
        if (order.empty() || order.back() != resource)
            actions.moveLater = [organization, project, resource] { organization->moveResource(project.id(), resource, 1); };
    }
    // Set for a solo pane as well, where dropResource() turns the drop down. It is the one action
    // here that captures the page itself.
    actions.dropResource = [this, resource](const std::string& text) { return dropResource(text, resource); };
    const bool highlighted = isProject && terminals.activePaneID() == pane.session.id();
    return new TerminalPaneFrame(project, pane, status(project, pane.session), highlighted, std::move(actions),
                                 context_.model, workspace.hotkeys());
}

// Returns whether the drop was taken. The tab is asked anew at the time of the drop, so a project
// or tab that changed since the frame was made is respected, and a solo tab or no project gives
// false.
bool TerminalPage::dropResource(const std::string& text, const UUID& target) {
    auto& workspace = context_.workspace;
    auto& terminals = workspace.terminals();
    if (!terminals.isProject()) return false;
    const auto project = terminals.project();
    if (!project) return false;
    // The drag object built here describes the drop's target; what is being dragged comes in
    // `text`, the payload that makePane() gave the source pane.
    return ResourceOrganizationDrag(project->id(), target)
        .drop({text}, {workspace.organization(), workspace.overview().projects(),
                       [&workspace] { workspace.raiseNavigationRevision(); }});
}

}  // namespace Velmarix

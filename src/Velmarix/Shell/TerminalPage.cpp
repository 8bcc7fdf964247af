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
#include "VelmarTerminal/widgets/PaneLayoutWidgets.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/Organization/OrganizationDragPayload.h"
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

QString q(const std::string& s) { return QString::fromStdString(s); }

// A label that drags its text payload.
class PayloadHandle : public QLabel {
public:
    PayloadHandle(std::string payload, QWidget* parent) : QLabel(parent), payload_(std::move(payload)) {
        setText(symbol("line.3.horizontal"));
        setCursor(Qt::OpenHandCursor);
        setLabelColor(this, Palette::secondaryText());
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setText(q(payload_));
        drag->setMimeData(data);
        drag->exec(Qt::MoveAction);
    }

private:
    std::string payload_;
};

QWidget* toolButton(const char* glyph, const std::string& tip, std::function<void()> action, QWidget* parent,
                    const char* id) {
    auto* b = new TerminalToolButton(glyph, std::nullopt, std::move(action), parent);
    b->setToolTip(q(tip));
    b->setAccessibleName(q(tip));
    b->setFixedSize(26, 26);
    b->setObjectName(id);
    return b;
}

}  // namespace

// ---- pane frame --------------------------------------------------------------------------------

TerminalPaneFrame::TerminalPaneFrame(const VelmarProject& project, AgentTerminalPane pane, AgentStatus status,
                                     bool highlighted, Actions actions, VelmarOnboarding::OnboardingModel& setup,
                                     QWidget* parent)
    : QWidget(parent),
      pane_(std::move(pane)),
      actions_(std::move(actions)),
      highlighted_(highlighted),
      color_(projectColor(project.colorHex())),
      status_(status),
      setup_(setup) {
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(2);
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    if (actions_.resourceDragPayload) row->addWidget(new PayloadHandle(*actions_.resourceDragPayload, header));
    row->addWidget(plainLabel(q(project.agentName(pane_.session)), systemFont(12, QFont::DemiBold), Palette::primaryText(), header));
    if (pane_.session.isTerminal())
        statusLabel_ = plainLabel(q(setup.text("terminal.running")), systemFont(10), Palette::secondaryText(), header);
    else
        statusLabel_ = new AgentStatusIndicator(status, setup, header);
    row->addWidget(statusLabel_);
    row->addStretch(1);
    if (actions_.moveEarlier) row->addWidget(toolButton("arrow.left", setup.text("organization.move_earlier"), actions_.moveEarlier, header, "moveEarlier"));
    if (actions_.moveLater) row->addWidget(toolButton("arrow.right", setup.text("organization.move_later"), actions_.moveLater, header, "moveLater"));
    if (actions_.openSolo) row->addWidget(toolButton("arrow.up.left.and.arrow.down.right", setup.text("terminal.open_solo", project.agentName(pane_.session)), actions_.openSolo, header, "openSolo"));
    if (actions_.restart) row->addWidget(toolButton("arrow.clockwise", setup.text("agent.restart.action"), actions_.restart, header, "restart"));
    if (actions_.endSession) row->addWidget(toolButton("stop.circle", setup.text("resource.end"), actions_.endSession, header, "end"));
    layout->addWidget(header);
    if (auto host = paneHost(*pane_.terminal)) {
        layout->addWidget(new VelmarTerminal::EmbeddedAgentTerminal(*host, this), 1);
    } else {
        auto* placeholder = plainLabel(symbol("terminal"), systemFont(28, QFont::Light), Palette::tertiaryText(), this);
        placeholder->setAlignment(Qt::AlignCenter);
        layout->addWidget(placeholder, 1);
    }
}

void TerminalPaneFrame::setStatus(AgentStatus status) {
    if (status == status_ || pane_.session.isTerminal()) return;
    status_ = status;
    auto* replacement = new AgentStatusIndicator(status, setup_, statusLabel_->parentWidget());
    delete statusLabel_->parentWidget()->layout()->replaceWidget(statusLabel_, replacement);
    discard(statusLabel_);
    statusLabel_ = replacement;
    replacement->show();
}

void TerminalPaneFrame::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    update();
}

void TerminalPaneFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(highlighted_ ? color_ : Palette::white(0.08), highlighted_ ? 2 : 1));
    p.setBrush(Palette::background());
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

void TerminalPaneFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasText() && actions_.dropResource) event->acceptProposedAction();
}

void TerminalPaneFrame::dropEvent(QDropEvent* event) {
    if (actions_.dropResource && actions_.dropResource(event->mimeData()->text().toStdString()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// ---- page ---------------------------------------------------------------------------------------

TerminalPage::TerminalPage(MainWindowPageContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto& workspace = context_.workspace;
    connections_.push_back(workspace.terminals().changed.connect([this](std::string_view name) {
        static const std::set<std::string_view> shown{"projectTabProject", "soloSession", "soloProject", "selectedTab",
                                                      "projectSessions", "clients", "switching", "failed",
                                                      "resourceOrders", "projectFocus"};
        if (shown.contains(name)) scheduleRebuild();
    }));
    connections_.push_back(workspace.overview().changed.connect([this](std::string_view name) {
        if (name == "statuses" || name == "starting") scheduleRebuild();
    }));
    connections_.push_back(workspace.organization().changed.connect([this](std::string_view name) {
        if (name == "value" || name == "loaded") scheduleRebuild();
    }));
    connections_.push_back(context_.model.changed.connect([this] { scheduleRebuild(); }));
    rebuild();
}

TerminalPage::~TerminalPage() = default;

void TerminalPage::scheduleRebuild() {
    if (!retired_) rebuilds_.schedule();
}

void TerminalPage::retire() {
    retired_ = true;
    connections_.clear();
    rebuilds_.cancel();
}

void TerminalPage::rebuildNow() {
    rebuilds_.cancel();
    built_.reset();
    rebuild();
}

std::vector<TerminalPaneFrame*> TerminalPage::paneFrames() const {
    if (!body_) return {};
    return descendants<TerminalPaneFrame>(body_);
}

AgentStatus TerminalPage::status(const VelmarProject& project, const AgentSession& session) const {
    const auto& statuses = context_.workspace.overview().statuses();
    if (auto p = statuses.find(project.id()); p != statuses.end())
        if (auto s = p->second.find(session.tmuxName()); s != p->second.end()) return s->second;
    return AgentStatus::unknown;
}

TerminalPage::Structure TerminalPage::structure() const {
    auto& workspace = context_.workspace;
    auto& terminals = workspace.terminals();
    Structure s;
    s.project = terminals.project();
    s.isProject = terminals.isProject();
    if (terminals.soloSession()) s.solo = terminals.soloSession()->id();
    for (const auto& pane : terminals.panes()) s.panes.push_back(pane.id());
    for (const auto& pane : terminals.overflowPanes()) s.overflow.push_back(pane.id());
    s.switching = terminals.switching();
    s.failed = terminals.failed();
    if (s.project) s.order = workspace.organization().value().orderedResourceIDs(*s.project);
    return s;
}

void TerminalPage::refreshInPlace() {
    auto& workspace = context_.workspace;
    auto& terminals = workspace.terminals();
    const auto project = terminals.project();
    if (!project) return;
    for (auto* frame : paneFrames()) {
        frame->setStatus(status(*project, frame->pane().session));
        frame->setHighlighted(terminals.isProject() && terminals.activePaneID() == frame->pane().id());
    }
    if (rail_) {
        ProjectOverflowRail::Statuses statuses;
        if (auto it = workspace.overview().statuses().find(project->id()); it != workspace.overview().statuses().end())
            statuses = it->second;
        rail_->update(*project, statuses);
    }
    // Weights moved by a divider or reset: the same panes, placed again.
    if (tiles_) tiles_->relayout();
    if (toolbar_ && terminals.isProject()) {
        ProjectTerminalToolbar::Callbacks callbacks;
        auto* c = &context_;
        callbacks.edit = [c, p = *project] { c->editingProject.set(p); };
        callbacks.remove = [c, p = *project] { c->deletingProject.set(p); };
        callbacks.appletSettings = [c, p = *project] { c->appletProject.set(p); };
        auto* replacement = new ProjectTerminalToolbar(*project, workspace, context_.model, callbacks, body_);
        delete body_->layout()->replaceWidget(toolbar_, replacement);
        discard(toolbar_);
        toolbar_ = replacement;
        replacement->show();
    }
}

void TerminalPage::rebuild() {
    if (retired_) return;
    const auto now = structure();
    if (body_ && built_ && *built_ == now) return refreshInPlace();
    built_ = now;
    if (body_) discard(body_);
    rail_ = nullptr;
    toolbar_ = nullptr;
    tiles_ = nullptr;
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    layout()->addWidget(body_);
    auto& workspace = context_.workspace;
    auto& terminals = workspace.terminals();
    const auto project = terminals.project();
    if (!project) {
        body_->show();
        return;
    }
    if (terminals.isProject()) {
        ProjectTerminalToolbar::Callbacks callbacks;
        auto* c = &context_;
        callbacks.edit = [c, p = *project] { c->editingProject.set(p); };
        callbacks.remove = [c, p = *project] { c->deletingProject.set(p); };
        callbacks.appletSettings = [c, p = *project] { c->appletProject.set(p); };
        toolbar_ = new ProjectTerminalToolbar(*project, workspace, context_.model, callbacks, body_);
        column->addWidget(toolbar_);
    } else if (terminals.soloSession()) {
        column->addWidget(makeSoloToolbar(*project, *terminals.soloSession()));
    }
    const auto panes = terminals.panes();
    auto& setup = context_.model;
    if (terminals.switching()) {
        auto* spinner = new QProgressBar(body_);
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
        l->addWidget(new SecondaryButton(q(setup.text("terminal.reconnect")), [&terminals] { terminals.retry(); }, box), 0,
                     Qt::AlignCenter);
        column->addWidget(box, 1, Qt::AlignCenter);
    } else if (panes.empty()) {
        auto* empty = new SettingsEmptyState(q(setup.text("terminal.project_empty")), q(setup.text("terminal.project_empty_hint")),
                                             QStringLiteral("terminal"), body_);
        empty->setObjectName("empty");
        column->addWidget(empty, 1);
    } else if (terminals.isProject()) {
        column->addWidget(makeProjectLayout(*project), 1);
    } else {
        auto* solo = new QWidget(body_);
        auto* balanced = new VelmarTerminal::BalancedTerminalLayout(solo);
        for (const auto& pane : panes) balanced->addWidget(makePane(pane, *project));
        column->addWidget(solo, 1);
    }
    body_->show();
}

QWidget* TerminalPage::makeSoloToolbar(const VelmarProject& project, const AgentSession& session) {
    auto& workspace = context_.workspace;
    auto& terminals = workspace.terminals();
    auto* bar = new QWidget(body_);
    bar->setObjectName("soloToolbar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 8);
    row->addWidget(plainLabel(q(project.agentName(session)), systemFont(14, QFont::DemiBold), Palette::primaryText(), bar));
    if (!session.isTerminal()) row->addWidget(new AgentStatusIndicator(status(project, session), context_.model, bar));
    row->addStretch(1);
    auto* c = &context_;
    if (terminals.canMoveToProject())
        row->addWidget(toolButton("rectangle.split.2x2", context_.model.text("resource.project"),
                                  [&terminals] { terminals.moveToProject(); }, bar, "returnToProject"));
    if (!session.isTerminal())
        row->addWidget(toolButton("arrow.clockwise", context_.model.text("agent.restart.action"), [&workspace, project, session] {
            OverviewActions::requestAgentRestart(workspace, project.id(), session.id());
        }, bar, "restart"));
    row->addWidget(toolButton("stop.circle", context_.model.text("resource.end"), [c, project, session] {
        c->endingResource.set(ResourceTerminationRequest{project, session});
    }, bar, "end"));
    row->addWidget(toolButton("xmark", context_.model.text("terminal.detach"), [&terminals] { terminals.close(); }, bar, "detach"));
    return bar;
}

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
        rail_ = new ProjectOverflowRail(project, terminals, context_.model, statuses, [c, project](const AgentSession& s) {
            c->endingResource.set(ResourceTerminationRequest{project, s});
        }, area);
        row->addWidget(rail_);
    }
    std::vector<UUID> ids;
    std::vector<QWidget*> widgets;
    for (const auto& pane : terminals.panes()) {
        ids.push_back(VelmarCore::WorkspaceOrganization::resourceID(pane.session));
        widgets.push_back(makePane(pane, project));
    }
    auto* organization = &workspace.organization();
    VelmarTerminal::PaneLayoutBinding binding{
        [organization, id = project.id()] {
            const auto& layouts = organization->value().layouts;
            const auto it = layouts.find(id);
            return it == layouts.end() ? VelmarCore::ProjectPaneLayout() : it->second;
        },
        [organization, id = project.id()](VelmarCore::ProjectPaneLayout layout) { organization->setLayout(layout, id); }};
    auto* holder = new QWidget(area);
    auto* padding = new QVBoxLayout(holder);
    padding->setContentsMargins(5, 5, 5, 5);
    tiles_ = new VelmarTerminal::ResizableTerminalLayout(ids, binding, q(context_.model.text("organization.resize_width")),
                                                         q(context_.model.text("organization.resize_height")), widgets, holder);
    padding->addWidget(tiles_);
    row->addWidget(holder, 1);
    return area;
}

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
        actions.resourceDragPayload = OrganizationDragPayload::resource(project.id(), resource).encoded();
        auto* organization = &workspace.organization();
        if (order.empty() || order.front() != resource)
            actions.moveEarlier = [organization, project, resource] { organization->moveResource(project.id(), resource, -1); };
        if (order.empty() || order.back() != resource)
            actions.moveLater = [organization, project, resource] { organization->moveResource(project.id(), resource, 1); };
    }
    actions.dropResource = [this, resource](const std::string& text) { return dropResource(text, resource); };
    const bool highlighted = isProject && terminals.activePaneID() == pane.session.id();
    return new TerminalPaneFrame(project, pane, status(project, pane.session), highlighted, std::move(actions),
                                 context_.model);
}

bool TerminalPage::dropResource(const std::string& text, const UUID& target) {
    auto& workspace = context_.workspace;
    auto& terminals = workspace.terminals();
    if (!terminals.isProject()) return false;
    const auto project = terminals.project();
    if (!project) return false;
    const auto payload = OrganizationDragPayload::decode(text);
    if (!payload || payload->kind != OrganizationDragPayload::Case::resource) return false;
    const UUID dropped = *payload->resourceID;
    auto& organization = workspace.organization();
    const auto order = organization.value().orderedResourceIDs(*project);
    const auto d = std::find(order.begin(), order.end(), dropped);
    if (payload->id != project->id() || dropped == target || d == order.end()) return false;
    // Refused while the organization is not loaded: nothing would move.
    if (!organization.loaded()) return false;
    const auto t = std::find(order.begin(), order.end(), target);
    std::optional<UUID> before = target;
    if (t != order.end() && d < t) before = t + 1 == order.end() ? std::nullopt : std::optional<UUID>(*(t + 1));
    auto copy = organization.value();
    copy.moveResource(project->id(), dropped, before);
    organization.commit(std::move(copy));
    workspace.raiseNavigationRevision();
    return true;
}

}  // namespace Velmarix

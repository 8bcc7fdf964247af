#pragma once
// The overview card of one project: the header that opens or drags the
// project, the resources of the project as tiles (running sessions and
// dormant personas) with their menus and drags, the git summary, the footer
// with the add menu, and the tool rail. A click anywhere else selects the
// project; a dropped project moves in the order of the card's workspace.
//
// The card keeps no state of its own: it is rebuilt from the models when
// one of the values it shows changes.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmarCore/NamedWorkspace.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarLocalAI/LocalAI.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarRuntime/ProjectGitStatus.h"
#include "Velmarix/Workspace/views/MainWindowPageContext.h"
#include "Velmarix/Overview/views/OverviewControls.h"

class QHBoxLayout;
class QLayout;
class QLayoutItem;
class QVBoxLayout;
class QScrollArea;

namespace Velmarix {

class ProjectOverviewCard : public QWidget {
public:
    // Each is handed the project as the card shows it when the action runs:
    // the card is kept across changes of its project.
    struct Callbacks {
        std::function<void(const VelmarCore::VelmarProject&)> onEdit;
        std::function<void(const VelmarCore::VelmarProject&)> onDelete;
        std::function<void(const VelmarCore::VelmarProject&)> onAppletSettings;
        std::function<void(ResourceTerminationRequest)> onEndResource;
    };

    ProjectOverviewCard(VelmarCore::VelmarProject project, WorkspaceModel& workspace,
                        VelmarOnboarding::OnboardingModel& model, Callbacks callbacks, QWidget* parent = nullptr);
    ~ProjectOverviewCard() override;

    const VelmarCore::VelmarProject& project() const { return project_; }
    // The card shows another value of its project.
    void setProject(VelmarCore::VelmarProject project);

    // The menus, as their entries (also what tests read).
    std::vector<OverviewMenuEntry> addActions() const;
    std::vector<OverviewMenuEntry> appletActions() const;
    std::vector<OverviewMenuEntry> manageActions() const;
    std::vector<OverviewMenuEntry> sessionMenu(const VelmarCore::AgentSession& session) const;
    std::vector<OverviewMenuEntry> personaMenu(const VelmarCore::Persona& persona) const;
    std::vector<OverviewMenuEntry> personaPresentationActions(const VelmarCore::Persona& persona) const;
    std::vector<OverviewMenuEntry> resourceOrderActions(const VelmarCore::UUID& id) const;
    std::string harnessName() const;

    // A list of dropped texts; whether the drop was taken.
    bool dropProject(const std::vector<std::string>& texts);
    // A resource of this project dropped on the tile of `targetID`.
    bool dropResource(const std::string& text, const VelmarCore::UUID& targetID);

    // The card's targets, as now made: the page reads them without walking
    // thousands of cards' widgets.
    const std::vector<OverviewTargetMarker*>& markers() const { return markers_; }
    // The resources area, in this card's coordinates (for the viewports).
    QRect resourcesFrame() const;
    QScrollArea* resourcesScroll() const { return scroll_; }
    // Rebuilds now instead of in its turn.
    void rebuildNow();
    // Whether the card waits for its turn to show a change.
    bool rebuildPending() const;
    // Whether its turn must wait: a press that began on one of its controls
    // is still held (also while the pointer is off the control), or a
    // keyboard open of one of its menus is queued. A rebuild then would take
    // the control away before the release or the open reached it.
    bool holdsRebuild() const;
    // Rebuilds now every waiting card that is in view, so that none is seen
    // with its former content. Only from a turn of the loop of its own: a
    // rebuild deletes the card's widgets.
    static void rebuildPendingInView();
    // The same on the next turn, before the view is painted: for what may
    // come inside a handler of a card's widget (the page scrolling or
    // showing).
    static void rebuildPendingInViewSoon();
    // Waiting cards rebuilt at most per turn of the event loop, those in
    // view first.
    static constexpr std::size_t rebuildsPerTurn = 2;
    // How often the card made its content (tests count them).
    int rebuildCount() const { return rebuildCount_; }

    // The content's measures: the card has no layout of its own, so that a
    // new content of the same size does not lay out the grid again.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    // The card's controls and, while a press on one is held, the
    // application's events: a release anywhere or a popup ends the press.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    // Everything the card shows; a change that leaves it equal redraws nothing.
    // A scan running is shown in place (`refreshPersonaTiles`).
    struct Shown {
        std::optional<VelmarCore::VelmarProject> project;
        std::map<std::string, VelmarCore::AgentStatus> statuses;
        std::set<std::string> active;
        bool unavailable = false, starting = false, localReady = false;
        std::set<VelmarCore::UUID> activating, deleting;
        std::optional<VelmarRuntime::ProjectGitStatus> git;
        std::vector<VelmarCore::UUID> order;
        VelmarCore::UUID workspaceID;
        // The footer names the card's own workspace only: the other
        // workspaces are listed when the manage menu opens.
        std::optional<VelmarCore::NamedWorkspace> workspace;
        int language = 0;
        std::optional<VelmarLocalAI::LocalAISelection> local;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;
    struct Measure {
        QSize hint, minimum;
        bool heightForWidth = false;
        int height = -1;  // for the width below, when it depends on it
        int width = 0;
        bool operator==(const Measure&) const = default;
    };
    Measure measure() const;
    // Tells the grid only when the content's measures changed.
    void keepSize();
    // Whether the change of the named field ("setup" for the onboarding
    // model, "organization" for the organization's value) makes the card
    // show something else.
    bool changesShown(std::string_view name) const;
    void scheduleRebuild();
    // Whether it made new content.
    bool rebuild();
    friend class PendingCardRebuilds;
    void refreshSelection();
    // The persona tiles' and the add menu's enabled state, in place.
    void refreshPersonaTiles();
    void deliverActivation();
    void scrollToSelection();
    void makeHeader(QVBoxLayout* content);
    QWidget* makeResources();
    QWidget* makeSessionTile(const VelmarCore::AgentSession& session);
    QWidget* makePersonaTile(const VelmarCore::Persona& persona);
    QWidget* makeGitSummary();
    // The footer's divider, which the card's body draws.
    QLayoutItem* makeFooter(QVBoxLayout* content);
    QLayout* makeToolRail(QHBoxLayout* bodyRow);
    QWidget* menuTool(OverviewProjectTool tool, std::vector<OverviewMenuEntry> entries, bool showsTitle);
    QWidget* mark(const OverviewSelection& target, QWidget* content);
    void activate(const OverviewSelection& target);

    VelmarCore::VelmarProject project_;
    WorkspaceModel& workspace_;
    VelmarOnboarding::OnboardingModel& model_;
    Callbacks callbacks_;
    std::vector<VelmarPlatform::Connection> connections_;
    QWidget* body_ = nullptr;
    std::vector<OverviewTargetMarker*> markers_;
    QWidget* resources_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::optional<Shown> built_;
    std::optional<Measure> measured_;
    int rebuildCount_ = 0;
    bool holdsSelection_ = false;
    // Whether a scan ran when the persona tiles were last enabled or not.
    bool scanningShown_ = false;
    // The footer's add menu (made anew with the content).
    QPointer<OverviewMenuButton> addButton_;
    bool pressed_ = false;
    // The control a left press began on, from the press until the release,
    // wherever that comes, or until a popup takes the mouse.
    QPointer<QWidget> pressedControl_;
    // Whether the application's button state showed the press: then it also
    // tells of a release the card never saw (one a drag took).
    bool pressKnown_ = false;
    void endPress();
    bool pressHeld() const;
};

}  // namespace Velmarix

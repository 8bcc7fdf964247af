#pragma once
// The overflow rail of a project tab: one card per session beyond the six
// tiled panes, with a live thumbnail (taken when the card comes into view
// and then every 3 s while it stays there) that can be dragged onto a
// visible pane to swap the two, the agent's name with its menu (swap, open
// solo, end), and its state. The cards are made as the list scrolls to
// them. The rail also holds the keyboard anchor through which the overflow
// selection keeps the focus.
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarTerminal/AgentTerminalPane.h"
#include "VelmarTerminal/ProjectPaneDrag.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"
#include "Velmarix/Overview/views/OverviewControls.h"

class QDrag;
class QScrollArea;
class QVBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class LazyStack;

// The thumbnail: the picture, or the terminal symbol while there is none; a
// press starts dragging the pane.
class PaneThumbnailView : public QLabel {
public:
    explicit PaneThumbnailView(QWidget* parent = nullptr);
    void setThumbnail(const std::optional<QImage>& image, VelmarTerminal::ProjectPaneDrag drag);
    bool dragging() const { return dragging_; }
    const std::optional<VelmarTerminal::ProjectPaneDrag>& drag() const { return drag_; }
    bool showsPlaceholder() const { return placeholder_; }
    // How a drag runs; the default is a real drag. Tests replace it.
    static std::function<void(QDrag&)>& runner();

protected:
    void mousePressEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<VelmarTerminal::ProjectPaneDrag> drag_;
    std::optional<QImage> image_;
    bool dragging_ = false;
    bool placeholder_ = true;
};

class ProjectOverflowCard : public QWidget {
public:
    static constexpr double refreshSeconds = 3;
    // The executor the refresh loops wait on: the application's main one
    // unless a test puts a manual one in (none).
    static VelmarPlatform::Executor*& executor();
    // Handed the project and the session as the card shows them when the
    // user ends it: the card is kept across changes of both.
    using EndSession = std::function<void(const VelmarCore::VelmarProject&, const VelmarCore::AgentSession&)>;

    ProjectOverflowCard(VelmarCore::VelmarProject project, VelmarTerminal::AgentTerminalPane pane,
                        VelmarTerminal::TerminalWorkspaceController& terminals, VelmarOnboarding::OnboardingModel& setup,
                        EndSession endSession, QWidget* parent = nullptr);
    ~ProjectOverflowCard() override;
    const VelmarTerminal::AgentTerminalPane& pane() const { return pane_; }
    void update(VelmarCore::VelmarProject project, VelmarTerminal::AgentTerminalPane pane, VelmarCore::AgentStatus status);
    bool selected() const;
    std::vector<OverviewMenuEntry> actions() const;
    // Takes a new thumbnail now.
    void refreshThumbnail();
    // The rail tells whether the card is in its view: the refresh loop runs
    // only while it is, and a card coming back into view takes its next
    // picture no sooner than 3 s after its last.
    void setInView(bool inView);
    bool refreshing() const { return pending_ != 0; }
    PaneThumbnailView* thumbnail() const { return thumbnail_; }
    std::size_t captures() const { return captures_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void rebuildState();
    void refreshStep();
    void stopRefreshing();

    VelmarCore::VelmarProject project_;
    VelmarTerminal::AgentTerminalPane pane_;
    VelmarTerminal::TerminalWorkspaceController& terminals_;
    VelmarOnboarding::OnboardingModel& setup_;
    EndSession endSession_;
    VelmarCore::AgentStatus status_ = VelmarCore::AgentStatus::unknown;
    PaneThumbnailView* thumbnail_;
    QLabel* name_;
    OverviewMenuButton* menu_;
    QWidget* state_ = nullptr;
    QVBoxLayout* layout_;
    bool inView_ = false;
    // The loop's next step, on the executor it was posted to.
    VelmarPlatform::ExecutorHandle pending_ = 0;
    VelmarPlatform::Executor* loop_ = nullptr;
    std::optional<double> lastCapture_;
    std::size_t captures_ = 0;
    VelmarPlatform::Connection paneChanges_;
};

class ProjectOverflowRail : public QWidget {
public:
    using Statuses = std::map<std::string, VelmarCore::AgentStatus>;
    ProjectOverflowRail(VelmarCore::VelmarProject project, VelmarTerminal::TerminalWorkspaceController& terminals,
                        VelmarOnboarding::OnboardingModel& setup, Statuses statuses,
                        ProjectOverflowCard::EndSession endSession, QWidget* parent = nullptr);
    ~ProjectOverflowRail() override;
    void update(VelmarCore::VelmarProject project, Statuses statuses);
    // The cards made so far, in the list's order.
    std::vector<ProjectOverflowCard*> cards() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void centreCards();
    void scrollToSelection();
    // Starts the loops of the cards in view and stops the others'.
    void updateLoops();
    VelmarCore::AgentStatus statusOf(const VelmarTerminal::AgentTerminalPane& pane) const;

    VelmarCore::VelmarProject project_;
    VelmarTerminal::TerminalWorkspaceController& terminals_;
    VelmarOnboarding::OnboardingModel& setup_;
    Statuses statuses_;
    ProjectOverflowCard::EndSession endSession_;
    QLabel* count_;
    QScrollArea* scroll_;
    LazyStack* stack_;
    // The overflow panes by their list keys (the session identifiers).
    std::map<std::string, VelmarTerminal::AgentTerminalPane> panes_;
    int cardHeight_ = 0;  // a made card's, the estimate for those not made
    std::pair<int, int> margins_{-1, -1};  // the list's left and right
    QPointer<QWidget> anchor_;
    VelmarPlatform::Connection changes_;
};

}  // namespace Velmarix

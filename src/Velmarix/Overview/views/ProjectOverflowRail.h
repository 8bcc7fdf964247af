#pragma once
// The overflow rail of a project tab: one card per session beyond the six
// tiled panes, with a live thumbnail (taken at once and then every 3 s) that
// can be dragged onto a visible pane to swap the two, the agent's name with
// its menu (swap, open solo, end), and its state. The rail also holds the
// keyboard anchor through which the overflow selection keeps the focus.
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/VelmarProject.h"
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
    static constexpr int refreshMilliseconds = 3000;
    // Handed the project and the session as the card shows them when the
    // user ends it: the card is kept across changes of both.
    using EndSession = std::function<void(const VelmarCore::VelmarProject&, const VelmarCore::AgentSession&)>;

    ProjectOverflowCard(VelmarCore::VelmarProject project, VelmarTerminal::AgentTerminalPane pane,
                        VelmarTerminal::TerminalWorkspaceController& terminals, VelmarOnboarding::OnboardingModel& setup,
                        EndSession endSession, QWidget* parent = nullptr);
    const VelmarTerminal::AgentTerminalPane& pane() const { return pane_; }
    void update(VelmarCore::VelmarProject project, VelmarTerminal::AgentTerminalPane pane, VelmarCore::AgentStatus status);
    bool selected() const;
    std::vector<OverviewMenuEntry> actions() const;
    // Takes a new thumbnail now.
    void refreshThumbnail();
    PaneThumbnailView* thumbnail() const { return thumbnail_; }
    std::size_t captures() const { return captures_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void rebuildState();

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
    QTimer refresh_;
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
    std::vector<ProjectOverflowCard*> cards() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    void scrollToSelection();

    VelmarCore::VelmarProject project_;
    VelmarTerminal::TerminalWorkspaceController& terminals_;
    VelmarOnboarding::OnboardingModel& setup_;
    Statuses statuses_;
    ProjectOverflowCard::EndSession endSession_;
    QLabel* count_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    std::map<VelmarCore::UUID, ProjectOverflowCard*> cards_;
    QPointer<QWidget> anchor_;
    VelmarPlatform::Connection changes_;
};

}  // namespace Velmarix

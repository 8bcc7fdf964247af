#pragma once
// The terminal page of the main window: the project toolbar (or the solo
// toolbar) over the panes of the current tab, the waiting, failure and
// empty states, the overflow rail to the left of the tiled panes, and each
// pane's frame with its actions and its drop handler for reordering.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelmarPlatform/Signal.h"
#include "VelmarTerminal/AgentTerminalPane.h"
#include "Velmarix/MainWindowPages.h"

namespace Velmarix {

class ProjectOverflowRail;

// One pane: its name, state and actions over the pane's terminal.
class TerminalPaneFrame : public QWidget {
public:
    struct Actions {
        std::function<void()> openSolo, restart, endSession, moveEarlier, moveLater;
        std::optional<std::string> resourceDragPayload;
        std::function<bool(const std::string&)> dropResource;
    };
    TerminalPaneFrame(const VelmarCore::VelmarProject& project, VelmarTerminal::AgentTerminalPane pane,
                      VelmarCore::AgentStatus status, bool highlighted, Actions actions,
                      VelmarOnboarding::OnboardingModel& setup, QWidget* parent = nullptr);
    const VelmarTerminal::AgentTerminalPane& pane() const { return pane_; }
    const Actions& actions() const { return actions_; }
    bool highlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    VelmarTerminal::AgentTerminalPane pane_;
    Actions actions_;
    bool highlighted_;
    QColor color_;
};

class TerminalPage : public QWidget {
public:
    TerminalPage(MainWindowPageContext& context, QWidget* parent = nullptr);
    ~TerminalPage() override;

    std::vector<TerminalPaneFrame*> paneFrames() const;
    ProjectOverflowRail* rail() const { return rail_; }
    // The drop handler of the pane whose resource is `target`.
    bool dropResource(const std::string& text, const VelmarCore::UUID& target);
    void rebuildNow();

private:
    void scheduleRebuild();
    void rebuild();
    QWidget* makeProjectLayout(const VelmarCore::VelmarProject& project);
    QWidget* makeSoloToolbar(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session);
    TerminalPaneFrame* makePane(const VelmarTerminal::AgentTerminalPane& pane, const VelmarCore::VelmarProject& project);
    VelmarCore::AgentStatus status(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) const;

    MainWindowPageContext& context_;
    std::vector<VelmarPlatform::Connection> connections_;
    QWidget* body_ = nullptr;
    ProjectOverflowRail* rail_ = nullptr;
    bool pending_ = false;
};

}  // namespace Velmarix

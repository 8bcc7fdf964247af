#pragma once
// The terminal page of the main window: the project toolbar (or the solo
// toolbar) over the panes of the current tab, the waiting, failure and
// empty states, the overflow rail to the left of the tiled panes, and each
// pane's chrome with its actions and its drop handler for reordering.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelmarPlatform/Signal.h"
#include "VelmarTerminal/AgentTerminalPane.h"
#include "Velmarix/Shell/MainWindowPages.h"
#include "Velmarix/AgentPanes/views/AgentTerminalPaneView.h"
#include "Velmarix/Overview/views/OverviewControls.h"

namespace VelmarTerminal {
class ResizableTerminalLayout;
}

namespace Velmarix {

class FocusTerminalToolbar;
class ProjectOverflowRail;

// One pane's chrome around its terminal.
using TerminalPaneFrame = AgentTerminalPaneView;

class TerminalPage : public QWidget {
public:
    TerminalPage(MainWindowPageContext& context, QWidget* parent = nullptr);
    ~TerminalPage() override;

    std::vector<TerminalPaneFrame*> paneFrames() const;
    ProjectOverflowRail* rail() const { return rail_; }
    // The drop handler of the pane whose resource is `target`.
    bool dropResource(const std::string& text, const VelmarCore::UUID& target);
    void rebuildNow();
    // The root view replaced the page: it follows the model no more, so it
    // never takes back a pane container the next page holds (its deletion
    // would then leave the container without a parent, hidden).
    void retire();

private:
    // What decides the page's widgets; anything else is updated in place.
    struct Structure {
        std::optional<VelmarCore::VelmarProject> project;
        bool isProject = false;
        std::optional<VelmarCore::UUID> solo;
        std::vector<VelmarCore::UUID> panes, overflow, order;
        bool switching = false, failed = false, noPanes = false;
        // The panes' chrome looks its texts up as it is made.
        int language = 0;
        bool operator==(const Structure&) const = default;
    };
    Structure structure() const;
    // A pass is under way and the tab's panes are not all live yet.
    bool showsSwitching() const;
    void scheduleRebuild();
    void rebuild();
    void refreshInPlace();
    QWidget* makeProjectLayout(const VelmarCore::VelmarProject& project);
    FocusTerminalToolbar* makeSoloToolbar(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session);
    TerminalPaneFrame* makePane(const VelmarTerminal::AgentTerminalPane& pane, const VelmarCore::VelmarProject& project);
    VelmarCore::AgentStatus status(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session) const;

    MainWindowPageContext& context_;
    std::vector<VelmarPlatform::Connection> connections_;
    QWidget* body_ = nullptr;
    ProjectOverflowRail* rail_ = nullptr;
    QWidget* toolbar_ = nullptr;
    FocusTerminalToolbar* soloToolbar_ = nullptr;
    VelmarTerminal::ResizableTerminalLayout* tiles_ = nullptr;
    std::optional<Structure> built_;
    bool retired_ = false;
    DeferredRebuild rebuilds_{this, [this] { rebuild(); }};
};

}  // namespace Velmarix

#pragma once
// The bar above a project's panes: the project's name and the number of
// sessions in the tab, its tools, the applet, add and manage menus, the
// layout reset and the detach button; with button titles whenever they fit.
#include <QWidget>
#include <functional>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "Velmarix/Kit/views/TerminalTools.h"
#include "Velmarix/Overview/views/OverviewControls.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

class ProjectTerminalToolbar : public QWidget {
public:
    struct Callbacks {
        std::function<void()> edit;
        std::function<void()> remove;
        std::function<void()> appletSettings;
    };
    ProjectTerminalToolbar(VelmarCore::VelmarProject project, WorkspaceModel& workspace,
                           VelmarOnboarding::OnboardingModel& setup, Callbacks callbacks, QWidget* parent = nullptr);

    bool showsTitles() const { return showsTitles_; }
    std::vector<OverviewMenuEntry> addEntries() const;
    std::vector<OverviewMenuEntry> manageEntries() const;
    std::vector<OverviewMenuEntry> appletEntries() const;
    bool addEnabled() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QWidget* makeRow(bool titles);
    void place();

    VelmarCore::VelmarProject project_;
    WorkspaceModel& workspace_;
    VelmarOnboarding::OnboardingModel& setup_;
    Callbacks callbacks_;
    QWidget* row_ = nullptr;
    bool showsTitles_ = true;
    int titledWidth_ = 0;
};

}  // namespace Velmarix

/*
 * Declares a dialog that owns the state its form edits and borrows the setup and workspace, which
 * must outlive it. Two flags mark its progress: one limits seeding to the first show, the other
 * spans a running start.
 */
#pragma once
// The sheet that configures and starts one new agent in a project: the
// project's agent avatar and name, the configuration card and Cancel and
// Start. Driven from the keyboard; while a start runs it cannot be closed.
#include <QDialog>
#include <memory>

#include "VelmarCore/VelmarProject.h"
#include "Velmarix/AgentPanes/AgentConfigurationModel.h"
#include "Velmarix/AgentPanes/views/AgentConfigurationView.h"
#include "Velmarix/AgentPanes/views/CreationKeyboardNavigation.h"

class QPushButton;
class QProgressBar;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

class AgentCreationView : public QDialog {
public:
    AgentCreationView(VelmarCore::VelmarProject project, VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                      QWidget* parent = nullptr);
    ~AgentCreationView() override;

    AgentConfigurationModel& selection() { return *selection_; }
    CreationKeyboardNavigation& keyboard() { return *keyboard_; }
    AgentConfigurationView* form() const { return form_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* cancelButton() const { return cancel_; }
    // True from the moment start() has a configuration until the workspace calls back.
    bool starting() const { return starting_; }

    // Has no effect while a start is running or while the selection yields no configuration.
    void start();
    void reject() override;

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    VelmarCore::VelmarProject project_;
    VelmarOnboarding::OnboardingModel& setup_;
    WorkspaceModel& workspace_;
    std::unique_ptr<AgentConfigurationModel> selection_;
    std::unique_ptr<CreationKeyboardNavigation> keyboard_;
    AgentConfigurationView* form_ = nullptr;
    // Holds the form and the buttons, so disabling it locks them together and deleting it leaves
    // the other widget pointers here dangling.
    QWidget* content_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    bool starting_ = false;
    // Never reset, so showing the same sheet again does not seed over the user's choices.
    bool seeded_ = false;
    std::vector<VelmarPlatform::Connection> connections_;
};

QDialog* makeAgentCreationView(const VelmarCore::VelmarProject& project, VelmarOnboarding::OnboardingModel& setup,
                               WorkspaceModel& workspace, QWidget* parent);

}  // namespace Velmarix

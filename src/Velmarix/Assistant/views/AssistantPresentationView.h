#pragma once
// The sheet that switches a persona's running session between its terminal
// and the conversation view: it restarts the session in the other
// presentation, resuming the same conversation, and then shows it there.
// While the switch runs the sheet cannot be dismissed.
#include <QDialog>
#include <optional>
#include <string>

#include "VelmarPlatform/Signal.h"
#include "Velmarix/Workspace/WorkspaceRequests.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;

class AssistantPresentationView : public QDialog {
public:
    AssistantPresentationView(AssistantPresentationRequest request, WorkspaceModel& workspace,
                              VelmarOnboarding::OnboardingModel& setup, QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    const std::optional<std::string>& error() const { return error_; }

    // Refused while a switch runs.
    void reject() override;
    // "Switch & resume".
    void switchAndResume();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool german() const;
    void updateTexts();
    void setBusy(bool busy);
    void finish(bool restarted);

    AssistantPresentationRequest request_;
    WorkspaceModel& workspace_;
    VelmarOnboarding::OnboardingModel& setup_;
    bool busy_ = false;
    std::optional<std::string> error_;
    QLabel* title_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* actions_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
    VelmarPlatform::Connection languageConnection_;
};

}  // namespace Velmarix

#pragma once
// The Updates page: who this copy is, what the last check found, the check
// button and the daily-check switch. It keeps no state: every control shows
// the adapter's values and changes them only through its operations.
#include <QWidget>

#include <vector>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Updates/AppUpdates.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace Velmarix {

class UpdateSettingsView : public QWidget {
public:
    UpdateSettingsView(VelmarOnboarding::OnboardingModel& setup, VelmarUpdates::AppUpdates& updates, bool showsHeader,
                       QWidget* parent = nullptr);

    std::string statusText() const;

    QLabel* title() const { return title_; }
    QLabel* restartHint() const { return restartHint_; }
    QLabel* status() const { return status_; }
    QProgressBar* spinner() const { return spinner_; }
    QPushButton* checkButton() const { return check_; }
    QLabel* lastCheck() const { return lastCheck_; }
    QPushButton* releaseNotesLink() const { return notes_; }
    QLabel* errorLine() const { return error_; }
    QCheckBox* automaticSwitch() const { return automatic_; }
    QWidget* statusCard() const { return statusCard_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    VelmarOnboarding::OnboardingModel& setup_;
    VelmarUpdates::AppUpdates& updates_;
    bool showsHeader_;
    QLabel* title_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* restartHint_ = nullptr;
    QWidget* statusCard_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* build_ = nullptr;
    QLabel* channel_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* check_ = nullptr;
    QLabel* lastCheck_ = nullptr;
    QPushButton* notes_ = nullptr;
    QLabel* error_ = nullptr;
    QCheckBox* automatic_ = nullptr;
    QLabel* automaticHint_ = nullptr;
    QLabel* sessions_ = nullptr;
    std::vector<VelmarPlatform::Connection> connections_;
};

// The settings window's Updates page: the view, without its own header, in
// the shared settings container.
QWidget* makeUpdateSettingsPage(VelmarOnboarding::OnboardingModel& setup, VelmarUpdates::AppUpdates& updates,
                                QWidget* parent);

}  // namespace Velmarix

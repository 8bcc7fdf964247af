#pragma once
// One line about tool discovery, 22 points high: while a scan runs a small
// spinner and its progress, otherwise the summary its page gives and a
// button that scans again (disabled while a harness is being installed).
#include <QWidget>
#include <functional>

#include "VelmarPlatform/Signal.h"

class QAbstractButton;
class QLabel;
class QProgressBar;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class DiscoveryStatusRow : public QWidget {
public:
    DiscoveryStatusRow(VelmarOnboarding::OnboardingModel& model, std::function<QString()> summary,
                       QWidget* parent = nullptr);
    QAbstractButton* retryButton() const { return retry_; }
    QProgressBar* spinner() const { return spinner_; }
    QLabel* progressText() const { return progress_; }

private:
    void refresh();
    VelmarOnboarding::OnboardingModel& model_;
    std::function<QString()> summary_;
    QProgressBar* spinner_;
    QLabel* progress_;
    QLabel* text_;
    QAbstractButton* retry_;
    VelmarPlatform::Connection connection_;
};

}  // namespace Velmarix

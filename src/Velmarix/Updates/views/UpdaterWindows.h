#pragma once
// The update framework's own windows: checking (with Cancel), a newer
// version found, up to date, and the error. They only tell: installing
// stays with the user, done the way this copy was installed.
#include <QPointer>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarUpdates/FeedUpdater.h"

class QDialog;
class QPushButton;

namespace Velmarix {

class UpdaterWindows final : public VelmarUpdates::UpdaterUserInterface {
public:
    explicit UpdaterWindows(VelmarOnboarding::OnboardingModel& setup) : setup_(setup) {}
    ~UpdaterWindows() override;

    void showChecking(std::function<void()> cancel) override;
    void closeChecking() override;
    void showFound(const FoundUpdate& found, std::function<void()> releaseNotes, std::function<void()> later) override;
    void showNoUpdate(bool compatible) override;
    void showError(const std::string& message) override;

    // The window shown now, if any (for tests).
    QDialog* current() const { return current_; }
    QDialog* checking() const { return checking_; }

private:
    QDialog* make(const char* name, const std::string& text, const std::string& detail = {});
    QPushButton* addButton(QDialog* dialog, const char* name, const std::string& key, std::function<void()> action,
                           bool closes);

    VelmarOnboarding::OnboardingModel& setup_;
    QPointer<QDialog> checking_;
    QPointer<QDialog> current_;
};

}  // namespace Velmarix

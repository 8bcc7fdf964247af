#pragma once
// The notifications page: the two switches of the desktop notifications
// for agent events, what the desktop's notification service allows, and the
// way to the desktop's own notification settings. Every value shown is the
// service's; the page keeps none of its own and redraws when it changes.
#include <QWidget>
#include <memory>

#include "Velmarix/Kit/views/DesktopSettingsOpener.h"
#include "VelmarNotifications/DesktopAgentNotifications.h"
#include "VelmarPlatform/Signal.h"

class QAbstractButton;
class QLabel;
class QProgressBar;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class SwitchToggle;
class SymbolView;

class SystemNotificationSettingsView : public QWidget {
public:
    SystemNotificationSettingsView(VelmarOnboarding::OnboardingModel& setup,
                                   std::shared_ptr<VelmarNotifications::DesktopAgentNotifications> notifications,
                                   bool showsHeader,
                                   std::shared_ptr<DesktopSettingsOpener> opener = std::make_shared<DesktopSettingsOpener>(),
                                   QWidget* parent = nullptr);
    ~SystemNotificationSettingsView() override;

    // The state line's text key and symbol for a permission.
    static const char* stateKey(VelmarNotifications::NotificationPermission permission);
    static const char* stateSymbol(VelmarNotifications::NotificationPermission permission);

    SwitchToggle* enabledSwitch() const { return enabled_; }
    SwitchToggle* soundSwitch() const { return sound_; }
    QLabel* stateLine() const { return state_; }
    SymbolView* stateSymbolView() const { return symbol_; }
    // Present only while the permission is not determined.
    QAbstractButton* allowButton() const { return allow_; }
    QProgressBar* progress() const { return progress_; }
    QAbstractButton* openSettingsButton() const { return openSettings_; }
    QLabel* errorLine() const { return error_; }
    QLabel* title() const { return title_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void refresh();
    void reread();

    VelmarOnboarding::OnboardingModel& setup_;
    std::shared_ptr<VelmarNotifications::DesktopAgentNotifications> notifications_;
    std::shared_ptr<DesktopSettingsOpener> opener_;
    QLabel* title_ = nullptr;
    SwitchToggle* enabled_ = nullptr;
    SwitchToggle* sound_ = nullptr;
    QLabel* state_ = nullptr;
    SymbolView* symbol_ = nullptr;
    QAbstractButton* allow_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QAbstractButton* openSettings_ = nullptr;
    QLabel* error_ = nullptr;
    VelmarPlatform::Connection changed_;
};

}  // namespace Velmarix

#pragma once
// The audio page: whether voice tools may use the microphone, a request
// where the system would ask, and the desktop's sound settings where it
// refused. Its texts are its own English and German pairs.
#include <memory>

#include "Velmarix/Kit/MicrophonePermission.h"
#include "Velmarix/Kit/views/DesktopSettingsOpener.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "VelmarPlatform/Signal.h"

class QAbstractButton;
class QLabel;

namespace Velmarix {

class MicrophoneSettingsView : public SettingsCard {
public:
    // `activated` fires when the application becomes active; the status is reread then.
    MicrophoneSettingsView(bool german, std::shared_ptr<MicrophonePermission> permission,
                           VelmarPlatform::Signal<>& activated,
                           std::shared_ptr<DesktopSettingsOpener> opener = std::make_shared<DesktopSettingsOpener>(),
                           QWidget* parent = nullptr);

    MicrophoneStatus status() const { return status_; }
    bool requesting() const { return requesting_; }
    QLabel* stateLine() const { return state_; }
    // The request or open-settings button shown now; none for `authorized`.
    QAbstractButton* button() const { return button_; }
    static QString statusLabel(MicrophoneStatus status, bool german);

private:
    void refresh();
    bool german_;
    std::shared_ptr<MicrophonePermission> permission_;
    std::shared_ptr<DesktopSettingsOpener> opener_;
    MicrophoneStatus status_;
    bool requesting_ = false;
    QLabel* state_ = nullptr;
    QWidget* buttonHost_ = nullptr;
    QAbstractButton* button_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    VelmarPlatform::Connection activation_;
};

}  // namespace Velmarix

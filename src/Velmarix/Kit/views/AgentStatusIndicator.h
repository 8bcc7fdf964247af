#pragma once
// The one presentation of an agent's status: a symbol and the status word in
// the status's colour, with the hook hint as tooltip.
#include <QLabel>

#include "VelmarCore/AgentStatus.h"
#include "VelmarPlatform/Signal.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class AgentStatusIndicator : public QLabel {
public:
    // Follows the interface language on its own.
    AgentStatusIndicator(VelmarCore::AgentStatus status, VelmarOnboarding::OnboardingModel& setup,
                         QWidget* parent = nullptr);
    VelmarCore::AgentStatus status() const { return status_; }
    // In place: the same label shows the new status.
    void setStatus(VelmarCore::AgentStatus status);
    static QColor color(VelmarCore::AgentStatus status);

private:
    void present(VelmarCore::AgentStatus status);

    VelmarCore::AgentStatus status_;
    const VelmarOnboarding::OnboardingModel& setup_;
    VelmarPlatform::Connection language_;
};

}  // namespace Velmarix

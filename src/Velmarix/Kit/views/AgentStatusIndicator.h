#pragma once
// The one presentation of an agent's status: a symbol and the status word in
// the status's colour, with the hook hint as tooltip.
#include <QLabel>

#include "VelmarCore/AgentStatus.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class AgentStatusIndicator : public QLabel {
public:
    AgentStatusIndicator(VelmarCore::AgentStatus status, const VelmarOnboarding::OnboardingModel& setup,
                         QWidget* parent = nullptr);
    VelmarCore::AgentStatus status() const { return status_; }
    static QColor color(VelmarCore::AgentStatus status);

private:
    VelmarCore::AgentStatus status_;
};

}  // namespace Velmarix

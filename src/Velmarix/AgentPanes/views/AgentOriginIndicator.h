#pragma once
// The mark of a session another agent started through the control plane,
// naming the persona behind it; nothing for any other session.
#include <QLabel>

#include "VelmarCore/AgentSession.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

// None for a session without provenance, so it takes no room.
QLabel* makeAgentOriginIndicator(const VelmarCore::AgentSession& session, const VelmarOnboarding::OnboardingModel& setup,
                                 QWidget* parent = nullptr);

}  // namespace Velmarix

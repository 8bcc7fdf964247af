#include "Velmarix/Notifications/views/NotificationViews.h"

namespace Velmarix {

QWidget* makeNotificationSidebar(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) { return nullptr; }

}  // namespace Velmarix

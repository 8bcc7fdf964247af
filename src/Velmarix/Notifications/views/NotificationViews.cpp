/*
 * Builds the notification sidebar and gives its callbacks a weak reference to the workspace model,
 * so a pending callback never keeps the model alive.
 */
#include "Velmarix/Notifications/views/NotificationViews.h"

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Notifications/views/NotificationSidebar.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

QWidget* makeNotificationSidebar(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    std::weak_ptr<WorkspaceModel> weak = workspace.weak_from_this();
    return new NotificationSidebar(
        workspace.overview().toasts(), setup,
        [weak](const VelmarNotifications::AgentToast& toast) {
            if (auto model = weak.lock()) model->activate(toast);
        },
        [weak](const VelmarNotifications::AgentToast& toast, const VelmarQuestions::Answers& choices,
               std::function<void(bool)> done) {
            // An answer can arrive after the model is gone; done(false) still tells the caller
            // that it did not go through.
            if (auto model = weak.lock()) model->answer(toast, choices, std::move(done));
            else done(false);
        },
        workspace.notificationKeyboard(), parent);
}

}  // namespace Velmarix

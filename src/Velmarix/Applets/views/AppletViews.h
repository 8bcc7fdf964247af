#pragma once
// The applets tab's page and the application's presenters of the applet
// model's questions: the close and quit alerts as application-modal message
// boxes, the secret dialog, and web views over Qt WebEngine.
#include <filesystem>
#include <optional>
#include <string>

class QWidget;

namespace VelmarWebView {
class WebView;
}
namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;
class AppletWorkspaceModel;
struct AppletAlert;
struct SecretDialogRequest;

QWidget* makeAppletWorkspaceView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

// Runs the alert application-modally; 1000 for its first button, 1001 for the second.
int runAppletAlert(const AppletAlert& alert);
// Shows the secret dialog over the applet's window, else the key window.
std::optional<std::string> presentAppletSecret(const SecretDialogRequest& request, const std::string& language,
                                               const std::optional<std::filesystem::path>& logo,
                                               VelmarWebView::WebView* anchor);
// Installs the Qt web views, the alerts and the secret dialog on the model,
// and on its service the consent prompt, link opener, file panels and
// sign-in window where the service has none; they stay for its whole life.
void installAppletPresenters(AppletWorkspaceModel& model);

}  // namespace Velmarix

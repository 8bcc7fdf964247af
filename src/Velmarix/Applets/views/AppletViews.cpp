/*
 * Connects the applet model and its service to their Qt dialogs, web views and sign-in.
 * makeAppletWorkspaceView() calls installAppletPresenters() and then builds the page; apart from
 * the web view factory, the installer fills only places that are still empty, so it can run again
 * for each page. The presenters are function-local statics handed out as plain pointers and shared
 * by all models, while the alert and secret functions build a fresh dialog for each call.
 */
#include "Velmarix/Applets/views/AppletViews.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "VelmarWebView/QtWebView.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Applets/views/AppletSignInWindow.h"
#include "Velmarix/Applets/views/AppletWorkspaceViews.h"
#include "Velmarix/Applets/views/QtAppletConsent.h"
#include "Velmarix/Applets/views/QtAppletFilePanels.h"
#include "Velmarix/Applets/views/SecretDialog.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

// Blocks until the user answers. The result is appletAlertFirstButton plus the button's index in
// alert.buttons, so with a first value of 1000 the third button gives 1002.
int runAppletAlert(const AppletAlert& alert) {
    QMessageBox box(QMessageBox::Warning, QString(), QString(), QMessageBox::NoButton, QApplication::activeWindow());
    setPlainWindowTitle(&box, QString::fromStdString(alert.title));
    setPlainMessageText(&box, QString::fromStdString(alert.title));
    box.setWindowModality(Qt::ApplicationModal);
    box.setObjectName(QStringLiteral("applet-alert"));
    setPlainInformativeText(&box, QString::fromStdString(alert.message));
    std::vector<QAbstractButton*> buttons;
    // One role for all, so the buttons keep the order they are given in.
    for (const auto& title : alert.buttons)
        buttons.push_back(box.addButton(buttonText(QString::fromStdString(title)), QMessageBox::ActionRole));
    if (!buttons.empty()) {
        // The first button answers Return, Escape and the closing of the box alike, so callers
        // should put the choice that suits a dismissed alert first.
        box.setDefaultButton(static_cast<QPushButton*>(buttons[0]));
        box.setEscapeButton(buttons[0]);
    }
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return appletAlertFirstButton + static_cast<int>(i);
    // Also the result when the alert lists no buttons and Qt supplies its own OK.
    return appletAlertFirstButton;
}

std::optional<std::string> presentAppletSecret(const SecretDialogRequest& request, const std::string& language,
                                               const std::optional<std::filesystem::path>& logo,
                                               VelmarWebView::WebView* anchor) {
    QWidget* parent = nullptr;
    // A null anchor, or a view that is not a Qt one, fails the cast and leaves the active window
    // as the parent.
    if (auto* view = dynamic_cast<VelmarWebView::QtWebView*>(anchor); view && view->widget())
        parent = view->widget()->window();
    if (!parent) parent = QApplication::activeWindow();
    SecretDialogController controller(request, language, logo);
    return controller.run(parent);
}

void installAppletPresenters(AppletWorkspaceModel& model) {
    static VelmarWebView::QtWebViewFactory views;
    // Set every time, unlike the presenters below, which leave an existing one in place.
    model.setViews(&views);
    if (!model.runAlert) model.runAlert = runAppletAlert;
    if (!model.presentSecret) model.presentSecret = presentAppletSecret;
    // The service may have no applets part; the model's own presenters are set by then and the
    // rest is skipped.
    auto service = model.service().applets;
    if (!service) return;
    static QtAppletWebAuthentication signIn;
    if (!service->webAuthentication) service->webAuthentication = &signIn;
    // The service's questions and panels are the application's, for the
    // service's whole life: a running applet outlives the page that showed
    // it, and enabling is asked from the settings page as well. The dialogs
    // are application-modal and need no window of a page.
    static QtAppletConsentPresenter consent;
    static QtAppletURLOpener opener;
    static QtAppletFilePanels panels;
    if (!service->consentPresenter) service->consentPresenter = &consent;
    if (!service->urlOpener) service->urlOpener = &opener;
    if (!service->filePanels) service->filePanels = &panels;
    // The sign-in window stands over the open applet's window.
    if (!service->presentationAnchor)
        service->presentationAnchor = [applets = &model]() -> VelmarApplets::AppletPresentationAnchor {
            const auto& runtime = applets->runtime();
            auto* view = runtime ? dynamic_cast<VelmarWebView::QtWebView*>(runtime->web()) : nullptr;
            QWidget* window = view && view->widget() ? view->widget()->window() : QApplication::activeWindow();
            // QtAppletWebAuthentication::start() casts this back to QWidget*, so it must point to
            // a QWidget or be null.
            return reinterpret_cast<VelmarApplets::AppletPresentationAnchor>(window);
        };
}

QWidget* makeAppletWorkspaceView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    auto& applets = workspace.applets();
    // Comes before the page is built, because the page's constructor already creates a running
    // view if the model has a runtime.
    installAppletPresenters(applets);
    return new AppletWorkspaceView(applets, setup, parent);
}

}  // namespace Velmarix

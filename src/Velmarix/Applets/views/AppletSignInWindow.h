#pragma once
// The OAuth sign-in window: a web view on an off-the-record profile of its
// own, never the applet's, without the bridge, that shows the current host
// in a read-only line, refuses certificate errors and opens no other window.
// A main-frame navigation to the callback scheme ends the sign-in with its
// URL and is not loaded; closing the window cancels.
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

#include "VelmarApplets/AppletOAuth.h"

class QLineEdit;

namespace VelmarWebView {
class QtWebView;
}

namespace Velmarix {

class AppletSignInWindow : public QWidget {
public:
    AppletSignInWindow(const std::string& url, std::string callbackScheme, QWidget* anchor,
                       VelmarApplets::AppletWebAuthentication::Completion completion);
    ~AppletSignInWindow() override;

    // Ends the sign-in as cancelled and closes the window.
    void cancel();
    QLineEdit* hostLine() const { return host_; }
    VelmarWebView::QtWebView* view() const { return view_.get(); }
    bool finished() const { return !completion_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void finish(std::expected<std::string, VelmarApplets::AppletError> result);

    std::string callbackScheme_;
    VelmarApplets::AppletWebAuthentication::Completion completion_;
    QLineEdit* host_ = nullptr;
    std::unique_ptr<VelmarWebView::QtWebView> view_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class QtAppletWebAuthentication final : public VelmarApplets::AppletWebAuthentication {
public:
    std::unique_ptr<VelmarApplets::AppletWebAuthenticationSession> start(
        const std::string& url, const std::string& callbackScheme, VelmarApplets::AppletPresentationAnchor anchor,
        Completion completion) override;
    // The window of the sign-in running now, for tests; null without one.
    AppletSignInWindow* window() const { return window_.data(); }

private:
    QPointer<AppletSignInWindow> window_;
};

}  // namespace Velmarix

#pragma once
// The OAuth sign-in window: a web view on an off-the-record profile of its
// own, never the applet's, without the bridge, that shows the current host
// in a read-only line, refuses certificate errors and opens no other window.
// A main-frame navigation to the callback scheme ends the sign-in with its
// URL and is not loaded; closing the window cancels.
//
// The window runs in a process of its own, `velmarix-sign-in`: the
// application's engine reaches no network at all, and the sign-in must load
// the provider's real pages. The process says how the sign-in ended in one
// JSON line on its standard output, and ends it as cancelled when its
// standard input closes.
#include <QPointer>
#include <QWidget>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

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

// The error of a sign-in the user cancelled (closing the window, too).
extern const char* const signInCancelledText;

// The sign-in process's line: {"callback": url} or {"cancelled": true}.
std::string signInReport(const std::expected<std::string, VelmarApplets::AppletError>& outcome);
// The application's reading of that line; anything else is a failed sign-in.
std::expected<std::string, VelmarApplets::AppletError> readSignInReport(std::string_view line);

class SignInProcess;

// Starts the sign-in process for each sign-in.
class QtAppletWebAuthentication final : public VelmarApplets::AppletWebAuthentication {
public:
    // `program`: the sign-in program; empty: `velmarix-sign-in` beside this program.
    explicit QtAppletWebAuthentication(std::string program = {});
    std::unique_ptr<VelmarApplets::AppletWebAuthenticationSession> start(
        const std::string& url, const std::string& callbackScheme, VelmarApplets::AppletPresentationAnchor anchor,
        Completion completion) override;
    // The process of the sign-in started last while it runs, for tests; 0 without one.
    long long runningProcess() const;

private:
    std::string program_;
    QPointer<SignInProcess> last_;
};

}  // namespace Velmarix

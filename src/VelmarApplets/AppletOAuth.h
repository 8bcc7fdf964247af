#pragma once
// OAuth sign-in of an applet: the service opens the authorization URL in a
// web-authentication session (a sign-in window that shares nothing with the
// user's browser), waits for the redirect to the applet's callback scheme
// and hands the callback URL back. The window is the application's; the
// library sees it through `AppletWebAuthentication`.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "VelmarApplets/AppletError.h"
#include "VelmarPlatform/Executor.h"

namespace VelmarApplets {

// The window a sign-in is shown over, as the application names it; 0: none.
using AppletPresentationAnchor = std::uintptr_t;

// One running sign-in of the platform side.
class AppletWebAuthenticationSession {
public:
    virtual ~AppletWebAuthenticationSession() = default;
    virtual void cancel() = 0;
};

class AppletWebAuthentication {
public:
    // The callback URL, or the error (a cancelled window: "The sign-in was cancelled.").
    using Completion = std::function<void(std::expected<std::string, AppletError>)>;
    virtual ~AppletWebAuthentication() = default;
    // Shows an ephemeral sign-in for `url`, ending at a redirect to
    // `callbackScheme`; nothing when it could not start. The completion
    // answers on the main thread, once.
    virtual std::unique_ptr<AppletWebAuthenticationSession> start(const std::string& url,
                                                                  const std::string& callbackScheme,
                                                                  AppletPresentationAnchor anchor,
                                                                  Completion completion) = 0;
};

// The sign-in an installation has running. Main thread only.
class AppletOAuthSession : public std::enable_shared_from_this<AppletOAuthSession> {
public:
    using Continuation = std::function<void(std::expected<std::string, AppletError>)>;

    // Starts the session; `continuation` receives the callback URL or the
    // error exactly once.
    void authorize(const std::string& url, const std::string& scheme, AppletWebAuthentication* authentication,
                   AppletPresentationAnchor anchor, VelmarPlatform::Executor& executor, Continuation continuation);
    // Resumes the waiting call once; later calls do nothing.
    void finish(std::expected<std::string, AppletError> result);
    // Cancels the platform's session, if one runs.
    void cancelSession();

    bool waiting() const { return static_cast<bool>(continuation_); }

private:
    std::unique_ptr<AppletWebAuthenticationSession> session_;
    Continuation continuation_;
};

// The parameter checks of "oauth.authorize" that need no service.
bool isCallbackScheme(std::string_view scheme);
// The scheme of a URL's text ("myapp" of "myapp://done?code=1"), or empty.
std::string schemeOf(std::string_view url);

}  // namespace VelmarApplets

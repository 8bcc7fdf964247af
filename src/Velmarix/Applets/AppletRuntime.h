#pragma once
// One open applet: its web view on the port, served by the asset loader
// under a host of its own, the message bridge that turns the page's calls
// into jobs, and the state the views and the workspace model read. Runs on
// the main thread; free of Qt so that the model's tests drive it over the
// fake port.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmarApplets/AppletRegistry.h"
#include "VelmarApplets/AppletService.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarWebView/WebView.h"

namespace Velmarix {

// The text-hook queue that extends the runtime: told when the page listens,
// when a new document starts and when everything stops.
class AppletRuntimeTextHooks {
public:
    virtual ~AppletRuntimeTextHooks() = default;
    virtual void listen(bool ready) = 0;
    virtual void navigationStarted() = 0;
    virtual void cancel() = 0;
    // The action that opened the applet, for the context.
    virtual std::optional<nlohmann::json> initialAction() const = 0;
};

// The approved project scripts of the launch action that opened the applet.
class AppletRuntimeScripts {
public:
    virtual ~AppletRuntimeScripts() = default;
    // Ids of the manifest's scripts the launch action approved, in manifest order.
    virtual std::vector<std::string> approved() const = 0;
    // Checks the approval again and runs the script; the answer is the
    // result object or the refusal's message.
    virtual void run(const std::string& id, std::function<void(std::expected<nlohmann::json, std::string>)> done) = 0;
    virtual void cancel() = 0;
};

struct AppletRuntimeOptions {
    VelmarApplets::AppletInstallation installation;
    std::shared_ptr<VelmarApplets::AppletService> service;
    nlohmann::json parameters = nlohmann::json::object();
    std::optional<std::map<std::string, std::string>> project;
    bool restored = false;
    std::string language = "en";
    std::optional<VelmarCore::UUID> launchActionID;
    VelmarWebView::WebViewFactory* views = nullptr;  // required
    VelmarPlatform::Executor* executor = nullptr;    // the main thread's; required
};

class AppletRuntime : public std::enable_shared_from_this<AppletRuntime> {
public:
    static std::shared_ptr<AppletRuntime> make(AppletRuntimeOptions options);
    ~AppletRuntime();
    AppletRuntime(const AppletRuntime&) = delete;
    AppletRuntime& operator=(const AppletRuntime&) = delete;

    const VelmarApplets::AppletInstallation& installation() const { return options_.installation; }
    const std::optional<std::map<std::string, std::string>>& projectContext() const { return options_.project; }
    const std::optional<VelmarCore::UUID>& launchActionID() const { return options_.launchActionID; }
    bool restored() const { return options_.restored; }
    const std::string& host() const { return host_; }
    const std::string& theme() const { return theme_; }
    const std::string& language() const { return language_; }

    // Published state; `changed` fires when any of it changed.
    bool ready() const { return ready_; }
    bool busy() const { return reportedBusy_ || !nativeOperations_.empty(); }
    bool dirty() const { return dirty_; }
    const std::optional<std::string>& error() const { return error_; }
    void setError(std::optional<std::string> error);
    VelmarPlatform::Signal<> changed;

    bool stopped() const { return stopped_; }
    bool acceptingWork() const { return acceptingWork_; }
    void setAcceptingWork(bool accepting) { acceptingWork_ = accepting; }
    bool scriptAccessRevoked() const { return scriptAccessRevoked_; }
    void setScriptAccessRevoked(bool revoked) { scriptAccessRevoked_ = revoked; }
    const VelmarCore::UUID& documentGeneration() const { return generation_; }
    std::size_t jobsInFlight() const { return jobs_.size(); }

    std::unique_ptr<AppletRuntimeTextHooks> textHooks;
    std::unique_ptr<AppletRuntimeScripts> scripts;

    // The web view, made and loading on first use.
    VelmarWebView::WebView* makeView();
    VelmarWebView::WebView* web() const { return web_.get(); }

    // One message of the page, with the main frame's URL when it came.
    void receive(const nlohmann::json& message, const std::string& pageURL);
    void reply(const std::string& id, const nlohmann::json& result, const std::optional<std::string>& error);
    void setTheme(const std::string& theme);
    void setLanguage(const std::string& language);
    // Stops taking new work and asks the page to save; `done` gets true
    // when the applet may be closed.
    void flush(std::function<void(bool)> done);
    void resume();
    void stop();
    // Hands a text-hook action to the page; `done` gets whether it took it
    // (only the boolean true of the page accepts).
    void callTextHook(const nlohmann::json& action, std::function<void(bool)> done);

    // German when the first non-empty piece of the language, split at "-", is "de".
    static bool german(const std::string& language);
    std::string text(const std::string& english, const std::string& german) const;
    // "dark" when the window colour's lightness is below one half.
    static std::string themeForWindowColor(double red, double green, double blue);

    // The URL of a package page under a host of the private scheme.
    static std::string pageURL(const std::string& host, const std::string& path);
    // Whether a URL lies under that host, and (when a path is given) is that page.
    static bool onHost(const std::string& url, const std::string& host, const std::optional<std::string>& path = std::nullopt);

    static constexpr std::size_t maximumCallsInFlight = 256;
    static constexpr double closeTimeout = 5;

private:
    explicit AppletRuntime(AppletRuntimeOptions options);
    struct Job {
        VelmarCore::UUID generation;
        bool cancelled = false;
    };
    void startJob(const std::string& id, const std::string& method, const nlohmann::json& params);
    void finishJob(const std::string& id, const std::shared_ptr<Job>& job,
                   std::expected<nlohmann::json, std::string> outcome);
    std::expected<nlohmann::json, std::string> own(const std::string& id, const std::string& method,
                                                   const nlohmann::json& params, const std::shared_ptr<Job>& job,
                                                   bool& pending);
    nlohmann::json context();
    void navigationStarted();
    void contentProcessEnded();
    void loadFailed(const VelmarWebView::LoadError& error);
    void completeBarriers(bool value);
    void cancelJobs();
    void cancelScript();
    void notify();

    AppletRuntimeOptions options_;
    std::string host_;
    bool ready_ = false;
    bool reportedBusy_ = false;
    std::set<std::string> nativeOperations_;
    bool dirty_ = false;
    std::optional<std::string> error_;
    std::unique_ptr<VelmarWebView::WebView> web_;
    std::map<std::string, std::shared_ptr<Job>> jobs_;
    std::map<std::string, std::function<void(bool)>> barriers_;
    bool stopped_ = false;
    VelmarCore::UUID generation_;
    bool acceptingWork_ = true;
    bool scriptAccessRevoked_ = false;
    bool scriptRunning_ = false;
    std::string theme_ = "dark";
    std::string language_;
};

}  // namespace Velmarix

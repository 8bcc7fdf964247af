#pragma once
// The applets tab's model: owner of the applet service and of the one applet
// that is open. Every open, start, close and text-hook delivery goes through
// it, so at most one applet runs and the latest launch request wins. Runs on
// the main thread and is free of Qt: the alerts and the secret dialog are
// presenters the views install.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarApplets/AppletService.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarWebView/WebView.h"
#include "Velmarix/Applets/AppletLaunchAction.h"
#include "Velmarix/Applets/AppletProjectScripts.h"
#include "Velmarix/Applets/AppletRuntime.h"
#include "Velmarix/Applets/AppletWorkspaceFiles.h"
#include "Velmarix/Applets/SecretDialogRules.h"

namespace Velmarix {

struct AppletService {
    std::filesystem::path root;
    // The running service; absent in models made without a main-thread executor.
    std::shared_ptr<VelmarApplets::AppletService> applets;
    static std::filesystem::path defaultRoot() { return VelmarPlatform::applicationSupportDirectory() / "Applets"; }
    std::filesystem::path packagesDirectory() const { return applets ? applets->packagesDirectory() : root / "packages"; }
};

// A question with two buttons; the answer is 1000 for the first, 1001 for the second.
struct AppletAlert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
};
inline constexpr int appletAlertFirstButton = 1000;
inline constexpr int appletAlertSecondButton = 1001;

struct AppletWorkspaceOptions {
    // The service to own; without one, a service on `root` (the default root when absent).
    std::shared_ptr<VelmarApplets::AppletService> service;
    std::optional<std::filesystem::path> root;
    // Without one, the stored "app.language", else "en".
    std::optional<std::string> language;
    VelmarPlatform::Executor* main = nullptr;      // without it the model has no service and opens nothing
    VelmarWebView::WebViewFactory* views = nullptr;  // the runtimes' web views
    std::optional<std::string> askPassProgram;
    VelmarPlatform::WallClock clock;
    AppletProjectScriptLimits scriptLimits;
};

class AppletWorkspaceModel {
public:
    explicit AppletWorkspaceModel(std::optional<std::filesystem::path> root = std::nullopt,
                                  VelmarPlatform::Executor* main = nullptr,
                                  std::optional<std::string> askPassProgram = std::nullopt);
    explicit AppletWorkspaceModel(AppletWorkspaceOptions options);
    virtual ~AppletWorkspaceModel();
    AppletWorkspaceModel(const AppletWorkspaceModel&) = delete;
    AppletWorkspaceModel& operator=(const AppletWorkspaceModel&) = delete;

    const AppletService& service() const { return service_; }
    // Sets the web-view factory of the runtimes opened from now on.
    void setViews(VelmarWebView::WebViewFactory* views) { options_.views = views; }
    VelmarWebView::WebViewFactory* views() const { return options_.views; }
    VelmarPlatform::Executor* executor() const { return options_.main; }

    // Fires after any published property changed (runtime, actions, query,
    // closing, error, the service's state).
    VelmarPlatform::Signal<> changed;

    // The installed applets whose switch is on, in the service's order.
    std::vector<VelmarApplets::AppletInstallation> enabled() const;
    std::vector<VelmarApplets::AppletInstallation> enabledInstallations() const { return enabled(); }
    // `enabled`, narrowed by `query` to the applets whose name and description contain it.
    std::vector<VelmarApplets::AppletInstallation> filtered() const;
    const std::string& query() const { return query_; }
    void setQuery(std::string query);
    const std::shared_ptr<AppletRuntime>& runtime() const { return runtime_; }
    bool closing() const { return closing_; }
    const std::vector<AppletLaunchAction>& actions() const { return actions_; }
    std::uint64_t revision() const { return revision_; }

    // The interface language ("de", "en"); German texts for "de" and "de-…".
    std::string language;
    const std::string& text(const std::string& english, const std::string& german) const;
    // The last message for the user; the views show it and clear it.
    std::optional<std::string> error;
    void setError(std::optional<std::string> message);

    std::function<void(bool)> onAvailabilityChange;
    // Presents the close question instead of the application-modal alert.
    std::function<int(const AppletAlert&)> confirmClose;
    // The application-modal alert; without one every question is answered
    // with its first button ("Wait").
    std::function<int(const AppletAlert&)> runAlert;
    // Off for a quit that no one may be there to answer (SIGTERM, SIGINT):
    // after the close barrier the open applet is left as with "Quit anyway".
    bool askBeforeQuit = true;
    // The secure entry dialog; its anchor is the open applet's web view, if any.
    std::function<std::optional<std::string>(const SecretDialogRequest&, const std::string& language,
                                             const std::optional<std::filesystem::path>& logo,
                                             VelmarWebView::WebView* anchor)>
        presentSecret;
    // The service's secret-entry callback: shows the dialog for `prompt`.
    std::optional<std::string> secretEntry(const SecretDialogRequest& prompt);

    bool isAvailable(const AppletLaunchAction& action) const;
    std::vector<AppletLaunchAction> actions(const VelmarCore::VelmarProject& project) const;
    // Both answer whether the list was written.
    bool saveAction(const AppletLaunchAction& action);
    bool deleteAction(const VelmarCore::UUID& id);

    void appear();
    void checkCatalog(bool force);
    std::optional<double> lastCatalogCheck() const { return lastCatalogCheck_; }

    // Opens an applet from the launcher; `parameters` is an object of plain values.
    void start(const VelmarApplets::AppletInstallation& installation, const nlohmann::json& parameters,
               const std::optional<VelmarCore::VelmarProject>& project, std::function<void()> done = {});
    // Runs a saved launch action.
    void start(const AppletLaunchAction& action, const VelmarCore::VelmarProject& project,
               std::function<void()> done = {});
    // Hands matched text to an applet's declared action, opening the applet
    // when needed; `done` answers whether the applet took it.
    virtual void invokeTextHook(const VelmarCore::UUID& installationID, const std::string& actionID,
                                const std::string& matchedText, const std::map<std::string, std::string>& parameters,
                                const std::optional<VelmarCore::VelmarProject>& project,
                                std::function<void(bool)> done);
    // Closes the open applet; without force it asks the page to save and may
    // ask the user. `done` gets true when no applet is open afterwards.
    virtual void close(bool force, std::function<void(bool)> done);
    void forceClose();
    // False when the open applet is busy or could not save and the user chose to wait.
    virtual void flushBeforeQuit(std::function<void(bool)> done);
    virtual void resumeAfterCancelledQuit();
    void setEnabled(const VelmarApplets::AppletInstallation& installation, bool enabled,
                    std::function<void()> done = {});
    void remove(const VelmarApplets::AppletInstallation& installation, bool deleteData,
                std::function<void()> done = {});

    // What text hooks read of the applet service: every installed applet and
    // the hooks they registered, of every installed applet or of the enabled ones only.
    virtual std::vector<VelmarApplets::AppletInstallation> installations() const;
    using HookRegistrations = std::map<VelmarCore::UUID, std::vector<VelmarApplets::AppletHookRegistration>>;
    virtual HookRegistrations textHookRegistrations(bool includeDisabled) const;
    // Called after the service refreshed its installations and after an
    // applet replaced its hooks; replaces any callback set before.
    virtual void setOnTextHooksChanged(std::function<void()> callback);

protected:
    bool declares(const VelmarCore::UUID& installationID, const std::string& actionID,
                  const std::map<std::string, std::string>& parameters) const;

private:
    void open(const VelmarApplets::AppletInstallation& installation, const nlohmann::json& parameters,
              const std::optional<VelmarCore::VelmarProject>& project, bool restored,
              const std::optional<VelmarCore::UUID>& launchActionID, std::vector<AppletProjectScriptGrant> grants);
    void persistOpen(const std::optional<VelmarCore::UUID>& installationID);
    bool saveActions(std::vector<AppletLaunchAction> list);
    std::optional<VelmarApplets::AppletInstallation> enabledInstallation(const VelmarCore::UUID& id) const;
    // Closes the open applet first (when one is open), then runs `go` while `token` is current.
    void afterClose(const VelmarCore::UUID& token, std::function<void()> go, std::function<void()> gaveUp);
    void flushed(const std::shared_ptr<AppletRuntime>& remembered, bool clean, std::function<void(bool)> done);
    void closeNow();
    void resume(const std::shared_ptr<AppletRuntime>& runtime);
    void setClosing(bool closing);
    void setRuntime(std::shared_ptr<AppletRuntime> runtime);
    void serviceChanged();
    void applyUpdates();
    void notify() { changed.emit(); }

    AppletWorkspaceOptions options_;
    AppletService service_;
    std::optional<AppletWorkspaceFiles> files_;
    std::shared_ptr<AppletRuntime> runtime_;
    std::vector<AppletLaunchAction> actions_;
    std::string query_;
    bool closing_ = false;
    std::uint64_t revision_ = 0;
    std::optional<VelmarCore::UUID> restoreID_;
    VelmarCore::UUID launchGeneration_ = VelmarCore::UUID::random();
    VelmarPlatform::Connection subscription_;
    std::optional<double> lastCatalogCheck_;
    // Held weakly by every callback and task of the model.
    std::shared_ptr<AppletWorkspaceModel*> self_;
};

}  // namespace Velmarix

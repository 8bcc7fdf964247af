#pragma once
// The application's one system-notification service. It mirrors agent
// questions and completions into the desktop's notification service while
// the application is in the background, withdraws them when the event is
// handled or the session ends, and hands a clicked notification's route to
// `onOpen`. Main thread only: every wait is a small task on the main
// executor (a finished flag and the continuations waiting on it), each
// holding the service weakly, and a per-session revision token tells
// overtaken work that it no longer counts.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarNotifications/AgentNotificationRoute.h"
#include "VelmarNotifications/AgentToast.h"
#include "VelmarNotifications/DesktopNotificationPreferences.h"
#include "VelmarNotifications/DesktopNotificationTransport.h"
#include "VelmarNotifications/NotificationPermission.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"

namespace VelmarNotifications {

class DesktopAgentNotifications final : public DesktopNotificationDelegate,
                                    public std::enable_shared_from_this<DesktopAgentNotifications> {
public:
    static constexpr const char* identifierPrefix = "local.dravenli.velmarix.agent.";
    static constexpr const char* threadPrefix = "local.dravenli.velmarix.project.";
    static constexpr const char* enabledKey = "notifications.mac.enabled";
    static constexpr const char* soundKey = "notifications.mac.sound";
    static constexpr const char* permissionErrorKey = "notifications.system.error.permission";
    static constexpr const char* deliveryErrorKey = "notifications.system.error.delivery";

    // `isAppActive` is asked on the main thread; absent, it answers true
    // (no application object: nothing is ever posted).
    DesktopAgentNotifications(VelmarPlatform::Executor& main, std::shared_ptr<DesktopNotificationTransport> transport,
                          std::shared_ptr<DesktopNotificationPreferences> preferences,
                          std::function<bool()> isAppActive = {});
    DesktopAgentNotifications(const DesktopAgentNotifications&) = delete;
    DesktopAgentNotifications& operator=(const DesktopAgentNotifications&) = delete;

    // Emitted with the name of an observed property that changed:
    // "enabled", "soundEnabled", "authorization", "requestingPermission",
    // "errorKey".
    VelmarPlatform::Signal<std::string> changed;

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool soundEnabled() const { return soundEnabled_; }
    void setSoundEnabled(bool enabled);
    NotificationPermission authorization() const { return authorization_; }
    bool requestingPermission() const { return requestingPermission_; }
    const std::optional<std::string>& errorKey() const { return errorKey_; }
    bool started() const { return started_; }

    // Setting it hands over a route clicked while it was unset.
    const std::function<void(const AgentNotificationRoute&)>& onOpen() const { return onOpen_; }
    void setOnOpen(std::function<void(const AgentNotificationRoute&)> onOpen);

    // Installs the delegate, withdraws leftovers while disabled and reads the
    // permission once; only the first call does anything.
    void start();
    void refreshAuthorization(std::function<void()> done = {});
    // Asks for permission only when it is not determined; a failure shows
    // through `errorKey`.
    void requestAuthorization(std::function<void()> done = {});

    void deliver(const AgentToast& toast, const std::string& title, const std::string& subtitle,
                 const std::string& body);
    void resolve(const VelmarCore::UUID& sessionID);
    // Withdraws the notifications of sessions outside the set; `done` runs
    // after one pass.
    void reconcile(const std::set<VelmarCore::UUID>& validSessionIDs, std::function<void()> done = {});
    // `done` runs once the work outstanding now has finished.
    void flush(std::function<void()> done);

    static std::string identifier(const VelmarCore::UUID& sessionID);
    static std::optional<AgentNotificationRoute> route(const VelmarCore::JSON& userInfo, const std::string& identifier);
    NotificationPresentationOptions presentationOptions(const std::optional<AgentNotificationRoute>& route,
                                                        const std::string& identifier) const;
    void handleResponse(const std::optional<AgentNotificationRoute>& route, const std::string& identifier,
                        bool isDefaultAction);

    // The transport's side, on the main thread.
    NotificationPresentationOptions willPresent(const VelmarCore::JSON& userInfo,
                                                const std::string& identifier) override;
    void didReceive(const VelmarCore::JSON& userInfo, const std::string& identifier, bool isDefaultAction) override;
    void serverChanged() override;

    // What the settings page and the tests read of the per-session state.
    std::optional<std::string> fingerprint(const VelmarCore::UUID& sessionID) const;
    bool hasWork(const VelmarCore::UUID& sessionID) const { return work_.contains(sessionID); }

private:
    struct Task {
        bool finished = false;
        std::vector<std::function<void()>> waiting;
    };
    using TaskRef = std::shared_ptr<Task>;
    static void finish(const TaskRef& task);
    // Runs `then` once every task of the list has finished, in list order.
    static void afterAll(std::vector<TaskRef> tasks, std::function<void()> then);

    bool permitted() const { return permits(authorization_); }
    bool appActive() const { return isAppActive_ ? isAppActive_() : true; }
    void setErrorKey(std::optional<std::string> key);
    void setAuthorization(NotificationPermission permission);
    void setRequesting(bool requesting);
    void readAuthorization(std::function<void(NotificationPermission)> done);
    void clearManaged();
    void runDelivery(const VelmarCore::UUID& session, const VelmarCore::UUID& revision,
                     DesktopNotificationMessage message, TaskRef task);
    bool current(const VelmarCore::UUID& session, const VelmarCore::UUID& revision) const;

    VelmarPlatform::Executor& main_;
    std::shared_ptr<DesktopNotificationTransport> transport_;
    std::shared_ptr<DesktopNotificationPreferences> preferences_;
    std::function<bool()> isAppActive_;

    bool enabled_ = true;
    bool soundEnabled_ = true;
    NotificationPermission authorization_ = NotificationPermission::unknown;
    bool requestingPermission_ = false;
    std::optional<std::string> errorKey_;
    std::function<void(const AgentNotificationRoute&)> onOpen_;
    bool started_ = false;
    VelmarCore::UUID authorizationRead_ = VelmarCore::UUID::random();
    std::map<VelmarCore::UUID, VelmarCore::UUID> revisions_;
    std::map<VelmarCore::UUID, std::string> fingerprints_;
    std::map<VelmarCore::UUID, VelmarCore::UUID> adding_;
    std::map<VelmarCore::UUID, TaskRef> work_;
    TaskRef cleanup_;
    std::optional<AgentNotificationRoute> pendingOpen_;
};

}  // namespace VelmarNotifications

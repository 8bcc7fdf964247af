#pragma once
// The one way the notification service talks to the desktop's notification
// service, and what that side reports back. Called on the main thread; an
// asynchronous operation takes a completion that runs on the main executor
// exactly once. Several may be outstanding at once: keeping one session's
// posts and removals in order is the service's task.
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "VelmarCore/JSONCodec.h"
#include "VelmarNotifications/AgentNotificationRoute.h"
#include "VelmarNotifications/NotificationPermission.h"

namespace VelmarNotifications {

// One notification ready for the desktop.
struct DesktopNotificationMessage {
    std::string identifier;        // one per agent session
    std::string threadIdentifier;  // one per project; kept here only
    std::string title;
    std::string subtitle;
    std::string body;
    AgentNotificationRoute route;
    bool playsSound = true;
    bool operator==(const DesktopNotificationMessage&) const = default;
};

// How a notification is shown, when the desktop asks.
struct NotificationPresentationOptions {
    bool banner = false;
    bool list = false;
    bool sound = false;
    bool operator==(const NotificationPresentationOptions&) const = default;
};

// What the transport hands back, on the main thread.
class DesktopNotificationDelegate {
public:
    virtual ~DesktopNotificationDelegate() = default;
    // The desktop asks how to present one of ours.
    virtual NotificationPresentationOptions willPresent(const VelmarCore::JSON& userInfo,
                                                        const std::string& identifier) = 0;
    // A click (the default action) or another response on one of ours.
    virtual void didReceive(const VelmarCore::JSON& userInfo, const std::string& identifier,
                            bool isDefaultAction) = 0;
    // Another server now answers for the desktop (or none does).
    virtual void serverChanged() = 0;
};

struct NotificationTransportError {
    std::string message;
};

class DesktopNotificationTransport {
public:
    virtual ~DesktopNotificationTransport() = default;
    virtual void installDelegate(std::weak_ptr<DesktopNotificationDelegate> delegate) = 0;
    virtual void authorization(std::function<void(NotificationPermission)> done) = 0;
    // Whether permission is granted; fails with the desktop's error.
    virtual void requestAuthorization(std::function<void(std::expected<bool, NotificationTransportError>)> done) = 0;
    // Completes once the desktop has taken the notification.
    virtual void add(const DesktopNotificationMessage& message,
                     std::function<void(std::expected<void, NotificationTransportError>)> done) = 0;
    // The identifiers of every notification of ours still shown, each once.
    virtual void identifiers(std::function<void(std::set<std::string>)> done) = 0;
    // Immediate; does not wait for the desktop. An empty set does nothing.
    virtual void remove(const std::set<std::string>& identifiers) = 0;
};

}  // namespace VelmarNotifications

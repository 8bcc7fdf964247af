#pragma once
// The notification transport over the desktop's notification service
// (org.freedesktop.Notifications on the session bus, Qt D-Bus). A server
// asks no permission: one that answers is "authorized", none is "denied".
// It lists nothing, so the notifications this run posted and whose closing
// has not been signalled are kept here against their server ids, and only
// those are ever closed: an id from an earlier run may be another
// program's now. A server that lets a call time out (a stopped process
// holding the name) counts as absent from then on: calls answer at once,
// and one probe at a time asks it until it answers again. Main thread only.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "VelmarNotifications/DesktopNotificationTransport.h"

class QDBusServiceWatcher;

namespace Velmarix {

class FreedesktopNotificationTransport : public QObject, public VelmarNotifications::DesktopNotificationTransport {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr int timeoutMilliseconds = 5000;
    static constexpr int probeIntervalMilliseconds = 30000;

    // `openText` is the label of the default action, looked up when a
    // notification is posted.
    explicit FreedesktopNotificationTransport(QDBusConnection bus = QDBusConnection::sessionBus(),
                                            std::function<std::string()> openText = {},
                                            int timeout = timeoutMilliseconds,
                                            int probeInterval = probeIntervalMilliseconds);
    ~FreedesktopNotificationTransport() override;

    void installDelegate(std::weak_ptr<VelmarNotifications::DesktopNotificationDelegate> delegate) override;
    void authorization(std::function<void(VelmarNotifications::NotificationPermission)> done) override;
    void requestAuthorization(
        std::function<void(std::expected<bool, VelmarNotifications::NotificationTransportError>)> done) override;
    void add(const VelmarNotifications::DesktopNotificationMessage& message,
             std::function<void(std::expected<void, VelmarNotifications::NotificationTransportError>)> done) override;
    void identifiers(std::function<void(std::set<std::string>)> done) override;
    void remove(const std::set<std::string>& identifiers) override;

    // Closes every notification this run posted (the quit sequence's end).
    void closeAll();
    // The capabilities kept with the last answer.
    const QStringList& capabilities() const { return capabilities_; }
    std::optional<uint> serverID(const std::string& identifier) const;
    // Since a call timed out and until the server answers again.
    bool unresponsive() const { return unresponsive_; }

private Q_SLOTS:
    void signalArrived(const QDBusMessage& message);

private:
    QDBusMessage call(const char* method) const;
    void ownerChanged();
    // Calls the server; `done` gets its answer once the server's state has
    // taken it in.
    void ask(const QDBusMessage& message, std::function<void(const QDBusMessage&)> done);
    void probe();

    struct Posted {
        uint serverID = 0;
        VelmarNotifications::AgentNotificationRoute route;
    };

    QDBusConnection bus_;
    std::function<std::string()> openText_;
    QDBusServiceWatcher* watcher_ = nullptr;
    std::weak_ptr<VelmarNotifications::DesktopNotificationDelegate> delegate_;
    QStringList capabilities_;
    // The server's name, kept with its capabilities.
    QString serverName_;
    // The unique name of the server answering now.
    QString owner_;
    std::map<std::string, Posted> posted_;
    // Every add in this run, so that answers to an earlier server are dropped.
    std::uint64_t generation_ = 0;
    int timeout_ = timeoutMilliseconds;
    int probeInterval_ = probeIntervalMilliseconds;
    bool unresponsive_ = false;
    bool probing_ = false;
};

}  // namespace Velmarix

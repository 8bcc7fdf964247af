/*
 * Shows, replaces and closes desktop notifications through the freedesktop notification service on
 * the session bus. Most calls go out asynchronously through one function that also tracks whether
 * the server still answers; while it is silent, new requests are refused and a probe repeats until
 * a reply comes. A table links the app's identifiers to the server's numeric ids, so that
 * replacements, removals and incoming signals find their notification. Permission is to be read
 * before posting, because that fills in the capabilities that shape a message. A change of server
 * empties all this and tells the delegate.
 */
#include "Velmarix/Notifications/views/FreedesktopNotificationTransport.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QTimer>
#include <QVariantMap>

#include "VelmarNotifications/NotificationText.h"

namespace Velmarix {

using VelmarNotifications::DesktopNotificationMessage;
using VelmarNotifications::NotificationPermission;
using VelmarNotifications::NotificationTransportError;
using VelmarNotifications::desktopNotificationBody;
using VelmarNotifications::desktopNotificationSummary;

namespace {

constexpr const char* interfaceName = "org.freedesktop.Notifications";

// Runs `done` with the reply once the call has answered or timed out.
void whenAnswered(const QDBusPendingCall& call, QObject* context, std::function<void(const QDBusMessage&)> done) {
    // The context owns the watcher and also receives the signal, so if it is destroyed before the
    // answer, done does not run on a dead object.
    auto* watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         // The watcher is still emitting its signal here, so it can only be
                         // deleted later; the reply is read from it on the next line.
                         w->deleteLater();
                         done(w->reply());
                     });
}

// No answer within the time-out: the local one, or the bus's own.
bool timedOut(const QDBusMessage& reply) {
    // Any other error counts as an answer, since something on the bus replied in time.
    if (reply.type() != QDBusMessage::ErrorMessage) return false;
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
           name == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
}

}  // namespace

FreedesktopNotificationTransport::FreedesktopNotificationTransport(QDBusConnection bus, std::function<std::string()> openText,
                                                               int timeout, int probeInterval)
    : bus_(std::move(bus)), openText_(std::move(openText)), timeout_(timeout), probeInterval_(probeInterval) {
    // Without a bus there is nothing to watch or match. The other methods test the connection
    // themselves or find an empty table.
    if (!bus_.isConnected()) return;
    watcher_ = new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                // Only another owner is another server.
                if (owner == owner_) return;
                // An empty owner means the server went away. That also differs from a known owner,
                // so the state is reset on loss as well as on replacement.
                owner_ = owner;
                ownerChanged();
            });
    // Asks who owns the name now, since the watcher reports only changes. If owner_ stayed empty
    // for a running server, its disappearance would compare equal to it and be ignored.
    auto owner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    owner << QString::fromLatin1(service);
    whenAnswered(bus_.asyncCall(owner, timeout_), this, [this](const QDBusMessage& reply) {
        // The answer may arrive after an owner change was already reported. It is used only while
        // no owner is known and nothing has been posted, so it cannot overwrite newer knowledge.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && owner_.isEmpty() &&
            posted_.empty())
            owner_ = reply.arguments().front().toString();
    });
    // Only the current owner's signals arrive: they are matched by the name.
    for (const char* name : {"ActionInvoked", "NotificationClosed", "ActivationToken"})
        bus_.connect(service, path, interfaceName, name, this, SLOT(signalArrived(QDBusMessage)));
}

FreedesktopNotificationTransport::~FreedesktopNotificationTransport() {
    if (!bus_.isConnected()) return;
    for (const char* name : {"ActionInvoked", "NotificationClosed", "ActivationToken"})
        bus_.disconnect(service, path, interfaceName, name, this, SLOT(signalArrived(QDBusMessage)));
}

QDBusMessage FreedesktopNotificationTransport::call(const char* method) const {
    return QDBusMessage::createMethodCall(service, path, interfaceName, method);
}

// Notes the change between silent and answering before passing the reply on, so done already sees
// the new state. The delegate hears of the first time-out and of the first answer after it, not of
// each repeated time-out.
void FreedesktopNotificationTransport::ask(const QDBusMessage& message, std::function<void(const QDBusMessage&)> done) {
    whenAnswered(bus_.asyncCall(message, timeout_), this, [this, done = std::move(done)](const QDBusMessage& reply) {
        if (timedOut(reply)) {
            // The service reads its permission again and finds it denied.
            const bool first = !unresponsive_;
            unresponsive_ = true;
            // When the probe's own call times out, probing_ is still set at this point, so this
            // returns at once and the timer in probe starts the next attempt.
            probe();
            if (auto delegate = delegate_.lock(); delegate && first) delegate->serverChanged();
        } else if (unresponsive_) {
            unresponsive_ = false;
            if (auto delegate = delegate_.lock()) delegate->serverChanged();
        }
        done(reply);
    });
}

// Keeps at most one probe call under way. A timer that fires after some other reply has cleared
// unresponsive_ ends the cycle at the first test.
void FreedesktopNotificationTransport::probe() {
    if (probing_ || !unresponsive_) return;
    probing_ = true;
    ask(call("GetServerInformation"), [this](const QDBusMessage& reply) {
        probing_ = false;
        // Still silent: ask again a while later, one call at a time.
        if (timedOut(reply)) QTimer::singleShot(probeInterval_, this, [this] { probe(); });
    });
}

void FreedesktopNotificationTransport::installDelegate(
    std::weak_ptr<VelmarNotifications::DesktopNotificationDelegate> delegate) {
    delegate_ = std::move(delegate);
}

void FreedesktopNotificationTransport::ownerChanged() {
    // A new server knows none of the ids the old one gave.
    posted_.clear();
    // The silence belonged to the old server; the new one starts out as answering.
    unresponsive_ = false;
    capabilities_.clear();
    serverName_.clear();
    // Requests remember the number they started with, so a late reply from the old server can be
    // told apart and is not stored.
    ++generation_;
    if (auto delegate = delegate_.lock()) delegate->serverChanged();
}

// Authorized means that the server answered two calls in a row, first for its name and then for
// its capabilities. A missing bus, a silent server or an error reply gives denied, and in the
// first two cases done runs before this returns.
void FreedesktopNotificationTransport::authorization(std::function<void(NotificationPermission)> done) {
    if (!bus_.isConnected()) return done(NotificationPermission::denied);
    if (unresponsive_) {
        probe();
        return done(NotificationPermission::denied);
    }
    const auto generation = generation_;
    ask(call("GetServerInformation"), [this, generation, done = std::move(done)](const QDBusMessage& information) {
        if (information.type() != QDBusMessage::ReplyMessage) return done(NotificationPermission::denied);
        // value(0) yields an empty name if the reply has no arguments, where at(0) would be out of
        // range.
        const QString name = information.arguments().value(0).toString();
        ask(call("GetCapabilities"), [this, generation, name, done](const QDBusMessage& reply) {
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                return done(NotificationPermission::denied);
            // Name and capabilities are stored together and only for the server that was asked, so
            // add does not mix the data of two servers.
            if (generation == generation_) {
                capabilities_ = reply.arguments().front().toStringList();
                serverName_ = name;
            }
            done(NotificationPermission::authorized);
        });
    });
}

void FreedesktopNotificationTransport::requestAuthorization(
    std::function<void(std::expected<bool, NotificationTransportError>)> done) {
    // Nothing to ask: granted is whether a server answers.
    authorization([done = std::move(done)](NotificationPermission permission) {
        // Both outcomes are values, true or false; the error side of the result is not used.
        done(permission == NotificationPermission::authorized);
    });
}

// Empty for an identifier that was not posted, was closed, or was given to a server that has since
// been replaced.
std::optional<uint> FreedesktopNotificationTransport::serverID(const std::string& identifier) const {
    const auto it = posted_.find(identifier);
    if (it == posted_.end()) return std::nullopt;
    return it->second.serverID;
}

// Refusals call done before returning; otherwise it runs when the server replies. Before any
// capabilities are known each check is false, which gives no actions and no sound name.
void FreedesktopNotificationTransport::add(const DesktopNotificationMessage& message,
                                         std::function<void(std::expected<void, NotificationTransportError>)> done) {
    if (!bus_.isConnected())
        return done(std::unexpected(NotificationTransportError{"no session bus"}));
    if (unresponsive_) {
        probe();
        return done(std::unexpected(NotificationTransportError{"no answer"}));
    }
    const auto has = [this](const char* capability) { return capabilities_.contains(QLatin1String(capability)); };
    // Marked always; escaped only where the server reads markup, else the
    // escapes would be shown. dunst reads the body as markup without listing it.
    const bool bodyMarkup = has("body-markup") || serverName_ == QLatin1String("dunst");
    const QString summary = QString::fromStdString(desktopNotificationSummary(message.title));
    const QString body =
        QString::fromStdString(desktopNotificationBody(message.subtitle + "\n" + message.body, bodyMarkup));
    QStringList actions;
    if (has("actions"))
        actions << QStringLiteral("default")
                << QString::fromStdString(openText_ ? openText_() : std::string("Open"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("velmarix"));
    // The urgency hint has to travel as a D-Bus byte, hence uchar; a plain 1 would be sent as an
    // int.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    if (!message.playsSound) hints.insert(QStringLiteral("suppress-sound"), true);
    else if (has("sound")) hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    // The server keeps it in its list where it can; elsewhere it stays until
    // closed, so a question waits for the user.
    const int expire = has("persistence") ? -1 : 0;
    // Posting an identifier again passes its old id, say 7, and the server replaces that
    // notification. 0 asks for a new one.
    const uint replaces = serverID(message.identifier).value_or(0);
    auto notify = call("Notify");
    // The order and the types of these arguments form the call's signature, so replaces must stay
    // unsigned and expire a signed int.
    notify << QStringLiteral("Velmarix") << replaces << QStringLiteral("velmarix")
           << summary << body << actions << hints << expire;
    const auto generation = generation_;
    // Identifier and route are copied into the callback, because the message is only a reference
    // and may be gone when the reply comes.
    ask(notify,
                 [this, generation, identifier = message.identifier, route = message.route,
                  done = std::move(done)](const QDBusMessage& reply) {
                     // A failed call leaves the table alone, so an earlier notification under the
                     // same identifier can still be removed.
                     if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                         const auto name = reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
                         return done(std::unexpected(NotificationTransportError{
                             (name.isEmpty() ? QStringLiteral("no answer") : name).toStdString()}));
                     }
                     // An id from a server that has gone since means nothing to the new one.
                     if (generation == generation_)
                         posted_[identifier] = Posted{reply.arguments().front().toUInt(), route};
                     done({});
                 });
}

// Answers at once from the own table, without asking the server.
void FreedesktopNotificationTransport::identifiers(std::function<void(std::set<std::string>)> done) {
    std::set<std::string> out;
    for (const auto& [identifier, posted] : posted_) out.insert(identifier);
    done(std::move(out));
}

void FreedesktopNotificationTransport::remove(const std::set<std::string>& identifiers) {
    for (const auto& identifier : identifiers) {
        const auto it = posted_.find(identifier);
        if (it == posted_.end()) continue;
        auto close = call("CloseNotification");
        close << it->second.serverID;
        // The id has been copied into the message by now. With the entry gone, the
        // NotificationClosed signal that follows finds nothing to do.
        posted_.erase(it);
        bus_.send(close);
    }
}

void FreedesktopNotificationTransport::closeAll() {
    // A copy of the keys, because remove erases entries from posted_ while it walks the set it is
    // given.
    std::set<std::string> all;
    for (const auto& [identifier, posted] : posted_) all.insert(identifier);
    if (all.empty() || !bus_.isConnected()) return;
    remove(all);
    // A server that lets calls time out would hold the quit for nothing.
    if (unresponsive_) return;
    // Messages leave in order: once this answers, every close has been sent.
    (void)bus_.call(call("GetServerInformation"), QDBus::Block, 1000);
}

void FreedesktopNotificationTransport::signalArrived(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    if (arguments.isEmpty()) return;
    const uint id = arguments.front().toUInt();
    // The table is keyed by identifier, so the server's id is found by a linear search. Ids not in
    // it, such as those of other applications' notifications, are ignored.
    auto it = posted_.begin();
    while (it != posted_.end() && it->second.serverID != id) ++it;
    if (it == posted_.end()) return;
    const QString member = message.member();
    if (member == QLatin1String("NotificationClosed")) {
        posted_.erase(it);
    } else if (member == QLatin1String("ActionInvoked") && arguments.size() >= 2) {
        // Only the default action is a click on the notification itself.
        if (arguments.at(1).toString() != QLatin1String("default")) return;
        // The entry stays after a click; it goes when the server reports the notification closed
        // or when it is removed.
        if (auto delegate = delegate_.lock()) delegate->didReceive(it->second.route.userInfo(), it->first, true);
    }
    // ActivationToken: xcb raises the window without one.
}

}  // namespace Velmarix

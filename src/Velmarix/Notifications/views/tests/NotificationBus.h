/*
 * Starts a dbus-daemon as a child process and puts a scripted notification service on it. The bus
 * hands out separate connections, one for the server and one for the code under test, so their
 * messages cross the daemon. Incoming calls end in handleMessage, which logs them and picks an
 * answer from the public fields as they stand at that moment, so a case may change them midway.
 * The server answers while the event loop turns, which spinUntil and settle see to. Declare the
 * bus before its servers, so that it is destroyed after them.
 */
#pragma once
// A private session bus per test, from a configuration of the test's own
// (a socket in its folder, no service directories, so nothing is started
// behind its back), and a notification server of the test's own on a
// second connection: it records every call, advertises the capabilities a
// case chooses, can hold or fail a Notify answer, and emits the server's
// signals on demand.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelmarPlatform/testing/TemporaryHome.h"

namespace VelmarixTesting {

// Turns the event loop until `ready` holds, at most `seconds` of real time
// (the answers come from other processes).
inline bool spinUntil(const std::function<bool()>& ready, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so one that already holds succeeds without a
    // turn of the loop.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// Turns the event loop for a few rounds, to show that nothing arrives.
inline void settle(int rounds = 40) {
    // The pauses alone make 40 × 2 = 80 ms by default, time for a stray message to show up.
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const auto folder = directory_.path();
        const auto config = folder / "bus.conf";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the daemon reads it.
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (folder / "bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        daemon_.setProgram(QStringLiteral("/usr/bin/dbus-daemon"));
        // Without a fork the daemon stays this QProcess's own child, which the destructor can
        // kill; its address comes on descriptor 1, standard output.
        daemon_.setArguments({QStringLiteral("--config-file=") + QString::fromStdString(config.string()),
                              QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        daemon_.start();
        // Waits up to 1000 × 20 ms = 20 s for the address line. On failure the address stays
        // empty, which callers must check.
        if (daemon_.waitForStarted(10000))
            for (int i = 0; i < 1000 && address_.isEmpty(); ++i)
                if (daemon_.waitForReadyRead(20)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }
    const QString& address() const { return address_; }
    std::string addressText() const { return address_.toStdString(); }
    const std::filesystem::path& folder() const { return directory_.path(); }

    // A new connection of its own to the bus.
    QDBusConnection connect() {
        // connectToBus returns the existing connection for a name already in use, so the counter
        // separates the connections of one bus and the address those of two buses.
        const auto name = QStringLiteral("velmarix-test-%1").arg(next_++) + address_;
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    // Declared first and so destroyed last: the folder with the socket outlives the daemon's
    // QProcess.
    VelmarTesting::TemporaryDirectory directory_;
    QProcess daemon_;
    QString address_;
    std::vector<QString> names_;
    int next_ = 0;
};

class FakeNotificationServer : public QDBusVirtualObject {
public:
    struct Call {
        QString member;
        QList<QVariant> arguments;
    };
    QStringList capabilities;
    QString name = QStringLiteral("fake");
    bool holdNotify = false;
    // Takes every call and answers none, as a stopped server does.
    bool silent = false;
    // Holds the D-Bus error name to send back; while set it wins over holdNotify.
    std::optional<QString> failNotify;
    std::vector<Call> calls;
    std::vector<QDBusMessage> heldNotifies;

    explicit FakeNotificationServer(QDBusConnection connection, QStringList caps = {})
        : capabilities(std::move(caps)), connection_(std::move(connection)) {}
    ~FakeNotificationServer() override { stop(); }

    bool start() {
        // The object goes up before the name, so a client that sees the name appear finds
        // something to answer it.
        if (!connection_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                               QDBusConnection::SingleNode))
            return false;
        registered_ = connection_.interface()->registerService(QStringLiteral("org.freedesktop.Notifications")).value() ==
                      QDBusConnectionInterface::ServiceRegistered;
        return registered_;
    }
    void stop() {
        // The destructor calls this too, so a second stop does nothing.
        if (!registered_) return;
        connection_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        connection_.interface()->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        registered_ = false;
    }

    std::vector<Call> callsOf(const QString& member) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.member == member) out.push_back(c);
        return out;
    }
    void releaseNotify() {
        if (heldNotifies.empty()) return;
        // Copied, since the erase destroys the element. The ID is drawn on release: a first Notify
        // answered meanwhile takes 1 and the held one 2.
        auto message = heldNotifies.front();
        heldNotifies.erase(heldNotifies.begin());
        connection_.send(message.createReply(QVariant::fromValue(++lastID_)));
    }
    void emitSignal(const QString& member, const QList<QVariant>& arguments) { emitOn(connection_, member, arguments); }
    // Any connection can send a signal with the server's path and interface.
    static void emitOn(QDBusConnection connection, const QString& member, const QList<QVariant>& arguments) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                 QStringLiteral("org.freedesktop.Notifications"), member);
        signal.setArguments(arguments);
        connection.send(signal);
    }
    uint lastID() const { return lastID_; }

    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"org.freedesktop.Notifications\"/>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.Notifications")) return false;
        // Logged before an answer is chosen, so silent, failed and held calls count too.
        calls.push_back({message.member(), message.arguments()});
        // True claims the message, so Qt sends no error of its own and the caller is left to its
        // timeout.
        if (silent) return true;
        const auto& m = message.member();
        if (m == QLatin1String("GetServerInformation")) {
            connection.send(message.createReply({name, QStringLiteral("velmarix-tests"),
                                                 QStringLiteral("1"), QStringLiteral("1.2")}));
        } else if (m == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QVariant(capabilities)));
        } else if (m == QLatin1String("Notify")) {
            if (failNotify) connection.send(message.createErrorReply(*failNotify, QStringLiteral("refused")));
            else if (holdNotify) heldNotifies.push_back(message);
            else {
                // Argument 1 is the ID to replace, 0 for a new notification: calls with 0, 1, 0
                // get the IDs 1, 1, 2.
                const uint replaces = message.arguments().value(1).toUInt();
                connection.send(message.createReply(QVariant::fromValue(replaces ? replaces : ++lastID_)));
            }
        } else if (m == QLatin1String("CloseNotification")) {
            // No NotificationClosed signal follows; a case that needs one emits it.
            connection.send(message.createReply());
        } else {
            return false;
        }
        return true;
    }

private:
    QDBusConnection connection_;
    bool registered_ = false;
    uint lastID_ = 0;
};

}  // namespace VelmarixTesting

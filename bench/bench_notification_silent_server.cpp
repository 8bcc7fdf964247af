// A notification server that holds its name and answers nothing (as a
// stopped dunst does), on a private session bus: the first call waits one
// time-out, every later authorization and notification then completes at
// once, beside the one-frame budget. Before, each of them waited the full
// D-Bus time-out.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "VelmarNotifications/DesktopAgentNotifications.h"
#include "Velmarix/Notifications/views/FreedesktopNotificationTransport.h"

#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using Velmarix::FreedesktopNotificationTransport;
using VelmarNotifications::NotificationPermission;

// Kept far below the 4 s or more that spin can wait, so the first answer arrives before that loop
// gives up.
constexpr int timeoutMilliseconds = 500;

QCoreApplication& app() {
    // QCoreApplication keeps a reference to argc and the pointers in argv for as long as it lives,
    // so none of them may be a plain local.
    static int argc = 1;
    static char name[] = "bench_notification_silent_server";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Takes every call and answers none.
class SilentServer : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // True tells Qt that the call is dealt with. On false Qt would send an error reply itself, and
    // the caller would have its answer at once instead of waiting.
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

// Owned by a function-local static, so that the program's end stops the
// daemon and removes its folder. The application it uses is never deleted,
// and Qt's D-Bus globals are made while it is built, so they outlive it.
struct Bus {
    // Members end in reverse order, so the folder, which holds the socket and the configuration,
    // goes last, after the process object and the transport.
    ScratchFolder folder{"bench-silent-bus"};
    QProcess daemon;
    QString address;
    SilentServer server;
    std::optional<QDBusConnection> serving, client;
    std::unique_ptr<FreedesktopNotificationTransport> transport;
    Bus() {
        app();
        const fs::path config = folder.path() / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << (folder.path() / "bus").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        // Without forking, the started process is the bus itself, so the destructor can stop it
        // and wait for it. The daemon prints its address on standard output, where the loop below
        // reads it.
        daemon.start("/usr/bin/dbus-daemon",
                     {"--config-file=" + QString::fromStdString(config.string()), "--nofork", "--print-address=1"});
        daemon.waitForStarted(10000);
        while (address.isEmpty() && daemon.waitForReadyRead(10000)) address = QString::fromUtf8(daemon.readLine()).trimmed();
        // Server and client need two connection names: connectToBus hands back the existing
        // connection when a name is already in use.
        serving = QDBusConnection::connectToBus(address, "silent-server" + address);
        serving->registerVirtualObject("/org/freedesktop/Notifications", &server, QDBusConnection::SingleNode);
        serving->interface()->registerService("org.freedesktop.Notifications");
        client = QDBusConnection::connectToBus(address, "client" + address);
        transport = std::make_unique<FreedesktopNotificationTransport>(*client,
                                                                     [] { return std::string("Open"); },
                                                                     timeoutMilliseconds);
    }
    ~Bus() {
        // The transport goes first, while its client connection is still there, and the daemon
        // last, after both connection names are given up.
        transport.reset();
        if (serving) serving->unregisterObject("/org/freedesktop/Notifications");
        if (client) QDBusConnection::disconnectFromBus(client->name());
        if (serving) QDBusConnection::disconnectFromBus(serving->name());
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            if (!daemon.waitForFinished(5000)) {
                daemon.kill();
                daemon.waitForFinished(5000);
            }
        }
    }
};

Bus& bus() {
    static Bus b;
    return b;
}

template <typename Ready>
void spin(Ready ready) {
    // At 0.2 ms of sleep a turn, 20000 turns last at least 4 s. The caller is not told whether the
    // answer or the bound ended the loop.
    for (int i = 0; i < 20000 && !ready(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

void FirstCallWaitsOneTimeOut(benchmark::State& state) {
    auto& b = bus();
    for (auto _ : state) {
        std::optional<NotificationPermission> answer;
        b.transport->authorization([&](NotificationPermission p) { answer = p; });
        spin([&] { return answer.has_value(); });
    }
    state.counters["timeout_ms"] = timeoutMilliseconds;
    state.counters["unresponsive"] = b.transport->unresponsive();
}
// One iteration, since only the first call on the shared bus meets a server not yet known to be
// silent.
BENCHMARK(FirstCallWaitsOneTimeOut)->Unit(benchmark::kMillisecond)->Iterations(1);

void LaterAuthorizationAndNotify(benchmark::State& state) {
    auto& b = bus();
    VelmarNotifications::DesktopNotificationMessage message{"local.dravenli.velmarix.agent.x", "thread", "AT1", "Atlas",
                                                        "Has a question", {}, true};
    for (auto _ : state) {
        bool authorized = false, added = false;
        b.transport->authorization([&](NotificationPermission) { authorized = true; });
        b.transport->add(message, [&](auto) { added = true; });
        // Both requests are sent before the wait, so one iteration is the time until the later of
        // the two has called back.
        spin([&] { return authorized && added; });
    }
    state.counters["frame_budget_ms"] = 16.7;
    state.counters["unresponsive"] = b.transport->unresponsive();
}
// Relies on running second, in order of registration: the transport in the shared Bus has by then
// spent its time-out.
BENCHMARK(LaterAuthorizationAndNotify)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Debian's dunst on the test's private bus, drawing on an X server of the
// test's own, with its built-in defaults only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>

#include <nlohmann/json.hpp>

#include "NotificationBus.h"
#include "VelmarNotifications/DesktopAgentNotifications.h"
#include "VelmarNotifications/testing/RecordingDesktopNotificationTransport.h"
#include "VelmarPlatform/testing/VirtualDisplay.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "Velmarix/Notifications/views/FreedesktopNotificationTransport.h"

namespace {

using namespace VelmarixTesting;
using VelmarCore::UUID;
using VelmarNotifications::AgentNotificationRoute;
using VelmarNotifications::NotificationPermission;

using VelmarTesting::VirtualDisplay;

// The environment is built from nothing instead of copied from the test process, so the child sees
// only the private display and bus, and its home, configuration and runtime folders lie inside the
// bus folder.
QProcessEnvironment environmentFor(const PrivateSessionBus& bus, const std::string& display) {
    QProcessEnvironment e;
    e.insert("PATH", "/usr/bin:/bin");
    e.insert("HOME", QString::fromStdString(bus.folder().string()));
    e.insert("XDG_CONFIG_HOME", QString::fromStdString((bus.folder() / "config").string()));
    e.insert("XDG_RUNTIME_DIR", QString::fromStdString(bus.folder().string()));
    e.insert("DISPLAY", QString::fromStdString(display));
    e.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    return e;
}

std::string dunstctl(const PrivateSessionBus& bus, const std::string& display, const QStringList& arguments) {
    QProcess p;
    p.setProcessEnvironment(environmentFor(bus, display));
    p.start("/usr/bin/dunstctl", arguments);
    // Also returned when the program cannot be started. The text matches no count and is not valid
    // JSON, so a polling caller simply tries again.
    if (!p.waitForFinished(20000)) return "(timed out)";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
}

// dunst on its own display and bus, and the service posting to it.
struct DunstWorld {
    // Members are destroyed in reverse order, so the display and the bus outlive the dunst
    // process, and the service and transport go before the executor.
    VirtualDisplay display;
    PrivateSessionBus bus;
    QProcess dunst;
    VelmarQtPlatform::QtExecutor main;
    std::shared_ptr<Velmarix::FreedesktopNotificationTransport> transport;
    std::shared_ptr<VelmarNotifications::DesktopAgentNotifications> service;

    bool start() {
        if (display.name().empty() || bus.address().isEmpty()) return false;
        dunst.setProcessEnvironment(environmentFor(bus, display.name()));
        // The dash makes dunst read its configuration from standard input; the null device ends at
        // once, which leaves the built-in defaults.
        dunst.setStandardInputFile(QProcess::nullDevice());
        dunst.start("/usr/bin/dunst", {"-conf", "-"});
        if (!dunst.waitForStarted(20000)) return false;
        auto probe = bus.connect();
        // A started process is not yet a ready one: only the registered bus name shows that
        // notifications can be received. A separate connection watches for it, before the
        // transport is made.
        if (!spinUntil([&] { return probe.interface()->isServiceRegistered("org.freedesktop.Notifications").value(); }))
            return false;
        transport = std::make_shared<Velmarix::FreedesktopNotificationTransport>(bus.connect());
        service = std::make_shared<VelmarNotifications::DesktopAgentNotifications>(
            main, transport, std::make_shared<VelmarNotificationsTesting::MemoryDesktopNotificationPreferences>(),
            [] { return false; });
        service->start();
        // Permission is not assumed right after start; the tests may deliver only once it reads
        // authorized.
        return spinUntil([&] { return service->authorization() == NotificationPermission::authorized; });
    }
    std::string ctl(const QStringList& arguments) { return dunstctl(bus, display.name(), arguments); }
    ~DunstWorld() {
        // dunst is asked to quit and given up to ten seconds, while its display and bus are still
        // there.
        dunst.terminate();
        dunst.waitForFinished(10000);
    }
};

// Each call makes a session with a random id, from which the tests look up the notification
// identifier and check the route.
VelmarCore::AgentSession newSession() {
    return VelmarCore::AgentSession(1, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude", UUID::random(), std::nullopt,
                                    std::string("claude"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

TEST(DunstNotificationServer, AQuestionIsShownClickedThroughAndWithdrawn) {
    // A machine without dunst skips the test, but a dunst that is installed and does not come up
    // fails it.
    if (!QFile::exists("/usr/bin/dunst")) GTEST_SKIP() << "scripts/setup.sh installs dunst";
    DunstWorld w;
    ASSERT_TRUE(w.start()) << w.dunst.readAllStandardError().toStdString();
    std::vector<AgentNotificationRoute> opened;
    w.service->setOnOpen([&](const AgentNotificationRoute& r) { opened.push_back(r); });
    EXPECT_TRUE(w.transport->capabilities().contains("actions"));
    EXPECT_FALSE(w.transport->capabilities().contains("body-markup"));

    VelmarCore::VelmarProject project("Shop & Co", "SH", "3366FF", "/work/shop", "claude");
    const auto session = newSession();
    project.sessions.push_back(session);
    w.service->deliver(VelmarNotifications::AgentToast(project, session, VelmarCore::AgentStatus::question), "SH1",
                       project.name(), "Has a question");
    ASSERT_TRUE(spinUntil([&] { return w.ctl({"count", "displayed"}) == "1"; }));
    // dunst can show the notification before its reply with the server's id has been handled here,
    // so the two are awaited separately.
    ASSERT_TRUE(spinUntil([&] { return w.transport->serverID(w.service->identifier(session.id())).has_value(); }));

    // Position 0 is the only notification on display. The action comes back over the bus as a
    // signal, so the route is awaited, not read at once.
    w.ctl({"action", "0"});
    ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.at(0), (AgentNotificationRoute{project.id(), session.id()}));

    w.service->resolve(session.id());
    // Both counts must be zero: a notification that had merely moved from the screen to the
    // waiting queue would satisfy the first alone.
    EXPECT_TRUE(spinUntil([&] { return w.ctl({"count", "displayed"}) == "0" && w.ctl({"count", "waiting"}) == "0"; }));
}

// What dunst draws is its "message", Pango markup made of the summary as
// plain text and the body as markup: hostile names in both are shown as
// written, neither interpreted nor with escapes showing.
TEST(DunstNotificationServer, MarkupInTheNamesIsShownLiterally) {
    if (!QFile::exists("/usr/bin/dunst")) GTEST_SKIP() << "scripts/setup.sh installs dunst";
    DunstWorld w;
    ASSERT_TRUE(w.start()) << w.dunst.readAllStandardError().toStdString();
    VelmarCore::VelmarProject project("Shop <b>x</b> A&B", "SH", "3366FF", "/work/shop", "claude");
    const auto session = newSession();
    project.sessions.push_back(session);
    w.service->deliver(VelmarNotifications::AgentToast(project, session, VelmarCore::AgentStatus::question),
                       "A&B <b>x</b>", project.name(), "Has a question");
    ASSERT_TRUE(spinUntil([&] { return w.ctl({"count", "displayed"}) == "1"; }));
    // The history lists notifications that have been closed, so this one has to be closed before
    // its message can be read.
    w.ctl({"close-all"});
    std::string message;
    ASSERT_TRUE(spinUntil([&] {
        // With exceptions turned off, text that is not JSON gives a discarded value, and the poll
        // goes on instead of ending the test.
        const auto history = nlohmann::json::parse(w.ctl({"history"}), nullptr, false);
        if (history.is_discarded() || !history.contains("data")) return false;
        // The first element of data is itself the list of entries, and each message is an object
        // holding its text under its own data key. With one notification sent, the loop leaves
        // that one's text.
        for (const auto& entry : history["data"].at(0))
            message = entry.at("message").value("data", std::string());
        return !message.empty();
    }));
    // The only live markup is the outer bold pair around the summary. Each ampersand or angle
    // bracket from a name is a single entity: escaped twice, A&B would show an escape on screen,
    // and unescaped, the x would turn bold. The project name and the status text follow on lines
    // of their own.
    EXPECT_EQ(message, "<b>A&amp;B &lt;b&gt;x&lt;/b&gt;</b>\nShop &lt;b&gt;x&lt;/b&gt; A&amp;B\nHas a question");
}

}  // namespace

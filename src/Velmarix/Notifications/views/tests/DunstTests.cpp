// Debian's dunst on the test's private bus, drawing on an X server of the
// test's own, with its built-in defaults only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>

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
    if (!p.waitForFinished(20000)) return "(timed out)";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
}

TEST(DunstNotificationServer, AQuestionIsShownClickedThroughAndWithdrawn) {
    if (!QFile::exists("/usr/bin/dunst")) GTEST_SKIP() << "scripts/setup.sh installs dunst";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty());
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QProcess dunst;
    dunst.setProcessEnvironment(environmentFor(bus, display.name()));
    dunst.setStandardInputFile(QProcess::nullDevice());
    dunst.start("/usr/bin/dunst", {"-conf", "-"});
    ASSERT_TRUE(dunst.waitForStarted(20000));
    auto probe = bus.connect();
    ASSERT_TRUE(spinUntil([&] {
        return probe.interface()->isServiceRegistered("org.freedesktop.Notifications").value();
    })) << dunst.readAllStandardError().toStdString();

    VelmarQtPlatform::QtExecutor main;
    auto transport = std::make_shared<Velmarix::FreedesktopNotificationTransport>(bus.connect());
    auto service = std::make_shared<VelmarNotifications::DesktopAgentNotifications>(
        main, transport, std::make_shared<VelmarNotificationsTesting::MemoryDesktopNotificationPreferences>(),
        [] { return false; });
    std::vector<AgentNotificationRoute> opened;
    service->setOnOpen([&](const AgentNotificationRoute& r) { opened.push_back(r); });
    service->start();
    ASSERT_TRUE(spinUntil([&] { return service->authorization() == NotificationPermission::authorized; }));
    EXPECT_TRUE(transport->capabilities().contains("actions"));
    // dunst's built-in defaults show bodies as plain text: sent as they are.
    EXPECT_FALSE(transport->capabilities().contains("body-markup"));

    VelmarCore::VelmarProject project("Shop & Co", "SH", "3366FF", "/work/shop", "claude");
    const VelmarCore::AgentSession session(1, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude", UUID::random(),
                                           std::nullopt, std::string("claude"), std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt);
    project.sessions.push_back(session);
    service->deliver(VelmarNotifications::AgentToast(project, session, VelmarCore::AgentStatus::question), "SH1",
                     project.name(), "Has a question");
    ASSERT_TRUE(spinUntil([&] { return dunstctl(bus, display.name(), {"count", "displayed"}) == "1"; }));
    ASSERT_TRUE(spinUntil([&] { return transport->serverID(service->identifier(session.id())).has_value(); }));

    dunstctl(bus, display.name(), {"action", "0"});
    ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.at(0), (AgentNotificationRoute{project.id(), session.id()}));

    service->resolve(session.id());
    EXPECT_TRUE(spinUntil([&] {
        return dunstctl(bus, display.name(), {"count", "displayed"}) == "0" &&
               dunstctl(bus, display.name(), {"count", "waiting"}) == "0";
    }));
    dunst.terminate();
    dunst.waitForFinished(10000);
}

}  // namespace

// The notifications page over the real transport on a private session bus:
// with no server the desktop shows nothing, and a server started later is
// picked up by the page without any action of the user.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "NotificationBus.h"
#include "VelmarNotifications/DesktopAgentNotifications.h"
#include "VelmarNotifications/testing/RecordingDesktopNotificationTransport.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Notifications/views/FreedesktopNotificationTransport.h"
#include "Velmarix/Settings/views/SystemNotificationSettingsView.h"
#include "WorkspaceFixture.h"

namespace {

using namespace VelmarixTesting;
using VelmarNotifications::NotificationPermission;

// Takes one page through checking, denied and authorized by starting first the service and then
// the server, and afterwards posts a single notification to see it withdrawn by the switch. The
// steps build on each other, so their order matters.
TEST(NotificationPageOnBus, NoServerReadsAsDeniedAndALateServerShowsAsAllowed) {
    VelmarTesting::TemporaryHome home;
    auto setup = makeSetup(home);
    PrivateSessionBus bus;
    // An empty address means the daemon did not start or printed nothing; stopping here beats a
    // row of timeouts below.
    ASSERT_FALSE(bus.address().isEmpty());
    // Being built claims no name on the bus, so until server.start() the page sees a desktop
    // without a server.
    FakeNotificationServer server(bus.connect(), {"actions"});
    VelmarQtPlatform::QtExecutor main;
    auto transport = std::make_shared<Velmarix::FreedesktopNotificationTransport>(bus.connect());
    auto service = std::make_shared<VelmarNotifications::DesktopAgentNotifications>(
        main, transport, std::make_shared<VelmarNotificationsTesting::MemoryDesktopNotificationPreferences>(),
        [] { return false; });
    Velmarix::SystemNotificationSettingsView page(*setup, service, false);
    page.show();
    // Compares with the text the setup gives for the key, so the test holds no wording of its own.
    const auto shows = [&](const char* key) {
        return page.stateLine()->text() == QString::fromStdString(setup->text(key));
    };
    // A wait for a condition cannot prove that nothing happens, so the loop turns a fixed number
    // of rounds first.
    settle();
    EXPECT_TRUE(shows("system_notifications.checking")) << "nothing is read before the start";

    service->start();
    ASSERT_TRUE(spinUntil([&] { return shows("system_notifications.denied"); }));
    EXPECT_EQ(page.stateSymbolView()->symbol(), "bell.slash");
    EXPECT_FALSE(page.allowButton()->isVisibleTo(&page)) << "a freedesktop server asks no permission";
    EXPECT_TRUE(page.openSettingsButton()->isVisibleTo(&page));

    // Neither the page nor the service is called between here and the wait, so the change has to
    // come over the bus.
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(spinUntil([&] { return shows("system_notifications.authorized"); }));
    EXPECT_EQ(page.stateSymbolView()->symbol(), "checkmark.circle");
    EXPECT_FALSE(page.errorLine()->isVisibleTo(&page));

    // Switching off from the page closes what this run posted.
    VelmarCore::VelmarProject project("Atlas", "AT", "3366FF", "/work/atlas", "claude");
    const auto session = VelmarCore::AgentSession(1, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude",
                                                  VelmarCore::UUID::random(), std::nullopt, std::string("claude"),
                                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    project.sessions.push_back(session);
    service->deliver(VelmarNotifications::AgentToast(project, session, VelmarCore::AgentStatus::question), "AT1",
                     project.name(), "Has a question");
    // The ID leaves 0 when the server answers its first new Notify, here with 1.
    ASSERT_TRUE(spinUntil([&] { return server.lastID() > 0; }));
    // The server counts the ID as it sends the answer; these rounds let the answer arrive before
    // the switch needs that ID.
    settle();
    page.enabledSwitch()->click();
    ASSERT_TRUE(spinUntil([&] { return !server.callsOf("CloseNotification").empty(); }));
    // A missing argument would read as 0 and fail here, since lastID() is above 0 by now.
    EXPECT_EQ(server.callsOf("CloseNotification").at(0).arguments.value(0).toUInt(), server.lastID());
    EXPECT_FALSE(page.soundSwitch()->isEnabled());
}

}  // namespace

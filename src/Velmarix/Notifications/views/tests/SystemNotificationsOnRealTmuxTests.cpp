// Agent events reach the desktop's notification service end to end: an
// agent on real tmux asks through the real question hook while the
// application is in the background, the test's server on a private bus
// receives the notification, a click brings the session forward, a
// completion takes the place of the question's notification, and it goes
// when the session ends or notifications are switched off.
#include <gtest/gtest.h>

#include <QApplication>

#include "../../../../VelmarQuestionBridge/tests/BridgeProcess.h"
#include "NotificationBus.h"
#include "VelmarNotifications/testing/RecordingDesktopNotificationTransport.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarRuntime/CommandRunner.h"
#include "Velmarix/Notifications/views/FreedesktopNotificationTransport.h"
#include "WorkspaceFixture.h"

namespace {

using namespace VelmarixTesting;

VelmarCore::JSON question(const std::string& text, const std::string& toolUse) {
    return {{"session_id", "s-1"},
            {"hook_event_name", "PreToolUse"},
            {"tool_name", "AskUserQuestion"},
            {"tool_use_id", toolUse},
            {"tool_input",
             {{"questions",
               VelmarCore::JSON::array({{{"question", text},
                                         {"options", VelmarCore::JSON::array({{{"label", "Red"}}, {{"label", "Green"}}})},
                                         {"multiSelect", false}}})}}}};
}

TEST(SystemNotificationsOnRealTmux, AQuestionNotifiesAClickOpensTheSessionAndTheEndClosesIt) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    FakeNotificationServer server(bus.connect(), {"actions", "body-markup"});
    ASSERT_TRUE(server.start());
    RealProjects r;
    auto transport = std::make_shared<Velmarix::FreedesktopNotificationTransport>(bus.connect());
    auto service = std::make_shared<VelmarNotifications::DesktopAgentNotifications>(
        r.main, transport, std::make_shared<VelmarNotificationsTesting::MemoryDesktopNotificationPreferences>(),
        [] { return false; });  // the window is in the background
    Models m{r.f, r.main, {}, [&](Velmarix::WorkspaceModel::Dependencies& w) { w.systemNotifications = service; }};
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    // The coordinator's wiring.
    m.toasts->onDelivery = [&](const VelmarNotifications::AgentToast& toast) {
        service->deliver(toast, toast.project.agentName(toast.session), toast.project.name(),
                         setup->text(toast.messageKey()));
    };
    m.toasts->onResolved = [&](const VelmarCore::UUID& sessionID) { service->resolve(sessionID); };
    std::optional<bool> shown;
    service->setOnOpen([&](const VelmarNotifications::AgentNotificationRoute& route) {
        m.workspace->activateSystemNotification(route, [&](bool s) { shown = s; }, {});
    });
    service->start();
    const auto until = [&](auto ready) {
        return m.advanceUntil(
            [&] {
                QApplication::processEvents();
                return ready();
            },
            0.05, std::chrono::seconds(30));
    };
    ASSERT_TRUE(until([&] { return service->authorization() == VelmarNotifications::NotificationPermission::authorized; }));

    const auto created = r.create(*m.store, "Atlas");
    bool refreshed = false;
    m.overview->refresh([&] { refreshed = true; });
    m.pump([&] { return refreshed; });
    std::optional<AgentSession> started;
    m.overview->start(*m.overview->project(created.id()), *setup, std::nullopt, [&](auto s) { started = s; });
    ASSERT_TRUE(m.pump([&] { return started.has_value(); }));
    m.workspace->start();
    ASSERT_TRUE(until([&] { return m.workspace->questions().appAvailable(); }));

    std::map<std::string, std::string> environment{{"HOME", r.f.home.home().string()},
                                                   {"XDG_DATA_HOME", r.f.home.dataHome().string()},
                                                   {"XDG_CONFIG_HOME", r.f.home.configHome().string()},
                                                   {"TMPDIR", r.f.home.tmp().string()},
                                                   {"PATH", "/usr/bin:/bin"},
                                                   {"VELMARIX_AGENT_ID", started->id().uuidString()}};
    VelmarQuestionBridgeTesting::BridgeProcess hook(r.f.home.root() / "hook", {started->id().lowercaseString()},
                                                    environment, VelmarCore::encodeJSON(question("Which colour?", "toolu_7")));
    ASSERT_TRUE(until([&] { return server.callsOf("Notify").size() == 1 && server.lastID() > 0; }))
        << "the question reaches the desktop once";
    const auto project = *m.overview->project(created.id());
    const auto notify = server.callsOf("Notify").at(0).arguments;
    EXPECT_EQ(notify.value(0).toString(), "Velmarix");
    EXPECT_EQ(notify.value(1).toUInt(), 0u);
    EXPECT_EQ(notify.value(3).toString().toStdString(), project.agentName(*started));
    EXPECT_TRUE(notify.value(4).toString().startsWith(QString::fromStdString(project.name()) + "\n"))
        << notify.value(4).toString().toStdString();
    EXPECT_EQ(notify.value(5).toStringList().value(0), "default");

    // A click on the notification brings that agent's session forward.
    server.emitSignal("ActionInvoked", {QVariant::fromValue(server.lastID()), QStringLiteral("default")});
    ASSERT_TRUE(until([&] { return shown.has_value(); }));
    EXPECT_TRUE(*shown);

    // Opening the session shows the question in the window, so the desktop's copy goes.
    ASSERT_TRUE(until([&] { return !server.callsOf("CloseNotification").empty(); }));
    EXPECT_EQ(server.callsOf("CloseNotification").back().arguments.value(0).toUInt(), server.lastID());

    // A second agent asks while in the background; killing its tmux
    // session closes its notification at the next monitor pass.
    std::optional<AgentSession> other;
    m.overview->start(*m.overview->project(created.id()), *setup, std::nullopt, [&](auto s) { other = s; });
    ASSERT_TRUE(until([&] { return other.has_value(); }));
    auto otherEnvironment = environment;
    otherEnvironment["VELMARIX_AGENT_ID"] = other->id().uuidString();
    VelmarQuestionBridgeTesting::BridgeProcess second(r.f.home.root() / "hook2", {other->id().lowercaseString()},
                                                      otherEnvironment,
                                                      VelmarCore::encodeJSON(question("Which size?", "toolu_8")));
    ASSERT_TRUE(until([&] { return server.callsOf("Notify").size() == 2 && server.lastID() > 1; }))
        << server.callsOf("Notify").size();
    EXPECT_EQ(server.callsOf("Notify").back().arguments.value(3).toString().toStdString(),
              m.overview->project(created.id())->agentName(*other));
    // The agent finishing in the background resolves its question, so the
    // desktop's copy goes, and the completion takes its place: one
    // notification for the session at a time.
    const auto questionID = server.lastID();
    const auto closedBefore = server.callsOf("CloseNotification").size();
    r.f.trigger(*other, "Stop");
    ASSERT_TRUE(until([&] { return server.callsOf("Notify").size() == 3 && server.lastID() > questionID; }))
        << server.callsOf("Notify").size();
    ASSERT_GT(server.callsOf("CloseNotification").size(), closedBefore);
    EXPECT_EQ(server.callsOf("CloseNotification").back().arguments.value(0).toUInt(), questionID);
    EXPECT_EQ(server.callsOf("Notify").back().arguments.value(3).toString().toStdString(),
              m.overview->project(created.id())->agentName(*other));
    const auto closes = server.callsOf("CloseNotification").size();
    const auto killed = VelmarRuntime::CommandRunner().run(
        "/usr/bin/tmux",
        {"-u", "-N", "-S", (r.f.socketRoot / created.id().lowercaseString()).string(), "kill-session", "-t",
         other->tmuxName()},
        {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
    ASSERT_TRUE(killed);
    ASSERT_TRUE(until([&] { return server.callsOf("CloseNotification").size() > closes; }));
    EXPECT_EQ(server.callsOf("CloseNotification").back().arguments.value(0).toUInt(), server.lastID());
}

}  // namespace

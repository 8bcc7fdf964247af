/*
 * Runs the desktop notification transport against a fake notification server on a private D-Bus
 * session bus, and checks both the Notify, CloseNotification and other calls that reach the server
 * and what comes back through the delegate. Five tests share a fixture that joins bus, server,
 * transport and delegate; the last two build these by hand, since one needs other constructor
 * arguments and the other puts the notification service on top. Results arrive through callbacks,
 * so a test spins until a value appears, or settles for a while before it asserts that nothing
 * happened. Server signals travel the other way, into the transport's table of ids and on to the
 * delegate.
 */
#include <gtest/gtest.h>

#include "NotificationBus.h"
#include "VelmarNotifications/DesktopAgentNotifications.h"
#include "VelmarNotifications/testing/RecordingDesktopNotificationTransport.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "Velmarix/Notifications/views/FreedesktopNotificationTransport.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::FreedesktopNotificationTransport;
using VelmarCore::UUID;
using VelmarNotifications::AgentNotificationRoute;
using VelmarNotifications::DesktopNotificationMessage;
using VelmarNotifications::NotificationPermission;

// The identifier is derived from the session, and the session is random unless given. Two calls
// therefore make two separate notifications, while adding the same returned object twice makes the
// second add a replacement. The project ends up as the first line of the sent body.
DesktopNotificationMessage message(const std::string& project, const std::string& body, bool sound = true,
                               UUID session = UUID::random()) {
    return {VelmarNotifications::DesktopAgentNotifications::identifier(session), "thread", "AT1", project, body,
            AgentNotificationRoute{UUID::random(), session}, sound};
}

// A delegate that records what the transport hands back.
struct Delegate : VelmarNotifications::DesktopNotificationDelegate {
    std::vector<std::pair<VelmarCore::JSON, std::string>> clicks;
    int serverChanges = 0;
    VelmarNotifications::NotificationPresentationOptions willPresent(const VelmarCore::JSON&,
                                                                     const std::string&) override {
        return {};
    }
    // Only default actions are kept, so an empty list after a signal means that no default click
    // was reported, not that the delegate was never called.
    void didReceive(const VelmarCore::JSON& info, const std::string& id, bool isDefault) override {
        if (isDefault) {
            clicks.emplace_back(info, id);
        }
    }
    // A plain counter: tests compare it with an earlier value or a minimum to learn that the
    // server came, went, fell silent or answered again.
    void serverChanged() override { ++serverChanges; }
};

// Member order matters: the bus is built before the connections made from it and destroyed after
// them, and the server takes the connection declared just above it.
struct World {
    PrivateSessionBus bus;
    QDBusConnection serverConnection = bus.connect();
    FakeNotificationServer server;
    std::unique_ptr<FreedesktopNotificationTransport> transport;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();

    // With serve false the server object exists but is not started, so the transport meets a bus
    // without a notification service until the test calls start itself. The delegate goes in
    // before any waiting, so no later server change is missed by the counter.
    explicit World(QStringList capabilities, bool serve = true) : server(serverConnection, std::move(capabilities)) {
        if (serve) {
            EXPECT_TRUE(server.start());
        }
        // The transport gets a connection of its own, apart from the server's, so calls and
        // signals really cross the bus. The function supplies the label that appears after
        // "default" in the actions list.
        transport = std::make_unique<FreedesktopNotificationTransport>(bus.connect(), [] { return std::string("Open"); });
        transport->installDelegate(delegate);
    }
    // Empty if no answer came while spinning, so a comparison with either permission fails instead
    // of passing by accident.
    std::optional<NotificationPermission> authorization() {
        std::optional<NotificationPermission> out;
        transport->authorization([&](NotificationPermission p) { out = p; });
        spinUntil([&] { return out.has_value(); });
        return out;
    }
    // False covers both an error from the transport and no answer at all; a test that must know
    // which one reads the error message itself.
    bool add(const DesktopNotificationMessage& m) {
        std::optional<bool> out;
        transport->add(m, [&](std::expected<void, VelmarNotifications::NotificationTransportError> r) {
            out = r.has_value();
        });
        spinUntil([&] { return out.has_value(); });
        return out.value_or(false);
    }
    // Does not spin: it relies on the transport calling back before identifiers returns. A later
    // callback would leave this set empty.
    std::set<std::string> identifiers() {
        std::set<std::string> out;
        transport->identifiers([&](std::set<std::string> ids) { out = std::move(ids); });
        return out;
    }
};

TEST(SystemNotificationTransport, NotifyFollowsTheServersCapabilities) {
    const QString project = QStringLiteral("<b>A & B</b>");
    const QString body = QStringLiteral("Has \"a\" question's text");
    struct Case {
        const char* name;
        QStringList capabilities;
        bool sound;
        QString wantBody;
        QStringList wantActions;
        int wantTimeout;
        std::optional<QString> wantSoundName;
    };
    // Escaped only for a server that reads the body as markup; shown as sent elsewhere.
    const QString escaped = QStringLiteral("&lt;b&gt;A &amp; B&lt;/b&gt;\nHas \"a\" question's text");
    const QString plain = QStringLiteral("<b>A & B</b>\nHas \"a\" question's text");
    const QStringList actions{QStringLiteral("default"), QStringLiteral("Open")};
    // Each capability is tried alone, then all together, so a row shows which one drives which
    // argument. For example, "persistence" alone changes just the timeout, from 0 (never expire)
    // to -1 (the server decides), and "all, silent" differs from "all" only in losing the sound
    // name.
    const Case cases[] = {
        {"none", {}, true, plain, {}, 0, std::nullopt},
        {"actions", {"actions"}, true, plain, actions, 0, std::nullopt},
        {"body-markup", {"body-markup"}, true, escaped, {}, 0, std::nullopt},
        {"persistence", {"persistence"}, true, plain, {}, -1, std::nullopt},
        {"sound", {"sound"}, true, plain, {}, 0, QStringLiteral("message-new-instant")},
        {"all", {"actions", "body-markup", "persistence", "sound"}, true, escaped, actions, -1,
         QStringLiteral("message-new-instant")},
        {"all, silent", {"actions", "body-markup", "persistence", "sound"}, false, escaped, actions, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        World w(c.capabilities);
        ASSERT_EQ(w.authorization(), NotificationPermission::authorized) << c.name;
        EXPECT_EQ(w.transport->capabilities(), c.capabilities) << c.name;
        ASSERT_TRUE(w.add(message(project.toStdString(), body.toStdString(), c.sound))) << c.name;
        const auto notifies = w.server.callsOf(QStringLiteral("Notify"));
        ASSERT_EQ(notifies.size(), 1u) << c.name;
        const auto& a = notifies[0].arguments;
        EXPECT_EQ(a.value(0).toString(), QStringLiteral("Velmarix")) << c.name;
        // The replaced id; zero asks for a new notification.
        EXPECT_EQ(a.value(1).toUInt(), 0u) << c.name;
        EXPECT_EQ(a.value(2).toString(), QStringLiteral("velmarix")) << c.name;
        EXPECT_EQ(a.value(3).toString(), QStringLiteral("AT1")) << c.name;
        EXPECT_EQ(a.value(4).toString(), c.wantBody) << c.name;
        EXPECT_EQ(a.value(5).toStringList(), c.wantActions) << c.name;
        // A nested map arrives over D-Bus as a still packed argument, so it has to be cast before
        // its keys can be read.
        const auto hints = qdbus_cast<QVariantMap>(a.value(6));
        EXPECT_EQ(hints.value("desktop-entry").toString(), QStringLiteral("velmarix")) << c.name;
        EXPECT_EQ(hints.value("urgency").toInt(), 1) << c.name;
        // The toInt check above would accept an integer of any width, but the notification
        // specification wants a byte here, so the type is checked as well.
        EXPECT_EQ(hints.value("urgency").metaType().id(), QMetaType::UChar) << c.name;
        // The key must be absent, not merely empty, when no sound is wanted or the server does not
        // list "sound".
        EXPECT_EQ(hints.contains("sound-name"), c.wantSoundName.has_value()) << c.name;
        if (c.wantSoundName) {
            EXPECT_EQ(hints.value("sound-name").toString(), *c.wantSoundName) << c.name;
        }
        // A missing key also reads as false, so for a message with sound this passes whether the
        // hint is left out or sent as false.
        EXPECT_EQ(hints.value("suppress-sound").toBool(), !c.sound) << c.name;
        EXPECT_EQ(a.value(7).toInt(), c.wantTimeout) << c.name;
    }
}

// The summary has no markup on any server: marked, never escaped. The body
// is escaped for a server that reads it as markup: one that lists it, and
// dunst, which reads it without listing it.
TEST(SystemNotificationTransport, TheSummaryIsMarkedButNeverEscaped) {
    struct Case {
        QStringList capabilities;
        const char* server;
        bool markup;
    } cases[] = {{{}, "fake", false}, {{"body-markup"}, "fake", true}, {{"actions"}, "dunst", true}};
    for (const auto& [capabilities, server, markup] : cases) {
        World w(capabilities);
        // Set before the first wait, so that the server already goes by this name when it is
        // asked. The dunst row lists only "actions" and still expects an escaped body.
        w.server.name = QString::fromLatin1(server);
        ASSERT_EQ(w.authorization(), NotificationPermission::authorized);
        auto m = message("A&B", "<b>x</b>");
        // U+202E reverses the direction of the text after it, so it must come out as visible
        // characters. The escape takes exactly four hex digits, which leaves the following A as an
        // ordinary letter.
        m.title = "A&B <b>x</b> \u202EA&B";
        ASSERT_TRUE(w.add(m));
        const auto notifies = w.server.callsOf(QStringLiteral("Notify"));
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0].arguments.value(3).toString(),
                  QString::fromUtf8("A&B <b>x</b> \u27E8U+202E\u27E9A&B")) << markup;
        EXPECT_EQ(notifies[0].arguments.value(4).toString(),
                  markup ? QStringLiteral("A&amp;B\n&lt;b&gt;x&lt;/b&gt;") : QStringLiteral("A&B\n<b>x</b>")) << markup;
    }
}

TEST(SystemNotificationTransport, ASecondAddReplacesAndTheTableFollowsTheServer) {
    World w({"actions"});
    w.authorization();
    const auto first = message("Atlas", "Question");
    ASSERT_TRUE(w.add(first));
    const auto id = w.transport->serverID(first.identifier);
    ASSERT_TRUE(id);
    ASSERT_TRUE(w.add(first));
    // The second Notify carries the id the server gave for the first one, which is what makes it a
    // replacement.
    EXPECT_EQ(w.server.callsOf("Notify").at(1).arguments.value(1).toUInt(), *id);
    const auto other = message("Atlas", "Done");
    ASSERT_TRUE(w.add(other));
    // Three adds leave two entries, because the repeated identifier keeps one place in the table.
    EXPECT_EQ(w.identifiers(), (std::set<std::string>{first.identifier, other.identifier}));
    // Closed by the server (any reason): no longer ours to list or close.
    w.server.emitSignal("NotificationClosed", {QVariant::fromValue(*id), QVariant::fromValue(2u)});
    ASSERT_TRUE(spinUntil([&] { return w.identifiers().size() == 1; }));
    // One identifier whose entry is already gone and one empty set: neither may cause a call.
    w.transport->remove({first.identifier});
    w.transport->remove({});
    // Gives a wrongly sent call time to arrive; without it the check below could pass too early.
    settle();
    EXPECT_TRUE(w.server.callsOf("CloseNotification").empty());
    w.transport->remove({other.identifier});
    // The entry goes at once, before the server has confirmed anything; the call itself is waited
    // for next.
    EXPECT_TRUE(w.identifiers().empty());
    ASSERT_TRUE(spinUntil([&] { return !w.server.callsOf("CloseNotification").empty(); }));
    // The other message was added last, so the server's last id is its id.
    EXPECT_EQ(w.server.callsOf("CloseNotification").at(0).arguments.value(0).toUInt(), w.server.lastID());
}

TEST(SystemNotificationTransport, OnlyTheOwnersDefaultActionOnOurIdsIsAClick) {
    World w({"actions"});
    w.authorization();
    const auto m = message("Atlas", "Question");
    ASSERT_TRUE(w.add(m));
    const uint id = *w.transport->serverID(m.identifier);
    // A second connection on the same bus can send the same signal with a valid id, but it does
    // not own the service name, so its signal must be ignored.
    auto stranger = w.bus.connect();
    FakeNotificationServer::emitOn(stranger, "ActionInvoked", {QVariant::fromValue(id), QStringLiteral("default")});
    // Only one notification has been added, so this id is not in the transport's table.
    w.server.emitSignal("ActionInvoked", {QVariant::fromValue(id + 100), QStringLiteral("default")});
    w.server.emitSignal("ActionInvoked", {QVariant::fromValue(id), QStringLiteral("other")});
    w.server.emitSignal("ActivationToken", {QVariant::fromValue(id), QStringLiteral("token")});
    // One wait covers all four signals above, none of which may count as a click.
    settle();
    EXPECT_TRUE(w.delegate->clicks.empty());
    w.server.emitSignal("ActionInvoked", {QVariant::fromValue(id), QStringLiteral("default")});
    ASSERT_TRUE(spinUntil([&] { return !w.delegate->clicks.empty(); }));
    EXPECT_EQ(w.delegate->clicks.at(0).second, m.identifier);
    // The route must survive the trip through the delegate's JSON, since that is all a receiver
    // has to find the session.
    EXPECT_EQ(AgentNotificationRoute::fromJSON(w.delegate->clicks.at(0).first).value(), m.route);
    EXPECT_EQ(w.delegate->clicks.size(), 1u);
}

TEST(SystemNotificationTransport, AFailedOrMissingServerAndARestart) {
    World w({"actions"}, false);
    EXPECT_EQ(w.authorization(), NotificationPermission::denied);
    EXPECT_FALSE(w.add(message("Atlas", "Question")));
    std::optional<bool> granted;
    // An error would be read as true and fail the check below, so the request has to succeed with
    // the answer false.
    w.transport->requestAuthorization([&](auto r) { granted = r.value_or(true); });
    ASSERT_TRUE(spinUntil([&] { return granted.has_value(); }));
    EXPECT_FALSE(*granted);

    ASSERT_TRUE(w.server.start());
    ASSERT_TRUE(spinUntil([&] { return w.delegate->serverChanges >= 1; }));
    // The earlier denial must not stick once a server has appeared.
    EXPECT_EQ(w.authorization(), NotificationPermission::authorized);
    const auto m = message("Atlas", "Question");
    ASSERT_TRUE(w.add(m));
    EXPECT_EQ(w.identifiers().size(), 1u);

    w.server.failNotify = QStringLiteral("org.freedesktop.Notifications.Error.Refused");
    std::optional<std::string> error;
    // Success gives an empty string and failure its message, so the wait ends either way and the
    // comparison tells them apart.
    w.transport->add(message("Atlas", "x"), [&](auto r) { error = r ? std::string() : r.error().message; });
    ASSERT_TRUE(spinUntil([&] { return error.has_value(); }));
    EXPECT_EQ(*error, "org.freedesktop.Notifications.Error.Refused");

    // The server goes and comes back: it knows none of the held ids.
    const auto changes = w.delegate->serverChanges;
    w.server.stop();
    ASSERT_TRUE(spinUntil([&] { return w.delegate->serverChanges > changes; }));
    // No NotificationClosed was sent for the held id; losing the server alone must empty the
    // table.
    EXPECT_TRUE(w.identifiers().empty());
    // Cleared before the restart, or the add below would be refused again.
    w.server.failNotify.reset();
    ASSERT_TRUE(w.server.start());
    w.authorization();
    ASSERT_TRUE(w.add(m));
    // The same message was shown before the restart, yet it must go out as new: its old id means
    // nothing to the restarted server and could belong to another notification.
    EXPECT_EQ(w.server.callsOf("Notify").back().arguments.value(1).toUInt(), 0u);
}

// A server that holds the name and answers nothing costs one time-out: from
// then on every call answers at once without reaching it, while one probe at
// a time asks it, until it answers again.
TEST(SystemNotificationTransport, ASilentServerCostsOneTimeOutUntilItAnswersAgain) {
    PrivateSessionBus bus;
    FakeNotificationServer server(bus.connect(), {"actions"});
    ASSERT_TRUE(server.start());
    // The name stays owned on the bus, so only the lack of a reply can reveal this state.
    server.silent = true;
    auto delegate = std::make_shared<Delegate>();
    FreedesktopNotificationTransport transport(bus.connect(), {}, 300, 300);
    transport.installDelegate(delegate);

    std::optional<NotificationPermission> first;
    transport.authorization([&](NotificationPermission p) { first = p; });
    ASSERT_TRUE(spinUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, NotificationPermission::denied);
    EXPECT_TRUE(transport.unresponsive());
    // The service is told, so that it reads its permission again.
    EXPECT_EQ(delegate->serverChanges, 1);

    // Answered before the call returns, and nothing more reaches the server.
    const auto calls = server.calls.size();
    std::optional<NotificationPermission> again;
    transport.authorization([&](NotificationPermission p) { again = p; });
    // There is no spin before this check: a callback that came later would leave the value empty
    // and fail the comparison.
    EXPECT_EQ(again, NotificationPermission::denied);
    std::optional<std::string> added;
    // Five adds in a row, again without waiting in between; if each one waited for its own
    // time-out, the value below would not be there yet.
    for (int i = 0; i < 5; ++i)
        transport.add(message("Atlas", "Question"), [&](auto r) { added = r ? std::string() : r.error().message; });
    EXPECT_EQ(added, "no answer");
    EXPECT_TRUE(server.callsOf("Notify").empty());
    // At most the one probe that was already out.
    EXPECT_LE(server.calls.size(), calls + 1);

    // It answers again: the next probe notices, the service hears of it, and calls reach it.
    server.silent = false;
    // The first change was falling silent, so the second is the recovery. No call is made here to
    // provoke it; the probing has to find it.
    ASSERT_TRUE(spinUntil([&] { return delegate->serverChanges >= 2; }));
    EXPECT_FALSE(transport.unresponsive());
    std::optional<NotificationPermission> back;
    transport.authorization([&](NotificationPermission p) { back = p; });
    ASSERT_TRUE(spinUntil([&] { return back.has_value(); }));
    EXPECT_EQ(*back, NotificationPermission::authorized);
    std::optional<bool> posted;
    transport.add(message("Atlas", "Question"), [&](auto r) { posted = r.has_value(); });
    ASSERT_TRUE(spinUntil([&] { return posted.has_value(); }));
    EXPECT_TRUE(*posted);
    // Exactly one: the five adds refused during the silence were dropped, not kept and sent after
    // the recovery.
    EXPECT_EQ(server.callsOf("Notify").size(), 1u);
}

// The service over the transport: no server posts nothing; one appearing
// later is picked up and the next event posts; a click reaches onOpen.
TEST(SystemNotificationTransport, TheServicePicksUpALateServerAndFollowsAClick) {
    PrivateSessionBus bus;
    FakeNotificationServer server(bus.connect(), {"actions", "body-markup"});
    VelmarQtPlatform::QtExecutor main;
    auto transport = std::make_shared<FreedesktopNotificationTransport>(bus.connect());
    auto service = std::make_shared<VelmarNotifications::DesktopAgentNotifications>(
        main, transport, std::make_shared<VelmarNotificationsTesting::MemoryDesktopNotificationPreferences>(),
        [] { return false; });
    std::vector<AgentNotificationRoute> opened;
    service->setOnOpen([&](const AgentNotificationRoute& r) { opened.push_back(r); });
    service->start();
    // Waits until the service has learned that there is no server, so the delivery below is made
    // under a known denial.
    ASSERT_TRUE(spinUntil([&] { return service->authorization() == NotificationPermission::denied; }));
    VelmarCore::VelmarProject project("<b>A & B</b>", "AB", "3366FF", "/work/ab", "claude");
    const auto session = VelmarCore::AgentSession(1, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude", UUID::random(),
                                                  std::nullopt, std::string("claude"), std::nullopt, std::nullopt,
                                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, std::nullopt);
    project.sessions.push_back(session);
    const VelmarNotifications::AgentToast question(project, session, VelmarCore::AgentStatus::question);
    service->deliver(question, "AB1", project.name(), "Has a question");
    // Time for a call that should not happen, before the server is started and its record is
    // checked.
    settle();
    EXPECT_TRUE(server.calls.empty());

    ASSERT_TRUE(server.start());
    // The test only starts the server; the service has to read its permission again by itself.
    ASSERT_TRUE(spinUntil([&] { return service->authorization() == NotificationPermission::authorized; }));
    service->deliver(question, "AB1", project.name(), "Has a question");
    // Waits for the table entry, not just for the recorded call: a click is matched by server id,
    // so a signal sent before the entry exists would be ignored.
    ASSERT_TRUE(spinUntil([&] {
        std::set<std::string> ids;
        transport->identifiers([&](std::set<std::string> i) { ids = std::move(i); });
        return !ids.empty();
    }));
    const auto notify = server.callsOf("Notify").at(0).arguments;
    EXPECT_EQ(notify.value(4).toString(), QStringLiteral("&lt;b&gt;A &amp; B&lt;/b&gt;\nHas a question"));
    server.emitSignal("ActionInvoked", {QVariant::fromValue(server.lastID()), QStringLiteral("default")});
    ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
    // The route names project and session by id, matching the toast that was delivered.
    EXPECT_EQ(opened.at(0), (AgentNotificationRoute{project.id(), session.id()}));
    // Resolving the session must also take its notification off the desktop, which shows as a
    // CloseNotification call.
    service->resolve(session.id());
    ASSERT_TRUE(spinUntil([&] { return !server.callsOf("CloseNotification").empty(); }));
}

}  // namespace

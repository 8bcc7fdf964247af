/*
 * Tests the desktop notification service against a recording transport, in-memory preferences and
 * an executor that runs tasks when told to. A delivery queues a task, the task asks the transport
 * to add a message, and the answer settles the session's fingerprint, error and outstanding work.
 * Tests reach the moments between these steps by delaying runPending or by setting the transport
 * to hold its answers until release. The same machinery covers permission reads, withdrawal of
 * notifications, and clicks that lead back to a session.
 */
#include <gtest/gtest.h>

#include "ToastTestSupport.h"
#include "VelmarNotifications/DesktopAgentNotifications.h"
#include "VelmarNotifications/testing/RecordingDesktopNotificationTransport.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

namespace {

using namespace VelmarNotificationsTesting;
using VelmarCore::JSON;
using Service = DesktopAgentNotifications;
using Permission = NotificationPermission;

// ---- records ----------------------------------------------------------------------------------------

TEST(NotificationRecords, RouteJSONHasExactlyTwoKeysAndRefusesWhatIsNoRoute) {
    // The project id is later written in uuidString form and the session id in lower case, so the
    // accepted row shows that decoding takes either. That row also carries an extra key: writing
    // yields exactly two keys, but reading tolerates more.
    const AgentNotificationRoute route{UUID::random(), UUID::random()};
    const JSON json = route.toJSON();
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(json["projectID"], route.projectID.uuidString());
    EXPECT_EQ(AgentNotificationRoute::fromJSON(json).value(), route);
    const std::string p = route.projectID.uuidString(), s = route.sessionID.lowercaseString();
    struct Case {
        JSON json;
        bool decodes;
    } cases[] = {
        {{{"projectID", p}, {"sessionID", s}, {"extra", 1}}, true},
        {{{"projectID", p}}, false},
        {{{"projectID", p}, {"sessionID", "not-a-uuid"}}, false},
        {{{"projectID", 7}, {"sessionID", s}}, false},
        {JSON::array(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(AgentNotificationRoute::fromJSON(c.json).has_value(), c.decodes) << c.json;
}

TEST(NotificationRecords, PermissionFromRawValueAndFromStatus) {
    // Names match by exact case, so a capitalised form gives no value instead of falling back to
    // unknown.
    EXPECT_EQ(notificationPermission(std::string_view("provisional")), Permission::provisional);
    EXPECT_EQ(notificationPermission(std::string_view("Provisional")), std::nullopt);
    EXPECT_EQ(notificationPermission(std::string_view("")), std::nullopt);
    for (auto p : {Permission::unknown, Permission::notDetermined, Permission::denied, Permission::authorized,
                   Permission::provisional})
        EXPECT_EQ(notificationPermission(toString(p)), p);
    // Numbers outside 0 to 3, negative ones included, map to unknown, so an unfamiliar status
    // never counts as a grant.
    const std::pair<long, Permission> statuses[] = {{0, Permission::notDetermined}, {1, Permission::denied},
                                                    {2, Permission::authorized},    {3, Permission::provisional},
                                                    {4, Permission::unknown},       {99, Permission::unknown},
                                                    {-1, Permission::unknown}};
    for (const auto& [status, want] : statuses) EXPECT_EQ(notificationPermission(status), want) << status;
}

TEST(NotificationRecords, UserDefaultsPreferencesHonourAStoredFalse) {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::UserDefaults defaults(home.configHome() / "Velmarix/defaults.json");
    UserDefaultsDesktopNotificationPreferences preferences(defaults);
    // With nothing stored, the caller's fallback decides, hence the same key reads true and then
    // false.
    EXPECT_TRUE(preferences.boolValue(Service::enabledKey, true));
    EXPECT_FALSE(preferences.boolValue(Service::enabledKey, false));
    preferences.set(false, Service::enabledKey);
    // A stored false must win over a fallback of true; otherwise a user's choice to switch off
    // would be lost at the next read.
    EXPECT_FALSE(preferences.boolValue(Service::enabledKey, true));
    EXPECT_EQ(defaults.object(Service::enabledKey), JSON(false));
    // Another writer's forms read as the defaults read them.
    (void)defaults.set(Service::soundKey, "YES");
    EXPECT_TRUE(preferences.boolValue(Service::soundKey, false));
    (void)defaults.set(Service::soundKey, 0);
    EXPECT_FALSE(preferences.boolValue(Service::soundKey, true));
}

// ---- the service ------------------------------------------------------------------------------------

struct Fixture {
    // Members are destroyed in reverse order, so declaring the executor first keeps it alive until
    // the fixture has let go of the service that was constructed with it.
    VelmarPlatform::ManualExecutor main;
    std::shared_ptr<RecordingDesktopNotificationTransport> transport = std::make_shared<RecordingDesktopNotificationTransport>();
    std::shared_ptr<MemoryDesktopNotificationPreferences> preferences = std::make_shared<MemoryDesktopNotificationPreferences>();
    // Read through the callback given to the service, so flipping it in mid-test affects the
    // service that already exists.
    bool active = false;
    std::shared_ptr<Service> service;
    std::vector<std::string> changes;
    VelmarPlatform::Connection observed;
    // Three sessions, so the helpers below accept the indexes 0 to 2; any other makes at() throw.
    VelmarProject project = VelmarNotificationsTesting::project(3);

    // The stored values go in before make() because the service reads its preferences while it is
    // constructed. Pass started as false to prepare the transport before start() or to test the
    // service unstarted.
    explicit Fixture(bool started = true, std::map<std::string, bool> stored = {}) {
        preferences->values = std::move(stored);
        make();
        if (started) start();
    }
    void make() {
        // The callback captures this fixture's address, so a fixture must not be copied or moved
        // once it is built.
        service = std::make_shared<Service>(main, transport, preferences, [this] { return active; });
        // Subscribing before start() means that changes made by the start itself are recorded too.
        observed = service->changed.connect([this](const std::string& name) { changes.push_back(name); });
    }
    void start() {
        service->start();
        // Runs what the start queued, so a test begins with no startup task left over.
        main.runPending();
    }
    AgentToast toast(int session, AgentStatus status) const {
        return AgentToast(project, project.sessions.at(static_cast<std::size_t>(session)), status);
    }
    // Hands over the event without running the executor, which lets a test change state between
    // the delivery and its task.
    void deliver(int session, AgentStatus status) {
        service->deliver(toast(session, status), "AT1", "Atlas", "Has a question");
    }
    UUID sessionID(int session) const { return project.sessions.at(static_cast<std::size_t>(session)).id(); }
    std::string id(int session) const { return Service::identifier(sessionID(session)); }
    bool flushed() {
        // The flag is shared with the callback because the flush may complete after this function
        // has returned; a reference to a local would dangle by then.
        auto done = std::make_shared<bool>(false);
        service->flush([done] { *done = true; });
        main.runPending();
        return *done;
    }
};

// The stored false is honoured while the missing sound preference comes out as on. Construction
// neither installs the delegate nor reads the permission; both are left to start().
TEST(DesktopAgentNotifications, ConstructionReadsThePreferencesAndCallsNothing) {
    Fixture f(false, {{Service::enabledKey, false}});
    EXPECT_FALSE(f.service->enabled());
    EXPECT_TRUE(f.service->soundEnabled());
    EXPECT_EQ(f.service->authorization(), Permission::unknown);
    EXPECT_EQ(f.preferences->writes, 0);
    EXPECT_TRUE(f.transport->delegate.expired());
    EXPECT_EQ(f.transport->authorizationReads, 0);
}

TEST(DesktopAgentNotifications, StartInstallsTheDelegateReadsOnceAndOnlyTheFirstTime) {
    Fixture f;
    // The transport holds the delegate weakly, so the service needs an owner elsewhere, here the
    // fixture.
    EXPECT_EQ(f.transport->delegate.lock().get(), f.service.get());
    EXPECT_EQ(f.transport->authorizationReads, 1);
    EXPECT_EQ(f.service->authorization(), Permission::authorized);
    EXPECT_TRUE(f.transport->removed.empty());  // enabled: nothing withdrawn
    f.start();
    EXPECT_EQ(f.transport->authorizationReads, 1);
}

TEST(DesktopAgentNotifications, StartWhileDisabledWithdrawsOnlyOurNotifications) {
    Fixture f(false, {{Service::enabledKey, false}});
    const std::string earlier = std::string(Service::identifierPrefix) + UUID::random().lowercaseString();
    // One notification left from an earlier run, one of another application, and one with our
    // prefix but no valid session id. The prefix alone decides, so the last one is withdrawn as
    // well.
    f.transport->shown = {earlier, "org.other.app.1", std::string(Service::identifierPrefix) + "junk"};
    f.start();
    EXPECT_EQ(f.transport->shown, std::set<std::string>{"org.other.app.1"});
}

TEST(DesktopAgentNotifications, SwitchingWritesThePreferenceOnlyOnAChange) {
    Fixture f;
    f.service->setEnabled(true);
    f.service->setSoundEnabled(true);
    EXPECT_EQ(f.preferences->writes, 0);
    // The permission read during start may have announced a change; a switch to the value already
    // held must add nothing to that.
    EXPECT_TRUE(f.changes.empty() || f.changes == std::vector<std::string>{"authorization"});
    f.changes.clear();
    f.service->setSoundEnabled(false);
    f.service->setEnabled(false);
    // A stored false is written for each switch, and the signals come in the order of the calls.
    EXPECT_EQ(f.preferences->values, (std::map<std::string, bool>{{Service::enabledKey, false}, {Service::soundKey, false}}));
    EXPECT_EQ(f.changes, (std::vector<std::string>{"soundEnabled", "enabled"}));
    // Back on: the preference and nothing else.
    const auto reads = f.transport->authorizationReads;
    f.service->setEnabled(true);
    f.main.runPending();
    EXPECT_TRUE(f.preferences->values[Service::enabledKey]);
    EXPECT_EQ(f.transport->authorizationReads, reads);
    EXPECT_TRUE(f.transport->added.empty());
}

TEST(DesktopAgentNotifications, DisablingBeforeStartOnlyForgetsAndTheStartWithdraws) {
    Fixture f(false);
    // Neither call may touch the transport before start, although both normally withdraw
    // notifications.
    f.service->resolve(f.sessionID(0));
    f.service->setEnabled(false);
    EXPECT_TRUE(f.transport->removed.empty());
    EXPECT_EQ(f.transport->identifierReads, 0);
    // Stands for a notification shown by an earlier run. The service never posted it, so the start
    // can find it only by asking the transport for its identifiers.
    f.transport->shown = {f.id(1)};
    f.start();
    EXPECT_TRUE(f.transport->shown.empty());
}

TEST(DesktopAgentNotifications, PermissionRequestsThatDoNothing) {
    struct Case {
        const char* name;
        bool started, enabled, running;
    } cases[] = {{"before start", false, true, false}, {"disabled", true, false, false}, {"while one runs", true, true, true}};
    for (const auto& c : cases) {
        Fixture f(c.started, {{Service::enabledKey, c.enabled}});
        // Set to notDetermined so that a request which wrongly went through would end in a prompt
        // and be counted.
        f.transport->permission = Permission::notDetermined;
        if (c.running) {
            // Holding leaves the first request waiting for its permission read, so the second one
            // meets a request in progress.
            f.transport->holding = true;
            f.service->requestAuthorization();
        }
        const auto reads = f.transport->authorizationReads;
        // True in the row with a running request and false in the others; the ignored call must
        // leave it as it was.
        const auto requesting = f.service->requestingPermission();
        f.service->requestAuthorization();
        f.main.runPending();
        EXPECT_EQ(f.transport->authorizationReads, reads) << c.name;
        EXPECT_EQ(f.transport->authorizationRequests, 0) << c.name;
        EXPECT_EQ(f.service->requestingPermission(), requesting) << c.name;
        EXPECT_EQ(f.service->errorKey(), std::nullopt) << c.name;
    }
}

TEST(DesktopAgentNotifications, RequestAsksOnlyWhenNotDeterminedAndReportsFailure) {
    {
        Fixture f;
        // The user has already answered, so the request reads the permission, finds denied and
        // ends without a prompt or an error.
        f.transport->permission = Permission::denied;
        std::vector<bool> requesting;
        auto c = f.service->changed.connect([&](const std::string& name) {
            if (name == "requestingPermission") requesting.push_back(f.service->requestingPermission());
        });
        f.service->requestAuthorization();
        EXPECT_EQ(f.transport->authorizationRequests, 0);
        // The flag goes up and comes down again even when no prompt follows, so a waiting
        // indicator cannot get stuck.
        EXPECT_EQ(requesting, (std::vector<bool>{true, false}));
        EXPECT_EQ(f.service->authorization(), Permission::denied);
        EXPECT_EQ(f.service->errorKey(), std::nullopt);
    }
    {
        Fixture f;
        f.transport->permission = Permission::notDetermined;
        // The prompt itself fails here, unlike a refusal by the user, which sets no error.
        f.transport->requestFailure = "refused";
        f.service->requestAuthorization();
        EXPECT_EQ(f.transport->authorizationRequests, 1);
        EXPECT_EQ(f.service->errorKey(), Service::permissionErrorKey);
        EXPECT_FALSE(f.service->requestingPermission());
        // A later read that finds the permission clears the permission error only.
        f.transport->permission = Permission::provisional;
        f.service->refreshAuthorization();
        EXPECT_EQ(f.service->errorKey(), std::nullopt);
    }
    {
        // Switched off while the first read waits: no prompt.
        Fixture f;
        f.transport->permission = Permission::notDetermined;
        f.transport->holding = true;
        f.service->requestAuthorization();
        // The setting has to be checked again when the read answers, because it was still on when
        // the request began.
        f.service->setEnabled(false);
        f.transport->release(f.transport->heldAuthorizations);
        EXPECT_EQ(f.transport->authorizationRequests, 0);
        EXPECT_FALSE(f.service->requestingPermission());
    }
}

// Permission and delivery errors share one errorKey. A read that finds the permission granted says
// nothing about whether a message can be delivered, so it must leave the delivery error in place.
TEST(DesktopAgentNotifications, ADeliveryErrorOutlivesAPermissionRead) {
    Fixture f;
    f.transport->addFailure = "org.freedesktop.DBus.Error.Failed";
    f.deliver(0, AgentStatus::question);
    f.main.runPending();
    EXPECT_EQ(f.service->errorKey(), Service::deliveryErrorKey);
    f.service->refreshAuthorization();
    EXPECT_EQ(f.service->errorKey(), Service::deliveryErrorKey);
}

TEST(DesktopAgentNotifications, OnlyTheNewestOfOverlappingReadsCounts) {
    Fixture f;
    // Holding keeps both reads unanswered, so their answers can be given in the opposite order.
    f.transport->holding = true;
    f.transport->permission = Permission::denied;
    f.service->refreshAuthorization();
    f.service->refreshAuthorization();
    // The newer read answers first with "denied", the older later with "authorized".
    f.transport->release(f.transport->heldAuthorizations, true);
    // The late answer carries a different value on purpose: if it were accepted, the result would
    // be authorized and the last check would fail.
    f.transport->permission = Permission::authorized;
    f.transport->release(f.transport->heldAuthorizations);
    EXPECT_EQ(f.service->authorization(), Permission::denied);
}

// Before start the call is dropped, not postponed: the transport sees no read and the permission
// remains unknown.
TEST(DesktopAgentNotifications, RefreshBeforeStartStaysUnknown) {
    Fixture f(false);
    f.service->refreshAuthorization();
    EXPECT_EQ(f.service->authorization(), Permission::unknown);
    EXPECT_EQ(f.transport->authorizationReads, 0);
}

TEST(DesktopAgentNotifications, AServerChangeRereadsThePermission) {
    Fixture f;
    f.transport->permission = Permission::denied;
    // No explicit refresh follows, so the new value can only come from the read this call makes.
    f.service->serverChanged();
    EXPECT_EQ(f.service->authorization(), Permission::denied);
}

// ---- posting ----------------------------------------------------------------------------------------

TEST(DesktopAgentNotifications, ConditionsUnderWhichNothingIsPosted) {
    // The defaults describe a delivery that would be posted: started, enabled, inactive,
    // authorized, a question. Each row departs from them in one point, which is then the sole
    // reason for the silence. Designated initialisers must keep the order of the declarations.
    struct Case {
        const char* name;
        bool started = true, enabled = true, active = false;
        Permission permission = Permission::authorized;
        AgentStatus status = AgentStatus::question;
    } cases[] = {
        {.name = "idle", .status = AgentStatus::idle},
        {.name = "working", .status = AgentStatus::working},
        {.name = "unknown status", .status = AgentStatus::unknown},
        {.name = "active", .active = true},
        {.name = "disabled", .enabled = false},
        {.name = "before start", .started = false},
        {.name = "denied", .permission = Permission::denied},
        {.name = "unknown permission", .permission = Permission::unknown},
    };
    for (const auto& c : cases) {
        Fixture f(false, {{Service::enabledKey, c.enabled}});
        // Set before start(), since the service decides by the permission it read then and not by
        // asking again for each delivery.
        f.transport->permission = c.permission;
        if (c.started) f.start();
        f.active = c.active;
        f.deliver(0, c.status);
        f.main.runPending();
        EXPECT_TRUE(f.transport->added.empty()) << c.name;
        // A refused event leaves no fingerprint and no unfinished work, so nothing marks it as
        // already posted.
        EXPECT_EQ(f.service->fingerprint(f.sessionID(0)), std::nullopt) << c.name;
        EXPECT_FALSE(f.service->hasWork(f.sessionID(0))) << c.name;
    }
}

TEST(DesktopAgentNotifications, AMessageCarriesTheSessionProjectAndSound) {
    Fixture f;
    // The sound setting travels in the message itself, so it must be off before the task builds
    // it.
    f.service->setSoundEnabled(false);
    f.deliver(1, AgentStatus::question);
    f.main.runPending();
    ASSERT_EQ(f.transport->added.size(), 1u);
    const auto& m = f.transport->added[0];
    // The identifier depends on the session alone, so a later event of that session replaces the
    // earlier notification. The thread is named after the project and groups its sessions.
    EXPECT_EQ(m.identifier, "local.dravenli.velmarix.agent." + f.sessionID(1).lowercaseString());
    EXPECT_EQ(m.threadIdentifier, "local.dravenli.velmarix.project." + f.project.id().lowercaseString());
    EXPECT_EQ(m.title, "AT1");
    EXPECT_EQ(m.subtitle, "Atlas");
    EXPECT_EQ(m.body, "Has a question");
    EXPECT_EQ(m.route, (AgentNotificationRoute{f.project.id(), f.sessionID(1)}));
    EXPECT_FALSE(m.playsSound);
    // The fingerprint joins project and status, so a question and a completion of the same session
    // count as different events.
    EXPECT_EQ(f.service->fingerprint(f.sessionID(1)), f.project.id().uuidString() + ":question");
    EXPECT_FALSE(f.service->hasWork(f.sessionID(1)));
}

// The counts run 1, 1, 2, 3: the repeated question is dropped, the completion differs and takes
// over the same identifier, and resolving forgets the fingerprint so that the same completion
// posts once more.
TEST(DesktopAgentNotifications, TheSameEventPostsOnceUntilResolvedAndAnotherReplaces) {
    Fixture f;
    f.deliver(0, AgentStatus::question);
    f.main.runPending();
    f.deliver(0, AgentStatus::question);
    f.main.runPending();
    EXPECT_EQ(f.transport->added.size(), 1u);
    f.deliver(0, AgentStatus::completed);
    f.main.runPending();
    ASSERT_EQ(f.transport->added.size(), 2u);
    EXPECT_EQ(f.transport->added[1].identifier, f.transport->added[0].identifier);
    f.service->resolve(f.sessionID(0));
    f.main.runPending();
    f.deliver(0, AgentStatus::completed);
    f.main.runPending();
    EXPECT_EQ(f.transport->added.size(), 3u);
}

TEST(DesktopAgentNotifications, TwoDeliveriesBeforeTheFirstTaskRunsPostOnlyTheSecond) {
    Fixture f;
    f.deliver(0, AgentStatus::question);
    // Overtakes the first delivery while its task is still queued. That task must notice the newer
    // one and post nothing, or the user would briefly see an outdated question.
    f.deliver(0, AgentStatus::completed);
    f.main.runPending();
    ASSERT_EQ(f.transport->added.size(), 1u);
    EXPECT_EQ(f.service->fingerprint(f.sessionID(0)), f.project.id().uuidString() + ":completed");
    EXPECT_FALSE(f.service->hasWork(f.sessionID(0)));
}

// Whether the application is active is checked twice, when the task runs and again when the add
// answers, because the user may return at either moment.
TEST(DesktopAgentNotifications, BecomingActiveBeforeOrDuringTheAdd) {
    {
        Fixture f;
        f.deliver(0, AgentStatus::question);
        f.active = true;
        f.main.runPending();
        EXPECT_TRUE(f.transport->added.empty());
        // Nothing was shown, so the fingerprint is given up again.
        EXPECT_EQ(f.service->fingerprint(f.sessionID(0)), std::nullopt);
    }
    {
        Fixture f;
        f.transport->holding = true;
        f.deliver(0, AgentStatus::question);
        f.main.runPending();
        // The transport records an add when it is called, not when it answers, so the held message
        // is already listed.
        ASSERT_EQ(f.transport->added.size(), 1u);
        f.active = true;
        f.transport->release(f.transport->heldAdds);
        EXPECT_EQ(f.transport->removed, (std::vector<std::set<std::string>>{{f.id(0)}}));
        EXPECT_TRUE(f.transport->shown.empty());
        // This event did reach the transport, so its fingerprint stays even though the
        // notification was withdrawn.
        EXPECT_TRUE(f.service->fingerprint(f.sessionID(0)).has_value());
    }
}

TEST(DesktopAgentNotifications, ResolvingDuringAnAddWithdrawsAtOnceAndAfterTheAdd) {
    Fixture f;
    f.transport->holding = true;
    f.deliver(0, AgentStatus::question);
    f.main.runPending();
    // The removal made here can come before the held add takes effect, and the notification would
    // then appear after all. That is why one removal is not enough and the work stays open until
    // the add has answered.
    f.service->resolve(f.sessionID(0));
    EXPECT_EQ(f.transport->removed.size(), 1u);
    f.main.runPending();
    EXPECT_EQ(f.transport->removed.size(), 1u);  // the resolution task waits for the add
    EXPECT_TRUE(f.service->hasWork(f.sessionID(0)));
    f.transport->release(f.transport->heldAdds);
    f.main.runPending();
    // The overtaken add removes what it posted; the resolution task removes again.
    EXPECT_EQ(f.transport->removed.size(), 3u);
    EXPECT_TRUE(f.transport->shown.empty());
    EXPECT_FALSE(f.service->hasWork(f.sessionID(0)));
    EXPECT_EQ(f.service->fingerprint(f.sessionID(0)), std::nullopt);
}

TEST(DesktopAgentNotifications, AFailedAddSetsTheErrorAndTheNextSuccessClearsIt) {
    Fixture f;
    f.transport->addFailure = "org.freedesktop.DBus.Error.ServiceUnknown";
    f.deliver(0, AgentStatus::question);
    f.main.runPending();
    EXPECT_EQ(f.service->errorKey(), Service::deliveryErrorKey);
    // A failed add gives up its fingerprint; if it stayed, the retry below would be taken for a
    // duplicate and dropped.
    EXPECT_EQ(f.service->fingerprint(f.sessionID(0)), std::nullopt);
    f.transport->addFailure.reset();
    f.deliver(0, AgentStatus::question);  // the same event posts again
    f.main.runPending();
    // Two, because the list counts the failed attempt as well.
    EXPECT_EQ(f.transport->added.size(), 2u);
    EXPECT_EQ(f.service->errorKey(), std::nullopt);
}

TEST(DesktopAgentNotifications, AnOvertakenFailedAddLeavesNoError) {
    Fixture f;
    f.transport->holding = true;
    f.transport->addFailure = "failed";
    f.deliver(0, AgentStatus::question);
    f.main.runPending();
    // The session has moved on, so the failure that arrives next concerns a message nobody waits
    // for and must not surface as an error.
    f.service->resolve(f.sessionID(0));
    f.transport->release(f.transport->heldAdds);
    EXPECT_EQ(f.service->errorKey(), std::nullopt);
}

TEST(DesktopAgentNotifications, ReconcileWithdrawsEndedSessionsOnly) {
    Fixture f;
    const std::string junk = std::string(Service::identifierPrefix) + "not-a-uuid";
    const std::string earlier = Service::identifier(UUID::random());
    // A malformed identifier with our prefix, one from an earlier run, one of another application,
    // and one of a session that is still alive.
    f.transport->shown = {junk, earlier, "org.other.app.1", f.id(0)};
    f.deliver(1, AgentStatus::question);
    f.main.runPending();
    // Holds the list of identifiers and also the add for session 2, so that session still has work
    // when the list arrives.
    f.transport->holding = true;
    bool done = false;
    // The set names the sessions still alive. Session 2 is missing from it, yet survives because
    // its work began after the call: the set was already out of date for it.
    f.service->reconcile({f.sessionID(0)}, [&] { done = true; });
    // Session 2 gets work while the list is read; session 1 ended.
    f.deliver(2, AgentStatus::question);
    f.main.runPending();
    f.transport->release(f.transport->heldIdentifiers);
    EXPECT_TRUE(done);
    // Looks at the removals together, so the test does not depend on how the service splits them
    // into calls.
    const auto removed = f.transport->removedIdentifiers();
    EXPECT_TRUE(removed.contains(junk));
    EXPECT_TRUE(removed.contains(earlier));
    EXPECT_TRUE(removed.contains(f.id(1)));
    EXPECT_FALSE(removed.contains(f.id(0)));
    EXPECT_FALSE(removed.contains(f.id(2)));
    EXPECT_FALSE(removed.contains("org.other.app.1"));
}

TEST(DesktopAgentNotifications, ReconcileBeforeStartDoesNothing) {
    Fixture f(false);
    bool done = false;
    // The callback must run even though there is nothing to do, and does so within the call, or a
    // caller waiting for it would hang.
    f.service->reconcile({}, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(f.transport->identifierReads, 0);
}

TEST(DesktopAgentNotifications, SwitchingOffWithdrawsKnownAtOnceAndEveryOneOfOursAfterTheTasks) {
    Fixture f;
    // Unknown to this service, so it can be withdrawn only once the transport has listed what it
    // shows.
    const std::string earlier = Service::identifier(UUID::random());
    f.transport->shown = {earlier, "org.other.app.1"};
    f.deliver(0, AgentStatus::question);
    f.main.runPending();
    f.transport->holding = true;
    f.deliver(1, AgentStatus::question);
    f.main.runPending();  // its add is in flight
    f.service->setEnabled(false);
    // The immediate removal covers the posted session 0 and also session 1, whose add has not
    // answered yet. The notification from the earlier run is not among them.
    EXPECT_EQ(f.transport->removed.at(0), (std::set<std::string>{f.id(0), f.id(1)}));
    f.main.runPending();
    EXPECT_EQ(f.transport->identifierReads, 0);  // the cleanup waits for the add
    // Reading the list before this answer could miss the notification of session 1, which would
    // then stay on screen. With the add settled, the cleanup reads the list and withdraws the
    // rest.
    f.transport->release(f.transport->heldAdds);
    f.main.runPending();
    f.transport->release(f.transport->heldIdentifiers);
    EXPECT_EQ(f.transport->shown, std::set<std::string>{"org.other.app.1"});
    EXPECT_EQ(f.service->fingerprint(f.sessionID(0)), std::nullopt);
    // The cleanup counts as outstanding work too; by now it must be over.
    EXPECT_TRUE(f.flushed());
}

TEST(DesktopAgentNotifications, FlushWaitsForOutstandingWorkAndReturnsAtOnceWithoutIt) {
    Fixture f;
    EXPECT_TRUE(f.flushed());
    f.transport->holding = true;
    f.deliver(0, AgentStatus::question);
    f.main.runPending();
    // The callback of this flush is kept until the add answers, after flushed() has returned; the
    // next call uses a flag of its own.
    EXPECT_FALSE(f.flushed());
    f.transport->release(f.transport->heldAdds);
    EXPECT_TRUE(f.flushed());
}

TEST(DesktopAgentNotifications, ATaskEndsQuietlyWhenTheServiceHasGone) {
    Fixture f;
    f.transport->holding = true;
    f.deliver(0, AgentStatus::question);
    // Drops the fixture's reference before the queued task has run. A task that held the service
    // strongly would still post, so the empty list shows that it does not keep the service alive.
    f.service.reset();
    f.main.runPending();
    EXPECT_TRUE(f.transport->added.empty());
}

// ---- responses --------------------------------------------------------------------------------------

TEST(DesktopAgentNotifications, RouteIsReadOnlyFromOurOwnIdentifierAndUserInfo) {
    // A route needs both ids as valid text and an identifier that equals our prefix followed by
    // the same session. Either source alone is not enough: a sound payload under another session's
    // identifier is refused, as is a bare session id without the prefix.
    const UUID p = UUID::random(), s = UUID::random();
    const std::string ours = Service::identifier(s);
    struct Case {
        const char* name;
        JSON info;
        std::string id;
        bool routed;
    } cases[] = {
        {"upper case", {{"projectID", p.uuidString()}, {"sessionID", s.uuidString()}}, ours, true},
        {"lower case", {{"projectID", p.lowercaseString()}, {"sessionID", s.lowercaseString()}}, ours, true},
        {"no project", {{"sessionID", s.uuidString()}}, ours, false},
        {"not text", {{"projectID", 1}, {"sessionID", s.uuidString()}}, ours, false},
        {"not a uuid", {{"projectID", p.uuidString()}, {"sessionID", "x"}}, ours, false},
        {"other session's id", {{"projectID", p.uuidString()}, {"sessionID", s.uuidString()}},
         Service::identifier(UUID::random()), false},
        {"no prefix", {{"projectID", p.uuidString()}, {"sessionID", s.uuidString()}}, s.lowercaseString(), false},
    };
    for (const auto& c : cases) {
        const auto route = Service::route(c.info, c.id);
        EXPECT_EQ(route.has_value(), c.routed) << c.name;
        if (route) {
            EXPECT_EQ(*route, (AgentNotificationRoute{p, s})) << c.name;
        }
    }
}

TEST(DesktopAgentNotifications, PresentationOptions) {
    using O = NotificationPresentationOptions;
    // The third flag is the sound. With sound off a notification is still shown, so silent differs
    // from none.
    const O shown{true, true, true}, silent{true, true, false}, none{};
    // Each setup brings a fresh fixture into one state, after which session 0 is asked about. The
    // unknown session is shown because nothing speaks against it, whereas a resolved one is
    // refused even before its resolution task has run.
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setup;
        O want;
    } cases[] = {
        {"unknown session", [](Fixture&) {}, shown},
        {"sound off", [](Fixture& f) { f.service->setSoundEnabled(false); }, silent},
        {"active", [](Fixture& f) { f.active = true; }, none},
        {"disabled", [](Fixture& f) { f.service->setEnabled(false); }, none},
        {"no permission",
         [](Fixture& f) {
             f.transport->permission = Permission::denied;
             // The service goes by the permission it last read, so changing the transport alone
             // would have no effect.
             f.service->refreshAuthorization();
         },
         none},
        {"add in flight",
         [](Fixture& f) {
             f.transport->holding = true;
             f.deliver(0, AgentStatus::question);
             f.main.runPending();
         },
         shown},
        {"resolved meanwhile",
         [](Fixture& f) {
             f.deliver(0, AgentStatus::question);
             f.main.runPending();
             f.service->resolve(f.sessionID(0));
         },
         none},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.setup(f);
        const AgentNotificationRoute route{f.project.id(), f.sessionID(0)};
        EXPECT_EQ(f.service->presentationOptions(route, f.id(0)), c.want) << c.name;
        // Whatever the state, a missing route or an identifier of another session is never
        // presented; these two checks run for every row.
        EXPECT_EQ(f.service->presentationOptions(std::nullopt, f.id(0)), none) << c.name;
        EXPECT_EQ(f.service->presentationOptions(route, f.id(1)), none) << c.name;
    }
}

TEST(DesktopAgentNotifications, AnOvertakenAddStillInFlightIsNotPresented) {
    Fixture f;
    f.transport->holding = true;
    f.deliver(0, AgentStatus::question);
    f.main.runPending();
    // The first add counts as outdated from this moment, before the second task has run. An add in
    // flight is therefore presented only while it is the latest for its session.
    f.deliver(0, AgentStatus::completed);  // a newer revision while the first add waits
    EXPECT_EQ(f.service->presentationOptions(AgentNotificationRoute{f.project.id(), f.sessionID(0)}, f.id(0)),
              NotificationPresentationOptions{});
}

TEST(DesktopAgentNotifications, AClickReachesOnOpenOnceEvenBeforeItIsSet) {
    Fixture f;
    const AgentNotificationRoute route{f.project.id(), f.sessionID(0)};
    f.service->didReceive(route.userInfo(), f.id(0), false);   // dismissed
    f.service->didReceive(route.userInfo(), f.id(1), true);    // not the session's id
    f.service->didReceive(JSON::object(), f.id(0), true);      // no route
    f.service->didReceive(route.userInfo(), f.id(0), true);
    // No handler is set yet, so the one valid click has to be kept while the three before it are
    // discarded.
    f.main.runPending();
    std::vector<AgentNotificationRoute> opened;
    // An empty handler must not use up the waiting click, or it would be lost before a real one
    // arrives.
    f.service->setOnOpen({});
    EXPECT_TRUE(opened.empty());
    f.service->setOnOpen([&](const AgentNotificationRoute& r) { opened.push_back(r); });
    EXPECT_EQ(opened, std::vector<AgentNotificationRoute>{route});
    // The click was handed over once and is gone, so a new handler does not receive it again.
    f.service->setOnOpen([&](const AgentNotificationRoute& r) { opened.push_back(r); });
    EXPECT_EQ(opened.size(), 1u);
    f.service->handleResponse(route, f.id(0), true);
    // One more and not two: the new handler replaced the old one instead of joining it.
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(f.transport->removed.empty());  // a click withdraws nothing by itself
}

}  // namespace

/*
 * Drives the background mailbox through real files in a test directory. Events are published for a
 * caller as a frame, the holder of that launch's token reads them with pending and confirms them
 * with receipt, and confirmed ids go into an accepted set that filters later offers. The fixture
 * shares the mailbox, credentials, private files and an adjustable uptime value among the helpers
 * here. Since a frame lives for only seconds, tests about timing pass their own date instead of
 * relying on the clock. The remaining tests cover the limits, locking, registration and cleanup of
 * the per-launch files.
 */
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "BackgroundFixture.h"

using namespace BackgroundTesting;

namespace {

class MailboxTest : public BackgroundTest {
protected:
    // The harness name matters later: the cleanup test registers this caller with
    // "gemini_next_turn", which is the transport accepted for "gemini".
    ControlCredential launch = issue("gemini");
    const std::string& token() const { return launch.token; }
    const ControlCaller& caller() const { return launch.caller; }

    // A failed read is recorded as a test failure and then turned into an empty list, so a test
    // that expects nothing on offer cannot pass because of an error.
    std::vector<ControlBackgroundEvent> offered(Date now = Date::now()) {
        auto events = mailbox.pending(token(), now);
        EXPECT_TRUE(events) << events.error().description();
        return events ? *events : std::vector<ControlBackgroundEvent>{};
    }
};

}  // namespace

TEST_F(MailboxTest, PublishedEventsAreOfferedUntilTakenThenTheRestInFrameOrder) {
    const std::vector<ControlBackgroundEvent> events = {taskEvent(), messageEvent(), taskEvent("task_result")};
    const Date now = Date::now();
    ASSERT_TRUE(mailbox.publish(caller(), events, now));
    EXPECT_EQ(offered(now), events);
    // The same id given twice in one receipt is accepted and counts once, as the set of accepted
    // ids below shows.
    ASSERT_TRUE(mailbox.receipt(token(), {events[1].id, events[1].id}, now));
    EXPECT_EQ(ids(offered(now)), (std::vector<UUID>{events[0].id, events[2].id}));
    EXPECT_EQ(mailbox.accepted(caller()).value(), std::set<UUID>{events[1].id});
    // Republishing does not bring a taken event back.
    ASSERT_TRUE(mailbox.publish(caller(), events, now));
    EXPECT_EQ(offered(now).size(), 2u);
    // An empty frame offers nothing.
    ASSERT_TRUE(mailbox.publish(caller(), {}, now));
    EXPECT_TRUE(offered(now).empty());
}

// Validation comes before replacement: a refused publish must leave the earlier frame in place,
// which the final count of 100 proves.
TEST_F(MailboxTest, PublishRefusesMoreThanAHundredOrAnInvalidEventAndKeepsTheFrame) {
    std::vector<ControlBackgroundEvent> hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back(taskEvent());
    ASSERT_TRUE(mailbox.publish(caller(), hundred, Date::now()));
    auto more = hundred;
    more.push_back(taskEvent());
    EXPECT_TRUE(failsWith(mailbox.publish(caller(), more, Date::now()), "invalid_request", "Invalid background delivery"));
    // One bad event refuses the whole batch. The kind "Task_Assigned" differs from the accepted
    // spelling only in its capitals, and the valid event beside it is not stored either.
    EXPECT_TRUE(failsWith(mailbox.publish(caller(), {taskEvent(), taskEvent("Task_Assigned")}, Date::now()),
                          "invalid_request", "Invalid background delivery"));
    EXPECT_EQ(offered().size(), 100u);
}

// Two clocks must agree before a frame is used. The date has to lie before the expiry, with the
// expiry no more than 5 s ahead, and the uptime has to be close enough to the heartbeat.
TEST_F(MailboxTest, AFrameIsUsedOnlyWithinItsLifetimeAndTheHeartbeat) {
    const Date published = Date{700000000};
    ASSERT_TRUE(mailbox.publish(caller(), {taskEvent()}, published));
    // Published at 700000000, the frame expires at 700000003. It is offered at 700000002.999 and
    // no longer at 700000003, so the end is exclusive.
    const Date expiry = published.addingSeconds(3);
    EXPECT_EQ(offered(expiry.addingSeconds(-0.001)).size(), 1u);
    EXPECT_TRUE(offered(expiry).empty());
    EXPECT_EQ(offered(expiry.addingSeconds(-5)).size(), 1u);       // expires exactly now + 5 s
    EXPECT_TRUE(offered(expiry.addingSeconds(-5.001)).empty());    // further out than that
    // This date is inside the frame's lifetime and stays fixed from here on, so the uptime alone
    // decides the results that follow: 107.9 is still accepted and 108 is not.
    const Date now = expiry.addingSeconds(-1);
    uptime->store(107.9);
    EXPECT_EQ(offered(now).size(), 1u);
    uptime->store(108);
    EXPECT_TRUE(offered(now).empty());
    // The id is unknown, yet the refusal is "unauthorized" and not the "revoked" that an unknown
    // id gets with a live heartbeat. The launch is therefore checked before the ids.
    EXPECT_TRUE(failsWith(mailbox.receipt(token(), {UUID::random()}, now), "unauthorized", "Background launch is unavailable"));
    uptime->store(99);  // a heartbeat from the future
    EXPECT_TRUE(offered(now).empty());
}

TEST_F(MailboxTest, ReceiptRefusals) {
    const auto event = taskEvent();
    const Date now = Date::now();
    // With no frame published, a receipt reports the missing file while pending answers with an
    // empty list. Callers can poll before the first publish without handling an error.
    EXPECT_TRUE(failsWith(mailbox.receipt(token(), {event.id}, now), ControlFileErrorKind::fileReadNoSuchFile));
    EXPECT_TRUE(offered(now).empty());  // a missing frame is simply nothing on offer
    ASSERT_TRUE(mailbox.publish(caller(), {event}, now));
    EXPECT_TRUE(failsWith(mailbox.receipt(token(), {}, now), "unauthorized", "Background launch is unavailable"));
    // The limit of 100 counts entries before duplicates are merged: 101 copies of one valid id are
    // refused.
    EXPECT_TRUE(failsWith(mailbox.receipt(token(), std::vector<UUID>(101, event.id), now), "unauthorized",
                          "Background launch is unavailable"));
    EXPECT_TRUE(failsWith(mailbox.receipt(std::string(64, 'a'), {event.id}, now), "unauthorized",
                          "Background launch is unavailable"));
    // A receipt is taken whole or not at all. One of these ids is on offer, but the unknown one
    // refuses both, and the accepted set checked below stays empty.
    EXPECT_TRUE(failsWith(mailbox.receipt(token(), {event.id, UUID::random()}, now), "revoked",
                          "Background delivery is no longer current"));
    // Three seconds after publishing is exactly the expiry, so even an id that was on offer is
    // refused.
    EXPECT_TRUE(failsWith(mailbox.receipt(token(), {event.id}, now.addingSeconds(3)), "revoked",
                          "Background delivery is no longer current"));
    EXPECT_TRUE(mailbox.accepted(caller()).value().empty());
    // A replaced credential of the same session no longer takes receipts.
    ControlCaller relaunched = caller();
    // Only the launch identifier changes. Issuing for the same session is enough to make the
    // earlier token unusable, although its frame is still within its lifetime.
    relaunched.launchID = UUID::random();
    auto fresh = credentials.issue(relaunched);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(failsWith(mailbox.receipt(token(), {event.id}, now), "unauthorized", "Background launch is unavailable"));
    EXPECT_TRUE(mailbox.pending(fresh->token, now).value().empty());  // the new launch has no frame
}

TEST_F(MailboxTest, AcceptedSetsAreBoundedAndPrunedToWhatIsPending) {
    std::vector<UUID> batch;
    std::set<UUID> all;
    // Twenty rounds of 100 ids give 2,000 distinct entries, each round being the largest batch a
    // single call takes.
    for (int round = 0; round < 20; ++round) {
        batch.clear();
        for (int i = 0; i < 100; ++i) batch.push_back(UUID::random());
        ASSERT_TRUE(mailbox.recordAccepted(caller(), batch));
        all.insert(batch.begin(), batch.end());
    }
    // These are 101 copies of a single random id, so the refusal depends on the length of the list
    // and not on how many new ids it holds.
    EXPECT_TRUE(failsWith(mailbox.recordAccepted(caller(), std::vector<UUID>(101, UUID::random())), "invalid_request",
                          "Invalid background receipt"));
    // The list is sized first and then filled in a loop, because assigning one random id 48 times
    // would add a single entry instead of the 48 needed to go from 2,000 to 2,048.
    batch.assign(48, UUID());
    for (auto& id : batch) id = UUID::random();
    ASSERT_TRUE(mailbox.recordAccepted(caller(), batch));  // exactly 2,048
    all.insert(batch.begin(), batch.end());
    // The 2,049th distinct id is refused without dropping older ones to make room; the comparison
    // with the full set below confirms it.
    EXPECT_TRUE(failsWith(mailbox.recordAccepted(caller(), {UUID::random()}), "capacity",
                          "Background receipt storage is full"));
    EXPECT_TRUE(mailbox.recordAccepted(caller(), {batch.front()}));  // nothing new still writes
    EXPECT_EQ(mailbox.accepted(caller()).value(), all);

    const auto name = ControlBackgroundMailbox::receiptName(caller().launchID);
    // The stored JSON is kept for comparison: pruning to a set that contains every accepted id
    // must leave the content as it was.
    const auto before = files.readJSON(name, 1 << 20).value();
    ASSERT_TRUE(mailbox.pruneAccepted(caller(), all));
    EXPECT_EQ(files.readJSON(name, 1 << 20).value(), before);
    // Pruning keeps the overlap of both sets. The random id was never accepted, and naming it here
    // must not add it.
    ASSERT_TRUE(mailbox.pruneAccepted(caller(), {batch.front(), UUID::random()}));
    EXPECT_EQ(mailbox.accepted(caller()).value(), std::set<UUID>{batch.front()});
    ASSERT_TRUE(mailbox.pruneAccepted(caller(), {}));
    EXPECT_TRUE(mailbox.accepted(caller()).value().empty());
    EXPECT_TRUE(files.readJSON(name, 1 << 20).has_value());  // an empty list, not a removed file

    const ControlCredential elsewhere = issue("codex");
    // Pruning a launch that has no receipt file succeeds and must not create one.
    ASSERT_TRUE(mailbox.pruneAccepted(elsewhere.caller, {}));
    EXPECT_FALSE(files.readJSON(ControlBackgroundMailbox::receiptName(elsewhere.caller.launchID), 1 << 20));
    // A receipt file of another caller is corrupt.
    ASSERT_TRUE(files.writeJSON(JSON{{"caller", elsewhere.caller.toJSON()}, {"eventIDs", JSON::array()}}, name, 1 << 20, false));
    EXPECT_TRUE(failsWith(mailbox.accepted(caller()), ControlFileErrorKind::fileReadCorruptFile));
}

TEST_F(MailboxTest, ReceiptWritesWaitBrieflyForAnotherProcessHoldingTheLaunchLock) {
    ASSERT_TRUE(mailbox.recordAccepted(caller(), {UUID::random()}));  // creates the lock file
    const auto lockPath = root / ControlBackgroundMailbox::lockName(caller().launchID);
    // A flock belongs to the open file description, so a second open of the same path conflicts
    // with the mailbox's own lock even inside one process. That lets this descriptor play the
    // other process.
    const int other = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    // The lock is held for the whole call, so the wait has to end by itself with an error instead
    // of blocking for good.
    EXPECT_TRUE(failsWith(mailbox.recordAccepted(caller(), {UUID::random()}), ControlFileErrorKind::fileWriteNoPermission));
    // Reading the accepted set still works while the lock is held, and the refused write has left
    // no second id.
    EXPECT_EQ(mailbox.accepted(caller()).value().size(), 1u);

    // The lock is freed after about 20 ms, while the write below is already waiting or about to
    // start. The mailbox's wait must be longer than that for the test to pass.
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::flock(other, LOCK_UN);
    });
    // This has to stay an EXPECT: an ASSERT would return early and destroy a thread that has not
    // been joined, which terminates the program.
    EXPECT_TRUE(mailbox.recordAccepted(caller(), {UUID::random()}));
    // Joining before the close keeps the descriptor valid until the thread has unlocked it.
    release.join();
    ::close(other);
    EXPECT_EQ(mailbox.accepted(caller()).value().size(), 2u);
}

TEST_F(MailboxTest, RegistersOnlyTheHarnessTransportAndASocketEndpoint) {
    struct Case {
        const char* harness;
        const char* transport;
        std::optional<std::string> endpoint;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"claude", "claude_inbox", std::nullopt, nullptr},
        {"claude", "claude_channel", std::nullopt, nullptr},
        {"codex", "codex_queue", "unix:///tmp/codex.sock", nullptr},
        {"codex", "codex_queue", "unix:///" + std::string(192, 'a'), nullptr},
        {"gemini", "gemini_next_turn", std::nullopt, nullptr},
        {"opencode", "opencode_queue", std::nullopt, nullptr},
        {"codex", "claude_channel", std::nullopt, "Invalid background transport"},
        {"aider", "codex_queue", std::nullopt, "Invalid background transport"},
        {"Codex", "codex_queue", std::nullopt, "Invalid background transport"},
        {"codex", "codex_queue", "http://localhost/x", "Invalid background endpoint"},
        {"codex", "codex_queue", "unix://tmp/relative", "Invalid background endpoint"},
        {"codex", "codex_queue", "unix:///" + std::string(193, 'a'), "Invalid background endpoint"},
        {"codex", "codex_queue", "unix:///tmp/a\nb", "Invalid background endpoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.harness) + " " + c.transport + " " + c.endpoint.value_or(""));
        // Fresh session and launch identifiers for each case keep a registration from an earlier
        // case from being found in a later one.
        const ControlCaller who(project, UUID::random(), std::nullopt, c.harness, UUID::random(), Date::now());
        auto registered = mailbox.registerLaunch(who, c.transport, c.endpoint);
        if (c.refusal) {
            EXPECT_TRUE(failsWith(registered, "invalid_request", c.refusal));
            // A refused registration leaves nothing behind, and looking it up is an empty answer
            // rather than an error.
            EXPECT_EQ(mailbox.registration(who).value(), std::nullopt);
            continue;
        }
        ASSERT_TRUE(registered) << registered.error().description();
        EXPECT_EQ(mailbox.registration(who).value(), (ControlBackgroundRegistration{who, c.transport, c.endpoint}));
        ControlCaller reissued = who;  // same launch identifier, another issue time
        // The lookup compares the whole caller, not just the launch identifier that names the
        // file, so a different issue time finds no registration.
        reissued.issuedAt = who.issuedAt.addingSeconds(1);
        EXPECT_EQ(mailbox.registration(reissued).value(), std::nullopt);
    }
}

TEST_F(MailboxTest, CleanupRemovesOnlyTheFilesOfLaunchesThatEnded) {
    const ControlCredential ended = issue("codex");
    // Both launches get all four kinds of file; recording an accepted id also creates the lock
    // file. The two then differ only in whether cleanup is told that they are live.
    for (const auto& who : {caller(), ended.caller}) {
        ASSERT_TRUE(mailbox.publish(who, {taskEvent()}, Date::now()));
        ASSERT_TRUE(mailbox.registerLaunch(who, who.harnessID == "codex" ? "codex_queue" : "gemini_next_turn", {}));
        ASSERT_TRUE(mailbox.recordAccepted(who, {UUID::random()}));
    }
    // The mailbox's own names use the lowercase identifier. This one is spelled in upper case and
    // belongs to no live launch, and cleanup must still recognise and remove it.
    const std::string upper = "background-frame-" + UUID::random().uuidString() + ".json";
    for (const char* keep : {"background-frame-not-a-uuid.json", "claude-inbox-binding-x.json", "ledger-copy.json"})
        ASSERT_TRUE(files.writeJSON(JSON::object(), keep, 64, false));
    ASSERT_TRUE(files.writeJSON(JSON::object(), upper, 64, false));

    // The set names the launches to keep; files of any other launch identifier are removed.
    ASSERT_TRUE(mailbox.cleanup({caller().launchID}));
    auto names = files.names().value();
    const std::set<std::string> left(names.begin(), names.end());
    const auto mine = caller().launchID.lowercaseString();
    for (const auto& prefix : {"background-frame-", "background-receipt-", "background-registration-", "background-lock-"}) {
        EXPECT_TRUE(left.contains(prefix + mine + ".json")) << prefix;
        EXPECT_FALSE(left.contains(prefix + ended.caller.launchID.lowercaseString() + ".json")) << prefix;
    }
    EXPECT_FALSE(left.contains(upper));
    // A known prefix is not enough for removal: the rest of the name must parse as an identifier.
    // Files with other prefixes stay as well.
    EXPECT_TRUE(left.contains("background-frame-not-a-uuid.json"));
    EXPECT_TRUE(left.contains("claude-inbox-binding-x.json"));
    EXPECT_TRUE(left.contains("ledger-copy.json"));
}

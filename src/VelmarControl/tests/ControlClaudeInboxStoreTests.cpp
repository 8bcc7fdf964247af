/*
 * Checks how a claude launch records the socket it can be reached on and how pending events are
 * then reserved for it, so that each is handed out once. SetUp publishes events to the launch's
 * mailbox, record() ties a conversation, socket and peer to the launch token, and reserve()
 * accepts only the binding recorded last together with IDs still on offer. Reserved IDs collect in
 * a file of their own for each launch until they are released or cleaned up. All of this lives on
 * disk, so a second process sees the same reservations.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "BackgroundFixture.h"

using namespace BackgroundTesting;

namespace {

class InboxStoreTest : public BackgroundTest {
protected:
    ControlClaudeInboxStore store{root, clock};
    ControlCredential launch = issue("claude");
    UUID conversation = UUID::random();
    // The tests pick these by position. Published in SetUp, they are what the launch may reserve.
    std::vector<ControlBackgroundEvent> offered = {taskEvent(), messageEvent(), taskEvent("task_result")};

    // Publishing has to come before any reservation, because an ID that is not on offer makes
    // reserve() refuse.
    void SetUp() override {
        BackgroundTest::SetUp();
        ASSERT_TRUE(mailbox.publish(launch.caller, offered, Date::now().addingSeconds(1)));
    }

    // Returns what the store reads back, not the values passed in, so later comparisons use the
    // stored form. It takes the conversation member as it stands, so assigning a new one and
    // calling again records a different binding.
    ControlClaudeInboxBinding bound(const std::string& socket = "/tmp/claude/messaging.sock",
                                    const std::string& secret = "secret") {
        auto recorded = store.record(launch.token, conversation, socket, secret, 4242);
        EXPECT_TRUE(recorded) << recorded.error().description();
        return store.binding(launch.token).value().value();
    }
};

}  // namespace

TEST_F(InboxStoreTest, BindingsAreRecordedOnlyWhenValidForAClaudeLaunch) {
    // Lengths are in bytes and include the leading slash: 1 + 102 = 103 passes and 1 + 103 = 104
    // does not. The token may have 4,096 bytes and not one more. The literal with the control
    // character is split in two because the letter b is a hex digit and would otherwise be read as
    // part of the escape.
    struct Case {
        const char* what;
        std::string socket;
        std::string token;
        std::int32_t pid;
        bool valid;
    } cases[] = {
        {"103-byte socket path", "/" + std::string(102, 's'), "t", 1, true},
        {"104-byte socket path", "/" + std::string(103, 's'), "t", 1, false},
        {"relative socket path", "run/claude.sock", "t", 1, false},
        {"control character in the path", "/tmp/a\x7f" "b", "t", 1, false},
        {"4,096-byte messaging token", "/tmp/s", std::string(4096, 'k'), 1, true},
        {"4,097-byte messaging token", "/tmp/s", std::string(4097, 'k'), 1, false},
        {"empty messaging token", "/tmp/s", "", 1, false},
        {"tab in the token", "/tmp/s", "a\tb", 1, false},
        {"line feed in the token", "/tmp/s", "a\nb", 1, false},
        {"peer 0", "/tmp/s", "t", 0, false},
        {"negative peer", "/tmp/s", "t", -5, false},
    };
    // All cases use the same launch, so each valid one replaces the binding recorded before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto recorded = store.record(launch.token, conversation, c.socket, c.token, c.pid);
        if (c.valid) {
            ASSERT_TRUE(recorded) << recorded.error().description();
            // The caller in the stored binding comes from the launch token; record() is not given
            // one.
            EXPECT_EQ(store.binding(launch.token).value(),
                      (ControlClaudeInboxBinding{launch.caller, conversation, c.socket, c.token, c.pid}));
        } else {
            EXPECT_TRUE(failsWith(recorded, ControlFileErrorKind::fileWriteInvalidFileName));
        }
    }
    // Well formed but never issued, so this is a permission error and not the error for bad
    // values.
    EXPECT_TRUE(failsWith(store.record(std::string(64, 'f'), conversation, "/tmp/s", "t", 1),
                          ControlFileErrorKind::fileWriteNoPermission));
    // The token is genuine here. The harness is what rules the launch out.
    const ControlCredential codex = issue("codex");
    EXPECT_TRUE(failsWith(store.record(codex.token, conversation, "/tmp/s", "t", 1),
                          ControlFileErrorKind::fileWriteInvalidFileName));
    // A Codex launch has no binding; no file is read for it.
    ASSERT_TRUE(files.writeJSON(JSON("junk"), ControlClaudeInboxStore::bindingName(codex.caller.launchID), 64, false));
    // The planted text is not a binding, so an answer without an error shows that the harness was
    // checked first.
    EXPECT_EQ(store.binding(codex.token).value(), std::nullopt);
    // A binding file of another caller is corrupt.
    const auto name = ControlClaudeInboxStore::bindingName(launch.caller.launchID);
    // Complete in itself, but stored under the name of the claude launch. The caller inside must
    // agree with the launch that the file name stands for.
    ControlClaudeInboxBinding foreign{codex.caller, conversation, "/tmp/s", "t", 1};
    ASSERT_TRUE(files.write(foreign, name, 65536, false));
    EXPECT_TRUE(failsWith(store.binding(launch.token), ControlFileErrorKind::fileReadCorruptFile));
}

// A refusal is a successful result holding false, not an error. A list is reserved as a whole or
// not at all.
TEST_F(InboxStoreTest, ReservationsHandEachPendingEventOutOnce) {
    const auto binding = bound();
    const UUID a = offered[0].id, b = offered[1].id;
    EXPECT_FALSE(store.reserve(launch.token, binding, {}).value());
    EXPECT_FALSE(store.reserve(launch.token, binding, std::vector<UUID>(21, a)).value());
    EXPECT_FALSE(store.reserve(launch.token, binding, {a, a}).value());
    // The first ID is on offer and the second is not. Nothing of the list may stick, or the
    // reservation of a and b below would fail.
    EXPECT_FALSE(store.reserve(launch.token, binding, {a, UUID::random()}).value());  // not on offer
    ControlClaudeInboxBinding stale = binding;
    // One differing field is enough to make a binding stale.
    stale.peerPID = 1;
    EXPECT_FALSE(store.reserve(launch.token, stale, {a}).value());

    EXPECT_TRUE(store.reserve(launch.token, binding, {a, b}).value());
    // Already handed out, although it is still pending in the mailbox.
    EXPECT_FALSE(store.reserve(launch.token, binding, {b}).value());
    EXPECT_EQ(store.attempted(launch.caller).value(), (std::set<UUID>{a, b}));
    // Repeated and unknown IDs are tolerated. Only b returns to the pool; a stays reserved.
    ASSERT_TRUE(store.releaseUnwritten(launch.token, binding, {b, b, UUID::random()}));
    EXPECT_TRUE(store.reserve(launch.token, binding, {b}).value());

    // Re-recorded for another conversation: the old binding reserves nothing,
    // and what was attempted stays attempted.
    conversation = UUID::random();
    const auto fresh = bound();
    EXPECT_FALSE(store.reserve(launch.token, binding, {offered[2].id}).value());
    ASSERT_TRUE(store.releaseUnwritten(launch.token, binding, {a}));
    // The release made with the old binding reported success but took nothing away, so a launch
    // cannot undo attempts through a binding it has replaced.
    EXPECT_EQ(store.attempted(launch.caller).value(), (std::set<UUID>{a, b}));
    EXPECT_TRUE(store.reserve(launch.token, fresh, {offered[2].id}).value());
}

// The set may hold 2,048 IDs. With 2,040 present, nine more would make 2,049 and are refused;
// eight make exactly 2,048 and pass.
TEST_F(InboxStoreTest, TheAttemptedSetIsBounded) {
    const auto binding = bound();
    std::set<UUID> many;
    while (many.size() < 2040) many.insert(UUID::random());
    // Written directly instead of through reservations. These IDs were never published, yet they
    // count towards the bound.
    ASSERT_TRUE(files.writeJSON({{"caller", launch.caller.toJSON()}, {"eventIDs", VelmarCore::encode(many)}},
                                ControlClaudeInboxStore::attemptsName(launch.caller.launchID), 131072, false));
    std::vector<ControlBackgroundEvent> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(taskEvent());
    // The nine have to be on offer, so that the refusal below can only come from the bound.
    ASSERT_TRUE(mailbox.publish(launch.caller, nine, Date::now().addingSeconds(1)));
    auto batch = ids(nine);
    EXPECT_FALSE(store.reserve(launch.token, binding, batch).value());
    batch.pop_back();
    EXPECT_TRUE(store.reserve(launch.token, binding, batch).value());
}

// Forked children race for one event, and exactly one may win. The second round repeats the race
// after a release, which shows that the event became free again, and free for one only.
TEST_F(InboxStoreTest, TwoProcessesReservingTheSameEventOneWins) {
    const auto binding = bound();
    const UUID event = offered[0].id;
    int wins = 0;
    for (int round = 0; round < 2; ++round) {
        // The pipe is a starting gate. Both children block reading it until the parent closes the
        // last write end, and then both see end of file at once.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < 2; ++i) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The child first closes its own copy of the write end. While that stayed open,
                // its read would never reach end of file.
                char go;
                ::close(ready[1]);
                (void)::read(ready[0], &go, 1);
                // Opened after the fork, so the children share nothing but the files on disk.
                ControlClaudeInboxStore own(root, clock);
                auto reserved = own.reserve(launch.token, binding, {event});
                ::_exit(reserved && *reserved ? 0 : 1);
            }
            children.push_back(pid);
        }
        ::close(ready[0]);
        ::close(ready[1]);  // both start at once
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            // A child that was killed by a signal fails the test here instead of passing for a
            // loser.
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 0) ++wins;
        }
        EXPECT_EQ(wins, 1) << "round " << round;
        wins = 0;
        // The reservation was made in a child but is released by the parent, which works because
        // it is kept on disk.
        if (round == 0) {
            ASSERT_TRUE(store.releaseUnwritten(launch.token, binding, {event}));
        }
    }
}

// The first argument names the launches that are still current, the second the events still worth
// remembering.
TEST_F(InboxStoreTest, CleanupShrinksCurrentLaunchesAndRemovesEndedOnes) {
    const auto binding = bound();
    ASSERT_TRUE(store.reserve(launch.token, binding, {offered[0].id, offered[1].id}).value());
    const ControlCredential ended = issue("claude");
    ASSERT_TRUE(store.record(ended.token, conversation, "/tmp/s", "t", 7));
    // The same kind of name with the launch ID in its other letter case. Cleanup has to recognize
    // the ended launch in that spelling too.
    const std::string upper = "claude-inbox-lock-" + ended.caller.launchID.uuidString() + ".json";
    ASSERT_TRUE(files.writeJSON(JSON::object(), upper, 64, false));
    // This ending is not a launch ID, so cleanup cannot assign the file to a launch and must leave
    // it.
    ASSERT_TRUE(files.writeJSON(JSON::object(), "claude-inbox-binding-nope.json", 64, false));

    ASSERT_TRUE(store.cleanup({launch.caller.launchID}, {offered[1].id}));
    // Both IDs had been attempted; the one missing from the second argument is forgotten.
    EXPECT_EQ(store.attempted(launch.caller).value(), std::set<UUID>{offered[1].id});
    auto names = files.names().value();
    const std::set<std::string> left(names.begin(), names.end());
    const auto mine = launch.caller.launchID.lowercaseString(), theirs = ended.caller.launchID.lowercaseString();
    EXPECT_TRUE(left.contains("claude-inbox-binding-" + mine + ".json"));
    // The lock file of a current launch has to survive together with its binding.
    EXPECT_TRUE(left.contains("claude-inbox-lock-" + mine + ".json"));
    EXPECT_FALSE(left.contains("claude-inbox-binding-" + theirs + ".json"));
    EXPECT_FALSE(left.contains("claude-inbox-lock-" + theirs + ".json"));
    EXPECT_FALSE(left.contains(upper));
    EXPECT_TRUE(left.contains("claude-inbox-binding-nope.json"));

    // With no current launches, the one kept so far counts as ended and loses its binding.
    ASSERT_TRUE(store.cleanup({}, {}));
    EXPECT_FALSE(fs::exists(root / ("claude-inbox-binding-" + mine + ".json")));
}

/*
 * Tests the toast centre: which status readings and question requests become notifications, which
 * of those are shown, delivered, resolved or dismissed, and how the state reaches the archive. A
 * manual executor moves time only when a test advances it, and the centre's callbacks append to
 * vectors that the tests compare. The archive tests also wait for work done off the main thread,
 * so they turn the executor in bounded loops until a flag is set. Some use a real file in a
 * temporary home, others a recording archive whose saves can be held.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ToastTestSupport.h"
#include "VelmarNotifications/AgentToastCenter.h"
#include "VelmarNotifications/NotificationArchive.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarNotificationsTesting;
using S = AgentStatus;

namespace {

class ToastCenter : public ::testing::Test {
protected:
    ToastCenter() {
        center.onDelivery = [this](const AgentToast& t) { delivered.push_back(t.session.id()); };
        center.onResolved = [this](const UUID& id) {
            resolved.push_back(id);
            events.push_back("resolved");
        };
        center.onQuestionDismissed = [this](const QuestionRequest& r) {
            dismissed.push_back(r.id);
            // the toast is still queued when the callback runs
            events.push_back(center.visible().empty() ? "dismissed-off-screen" : "dismissed-on-screen");
        };
    }

    std::vector<UUID> visibleSessions() const {
        std::vector<UUID> out;
        for (const auto& t : center.visible()) out.push_back(t.session.id());
        return out;
    }
    // The pointer leads into the centre's own list and is null when the session has no entry. Use
    // it at once; a call that changes the list may leave it dangling.
    const AgentToast* unresolvedOf(const AgentSession& s) const {
        for (const auto& t : center.unresolved())
            if (t.session.id() == s.id()) return &t;
        return nullptr;
    }

    VelmarPlatform::ManualExecutor executor{1000};
    // Three places on screen and ten seconds for each toast. The centre keeps using the executor,
    // so it is declared after it and destroyed before it.
    AgentToastCenter center{executor, 3, 10};
    std::vector<UUID> delivered, resolved, dismissed;
    std::vector<std::string> events;
    VelmarProject p = project(4);
};

}  // namespace

TEST_F(ToastCenter, FourCompletionsShowThreeAndDeliverAll) {
    // The first reading of a project is only a baseline; these four must be seen working before
    // their completion counts as an event.
    center.observe(p, statuses(p, {S::working, S::working, S::working, S::working}));
    int visibleSignals = 0, pendingSignals = 0;
    auto a = center.visibleChanged.connect([&] { ++visibleSignals; });
    auto b = center.pendingCountChanged.connect([&] { ++pendingSignals; });
    // Four completions for three places: three are shown, one waits, and all four are delivered.
    center.observe(p, statuses(p, {S::completed, S::completed, S::completed, S::completed}));
    EXPECT_EQ(visibleSessions(), (std::vector<UUID>{p.sessions[0].id(), p.sessions[1].id(), p.sessions[2].id()}));
    EXPECT_EQ(center.pendingCount(), 1u);
    EXPECT_EQ(delivered.size(), 4u);
    EXPECT_EQ(center.unresolved().size(), 4u);
    EXPECT_EQ(center.unresolved()[0].session.id(), p.sessions[3].id());  // newest first
    // One signal for the whole reading, not one for each toast.
    EXPECT_EQ(visibleSignals, 1);
    EXPECT_EQ(pendingSignals, 1);

    center.observe(p, statuses(p, {S::completed, S::completed, S::completed, S::completed}));
    EXPECT_EQ(visibleSignals, 1);  // nothing changed, nothing signalled

    executor.advance(9.9);
    EXPECT_EQ(center.visible().size(), 3u);
    // At exactly ten seconds the three leave together and the waiting fourth takes a place.
    executor.advance(0.1);
    EXPECT_EQ(visibleSessions(), (std::vector<UUID>{p.sessions[3].id()}));
    EXPECT_EQ(center.unresolved().size(), 4u);  // expiry only ends the place on screen
    // The fourth's ten seconds began when it reached the screen, not when its agent completed.
    executor.advance(10);
    EXPECT_TRUE(center.visible().empty());
    EXPECT_EQ(executor.pendingCount(), 0u);  // no timer while nothing is visible
}

TEST_F(ToastCenter, FirstReadingRecordsSilently) {
    // The question and the completion are recorded and the idle session is not, which makes two
    // entries.
    center.observe(p, statuses(p, {S::question, S::completed, S::idle}));
    EXPECT_EQ(center.unresolved().size(), 2u);
    EXPECT_TRUE(center.visible().empty());
    EXPECT_TRUE(delivered.empty());
}

TEST_F(ToastCenter, ARequestReplacesThePlaceholderOfItsSession) {
    center.observe(p, statuses(p, {S::working}));
    // The status reading can come before the request itself, so the toast starts as a placeholder
    // without a question.
    center.observe(p, statuses(p, {S::question}));
    ASSERT_EQ(center.visible().size(), 1u);
    EXPECT_FALSE(center.visible()[0].question);
    EXPECT_EQ(delivered.size(), 1u);

    auto request = questionFor(p.sessions[0]);
    // The request goes into the notification already there: still one entry, nothing resolved, and
    // no second delivery for the same event.
    center.synchronize({request}, {p});
    ASSERT_EQ(center.unresolved().size(), 1u);
    EXPECT_EQ(center.unresolved()[0].question, request);
    ASSERT_EQ(center.visible().size(), 1u);
    EXPECT_EQ(center.visible()[0].question, request);
    EXPECT_TRUE(resolved.empty());
    EXPECT_EQ(delivered.size(), 1u);

    // Once the mailbox no longer holds it, the toast loses its request and leaves the screen.
    center.synchronize({}, {p});
    ASSERT_EQ(center.unresolved().size(), 1u);
    EXPECT_FALSE(center.unresolved()[0].question);
    EXPECT_TRUE(center.visible().empty());
}

TEST_F(ToastCenter, QuestionsBeforeTheFirstReadingAreShownNotDelivered) {
    auto request = questionFor(p.sessions[1]);
    // No status reading has come yet, so the request reaches the screen but is not delivered.
    center.synchronize({request}, {p});
    EXPECT_EQ(center.visible().size(), 1u);
    EXPECT_TRUE(delivered.empty());

    // Expired, invalid or foreign requests get no toast and are looked at again.
    auto expired = questionFor(p.sessions[2], false, -1);
    auto invalid = questionFor(p.sessions[2]);
    invalid.toolUseID.clear();
    // Session 9 belongs to no project handed over below, so the request has nowhere to go.
    auto foreign = questionFor(agentSession(9));
    center.synchronize({request, expired, invalid, foreign}, {p});
    EXPECT_EQ(center.unresolved().size(), 1u);
    auto other = project(0, "Other");
    other.sessions.push_back(agentSession(1));
    // The request skipped above now names a known session and gets its toast, which shows that
    // skipping does not mark a request as seen.
    foreign.agentID = other.sessions[0].id();
    center.synchronize({request, foreign}, {p, other});
    EXPECT_EQ(center.unresolved().size(), 2u);
}

TEST_F(ToastCenter, AcknowledgedCompletionsStayQuietUntilTheAgentWorksAgain) {
    center.observe(p, statuses(p, {S::working, S::question}));
    // Only the first session changed; the second was already asking at the first reading, so one
    // delivery is expected.
    center.observe(p, statuses(p, {S::completed, S::question}));
    ASSERT_EQ(delivered.size(), 1u);
    const UUID completion = unresolvedOf(p.sessions[0])->id;
    center.acknowledge(unresolvedOf(p.sessions[1])->id);  // not a completion: nothing happens
    EXPECT_EQ(center.unresolved().size(), 2u);

    center.acknowledge(completion);
    EXPECT_FALSE(unresolvedOf(p.sessions[0]));
    EXPECT_EQ(resolved, std::vector<UUID>{p.sessions[0].id()});
    // The agent still reads as completed, but the acknowledgement keeps the notification from
    // coming back.
    center.observe(p, statuses(p, {S::completed, S::question}));
    EXPECT_FALSE(unresolvedOf(p.sessions[0]));
    // Working again drops the acknowledgement, so the next completion is a new event and the
    // deliveries go from one to two.
    center.observe(p, statuses(p, {S::working, S::question}));
    center.observe(p, statuses(p, {S::completed, S::question}));
    ASSERT_TRUE(unresolvedOf(p.sessions[0]));
    EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(ToastCenter, HidingAQuestionDismissesOnlyOneThatDoesNotRetainItsAnswer) {
    auto plain = questionFor(p.sessions[0]);
    auto retaining = questionFor(p.sessions[1], true);
    center.synchronize({plain, retaining}, {p});
    ASSERT_EQ(center.visible().size(), 1u);  // one question on screen at a time
    const UUID first = center.visible()[0].id;
    // Hiding frees the place for the second question but resolves nothing: both notifications stay
    // in the unresolved list.
    center.hideToast(first);
    EXPECT_EQ(dismissed, std::vector<UUID>{plain.id});
    EXPECT_EQ(center.unresolved().size(), 2u);
    ASSERT_EQ(center.visible().size(), 1u);
    // This one retains its answer, so it leaves the screen without a dismissal and the count stays
    // at one.
    center.hideToast(center.visible()[0].id);
    EXPECT_EQ(dismissed.size(), 1u);
    EXPECT_TRUE(center.visible().empty());
    EXPECT_TRUE(resolved.empty());
}

TEST_F(ToastCenter, AnExpiredQuestionToastIsDismissedUnlessItRetainsItsAnswer) {
    auto plain = questionFor(p.sessions[0]);
    center.synchronize({plain}, {p});
    // Running out of time on screen has the same effect as hiding: the plain question is
    // dismissed, its notification stays.
    executor.advance(10);
    EXPECT_EQ(dismissed, std::vector<UUID>{plain.id});
    EXPECT_EQ(center.unresolved().size(), 1u);
    // With the request gone from the mailbox the notification remains, now without its question.
    center.synchronize({}, {p});
    EXPECT_FALSE(center.unresolved()[0].question);

    auto retaining = questionFor(p.sessions[1], true);
    center.synchronize({retaining}, {p});
    // The same ten seconds for a request that retains its answer: no further dismissal is called
    // back.
    executor.advance(10);
    EXPECT_EQ(dismissed.size(), 1u);
}

TEST_F(ToastCenter, DismissingWithoutAnAnswerCallsBackInOrder) {
    center.observe(p, {});
    center.synchronize({questionFor(p.sessions[0])}, {p});
    center.dismiss(center.visible()[0].id, false);
    // The question's callback comes first, while its toast can still be found, and the session's
    // resolution follows.
    EXPECT_EQ(events, (std::vector<std::string>{"dismissed-on-screen", "resolved"}));
    EXPECT_TRUE(center.unresolved().empty());

    // An unknown identifier calls nothing back.
    center.dismiss(UUID::random(), false);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(ToastCenter, AnAnsweredRetainingRequestComesBackAsANewQuietToast) {
    // Even an empty reading counts as the first one, so the request that follows is delivered and
    // not merely shown.
    center.observe(p, {});
    auto request = questionFor(p.sessions[0], true);
    center.synchronize({request}, {p});
    ASSERT_EQ(delivered.size(), 1u);
    // Dismissed as answered, so the question's dismissal callback stays silent.
    center.dismiss(center.visible()[0].id, true);
    EXPECT_TRUE(dismissed.empty());
    // The mailbox still holds the retained request, so it is shown again; the session was already
    // told of it, hence no second delivery.
    center.synchronize({request}, {p});
    ASSERT_EQ(center.visible().size(), 1u);
    EXPECT_EQ(center.visible()[0].question, request);
    EXPECT_EQ(delivered.size(), 1u);

    // A renewed copy refreshes the toast in place.
    auto renewed = request;
    // Only the expiry changes. The request keeps its identity, so the toast keeps its own id and
    // both lists take the new copy.
    renewed.expiresAt = renewed.expiresAt.addingSeconds(30);
    const UUID id = center.visible()[0].id;
    center.synchronize({renewed}, {p});
    EXPECT_EQ(center.visible()[0].id, id);
    EXPECT_EQ(center.visible()[0].question, renewed);
    EXPECT_EQ(center.unresolved()[0].question, renewed);
}

TEST_F(ToastCenter, StatusReadingsResolveNotifications) {
    center.observe(p, statuses(p, {S::working, S::working, S::working}));
    center.observe(p, statuses(p, {S::completed, S::question, S::completed}));
    ASSERT_EQ(center.unresolved().size(), 3u);
    // An unknown status leaves a notification standing, while a session missing from the reading
    // has its own resolved.
    AgentStatuses reading = {{p.sessions[0].tmuxName(), S::unknown}, {p.sessions[1].tmuxName(), S::question}};
    center.observe(p, reading);  // the third has no entry
    EXPECT_EQ(center.unresolved().size(), 2u);
    EXPECT_EQ(resolved, std::vector<UUID>{p.sessions[2].id()});
    // An empty reading has no entry for either remaining session, so both are resolved and the
    // count goes from one to three.
    center.observe(p, {});
    EXPECT_TRUE(center.unresolved().empty());
    EXPECT_EQ(resolved.size(), 3u);

    center.observe(p, statuses(p, {S::completed, S::completed}));
    // The project is no longer in the list, so its two new completions are resolved as well: three
    // become five.
    center.reconcileProjects({project(1, "Other")});
    EXPECT_TRUE(center.unresolved().empty());
    EXPECT_EQ(resolved.size(), 5u);
}

TEST_F(ToastCenter, TwoRequestsOfOneSessionInOnePass) {
    center.observe(p, {});
    auto first = questionFor(p.sessions[0]);
    auto second = questionFor(p.sessions[0]);
    // A session has one notification, so the later request takes it over from the first. The swap
    // neither resolves nor delivers again.
    center.synchronize({first, second}, {p});
    ASSERT_EQ(center.unresolved().size(), 1u);
    EXPECT_EQ(center.unresolved()[0].question, second);
    ASSERT_EQ(center.visible().size(), 1u);
    EXPECT_EQ(center.visible()[0].question, second);
    EXPECT_TRUE(resolved.empty());
    EXPECT_EQ(delivered.size(), 1u);
    center.synchronize({first, second}, {p});  // the first stays seen while pending
    EXPECT_EQ(center.unresolved().size(), 1u);
    EXPECT_EQ(center.unresolved()[0].question, second);
    EXPECT_TRUE(dismissed.empty());
}

// ---- with the archive -------------------------------------------------------

namespace {

// A base of its own, so that the home is made before the base fixture's
// center and goes after it: the center's last save lands in the home.
struct WithHome {
    VelmarTesting::TemporaryHome home;
};

class ArchivedToastCenter : protected WithHome, public ToastCenter {
protected:
    // The answer comes back through the executor after work elsewhere, so the loop gives it up to
    // 500 short turns and fails rather than hang.
    void restore() {
        bool done = false;
        center.restore(file, [&] { done = true; });
        for (int i = 0; i < 500 && !done; ++i) executor.waitAndRun(0.01);
        ASSERT_TRUE(done);
    }
    void flush() {
        bool done = false;
        center.flush([&] { done = true; });
        for (int i = 0; i < 500 && !done; ++i) executor.waitAndRun(0.01);
        ASSERT_TRUE(done);
    }
    // A missing or malformed file makes `value()` throw, which fails the test at this point.
    JSON stored() const {
        return VelmarCore::parseJSON(VelmarPlatform::readFile(file, 1 << 24).value()).value();
    }
    // Worked out while the temporary home is in place, so the default path lies inside it.
    std::filesystem::path file = NotificationArchive::defaultFile();
};

}  // namespace

TEST_F(ArchivedToastCenter, NothingIsWrittenBeforeRestoreAndEverythingAfter) {
    center.observe(p, statuses(p, {S::completed}));
    // The flush completes although no archive is attached yet, and it must not create the file.
    flush();
    EXPECT_FALSE(std::filesystem::exists(file));
    restore();
    EXPECT_EQ(center.unresolved().size(), 1u);  // a missing file leaves the state
    center.synchronize({questionFor(p.sessions[1])}, {p});
    // Repeating the same reading must leave the stored list at two entries: the completion and the
    // question.
    for (int i = 0; i < 5; ++i) center.observe(p, statuses(p, {S::completed, S::question, S::working}));
    flush();
    JSON json = stored();
    ASSERT_EQ(json["notifications"].size(), 2u);
    // The question's content stays out of the file; only the notification it belongs to is stored.
    for (const auto& t : json["notifications"]) EXPECT_FALSE(t.contains("question"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits: the owner may read and write,
    // nobody else may do anything.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    center.acknowledge(unresolvedOf(p.sessions[0])->id);
    flush();
    // A single acknowledgement is stored as a flat pair, the session's id followed by its status.
    EXPECT_EQ(stored()["acknowledged"], (JSON::array({p.sessions[0].id().uuidString(), "completed"})));
    center.observe(p, statuses(p, {S::working, S::question}));  // drops the acknowledgement
    flush();
    EXPECT_EQ(stored()["acknowledged"], JSON::array());
}

TEST_F(ArchivedToastCenter, RestoredNotificationsAreResolvedByTheNextReading) {
    auto q = project(2, "Boreal");
    // Written through a separate archive object, as an earlier run would have left it.
    NotificationArchive(file).save(
        {{AgentToast(p, p.sessions[0], S::completed), AgentToast(q, q.sessions[1], S::completed)}, {}});
    restore();
    ASSERT_EQ(center.unresolved().size(), 2u);
    EXPECT_TRUE(center.visible().empty());
    // The restored completion of this session no longer matches its status and goes; in the other
    // project the second session still reads completed, so its entry stays.
    center.observe(p, statuses(p, {S::working}));
    center.observe(q, statuses(q, {S::working, S::completed}));
    ASSERT_EQ(center.unresolved().size(), 1u);
    EXPECT_EQ(center.unresolved()[0].session.id(), q.sessions[1].id());
    // These are the first readings of both projects, so what was restored stays off the screen and
    // is not delivered.
    EXPECT_TRUE(center.visible().empty());
    EXPECT_TRUE(delivered.empty());
}

// ---- the archive's pace and its end ------------------------------------------

namespace {

// Notes every call; a save can be held at a gate, and saves may take their
// time. A save is noted by a mark that every change below adds one to.
class RecordingArchive final : public NotificationArchive {
public:
    // The path is never used, since both `save` and `load` are overridden without touching a file.
    explicit RecordingArchive(std::chrono::milliseconds pace = {})
        : NotificationArchive("/nonexistent/notifications.json"), pace_(pace) {}

    void save(const NotificationSnapshot& snapshot) override {
        // The exchange returns the previous value: true means that another save is still inside,
        // which the centre must never allow.
        if (writing_.exchange(true)) overlapped_ = true;
        {
            std::unique_lock lock(mutex_);
            if (holdNext_) {
                holdNext_ = false;
                held_ = true;
                changed_.notify_all();
                // Waiting gives up the mutex, so the test can still read the lists and call `open`
                // while the save stands here.
                changed_.wait(lock, [this] { return !held_; });
            }
        }
        // Slept without the mutex, so a slow save does not block a test that reads the lists.
        std::this_thread::sleep_for(pace_);
        {
            std::lock_guard lock(mutex_);
            // A completion adds one notification, so one. Acknowledging it takes that away and
            // adds an acknowledgement worth two, so again one more. Two agents completed and
            // acknowledged give 4.
            const std::size_t mark = 2 * snapshot.acknowledged.size() + snapshot.notifications.size();
            marks_.push_back(mark);
            calls_.push_back("save " + std::to_string(mark));
            last_ = snapshot;
        }
        writing_ = false;
    }
    std::expected<NotificationSnapshot, NotificationArchiveError> load() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("load");
        // Reported as missing, so the centre keeps the state it has and starts saving.
        return std::unexpected(NotificationArchiveError{NotificationArchiveError::Kind::missing, {}});
    }

    // The next save waits at the gate until `open`.
    void holdNextSave() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    // Waits at most about 30 seconds (3000 times 10 ms). False means that no save reached the
    // gate.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        for (int i = 0; i < 3000 && !held_; ++i) changed_.wait_for(lock, std::chrono::milliseconds(10));
        return held_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Opens the gate from another thread a while after the caller went on,
    // so that whatever the caller does meets the save still held.
    std::thread openLater(std::chrono::milliseconds delay) {
        // The caller must join the thread before the archive goes, because it uses this object
        // after the delay.
        return std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            open();
        });
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::size_t> marks() const {
        std::lock_guard lock(mutex_);
        return marks_;
    }
    NotificationSnapshot last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }
    bool overlapped() const { return overlapped_; }

private:
    const std::chrono::milliseconds pace_;
    // Guards the gate and the lists, which the saving thread writes while the test reads them.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holdNext_ = false;
    bool held_ = false;
    std::vector<std::string> calls_;
    std::vector<std::size_t> marks_;
    NotificationSnapshot last_;
    // Atomic because `save` sets both flags without holding the mutex.
    std::atomic<bool> writing_ = false;
    std::atomic<bool> overlapped_ = false;
};

class ToastCenterArchivePace : public ::testing::Test {
protected:
    // Taken by reference, so the loop sees the flag change when a callback run by the executor
    // sets it.
    void waitFor(const bool& done) {
        for (int i = 0; i < 3000 && !done; ++i) executor.waitAndRun(0.01);
        ASSERT_TRUE(done);
    }
    // One more agent completes: one change, one save.
    void complete() {
        // A new project each time makes each reading a first one, so the only effect is one more
        // unresolved notification.
        auto p = project(1, "Project " + std::to_string(++completed));
        center->observe(p, statuses(p, {S::completed}));  // recorded silently
    }

    VelmarPlatform::ManualExecutor executor{1000};
    // Held by pointer so that a test can end the centre with `reset` and then look at what it left
    // behind.
    std::unique_ptr<AgentToastCenter> center = std::make_unique<AgentToastCenter>(executor, 3, 10);
    int completed = 0;
};

}  // namespace

// Whatever stands queued behind a save under way when the centre goes, the
// loads and flush marks still run in their places and of the saves only the
// newest is written.
TEST_F(ToastCenterArchivePace, TheQueueLeftBehindAHeldSaveKeepsItsLoadsAndFlushesAndTheNewestSave) {
    struct Row {
        std::string queued;  // S a change, F a flush, L a second restore
        std::vector<std::string> after;
    };
    // The held save is number 1. In "SFSS" the changes 2, 3 and 4 queue around a flush, and only
    // "save 4" follows. In "LSS" the load keeps its place before "save 3".
    for (const auto& [queued, after] : std::vector<Row>{{"SSS", {"save 4"}},
                                                        {"FSS", {"save 3"}},
                                                        {"SFSS", {"save 4"}},
                                                        {"SSF", {"save 3"}},
                                                        {"LSS", {"load", "save 3"}}}) {
        SCOPED_TRACE(queued);
        completed = 0;
        center = std::make_unique<AgentToastCenter>(executor, 3, 10);
        auto archive = std::make_shared<RecordingArchive>();
        bool restored = false;
        center->restore(archive, [&] { restored = true; });
        waitFor(restored);
        archive->holdNextSave();
        complete();
        // Without this wait the steps below might queue before the save has begun, and then there
        // would be no save under way to queue behind.
        ASSERT_TRUE(archive->waitUntilHeld());
        std::size_t posts = 0;  // what the queued loads and flushes hand back
        for (char step : queued) {
            if (step == 'S') complete();
            // Its completion is posted to the executor, which does not run again until the centre
            // has gone; by then it must not be called.
            if (step == 'F') center->flush([] { ADD_FAILURE() << "a flush answered a centre that has gone"; });
            if (step == 'L') center->restore(archive);
            if (step != 'S') ++posts;
        }
        // Started before the reset, because the centre's end waits for the held save: opened
        // afterwards from this thread, the gate would never be reached.
        auto opener = archive->openLater(std::chrono::milliseconds(500));
        center.reset();
        opener.join();

        std::vector<std::string> expected{"load", "save 1"};
        expected.insert(expected.end(), after.begin(), after.end());
        // Compared right after the reset, so the centre must have finished its remaining writes
        // before its destructor returned.
        EXPECT_EQ(archive->calls(), expected);
        EXPECT_EQ(archive->last().notifications.size(), static_cast<std::size_t>(completed));
        // Each queued load or flush has left one task on the executor, and the saves have left
        // none.
        EXPECT_EQ(executor.pendingCount(), posts);
        // Runs those tasks with the centre gone: they must do nothing, and a flush that answers
        // fails the test.
        executor.runPending();
    }
}

// 500 agents each complete and are acknowledged: 1,000 changes, each one save.
// While the centre runs, the saves come one after another in order; a centre
// that goes while a save is under way finishes that save and writes the newest
// state, not the queue.
TEST_F(ToastCenterArchivePace, SavesFollowEveryChangeAndAnEndWritesOnlyTheNewest) {
    // At 20 ms a save is much slower than a change, so the changes made below pile up behind it.
    auto archive = std::make_shared<RecordingArchive>(std::chrono::milliseconds(20));
    bool restored = false;
    center->restore(archive, [&] { restored = true; });
    waitFor(restored);

    std::map<UUID, AgentStatus> acknowledged;
    auto completeAndAcknowledge = [&] {
        complete();
        ASSERT_EQ(center->unresolved().size(), 1u);
        // Noted before the acknowledgement, which removes the entry from the unresolved list.
        acknowledged[center->unresolved()[0].session.id()] = S::completed;
        center->acknowledge(center->unresolved()[0].id);
    };

    for (int i = 0; i < 2; ++i) completeAndAcknowledge();
    bool flushed = false;
    center->flush([&] { flushed = true; });
    waitFor(flushed);
    // While the centre runs nothing is skipped: two agents make four changes and four saves.
    EXPECT_EQ(archive->marks(), (std::vector<std::size_t>{1, 2, 3, 4}));

    archive->holdNextSave();
    // The other 498 agents make 996 changes, marks 5 to 1000. The save of mark 5 stops at the gate
    // and the rest wait behind it.
    for (int i = 2; i < 500; ++i) completeAndAcknowledge();
    ASSERT_TRUE(archive->waitUntilHeld());
    const std::size_t before = archive->marks().size();
    auto opener = archive->openLater(std::chrono::milliseconds(500));
    center.reset();
    opener.join();

    const auto marks = archive->marks();
    // Only the held save and the newest state are written; the 994 states between them are
    // dropped.
    ASSERT_EQ(marks.size() - before, 2u);
    EXPECT_EQ(marks[before], 5u);  // the held save
    EXPECT_EQ(marks.back(), 1000u);
    // Looks for a neighbouring pair that does not rise, so it catches a repeated save as well as
    // one out of order.
    EXPECT_EQ(std::adjacent_find(marks.begin(), marks.end(), std::greater_equal<>()), marks.end())
        << "saves out of order";
    // All 500 agents were acknowledged, so the last state holds no notification and exactly the
    // acknowledgements collected here.
    EXPECT_TRUE(archive->last().notifications.empty());
    EXPECT_EQ(archive->last().acknowledged, acknowledged);
    EXPECT_FALSE(archive->overlapped());
}

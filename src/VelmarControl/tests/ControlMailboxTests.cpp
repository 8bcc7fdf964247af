/*
 * Exercises the file-based control mailbox end to end on a real directory: a producer publishes a
 * request file, the host lists it and writes a response file, and the producer reads the answer
 * and withdraws both. Tests drive this through one fixture whose uptime clock is a plain variable,
 * while wall-clock dates come from Date::now() or are passed to cleanup. States that the normal
 * calls refuse are planted straight through the mailbox's file layer or with streams. The last
 * tests race threads and forked processes on one directory, to check the cap on pending requests
 * and that each request is answered once.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "VelmarControl/ControlMailbox.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

// Four runs of the same 16 characters make 64 lower-case hex digits. The publish test shows that
// the shape matters: 63 characters or upper-case letters are refused.
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The defaults are evaluated at each call, so every request starts its 120 s life when it is made.
// The random ID gives each one a file name of its own.
ControlRequest makeRequest(pid_t producer = ::getpid(), Date created = Date::now()) {
    return ControlRequest(UUID::random(), token, ControlTool::sendMessage, {{"text", JSONValue::string("hi")}},
                          producer, created, created.addingSeconds(120));
}

// The result repeats the request's ID, so a producer that was handed the answer to another request
// notices it by comparing the text.
ControlResponse answer(const ControlRequest& r) {
    return ControlResponse(r.id, JSONValue::string(r.id.uuidString()), std::nullopt, std::nullopt);
}

// The id of a process that has ended.
pid_t endedProcess() {
    // Waiting for the child also reaps it. Left unreaped, it would stay a zombie that still holds
    // its process ID and could pass for a living process.
    pid_t pid = ::fork();
    // _exit ends the child without running the exit handlers or flushing the stream buffers it
    // inherited from the test process.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// GoogleTest builds a new fixture for each test, so no files and no clock value carry over from
// one test to the next.
class ControlMailboxTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryDirectory temp;
    fs::path root = temp.path() / "Control";
    double clock = 1000;
    // The members are initialised in the order they are declared, so temp, root and clock must
    // stay above mailbox. The lambda reads clock through this at each call, which is why a test
    // can move time by a plain assignment.
    ControlMailbox mailbox{root, [this] { return clock; }};

    // Writes a request file as another producer would, bypassing checks.
    void plantRequest(const ControlRequest& r, const std::string& name) {
        // A failed ASSERT returns only from this helper: the test is marked as failed but its body
        // runs on.
        ASSERT_TRUE(mailbox.files().write(r, name, 65536, false));
    }
    bool exists(const std::string& name) { return fs::exists(root / name); }
    fs::file_time_type heartbeatTime() { return fs::last_write_time(root / "heartbeat.json"); }
};

}  // namespace

// With the first write at 1000, a call at 1001.9 is 1.9 s later and leaves the file alone, while
// 1002 is exactly 2 s later and replaces it. At 900 the difference is negative; without a rule for
// that, the heartbeat would stay silent until the clock had caught up again.
TEST_F(ControlMailboxTest, HeartbeatIsWrittenAtMostEveryTwoSecondsAndAtOnceWhenTheClockGoesBack) {
    auto writes = [&] {
        // The file's inode changes with every replacement.
        struct stat st{};
        ::stat((root / "heartbeat.json").c_str(), &st);
        // Compare an inode only with that of the file directly before it. Once a file has been
        // replaced its inode is free, and a later replacement may be given the same number.
        return st.st_ino;
    };
    ASSERT_TRUE(mailbox.heartbeat());
    auto first = writes();
    auto record = mailbox.files().readJSON("heartbeat.json", 65536);
    EXPECT_EQ((*record)["uptime"], 1000.0);
    EXPECT_EQ((*record)["pid"], ::getpid());
    clock = 1001.9;
    ASSERT_TRUE(mailbox.heartbeat());
    EXPECT_EQ(writes(), first);
    clock = 1002;
    ASSERT_TRUE(mailbox.heartbeat());
    auto second = writes();
    EXPECT_NE(second, first);
    clock = 900;
    ASSERT_TRUE(mailbox.heartbeat());
    EXPECT_NE(writes(), second);
}

TEST_F(ControlMailboxTest, AppAvailableNeedsAFreshHeartbeatOfALivingProcess) {
    // No heartbeat has been written yet, so a missing file has to count as not available.
    EXPECT_FALSE(mailbox.appAvailable());
    ASSERT_TRUE(mailbox.heartbeat());
    // The heartbeat carries uptime 1000, so its age is 7.9 s here and still fresh. At 1008 it is
    // exactly 8 s, which is already too old.
    clock = 1007.9;
    EXPECT_TRUE(mailbox.appAvailable());
    clock = 1008;
    EXPECT_FALSE(mailbox.appAvailable());
    clock = 999;  // a heartbeat from the future
    EXPECT_FALSE(mailbox.appAvailable());

    // Puts the age back to 1 s for the records written below, so that only their process ID can
    // make the app unavailable.
    clock = 1001;
    // To POSIX kill(), 0 and -1 stand for groups of processes and not for one, so a check that
    // merely sent a signal could take them for living.
    for (JSON pid : {JSON(0), JSON(endedProcess()), JSON(-1)}) {
        ASSERT_TRUE(mailbox.files().writeJSON(JSON{{"uptime", 1000.0}, {"pid", pid}}, "heartbeat.json", 65536, false));
        EXPECT_FALSE(mailbox.appAvailable()) << pid;
    }
}

TEST_F(ControlMailboxTest, RoundTripOfOneRequest) {
    auto request = makeRequest();
    ASSERT_TRUE(mailbox.publish(request));
    ASSERT_TRUE(mailbox.publish(request));  // the same request again is harmless
    // Before the reply, the lack of an answer shows as an empty result, which a producer can poll
    // on.
    EXPECT_FALSE(mailbox.response(request));
    auto pending = mailbox.requests();
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ(pending->front(), request);

    // Once answered, the request drops out of the listing, so a host that loops over requests()
    // does not meet it again. A second reply fails because the response file exists: the first
    // answer stands, even when the second is identical.
    ASSERT_TRUE(mailbox.reply(request, answer(request)));
    EXPECT_TRUE(mailbox.requests()->empty());
    EXPECT_EQ(mailbox.response(request), answer(request));
    auto again = mailbox.reply(request, answer(request));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(ControlFileErrorKind::fileWriteFileExists));

    ASSERT_TRUE(mailbox.remove(request));
    EXPECT_FALSE(exists(ControlMailbox::requestName(request.id)));
    EXPECT_FALSE(exists(ControlMailbox::responseName(request.id)));
    EXPECT_EQ(ControlMailbox::requestName(request.id), "request-" + request.id.lowercaseString() + ".json");
}

TEST_F(ControlMailboxTest, PublishRefusesConflictsInvalidRequestsAndAFullMailbox) {
    auto request = makeRequest();
    ASSERT_TRUE(mailbox.publish(request));
    // Keeps the ID, and with it the file name, but changes the content. Publishing again is
    // accepted only for an equal request, as the round trip shows; a different one must not
    // overwrite what is stored.
    auto other = request;
    other.arguments["text"] = JSONValue::string("changed");
    auto conflict = mailbox.publish(other);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(*conflict.error().controlError(), ControlError("response_conflict", "Request ID is already in use"));

    const Date now = Date::now();
    // Each entry spoils a valid request in one respect. The date cases keep to the lifetime limit
    // unless that is their subject: "6 s ahead" lives 54 s and "301 s old" lives 299 s, whereas
    // "long expiry" lives 301 s, one more than the 300 s that other tests publish with success.
    const std::vector<std::pair<const char*, std::function<void(ControlRequest&)>>> invalid = {
        {"65 arguments", [](ControlRequest& r) { for (int i = 0; i < 65; ++i) r.arguments["a" + std::to_string(i)] = {}; }},
        {"63-character token", [](ControlRequest& r) { r.authToken.pop_back(); }},
        {"upper-case token", [](ControlRequest& r) { r.authToken = std::string(64, 'A'); }},
        {"pid 0", [](ControlRequest& r) { r.producerPID = 0; }},
        // Read just before the publish and the listing that judge it: the
        // request is less far ahead for every moment that passes.
        {"6 s ahead", [](ControlRequest& r) {
             const Date now = Date::now();
             r.createdAt = now.addingSeconds(6);
             r.expiresAt = now.addingSeconds(60);
         }},
        {"301 s old", [now](ControlRequest& r) { r.createdAt = now.addingSeconds(-301); r.expiresAt = now.addingSeconds(-2); }},
        {"long expiry", [](ControlRequest& r) { r.expiresAt = r.createdAt.addingSeconds(301); }},
    };
    for (const auto& [what, change] : invalid) {
        auto bad = makeRequest();
        change(bad);
        auto result = mailbox.publish(bad);
        ASSERT_FALSE(result) << what;
        EXPECT_EQ(*result.error().controlError(), ControlError("invalid_request", "Invalid or expired request")) << what;
        // Planted by hand, the same request is not listed either.
        plantRequest(bad, ControlMailbox::requestName(bad.id));
        // The listing as a whole must succeed: one bad file is passed over and does not hide the
        // other requests.
        auto listed = mailbox.requests();
        ASSERT_TRUE(listed);
        EXPECT_TRUE(std::none_of(listed->begin(), listed->end(), [&](const auto& r) { return r.id == bad.id; }))
            << what;
    }

    // 256 names beginning with "request-" fill the mailbox, unreadable ones included.
    auto present = *mailbox.files().names();
    for (auto i = std::count_if(present.begin(), present.end(), [](auto& n) { return n.starts_with("request-"); });
         i < 255; ++i)
        std::ofstream(root / ("request-junk-" + std::to_string(i)));
    // With 255 names present this request takes the last place, so the next one is the first to be
    // refused.
    ASSERT_TRUE(mailbox.publish(makeRequest()));
    auto full = mailbox.publish(makeRequest());
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().hasCode("capacity"));
}

TEST_F(ControlMailboxTest, RequestsAreOrderedAndSkipWhatCannotBeAnswered) {
    const Date now = Date::now();
    // The dates are published out of order on purpose: sorted by creation they run early (-3 s),
    // the two ties (-2 s), late (-1 s). The three files planted afterwards must not appear, which
    // leaves four entries out of seven files.
    auto late = makeRequest(::getpid(), now.addingSeconds(-1));
    auto early = makeRequest(::getpid(), now.addingSeconds(-3));
    auto tieA = makeRequest(::getpid(), now.addingSeconds(-2));
    auto tieB = makeRequest(::getpid(), now.addingSeconds(-2));
    for (const auto& r : {late, early, tieA, tieB}) ASSERT_TRUE(mailbox.publish(r));
    auto gone = makeRequest(endedProcess());
    plantRequest(gone, ControlMailbox::requestName(gone.id));
    auto copied = makeRequest();
    plantRequest(copied, ControlMailbox::requestName(UUID::random()));  // under another request's name
    std::ofstream(root / ("request-" + UUID::random().lowercaseString() + ".json")) << "{";

    auto listed = mailbox.requests();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 4u);
    EXPECT_EQ((*listed)[0], early);
    EXPECT_EQ((*listed)[3], late);
    // Equal times keep the listing order.
    auto names = *mailbox.files().names();
    // Random IDs make the order of the names differ from run to run, so the expected order of the
    // ties is worked out from the names and not fixed.
    auto position = [&](const ControlRequest& r) {
        return std::find(names.begin(), names.end(), ControlMailbox::requestName(r.id)) - names.begin();
    };
    bool aFirst = position(tieA) < position(tieB);
    EXPECT_EQ((*listed)[1], aFirst ? tieA : tieB);
}

TEST_F(ControlMailboxTest, ReplyIsRefusedWhenTheRequestIsNoLongerCurrent) {
    // The ASSERT leaves only the lambda, but it does so before error() is read, which a successful
    // result does not have.
    auto expectExpired = [](const std::expected<void, ControlFailure>& r) {
        ASSERT_FALSE(r);
        EXPECT_EQ(*r.error().controlError(), ControlError("expired", "Request is no longer current"));
    };
    auto gone = makeRequest(endedProcess());
    plantRequest(gone, ControlMailbox::requestName(gone.id));
    expectExpired(mailbox.reply(gone, answer(gone)));

    const Date now = Date::now();
    // Its life of 19 s ended one second ago. It is planted because publish refuses a request that
    // has expired.
    ControlRequest old(UUID::random(), token, ControlTool::getTask, {}, ::getpid(), now.addingSeconds(-20),
                       now.addingSeconds(-1));
    plantRequest(old, ControlMailbox::requestName(old.id));
    expectExpired(mailbox.reply(old, answer(old)));

    auto request = makeRequest();
    ASSERT_TRUE(mailbox.publish(request));
    // An answer carries either a result or an error. With both set it is refused, and so is one
    // whose request ID is not that of the request.
    auto both = answer(request);
    both.error = ControlError("x", "y");
    expectExpired(mailbox.reply(request, both));
    auto wrongID = answer(request);
    wrongID.requestID = UUID::random();
    expectExpired(mailbox.reply(request, wrongID));
    // The ID still leads to the stored file, but the tool differs from what is stored there. The
    // reply therefore has to compare the whole request and not just find its file.
    auto changed = request;
    changed.tool = ControlTool::getTasks;
    expectExpired(mailbox.reply(changed, answer(changed)));

    // Never published, so there is no file to compare with. The caller gets the file error here
    // and not "expired", which keeps the two cases apart.
    auto missing = makeRequest();
    auto result = mailbox.reply(missing, answer(missing));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(ControlFileErrorKind::fileReadNoSuchFile));
    // None of the refused replies for this request may have left a response file behind, as it
    // would block a proper answer later.
    EXPECT_FALSE(exists(ControlMailbox::responseName(request.id)));
}

TEST_F(ControlMailboxTest, ResponseAndRemoveCheckTheStoredRequest) {
    auto request = makeRequest();
    ASSERT_TRUE(mailbox.publish(request));
    ASSERT_TRUE(mailbox.reply(request, answer(request)));
    // Same ID and a well-formed token, but not the stored one. Knowing the ID alone yields no
    // answer, and remove reports success while leaving the files in place, so success does not
    // prove that something was deleted.
    auto impostor = request;
    impostor.authToken = std::string(64, 'f');
    EXPECT_FALSE(mailbox.response(impostor));
    ASSERT_TRUE(mailbox.remove(impostor));
    EXPECT_TRUE(exists(ControlMailbox::requestName(request.id)));

    // A missing request file: success, and the response stays.
    ASSERT_TRUE(mailbox.files().remove(ControlMailbox::requestName(request.id)));
    ASSERT_TRUE(mailbox.remove(request));
    EXPECT_TRUE(exists(ControlMailbox::responseName(request.id)));
}

TEST_F(ControlMailboxTest, CleanupDeletesDeadRequestsWithTheirAnswersOnly) {
    auto live = makeRequest();
    auto answered = makeRequest();
    ASSERT_TRUE(mailbox.publish(live));
    ASSERT_TRUE(mailbox.publish(answered));
    ASSERT_TRUE(mailbox.reply(answered, answer(answered)));
    // Its expiry is still about 120 s away, so the cleanup dated now can only drop it because its
    // producer has ended.
    auto gone = makeRequest(endedProcess());
    plantRequest(gone, ControlMailbox::requestName(gone.id));
    const std::string junk = "request-" + UUID::random().lowercaseString() + ".json";
    std::ofstream(root / junk) << "{";
    ::chmod((root / junk).c_str(), 0600);
    const std::string orphan = ControlMailbox::responseName(UUID::random());
    // Stored under a random ID that has no request file, which makes it an orphan. It is new, so
    // the first cleanup has to keep it.
    ASSERT_TRUE(mailbox.files().write(answer(live), orphan, 65536, false));

    ASSERT_TRUE(mailbox.cleanup(Date::now()));
    EXPECT_TRUE(exists(ControlMailbox::requestName(live.id)));
    EXPECT_TRUE(exists(ControlMailbox::responseName(answered.id)));
    EXPECT_FALSE(exists(ControlMailbox::requestName(gone.id)));
    EXPECT_TRUE(exists(junk));
    EXPECT_TRUE(exists(orphan));

    // Later than every expiry: the answered request goes with its answer.
    ASSERT_TRUE(mailbox.cleanup(Date::now().addingSeconds(1000)));
    EXPECT_FALSE(exists(ControlMailbox::requestName(answered.id)));
    EXPECT_FALSE(exists(ControlMailbox::responseName(answered.id)));
    EXPECT_FALSE(exists(ControlMailbox::requestName(live.id)));
    // The answer of a request that is gone is an orphan old enough to go.
    EXPECT_FALSE(exists(orphan));
}

TEST_F(ControlMailboxTest, CleanupRemovesOrphanResponsesOnlyOnceNoRequestCanWaitForThem) {
    // Read before any file is made: a cleanup that must keep them is dated
    // from here, however long the making took.
    const Date created = Date::now();
    // A reply raced its producer's withdrawal: the response outlived its request.
    auto raced = makeRequest();
    ASSERT_TRUE(mailbox.publish(raced));
    ASSERT_TRUE(mailbox.reply(raced, answer(raced)));
    // Goes through the file layer to delete the request alone; the response stays behind without
    // an owner.
    ASSERT_TRUE(mailbox.files().remove(ControlMailbox::requestName(raced.id)));
    const std::string orphan = ControlMailbox::responseName(raced.id);
    // A long-lived request keeps its answer however old the answer is.
    auto waiting = ControlRequest(UUID::random(), token, ControlTool::getContext, {}, ::getpid(), created,
                                  created.addingSeconds(300));
    ASSERT_TRUE(mailbox.publish(waiting));
    ASSERT_TRUE(mailbox.reply(waiting, answer(waiting)));

    ASSERT_TRUE(mailbox.cleanup(created.addingSeconds(299)));
    EXPECT_TRUE(exists(orphan));
    // The orphan was written after created was read, so at this date it is at most 299.5 s old.
    // The waiting request expires at 300 s and therefore keeps its answer too.
    ASSERT_TRUE(mailbox.cleanup(created.addingSeconds(299.5)));
    EXPECT_TRUE(exists(orphan)) << "younger than 305 s";
    EXPECT_TRUE(exists(ControlMailbox::responseName(waiting.id)));
    // Counted from the present and not from created: the orphan already exists, so it is at least
    // 306 s old at this date, even after a slow run.
    ASSERT_TRUE(mailbox.cleanup(Date::now().addingSeconds(306)));
    EXPECT_FALSE(exists(orphan));
}

TEST_F(ControlMailboxTest, CleanupClearsUndecodableRequestFilesOnceNoRequestCouldLiveThatLong) {
    // Read before any file is made: a cleanup that must keep them is dated
    // from here, however long the making took.
    const Date created = Date::now();
    // 256 names that do not read as their requests block every publish.
    auto misnamed = makeRequest();
    // The content is a valid request, but the name belongs to another ID, so it counts towards the
    // cap without ever being listed.
    plantRequest(misnamed, ControlMailbox::requestName(UUID::random()));
    std::vector<std::string> junk = {ControlMailbox::requestName(UUID::random())};
    std::ofstream(root / junk.back()) << "{";
    // 253 files, together with the misnamed request, the "{" file and the folder, give exactly 256
    // names.
    for (int i = 0; i < 253; ++i) {
        junk.push_back("request-junk-" + std::to_string(i) + ".json");
        std::ofstream(root / junk.back()) << "not json";
    }
    // A folder under a request's name cannot be unlinked: it is renamed
    // out of the requests' names, with what it holds.
    const std::string folder = ControlMailbox::requestName(UUID::random());
    junk.push_back(folder);
    std::filesystem::create_directory(root / folder);
    std::ofstream(root / folder / "inside") << "kept";
    auto live = ControlRequest(UUID::random(), token, ControlTool::getContext, {}, ::getpid(), created,
                               created.addingSeconds(300));
    auto refused = mailbox.publish(live);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().hasCode("capacity"));

    const auto pending = [&] {
        auto names = *mailbox.files().names();
        return std::count_if(names.begin(), names.end(), [](auto& n) { return n.starts_with("request-"); });
    };
    ASSERT_TRUE(mailbox.cleanup(created.addingSeconds(299)));
    EXPECT_EQ(pending(), 256) << "younger than 300 s: possibly still meant";
    ASSERT_TRUE(mailbox.cleanup(Date::now().addingSeconds(301)));
    for (const auto& name : junk) EXPECT_FALSE(exists(name)) << name;
    EXPECT_FALSE(exists(ControlMailbox::requestName(misnamed.id)));
    // This also covers the misnamed request, whose random file name was not kept and so is missing
    // from the junk list.
    EXPECT_EQ(pending(), 0);
    auto names = *mailbox.files().names();
    // Only the beginning of the new name is compared, so whatever may follow the folder's old name
    // is left open.
    auto aside = std::find_if(names.begin(), names.end(), [&](auto& n) { return n.starts_with("refused-" + folder); });
    ASSERT_NE(aside, names.end());
    EXPECT_TRUE(std::filesystem::is_regular_file(root / *aside / "inside"));
    // The same request that was refused for capacity now finds room. It has not expired, because
    // the later date was only an argument to cleanup and moved no clock.
    ASSERT_TRUE(mailbox.publish(live));
    // A request that reads whole stays for its lifetime, however old its file.
    ASSERT_TRUE(mailbox.cleanup(created.addingSeconds(299)));
    EXPECT_TRUE(exists(ControlMailbox::requestName(live.id)));
}

TEST_F(ControlMailboxTest, ConcurrentPublishersNeverPassThePendingCap) {
    // Mailboxes of their own, as in separate processes, racing for the last places.
    ASSERT_TRUE(mailbox.files().open());
    // Leaves 256 - 240 = 16 places for 48 publishers. A stream creates no directories, so the
    // mailbox's directory has to be there before this loop.
    for (int i = 0; i < 240; ++i) std::ofstream(root / ("request-junk-" + std::to_string(i)));
    constexpr int publishers = 48;
    std::vector<std::unique_ptr<ControlMailbox>> mailboxes;
    for (int i = 0; i < publishers; ++i) mailboxes.push_back(std::make_unique<ControlMailbox>(root));
    std::atomic<int> ready = 0, published = 0, refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < publishers; ++i) {
        // The index is captured by value, since the loop changes it while the threads run. Each
        // thread then spins until all 48 have arrived, so that the publishes start as close
        // together as possible.
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < publishers) std::this_thread::yield();
            auto r = mailboxes[i]->publish(makeRequest());
            // A failure for any other reason is counted nowhere, and the sum of published and
            // refused then falls short of 48 in the check below.
            if (r) ++published;
            else if (r.error().hasCode("capacity")) ++refused;
        });
    }
    for (auto& t : threads) t.join();
    auto names = *mailbox.files().names();
    const auto pending = std::count_if(names.begin(), names.end(), [](auto& n) { return n.starts_with("request-"); });
    EXPECT_LE(pending, 256);
    // Ties the successes reported to the files on disk: a publish that claimed success without
    // leaving a file, or left one after a refusal, breaks the equality.
    EXPECT_EQ(pending, 240 + published);
    EXPECT_EQ(published + refused, publishers);
    // At most 16 can succeed, so at least 32 must have been turned away.
    EXPECT_GE(refused, publishers - 16);
}

TEST(ControlMessageTime, FormatsAndBoundsDates) {
    // Date{0} lies in 2001 while Unix time starts in 1970, so the two ways of making a date are
    // 978307200 s apart.
    EXPECT_EQ(ControlMessageTime::string(Date::fromUnixSeconds(0.5)), "1970-01-01T00:00:00.500Z");
    EXPECT_EQ(ControlMessageTime::string(Date{0}), "2001-01-01T00:00:00.000Z");
    EXPECT_EQ(ControlMessageTime::string(Date::fromUnixSeconds(1709210096.789)), "2024-02-29T12:34:56.789Z");
    // Before 1970 the seconds must be rounded down and not towards zero: -0.25 is second -1 plus
    // 0.750.
    EXPECT_EQ(ControlMessageTime::string(Date::fromUnixSeconds(-0.25)), "1969-12-31T23:59:59.750Z");
    // The valid range runs from the start of year 1 up to, but not including, the start of year
    // 10000, which is what a four-digit year can show. Half a second before the first bound is
    // already refused, and 253402300799.999 is the last millisecond allowed.
    EXPECT_TRUE(ControlMessageTime::isValid(Date::fromUnixSeconds(-62135596800.0)));
    EXPECT_FALSE(ControlMessageTime::isValid(Date::fromUnixSeconds(-62135596800.5)));
    EXPECT_TRUE(ControlMessageTime::isValid(Date::fromUnixSeconds(253402300799.999)));
    EXPECT_FALSE(ControlMessageTime::isValid(Date::fromUnixSeconds(253402300800.0)));
    EXPECT_FALSE(ControlMessageTime::isValid(Date{std::numeric_limits<double>::infinity()}));
    EXPECT_EQ(ControlMessageTime::string(Date::fromUnixSeconds(-62135596800.0)), "0001-01-01T00:00:00.000Z");
}

// Several producer processes publish on one directory while this process
// answers: every request is answered exactly once and none is read half-written.
TEST_F(ControlMailboxTest, ManyProducersOneHost) {
    constexpr int producers = 6;
    constexpr int perProducer = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < producers; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child opens a mailbox of its own on the shared directory, as a separate program
            // would, and does not use the one it inherited from the fixture.
            ControlMailbox own(root);
            for (int i = 0; i < perProducer; ++i) {
                auto request = makeRequest(::getpid());
                // A long text makes each file bigger, so that a reader has a better chance of
                // catching an unfinished write. It stays well below the 65536 used as the limit
                // when the files are read.
                request.arguments["pad"] = JSONValue::string(std::string(20000, 'p'));
                // The exit codes tell the parent which step failed: 10 for publishing, 11 for a
                // missing or wrong answer, 12 for removal.
                if (!own.publish(request)) ::_exit(10);
                std::optional<ControlResponse> got;
                // 20000 tries with pauses of 500 microseconds wait at least 10 s for the answer.
                for (int tries = 0; tries < 20000 && !got; ++tries) {
                    got = own.response(request);
                    if (!got) std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                if (!got || got->result != JSONValue::string(request.id.uuidString())) ::_exit(11);
                if (!own.remove(request)) ::_exit(12);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }

    std::set<UUID> answered;
    int duplicateReplies = 0, halfReads = 0;
    std::set<pid_t> running(children.begin(), children.end());
    std::map<pid_t, int> statuses;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
        auto pending = mailbox.requests();
        ASSERT_TRUE(pending) << pending.error().description();
        for (const auto& request : *pending) {
            // Counts a request that is listed again after its answer as well as a reply that
            // fails. A producer withdraws its request only after it has the answer, so a vanished
            // file is no excuse for a failed reply.
            if (!answered.insert(request.id).second) ++duplicateReplies;
            auto replied = mailbox.reply(request, answer(request));
            if (!replied) ++duplicateReplies;
        }
        // Every request file that is listed reads whole, unless it was removed meanwhile.
        auto listed = *mailbox.files().names();
        for (const auto& name : listed) {
            if (!name.starts_with("request-")) continue;
            // A producer may remove its files between the listing and this read, so a missing file
            // is expected. Any other error means that a listed file could not be read whole.
            auto read = mailbox.files().read<ControlRequest>(name, 65536);
            if (!read && read.error().kind != ControlFileErrorKind::fileReadNoSuchFile) ++halfReads;
        }
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            // WNOHANG returns 0 while the child is still running, so the loop polls without
            // holding up the replies. Erasing yields the next iterator, which is why only the
            // other branch advances it.
            if (::waitpid(*it, &status, WNOHANG) == *it) {
                statuses[*it] = status;
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Reached with entries only when the 120 s have run out. The children are killed before the
    // assertion, which would otherwise leave the test with them still running.
    for (pid_t pid : running) ::kill(pid, SIGKILL);
    ASSERT_TRUE(running.empty()) << "producers did not finish";
    for (const auto& [pid, status] : statuses) {
        // The exit code means something only if the child ended by itself, so an end by signal has
        // to be ruled out first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "producer " << pid;
    }
    // 6 producers with 15 requests each make 90 different IDs.
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(producers * perProducer));
    EXPECT_EQ(duplicateReplies, 0);
    EXPECT_EQ(halfReads, 0);
    auto left = *mailbox.files().names();
    // The short prefix covers "request-", "response-" and "refused-" names alike, so nothing from
    // the exchange may be left over.
    for (const auto& name : left) EXPECT_FALSE(name.starts_with("re")) << name;
}

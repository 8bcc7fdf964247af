/*
 * Runs two mailboxes over one temporary folder, one as the application and one as the producer of
 * questions. The producer publishes a request file, the application lists it and writes a reply
 * file, and the producer reads the reply and removes both; a heartbeat file tells the producer
 * whether the application is there. Around that path the tests pin what is refused or skipped, and
 * the last two race separate processes against each other. The injected clock drives the heartbeat
 * only, while the expiry of requests is held against the real time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "MailboxTestSupport.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarQuestions/QuestionMailbox.h"

using namespace VelmarQuestions;
using namespace VelmarQuestionsTesting;
namespace fs = std::filesystem;
using Kind = QuestionMailboxError::Kind;

namespace {

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type; if lstat fails, the zeroed struct gives 0, which matches none of the expected modes.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Goes round the mailbox to plant files it would not write itself. The temporary stream closes at
// the end of the statement, so the text is on file before the next call reads it.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class Mailbox : public ::testing::Test {
protected:
    // Must stay the first member: `root` is computed from it, and members are initialised in the
    // order of their declaration.
    VelmarTesting::TemporaryHome home;
    // Both mailboxes read this through `this`, so one assignment moves the time for the two of
    // them.
    double clock = 1000;
    fs::path root = home.dataHome() / "Velmarix/Questions";
    QuestionMailbox app{std::nullopt, [this] { return clock; }};
    QuestionMailbox producer{std::nullopt, [this] { return clock; }};
};

}  // namespace

TEST_F(Mailbox, DefaultFolderIsPrivateAndTouchedOnlyWhenUsed) {
    EXPECT_EQ(app.root(), root);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(app.appAvailable());
    // Asking for the application must not create the folder; the first heartbeat does.
    EXPECT_FALSE(fs::exists(root));
    ASSERT_TRUE(app.heartbeat());
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root / "heartbeat.json"), 0600u);
}

TEST_F(Mailbox, HeartbeatIsWrittenEveryTwoSecondsAndFreshForEight) {
    ASSERT_TRUE(app.heartbeat());
    EXPECT_EQ(VelmarPlatform::readFile(root / "heartbeat.json", 100).value(), "1000.0");
    // One second after the last beat the call succeeds without writing, so the file keeps 1000.0;
    // at 1002 the two seconds are over and it is rewritten.
    clock = 1001;
    ASSERT_TRUE(app.heartbeat());
    EXPECT_EQ(VelmarPlatform::readFile(root / "heartbeat.json", 100).value(), "1000.0");
    clock = 1002;
    ASSERT_TRUE(app.heartbeat());
    EXPECT_EQ(VelmarPlatform::readFile(root / "heartbeat.json", 100).value(), "1002.0");
    clock = 1001.5;  // a clock that went backwards writes
    ASSERT_TRUE(app.heartbeat());
    EXPECT_EQ(VelmarPlatform::readFile(root / "heartbeat.json", 100).value(), "1001.5");

    // The last beat is 1001.5: an age of 7.9 s still counts as fresh, an age of exactly 8 s no
    // longer does.
    clock = 1001.5 + 7.9;
    EXPECT_TRUE(producer.appAvailable());
    clock = 1001.5 + 8;
    EXPECT_FALSE(producer.appAvailable());
    clock = 1000;  // a beat from the future (before a restart of the machine)
    EXPECT_FALSE(producer.appAvailable());
}

TEST_F(Mailbox, HeartbeatFileMustBeARegularSmallFile) {
    ASSERT_TRUE(app.heartbeat());
    // The link leads to a beat that is still fresh, so only its being a link can cause the
    // refusal.
    fs::rename(root / "heartbeat.json", root / "beat");
    fs::create_symlink(root / "beat", root / "heartbeat.json");
    EXPECT_FALSE(producer.appAvailable());
    fs::remove(root / "heartbeat.json");
    // The text begins with the current clock value, so the beat is not stale; the padding brings
    // it to 65541 bytes.
    writeText(root / "heartbeat.json", "1000" + std::string(65537, ' '));
    EXPECT_FALSE(producer.appAvailable());
    fs::remove(root / "heartbeat.json");
    // A FIFO in place of the file must not hold the reader.
    ASSERT_EQ(::mkfifo((root / "heartbeat.json").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(producer.appAvailable());
    // A reader that opened the FIFO would wait for a writer for ever.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(Mailbox, FolderMustBeExactlyPrivate) {
    fs::create_directories(root);
    // Sets the mode outright, because the one that create_directories gives depends on the umask.
    fs::permissions(root, fs::perms(0755), fs::perm_options::replace);
    for (auto result : {app.heartbeat(), producer.publish(liveRequest())}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Kind::fileReadNoPermission);
    }
    EXPECT_EQ(app.requests().error(), Kind::fileReadNoPermission);
    EXPECT_EQ(modeOf(root), 0755u);  // not repaired

    // Removes only an empty directory and throws otherwise, so this also shows that the refused
    // calls left no file behind.
    fs::remove(root);
    fs::create_directories(home.root() / "elsewhere");
    // The target has the right mode, which leaves the link itself as the reason for the refusal.
    fs::permissions(home.root() / "elsewhere", fs::perms(0700), fs::perm_options::replace);
    fs::create_directory_symlink(home.root() / "elsewhere", root);
    EXPECT_EQ(app.heartbeat().error(), Kind::fileReadNoPermission);
}

TEST_F(Mailbox, PublishedRequestsAreListedUntilAnswered) {
    auto request = liveRequest();
    ASSERT_TRUE(producer.publish(request));
    EXPECT_EQ(modeOf(root / QuestionMailbox::requestFileName(request.id)), 0600u);
    auto listed = app.requests().value();
    ASSERT_EQ(listed.size(), 1u);
    // Compares the whole request, so every field, the expiry included, has to survive the way
    // through the file.
    EXPECT_EQ(listed[0], request);

    ASSERT_TRUE(app.reply(listed[0], Answers{{2}}));
    const fs::path replyFile = root / QuestionMailbox::replyFileName(request.id);
    EXPECT_EQ(modeOf(replyFile), 0600u);
    // The request file is still there; the reply beside it is what takes the request off the list.
    EXPECT_TRUE(app.requests().value().empty());
    auto reply = producer.response(request).value();
    EXPECT_EQ(reply.answers, (Answers{{2}}));

    auto second = app.reply(listed[0], Answers{{0}});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), Kind::fileWriteFileExists);
    EXPECT_EQ(producer.response(request)->answers, (Answers{{2}}));  // the first reply stays

    producer.remove(request);
    producer.remove(request);  // nothing left: no failure
    // Request and reply must both be gone. A heartbeat file may be there but need not be.
    for (const auto& entry : fs::directory_iterator(root)) EXPECT_EQ(entry.path().filename(), "heartbeat.json");
}

TEST_F(Mailbox, ListingSkipsWhatCannotBeAnswered) {
    auto good = liveRequest();
    ASSERT_TRUE(producer.publish(good));

    // The content is a valid request; only the file name is spelled differently from what
    // requestFileName gives, and the listing insists on the exact name.
    auto upper = liveRequest();
    writeText(root / (upper.id.uuidString() + ".request.json"), VelmarCore::encodeJSON(upper.toJSON()));
    // Here the name has the right form but carries another id than the content.
    auto misnamed = liveRequest();
    writeText(root / QuestionMailbox::requestFileName(VelmarCore::UUID::random()), VelmarCore::encodeJSON(misnamed.toJSON()));
    auto expired = liveRequest();
    expired.expiresAt = VelmarCore::Date::now().addingSeconds(-1);
    ASSERT_TRUE(producer.publish(expired));  // expiry is not looked at when publishing
    auto answered = liveRequest();
    ASSERT_TRUE(producer.publish(answered));
    // Not a valid reply, yet its presence is enough to count the request as answered.
    writeText(root / QuestionMailbox::replyFileName(answered.id), "{}");
    writeText(root / "garbage.request.json", "not json");

    // A producer that has ended.
    const pid_t child = ::fork();
    // _exit ends the child without running the destructors of its copy of the fixture or flushing
    // inherited output.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for by now; until then its process id would still be taken by the
    // ended process.
    auto orphan = liveRequest();
    orphan.producerPID = child;
    ASSERT_TRUE(producer.publish(orphan));

    auto listed = app.requests().value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, good.id);
    EXPECT_TRUE(fs::exists(root / QuestionMailbox::requestFileName(orphan.id)));  // nothing is deleted
}

TEST_F(Mailbox, FilesAreBoundedTo65536Bytes) {
    auto request = liveRequest();
    std::string text = VelmarCore::encodeJSON(request.toJSON());
    // Valid JSON of exactly 65536 bytes, which is still listed; the one extra space below takes
    // the same request off the list.
    text.append(65536 - text.size(), ' ');
    // No mailbox call has made the folder yet, so the test creates it with the exact mode the
    // mailbox demands.
    fs::create_directories(root);
    fs::permissions(root, fs::perms(0700), fs::perm_options::replace);
    writeText(root / QuestionMailbox::requestFileName(request.id), text);
    ASSERT_EQ(app.requests().value().size(), 1u);
    writeText(root / QuestionMailbox::requestFileName(request.id), text + " ");
    EXPECT_TRUE(app.requests().value().empty());
    // A reply reads the stored request under the same limit and reports an oversized one as
    // corrupt.
    EXPECT_EQ(app.reply(request, std::nullopt).error(), Kind::fileReadCorruptFile);

    // A valid request too large to read back is written but never offered.
    auto large = liveRequest();
    // Four questions with three descriptions of 3990 two-byte characters each make 95760 bytes,
    // and the question texts add about 16000. The request is still valid, because its rules do not
    // bound the size of the whole file.
    large.questions = {question("q1"), question("q2"), question("q3"), question("q4")};
    for (auto& q : large.questions)
        for (auto& o : q.options)
            for (int i = 0; i < 3990; ++i) o.description = o.description.value_or("") + "\xC3\xA9";
    // Appended to q1 to q4, so the texts stay distinct as a valid request requires.
    for (auto& q : large.questions) q.question += std::string(3990, 'q');
    ASSERT_TRUE(large.isValid());
    ASSERT_TRUE(producer.publish(large));
    EXPECT_GT(fs::file_size(root / QuestionMailbox::requestFileName(large.id)), 65536u);
    EXPECT_TRUE(app.requests().value().empty());
    EXPECT_FALSE(app.reply(large, std::nullopt));
}

TEST_F(Mailbox, AFifoInPlaceOfARequestIsSkippedAtOnce) {
    auto request = liveRequest();
    fs::create_directories(root);
    fs::permissions(root, fs::perms(0700), fs::perm_options::replace);
    // Both names are taken by FIFOs, so each of the three calls below meets at least one.
    ASSERT_EQ(::mkfifo((root / QuestionMailbox::requestFileName(request.id)).c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root / QuestionMailbox::replyFileName(request.id)).c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(app.requests().value().empty());
    EXPECT_EQ(app.reply(request, std::nullopt).error(), Kind::fileReadCorruptFile);
    EXPECT_FALSE(producer.response(request));
    // A reader that opened the FIFO would wait for a writer for ever.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(Mailbox, RepliesCheckTheStoredRequest) {
    auto request = liveRequest();
    // A missing request file gives `system`; fileReadNoSuchFile below means that the file is there
    // but the reply does not fit it.
    EXPECT_EQ(app.reply(request, std::nullopt).error(), Kind::system);  // no request file
    ASSERT_TRUE(producer.publish(request));

    auto changed = request;
    // The id stays the same, so the reply finds the stored file and is refused for the different
    // question.
    changed.questions[0].question = "Which shade?";
    EXPECT_EQ(app.reply(changed, Answers{{0}}).error(), Kind::fileReadNoSuchFile);
    // Index 7 lies beyond the options 0 to 2, and the next call gives two answers to a single
    // question.
    EXPECT_EQ(app.reply(request, Answers{{7}}).error(), Kind::fileReadNoSuchFile);
    EXPECT_EQ(app.reply(request, Answers{{0}, {1}}).error(), Kind::fileReadNoSuchFile);

    auto expired = request;
    expired.expiresAt = VelmarCore::Date::now().addingSeconds(-5);
    // Publishing the same id again replaces the stored request. The copy replied to now equals the
    // stored one, so only the expiry can refuse it.
    ASSERT_TRUE(producer.publish(expired));
    EXPECT_EQ(app.reply(expired, std::nullopt).error(), Kind::fileReadNoSuchFile);

    // A request that retains its answer is renewed, and a reply made against
    // the earlier copy is still taken.
    auto renewed = request;
    renewed.retainsAnswerUntilResolved = true;
    // Copied before the expiry moves, so the two differ by those 60 seconds alone.
    auto earlier = renewed;
    ASSERT_TRUE(producer.publish(renewed));
    renewed.expiresAt = renewed.expiresAt.addingSeconds(60);
    ASSERT_TRUE(producer.publish(renewed));
    // Succeeds only because none of the refused replies above left a reply file.
    ASSERT_TRUE(app.reply(earlier, std::nullopt));
    auto dismissal = VelmarPlatform::readFile(root / QuestionMailbox::replyFileName(request.id), 1000).value();
    // A dismissal leaves the key out instead of writing a null.
    EXPECT_EQ(dismissal.find("answers"), std::string::npos);
    EXPECT_FALSE(producer.response(request)->answers);

    // The reply is well formed and has the right file name but names another request, so the
    // producer must not accept it.
    writeText(root / QuestionMailbox::replyFileName(request.id),
              VelmarCore::encodeJSON(QuestionReply{VelmarCore::UUID::random(), Answers{{0}}}.toJSON()));
    EXPECT_FALSE(producer.response(request));
    // Neither refused nor accepted replies may leave a temporary file.
    for (const auto& entry : fs::directory_iterator(root)) EXPECT_NE(entry.path().extension(), ".tmp");
}

TEST_F(Mailbox, ConcurrentRepliesFromSeparateProcessesLinkExactlyOnce) {
    constexpr int rounds = 20, writers = 6;
    for (int round = 0; round < rounds; ++round) {
        auto request = liveRequest();
        ASSERT_TRUE(producer.publish(request));
        // Serves as the starting signal: each child blocks in read until the last write end is
        // closed. That is why a child first closes its own copy; otherwise the end of the pipe
        // would never come.
        int readyPipe[2];
        ASSERT_EQ(::pipe(readyPipe), 0);
        std::vector<pid_t> children;
        for (int w = 0; w < writers; ++w) {
            const pid_t child = ::fork();
            if (child == 0) {
                char go;
                ::close(readyPipe[1]);
                // Zero is the end of the pipe, the expected signal; anything else ends the child
                // with a code of its own.
                if (::read(readyPipe[0], &go, 1) != 0) ::_exit(3);
                // Made in the child with the default folder, as a separate program would, so no
                // object is shared between the writers.
                QuestionMailbox writer;
                // w % 3 stays within the options 0 to 2. The exit code reports the outcome: 0 for
                // the reply that was stored, 1 for one that came too late, 2 for any other
                // failure.
                auto result = writer.reply(request, Answers{{w % 3}});
                ::_exit(result ? 0 : (result.error() == Kind::fileWriteFileExists ? 1 : 2));
            }
            children.push_back(child);
        }
        ::close(readyPipe[0]);
        ::close(readyPipe[1]);  // all writers start together
        int linked = 0, refused = 0;
        for (pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 0) ++linked;
            else if (WEXITSTATUS(status) == 1) ++refused;
        }
        EXPECT_EQ(linked, 1);
        // Codes 2 and 3 are not counted, so a writer that failed for another reason leaves this
        // below five.
        EXPECT_EQ(refused, writers - 1);
        auto reply = producer.response(request);
        ASSERT_TRUE(reply);
        // Any writer may win, so only the presence of an answer is checked, not its value.
        ASSERT_TRUE(reply->answers);
        producer.remove(request);
        std::size_t left = 0;
        // Counts every other file, so temporary files of the losing writers would show up too.
        for (const auto& entry : fs::directory_iterator(root)) left += entry.path().filename() != "heartbeat.json";
        EXPECT_EQ(left, 0u) << "round " << round;
    }
}

TEST_F(Mailbox, RemovalWhileAnotherProcessRepliesLeavesNothingBehind) {
    for (int round = 0; round < 20; ++round) {
        auto request = liveRequest();
        ASSERT_TRUE(producer.publish(request));
        const pid_t child = ::fork();
        if (child == 0) {
            QuestionMailbox writer;
            // Results are ignored: depending on the moment, the reply may be stored, find an
            // earlier one or find no request.
            for (int i = 0; i < 50; ++i) (void)writer.reply(request, Answers{{1}});
            ::_exit(0);
        }
        // Runs while the child may be in the middle of a reply.
        producer.remove(request);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child could store a reply after the first removal passed. Now that it has ended,
        // this second removal has to clear the folder for good.
        producer.remove(request);
        std::size_t left = 0;
        for (const auto& entry : fs::directory_iterator(root)) left += entry.path().filename() != "heartbeat.json";
        EXPECT_EQ(left, 0u) << "round " << round;
    }
}

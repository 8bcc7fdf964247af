// Background events queued into a Codex conversation through the fake
// app-server and the proxy subcommand, with the receipt journal that keeps
// an event from being queued twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CodexBackgroundDelivery.h"

using VelmarControl::ControlFileErrorKind;
using VelmarCore::JSON;
using VelmarCore::UUID;
using VelmarRuntime::CodexBackgroundDelivery;
using VelmarRuntime::CodexBackgroundDeliveryFailure;
using VelmarRuntime::CodexBackgroundProxy;
using VelmarRuntime::CodexDeliveryError;
namespace fs = std::filesystem;

namespace {

// A missing or unreadable file gives an empty string, since a stream that failed to open inserts
// nothing. Callers can therefore read a log before its first line has been written.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search moves on by one character after each hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// A delivery result has three outcomes: true, false and an error that is one of two or more types.
// This matches just the given failure value; a plain false or an error of another type does not
// pass, and holds_alternative keeps std::get from throwing.
bool is(const std::expected<bool, CodexDeliveryError>& result, CodexBackgroundDeliveryFailure failure) {
    return !result && std::holds_alternative<CodexBackgroundDeliveryFailure>(result.error()) &&
           std::get<CodexBackgroundDeliveryFailure>(result.error()) == failure;
}

// Each test gets its own fake app-server process, temporary home and conversation. The tests steer
// the server through a script file and learn what it was sent from the log it leaves in the same
// folder.
class CodexBackgroundDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The server starts in the temporary home because its files have relative places there:
        // the tests write fake-codex.json and read fake-codex-received.log under the same root.
        posix_spawn_file_actions_addchdir_np(&actions, home.root().c_str());
        std::vector<std::string> argv = {VELMAR_FAKE_CODEX_PROGRAM, "app-server", "--listen", url};
        std::vector<char*> args;
        // posix_spawn wants a null-terminated array of writable char pointers. These point into
        // the strings of argv, so argv must stay unchanged and alive until the spawn call.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // The server gets an empty environment, so nothing set for the test run can change how it
        // behaves.
        char* env[] = {nullptr};
        ASSERT_EQ(posix_spawn(&server, argv[0].c_str(), &actions, nullptr, args.data(), env), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The server makes its socket some time after the spawn returns. 500 tries of 10 ms give
        // it about 5 s; running out fails nothing here and is left to the assertions below.
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto client = CodexBackgroundProxy::start(VELMAR_FAKE_CODEX_PROGRAM, environment, url);
        ASSERT_TRUE(client);
        // The server chooses the thread id. Later deliveries need a thread it already knows, so
        // the id is kept as the default conversation, while this first client goes away at the end
        // of SetUp.
        auto thread = (*client)->request("thread/start", {{"cwd", "/"}});
        ASSERT_TRUE(thread);
        conversation = (*thread)["thread"]["id"].get<std::string>();
    }
    void TearDown() override {
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
    }

    // Opening the stream truncates the file, so a new script replaces the old one whole and an
    // empty object takes back every earlier instruction. The temporary stream closes at the end of
    // the statement, so the text is on disk before the next request.
    void steer(const JSON& script) const { std::ofstream(home.root() / "fake-codex.json") << script.dump(); }
    std::string received() const { return readWhole(home.root() / "fake-codex-received.log"); }
    std::size_t proxies() const { return count(readWhole(home.root() / "fake-codex.log"), "app-server proxy"); }
    // The search includes the JSON quotes, so a longer method name that merely contains this one
    // is not counted. The log covers the whole test, so the number grows from one delivery to the
    // next.
    std::size_t queued() const { return count(received(), "\"thread/queue/add\""); }

    // In the tests below true means the event is confirmed in the conversation, false means this
    // call queued nothing (refused, thread not loaded, or the same event under way), and an error
    // means bad arguments or an unknown outcome.
    std::expected<bool, CodexDeliveryError> enqueue(CodexBackgroundDelivery& delivery, const UUID& event,
                                                    std::string prompt = "A task was assigned to you.",
                                                    std::optional<std::string> thread = std::nullopt,
                                                    fs::path program = VELMAR_FAKE_CODEX_PROGRAM) {
        return delivery.enqueue(program, environment, thread.value_or(conversation), event, prompt, url);
    }

    // The name is the event id in lower case. The prune test relies on this when it renames a
    // receipt to the upper-case form.
    fs::path receiptFile(const UUID& event) const { return control / "codex-delivery" / (event.lowercaseString() + ".json"); }

    // Members are initialised in the order they are declared, and socket, url and control are
    // built from home, so home has to stay first.
    VelmarTesting::TemporaryHome home;
    fs::path socket = home.root() / "app.sock";
    std::string url = "unix://" + socket.string();
    fs::path control = home.root() / "control";
    VelmarRuntime::Environment environment = {{"PATH", "/usr/bin:/bin"}};
    std::string conversation;
    pid_t server = -1;
};

}  // namespace

// Follows one event from the request on the wire to the receipt on disk, then sends it again to
// show that the receipt alone answers the second call.
TEST_F(CodexBackgroundDeliveryTest, AnEventIsQueuedOnceWithItsMarkerAndConfirmed) {
    CodexBackgroundDelivery delivery(control);
    const UUID event = UUID::random();
    auto result = enqueue(delivery, event);
    ASSERT_TRUE(result) << VelmarRuntime::describeDelivery(result.error());
    EXPECT_TRUE(*result);
    std::istringstream lines(received());
    JSON add;
    // The log also holds the handshake and the lookups, so each line is parsed and the last queue
    // request is kept. If there is none, add stays null and the comparisons below fail.
    for (std::string line; std::getline(lines, line);)
        if (auto json = VelmarCore::parseJSON(line); json && json->value("method", "") == "thread/queue/add") add = *json;
    EXPECT_EQ(add["params"]["threadId"], conversation);
    EXPECT_EQ(add["params"]["clientUserMessageId"], event.lowercaseString());
    // The marker line goes in front of the prompt as part of the message text, so it stays with
    // the turn in the conversation.
    EXPECT_EQ(add["params"]["input"][0]["text"],
              "[Velmarix background event " + event.lowercaseString() + "]\nA task was assigned to you.");
    // The match covers the whole object, closing brace included, so it also shows that this
    // notification carries neither an id nor params.
    EXPECT_NE(received().find(R"({"jsonrpc":"2.0","method":"initialized"})"), std::string::npos);

    struct stat info {};
    // lstat does not follow a symbolic link, so the mode checked is that of the entry itself. The
    // mask 07777 drops the file type and keeps the special bits, which must be clear as well.
    ASSERT_EQ(::lstat(receiptFile(event).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    auto stored = VelmarCore::parseJSON(readWhole(receiptFile(event)));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["conversationID"], conversation);
    EXPECT_EQ((*stored)["accepted"], true);
    EXPECT_TRUE((*stored)["createdAt"].is_number());
    EXPECT_TRUE(fs::directory_iterator(control / "codex-delivery") != fs::directory_iterator());

    // Confirmed once: no process is started again, nothing queued again.
    const std::size_t before = proxies();
    // The id is sent back in upper case to show that the conversation in the receipt is compared
    // without regard to case. The cast to unsigned char is needed because toupper is undefined for
    // negative values.
    std::string upper = conversation;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The prompt differs from the first call and the answer is still true: event and conversation
    // decide, not the text.
    EXPECT_EQ(enqueue(delivery, event, "again", upper), true);
    EXPECT_EQ(proxies(), before);
    EXPECT_EQ(queued(), 1u);
    // Another conversation may not claim the event.
    EXPECT_TRUE(is(enqueue(delivery, event, "again", UUID::random().lowercaseString()),
                   CodexBackgroundDeliveryFailure::invalidRequest));
}

// Each case has exactly one bad argument and a fresh event id, so no earlier receipt and no second
// fault can explain the refusal.
TEST_F(CodexBackgroundDeliveryTest, UnusableArgumentsAreRefusedBeforeAnythingStarts) {
    CodexBackgroundDelivery delivery(control);
    const fs::path plain = home.root() / "not-executable";
    // A file made through a stream has no execute bit, so this path exists but cannot be run,
    // unlike the missing program in the last case.
    std::ofstream(plain) << "#!/bin/sh\n";
    struct Case {
        std::string name, prompt, thread;
        fs::path program;
    };
    // 32001 is one byte over the limit. The NUL case passes the length 3 because a string built
    // from the bare literal would stop at the NUL and become the valid prompt "a".
    const std::vector<Case> cases = {
        {"thread not a UUID", "p", "thread-1", VELMAR_FAKE_CODEX_PROGRAM},
        {"empty prompt", "", conversation, VELMAR_FAKE_CODEX_PROGRAM},
        {"prompt too long", std::string(32001, 'x'), conversation, VELMAR_FAKE_CODEX_PROGRAM},
        {"NUL in prompt", std::string("a\0b", 3), conversation, VELMAR_FAKE_CODEX_PROGRAM},
        {"program not executable", "p", conversation, plain},
        {"program missing", "p", conversation, home.root() / "missing"},
    };
    const std::size_t before = proxies();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(is(enqueue(delivery, UUID::random(), c.prompt, c.thread, c.program),
                       CodexBackgroundDeliveryFailure::invalidRequest));
    }
    EXPECT_EQ(proxies(), before);
    // The arguments are checked before the journal is touched: neither constructing the delivery
    // nor six refused calls create its folder.
    EXPECT_FALSE(fs::exists(control / "codex-delivery"));
    // 32,000 bytes exactly is allowed (two-byte characters counted as bytes).
    std::string longest;
    // U+00E9 takes two bytes in UTF-8, so 16,000 of them make 32,000 bytes. A limit counted in
    // characters would also accept this one, but 32,001 single-byte letters are refused above.
    for (int i = 0; i < 16000; ++i) longest += "\u00E9";
    EXPECT_EQ(enqueue(delivery, UUID::random(), longest), true);
}

TEST_F(CodexBackgroundDeliveryTest, WhatTheAppServerAnswersDecidesTheReceipt) {
    // Just one of result and failure is set in each case. For receipt, false means a file that
    // records an unconfirmed attempt, which differs from no file at all.
    struct Case {
        std::string name;
        JSON script;
        std::optional<bool> result;
        std::optional<CodexBackgroundDeliveryFailure> failure;
        std::optional<bool> receipt;  // none: no receipt file
    };
    // A clear refusal leaves no receipt, while a missing or differently written confirmation
    // leaves one with accepted false, because the event may have been queued. With 31 pages before
    // it the thread is on page 32 and is found; with 32 it is on page 33, past the last page
    // looked at, and counts as not loaded.
    const std::vector<Case> cases = {
        {"refused", {{"queueAdd", "reject"}}, false, std::nullopt, std::nullopt},
        {"confirmation in upper case", {{"queueAdd", "upper"}}, std::nullopt, CodexBackgroundDeliveryFailure::uncertainDelivery, false},
        {"no confirmation", {{"queueAdd", "unconfirmed"}}, std::nullopt, CodexBackgroundDeliveryFailure::uncertainDelivery, false},
        {"thread listed on page 32", {{"loadedPages", 31}}, true, std::nullopt, true},
        {"thread listed on page 33", {{"loadedPages", 32}}, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        steer(c.script);
        // A new object for each case keeps state in memory from carrying over. The control folder
        // is shared, but the event id is fresh, so old receipts do not matter.
        CodexBackgroundDelivery delivery(control);
        const UUID event = UUID::random();
        auto result = enqueue(delivery, event);
        if (c.result) {
            ASSERT_TRUE(result) << VelmarRuntime::describeDelivery(result.error());
            EXPECT_EQ(*result, *c.result);
        } else {
            // The failure is dereferenced only here, where the case has no result and so must name
            // one.
            EXPECT_TRUE(is(result, *c.failure));
        }
        if (c.receipt) {
            auto stored = VelmarCore::parseJSON(readWhole(receiptFile(event)));
            ASSERT_TRUE(stored);
            EXPECT_EQ((*stored)["accepted"], *c.receipt);
        } else {
            EXPECT_FALSE(fs::exists(receiptFile(event)));
        }
    }
    // A conversation the app-server has not loaded: nothing written.
    steer(JSON::object());
    CodexBackgroundDelivery delivery(control);
    const UUID event = UUID::random();
    // The id has a valid form, so it passes the argument check. The answer is false, not an error,
    // because the outcome is known: nothing was queued.
    EXPECT_EQ(enqueue(delivery, event, "p", UUID::random().lowercaseString()), false);
    EXPECT_FALSE(fs::exists(receiptFile(event)));
}

// A turn that was queued may still wait in the thread's queue or may already have moved to its
// items, so the recovery is run once for each place.
TEST_F(CodexBackgroundDeliveryTest, AnUnconfirmedAttemptIsFoundInTheConversationAndNeverQueuedTwice) {
    for (const bool items : {false, true}) {
        SCOPED_TRACE(items ? "in the thread's items" : "in the thread's queue");
        // The log runs on through both rounds, so each one measures from its own start: the count
        // goes from 0 to 1 in the first and from 1 to 2 in the second.
        const std::size_t before = queued();
        // The connection breaks after the request: the outcome is unknown.
        steer({{"queueAdd", "drop"}, {"queueToItems", items}});
        const UUID event = UUID::random();
        {
            // The inner scope destroys this object before the restart, so the receipt file is all
            // the next one has to go by.
            CodexBackgroundDelivery delivery(control);
            EXPECT_TRUE(is(enqueue(delivery, event), CodexBackgroundDeliveryFailure::uncertainDelivery));
        }
        EXPECT_EQ(VelmarCore::parseJSON(readWhole(receiptFile(event)))->at("accepted"), false);
        // The application starts again: the receipt survives, the marker is
        // found, nothing is queued a second time.
        steer(JSON::object());
        CodexBackgroundDelivery restarted(control);
        EXPECT_EQ(enqueue(restarted, event), true);
        EXPECT_EQ(VelmarCore::parseJSON(readWhole(receiptFile(event)))->at("accepted"), true);
        // The recovery turned the receipt to accepted by looking the event up: the count still
        // holds just the request whose connection broke.
        EXPECT_EQ(queued(), before + 1);
    }
    // An unconfirmed receipt whose turn is nowhere: uncertain, not resent.
    CodexBackgroundDelivery delivery(control);
    const UUID lost = UUID::random();
    // Writing the receipt by hand sets up an attempt whose request never reached the server, so
    // the lookup in the conversation finds nothing.
    ASSERT_TRUE(delivery.journal().write(lost, conversation, false));
    const std::size_t before = queued();
    // Uncertain is the answer here because the receipt cannot tell a lost request from one whose
    // turn is no longer listed. Sending again could queue the event twice.
    EXPECT_TRUE(is(enqueue(delivery, lost), CodexBackgroundDeliveryFailure::uncertainDelivery));
    EXPECT_EQ(queued(), before);
}

TEST_F(CodexBackgroundDeliveryTest, ASecondCallForTheSameEventReturnsAtOnceAndPruneSparesIt) {
    // A program that becomes the proxy only once the test opens its gate.
    const fs::path slow = home.root() / "slow-codex", started = home.root() / "started", gate = home.root() / "gate";
    // The script creates the started file, polls for the gate every 20 ms and then uses exec, so
    // the fake takes over the same process id, its pipes and all arguments.
    std::ofstream(slow) << "#!/bin/sh\n: > '" << started.string() << "'\nwhile [ ! -e '" << gate.string()
                        << "' ]; do sleep 0.02; done\nexec '" << VELMAR_FAKE_CODEX_PROGRAM << "' \"$@\"\n";
    // Without the execute bit enqueue would refuse the script as an unusable program and the first
    // call would end at once.
    fs::permissions(slow, fs::perms::owner_all);
    CodexBackgroundDelivery delivery(control);
    const UUID busy = UUID::random();
    // The async policy is needed: with the default one the call could be put off until get(), and
    // the started file would then not appear.
    auto first = std::async(std::launch::async, [&] { return enqueue(delivery, busy, "p", std::nullopt, slow); });
    for (int i = 0; i < 3000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(started));
    // Here false says that the same object already has this event in flight. The program is the
    // quick one, so a call that went ahead would have been able to deliver.
    EXPECT_EQ(enqueue(delivery, busy), false);
    // It did not wait for the first call, which is still under way.
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // While it is in flight its receipt is spared, even a confirmed one.
    ASSERT_TRUE(delivery.journal().write(busy, conversation, true));
    // The empty set names no pending event, and the receipt was just written as confirmed, so
    // being in flight is the one thing that can spare it.
    ASSERT_TRUE(delivery.prune({}));
    EXPECT_TRUE(fs::exists(receiptFile(busy)));
    // Opening the stream creates the gate file, which is what the script waits for; its content
    // does not matter.
    std::ofstream(gate) << "";
    auto delivered = first.get();
    ASSERT_TRUE(delivered) << VelmarRuntime::describeDelivery(delivered.error());
    EXPECT_TRUE(*delivered);
    EXPECT_EQ(queued(), 1u);
    // The same prune that spared the receipt above now removes it, since the finished call no
    // longer holds the event.
    ASSERT_TRUE(delivery.prune({}));
    EXPECT_FALSE(fs::exists(receiptFile(busy)));
}

// Six receipts are made and one may go. Each of the others has a single reason to stay, so a
// failure points to the rule that broke.
TEST_F(CodexBackgroundDeliveryTest, PruneRemovesOnlyConfirmedReceiptsOfEventsNoLongerPending) {
    CodexBackgroundDelivery delivery(control);
    const auto& journal = delivery.journal();
    const UUID confirmed = UUID::random(), pending = UUID::random(), unconfirmed = UUID::random(), open = UUID::random(),
               linked = UUID::random(), upper = UUID::random();
    // Open, linked and upper are confirmed and not pending, just like the one to be removed. What
    // spares them is the state of their file, changed below.
    for (const auto& id : {confirmed, pending, open, linked, upper}) ASSERT_TRUE(journal.write(id, conversation, true));
    ASSERT_TRUE(journal.write(unconfirmed, conversation, false));
    fs::permissions(receiptFile(open), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A second hard link raises the link count to 2, and prune leaves such a file alone.
    fs::create_hard_link(receiptFile(linked), home.root() / "second-link");
    const fs::path upperName = control / "codex-delivery" / (upper.uuidString() + ".json");
    // After the rename the file still ends in .json and names a valid UUID, but not in the
    // lower-case form the journal writes.
    fs::rename(receiptFile(upper), upperName);
    ASSERT_TRUE(delivery.prune({pending}));
    EXPECT_FALSE(fs::exists(receiptFile(confirmed)));
    for (const auto& id : {pending, unconfirmed, open, linked}) EXPECT_TRUE(fs::exists(receiptFile(id))) << id.uuidString();
    EXPECT_TRUE(fs::exists(upperName));

    // A receipt file of the wrong kind is refused, not trusted.
    fs::permissions(receiptFile(open), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The error has to be told apart from a receipt that does not exist: taking it for absent
    // would let the event be queued again.
    auto read = journal.read(open);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), ControlFileErrorKind::fileReadNoPermission);
    // A journal folder others may enter is not used at all.
    fs::permissions(control / "codex-delivery", fs::perms::owner_all | fs::perms::group_exec);
    // The folder mode is now 0710. One execute bit for the group is enough for the write to be
    // refused, although the owner could still create the file.
    auto refused = journal.write(UUID::random(), conversation, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ControlFileErrorKind::fileReadNoPermission);
}

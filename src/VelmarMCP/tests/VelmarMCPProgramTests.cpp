// Drives the built velmar-mcp line by line with what no client library
// sends, against a fake application on the real control mailbox.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "VelmarMCP/MCPJSON.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "support/ChildProcess.h"
#include "support/FakeHost.h"

using namespace VelmarMCP;
using VelmarTesting::ChildProcess;
using VelmarTesting::FakeHost;
namespace fs = std::filesystem;

namespace {

const std::string token = "89abcdef0123456789abcdef0123456789abcdef0123456789abcdef01234567";

// Member order matters: the callback given to host uses mutex, changed and events, so host is
// declared after them and is destroyed first, joining its polling thread while they still exist.
// host is built but not started, so a test that skips host.start() gets no heartbeat from it.
class ProgramTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryDirectory temp;
    fs::path root = temp.path() / "Control";

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, FakeHost::Seen>> events;
    FakeHost host{root, [this](const std::string& event, const FakeHost::Seen& seen) {
                      std::lock_guard lock(mutex);
                      events.emplace_back(event, seen);
                      changed.notify_all();
                  }};

    // The child gets this map and nothing else from the test's own environment, so credentials
    // left out here are really absent. The sanitizer options are copied by hand, as an
    // instrumented helper would otherwise run without them.
    std::map<std::string, std::string> environment(bool credentials = true) {
        std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}};
        for (const char* key : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(key)) env[key] = value;
        if (credentials) {
            env["VELMARIX_CONTROL_ROOT"] = root.string();
            env["VELMARIX_CONTROL_TOKEN"] = token;
        }
        return env;
    }
    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments = {}, bool credentials = true) {
        auto child = std::make_unique<ChildProcess>(VELMAR_MCP_PROGRAM, arguments, environment(credentials));
        EXPECT_TRUE(child->started());
        return child;
    }
    static JSONObject answer(ChildProcess& child) {
        auto line = child.line();
        EXPECT_TRUE(line) << "no answer";
        if (!line) return {};
        auto decoded = MCPJSON::decode(*line);
        EXPECT_TRUE(decoded) << *line;
        return decoded ? *decoded : JSONObject{};
    }
    static std::string errorOf(const JSONObject& message) {
        auto error = message.find("error");
        if (error == message.end()) return "<no error>";
        const auto& body = *error->second.ifObject();
        return *MCPJSON::encodeValue(body.at("code")) + " " + *body.at("message").ifString();
    }
    // Compares encoded JSON and not the bare value, so the number 7 and the string "7" stay
    // distinct and a null identifier reads as null.
    static std::string idOf(const JSONObject& message) { return *MCPJSON::encodeValue(message.at("id")); }
    // The id is pasted in as raw JSON, so a string identifier must bring its own quotes. FakeHost
    // reports a request with the "hold" cursor but never replies, which keeps the call in flight
    // until it is cancelled or the helper ends.
    static std::string held(const std::string& id) {
        return R"({"jsonrpc":"2.0","id":)" + id +
               R"(,"method":"tools/call","params":{"name":"get_tasks","arguments":{"cursor":"hold"}}})" + "\n";
    }
    // count is a total since the start of the test, because events is never cleared, and a higher
    // number also satisfies it. On failure ASSERT leaves only this function, and the test goes on
    // after the call.
    void waitFor(const std::string& event, std::size_t count) {
        std::unique_lock lock(mutex);
        const bool reached = changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::count_if(events.begin(), events.end(), [&](auto& e) { return e.first == event; }) >=
                   static_cast<std::ptrdiff_t>(count);
        });
        ASSERT_TRUE(reached) << event << " x" << count;
    }
    std::vector<std::string> mailboxFiles() {
        std::vector<std::string> out;
        if (!fs::exists(root)) return out;
        for (const auto& entry : fs::directory_iterator(root)) {
            auto name = entry.path().filename().string();
            if (name.starts_with("request-") || name.starts_with("response-")) out.push_back(name);
        }
        return out;
    }
    // Two lines but a single answer: the notification has no id and gets none. A test that sends
    // this reads one line, with id 0, before it goes on.
    static constexpr const char* initialize =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"driver","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n";
};

}  // namespace

TEST_F(ProgramTest, ExitStatusesAndTheCredentialsMessage) {
    struct Case {
        std::vector<std::string> arguments;
        bool credentials;
        int status;
        std::string errors;
    };
    const std::string refusal = "Velmarix MCP requires private launch credentials from Velmarix.\n";
    // The arguments are judged even when credentials are present: an unknown mode ends with 2 and
    // says nothing, while a known mode with an extra argument gives the refusal text. The last two
    // cases start properly and end with 0 once their input closes.
    const std::vector<Case> cases = {
        {{}, false, 2, refusal},
        {{"--channel"}, false, 2, refusal},
        {{"--claude-inbox", "extra"}, true, 2, refusal},
        {{"--no-such-mode"}, true, 2, ""},
        {{"--channel"}, true, 0, ""},  // a helper mode ends normally when its input does
        {{}, true, 0, ""},
    };
    for (const auto& c : cases) {
        auto child = start(c.arguments, c.credentials);
        child->closeInput();
        EXPECT_EQ(child->wait(), c.status) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(child->rest(), "");
        EXPECT_EQ(child->errors(), c.errors);
    }
    EXPECT_TRUE(mailboxFiles().empty());
}

TEST_F(ProgramTest, LinesNoClientSendsAreAnsweredAndTheSessionGoesOn) {
    host.start();
    auto child = start();
    const std::string overlong = "{\"a\":\"" + std::string(MCPJSON::lineLimit, 'x') + "\"}\n";
    const std::string deep = "{\"a\":" + std::string(32, '[') + std::string(32, ']') + "}\n";
    struct Case {
        std::string line;
        std::string error;
        std::string id;
    };
    // A line that cannot be parsed is answered with a null id even when an id is visible in it, as
    // in the ping followed by a zero byte. That case states its length, 40 for the object and 3
    // for the zero byte, the x and the newline, because a plain C string would stop at the zero.
    // The last case is well formed, so its error carries id 3.
    const std::vector<Case> cases = {
        {overlong, "-32700 Invalid or oversized JSON message.", "null"},
        {"{\"jsonrpc\":\n", "-32700 Invalid or oversized JSON message.", "null"},
        {deep, "-32700 Invalid or oversized JSON message.", "null"},
        {"\xff\n", "-32700 Invalid or oversized JSON message.", "null"},
        {std::string(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\0x\n", 43), "-32700 Invalid or oversized JSON message.", "null"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])" "\n",
         "-32600 A single JSON-RPC object is required.", "null"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})" "\n", "-32600 Invalid request ID.", "null"},
        {R"({"jsonrpc":"2.0","id":{},"method":"ping"})" "\n", "-32600 Invalid request ID.", "null"},
        {R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})" "\n",
         "-32602 Initialize a legacy client or include modern per-request metadata.", "3"},
    };
    // One child takes the whole list, so each answer also shows that the session survived the line
    // before it.
    for (const auto& c : cases) {
        ASSERT_TRUE(child->send(c.line));
        auto message = answer(*child);
        EXPECT_EQ(errorOf(message), c.error) << c.line.substr(0, 80);
        EXPECT_EQ(idOf(message), c.id) << c.line.substr(0, 80);
    }

    // A modern request needs no handshake.
    ASSERT_TRUE(child->send(R"({"jsonrpc":"2.0","id":"m","method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})" "\n"));
    auto modern = answer(*child);
    EXPECT_EQ(idOf(modern), "\"m\"");
    EXPECT_EQ(modern.at("result").ifObject()->at("resultType"), JSONValue::string("complete"));
    EXPECT_EQ(modern.at("result").ifObject()->at("tools").ifArray()->size(), 21u);

    ASSERT_TRUE(child->send(initialize));
    EXPECT_EQ(idOf(answer(*child)), "0");

    // 7 and "7" are two identifiers; both run.
    ASSERT_TRUE(child->send(held("7") + held("\"7\"")));
    waitFor("request", 2);
    // Both calls are known to be in the mailbox by now, so this line meets an identifier that is
    // really in use.
    ASSERT_TRUE(child->send(held("7")));
    EXPECT_EQ(errorOf(answer(*child)), "-32600 Request ID is already in use.");
    std::string more;
    // Identifiers 8 to 21 are 14 calls, which with 7 and "7" make 16 in flight. The next one, 22,
    // is refused as the seventeenth.
    for (int id = 8; id < 22; ++id) more += held(std::to_string(id));
    ASSERT_TRUE(child->send(more));
    waitFor("request", 16);
    ASSERT_TRUE(child->send(held("22")));
    auto refused = answer(*child);
    EXPECT_EQ(errorOf(refused), "-32603 Too many concurrent requests.");
    EXPECT_EQ(idOf(refused), "22");

    // Cancelling withdraws the request file, and the identifier is free at once.
    ASSERT_TRUE(child->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})" "\n"));
    waitFor("withdrawn", 1);
    // The cancelled call gets no answer, so the next line read has to belong to this second use of
    // id 7.
    ASSERT_TRUE(child->send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"send_message","arguments":{"message":"hello \/ there","idempotencyKey":"k-1"}}})" "\n"));
    auto relayed = answer(*child);
    EXPECT_EQ(idOf(relayed), "7");
    const auto& result = *relayed.at("result").ifObject();
    EXPECT_EQ(result.at("isError"), JSONValue::boolean(false));
    const auto& structured = *result.at("structuredContent").ifObject();
    EXPECT_EQ(structured.at("tool"), JSONValue::string("send_message"));
    // The escaped slash comes back plain and the keys come back sorted, although message was sent
    // first.
    EXPECT_EQ(*MCPJSON::encodeValue(structured.at("arguments")), R"({"idempotencyKey":"k-1","message":"hello / there"})");
    auto text = MCPJSON::decode(*result.at("content").ifArray()->at(0).ifObject()->at("text").ifString());
    ASSERT_TRUE(text);
    EXPECT_EQ(JSONValue::object(*text), result.at("structuredContent"));
    {
        std::lock_guard lock(mutex);
        for (const auto& [event, seen] : events) {
            if (event == "request") {
                EXPECT_EQ(seen.mode, 0600u);
            }
        }
    }

    // The end of input cancels the 15 calls still held, without answers, and leaves no file.
    child->closeInput();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(child->rest(), "");
    EXPECT_EQ(child->errors(), "");
    // The total of 16 is the call cancelled earlier plus the 15 ended by the closed input, which
    // are "7" and 8 to 21. The host notices a missing file only on a later pass, so the process
    // can be gone before these events arrive.
    waitFor("withdrawn", 16);
    EXPECT_TRUE(mailboxFiles().empty());
}

TEST_F(ProgramTest, AStopSignalWithdrawsTheCallsInFlightBeforeTheHelperEnds) {
    host.start();
    auto child = start();
    ASSERT_TRUE(child->send(initialize));
    answer(*child);
    ASSERT_TRUE(child->send(held("1") + held("2")));
    // Without this wait the signal could arrive before the calls are in the mailbox, and finding
    // it empty afterwards would prove nothing.
    waitFor("request", 2);
    ASSERT_FALSE(mailboxFiles().empty());
    ::kill(child->pid(), SIGTERM);
    EXPECT_EQ(child->wait(), std::nullopt) << "ends by the signal";
    // wait also returns none on a timeout, so the raw status has to confirm the end by SIGTERM.
    // Without a status rawStatus gives 0, which WIFSIGNALED reads as false.
    EXPECT_TRUE(WIFSIGNALED(child->rawStatus()) && WTERMSIG(child->rawStatus()) == SIGTERM);
    // FakeHost leaves held requests alone, so files gone at this point were removed by the helper
    // before it ended.
    EXPECT_TRUE(mailboxFiles().empty());
    waitFor("withdrawn", 2);
    EXPECT_EQ(child->rest(), "");
}

TEST_F(ProgramTest, AStaleHeartbeatAnswersUnavailableAtOnceAndLeavesNoFile) {
    // The application stopped beating a minute ago.
    VelmarControl::ControlMailbox stale(root, [] { return VelmarPlatform::uptimeSeconds() - 60; });
    // A single beat written with a clock 60 seconds behind; host is not started here, so nothing
    // renews it.
    ASSERT_TRUE(stale.heartbeat());
    auto child = start();
    ASSERT_TRUE(child->send(initialize));
    answer(*child);
    // Answered without waiting on the mailbox: nothing is ever written into it.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watches for files created in place and for files renamed into the directory, and so also
    // catches one that is removed again before the listing below. It is set after the stale beat
    // and the handshake so that neither can trigger it.
    ASSERT_GE(::inotify_add_watch(watch, root.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    ASSERT_TRUE(child->send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_context"}})" "\n"));
    auto message = answer(*child);
    alignas(inotify_event) char seen[4096];
    // The descriptor does not block, so with no event queued the read fails at once. It comes
    // after the answer, when an event from this call would already be waiting.
    EXPECT_LT(::read(watch, seen, sizeof seen), 0) << "a file appeared in the mailbox";
    ::close(watch);
    const auto& result = *message.at("result").ifObject();
    EXPECT_EQ(result.at("isError"), JSONValue::boolean(true));
    const auto& error = *result.at("structuredContent").ifObject()->at("error").ifObject();
    EXPECT_EQ(error.at("code"), JSONValue::string("unavailable"));
    EXPECT_EQ(error.at("message"), JSONValue::string("Velmarix is unavailable. Open the app and try again."));
    EXPECT_TRUE(mailboxFiles().empty());
    child->closeInput();
    EXPECT_EQ(child->wait(), 0);
}

// With SIGPIPE ignored, a write to an ended helper fails with EPIPE and send returns false. The
// setting lasts for the rest of the test process and is inherited by the programs it spawns. The
// cases share one host, but each gets its own child.
TEST_F(ProgramTest, BurstsAreReadAsTheSessionTakesThemAndNothingIsLost) {
    // A helper that ended early must fail the writes, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    host.start();
    const auto request = [](int id, const std::string& method, const std::string& params) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" +
               params + "}\n";
    };
    const std::string modern =
        R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
    const std::string getContext = R"({"name":"get_context","arguments":{}})";
    const std::string createTask = R"({"name":"create_task","arguments":{"title":"t","instructions":"do it"}})";

    struct Case {
        std::string name;
        std::string input;
        int requests;  // identifiers 0 .. requests-1, each answered once
        bool reads;
    };
    std::vector<Case> cases;
    {
        // Identifier 0 belongs to initialize, hence 1001 answers for 1,000 pings. In the same way
        // the mixed case expects 1 + 16 + 40 = 57.
        Case pings{"1,000 pings", initialize, 1001, true};
        for (int id = 1; id <= 1000; ++id) pings.input += request(id, "ping", "{}");
        cases.push_back(pings);
        Case calls{"1,000 tool calls", initialize, 1001, true};
        for (int id = 1; id <= 1000; ++id) calls.input += request(id, "tools/call", getContext);
        cases.push_back(calls);
        Case mixed{"16 create_task and 40 pings", initialize, 57, true};
        for (int id = 1; id <= 16; ++id) mixed.input += request(id, "tools/call", createTask);
        for (int id = 17; id <= 56; ++id) mixed.input += request(id, "ping", "{}");
        cases.push_back(mixed);
        // Each answer is a whole tool list, so standard output fills at once.
        Case deaf{"1,000 lines to a client that never reads", "", 1000, false};
        for (int id = 0; id < 1000; ++id) deaf.input += request(id, "tools/list", "{" + modern + "}");
        cases.push_back(deaf);
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t answeredBefore = 0;
        {
            std::lock_guard lock(mutex);
            // Earlier cases left their events in the list, so this case is measured from the count
            // at its start.
            answeredBefore = static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](auto& e) { return e.first == "answered"; }));
        }
        auto child = start();
        if (!c.reads) {
            // Writes without blocking until the helper holds the rest back.
            const int fd = child->inputDescriptor();
            // The flag affects the parent's write end only; the helper's read end is a separate
            // open file and keeps its own mode.
            ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
            std::size_t written = 0;
            while (written < c.input.size()) {
                const ssize_t n = ::write(fd, c.input.data() + written, c.input.size() - written);
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                    continue;
                }
                ASSERT_TRUE(n < 0 && errno == EAGAIN);
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 3000) == 0) break;
            }
            EXPECT_LT(written, c.input.size()) << "the helper stopped reading";
            int unread = 0;
            ASSERT_EQ(::ioctl(fd, FIONREAD, &unread), 0);
            // Taken by the helper: 32 waiting lines, one being delivered, one
            // being answered, and what is left of one read.
            const std::size_t line = c.input.size() / static_cast<std::size_t>(c.requests);
            EXPECT_LE(written - static_cast<std::size_t>(unread), 34 * (line + 1) + 4096);
            // Output is closed first: a helper blocked on the full pipe then has its write fail,
            // reports that once, and can go on to meet the end of its input.
            child->closeOutput();
            child->closeInput();
            EXPECT_EQ(child->wait(), 0);
            EXPECT_EQ(child->errors(), "Velmarix MCP output unavailable.\n");
            continue;
        }

        // A client that writes the whole burst while it reads the answers.
        std::thread writer([&] { EXPECT_TRUE(child->send(c.input)); });
        std::map<std::string, int> answers;
        std::size_t results = 0;
        int received = 0;
        while (received < c.requests) {
            auto line = child->line();
            if (!line) break;
            ++received;
            auto message = MCPJSON::decode(*line);
            ASSERT_TRUE(message) << *line;
            ++answers[idOf(*message)];
            if (message->contains("result")) {
                const auto& result = *message->at("result").ifObject();
                // Ping and initialize answers are not tool results and carry no isError of false
                // to count, so results is the number of tool calls that succeeded.
                if (result.contains("isError") && result.at("isError") == JSONValue::boolean(false)) ++results;
            } else {
                EXPECT_EQ(errorOf(*message), "-32603 Too many concurrent requests.") << *line;
            }
        }
        // The thread uses the input descriptor held by child, so it must end before closeInput
        // closes and resets it.
        writer.join();
        EXPECT_EQ(received, c.requests);
        // operator[] adds a zero entry for a missing identifier, so after this loop the map holds
        // each expected one. A larger size below would then mean an answer to an identifier that
        // was not sent.
        for (int id = 0; id < c.requests; ++id) EXPECT_EQ(answers[std::to_string(id)], 1) << "id " << id;
        EXPECT_EQ(answers.size(), static_cast<std::size_t>(c.requests));
        child->closeInput();
        EXPECT_EQ(child->wait(), 0);
        EXPECT_EQ(child->rest(), "");
        EXPECT_EQ(child->errors(), "");
        // What the application did is exactly what the client heard of.
        waitFor("answered", answeredBefore + results);
        // waitFor also accepts more events than asked for, so the exact total is checked again
        // under the lock.
        std::lock_guard lock(mutex);
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](auto& e) { return e.first == "answered"; })),
                  answeredBefore + results);
        // Sixteen calls just fill the limit seen in the earlier test, so none may be refused and
        // the pings must not take a place among them.
        if (c.name.starts_with("16 create_task")) {
            EXPECT_EQ(results, 16u);
        }
    }
}

TEST_F(ProgramTest, AClosedOutputMutesTheSessionButNotTheProcess) {
    auto child = start();
    child->closeOutput();
    ASSERT_TRUE(child->send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n"));
    ASSERT_TRUE(child->send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n[]\n"));
    // Still reading: a further line is taken without complaint.
    ASSERT_TRUE(child->send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n"));
    // None means still running. An exit status of 0 would be a filled optional, which counts as
    // true and fails this line.
    EXPECT_FALSE(child->wait(std::chrono::milliseconds(200)));
    child->closeInput();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(child->errors(), "Velmarix MCP output unavailable.\n");
}

/*
 * Drives one MCP server session end to end: JSON-RPC text goes in through accept(), and the lines
 * it writes are collected and decoded for comparison. Tool calls that pass the server's checks
 * reach a fake relay, which holds them until the test answers or cancels them, so a test decides
 * the order in which calls finish. The collected lines and the relay's calls have a mutex and a
 * condition variable each. Legacy requests need initialize and then notifications/initialized,
 * while modern ones carry their version and capabilities in _meta. The waits have no time limit,
 * so a missing answer shows up as a hang.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "VelmarControl/ControlUsageGuideDefaults.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarMCP/MCPJSON.h"
#include "VelmarMCP/MCPServer.h"

using namespace VelmarMCP;
using VelmarControl::ControlError;
using VelmarControl::ControlResponse;
using VelmarControl::ControlTool;
using VelmarCore::UUID;

namespace {

// Stands for the application: each call waits until the test answers it or
// the session cancels it.
class FakeRelay {
public:
    struct Call {
        ControlTool tool;
        JSONObject arguments;
        // Empty until the test answers. Like cancelled it changes under mutex_, whereas tool and
        // arguments stay as they were when the call was queued.
        std::optional<ControlResponse> answer;
        bool cancelled = false;
    };

    ControlResponse operator()(ControlTool tool, const JSONObject& arguments, std::stop_token stop) {
        // Registered before mutex_ is taken, for two reasons. If stop was already requested, the
        // callback runs right here in the constructor and locks mutex_ itself. On return the lock
        // is released first, and only then does the callback's destructor wait for a callback
        // still running on another thread, which needs mutex_ to finish. With the order swapped,
        // both cases could deadlock.
        std::stop_callback wake(stop, [&] {
            // Holding mutex_ keeps the wake-up from being lost: the waiter either has yet to check
            // the stop flag or is already asleep and can be woken.
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        // Shared, so that the test can still read the call after this function has returned and
        // while calls_ grows.
        auto call = std::make_shared<Call>(Call{tool, arguments, std::nullopt});
        calls_.push_back(call);
        changed_.notify_all();
        changed_.wait(lock, [&] { return call->answer.has_value() || (stop.stop_requested() && !lingering_); });
        // An answer wins over a stop request that came as well, so cancelled is set only when the
        // call leaves without one.
        if (!call->answer) {
            call->cancelled = true;
            changed_.notify_all();
            return ControlResponse(UUID::random(), std::nullopt, ControlError("unavailable", "cancelled"), std::nullopt);
        }
        return *call->answer;
    }

    // Calls are numbered from 0 in the order they reach the relay, so index 0 needs one queued
    // call. A test that relies on the numbers has to wait for one call before it sends the next.
    std::shared_ptr<Call> waitForCall(std::size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return calls_.size() > index; });
        return calls_[index];
    }
    void answer(std::size_t index, ControlResponse response) {
        // Waiting first lets a test answer right after accept(), even if the relay is entered
        // later on another thread. waitForCall has released mutex_ by the time it returns; locking
        // it twice in one thread would deadlock.
        auto call = waitForCall(index);
        std::lock_guard lock(mutex_);
        call->answer = std::move(response);
        changed_.notify_all();
    }
    // Returns once the relay has given the call up, not merely once stop was requested. A call
    // that lingers until its answer never sets the flag, so waiting for it here would not end.
    void waitUntilCancelled(std::size_t index) {
        auto call = waitForCall(index);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return call->cancelled; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    // A cancelled call goes on until answered, like one that is slow to notice.
    void linger() {
        // Has to be set before the cancellation it should outlast: a waiting call that sees the
        // stop request with the flag still false returns at once.
        std::lock_guard lock(mutex_);
        lingering_ = true;
    }

private:
    bool lingering_ = false;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::shared_ptr<Call>> calls_;
};

// Builds a successful host response. The text must parse, as the outcome is dereferenced
// unchecked. The revision travels beside the payload and not inside it.
ControlResponse result(const std::string& json, std::optional<std::string> revision = std::nullopt) {
    // Not through the framing decoder: host results may pass its limit.
    auto decoded = JSONValue::fromJSON(*VelmarCore::parseJSON(json));
    return ControlResponse(UUID::random(), *decoded, std::nullopt, std::move(revision));
}

class SessionTest : public ::testing::Test {
protected:
    FakeRelay relay;
    std::mutex mutex;
    std::condition_variable written;
    std::vector<std::string> lines;
    std::vector<std::string> diagnostics;
    bool outputBroken = false;
    // Declared after everything its callbacks touch, so it is destroyed first, while the relay,
    // the mutex and the collected lines still exist.
    MCPServer server{[this](ControlTool t, const JSONObject& a, std::stop_token s) { return relay(t, a, s); },
                     [this](std::string_view line) -> std::expected<void, int> {
                         std::lock_guard lock(mutex);
                         // Fails before the line is stored, so count() covers only what was really
                         // written.
                         if (outputBroken) return std::unexpected(EPIPE);
                         lines.emplace_back(line);
                         written.notify_all();
                         return {};
                     },
                     [this](std::string_view text) { diagnostics.emplace_back(text); }};

    // The decoded line `index` of the output, waiting for it.
    JSONObject line(std::size_t index) {
        // The index runs over the whole output of the session, the initialize answer included.
        std::unique_lock lock(mutex);
        written.wait(lock, [&] { return lines.size() > index; });
        return *MCPJSON::decode(lines[index]);
    }
    std::string text(std::size_t index) {
        // Called only to wait for the line. It releases mutex before returning, so the lock below
        // can be taken.
        line(index);
        std::lock_guard lock(mutex);
        return lines[index];
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return lines.size();
    }
    // Sends a request and returns its answer, which must be the next line.
    JSONObject ask(const std::string& message) {
        // Counted before sending, because the answer may be written before accept() returns. The
        // next line is taken whatever its identifier, so no relayed call may finish in the
        // meantime.
        const std::size_t before = count();
        server.accept(message);
        return line(before);
    }
    void handshake(const std::string& version = "2025-11-25") {
        ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + version +
            R"(","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
        server.accept(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }
    static std::string errorOf(const JSONObject& answer) {
        const auto& error = *answer.at("error").ifObject();
        return *MCPJSON::encodeValue(error.at("code")) + " " + *error.at("message").ifString();
    }
    // Stays JSON text so that the number 100 and the text "100" remain distinct: the second keeps
    // its quotes.
    static std::string idOf(const JSONObject& answer) { return *MCPJSON::encodeValue(answer.at("id")); }
    // The id is pasted in as raw JSON, so a text identifier must bring its own quotes. The extra
    // part lands inside params after the arguments and has to begin with a comma.
    static std::string call(const std::string& id, const std::string& tool, const std::string& arguments = "{}",
                            const std::string& extra = "") {
        return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
               R"(","arguments":)" + arguments + extra + "}}";
    }
    // A bare member without braces around it, to be pasted into a params object.
    static constexpr const char* modernMeta =
        R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
};

}  // namespace

TEST_F(SessionTest, PingWorksBeforeTheHandshakeButToolsNeedIt) {
    EXPECT_EQ(*MCPJSON::encode(ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(errorOf(ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")),
              "-32602 Initialize a legacy client or include modern per-request metadata.");
    // initialized before initialize changes nothing.
    server.accept(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(errorOf(ask(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})")),
              "-32602 Initialize a legacy client or include modern per-request metadata.");

    // An unknown version is not refused; the server answers with 2025-11-25 instead.
    auto init = ask(R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"2099-01-01","capabilities":{},"clientInfo":{"name":"a","version":"1"}}})");
    const auto& agreed = *init.at("result").ifObject();
    EXPECT_EQ(agreed.at("protocolVersion"), JSONValue::string("2025-11-25"));
    EXPECT_EQ(*MCPJSON::encodeValue(agreed.at("capabilities")), R"({"tools":{}})");
    EXPECT_EQ(*MCPJSON::encodeValue(agreed.at("serverInfo")), R"({"name":"velmarix","version":"1.0.0"})");
    EXPECT_EQ(*agreed.at("instructions").ifString(), VelmarControl::ControlUsageGuideDefaults::serverInstructions);
    // The count catches any key added to the four checked above, such as the resultType of modern
    // answers.
    EXPECT_EQ(agreed.size(), 4u);
    // The answer to initialize is not enough: tools stay closed until the initialized notification
    // has arrived too.
    EXPECT_EQ(errorOf(ask(R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})")),
              "-32602 Initialize a legacy client or include modern per-request metadata.");
    // Refused for being the second initialize, not for its content: the next test sends the same
    // parameters to a session not yet initialized, and they are accepted.
    EXPECT_EQ(errorOf(ask(R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"a","version":"1"}}})")),
              "-32602 Invalid initialization parameters.");
    server.accept(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    auto listed = ask(R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})");
    EXPECT_EQ(listed.at("result").ifObject()->at("tools").ifArray()->size(), 21u);
    EXPECT_FALSE(listed.at("result").ifObject()->contains("ttlMs"));
    // The method exists for modern requests only, so the message differs from the one for an
    // unknown name, although both use -32601.
    EXPECT_EQ(errorOf(ask(R"({"jsonrpc":"2.0","id":8,"method":"server/discover"})")),
              "-32601 Method not available in this protocol version.");
    EXPECT_EQ(errorOf(ask(R"({"jsonrpc":"2.0","id":9,"method":"resources/list"})")), "-32601 Unknown method.");
    // A cursor is refused even when it is null; request 7 left it out and was served.
    EXPECT_EQ(errorOf(ask(R"({"jsonrpc":"2.0","id":10,"method":"tools/list","params":{"cursor":null}})")),
              "-32602 Invalid tools cursor.");
}

TEST_F(SessionTest, InitializeRefusesIncompleteParametersAndKeepsKnownVersions) {
    // The last three entries break one field each: a version that is a number, capabilities given
    // as an array, and client information without its version.
    for (const auto* params : {R"({})", R"({"protocolVersion":1,"capabilities":{},"clientInfo":{"name":"a","version":"1"}})",
                               R"({"protocolVersion":"2025-06-18","capabilities":[],"clientInfo":{"name":"a","version":"1"}})",
                               R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"a"}})"}) {
        EXPECT_EQ(errorOf(ask(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") + params + "}")),
                  "-32602 Invalid initialization parameters.")
            << params;
    }
    // Still accepted after four refusals, so a failed initialize must leave the session as it was.
    // A known version is echoed and not replaced by 2025-11-25.
    auto init = ask(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"a","version":"1"}}})");
    EXPECT_EQ(init.at("result").ifObject()->at("protocolVersion"), JSONValue::string("2024-11-05"));
}

TEST_F(SessionTest, MalformedMessagesGetTheirErrorsAndNotificationsNone) {
    struct Case {
        std::string line;
        std::string error;
        std::string id;
    };
    // An error carries the request's own identifier where that is usable, here 4, "x", 5 and 6,
    // while true, null and 1.5 come back as null. In the row with id true and method 7 both are
    // wrong, and the request error is reported before the identifier error. An empty line is a
    // parse error, -32700, whereas an array is valid JSON of the wrong kind and gives -32600.
    const std::vector<Case> cases = {
        {"[]", "-32600 A single JSON-RPC object is required.", "null"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "-32600 A single JSON-RPC object is required.", "null"},
        {"", "-32700 Invalid or oversized JSON message.", "null"},
        {"{\"jsonrpc\":", "-32700 Invalid or oversized JSON message.", "null"},
        {"{}", "-32600 Invalid JSON-RPC request.", "null"},
        {R"({"jsonrpc":"1.0","id":4,"method":"ping"})", "-32600 Invalid JSON-RPC request.", "4"},
        {R"({"jsonrpc":"2.0","id":"x","method":""})", "-32600 Invalid JSON-RPC request.", "\"x\""},
        {R"({"jsonrpc":"2.0","id":5,"method":")" + std::string(129, 'm') + "\"}", "-32600 Invalid JSON-RPC request.", "5"},
        {R"({"jsonrpc":"2.0","id":true,"method":7})", "-32600 Invalid JSON-RPC request.", "null"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "-32600 Invalid request ID.", "null"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", "-32600 Invalid request ID.", "null"},
        {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":[]})", "-32602 Parameters must be an object.", "6"},
    };
    for (const auto& c : cases) {
        auto answer = ask(c.line);
        EXPECT_EQ(errorOf(answer), c.error) << c.line;
        EXPECT_EQ(idOf(answer), c.id) << c.line;
    }
    // The three messages without an identifier must write nothing. The ping after them proves it:
    // its answer has to land at index before, and the total grows by one.
    const auto before = count();
    server.accept(R"({"jsonrpc":"2.0","method":"ping"})");
    server.accept(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":7})");
    server.accept(R"({"jsonrpc":"2.0","method":"whatever"})");
    EXPECT_EQ(idOf(ask(R"({"jsonrpc":"2.0","id":"7","method":"ping"})")), "\"7\"");
    EXPECT_EQ(count(), before + 1);
    EXPECT_EQ(text(before), R"({"id":"7","jsonrpc":"2.0","result":{}})");
}

TEST_F(SessionTest, ModernRequestsCarryTheirVersionAndNeedNoHandshake) {
    // 2025-11-25 is agreed through initialize, so naming it in _meta is refused. The error data
    // lists only the version accepted there.
    auto wrong = ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}}})");
    EXPECT_EQ(errorOf(wrong), "-32022 Unsupported protocol version.");
    EXPECT_EQ(*MCPJSON::encodeValue(wrong.at("error").ifObject()->at("data")),
              R"({"requested":"2025-11-25","supported":["2026-07-28"]})");
    EXPECT_EQ(errorOf(ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})")),
              "-32602 Missing per-request client capabilities.");
    // A version that is not text makes the request legacy.
    EXPECT_EQ(errorOf(ask(R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":7}}})")),
              "-32602 Initialize a legacy client or include modern per-request metadata.");

    auto listed = ask(std::string(R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{)") + modernMeta + "}}");
    const auto& result = *listed.at("result").ifObject();
    EXPECT_EQ(result.at("tools").ifArray()->size(), 21u);
    // These fields mark a modern answer; a legacy listing has no ttlMs.
    EXPECT_EQ(result.at("ttlMs"), JSONValue::number(60000));
    EXPECT_EQ(result.at("cacheScope"), JSONValue::string("private"));
    EXPECT_EQ(result.at("resultType"), JSONValue::string("complete"));
    EXPECT_EQ(*MCPJSON::encodeValue(result.at("_meta")),
              R"({"io.modelcontextprotocol/serverInfo":{"name":"velmarix","version":"1.0.0"}})");

    auto discovered = ask(std::string(R"({"jsonrpc":"2.0","id":5,"method":"server/discover","params":{)") + modernMeta + "}}");
    auto discovery = *discovered.at("result").ifObject();
    // Discovery names the legacy versions as well, unlike the error data of request 1.
    EXPECT_EQ(*MCPJSON::encodeValue(discovery.at("supportedVersions")),
              R"(["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"])");
    EXPECT_FALSE(discovery.contains("serverInfo"));
    EXPECT_EQ(discovery.at("cacheScope"), JSONValue::string("private"));
    EXPECT_EQ(discovery.at("ttlMs"), JSONValue::number(60000));
    EXPECT_EQ(*MCPJSON::encodeValue(discovery.at("capabilities")), R"({"tools":{}})");
    auto ping = ask(std::string(R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{)") + modernMeta + "}}");
    EXPECT_EQ(ping.at("result").ifObject()->at("resultType"), JSONValue::string("complete"));
    // initialize is always the legacy handshake.
    auto init = ask(std::string(R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2026-07-28","capabilities":{},"clientInfo":{"name":"a","version":"1"},)") + modernMeta + "}}");
    // 2026-07-28 cannot be agreed through initialize, so the answer falls back to 2025-11-25, as
    // it does for an unknown version.
    EXPECT_EQ(init.at("result").ifObject()->at("protocolVersion"), JSONValue::string("2025-11-25"));
    EXPECT_FALSE(init.at("result").ifObject()->contains("resultType"));
}

TEST_F(SessionTest, ToolCallsAreCheckedBeforeTheyLeave) {
    handshake();
    EXPECT_EQ(errorOf(ask(call("1", "no_such_tool"))), "-32602 Unknown tool.");
    EXPECT_EQ(errorOf(ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":7}})")), "-32602 Unknown tool.");
    EXPECT_EQ(errorOf(ask(call("3", "get_context", "[]"))), "-32602 Invalid tool arguments. Use the advertised schema.");
    EXPECT_EQ(errorOf(ask(call("4", "create_task", R"({"title":"t"})"))),
              "-32602 Invalid tool arguments. Use the advertised schema.");
    // None of the four refused calls may have reached the application.
    EXPECT_EQ(relay.count(), 0u);

    // Relayed exactly as received, without "arguments" as an empty object.
    server.accept(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"get_context"}})");
    // Waiting before the next call is sent fixes the numbering: identifier 5 is relay call 0 and
    // identifier 6 is call 1.
    EXPECT_TRUE(relay.waitForCall(0)->arguments.empty());
    server.accept(call("6", "get_tasks", R"({"limit":5.0,"view":"status"})"));
    EXPECT_EQ(relay.waitForCall(1)->tool, ControlTool::getTasks);
    // 5.0 is encoded as 5, so the comparison covers the value and not its spelling.
    EXPECT_EQ(*MCPJSON::encode(relay.waitForCall(1)->arguments), R"({"limit":5,"view":"status"})");
    const auto before = count();
    // The second call is answered first and must come out first: output follows completion, not
    // the order of the requests.
    relay.answer(1, result(R"({"tasks":[]})"));
    auto answer = line(before);
    EXPECT_EQ(idOf(answer), "6");
    // Lets the remaining call end, so that none is left waiting when the fixture is destroyed.
    relay.answer(0, result("{}"));
}

TEST_F(SessionTest, SixteenCallsRunAtOnceAndIdentifiersAreFreedByTheAnswer) {
    handshake();
    // One at a time, so that relay call i belongs to identifier 100 + i.
    for (int i = 0; i < 16; ++i) {
        server.accept(call(std::to_string(100 + i), "get_context"));
        relay.waitForCall(static_cast<std::size_t>(i));
    }
    // With 16 calls waiting, this would be the seventeenth. The checks after it show that bad
    // arguments and a taken identifier are still reported as such when the session is full.
    EXPECT_EQ(errorOf(ask(call("200", "get_context"))), "-32603 Too many concurrent requests.");
    EXPECT_EQ(errorOf(ask(call("201", "get_context", R"({"x":1})"))),
              "-32602 Invalid tool arguments. Use the advertised schema.");
    EXPECT_EQ(errorOf(ask(call("100", "get_context"))), "-32600 Request ID is already in use.");
    // Identifiers are shared between methods, so a ping cannot use one held by a running tool
    // call.
    EXPECT_EQ(errorOf(ask(R"({"jsonrpc":"2.0","id":100,"method":"ping"})")), "-32600 Request ID is already in use.");
    // The text "100" is another identifier.
    EXPECT_EQ(idOf(ask(R"({"jsonrpc":"2.0","id":"100","method":"ping"})")), "\"100\"");
    EXPECT_EQ(relay.count(), 16u);

    const auto before = count();
    relay.answer(0, result(R"({"ok":true})"));
    EXPECT_EQ(idOf(line(before)), "100");
    // Sent as soon as the answer line is seen, so the identifier and the slot must both be free by
    // the time that line is written.
    server.accept(call("100", "get_context"));
    relay.waitForCall(16);
    EXPECT_EQ(server.callsInFlight(), 16u);
    // Has to cancel the 16 calls still waiting without writing a line for them. Only the answer to
    // the first call 100 came after the count was taken, hence before + 1.
    server.finish();
    EXPECT_EQ(server.callsInFlight(), 0u);
    EXPECT_EQ(count(), before + 1) << "no answers for cancelled calls";
}

TEST_F(SessionTest, CancelledCallsAreNeverAnswered) {
    handshake();
    server.accept(call("\"a\"", "get_context"));
    relay.waitForCall(0);
    server.accept(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a"}})");
    // The relay sets its flag before it returns, so the zero below cannot depend on the call's
    // thread having ended; the cancellation itself must remove the call.
    relay.waitUntilCancelled(0);
    EXPECT_EQ(server.callsInFlight(), 0u);
    // The identifier is free at once.
    server.accept(call("\"a\"", "get_task", R"({"taskID":"00000000-0000-4000-8000-000000000000"})"));
    // Reading the count after sending works because the relay holds the call until it is answered
    // below.
    const auto before = count();
    relay.answer(1, result(R"({"task":1})"));
    auto answer = line(before);
    EXPECT_EQ(idOf(answer), "\"a\"");
    server.finish();
    EXPECT_EQ(count(), 2u);  // initialize and the second call
}

TEST_F(SessionTest, ALateAnswerOfACancelledCallNeverSpeaksForItsSuccessor) {
    handshake();
    // From here on a stop request does not end a relay call, so call 0 keeps running after its
    // cancellation while another call takes over identifier 7.
    relay.linger();
    server.accept(call("7", "get_context"));
    relay.waitForCall(0);
    server.accept(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
    server.accept(call("7", "get_task", R"({"taskID":"00000000-0000-4000-8000-000000000000"})"));
    relay.waitForCall(1);
    // The cancelled call's answer arrives after its identifier was reused.
    relay.answer(0, result(R"({"from":"cancelled"})"));
    // Only the successor counts. If the late answer were matched by identifier alone, it could
    // take the successor's entry and bring this to 0.
    EXPECT_EQ(server.callsInFlight(), 1u);
    relay.answer(1, result(R"({"from":"successor"})"));
    // The first line after the handshake; a late answer that leaked out would appear here or in
    // the final count.
    auto answer = line(1);
    EXPECT_EQ(idOf(answer), "7");
    EXPECT_EQ(*MCPJSON::encodeValue(answer.at("result").ifObject()->at("structuredContent")), R"({"from":"successor"})");
    server.finish();
    EXPECT_EQ(count(), 2u);
}

TEST_F(SessionTest, ResultsRenderThePayloadByProtocolVersion) {
    handshake("2025-06-18");
    const auto answerTo = [&](const std::string& tool, const std::string& arguments, ControlResponse response) {
        // Both numbers are read before sending, so this helper works only while no other call is
        // running.
        const auto index = relay.count();
        const auto before = count();
        server.accept(call(std::to_string(index + 1), tool, arguments));
        relay.answer(index, std::move(response));
        // Returned by value, since line() yields a temporary that is gone after this statement.
        return *line(before).at("result").ifObject();
    };
    auto denied = answerTo("send_message", R"({"message":"m"})", result(R"({"status":"denied"})"));
    EXPECT_EQ(denied.at("isError"), JSONValue::boolean(true));
    // The same payload gets the other verdict: a denied send_message has failed, while
    // get_request_status did its work by reporting the denial.
    auto status = answerTo("get_request_status", R"({"requestID":"00000000-0000-4000-8000-000000000000"})",
                           result(R"({"status":"denied"})"));
    EXPECT_EQ(status.at("isError"), JSONValue::boolean(false));
    EXPECT_EQ(*MCPJSON::encodeValue(status.at("structuredContent")), R"({"status":"denied"})");

    // An array has no room for the revision, so the structured form wraps it under data with
    // guideRevision beside it, and the text form gains a second item. The text escapes the slash,
    // turning a/b into a\/b; the structured form keeps it plain.
    auto array = answerTo("get_context", "{}", result(R"([1,"a/b"])", "rev-7"));
    EXPECT_EQ(*MCPJSON::encodeValue(array.at("content")),
              R"([{"text":"[1,\"a\\/b\"]","type":"text"},{"text":"{\"guideRevision\":\"rev-7\"}","type":"text"}])");
    EXPECT_EQ(*MCPJSON::encodeValue(array.at("structuredContent")), R"({"data":[1,"a/b"],"guideRevision":"rev-7"})");

    // An object takes the revision as one more key, and the content here stays at one item.
    auto merged = answerTo("get_usage_guide", "{}", result(R"({"guide":"g"})", "rev-8"));
    EXPECT_EQ(*MCPJSON::encodeValue(merged.at("structuredContent")), R"({"guide":"g","guideRevision":"rev-8"})");
    EXPECT_EQ(merged.at("content").ifArray()->size(), 1u);

    const UUID id = UUID::random();
    auto failed = answerTo("get_context", "{}",
                           ControlResponse(id, std::nullopt, ControlError("timeout", "late"), std::nullopt));
    EXPECT_EQ(failed.at("isError"), JSONValue::boolean(true));
    EXPECT_EQ(*failed.at("content").ifArray()->at(0).ifObject()->at("text").ifString(),
              R"({"error":{"code":"timeout","message":"late"},"requestID":")" + id.uuidString() + "\"}");

    // With neither result nor error the payload is rendered as an empty object.
    auto empty = answerTo("get_context", "{}", ControlResponse(UUID::random(), std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(*MCPJSON::encodeValue(empty.at("content")), R"([{"text":"{}","type":"text"}])");

    // The helper above reads result, which this answer lacks. The byte 0xff is not valid UTF-8, so
    // the payload cannot be encoded, and the client gets a protocol error instead of a tool result
    // with isError.
    auto broken = relay.count();
    const auto before = count();
    server.accept(call("99", "get_context"));
    relay.answer(broken, ControlResponse(UUID::random(), JSONValue::string("\xff"), std::nullopt, std::nullopt));
    EXPECT_EQ(errorOf(line(before)), "-32603 Invalid host response.");
}

TEST_F(SessionTest, OlderSessionsGetNoStructuredContent) {
    handshake("2024-11-05");
    server.accept(call("1", "get_context"));
    relay.answer(0, result(R"([1])", "r"));
    auto answer = *line(1).at("result").ifObject();
    EXPECT_FALSE(answer.contains("structuredContent"));
    // The payload and the revision both remain as text; only the structured form is left out.
    EXPECT_EQ(answer.at("content").ifArray()->size(), 2u);
}

TEST_F(SessionTest, ModernToolResultsAreDecorated) {
    server.accept(call("1", "get_context", "{}", std::string(",") + modernMeta));
    relay.answer(0, result(R"({"a":1})"));
    auto answer = *line(0).at("result").ifObject();
    EXPECT_EQ(answer.at("resultType"), JSONValue::string("complete"));
    EXPECT_TRUE(answer.at("_meta").ifObject()->contains("io.modelcontextprotocol/serverInfo"));
    EXPECT_EQ(*MCPJSON::encodeValue(answer.at("structuredContent")), R"({"a":1})");
}

TEST_F(SessionTest, AResultNearTheLimitDropsOnlyItsStructuredCopy) {
    handshake();
    // One copy fits in a line, two do not.
    const std::string big(80000, 'x');
    // The payload would appear as text and again as structured content, 2 x 80,000 characters, so
    // the structured copy goes and the text stays whole.
    server.accept(call("1", "get_context"));
    relay.answer(0, result("{\"text\":\"" + big + "\"}"));
    const std::string first = text(1);
    EXPECT_LE(first.size(), MCPJSON::lineLimit);
    auto answer = *MCPJSON::decode(first)->at("result").ifObject();
    EXPECT_FALSE(answer.contains("structuredContent"));
    EXPECT_EQ(*answer.at("content").ifArray()->at(0).ifObject()->at("text").ifString(), "{\"text\":\"" + big + "\"}");
    EXPECT_EQ(answer.at("isError"), JSONValue::boolean(false));

    // Smaller results keep it.
    server.accept(call("2", "get_context"));
    // Two copies make 120,000 characters plus framing and still fit, while a single 140,000 is
    // refused below. These sizes depend on lineLimit and have to move with it.
    relay.answer(1, result("{\"text\":\"" + std::string(60000, 'y') + "\"}"));
    EXPECT_TRUE(line(2).at("result").ifObject()->contains("structuredContent"));

    // Too long even once.
    server.accept(call("3", "get_context"));
    relay.answer(2, result("{\"text\":\"" + std::string(140000, 'z') + "\"}"));
    auto refused = line(3);
    EXPECT_EQ(errorOf(refused), "-32603 Response exceeds the protocol limit.");
    EXPECT_EQ(idOf(refused), "3");
}

TEST_F(SessionTest, AFailedWriteMutesTheSessionForGood) {
    {
        std::lock_guard lock(mutex);
        outputBroken = true;
    }
    server.accept(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    server.accept(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    {
        std::lock_guard lock(mutex);
        outputBroken = false;
    }
    // The output works again, yet nothing may be written any more, not even the error for "[]".
    server.accept(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
    server.accept("[]");
    EXPECT_EQ(count(), 0u);
    // A single notice for the whole session, although more messages followed the failed write.
    EXPECT_EQ(diagnostics, std::vector<std::string>{"Velmarix MCP output unavailable.\n"});
}

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "VelmarMCP/ClaudeChannelServer.h"
#include "VelmarMCP/MCPJSON.h"

using namespace VelmarMCP;
using Event = ClaudeChannelServer::Event;
using VelmarCore::UUID;

namespace {

class ChannelTest : public ::testing::Test {
protected:
    std::mutex mutex;
    std::condition_variable_any changed;
    std::vector<Event> pending;
    int polls = 0;
    bool acknowledge = true;
    std::vector<UUID> acknowledged;
    std::vector<std::string> lines;
    bool broken = false;
    int pauses = 0;
    int released = 0;

    std::shared_ptr<ClaudeChannelServer> server = ClaudeChannelServer::make(
        [this] {
            std::lock_guard lock(mutex);
            ++polls;
            changed.notify_all();
            return pending;
        },
        [this](const std::vector<UUID>& ids) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(ids.size(), 1u);
            acknowledged.insert(acknowledged.end(), ids.begin(), ids.end());
            return acknowledge;
        },
        [this](std::string_view line) -> std::expected<void, int> {
            std::lock_guard lock(mutex);
            if (broken) return std::unexpected(EPIPE);
            lines.emplace_back(line);
            return {};
        },
        // The pump waits here until the test lets it go on.
        [this](std::stop_token stop, double seconds) {
            EXPECT_EQ(seconds, 0.75);
            std::stop_callback wake(stop, [&] {
                std::lock_guard lock(mutex);
                changed.notify_all();
            });
            std::unique_lock lock(mutex);
            const int mine = ++pauses;
            changed.notify_all();
            changed.wait(lock, [&] { return released >= mine || stop.stop_requested(); });
            return !stop.stop_requested();
        });

    void TearDown() override { server->finish(); }

    std::string last() {
        std::lock_guard lock(mutex);
        return lines.empty() ? "" : lines.back();
    }
    std::size_t written() {
        std::lock_guard lock(mutex);
        return lines.size();
    }
    std::string ask(const std::string& line) {
        const auto before = written();
        server->accept(line);
        return written() > before ? last() : "<none>";
    }
    void initialize() {
        ask(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    }
    Event event(std::string kind, std::string content = "c", std::optional<UUID> task = std::nullopt) {
        return Event{UUID::random(), std::move(kind), task, std::move(content)};
    }
    std::vector<std::string> notifications() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.find("notifications/claude/channel") != std::string::npos) out.push_back(l);
        return out;
    }
};

}  // namespace

TEST_F(ChannelTest, InitializeAnswersASupportedVersionAndTheChannelCapability) {
    auto answer = *MCPJSON::decode(ask(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})"));
    const auto& result = *answer.at("result").ifObject();
    EXPECT_EQ(result.at("protocolVersion"), JSONValue::string("2025-11-25"));
    EXPECT_EQ(*MCPJSON::encodeValue(result.at("capabilities")), R"({"experimental":{"claude/channel":{}}})");
    EXPECT_EQ(*MCPJSON::encodeValue(result.at("serverInfo")), R"({"name":"velmarix-events","version":"1.0"})");
    EXPECT_EQ(*result.at("instructions").ifString(), ClaudeChannelServer::instructions);
    EXPECT_TRUE(ClaudeChannelServer::instructions.starts_with("Velmarix sends authorized delegated-job results"));
    EXPECT_TRUE(ClaudeChannelServer::instructions.ends_with("Native Claude and Velmarix permissions continue to apply."));

    EXPECT_NE(ask(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})")
                  .find(R"("protocolVersion":"2025-06-18")"),
              std::string::npos);
}

TEST_F(ChannelTest, RequestsBeforeAndWithoutAUsableInitialize) {
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    for (const auto* init : {R"({"jsonrpc":"2.0","id":2,"method":"initialize"})",
                             R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":5}})",
                             R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":""}})"}) {
        EXPECT_EQ(ask(init), R"({"error":{"code":-32602,"message":"Missing MCP protocol version"},"id":2,"jsonrpc":"2.0"})");
    }
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"),
              R"({"error":{"code":-32000,"message":"Initialize the events channel first"},"id":3,"jsonrpc":"2.0"})");
    initialize();
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})"), R"({"id":4,"jsonrpc":"2.0","result":{"tools":[]}})");
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":"abc","method":"tools/call"})"),
              R"({"error":{"code":-32601,"message":"Method is not supported by the Velmarix events channel"},"id":"abc","jsonrpc":"2.0"})");
}

TEST_F(ChannelTest, IdentifiersAndMalformedLines) {
    for (const auto* id : {"null", "true", "1.5", "{}"})
        EXPECT_EQ(ask(std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") + id + "}"), "<none>") << id;
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","method":"ping","id":"abc"})"), R"({"id":"abc","jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","method":"ping","id":7})"), R"({"id":7,"jsonrpc":"2.0","result":{}})");
    const std::string invalid = R"({"error":{"code":-32700,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})";
    for (const auto* line : {"[]", "", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1})",
                             R"({"jsonrpc":"2.0","id":1,"method":3})"})
        EXPECT_EQ(ask(line), invalid) << line;
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","method":"notifications/whatever"})"), "<none>");
}

TEST_F(ChannelTest, ThePumpStartsOnceAfterTheHandshakeAndPollsAtOnce) {
    server->accept(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_FALSE(server->isPumping());
    initialize();
    const UUID task = UUID::random();
    {
        std::lock_guard lock(mutex);
        pending = {event("task_result", "done", task), event("worker_message", "hello")};
    }
    server->accept(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_TRUE(server->isPumping());
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return pauses == 1; });
    }
    server->accept(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    auto sent = notifications();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], R"({"jsonrpc":"2.0","method":"notifications/claude/channel","params":{"content":"done","meta":{"event_id":")" +
                           pending[0].id.lowercaseString() + R"(","kind":"task_result","task_id":")" +
                           task.lowercaseString() + R"("}}})");
    EXPECT_EQ(sent[1].find("task_id"), std::string::npos);
    EXPECT_EQ(acknowledged, (std::vector<UUID>{pending[0].id, pending[1].id}));
    EXPECT_EQ(server->unacknowledged(), 0u);

    // The next poll comes after the pause; acknowledged events are gone from the source.
    {
        std::unique_lock lock(mutex);
        pending.clear();
        ++released;
        changed.notify_all();
        changed.wait(lock, [&] { return pauses == 2; });
        EXPECT_EQ(polls, 2);
    }
    server->finish();
    EXPECT_FALSE(server->isPumping());
    std::lock_guard lock(mutex);
    EXPECT_EQ(pauses, 2) << "one pump only";
}

TEST_F(ChannelTest, UndeliverableEventsAreNeitherWrittenNorAcknowledged) {
    initialize();
    pending = {event("task_result", std::string(32001, 'x')), event("something_else"),
               event("task_failed", std::string(32000, 'y')), event("task_assigned"), event("coordinator_message"),
               event("worker_question")};
    server->poll();
    EXPECT_EQ(notifications().size(), 4u);
    EXPECT_EQ(acknowledged.size(), 4u);
    EXPECT_EQ(acknowledged.front(), pending[2].id);

    // A poll looks at the first 100 only.
    acknowledged.clear();
    pending.clear();
    for (int i = 0; i < 150; ++i) pending.push_back(event("worker_message"));
    server->poll();
    EXPECT_EQ(acknowledged.size(), 100u);
    EXPECT_EQ(acknowledged.back(), pending[99].id);
}

TEST_F(ChannelTest, AnUnacknowledgedEventIsNotWrittenAgainAndIsAcknowledgedLater) {
    initialize();
    pending = {event("worker_message")};
    acknowledge = false;
    server->poll();
    server->poll();
    EXPECT_EQ(notifications().size(), 1u);
    EXPECT_EQ(acknowledged.size(), 2u);
    EXPECT_EQ(server->unacknowledged(), 1u);
    acknowledge = true;
    server->poll();
    EXPECT_EQ(server->unacknowledged(), 0u);
    EXPECT_EQ(notifications().size(), 1u);
}

TEST_F(ChannelTest, NewEventsWaitWhileTooManyAreUnacknowledged) {
    initialize();
    acknowledge = false;
    for (int round = 0; round < 11; ++round) {
        pending.clear();
        for (int i = 0; i < 100; ++i) pending.push_back(event("worker_message"));
        server->poll();
    }
    EXPECT_EQ(server->unacknowledged(), 1024u);
    EXPECT_EQ(notifications().size(), 1024u);
}

TEST_F(ChannelTest, AFailedWriteStopsEverything) {
    initialize();
    pending = {event("worker_message"), event("worker_message")};
    broken = true;
    server->poll();
    EXPECT_TRUE(server->isStopped());
    EXPECT_TRUE(acknowledged.empty());
    broken = false;
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":9,"method":"ping"})"), "<none>");
    server->poll();
    EXPECT_TRUE(notifications().empty());
    EXPECT_TRUE(acknowledged.empty());
}

TEST_F(ChannelTest, AFailedReplyStopsThePump) {
    initialize();
    server->accept(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return pauses == 1; });
        broken = true;
    }
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":9,"method":"ping"})"), "<none>");
    EXPECT_TRUE(server->isStopped());
    EXPECT_FALSE(server->isPumping());
}

/*
 * Drives the inbox server through callbacks the tests control, and checks its JSON-RPC answers,
 * how it batches prompts and when it offers an event again. A pass of poll reads the binding and
 * the events, connects, reserves the ids, writes one message and reports the outcome. All
 * callbacks work on one State behind one mutex, so a test must release that lock before it calls
 * poll or accept. Delivery needs the full handshake first and ends with finish. Written messages
 * come back through detached reader threads, so tests wait for them, while answers and reports can
 * be checked as soon as the call returns.
 */
#include <sys/socket.h>

#include "HelperTestSupport.h"
#include "VelmarBackgroundHelper/ClaudeInboxServer.h"

using namespace HelperTesting;
using VelmarBackgroundHelper::ClaudeInboxServer;
using VelmarBackgroundHelper::ClaudeInboxTransport;
using Outcome = ClaudeInboxTransport::Outcome;

namespace {

// The server with providers the test controls and a socket pair in place of
// Claude Code's socket, so every written message can be read back.
class InboxServerTest : public ::testing::Test {
protected:
    // Shared by pointer with the callbacks and the reader threads, because a detached reader may
    // still be running when the fixture is gone.
    struct State {
        std::mutex mutex;
        std::optional<ClaudeInboxServer::Binding> binding;
        // Delivery doesn't remove anything from this list; an event stops being offered once its
        // id is in attempted.
        std::vector<ClaudeInboxServer::Event> events;
        std::set<UUID> attempted;
        std::vector<std::string> output, written;
        std::vector<std::pair<std::vector<UUID>, Outcome>> reports;
        bool refuseConnect = false, closePeer = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::shared_ptr<ClaudeInboxServer> server;

    void SetUp() override {
        // The path is not opened, since the connect callback below makes its own socket pair. The
        // process id must be set because that callback dereferences it.
        state->binding = ClaudeInboxServer::Binding{UUID::random(), "/tmp/claude.sock", "tok", UUID::random(), 42};
        auto s = state;
        server = ClaudeInboxServer::make(
            [s] {
                std::lock_guard lock(s->mutex);
                return s->binding;
            },
            [s] {
                std::lock_guard lock(s->mutex);
                std::vector<ClaudeInboxServer::Event> offered;
                // Order is kept and repeated ids are passed on as they are, so dropping a
                // duplicate within one pass is left to the server.
                for (const auto& e : s->events)
                    if (!s->attempted.contains(e.id)) offered.push_back(e);
                return offered;
            },
            [s](const ClaudeInboxServer::Binding& b, const std::vector<UUID>& ids) {
                std::lock_guard lock(s->mutex);
                // A reservation takes all ids or none. If the binding has changed since the pass
                // began, or one id of twenty is already taken, it is refused before anything is
                // inserted.
                if (b != s->binding) return false;
                for (const auto& id : ids)
                    if (s->attempted.contains(id)) return false;
                s->attempted.insert(ids.begin(), ids.end());
                return true;
            },
            [s](const ClaudeInboxServer::Binding&, const std::vector<UUID>& ids, Outcome outcome) {
                std::lock_guard lock(s->mutex);
                s->reports.emplace_back(ids, outcome);
                // Only notWritten gives the ids back. After any other outcome some bytes may have
                // gone out, so the ids stay reserved and the events are not offered again.
                if (outcome == Outcome::notWritten)
                    for (const auto& id : ids) s->attempted.erase(id);
            },
            3600,  // the tests run the passes themselves
            [s](std::string_view line) {
                std::lock_guard lock(s->mutex);
                s->output.emplace_back(line);
                return true;
            },
            {},
            [s](const ClaudeInboxServer::Binding& b, std::stop_token)
                -> std::expected<std::shared_ptr<ClaudeInboxTransport::Connection>, ClaudeInboxTransport::Failure> {
                std::lock_guard lock(s->mutex);
                // Refused before the socket pair exists, so there is no descriptor to close on
                // this path.
                if (s->refuseConnect) return std::unexpected(ClaudeInboxTransport::Failure::peerMismatch);
                int pair[2];
                ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
                auto connection = std::make_shared<ClaudeInboxTransport::Connection>(*b.peerPID, b.sessionID, pair[0]);
                // With the far end already closed, the server's write fails before a single byte
                // is sent, which is exactly the notWritten outcome.
                if (s->closePeer) {
                    ::close(pair[1]);
                    return connection;
                }
                // Collect what arrives once the writer closes.
                std::thread([s, fd = pair[1]] {
                    // The reader blocks without holding the mutex and takes it only to store the
                    // result. It ends when the server's end is closed, so a message appears in
                    // written as a whole or not yet at all.
                    std::string bytes;
                    char buffer[65536];
                    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) bytes.append(buffer, n);
                    ::close(fd);
                    std::lock_guard lock(s->mutex);
                    // A connection that closes without sending anything adds no entry, so written
                    // counts messages and not connections.
                    if (!bytes.empty()) s->written.push_back(bytes);
                }).detach();
                return connection;
            });
    }

    void handshake() {
        server->accept(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
        server->accept(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }
    void offer(std::size_t count, std::size_t bytes) {
        std::lock_guard lock(state->mutex);
        for (std::size_t i = 0; i < count; ++i) state->events.push_back({UUID::random(), std::string(bytes, 'p')});
    }
    std::vector<std::string> output() {
        std::lock_guard lock(state->mutex);
        return state->output;
    }
    // The prompts of each written message, once they have arrived.
    std::vector<std::size_t> messageSizes(std::size_t expected) {
        // Waits at most 200 times 10 ms, about two seconds. On a timeout it returns what has
        // arrived, so the caller's comparison fails instead of the test hanging.
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(state->mutex);
                if (state->written.size() >= expected) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(state->mutex);
        std::vector<std::size_t> counts;
        for (const auto& m : state->written) {
            // The final newline is cut off before parsing. The prompts are joined by line breaks
            // inside the content, so counting lines counts prompts as long as no prompt contains a
            // line break itself.
            const JSON line = *VelmarCore::parseJSON(m.substr(0, m.size() - 1));
            counts.push_back(lines(line["message"]["content"].get<std::string>()).size());
        }
        return counts;
    }
};

}  // namespace

TEST_F(InboxServerTest, HandshakeAndRequests) {
    // The rows run in order on one server that is not initialized yet. A ping is answered even so,
    // tools/list is refused, and neither the early notification nor the two failed initialize
    // requests may make the server ready.
    struct Case {
        const char* line;
        const char* answer;  // nullptr: no answer
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":"p","method":"ping"})", R"({"id":"p","jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
         R"({"error":{"code":-32000,"message":"Initialize the inbox first"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
        {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":""}})",
         R"({"error":{"code":-32602,"message":"Missing MCP protocol version"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"initialize"})",
         R"({"error":{"code":-32602,"message":"Missing MCP protocol version"},"id":4,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", nullptr},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", nullptr},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", nullptr},
        {"not json", R"({"error":{"code":-32700,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"1.0","id":5,"method":"ping"})",
         R"({"error":{"code":-32700,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call"})",
         R"({"error":{"code":-32601,"message":"Method is not supported by the Velmarix inbox"},"id":6,"jsonrpc":"2.0"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto before = output().size();
        server->accept(c.line);
        const auto after = output();
        // Silence is expected for the notification and for pings whose id is null, an object or a
        // fraction. Text that is not a valid request does get an error, with a null id.
        if (!c.answer) {
            EXPECT_EQ(after.size(), before);
        } else {
            ASSERT_EQ(after.size(), before + 1);
            EXPECT_EQ(after.back(), c.answer);
        }
    }
    EXPECT_FALSE(server->isReady());
    EXPECT_FALSE(server->isPumping());

    // Asking for 2026-07-28 is not an error: the request succeeds and the answer names 2025-11-25
    // instead.
    server->accept(R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})");
    const JSON init = *VelmarCore::parseJSON(output().back());
    EXPECT_EQ(init["result"]["protocolVersion"], "2025-11-25");
    EXPECT_EQ(init["result"]["serverInfo"], (JSON{{"name", "velmarix-inbox"}, {"version", "1.0"}}));
    EXPECT_EQ(init["result"]["capabilities"], JSON::object());
    EXPECT_EQ(init["result"]["instructions"], std::string(ClaudeInboxServer::instructions));
    server->accept(R"({"jsonrpc":"2.0","id":8,"method":"tools/list"})");
    EXPECT_EQ(output().back(), R"({"id":8,"jsonrpc":"2.0","result":{"tools":[]}})");
    server->accept(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_TRUE(server->isReady());
    EXPECT_TRUE(server->isPumping());
    server->accept(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_TRUE(server->isPumping());
    server->finish();
    EXPECT_FALSE(server->isPumping());
    // A ping was answered even before the handshake, so silence here comes from finish alone.
    const auto count = output().size();
    server->accept(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
    EXPECT_EQ(output().size(), count);
}

TEST_F(InboxServerTest, BatchesByCountAndSize) {
    handshake();
    // Two limits apply and the first one reached closes the message. Short prompts stop at 20. Ten
    // prompts of 3,000 bytes with nine line breaks make 30,009 bytes and fit, while eight of 4,000
    // with seven breaks make 32,007 and don't, so seven go first and one follows.
    struct Case {
        const char* what;
        std::size_t count, bytes;
        std::vector<std::size_t> messages;  // prompts per written message, one pass each
    } cases[] = {
        {"25 short events: 20, then 5", 25, 10, {20, 5}},
        {"3,000-byte events: 10 a message", 11, 3000, {10, 1}},
        {"4,000-byte events: 7 a message", 8, 4000, {7, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The attempted ids of earlier rows stay, which does no harm because offer gives each
            // event a new random id.
            std::lock_guard lock(state->mutex);
            state->events.clear();
            state->written.clear();
        }
        offer(c.count, c.bytes);
        for (std::size_t pass = 0; pass < c.messages.size(); ++pass) {
            server->poll();
            messageSizes(pass + 1);  // each message arrives before the next pass
        }
        // One pass more than there are messages: by now each event of the row has been attempted,
        // so nothing is left to send.
        server->poll();
        EXPECT_EQ(messageSizes(c.messages.size()), c.messages);
    }
}

TEST_F(InboxServerTest, OverlongAndDuplicatePromptsDoNotBlockTheRest) {
    handshake();
    const UUID twice = UUID::random();
    {
        std::lock_guard lock(state->mutex);
        // The 4,097-byte prompt and the empty one are left out and the repeated id counts once, so
        // five events become two prompts, "once" and "after".
        state->events = {{UUID::random(), std::string(4097, 'x')}, {UUID::random(), ""}, {twice, "once"}, {twice, "once"},
                         {UUID::random(), "after"}};
    }
    server->poll();
    ASSERT_EQ(messageSizes(1), (std::vector<std::size_t>{2}));
    std::lock_guard lock(state->mutex);
    // The raw bytes are searched, where the line break between prompts is the two characters
    // backslash and n.
    EXPECT_NE(state->written[0].find("once\\nafter"), std::string::npos);
    // The message takes the id of the first event it really carries, not of the first one offered.
    EXPECT_NE(state->written[0].find("\"msg_id\":\"" + twice.lowercaseString()), std::string::npos);
}

TEST_F(InboxServerTest, OnlyAWriteThatSentNothingIsTriedAgain) {
    handshake();
    offer(1, 10);
    {
        std::lock_guard lock(state->mutex);
        state->closePeer = true;
    }
    server->poll();
    {
        std::lock_guard lock(state->mutex);
        ASSERT_EQ(state->reports.size(), 1u);
        EXPECT_EQ(state->reports[0].second, Outcome::notWritten);
        // The report callback released the id, which is what lets the next pass send the same
        // event.
        EXPECT_TRUE(state->attempted.empty());
        state->closePeer = false;
    }
    server->poll();
    EXPECT_EQ(messageSizes(1), (std::vector<std::size_t>{1}));
    server->poll();  // written: never again
    std::lock_guard lock(state->mutex);
    // Three passes but two reports: the last pass found nothing to offer.
    EXPECT_EQ(state->reports.size(), 2u);
    EXPECT_EQ(state->reports[1].second, Outcome::socketWritten);
}

TEST_F(InboxServerTest, AFailedConnectionOrAChangedBindingReservesNothing) {
    handshake();
    offer(2, 10);
    {
        std::lock_guard lock(state->mutex);
        state->refuseConnect = true;
    }
    server->poll();
    {
        std::lock_guard lock(state->mutex);
        // Connecting comes before reserving. In the other order a refused connection would leave
        // both events marked as attempted although nothing was sent.
        EXPECT_TRUE(state->attempted.empty());
        state->refuseConnect = false;
        state->binding.reset();
    }
    server->poll();
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->attempted.empty());
    EXPECT_TRUE(state->reports.empty());
}

TEST_F(InboxServerTest, NothingIsDeliveredBeforeTheHandshakeOrAfterFinish) {
    // The event is on offer during all three passes, so only the server's own state can hold it
    // back. The second pass shows that initialize without the notification is not enough.
    offer(1, 10);
    server->poll();
    server->accept(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    server->poll();
    handshake();
    server->finish();
    server->poll();
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->attempted.empty());
}

// The binding recorder and the inbox server as Claude Code runs them: the
// SessionStart hook with its JSON and messaging variables, then the
// "velmarix-inbox" server on standard input and output, against a fake
// messaging socket that this test process serves.
#include <future>

#include "HelperTestSupport.h"
#include "VelmarControl/ControlClaudeInboxStore.h"

using namespace HelperTesting;

namespace {

// Each test runs the helper program as a child process and judges it by three traces: exit status
// and output, the binding read back through a store on the fixture's root, and the bytes that
// reached the fake socket.
class InboxHelperTest : public ControlFixture {
protected:
    // Read at call time by hookEnvironment and bound, so a test that replaces it must do so before
    // calling either.
    ControlCredential launch = issue("claude");
    UUID conversation = UUID::random();
    std::unique_ptr<FakeMessagingSocket> claude = std::make_unique<FakeMessagingSocket>(temp.path() / "s");
    ControlClaudeInboxStore store{root};

    // The default token is the one the delivery test expects in its auth line, so the two strings
    // have to change together.
    std::map<std::string, std::string> hookEnvironment(const std::string& token = "messaging-secret") const {
        auto env = environmentFor(launch);
        env["VELMARIX_CLAUDE_CONVERSATION_ID"] = conversation.lowercaseString();
        env["CLAUDE_CODE_MESSAGING_SOCKET"] = claude->path();
        env["CLAUDE_CODE_MESSAGING_TOKEN"] = token;
        return env;
    }
    // The environment carries the conversation through lowercaseString and this JSON through
    // uuidString, so the two need not be the same text even when they name the same conversation.
    std::string hookInput(const UUID& session) const {
        return JSON{{"session_id", session.uuidString()}, {"hook_event_name", "SessionStart"}, {"source", "startup"}}.dump();
    }
    Ran record(const std::map<std::string, std::string>& env, const std::string& input) {
        return runProgram(VELMAR_BACKGROUND_HELPER_PROGRAM, {"--record-claude-inbox"}, env, input);
    }
    // There are two levels here: the outer result says whether the store could be read, the inner
    // one whether a binding exists. A failed read fails the test by itself, so a broken store
    // can't pass as "nothing bound".
    std::optional<ControlClaudeInboxBinding> bound() {
        auto b = store.binding(launch.token);
        EXPECT_TRUE(b);
        return b ? *b : std::nullopt;
    }
};

}  // namespace

TEST_F(InboxHelperTest, TheRecorderBindsTheConversationItWasLaunchedFor) {
    const Ran ran = record(hookEnvironment("tok/with/slashes"), hookInput(conversation));
    EXPECT_EQ(ran.status, 0);
    EXPECT_TRUE(ran.out.empty());
    EXPECT_TRUE(ran.err.empty());
    const auto binding = bound();
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->sessionID, conversation);
    EXPECT_EQ(binding->socketPath, claude->path());
    EXPECT_EQ(binding->messagingToken, "tok/with/slashes");
    EXPECT_EQ(binding->peerPID, ::getpid());  // the kernel's peer, not anything the hook said
    ASSERT_TRUE(claude->waitForConnections(1));
    // The slashes arrive escaped as \/ and the keys in sorted order, with one newline at the end.
    // The comparison is on raw bytes, so a serializer that leaves slashes alone would fail here.
    EXPECT_EQ(claude->connections()[0], "{\"token\":\"tok\\/with\\/slashes\",\"type\":\"auth\"}\n");
}

TEST_F(InboxHelperTest, TheRecorderBindsNothingThatFailsItsChecksAndStaysSilent) {
    // Spaces after a JSON document are legal, so padding this input changes its size and not its
    // meaning. That leaves the one extra byte as the only difference between the first two cases.
    const std::string padded = hookInput(conversation);
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::string input;
        bool binds;
    };
    auto without = [&](const char* name) {
        auto env = hookEnvironment();
        env.erase(name);
        return env;
    };
    const std::vector<Case> cases = {
        {"exactly 32,768 bytes of input", hookEnvironment(), padded + std::string(32768 - padded.size(), ' '), true},
        {"32,769 bytes of input", hookEnvironment(), padded + std::string(32769 - padded.size(), ' '), false},
        {"another conversation", hookEnvironment(), hookInput(UUID::random()), false},
        {"no expected conversation", without("VELMARIX_CLAUDE_CONVERSATION_ID"), padded, false},
        {"no messaging socket", without("CLAUDE_CODE_MESSAGING_SOCKET"), padded, false},
        {"no messaging token", without("CLAUDE_CODE_MESSAGING_TOKEN"), padded, false},
        {"a messaging token with a tab", hookEnvironment("a\tb"), padded, false},
        {"a 4,097-byte messaging token", hookEnvironment(std::string(4097, 'k')), padded, false},
        {"a 4,096-byte messaging token", hookEnvironment(std::string(4096, 'k')), padded, true},
        {"not JSON", hookEnvironment(), "session_id=" + conversation.uuidString(), false},
        {"no input", hookEnvironment(), "", false},
    };
    // Some cases that must bind nothing follow one that binds, so the store is cleaned before each
    // run; a leftover binding would make the later case fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)store.cleanup({}, {});
        const auto connectionsBefore = claude->connections().size();
        const Ran ran = record(c.env, c.input);
        // A refused recording looks the same from outside as a successful one: status 0 and no
        // output. Only the store tells them apart.
        EXPECT_EQ(ran.status, 0);
        EXPECT_TRUE(ran.out.empty() && ran.err.empty());
        EXPECT_EQ(bound().has_value(), c.binds);
        // The cases are picked by the word "token" in their description, so rewording one changes
        // what is checked. The 50 ms give a late connection time to show up before the count is
        // compared.
        if (!c.binds && std::string(c.what).find("token") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(claude->connections().size(), connectionsBefore) << "the token never reached the socket";
        }
    }
    ::chmod(claude->folder().c_str(), 0750);
    // The same environment and input would bind with the folder at 0700; group access at 0750 is
    // what stops it. The last case of the loop leaves no binding, so one found here could only
    // come from this run.
    EXPECT_EQ(record(hookEnvironment(), padded).status, 0);
    EXPECT_FALSE(bound());
    ::chmod(claude->folder().c_str(), 0700);
}

TEST_F(InboxHelperTest, TheRecorderWaitsBrieflyForTheLaunchsCredential) {
    ControlCaller caller(project, UUID::random(), std::nullopt, "claude", UUID::random(), Date::now());
    const auto pending = credentials.prepare(caller).value();
    // Set before the thread starts, because the lambda builds its environment from this member.
    launch = pending;
    auto running = std::async(std::launch::async, [&] { return record(hookEnvironment(), hookInput(conversation)); });
    // The child gets half a second in which its credential is prepared but not registered. A
    // recorder that looked once at startup and gave up would bind nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(credentials.registerCredential(pending));
    EXPECT_EQ(running.get().status, 0);
    EXPECT_TRUE(bound());
}

TEST_F(InboxHelperTest, AnEventReachesTheConversationOnceThroughTheInboxServer) {
    ASSERT_EQ(record(hookEnvironment(), hookInput(conversation)).status, 0);
    ASSERT_TRUE(bound());
    // The recorder's connection has to be counted first, since the delivery is later read as the
    // second one.
    ASSERT_TRUE(claude->waitForConnections(1));
    const auto e = event("task_assigned");
    std::atomic<bool> publishing = true;
    // The same event is published about every 300 ms, so a run of 3,500 ms sees roughly eleven
    // publications. One delivery at the end therefore shows that repeats are dropped.
    std::thread publisher([&] {
        while (publishing) {
            beat();
            (void)mailbox.publish(launch.caller, {e}, Date::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    const std::string handshake =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n";
    const Ran served = runProgram(VELMAR_BACKGROUND_HELPER_PROGRAM, {"--claude-inbox"}, environmentFor(launch),
                                  handshake, std::chrono::milliseconds(3500));
    publishing = false;
    // Joined before the first assertion that can leave the test, since destroying a thread that is
    // still joinable ends the whole process.
    publisher.join();
    EXPECT_EQ(served.status, 0);
    ASSERT_EQ(lines(served.out).size(), 1u) << served.out;  // the initialize answer only
    EXPECT_EQ((*VelmarCore::parseJSON(lines(served.out)[0]))["result"]["serverInfo"]["name"], "velmarix-inbox");

    const auto sent = claude->connections();
    ASSERT_EQ(sent.size(), 2u) << "one recording, one delivery";
    const auto delivered = lines(sent[1]);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], R"({"token":"messaging-secret","type":"auth"})");
    const JSON message = *VelmarCore::parseJSON(delivered[1]);
    EXPECT_EQ(message["message"]["content"], e.prompt);
    EXPECT_EQ(message["msg_id"], e.id.lowercaseString());
    EXPECT_EQ(message["session_id"], conversation.lowercaseString());
    // The store keeps the id as attempted, which is what holds back the later publications of this
    // event.
    EXPECT_EQ(store.attempted(launch.caller).value(), std::set<UUID>{e.id});
}

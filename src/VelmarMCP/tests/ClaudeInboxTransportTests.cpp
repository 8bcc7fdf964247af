#include "HelperTestSupport.h"
#include "VelmarMCP/ClaudeInboxTransport.h"

using namespace HelperTesting;
using VelmarMCP::ClaudeInboxTransport;
using Failure = ClaudeInboxTransport::Failure;
using Outcome = ClaudeInboxTransport::Outcome;

namespace {

class TransportTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryDirectory temp;
    UUID conversation = UUID::random();

    static std::optional<Failure> failure(const std::string& path, const std::string& token = "tok",
                                          std::optional<std::int32_t> peer = std::nullopt) {
        auto prepared = ClaudeInboxTransport::prepare(path, token, UUID::random(), peer);
        if (prepared) return std::nullopt;
        return prepared.error();
    }
};

}  // namespace

TEST_F(TransportTest, OneAuthenticationLineAndOneMessageLine) {
    FakeMessagingSocket claude(temp.path() / "s");
    const UUID event = UUID::random();
    auto connection = ClaudeInboxTransport::prepare(claude.path(), "a/b\"c", conversation, ::getpid());
    ASSERT_TRUE(connection);
    EXPECT_EQ((*connection)->peerPID(), ::getpid());  // the kernel's peer: this process serves the socket
    EXPECT_EQ((*connection)->send(event, "hi /path"), Outcome::socketWritten);
    EXPECT_EQ((*connection)->send(event, "again"), Outcome::notWritten);
    ASSERT_TRUE(claude.waitForConnections(1));
    const std::string expected =
        R"({"token":"a\/b\"c","type":"auth"})"
        "\n"
        R"({"message":{"content":"hi /path","role":"user"},"msg_id":")" + event.lowercaseString() +
        R"(","priority":"next","session_id":")" + conversation.lowercaseString() + R"(","type":"user","uuid":")" +
        event.lowercaseString() + "\"}\n";
    EXPECT_EQ(claude.connections().at(0), expected);
}

TEST_F(TransportTest, EmptyOrOverlongTextsAreNotWrittenAndCloseTheConnection) {
    FakeMessagingSocket claude(temp.path() / "s");
    for (const std::string& text : {std::string(), std::string(32001, 'x')}) {
        auto connection = ClaudeInboxTransport::prepare(claude.path(), "tok", conversation, std::nullopt);
        ASSERT_TRUE(connection);
        EXPECT_EQ((*connection)->send(UUID::random(), text), Outcome::notWritten);
    }
    auto connection = ClaudeInboxTransport::prepare(claude.path(), "tok", conversation, std::nullopt);
    ASSERT_TRUE(connection);
    EXPECT_EQ((*connection)->send(UUID::random(), std::string(32000, 'x')), Outcome::socketWritten);
    ASSERT_TRUE(claude.waitForConnections(3));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(lines(claude.connections()[i]).size(), 1u) << "only the authentication";
}

TEST_F(TransportTest, BindingsOutsideTheLimitsAreRefusedBeforeAnyFileIsLookedAt) {
    const std::string at103 = "/" + std::string(102, 'p'), at104 = "/" + std::string(103, 'p');
    EXPECT_EQ(failure(at103), Failure::untrustedSocket);  // accepted, then missing
    EXPECT_EQ(failure(at104), Failure::invalidBinding);
    EXPECT_EQ(failure("relative/claude.sock"), Failure::invalidBinding);
    EXPECT_EQ(failure(std::string("/tmp/a\0b", 8)), Failure::invalidBinding);
    EXPECT_EQ(failure("/nonexistent/claude.sock", std::string(4096, 't')), Failure::untrustedSocket);
    EXPECT_EQ(failure("/nonexistent/claude.sock", std::string(4097, 't')), Failure::invalidBinding);
    EXPECT_EQ(failure("/nonexistent/claude.sock", ""), Failure::invalidBinding);
    EXPECT_EQ(failure("/nonexistent/claude.sock", "tok", 0), Failure::invalidBinding);
}

TEST_F(TransportTest, SocketsThatAreNotPrivateOrNotTheOneInspectedAreRefused) {
    FakeMessagingSocket claude(temp.path() / "s");
    ASSERT_EQ(failure(claude.path()), std::nullopt);

    ::chmod(claude.folder().c_str(), 0750);
    EXPECT_EQ(failure(claude.path()), Failure::untrustedSocket);
    ::chmod(claude.folder().c_str(), 0700);

    ::chmod(claude.path().c_str(), 0660);
    EXPECT_EQ(failure(claude.path()), Failure::untrustedSocket);
    ::chmod(claude.path().c_str(), 0600);

    const fs::path link = claude.folder() / "link.sock";
    fs::create_symlink(claude.path(), link);
    EXPECT_EQ(failure(link.string()), Failure::untrustedSocket);

    // Replaced by another socket between the two inspections.
    FakeMessagingSocket other(temp.path() / "o");
    ClaudeInboxTransport::setAfterConnect([&] {
        fs::rename(other.path(), claude.folder() / "swap.sock");
        fs::rename(claude.path(), other.path());
        fs::rename(claude.folder() / "swap.sock", claude.path());
    });
    EXPECT_EQ(failure(claude.path()), Failure::untrustedSocket);
    ClaudeInboxTransport::setAfterConnect({});

    EXPECT_EQ(failure(claude.path(), "tok", ::getpid() + 100000), Failure::peerMismatch);
}

TEST_F(TransportTest, AnotherUsersSocketIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "needs to hand the socket to another user";
    FakeMessagingSocket claude(temp.path() / "s");
    ASSERT_EQ(::chown(claude.path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(failure(claude.path()), Failure::untrustedSocket);
    ASSERT_EQ(::chown(claude.path().c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(claude.folder().c_str(), 65534, 65534), 0);
    EXPECT_EQ(failure(claude.path()), Failure::untrustedSocket);
}

TEST_F(TransportTest, APeerThatNeverReadsDoesNotHoldTheWriter) {
    FakeMessagingSocket claude(temp.path() / "s", /*reads=*/false);
    std::vector<Outcome> outcomes;
    std::optional<Failure> refused;
    for (int i = 0; i < 64 && !refused; ++i) {
        auto connection = ClaudeInboxTransport::prepare(claude.path(), "tok", conversation, std::nullopt);
        if (!connection) {
            refused = connection.error();
            break;
        }
        outcomes.push_back((*connection)->send(UUID::random(), std::string(32000, 'x')));
    }
    // Once its backlog is full, connecting fails at once (EAGAIN) instead of waiting.
    EXPECT_EQ(refused, Failure::connection);
    // Refused once the listen backlog of 16 is taken, each earlier message
    // handed over whole without waiting for a reader.
    EXPECT_FALSE(outcomes.empty());
    EXPECT_LE(outcomes.size(), 32u);
    for (auto outcome : outcomes) EXPECT_EQ(outcome, Outcome::socketWritten);
}

TEST_F(TransportTest, AStopRequestEndsAWriteAtOnce) {
    FakeMessagingSocket claude(temp.path() / "s");
    auto connection = ClaudeInboxTransport::prepare(claude.path(), "tok", conversation, std::nullopt);
    ASSERT_TRUE(connection);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ((*connection)->send(UUID::random(), "hi", stop.get_token()), Outcome::notWritten);
    EXPECT_FALSE(ClaudeInboxTransport::prepare(claude.path(), "tok", conversation, std::nullopt, stop.get_token()));
}

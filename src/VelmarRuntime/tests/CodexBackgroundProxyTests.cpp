// The short-lived app-server client against a Beast server on a Unix socket,
// through the proxy subcommand of a stand-in for the Codex program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CodexBackgroundProxy.h"

using VelmarCore::JSON;
using VelmarRuntime::CodexBackgroundProxy;
namespace fs = std::filesystem;

namespace {

using Failure = CodexBackgroundProxy::Failure;

// A file that does not exist reads as an empty string, so searches in a log not yet written simply
// find nothing.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// SetUp starts just the server. Each test opens its own client through proxy(), which lets it
// choose the lifetime and the address it connects to.
class CodexBackgroundProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The server writes fake-codex-received.log into its working folder, and received() looks
        // for it under the temporary home.
        posix_spawn_file_actions_addchdir_np(&actions, home.root().c_str());
        std::vector<std::string> argv = {VELMAR_FAKE_CODEX_PROGRAM, "app-server", "--listen", "unix://" + socket.string()};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        char* env[] = {nullptr};
        ASSERT_EQ(posix_spawn(&server, argv[0].c_str(), &actions, nullptr, args.data(), env), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Clients can connect once the socket exists. The wait is bounded at about 5 s and ends
        // quietly, so a server that did not come up shows in the test body.
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void TearDown() override {
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
    }

    // The lifetime spans the whole client, from its start on, not one request. A function that
    // returns a value cannot use ASSERT, so a failed start is recorded with EXPECT and given back
    // as null.
    std::unique_ptr<CodexBackgroundProxy> proxy(std::chrono::duration<double> lifetime = std::chrono::seconds(8),
                                                std::optional<std::string> url = std::nullopt) {
        auto started = CodexBackgroundProxy::start(VELMAR_FAKE_CODEX_PROGRAM, environment, url.value_or("unix://" + socket.string()),
                                                   lifetime);
        EXPECT_TRUE(started);
        return started ? std::move(*started) : nullptr;
    }
    std::string received() const { return readWhole(home.root() / "fake-codex-received.log"); }

    VelmarTesting::TemporaryHome home;
    fs::path socket = home.root() / "app.sock";
    // Both control variables are set here on purpose, so that their absence in the child's log
    // shows the client removed them.
    VelmarRuntime::Environment environment = {{"PATH", "/usr/bin:/bin"}, {"VELMARIX_CONTROL_TOKEN", std::string(64, 'f')},
                                              {"VELMARIX_CONTROL_ROOT", "/control"}};
    pid_t server = -1;
};

}  // namespace

// Runs all requests over one connection: an error answer and an answer without a result each fail
// their own request, and the connection goes on working.
TEST_F(CodexBackgroundProxyTest, RequestsGetTheirResultsInTurn) {
    auto client = proxy();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->request("initialize", {{"clientInfo", {{"name", "velmarix"}}}}), (JSON{{"method", "initialize"}}));
    // A notification and a ping before the answer are passed over.
    EXPECT_EQ(client->request("notify-first", JSON::object()), (JSON{{"method", "notify-first"}}));
    EXPECT_EQ(client->request("ping-first", JSON::object()), (JSON{{"method", "ping-first"}}));
    // An error answer from the server gives rejected, while an answer that has neither an error
    // nor a result gives malformed on the next line.
    EXPECT_EQ(client->request("fail-me", JSON::object()), std::unexpected(Failure::rejected));
    EXPECT_EQ(client->request("no-result", JSON::object()), std::unexpected(Failure::malformed));
    ASSERT_TRUE(client->write({{"method", "initialized"}}));

    std::vector<JSON> requests;
    std::istringstream lines(received());
    for (std::string line; std::getline(lines, line);)
        if (auto json = VelmarCore::parseJSON(line)) requests.push_back(*json);
    // Five requests were answered, so their lines are in the log. The notification gets no answer,
    // so it may not be there yet, and the check asks for no more than five.
    ASSERT_GE(requests.size(), 5u);
    EXPECT_EQ(requests[0], (JSON{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                 {"params", {{"clientInfo", {{"name", "velmarix"}}}}}}));
    // Ids start at 1 and rise by one per request, so entry 1 has id 2 and entry 4 has id 5. Failed
    // requests use up a number too.
    EXPECT_EQ(requests[1]["id"], 2);
    EXPECT_EQ(requests[4]["id"], 5);

    // The proxy child ran in the private temporary folder without the
    // control credential.
    const fs::path folder = VelmarPlatform::privateTemporaryDirectory().value();
    const std::string log = readWhole(folder / "fake-codex.log");
    EXPECT_NE(log.find("argv app-server proxy --sock " + socket.string() + " | token absent | root absent"), std::string::npos)
        << log;
    // The path is copied because the file is looked for again after close(), which must remove it.
    const fs::path output = client->outputPath();
    EXPECT_TRUE(fs::exists(output));
    // rfind with position 0 can match at the very start alone, so this is a prefix test.
    EXPECT_EQ(output.filename().string().rfind("velmarix-codex-delivery-", 0), 0u);
    client->close();
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(CodexBackgroundProxyTest, AnAnswerItCannotMatchRunsIntoTheDeadline) {
    // Read before the start: the deadline runs from inside it.
    const auto start = std::chrono::steady_clock::now();
    auto client = proxy(std::chrono::milliseconds(800));
    ASSERT_TRUE(client);
    // The answer carries the id as a string, which does not match the number that was sent. It is
    // passed over and the request waits until the client's lifetime ends.
    EXPECT_EQ(client->request("string-id", JSON::object()), std::unexpected(Failure::unavailable));
    // The bound lies 100 ms below the lifetime of 800 ms, enough to show that the request waited
    // for the deadline and did not fail at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    // Past the deadline a first request is not even written.
    auto late = proxy(std::chrono::milliseconds(1));
    // 20 ms is well past the lifetime of 1 ms, so the deadline is over before the request is made.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(late->request("never-sent", JSON::object()), std::unexpected(Failure::unavailable));
    EXPECT_EQ(received().find("never-sent"), std::string::npos);
}

TEST_F(CodexBackgroundProxyTest, CancellationAndAMissingServer) {
    auto client = proxy();
    std::stop_source stop;
    // The stop is requested before the call, so the failure must be the one that says nothing was
    // written. A caller may then treat the request as not sent.
    stop.request_stop();
    EXPECT_EQ(client->request("initialize", JSON::object(), stop.get_token()), std::unexpected(Failure::cancelledBeforeWrite));
    // A socket nobody listens on: the proxy child ends, the request fails.
    // Its end is seen long before the deadline would have run out.
    auto lost = proxy(std::chrono::seconds(120), "unix://" + (home.root() / "nobody.sock").string());
    // The clock starts after the proxy does, so it times the request alone. The bound of 60 s is
    // half the lifetime of 120 s, which tells a noticed exit from a deadline.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lost->request("initialize", JSON::object()), std::unexpected(Failure::unavailable));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

/*
 * These tests drive MCPHostClient through a whole call without real waiting. The client and a
 * host-side ControlMailbox share one directory and meet only through its files: heartbeat, request
 * and response. The client's pause function moves a virtual clock and then runs onPause, where a
 * test plays the host by beating, replying or cancelling. Most cases check both the answer and
 * that no request file is left behind. MCPLaunchContext's checks on token and root, and the real
 * interruptible pause, are tested without the fixture.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VelmarControl/ControlMailbox.h"
#include "VelmarMCP/MCPHostClient.h"
#include "VelmarMCP/MCPLaunchContext.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarMCP;
using VelmarControl::ControlError;
using VelmarControl::ControlMailbox;
using VelmarControl::ControlRequest;
using VelmarControl::ControlResponse;
using VelmarControl::ControlTool;
namespace fs = std::filesystem;

namespace {

// Sixty-four lowercase hex digits, the form the launch context accepts. The refused variants below
// each change the case, the length or the final character.
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// An argument of nullopt leaves the variable out altogether, which is a different case from
// setting it to an empty text.
std::optional<MCPLaunchContext> context(std::optional<std::string> tokenValue, std::optional<std::string> root) {
    std::map<std::string, std::string> environment = {{"HOME", "/home/x"}};
    if (tokenValue) environment["VELMARIX_CONTROL_TOKEN"] = *tokenValue;
    if (root) environment["VELMARIX_CONTROL_ROOT"] = *root;
    return MCPLaunchContext::make(environment);
}

// appGone and controlGone share a code and differ only in their message. The tests expect appGone
// for a missing or stale heartbeat, and controlGone for a cancelled call or one that could not be
// published.
const ControlError appGone("unavailable", "Velmarix is unavailable. Open the app and try again.");
const ControlError controlGone("unavailable", "Velmarix control is unavailable. Open the app and try again.");
const ControlError timedOut("timeout", "Velmarix did not respond in time. Check the app before retrying this operation.");

// The application's side on a virtual uptime clock that the client's pauses
// move on; `onPause` plays the host between two looks of the client.
class HostClientTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryDirectory temp;
    fs::path root = temp.path() / "Control";
    // Declared ahead of the mailboxes and the client, whose clock functions read it.
    double now = 5000;
    ControlMailbox host{root, [this] { return now; }};
    // A second mailbox on the same directory and clock, so the client can learn of the host's
    // actions only from the files.
    std::shared_ptr<ControlMailbox> mailbox = std::make_shared<ControlMailbox>(root, [this] { return now; });
    std::function<void()> onPause;
    int pauses = 0;
    std::stop_source stop;
    MCPHostClient client{MCPLaunchContext{token, root}, mailbox, [this] { return now; },
                         [this](std::stop_token, double seconds) {
                             // The clock moves before onPause runs, so a heartbeat written there
                             // carries the new time. Returning false tells the client that the
                             // wait was cancelled.
                             ++pauses;
                             now += seconds;
                             if (onPause) onPause();
                             return !stop.stop_requested();
                         }};

    // Returns an empty list when the directory does not exist, as may be the case before the first
    // heartbeat.
    std::vector<std::string> files(std::string_view prefix) {
        std::vector<std::string> out;
        if (!fs::exists(root)) return out;
        for (const auto& entry : fs::directory_iterator(root)) {
            auto name = entry.path().filename().string();
            if (name.starts_with(prefix)) out.push_back(name);
        }
        return out;
    }
    // The host's heartbeat, rewritten every 2 s of virtual uptime.
    void beat() { ASSERT_TRUE(host.heartbeat()); }
};

}  // namespace

TEST(MCPLaunchContext, NeedsAValidTokenAndAnAbsolutePlainRoot) {
    auto good = context(token, "/home/x/Control");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->token, token);
    EXPECT_EQ(good->root, fs::path("/home/x/Control"));
    // With the slash this root is 4096 characters long, the longest accepted; the refused one
    // below has 4097.
    EXPECT_TRUE(context(token, "/" + std::string(4095, 'a')));

    std::string upper = token;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // In order: uppercase digits, 63 digits, 65 digits, nothing at all, and a trailing line feed.
    for (const auto& bad : {upper, token.substr(1), token + "a", std::string(), token + "\n"})
        EXPECT_FALSE(context(bad, "/home/x/Control")) << bad;
    EXPECT_FALSE(context(std::nullopt, "/home/x/Control"));
    // In order: a relative path, an empty one, one character too many, a tab, an invisible
    // zero-width joiner and a byte that is not UTF-8.
    for (const auto& bad : {std::string("Control"), std::string(), "/" + std::string(4096, 'a'), std::string("/a\tb"),
                            std::string("/a\u200db"), std::string("/a\xff")})
        EXPECT_FALSE(context(token, bad)) << bad;
    EXPECT_FALSE(context(token, std::nullopt));
}

TEST_F(HostClientTest, WithoutAFreshHeartbeatAnswersUnavailableAtOnceWithoutAFile) {
    auto answer = client.call(ControlTool::getContext, {});
    EXPECT_EQ(answer.error, appGone);
    EXPECT_FALSE(answer.result);
    // No pause means that the client refused before waiting, and so before any host could have
    // answered.
    EXPECT_EQ(pauses, 0);
    EXPECT_TRUE(files("request-").empty());

    beat();
    // The age is exactly 8 seconds, so the limit itself already counts as stale.
    now += 8;  // eight seconds old is too old
    EXPECT_EQ(client.call(ControlTool::getContext, {}).error, appGone);
    EXPECT_TRUE(files("request-").empty());
}

TEST_F(HostClientTest, RelaysTheCallAndWithdrawsTheRequestOnceAnswered) {
    beat();
    std::optional<ControlRequest> seen;
    mode_t mode = 0;
    // Runs inside the client's pause, when the request has been published and its file can still
    // be examined. An empty list means there is nothing to answer in this round.
    onPause = [&] {
        auto pending = host.requests();
        ASSERT_TRUE(pending);
        if (pending->empty()) return;
        seen = pending->front();
        struct stat st {};
        ::stat((root / ControlMailbox::requestName(seen->id)).c_str(), &st);
        mode = st.st_mode & 07777;
        ASSERT_TRUE(host.reply(*seen, ControlResponse(seen->id, VelmarControl::JSONValue::string("done"), std::nullopt,
                                                      "rev-1")));
    };
    const VelmarControl::JSONObject args = {{"message", VelmarControl::JSONValue::string("hi")}};
    auto answer = client.call(ControlTool::sendMessage, args);
    ASSERT_TRUE(seen);
    // The answer carries the id of the request the host saw, which ties the two sides together.
    EXPECT_EQ(answer.requestID, seen->id);
    EXPECT_EQ(answer.result, VelmarControl::JSONValue::string("done"));
    EXPECT_EQ(answer.guideRevision, "rev-1");
    EXPECT_EQ(seen->authToken, token);
    EXPECT_EQ(seen->tool, ControlTool::sendMessage);
    EXPECT_EQ(seen->arguments, args);
    EXPECT_EQ(seen->producerPID, ::getpid());
    // The request expires after the same 20 seconds that the client is willing to wait.
    EXPECT_NEAR(seen->expiresAt.secondsSince(seen->createdAt), 20, 1e-6);
    // The file holds the token, so only its owner may read or write it.
    EXPECT_EQ(mode, 0600u);
    EXPECT_TRUE(files("request-").empty());
    EXPECT_TRUE(files("response-").empty());
}

TEST_F(HostClientTest, AnUnansweredCallTimesOutAfterTwentySecondsAndLeavesNoFile) {
    // Beating in every pause keeps the heartbeat fresh, which leaves the time limit as the only
    // thing that can end this call.
    onPause = [&] { beat(); };
    beat();
    auto answer = client.call(ControlTool::getTasks, {});
    EXPECT_EQ(answer.error, timedOut);
    // Each pause lasts one poll interval, so the number of pauses gives the virtual time waited.
    EXPECT_NEAR(pauses * MCPHostClient::pollInterval, 20, 0.06);
    EXPECT_TRUE(files("request-").empty());
}

TEST_F(HostClientTest, AHeartbeatThatStopsEndsTheWaitWithinEightSeconds) {
    beat();
    // Without an onPause nobody renews the heartbeat, and it ages with every pause of the client.
    const double last = now;
    auto answer = client.call(ControlTool::getTasks, {});
    EXPECT_EQ(answer.error, appGone);
    EXPECT_GE(now - last, 8 - 1e-9);
    // Staleness is noticed only at the next look, so the wait may run one poll interval past 8
    // seconds. The 1e-9 absorbs rounding from the repeated additions.
    EXPECT_LE(now - last, 8 + MCPHostClient::pollInterval + 1e-9);
    EXPECT_TRUE(files("request-").empty());
}

TEST_F(HostClientTest, AResponseForAnotherRequestOrAnInvalidOneIsNotTaken) {
    beat();
    std::optional<ControlRequest> request;
    int step = 0;
    onPause = [&] {
        beat();
        // The request is picked up in the first pause and kept, because the later steps need its
        // id.
        if (!request) {
            auto pending = host.requests();
            ASSERT_TRUE(pending);
            ASSERT_EQ(pending->size(), 1u);
            request = pending->front();
        }
        const auto name = ControlMailbox::responseName(request->id);
        // Writes the file directly under the name the client looks for, so that responses which do
        // not fit the request can be planted too.
        const auto plant = [&](const ControlResponse& r) { ASSERT_TRUE(host.files().write(r, name, 65536, false)); };
        ++step;
        if (step == 1) plant(ControlResponse(VelmarCore::UUID::random(), VelmarControl::JSONValue::null(), std::nullopt,
                                             std::nullopt));  // names another request
        if (step == 2) plant(ControlResponse(request->id, VelmarControl::JSONValue::string("r"), ControlError("denied", "no"),
                                             std::nullopt));  // both a result and an error
        // The first response that names this request and carries an error alone, so it is the one
        // the client must accept.
        if (step == 3) plant(ControlResponse(request->id, std::nullopt, ControlError("denied", "no"), std::nullopt));
    };
    auto answer = client.call(ControlTool::sendMessage, {{"message", VelmarControl::JSONValue::string("x")}});
    EXPECT_EQ(answer.error, ControlError("denied", "no"));
    // Had the client taken either of the first two responses, it would have stopped at a lower
    // step.
    EXPECT_EQ(step, 3);
    EXPECT_TRUE(files("request-").empty());
    EXPECT_TRUE(files("response-").empty());
}

TEST_F(HostClientTest, CancellationWithdrawsTheRequestBeforeTheNextLook) {
    beat();
    onPause = [&] {
        beat();
        // The stop is requested during the third pause, which then returns false, so the client
        // should not begin a fourth.
        if (pauses == 3) stop.request_stop();
    };
    auto answer = client.call(ControlTool::getTasks, {}, stop.get_token());
    EXPECT_EQ(answer.error, controlGone);
    EXPECT_EQ(pauses, 3);
    EXPECT_TRUE(files("request-").empty());
}

TEST_F(HostClientTest, AFailedPublishWithdrawsAndAnswersControlUnavailable) {
    // With a fresh heartbeat the client gets past that check, so the refusal must come from
    // publishing into the full directory.
    beat();
    // The mailbox is full.
    for (int i = 0; i < 256; ++i) std::ofstream(root / ("request-junk-" + std::to_string(i)));
    auto answer = client.call(ControlTool::getTasks, {});
    EXPECT_EQ(answer.error, controlGone);
    // Still exactly the 256 junk files: the client left none of its own and removed none of the
    // others.
    EXPECT_EQ(files("request-").size(), 256u);
}

TEST(MCPHostClientPause, RealPauseEndsPromptlyOnCancellation) {
    // An hour's pause: only the cancellation can end it within the test's life.
    std::stop_source stop;
    // Starts as true, so the final check passes only if the pause really returned false.
    bool completed = true;
    std::thread waiter([&] { completed = MCPHostClient::interruptiblePause(stop.get_token(), 3600); });
    // The stop may come before the thread has begun to wait or after; the pause has to end in both
    // cases.
    stop.request_stop();
    waiter.join();
    EXPECT_FALSE(completed);
    // Nobody requests a stop on this token, so the pause runs its full millisecond and reports
    // true.
    EXPECT_TRUE(MCPHostClient::interruptiblePause(std::stop_source().get_token(), 0.001));
}

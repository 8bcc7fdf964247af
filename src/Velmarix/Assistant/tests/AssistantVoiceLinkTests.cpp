/*
 * Runs the client end of a voice link against a real transport for the bridge's end, over a socket
 * under a temporary home. Time belongs to a manual executor, so the link's work runs when a test
 * calls runPending or advance, and heartbeats can be counted exactly. The tests send levels from
 * the bridge end, collect what the client sent through kinds(), and check the audio object's state
 * and change notifications.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "VelmarCore/AssistantVoiceTransport.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Assistant/AssistantVoiceLink.h"

namespace {

namespace fs = std::filesystem;
using VelmarCore::AssistantLaunchInfo;
using VelmarCore::AssistantVoicePacket;
using VelmarCore::AssistantVoiceTransport;
using VelmarCore::UUID;
using Velmarix::AssistantVoiceAudio;

// The bridge's end of a launch's voice link, in a private socket folder.
struct VoiceLinkTest : ::testing::Test {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    std::shared_ptr<AssistantVoiceAudio> audio = AssistantVoiceAudio::make(main);
    AssistantLaunchInfo info;
    std::unique_ptr<AssistantVoiceTransport> bridge;
    std::vector<std::string> seen;
    VelmarPlatform::Connection connection;

    void SetUp() override {
        const fs::path sockets = home.tmp() / "s";
        fs::create_directories(sockets);
        fs::permissions(sockets, fs::perms::owner_all, fs::perm_options::replace);
        info = {UUID::random(), UUID::random(), UUID::random(), "codex", (home.root() / "launch").string(),
                "unix://" + (sockets / "codex.sock").string()};
        bridge = AssistantVoiceTransport::open(info, false).value();
        connection = audio->changed.connect([this](std::string_view n) { seen.emplace_back(n); });
    }
    // Takes what has arrived since the last call, so calling it and ignoring the result clears the
    // queue before a count.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& p : bridge->receive()) out.push_back(p.kind);
        return out;
    }
    // An empty value sends a level packet without a number, which the link shows as 0.
    void level(std::optional<double> value) { bridge->send(AssistantVoicePacket{info.launchID, "input-level", value}); }
};

TEST_F(VoiceLinkTest, ActivatesOnceThenBeatsAndShowsLevels) {
    int failures = 0;
    ASSERT_TRUE(audio->start(info, [&](const std::string&) { ++failures; }));
    ASSERT_TRUE(audio->start(info, [&](const std::string&) { ++failures; }));  // already connected
    EXPECT_TRUE(audio->connected());
    main.runPending();
    // One activate though start was called twice: the second call returned true without activating
    // again.
    EXPECT_THAT(kinds(), ::testing::ElementsAre("activate", "heartbeat"));
    main.advance(0.1);
    main.advance(0.1);
    EXPECT_THAT(kinds(), ::testing::ElementsAre("heartbeat", "heartbeat"));

    struct Case {
        std::optional<double> sent;
        double shown;
    } cases[] = {{0.4, 0.4}, {std::nullopt, 0}, {1, 1}, {0, 0}};
    for (const auto& c : cases) {
        level(c.sent);
        main.advance(0.1);
        EXPECT_DOUBLE_EQ(audio->inputLevel(), c.shown);
    }
    // The last of several wins; a packet of another kind changes nothing.
    level(0.2);
    level(0.7);
    bridge->send(AssistantVoicePacket{info.launchID, "heartbeat", std::nullopt});
    // All three packets are read in this one step: 0.2, then 0.7, then a heartbeat that leaves 0.7
    // standing.
    main.advance(0.1);
    EXPECT_DOUBLE_EQ(audio->inputLevel(), 0.7);

    // Muting zeroes the level at once, and a level that arrives while muted does not show.
    audio->setMuted(true);
    EXPECT_EQ(audio->inputLevel(), 0);
    level(0.9);
    main.advance(0.1);
    EXPECT_EQ(audio->inputLevel(), 0);
    audio->setMuted(false);
    level(0.3);
    main.advance(0.1);
    EXPECT_DOUBLE_EQ(audio->inputLevel(), 0.3);
    EXPECT_EQ(failures, 0);
}

TEST_F(VoiceLinkTest, StopResetsAndTellsOnlyOfChanges) {
    audio->stop();
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(audio->start(info, {}));
    main.runPending();
    audio->setMuted(true);
    audio->setMuted(true);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "muted"), 1);
    audio->stop();
    EXPECT_FALSE(audio->connected());
    EXPECT_FALSE(audio->muted());
    EXPECT_EQ(audio->inputLevel(), 0);
    // Clears the packets from before the stop, so that the full second below would reveal a pump
    // still running.
    kinds();
    main.advance(1);
    EXPECT_TRUE(kinds().empty());  // the pump has ended
    // The client's socket file went with the link.
    EXPECT_FALSE(fs::exists(info.endpoint->substr(7) + ".vui"));

    // Stop and start in one turn: one pump.
    ASSERT_TRUE(audio->start(info, {}));
    // If the first start's queued turn survived this stop, two pumps would run and the 0.1 s step
    // below would yield two heartbeats.
    audio->stop();
    ASSERT_TRUE(audio->start(info, {}));
    main.runPending();
    kinds();
    main.advance(0.1);
    EXPECT_THAT(kinds(), ::testing::ElementsAre("heartbeat"));
}

TEST_F(VoiceLinkTest, AMissingBridgeEndEndsTheLinkOnce) {
    std::vector<bool> connectedInHandler;
    std::vector<std::string> texts;
    ASSERT_TRUE(audio->start(info, [&](const std::string& text) {
        // Recorded inside the handler, because the link must already read as disconnected when its
        // owner hears of the end.
        connectedInHandler.push_back(audio->connected());
        texts.push_back(text);
    }));
    main.runPending();
    bridge.reset();  // closes and removes the bridge's socket
    main.advance(0.1);
    // A further second, in which a pump left running could report the same end again.
    main.advance(1);
    EXPECT_THAT(texts, ::testing::ElementsAre("The voice connection ended. Start voice again to reconnect."));
    EXPECT_THAT(connectedInHandler, ::testing::ElementsAre(false));
}

TEST_F(VoiceLinkTest, NoEndpointFailsWithoutChange) {
    auto plain = info;
    plain.endpoint.reset();
    EXPECT_FALSE(audio->start(plain, {}));
    EXPECT_FALSE(audio->connected());
    EXPECT_TRUE(seen.empty());
    // The failure is the return value alone: no turn is queued that could report it later.
    EXPECT_EQ(main.pendingCount(), 0u);
}

}  // namespace

// Voice on the Codex road: the real bridge, the fake app-server's realtime
// session, a fake voice package beside the Codex program and the
// application's end of the voice datagrams.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "AssistantLaunchFixture.h"
#include "VelmarCore/AssistantVoiceTransport.h"

using namespace AssistantBridgeTesting;
using VelmarQuestionBridgeTesting::readWhole;

namespace {

// Resolved from the test's source folder, so the working directory does not matter.
const fs::path fakeVoiceHost =
    fs::path(VELMAR_TEST_SOURCE_DIR) / "../../VelmarRuntime/tests/fixtures/fake-voice-host.cjs";
// The same text serves as the receipt of a failed start and as an error event, depending on when
// the session fails.
const std::string failureText =
    "Codex voice could not connect or open its audio devices. Check microphone permission and the installed Codex voice "
    "runtime, then retry.";

// A voice package in the Codex program's own folder.
void installVoice(const fs::path& root, const JSON& script = JSON::object()) {
    // Permissions are set explicitly with `replace`, so the umask has no say: 0755 for the
    // folders, 0750 for the host. They matter, because the bridge refuses a package whose bin
    // folder others may write.
    const fs::path voice = root / "codex-resources/voice";
    fs::create_directories(voice / "bin");
    for (const auto& folder : {root / "codex-resources", voice, voice / "bin"})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
    // The bridge must hand this buildCommit to the host in its "hello"; the key "other" is there
    // as one it has no use for.
    std::ofstream(voice / "manifest.json") << R"({"buildCommit":"abc123","other":1})";
    fs::copy_file(fakeVoiceHost, voice / "bin/codex-voice-host", fs::copy_options::overwrite_existing);
    fs::permissions(voice / "bin/codex-voice-host", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    // Tells the fake host how to misbehave or delay; an empty object asks for nothing special.
    std::ofstream(root / "fake-voice.json") << script.dump();
}

// Reads what is there now and does not wait, so callers either poll or read after the event that
// settles the log. Lines that are not JSON objects are skipped.
std::vector<JSON> logged(const fs::path& file) {
    std::vector<JSON> out;
    std::istringstream lines(readWhole(file));
    for (std::string line; std::getline(lines, line);)
        if (auto json = VelmarCore::parseJSON(line); json && json->is_object()) out.push_back(*json);
    return out;
}

// Plays the application's side of a session. It keeps a reference to the launch, which must
// outlive it. If the transport cannot be opened, `client` stays null, and sending or receiving
// does nothing.
class VoiceSession {
public:
    explicit VoiceSession(AssistantLaunch& launch) : launch_(launch) {
        auto opened = VelmarCore::AssistantVoiceTransport::open(launch.info, true);
        if (opened) client = std::move(*opened);
    }

    // The next "voice" event with `text` after `from`, the application
    // beating its heart meanwhile.
    bool waitForVoice(const std::string& text, std::size_t from) {
        for (int i = 0; i < 500; ++i) {
            heartbeat();
            const auto& all = launch_.journal->events();
            for (std::size_t k = from; k < all.size(); ++k)
                if (all[k].kind == "voice" && all[k].text == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Also empties the socket of waiting packets. A level packet without a level is noted as -1,
    // so it shows up in a test instead of vanishing.
    void heartbeat() {
        send("heartbeat");
        if (client)
            for (const auto& packet : client->receive())
                if (packet.kind == "input-level") levels.push_back(packet.level.value_or(-1));
    }
    void activate() { send("activate"); }

    std::unique_ptr<VelmarCore::AssistantVoiceTransport> client;
    std::vector<double> levels;
    // Read just before the last datagram that left: the bridge heard it no earlier.
    std::chrono::steady_clock::time_point lastSent;

private:
    void send(const std::string& kind) {
        // A send that fails leaves lastSent alone, since the bridge heard nothing then.
        const auto sending = std::chrono::steady_clock::now();
        if (client && client->send({launch_.info.launchID, kind, std::nullopt})) lastSent = sending;
    }

    AssistantLaunch& launch_;
};

}  // namespace

TEST(CodexVoice, ASessionStartsConnectsListensMutesAndStops) {
    AssistantLaunch launch(false, "codex");
    installVoice(launch.root);
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));
    VoiceSession voice(launch);
    ASSERT_TRUE(voice.client);

    // Subcommands are case-sensitive, as the capital in "Start" shows, and muting needs a running
    // session. Both are refused through the receipt, and the bridge stays usable.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"/voice Start", "Use /voice, /voice stop, /voice mute or /voice settings."},
        {"/voice mute", "Start voice before muting the microphone."},
    };
    for (const auto& [text, answer] : refusals) {
        auto receipt = journal.receiptOf(launch.say(text));
        ASSERT_TRUE(receipt) << text;
        EXPECT_EQ(receipt->success, false);
        EXPECT_EQ(receipt->text, answer);
    }

    std::size_t from = journal.size();
    // The word after "start" picks the voice, and what follows it is dropped; "cedar" is looked
    // for again in the realtime request at the end.
    const UUID start = launch.say("/voice start cedar ignored");
    ASSERT_TRUE(voice.waitForVoice("starting", from));
    ASSERT_TRUE(voice.waitForVoice("connected", from)) << readWhole(fs::path(launch.info.directory) / "events.jsonl");
    auto started = journal.receiptOf(start, from);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->success, true);
    // A second start while active is refused; a new conversation too.
    auto again = journal.receiptOf(launch.say("/voice start"), from);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, "Voice is already starting or active.");
    auto clear = journal.receiptOf(launch.say("/clear"), from);
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->text, "Stop voice before starting a new conversation.");

    // Being connected is not yet listening: the microphone opens to the session when the
    // application says "activate".
    voice.activate();
    ASSERT_TRUE(voice.waitForVoice("listening", from));
    // Levels arrive as datagrams, not in the journal, so this loop keeps beating and draining for
    // about four seconds at most.
    for (int i = 0; i < 200 && voice.levels.empty(); ++i) {
        voice.heartbeat();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(voice.levels.empty());
    // The expected value is 16385 / 32768, a little over 0.5; the narrow tolerance rules out a
    // rounded level.
    EXPECT_NEAR(voice.levels.front(), 3277.0 * 5 / 32768, 1e-9);

    // The mark moves before each toggle, because "listening" is already in the journal and would
    // satisfy the second wait at once. The same command mutes and then unmutes.
    from = journal.size();
    auto muted = launch.say("/voice mute");
    ASSERT_TRUE(voice.waitForVoice("muted", from));
    EXPECT_EQ(journal.receiptOf(muted, from)->success, true);
    from = journal.size();
    launch.say("/voice mute");
    ASSERT_TRUE(voice.waitForVoice("listening", from));

    from = journal.size();
    const UUID settings = launch.say("/voice settings");
    ASSERT_TRUE(journal.receiptOf(settings, from));
    // The answer is a message that bears the command's own ID, which ties it to this request.
    auto notice = journal.waitFor([&](const AssistantEvent& e) { return e.messageID == settings.uuidString(); }, from);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text,
              "Voices: alloy, cedar\n\nStart with `/voice start <voice>`. Stop with `/voice stop`; mute with `/voice mute`.");

    from = journal.size();
    // With a session running, a bare "/voice" stops it.
    const UUID stop = launch.say("/voice");
    ASSERT_TRUE(voice.waitForVoice("stopped", from));
    auto stopped = journal.receiptOf(stop, from);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->success, true);

    std::vector<std::string> types;
    for (const auto& message : logged(launch.root / "fake-voice.log")) {
        const std::string type = message.value("type", "");
        // Leaving these out keeps the sequence below independent of how many there are and where
        // they fall.
        if (type == "inspectAudio") continue;
        types.push_back(type);
        if (type == "hello") {
            EXPECT_EQ(message["buildCommit"], "abc123");
            EXPECT_EQ(message["protocol"], 1);
        }
        if (type == "applyAnswer") {
            EXPECT_EQ(message["sdp"], "answer-sdp");
        }
    }
    // The host's whole life in order: greeting, set-up, offer, answer, devices, controls, close.
    // There are as many setAudioControls as the test makes changes to listening: activate, mute
    // and unmute.
    EXPECT_EQ(types, (std::vector<std::string>{"hello", "initializeRuntime", "startTransport", "applyAnswer", "openDevices",
                                               "setAudioControls", "setAudioControls", "setAudioControls", "close"}));
    JSON realtime;
    // Without a start request `realtime` stays null, and the comparisons below fail instead of
    // crashing.
    for (const auto& message : logged(launch.projectRoot / "fake-codex-received.log"))
        if (message.value("method", "") == "thread/realtime/start") realtime = message["params"];
    EXPECT_EQ(realtime["voice"], "cedar");
    // The offer made by the host travels to the app-server here, as its answer travelled back to
    // the host in applyAnswer.
    EXPECT_EQ(realtime["transport"], (JSON{{"type", "webrtc"}, {"sdp", "offer-sdp"}}));
    EXPECT_EQ(realtime["version"], "v3");
    EXPECT_EQ(realtime["outputModality"], "audio");
    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
}

TEST(CodexVoice, AFailingHostOrAnUntrustedPackageEndsInTheVoiceFailure) {
    struct Case {
        std::string name;
        JSON script;
        bool command;  // the failure answers the start command, else an error event
    };
    // The two cases fall on either side of the start command's receipt. A host that fails while
    // making the offer fails the command itself; one that ends at the answer does so when the
    // command is already settled, so an event has to tell the user.
    const std::vector<Case> cases = {
        {"a reply of the wrong type", {{"wrongType", "startTransport"}}, true},
        {"the host ends before the answer", {{"exitOn", "applyAnswer"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AssistantLaunch launch(false, "codex");
        installVoice(launch.root, c.script);
        launch.start();
        auto& journal = *launch.journal;
        ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));
        VoiceSession voice(launch);
        const std::size_t from = journal.size();
        const UUID start = launch.say("/voice start");
        ASSERT_TRUE(voice.waitForVoice("failed", from)) << readWhole(fs::path(launch.info.directory) / "events.jsonl");
        if (c.command) {
            auto receipt = journal.receiptOf(start, from);
            ASSERT_TRUE(receipt);
            EXPECT_EQ(receipt->success, false);
            EXPECT_EQ(receipt->text, failureText);
        } else {
            EXPECT_TRUE(journal.waitFor([&](const AssistantEvent& e) { return e.kind == "error" && e.text == failureText; }, from));
        }
        // The app-server is asked to stop its realtime session.
        bool cleanup = false;
        // The request may reach the log after the "failed" event, so it is polled for about four
        // seconds. It is expected in both cases, even where the host never made an offer.
        for (int i = 0; i < 200 && !cleanup; ++i) {
            for (const auto& message : logged(launch.projectRoot / "fake-codex-received.log"))
                cleanup = cleanup || message.value("method", "") == "thread/realtime/stop";
            if (!cleanup) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(cleanup);
        ::kill(launch.process->pid(), SIGTERM);
        EXPECT_EQ(launch.finish(), 0);
    }

    // A package others may write is no package.
    AssistantLaunch launch(false, "codex");
    installVoice(launch.root);
    // `add` keeps the other permission bits, so the write bit for others is the sole difference
    // from a package that is accepted.
    fs::permissions(launch.root / "codex-resources/voice/bin", fs::perms::others_write, fs::perm_options::add);
    launch.start();
    ASSERT_TRUE(launch.journal->waitForPhase(AssistantPhase::ready));
    auto receipt = launch.journal->receiptOf(launch.say("/voice start"));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->text, "This Codex installation has no compatible voice runtime. Update Codex using its official installer.");
    // No log means that the host was never run: the package is refused before anything in it is
    // started.
    EXPECT_FALSE(fs::exists(launch.root / "fake-voice.log"));
    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
}

TEST(CodexVoice, AStartOvertakenByAStopNeverReachesTheAppServer) {
    AssistantLaunch launch(false, "codex");
    // Holding back the offer for 1.5 s gives the stop time to arrive while the start is still
    // under way.
    installVoice(launch.root, {{"delays", {{"startTransport", 1500}}}});
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));
    VoiceSession voice(launch);
    const std::size_t from = journal.size();
    const UUID start = launch.say("/voice start");
    // Makes sure that the start has begun; a stop sent earlier would not meet a session in the
    // making.
    ASSERT_TRUE(voice.waitForVoice("starting", from));
    const UUID stop = launch.say("/voice stop");
    ASSERT_TRUE(voice.waitForVoice("stopped", from));
    // The closing host fails the offer still being made: the start command
    // gets the voice failure, the stop its acknowledgement.
    auto started = journal.receiptOf(start, from);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->success, false);
    EXPECT_EQ(started->text, failureText);
    auto stopped = journal.receiptOf(stop, from);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->success, true);
    // Looked up after both commands are answered, so a start request sent on the way to those
    // receipts would be in the log.
    for (const auto& message : logged(launch.projectRoot / "fake-codex-received.log"))
        EXPECT_NE(message.value("method", ""), "thread/realtime/start");
    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
}

TEST(CodexVoice, AnApplicationThatFallsSilentEndsTheSession) {
    AssistantLaunch launch(false, "codex");
    installVoice(launch.root);
    launch.start();
    auto& journal = *launch.journal;
    ASSERT_TRUE(journal.waitForPhase(AssistantPhase::ready));
    VoiceSession voice(launch);
    std::size_t from = journal.size();
    launch.say("/voice start");
    ASSERT_TRUE(voice.waitForVoice("connected", from));
    voice.activate();
    ASSERT_TRUE(voice.waitForVoice("listening", from));
    // No datagram for more than 8 s.
    from = journal.size();
    // Copied now, and from here on waitForVoice must not be used, since it would send heartbeats
    // and keep the session alive.
    const auto silent = voice.lastSent;
    bool stopped = false;
    // At least 15 s of polling, well beyond the 8 s of silence that the bridge allows.
    for (int i = 0; i < 750 && !stopped; ++i) {
        for (std::size_t k = from; k < journal.events().size(); ++k)
            stopped = stopped || (journal.events()[k].kind == "voice" && journal.events()[k].text == "stopped");
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(stopped);
    // Shows that the session was not cut off early. The silence is measured from before the last
    // send, and 7 s instead of 8 leaves some slack for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - silent, std::chrono::seconds(7));
    bool cleanup = false;
    for (int i = 0; i < 200 && !cleanup; ++i) {
        for (const auto& message : logged(launch.projectRoot / "fake-codex-received.log"))
            cleanup = cleanup || message.value("method", "") == "thread/realtime/stop";
        if (!cleanup) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(cleanup);
    ::kill(launch.process->pid(), SIGTERM);
    EXPECT_EQ(launch.finish(), 0);
    // Read after the bridge has ended, so the log is complete. "close" as the last message shows
    // that the host was told to end and got nothing afterwards.
    const auto messages = logged(launch.root / "fake-voice.log");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().value("type", ""), "close");
}

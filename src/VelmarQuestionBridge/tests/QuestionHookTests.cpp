/*
 * Runs the real bridge as a child process with a hook's JSON as input, while the test plays the
 * application through a QuestionMailbox in the same temporary home. Where a question is to be
 * asked, a fresh heartbeat must be in place before the bridge starts; the test then takes the
 * request from the mailbox and replies, or stays silent. The checks are made from outside, on exit
 * status, output, time taken, input consumed and files left behind. Apart from the assistant mode,
 * each run must end with status 0, even when its input or arguments are refused.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "BridgeProcess.h"
#include "VelmarQuestionBridge/QuestionBridge.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarQuestions/ClaudeQuestionInput.h"
#include "VelmarQuestions/QuestionMailbox.h"

using namespace VelmarQuestionBridgeTesting;
using namespace VelmarQuestions;
using VelmarCore::JSON;
using VelmarCore::UUID;

namespace {

// A released hook ends at once; one that waits for its answer would take the
// whole reply wait. Half of it tells them apart however busy the machine.
constexpr auto releasedBound = VelmarQuestionBridge::QuestionBridge::replyWait / 2;

// Two questions share three options, the first for a single choice and the second for several, so
// one reply covers both forms. The second has no header, which must not keep it from being asked.
JSON hookInput(const std::string& toolUse = "toolu_01") {
    JSON options = JSON::array({{{"label", "Red"}}, {{"label", "Green"}}, {{"label", "Blue"}}});
    return {{"session_id", "0d5c9a3e-claude"},
            {"transcript_path", "/tmp/x.jsonl"},
            {"cwd", "/tmp"},
            {"hook_event_name", "PreToolUse"},
            {"tool_name", "AskUserQuestion"},
            {"tool_use_id", toolUse},
            {"tool_input",
             {{"questions", JSON::array({{{"question", "Which colour?"}, {"header", "Colour"}, {"options", options},
                                          {"multiSelect", false}},
                                         {{"question", "Which extras?"}, {"options", options}, {"multiSelect", true}}})}}}};
}

// The application's side of the mailbox, on the real folder and clock.
class QuestionHook : public ::testing::Test {
protected:
    // Members are built in this order, so the home is in place before the mailbox, which is given
    // no path, and it is destroyed after it.
    VelmarTesting::TemporaryHome home;
    QuestionMailbox app;
    UUID agent = UUID::random();
    int runs = 0;

    // The environment the launcher gives a Claude Code session's hooks.
    std::map<std::string, std::string> environment() const {
        // The child gets the same home folders as this process, so that the bridge and app meet in
        // one mailbox.
        return {{"HOME", home.home().string()},
                {"XDG_DATA_HOME", home.dataHome().string()},
                {"XDG_CONFIG_HOME", home.configHome().string()},
                {"TMPDIR", home.tmp().string()},
                {"PATH", "/usr/bin:/bin"},
                {"VELMARIX_AGENT_ID", agent.uuidString()},
                {"VELMARIX_QUESTION_BRIDGE", program.string()},
                {"VELMARIX_SESSION_BRIDGE", program.string()}};
    }

    // Returns while the bridge is still running, so the test can answer it. The counter gives each
    // run its own folder (run1, run2, ...), which keeps their files apart.
    std::unique_ptr<BridgeProcess> start(std::vector<std::string> arguments, const std::string& input) {
        return std::make_unique<BridgeProcess>(home.root() / ("run" + std::to_string(++runs)), std::move(arguments),
                                               environment(), input);
    }

    BridgeRun run(std::vector<std::string> arguments, const std::string& input) {
        // The temporary pointer lives until the end of this statement, so the process object
        // outlasts the wait. Nobody answers meanwhile, so this suits only runs that end by
        // themselves.
        return start(std::move(arguments), input)->wait();
    }

    // Beats in each round so that the bridge does not give up while the test looks for its
    // request. Tries 1000 times, 10 ms apart, and returns nullopt if the bridge ends first or the
    // time runs out.
    std::optional<QuestionRequest> waitForRequest(BridgeProcess& process) {
        for (int i = 0; i < 1000; ++i) {
            (void)app.heartbeat();
            auto listed = app.requests();
            if (listed && !listed->empty()) return listed->front();
            if (!process.running()) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    std::vector<std::string> mailboxFiles() const {
        std::vector<std::string> names;
        // With an error code, a missing folder gives an empty list instead of an exception. The
        // heartbeat belongs to the application, so an empty list means the bridge left nothing of
        // its own.
        std::error_code error;
        for (const auto& e : std::filesystem::directory_iterator(app.root(), error))
            if (e.path().filename() != "heartbeat.json") names.push_back(e.path().filename().string());
        return names;
    }

    // A beat written by "the application" `age` seconds ago on the uptime clock.
    void beatAged(double age) {
        // Only the number inside is old: at uptime 100 an age of 8.5 writes 91.5, while the file
        // itself is new. A failed assertion here leaves only this helper, not the calling test.
        ASSERT_TRUE(app.heartbeat());
        ASSERT_TRUE(VelmarPlatform::writeFileAtomically(app.root() / "heartbeat.json",
                                                        VelmarCore::encodeJSON(VelmarPlatform::uptimeSeconds() - age),
                                                        {.mode = 0600}));
    }
};

}  // namespace

TEST_F(QuestionHook, AnAnsweredQuestionPrintsExactlyTheHookAnswer) {
    ASSERT_TRUE(app.heartbeat());
    // Kept as text because the expected output is computed from the same input the bridge reads.
    const std::string input = VelmarCore::encodeJSON(hookInput());
    // The agent is given in lower case here and as uuidString() in the other tests; both must name
    // the same agent.
    auto process = start({agent.lowercaseString()}, input);
    auto request = waitForRequest(*process);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->agentID, agent);
    EXPECT_EQ(request->toolUseID, "toolu_01");
    ASSERT_TRUE(app.reply(*request, Answers{{1}, {0, 2}}));
    auto result = process->wait();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error, "");
    // This value comes from the library's own formatter, so the literal checks further down are
    // needed to catch a mistake the bridge would share with it. Index 1 is Green, and indexes 0
    // and 2 become "Red, Blue".
    auto expected = ClaudeQuestionInput::output(input, *request, {request->id, Answers{{1}, {0, 2}}}).value();
    ASSERT_TRUE(expected);
    EXPECT_EQ(result.output, *expected);  // no newline added
    auto printed = VelmarCore::parseJSON(result.output).value();
    EXPECT_EQ(printed["hookSpecificOutput"]["permissionDecision"], "allow");
    EXPECT_EQ(printed["hookSpecificOutput"]["updatedInput"]["answers"],
              (JSON{{"Which colour?", "Green"}, {"Which extras?", "Red, Blue"}}));
    EXPECT_TRUE(mailboxFiles().empty());
}

TEST_F(QuestionHook, ADismissalPrintsNothingAndLeavesNothing) {
    ASSERT_TRUE(app.heartbeat());
    auto process = start({agent.uuidString()}, VelmarCore::encodeJSON(hookInput()));
    auto request = waitForRequest(*process);
    ASSERT_TRUE(request);
    // A reply without answers is a dismissal: the bridge still ends with status 0, but prints no
    // permission decision.
    ASSERT_TRUE(app.reply(*request, std::nullopt));
    auto result = process->wait();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(mailboxFiles().empty());
}

TEST_F(QuestionHook, WithoutTheApplicationItEndsAtOnceWithItsInputUnread) {
    const std::string input = VelmarCore::encodeJSON(hookInput());
    auto none = run({agent.uuidString()}, input);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.output, "");
    // Nothing consumed shows that the heartbeat is checked before standard input is read.
    EXPECT_EQ(none.inputConsumed, 0);
    // Just past the limit of about eight seconds; the test with a beat aged 7.0 covers the near
    // side.
    beatAged(8.5);
    auto stale = run({agent.uuidString()}, input);
    EXPECT_EQ(stale.status, 0);
    EXPECT_EQ(stale.output, "");
    EXPECT_EQ(stale.inputConsumed, 0);
    EXPECT_LT(stale.elapsed, releasedBound);
    EXPECT_TRUE(mailboxFiles().empty());
}

TEST_F(QuestionHook, BadOrOverlongInputIsIgnored) {
    ASSERT_TRUE(app.heartbeat());
    std::string padded = VelmarCore::encodeJSON(hookInput());
    // One byte over the limit. Trailing spaces keep the JSON valid, so only its length can be the
    // reason for refusing it.
    padded.append(65537 - padded.size(), ' ');
    JSON answered = hookInput();
    // A question that already carries answers, even an empty object, must not be asked again.
    answered["tool_input"]["answers"] = JSON::object();
    JSON other = hookInput();
    other["tool_name"] = "Bash";
    for (const std::string& input : {std::string("not json"), std::string(), VelmarCore::encodeJSON(answered),
                                     VelmarCore::encodeJSON(other), padded, padded + std::string(100000, ' ')}) {
        auto result = run({agent.uuidString()}, input);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_LT(result.elapsed, releasedBound);
        EXPECT_TRUE(mailboxFiles().empty()) << input.size();
    }
}

TEST_F(QuestionHook, InputOfExactly65536BytesIsAsked) {
    ASSERT_TRUE(app.heartbeat());
    std::string padded = VelmarCore::encodeJSON(hookInput());
    // The largest accepted size, one byte less than the refused one above. The plain input must
    // stay shorter than this, because the unsigned subtraction would wrap around.
    padded.append(65536 - padded.size(), ' ');
    auto process = start({agent.uuidString()}, padded);
    auto request = waitForRequest(*process);
    ASSERT_TRUE(request);
    ASSERT_TRUE(app.reply(*request, Answers{{0}, {1}}));
    auto result = process->wait();
    EXPECT_NE(result.output.find("\"Which colour?\":\"Red\""), std::string::npos) << result.output;
}

TEST_F(QuestionHook, ArgumentsOtherThanOneAgentDoNothing) {
    // The heartbeat is fresh and the input valid, so the arguments alone can make the bridge stop,
    // and they must do so before it reads anything.
    ASSERT_TRUE(app.heartbeat());
    const std::string input = VelmarCore::encodeJSON(hookInput());
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"--record-session"}, {"not-a-uuid"}, {agent.uuidString(), "extra"},
             {agent.uuidString(), "extra", "more"}, {"--record-session", "nope"}, {"--unknown", agent.uuidString()}}) {
        auto result = run(arguments, input);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.inputConsumed, 0) << arguments.size();
    }
    EXPECT_TRUE(mailboxFiles().empty());
}

TEST_F(QuestionHook, AnApplicationThatStopsBeatingReleasesTheHook) {
    beatAged(7.0);  // fresh for about one more second, and never renewed
    auto process = start({agent.uuidString()}, VelmarCore::encodeJSON(hookInput()));
    std::optional<QuestionRequest> request;
    // waitForRequest would renew the heartbeat and keep the hook waiting, so this loop only lists.
    // It polls every 5 ms because the request is withdrawn once the beat goes stale.
    for (int i = 0; i < 500 && !request; ++i) {
        auto listed = app.requests();
        if (listed && !listed->empty()) request = listed->front();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(request);
    auto result = process->wait();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    // Shows that the stale heartbeat ended the wait, not the full reply time.
    EXPECT_LT(result.elapsed, releasedBound);
    EXPECT_TRUE(mailboxFiles().empty());
}

TEST_F(QuestionHook, TheAssistantBridgeModeRefusesAMissingConfiguration) {
    auto result = run({"--assistant-bridge", "launch/assistant.json"}, "");
    // Unlike the hook modes, which end with 0 when they refuse something, this mode reports the
    // missing file through its status and still prints nothing.
    EXPECT_EQ(result.status, 65);
    EXPECT_EQ(result.output, "");
}

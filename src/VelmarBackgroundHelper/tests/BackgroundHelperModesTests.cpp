// The short helper modes, run as the built program the way hooks and
// plug-ins run them: one mode argument, the launch's environment, the hook's
// standard input, one JSON line out.
#include "HelperTestSupport.h"
#include "VelmarBackgroundHelper/BackgroundHelper.h"

using namespace HelperTesting;

namespace {

class HelperModesTest : public ControlFixture {
protected:
    ControlCredential launch = issue("gemini");

    Ran helper(const std::string& mode, const std::string& input = "") {
        return runProgram(VELMAR_BACKGROUND_HELPER_PROGRAM, {mode}, environmentFor(launch), input);
    }
    void offer(const std::vector<ControlBackgroundEvent>& events) {
        ASSERT_TRUE(mailbox.publish(launch.caller, events, Date::now()));
    }
    static std::string receiptInput(const std::vector<UUID>& ids, bool lower = false) {
        JSON list = JSON::array();
        for (const auto& id : ids) list.push_back(lower ? id.lowercaseString() : id.uuidString());
        return JSON{{"eventIDs", list}}.dump();
    }
};

}  // namespace

TEST_F(HelperModesTest, PollReceiptThenAnEmptyPoll) {
    ControlBackgroundEvent bare = event("task_assigned");
    ControlBackgroundEvent full(UUID::random(), "worker_message", UUID::random(), UUID::random(), Date{700000000.5},
                                UUID::random(), Date{699999000}, Date{700000001});
    offer({bare, full});
    const Ran polled = helper("--background-poll");
    EXPECT_EQ(polled.status, 0);
    EXPECT_TRUE(polled.err.empty());
    ASSERT_EQ(lines(polled.out).size(), 1u) << polled.out;
    const JSON document = *VelmarCore::parseJSON(lines(polled.out)[0]);
    EXPECT_EQ(polled.out, document.dump() + "\n") << "compact, keys sorted";
    EXPECT_EQ(document.at("version"), 1);
    ASSERT_EQ(document.at("events").size(), 2u);
    const JSON& first = document["events"][0];
    EXPECT_EQ(first.at("id"), bare.id.uuidString());
    EXPECT_EQ(first.at("taskID"), bare.taskID->uuidString());
    for (const char* absent : {"messageID", "replyToMessageID", "sourceCreatedAt", "forwardedAt"})
        EXPECT_FALSE(first.contains(absent)) << absent;
    const JSON& second = document["events"][1];
    EXPECT_EQ(second.at("createdAt"), "2023-03-08T20:26:40.500Z");
    EXPECT_EQ(second.at("prompt"), full.prompt);
    EXPECT_EQ(second.at("replyToMessageID"), full.replyToMessageID->uuidString());
    EXPECT_EQ(second.at("forwardedAt"), "2023-03-08T20:26:41.000Z");

    offer({bare, full});
    const Ran accepted = helper("--background-receipt", receiptInput({bare.id, full.id}, /*lower=*/true));
    EXPECT_EQ(accepted.out, "{\"accepted\":true}\n");
    EXPECT_EQ(accepted.status, 0);

    offer({bare, full});
    EXPECT_EQ(helper("--background-poll").out, "{\"events\":[],\"version\":1}\n");
}

TEST_F(HelperModesTest, PollWhileTheApplicationIsAwayIsEmpty) {
    offer({event()});
    fs::remove(root / "heartbeat.json");
    const Ran polled = helper("--background-poll");
    EXPECT_EQ(polled.status, 0);
    EXPECT_EQ(polled.out, "{\"events\":[],\"version\":1}\n");
}

TEST_F(HelperModesTest, ReceiptRequestsOutsideTheirShapeAreAnsweredFalse) {
    const auto e = event();
    std::vector<UUID> hundred(100, e.id);
    const std::string pad = std::string(16384 - receiptInput({e.id}).size(), ' ');
    struct Case {
        const char* what;
        std::string input;
        bool accepted;
    } cases[] = {
        {"exactly 16,384 bytes", receiptInput({e.id}) + pad, true},
        {"16,385 bytes", receiptInput({e.id}) + pad + " ", false},
        {"100 identifiers reach the mailbox", receiptInput(hundred), true},
        {"101 identifiers", receiptInput(std::vector<UUID>(101, e.id)), false},
        {"an empty list", R"({"eventIDs":[]})", false},
        {"another key besides", R"({"eventIDs":[")" + e.id.uuidString() + R"("],"more":1})", false},
        {"not UUID text", R"({"eventIDs":["not-a-uuid"]})", false},
        {"a top-level array", "[\"" + e.id.uuidString() + "\"]", false},
        {"nothing at all", "", false},
        {"an identifier not on offer", receiptInput({UUID::random()}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        offer({e});
        const Ran ran = helper("--background-receipt", c.input);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, c.accepted ? "{\"accepted\":true}\n" : "{\"accepted\":false}\n");
    }
}

TEST_F(HelperModesTest, GeminiHookHandsOverThePromptsAndAcknowledgesThem) {
    EXPECT_EQ(helper("--background-gemini-hook").out, "{}\n");
    const auto a = event("task_result"), b = event("task_assigned");
    offer({a, b});
    const Ran hook = helper("--background-gemini-hook", R"({"hook_event_name":"BeforeAgent","prompt":"hi"})");
    EXPECT_EQ(hook.status, 0);
    const JSON answer = *VelmarCore::parseJSON(hook.out);
    EXPECT_EQ(answer, (JSON{{"hookSpecificOutput",
                             {{"hookEventName", "BeforeAgent"}, {"additionalContext", a.prompt + "\n\n" + b.prompt}}}}));
    EXPECT_EQ(mailbox.accepted(launch.caller).value(), (std::set<UUID>{a.id, b.id}));
    offer({a, b});
    EXPECT_EQ(helper("--background-gemini-hook").out, "{}\n");
}

TEST_F(HelperModesTest, AnArgumentThatNamesNoModeEndsWithStatusTwoAndNoOutput) {
    for (const char* argument : {"--help", "--background-Poll", ""}) {
        const Ran ran = helper(argument);
        EXPECT_EQ(ran.status, 2) << argument;
        EXPECT_TRUE(ran.out.empty()) << argument;
    }
    const Ran noToken = runProgram(VELMAR_BACKGROUND_HELPER_PROGRAM, {"--background-poll"},
                                   {{"VELMARIX_CONTROL_ROOT", root.string()}}, "");
    EXPECT_EQ(noToken.status, 2);
    EXPECT_TRUE(noToken.out.empty());
}

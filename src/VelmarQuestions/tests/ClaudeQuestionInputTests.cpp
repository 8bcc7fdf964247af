/*
 * Checks both directions of the hook conversion: an event in JSON becomes a QuestionRequest, and a
 * reply to that request becomes the hook's answer. Each test starts from the one well-formed
 * event, changes a copy, encodes it and passes the text on; output needs that same text again
 * beside the parsed request. Results have two layers: the call fails on input it cannot read, and
 * succeeds with an empty optional when the event or the reply does not apply. Tests that call
 * value() therefore assert the second case, those that do not assert the first.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "VelmarQuestions/ClaudeQuestionInput.h"

using namespace VelmarQuestions;
using VelmarCore::JSON;

namespace {

JSON hookInput() {
    // The order fixes the answer indexes: Red is 0, Green is 1, Blue is 2. Only Red has a
    // description, so both forms of an option are parsed.
    JSON options = JSON::array({{{"label", "Red"}, {"description", "warm"}}, {{"label", "Green"}}, {{"label", "Blue"}}});
    return {{"session_id", "abc"},
            {"hook_event_name", "PreToolUse"},
            {"tool_name", "AskUserQuestion"},
            {"tool_use_id", "toolu_01"},
            {"tool_input",
             {{"questions", JSON::array({{{"question", "Which colour?"}, {"header", "Colour"}, {"options", options},
                                          {"multiSelect", false}},
                                         {{"question", "Which sizes?"},
                                          {"options", options},
                                          {"multiSelect", true},
                                          {"extra", 1}}})},
              {"metadata", {{"source", "test"}}}}}};
}

// Opens only the outer layer: value() throws on a failed parse, so a test that expects an empty
// optional does not pass on an error.
std::optional<QuestionRequest> parsed(const JSON& input) {
    return ClaudeQuestionInput::parse(VelmarCore::encodeJSON(input), VelmarCore::UUID::random()).value();
}

}  // namespace

TEST(ClaudeQuestionInput, ParsesAnUnansweredQuestion) {
    const auto agent = VelmarCore::UUID::random();
    const auto before = VelmarCore::Date::now();
    auto request = ClaudeQuestionInput::parse(VelmarCore::encodeJSON(hookInput()), agent).value();
    const auto after = VelmarCore::Date::now();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->agentID, agent);
    // The parsing process is the producer; the mailbox stops listing a request once that process
    // has ended.
    EXPECT_EQ(request->producerPID, ::getpid());
    EXPECT_EQ(request->toolUseID, "toolu_01");
    ASSERT_EQ(request->questions.size(), 2u);
    EXPECT_EQ(request->questions[0].header, "Colour");
    EXPECT_EQ(request->questions[1].options[0].description, "warm");
    // On an optional this checks that the flag is absent, not that it is false.
    EXPECT_FALSE(request->retainsAnswerUntilResolved);
    // A minute from the parse, however long the parse took.
    EXPECT_GE(request->expiresAt.secondsSince(before), 60 - 1e-3);
    // If the parse takes 0.2 s, the expiry is at least 60 s after `before` and at most 60 s after
    // `after`, with 1 ms of slack on each side.
    EXPECT_LE(request->expiresAt.secondsSince(after), 60 + 1e-3);
    EXPECT_TRUE(request->isValid());
    // The same text parsed twice gives two requests with different ids.
    EXPECT_NE(parsed(hookInput())->id, request->id);
}

TEST(ClaudeQuestionInput, IgnoresWhatItCannotShow) {
    std::vector<std::pair<const char*, std::function<void(JSON&)>>> cases = {
        {"other event", [](JSON& j) { j["hook_event_name"] = "PostToolUse"; }},
        {"other tool", [](JSON& j) { j["tool_name"] = "Bash"; }},
        {"empty tool use", [](JSON& j) { j["tool_use_id"] = ""; }},
        {"no tool use", [](JSON& j) { j.erase("tool_use_id"); }},
        {"input not an object", [](JSON& j) { j["tool_input"] = JSON::array(); }},
        {"answered", [](JSON& j) { j["tool_input"]["answers"] = JSON::object(); }},
        {"answered with null", [](JSON& j) { j["tool_input"]["answers"] = nullptr; }},
        {"no questions", [](JSON& j) { j["tool_input"].erase("questions"); }},
        {"five questions", [](JSON& j) {
             // A copy, so it outlives the clearing of the array below. The texts q0 to q4 all
             // differ, which leaves the count, one above maximumQuestions, as the reason to
             // refuse.
             auto q = j["tool_input"]["questions"][0];
             j["tool_input"]["questions"] = JSON::array();
             for (int i = 0; i < 5; ++i) { q["question"] = "q" + std::to_string(i); j["tool_input"]["questions"].push_back(q); } }},
        {"same texts", [](JSON& j) { j["tool_input"]["questions"][1]["question"] = "Which colour?"; }},
        {"one option", [](JSON& j) { j["tool_input"]["questions"][0]["options"] = JSON::array({{{"label", "a"}}}); }},
        {"nine options", [](JSON& j) {
             // A reference, so the assignments change the event itself.
             auto& o = j["tool_input"]["questions"][0]["options"];
             o = JSON::array();
             for (int i = 0; i < 9; ++i) o.push_back({{"label", "o" + std::to_string(i)}}); }},
        {"label 501", [](JSON& j) { j["tool_input"]["questions"][0]["options"][0]["label"] = std::string(501, 'x'); }},
        {"array at the top", [](JSON& j) { j = JSON::array({j}); }},
    };
    // Every case changes a fresh event, so the changes never add up.
    for (auto& [name, change] : cases) {
        JSON input = hookInput();
        change(input);
        EXPECT_FALSE(parsed(input)) << name;
    }
    // Header length and selection limits are left to the mailbox.
    JSON longHeader = hookInput();
    longHeader["tool_input"]["questions"][0]["header"] = std::string(200, 'h');
    auto request = parsed(longHeader);
    ASSERT_TRUE(request);
    // A request that parse returns is thus not yet known to be valid.
    EXPECT_FALSE(request->isValid());
}

TEST(ClaudeQuestionInput, FailsOnInputThatIsNotJSONOrBadQuestions) {
    const auto agent = VelmarCore::UUID::random();
    // A bare number or string is valid JSON but still an error, while the array at the top in the
    // test above gives an empty result.
    EXPECT_FALSE(ClaudeQuestionInput::parse("not json", agent));
    EXPECT_FALSE(ClaudeQuestionInput::parse("42", agent));
    EXPECT_FALSE(ClaudeQuestionInput::parse("\"text\"", agent));
    JSON input = hookInput();
    // Questions of the wrong type are an error, whereas a missing "questions" key only gives an
    // empty result.
    input["tool_input"]["questions"] = "Which colour?";
    EXPECT_FALSE(ClaudeQuestionInput::parse(VelmarCore::encodeJSON(input), agent));
    input["tool_input"]["questions"] = JSON::array({{{"question", "no options"}}});
    EXPECT_FALSE(ClaudeQuestionInput::parse(VelmarCore::encodeJSON(input), agent));
}

TEST(ClaudeQuestionInput, InputLimitIs65536Bytes) {
    JSON input = hookInput();
    std::string text = VelmarCore::encodeJSON(input);
    // Trailing spaces keep the JSON valid and its content the same, so only the length is tested.
    text.append(65536 - text.size(), ' ');
    EXPECT_TRUE(ClaudeQuestionInput::parse(text, VelmarCore::UUID::random()).value());
    text += " ";
    EXPECT_FALSE(ClaudeQuestionInput::parse(text, VelmarCore::UUID::random()).value());
    // This text is not JSON, yet the result is empty and not an error: the length is checked
    // before anything is parsed.
    EXPECT_FALSE(ClaudeQuestionInput::parse(text + "garbage", VelmarCore::UUID::random()).value());
}

TEST(ClaudeQuestionInput, OutputNamesTheChosenLabels) {
    const std::string input = VelmarCore::encodeJSON(hookInput());
    auto request = *ClaudeQuestionInput::parse(input, VelmarCore::UUID::random()).value();
    // Index 2 is Blue and 0 is Red, so the second answer must read "Blue, Red": labels follow the
    // order of the answer, not that of the options.
    auto text = ClaudeQuestionInput::output(input, request, {request.id, Answers{{2}, {2, 0}}}).value();
    ASSERT_TRUE(text);
    EXPECT_NE(text->back(), '\n');
    const JSON answer = VelmarCore::parseJSON(*text).value();
    ASSERT_EQ(answer.size(), 1u);
    const JSON& specific = answer["hookSpecificOutput"];
    ASSERT_EQ(specific.size(), 3u);
    EXPECT_EQ(specific["hookEventName"], "PreToolUse");
    EXPECT_EQ(specific["permissionDecision"], "allow");
    // Starting from the whole tool input demands that "metadata" and the unknown "extra" key come
    // through. The request has no field for them, which is why output takes the original text too.
    JSON expected = hookInput()["tool_input"];
    // Answers are keyed by question text, which works only because parse refuses two questions
    // with the same text.
    expected["answers"] = {{"Which colour?", "Blue"}, {"Which sizes?", "Blue, Red"}};
    EXPECT_EQ(specific["updatedInput"], expected);
}

TEST(ClaudeQuestionInput, OutputIsNothingWithoutAFittingAnswer) {
    const std::string input = VelmarCore::encodeJSON(hookInput());
    auto request = *ClaudeQuestionInput::parse(input, VelmarCore::UUID::random()).value();
    EXPECT_FALSE(ClaudeQuestionInput::output(input, request, {request.id, std::nullopt}).value());
    EXPECT_FALSE(ClaudeQuestionInput::output(input, request, {VelmarCore::UUID::random(), Answers{{0}, {0}}}).value());
    // Three options allow the indexes 0 to 2, so 3 names none.
    EXPECT_FALSE(ClaudeQuestionInput::output(input, request, {request.id, Answers{{3}, {0}}}).value());
    JSON other = hookInput();
    // The text must belong to the request: a different tool use id gives no output even though the
    // reply itself fits.
    other["tool_use_id"] = "toolu_02";
    EXPECT_FALSE(ClaudeQuestionInput::output(VelmarCore::encodeJSON(other), request, {request.id, Answers{{0}, {0}}}).value());
    EXPECT_FALSE(ClaudeQuestionInput::output("not json", request, {request.id, Answers{{0}, {0}}}));
}

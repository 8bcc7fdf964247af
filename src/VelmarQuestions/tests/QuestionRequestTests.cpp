/*
 * Exercises the question request and its reply: which requests count as valid, which answer lists
 * fit them, when two requests are equal or match as reply snapshots, and how both types travel
 * through JSON. The tests start from a valid request built by the helpers and then change one
 * thing at a time, so a failing expectation points at the rule behind it. Limits are probed on
 * both sides, for example 500 accepted and 501 refused. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "VelmarQuestions/QuestionRequest.h"

using namespace VelmarQuestions;
using VelmarCore::JSON;

namespace {

// Builds a single-choice question whose flag is an explicit false rather than absent, a difference
// that equality and the JSON form both notice. The labels are numbered so they never collide,
// because a repeated label would make the question invalid by itself.
AgentQuestion single(std::string text, int options = 3) {
    std::vector<QuestionOption> list;
    for (int i = 0; i < options; ++i) list.push_back({"Option " + std::to_string(i), std::nullopt});
    return AgentQuestion(std::move(text), std::nullopt, std::move(list), false, std::nullopt, std::nullopt);
}

// Both ids are random, so two calls give unequal requests; tests that compare requests copy one
// instead of calling this twice. The half second in the expiry is exact in binary, which lets the
// JSON test compare it with plain equality.
QuestionRequest request(std::vector<AgentQuestion> questions = {single("Which colour?")}) {
    QuestionRequest r;
    r.id = VelmarCore::UUID::random();
    r.producerPID = 4242;
    r.agentID = VelmarCore::UUID::random();
    r.toolUseID = "toolu_1";
    r.questions = std::move(questions);
    r.expiresAt = VelmarCore::Date{800000000.5};
    return r;
}

// The count is in units, not bytes: 500 times the three-byte "e" plus combining accent gives 1500
// bytes that should still pass a limit of 500 characters.
std::string repeat(std::size_t n, const std::string& unit = "a") {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

}  // namespace

TEST(QuestionRequest, ValidityRules) {
    struct Case {
        const char* name;
        // Edits a fresh valid request in place, so the case differs from a valid one only by what
        // it changes.
        std::function<void(QuestionRequest&)> change;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"plain", [](QuestionRequest&) {}, true},
        {"pid zero", [](QuestionRequest& r) { r.producerPID = 0; }, false},
        {"pid negative", [](QuestionRequest& r) { r.producerPID = -3; }, false},
        {"tool use 500", [](QuestionRequest& r) { r.toolUseID = repeat(500); }, true},
        // 500 clusters of several bytes each still count as 500 characters
        {"tool use 500 clusters", [](QuestionRequest& r) { r.toolUseID = repeat(500, "e\xCC\x81"); }, true},
        {"tool use 501", [](QuestionRequest& r) { r.toolUseID = repeat(501); }, false},
        {"tool use empty", [](QuestionRequest& r) { r.toolUseID.clear(); }, false},
        {"no questions", [](QuestionRequest& r) { r.questions.clear(); }, false},
        {"four questions", [](QuestionRequest& r) {
             r.questions = {single("a"), single("b"), single("c"), single("d")}; }, true},
        {"five questions", [](QuestionRequest& r) {
             r.questions = {single("a"), single("b"), single("c"), single("d"), single("e")}; }, false},
        {"same texts", [](QuestionRequest& r) { r.questions = {single("a"), single("a")}; }, false},
        {"canonically same texts", [](QuestionRequest& r) {
             // The first text holds the accented letter as one code point, the second as "e" plus
             // a combining accent. The bytes differ but the texts are canonically equivalent, so
             // the duplicate check has to see them as the same question.
             r.questions = {single("caf\xC3\xA9"), single("cafe\xCC\x81")}; }, false},
        {"question 4000", [](QuestionRequest& r) { r.questions[0].question = repeat(4000); }, true},
        {"question 4001", [](QuestionRequest& r) { r.questions[0].question = repeat(4001); }, false},
        {"question empty", [](QuestionRequest& r) { r.questions[0].question.clear(); }, false},
        {"header 100", [](QuestionRequest& r) { r.questions[0].header = repeat(100); }, true},
        {"header 101", [](QuestionRequest& r) { r.questions[0].header = repeat(101); }, false},
        {"header empty", [](QuestionRequest& r) { r.questions[0].header = ""; }, true},
        {"two options", [](QuestionRequest& r) { r.questions[0] = single("q", 2); }, true},
        {"eight options", [](QuestionRequest& r) { r.questions[0] = single("q", 8); }, true},
        {"one option", [](QuestionRequest& r) { r.questions[0] = single("q", 1); }, false},
        {"nine options", [](QuestionRequest& r) { r.questions[0] = single("q", 9); }, false},
        {"same labels", [](QuestionRequest& r) {
             // Option 1 takes the label of option 0 but another description, which shows that the
             // label alone decides whether two options clash.
             r.questions[0].options[1] = {"Option 0", "other words"}; }, false},
        {"label 500", [](QuestionRequest& r) { r.questions[0].options[0].label = repeat(500); }, true},
        {"label 501", [](QuestionRequest& r) { r.questions[0].options[0].label = repeat(501); }, false},
        {"label empty", [](QuestionRequest& r) { r.questions[0].options[0].label.clear(); }, false},
        {"description 4000", [](QuestionRequest& r) { r.questions[0].options[0].description = repeat(4000); }, true},
        {"description 4001", [](QuestionRequest& r) { r.questions[0].options[0].description = repeat(4001); }, false},
        {"single with minimum", [](QuestionRequest& r) { r.questions[0].minimumSelections = 1; }, false},
        {"single with maximum", [](QuestionRequest& r) { r.questions[0].maximumSelections = 1; }, false},
        {"absent flag with maximum", [](QuestionRequest& r) {
             // An absent flag is treated as single choice, so even a maximum of 1, which single
             // choice implies anyway, may not be stated.
             r.questions[0].multiSelect.reset(); r.questions[0].maximumSelections = 1; }, false},
        {"multi minimum 0", [](QuestionRequest& r) {
             // A minimum of zero is how a multi-choice question allows an empty answer; the third
             // question in AnswerRules relies on it.
             r.questions[0].multiSelect = true; r.questions[0].minimumSelections = 0; }, true},
        {"multi minimum 3 of 2", [](QuestionRequest& r) {
             r.questions[0] = single("q", 2); r.questions[0].multiSelect = true; r.questions[0].minimumSelections = 3; }, false},
        {"multi maximum 0", [](QuestionRequest& r) {
             r.questions[0].multiSelect = true; r.questions[0].maximumSelections = 0; }, false},
        {"multi maximum over options", [](QuestionRequest& r) {
             // The helper gives three options by default, so 4 is the first maximum that is out of
             // range.
             r.questions[0].multiSelect = true; r.questions[0].maximumSelections = 4; }, false},
        {"multi minimum negative", [](QuestionRequest& r) {
             r.questions[0].multiSelect = true; r.questions[0].minimumSelections = -1; }, false},
    };
    for (const auto& c : cases) {
        auto r = request();
        c.change(r);
        EXPECT_EQ(r.isValid(), c.valid) << c.name;
    }
}

TEST(QuestionRequest, AnswerRules) {
    auto multi = single("Which files?", 3);
    multi.multiSelect = true;
    auto open = single("Any?", 3);
    open.multiSelect = true;
    open.minimumSelections = 0;
    // The three questions accept different amounts: exactly one choice, one to three, and zero to
    // three. Every answer set below needs one list per question, in this order.
    auto r = request({single("Which colour?"), multi, open});
    struct Case {
        Answers answers;
        bool valid;
    };
    const std::vector<Case> cases = {
        {{{1}, {0, 2}, {}}, true},
        {{{1}, {2, 0}, {1}}, true},         // order within a list is free
        {{{}, {0}, {}}, false},             // single choice needs one
        {{{0, 1}, {0}, {}}, false},
        {{{1}, {}, {}}, false},             // multi without minimum needs one
        {{{1}, {0, 1, 2}, {0, 1, 2}}, true},
        {{{1}, {1, 1}, {}}, false},         // repeated index
        {{{3}, {0}, {}}, false},            // index equal to the option count
        {{{-1}, {0}, {}}, false},
        {{{1}, {0}}, false},                // one list too few
        {{{1}, {0}, {}, {}}, false},        // one too many
    };
    // These cases have no names, so a failure prints the zero-based position in the table.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(r.validAnswers(cases[i].answers), cases[i].valid) << i;
    // The answers used next would fit the questions, so only the process id can make them fail: a
    // request that is itself invalid accepts no answers.
    r.producerPID = 0;
    EXPECT_FALSE(r.validAnswers({{1}, {0}, {}}));
    auto wide = single("q", 2);
    wide.multiSelect = true;
    // Without stated bounds a multi-choice question asks for at least one selection and at most as
    // many as it has options, here 2. A single choice stays at one although it offers three.
    EXPECT_EQ(wide.selectionMinimum(), 1);
    EXPECT_EQ(wide.selectionMaximum(), 2);
    EXPECT_EQ(single("q").selectionMaximum(), 1);
}

TEST(QuestionRequest, EqualityAndReplySnapshots) {
    auto a = request();
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.matchesReplySnapshot(b));
    // A later expiry breaks the snapshot match as long as the retain flag is not set on both
    // sides.
    b.expiresAt = a.expiresAt.addingSeconds(30);
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.matchesReplySnapshot(b));
    a.retainsAnswerUntilResolved = true;
    EXPECT_FALSE(a.matchesReplySnapshot(b));
    // With the flag set on both, the 30 second difference no longer counts, while the change of
    // question text below still does.
    b.retainsAnswerUntilResolved = true;
    EXPECT_TRUE(a.matchesReplySnapshot(b));
    b.questions[0].question = "Which shade?";
    EXPECT_FALSE(a.matchesReplySnapshot(b));

    auto c = request();
    auto d = c;
    d.retainsAnswerUntilResolved = false;  // absent differs from false
    EXPECT_NE(c, d);
    d = c;
    // Validity treats an absent flag like false, but equality keeps the two apart.
    d.questions[0].multiSelect.reset();
    EXPECT_NE(c, d);
    d = c;
    c.questions[0].question = "caf\xC3\xA9?";  // canonically equal texts are equal
    d.questions[0].question = "cafe\xCC\x81?";
    EXPECT_EQ(c, d);
}

TEST(QuestionRequest, JSONForm) {
    auto r = request();
    r.questions[0].header = "Colour";
    r.questions[0].options[0].description = "the first";
    const JSON json = r.toJSON();
    EXPECT_EQ(json["id"], r.id.uuidString());
    EXPECT_EQ(json["expiresAt"], 800000000.5);
    // Optional values that are absent are left out instead of being written as null, whereas a
    // flag that is set to false is written.
    EXPECT_FALSE(json.contains("retainsAnswerUntilResolved"));
    EXPECT_FALSE(json["questions"][0].contains("minimumSelections"));
    EXPECT_EQ(json["questions"][0]["multiSelect"], false);
    EXPECT_FALSE(json["questions"][0]["options"][1].contains("description"));
    EXPECT_EQ(QuestionRequest::fromJSON(json).value(), r);

    // Three tolerances are checked together: a lower-case UUID reads as the same id, null reads as
    // absent, and an unknown key is ignored.
    JSON lower = json;
    lower["id"] = r.id.lowercaseString();
    lower["retainsAnswerUntilResolved"] = nullptr;
    lower["extra"] = "ignored";
    EXPECT_EQ(QuestionRequest::fromJSON(lower).value().id, r.id);
    EXPECT_FALSE(QuestionRequest::fromJSON(lower).value().retainsAnswerUntilResolved);

    // 2147483648 is one more than a signed 32-bit integer can hold. The other values have the
    // wrong type or form for their key.
    for (auto [key, value] : std::vector<std::pair<std::string, JSON>>{
             {"producerPID", 2147483648LL}, {"producerPID", "12"}, {"expiresAt", "soon"}, {"id", "not-a-uuid"},
             {"questions", JSON::object()}}) {
        JSON bad = json;
        bad[key] = value;
        EXPECT_FALSE(QuestionRequest::fromJSON(bad)) << key << " " << value;
    }
    JSON missing = json;
    missing.erase("toolUseID");
    EXPECT_FALSE(QuestionRequest::fromJSON(missing));

    // A reply without answers is legal and must stay distinct from one with an empty list, so the
    // key is absent on reading and on writing.
    auto dismissal = QuestionReply::fromJSON(JSON{{"requestID", r.id.lowercaseString()}}).value();
    EXPECT_EQ(dismissal.requestID, r.id);
    EXPECT_FALSE(dismissal.answers);
    // The inner parentheses are needed: the preprocessor does not group by braces, so the comma in
    // the initialiser would otherwise split the macro's argument.
    EXPECT_FALSE((QuestionReply{r.id, std::nullopt}.toJSON().contains("answers")));
    const QuestionReply answered{r.id, Answers{{2}, {0, 1}}};
    EXPECT_EQ(QuestionReply::fromJSON(answered.toJSON()).value(), answered);
}

/*
 * Pins down which arguments the control tools accept and how accepted values are read back. The
 * first test sends a table of calls through MCPControlArguments::make and compares each outcome
 * with the expected one, including the uniform failure. The second builds a few valid sets and
 * reads them through the accessors, which distinguish a failure from an absent value. Small
 * helpers build the JSON values, and the tests share no changing state.
 */
#include <gtest/gtest.h>

#include "Velmarix/ControlHost/MCPControlArguments.h"

using namespace Velmarix;
using VelmarControl::ControlTool;
using VelmarControl::JSONObject;
using VelmarControl::JSONValue;

namespace {

// A well-formed ID in upper case, used wherever a case needs a valid one. Nothing has to exist
// under it, since these tests look at the form of arguments alone.
const std::string someID = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

JSONValue str(const std::string& text) { return JSONValue::string(text); }
JSONValue num(double value) { return JSONValue::number(value); }

// Writes the index as twelve hex digits at the end of a fixed UUID, so index 10 ends in
// 00000000000a and the entries are distinct. With repeat set, each entry uses index 0, giving the
// duplicates that the repeated-list case needs. A count of 0 gives an empty list.
JSONValue ids(std::size_t count, bool repeat = false) {
    JSONValue::Array list;
    for (std::size_t i = 0; i < count; ++i) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012zx", repeat ? 0 : i);
        list.push_back(str(buffer));
    }
    return JSONValue::array(list);
}

// One call and its expected outcome. The name is printed when an expectation fails, so it should
// say which rule the row is about.
struct Case {
    const char* name;
    ControlTool tool;
    JSONObject values;
    bool accepted;
};

TEST(MCPControlArguments, EveryToolsKeysBoundsAndValues) {
    // Exactly the longest title accepted; the row after it adds one character to reach the first
    // refused length, 161.
    const std::string title160(160, 't');
    // Shows that the title limit counts bytes: 60 characters would be well within 160, but at
    // three bytes each they come to 180 and are refused.
    std::string threeByte60;
    for (int i = 0; i < 60; ++i) threeByte60 += "\u20ac";  // 180 bytes, 60 characters
    // Limits are tested from both sides where that matters: instructions of 16000 and 16001 bytes,
    // 100 and 101 task IDs, a get_tasks limit of 50 and 51. The upper limit depends on the tool,
    // as the inbox accepts 100. Message text may hold tabs and line feeds but not carriage
    // returns, escapes or invisible characters, while an agent name refuses even a tab. When a
    // rule changes, update both rows around its boundary.
    const std::vector<Case> cases = {
        {"context without arguments", ControlTool::getContext, {}, true},
        {"context with any argument", ControlTool::getContext, {{"limit", num(1)}}, false},
        {"usage guide with an argument", ControlTool::getUsageGuide, {{"topic", str("sdk")}}, false},
        {"projects with a target", ControlTool::listProjects, {{"targetProjectID", str(someID)}}, true},
        {"agents with a target", ControlTool::listAgents, {{"targetProjectID", str(someID)}}, true},
        {"inbox with only limit", ControlTool::getInbox, {{"limit", num(100)}}, true},
        {"inbox limit 101", ControlTool::getInbox, {{"limit", num(101)}}, false},
        {"inbox with a target", ControlTool::getInbox, {{"targetProjectID", str(someID)}}, false},
        {"task title null", ControlTool::createTask, {{"title", JSONValue::null()}, {"instructions", str("x")}}, false},
        {"create without title", ControlTool::createTask, {{"instructions", str("x")}}, false},
        {"create title 160 bytes", ControlTool::createTask, {{"title", str(title160)}, {"instructions", str("x")}}, true},
        {"create title 161 bytes", ControlTool::createTask,
         {{"title", str(title160 + "t")}, {"instructions", str("x")}}, false},
        {"create title 60 three-byte characters", ControlTool::createTask,
         {{"title", str(threeByte60)}, {"instructions", str("x")}}, false},
        {"create only white space", ControlTool::createTask,
         {{"title", str(" \n\u3000 ")}, {"instructions", str("x")}}, false},
        {"create instructions 16000 bytes", ControlTool::createTask,
         {{"title", str("a")}, {"instructions", str(std::string(16000, 'i'))}}, true},
        {"create instructions 16001 bytes", ControlTool::createTask,
         {{"title", str("a")}, {"instructions", str(std::string(16001, 'i'))}}, false},
        {"create with a foreign key", ControlTool::createTask,
         {{"title", str("a")}, {"instructions", str("x")}, {"taskID", str(someID)}}, false},
        {"key case matters", ControlTool::createTask, {{"Title", str("a")}, {"instructions", str("x")}}, false},
        {"message with tab and line feed", ControlTool::sendMessage, {{"message", str("a\tb\nc")}}, true},
        {"message with carriage return", ControlTool::sendMessage, {{"message", str("a\r\nb")}}, false},
        {"message with zero-width space", ControlTool::sendMessage, {{"message", str("a\u200bb")}}, false},
        {"message with escape", ControlTool::sendMessage, {{"message", str("a\x1b[0m")}}, false},
        {"message with byte-order mark", ControlTool::sendMessage, {{"message", str("\ufeffhello")}}, false},
        {"message missing", ControlTool::sendMessage, {{"targetAgentID", str(someID)}}, false},
        {"assign existing with title", ControlTool::assignTask,
         {{"taskID", str(someID)}, {"targetAgentID", str(someID)}, {"title", str("t")}}, false},
        {"assign existing", ControlTool::assignTask, {{"taskID", str(someID)}, {"targetAgentID", str(someID)}}, true},
        {"assign new without instructions", ControlTool::assignTask, {{"targetAgentID", str(someID)}}, false},
        {"assign new", ControlTool::assignTask, {{"targetAgentID", str(someID)}, {"instructions", str("do")}}, true},
        {"assign without agent", ControlTool::assignTask, {{"instructions", str("do")}}, false},
        {"update with only task and key", ControlTool::updateTask,
         {{"taskID", str(someID)}, {"idempotencyKey", str("k")}}, false},
        {"update status running", ControlTool::updateTask, {{"taskID", str(someID)}, {"status", str("running")}}, true},
        {"update status unknown", ControlTool::updateTask, {{"taskID", str(someID)}, {"status", str("done")}}, false},
        {"report status running", ControlTool::reportTaskResult,
         {{"taskID", str(someID)}, {"result", str("r")}, {"status", str("running")}}, false},
        {"report status failed", ControlTool::reportTaskResult,
         {{"taskID", str(someID)}, {"result", str("r")}, {"status", str("failed")}}, true},
        {"report without result", ControlTool::reportTaskResult, {{"taskID", str(someID)}}, false},
        {"cancel with long reason", ControlTool::cancelTask,
         {{"taskID", str(someID)}, {"reason", str(std::string(2001, 'r'))}}, false},
        {"archive without task", ControlTool::archiveTask, {}, false},
        {"restore", ControlTool::restoreTask, {{"taskID", str(someID)}}, true},
        {"tasks empty list", ControlTool::getTasks, {{"taskIDs", ids(0)}}, false},
        {"tasks 100 distinct", ControlTool::getTasks, {{"taskIDs", ids(100)}}, true},
        {"tasks 101", ControlTool::getTasks, {{"taskIDs", ids(101)}}, false},
        {"tasks repeated", ControlTool::getTasks, {{"taskIDs", ids(2, true)}}, false},
        {"tasks limit 0", ControlTool::getTasks, {{"limit", num(0)}}, false},
        {"tasks limit 50", ControlTool::getTasks, {{"limit", num(50)}}, true},
        {"tasks limit 51", ControlTool::getTasks, {{"limit", num(51)}}, false},
        {"tasks limit 20.5", ControlTool::getTasks, {{"limit", num(20.5)}}, false},
        {"tasks limit as text", ControlTool::getTasks, {{"limit", str("20")}}, false},
        {"tasks view and filter", ControlTool::getTasks, {{"view", str("reports")}, {"filter", str("unread")}}, true},
        {"tasks bad view", ControlTool::getTasks, {{"view", str("list")}}, false},
        {"tasks bad filter", ControlTool::getTasks, {{"filter", str("ALL")}}, false},
        {"tasks cursor 257 bytes", ControlTool::getTasks, {{"cursor", str(std::string(257, 'c'))}}, false},
        {"task without id", ControlTool::getTask, {}, false},
        {"task id upper case", ControlTool::getTask, {{"taskID", str(someID)}}, true},
        {"task id in braces", ControlTool::getTask, {{"taskID", str("{" + someID + "}")}}, false},
        {"task id with spaces", ControlTool::getTask, {{"taskID", str(" " + someID)}}, false},
        {"task id as number", ControlTool::getTask, {{"taskID", num(1)}}, false},
        {"guide topic sdk", ControlTool::getWebAppletGuide, {{"topic", str("sdk")}}, true},
        {"guide topic SDK", ControlTool::getWebAppletGuide, {{"topic", str("SDK")}}, false},
        {"start with tab in name", ControlTool::startAgent, {{"instructions", str("go")}, {"name", str("a\tb")}}, false},
        {"start with name", ControlTool::startAgent, {{"instructions", str("go")}, {"name", str(" Scout ")}}, true},
        {"start without instructions", ControlTool::startAgent, {{"name", str("Scout")}}, false},
        {"start unknown harness", ControlTool::startAgent, {{"instructions", str("go")}, {"harnessID", str("vim")}},
         false},
        {"start known harness", ControlTool::startAgent, {{"instructions", str("go")}, {"harnessID", str("codex")}},
         true},
        {"forward without evaluation", ControlTool::forwardMessage,
         {{"targetAgentID", str(someID)}, {"messageID", str(someID)}}, false},
        {"forward", ControlTool::forwardMessage,
         {{"targetAgentID", str(someID)}, {"messageID", str(someID)}, {"evaluation", str("ok")}}, true},
        {"restart without agent", ControlTool::restartAgent, {{"targetProjectID", str(someID)}}, false},
        {"stop", ControlTool::stopAgent, {{"targetAgentID", str(someID)}}, true},
        {"status without request", ControlTool::getRequestStatus, {}, false},
        {"status", ControlTool::getRequestStatus, {{"requestID", str(someID)}}, true},
        {"key of 129 bytes", ControlTool::cancelTask,
         {{"taskID", str(someID)}, {"idempotencyKey", str(std::string(129, 'k'))}}, false},
    };
    // Uses EXPECT and not ASSERT, so one wrong row doesn't hide the results of those after it.
    for (const auto& c : cases) {
        auto made = MCPControlArguments::make(c.tool, c.values);
        EXPECT_EQ(made.has_value(), c.accepted) << c.name;
        // The error exists just when make failed, so it is read inside this test. Each refusal
        // must carry the same code and message whichever argument was at fault; a more detailed
        // message would fail here.
        if (!made) {
            EXPECT_EQ(made.error().code, "invalid_request") << c.name;
            EXPECT_EQ(made.error().message, "Invalid tool arguments") << c.name;
        }
    }
}

// Covers what happens after make has accepted the arguments: values come back unchanged, and the
// accessors still apply the bounds passed to them.
TEST(MCPControlArguments, AccessorsReadValuesAsReceived) {
    auto arguments = MCPControlArguments::make(ControlTool::createTask,
                                               {{"title", str("  a  ")}, {"instructions", str("do it")}});
    // ASSERT ends the test here on failure, because the lines below dereference the result.
    ASSERT_TRUE(arguments);
    // The first star unwraps the result, the second the optional value. The surrounding spaces
    // survive, so the value is five bytes long, which is why the bound of 3 below refuses it.
    EXPECT_EQ(**arguments->string("title", true, 160), "  a  ");
    // An absent optional argument is a success holding no value, hence the single star. The next
    // line asks for the same key as required, and there the result itself is a failure.
    EXPECT_FALSE(*arguments->string("idempotencyKey", false, 128));
    EXPECT_FALSE(arguments->string("idempotencyKey", true, 128));
    EXPECT_FALSE(arguments->string("title", true, 3));  // the accessor's own bound holds too
    // Without a limit argument the default depends on the tool: 50 here, but 20 for get_tasks
    // below.
    EXPECT_EQ(arguments->limit(), 50);

    auto tasks = MCPControlArguments::make(ControlTool::getTasks, {});
    ASSERT_TRUE(tasks);
    EXPECT_EQ(tasks->limit(), 20);
    auto inbox = MCPControlArguments::make(ControlTool::getInbox, {{"limit", num(7)}});
    ASSERT_TRUE(inbox);
    // A limit that was given takes the place of the default.
    EXPECT_EQ(inbox->limit(), 7);

    auto listed = MCPControlArguments::make(ControlTool::getTasks, {{"taskIDs", ids(3)}});
    ASSERT_TRUE(listed);
    auto read = listed->uuids("taskIDs", 1, 100);
    // Checks both layers, that the read succeeded and that a list was present, before the size is
    // taken.
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->size(), 3u);
    // The same three IDs pass with a maximum of 100 and fail with a maximum of 2, so the accessor
    // applies its own range and doesn't rely on the check in make.
    EXPECT_FALSE(listed->uuids("taskIDs", 1, 2));
    // A missing list is not a failure even though the minimum is 1; the range applies to a list
    // that is present.
    EXPECT_FALSE(*listed->uuids("absent", 1, 2));
}

}  // namespace

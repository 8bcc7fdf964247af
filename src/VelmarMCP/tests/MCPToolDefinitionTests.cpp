/*
 * Checks the table of tool definitions: its order and flags, the JSON schemas its fields produce,
 * and the separate check applied to tool arguments. Definitions are looked up by name, and schemas
 * are compared as encoded JSON text, so key order matters as well as content. The argument check
 * works on decoded JSON and is tighter than the advertised schema, for instance by counting bytes,
 * which is why the two are tested apart.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "VelmarMCP/MCPJSON.h"
#include "VelmarMCP/MCPToolDefinition.h"

using namespace VelmarMCP;
using VelmarControl::ControlTool;

namespace {

const MCPToolDefinition& tool(std::string_view name) {
    const auto* found = MCPToolDefinition::named(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

// The text must decode, as the outcome is dereferenced unchecked; a row meant to be refused
// therefore still has to be valid JSON.
JSONObject arguments(const std::string& json) { return *MCPJSON::decode(json); }

bool accepts(std::string_view name, const std::string& json) { return tool(name).acceptsArguments(arguments(json)); }

// Writes the index into the last twelve digits, so uuids(2) holds the IDs ending in 000000000000
// and 000000000001. As all are distinct, a long list tests the length limit without meeting the
// duplicate check.
std::string uuids(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i) out += ",";
        out += fmt::format("\"00000000-0000-4000-8000-{:012d}\"", i);
    }
    return out + "]";
}

}  // namespace

TEST(MCPToolDefinition, ListsTheTwentyOneToolsInOrderWithTheirFlags) {
    const std::vector<std::string> expected = {
        "get_context", "get_usage_guide", "get_webapplet_guide", "list_agents", "list_projects", "start_agent",
        "create_task", "update_task", "cancel_task", "archive_task", "restore_task", "assign_task", "send_message",
        "forward_message", "get_inbox", "get_task", "get_tasks", "report_task_result", "restart_agent", "stop_agent",
        "get_request_status"};
    std::vector<std::string> names;
    for (const auto& definition : MCPToolDefinition::all()) {
        names.emplace_back(VelmarControl::rawValue(definition.tool));
        // The table's own flag has to agree with isReadOnly, and a required name has to be one of
        // the tool's declared fields.
        EXPECT_EQ(definition.readOnly, VelmarControl::isReadOnly(definition.tool)) << names.back();
        for (const auto& name : definition.required) EXPECT_TRUE(definition.fields.contains(name)) << name;
    }
    // Compares order and number too, so a new tool needs its name at the same position in the list
    // above.
    EXPECT_EQ(names, expected);

    EXPECT_EQ(*MCPJSON::encode(tool("get_context").definition()),
              R"({"annotations":{"openWorldHint":false,"readOnlyHint":true},)"
              R"("description":"Read your authenticated identity, project, workspace and granted Velmarix permissions.",)"
              R"("inputSchema":{"additionalProperties":false,"properties":{},"required":[],"type":"object"},)"
              R"("name":"get_context"})");
    // Required names come out in alphabetical order, for example instructions before title.
    const auto required = [](std::string_view name) {
        return *MCPJSON::encodeValue(tool(name).definition().at("inputSchema").ifObject()->at("required"));
    };
    EXPECT_EQ(required("forward_message"), R"(["evaluation","messageID","targetAgentID"])");
    EXPECT_EQ(required("create_task"), R"(["instructions","title"])");
    EXPECT_EQ(required("report_task_result"), R"(["result","taskID"])");
}

TEST(MCPToolDefinition, SchemasFollowTheFieldKinds) {
    const auto schema = [](std::string_view name, const char* field) {
        return *MCPJSON::encodeValue(tool(name).fields.at(field).schema());
    };
    EXPECT_EQ(schema("get_tasks", "taskIDs"),
              R"({"items":{"format":"uuid","type":"string"},"maxItems":100,"minItems":1,"type":"array","uniqueItems":true})");
    // The maximum belongs to the single field and not to text fields in general: 160 for this
    // title, 80 for the name below.
    EXPECT_EQ(schema("create_task", "title"), R"({"maxLength":160,"minLength":1,"type":"string"})");
    EXPECT_EQ(schema("start_agent", "name"), R"({"maxLength":80,"minLength":1,"type":"string"})");
    EXPECT_EQ(schema("get_inbox", "limit"), R"({"maximum":100,"minimum":1,"type":"integer"})");
    EXPECT_EQ(schema("get_webapplet_guide", "topic"),
              R"({"enum":["quickstart","package","sdk","storage-secrets","integration","language-theme","testing"],"type":"string"})");
    EXPECT_EQ(schema("update_task", "status"),
              R"({"enum":["queued","running","completed","failed","cancelled"],"type":"string"})");
    EXPECT_EQ(schema("get_task", "taskID"), R"({"format":"uuid","type":"string"})");
}

TEST(MCPToolDefinition, ArgumentChecksAreStricterThanTheSchemas) {
    const std::string title160(160, 't');
    // The character takes three bytes in UTF-8, so the string has 54 characters but 54 x 3 = 162
    // bytes. A maxLength of 160 counts characters and would let it pass, while the argument check
    // refuses it.
    const std::string threeByte54 = [] {
        std::string s;
        for (int i = 0; i < 54; ++i) s += "\xe2\x82\xac";  // 162 bytes
        return s;
    }();
    struct Case {
        std::string_view tool;
        std::string json;
        bool valid;
    };
    // Many rows sit on both sides of a limit: titles of 160 and 161, names of 80 and 81, lists of
    // 100 and 101 IDs. Limits differ by tool, so 100 suits get_inbox while get_tasks stops at 50.
    // Null is not the same as leaving a field out. UUIDs need hyphens and no braces; either letter
    // case passes, but two that differ only in case are duplicates. Tab and line feed pass in
    // instructions but not in a name.
    const std::vector<Case> cases = {
        {"get_context", "{}", true},
        {"list_agents", R"({"targetAgentID":"00000000-0000-4000-8000-000000000000"})", false},
        {"create_task", R"({"instructions":"do it"})", false},
        {"create_task", R"({"title":")" + title160 + R"(","instructions":"x"})", true},
        {"create_task", R"({"title":")" + title160 + R"(t","instructions":"x"})", false},
        {"create_task", R"({"title":")" + threeByte54 + R"(","instructions":"x"})", false},
        {"create_task", R"({"title":"  \t ","instructions":"x"})", false},
        {"create_task", R"({"title":" leading","instructions":"x"})", true},
        {"create_task", R"({"title":"a","instructions":"tab\tand\nfeed"})", true},
        {"create_task", R"({"title":"a","instructions":"crlf\r\n"})", false},
        {"create_task", R"({"title":"a","instructions":"zero\u200bwidth"})", false},
        {"create_task", R"({"title":"a\u00adb","instructions":"x"})", false},
        {"send_message", R"({"message":"hi","taskID":null})", false},
        {"send_message", R"({"message":"hi","taskID":"00000000-0000-4000-8000-00000000000A"})", true},
        {"send_message", R"({"message":"hi","taskID":"{00000000-0000-4000-8000-000000000000}"})", false},
        {"send_message", R"({"message":"hi","taskID":"00000000000040008000000000000000"})", false},
        {"start_agent", R"({"instructions":"x","name":")" + std::string(80, 'n') + R"("})", true},
        {"start_agent", R"({"instructions":"x","name":")" + std::string(81, 'n') + R"("})", false},
        {"start_agent", R"({"instructions":"x","name":"a\tb"})", false},
        {"start_agent", R"({"instructions":"x","name":"a\nb"})", false},
        {"start_agent", R"({"instructions":"x","name":"ab\n"})", false},
        {"start_agent", R"({"instructions":"x","name":"a\u2028b"})", false},
        {"start_agent", R"({"instructions":"x","harnessID":"claude"})", true},
        {"start_agent", R"({"instructions":"x","harnessID":"Claude"})", false},
        {"get_inbox", R"({"limit":100})", true},
        {"get_inbox", R"({"limit":101})", false},
        {"get_inbox", R"({"limit":0})", false},
        {"get_tasks", R"({"limit":50.0})", true},
        {"get_tasks", R"({"limit":51})", false},
        {"get_tasks", R"({"limit":2.5})", false},
        {"get_tasks", R"({"limit":"10"})", false},
        {"get_tasks", R"({"taskIDs":[]})", false},
        {"get_tasks", R"({"taskIDs":)" + uuids(1) + "}", true},
        {"get_tasks", R"({"taskIDs":)" + uuids(100) + "}", true},
        {"get_tasks", R"({"taskIDs":)" + uuids(101) + "}", false},
        {"get_tasks", R"({"taskIDs":["0000000A-0000-4000-8000-000000000000","0000000a-0000-4000-8000-000000000000"]})", false},
        {"get_tasks", R"({"taskIDs":[7]})", false},
        {"get_tasks", R"({"view":"reports","filter":"archived","status":"cancelled","cursor":"c"})", true},
        {"get_webapplet_guide", R"({"topic":"sdk"})", true},
        {"get_webapplet_guide", R"({"topic":"SDK"})", false},
        {"report_task_result", R"({"taskID":"00000000-0000-4000-8000-000000000000","result":"ok","status":"cancelled"})", false},
    };
    // Tool and JSON are printed on failure because the rows have no names. The last row shows that
    // allowed values depend on the tool: cancelled is a status for update_task but not for
    // report_task_result.
    for (const auto& c : cases) EXPECT_EQ(accepts(c.tool, c.json), c.valid) << c.tool << " " << c.json;
}

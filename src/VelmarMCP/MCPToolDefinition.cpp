/*
 * Holds the table of tools offered to clients and the checks their arguments must pass. An entry
 * joins a tool with its description, fields, required names and read-only mark, and a field can
 * both describe itself as JSON Schema and judge a value. definition turns an entry into the form
 * sent by tools/list, while a tool call finds its entry with named and tests the input with
 * acceptsArguments. Both draw on the same fields, so a limit changed in the table reaches the
 * schema and the check together. The table is built once, on first use.
 */
#include "VelmarMCP/MCPToolDefinition.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "VelmarControl/ControlWebAppletGuideTopic.h"
#include "VelmarCore/TextRules.h"

namespace VelmarMCP {

using VelmarControl::ControlTool;
using Field = MCPToolDefinition::Field;

namespace {

JSONValue integerValue(std::int64_t n) { return JSONValue::number(static_cast<double>(n)); }

// LF, VT, FF and CR, then NEL, the line separator and the paragraph separator.
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Tab and newline are let through ahead of the control test, so ordinary texts may have several
// lines. The single-line test below makes no such exception and adds the line breaks itself, as
// Unicode does not class U+2028 and U+2029 as control or format characters.
bool refusedInText(char32_t c) { return c != U'\t' && c != U'\n' && VelmarCore::isControlOrFormat(c); }
bool refusedInSingleLine(char32_t c) { return VelmarCore::isControlOrFormat(c) || isLineBreak(c); }

// max counts bytes, not characters: eighty two-byte letters fill a limit of 160. The size test
// comes first, so an oversized text is never scanned. Trimming serves only to find blank text; the
// value itself is passed on with its spaces.
bool acceptableText(const JSONValue& value, std::int64_t max, bool singleLine) {
    const std::string* text = value.ifString();
    if (text == nullptr) return false;
    if (text->size() > static_cast<std::size_t>(max)) return false;
    if (VelmarCore::containsScalar(*text, singleLine ? &refusedInSingleLine : &refusedInText)) return false;
    return !VelmarCore::trimmingWhitespaceAndNewlines(*text).empty();
}

// Used on identifiers that have passed isUUIDText, so only the letters A to F can change. Taking
// each byte as unsigned char keeps negative values from tolower, which does not allow them.
std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Shared by the updateTask and getTasks entries, so a status that can be set can also be filtered
// for. reportTaskResult takes just two of them and has its own list.
std::vector<std::string> taskStatuses() { return {"queued", "running", "completed", "failed", "cancelled"}; }

// Read from the application's list of topics, so a topic added there appears in the schema and is
// accepted without a change here.
std::vector<std::string> guideTopics() {
    std::vector<std::string> out;
    for (auto topic : VelmarControl::allControlWebAppletGuideTopics) out.emplace_back(VelmarControl::toString(topic));
    return out;
}

std::vector<MCPToolDefinition> catalogue() {
    using Fields = std::map<std::string, Field>;
    const auto project = [] { return Fields{{"targetProjectID", Field::uuid()}}; };
    const auto projectKey = [] {
        return Fields{{"targetProjectID", Field::uuid()}, {"idempotencyKey", Field::text(128)}};
    };
    const auto projectKeyAgent = [] {
        return Fields{{"targetProjectID", Field::uuid()},
                      {"idempotencyKey", Field::text(128)},
                      {"targetAgentID", Field::uuid()}};
    };
    // merge moves over only the names that base lacks, so on a clash the field in base wins and
    // the new one is lost without notice: adding another idempotencyKey to projectKey would keep
    // the limit of 128.
    const auto with = [](Fields base, Fields more) {
        base.merge(more);
        return base;
    };
    const auto key = [] { return Fields{{"idempotencyKey", Field::text(128)}}; };
    const auto task = [] { return Fields{{"taskID", Field::uuid()}}; };

    // Each entry gives the tool, its description, its fields, the required names and the read-only
    // mark. tools/list sends the entries in the order they stand here. A required name must also
    // be a field: acceptsArguments insists on the one and refuses names missing from the other, so
    // a misspelt required name would make the tool impossible to call. The mark feeds only
    // readOnlyHint; the server asks isReadOnly when it reads a result's status, so a new tool has
    // to be classed in both places.
    std::vector<MCPToolDefinition> all = {
        {ControlTool::getContext,
         "Read your authenticated identity, project, workspace and granted Velmarix permissions.",
         {}, {}, true},
        {ControlTool::getUsageGuide,
         "Read and retain editable Velmarix instructions once per session after get_context. Reload only when "
         "guideRevision changes or you lose the guide from context; current permissions and delivery information "
         "are in get_context.",
         {}, {}, true},
        {ControlTool::getWebAppletGuide,
         "Build or modify a Velmarix WebApplet using the running app's bundled, versioned authoring guide. Omit "
         "topic (quickstart) for complete runnable manifest, HTML, CSS, JavaScript and logo file contents plus the "
         "user installation directory. Other topics explain package rules, SDK/sandbox, storage/secrets, "
         "project-scoped script actions, launch options/text hooks, language/theme and testing. Works offline; "
         "only returns instructions/files, never installs, enables or grants access.",
         {{"topic", Field::choice(guideTopics())}}, {}, true},
        {ControlTool::listAgents,
         "List agents in your own or an explicitly permitted project, including identity and state.", project(), {},
         true},
        {ControlTool::listProjects, "Discover only your own and explicitly permitted projects.", project(), {}, true},
        {ControlTool::startAgent,
         "Create a normal agent for a task using permitted Persona settings. Optional name is a short single-line "
         "label (up to 80 UTF-8 bytes), such as Tests; Velmarix adds your Persona prefix and a suffix for "
         "duplicates. The response returns the allocated agentName and agentID. A user approval may be required; "
         "poll get_request_status with its requestID.",
         with(projectKey(), {{"instructions", Field::text(16000)},
                             {"title", Field::text(160)},
                             {"name", Field::singleLineText(80)},
                             {"harnessID", Field::choice({"claude", "codex", "gemini", "opencode"})}}),
         {"instructions"}, false},
        {ControlTool::createTask,
         "As an enabled Persona, create a queued project task without launching or assigning an agent. Assign the "
         "returned taskID later with assign_task. Does not start work or grant permissions.",
         with(projectKey(), {{"title", Field::text(160)}, {"instructions", Field::text(16000)}}),
         {"instructions", "title"}, false},
        {ControlTool::updateTask,
         "Edit an accessible active task's title or status. Only its creator may edit instructions. Final reports "
         "are immutable; use a new follow-up task. completed/failed require result. Changes to an assigned task "
         "notify its worker; they do not forcibly interrupt its active tool call.",
         with(with(task(), key()), {{"title", Field::text(160)},
                                    {"instructions", Field::text(16000)},
                                    {"status", Field::choice(taskStatuses())},
                                    {"result", Field::text(16000)}}),
         {"taskID"}, false},
        {ControlTool::cancelTask,
         "Cancel an accessible active task and notify its assigned worker and creator. Keeps the task and any final "
         "report; does not stop or remove the agent process. Final results cannot be replaced.",
         with(with(task(), key()), {{"reason", Field::text(2000)}}), {"taskID"}, false},
        {ControlTool::archiveTask,
         "Hide a finished, failed or cancelled task from your normal task view, preserving its report and unread "
         "state. Archiving is per identity: a worker cannot hide its Persona's task or unread report. Cancel active "
         "work first. Use get_tasks(filter: archived) to find archived tasks.",
         with(task(), key()), {"taskID"}, false},
        {ControlTool::restoreTask,
         "Restore a task archived in your own task view. Does not restart work, reopen a final report or change "
         "another identity's view.",
         with(task(), key()), {"taskID"}, false},
        {ControlTool::assignTask,
         "Assign a queued existing taskID to a permitted normal agent, or omit taskID and supply instructions to "
         "create a new task. Existing tasks must belong to your Persona. Does not impersonate the worker or restart "
         "a completed task.",
         with(projectKeyAgent(), {{"taskID", Field::uuid()},
                                  {"instructions", Field::text(16000)},
                                  {"title", Field::text(160)}}),
         {"targetAgentID"}, false},
        {ControlTool::sendMessage,
         "Send a message to a permitted agent or project channel. Optional taskID identifies your authorized task "
         "context; replyToMessageID must identify a direct message you received from the recipient. For a reply, "
         "use the incoming messageID. Velmarix supplies createdAt in UTC with milliseconds; omitted task context is "
         "inferred only when unambiguous. Never guess IDs.",
         with(projectKeyAgent(), {{"message", Field::text(16000)},
                                  {"taskID", Field::uuid()},
                                  {"replyToMessageID", Field::uuid()}}),
         {"message"}, false},
        {ControlTool::forwardMessage,
         "As a Persona, route a received direct question or reply between your own relevant workers with a short "
         "evaluation. Choose the answering worker from known assignments if the sender does not know one. The app "
         "preserves original attribution, source task/time and reply links; normally omit taskID/replyToMessageID. "
         "Explicit values must match authorized source context and the recipient conversation. This does not "
         "assign work or grant worker-to-worker access. Respect human ask-first instructions.",
         with(projectKeyAgent(), {{"messageID", Field::uuid()},
                                  {"evaluation", Field::text(2000)},
                                  {"taskID", Field::uuid()},
                                  {"replyToMessageID", Field::uuid()}}),
         {"evaluation", "messageID", "targetAgentID"}, false},
        {ControlTool::getInbox,
         "Read unread messages addressed to your identity and permitted project channel, with createdAt, optional "
         "taskID/replyToMessageID and original forwarding context. Timestamps describe app storage, not confirmed "
         "native receipt or processing; task context does not change assignment or grant access.",
         {{"limit", Field::integer(1, 100)}}, {}, true},
        {ControlTool::getTask, "Read an authorized task by its taskID.", task(), {"taskID"}, true},
        {ControlTool::getTasks,
         "Read authorized tasks together. view=status returns compact status without marking reports read; "
         "view=reports returns full reports and marks only delivered reports read. Default "
         "filter=active_and_unread (or all with taskIDs), limit=20; follow nextCursor for more. Use one batch for a "
         "status question or several ready reports; do not poll while waiting.",
         with(project(), {{"view", Field::choice({"status", "reports"})},
                          {"filter", Field::choice({"active_and_unread", "active", "unread", "archived", "all"})},
                          {"status", Field::choice(taskStatuses())},
                          {"taskIDs", Field::uuidArray(1, 100)},
                          {"limit", Field::integer(1, 50)},
                          {"cursor", Field::text(256)}}),
         {}, true},
        {ControlTool::reportTaskResult,
         "Report a completed or failed result for a task assigned to your authenticated identity.",
         with(with(task(), key()), {{"result", Field::text(16000)},
                                    {"status", Field::choice({"completed", "failed"})}}),
         {"result", "taskID"}, false},
        {ControlTool::restartAgent,
         "Request restart of a permitted normal agent. Personas cannot be controlled through this tool. Approval "
         "may be required.",
         projectKeyAgent(), {"targetAgentID"}, false},
        {ControlTool::stopAgent,
         "Close and remove a permitted ordinary worker session, including an inactive one; keep its task reports. "
         "Your own workers need no extra approval unless explicitly denied. Personas cannot be targeted.",
         projectKeyAgent(), {"targetAgentID"}, false},
        {ControlTool::getRequestStatus,
         "Read pending, completed, denied or expired approval status for your own requestID.",
         {{"requestID", Field::uuid()}}, {"requestID"}, true},
    };
    return all;
}

}  // namespace

// Accepts the 8-4-4-4-12 form in either letter case, with hyphens at positions 8, 13, 18 and 23
// and hex digits at the other 32. The version digits are not looked at, and added braces or spaces
// fail on length.
bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// Has to stay in step with accepts, which switches over the same kinds. A kind without a case here
// would be advertised as an empty schema, which allows anything, and one without a case there
// would be refused.
JSONValue Field::schema() const {
    JSONObject out;
    switch (kind_) {
    case Kind::uuidArray:
        out = {{"type", JSONValue::string("array")},
               {"items", JSONValue::object({{"type", JSONValue::string("string")},
                                            {"format", JSONValue::string("uuid")}})},
               {"minItems", integerValue(min_)},
               {"maxItems", integerValue(max_)},
               {"uniqueItems", JSONValue::boolean(true)}};
        break;
    case Kind::text:
    case Kind::singleLineText:
        // The lower limit is fixed at 1, since blank text is refused, and min_ plays no part. Both
        // kinds look the same to the client; that a field takes a single line has to be said in
        // the tool's description.
        out = {{"type", JSONValue::string("string")}, {"minLength", integerValue(1)}, {"maxLength", integerValue(max_)}};
        break;
    case Kind::integer:
        out = {{"type", JSONValue::string("integer")}, {"minimum", integerValue(min_)}, {"maximum", integerValue(max_)}};
        break;
    case Kind::choice: {
        JSONValue::Array options;
        for (const auto& option : options_) options.push_back(JSONValue::string(option));
        out = {{"type", JSONValue::string("string")}, {"enum", JSONValue::array(std::move(options))}};
        break;
    }
    case Kind::uuid:
        out = {{"type", JSONValue::string("string")}, {"format", JSONValue::string("uuid")}};
        break;
    }
    return JSONValue::object(std::move(out));
}

bool Field::accepts(const JSONValue& value) const {
    switch (kind_) {
    case Kind::uuidArray: {
        const auto* items = value.ifArray();
        if (items == nullptr) return false;
        // Counted before the entries are looked at: with limits of 1 and 100, an empty array or
        // one of 101 is refused without testing a single identifier.
        const auto count = static_cast<std::int64_t>(items->size());
        if (count < min_ || count > max_) return false;
        std::set<std::string> seen;
        for (const auto& item : *items) {
            const std::string* text = item.ifString();
            if (text == nullptr || !isUUIDText(*text)) return false;
            // Compared in lower case, so one identifier written with capitals and again without
            // counts as a duplicate. A single duplicate refuses the whole array.
            if (!seen.insert(lowercased(*text)).second) return false;
        }
        return true;
    }
    case Kind::text: return acceptableText(value, max_, false);
    case Kind::singleLineText: return acceptableText(value, max_, true);
    case Kind::integer: {
        auto number = value.numberValue();
        // The number is a double, so 20.0 passes as 20 while 20.5 is refused. An infinity equals
        // its own trunc, so the finite test is what catches it.
        if (!number || !std::isfinite(*number) || std::trunc(*number) != *number) return false;
        // Both ends are allowed: with limits of 1 and 50, the values 1 and 50 pass and 0 and 51
        // fail.
        return *number >= static_cast<double>(min_) && *number <= static_cast<double>(max_);
    }
    case Kind::choice: {
        const std::string* text = value.ifString();
        return text != nullptr && std::find(options_.begin(), options_.end(), *text) != options_.end();
    }
    case Kind::uuid: {
        const std::string* text = value.ifString();
        return text != nullptr && isUUIDText(*text);
    }
    }
    return false;
}

// additionalProperties is false because acceptsArguments refuses names that are not fields. The
// name comes from rawValue, which named compares with too, so a listed name can be called exactly
// as it stands.
JSONObject MCPToolDefinition::definition() const {
    JSONObject properties;
    for (const auto& [name, field] : fields) properties.emplace(name, field.schema());
    JSONValue::Array requiredNames;
    for (const auto& name : required) requiredNames.push_back(JSONValue::string(name));  // ascending
    return {
        {"name", JSONValue::string(std::string(VelmarControl::rawValue(tool)))},
        {"description", JSONValue::string(description)},
        {"inputSchema", JSONValue::object({{"type", JSONValue::string("object")},
                                           {"properties", JSONValue::object(std::move(properties))},
                                           {"required", JSONValue::array(std::move(requiredNames))},
                                           {"additionalProperties", JSONValue::boolean(false)}})},
        {"annotations", JSONValue::object({{"readOnlyHint", JSONValue::boolean(readOnly)},
                                           {"openWorldHint", JSONValue::boolean(false)}})},
    };
}

// Required names are tested for presence first, then each given argument for a known name and a
// fitting value. With no arguments and nothing required, both loops do nothing and the call
// passes. Links between fields are not tested here: updateTask with a taskID and the status
// "completed" passes without a result.
bool MCPToolDefinition::acceptsArguments(const JSONObject& arguments) const {
    for (const auto& name : required)
        if (!arguments.contains(name)) return false;
    for (const auto& [name, value] : arguments) {
        auto field = fields.find(name);
        if (field == fields.end() || !field->second.accepts(value)) return false;
    }
    return true;
}

// Built on the first call and kept until the process ends, so the pointers handed out by named
// stay valid. C++ runs this initialisation once even if several threads arrive together.
const std::vector<MCPToolDefinition>& MCPToolDefinition::all() {
    static const std::vector<MCPToolDefinition> definitions = catalogue();
    return definitions;
}

// The match is exact, letter case included. Null means there is no such tool, which callTool
// answers as invalid parameters.
const MCPToolDefinition* MCPToolDefinition::named(std::string_view wireName) {
    for (const auto& definition : all())
        if (VelmarControl::rawValue(definition.tool) == wireName) return &definition;
    return nullptr;
}

}  // namespace VelmarMCP

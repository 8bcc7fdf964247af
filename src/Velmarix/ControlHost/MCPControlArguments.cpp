/*
 * Turns the raw JSON values of a tool call into an argument object, or refuses them with one
 * uniform error. The factory first rejects unknown keys, then checks the form and size of values
 * that are present, then the keys each tool needs, and last the permitted words and numbers. The
 * accessors repeat the type checks on each read and keep a missing optional key apart from a bad
 * value. Later readers can therefore dereference a value once its presence is known.
 */
#include "Velmarix/ControlHost/MCPControlArguments.h"

#include <cmath>
#include <map>
#include <set>

#include "VelmarControl/ControlWebAppletGuideTopic.h"
#include "VelmarCore/PersonaAgentName.h"
#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"

namespace Velmarix {

using VelmarControl::ControlError;
using VelmarControl::ControlTool;
using VelmarControl::JSONValue;

namespace {

// The keys each tool accepts; one key outside its set refuses the whole call. The lookup uses at,
// which throws for a tool without a row, so a new tool needs an entry here even when it takes no
// arguments.
const std::map<ControlTool, std::set<std::string>>& allowedKeys() {
    static const std::map<ControlTool, std::set<std::string>> table = {
        {ControlTool::createTask, {"targetProjectID", "instructions", "title", "idempotencyKey"}},
        {ControlTool::updateTask, {"taskID", "title", "instructions", "status", "result", "idempotencyKey"}},
        {ControlTool::cancelTask, {"taskID", "reason", "idempotencyKey"}},
        {ControlTool::archiveTask, {"taskID", "idempotencyKey"}},
        {ControlTool::restoreTask, {"taskID", "idempotencyKey"}},
        {ControlTool::getWebAppletGuide, {"topic"}},
        {ControlTool::getContext, {}},
        {ControlTool::getUsageGuide, {}},
        {ControlTool::listAgents, {"targetProjectID"}},
        {ControlTool::listProjects, {"targetProjectID"}},
        {ControlTool::getInbox, {"limit"}},
        {ControlTool::sendMessage,
         {"targetProjectID", "targetAgentID", "message", "taskID", "replyToMessageID", "idempotencyKey"}},
        {ControlTool::forwardMessage,
         {"targetProjectID", "targetAgentID", "messageID", "evaluation", "taskID", "replyToMessageID",
          "idempotencyKey"}},
        {ControlTool::startAgent, {"targetProjectID", "instructions", "title", "name", "harnessID", "idempotencyKey"}},
        {ControlTool::assignTask,
         {"taskID", "targetProjectID", "targetAgentID", "instructions", "title", "idempotencyKey"}},
        {ControlTool::getTask, {"taskID"}},
        {ControlTool::getTasks, {"view", "filter", "status", "taskIDs", "targetProjectID", "limit", "cursor"}},
        {ControlTool::reportTaskResult, {"taskID", "result", "status", "idempotencyKey"}},
        {ControlTool::restartAgent, {"targetProjectID", "targetAgentID", "idempotencyKey"}},
        {ControlTool::stopAgent, {"targetProjectID", "targetAgentID", "idempotencyKey"}},
        {ControlTool::getRequestStatus, {"requestID"}},
    };
    return table;
}

// In the order construction checks them.
const std::vector<std::pair<std::string, std::size_t>>& textBounds() {
    // These bounds hold for every tool that accepts the key. A later read with a larger maximum
    // does not widen them: startAgent reads the title with 16000, yet make has already limited it
    // to 160.
    static const std::vector<std::pair<std::string, std::size_t>> bounds = {
        {"instructions", 16000}, {"message", 16000},       {"result", 16000},    {"title", 160},
        {"harnessID", 32},       {"status", 32},           {"idempotencyKey", 128}, {"evaluation", 2000},
        {"reason", 2000},
    };
    return bounds;
}

// Keys that hold a single UUID. The list in taskIDs is checked separately through uuids.
const char* const identifierKeys[] = {"targetProjectID", "targetAgentID", "taskID",
                                      "requestID",       "messageID",     "replyToMessageID"};

bool isIdentifier(const JSONValue& value) {
    auto text = value.stringValue();
    return text && VelmarCore::UUID::fromString(*text).has_value();
}

bool oneOf(const std::string& value, std::initializer_list<const char*> allowed) {
    for (const char* candidate : allowed)
        if (value == candidate) return true;
    return false;
}

}  // namespace

ControlError MCPControlArguments::invalid() { return ControlError("invalid_request", "Invalid tool arguments"); }

// The encoding is tested first because the later steps read the text as Unicode scalars. The size
// is that of the untrimmed text in bytes, so 80 letters of two bytes each fill a bound of 160. A
// carriage return is a control character and is refused, which also excludes CRLF line ends.
bool MCPControlArguments::obeysTextRule(std::string_view text, std::size_t maximum) {
    if (!VelmarCore::isValidUTF8(text)) return false;
    if (VelmarCore::trimmingWhitespaceAndNewlines(text).empty()) return false;
    if (text.size() > maximum) return false;
    return !VelmarCore::containsScalar(text, [](char32_t scalar) {
        return scalar != U'\t' && scalar != U'\n' && VelmarCore::isControlOrFormat(scalar);
    });
}

// Each stage relies on the one before it: the bounds pass proves that a present text is readable,
// and the later checks dereference it on that ground. Moving a check upwards can break this.
MCPControlArguments::Result<MCPControlArguments> MCPControlArguments::make(ControlTool tool,
                                                                            VelmarControl::JSONObject values) {
    const auto& allowed = allowedKeys().at(tool);
    for (const auto& [key, value] : values)
        if (!allowed.contains(key)) return std::unexpected(invalid());
    // Built before the values are checked so that the accessors can do the checking. It leaves
    // this function only when everything has passed.
    MCPControlArguments arguments(tool, std::move(values));
    // With required false, a missing key counts as success, since the read then yields an empty
    // optional and no error.
    auto text = [&](const char* key, std::size_t maximum, bool required) -> bool {
        auto read = arguments.string(key, required, maximum);
        return read.has_value();
    };
    auto present = [&](const char* key) { return arguments.contains(key); };

    if (tool == ControlTool::getWebAppletGuide && present("topic")) {
        auto topic = arguments.string("topic", false, 32);
        // The key is present, so a successful read always holds a text and the inner dereference
        // is valid.
        if (!topic || !VelmarControl::controlWebAppletGuideTopic(**topic)) return std::unexpected(invalid());
    }
    for (const char* key : identifierKeys)
        if (present(key) && !isIdentifier(arguments.values_.at(key))) return std::unexpected(invalid());
    for (const auto& [key, bound] : textBounds())
        if (present(key.c_str()) && !text(key.c_str(), bound, false)) return std::unexpected(invalid());
    if (present("name")) {
        auto name = arguments.string("name", false, 80);
        // Normalizing serves only as a test here. The result is dropped, and readers get the name
        // as it was sent.
        if (!name || !VelmarCore::PersonaAgentName::normalized(**name)) return std::unexpected(invalid());
    }

    bool ok = true;
    switch (tool) {
    // A new task needs its own title, while startAgent may leave it out and falls back to "Task".
    case ControlTool::createTask: ok = text("instructions", 16000, true) && text("title", 160, true); break;
    case ControlTool::startAgent: ok = text("instructions", 16000, true); break;
    case ControlTool::assignTask:
        // The call either assigns an existing task or describes a new one. With a taskID,
        // instructions and title are refused so that assigning cannot rewrite the task; without
        // one, instructions are required.
        if (present("taskID")) ok = !present("instructions") && !present("title");
        else ok = text("instructions", 16000, true);
        break;
    case ControlTool::updateTask:
        // An update that names only the task would change nothing and is refused.
        ok = present("title") || present("instructions") || present("status") || present("result");
        break;
    case ControlTool::sendMessage: ok = text("message", 16000, true); break;
    case ControlTool::reportTaskResult: ok = text("result", 16000, true); break;
    default: break;
    }
    if (!ok) return std::unexpected(invalid());

    // A second switch, because assignTask and others have a rule in both. The result of the first
    // was tested above, so overwriting ok loses nothing.
    switch (tool) {
    case ControlTool::assignTask:
    case ControlTool::restartAgent:
    case ControlTool::stopAgent: ok = present("targetAgentID"); break;
    case ControlTool::forwardMessage:
        ok = present("targetAgentID") && present("messageID") && text("evaluation", 2000, true);
        break;
    case ControlTool::getTask:
    case ControlTool::reportTaskResult:
    case ControlTool::updateTask:
    case ControlTool::cancelTask:
    case ControlTool::archiveTask:
    case ControlTool::restoreTask: ok = present("taskID"); break;
    case ControlTool::getRequestStatus: ok = present("requestID"); break;
    default: break;
    }
    if (!ok) return std::unexpected(invalid());
    // The bounds pass has already read this key successfully, so the double dereference is valid.
    // The same holds for the status below.
    if (present("harnessID") && !oneOf(**arguments.string("harnessID", false, 32), {"claude", "codex", "gemini", "opencode"}))
        return std::unexpected(invalid());
    if (present("status")) {
        auto status = **arguments.string("status", false, 32);
        // Filtering and updating may name any of the five states. The remaining tool that accepts
        // a status, reportTaskResult, may name only the two a worker can finish with.
        bool allowedStatus = (tool == ControlTool::getTasks || tool == ControlTool::updateTask)
                                 ? oneOf(status, {"queued", "running", "completed", "failed", "cancelled"})
                                 : oneOf(status, {"completed", "failed"});
        if (!allowedStatus) return std::unexpected(invalid());
    }
    // The key table admits these four keys for getTasks alone, so no other tool needs the checks.
    if (tool == ControlTool::getTasks) {
        if (present("view")) {
            auto view = arguments.string("view", false, 32);
            if (!view || !oneOf(**view, {"status", "reports"})) return std::unexpected(invalid());
        }
        if (present("filter")) {
            auto filter = arguments.string("filter", false, 32);
            if (!filter || !oneOf(**filter, {"active_and_unread", "active", "unread", "archived", "all"}))
                return std::unexpected(invalid());
        }
        if (present("cursor") && !text("cursor", 256, false)) return std::unexpected(invalid());
        if (present("taskIDs") && !arguments.uuids("taskIDs", 1, 100)) return std::unexpected(invalid());
    }
    if (present("limit")) {
        auto number = arguments.values_.at("limit").numberValue();
        const double maximum = tool == ControlTool::getTasks ? 50 : 100;
        // Only whole numbers from 1 to the maximum pass: 0 and 51 fail for getTasks, and 2.5 fails
        // because it rounds to 3. This is what lets limit cast the number without losing anything.
        if (!number || !std::isfinite(*number) || std::round(*number) != *number || *number < 1 || *number > maximum)
            return std::unexpected(invalid());
    }
    return arguments;
}

// A missing optional key gives success with an empty optional, while a present but bad value gives
// an error. Callers must test the outer result before the inner one.
MCPControlArguments::Result<std::optional<std::string>> MCPControlArguments::string(std::string_view key,
                                                                                    bool required,
                                                                                    std::size_t maximum) const {
    auto found = values_.find(std::string(key));
    if (found == values_.end()) {
        if (required) return std::unexpected(invalid());
        return std::optional<std::string>();
    }
    auto text = found->second.stringValue();
    if (!text || !obeysTextRule(*text, maximum)) return std::unexpected(invalid());
    return std::optional<std::string>(*text);
}

MCPControlArguments::Result<std::optional<VelmarCore::UUID>> MCPControlArguments::uuid(std::string_view key,
                                                                                       bool required) const {
    auto found = values_.find(std::string(key));
    if (found == values_.end()) {
        if (required) return std::unexpected(invalid());
        return std::optional<VelmarCore::UUID>();
    }
    auto text = found->second.stringValue();
    if (!text) return std::unexpected(invalid());
    auto id = VelmarCore::UUID::fromString(*text);
    if (!id) return std::unexpected(invalid());
    return std::optional<VelmarCore::UUID>(*id);
}

// There is no required flag: a missing key gives an empty optional, which differs from an empty
// array, refused whenever the minimum is 1.
MCPControlArguments::Result<std::optional<std::vector<VelmarCore::UUID>>> MCPControlArguments::uuids(
    std::string_view key, std::size_t minimum, std::size_t maximum) const {
    auto found = values_.find(std::string(key));
    if (found == values_.end()) return std::optional<std::vector<VelmarCore::UUID>>();
    if (found->second.kind() != JSONValue::Kind::array) return std::unexpected(invalid());
    auto json = found->second.toJSON();
    if (json.size() < minimum || json.size() > maximum) return std::unexpected(invalid());
    std::vector<VelmarCore::UUID> ids;
    std::set<VelmarCore::UUID> seen;
    for (const auto& element : json) {
        if (!element.is_string()) return std::unexpected(invalid());
        auto id = VelmarCore::UUID::fromString(element.get<std::string>());
        // Inserting into the set fails for a repeated ID, so a list of A, B, A is refused at its
        // third element. The vector keeps the order of the request.
        if (!id || !seen.insert(*id).second) return std::unexpected(invalid());
        ids.push_back(*id);
    }
    return std::optional<std::vector<VelmarCore::UUID>>(std::move(ids));
}

// Falls back to 20 for getTasks and 50 otherwise when the key is missing.
std::int64_t MCPControlArguments::limit() const {
    auto found = values_.find("limit");
    if (found != values_.end())
        if (auto number = found->second.numberValue()) return static_cast<std::int64_t>(*number);
    return tool_ == ControlTool::getTasks ? 20 : 50;
}

}  // namespace Velmarix

// The bridge's command intake: command files from the application, slash
// commands, approvals and their answers, and the voice entry points.
#include <algorithm>

#include "VelmarCore/TextRules.h"
#include "VelmarRuntime/AssistantProcessBridge.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
namespace files = VelmarCore::AssistantFiles;
using VelmarCore::AssistantSlashCommand;
using VelmarCore::AssistantStorageError;

namespace {

// Puts the separator only between entries, so an empty list gives an empty string and a single
// entry comes back unchanged.
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += separator;
        out += texts[i];
    }
    return out;
}

}  // namespace

// Runs one pass over the command folder. Only a failed listing is returned as an error; a command
// that cannot be carried out is reported through its own receipt, so it does not hold up those
// after it.
AssistantProcessBridge::Result<> AssistantProcessBridge::consumeCommands() {
    const fs::path folder = directory() / "commands";
    std::error_code error;
    std::vector<std::string> names;
    // The error-code overloads keep the iteration from throwing. A failed increment also ends the
    // loop, which is why the error is tested again afterwards.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".json") names.push_back(it->path().filename().string());
    }
    if (error) return std::unexpected(Error::system(error.value(), "Cannot list " + folder.string()));
    // Directory order is unspecified, so the names are sorted to make execution follow the file
    // names. Sorting has to come before the cut: the pass then takes the lowest names and leaves
    // the rest on disk for a later pass.
    std::sort(names.begin(), names.end());
    if (names.size() > maximumCommandsPerPass) names.resize(maximumCommandsPerPass);

    for (const auto& name : names) {
        const fs::path file = folder / name;
        auto command = files::read<Command>(file, static_cast<std::int64_t>(files::maximumRecordBytes));
        // The insertion stands last so that an id is recorded only for a readable, valid command
        // of this launch. It yields false for an id already seen, which keeps a command delivered
        // twice from running twice.
        if (command && command->isValid() && command->launchID == config_.info.launchID &&
            handled_.insert(command->id).second)
            execute(*command);
        // The file goes whatever happened to it, since an unreadable one would otherwise take up a
        // place in every later pass. If removal fails, the recorded id still prevents a second
        // run.
        std::error_code ignored;
        fs::remove(file, ignored);
    }
    return {};
}

// Interrupts and answers are handled before the readiness check, because they must work while a
// turn is running or an approval is open. Only a send goes on to the stricter checks below the
// switch.
void AssistantProcessBridge::execute(const Command& command) {
    auto refuse = [&] { receipt(command, false, refusedText); };
    switch (command.action) {
    case Command::Action::interrupt:
        if (isCodex()) {
            // Without a turn id there is nothing to interrupt, and the command passes without a
            // request or a refusal.
            if (!turnID_.empty() && !request("turn/interrupt", {{"threadId", threadID_}, {"turnId", turnID_}})) refuse();
        } else {
            JSON interrupt = {{"type", "control_request"},
                              {"request_id", VelmarCore::UUID::random().uuidString()},
                              {"request", {{"subtype", "interrupt"}}}};
            if (!write(interrupt)) refuse();
        }
        return;
    case Command::Action::answer:
        // Emits the receipt directly, because the receipt helper would also show the command's
        // text as a user message on success.
        if (answer(command)) emit("receipt", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, command.id, true);
        else refuse();
        return;
    case Command::Action::send: break;
    }

    if (!ready_) return refuse();
    // Slash commands are recognised before the approval check for ordinary messages, so that voice
    // and help stay available while an approval is open.
    if (auto slash = AssistantSlashCommand::parse(command.text.value_or(""))) {
        if (!approvals_.empty() && slash->name != "voice" && slash->name != "help") return refuse();
        // The command's own refusals have already sent a receipt and come back as success. Only an
        // error result reaches the generic refusal, which avoids two receipts for one command.
        if (!slashCommand(*slash, command)) refuse();
        return;
    }
    // An ordinary message has to wait for open approvals and for any slash command handed to the
    // harness that has not finished.
    if (!approvals_.empty() || !nativeCommands_.empty() || claudeCommand_) return refuse();
    const std::string text = messageText(command);
    if (isCodex()) {
        // Records the conversation as no longer pending before the message leaves; if that fails,
        // nothing is sent.
        if (!conversation(threadID_, false)) return refuse();
        JSON params = {{"threadId", threadID_},
                       {"clientUserMessageId", command.id.uuidString()},
                       {"input", JSON::array({{{"type", "text"}, {"text", text}}})}};
        // While a turn is running the message is queued on the thread instead of starting a second
        // turn.
        auto id = request(phase_ == Phase::working ? "thread/queue/add" : "turn/start", params, "send");
        if (!id) return refuse();
        // Here the key is the request id that the response will carry. The other harness gets no
        // such request, so there the command's id is the key, matching the uuid placed in the user
        // message.
        sends_[*id] = command;
    } else {
        sends_[command.id.uuidString()] = command;
        if (!write(userMessage(command, text))) return refuse();
    }
    state(Phase::working);
}

// Attachments travel as text, not as content: "look" with files a and b becomes "look", a blank
// line, the heading, then a and b on lines of their own.
std::string AssistantProcessBridge::messageText(const Command& command) const {
    std::string text = command.text.value_or("");
    if (!command.files.empty()) text += "\n\nAttached file references:\n" + joined(command.files, "\n");
    return text;
}

// The command's id doubles as the message uuid, which ties whatever the harness reports under that
// uuid to the waiting command.
AssistantProcessBridge::JSON AssistantProcessBridge::userMessage(const Command& command, const std::string& content) const {
    return {{"type", "user"},
            {"uuid", command.id.uuidString()},
            {"session_id", threadID_},
            {"message", {{"role", "user"}, {"content", content}}},
            {"parent_tool_use_id", nullptr}};
}

std::string AssistantProcessBridge::helpText() const {
    std::string text = AssistantSlashCommand::help(config_.info.harnessID);
    if (!isCodex() && !claudeCommands_.empty()) {
        std::vector<std::string> names;
        for (const auto& name : claudeCommands_) names.push_back("`/" + name + "`");
        text += "\n\nClaude: " + joined(names, " \u00B7 ");
    }
    return text;
}

// A refusal made here sends its receipt and returns success; an error result is left for the
// caller to refuse. The order of the checks decides what works when: help and voice come before
// the idle check and so also run during a turn.
AssistantProcessBridge::Result<> AssistantProcessBridge::slashCommand(const AssistantSlashCommand& slash,
                                                                      const Command& command) {
    auto refuse = [&](const char* text) -> Result<> {
        receipt(command, false, text);
        return {};
    };
    if (!command.files.empty()) return refuse("Send slash commands without file attachments.");
    if (slash.name == "help") {
        emit("message", command.id.uuidString(), Role::notice, helpText());
        receipt(command, true);
        return {};
    }
    if (slash.name == "voice") return voiceCommand(slash.argument, command);
    // Tested before the idle check, so the user is told about voice rather than to wait for a
    // turn.
    if (voiceActive_ && (slash.name == "clear" || slash.name == "new"))
        return refuse("Stop voice before starting a new conversation.");
    // Everything below changes or inspects the conversation itself, so it needs a ready harness
    // with no send and no earlier native command outstanding.
    if (phase_ != Phase::ready || !sends_.empty() || !nativeCommands_.empty() || claudeCommand_)
        return refuse("Wait for the current turn to finish, or interrupt it before using this command.");

    if (isCodex()) {
        std::string method, purpose;
        JSON params;
        if (slash.name == "clear" || slash.name == "new") {
            if (!slash.argument.empty()) return refuse("Usage: /clear (without arguments).");
            method = "thread/start", purpose = "native.clear", params = {{"cwd", config_.projectRoot}};
        } else if (slash.name == "compact") {
            if (!slash.argument.empty()) return refuse("Usage: /compact (without arguments).");
            method = "thread/compact/start", purpose = "native.compact", params = {{"threadId", threadID_}};
        } else if (slash.name == "goal") {
            // An empty argument reads the goal, "clear", "pause" and "resume" act on it, and
            // anything else is taken as a new objective. A bare "edit" is caught first, or it
            // would become the objective itself.
            const std::string& argument = slash.argument;
            purpose = "native.goal";
            if (argument.empty()) {
                method = "thread/goal/get", params = {{"threadId", threadID_}};
            } else if (argument == "clear") {
                method = "thread/goal/clear", purpose = "native.goal.clear";
                params = {{"threadId", threadID_}, {"origin", "user"}};
            } else if (argument == "pause" || argument == "resume") {
                method = "thread/goal/set";
                params = {{"threadId", threadID_}, {"status", argument == "pause" ? "paused" : "active"}, {"origin", "user"}};
            } else if (argument == "edit") {
                return refuse("Usage: /goal edit <objective>. Use /goal to view the current objective.");
            } else {
                // "edit ship it" and "ship it" both give the objective "ship it". An edit followed
                // only by spaces trims to nothing and is refused by the length check.
                const std::string objective =
                    argument.starts_with("edit ") ? trimWhitespaceAndNewlines(argument.substr(5)) : argument;
                // The length is counted in graphemes, so an accented letter or an emoji made of
                // several code points counts once.
                if (objective.empty() || VelmarCore::graphemeCount(objective) > 4000)
                    return refuse("The goal must contain between 1 and 4,000 characters.");
                method = "thread/goal/set", params = {{"threadId", threadID_}, {"objective", objective}, {"origin", "user"}};
            }
        } else {
            return refuse("This command is not available in the assistant. Use /help to see supported commands.");
        }
        auto id = request(method, params, purpose);
        if (!id) return std::unexpected(id.error());
        // The command is kept under the request id so that the response can be matched to it. No
        // receipt is sent at this point.
        nativeCommands_[*id] = command;
        state(Phase::working);
        return {};
    }

    if (slash.name == "goal" && !claudeCommands_.contains("goal"))
        return refuse("This Claude version does not expose a native /goal command. Use /help to see available commands.");
    const std::string name = slash.name == "new" ? "clear" : slash.name;
    // Clear and compact are accepted without being listed; any other name must be among the
    // commands the harness has announced, "new" having been turned into "clear" above.
    if (name != "clear" && name != "compact" && !claudeCommands_.contains(name))
        return refuse("This command is not available in the assistant. Use /help to see supported commands.");
    if (name == "clear" && !slash.argument.empty()) return refuse("Usage: /clear (without arguments).");
    // There is room for one such command at a time. While it is held, ordinary messages and
    // further native commands are refused.
    claudeCommand_ = command;
    // The harness takes its slash commands as user text, so "compact" with the argument "keep
    // names" is sent as "/compact keep names".
    const std::string content = "/" + name + (slash.argument.empty() ? "" : " " + slash.argument);
    if (auto written = write(userMessage(command, content)); !written) return written;
    state(Phase::working);
    return {};
}

// Reads the goal defensively, since a missing or mistyped field must not throw: status falls back
// to "unknown" and tokens to 0. With 1200 tokens used and a budget of 5000 the line ends in
// "Tokens: 1200 / 5000"; without an integer budget the second number is left out.
void AssistantProcessBridge::showGoal(const std::optional<JSON>& goal, const Command& command) {
    std::string text;
    if (goal && goal->is_object() && goal->contains("objective") && (*goal)["objective"].is_string()) {
        const JSON& g = *goal;
        text = "### Goal\n\n" + g["objective"].get<std::string>() + "\n\nStatus: " +
               (g.contains("status") && g["status"].is_string() ? g["status"].get<std::string>() : "unknown") +
               " \u00B7 Tokens: " +
               std::to_string(g.contains("tokensUsed") && g["tokensUsed"].is_number_integer() ? g["tokensUsed"].get<std::int64_t>() : 0);
        if (g.contains("tokenBudget") && g["tokenBudget"].is_number_integer())
            text += " / " + std::to_string(g["tokenBudget"].get<std::int64_t>());
    } else {
        text = "No goal is set. Use `/goal <objective>` to create one.";
    }
    emit("message", command.id.uuidString(), Role::notice, text);
}

// MARK: - Approvals

void AssistantProcessBridge::approval(const JSON& id, const std::string& method, const JSON& params, const std::string& title,
                                      const std::string& detail, const std::vector<VelmarCore::AssistantQuestion>& questions) {
    // The application sees only this fresh key. The harness's own id is stored as JSON, whatever
    // its type, so that the answer can return it unchanged.
    const std::string key = VelmarCore::UUID::random().uuidString();
    approvals_[key] = PendingApproval{id, method, params};
    // The shown detail is cut at a character boundary; the stored request
    // stays whole for the answer.
    std::size_t cut = detail.size(), characters = 0;
    for (std::size_t i = 0; i < detail.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the count is of code
        // points. The cut falls on the first byte of character 32001; a shorter detail keeps its
        // full length.
        if ((static_cast<unsigned char>(detail[i]) & 0xC0) == 0x80) continue;
        if (characters++ == 32000) {
            cut = i;
            break;
        }
    }
    emit("approval", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         VelmarCore::AssistantApproval{key, title, detail.substr(0, cut), questions});
    state(Phase::question);
}

// Turns the user's decision into the reply form that the asking method expects. A missing decision
// counts as a refusal, and an unknown or already resolved approval is an error.
AssistantProcessBridge::Result<> AssistantProcessBridge::answer(const Command& command) {
    if (!command.approvalID) return std::unexpected(AssistantStorageError::invalidCommand);
    auto found = approvals_.find(*command.approvalID);
    if (found == approvals_.end()) return std::unexpected(AssistantStorageError::invalidCommand);
    const bool allow = command.allow.value_or(false);
    const PendingApproval& pending = found->second;
    const auto answers = command.answers.value_or(std::map<std::string, std::vector<std::string>>{});
    JSON reply;
    if (pending.method == "claude") {
        JSON response;
        if (!allow) {
            response = {{"behavior", "deny"}, {"message", "The user declined this request."}};
        } else {
            // Allowing sends the tool's input back, so the stored input is the starting point and
            // the answers are added to it rather than replacing it.
            JSON input = pending.params.contains("input") && pending.params["input"].is_object() ? pending.params["input"]
                                                                                                  : JSON::object();
            const bool asks = pending.params.contains("tool_name") && pending.params["tool_name"].is_string() &&
                              pending.params["tool_name"].get<std::string>() == "AskUserQuestion";
            if (asks) {
                JSON map = JSON::object();
                // Several chosen texts become one string here: "a" and "b" are sent as "a, b". The
                // Codex form below keeps them as a list.
                for (const auto& [key, texts] : answers) map[key] = joined(texts, ", ");
                input["answers"] = map;
            }
            response = {{"behavior", "allow"}, {"updatedInput", input}};
        }
        reply = {{"type", "control_response"},
                 {"response", {{"subtype", "success"}, {"request_id", pending.id}, {"response", response}}}};
    } else {
        JSON result;
        if (pending.method == "item/tool/requestUserInput") {
            JSON map = JSON::object();
            // This method has no word for refusal, so declining sends an empty map of answers.
            if (allow)
                for (const auto& [key, texts] : answers) map[key] = {{"answers", texts}};
            result = {{"answers", map}};
        } else if (pending.method == "item/permissions/requestApproval") {
            // Permissions are granted as requested or not at all, and in both cases only for the
            // current turn.
            JSON permissions = allow && pending.params.contains("permissions") && pending.params["permissions"].is_object()
                                   ? pending.params["permissions"]
                                   : JSON::object();
            result = {{"permissions", permissions}, {"scope", "turn"}};
        } else if (pending.method == "execCommandApproval" || pending.method == "applyPatchApproval") {
            // These two methods expect "approved" or "denied", where the remaining ones use
            // "accept" or "decline".
            result = {{"decision", allow ? "approved" : "denied"}};
        } else {
            result = {{"decision", allow ? "accept" : "decline"}};
        }
        reply = {{"id", pending.id}, {"result", result}};
    }
    // The approval is removed only after the reply was taken for sending, so after a failure
    // another command can still answer it.
    if (auto written = write(reply); !written) return written;
    // Erasing destroys the entry along with its key, so the key is copied for the event that
    // follows.
    const std::string key = found->first;
    approvals_.erase(found);
    emit("resolved", key);
    // With other approvals still open the bridge keeps asking instead of going back to working.
    state(approvals_.empty() ? Phase::working : Phase::question);
    return {};
}

// Closes the approvals on the application's side only; no reply goes to the harness.
void AssistantProcessBridge::clearApprovals() {
    for (const auto& [key, pending] : approvals_) emit("resolved", key);
    approvals_.clear();
}

}  // namespace VelmarRuntime

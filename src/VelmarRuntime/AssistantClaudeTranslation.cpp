// Claude Code's stream messages turned into journal events, receipts,
// approvals, phases and the conversation identifier.
#include "VelmarCore/PersonaConversation.h"
#include "VelmarRuntime/AssistantProcessBridge.h"

namespace VelmarRuntime {

namespace {

using JSON = VelmarCore::JSON;

// A member of the wrong JSON type counts as missing.
const JSON* member(const JSON& object, const char* name, JSON::value_t type) {
    // The type must match exactly, so a null or a number where a string is wanted gives nullptr.
    // The pointer leads into the given object and holds only while that object lives unchanged.
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    if (found == object.end() || found->type() != type) return nullptr;
    return &*found;
}
// Points into the message instead of copying, so callers copy whatever must outlast it.
const std::string* str(const JSON& object, const char* name) {
    auto* value = member(object, name, JSON::value_t::string);
    return value ? &value->get_ref<const std::string&>() : nullptr;
}
const JSON* object(const JSON& o, const char* name) { return member(o, name, JSON::value_t::object); }
const JSON* list(const JSON& o, const char* name) { return member(o, name, JSON::value_t::array); }

// All or nothing: a single element that is not a string discards the whole list. ["a", 1] gives
// nullopt, while [] gives an empty vector. A null pointer from list() passes straight through as
// nullopt.
std::optional<std::vector<std::string>> texts(const JSON* values) {
    if (!values) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& value : *values) {
        if (!value.is_string()) return std::nullopt;
        out.push_back(value.get<std::string>());
    }
    return out;
}

// The separator goes between parts only: "a" and "b" joined with a newline have one newline, and
// no parts give an empty string.
std::string joinedLines(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

// Takes one message at a time and dispatches on its type. The order of the checks matters: the
// control messages are handled before nested tool work is filtered out, and the conversation id is
// recorded before either. Types that match nothing count as success, so an unknown message does
// not end the stream.
AssistantProcessBridge::Result<> AssistantProcessBridge::claudeMessage(const JSON& message) {
    const std::string type = str(message, "type") ? *str(message, "type") : "";

    if (type == "control_response") {
        const JSON* response = object(message, "response");
        const std::string* requestID = response ? str(*response, "request_id") : nullptr;
        // Just the answer to the request named "initialize" is handled here. Other control
        // responses fall through and end as a success without effect.
        if (requestID && *requestID == "initialize") {
            const std::string* subtype = str(*response, "subtype");
            // A missing subtype counts as a failed start.
            if (!subtype || *subtype != "success") return std::unexpected(VelmarCore::AssistantStorageError::unavailable);
            if (const JSON* nested = object(*response, "response"))
                if (const JSON* commands = list(*nested, "commands"))
                    for (const auto& command : *commands)
                        if (const std::string* name = str(command, "name")) claudeCommands_.insert(*name);
            // A new conversation takes the session's own id in lowercase and is captured as
            // pending. A resumed one skips this step; its id is recorded by the session_id check
            // below when the stream names one that differs from threadID_.
            if (!config_.resumeID) {
                threadID_ = config_.info.sessionID.lowercaseString();
                JSON input = {{"session_id", threadID_}, {"pending", true}};
                auto captured = VelmarCore::PersonaConversation::capture(VelmarCore::encodeJSON(input), config_.info.sessionID,
                                                                         std::filesystem::path(config_.identityDirectory));
                // Returning here leaves ready_ unset and announces no conversation, so neither
                // happens for an identity that could not be stored.
                if (!captured) return std::unexpected(Error::system(captured.error().code, captured.error().message));
                emit("conversation", std::nullopt, std::nullopt, threadID_);
            }
            ready_ = true;
            state(Phase::ready);
            return {};
        }
    }

    // Runs before the dispatch, so a message of a later branch can bring in a changed id, whatever
    // its type. A failure to record it stops the message from being handled.
    if (const std::string* session = str(message, "session_id"); session && !session->empty() && *session != threadID_)
        if (auto recorded = conversation(*session, false); !recorded) return recorded;

    if (type == "control_request") {
        // The id stays a JSON value instead of being read as a string, so that a reply carries it
        // back in the type it came in.
        auto id = message.find("request_id");
        const JSON* request = object(message, "request");
        if (id == message.end() || !request) return {};
        const std::string* subtype = str(*request, "subtype");
        if (subtype && *subtype == "can_use_tool") {
            const std::string title = str(*request, "tool_name") ? *str(*request, "tool_name") : "Tool";
            const JSON input = object(*request, "input") ? *object(*request, "input") : JSON::object();
            std::vector<VelmarCore::AssistantQuestion> questions;
            // Only this tool is turned into questions. Entries that are not objects are skipped,
            // and options without a string label are left out.
            if (title == "AskUserQuestion")
                if (const JSON* entries = list(input, "questions"))
                    for (const auto& entry : *entries) {
                        if (!entry.is_object()) continue;
                        VelmarCore::AssistantQuestion question;
                        // The question's text doubles as its id, since no separate id is read from
                        // the entry.
                        question.id = question.text = str(entry, "question") ? *str(entry, "question") : "";
                        if (const JSON* options = list(entry, "options"))
                            for (const auto& option : *options)
                                if (const std::string* label = str(option, "label")) question.options.push_back(*label);
                        const JSON* multiple = member(entry, "multiSelect", JSON::value_t::boolean);
                        // A missing or non-boolean multiSelect means a single choice.
                        question.multiple = multiple && multiple->get<bool>();
                        questions.push_back(std::move(question));
                    }
            // Questions speak for themselves; anything else shows its input as indented JSON. An
            // AskUserQuestion without a usable question also lands here as a plain approval. The
            // replace handler keeps dump from throwing on invalid UTF-8.
            const std::string detail = questions.empty() ? input.dump(2, ' ', false, JSON::error_handler_t::replace) : "";
            approval(*id, "claude", *request, title, detail, questions);
        } else {
            // An unsupported request still gets an error answer under its own id, so the asking
            // side is not left waiting for one.
            JSON refusal = {{"type", "control_response"},
                            {"response", {{"subtype", "error"}, {"request_id", *id}, {"error", "Unsupported assistant request"}}}};
            if (auto written = write(refusal); !written) return written;
        }
        return {};
    }

    if (type == "control_cancel_request") {
        if (const std::string* id = str(message, "request_id")) {
            // The loop goes on after a match, so every approval under this request id is resolved.
            // emit comes before erase because it uses the key, and erase hands back the next
            // element, which is why only the other branch advances.
            for (auto it = approvals_.begin(); it != approvals_.end();) {
                // The string check must come first: get would throw on an id of another type.
                if (it->second.id.is_string() && it->second.id.get<std::string>() == *id) {
                    emit("resolved", it->first);
                    it = approvals_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        return {};
    }

    // A parent id marks work nested under a tool call, and from here on such messages are dropped.
    // Approvals asked for by nested work were already handled above. A null parent counts as none.
    if (auto parent = message.find("parent_tool_use_id"); parent != message.end() && !parent->is_null()) return {};

    if (type == "system") {
        // Additions come before removals, so a name in both lists ends up absent from
        // claudeCommands_.
        if (auto added = texts(list(message, "slash_commands")))
            for (const auto& name : *added) claudeCommands_.insert(name);
        if (auto removed = texts(list(message, "terminal_slash_commands")))
            for (const auto& name : *removed) claudeCommands_.erase(name);
        return {};
    }

    if (type == "user") {
        // sends_ is keyed by the uuid given to a sent message; its return in the stream shows that
        // the message was taken. User messages without a known uuid, such as tool results, are
        // ignored.
        const std::string* uuid = str(message, "uuid");
        if (!uuid) return {};
        auto found = sends_.find(*uuid);
        if (found == sends_.end()) return {};
        // Copied because the erase below destroys the entry, while the receipt still needs the
        // command.
        const Command command = found->second;
        sends_.erase(found);
        // The session_id check above skips an unchanged id, so the conversation is recorded
        // explicitly here. The receipt follows only when that succeeded.
        if (!threadID_.empty())
            if (auto recorded = conversation(threadID_, false); !recorded) return recorded;
        receipt(command, true);
        return {};
    }

    if (type == "stream_event") {
        const JSON* event = object(message, "event");
        if (!event) return {};
        const std::string* eventType = str(*event, "type");
        if (eventType && *eventType == "message_start") {
            const JSON* started = object(*event, "message");
            const std::string* id = started ? str(*started, "id") : nullptr;
            // Text deltas carry no message id, so the one from message_start is kept for them.
            // After a start with id "m1", the pieces "Hel" and "lo" both go to "m1". Without an id
            // a random one keeps this stream apart from earlier ones.
            streamID_ = id ? *id : VelmarCore::UUID::random().uuidString();
            state(Phase::working);
        }
        if (const JSON* delta = object(*event, "delta")) {
            const std::string* deltaType = str(*delta, "type");
            const std::string* piece = str(*delta, "text");
            // Only text deltas are shown; other kinds, such as partial tool input, are passed
            // over. The true marks a piece, where whole texts are sent with false.
            if (deltaType && *deltaType == "text_delta" && piece) text(streamID_, *piece, true, Role::assistant);
        }
        return {};
    }

    if (type == "assistant") {
        const JSON* body = object(message, "message");
        const std::string* id = body ? str(*body, "id") : nullptr;
        if (!id) return {};
        std::vector<std::string> parts;
        const JSON* content = list(*body, "content");
        if (content)
            for (const auto& item : *content) {
                const std::string* itemType = str(item, "type");
                if (itemType && *itemType == "text" && str(item, "text")) parts.push_back(*str(item, "text"));
            }
        // All text blocks are joined into one entry and sent before the tools. Content of text
        // "A", a tool use "Read" and text "B" gives one assistant text with "A", a blank line and
        // "B", then the activity "Read".
        text(*id, joinedLines(parts, "\n\n"), false, Role::assistant);
        if (content)
            for (const auto& item : *content) {
                const std::string* itemType = str(item, "type");
                if (!itemType || *itemType != "tool_use") continue;
                // A tool use without an id gets a random one, so that it has an entry of its own.
                const std::string toolID = str(item, "id") ? *str(item, "id") : VelmarCore::UUID::random().uuidString();
                text(toolID, str(item, "name") ? *str(item, "name") : "Tool", false, Role::activity);
            }
        return {};
    }

    if (type == "result") {
        const JSON* isError = member(message, "is_error", JSON::value_t::boolean);
        const bool failed = isError && isError->get<bool>();
        const std::string* resultText = str(message, "result");
        const auto errors = texts(list(message, "errors"));
        // Taken out before it is settled, so that a later result cannot answer the same command
        // again.
        if (claudeCommand_) {
            const Command command = *claudeCommand_;
            claudeCommand_.reset();
            if (!failed) {
                auto slash = VelmarCore::AssistantSlashCommand::parse(command.text.value_or(""));
                if (slash && (slash->name == "clear" || slash->name == "new")) {
                    // The journal's reset and the three members belong together: otherwise text
                    // state of the old conversation would carry over into the new one.
                    emit("reset");
                    messageText_.clear();
                    overflowed_.clear();
                    streamID_.clear();
                } else if (resultText && !resultText->empty()) {
                    emit("message", command.id.uuidString(), Role::notice, *resultText);
                }
                receipt(command, true);
            } else {
                // The reason is the joined error list if there is one, else the result text, else
                // a fixed sentence.
                receipt(command, false,
                        errors ? joinedLines(*errors, "\n") : resultText ? *resultText : "The native command failed.");
            }
        }
        // The turn is over, so approvals still open no longer have anything to answer. This runs
        // for each result, with or without a native command. A failed command therefore gives both
        // a negative receipt and an error event.
        clearApprovals();
        if (failed) emit("error", std::nullopt, std::nullopt, errors ? joinedLines(*errors, "\n") : "The native turn failed.");
        state(Phase::ready);
        return {};
    }
    return {};
}

}  // namespace VelmarRuntime

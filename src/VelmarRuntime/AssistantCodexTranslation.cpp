// What the Codex app-server tells the bridge: answers to the bridge's own
// requests, the app-server's requests (approvals and questions) and its
// notifications, translated into journal events; the paged history of a
// resumed thread; generated images.
#include "VelmarCore/AssistantImages.h"
#include "VelmarRuntime/AssistantProcessBridge.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
namespace files = VelmarCore::AssistantFiles;
using VelmarCore::AssistantStorageError;
using JSON = VelmarCore::JSON;

namespace {

// Members of the wrong JSON type count as missing; a missing object or list
// counts as empty.
std::optional<std::string> textOf(const JSON& object, const char* key) {
    // Returns a copy, so the value may outlive the message it came from.
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The shared empty object lets lookups be chained without checks: textOf(objectOf(result,
// "thread"), "id") is simply nullopt when there is no thread. Otherwise the reference leads into
// the given object and must not outlive it.
const JSON& objectOf(const JSON& object, const char* key) {
    static const JSON empty = JSON::object();
    if (!object.is_object()) return empty;
    auto found = object.find(key);
    if (found == object.end() || !found->is_object()) return empty;
    return *found;
}

// Tells a missing object from an empty one, which objectOf cannot. It also guards the uses of
// operator[] on constant JSON, where a missing key is not allowed.
bool hasObject(const JSON& object, const char* key) {
    if (!object.is_object()) return false;
    auto found = object.find(key);
    return found != object.end() && found->is_object();
}

// A loop over a missing list simply runs zero times.
const JSON& listOf(const JSON& object, const char* key) {
    static const JSON empty = JSON::array();
    if (!object.is_object()) return empty;
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return empty;
    return *found;
}

// The last `count` characters of UTF-8 text.
std::string lastCharacters(const std::string& text, std::size_t count) {
    // Walks back from the end and skips continuation bytes, so the cut falls on the first byte of
    // a character. For "aé" and a count of 1, the last byte is skipped, the one before it counts,
    // and "é" is returned. Shorter text comes back whole. The count must be at least 1, since zero
    // is never matched.
    std::size_t characters = 0;
    for (std::size_t i = text.size(); i > 0; --i) {
        if ((static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) continue;
        if (++characters == count) return text.substr(i - 1);
    }
    return text;
}

// Counted in characters by lastCharacters, not in bytes.
constexpr std::size_t maximumCommandOutput = 16000;
constexpr std::size_t maximumImagesPerItem = 8;
// Each page is asked for with a limit of one item, so this also bounds how many earlier items are
// loaded.
constexpr std::size_t maximumHistoryPages = 100;

}  // namespace

// Sorts a message by its shape: an id found in pending_ is an answer to the bridge, a method with
// an id is a request that expects a reply, and a method alone is a notification. Answers are taken
// first and skip the thread filter.
AssistantProcessBridge::Result<> AssistantProcessBridge::codexMessage(const JSON& message) {
    if (auto id = textOf(message, "id")) {
        if (auto found = pending_.find(*id); found != pending_.end()) {
            // The purpose given when the request was sent decides how its answer is read. It is
            // copied because the erase destroys the entry.
            const std::string purpose = found->second;
            pending_.erase(found);
            return codexAnswer(message, purpose);
        }
    }
    auto method = textOf(message, "method");
    if (!method) return {};
    const JSON& params = objectOf(message, "params");
    // Drops requests and notifications that name another thread. Those without a threadId pass, as
    // does everything while the bridge has no thread yet.
    if (auto thread = textOf(params, "threadId"); thread && !threadID_.empty() && *thread != threadID_) return {};
    if (message.contains("id")) return codexRequest(message, *method, params);
    if (method->starts_with("thread/realtime/")) return voiceNotification(*method, params);
    codexNotification(*method, params);
    return {};
}

// Relies on codexMessage having checked that the id is a string. Errors are settled in the first
// half by what was asked for; the second half reads results. A native command is looked up before
// the other purposes, because its entry in nativeCommands_ has to be removed and answered either
// way.
AssistantProcessBridge::Result<> AssistantProcessBridge::codexAnswer(const JSON& message, const std::string& purpose) {
    const std::string id = message["id"].get<std::string>();
    if (hasObject(message, "error")) {
        const auto error = textOf(message["error"], "message");
        if (purpose == "voice.cleanup") return {};
        if (auto native = nativeCommands_.find(id); native != nativeCommands_.end()) {
            const Command command = native->second;
            nativeCommands_.erase(native);
            // A failed voice command tears the voice session down before its receipt and leaves
            // the phase alone; other commands go back to ready.
            const bool voice = purpose.starts_with("native.voice");
            if (voice) voiceTeardown();
            receipt(command, false, error.value_or("The native command failed."));
            ready_ = true;
            if (!voice) state(Phase::ready);
            return {};
        }
        if (purpose == "unsubscribe") return {};
        if (purpose == "history") {
            // Losing history is not fatal. The pages that did arrive are written first and the
            // bridge becomes ready, so the notice lands after them.
            finishHistory();
            emit("message", "history-unavailable", Role::notice,
                 "Some earlier messages could not be loaded. The native conversation is retained and can continue.");
            return {};
        }
        // A refused message costs only that message: its command gets the provider's reason and
        // the conversation goes on.
        if (auto send = sends_.find(id); send != sends_.end()) {
            const Command command = send->second;
            sends_.erase(send);
            receipt(command, false, error);
            state(Phase::ready);
            return {};
        }
        // What is left, such as a failed initialize or thread start, leaves no conversation to
        // work with, so the error is returned and its text kept in failureDetail_.
        failureDetail_ = error;
        return std::unexpected(AssistantStorageError::unavailable);
    }

    const JSON& result = objectOf(message, "result");
    if (auto native = nativeCommands_.find(id); native != nativeCommands_.end()) {
        const Command command = native->second;
        nativeCommands_.erase(native);
        return codexNativeAnswer(purpose, result, command);
    }
    if (purpose == "initialize") {
        // The handshake has to be completed before a thread is asked for.
        if (auto written = write(JSON{{"method", "initialized"}, {"params", JSON::object()}}); !written) return written;
        if (config_.resumeID) {
            // The turns are left out of this answer because the history is fetched page by page
            // afterwards.
            auto sent = request("thread/resume",
                                {{"threadId", *config_.resumeID}, {"cwd", config_.projectRoot}, {"excludeTurns", true}});
            if (!sent) return std::unexpected(sent.error());
        } else if (auto sent = request("thread/start", {{"cwd", config_.projectRoot}}); !sent) {
            return std::unexpected(sent.error());
        }
        return {};
    }
    if (purpose == "thread/start" || purpose == "thread/resume") {
        auto thread = textOf(objectOf(result, "thread"), "id");
        // Later requests are addressed by the thread id, so there is no going on without one.
        if (!thread) return std::unexpected(AssistantStorageError::invalidFile);
        const bool started = purpose == "thread/start";
        if (auto recorded = conversation(*thread, started); !recorded) return recorded;
        // Runs before ready_ is set below, because codexItem skips user messages once the bridge
        // is ready.
        for (const auto& turn : listOf(objectOf(result, "thread"), "turns")) {
            if (!turn.is_object()) continue;
            for (const auto& item : listOf(turn, "items"))
                if (item.is_object()) codexItem(item);
        }
        // A new thread has no history and is ready at once. A resumed one becomes ready only in
        // finishHistory.
        if (started) {
            ready_ = true;
            state(Phase::ready);
            return {};
        }
        historyPages_.clear();
        historyCursors_.clear();
        // Asks for the newest item first, one per page. The "history" purpose leads the answer to
        // historyPage, or to the notice above if it fails.
        auto sent = request("thread/items/list", {{"threadId", threadID_}, {"sortDirection", "desc"}, {"limit", 1}}, "history");
        if (!sent) return std::unexpected(sent.error());
        return {};
    }
    if (purpose == "history") return historyPage(result);
    if (purpose == "send") {
        // The turn id is kept from the answer as well as from turn/started, whichever comes first.
        // The phase is left to that notification.
        if (auto turn = textOf(objectOf(result, "turn"), "id")) turnID_ = *turn;
        if (auto send = sends_.find(id); send != sends_.end()) {
            const Command command = send->second;
            sends_.erase(send);
            receipt(command, true);
        }
        return {};
    }
    return {};
}

// Handles native commands that succeeded; failures were answered in codexAnswer. Each path that
// reaches the end gives one positive receipt, also for a purpose without a branch of its own.
AssistantProcessBridge::Result<> AssistantProcessBridge::codexNativeAnswer(const std::string& purpose, const JSON& result,
                                                                           const Command& command) {
    if (purpose == "native.voice.start" || purpose == "native.voice.stop" || purpose == "native.voice.settings") {
        voiceAnswer(purpose, result, command);
    } else if (purpose == "native.clear") {
        auto thread = textOf(objectOf(result, "thread"), "id");
        // A usable answer names a valid UUID other than the current thread. Otherwise the command
        // is refused and the old conversation stays in place, with its journal untouched.
        if (!thread || !VelmarCore::UUID::fromString(*thread) || *thread == threadID_) {
            receipt(command, false, "The provider did not create a new conversation.");
            ready_ = true;
            state(Phase::ready);
            return {};
        }
        // Copied before the new thread is recorded, since the unsubscribe below needs the old id.
        const std::string previous = threadID_;
        if (auto recorded = conversation(*thread, true); !recorded) return recorded;
        // The reset waits until the new conversation is recorded, so a failure there does not wipe
        // the view of the old one.
        emit("reset");
        messageText_.clear();
        overflowed_.clear();
        streamID_.clear();
        turnID_.clear();
        // An error answer to this purpose is ignored by codexAnswer, but a request that cannot be
        // sent is returned as a failure.
        if (auto sent = request("thread/unsubscribe", {{"threadId", previous}}, "unsubscribe"); !sent)
            return std::unexpected(sent.error());
    } else if (purpose == "native.goal") {
        std::optional<JSON> goal;
        if (hasObject(result, "goal")) goal = result["goal"];
        showGoal(goal, command);
    } else if (purpose == "native.goal.clear") {
        emit("message", command.id.uuidString(), Role::notice, "Goal cleared.");
    } else if (purpose == "native.compact") {
        emit("message", command.id.uuidString(), Role::notice, "Context compaction requested.");
    }
    receipt(command, true);
    ready_ = true;
    // The answer to a compaction only says that it was requested, and voice commands keep their
    // own phase, so neither is set to ready here.
    if (purpose != "native.compact" && !purpose.starts_with("native.voice")) state(Phase::ready);
    return {};
}

// Questions and approvals are handed to approval() with the JSON id unchanged, so a reply can
// carry it in the same type. Anything else is answered at once.
AssistantProcessBridge::Result<> AssistantProcessBridge::codexRequest(const JSON& message, const std::string& method,
                                                                      const JSON& params) {
    const JSON& id = message["id"];
    if (method == "item/tool/requestUserInput") {
        std::vector<VelmarCore::AssistantQuestion> questions;
        for (const auto& entry : listOf(params, "questions")) {
            if (!entry.is_object()) continue;
            VelmarCore::AssistantQuestion question;
            // A missing id or text becomes empty instead of dropping the question.
            question.id = textOf(entry, "id").value_or("");
            question.text = textOf(entry, "question").value_or("");
            for (const auto& option : listOf(entry, "options"))
                if (auto label = textOf(option, "label")) question.options.push_back(*label);
            auto secret = entry.find("isSecret");
            question.secret = secret != entry.end() && secret->is_boolean() && secret->get<bool>();
            questions.push_back(std::move(question));
        }
        approval(id, method, params, "Question", "", questions);
        return {};
    }
    if (method == "item/commandExecution/requestApproval" || method == "item/fileChange/requestApproval" ||
        method == "item/permissions/requestApproval" || method == "execCommandApproval" || method == "applyPatchApproval") {
        std::string detail;
        try {
            // nlohmann's objects keep their keys sorted.
            detail = params.dump(2, ' ', false, JSON::error_handler_t::strict);
        } catch (const std::exception&) {
            // The strict dump throws on invalid UTF-8. The message then fails, so nobody is asked
            // to approve a detail that differs from the request.
            return std::unexpected(AssistantStorageError::invalidFile);
        }
        approval(id, method, params, "Approval required", detail, {});
        return {};
    }
    // -32601 is JSON-RPC's code for an unknown method. Answering keeps the app-server from waiting
    // on a request nobody handles.
    return write(JSON{{"id", id},
                      {"error", {{"code", -32601}, {"message", "This request is not supported by the assistant view."}}}});
}

// Notifications need no reply, so unknown methods and incomplete parameters are passed over.
void AssistantProcessBridge::codexNotification(const std::string& method, const JSON& params) {
    if (method == "turn/started") {
        if (auto turn = textOf(objectOf(params, "turn"), "id")) turnID_ = *turn;
        state(Phase::working);
    } else if (method == "turn/completed") {
        const JSON& turn = objectOf(params, "turn");
        if (hasObject(turn, "error"))
            emit("error", std::nullopt, std::nullopt, textOf(turn["error"], "message").value_or("The turn failed."));
        turnID_.clear();
        // Approvals belong to the turn that asked for them and end with it.
        clearApprovals();
        state(Phase::ready);
    } else if (method == "item/started" || method == "item/completed") {
        // Start and completion take the same path: codexItem works from the item as a whole and
        // uses its id for the entry.
        if (hasObject(params, "item")) codexItem(params["item"]);
    } else if (method == "item/agentMessage/delta") {
        auto item = textOf(params, "itemId");
        auto delta = textOf(params, "delta");
        if (item && delta) text(*item, *delta, true, Role::assistant);
    } else if (method == "error") {
        // Only reports the error. The turn and the phase stay as they are until turn/completed.
        emit("error", std::nullopt, std::nullopt, textOf(objectOf(params, "error"), "message").value_or("A native error occurred."));
    }
}

// Serves live notifications, turns in a thread answer and history pages alike. Items without an id
// or a type, and types not named here, leave no trace.
void AssistantProcessBridge::codexItem(const JSON& item) {
    auto id = textOf(item, "id");
    auto type = textOf(item, "type");
    if (!id || !type) return;
    if (*type == "agentMessage") {
        text(*id, textOf(item, "text").value_or(""), false, Role::assistant);
    } else if (*type == "userMessage") {
        // Only a resumed conversation's earlier turns: live user turns are
        // the bridge's own echoes.
        if (!config_.resumeID || ready_) return;
        std::string joined;
        // A flag instead of a test for empty text, so that an empty first part still counts: ""
        // and "a" give a newline followed by "a".
        bool first = true;
        for (const auto& part : listOf(item, "content")) {
            auto piece = textOf(part, "text");
            if (!piece) continue;
            if (!first) joined += "\n";
            joined += *piece;
            first = false;
        }
        // The client's own id for the message is preferred; the item's id stands in when there is
        // none.
        text(textOf(item, "clientId").value_or(*id), joined, false, Role::user);
    } else if (*type == "commandExecution") {
        // Long output keeps its end and loses its beginning. The command "ls" with the output "a"
        // is shown as "$ ls", a newline and "a".
        const std::string output = textOf(item, "aggregatedOutput").value_or("");
        text(*id, "$ " + textOf(item, "command").value_or("") + "\n" + lastCharacters(output, maximumCommandOutput), false,
             Role::activity);
    } else if (*type == "fileChange") {
        std::vector<std::string> paths;
        for (const auto& change : listOf(item, "changes"))
            if (auto path = textOf(change, "path")) paths.push_back(*path);
        emit("message", *id, Role::activity, "Changed files", paths);
    } else if (*type == "mcpToolCall") {
        text(*id, textOf(item, "server").value_or("") + " \u00B7 " + textOf(item, "tool").value_or(""), false, Role::activity);
        std::vector<std::string> images;
        for (const auto& part : listOf(objectOf(item, "result"), "content")) {
            // A part without a type compares unequal to "image" and is skipped too.
            if (textOf(part, "type") != "image") continue;
            if (auto data = textOf(part, "data")) images.push_back(*data);
        }
        if (!images.empty()) generatedImages(images, *id);
    } else if (*type == "imageGeneration") {
        // The same item may be reported before it is finished; only the completed one has an image
        // to store.
        if (textOf(item, "status") != "completed") return;
        // Passes one element even when the result is missing, so that a message is journaled in
        // either case.
        generatedImages({textOf(item, "result").value_or("")}, *id);
    }
}

// Sets historyCapture_ while codexItem runs, so the page's events are collected instead of going
// straight to the journal. Then it asks for the next page or finishes.
AssistantProcessBridge::Result<> AssistantProcessBridge::historyPage(const JSON& result) {
    historyCapture_.emplace();
    const JSON& data = listOf(result, "data");
    // The request sorts newest first, so reading backwards puts the page's items in the order they
    // happened.
    for (auto entry = data.rbegin(); entry != data.rend(); ++entry)
        if (hasObject(*entry, "item")) codexItem((*entry)["item"]);
    historyPages_.push_back(std::move(*historyCapture_));
    // Moving the events out leaves the optional set; the reset is what ends the capture.
    historyCapture_.reset();
    if (historyPages_.size() >= maximumHistoryPages) {
        finishHistory();
        return {};
    }
    auto cursor = textOf(result, "nextCursor");
    // A cursor seen before ends the paging as well, since following it would fetch the same pages
    // again until the limit.
    if (!cursor || cursor->empty() || !historyCursors_.insert(*cursor).second) {
        finishHistory();
        return {};
    }
    auto sent = request("thread/items/list",
                        {{"threadId", threadID_}, {"sortDirection", "desc"}, {"limit", 1}, {"cursor", *cursor}}, "history");
    if (!sent) return std::unexpected(sent.error());
    return {};
}

// Reached from the last page, from the page limit and from a failed history request, so it works
// with however many pages there are. Pages holding e3, e2 and e1, in the order they arrived, are
// appended as e1, e2, e3.
void AssistantProcessBridge::finishHistory() {
    // Pages came newest first, each oldest first: written last page first,
    // the history lands in the journal in order.
    for (auto page = historyPages_.rbegin(); page != historyPages_.rend(); ++page)
        for (const auto& event : *page) append(event);
    historyPages_.clear();
    historyCursors_.clear();
    historyCapture_.reset();
    // Also makes codexItem treat user messages as live echoes from now on, so it must follow the
    // last history item.
    ready_ = true;
    state(Phase::ready);
}

void AssistantProcessBridge::generatedImages(const std::vector<std::string>& images, const std::string& id) {
    // Trailing slashes must go, because parent_path of "/a/b/" is "/a/b" and not "/a". A launch
    // folder "/a/b" gives "/a/media", which lies beside the launch folders and so can be used by
    // later launches too.
    std::string folder = fs::path(config_.info.directory).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const fs::path media = fs::path(folder).parent_path() / "media";
    std::vector<std::string> stored;
    // Images past the limit are dropped, and one that cannot be stored is skipped without losing
    // the others.
    for (std::size_t i = 0; i < images.size() && i < maximumImagesPerItem; ++i)
        if (auto path = VelmarCore::AssistantImages::store(images[i], media)) stored.push_back(path->string());
    const std::string text = stored.empty() ? "The image is retained in the Codex conversation. Its preview is unavailable here."
                                            : "Generated image";
    // The prefix keeps this message apart from the tool call's own entry, which uses the bare id.
    emit("message", "image-" + id, Role::assistant, text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, stored);
}

}  // namespace VelmarRuntime

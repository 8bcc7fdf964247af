/*
 * Tells whether an agent process is waiting for its user to answer a question. status asks lsof
 * for the files the process holds open, takes the single rollout file among them and reads its
 * tail; pending replays those lines and keeps the set of unanswered calls. A failed step gives no
 * status instead of an error.
 */
#include "VelmarRuntime/CodexQuestionObserver.h"

#include <map>
#include <vector>

#include "VelmarPlatform/Process.h"
#include "VelmarRuntime/TranscriptTail.h"

namespace VelmarRuntime {

using VelmarCore::JSON;

namespace {
// Calls that lie before this much of the file's end are not seen.
constexpr std::size_t rolloutTailBytes = 524288;
}  // namespace

bool CodexQuestionStatus::pending(std::string_view lines) {
    std::map<std::string, bool> calls;  // call id → asynchronous
    for (const JSON& entry : TranscriptTail::objects(lines)) {
        const auto payload = entry.find("payload");
        if (payload == entry.end() || !payload->is_object()) continue;
        const auto payloadType = payload->find("type");
        if (payloadType == payload->end() || !payloadType->is_string()) continue;
        const JSON type = entry.value("type", JSON());

        if (type == "event_msg") {
            // Each of these events drops the questions still open from before it.
            if (*payloadType == "user_message" || *payloadType == "task_started" || *payloadType == "turn_aborted")
                calls.clear();
            continue;
        }
        if (type != "response_item") continue;

        const JSON callID = payload->value("call_id", JSON());
        if (!callID.is_string()) continue;
        if (*payloadType == "function_call") {
            const JSON name = payload->value("name", JSON());
            // A call with id "a" enters the map here and leaves it with the output carrying the
            // same id; what remains at the end is unanswered.
            if (name == "request_user_input" || name == "request_user_input_async")
                calls[callID.get<std::string>()] = name == "request_user_input_async";
        } else if (*payloadType == "function_call_output") {
            auto call = calls.find(callID.get<std::string>());
            if (call == calls.end()) continue;
            // The output of a synchronous call is its answer. For an asynchronous one,
            // {"accepted": true} only confirms the question, so the call stays open; any other
            // output closes it.
            if (call->second) {
                const JSON output = payload->value("output", JSON());
                auto parsed = VelmarCore::parseJSON(output.is_string() ? output.get<std::string>() : std::string());
                // An accepted asynchronous question is still waiting for the user.
                if (parsed && parsed->is_object() && parsed->value("accepted", JSON()) == JSON(true)) continue;
            }
            calls.erase(call);
        }
    }
    return !calls.empty();
}

std::optional<VelmarCore::AgentStatus> CodexQuestionObserver::status(std::string_view pid) const {
    const auto process = TranscriptTail::processIdentifier(pid, 2147483647LL);
    if (!process) return std::nullopt;
    // With -Fn lsof prints one field per line, and a file name's line begins with "n".
    auto output = runner.run(lsofPath, {"-a", "-p", std::to_string(*process), "-Fn"}, VelmarPlatform::processEnvironment(),
                             std::chrono::seconds(5), 65536);
    if (!output) return std::nullopt;

    std::vector<std::string_view> candidates;
    std::string_view rest(*output);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        if (line.starts_with("n/") && line.find("/rollout-") != std::string_view::npos && line.ends_with(".jsonl"))
            candidates.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // Two open rollout files leave no way to tell which one is current, so the answer is none.
    if (candidates.size() != 1) return std::nullopt;
    // The first character is lsof's field letter: "n/a/rollout-1.jsonl" becomes
    // "/a/rollout-1.jsonl".
    auto tail = TranscriptTail::read(std::string(candidates.front().substr(1)), rolloutTailBytes);
    if (!tail) return std::nullopt;
    return CodexQuestionStatus::pending(*tail) ? std::optional(VelmarCore::AgentStatus::question) : std::nullopt;
}

}  // namespace VelmarRuntime

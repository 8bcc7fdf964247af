/*
 * Both directions work on the hook's raw text and keep no state, so a caller has to hold on to
 * that text and the request between parse and output. parse sifts the input and builds a request
 * from it; output reads the text again, confirms that it belongs to the request's tool use, and
 * fills the chosen labels into a copy of the tool input. An empty optional means there is nothing
 * to do, which callers must keep apart from a decoding error.
 */
#include "VelmarQuestions/ClaudeQuestionInput.h"

#include <unistd.h>

namespace VelmarQuestions::ClaudeQuestionInput {

using VelmarCore::DecodingError;

namespace {

// A bare value such as 5 is an error here, while an array passes and is then turned into an empty
// result by both callers.
std::expected<JSON, DecodingError> parseContainer(std::string_view input) {
    auto json = VelmarCore::parseJSON(input);
    if (!json) return std::unexpected(json.error());
    if (!json->is_object() && !json->is_array())
        return std::unexpected(DecodingError{"The hook input is not a JSON object or array"});
    return std::move(*json);
}

// A missing key or a value that is not a string counts as a mismatch. The type is tested first
// because get_ref throws on another type.
bool textEquals(const JSON& object, const char* key, std::string_view wanted) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == wanted;
}

}  // namespace

std::expected<std::optional<QuestionRequest>, DecodingError> parse(std::string_view input,
                                                                   const VelmarCore::UUID& agentID) {
    // Comes before parsing, so oversized input costs no decoding; exactly 65536 bytes still pass.
    if (input.size() > maximumInputBytes) return std::nullopt;
    auto json = parseContainer(input);
    if (!json) return std::unexpected(json.error());
    if (!json->is_object()) return std::nullopt;
    if (!textEquals(*json, "hook_event_name", "PreToolUse")) return std::nullopt;
    if (!textEquals(*json, "tool_name", "AskUserQuestion")) return std::nullopt;
    auto toolUse = json->find("tool_use_id");
    if (toolUse == json->end() || !toolUse->is_string() || toolUse->get_ref<const std::string&>().empty())
        return std::nullopt;
    auto toolInput = json->find("tool_input");
    if (toolInput == json->end() || !toolInput->is_object()) return std::nullopt;
    // This is the key that output fills in, so a tool input that has it is already answered.
    if (toolInput->contains("answers")) return std::nullopt;
    auto questionsValue = toolInput->find("questions");
    if (questionsValue == toolInput->end()) return std::nullopt;
    auto questions = VelmarCore::decode<std::vector<AgentQuestion>>(*questionsValue);
    if (!questions) return std::unexpected(questions.error());
    // Header length and selection limits are left to the mailbox's check.
    if (!questionsKeepLimits(*questions, false)) return std::nullopt;

    QuestionRequest request;
    request.id = VelmarCore::UUID::random();
    // The mailbox drops requests whose producer is no longer alive, so the process that calls
    // parse must stay running while it waits for the reply.
    request.producerPID = static_cast<std::int32_t>(::getpid());
    request.agentID = agentID;
    request.toolUseID = toolUse->get<std::string>();
    request.questions = std::move(*questions);
    request.expiresAt = VelmarCore::Date::now().addingSeconds(requestLifetimeSeconds);
    return request;
}

std::expected<std::optional<std::string>, DecodingError> output(std::string_view input, const QuestionRequest& request,
                                                                const QuestionReply& reply) {
    if (reply.requestID != request.id || !reply.answers) return std::nullopt;
    // Guarantees one list of choices per question and indices within the options, which the loops
    // below use without checking again.
    if (!request.validAnswers(*reply.answers)) return std::nullopt;
    auto json = parseContainer(input);
    if (!json) return std::unexpected(json.error());
    if (!json->is_object()) return std::nullopt;
    if (!textEquals(*json, "tool_name", "AskUserQuestion")) return std::nullopt;
    if (!textEquals(*json, "tool_use_id", request.toolUseID)) return std::nullopt;
    auto toolInput = json->find("tool_input");
    if (toolInput == json->end() || !toolInput->is_object()) return std::nullopt;

    JSON answers = JSON::object();
    for (std::size_t i = 0; i < request.questions.size(); ++i) {
        const auto& question = request.questions[i];
        // With options Yes, No and Later, the choice {0, 2} becomes "Yes, Later". An empty choice,
        // possible when the minimum is 0, becomes an empty string.
        std::string labels;
        for (auto index : (*reply.answers)[i]) {
            if (!labels.empty()) labels += ", ";
            labels += question.options[static_cast<std::size_t>(index)].label;
        }
        // Answers are keyed by the question's text. Two equal texts would overwrite each other,
        // which the distinctness check in questionsKeepLimits prevents.
        answers[question.question] = labels;
    }
    // Starts from the whole tool input so that its questions and other keys are kept beside the
    // answers.
    JSON updated = *toolInput;
    updated["answers"] = std::move(answers);
    JSON answer = {{"hookSpecificOutput",
                    {{"hookEventName", "PreToolUse"}, {"permissionDecision", "allow"}, {"updatedInput", std::move(updated)}}}};
    return VelmarCore::encodeJSON(answer);
}

}  // namespace VelmarQuestions::ClaudeQuestionInput

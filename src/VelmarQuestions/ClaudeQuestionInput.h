#pragma once
// Claude Code's pre-tool-use hook for its question tool "AskUserQuestion":
// the hook input becomes a question request, and the application's reply
// becomes the hook answer that lets the tool run with the answers filled in.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarQuestions/QuestionRequest.h"

namespace VelmarQuestions::ClaudeQuestionInput {

inline constexpr std::size_t maximumInputBytes = 65536;
inline constexpr double requestLifetimeSeconds = 60;

// Nothing when the input is not an unanswered question the application can
// show; an error only when the bytes are not JSON or "questions" does not
// decode.
std::expected<std::optional<QuestionRequest>, VelmarCore::DecodingError> parse(std::string_view input,
                                                                               const VelmarCore::UUID& agentID);

// Nothing when the reply is a dismissal or does not fit the request or the
// input; an error only when the input is not JSON.
std::expected<std::optional<std::string>, VelmarCore::DecodingError> output(std::string_view input,
                                                                            const QuestionRequest& request,
                                                                            const QuestionReply& reply);

}  // namespace VelmarQuestions::ClaudeQuestionInput

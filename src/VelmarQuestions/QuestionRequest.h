#pragma once
// An agent's multiple-choice questions and the application's answer: the
// records both sides of the question mailbox share, with one definition of
// their JSON form and of the rules a request and an answer must keep.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/Date.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarQuestions {

using VelmarCore::JSON;

struct QuestionOption {
    std::string label;
    std::optional<std::string> description;

    // Texts compare by canonical equivalence.
    bool operator==(const QuestionOption& other) const;
    JSON toJSON() const;
    static std::expected<QuestionOption, VelmarCore::DecodingError> fromJSON(const JSON& json);
};

struct AgentQuestion {
    std::string question;
    std::optional<std::string> header;
    std::vector<QuestionOption> options;
    // A question built in code always carries the flag; a decoded one may not.
    std::optional<bool> multiSelect;
    std::optional<std::int64_t> minimumSelections;
    std::optional<std::int64_t> maximumSelections;

    AgentQuestion() = default;
    AgentQuestion(std::string question, std::optional<std::string> header, std::vector<QuestionOption> options,
                  bool multiSelect, std::optional<std::int64_t> minimumSelections,
                  std::optional<std::int64_t> maximumSelections);

    bool isMultiSelect() const { return multiSelect.value_or(false); }
    std::int64_t selectionMinimum() const;
    std::int64_t selectionMaximum() const;
    // The question's own rules, without those that span a request.
    bool isValid() const;

    bool operator==(const AgentQuestion& other) const;
    JSON toJSON() const;
    static std::expected<AgentQuestion, VelmarCore::DecodingError> fromJSON(const JSON& json);
};

using Answers = std::vector<std::vector<std::int64_t>>;

struct QuestionRequest {
    static constexpr std::size_t maximumQuestions = 4;

    VelmarCore::UUID id;
    std::int32_t producerPID = 0;
    VelmarCore::UUID agentID;
    std::string toolUseID;
    std::vector<AgentQuestion> questions;
    VelmarCore::Date expiresAt;
    std::optional<bool> retainsAnswerUntilResolved;

    bool retainsAnswer() const { return retainsAnswerUntilResolved.value_or(false); }
    bool isValid() const;
    bool validAnswers(const Answers& answers) const;
    // Whether a reply made against `other` may be applied to this request.
    bool matchesReplySnapshot(const QuestionRequest& other) const;

    bool operator==(const QuestionRequest& other) const;
    JSON toJSON() const;
    static std::expected<QuestionRequest, VelmarCore::DecodingError> fromJSON(const JSON& json);
};

struct QuestionReply {
    VelmarCore::UUID requestID;
    // Absent: the user dismissed the question.
    std::optional<Answers> answers;

    bool operator==(const QuestionReply& other) const = default;
    JSON toJSON() const;
    static std::expected<QuestionReply, VelmarCore::DecodingError> fromJSON(const JSON& json);
};

// Shared by the request rule and the hook input: 1 to 4 questions with
// pairwise distinct texts, each keeping the rules that `strict` selects
// (false: only texts and options, as the hook conversion checks them).
bool questionsKeepLimits(const std::vector<AgentQuestion>& questions, bool strict);

}  // namespace VelmarQuestions

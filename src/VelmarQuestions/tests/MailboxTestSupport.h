/*
 * Builds requests that keep the mailbox's rules, so that a test can change one thing at a time.
 * Fresh ids give each request its own file names.
 */
#pragma once
#include <unistd.h>

#include "VelmarQuestions/QuestionRequest.h"

namespace VelmarQuestionsTesting {

// With three options, valid answer indexes are 0 to 2; the question is single-choice.
inline VelmarQuestions::AgentQuestion question(std::string text, int options = 3) {
    std::vector<VelmarQuestions::QuestionOption> list;
    for (int i = 0; i < options; ++i) list.push_back({"Option " + std::to_string(i), std::nullopt});
    return VelmarQuestions::AgentQuestion(std::move(text), std::nullopt, std::move(list), false, std::nullopt,
                                          std::nullopt);
}

// A valid request of this process that expires in a minute.
inline VelmarQuestions::QuestionRequest liveRequest() {
    VelmarQuestions::QuestionRequest r;
    r.id = VelmarCore::UUID::random();
    // Must be a running process, or the request is not listed.
    r.producerPID = static_cast<std::int32_t>(::getpid());
    r.agentID = VelmarCore::UUID::random();
    r.toolUseID = "toolu_live";
    r.questions = {question("Which colour?")};
    r.expiresAt = VelmarCore::Date::now().addingSeconds(60);
    return r;
}

}  // namespace VelmarQuestionsTesting

#pragma once
// The program the harnesses' hooks and the assistant launch script run:
// the question hook (the agent identifier as the only argument), the
// conversation recorders (--record-session, --record-codex-session) and the
// persona assistant bridge (--assistant-bridge). It meets the application
// only through the question mailbox and the agent's adapter folder.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarQuestions/QuestionMailbox.h"

namespace VelmarQuestionBridge {

struct QuestionBridge {
    // One byte over what the parsers accept, so an over-long input reaches
    // them as over-long and is never cut down to a valid-looking prefix.
    static constexpr std::size_t maximumInputBytes = 65537;
    static constexpr std::chrono::milliseconds replyWait{60000};
    static constexpr std::chrono::milliseconds pollInterval{100};

    // The whole program: arguments as in the process's argument vector; the
    // result is the exit status.
    static int main(const std::vector<std::string>& arguments);

    static int questionHook(const VelmarCore::UUID& agentID, VelmarQuestions::QuestionMailbox& mailbox,
                            int input, int output, std::chrono::milliseconds wait = replyWait);
    static int recordSession(const VelmarCore::UUID& agentID, bool codex, int input);
    static int assistantBridge(const std::string& configurationPath);
};

// Reads until the end or `limit` bytes; an error when the read fails.
std::expected<std::string, int> readInput(int fd, std::size_t limit);

}  // namespace VelmarQuestionBridge

/*
 * Runs one helper task per process, chosen by the arguments. The question hook parses its input,
 * publishes the request in the mailbox, polls for a reply until the deadline or until the
 * application goes away, then writes any answer and removes the request. The recorders read input
 * under the same bound and pass it to the conversation capture. Hook and recorder failures all end
 * in status 0; only the assistant bridge supplies a status of its own.
 */
#include "VelmarQuestionBridge/QuestionBridge.h"

#include "VelmarRuntime/AssistantProcessBridge.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "VelmarCore/PersonaConversation.h"
#include "VelmarQuestions/ClaudeQuestionInput.h"

namespace VelmarQuestionBridge {

using VelmarCore::UUID;
using VelmarQuestions::QuestionMailbox;

// A pipe may deliver the input in pieces, so a short read is no end: the loop stops at end of file
// or at a full buffer, and the string is then cut to what arrived.
std::expected<std::string, int> readInput(int fd, std::size_t limit) {
    std::string data;
    data.resize(limit);
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t n = ::read(fd, data.data() + filled, limit - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    data.resize(filled);
    return data;
}

namespace {

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the harness stopped listening; nothing to tell it
        }
        // A write may take only part of the bytes; the rest goes out on the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

int QuestionBridge::main(const std::vector<std::string>& arguments) {
    const std::size_t count = arguments.size();
    if (count == 3 && arguments[1] == "--assistant-bridge") return assistantBridge(arguments[2]);
    if (count == 3 && (arguments[1] == "--record-session" || arguments[1] == "--record-codex-session")) {
        auto agent = UUID::fromString(arguments[2]);
        if (!agent) return 0;
        return recordSession(*agent, arguments[1] == "--record-codex-session", STDIN_FILENO);
    }
    if (count == 2) {
        auto agent = UUID::fromString(arguments[1]);
        if (!agent) return 0;
        QuestionMailbox mailbox;
        return questionHook(*agent, mailbox, STDIN_FILENO, STDOUT_FILENO);
    }
    return 0;
}

int QuestionBridge::questionHook(const UUID& agentID, QuestionMailbox& mailbox, int input, int output,
                                 std::chrono::milliseconds wait) {
    // Without the application the question stays with the harness, at once
    // and with its input unread.
    if (!mailbox.appAvailable()) return 0;
    auto bytes = readInput(input, maximumInputBytes);
    if (!bytes) return 0;
    auto parsed = VelmarQuestions::ClaudeQuestionInput::parse(*bytes, agentID);
    if (!parsed || !*parsed) return 0;
    const auto& request = **parsed;
    if (!mailbox.publish(request)) return 0;

    // A harness that closes its end must not kill the bridge before it has
    // cleaned up.
    ::signal(SIGPIPE, SIG_IGN);
    // The wait starts once the request is published and uses the steady clock, so a change of the
    // system time cannot stretch it. With the defaults that is at most about 600 polls.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::optional<VelmarQuestions::QuestionReply> reply;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!mailbox.appAvailable()) break;
        reply = mailbox.response(request);
        if (reply) break;
        std::this_thread::sleep_for(pollInterval);
    }
    if (reply) {
        auto answer = VelmarQuestions::ClaudeQuestionInput::output(*bytes, request, *reply);
        if (answer && *answer) writeAll(output, **answer);
    }
    // Reached with an answer, after a timeout and when the application went away, so a published
    // request does not outlast the hook's wait.
    mailbox.remove(request);
    return 0;
}

int QuestionBridge::recordSession(const UUID& agentID, bool codex, int input) {
    auto bytes = readInput(input, maximumInputBytes);
    if (!bytes || bytes->empty()) return 0;
    // A capture that fails or ignores the input is reported nowhere: the
    // harness's hook must never fail because of it.
    if (codex) {
        std::optional<std::string> launchID;
        // An unset variable leaves the identifier absent, while one set to nothing passes an empty
        // string.
        if (const char* value = std::getenv("VELMARIX_CODEX_APP_SERVER_LAUNCH_ID")) launchID = value;
        (void)VelmarCore::PersonaConversation::captureCodex(*bytes, agentID, std::nullopt, launchID);
    } else {
        (void)VelmarCore::PersonaConversation::capture(*bytes, agentID, std::nullopt);
    }
    return 0;
}

int QuestionBridge::assistantBridge(const std::string& configurationPath) {
    return VelmarRuntime::AssistantProcessBridge::run(configurationPath);
}

}  // namespace VelmarQuestionBridge

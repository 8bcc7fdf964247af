// The bridge's transport to its harness child and the small recordings the
// command intake and the translators share: conversation, text, receipts.
#include <unistd.h>

#include <cerrno>

#include "VelmarCore/PersonaConversation.h"
#include "VelmarRuntime/AssistantProcessBridge.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
namespace files = VelmarCore::AssistantFiles;
using VelmarCore::AssistantStorageError;

namespace {

std::expected<void, VelmarCore::AssistantFileError> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(VelmarCore::AssistantFileError::system(errno, "Cannot write to the harness"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

AssistantProcessBridge::Result<> AssistantProcessBridge::write(const JSON& object) {
    const std::string serialised = VelmarCore::encodeJSON(object);
    if (serialised.size() > maximumOutgoingBytes || !input_) return std::unexpected(AssistantStorageError::unavailable);
    if (!isCodex()) return writeAll(input_.get(), serialised + "\n");
    auto frames = CodexBackgroundWebSocket::encodeMessage(serialised);
    if (!frames) return std::unexpected(AssistantStorageError::invalidFile);
    return writeAll(input_.get(), *frames);
}

AssistantProcessBridge::Result<std::string> AssistantProcessBridge::request(const std::string& method, const JSON& params,
                                                                           std::optional<std::string> purpose) {
    ++sequence_;
    const std::string id = "assistant-" + std::to_string(sequence_);
    pending_[id] = purpose.value_or(method);
    if (auto written = write(JSON{{"id", id}, {"method", method}, {"params", params}}); !written)
        return std::unexpected(written.error());
    return id;
}

AssistantProcessBridge::Task<void> AssistantProcessBridge::receive(std::string chunk) {
    if (stopped_) co_return;
    buffer_ += chunk;
    auto handled = isCodex() ? receiveCodex() : receiveClaude();
    if (!handled && !stopped_) {
        emit("error", std::nullopt, std::nullopt, failureDetail_.value_or(connectionFailedText));
        co_await shutdown(true);
    }
}

AssistantProcessBridge::Result<> AssistantProcessBridge::receiveClaude() {
    std::size_t start = 0;
    Result<> outcome;
    for (;;) {
        const auto end = buffer_.find('\n', start);
        if (end == std::string::npos) break;
        const std::string_view line(buffer_.data() + start, end - start);
        start = end + 1;
        if (discardingLine_) {
            // The rest of a line already found too long.
            discardingLine_ = false;
            continue;
        }
        // An over-long line (a tool result with an image, say) is dropped
        // whole; the conversation goes on.
        if (line.empty() || line.size() > maximumClaudeLine) continue;
        auto json = VelmarCore::parseJSON(line);
        if (!json || !(json->is_object() || json->is_array())) {
            outcome = std::unexpected(AssistantStorageError::invalidFile);
            break;
        }
        if (json->is_object()) {
            if (auto handled = claudeMessage(*json); !handled) {
                outcome = handled;
                break;
            }
        }
    }
    buffer_.erase(0, start);
    if (!outcome) return outcome;
    if (buffer_.size() > maximumClaudeLine) {
        // Already longer than any line may be: drop it up to its line feed.
        buffer_.clear();
        discardingLine_ = true;
    }
    return {};
}

AssistantProcessBridge::Result<> AssistantProcessBridge::receiveCodex() {
    if (buffer_.size() > maximumCodexBuffer) return std::unexpected(AssistantStorageError::invalidFile);
    if (!upgraded_) {
        auto accepted = webSocket_.consumeUpgrade(buffer_);
        if (!accepted) return std::unexpected(AssistantStorageError::invalidFile);
        if (!*accepted) return {};
        upgraded_ = true;
        JSON params = {{"clientInfo", {{"name", "velmarix_assistant"}, {"version", "1.0"}}},
                       {"capabilities", {{"experimentalApi", true}}}};
        if (auto sent = request("initialize", params); !sent) return std::unexpected(sent.error());
    }
    for (;;) {
        auto decoded = CodexBackgroundWebSocket::decode(buffer_, maximumCodexMessage);
        if (!decoded) return std::unexpected(AssistantStorageError::invalidFile);
        if (!*decoded) return {};
        auto& frame = **decoded;
        switch (frame.opcode) {
        case 9:
            if (input_) {
                auto pong = CodexBackgroundWebSocket::encode(10, frame.payload);
                if (!pong) return std::unexpected(AssistantStorageError::invalidFile);
                if (auto written = writeAll(input_.get(), *pong); !written) return written;
            }
            continue;
        case 10: continue;
        case 8: return std::unexpected(AssistantStorageError::unavailable);
        case 1:
            if (!fragment_.empty()) return std::unexpected(AssistantStorageError::invalidFile);
            break;
        default:
            if (fragment_.empty()) return std::unexpected(AssistantStorageError::invalidFile);
            break;
        }
        fragment_ += frame.payload;
        if (fragment_.size() > static_cast<std::size_t>(maximumCodexMessage))
            return std::unexpected(AssistantStorageError::invalidFile);
        if (!frame.fin) continue;
        auto json = VelmarCore::parseJSON(fragment_);
        fragment_.clear();
        if (!json || !(json->is_object() || json->is_array())) return std::unexpected(AssistantStorageError::invalidFile);
        if (json->is_object())
            if (auto handled = codexMessage(*json); !handled) return handled;
        if (stopped_) return {};
    }
}

AssistantProcessBridge::Result<> AssistantProcessBridge::conversation(const std::string& id, bool pending) {
    if (!VelmarCore::UUID::fromString(id)) return std::unexpected(AssistantStorageError::invalidFile);
    threadID_ = id;
    const fs::path identity = config_.identityDirectory;
    JSON input = {{"session_id", id}, {"pending", pending}};
    auto previous = files::read<VelmarCore::PersonaConversation>(identity / "conversation.json",
                                                                  static_cast<std::int64_t>(files::maximumRecordBytes));
    if (previous && previous->sessionID == id && previous->transcriptPath) input["transcript_path"] = *previous->transcriptPath;
    if (auto captured = VelmarCore::PersonaConversation::capture(VelmarCore::encodeJSON(input), config_.info.sessionID, identity);
        !captured)
        return std::unexpected(VelmarCore::AssistantFileError::system(captured.error().code, captured.error().message));
    emit("conversation", std::nullopt, std::nullopt, id);
    return {};
}

void AssistantProcessBridge::text(const std::string& id, const std::string& piece, bool delta, Role role) {
    if (piece.empty()) return;
    if (overflowed_.contains(id)) return;
    auto found = messageText_.find(id);
    std::string full = delta ? (found == messageText_.end() ? std::string() : found->second) + piece : piece;
    if (full.size() > maximumMessageText) {
        overflowed_.insert(id);
        return;
    }
    messageText_[id] = std::move(full);
    emit(delta ? "delta" : "message", id, role, piece);
}

void AssistantProcessBridge::receipt(const Command& command, bool success, std::optional<std::string> error) {
    if (success && !VelmarCore::AssistantSlashCommand::parse(command.text.value_or("")))
        emit("message", command.id.uuidString(), Role::user, command.text.value_or(""), command.files);
    emit("receipt", std::nullopt, std::nullopt, std::move(error), std::nullopt, std::nullopt, command.id, success);
}

}  // namespace VelmarRuntime

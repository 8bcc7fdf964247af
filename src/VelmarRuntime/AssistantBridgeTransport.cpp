// The bridge's transport to its harness child and the small recordings the
// command intake and the translators share: conversation, text, receipts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "VelmarCore/PersonaConversation.h"
#include "VelmarCore/Text.h"
#include "VelmarPlatform/JSONText.h"
#include "VelmarRuntime/AssistantProcessBridge.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
namespace files = VelmarCore::AssistantFiles;
using VelmarCore::AssistantStorageError;

namespace {

// The code unit of the backslash-u escape at `at`, or none.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
    // All six characters have to be present, and the length is tested before any is read, so a
    // position near or past the end yields none.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned value = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        const char c = text[k];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return std::nullopt;
        // For the digits 00e9 the value runs 0, 0, 14 and then 14 * 16 + 9 = 233.
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

// A harness line with U+FFFD in place of what no JSON reader takes: an
// ill-formed UTF-8 sequence, or a surrogate escape without its partner (what
// a string cut inside an emoji becomes).
std::string readable(std::string_view line) {
    // Bad bytes are replaced first, so the scan below has only escapes left to mend.
    const std::string text = VelmarCore::replacingInvalidUTF8(line);
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // An escaped quote never gets here, because the escape branch below consumes the backslash
        // and the quote together. The toggle therefore sees only quotes that open or close a
        // string.
        if (c == '"') inString = !inString;
        if (!inString || c != '\\') {
            out += c;
            ++i;
            continue;
        }
        const auto unit = escapedUnit(text, i);
        if (!unit) {
            // Copying both characters keeps an escaped backslash followed by "ud83d" from being
            // taken for a surrogate escape. The minimum covers a lone backslash at the very end.
            out.append(text, i, std::min<std::size_t>(2, text.size() - i));
            i += 2;
            continue;
        }
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (auto low = escapedUnit(text, i + 6); low && *low >= 0xDC00 && *low <= 0xDFFF) {
                out.append(text, i, 12);
                i += 12;
                continue;
            }
        }
        // A surrogate that gets this far has no partner. Only its own six characters are passed
        // over, so an escape after it is still judged by itself.
        if (*unit >= 0xD800 && *unit <= 0xDFFF) out += "\\ufffd";
        else out.append(text, i, 6);
        i += 6;
    }
    return out;
}

}  // namespace

// Serialises one message in the harness's framing: a line ended by a line feed, or WebSocket
// frames for Codex. Success means the message was queued, not that the harness has read it.
AssistantProcessBridge::Result<> AssistantProcessBridge::write(const JSON& object) {
    const std::string serialised = VelmarCore::encodeJSON(object);
    if (serialised.size() > maximumOutgoingBytes || !input_) return std::unexpected(AssistantStorageError::unavailable);
    if (!isCodex()) return send(serialised + "\n");
    auto frames = CodexBackgroundWebSocket::encodeMessage(serialised);
    if (!frames) return std::unexpected(AssistantStorageError::invalidFile);
    return send(std::move(*frames));
}

AssistantProcessBridge::Result<> AssistantProcessBridge::send(std::string bytes) {
    if (!input_) return std::unexpected(AssistantStorageError::unavailable);
    // Whole messages only: one that does not fit is refused, not begun.
    if (outgoing_.size() + bytes.size() > maximumQueuedBytes) return std::unexpected(AssistantStorageError::unavailable);
    // New bytes go behind those still waiting, which keeps messages whole and in order even when
    // an earlier one is half written.
    outgoing_ += bytes;
    return flush();
}

// Writes as much as the harness takes now and keeps the rest. If 100 bytes are queued and 60 go
// out before the pipe is full, 40 stay for the next call, and the result is still success.
AssistantProcessBridge::Result<> AssistantProcessBridge::flush() {
    std::size_t done = 0;
    Result<> outcome;
    while (input_ && done < outgoing_.size()) {
        const ssize_t n = ::write(input_.get(), outgoing_.data() + done, outgoing_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            awaitRoom();
            break;
        }
        // The harness closed its input: nothing queued can reach it.
        outcome = std::unexpected(Error::system(n < 0 ? errno : EIO, "Cannot write to the harness"));
        // Marking everything as done makes the erase below empty the queue.
        done = outgoing_.size();
    }
    outgoing_.erase(0, done);
    return outcome;
}

// Arranges one later flush for when the harness can take more input. The flag keeps a second wait
// from being started while one is outstanding.
void AssistantProcessBridge::awaitRoom() {
    if (awaitingRoom_ || !input_) return;
    if (!inputRoom_) {
        // The stream descriptor closes the handle it is given, so it gets a duplicate and the
        // original stays with its owner. The close-on-exec form keeps the duplicate out of child
        // processes.
        const int copy = ::fcntl(input_.get(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return;
        inputRoom_ = std::make_unique<boost::asio::posix::stream_descriptor>(io_, copy);
    }
    awaitingRoom_ = true;
    // A weak pointer keeps an outstanding wait from prolonging the bridge's life; the handler does
    // nothing once the bridge is gone.
    std::weak_ptr<AssistantProcessBridge> weak = weak_from_this();
    inputRoom_->async_wait(boost::asio::posix::stream_descriptor::wait_write, [weak](const boost::system::error_code& error) {
        auto bridge = weak.lock();
        if (!bridge) return;
        // Cleared before the flush, because that flush may fill the pipe again and must be able to
        // start a new wait.
        bridge->awaitingRoom_ = false;
        // A write that fails here is the harness gone: the loop sees it end.
        if (!error) (void)bridge->flush();
    });
}

// Both the duplicate and the original have to be closed before the harness can see the end of its
// input. Closing the duplicate also ends an outstanding wait with an error, so its handler does
// not flush.
void AssistantProcessBridge::closeInput() {
    outgoing_.clear();
    if (inputRoom_) {
        boost::system::error_code ignored;
        inputRoom_->close(ignored);
        inputRoom_.reset();
    }
    input_.reset();
}

AssistantProcessBridge::Result<std::string> AssistantProcessBridge::request(const std::string& method, const JSON& params,
                                                                           std::optional<std::string> purpose) {
    ++sequence_;
    const std::string id = "assistant-" + std::to_string(sequence_);
    // The purpose is stored under the id before the write, so the response can be told apart by
    // what was asked. Without a stated purpose the method name serves.
    pending_[id] = purpose.value_or(method);
    if (auto written = write(JSON{{"id", id}, {"method", method}, {"params", params}}); !written)
        return std::unexpected(written.error());
    return id;
}

// Chunks may end anywhere, so they are collected in the buffer and the reader for the harness
// takes out what is complete.
AssistantProcessBridge::Task<void> AssistantProcessBridge::receive(std::string chunk) {
    if (stopped_) co_return;
    buffer_ += chunk;
    auto handled = isCodex() ? receiveCodex() : receiveClaude();
    // Handling a message can itself stop the bridge, so the flag is checked again before an error
    // is reported and the shutdown begins.
    if (!handled && !stopped_) {
        emit("error", std::nullopt, std::nullopt, failureDetail_.value_or(connectionFailedText));
        co_await shutdown(true);
    }
}

AssistantProcessBridge::Result<> AssistantProcessBridge::receiveClaude() {
    // Lines are read as views into the buffer, so it is not shortened until the loop is over.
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
        // Nesting past its bound is no harness's message: the stream broke.
        if (!VelmarPlatform::jsonNestingWithin(line)) {
            outcome = std::unexpected(AssistantStorageError::invalidFile);
            break;
        }
        // A malformed message never ends the conversation: it is read with
        // U+FFFD for its bad text, or dropped when even that does not parse.
        auto json = VelmarCore::parseJSON(line);
        // The repair runs only after a normal parse has failed, which leaves well-formed lines
        // untouched.
        if (!json) json = VelmarCore::parseJSON(readable(line));
        if (json && json->is_object()) {
            if (auto handled = claudeMessage(*json); !handled) {
                outcome = handled;
                break;
            }
        }
    }
    // Removes all finished lines at once and keeps the unfinished tail: from "abc", a line feed
    // and "de", only "de" remains.
    buffer_.erase(0, start);
    if (!outcome) return outcome;
    if (buffer_.size() > maximumClaudeLine) {
        // Already longer than any line may be: drop it up to its line feed.
        buffer_.clear();
        // The next line feed then ends the dropped line instead of making its tail look like a
        // message.
        discardingLine_ = true;
    }
    return {};
}

// Finishes the WebSocket upgrade first and then handles as many complete frames as the buffer
// holds. Unlike the line reader, it treats malformed data as fatal.
AssistantProcessBridge::Result<> AssistantProcessBridge::receiveCodex() {
    if (buffer_.size() > maximumCodexBuffer) return std::unexpected(AssistantStorageError::invalidFile);
    if (!upgraded_) {
        auto accepted = webSocket_.consumeUpgrade(buffer_);
        if (!accepted) return std::unexpected(AssistantStorageError::invalidFile);
        // The upgrade response has not fully arrived, so the buffer waits for the next chunk.
        if (!*accepted) return {};
        upgraded_ = true;
        JSON params = {{"clientInfo", {{"name", "velmarix_assistant"}, {"version", "1.0"}}},
                       {"capabilities", {{"experimentalApi", true}}}};
        // The flag is already set, so this opening request goes out once per connection.
        if (auto sent = request("initialize", params); !sent) return std::unexpected(sent.error());
    }
    for (;;) {
        auto decoded = CodexBackgroundWebSocket::decode(buffer_, maximumCodexMessage);
        if (!decoded) return std::unexpected(AssistantStorageError::invalidFile);
        if (!*decoded) return {};
        auto& frame = **decoded;
        // Ping (9), pong (10) and close (8) may arrive between the fragments of a message, so they
        // are handled without touching the collected text.
        switch (frame.opcode) {
        case 9:
            if (input_) {
                auto pong = CodexBackgroundWebSocket::encode(10, frame.payload);
                if (!pong) return std::unexpected(AssistantStorageError::invalidFile);
                if (auto written = send(std::move(*pong)); !written) return written;
            }
            continue;
        case 10: continue;
        case 8: return std::unexpected(AssistantStorageError::unavailable);
        case 1:
            // A new text frame may not begin while an earlier message is unfinished. The default
            // case is the reverse: its frames are accepted only as the continuation of a message
            // already begun.
            if (!fragment_.empty()) return std::unexpected(AssistantStorageError::invalidFile);
            break;
        default:
            if (fragment_.empty()) return std::unexpected(AssistantStorageError::invalidFile);
            break;
        }
        fragment_ += frame.payload;
        // The decoder limits a single frame; this limits the sum of the fragments.
        if (fragment_.size() > static_cast<std::size_t>(maximumCodexMessage))
            return std::unexpected(AssistantStorageError::invalidFile);
        if (!frame.fin) continue;
        auto json = VelmarCore::parseJSON(fragment_);
        fragment_.clear();
        if (!json || !(json->is_object() || json->is_array())) return std::unexpected(AssistantStorageError::invalidFile);
        // A top-level array is accepted as well-formed but not acted on.
        if (json->is_object())
            if (auto handled = codexMessage(*json); !handled) return handled;
        // The message just handled may have stopped the bridge, in which case the frames behind it
        // are left alone.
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
    // The stored transcript path is carried over only when the record belongs to the same session,
    // since another session's path would be wrong here.
    if (previous && previous->sessionID == id && previous->transcriptPath) input["transcript_path"] = *previous->transcriptPath;
    if (auto captured = VelmarCore::PersonaConversation::capture(VelmarCore::encodeJSON(input), config_.info.sessionID, identity);
        !captured)
        return std::unexpected(VelmarCore::AssistantFileError::system(captured.error().code, captured.error().message));
    emit("conversation", std::nullopt, std::nullopt, id);
    return {};
}

// Keeps the full text for each message id but emits just the new piece: after "Hel", a delta "lo"
// stores "Hello" and emits "lo". A piece that is not a delta replaces the stored text.
void AssistantProcessBridge::text(const std::string& id, const std::string& piece, bool delta, Role role) {
    if (piece.empty()) return;
    if (overflowed_.contains(id)) return;
    auto found = messageText_.find(id);
    std::string full = delta ? (found == messageText_.end() ? std::string() : found->second) + piece : piece;
    if (full.size() > maximumMessageText) {
        // A message that grows past the limit is not cut; its id is marked, and further pieces for
        // it are dropped too.
        overflowed_.insert(id);
        return;
    }
    messageText_[id] = std::move(full);
    emit(delta ? "delta" : "message", id, role, piece);
}

// A successful plain message is shown as the user's before its receipt. Slash commands and
// failures give the receipt alone.
void AssistantProcessBridge::receipt(const Command& command, bool success, std::optional<std::string> error) {
    if (success && !VelmarCore::AssistantSlashCommand::parse(command.text.value_or("")))
        emit("message", command.id.uuidString(), Role::user, command.text.value_or(""), command.files);
    emit("receipt", std::nullopt, std::nullopt, std::move(error), std::nullopt, std::nullopt, command.id, success);
}

}  // namespace VelmarRuntime

#pragma once
// The text typed into an agent for its attachments, and the confirmation
// shown afterwards. No state.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarTerminal/TerminalAttachment.h"

namespace VelmarTerminal::TerminalAttachmentInput {

// Single-quoted for a POSIX shell: every ' becomes '\''.
std::string quote(std::string_view text);

// Claude Code, Codex and OpenCode take one chunk per path ("'path' ");
// everything else one chunk of all quoted paths joined by spaces, plus a
// trailing space.
std::vector<std::string> chunks(const std::vector<TerminalAttachment>& attachments,
                                const std::optional<std::string>& harnessID);

// The bytes to send: inside the bracketed-paste markers when the program
// asked for bracketed paste.
std::string framed(std::string_view text, bool bracketed);

std::string feedbackKey(const std::vector<TerminalAttachment>& attachments, const std::optional<std::string>& harnessID,
                        bool hasLocalModel);

}  // namespace VelmarTerminal::TerminalAttachmentInput

/*
 * Stateless decisions on keys, wheel bytes and dropped files; acting on the result is left to the
 * caller.
 */
#include "VelmarTerminal/AgentPaneInput.h"

#include "VelmarRuntime/TmuxTerminalScrolling.h"
#include "VelmarTerminal/TerminalAttachmentStore.h"

namespace VelmarTerminal::AgentPaneInput {

// Masking first lets Shift+Return count with Caps Lock on, while Shift+Command+Return does not.
bool isDefaultAgentNewlineChord(const TerminalKeyPress& press) {
    const auto relevant = press.modifierFlags & (shiftFlag | controlFlag | optionFlag | commandFlag);
    return relevant == shiftFlag && (press.keyCode == returnKeyCode || press.keyCode == keypadEnterKeyCode);
}

// Cursor keys come as ESC [ in normal mode and ESC O in application mode, so both are matched. Two
// sequences in one string match neither and pass through.
std::string wheelScrollBytes(std::string_view bytes) {
    if (bytes == "\x1b[A" || bytes == "\x1bOA") return std::string(VelmarRuntime::TmuxTerminalScrolling::scrollUpSequence);
    if (bytes == "\x1b[B" || bytes == "\x1bOB")
        return std::string(VelmarRuntime::TmuxTerminalScrolling::scrollDownSequence);
    return std::string(bytes);
}

// Order is kept; an empty list gives none even without imagesOnly.
std::optional<std::vector<std::filesystem::path>> filesForAgent(const std::vector<std::filesystem::path>& files,
                                                                bool imagesOnly) {
    std::vector<std::filesystem::path> kept;
    for (const auto& file : files)
        if (!imagesOnly || TerminalAttachmentStore::isImageFileName(file)) kept.push_back(file);
    if (kept.empty()) return std::nullopt;
    return kept;
}

// Exactly the maximum is still accepted.
std::optional<std::string> imageRefusal(std::size_t bytes) {
    if (bytes > TerminalAttachmentStore::maximumImageBytes) return std::string("terminal.input.image_too_large");
    return std::nullopt;
}

}  // namespace VelmarTerminal::AgentPaneInput

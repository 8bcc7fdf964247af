#include "VelmarTerminal/AgentPaneInput.h"

#include "VelmarRuntime/TmuxTerminalScrolling.h"

namespace VelmarTerminal::AgentPaneInput {

bool isDefaultAgentNewlineChord(const TerminalKeyPress& press) {
    const auto relevant = press.modifierFlags & (shiftFlag | controlFlag | optionFlag | commandFlag);
    return relevant == shiftFlag && (press.keyCode == returnKeyCode || press.keyCode == keypadEnterKeyCode);
}

std::string wheelScrollBytes(std::string_view bytes) {
    if (bytes == "\x1b[A" || bytes == "\x1bOA") return std::string(VelmarRuntime::TmuxTerminalScrolling::scrollUpSequence);
    if (bytes == "\x1b[B" || bytes == "\x1bOB")
        return std::string(VelmarRuntime::TmuxTerminalScrolling::scrollDownSequence);
    return std::string(bytes);
}

}  // namespace VelmarTerminal::AgentPaneInput

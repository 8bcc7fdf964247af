#include "VelmarRuntime/TmuxTerminalScrolling.h"

namespace VelmarRuntime::TmuxTerminalScrolling {

std::vector<std::string> configurationArguments(std::string_view sessionName) {
    const std::vector<std::vector<std::string>> commands = {
        {"set-option", "-s", "user-keys[0]", std::string(scrollUpSequence)},
        {"set-option", "-s", "user-keys[1]", std::string(scrollDownSequence)},
        // Paste detection would swallow fast wheel sequences as typed text.
        {"set-option", "-t", "=" + std::string(sessionName) + ":", "assume-paste-time", "0"},
        // Outside copy mode: up enters it (leaving at the bottom) only when
        // there is history; down does nothing rather than reach the program.
        {"bind-key", "-T", "root", "User0", "if-shell", "-F", "#{history_size}", "copy-mode -e; send-keys -X scroll-up"},
        {"bind-key", "-T", "root", "User1", "if-shell", "-F", "0", ""},
        {"bind-key", "-T", "copy-mode", "User0", "send-keys", "-X", "scroll-up"},
        {"bind-key", "-T", "copy-mode", "User1", "send-keys", "-X", "scroll-down"},
        {"bind-key", "-T", "copy-mode-vi", "User0", "send-keys", "-X", "scroll-up"},
        {"bind-key", "-T", "copy-mode-vi", "User1", "send-keys", "-X", "scroll-down"},
    };
    std::vector<std::string> chain;
    for (const auto& command : commands) {
        if (!chain.empty()) chain.push_back(";");
        chain.insert(chain.end(), command.begin(), command.end());
    }
    return chain;
}

}  // namespace VelmarRuntime::TmuxTerminalScrolling

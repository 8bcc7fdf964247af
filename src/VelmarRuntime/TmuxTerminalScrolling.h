#pragma once
// Wheel scrolling over an agent pane: while the terminal view handles a wheel
// event it sends a private sequence instead of a cursor key, and tmux,
// configured here, turns those sequences into user keys bound to copy-mode
// scrolling, so history scrolls even under a full-screen program.
#include <string>
#include <string_view>
#include <vector>

namespace VelmarRuntime::TmuxTerminalScrolling {

inline constexpr std::string_view scrollUpSequence = "\x1b[9001~";
inline constexpr std::string_view scrollDownSequence = "\x1b[9002~";

// One tmux command chain (commands separated by ";" arguments) to run after
// the client prefix ("-u", "-N", "-S", socket) on every attach.
std::vector<std::string> configurationArguments(std::string_view sessionName);

}  // namespace VelmarRuntime::TmuxTerminalScrolling

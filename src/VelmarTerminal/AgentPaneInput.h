#pragma once
// Two decisions of an agent pane's terminal view that need no widget: the
// default agent-newline chord, and the private sequences that wheel
// scrolling sends instead of cursor keys (bound to scrolling in the pane's
// tmux session).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "VelmarTerminal/TerminalPaneView.h"

namespace VelmarTerminal::AgentPaneInput {

// Mac modifier flags, as key presses carry them.
inline constexpr std::uint64_t shiftFlag = 1u << 17;
inline constexpr std::uint64_t controlFlag = 1u << 18;
inline constexpr std::uint64_t optionFlag = 1u << 19;
inline constexpr std::uint64_t commandFlag = 1u << 20;
inline constexpr std::uint16_t returnKeyCode = 36;
inline constexpr std::uint16_t keypadEnterKeyCode = 76;

// Of Shift, Control, Option and Command only Shift is down (other flags do
// not matter), with Return or keypad Enter.
bool isDefaultAgentNewlineChord(const TerminalKeyPress& press);

// While a wheel event is handled: a whole cursor-up or cursor-down sequence
// becomes the private scroll sequence; anything else passes unchanged.
std::string wheelScrollBytes(std::string_view bytes);

// Dropped or pasted files for the agent: with images only, just the files
// whose name names an image type. None when nothing is left, so the caller
// tries image data next.
std::optional<std::vector<std::filesystem::path>> filesForAgent(const std::vector<std::filesystem::path>& files,
                                                                bool imagesOnly);

// Dropped or pasted image data the agent cannot take: the text key to show,
// or none when it may go on to the attachment store.
std::optional<std::string> imageRefusal(std::size_t bytes);

}  // namespace VelmarTerminal::AgentPaneInput

#pragma once
// Earlier messages of a resumed Claude Code conversation, from its JSON-lines
// transcript.
#include <string_view>
#include <vector>

#include "VelmarCore/AssistantMessage.h"

namespace VelmarCore::AssistantTranscript {

inline constexpr std::size_t maximumBytes = 8388608;
inline constexpr std::size_t maximumLines = 2000;
inline constexpr std::size_t maximumLineBytes = 1048576;
inline constexpr std::size_t maximumTextBytes = 524288;

// The user and assistant messages of the main conversation, in file order;
// anything unusable is left out.
std::vector<AssistantMessage> claude(std::string_view transcript);

}  // namespace VelmarCore::AssistantTranscript

#pragma once
// The state of one bridge launch, and who speaks in a message.
#include <string_view>

namespace VelmarCore {

enum class AssistantPhase { starting, ready, working, question, stopped, failed };
std::string_view toString(AssistantPhase phase);
bool fromString(std::string_view text, AssistantPhase& out);

enum class AssistantRole { user, assistant, activity, notice, error };
std::string_view toString(AssistantRole role);
bool fromString(std::string_view text, AssistantRole& out);

}  // namespace VelmarCore

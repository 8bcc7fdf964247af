#pragma once
// Why a persona cannot be activated. It carries no text; the interface shows
// "persona.unsupported_resume", "persona.missing_conversation" or the general
// "persona.activation_error".
#include <string>

namespace VelmarRuntime {

enum class PersonaActivationFailure { unsupportedHarness, missingConversation, unavailable, alreadyStarting };

std::string localizationKey(PersonaActivationFailure failure);

}  // namespace VelmarRuntime

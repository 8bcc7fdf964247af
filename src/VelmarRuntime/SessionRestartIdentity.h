#pragma once
// The two checks that keep a restart on the conversation it was planned for.
#include <expected>
#include <filesystem>
#include <string>

#include "VelmarRuntime/SessionFailures.h"
#include "VelmarRuntime/SessionRecords.h"

namespace VelmarRuntime {

class HarnessPreparation;

namespace SessionRestartIdentity {

// The adapter folders' parent the application uses:
// <application support>/AgentAdapters.
std::filesystem::path defaultAdapterRoot();

// The session to relaunch: bound to `harnessID`, resuming the conversation
// its record names.
std::expected<AgentSession, SessionError> prepare(const AgentSession& session, const std::string& harnessID,
                                                  HarnessPreparation& preparation,
                                                  const std::filesystem::path& adapterRoot = defaultAdapterRoot());

// Passes while the record still names the session's conversation.
std::expected<void, SessionError> validateCurrent(const AgentSession& session,
                                                  const std::filesystem::path& adapterRoot = defaultAdapterRoot());

}  // namespace SessionRestartIdentity
}  // namespace VelmarRuntime

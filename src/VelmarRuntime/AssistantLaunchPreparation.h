#pragma once
// Prepares one launch of a persona shown as an assistant: a fresh launch
// folder with its configuration, "current.json" naming it, and the wrapper
// script the pane runs instead of the harness.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarRuntime/HarnessKind.h"
#include "VelmarRuntime/HarnessStatusContext.h"
#include "VelmarRuntime/SessionFailures.h"

namespace VelmarRuntime {

struct AssistantLaunchCommand {
    std::vector<std::string> command;    // "/bin/sh" and the wrapper script
    std::optional<std::string> endpoint;  // Codex only: "unix://" + socket path
};

namespace AssistantLaunchPreparation {

// The harnesses the assistant mode drives.
bool supportsHarness(std::optional<HarnessKind> harness);

// A word for /bin/sh: in apostrophes, each apostrophe written as '\''.
std::string quote(std::string_view word);

// A running bridge holds an advisory lock on each of its markers for its
// life, so a marker nobody holds was left by a bridge that was killed.
// Removes such a marker; true when it did.
bool removeUnheldMarker(const std::filesystem::path& marker);

// Removes from the Codex socket folder what a killed bridge left: its
// markers nobody holds, and the sockets and voice sockets beside them that
// nobody listens on or is bound to. The number of names removed.
std::size_t sweepSocketFolder(const std::filesystem::path& folder);

std::expected<AssistantLaunchCommand, SessionError> prepare(const HarnessStatusContext& context,
                                                            const VelmarCore::VelmarProject& project,
                                                            const VelmarCore::AgentSession& session,
                                                            const std::filesystem::path& identityDirectory,
                                                            const std::string& bridge,
                                                            const std::vector<std::string>& arguments);

}  // namespace AssistantLaunchPreparation

}  // namespace VelmarRuntime

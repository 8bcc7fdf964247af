#pragma once
// How background coordination events reach an idle agent of each harness:
// for Claude Code a second MCP server ("velmarix-inbox") and a SessionStart
// hook that records the conversation's inbox binding; for Gemini CLI a
// BeforeAgent hook; for OpenCode a generated plug-in that polls the helper
// and posts events into the session. Codex takes its events through its
// app-server and gets only the control variables here.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VelmarControl/ControlCredential.h"
#include "VelmarControl/ControlError.h"
#include "VelmarRuntime/HarnessKind.h"
#include "VelmarRuntime/HarnessStatusContext.h"

namespace VelmarRuntime {

using HarnessBackgroundError = std::variant<VelmarControl::ControlError, CommandFailure>;

namespace HarnessBackgroundDeliveryConfiguration {

inline constexpr std::size_t maximumConfigurationBytes = 1048576;

std::expected<HarnessStatusLaunch, HarnessBackgroundError> prepare(
    HarnessKind harness, const HarnessStatusContext& context, const std::filesystem::path& helper,
    const VelmarControl::ControlCredential& credential, const std::filesystem::path& controlRoot,
    std::optional<std::int64_t> openCodeMajorVersion, const std::optional<std::string>& claudeSettings);

// A private harness configuration: at most 1 MiB of one JSON object.
std::expected<VelmarCore::JSON, HarnessBackgroundError> object(std::string_view data);

}  // namespace HarnessBackgroundDeliveryConfiguration

namespace GeminiBackgroundDeliveryConfiguration {

inline constexpr std::string_view hookName = "Velmarix background events";
inline constexpr std::string_view hookCommand = "\"$VELMARIX_BACKGROUND_HELPER\" --background-gemini-hook";

std::expected<HarnessStatusLaunch, HarnessBackgroundError> prepare(const HarnessStatusContext& context,
                                                                   const std::filesystem::path& helper);

}  // namespace GeminiBackgroundDeliveryConfiguration

namespace OpenCodeBackgroundDelivery {

// The plug-in module: version 2 when `majorVersion` is 2, else version 1.
std::expected<std::string, HarnessBackgroundError> source(const std::filesystem::path& helper,
                                                          const std::filesystem::path& conversation,
                                                          const std::string& projectDirectory,
                                                          std::optional<std::int64_t> majorVersion);

}  // namespace OpenCodeBackgroundDelivery

}  // namespace VelmarRuntime

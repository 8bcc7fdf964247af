#pragma once
// The Velmarix extension of Gemini CLI under ~/.gemini/extensions/velmarix.
// Current Gemini CLI releases skip a system defaults file that is not owned
// by root, so a launch's own file never reaches them; an extension is read
// from the user's home. One extension serves every launch: its hooks and its
// MCP server take every per-launch value (the token included) from the
// variables the launch sets, and do nothing where those are absent, so the
// user's own Gemini runs stay as they were.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "VelmarRuntime/CommandFailure.h"

namespace VelmarRuntime::GeminiExtension {

inline constexpr std::string_view name = "velmarix";
// Path of `velmar-mcp` for the extension's server; set only where the launch
// registers the server.
inline constexpr std::string_view helperVariable = "VELMARIX_MCP_HELPER";

std::filesystem::path folder(const std::filesystem::path& home);

// "gemini-extension.json": the server "velmarix". Gemini CLI expands
// "${NAME:-}" from its environment when it loads the extension, and starts
// no server whose command is then empty (without reporting a failure).
std::string manifest();

// "hooks/hooks.json": the six status hooks and the background hook.
std::string hooks();

// Writes the files that differ from the current ones (atomically) and
// returns the extension's folder.
std::expected<std::filesystem::path, CommandFailure> install(const std::filesystem::path& home);

}  // namespace VelmarRuntime::GeminiExtension

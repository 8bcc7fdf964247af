/*
 * Generates the two JSON files of a Gemini CLI extension, a manifest with one MCP server and a
 * hook table, and puts them on disk. install creates the folders, then passes the text of
 * manifest() and hooks() through keepCurrent and stops at the first failure. Values that differ
 * per launch appear in the text just as variable references, so the text stays the same from
 * launch to launch and a repeated install leaves matching files alone.
 */
#include "VelmarRuntime/GeminiExtension.h"

#include <cerrno>

#include "VelmarControl/ControlPaths.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarRuntime/HarnessBackgroundConfiguration.h"
#include "VelmarRuntime/HarnessStatusAdapters.h"

namespace VelmarRuntime::GeminiExtension {

namespace fs = std::filesystem;
using VelmarCore::AgentStatus;
using VelmarCore::JSON;

namespace {

constexpr std::uint64_t maximumCurrentBytes = 1024 * 1024;

// Expanded by Gemini CLI; empty where the variable is absent.
std::string fromEnvironment(std::string_view variable) { return "${" + std::string(variable) + ":-}"; }

// The recording of the conversation, where the launch gave the session
// bridge; the session's identifier comes from the launch as well.
constexpr std::string_view recording =
    "if [ -n \"$VELMARIX_SESSION_BRIDGE\" ]; then "
    "\"$VELMARIX_SESSION_BRIDGE\" --record-session \"$VELMARIX_AGENT_ID\"; fi";

// Wraps one command in an array of its own, which is why hooks() can reach it as ["hooks"][0]. A
// null matcher leaves the key out instead of writing a null.
JSON group(std::string command, const char* matcher) {
    JSON entry = {{"hooks", JSON::array({{{"type", "command"}, {"command", std::move(command)}, {"timeout", 3000}}})}};
    if (matcher) entry["matcher"] = matcher;
    return entry;
}

// A file that cannot be read counts as different and is written anew, so only a failed write is
// reported.
std::expected<void, CommandFailure> keepCurrent(const fs::path& path, const std::string& text) {
    auto current = VelmarPlatform::readFile(path, maximumCurrentBytes);
    if (current && *current == text) return {};
    if (auto written = VelmarPlatform::writeFileAtomically(path, text, {.mode = 0600, .synchronize = false}); !written)
        return std::unexpected(CommandFailure::system(written.error().code, written.error().message));
    return {};
}

}  // namespace

fs::path folder(const fs::path& home) { return home / ".gemini" / "extensions" / std::string(name); }

std::string manifest() {
    const std::string token(VelmarControl::ControlPaths::tokenEnvironmentKey);
    const std::string root(VelmarControl::ControlPaths::rootEnvironmentKey);
    const JSON server = {{"command", fromEnvironment(helperVariable)},
                         {"args", JSON::array()},
                         {"env", {{token, fromEnvironment(token)}, {root, fromEnvironment(root)}}}};
    return VelmarCore::encodeJSON(JSON{{"name", std::string(name)},
                                       {"version", "1.0.0"},
                                       {"mcpServers", {{std::string(name), server}}}});
}

std::string hooks() {
    JSON events = JSON::object();
    // The status command does nothing without the launch's tmux and socket.
    for (const auto& row : GeminiStatusAdapter::hooks) {
        std::string command = HarnessStatusContext::statusCommand(row.status);
        // The ";" runs the recording whatever the status command returned.
        if (row.status == AgentStatus::idle) command += "; " + std::string(recording);
        events[row.event] = JSON::array({group(std::move(command), row.matcher)});
    }
    using namespace GeminiBackgroundDeliveryConfiguration;
    // With the variable empty the test succeeds and "||" skips the hook command, so the hook ends
    // with success.
    JSON background = group("[ -z \"$VELMARIX_BACKGROUND_HELPER\" ] || " + std::string(hookCommand), nullptr);
    background["hooks"][0]["name"] = hookName;
    // Has to follow the loop, which assigns whole arrays and would replace this entry. Appending
    // keeps a status hook already listed for the event.
    events["BeforeAgent"].push_back(std::move(background));
    return VelmarCore::encodeJSON(JSON{{"hooks", events}});
}

std::expected<fs::path, CommandFailure> install(const fs::path& home) {
    const fs::path extension = folder(home);
    // Creating the inner "hooks" folder also creates the extension folder above it, so both writes
    // below find their place.
    if (auto made = VelmarPlatform::createDirectories(extension / "hooks", 0700); !made)
        return std::unexpected(CommandFailure::system(made.error().code, made.error().message));
    if (auto kept = keepCurrent(extension / "gemini-extension.json", manifest()); !kept)
        return std::unexpected(kept.error());
    if (auto kept = keepCurrent(extension / "hooks" / "hooks.json", hooks()); !kept)
        return std::unexpected(kept.error());
    return extension;
}

}  // namespace VelmarRuntime::GeminiExtension

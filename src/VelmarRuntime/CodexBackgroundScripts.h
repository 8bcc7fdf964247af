#pragma once
// A Codex agent launched so that background events can reach it: an
// app-server on a fresh private socket plus the terminal client attached to
// it with "--remote", arranged by a small script in the agent's pane; and
// the two waits that keep consecutive launches of one agent apart.
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmarRuntime/CommandFailure.h"
#include "VelmarRuntime/HarnessStatusContext.h"

namespace VelmarRuntime {

struct CodexBackgroundLaunch {
    std::vector<std::string> command;  // the shell and the launch script
    std::string endpoint;              // "unix://" + the socket path
};

namespace CodexBackgroundLaunchConfiguration {

inline constexpr std::size_t maximumSocketPathBytes = 103;

// The launch script signals its children through the shell's job table
// ("jobs -pr", "jobs -ps"), which dash refuses: it runs under bash.
inline constexpr const char* launchShell = "/bin/bash";
inline constexpr const char* handoffShell = "/bin/sh";

// The socket path of a usable endpoint: "unix", no host, an absolute path
// without NUL.
std::optional<std::string> socketPath(const std::string& endpoint);

// "/tmp/velmarix-background-<uid>".
std::filesystem::path defaultSocketRoot();

std::string launchScript(const std::string& socket, const std::vector<std::string>& server,
                         const std::vector<std::string>& client);
std::string handoffScript(const std::string& previousSocket);

std::expected<CodexBackgroundLaunch, CommandFailure> prepare(const HarnessStatusContext& context,
                                                             const std::filesystem::path& executable,
                                                             const std::vector<std::string>& serverArguments,
                                                             const std::vector<std::string>& clientArguments,
                                                             const std::optional<std::filesystem::path>& socketRoot = std::nullopt);

std::expected<std::vector<std::string>, CommandFailure> handoff(const HarnessStatusContext& context,
                                                                const std::vector<std::string>& command,
                                                                const std::optional<std::string>& previousEndpoint);

// Returns once neither the socket nor its ".active" marker exists; fails
// after 7 s with "Codex session server has not exited".
std::expected<void, CommandFailure> waitForExit(const std::optional<std::string>& endpoint, std::stop_token stop = {});

}  // namespace CodexBackgroundLaunchConfiguration

}  // namespace VelmarRuntime

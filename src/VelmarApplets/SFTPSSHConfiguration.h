#pragma once
// How ssh runs for applet remote files: the checked destination, the one
// hardened argument list, the child's environment (agent socket, askpass,
// locale) and the live-socket test. The only place that fixes them.
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VelmarApplets/SFTPRecords.h"

namespace VelmarApplets {

namespace SFTPSSHConfiguration {

using Environment = std::map<std::string, std::string>;

SFTPResult<std::vector<std::string>> arguments(const SFTPConnection& connection, bool askPass);

// `launchAgent` stands in for the per-user service manager's query (tests).
Environment environment(const std::optional<std::string>& askPassPath, const std::optional<std::string>& agent,
                        const Environment& inherited,
                        const std::optional<std::vector<std::string>>& onePasswordCandidates = std::nullopt,
                        const std::function<std::optional<std::string>()>& launchAgent = {});

// Whether a Unix stream socket accepts a connection at `path` now.
bool isSocket(const std::optional<std::string>& path);

std::vector<std::string> onePasswordSocketPaths();

// SSH_AUTH_SOCK as the per-user service manager publishes it, asked of
// `program` ("--user show-environment") under a limit of `limitSeconds`.
std::optional<std::string> launchAgentSocket(const std::string& program = "/usr/bin/systemctl",
                                             double limitSeconds = 1.0);

}  // namespace SFTPSSHConfiguration

// Waits for an ended or killed child on a detached thread, so no zombie
// stays and the caller never blocks.
void reapChildInBackground(pid_t pid);

}  // namespace VelmarApplets

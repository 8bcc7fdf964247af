#pragma once
// Ties an OpenCode session to one major version and one database file, and
// checks both read-only before every start.
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntime {

enum class OpenCodeCompatibilityFailure { unsupportedVersion, databaseUnavailable, incompatibleDatabase, missingConversation };

// "projects.opencode_version", "projects.opencode_database_unavailable",
// "projects.opencode_database_incompatible", "projects.opencode_conversation_missing".
std::string localizationKey(OpenCodeCompatibilityFailure failure);

// A refusal, or the failure of the version run itself.
using OpenCodeLaunchError = std::variant<OpenCodeCompatibilityFailure, CommandFailure>;

struct OpenCodeLaunchSelection {
    std::string databasePath;
    std::int64_t majorVersion = 1;
    bool operator==(const OpenCodeLaunchSelection&) const = default;
};

class OpenCodeLaunchPolicy {
public:
    enum class Schema { empty, version1, version2, foreign };

    explicit OpenCodeLaunchPolicy(std::filesystem::path homeDirectory) : homeDirectory(std::move(homeDirectory)) {}

    std::filesystem::path homeDirectory;

    std::expected<OpenCodeLaunchSelection, OpenCodeLaunchError> resolve(
        const std::filesystem::path& executable, const Environment& environment,
        const std::optional<std::string>& pinnedPath, std::optional<std::int64_t> pinnedMajorVersion,
        const std::optional<std::string>& resumeConversationID) const;

    std::expected<std::string, OpenCodeLaunchError> databasePath(
        const std::filesystem::path& executable, const Environment& environment,
        const std::optional<std::string>& pinnedPath, const std::optional<std::string>& resumeConversationID) const;

    // The program that may continue a session pinned to a major version:
    // the configured one when it fits, else the one the session ran.
    std::expected<std::filesystem::path, OpenCodeLaunchError> resumeExecutable(
        const std::filesystem::path& executable, const std::filesystem::path& previousExecutable,
        std::optional<std::int64_t> pinnedMajorVersion, const Environment& environment,
        std::stop_token stop = {}) const;

    static std::expected<std::int64_t, OpenCodeLaunchError> majorVersion(const std::filesystem::path& executable,
                                                                         const Environment& environment);
    static std::expected<Schema, OpenCodeLaunchError> inspect(const std::string& path, const CommandRunner& runner,
                                                              const Environment& environment);

    std::filesystem::path dataFolder(const Environment& environment) const;

    static constexpr const char* sqlitePath = "/usr/bin/sqlite3";
};

}  // namespace VelmarRuntime

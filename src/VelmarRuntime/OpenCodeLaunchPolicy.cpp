#include "VelmarRuntime/OpenCodeLaunchPolicy.h"

#include "VelmarRuntime/CapabilityProbes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "VelmarCore/PersonaConversation.h"
#include "VelmarRuntime/OpenCodeVersion.h"
#include "VelmarPlatform/Process.h"

namespace VelmarRuntime {

namespace {

using Failure = OpenCodeCompatibilityFailure;
using Schema = OpenCodeLaunchPolicy::Schema;

std::unexpected<OpenCodeLaunchError> refuse(Failure failure) { return std::unexpected(OpenCodeLaunchError(failure)); }

std::optional<std::string> nonEmpty(const Environment& environment, const char* name) {
    auto found = environment.find(name);
    if (found == environment.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

std::expected<std::string, OpenCodeLaunchError> query(const CommandRunner& runner, const std::string& path,
                                                      const std::string& statement, const Environment& environment) {
    // Read-only connection, writes refused before the statement runs, and a
    // busy wait for an OpenCode process that is writing the file.
    auto output = runner.run(OpenCodeLaunchPolicy::sqlitePath,
                             {"-readonly", "-cmd", ".timeout 1500", path, "PRAGMA query_only=ON; " + statement},
                             environment, std::chrono::seconds(3), 65536);
    if (!output) return refuse(Failure::databaseUnavailable);
    return *output;
}

using VelmarPlatform::isExecutableFile;

std::filesystem::path resolvedLinks(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved;
}

}  // namespace

std::string localizationKey(OpenCodeCompatibilityFailure failure) {
    switch (failure) {
        case Failure::unsupportedVersion: return "projects.opencode_version";
        case Failure::databaseUnavailable: return "projects.opencode_database_unavailable";
        case Failure::incompatibleDatabase: return "projects.opencode_database_incompatible";
        case Failure::missingConversation: return "projects.opencode_conversation_missing";
    }
    return "projects.opencode_version";
}

std::filesystem::path OpenCodeLaunchPolicy::dataFolder(const Environment& environment) const {
    if (auto data = nonEmpty(environment, "XDG_DATA_HOME")) return std::filesystem::path(*data) / "opencode";
    return homeDirectory / ".local/share" / "opencode";
}

std::expected<std::int64_t, OpenCodeLaunchError> OpenCodeLaunchPolicy::majorVersion(
    const std::filesystem::path& executable, const Environment& environment) {
    // Asked once per program file: the store and the launcher both ask before every start.
    auto output = CapabilityProbes::shared().run(executable, {"--version"}, environment);
    if (!output) return std::unexpected(OpenCodeLaunchError(output.error()));
    auto version = OpenCodeVersion::parse(*output);
    if (!version || (version->major != 1 && version->major != 2)) return refuse(Failure::unsupportedVersion);
    return version->major;
}

std::expected<Schema, OpenCodeLaunchError> OpenCodeLaunchPolicy::inspect(const std::string& path,
                                                                          const CommandRunner& runner,
                                                                          const Environment& environment) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return Schema::empty;
        return refuse(Failure::databaseUnavailable);
    }
    if (!S_ISREG(info.st_mode)) return refuse(Failure::databaseUnavailable);

    auto output = query(runner, path, "SELECT name FROM sqlite_schema WHERE type = 'table';", environment);
    if (!output) return std::unexpected(output.error());
    std::set<std::string> tables;
    std::string_view rest(*output);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end != 0) tables.emplace(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (tables.contains("session_v2")) return Schema::version2;
    if (tables.contains("session")) return Schema::version1;
    return tables.empty() ? Schema::empty : Schema::foreign;
}

std::expected<OpenCodeLaunchSelection, OpenCodeLaunchError> OpenCodeLaunchPolicy::resolve(
    const std::filesystem::path& executable, const Environment& environment,
    const std::optional<std::string>& pinnedPath, std::optional<std::int64_t> pinnedMajorVersion,
    const std::optional<std::string>& resumeConversationID) const {
    auto major = majorVersion(executable, environment);
    if (!major) return std::unexpected(major.error());
    if (pinnedMajorVersion && *pinnedMajorVersion != *major) return refuse(Failure::incompatibleDatabase);

    const auto data = dataFolder(environment);
    std::optional<std::string> explicitPath = pinnedPath;
    if (!explicitPath) explicitPath = nonEmpty(environment, "OPENCODE_DB");
    std::string path;
    if (explicitPath) {
        if (*explicitPath == ":memory:") return refuse(Failure::incompatibleDatabase);
        path = explicitPath->starts_with("/") ? *explicitPath : (data / *explicitPath).string();
    } else {
        path = (data / (*major == 2 ? "velmarix-v2.db" : "opencode.db")).string();
    }

    const CommandRunner runner;
    auto schema = inspect(path, runner, environment);
    if (!schema) return std::unexpected(schema.error());
    if (*major == 1 && *schema == Schema::version2) {
        if (explicitPath) return refuse(Failure::incompatibleDatabase);
        // OpenCode's own file already holds version-2 data; version 1 gets a file of its own.
        path = (data / "velmarix-v1.db").string();
        schema = inspect(path, runner, environment);
        if (!schema) return std::unexpected(schema.error());
    }
    const Schema expected = *major == 2 ? Schema::version2 : Schema::version1;
    if (*schema != expected && *schema != Schema::empty) return refuse(Failure::incompatibleDatabase);

    OpenCodeLaunchSelection selection{path, *major};
    if (!resumeConversationID) return selection;
    const std::string& id = *resumeConversationID;
    if (*schema == Schema::empty || !VelmarCore::PersonaConversation::valid(id))
        return refuse(Failure::missingConversation);
    // The identifier is letters, digits, "-" and "_" only, so it cannot leave the quotes.
    const std::string table = *major == 2 ? "session_v2" : "session";
    auto found = query(runner, path, "SELECT 1 FROM " + table + " WHERE id = '" + id + "' LIMIT 1;", environment);
    if (!found) return std::unexpected(found.error());
    if (*found != "1") return refuse(Failure::missingConversation);
    return selection;
}

std::expected<std::string, OpenCodeLaunchError> OpenCodeLaunchPolicy::databasePath(
    const std::filesystem::path& executable, const Environment& environment,
    const std::optional<std::string>& pinnedPath, const std::optional<std::string>& resumeConversationID) const {
    auto selection = resolve(executable, environment, pinnedPath, std::nullopt, resumeConversationID);
    if (!selection) return std::unexpected(selection.error());
    return selection->databasePath;
}

std::expected<std::filesystem::path, OpenCodeLaunchError> OpenCodeLaunchPolicy::resumeExecutable(
    const std::filesystem::path& executable, const std::filesystem::path& previousExecutable,
    std::optional<std::int64_t> pinnedMajorVersion, const Environment& environment, std::stop_token stop) const {
    const auto current = resolvedLinks(executable);
    const auto previous = resolvedLinks(previousExecutable);
    if (!pinnedMajorVersion || current == previous) return current;

    auto currentMajor = majorVersion(current, environment);
    if (stop.stop_requested()) return std::unexpected(OpenCodeLaunchError(CommandFailure::cancellation()));
    if (currentMajor && *currentMajor == *pinnedMajorVersion) return current;

    if ((*pinnedMajorVersion == 1 || *pinnedMajorVersion == 2) && isExecutableFile(previous)) {
        auto previousMajor = majorVersion(previous, environment);
        if (!previousMajor) return std::unexpected(previousMajor.error());
        if (*previousMajor == *pinnedMajorVersion) return previous;
    }
    return refuse(Failure::incompatibleDatabase);
}

}  // namespace VelmarRuntime

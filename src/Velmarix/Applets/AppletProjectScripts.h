#pragma once
// Project scripts that a saved launch action approved: the checks of the
// project folder, the script file and its digest against the grant, and the
// run itself under /bin/sh with bounded output, a time-out and cancellation.
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletManifest.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/FileDescriptor.h"
#include "Velmarix/Applets/AppletProjectScriptGrant.h"

namespace Velmarix {

struct AppletProjectScriptResult {
    std::int32_t exitCode = 0;  // the exit status, or the number of the signal that ended the shell
    std::string output;         // standard output and error as they came, invalid UTF-8 replaced
    bool truncated = false;
    std::int64_t durationMs = 0;
    bool timedOut = false;

    nlohmann::json json() const;
};

namespace AppletProjectScripts {

inline constexpr std::uint64_t maximumScriptBytes = 2'097'152;

struct ApprovedFile {
    std::filesystem::path root;  // the canonical project folder, the run's working directory
    std::filesystem::path file;  // the script
};

std::expected<AppletProjectScriptGrant, VelmarApplets::AppletError> grant(
    const VelmarApplets::AppletProjectScript& script, const VelmarCore::VelmarProject& project);
std::expected<ApprovedFile, VelmarApplets::AppletError> approvedFile(
    const AppletProjectScriptGrant& grant, const VelmarApplets::AppletProjectScript& declaration,
    const VelmarCore::VelmarProject& project);

std::expected<std::filesystem::path, VelmarApplets::AppletError> checkedRoot(std::string_view rootPath);
std::expected<std::filesystem::path, VelmarApplets::AppletError> checkedFile(std::string_view relative,
                                                                             const std::filesystem::path& root);
std::expected<std::string, VelmarApplets::AppletError> digest(const std::filesystem::path& file);

}  // namespace AppletProjectScripts

struct AppletProjectScriptLimits {
    double timeoutSeconds = 600;
    double terminateGraceSeconds = 2;  // from the polite stop to the forced one
    double drainSeconds = 1;           // for the output after the shell ended
    std::size_t outputBytes = 131'072;
};

struct AppletProjectScriptRunError {
    bool cancelled = false;  // cancelled before or during the run, not by the time-out
    int code = 0;            // errno of a failed start
    std::string message;
};

// One run of one script. `run` blocks its thread until the shell has ended
// and its output is read; `cancel` may come from any thread, any number of
// times. The shell is signalled only through a pidfd that the run holds
// until it has reaped the shell, so no signal can reach a process that took
// its number over.
class AppletProjectScriptJob {
public:
    explicit AppletProjectScriptJob(AppletProjectScriptLimits limits = {});
    AppletProjectScriptJob(const AppletProjectScriptJob&) = delete;
    AppletProjectScriptJob& operator=(const AppletProjectScriptJob&) = delete;

    std::expected<AppletProjectScriptResult, AppletProjectScriptRunError> run(const std::filesystem::path& root,
                                                                              const std::filesystem::path& file);
    void cancel(bool timeout);

    bool cancelled() const;
    bool timedOut() const;

private:
    void waitForExit(double startedAt);
    void wake() const;

    const AppletProjectScriptLimits limits_;
    mutable std::mutex lock_;
    bool used_ = false;
    bool cancelled_ = false;
    bool timedOut_ = false;
    // The shell while it runs and is not yet reaped.
    VelmarPlatform::FileDescriptor process_;
    // When the forced stop is due, on the monotonic clock.
    std::optional<double> killAt_;
    // Wakes the run's wait when a stop was asked for.
    VelmarPlatform::FileDescriptor wakeUp_;
};

}  // namespace Velmarix

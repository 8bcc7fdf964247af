#pragma once
// Why a session start failed, and the record of what was attempted and
// found on disk that the user can export for support.
#include <optional>
#include <string>

#include "VelmarCore/Date.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/LocalModelBinding.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"

namespace VelmarRuntime {

struct SessionLaunchFailure {
    enum class Kind { executableMissing, projectDirectoryMissing, endedImmediately };
    Kind kind = Kind::endedImmediately;
    std::string executable;  // "runtime", "shell" or "harness" for a missing executable

    static SessionLaunchFailure executableMissing(std::string name) { return {Kind::executableMissing, std::move(name)}; }
    static SessionLaunchFailure projectDirectoryMissing() { return {Kind::projectDirectoryMissing, {}}; }
    static SessionLaunchFailure endedImmediately() { return {Kind::endedImmediately, {}}; }

    std::string localizationKey() const;
    bool operator==(const SessionLaunchFailure&) const = default;
};

struct LaunchDiagnostic {
    VelmarCore::UUID id;
    VelmarCore::Date date;
    std::string operation;
    std::string errorCode;
    std::string harness;
    std::optional<std::string> harnessVersion;
    std::string shell;
    std::optional<std::string> localEngine;
    std::optional<std::string> localModel;
    bool rootExists = false;
    bool runtimeExecutable = false;
    bool harnessExecutable = false;
    bool shellExecutable = false;
    std::string appVersion;
    std::string system;
    // What the pane of an agent that ended at once showed last.
    std::optional<std::string> lastLines;

    VelmarCore::JSON toJSON() const;
    static std::expected<LaunchDiagnostic, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);

    // Pretty-printed JSON, keys sorted, the date in ISO 8601.
    std::string exportText() const;

    bool operator==(const LaunchDiagnostic&) const = default;
};

class LaunchDiagnostics {
public:
    // Never fails: a probe that fails leaves the version out.
    LaunchDiagnostic collect(const std::string& operation, const std::string& errorCode,
                             const VelmarCore::VelmarProject& project, const std::optional<std::string>& runtime,
                             const std::optional<std::string>& shell, const std::optional<std::string>& harness,
                             const std::string& harnessID,
                             const std::optional<VelmarCore::LocalModelBinding>& localModel) const;

    // The version in a harness's "--version" output (OpenCode by its own rule).
    static std::optional<std::string> harnessVersion(const std::string& harnessID, std::string_view output);
};

}  // namespace VelmarRuntime

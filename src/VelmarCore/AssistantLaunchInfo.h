#pragma once
// One launch of a persona's assistant bridge, and what the bridge is started
// with.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarCore {

struct AssistantLaunchInfo {
    UUID projectID;
    UUID sessionID;
    UUID launchID;
    std::string harnessID;  // "codex" or "claude"
    std::string directory;  // absolute path of the launch directory
    std::optional<std::string> endpoint;  // "unix://…" of the Codex app-server

    bool operator==(const AssistantLaunchInfo& other) const;
    JSON toJSON() const;
    static std::expected<AssistantLaunchInfo, DecodingError> fromJSON(const JSON& json);
};

struct AssistantLaunchConfiguration {
    AssistantLaunchInfo info;
    std::string executable;
    std::vector<std::string> arguments;
    std::string projectRoot;
    std::optional<std::string> resumeID;
    std::string identityDirectory;

    JSON toJSON() const;
    static std::expected<AssistantLaunchConfiguration, DecodingError> fromJSON(const JSON& json);
};

}  // namespace VelmarCore

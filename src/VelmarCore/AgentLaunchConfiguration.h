#pragma once
// The harness one agent start or one new persona is to use, with the local
// model for the one harness that runs one.
#include <expected>
#include <optional>
#include <string>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/LocalModelBinding.h"

namespace VelmarCore {

class AgentLaunchConfiguration {
public:
    // Keeps the binding only for harness "opencode" exactly.
    AgentLaunchConfiguration(std::string harnessID, std::optional<LocalModelBinding> localModel);

    const std::string& harnessID() const { return harnessID_; }
    const std::optional<LocalModelBinding>& localModel() const { return localModel_; }

    bool operator==(const AgentLaunchConfiguration& other) const;

    JSON toJSON() const;
    // Takes what is stored, binding included, whatever the harness.
    static std::expected<AgentLaunchConfiguration, DecodingError> fromJSON(const JSON& json);

private:
    AgentLaunchConfiguration() = default;

    std::string harnessID_;
    std::optional<LocalModelBinding> localModel_;
};

}  // namespace VelmarCore

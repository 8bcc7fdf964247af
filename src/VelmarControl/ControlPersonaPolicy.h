#pragma once
// The control settings of one persona. A default-made policy is the one that
// editing starts from; the rules never assume it for a persona without a
// stored policy.
#include <cstdint>
#include <expected>
#include <set>

#include "VelmarControl/ControlRule.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarControl {

struct ControlPersonaPolicy {
    static constexpr std::int64_t minimumConcurrentAgents = 1;
    static constexpr std::int64_t maximumConcurrentAgents = 16;
    static constexpr std::size_t maximumAllowedProjects = 1024;

    bool coordinationEnabled = false;
    ControlRuleMap rules;
    std::set<VelmarCore::UUID> allowedProjectIDs;
    std::int64_t maxConcurrentAgents = 3;
    bool controlsAllNormalAgents = false;

    ControlPersonaPolicy() = default;
    ControlPersonaPolicy(bool coordinationEnabled, ControlRuleMap rules, std::set<VelmarCore::UUID> allowedProjectIDs,
                         std::int64_t maxConcurrentAgents, bool controlsAllNormalAgents)
        : coordinationEnabled(coordinationEnabled), rules(std::move(rules)),
          allowedProjectIDs(std::move(allowedProjectIDs)), maxConcurrentAgents(maxConcurrentAgents),
          controlsAllNormalAgents(controlsAllNormalAgents) {}

    bool isValid() const;

    bool operator==(const ControlPersonaPolicy&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlPersonaPolicy, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

}  // namespace VelmarControl

#pragma once
// The whole permission setting of the control plane and the pure functions
// that judge a tool call against it. A value that breaks its limits denies
// everything, so a damaged or hostile setting can never widen access.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <vector>

#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlPermissionGrant.h"
#include "VelmarControl/ControlPersonaPolicy.h"
#include "VelmarControl/ControlRule.h"
#include "VelmarControl/ControlTool.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarControl {

struct ControlPermissions {
    static constexpr std::size_t maximumPersonaPolicies = 1024;
    static constexpr std::size_t maximumGrants = 2048;

    bool enabled = false;
    ControlRuleMap globalRules;
    std::map<VelmarCore::UUID, ControlPersonaPolicy> personaPolicies;
    std::vector<ControlPermissionGrant> grants;

    ControlPermissions() = default;
    ControlPermissions(bool enabled, ControlRuleMap globalRules,
                       std::map<VelmarCore::UUID, ControlPersonaPolicy> personaPolicies,
                       std::vector<ControlPermissionGrant> grants)
        : enabled(enabled), globalRules(std::move(globalRules)), personaPolicies(std::move(personaPolicies)),
          grants(std::move(grants)) {}

    // allow for every read-only tool, ask for every other.
    static const ControlRuleMap& defaultRules();
    // What holds before anything was ever stored: disabled, default rules.
    static ControlPermissions initial();

    // The target project and agent are those the call's arguments name; a
    // call that names no project is addressed to the caller's own.
    ControlRule rule(ControlTool tool, const ControlCaller& caller, std::optional<VelmarCore::UUID> targetProjectID,
                     std::optional<VelmarCore::UUID> targetAgentID) const;

    // Whether the caller may act on another agent session. The origin persona
    // is the persona that started the target session (none when a user did).
    bool canControl(const ControlCaller& caller, VelmarCore::UUID targetProjectID,
                    std::optional<VelmarCore::UUID> targetPersonaID,
                    std::optional<VelmarCore::UUID> originPersonaID) const;

    bool isValid() const;

    bool operator==(const ControlPermissions&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlPermissions, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);

private:
    ControlRule ownRule(ControlTool tool, const ControlCaller& caller, std::optional<VelmarCore::UUID> targetProjectID,
                        std::optional<VelmarCore::UUID> targetAgentID) const;
    const ControlPersonaPolicy* policy(const ControlCaller& caller) const;
    bool hasMatchingGrant(ControlTool tool, const ControlCaller& caller, VelmarCore::UUID targetProjectID,
                          std::optional<VelmarCore::UUID> targetAgentID) const;
};

}  // namespace VelmarControl

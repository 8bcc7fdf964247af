/*
 * Judges a tool call by passing it through a fixed order of checks in ownRule: the setting as a
 * whole, coordinator rights, project reach, global rule, persona rule and finally remembered
 * grants. Each deny returns at once, so a grant can only turn an ask into an allow. rule() wraps
 * this for two tools whose answer also depends on a related tool, and canControl answers the
 * separate question of acting on another session. The judging methods change nothing and read only
 * the setting and their arguments.
 */
#include "VelmarControl/ControlPermissions.h"

#include <set>
#include <string>

namespace VelmarControl {

using VelmarCore::JSON;
using VelmarCore::UUID;

const ControlRuleMap& ControlPermissions::defaultRules() {
    static const ControlRuleMap rules = [] {
        ControlRuleMap out;
        for (auto tool : allControlTools) out[tool] = isReadOnly(tool) ? ControlRule::allow : ControlRule::ask;
        return out;
    }();
    return rules;
}

ControlPermissions ControlPermissions::initial() { return ControlPermissions(false, defaultRules(), {}, {}); }

// One bad policy, a repeated grant id or two grants with the same scope key invalidate the whole
// setting, and ownRule and canControl then refuse everything. Code that adds a grant must
// therefore check for an existing one with the same scope first.
bool ControlPermissions::isValid() const {
    if (personaPolicies.size() > maximumPersonaPolicies) return false;
    for (const auto& [persona, policy] : personaPolicies)
        if (!policy.isValid()) return false;
    if (grants.size() > maximumGrants) return false;
    std::set<UUID> ids;
    std::set<std::string> scopes;
    for (const auto& grant : grants) {
        if (!ids.insert(grant.id).second) return false;
        if (!scopes.insert(grant.scopeKey()).second) return false;
    }
    return true;
}

// Null means either a caller without persona or a persona without a policy. The pointer refers
// into personaPolicies and lasts only as long as that entry.
const ControlPersonaPolicy* ControlPermissions::policy(const ControlCaller& caller) const {
    if (!caller.personaID) return nullptr;
    auto it = personaPolicies.find(*caller.personaID);
    return it == personaPolicies.end() ? nullptr : &it->second;
}

bool ControlPermissions::hasMatchingGrant(ControlTool tool, const ControlCaller& caller, UUID targetProjectID,
                                          std::optional<UUID> targetAgentID) const {
    for (const auto& grant : grants)
        if (grant.matches(caller, tool, targetProjectID, targetAgentID)) return true;
    return false;
}

ControlRule ControlPermissions::ownRule(ControlTool tool, const ControlCaller& caller, std::optional<UUID> targetProjectID,
                                        std::optional<UUID> targetAgentID) const {
    if (!enabled) return ControlRule::deny;
    if (!isValid()) return ControlRule::deny;
    const ControlPersonaPolicy* personaPolicy = policy(caller);

    if (requiresCoordinator(tool) && (!caller.personaID || !personaPolicy || !personaPolicy->coordinationEnabled))
        return ControlRule::deny;

    // Another project needs to be listed in the persona's policy, so a caller without a policy
    // stays within its own. A call that names no project skips this check.
    if (targetProjectID && *targetProjectID != caller.projectID &&
        (!personaPolicy || !personaPolicy->allowedProjectIDs.contains(*targetProjectID)))
        return ControlRule::deny;

    // Fallback for a tool absent from globalRules, using the same split as defaultRules.
    ControlRule rule = isReadOnly(tool) ? ControlRule::allow : ControlRule::ask;
    if (auto it = globalRules.find(tool); it != globalRules.end()) rule = it->second;
    if (rule == ControlRule::deny) return ControlRule::deny;

    // A persona rule may tighten or loosen, but a global deny has already won.
    if (personaPolicy) {
        if (auto it = personaPolicy->rules.find(tool); it != personaPolicy->rules.end()) rule = it->second;
        if (rule == ControlRule::deny) return ControlRule::deny;
    }

    // Must stay behind the deny checks. A call without a target project is looked up under the
    // caller's own project, so a grant has to be stored with that id to match.
    if (hasMatchingGrant(tool, caller, targetProjectID.value_or(caller.projectID), targetAgentID))
        return ControlRule::allow;
    return rule;
}

ControlRule ControlPermissions::rule(ControlTool tool, const ControlCaller& caller, std::optional<UUID> targetProjectID,
                                     std::optional<UUID> targetAgentID) const {
    if (tool == ControlTool::getTasks) {
        // A batch read of tasks reveals what single reads would, so it is
        // never looser than get_task unless the batch itself was approved.
        ControlRule batch = ownRule(ControlTool::getTasks, caller, targetProjectID, targetAgentID);
        ControlRule single = ownRule(ControlTool::getTask, caller, targetProjectID, targetAgentID);
        if (batch == ControlRule::deny || single == ControlRule::deny) return ControlRule::deny;
        if (batch == ControlRule::ask) return ControlRule::ask;
        if (single == ControlRule::allow) return ControlRule::allow;
        // Here the batch is allowed but a single read would ask. Only a grant for get_tasks itself
        // keeps the allow; if the allow came from a rule, the answer is ask.
        return hasMatchingGrant(ControlTool::getTasks, caller, targetProjectID.value_or(caller.projectID), targetAgentID)
                   ? ControlRule::allow
                   : ControlRule::ask;
    }
    // Only a deny on sending carries over to forwarding; an ask there does not tighten the
    // forwarding rule.
    if (tool == ControlTool::forwardMessage) {
        if (ownRule(ControlTool::sendMessage, caller, targetProjectID, targetAgentID) == ControlRule::deny)
            return ControlRule::deny;
    }
    return ownRule(tool, caller, targetProjectID, targetAgentID);
}

bool ControlPermissions::canControl(const ControlCaller& caller, UUID targetProjectID,
                                    std::optional<UUID> targetPersonaID, std::optional<UUID> originPersonaID) const {
    if (!enabled || !isValid()) return false;
    // A target session that has a persona cannot be controlled, whatever the policy says.
    if (targetPersonaID) return false;
    if (!caller.personaID) return false;
    const ControlPersonaPolicy* personaPolicy = policy(caller);
    if (!personaPolicy || !personaPolicy->coordinationEnabled) return false;
    if (targetProjectID != caller.projectID && !personaPolicy->allowedProjectIDs.contains(targetProjectID)) return false;
    if (personaPolicy->controlsAllNormalAgents) return true;
    // Without controlsAllNormalAgents, a persona controls just the sessions it started itself; one
    // started by a user has no origin and is refused.
    return originPersonaID && *originPersonaID == *caller.personaID;
}

JSON ControlPermissions::toJSON() const {
    return VelmarCore::ObjectWriter()
        .set("enabled", enabled)
        .set("globalRules", globalRules)
        .set("personaPolicies", personaPolicies)
        .set("grants", grants)
        .json();
}

std::expected<ControlPermissions, VelmarCore::DecodingError> ControlPermissions::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlPermissions>(json, "ControlPermissions", [](const VelmarCore::ObjectReader& r) {
        ControlPermissions p;
        p.enabled = r.required<bool>("enabled");
        p.globalRules = r.required<ControlRuleMap>("globalRules");
        p.personaPolicies = r.required<std::map<UUID, ControlPersonaPolicy>>("personaPolicies");
        // The one field with a default: a record without grants loads with an empty list, while
        // the other three must be present.
        p.grants = r.value("grants", std::vector<ControlPermissionGrant>{});
        return p;
    });
}

}  // namespace VelmarControl

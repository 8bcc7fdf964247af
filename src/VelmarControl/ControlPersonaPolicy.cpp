/*
 * Checks a persona's control policy against fixed limits and carries it to and from a JSON object.
 * The two jobs are separate: the reader passed to decodeRecord asks for five members by type and
 * does not call isValid, so a caller that relies on the limits checks the decoded policy itself.
 */
#include "VelmarControl/ControlPersonaPolicy.h"

namespace VelmarControl {

using VelmarCore::JSON;
using VelmarCore::UUID;

bool ControlPersonaPolicy::isValid() const {
    // Both ends are included: 1 and 16 agents pass, 0 and 17 fail. An empty project set passes,
    // and so does one of exactly 1024.
    return maxConcurrentAgents >= minimumConcurrentAgents && maxConcurrentAgents <= maximumConcurrentAgents &&
           allowedProjectIDs.size() <= maximumAllowedProjects;
}

JSON ControlPersonaPolicy::toJSON() const {
    return VelmarCore::ObjectWriter()
        .set("coordinationEnabled", coordinationEnabled)
        .set("rules", rules)
        .set("allowedProjectIDs", allowedProjectIDs)
        .set("maxConcurrentAgents", maxConcurrentAgents)
        .set("controlsAllNormalAgents", controlsAllNormalAgents)
        .json();
}

std::expected<ControlPersonaPolicy, VelmarCore::DecodingError> ControlPersonaPolicy::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlPersonaPolicy>(json, "ControlPersonaPolicy", [](const VelmarCore::ObjectReader& r) {
        ControlPersonaPolicy p;
        p.coordinationEnabled = r.required<bool>("coordinationEnabled");
        p.rules = r.required<ControlRuleMap>("rules");
        p.allowedProjectIDs = r.required<std::set<UUID>>("allowedProjectIDs");
        p.maxConcurrentAgents = r.required<std::int64_t>("maxConcurrentAgents");
        p.controlsAllNormalAgents = r.required<bool>("controlsAllNormalAgents");
        return p;
    });
}

}  // namespace VelmarControl

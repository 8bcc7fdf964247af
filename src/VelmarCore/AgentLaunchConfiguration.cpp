/*
 * Pairs a harness with an optional local model, compares such pairs and stores them as JSON. The
 * binding rule is applied on construction and not on reading.
 */
#include "VelmarCore/AgentLaunchConfiguration.h"

#include "VelmarCore/Text.h"

namespace VelmarCore {

AgentLaunchConfiguration::AgentLaunchConfiguration(std::string harnessID, std::optional<LocalModelBinding> localModel)
    : harnessID_(std::move(harnessID)) {
    // The match is case-sensitive: "OpenCode" drops the binding.
    if (harnessID_ == "opencode") localModel_ = std::move(localModel);
}

bool AgentLaunchConfiguration::operator==(const AgentLaunchConfiguration& other) const {
    return canonicallyEquivalent(harnessID_, other.harnessID_) && localModel_ == other.localModel_;
}

JSON AgentLaunchConfiguration::toJSON() const {
    return ObjectWriter().set("harnessID", harnessID_).set("localModel", localModel_).json();
}

std::expected<AgentLaunchConfiguration, DecodingError> AgentLaunchConfiguration::fromJSON(const JSON& json) {
    return decodeRecord<AgentLaunchConfiguration>(json, "AgentLaunchConfiguration", [](const ObjectReader& r) {
        // Starts from the private default constructor, which skips the harness check, so a stored
        // binding survives beside another harness.
        AgentLaunchConfiguration c;
        c.harnessID_ = r.required<std::string>("harnessID");
        c.localModel_ = r.optional<LocalModelBinding>("localModel");
        return c;
    });
}

}  // namespace VelmarCore

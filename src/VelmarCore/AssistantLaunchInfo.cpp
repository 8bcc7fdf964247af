/*
 * Compares launch records and converts them to and from JSON. Each toJSON writes its fields under
 * fixed key names, and the matching fromJSON reads those same names back through decodeRecord, so
 * a key has to change in both places at once. The launch configuration carries a whole launch info
 * under its "info" key.
 */
#include "VelmarCore/AssistantLaunchInfo.h"

#include "VelmarCore/Text.h"

namespace VelmarCore {

bool AssistantLaunchInfo::operator==(const AssistantLaunchInfo& o) const {
    // Two absent endpoints count as equal, and an absent one never equals a present one. The
    // has_value comparison has to come first: it ensures that o.endpoint holds a value by the time
    // both are dereferenced.
    bool sameEndpoint = endpoint.has_value() == o.endpoint.has_value() &&
                        (!endpoint || canonicallyEquivalent(*endpoint, *o.endpoint));
    return projectID == o.projectID && sessionID == o.sessionID && launchID == o.launchID &&
           canonicallyEquivalent(harnessID, o.harnessID) && canonicallyEquivalent(directory, o.directory) &&
           sameEndpoint;
}

JSON AssistantLaunchInfo::toJSON() const {
    return ObjectWriter()
        .set("projectID", projectID)
        .set("sessionID", sessionID)
        .set("launchID", launchID)
        .set("harnessID", harnessID)
        .set("directory", directory)
        .set("endpoint", endpoint)
        .json();
}

std::expected<AssistantLaunchInfo, DecodingError> AssistantLaunchInfo::fromJSON(const JSON& json) {
    return decodeRecord<AssistantLaunchInfo>(json, "AssistantLaunchInfo", [](const ObjectReader& r) {
        AssistantLaunchInfo i;
        i.projectID = r.required<UUID>("projectID");
        i.sessionID = r.required<UUID>("sessionID");
        i.launchID = r.required<UUID>("launchID");
        i.harnessID = r.required<std::string>("harnessID");
        i.directory = r.required<std::string>("directory");
        // The endpoint is the one field read as optional, so a launch without one still decodes;
        // the other five are required.
        i.endpoint = r.optional<std::string>("endpoint");
        return i;
    });
}

JSON AssistantLaunchConfiguration::toJSON() const {
    return ObjectWriter()
        .set("info", info)
        .set("executable", executable)
        .set("arguments", arguments)
        .set("projectRoot", projectRoot)
        .set("resumeID", resumeID)
        .set("identityDirectory", identityDirectory)
        .json();
}

std::expected<AssistantLaunchConfiguration, DecodingError> AssistantLaunchConfiguration::fromJSON(const JSON& json) {
    return decodeRecord<AssistantLaunchConfiguration>(json, "AssistantLaunchConfiguration", [](const ObjectReader& r) {
        AssistantLaunchConfiguration c;
        // Decoded as a nested record, so the required fields of the launch info apply here too.
        c.info = r.required<AssistantLaunchInfo>("info");
        c.executable = r.required<std::string>("executable");
        c.arguments = r.required<std::vector<std::string>>("arguments");
        c.projectRoot = r.required<std::string>("projectRoot");
        c.resumeID = r.optional<std::string>("resumeID");
        c.identityDirectory = r.required<std::string>("identityDirectory");
        return c;
    });
}

}  // namespace VelmarCore

/*
 * Compares agent provenance records and carries them to and from JSON. Reading builds the record
 * in one constructor call, because the type has no default constructor, and nothing here checks
 * one field against another.
 */
#include "VelmarCore/AgentControlProvenance.h"

#include "VelmarCore/Text.h"

namespace VelmarCore {

// The persona name is compared through canonicallyEquivalent, the other fields with their own
// equality. An absent taskID equals only another absent one.
bool AgentControlProvenance::operator==(const AgentControlProvenance& other) const {
    return callerProjectID == other.callerProjectID && callerPersonaID == other.callerPersonaID &&
           canonicallyEquivalent(callerPersonaName, other.callerPersonaName) &&
           callerSessionID == other.callerSessionID && taskID == other.taskID && createdAt == other.createdAt;
}

JSON AgentControlProvenance::toJSON() const {
    return ObjectWriter()
        .set("callerProjectID", callerProjectID)
        .set("callerPersonaID", callerPersonaID)
        .set("callerPersonaName", callerPersonaName)
        .set("callerSessionID", callerSessionID)
        .set("taskID", taskID)
        .set("createdAt", createdAt)
        .json();
}

std::expected<AgentControlProvenance, DecodingError> AgentControlProvenance::fromJSON(const JSON& json) {
    return decodeRecord<AgentControlProvenance>(json, "AgentControlProvenance", [](const ObjectReader& r) {
        // Arguments go by position, and the first two are both UUIDs, so swapping them would still
        // compile.
        return AgentControlProvenance(r.required<UUID>("callerProjectID"), r.required<UUID>("callerPersonaID"),
                                      r.required<std::string>("callerPersonaName"),
                                      r.required<UUID>("callerSessionID"), r.optional<UUID>("taskID"),
                                      r.required<Date>("createdAt"));
    });
}

}  // namespace VelmarCore

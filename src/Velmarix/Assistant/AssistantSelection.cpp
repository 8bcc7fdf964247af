/*
 * Writes a selection as a JSON object of two ids and reads it back; both directions use the same
 * two key strings, so a key changed in one must change in the other.
 */
#include "Velmarix/Assistant/AssistantSelection.h"

namespace Velmarix {

using VelmarCore::JSON;
using VelmarCore::UUID;

JSON AssistantSelection::toJSON() const {
    return VelmarCore::ObjectWriter().set("projectID", projectID).set("personaID", personaID).json();
}

std::expected<AssistantSelection, VelmarCore::DecodingError> AssistantSelection::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<AssistantSelection>(json, "AssistantSelection", [](const VelmarCore::ObjectReader& r) {
        return AssistantSelection{r.required<UUID>("projectID"), r.required<UUID>("personaID")};
    });
}

}  // namespace Velmarix

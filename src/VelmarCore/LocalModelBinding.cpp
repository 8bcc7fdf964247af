#include "VelmarCore/LocalModelBinding.h"

#include "VelmarCore/Text.h"

namespace VelmarCore {

bool LocalModelBinding::operator==(const LocalModelBinding& other) const {
    return canonicallyEquivalent(engineID, other.engineID) && canonicallyEquivalent(modelID, other.modelID);
}

JSON LocalModelBinding::toJSON() const {
    return ObjectWriter().set("engineID", engineID).set("modelID", modelID).json();
}

std::expected<LocalModelBinding, DecodingError> LocalModelBinding::fromJSON(const JSON& json) {
    return decodeRecord<LocalModelBinding>(json, "LocalModelBinding", [](const ObjectReader& r) {
        return LocalModelBinding(r.required<std::string>("engineID"), r.required<std::string>("modelID"));
    });
}

}  // namespace VelmarCore

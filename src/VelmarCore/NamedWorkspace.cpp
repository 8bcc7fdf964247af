#include "VelmarCore/NamedWorkspace.h"

#include "VelmarCore/Text.h"

namespace VelmarCore {

NamedWorkspace NamedWorkspace::global() { return NamedWorkspace(globalID, "Global"); }

bool NamedWorkspace::operator==(const NamedWorkspace& other) const {
    return id == other.id && canonicallyEquivalent(name, other.name);
}

JSON NamedWorkspace::toJSON() const { return ObjectWriter().set("id", id).set("name", name).json(); }

std::expected<NamedWorkspace, DecodingError> NamedWorkspace::fromJSON(const JSON& json) {
    return decodeRecord<NamedWorkspace>(json, "NamedWorkspace", [](const ObjectReader& r) {
        return NamedWorkspace(r.required<UUID>("id"), r.required<std::string>("name"));
    });
}

}  // namespace VelmarCore

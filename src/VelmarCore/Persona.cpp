#include "VelmarCore/Persona.h"

#include "VelmarCore/Text.h"

namespace VelmarCore {

Persona::Persona(std::string name, PersonaTheme theme, std::string harnessID,
                 std::optional<LocalModelBinding> localModel)
    : id_(UUID::random()),
      name_(std::move(name)),
      theme_(theme),
      harnessID_(std::move(harnessID)),
      localModel_(std::move(localModel)) {}

bool Persona::operator==(const Persona& other) const {
    return id_ == other.id_ && canonicallyEquivalent(name_, other.name_) && theme_ == other.theme_ &&
           canonicallyEquivalent(harnessID_, other.harnessID_) && localModel_ == other.localModel_;
}

JSON Persona::toJSON() const {
    return ObjectWriter()
        .set("id", id_)
        .set("name", name_)
        .set("theme", theme_)
        .set("harnessID", harnessID_)
        .set("localModel", localModel_)
        .json();
}

std::expected<Persona, DecodingError> Persona::fromJSON(const JSON& json) {
    return decodeRecord<Persona>(json, "Persona", [](const ObjectReader& r) {
        Persona p;
        p.id_ = r.required<UUID>("id");
        p.name_ = r.required<std::string>("name");
        p.theme_ = r.required<PersonaTheme>("theme");
        p.harnessID_ = r.required<std::string>("harnessID");
        p.localModel_ = r.optional<LocalModelBinding>("localModel");
        return p;
    });
}

}  // namespace VelmarCore

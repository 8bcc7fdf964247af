#pragma once
// A named, themed agent role of a project with its harness and optional
// local model. A persona with a known identifier comes only from JSON.
#include <expected>
#include <optional>
#include <string>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/LocalModelBinding.h"
#include "VelmarCore/PersonaTheme.h"
#include "VelmarCore/UUID.h"

namespace VelmarCore {

class Persona {
public:
    // A new persona with a fresh random identifier.
    Persona(std::string name, PersonaTheme theme, std::string harnessID, std::optional<LocalModelBinding> localModel);

    const UUID& id() const { return id_; }
    const std::string& name() const { return name_; }
    PersonaTheme theme() const { return theme_; }
    const std::string& harnessID() const { return harnessID_; }
    const std::optional<LocalModelBinding>& localModel() const { return localModel_; }

    bool operator==(const Persona& other) const;

    JSON toJSON() const;
    static std::expected<Persona, DecodingError> fromJSON(const JSON& json);

private:
    Persona() = default;

    UUID id_;
    std::string name_;
    PersonaTheme theme_ = PersonaTheme::coder;
    std::string harnessID_;
    std::optional<LocalModelBinding> localModel_;
};

}  // namespace VelmarCore

#pragma once
// A named group of projects in the overview; Global holds every project not
// placed elsewhere.
#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarCore {

struct NamedWorkspace {
    UUID id;
    std::string name;  // the name rule applies only when creating and renaming

    NamedWorkspace(UUID id, std::string name) : id(id), name(std::move(name)) {}

    // 00000000-0000-0000-0000-000000000001. Inline, so that it is ready
    // before any namespace-scope value defined after this header.
    static inline const UUID globalID{std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    static NamedWorkspace global();

    bool isGlobal() const { return id == globalID; }

    bool operator==(const NamedWorkspace& other) const;

    JSON toJSON() const;
    static std::expected<NamedWorkspace, DecodingError> fromJSON(const JSON& json);
};

}  // namespace VelmarCore

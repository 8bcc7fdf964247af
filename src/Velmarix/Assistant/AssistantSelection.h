#pragma once
// The persona the assistant tab shows, as the saved workspace keeps it.
#include <expected>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace Velmarix {

struct AssistantSelection {
    VelmarCore::UUID projectID;
    VelmarCore::UUID personaID;

    bool operator==(const AssistantSelection&) const = default;
    VelmarCore::JSON toJSON() const;
    static std::expected<AssistantSelection, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

}  // namespace Velmarix

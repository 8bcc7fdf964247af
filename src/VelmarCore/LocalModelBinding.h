#pragma once
// Which local engine, and which of its models, an agent uses.
#include <expected>
#include <string>

#include "VelmarCore/JSONCodec.h"

namespace VelmarCore {

struct LocalModelBinding {
    std::string engineID;  // "ollama", "lmstudio", "omlx"
    std::string modelID;   // the engine's own model identifier

    LocalModelBinding() = default;
    LocalModelBinding(std::string engineID, std::string modelID)
        : engineID(std::move(engineID)), modelID(std::move(modelID)) {}

    bool operator==(const LocalModelBinding& other) const;

    JSON toJSON() const;
    static std::expected<LocalModelBinding, DecodingError> fromJSON(const JSON& json);
};

}  // namespace VelmarCore

#pragma once
// One voice datagram between the assistant view and the bridge.
#include <expected>
#include <optional>
#include <string>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarCore {

struct AssistantVoicePacket {
    UUID launchID;
    std::string kind;  // "activate", "heartbeat", "input-level"
    std::optional<double> level;

    JSON toJSON() const;
    static std::expected<AssistantVoicePacket, DecodingError> fromJSON(const JSON& json);
};

}  // namespace VelmarCore

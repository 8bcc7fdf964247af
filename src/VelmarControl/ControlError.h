#pragma once
// A failure of the control plane: a snake-case wire code and an English
// message. Returned by the control stores and carried inside responses.
#include <expected>
#include <string>

#include "VelmarCore/JSONCodec.h"

namespace VelmarControl {

struct ControlError {
    std::string code;
    std::string message;

    ControlError() = default;
    ControlError(std::string code, std::string message) : code(std::move(code)), message(std::move(message)) {}

    bool operator==(const ControlError& other) const;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlError, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

}  // namespace VelmarControl

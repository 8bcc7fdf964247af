/*
 * Keeps the outcome of a request as plain data, with result and error as separate optionals. The
 * type itself does not stop both or neither from being set; isValid has to be called for that.
 */
#pragma once
#include <expected>
#include <optional>
#include <string>

#include "VelmarControl/ControlError.h"
#include "VelmarControl/JSONValue.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarControl {

struct ControlResponse {
    VelmarCore::UUID requestID;
    std::optional<JSONValue> result;
    std::optional<ControlError> error;
    std::optional<std::string> guideRevision;

    // Leaves result and error empty, so the record fails isValid until one of them is set.
    ControlResponse() = default;
    ControlResponse(VelmarCore::UUID requestID, std::optional<JSONValue> result, std::optional<ControlError> error,
                    std::optional<std::string> guideRevision)
        : requestID(requestID), result(std::move(result)), error(std::move(error)),
          guideRevision(std::move(guideRevision)) {}

    // Exactly one of result and error; error code 1-100 and message at most
    // 2,000 characters; guideRevision 1-128 bytes without Cc/Cf scalars.
    bool isValid() const;
    // Not defaulted, because guideRevision is compared by canonical equivalence instead of by
    // bytes.
    bool operator==(const ControlResponse& other) const;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlResponse, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

}  // namespace VelmarControl

/*
 * Keeps a request as plain data that is built or decoded first and judged afterwards. The
 * constructor stores what it is given without checks, and isValid then measures the record against
 * a time supplied by the caller, so the answer for the same request changes as time passes.
 */
#pragma once
// One tool call placed in the control mailbox, and its answer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "VelmarControl/ControlError.h"
#include "VelmarControl/ControlTool.h"
#include "VelmarControl/JSONValue.h"
#include "VelmarCore/Date.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarControl {

// 64 lower-case hexadecimal digits.
bool isWellFormedToken(std::string_view token);

struct ControlRequest {
    VelmarCore::UUID id;
    std::string authToken;
    ControlTool tool = ControlTool::getContext;
    JSONObject arguments;
    std::int32_t producerPID = 0;
    VelmarCore::Date createdAt;
    VelmarCore::Date expiresAt;

    // A request made this way fails isValid, since its empty token and its producerPID of 0 are
    // both refused.
    ControlRequest() = default;
    ControlRequest(VelmarCore::UUID id, std::string authToken, ControlTool tool, JSONObject arguments,
                   std::int32_t producerPID, VelmarCore::Date createdAt, VelmarCore::Date expiresAt)
        : id(id), authToken(std::move(authToken)), tool(tool), arguments(std::move(arguments)),
          producerPID(producerPID), createdAt(createdAt), expiresAt(expiresAt) {}

    bool isValid(VelmarCore::Date now) const;
    // Compares member by member, so authToken must match byte for byte.
    bool operator==(const ControlRequest&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlRequest, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

}  // namespace VelmarControl

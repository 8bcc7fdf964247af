#pragma once
// The durable record of a coordination call that waits for approval, runs,
// and ends with a result or an error.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlError.h"
#include "VelmarControl/ControlTool.h"
#include "VelmarControl/JSONValue.h"

namespace VelmarControl {

enum class ControlOperationStatus { pending, running, completed, denied, expired, failed };

std::string_view toString(ControlOperationStatus status);
bool fromString(std::string_view text, ControlOperationStatus& status);
bool isTerminal(ControlOperationStatus status);

struct ControlOperation {
    VelmarCore::UUID id;
    ControlCaller caller;
    ControlTool tool = ControlTool::getContext;
    JSONObject arguments;
    VelmarCore::Date createdAt;
    VelmarCore::Date expiresAt;
    std::optional<std::string> idempotencyKey;
    ControlOperationStatus status = ControlOperationStatus::pending;
    std::optional<JSONValue> result;
    std::optional<ControlError> error;

    // At most 64 arguments, a key of 1-128 UTF-8 bytes, an expiry within
    // 300 s after creation, and an error (code 1-100 and message at most
    // 2,000 characters) only without a result.
    bool isValid() const;
    // The seven fields that never change.
    bool sameIdentity(const ControlOperation& other) const;
    bool operator==(const ControlOperation& other) const;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlOperation, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

}  // namespace VelmarControl

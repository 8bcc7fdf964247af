#pragma once
// The checked arguments of one coordination tool call. A value exists only
// when every key is allowed for the tool, every required key is present and
// every value has its kind, bound, characters and allowed values; everything
// downstream reads arguments only through the accessors here.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarControl/ControlError.h"
#include "VelmarControl/ControlTool.h"
#include "VelmarControl/JSONValue.h"
#include "VelmarCore/UUID.h"

namespace Velmarix {

class MCPControlArguments {
public:
    template <typename T>
    using Result = std::expected<T, VelmarControl::ControlError>;

    static Result<MCPControlArguments> make(VelmarControl::ControlTool tool, VelmarControl::JSONObject values);

    VelmarControl::ControlTool tool() const { return tool_; }
    const VelmarControl::JSONObject& values() const { return values_; }
    bool contains(std::string_view key) const { return values_.find(std::string(key)) != values_.end(); }

    // The text exactly as received (untrimmed).
    Result<std::optional<std::string>> string(std::string_view key, bool required, std::size_t maximum) const;
    Result<std::optional<VelmarCore::UUID>> uuid(std::string_view key, bool required) const;
    Result<std::optional<std::vector<VelmarCore::UUID>>> uuids(std::string_view key, std::size_t minimum,
                                                               std::size_t maximum) const;
    std::int64_t limit() const;

    // Non-empty after trimming, at most `maximum` UTF-8 bytes, no Cc or Cf
    // scalar except tab and line feed.
    static bool obeysTextRule(std::string_view text, std::size_t maximum);
    static VelmarControl::ControlError invalid();

private:
    MCPControlArguments(VelmarControl::ControlTool tool, VelmarControl::JSONObject values)
        : tool_(tool), values_(std::move(values)) {}

    VelmarControl::ControlTool tool_;
    VelmarControl::JSONObject values_;
};

}  // namespace Velmarix

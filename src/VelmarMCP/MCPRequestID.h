#pragma once
// A JSON-RPC request identifier: a text or an integer. The text "7" and the
// number 7 are different identifiers, and each is written back in the form
// it came in.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "VelmarControl/JSONValue.h"

namespace VelmarMCP {

class MCPRequestID {
public:
    static constexpr std::size_t maximumTextBytes = 256;
    static constexpr std::int64_t maximumMagnitude = 9007199254740991;  // 2^53 - 1

    static MCPRequestID string(std::string text) { return MCPRequestID(std::move(text)); }
    static MCPRequestID number(std::int64_t value) { return MCPRequestID(value); }

    // None for an absent value, null, booleans, arrays, objects, fractions,
    // numbers beyond 2^53 - 1 in magnitude and texts over 256 bytes.
    static std::optional<MCPRequestID> make(const VelmarControl::JSONValue* value);
    static std::optional<MCPRequestID> make(const std::optional<VelmarControl::JSONValue>& value) {
        return make(value ? &*value : nullptr);
    }

    bool isString() const { return storage_.index() == 0; }
    const std::string* stringValue() const { return std::get_if<0>(&storage_); }
    const std::int64_t* numberValue() const { return std::get_if<1>(&storage_); }

    VelmarControl::JSONValue json() const;

    bool operator==(const MCPRequestID&) const = default;
    std::size_t hash() const;

private:
    explicit MCPRequestID(std::string text) : storage_(std::in_place_index<0>, std::move(text)) {}
    explicit MCPRequestID(std::int64_t value) : storage_(std::in_place_index<1>, value) {}
    std::variant<std::string, std::int64_t> storage_;
};

}  // namespace VelmarMCP

template <>
struct std::hash<VelmarMCP::MCPRequestID> {
    std::size_t operator()(const VelmarMCP::MCPRequestID& id) const noexcept { return id.hash(); }
};

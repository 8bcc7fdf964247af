#pragma once
// One JSON object per line, within fixed limits. Decoding refuses what is too
// long or too deep before any parser sees it; encoding writes compact text
// with sorted keys and plain integers.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "VelmarControl/JSONValue.h"

namespace VelmarMCP {

using VelmarControl::JSONObject;
using VelmarControl::JSONValue;

enum class MCPJSONError {
    // Valid JSON whose top-level value is not an object (a batch, a scalar).
    invalidRequest,
    // Too long, too deep, unbalanced, not UTF-8, not JSON, empty.
    malformed,
};

enum class MCPJSONEncodeError {
    // The text would pass the line limit.
    tooLarge,
    // A value cannot be written: a non-finite number or a text that is not UTF-8.
    unencodable,
};

struct MCPJSON {
    static constexpr std::size_t lineLimit = 131072;
    static constexpr std::size_t nestingLimit = 32;

    static std::expected<JSONObject, MCPJSONError> decode(std::string_view line);
    static std::expected<std::string, MCPJSONEncodeError> encode(const JSONObject& object);

    // Any value, without the line limit; `escapeSolidus` writes "/" as "\/".
    static std::expected<std::string, MCPJSONEncodeError> encodeValue(const JSONValue& value, bool escapeSolidus = false);

    // At most 32 brackets open at once outside strings, never below zero,
    // and nothing left open at the end. The framing's own pre-scan, stricter
    // than the stores' depth check (which only bounds the depth): an
    // unbalanced line fails here before any parser sees it.
    static bool nestingIsBounded(std::string_view text);
};

}  // namespace VelmarMCP

#include "VelmarMCP/MCPRequestID.h"

#include <cmath>

namespace VelmarMCP {

using VelmarControl::JSONValue;

std::optional<MCPRequestID> MCPRequestID::make(const JSONValue* value) {
    if (value == nullptr) return std::nullopt;
    if (auto number = value->numberValue()) {
        const double n = *number;
        if (!std::isfinite(n) || std::trunc(n) != n) return std::nullopt;
        if (std::fabs(n) > static_cast<double>(maximumMagnitude)) return std::nullopt;
        return MCPRequestID(static_cast<std::int64_t>(n));
    }
    if (auto text = value->stringValue()) {
        if (text->size() > maximumTextBytes) return std::nullopt;
        return MCPRequestID(std::move(*text));
    }
    return std::nullopt;
}

JSONValue MCPRequestID::json() const {
    if (auto* text = stringValue()) return JSONValue::string(*text);
    return JSONValue::number(static_cast<double>(*numberValue()));
}

std::size_t MCPRequestID::hash() const {
    if (auto* text = stringValue()) return std::hash<std::string>{}(*text) * 31 + 1;
    return std::hash<std::int64_t>{}(*numberValue()) * 31 + 2;
}

}  // namespace VelmarMCP

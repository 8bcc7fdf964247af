#include "VelmarMCP/MCPJSON.h"

#include <cmath>

#include <fmt/format.h>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/Text.h"

namespace VelmarMCP {
namespace {

constexpr double largestPlainInteger = 9007199254740991.0;

class Writer {
public:
    explicit Writer(bool escapeSolidus) : escapeSolidus_(escapeSolidus) {}

    bool value(const JSONValue& v) {
        switch (v.kind()) {
        case JSONValue::Kind::null: out += "null"; return true;
        case JSONValue::Kind::boolean: out += *v.boolValue() ? "true" : "false"; return true;
        case JSONValue::Kind::number: return number(*v.numberValue());
        case JSONValue::Kind::string: return string(*v.ifString());
        case JSONValue::Kind::array: {
            out += '[';
            bool first = true;
            for (const auto& item : *v.ifArray()) {
                if (!first) out += ',';
                first = false;
                if (!value(item)) return false;
            }
            out += ']';
            return true;
        }
        case JSONValue::Kind::object: return object(*v.ifObject());
        }
        return false;
    }

    // std::map keeps the keys in ascending byte order.
    bool object(const JSONObject& members) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : members) {
            if (!first) out += ',';
            first = false;
            if (!string(key)) return false;
            out += ':';
            if (!value(item)) return false;
        }
        out += '}';
        return true;
    }

    std::string out;

private:
    bool number(double n) {
        if (!std::isfinite(n)) return false;
        if (std::trunc(n) == n && std::fabs(n) <= largestPlainInteger) {
            fmt::format_to(std::back_inserter(out), "{}", static_cast<std::int64_t>(n));
        } else {
            // Shortest text that reads back as the same double.
            fmt::format_to(std::back_inserter(out), "{}", n);
        }
        return true;
    }

    bool string(std::string_view text) {
        if (!VelmarCore::isValidUTF8(text)) return false;
        out += '"';
        for (unsigned char c : text) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '/':
                if (escapeSolidus_) out += "\\/";
                else out += '/';
                break;
            default:
                if (c < 0x20) fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
                else out += static_cast<char>(c);
            }
        }
        out += '"';
        return true;
    }

    bool escapeSolidus_;
};

}  // namespace

bool MCPJSON::nestingIsBounded(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > nestingLimit) return false;
            break;
        case ']':
        case '}':
            if (depth == 0) return false;
            --depth;
            break;
        default: break;
        }
    }
    return depth == 0 && !inString;
}

std::expected<JSONObject, MCPJSONError> MCPJSON::decode(std::string_view line) {
    if (line.size() > lineLimit) return std::unexpected(MCPJSONError::malformed);
    if (!nestingIsBounded(line)) return std::unexpected(MCPJSONError::malformed);
    if (!VelmarCore::isValidUTF8(line)) return std::unexpected(MCPJSONError::malformed);
    auto parsed = VelmarCore::parseJSON(line);
    if (!parsed) return std::unexpected(MCPJSONError::malformed);
    auto value = JSONValue::fromJSON(*parsed);
    if (!value) return std::unexpected(MCPJSONError::malformed);
    if (value->kind() != JSONValue::Kind::object) return std::unexpected(MCPJSONError::invalidRequest);
    return std::move(*value->ifObject());
}

std::expected<std::string, MCPJSONEncodeError> MCPJSON::encode(const JSONObject& object) {
    Writer writer(false);
    writer.out.reserve(256);
    if (!writer.object(object)) return std::unexpected(MCPJSONEncodeError::unencodable);
    if (writer.out.size() > lineLimit) return std::unexpected(MCPJSONEncodeError::tooLarge);
    return std::move(writer.out);
}

std::expected<std::string, MCPJSONEncodeError> MCPJSON::encodeValue(const JSONValue& value, bool escapeSolidus) {
    Writer writer(escapeSolidus);
    if (!writer.value(value)) return std::unexpected(MCPJSONEncodeError::unencodable);
    return std::move(writer.out);
}

}  // namespace VelmarMCP

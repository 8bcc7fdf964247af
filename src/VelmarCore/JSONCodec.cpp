#include "VelmarCore/JSONCodec.h"

namespace VelmarCore {
namespace {

// Deepest nesting of arrays and objects, counted outside strings, so that a
// hostile document is refused before any parser recurses into it.
bool nestingWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maxDepth) return false;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

}  // namespace

void failDecoding(std::string message) { throw DecodingFailure{std::move(message)}; }

std::expected<JSON, DecodingError> parseJSON(std::string_view text, std::size_t maxDepth) {
    if (!nestingWithin(text, maxDepth)) {
        return std::unexpected(DecodingError{"JSON nesting deeper than " + std::to_string(maxDepth) + " levels"});
    }
    try {
        return JSON::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(DecodingError{std::string("malformed JSON: ") + e.what()});
    }
}

std::string encodeJSON(const JSON& value) {
    return value.dump(-1, ' ', false, JSON::error_handler_t::replace);
}

ObjectReader::ObjectReader(const JSON& json, std::string_view typeName) : json_(json), typeName_(typeName) {
    if (!json.is_object()) failDecoding(prefix() + "expected an object");
}

const JSON* ObjectReader::raw(std::string_view key) const {
    auto it = json_.find(key);
    if (it == json_.end() || it->is_null()) return nullptr;
    return &*it;
}

bool ObjectReader::has(std::string_view key) const { return raw(key) != nullptr; }

}  // namespace VelmarCore

/*
 * Joins the codec's templates to the JSON parser and serialiser: parse errors come back as
 * DecodingError values, while ObjectReader reports its own by throwing through failDecoding.
 */
#include "VelmarCore/JSONCodec.h"

#include "VelmarPlatform/JSONText.h"

namespace VelmarCore {

void failDecoding(std::string message) { throw DecodingFailure{std::move(message)}; }

std::expected<JSON, DecodingError> parseJSON(std::string_view text, std::size_t maxDepth) {
    auto json = VelmarPlatform::parseJSONText(text, maxDepth);
    if (!json) return std::unexpected(DecodingError{std::move(json.error())});
    return std::move(*json);
}

std::string encodeJSON(const JSON& value) {
    // An indent of -1 keeps the text on one line.
    return value.dump(-1, ' ', false, JSON::error_handler_t::replace);
}

ObjectReader::ObjectReader(const JSON& json, std::string_view typeName) : json_(json), typeName_(typeName) {
    if (!json.is_object()) failDecoding(prefix() + "expected an object");
}

// The one place where null counts as missing; has, required, optional and value all go through it.
const JSON* ObjectReader::raw(std::string_view key) const {
    auto it = json_.find(key);
    if (it == json_.end() || it->is_null()) return nullptr;
    return &*it;
}

bool ObjectReader::has(std::string_view key) const { return raw(key) != nullptr; }

}  // namespace VelmarCore

/*
 * Converts between the variant-backed JSON tree and the codec's JSON type. Reading recurses
 * through read, which reports trouble by throwing; fromJSON turns that into an error value at the
 * boundary. The typed accessors return copies and never convert, so the number 1 is not a boolean.
 */
#include "VelmarControl/JSONValue.h"

#include <cmath>

namespace VelmarControl {

using VelmarCore::JSON;

std::optional<std::string> JSONValue::stringValue() const {
    if (auto* v = std::get_if<2>(&storage_)) return *v;
    return std::nullopt;
}

std::optional<JSONValue::Object> JSONValue::objectValue() const {
    if (auto* v = std::get_if<4>(&storage_)) return *v;
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const {
    if (auto* v = std::get_if<0>(&storage_)) return *v;
    return std::nullopt;
}

std::optional<double> JSONValue::numberValue() const {
    if (auto* v = std::get_if<1>(&storage_)) return *v;
    return std::nullopt;
}

JSON JSONValue::toJSON() const {
    // kind() is the variant's index cast to Kind, so the enum and the Storage alternatives must
    // keep the same order.
    switch (kind()) {
    case Kind::boolean: return std::get<0>(storage_);
    case Kind::number: return std::get<1>(storage_);
    case Kind::string: return std::get<2>(storage_);
    case Kind::array: {
        JSON out = JSON::array();
        for (const auto& e : std::get<3>(storage_)) out.push_back(e.toJSON());
        return out;
    }
    case Kind::object: {
        JSON out = JSON::object();
        for (const auto& [k, e] : std::get<4>(storage_)) out[k] = e.toJSON();
        return out;
    }
    case Kind::null: break;
    }
    return nullptr;
}

JSONValue JSONValue::read(const JSON& json, std::size_t depth) {
    if (json.is_null()) return JSONValue();
    if (json.is_boolean()) return boolean(json.get<bool>());
    if (json.is_number()) {
        // Integers become doubles too, so those beyond 2^53 may be rounded: 9007199254740993 reads
        // as 9007199254740992.
        double d = json.get<double>();
        if (!std::isfinite(d)) VelmarCore::failDecoding("number out of range");
        return number(d);
    }
    if (json.is_string()) return string(json.get<std::string>());
    // Scalars have returned by now, so the limit counts containers alone. With a limit of 3, the
    // arrays at depths 0, 1 and 2 pass, a number inside the third passes, and a fourth array is
    // refused even when empty.
    if (depth >= VelmarCore::defaultMaxJSONDepth) VelmarCore::failDecoding("JSON value nested too deeply");
    if (json.is_array()) {
        Array items;
        items.reserve(json.size());
        for (const auto& e : json) items.push_back(read(e, depth + 1));
        return array(std::move(items));
    }
    if (json.is_object()) {
        Object members;
        for (auto it = json.begin(); it != json.end(); ++it) members.insert_or_assign(it.key(), read(it.value(), depth + 1));
        return object(std::move(members));
    }
    VelmarCore::failDecoding("expected a JSON value");
}

std::expected<JSONValue, VelmarCore::DecodingError> JSONValue::fromJSON(const JSON& json) {
    try {
        return read(json, 0);
    } catch (const VelmarCore::DecodingFailure& failure) {
        return std::unexpected(VelmarCore::DecodingError{failure.message});
    }
}

}  // namespace VelmarControl

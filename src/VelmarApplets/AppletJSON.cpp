/*
 * Converts parsed nlohmann values to and from AppletJSON and compares AppletJSON values. fromJSON
 * and toJSON recurse through arrays and objects, while nestsWithin keeps its own stack and so can
 * bound the depth before they run. kind() is the variant index cast to Case, so Case and Storage
 * must list their types in the same order, or the switches here would dereference null pointers.
 */
#include "VelmarApplets/AppletJSON.h"

#include <cmath>
#include <utility>

namespace VelmarApplets {

bool nestsWithin(const nlohmann::json& value, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        // Scalars add no level: with limit 1, [1] passes, while the inner array of [[1]] is
        // reached at depth 1 and fails because 1 + 1 > 1. Limit 0 admits scalars only.
        if (depth + 1 > limit) return false;
        for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return true;
}

std::expected<AppletJSON, AppletError> AppletJSON::fromJSON(const nlohmann::json& json) {
    using T = nlohmann::json::value_t;
    switch (json.type()) {
    case T::null: return AppletJSON();
    case T::boolean: return boolean(json.get<bool>());
    // Integers beyond 2^53 are rounded by the cast: 9007199254740993 is stored as
    // 9007199254740992.
    case T::number_integer: return number(static_cast<double>(json.get<std::int64_t>()));
    case T::number_unsigned: return number(static_cast<double>(json.get<std::uint64_t>()));
    case T::number_float: {
        double v = json.get<double>();
        if (!std::isfinite(v)) return std::unexpected(AppletError::invalid("The value is not valid JSON."));
        return number(v);
    }
    case T::string: return string(json.get<std::string>());
    case T::array: {
        Array out;
        out.reserve(json.size());
        for (const auto& element : json) {
            auto v = fromJSON(element);
            if (!v) return std::unexpected(v.error());
            out.push_back(std::move(*v));
        }
        return array(std::move(out));
    }
    case T::object: {
        Object out;
        for (auto it = json.begin(); it != json.end(); ++it) {
            auto v = fromJSON(it.value());
            if (!v) return std::unexpected(v.error());
            out.insert_or_assign(it.key(), std::move(*v));
        }
        return object(std::move(out));
    }
    // Binary and discarded values have no case of their own and end in the error below.
    default: break;
    }
    return std::unexpected(AppletError::invalid("The value is not valid JSON."));
}

nlohmann::json AppletJSON::toJSON() const {
    switch (kind()) {
    case Case::boolean: return *asBool();
    // Numbers leave as floats, so an integer 1 taken in by fromJSON is dumped as 1.0.
    case Case::number: return *asNumber();
    case Case::string: return *asString();
    case Case::array: {
        auto out = nlohmann::json::array();
        for (const auto& e : *asArray()) out.push_back(e.toJSON());
        return out;
    }
    case Case::object: {
        auto out = nlohmann::json::object();
        for (const auto& [k, v] : *asObject()) out[k] = v.toJSON();
        return out;
    }
    case Case::null: break;
    }
    return nullptr;
}

bool AppletJSON::operator==(const AppletJSON& other) const {
    // Once the kinds match, both pointers dereferenced in each case below are non-null.
    if (kind() != other.kind()) return false;
    switch (kind()) {
    case Case::boolean: return *asBool() == *other.asBool();
    case Case::number: return *asNumber() == *other.asNumber();
    case Case::string: return *asString() == *other.asString();
    case Case::array: return *asArray() == *other.asArray();
    case Case::object: return *asObject() == *other.asObject();
    case Case::null: return true;
    }
    return false;
}

}  // namespace VelmarApplets

#pragma once
// A JSON tree for tool arguments and results. Numbers are 64-bit floating
// point; reading refuses non-finite numbers and nesting deeper than the
// codec's limit, so a crafted file or peer cannot exhaust the stack.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VelmarCore/JSONCodec.h"

namespace VelmarControl {

class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;
    enum class Kind { boolean, number, string, array, object, null };

    JSONValue() = default;  // null
    static JSONValue null() { return JSONValue(); }
    static JSONValue boolean(bool v) { return make<0>(v); }
    static JSONValue number(double v) { return make<1>(v); }
    static JSONValue string(std::string v) { return make<2>(std::move(v)); }
    static JSONValue array(Array v) { return make<3>(std::move(v)); }
    static JSONValue object(Object v) { return make<4>(std::move(v)); }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    std::optional<std::string> stringValue() const;
    std::optional<Object> objectValue() const;
    std::optional<bool> boolValue() const;
    std::optional<double> numberValue() const;

    // The stored payload without a copy; null when the value is of another kind.
    const std::string* ifString() const { return std::get_if<2>(&storage_); }
    const Array* ifArray() const { return std::get_if<3>(&storage_); }
    const Object* ifObject() const { return std::get_if<4>(&storage_); }
    Object* ifObject() { return std::get_if<4>(&storage_); }

    VelmarCore::JSON toJSON() const;
    static std::expected<JSONValue, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);

    bool operator==(const JSONValue& other) const { return storage_ == other.storage_; }

private:
    using Storage = std::variant<bool, double, std::string, Array, Object, std::monostate>;
    template <std::size_t Index, typename V>
    static JSONValue make(V&& value) {
        JSONValue out;
        out.storage_.template emplace<Index>(std::forward<V>(value));
        return out;
    }
    static JSONValue read(const VelmarCore::JSON& json, std::size_t depth);

    Storage storage_{std::in_place_index<5>};
};

using JSONObject = std::map<std::string, JSONValue>;

}  // namespace VelmarControl

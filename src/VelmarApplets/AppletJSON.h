#pragma once
// A JSON value as the applet system stores and compares it: six cases, every
// number a double, objects compared without regard to member order.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "VelmarApplets/AppletError.h"

namespace VelmarApplets {

// True when arrays and objects nest at most `limit` deep in `value`, the
// outermost counted; walked with a stack of its own, as a value may come
// deeper than any writer goes.
bool nestsWithin(const nlohmann::json& value, std::size_t limit);

class AppletJSON {
public:
    using Array = std::vector<AppletJSON>;
    using Object = std::map<std::string, AppletJSON>;
    struct Null {
        bool operator==(const Null&) const = default;
    };
    enum class Case { boolean, number, string, array, object, null };

    AppletJSON() : value_(Null{}) {}
    static AppletJSON null() { return AppletJSON(); }
    static AppletJSON boolean(bool v) { return AppletJSON(Storage(v)); }
    static AppletJSON number(double v) { return AppletJSON(Storage(v)); }
    static AppletJSON string(std::string v) { return AppletJSON(Storage(std::move(v))); }
    static AppletJSON array(Array v) { return AppletJSON(Storage(std::move(v))); }
    static AppletJSON object(Object v) { return AppletJSON(Storage(std::move(v))); }

    Case kind() const { return static_cast<Case>(value_.index()); }
    bool isNull() const { return kind() == Case::null; }
    const bool* asBool() const { return std::get_if<bool>(&value_); }
    const double* asNumber() const { return std::get_if<double>(&value_); }
    const std::string* asString() const { return std::get_if<std::string>(&value_); }
    const Array* asArray() const { return std::get_if<Array>(&value_); }
    const Object* asObject() const { return std::get_if<Object>(&value_); }

    // Any JSON value decodes; the failure is kept for values a reader hands
    // over that are not JSON at all (discarded floats such as NaN).
    static std::expected<AppletJSON, AppletError> fromJSON(const nlohmann::json& json);
    // The one JSON form; also the plain object graph handed to web views.
    nlohmann::json toJSON() const;
    nlohmann::json value() const { return toJSON(); }

    // Numbers by floating-point equality, so 1 equals 1.0.
    bool operator==(const AppletJSON& other) const;

private:
    using Storage = std::variant<bool, double, std::string, Array, Object, Null>;
    explicit AppletJSON(Storage v) : value_(std::move(v)) {}
    Storage value_;
};

}  // namespace VelmarApplets

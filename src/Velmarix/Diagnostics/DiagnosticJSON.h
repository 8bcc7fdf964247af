#pragma once
// The strict JSON rules of the support report: required keys must be
// present, not null and of their type; optional keys may be absent or null;
// enumeration texts match exactly; unknown keys are ignored. Dates are
// ISO 8601 in UTC with whole seconds and "Z".
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Velmarix {

// Objects keep their keys in ascending byte order.
using DiagnosticJSON = nlohmann::json;
using DiagnosticDate = std::chrono::sys_seconds;

std::string diagnosticDateText(DiagnosticDate date);
std::optional<DiagnosticDate> diagnosticDateFromText(std::string_view text);

namespace DiagnosticRead {

template <typename T>
using Result = std::expected<T, std::string>;

// The value under `key`, absent when missing or null.
const DiagnosticJSON* optionalValue(const DiagnosticJSON& object, std::string_view key);
Result<const DiagnosticJSON*> requiredValue(const DiagnosticJSON& object, std::string_view key);

Result<std::int64_t> integer(const DiagnosticJSON& object, std::string_view key);
Result<std::optional<std::int64_t>> optionalInteger(const DiagnosticJSON& object, std::string_view key);
Result<bool> boolean(const DiagnosticJSON& object, std::string_view key);
Result<std::string> text(const DiagnosticJSON& object, std::string_view key);
Result<const DiagnosticJSON*> array(const DiagnosticJSON& object, std::string_view key);
Result<const DiagnosticJSON*> object(const DiagnosticJSON& object, std::string_view key);
Result<DiagnosticDate> date(const DiagnosticJSON& object, std::string_view key);

std::int64_t asInteger(const DiagnosticJSON& value, bool& ok);

// Unwraps a read into `into`, or returns its error from the enclosing reader.
#define DIAGNOSTIC_READ(into, expression)                  \
    do {                                                   \
        auto read_ = (expression);                         \
        if (!read_) return std::unexpected(read_.error()); \
        into = std::move(*read_);                          \
    } while (false)

// An enumeration by its exact raw value, through `named(text) -> optional<E>`.
template <typename E, typename Named>
Result<E> enumeration(const DiagnosticJSON& object, std::string_view key, Named named) {
    auto t = text(object, key);
    if (!t) return std::unexpected(t.error());
    if (auto value = named(*t)) return *value;
    return std::unexpected("\"" + std::string(key) + "\" has an unknown value");
}

template <typename E, typename Named>
Result<std::optional<E>> optionalEnumeration(const DiagnosticJSON& object, std::string_view key, Named named) {
    const auto* v = optionalValue(object, key);
    if (!v) return std::optional<E>();
    if (!v->is_string()) return std::unexpected("\"" + std::string(key) + "\" is not a string");
    if (auto value = named(v->template get_ref<const std::string&>())) return std::optional<E>(*value);
    return std::unexpected("\"" + std::string(key) + "\" has an unknown value");
}

}  // namespace DiagnosticRead

}  // namespace Velmarix

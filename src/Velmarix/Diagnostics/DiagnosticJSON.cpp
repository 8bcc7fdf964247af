/*
 * Formats and parses the report's timestamps and reads typed values out of JSON objects, returning
 * a missing or mistyped value as error text. Required reads go through requiredValue and then add
 * their own type check; the optional integer starts from optionalValue instead. Error texts name
 * the key but leave out the offending value. Returned pointers lead into the caller's document and
 * are good only while it lives and stays unchanged.
 */
#include "Velmarix/Diagnostics/DiagnosticJSON.h"

#include <cstdio>

namespace Velmarix {

std::string diagnosticDateText(DiagnosticDate date) {
    // Rounding down, not toward zero, keeps times before 1970 on the right day: -1 s floors to day
    // -1 and leaves 86399 s, printed as 1969-12-31T23:59:59Z.
    const auto days = std::chrono::floor<std::chrono::days>(date);
    const std::chrono::year_month_day ymd(days);
    const std::chrono::hh_mm_ss time(date - days);
    // Room for any value of the fields, so nothing can be cut off.
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), static_cast<long long>(time.hours().count()),
                  static_cast<long long>(time.minutes().count()), static_cast<long long>(time.seconds().count()));
    return out;
}

std::optional<DiagnosticDate> diagnosticDateFromText(std::string_view text) {
    // Exactly "yyyy-MM-ddTHH:mm:ssZ".
    if (text.size() != 20) return std::nullopt;
    // Takes digits only, so signs and spaces are refused. The length check above is what keeps
    // text[i] in range for the fixed positions used below.
    auto digits = [&](std::size_t at, std::size_t count, int& out) {
        out = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    // Left without values: each is set by its own digits call, and a failed call returns before
    // any of them is used.
    int y, mo, d, h, mi, s;
    if (!digits(0, 4, y) || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' || !digits(8, 2, d) ||
        text[10] != 'T' || !digits(11, 2, h) || text[13] != ':' || !digits(14, 2, mi) || text[16] != ':' ||
        !digits(17, 2, s) || text[19] != 'Z')
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                          std::chrono::day(unsigned(d))};
    // ok() knows the length of each month, so 2023-02-29 is refused and 2024-02-29 accepted.
    // Second 60 is refused too, so a leap second cannot be read.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return DiagnosticDate(std::chrono::sys_days(ymd).time_since_epoch() + std::chrono::hours(h) +
                          std::chrono::minutes(mi) + std::chrono::seconds(s));
}

namespace DiagnosticRead {

namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

}  // namespace

// A parent that is not an object also gives nullptr, so the caller cannot tell it from an absent
// key; requiredValue has a separate error for each case.
const DiagnosticJSON* optionalValue(const DiagnosticJSON& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

Result<const DiagnosticJSON*> requiredValue(const DiagnosticJSON& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected("not an object where " + quoted(key) + " was expected");
    const auto it = object.find(key);
    if (it == object.end()) return std::unexpected(quoted(key) + " is missing");
    if (it->is_null()) return std::unexpected(quoted(key) + " is null");
    return &*it;
}

std::int64_t asInteger(const DiagnosticJSON& value, bool& ok) {
    ok = true;
    // The library counts unsigned numbers as integers too, so they are excluded here. Otherwise
    // 9223372036854775808 would be converted without the range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    }
    // Floating-point numbers end here even when whole, so 1.0 is refused.
    ok = false;
    return 0;
}

Result<std::int64_t> integer(const DiagnosticJSON& object, std::string_view key) {
    auto v = requiredValue(object, key);
    if (!v) return std::unexpected(v.error());
    bool ok = false;
    const auto n = asInteger(**v, ok);
    if (!ok) return std::unexpected(quoted(key) + " is not an integer");
    return n;
}

Result<std::optional<std::int64_t>> optionalInteger(const DiagnosticJSON& object, std::string_view key) {
    const auto* v = optionalValue(object, key);
    // Having no value is a success that holds an empty optional; the error side is kept for a
    // value that is present but not an integer.
    if (!v) return std::optional<std::int64_t>();
    bool ok = false;
    const auto n = asInteger(*v, ok);
    if (!ok) return std::unexpected(quoted(key) + " is not an integer");
    return std::optional<std::int64_t>(n);
}

Result<bool> boolean(const DiagnosticJSON& object, std::string_view key) {
    auto v = requiredValue(object, key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_boolean()) return std::unexpected(quoted(key) + " is not a Boolean");
    return (*v)->get<bool>();
}

Result<std::string> text(const DiagnosticJSON& object, std::string_view key) {
    auto v = requiredValue(object, key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(quoted(key) + " is not a string");
    return (*v)->get<std::string>();
}

Result<const DiagnosticJSON*> array(const DiagnosticJSON& object, std::string_view key) {
    auto v = requiredValue(object, key);
    if (!v) return v;
    if (!(*v)->is_array()) return std::unexpected(quoted(key) + " is not an array");
    return v;
}

Result<const DiagnosticJSON*> object(const DiagnosticJSON& object, std::string_view key) {
    auto v = requiredValue(object, key);
    if (!v) return v;
    if (!(*v)->is_object()) return std::unexpected(quoted(key) + " is not an object");
    return v;
}

Result<DiagnosticDate> date(const DiagnosticJSON& object, std::string_view key) {
    auto t = text(object, key);
    if (!t) return std::unexpected(t.error());
    if (auto d = diagnosticDateFromText(*t)) return *d;
    return std::unexpected(quoted(key) + " is not a date");
}

}  // namespace DiagnosticRead

}  // namespace Velmarix

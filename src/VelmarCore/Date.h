#pragma once
// A point in time as seconds (with fraction) since 2001-01-01T00:00:00Z, the
// form every stored file and peer uses for dates.
#include <chrono>
#include <compare>

namespace VelmarCore {

struct Date {
    // Seconds between the Unix epoch and 2001-01-01T00:00:00Z.
    static constexpr double referenceDateOffset = 978307200.0;

    double secondsSinceReferenceDate = 0;

    static Date now();
    static Date fromUnixSeconds(double seconds) { return Date{seconds - referenceDateOffset}; }
    double unixSeconds() const { return secondsSinceReferenceDate + referenceDateOffset; }

    Date addingSeconds(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }
    double secondsSince(const Date& other) const {
        return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
    }

    auto operator<=>(const Date&) const = default;
    bool operator==(const Date&) const = default;
};

}  // namespace VelmarCore

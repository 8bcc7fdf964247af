#pragma once
// The order of the system's file browser: the current locale's collation
// with runs of digits compared by value and letter case ignored ("applet 9"
// before "Applet 10"). Installations, catalog entries and text hooks sort by it.
#include <string_view>

namespace VelmarCore {

// Negative, zero or positive as `a` orders before, with or after `b`.
int localizedStandardCompare(std::string_view a, std::string_view b);

inline bool localizedStandardLess(std::string_view a, std::string_view b) {
    return localizedStandardCompare(a, b) < 0;
}

}  // namespace VelmarCore

#pragma once
// The order of the system's file browser: the current locale's collation
// with runs of digits compared by value and letter case ignored ("applet 9"
// before "Applet 10"). Installations, catalog entries and text hooks sort by it.
#include <string>
#include <string_view>

namespace VelmarCore {

// Negative, zero or positive as `a` orders before, with or after `b`.
int localizedStandardCompare(std::string_view a, std::string_view b);

// The collation key of `text` in the same order: comparing two keys bytewise
// gives the order of the texts, so a sort computes each key once.
std::string localizedStandardSortKey(std::string_view text);

inline bool localizedStandardLess(std::string_view a, std::string_view b) {
    return localizedStandardCompare(a, b) < 0;
}

}  // namespace VelmarCore

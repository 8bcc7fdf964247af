#pragma once
// The order in which file browsers sort names (the "localized standard"
// comparison): the current locale's collation with runs of digits compared
// by value and case ignored, so "Note 2" sorts before "Note 10".
#include <string_view>

namespace VelmarCore {

// Negative, zero or positive as `a` sorts before, with or after `b`.
int naturalCompare(std::string_view a, std::string_view b);
inline bool naturalLess(std::string_view a, std::string_view b) { return naturalCompare(a, b) < 0; }

}  // namespace VelmarCore

#pragma once
// Whole-text matches of the applet rules' regular expressions (ICU, the
// engine text hooks match with). `matches()` is anchored at both ends, so a
// trailing line break never passes a rule as ICU's "$" would let it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace VelmarApplets {

// True when the whole of `text` matches `pattern` (compiled once and kept).
bool matchesWhole(std::string_view pattern, std::string_view text);

// The engine's message when `pattern` does not compile (no options).
std::optional<std::string> patternCompileError(std::string_view pattern);

// User-perceived characters.
std::size_t characterCount(std::string_view text);

}  // namespace VelmarApplets

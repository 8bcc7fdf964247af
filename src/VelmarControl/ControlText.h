#pragma once
// Text measures of the control records: limits in characters count
// user-perceived characters (extended grapheme clusters).
#include <cstddef>
#include <string_view>

namespace VelmarControl {

// Extended grapheme clusters in UTF-8 text (invalid bytes count one each).
std::size_t characterCount(std::string_view text);

// True when the text holds a scalar of general category Cc or Cf, or is not
// valid UTF-8.
bool containsControlOrFormatCharacter(std::string_view text);

}  // namespace VelmarControl

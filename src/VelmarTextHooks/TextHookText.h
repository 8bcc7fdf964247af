#pragma once
// Terminal text reaches the matcher as UTF-16, the units its offsets and
// ranges count; file paths and records stay UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "VelmarTextHooks/TextHookRecords.h"

namespace VelmarTextHooks {

// Ill-formed input becomes U+FFFD.
std::u16string utf16(std::string_view text);
std::string utf8(std::u16string_view text);

// The window searched around `offset`: 4096 units before it and 4097 from it
// on, widened by one unit at either edge so that no surrogate pair is cut.
// `offset` must lie inside the text.
TextRange textHookSearchWindow(std::u16string_view text, std::int64_t offset);

}  // namespace VelmarTextHooks

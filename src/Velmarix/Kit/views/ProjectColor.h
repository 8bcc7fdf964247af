#pragma once
// A project's stored colour text as the colour every view draws it in.
#include <QColor>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Velmarix {

inline constexpr std::uint32_t fallbackProjectColor = 0x3DD6C9;

// The whole text as an unsigned 32-bit number in base 16: an optional sign,
// then hexadecimal digits only; a minus sign only for zero. None otherwise.
std::optional<std::uint32_t> parseProjectHex(std::string_view text);

// Opaque sRGB from bits 16-23, 8-15 and 0-7; the fallback colour for empty
// or unparsable text.
QColor projectColor(std::string_view colorHex);

}  // namespace Velmarix

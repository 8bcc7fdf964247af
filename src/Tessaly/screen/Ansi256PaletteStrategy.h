#pragma once
// How palette entries 16 to 255 are derived from the 16 base colours.
#include <cstdint>

namespace Tessaly {

enum class Ansi256PaletteStrategy : uint8_t { xterm, base16Lab, base16LabHarmonious };

}  // namespace Tessaly

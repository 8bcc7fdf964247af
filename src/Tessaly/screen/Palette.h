#pragma once
// The colours the terminal paints with: the 16 installed base colours, the
// 256-colour palette built from them (and the one in use, which OSC 4
// changes), and the default foreground, background and cursor colours.
#include <vector>

#include "Tessaly/screen/Color.h"

namespace Tessaly {

struct Palette {
    std::vector<ColorRef> installedColors;
    std::vector<ColorRef> defaultAnsiColors;
    std::vector<ColorRef> ansiColors;
    ColorRef foregroundColor;
    ColorRef backgroundColor;
    // Null when no cursor colour is set.
    ColorRef cursorColor;
};

}  // namespace Tessaly

#pragma once
// Balanced tiling: n tiles of equal area in rows, with the row count chosen
// so the tiles come closest to the aspect 1.6 without more tiles side by
// side than a minimum tile width allows. Lengths in points, y downwards.
#include <vector>

#include "VelmarTerminal/PaneGeometry.h"

namespace VelmarTerminal::TerminalPaneTiling {

inline constexpr double preferredMinimumWidth = 480;

// `count` tiles in row-major order, top row first. A minimum width that is
// not finite or not positive counts as preferredMinimumWidth.
std::vector<PaneRect> frames(int count, const PaneRect& rect, double minimumWidth = preferredMinimumWidth);

}  // namespace VelmarTerminal::TerminalPaneTiling

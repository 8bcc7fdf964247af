#pragma once
// Which pane lies next in a direction. Frames are in a space whose y grows
// upwards (window coordinates): `up` goes towards larger y. Callers holding
// top-down frames mirror them first (PaneRect::mirroredVertically).
#include <optional>
#include <string_view>
#include <vector>

#include "VelmarTerminal/PaneGeometry.h"

namespace VelmarTerminal {

enum class TerminalPaneDirection { left, right, up, down };

std::string_view toString(TerminalPaneDirection direction);

namespace TerminalPaneNavigation {

// The nearest pane across the gap wins; alignment decides only between
// panes at the same distance (within 1 point), then the lower index.
std::optional<std::size_t> neighbor(std::ptrdiff_t source, const std::vector<PaneRect>& frames,
                                    TerminalPaneDirection direction);

// Each frame mirrored, for callers whose frames grow downwards.
std::vector<PaneRect> mirroredVertically(const std::vector<PaneRect>& frames);

}  // namespace TerminalPaneNavigation

}  // namespace VelmarTerminal

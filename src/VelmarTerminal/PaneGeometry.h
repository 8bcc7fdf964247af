#pragma once
// Points and rectangles of pane layouts, in doubles and unrounded. Whether y
// grows up or down is the caller's: the arrangement works top-down, the
// neighbour search in window coordinates with y growing upwards.
#include <cmath>

namespace VelmarTerminal {

struct PanePoint {
    double x = 0;
    double y = 0;
    bool operator==(const PanePoint&) const = default;
};

struct PaneRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }

    // The same rectangle in a space whose y axis points the other way
    // (origin y = −maximum y), for frames held top-down.
    PaneRect mirroredVertically() const { return {x, -maxY(), width, height}; }

    bool operator==(const PaneRect&) const = default;
};

}  // namespace VelmarTerminal

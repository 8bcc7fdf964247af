/*
 * Reads a colour back into the hexadecimal form a project keeps and sets a colour's opacity, both
 * as plain functions without state.
 */
#include "Velmarix/Kit/views/ColorText.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace Velmarix {

std::string projectHex(const QColor& color) {
    QColor rgb = color.isValid() ? color.toRgb() : QColor();
    // The system's teal, for a colour that has no sRGB form.
    if (!rgb.isValid()) rgb = QColor::fromRgbF(0.19f, 0.69f, 0.78f);
    // A channel of 0.5 gives 127.5, rounds to 128 and prints as 80; the fallback teal prints as
    // 30B0C7.
    auto channel = [](float v) { return static_cast<int>(std::lround(std::clamp(double(v), 0.0, 1.0) * 255.0)); };
    return fmt::format("{:02X}{:02X}{:02X}", channel(rgb.redF()), channel(rgb.greenF()), channel(rgb.blueF()));
}

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

}  // namespace Velmarix

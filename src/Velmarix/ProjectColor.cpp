#include "Velmarix/ProjectColor.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace Velmarix {

QColor projectColor(std::string_view hex) {
    if (hex.size() == 6) {
        bool all = true;
        for (char c : hex) all = all && std::isxdigit(static_cast<unsigned char>(c));
        if (all) {
            const auto value = std::stoul(std::string(hex), nullptr, 16);
            return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
        }
    }
    return QColor(0x3D, 0xD6, 0xC9);
}

std::string projectHex(const QColor& color) {
    QColor rgb = color.isValid() ? color.toRgb() : QColor();
    // The system's teal, for a colour that has no sRGB form.
    if (!rgb.isValid()) rgb = QColor::fromRgbF(0.19, 0.69, 0.78);
    auto channel = [](float v) { return static_cast<int>(std::lround(std::clamp(double(v), 0.0, 1.0) * 255.0)); };
    return fmt::format("{:02X}{:02X}{:02X}", channel(rgb.redF()), channel(rgb.greenF()), channel(rgb.blueF()));
}

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

}  // namespace Velmarix

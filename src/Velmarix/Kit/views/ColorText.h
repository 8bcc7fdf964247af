#pragma once
// A colour back to the six digits a project stores, and a colour at an
// opacity, for the views that draw in a project's colour.
#include <QColor>
#include <string>

namespace Velmarix {

// Six upper-case digits of the colour in sRGB, each channel rounded half
// away from zero; a colour without sRGB components counts as system teal.
std::string projectHex(const QColor& color);
// `color` at `opacity`.
QColor withOpacity(QColor color, double opacity);

}  // namespace Velmarix

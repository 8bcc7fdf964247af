#pragma once
// A project's colour as the views draw it, and back to the six digits the
// project stores.
#include <QColor>
#include <string>
#include <string_view>

namespace Velmarix {

// Six hexadecimal digits RRGGBB, opaque; anything else gives 3DD6C9.
QColor projectColor(std::string_view hex);
// Six upper-case digits of the colour in sRGB, each channel rounded half
// away from zero; a colour without sRGB components counts as system teal.
std::string projectHex(const QColor& color);
// `color` at `opacity`.
QColor withOpacity(QColor color, double opacity);

}  // namespace Velmarix

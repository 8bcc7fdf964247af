#pragma once
// The page side of the applet protocol, embedded byte for byte from
// resources/WebApplets when the program is built.
#include <string_view>

namespace Velmarix::AppletSDK {

extern const std::string_view script;      // velmar-sdk.js
extern const std::string_view stylesheet;  // velmar-theme.css

}  // namespace Velmarix::AppletSDK

#pragma once
// What the terminal reports of the pointer and of the focus, and how.
namespace Tessaly {

enum class MouseMode { off, x10, vt200, buttonEventTracking, anyEvent };
enum class MouseProtocolEncoding { x10, utf8, sgr, urxvt, sgrPixel };

struct MouseReporting {
    MouseMode mouseMode = MouseMode::off;
    MouseProtocolEncoding mouseProtocol = MouseProtocolEncoding::x10;
    bool mouseShiftCapture = false;  // XTSHIFTESCAPE
    bool sendFocus = false;          // mode 1004
    // The last focus state the host view gave.
    bool reportedFocusState = true;
    bool operator==(const MouseReporting&) const = default;
};

}  // namespace Tessaly

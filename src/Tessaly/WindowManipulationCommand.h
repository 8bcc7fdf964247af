#pragma once
// What a window operation (CSI ... t) asks of the host.
#include <cstdint>
#include <variant>

namespace Tessaly {

struct WindowManipulationCommand {
    enum class Kind : uint8_t {
        moveWindowTo,
        resizeWindowTo,
        resizeTo,
        resizeTerminal,
        resizeToLines,
        deiconifyWindow,
        iconifyWindow,
        bringToFront,
        sendToBack,
        refreshWindow,
        restoreMaximizedWindow,
        maximizeWindow,
        maximizeWindowVertically,
        maximizeWindowHorizontally,
        undoFullScreen,
        switchToFullScreen,
        toggleFullScreen,
        reportTerminalState,
        reportTerminalPosition,
        reportTextAreaPosition,
        reportTextAreaPixelDimension,
        reportTerminalWindowPixelDimension,
        reportSizeOfScreenInPixels,
        reportCellSizeInPixels,
        reportTextAreaCharacters,
        reportScreenSizeCharacters,
        reportIconLabel,
        reportWindowTitle,
    };

    Kind kind;
    // x/width/cols/lines in first, y/height/rows in second, where the case has them.
    int64_t first = 0;
    int64_t second = 0;

    bool operator==(const WindowManipulationCommand&) const = default;
};

}  // namespace Tessaly

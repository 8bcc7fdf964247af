#pragma once
// The modes that shape what the terminal sends and how the host shows it,
// rather than how the grid is written (those are ScreenModes, which the
// buffers read). The terminal owns the one value.
#include <map>

#include "Tessaly/screen/KeyboardModeState.h"

namespace Tessaly {

struct TerminalModes {
    bool applicationKeypad = false;  // DECKPAM
    bool applicationCursor = false;  // DECCKM
    bool reverseColors = false;      // DECSCNM
    bool lineFeedMode = false;       // LNM
    bool smoothScroll = false;       // DECSCLM
    bool allow80To132 = false;       // mode 40
    // The user has scrolled the view away from the bottom.
    bool userScrolling = false;
    bool bracketedPasteMode = false;   // mode 2004
    bool alternateScrollMode = true;   // mode 1007
    bool bidiArrowKeySwap = false;     // mode 1243
    KeyboardModeState keyboardModeNormal;
    KeyboardModeState keyboardModeAlt;
    // What XTSAVE kept of the modes 1243, 2500 and 2501.
    std::map<int, bool> savedBidiPrivateModes;
    bool operator==(const TerminalModes&) const = default;
};

}  // namespace Tessaly

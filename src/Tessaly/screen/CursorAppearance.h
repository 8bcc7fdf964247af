#pragma once
// Whether the cursor shows and blinks. Its position is the buffer's, and
// its style stays in the options the host sets and reads.
namespace Tessaly {

struct CursorAppearance {
    bool cursorHidden = false;  // DECTCEM off
    bool cursorBlink = false;   // mode 12
    bool operator==(const CursorAppearance&) const = default;
};

}  // namespace Tessaly

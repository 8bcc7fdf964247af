#pragma once
// The modes that decide how printing, cursor motion and editing behave. The
// terminal owns the one value; its buffers read it and keep no copy.
namespace Tessaly {

struct ScreenModes {
    bool originMode = false;         // DECOM
    bool marginMode = false;         // DECLRMM
    bool insertMode = false;         // IRM
    bool wraparound = false;         // DECAWM
    bool reverseWraparound = false;  // XTREVWRAP
};

}  // namespace Tessaly

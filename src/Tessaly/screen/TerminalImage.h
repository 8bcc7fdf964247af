#pragma once
// An image anchored on a buffer line (Sixel strips, Kitty placements).
#include <cstdint>

namespace Tessaly {

class TerminalImage {
public:
    virtual ~TerminalImage() = default;
    virtual int64_t pixelWidth() const = 0;
    virtual int64_t pixelHeight() const = 0;
    // The column where the image starts.
    virtual int64_t col() const = 0;
    virtual void setCol(int64_t col) = 0;
};

}  // namespace Tessaly

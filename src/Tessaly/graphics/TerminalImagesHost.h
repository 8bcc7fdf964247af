#pragma once
// What a terminal's images need of the terminal: what the Kitty commands
// need, the palette Sixel colour registers start from, and the text of
// cells and the layout cache for bidirectional layout. The terminal implements it; graphics
// knows nothing else of the terminal.
#include <cstdint>
#include <string>
#include <vector>

#include "Tessaly/bidi/TerminalBidi.h"
#include "Tessaly/graphics/KittyGraphicsHost.h"
#include "Tessaly/screen/Color.h"

namespace Tessaly {

class TerminalImagesHost : public KittyGraphicsHost {
public:
    // The terminal's default ANSI colours.
    virtual const std::vector<ColorRef>& sixelPalette() const = 0;
    // The most the Sixel images on the lines may hold together.
    virtual int64_t sixelImageCacheLimitBytes() const { return 335544320; }
    virtual int64_t maximumBidiParagraphRows() const = 0;
    // The text of a cell code (clusters live in the terminal's table).
    virtual std::u32string character(int32_t code) const = 0;
    // Where layouts are kept; none lays every paragraph out anew.
    virtual TerminalBidi::LayoutCache* bidiLayoutCache() const { return nullptr; }
};

}  // namespace Tessaly

#pragma once
// A terminal's images: its Kitty graphics commands and store, the Sixel
// decoder for each DCS q string, and the bidirectional text source the
// layout reads cells through.
#include <memory>

#include "Tessaly/parser/EscapeSequenceParser.h"
#include "Tessaly/graphics/KittyGraphics.h"
#include "Tessaly/graphics/SixelDcsHandler.h"
#include "Tessaly/graphics/TerminalImagesHost.h"
#include "Tessaly/bidi/TerminalBidi.h"

namespace Tessaly {

class TerminalImages {
public:
    // The host is not owned and outlives this object.
    explicit TerminalImages(TerminalImagesHost& host) : host_(host), kitty_(host) {}

    KittyGraphics& kitty() { return kitty_; }
    // A handler for the DCS string of one Sixel image.
    std::shared_ptr<DcsHandler> makeSixelHandler();
    // What bidirectional layout needs of this terminal.
    TerminalBidi::TextSource bidiTextSource() const;

private:
    TerminalImagesHost& host_;
    KittyGraphics kitty_;
};

}  // namespace Tessaly

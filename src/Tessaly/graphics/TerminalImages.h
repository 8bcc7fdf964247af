#pragma once
// A terminal's images: its Kitty graphics commands and store, the Sixel
// decoder for each DCS q string, and the bidirectional text source the
// layout reads cells through.
#include <memory>

#include "Tessaly/parser/EscapeSequenceParser.h"
#include "Tessaly/graphics/KittyGraphics.h"
#include "Tessaly/graphics/SixelDcsHandler.h"
#include "Tessaly/bidi/TerminalBidi.h"

namespace Tessaly {

class Terminal;

class TerminalImages : private KittyGraphicsHost {
public:
    explicit TerminalImages(Terminal& terminal) : terminal_(terminal), kitty_(*this) {}

    KittyGraphics& kitty() { return kitty_; }
    // A handler for the DCS string of one Sixel image.
    std::shared_ptr<DcsHandler> makeSixelHandler();
    // What bidirectional layout needs of this terminal.
    TerminalBidi::TextSource bidiTextSource() const;

private:
    // KittyGraphicsHost
    Buffer& currentBuffer() override;
    Buffer& normalBuffer() override;
    Buffer& altBuffer() override;
    int64_t rows() const override;
    int64_t cols() const override;
    void sendResponse(std::string_view bytes) override;
    bool send8bit() const override;
    int64_t kittyImageCacheLimitBytes() const override;
    void updateRange(int64_t y) override;
    void cmdIndex() override;
    void restrictCursor() override;
    bool hasDelegate() const override;
    std::optional<std::pair<int, int>> cellSizeInPixels() override;
    void createImageFromBitmap(std::vector<uint8_t>& bytes, int width, int height) override;
    void createImage(const std::vector<uint8_t>& data, KittySizeRequest width, KittySizeRequest height,
                     bool preserveAspectRatio) override;

    Terminal& terminal_;
    KittyGraphics kitty_;
};

}  // namespace Tessaly

#pragma once
// The consumer of a DCS q string: collects its data and, at the end of the
// string, hands the decoded bitmap to the host (the terminal's delegate,
// which places it at the cursor). Nothing of the image stays here or in
// the terminal.
#include <cstdint>
#include <span>
#include <vector>

#include "Tessaly/parser/EscapeSequenceParser.h"
#include "Tessaly/graphics/KittyGraphics.h"
#include "Tessaly/graphics/TerminalImagesHost.h"

namespace Tessaly {

class SixelDcsHandler : public DcsHandler {
public:
    // Neither is owned: their terminal owns the parser that owns this
    // handler. The store makes room on the lines for each image.
    SixelDcsHandler(TerminalImagesHost& host, KittyGraphics& lineImages) : host_(&host), lineImages_(&lineImages) {}

    // The string's numeric parameters (aspect ratio, background mode, grid
    // size) do not change the decoding.
    void hook(ByteSlice collect, std::span<const int32_t> parameters, uint8_t flag) override;
    void put(ByteSlice data) override;
    void unhook() override;

private:
    std::vector<uint8_t> data_;
    TerminalImagesHost* host_;
    KittyGraphics* lineImages_;
};

}  // namespace Tessaly

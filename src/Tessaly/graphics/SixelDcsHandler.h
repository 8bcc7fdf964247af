#pragma once
// The consumer of a DCS q string: collects its data and, at the end of the
// string, hands the decoded bitmap to the terminal's delegate, which places
// it at the cursor. Nothing of the image stays here or in the terminal.
#include <cstdint>
#include <span>
#include <vector>

#include "Tessaly/parser/EscapeSequenceParser.h"

namespace Tessaly {

class Terminal;

class SixelDcsHandler : public DcsHandler {
public:
    // The terminal is not owned: it owns the parser that owns this handler.
    explicit SixelDcsHandler(Terminal& terminal) : terminal_(&terminal) {}

    // The string's numeric parameters (aspect ratio, background mode, grid
    // size) do not change the decoding.
    void hook(ByteSlice collect, std::span<const int32_t> parameters, uint8_t flag) override;
    void put(ByteSlice data) override;
    void unhook() override;

private:
    std::vector<uint8_t> data_;
    Terminal* terminal_;
};

}  // namespace Tessaly

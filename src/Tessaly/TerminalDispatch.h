#pragma once
// The terminal's side of the parser: one table of CSI forms (final byte,
// intermediates and private marker, with the mnemonic beside each) and the
// meanings of controls, ESC, OSC, DCS and APC.
#include "Tessaly/parser/SequenceHandler.h"

namespace Tessaly {

class EscapeSequenceParser;
class Terminal;

class TerminalDispatch : public SequenceHandler {
public:
    TerminalDispatch(Terminal& terminal, EscapeSequenceParser& parser) : terminal_(terminal), parser_(parser) {
        plainCsi = &plainCsiTable();
    }

    void print(ByteSlice run) override;
    void printStateReset() override;
    void execute(uint8_t code) override;
    void csiDispatch(uint8_t final, std::span<const int32_t> parameters, ByteSlice separators,
                     ByteSlice intermediates) override;
    void escDispatch(ByteSlice intermediates, uint8_t final) override;
    void oscDispatch(int number, ByteSlice data) override;
    std::shared_ptr<DcsHandler> dcsHook(ByteSlice intermediates, uint8_t final,
                                        std::span<const int32_t> parameters) override;
    void apcDispatch(uint8_t command, ByteSlice content) override;

    // The mnemonic of the CSI form run for a final byte and its
    // intermediates, or null for a form that is ignored.
    static const char* csiMnemonic(uint8_t code, ByteSlice collect);

private:
    // A plain CSI form's operation, reached from the parser's direct table.
    template <auto run>
    static void runPlainCsi(SequenceHandler& handler, const int32_t* parameters, const uint8_t* separators,
                            size_t count);
    static const PlainCsiTable& plainCsiTable();

    // Forms with two or more marks and intermediates, and the fallback; out
    // of line, so that the lookup stays a leaf that jumps straight to the
    // operation.
    [[gnu::noinline, gnu::cold]] void unknownCsi(uint8_t code, std::span<const int32_t> parameters,
                                                 ByteSlice intermediates);

    Terminal& terminal_;
    EscapeSequenceParser& parser_;
};

}  // namespace Tessaly

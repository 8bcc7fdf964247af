#pragma once
// What the escape-sequence parser emits: runs of printable bytes, control
// codes and complete sequences. The parser knows nothing else; the terminal
// implements this (TerminalDispatch), tests record it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace Tessaly {

using ByteSlice = std::span<const uint8_t>;
class DcsHandler;

class SequenceHandler {
public:
    virtual ~SequenceHandler() = default;
    // A run of printable bytes (UTF-8 is decoded by the handler).
    virtual void print(ByteSlice run) = 0;
    // A sequence began or a string ended: a character cut short is over.
    // Called only when the last run printed since the previous call ended
    // in a byte from 0x80 up, the only way a character can be cut short.
    virtual void printStateReset() {}
    // A C0 or C1 control.
    virtual void execute(uint8_t code) = 0;
    // CSI: parameters (at least one, an omitted one 0), the separator before
    // each parameter after the first, intermediates and private markers.
    virtual void csiDispatch(uint8_t final, std::span<const int32_t> parameters, ByteSlice separators,
                             ByteSlice intermediates) = 0;
    virtual void escDispatch(ByteSlice intermediates, uint8_t final) = 0;
    // OSC with a valid number, after the handlers registered by number.
    virtual void oscDispatch(int number, ByteSlice data) = 0;
    // DCS at its final byte: the consumer of the string's data, or none to
    // drop it. The parser calls its hook, put and unhook.
    virtual std::shared_ptr<DcsHandler> dcsHook(ByteSlice intermediates, uint8_t final,
                                                std::span<const int32_t> parameters) = 0;
    // APC: the command byte and the content after it.
    virtual void apcDispatch(uint8_t command, ByteSlice content) = 0;

    // A CSI sequence without private marker or intermediate whose final
    // byte has an entry here may go straight to it instead of csiDispatch
    // (a handler gives the same meaning both ways): one call with the
    // parameters in registers, for the short sequences that make up most
    // redraws. `count` parameters, at least one; `separators` holds the
    // count - 1 separators.
    using PlainCsiOperation = void (*)(SequenceHandler& handler, const int32_t* parameters,
                                       const uint8_t* separators, size_t count);
    using PlainCsiTable = std::array<PlainCsiOperation, 0x7F - 0x40>;  // by final byte - 0x40
    const PlainCsiTable* plainCsi = nullptr;
};

}  // namespace Tessaly

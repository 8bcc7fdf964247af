#pragma once
// Byte sequences the terminal view writes to the program for special keys
// and bracketed paste.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Tessaly {

class EscapeSequences {
public:
    EscapeSequences() = delete;
    using Bytes = std::vector<uint8_t>;

    static inline const Bytes cmdNewLine{0x0A};
    static inline const Bytes cmdRet{0x0D};
    static inline const Bytes cmdEsc{0x1B};
    static inline const Bytes cmdDel{0x7F};
    static inline const Bytes cmdDelKey{0x1B, '[', '3', '~'};
    static inline const Bytes cmdTab{0x09};
    static inline const Bytes cmdBackTab{0x1B, '[', 'Z'};
    static inline const Bytes cmdInsert{0x1B, '[', '2', '~'};
    static inline const Bytes cmdPageUp{0x1B, '[', '5', '~'};
    static inline const Bytes cmdPageDown{0x1B, '[', '6', '~'};
    static inline const Bytes moveUpNormal{0x1B, '[', 'A'};
    static inline const Bytes moveDownNormal{0x1B, '[', 'B'};
    static inline const Bytes moveRightNormal{0x1B, '[', 'C'};
    static inline const Bytes moveLeftNormal{0x1B, '[', 'D'};
    static inline const Bytes moveHomeNormal{0x1B, '[', 'H'};
    static inline const Bytes moveEndNormal{0x1B, '[', 'F'};
    static inline const Bytes moveUpApp{0x1B, 'O', 'A'};
    static inline const Bytes moveDownApp{0x1B, 'O', 'B'};
    static inline const Bytes moveRightApp{0x1B, 'O', 'C'};
    static inline const Bytes moveLeftApp{0x1B, 'O', 'D'};
    static inline const Bytes moveHomeApp{0x1B, 'O', 'H'};
    static inline const Bytes moveEndApp{0x1B, 'O', 'F'};
    static inline const Bytes emacsBack{0x1B, 'b'};
    static inline const Bytes emacsForward{0x1B, 'f'};
    static inline const Bytes controlLeft{0x1B, '[', '1', ';', '5', 'D'};
    static inline const Bytes controlRight{0x1B, '[', '1', ';', '5', 'C'};
    // F1-F12, indexed from 0 for F1 (16 and 22 are skipped by the protocol).
    static inline const std::array<Bytes, 12> cmdF{
        Bytes{0x1B, 'O', 'P'},           Bytes{0x1B, 'O', 'Q'},
        Bytes{0x1B, 'O', 'R'},           Bytes{0x1B, 'O', 'S'},
        Bytes{0x1B, '[', '1', '5', '~'}, Bytes{0x1B, '[', '1', '7', '~'},
        Bytes{0x1B, '[', '1', '8', '~'}, Bytes{0x1B, '[', '1', '9', '~'},
        Bytes{0x1B, '[', '2', '0', '~'}, Bytes{0x1B, '[', '2', '1', '~'},
        Bytes{0x1B, '[', '2', '3', '~'}, Bytes{0x1B, '[', '2', '4', '~'}};

    // The default paste markers. A terminal's own, which a host may assign,
    // are its PasteMarkers; nothing here changes after start-up.
    static Bytes bracketedPasteStart() { return {0x1B, '[', '2', '0', '0', '~'}; }
    static Bytes bracketedPasteEnd() { return {0x1B, '[', '2', '0', '1', '~'}; }

    // Attributed-text key that carries the selection background of a run.
    static constexpr std::string_view selectionBackgroundColor = "Tessaly_selectionBackgroundColor";
};

// The markers a terminal's pasted text is framed with while bracketed paste
// mode is on; assignable per terminal.
struct PasteMarkers {
    EscapeSequences::Bytes start = EscapeSequences::bracketedPasteStart();
    EscapeSequences::Bytes end = EscapeSequences::bracketedPasteEnd();

    bool operator==(const PasteMarkers&) const = default;
};

// The per-terminal choice between 7-bit and 8-bit introducers in replies.
struct CC {
    bool send8bit = false;

    std::string_view csi() const { return send8bit ? std::string_view("\x9b") : "\x1b["; }
    std::string_view osc() const { return send8bit ? std::string_view("\x9d") : "\x1b]"; }
    std::string_view dcs() const { return send8bit ? std::string_view("\x90") : "\x1bP"; }
    std::string_view st() const { return send8bit ? std::string_view("\x9c") : "\x1b\\"; }

    bool operator==(const CC&) const = default;
};

}  // namespace Tessaly

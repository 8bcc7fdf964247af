#pragma once
// What the terminal answers when the program asks: device status and
// attributes, the version, status strings, mode states and rectangle
// checksums. Owned by a terminal, reading its state and sending through
// its sendResponse; keeps no state of its own.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Tessaly/parser/EscapeSequenceParser.h"

namespace Tessaly {

class Terminal;

class TerminalReports {
public:
    using Params = std::span<const int32_t>;

    // A status-string request (DCS $ q … ST): collects the request text and
    // answers when the string ends.
    class DECRQSS : public DcsHandler {
    public:
        explicit DECRQSS(Terminal& t) : terminal(t) {}
        void hook(ByteSlice collect, std::span<const int32_t> parameters, uint8_t flag) override;
        void put(ByteSlice data) override;
        void unhook() override;
        std::vector<uint8_t> data;
        Terminal& terminal;
    };
    // 0-based screen coordinates, all inclusive.
    struct Rectangle {
        int64_t top, left, bottom, right;
        bool operator==(const Rectangle&) const = default;
    };

    explicit TerminalReports(Terminal& terminal) : terminal_(terminal) {}
    TerminalReports(const TerminalReports&) = delete;
    TerminalReports& operator=(const TerminalReports&) = delete;

    void cmdDeviceStatus(Params pars, ByteSlice collect);
    void cmdSendDeviceAttributes(Params pars, ByteSlice collect);
    void cmdXTVERSION(Params pars, ByteSlice collect);
    static std::string xtVersionIdentity(std::optional<std::string_view> tag, std::optional<std::string_view> branch,
                                         std::optional<std::string_view> version);
    void cmdDecRqm(Params pars, bool decMode);
    // 0 not recognised, 1 set, 2 reset, 4 permanently reset.
    int modeRequestValue(int mode, bool decMode) const;
    // Top, left, bottom, right as a program gives them (1-based).
    std::optional<Rectangle> getRectangleFromRequest(Params pars) const;
    void cmdDECRQCRA(Params pars, ByteSlice collect);

private:
    Terminal& terminal_;
};

}  // namespace Tessaly

#pragma once
// Table-driven VT500-style parser: cuts a byte stream into printable runs,
// control codes and complete ESC, CSI, OSC, DCS and APC sequences. Keeps its
// state between calls, so a sequence may be split across any number of feeds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Tessaly/parser/SequenceHandler.h"

namespace Tessaly {

class Log;

// A view of a run of the fed buffer; handlers get views, never copies.
using ByteSlice = std::span<const uint8_t>;

enum class ParserState : uint8_t {
    ground = 0,
    escape = 1,
    escapeIntermediate = 2,
    csiEntry = 3,
    csiParam = 4,
    csiIntermediate = 5,
    csiIgnore = 6,
    sosPmApcString = 7,
    oscString = 8,
    apcString = 9,
    dcsEntry = 10,
    dcsParam = 11,
    dcsIgnore = 12,
    dcsIntermediate = 13,
    dcsPassthrough = 14,
};

enum class ParserAction : uint8_t {
    ignore = 0,
    error = 1,
    print = 2,
    execute = 3,
    oscStart = 4,
    oscPut = 5,
    oscEnd = 6,
    csiDispatch = 7,
    param = 8,
    collect = 9,
    escDispatch = 10,
    clear = 11,
    dcsHook = 12,
    dcsPut = 13,
    dcsUnhook = 14,
};

// Entry for (state, byte) sits at state * 256 + min(byte, 0xA0): every byte
// from 0xA0 up shares one column. Each entry is (action << 4) | next state.
class TransitionTable {
public:
    static constexpr size_t size = 4095;

    uint8_t entry(ParserState state, uint8_t byte) const {
        return table[static_cast<size_t>(state) * 256 + (byte < 0xA0 ? byte : 0xA0)];
    }

    std::array<uint8_t, size> table{};
};

TransitionTable buildVt500TransitionTable();
const TransitionTable& sharedVt500Table();

// Handed to the error handler; the views are valid only during the call.
struct ParsingState {
    int64_t position = 0;
    uint8_t code = 0;
    ParserState currentState = ParserState::ground;
    int64_t print = -1;
    int64_t dcs = -1;
    ByteSlice osc;
    ByteSlice apc;
    ByteSlice collect;
    std::vector<int32_t> parameters;
    bool abort = false;
};

// Consumer of one DCS string.
class DcsHandler {
public:
    virtual ~DcsHandler() = default;
    virtual void hook(ByteSlice collect, std::span<const int32_t> parameters, uint8_t flag) = 0;
    virtual void put(ByteSlice data) = 0;
    virtual void unhook() = 0;
};

class EscapeSequenceParser {
public:
    static constexpr size_t maximumParameters = 24;
    static constexpr int32_t maximumParameterValue = 65535;
    // Bounds on what one sequence may make us hold, so that endless output
    // after an unterminated introducer cannot exhaust memory. Strings that
    // carry images (APC, DCS, OSC 1337 inline files) get the larger budget.
    static constexpr size_t maximumIntermediates = 16;
    static constexpr size_t maximumStringPayload = size_t{1} << 20;
    static constexpr size_t maximumImagePayload = size_t{16} << 20;
    // OSC 52 carries 1 MiB of clipboard data in base64, with room for its
    // selection field.
    static constexpr size_t maximumClipboardPayload = ((size_t{1} << 20) + 2) / 3 * 4 + 64;

    EscapeSequenceParser();
    virtual ~EscapeSequenceParser() = default;
    EscapeSequenceParser(const EscapeSequenceParser&) = delete;
    EscapeSequenceParser& operator=(const EscapeSequenceParser&) = delete;

    void parse(ByteSlice data);
    void reset();

    // Built-in meanings of the sequences.
    void dispatchExecute(uint8_t code) {
        if (handler) handler->execute(code);
    }
    void dispatchCsi(uint8_t code, std::span<const int32_t> pars, ByteSlice collect) {
        if (handler) return handler->csiDispatch(code, pars, parameterSeparators(), collect);
        if (csiHandlerFallback) csiHandlerFallback(pars, collect, code);
    }
    void dispatchEsc(ByteSlice collect, uint8_t code);
    void dispatchOsc(int code, ByteSlice data);
    void dispatchApc(uint8_t command, ByteSlice content);

    static std::optional<int> parseDecimal(ByteSlice bytes);

    // The current sequence as collected so far.
    std::span<const int32_t> parameters() const { return {pars_.data(), parsCount_}; }
    ByteSlice parameterSeparators() const { return {parsTxt_.data(), parsTxtCount_}; }
    ByteSlice collected() const { return {collect_.data(), collectCount_}; }
    ByteSlice oscPayload() const { return osc_; }
    ByteSlice apcPayload() const { return apc_; }
    bool parameterLimitExceeded() const { return parameterLimitExceeded_; }

    std::map<int, std::function<void(ByteSlice)>> oscHandlers;
    std::shared_ptr<DcsHandler> activeDcsHandler;
    std::function<ParsingState(ParsingState)> errorHandler;
    // Receives everything parsed (not owned). Without one, runs go to
    // printHandler and sequences to the fallbacks below.
    SequenceHandler* handler = nullptr;
    // Diagnostics and, with TESSALY_PROFILE=1, profile intervals (not owned).
    Log* log = nullptr;
    ParserState initialState = ParserState::ground;
    ParserState currentState = ParserState::ground;

    std::function<void(ByteSlice)> printHandler;
    std::function<void()> printStateReset;
    std::function<void(ByteSlice collect, uint8_t code)> escHandlerFallback;
    std::function<void(uint8_t code, std::span<const int32_t> pars)> dscHandlerFallback;
    std::function<void()> executeHandlerFallback;
    std::function<void(std::span<const int32_t> pars, ByteSlice collect, uint8_t code)>
        csiHandlerFallback;
    std::function<void(int code, ByteSlice data)> oscHandlerFallback;
    std::function<void(uint8_t command, ByteSlice content)> apcHandlerFallback;
    // Makes the handler of a DCS string at its final byte (Sixel, for one).
    std::function<std::shared_ptr<DcsHandler>(ByteSlice collect, uint8_t code, std::span<const int32_t> pars)>
        dcsHandlerFactory;
    int logFileCounter = 1;

protected:
    // Chooses the handler of a DCS string at its final byte; none drops it.
    virtual std::shared_ptr<DcsHandler> dispatchDcs(ByteSlice collect, uint8_t code,
                                                    std::span<const int32_t> pars);

private:
    struct Snapshot;
    // Run at every ESC: inline, with the rare work out of line.
    void resetSequenceState() {
        releasePayloadMemory();
        stringUtf8Pending_ = 0;
        collectCount_ = 0;
        parsTxtCount_ = 0;
        pars_[0] = 0;
        parsCount_ = 1;
        parameterLimitExceeded_ = false;
        stringLimitExceeded_ = false;
        dcsBytes_ = 0;
        resetPrintState();
    }
    void resetPrintState() {
        // Only a run that ended inside a character can have left one cut
        // short: a byte below 0x80 ends every UTF-8 sequence.
        if (!printEndedHigh_) return;
        printEndedHigh_ = false;
        if (handler) handler->printStateReset();
        else if (printStateReset) printStateReset();
    }
    void releasePayloadMemory() {
        ++payloadResets_;
        if (!osc_.empty() || !apc_.empty()) [[unlikely]]
            releasePayloadStorage();
    }
    void releasePayloadStorage();
    size_t parseGround(const uint8_t* bytes, size_t i, size_t length, size_t& pendingPrint, ParserState& state);
    size_t parseCsiWhole(const uint8_t* bytes, size_t from, size_t length, SequenceHandler* plainHandler,
                         const SequenceHandler::PlainCsiTable* plainTable);
    void emitPrint(const uint8_t* bytes, size_t start, size_t end) {
        if (start >= end) return;  // none pending (SIZE_MAX) or empty
        printEndedHigh_ = bytes[end - 1] >= 0x80;
        const ByteSlice run(bytes + start, end - start);
        if (handler) handler->print(run);
        else if (printHandler) printHandler(run);
    }
    void paramByte(uint8_t c);
    void collectByte(uint8_t c);
    void endString(ParserState state, uint8_t c);
    size_t oscPayloadLimit() const;
    bool handDcsData(ByteSlice data);
    static bool isStringState(ParserState s) {
        return s == ParserState::oscString || s == ParserState::apcString || s == ParserState::sosPmApcString ||
               s == ParserState::dcsPassthrough || s == ParserState::dcsIgnore;
    }
    // Follows UTF-8 text inside a string; false for a byte that ends it (ST).
    bool takeStringHighByte(uint8_t c);
    void restore(const Snapshot& snapshot);

    const TransitionTable& table_;
    std::vector<uint8_t> osc_;
    std::vector<uint8_t> apc_;
    std::array<int32_t, maximumParameters> pars_{};
    uint8_t parsCount_ = 1;
    std::array<uint8_t, maximumParameters> parsTxt_{};
    uint8_t parsTxtCount_ = 0;
    std::array<uint8_t, maximumIntermediates> collect_{};
    uint8_t collectCount_ = 0;
    bool parameterLimitExceeded_ = false;
    // Past its budget a string is dropped and skipped up to its terminator.
    bool stringLimitExceeded_ = false;
    size_t dcsBytes_ = 0;
    uint64_t payloadResets_ = 0;
    uint64_t nextSignpostID_ = 1;
    // Continuation bytes the UTF-8 text of the current string still owes.
    uint8_t stringUtf8Pending_ = 0;
    // The last run printed since the last print-state reset ended in a byte
    // from 0x80 up.
    bool printEndedHigh_ = false;
};

}  // namespace Tessaly

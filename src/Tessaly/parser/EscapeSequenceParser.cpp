/*
 * Splits terminal output into text, control characters and escape sequences, and hands each to the
 * handler or to a fallback callback. parse() walks the buffer with a local state: parseGround
 * takes text and whole CSI sequences, short loops take CSI parameters and string data, and the
 * transition table decides the rest. Parameters, intermediates and OSC or APC payloads live in
 * members, so a sequence may be cut at any byte between two calls. Print and DCS data are only
 * positions in the current buffer and are therefore handed on before parse() returns. When the
 * error handler asks to abort, a snapshot puts the parser's own state back.
 */
#include "Tessaly/parser/EscapeSequenceParser.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "Tessaly/parser/ByteScan.h"
#include "Tessaly/Log.h"

namespace Tessaly {
namespace {

using S = ParserState;
using A = ParserAction;

// Half-open, so neighbouring rows share a bound: 0x20 to 0x30 covers 0x20 through 0x2F, and the
// next row starts at 0x30.
struct ByteRange {
    int low;
    int high;  // exclusive
};

// Half-open byte range.
ByteRange r(int low, int high) { return {low, high}; }

// Closed range of states.
std::vector<ParserState> rinclusive(ParserState low, ParserState high) {
    std::vector<ParserState> states;
    // Walks the enumerators by value, so the result depends on the order in which ParserState
    // declares them.
    for (int s = static_cast<int>(low); s <= static_cast<int>(high); ++s)
        states.push_back(static_cast<ParserState>(s));
    return states;
}

// Writes rows into a table it only refers to; a later add() replaces an earlier one for the same
// state and byte, which lets general rows come first and exceptions after them.
class TableBuilder {
public:
    explicit TableBuilder(TransitionTable& t) : t_(t) {}

    void add(int code, S state, A action, S next) {
        // Each state owns 256 consecutive entries. An entry packs the action into the high four
        // bits and the next state into the low four, so neither enum may grow past the value 15;
        // parse() unpacks it with the same shift and mask.
        t_.table[static_cast<size_t>(state) * 256 + static_cast<size_t>(code)] =
            static_cast<uint8_t>((static_cast<uint8_t>(action) << 4) | static_cast<uint8_t>(next));
    }
    void add(ByteRange range, S state, A action, S next) {
        for (int c = range.low; c < range.high; ++c) add(c, state, action, next);
    }
    void addMany(std::initializer_list<int> codes, S state, A action, S next) {
        for (int c : codes) add(c, state, action, next);
    }

private:
    TransitionTable& t_;
};

bool profileEnabled() {
    // The environment is read on the first call and the answer kept, so changing the variable
    // later has no effect on a running process. Only the exact value "1" turns profiling on.
    static const bool enabled = [] {
        const char* value = std::getenv("TESSALY_PROFILE");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return enabled;
}

// Brackets one parse call in a begin/end pair on the profile log.
class Signpost {
public:
    Signpost(Log* log, uint64_t id, size_t bytes) : id_(id) {
        // log_ stays null when there is no log or profiling is off; the destructor tests it, so
        // start_ is never read unless it was set here.
        if (!log || !profileEnabled()) return;
        log_ = log;
        start_ = std::chrono::steady_clock::now();
        log_->write(LogLevel::debug, "ParserProfile", fmt::format("Parser.Parse begin id={} bytes={}", id_, bytes));
    }
    ~Signpost() {
        if (!log_) return;
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - start_);
        log_->write(LogLevel::debug, "ParserProfile", fmt::format("Parser.Parse end id={} ns={}", id_, elapsed.count()));
    }
    // A copy would write a second end line for the same id.
    Signpost(const Signpost&) = delete;
    Signpost& operator=(const Signpost&) = delete;

private:
    uint64_t id_;
    Log* log_ = nullptr;
    std::chrono::steady_clock::time_point start_;
};

constexpr uint8_t BEL = 0x07;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t SUB = 0x1A;
constexpr uint8_t ESC = 0x1B;

// ESC [ at p, as one 16-bit compare.
inline bool startsCsi(const uint8_t* p) {
    // memcpy avoids an unaligned read through a cast pointer. The caller must make sure two bytes
    // are readable. The comparison expects little-endian order, where the bytes 1B 5B load as
    // 0x5B1B.
    uint16_t two;
    std::memcpy(&two, p, 2);
    return two == (ESC | uint16_t{'['} << 8);
}

}  // namespace

// Fills the table in two layers: first the same defaults for each state, then rows per state that
// overwrite them. Moving a state's rows above the loop would lose them. Bytes from 0xA1 up are not
// written here and keep the value the table was created with.
TransitionTable buildVt500TransitionTable() {
    TransitionTable table;
    TableBuilder b(table);
    const auto all = rinclusive(S::ground, S::dcsPassthrough);

    // These defaults make ESC start a new sequence from states that do not say otherwise, so an
    // unfinished sequence is simply dropped. SUB likewise leads back to the ground state.
    for (S s : all) {
        // Default for everything the rows below do not name.
        b.add(r(0x00, 0xA1), s, A::error, S::ground);
        b.add(0x19, s, A::error, S::ground);
        b.add(SUB, s, A::execute, S::ground);
        b.add(ESC, s, A::clear, S::escape);
        b.add(r(0x80, 0x90), s, A::execute, S::ground);
        b.add(r(0x91, 0x98), s, A::execute, S::ground);
        b.addMany({0x99, 0x9A}, s, A::execute, S::ground);
        b.add(0x90, s, A::clear, S::dcsEntry);
        b.addMany({0x98, 0x9E}, s, A::ignore, S::sosPmApcString);
        b.add(0x9B, s, A::clear, S::csiEntry);
        b.add(0x9C, s, A::ignore, S::ground);
        b.add(0x9D, s, A::oscStart, S::oscString);
        b.add(0x9F, s, A::oscStart, S::apcString);
        b.add(0xA0, s, A::error, S::ground);
    }

    // Covers 0x00 to 0x18 and 0x1C to 0x1F. The gap leaves 0x19, SUB and ESC to the defaults, so
    // these three still break off a sequence.
    auto c0 = [&](S s, A action, S next) {
        b.add(r(0x00, 0x19), s, action, next);
        b.add(r(0x1C, 0x20), s, action, next);
    };

    c0(S::ground, A::execute, S::ground);
    b.add(r(0x20, 0x7F), S::ground, A::print, S::ground);
    b.add(0x7F, S::ground, A::error, S::ground);

    c0(S::escape, A::execute, S::escape);
    // For ESC ( B, the byte 0x28 is collected here and 0x42 then dispatches from
    // escapeIntermediate with "(" as the collected bytes.
    b.add(r(0x20, 0x30), S::escape, A::collect, S::escapeIntermediate);
    b.add(r(0x30, 0x50), S::escape, A::escDispatch, S::ground);
    // The bytes cut out of the dispatch ranges are the two-byte forms of the C1 introducers, each
    // 0x40 below its single byte: 0x50 for 0x90, 0x5B for 0x9B, 0x5D for 0x9D.
    b.add(0x50, S::escape, A::clear, S::dcsEntry);
    b.add(r(0x51, 0x58), S::escape, A::escDispatch, S::ground);
    b.add(0x58, S::escape, A::ignore, S::sosPmApcString);
    b.addMany({0x59, 0x5A}, S::escape, A::escDispatch, S::ground);
    b.add(0x5B, S::escape, A::clear, S::csiEntry);
    b.add(0x5C, S::escape, A::escDispatch, S::ground);
    b.add(0x5D, S::escape, A::oscStart, S::oscString);
    b.add(0x5E, S::escape, A::ignore, S::sosPmApcString);
    b.add(0x5F, S::escape, A::oscStart, S::apcString);
    b.add(r(0x60, 0x7F), S::escape, A::escDispatch, S::ground);
    b.add(0x7F, S::escape, A::ignore, S::escape);

    c0(S::escapeIntermediate, A::execute, S::escapeIntermediate);
    b.add(r(0x20, 0x30), S::escapeIntermediate, A::collect, S::escapeIntermediate);
    b.add(r(0x30, 0x7F), S::escapeIntermediate, A::escDispatch, S::ground);
    b.add(0x7F, S::escapeIntermediate, A::ignore, S::escapeIntermediate);

    c0(S::csiEntry, A::execute, S::csiEntry);
    b.add(r(0x20, 0x30), S::csiEntry, A::collect, S::csiIntermediate);
    b.add(r(0x30, 0x3A), S::csiEntry, A::param, S::csiParam);
    // A sequence that starts with ':' is invalid: consumed to its final byte.
    b.add(0x3A, S::csiEntry, A::ignore, S::csiIgnore);
    b.add(0x3B, S::csiEntry, A::param, S::csiParam);
    // A private marker is accepted only as the first byte. ESC [ ? 2 5 h dispatches with "?"
    // collected and 25 as parameter, whereas in ESC [ 2 5 ? h the marker arrives in csiParam and
    // sends the sequence to csiIgnore.
    b.add(r(0x3C, 0x40), S::csiEntry, A::collect, S::csiParam);
    b.add(r(0x40, 0x7F), S::csiEntry, A::csiDispatch, S::ground);
    b.add(0x7F, S::csiEntry, A::ignore, S::csiEntry);

    c0(S::csiParam, A::execute, S::csiParam);
    b.add(r(0x20, 0x30), S::csiParam, A::collect, S::csiIntermediate);
    b.add(r(0x30, 0x3C), S::csiParam, A::param, S::csiParam);
    b.add(r(0x3C, 0x40), S::csiParam, A::ignore, S::csiIgnore);
    b.add(r(0x40, 0x7F), S::csiParam, A::csiDispatch, S::ground);
    b.add(0x7F, S::csiParam, A::ignore, S::csiParam);

    c0(S::csiIntermediate, A::execute, S::csiIntermediate);
    b.add(r(0x20, 0x30), S::csiIntermediate, A::collect, S::csiIntermediate);
    b.add(r(0x30, 0x40), S::csiIntermediate, A::ignore, S::csiIgnore);
    b.add(r(0x40, 0x7F), S::csiIntermediate, A::csiDispatch, S::ground);
    b.add(0x7F, S::csiIntermediate, A::ignore, S::csiIntermediate);

    c0(S::csiIgnore, A::execute, S::csiIgnore);
    // An ignored sequence is still read up to its final byte, so that its remaining bytes do not
    // appear as text.
    b.add(r(0x20, 0x40), S::csiIgnore, A::ignore, S::csiIgnore);
    b.add(r(0x40, 0x7F), S::csiIgnore, A::ignore, S::ground);
    b.add(0x7F, S::csiIgnore, A::ignore, S::csiIgnore);

    c0(S::sosPmApcString, A::ignore, S::sosPmApcString);
    b.add(r(0x1C, 0x80), S::sosPmApcString, A::ignore, S::sosPmApcString);

    for (S s : {S::oscString, S::apcString}) {
        b.add(r(0x00, 0x07), s, A::ignore, s);
        b.add(r(0x08, 0x18), s, A::ignore, s);
        b.add(r(0x1C, 0x20), s, A::ignore, s);
        b.addMany({BEL, CAN}, s, A::oscEnd, S::ground);
        b.add(r(0x20, 0x80), s, A::oscPut, s);
        // For ESC the ground state given here is not the last word: parse() changes it to escape,
        // because that byte also begins the next sequence.
        b.addMany({SUB, ESC, 0x9C}, s, A::oscEnd, S::ground);
        b.add(0xA0, s, A::oscPut, s);
    }

    c0(S::dcsEntry, A::ignore, S::dcsEntry);
    b.add(r(0x20, 0x30), S::dcsEntry, A::collect, S::dcsIntermediate);
    b.add(r(0x30, 0x3A), S::dcsEntry, A::param, S::dcsParam);
    b.add(0x3B, S::dcsEntry, A::param, S::dcsParam);
    b.add(0x3A, S::dcsEntry, A::ignore, S::dcsIgnore);
    b.add(r(0x3C, 0x40), S::dcsEntry, A::collect, S::dcsParam);
    // The final byte of the introducer picks the handler; the bytes after it are data until the
    // string ends.
    b.add(r(0x40, 0x7F), S::dcsEntry, A::dcsHook, S::dcsPassthrough);
    b.add(0x7F, S::dcsEntry, A::ignore, S::dcsEntry);

    c0(S::dcsParam, A::ignore, S::dcsParam);
    b.add(r(0x20, 0x30), S::dcsParam, A::collect, S::dcsIntermediate);
    b.add(r(0x30, 0x3A), S::dcsParam, A::param, S::dcsParam);
    b.add(0x3B, S::dcsParam, A::param, S::dcsParam);
    b.add(0x3A, S::dcsParam, A::ignore, S::dcsIgnore);
    b.add(r(0x3C, 0x40), S::dcsParam, A::ignore, S::dcsIgnore);
    b.add(r(0x40, 0x7F), S::dcsParam, A::dcsHook, S::dcsPassthrough);
    b.add(0x7F, S::dcsParam, A::ignore, S::dcsParam);

    c0(S::dcsIgnore, A::ignore, S::dcsIgnore);
    // Swallows a malformed DCS string, data included, until ESC or another default row leads out
    // of it.
    b.add(r(0x1C, 0x80), S::dcsIgnore, A::ignore, S::dcsIgnore);

    c0(S::dcsIntermediate, A::ignore, S::dcsIntermediate);
    b.add(r(0x20, 0x30), S::dcsIntermediate, A::collect, S::dcsIntermediate);
    b.add(r(0x30, 0x40), S::dcsIntermediate, A::ignore, S::dcsIgnore);
    b.add(r(0x40, 0x7F), S::dcsIntermediate, A::dcsHook, S::dcsPassthrough);
    b.add(0x7F, S::dcsIntermediate, A::ignore, S::dcsIntermediate);

    c0(S::dcsPassthrough, A::dcsPut, S::dcsPassthrough);
    b.add(r(0x1C, 0x7F), S::dcsPassthrough, A::dcsPut, S::dcsPassthrough);
    // DEL is left out of the data: parse() hands over the run before it and begins a new one after
    // it.
    b.add(0x7F, S::dcsPassthrough, A::ignore, S::dcsPassthrough);
    b.addMany({ESC, 0x9C}, S::dcsPassthrough, A::dcsUnhook, S::ground);

    return table;
}

// One table, built on first use, serves the parsers; initialising a function-local static is
// thread-safe in C++.
const TransitionTable& sharedVt500Table() {
    static const TransitionTable table = buildVt500TransitionTable();
    return table;
}

// The parser state at the start of a parse() call, for going back when the error handler aborts.
// Of the OSC and APC payloads only the sizes are kept, because bytes are only appended to them;
// payloadResets tells whether they were cleared in between, in which case a size is no longer
// enough.
struct EscapeSequenceParser::Snapshot {
    ParserState state;
    std::array<int32_t, maximumParameters> pars;
    uint8_t parsCount;
    std::array<uint8_t, maximumParameters> parsTxt;
    uint8_t parsTxtCount;
    std::array<uint8_t, maximumIntermediates> collect;
    uint8_t collectCount;
    bool parameterLimitExceeded;
    bool stringLimitExceeded;
    size_t dcsBytes;
    std::shared_ptr<DcsHandler> handler;
    size_t oscSize;
    size_t apcSize;
    uint64_t payloadResets;
};

EscapeSequenceParser::EscapeSequenceParser() : table_(sharedVt500Table()) {
    errorHandler = [](ParsingState state) { return state; };
    // The lambda holds this and looks at log when it is called, so a log set after construction is
    // used, but the callback is tied to this object's address.
    csiHandlerFallback = [this](std::span<const int32_t>, ByteSlice, uint8_t code) {
        if (log) log->write(LogLevel::info, "Parser", fmt::format("Cannot handle ESC-{}", static_cast<int>(code)));
    };
}

// Accepts digits only: an empty slice, a sign, a space or a value beyond int gives no number.
std::optional<int> EscapeSequenceParser::parseDecimal(ByteSlice bytes) {
    if (bytes.empty()) return std::nullopt;
    int64_t value = 0;
    for (uint8_t b : bytes) {
        if (b < '0' || b > '9') return std::nullopt;
        value = value * 10 + (b - '0');
        // Tested after each digit, so value is at most 2147483647 before the next multiplication
        // and the 64-bit arithmetic cannot overflow however long the input is.
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(value);
}

void EscapeSequenceParser::releasePayloadStorage() {
    // A huge string must not pin its memory after it ended.
    constexpr size_t keep = 64 * 1024;
    // clear() keeps the capacity, so ordinary strings reuse their buffer; only one that grew past
    // 64 KiB is asked to give its memory back.
    osc_.clear();
    apc_.clear();
    if (osc_.capacity() > keep) osc_.shrink_to_fit();
    if (apc_.capacity() > keep) apc_.shrink_to_fit();
}

// Lets go of an unfinished DCS string's handler without calling unhook() on it.
void EscapeSequenceParser::reset() {
    currentState = initialState;
    resetSequenceState();
    activeDcsHandler.reset();
}

// Takes one digit or separator into the parameter list. It writes to pars_[parsCount_ - 1], so the
// list must already hold at least one entry.
void EscapeSequenceParser::paramByte(uint8_t c) {
    if (c == ';' || c == ':') {
        // One separator too many marks the entire sequence. Later digits are then ignored and the
        // dispatch is skipped, so a handler never sees a shortened list.
        if (parsCount_ >= maximumParameters || parameterLimitExceeded_) {
            parameterLimitExceeded_ = true;
            return;
        }
        // parsTxt_[k] is the separator between pars_[k] and pars_[k + 1]: "38:2" gives the
        // parameters 38 and 2 with ':' as entry 0. An empty parameter stays 0.
        parsTxt_[parsTxtCount_++] = c;
        pars_[parsCount_++] = 0;
        return;
    }
    if (parameterLimitExceeded_) return;
    int32_t& last = pars_[parsCount_ - 1];
    int32_t value = last * 10 + (c - '0');
    // Clamping after each digit keeps the next multiplication within 32 bits, which holds as long
    // as maximumParameterValue is not above 214748363.
    last = value > maximumParameterValue ? maximumParameterValue : value;
}

void EscapeSequenceParser::collectByte(uint8_t c) {
    if (collectCount_ >= maximumIntermediates) {
        // Far more intermediates than any sequence has: drop the sequence.
        parameterLimitExceeded_ = true;
        return;
    }
    collect_[collectCount_++] = c;
}

// Chooses the size limit from the first bytes of the OSC payload. The longest prefix has five
// bytes, so the answer is final once five bytes are there, and the caller waits for that.
size_t EscapeSequenceParser::oscPayloadLimit() const {
    static constexpr std::string_view inlineFile = "1337;";
    static constexpr std::string_view clipboard = "52;";
    auto startsWith = [this](std::string_view prefix) {
        return osc_.size() >= prefix.size() && std::memcmp(osc_.data(), prefix.data(), prefix.size()) == 0;
    };
    if (startsWith(inlineFile)) return maximumImagePayload;
    if (startsWith(clipboard)) return maximumClipboardPayload;
    return maximumStringPayload;
}

// Dispatches a finished OSC or APC string. The slices handed out view osc_ and apc_ directly, so
// the caller resets the sequence state only afterwards.
void EscapeSequenceParser::endString(ParserState state, uint8_t c) {
    // A cancelled or oversized string is dropped whole rather than delivered in part.
    const bool cancelled = c == CAN || c == SUB || stringLimitExceeded_;
    if (state == S::oscString) {
        if (!osc_.empty() && !cancelled) {
            ByteSlice payload(osc_);
            // Without a ';' the whole payload is the number and the data stays empty, as in "104".
            // "0;title" gives number 0 and data "title"; further semicolons remain in the data. A
            // payload whose number does not parse is dropped.
            ByteSlice numberBytes = payload;
            ByteSlice data;
            for (size_t k = 0; k < payload.size(); ++k) {
                if (payload[k] == ';') {
                    numberBytes = payload.first(k);
                    data = payload.subspan(k + 1);
                    break;
                }
            }
            if (auto number = parseDecimal(numberBytes)) dispatchOsc(*number, data);
        }
    } else if (!apc_.empty() && !cancelled) {
        ByteSlice payload(apc_);
        // The first byte of an APC string is its command and the rest its content, which may be
        // empty.
        dispatchApc(payload[0], payload.subspan(1));
    }
}

// Passes one run of DCS data to the active handler and counts it against the limit for the whole
// string, across parse() calls. Returns false only when this run breaks the limit; having no
// handler or no data counts as success.
bool EscapeSequenceParser::handDcsData(ByteSlice data) {
    if (!activeDcsHandler || data.empty()) return true;
    if (dcsBytes_ + data.size() > maximumImagePayload) {
        // Over budget: the string is dropped; the rest is skipped up to ST.
        activeDcsHandler.reset();
        stringLimitExceeded_ = true;
        return false;
    }
    dcsBytes_ += data.size();
    // The local copy keeps the handler alive until put() returns, even if that call leads back to
    // reset() and clears the member.
    auto handler = activeDcsHandler;
    handler->put(data);
    return true;
}

// Puts back the parser's own fields after an abort. Text and sequences already dispatched during
// the call are not undone.
void EscapeSequenceParser::restore(const Snapshot& snap) {
    currentState = snap.state;
    pars_ = snap.pars;
    parsCount_ = snap.parsCount;
    parsTxt_ = snap.parsTxt;
    parsTxtCount_ = snap.parsTxtCount;
    collect_ = snap.collect;
    collectCount_ = snap.collectCount;
    parameterLimitExceeded_ = snap.parameterLimitExceeded;
    stringLimitExceeded_ = snap.stringLimitExceeded;
    dcsBytes_ = snap.dcsBytes;
    activeDcsHandler = snap.handler;
    if (payloadResets_ == snap.payloadResets) {
        // With no reset since the snapshot, cutting the payload back to its old size removes what
        // this call appended. min() prevents resize() from growing a payload that has become
        // shorter.
        osc_.resize(std::min(osc_.size(), snap.oscSize));
        apc_.resize(std::min(apc_.size(), snap.apcSize));
    } else if (currentState == S::oscString || currentState == S::apcString) {
        // The string that was open when the call began is gone already.
        osc_.clear();
        apc_.clear();
        currentState = S::ground;
    }
}

// Reads one chunk of output, continuing from where the previous call stopped. Each turn of the
// loop either takes a whole run through one of the fast paths and continues, or handles a single
// byte through the table at the bottom.
void EscapeSequenceParser::parse(ByteSlice data) {
    Signpost signpost(log, nextSignpostID_++, data.size());

    Snapshot snap{currentState, pars_, parsCount_, parsTxt_, parsTxtCount_, collect_,
                  collectCount_, parameterLimitExceeded_, stringLimitExceeded_, dcsBytes_,
                  activeDcsHandler, osc_.size(), apc_.size(), payloadResets_};

    const uint8_t* bytes = data.data();
    const size_t length = data.size();
    ParserState state = currentState;
    // SIZE_MAX means that no run is open. Both values index this call's buffer and mean nothing in
    // the next one.
    size_t printStart = SIZE_MAX;
    size_t dcsStart = SIZE_MAX;

    auto flushPrint = [&](size_t end) {
        if (printStart == SIZE_MAX) return false;
        emitPrint(bytes, printStart, end);
        printStart = SIZE_MAX;
        return true;
    };

    size_t i = 0;
    while (i < length) {
        uint8_t c = bytes[i];

        if (state == S::ground) {
            i = parseGround(bytes, i, length, printStart, state);
            // parseGround stops before the end in two cases: with a new state set after an
            // introducer, or still in ground at EM. In the second case the table below handles
            // that byte.
            if (i >= length) break;
            if (state != S::ground) continue;
            c = bytes[i];
        }
        if (state == S::csiParam || state == S::csiEntry) {
            // CSI fast path: parameters and the final byte without the table.
            if (c >= '0' && c <= '9') {
                // A run of digits accumulates in a register.
                int32_t value = pars_[parsCount_ - 1];
                do {
                    value = value * 10 + (c - '0');
                    if (value > maximumParameterValue) value = maximumParameterValue;
                    ++i;
                } while (i < length && (c = bytes[i]) >= '0' && c <= '9');
                // Once the limit is passed the digits are still consumed, but the last valid
                // parameter is not changed.
                if (!parameterLimitExceeded_) pars_[parsCount_ - 1] = value;
                state = S::csiParam;
                continue;
            }
            if (c == ';' || (c == ':' && state == S::csiParam)) {
                if (parsCount_ < maximumParameters && !parameterLimitExceeded_) [[likely]] {
                    parsTxt_[parsTxtCount_++] = c;
                    pars_[parsCount_++] = 0;
                } else {
                    paramByte(c);
                }
                state = S::csiParam;
                ++i;
                continue;
            }
            if (c >= 0x40 && c <= 0x7E) {
                // No reset follows the dispatch: the next sequence clears the parameters at its
                // own introducer.
                if (!parameterLimitExceeded_) dispatchCsi(c, parameters(), collected());
                state = S::ground;
                ++i;
                continue;
            }
        }
        if (state == S::dcsPassthrough) {
            // Data bytes go straight into the pending run.
            size_t k = i;
            while (k < length) {
                uint8_t d = bytes[k];
                if (d < 0x7F) {
                    // Stops at EM, SUB and ESC; 0x7F and a 0x9C outside a UTF-8 character stop it
                    // below. The stopping byte is then read again at the top of the loop, where k
                    // equals i and control falls through to the table.
                    if (d >= 0x19 && d <= 0x1B) break;
                    stringUtf8Pending_ = 0;
                } else if (d == 0x7F || !takeStringHighByte(d)) {
                    break;
                }
                ++k;
            }
            if (k > i) {
                // A run may already be open, so only the first stretch sets its start.
                if (dcsStart == SIZE_MAX) dcsStart = i;
                i = k;
                continue;
            }
        }

        const uint8_t entry = table_.entry(state, c);
        auto action = static_cast<ParserAction>(entry >> 4);
        auto next = static_cast<ParserState>(entry & 0x0F);
        if (c >= 0x80 && isStringState(state)) {
            // Strings carry 0x80-0xFF as data in every feed; only a 0x9C
            // outside UTF-8 text ends them.
            const bool terminator = c == 0x9C && stringUtf8Pending_ == 0;
            switch (state) {
            case S::oscString:
            case S::apcString:
                // The byte is not counted towards a UTF-8 character here, since the oscPut loop
                // starts at this same byte and counts it; doing both would count it twice.
                action = terminator ? A::oscEnd : A::oscPut;
                next = terminator ? S::ground : state;
                break;
            case S::dcsPassthrough:
                if (terminator) {
                    action = A::dcsUnhook;
                    next = S::ground;
                } else {
                    takeStringHighByte(c);
                    action = A::dcsPut;
                    next = state;
                }
                break;
            default:
                if (!terminator) takeStringHighByte(c);
                action = A::ignore;
                next = terminator ? S::ground : state;
                break;
            }
        }

        switch (action) {
        case A::ignore:
            // This is where a DEL inside a DCS string ends up. The data before it is handed over
            // and the run closed, so "ab", DEL, "cd" reaches the handler as two pieces without the
            // DEL.
            if (!flushPrint(i) && dcsStart != SIZE_MAX && activeDcsHandler) {
                handDcsData(data.subspan(dcsStart, i - dcsStart));
                dcsStart = SIZE_MAX;
            }
            break;
        case A::error: {
            if (c >= 0xA0) {
                // High bytes do not end an ignored sequence; it stays in its state until a byte
                // that the table gives a way out.
                if (state == S::csiIgnore || state == S::dcsIgnore) {
                    next = state;
                    break;
                }
                if (state == S::dcsPassthrough) {
                    if (dcsStart == SIZE_MAX) dcsStart = i;
                    next = state;
                    break;
                }
            }
            ParsingState parsing;
            // The position counts from the start of this call's buffer, and -1 below stands for no
            // open run.
            parsing.position = static_cast<int64_t>(i);
            parsing.code = c;
            parsing.currentState = state;
            parsing.print = printStart == SIZE_MAX ? -1 : static_cast<int64_t>(printStart);
            parsing.dcs = dcsStart == SIZE_MAX ? -1 : static_cast<int64_t>(dcsStart);
            parsing.osc = osc_;
            parsing.apc = apc_;
            parsing.collect = collected();
            if (errorHandler) {
                ParsingState answer = errorHandler(std::move(parsing));
                // Of the answer only abort is looked at. Otherwise parsing goes on with the next
                // state from the table.
                if (answer.abort) {
                    restore(snap);
                    return;
                }
            }
            break;
        }
        case A::print:
            if (printStart == SIZE_MAX) printStart = i;
            break;
        case A::execute:
            // Text before a control must be printed first, or a line feed would move the cursor
            // ahead of the characters that precede it.
            flushPrint(i);
            dispatchExecute(c);
            break;
        case A::oscStart:
            flushPrint(i);
            stringLimitExceeded_ = false;
            stringUtf8Pending_ = 0;
            if (next == S::apcString) apc_.clear();
            else osc_.clear();
            break;
        case A::oscPut: {
            std::vector<uint8_t>& payload = state == S::apcString ? apc_ : osc_;
            const bool isOsc = state == S::oscString;
            // Until five bytes have arrived the kind of OSC string is unknown, so the largest
            // limit applies. A string continued from an earlier call may already be past that
            // point and gets its own limit at once.
            size_t limit = isOsc && payload.size() >= 5 ? oscPayloadLimit() : maximumImagePayload;
            size_t k = i;
            for (; k < length; ++k) {
                uint8_t d = bytes[k];
                if (d == BEL || d == CAN || d == ESC) break;
                if (d < 0x80) stringUtf8Pending_ = 0;
                else if (!takeStringHighByte(d)) break;  // ST
                if (d < 0x20 || stringLimitExceeded_) continue;
                // Runs before the sixth byte is added: with "1337;" stored, the image limit is
                // chosen here for everything that follows.
                if (isOsc && payload.size() == 5) limit = oscPayloadLimit();
                if (payload.size() >= limit) {
                    // The payload is given up, but the loop keeps reading to the terminator, so
                    // the rest of the string is not taken for text.
                    stringLimitExceeded_ = true;
                    releasePayloadMemory();
                    continue;
                }
                payload.push_back(d);
            }
            // Continues without stepping past byte k, because the byte that stopped the loop still
            // has to go through the main loop as a terminator.
            i = k;
            state = next;
            continue;
        }
        case A::oscEnd:
            endString(state, c);
            if (c == ESC) next = S::escape;
            resetSequenceState();
            break;
        case A::csiDispatch:
            // Final bytes in csiEntry and csiParam are taken by the fast path above, so this
            // action serves sequences with an intermediate byte.
            if (parameterLimitExceeded_) break;
            dispatchCsi(c, parameters(), collected());
            parameterLimitExceeded_ = false;
            break;
        case A::param:
            // CSI parameters took the fast path, so the bytes that arrive here belong to a DCS
            // introducer.
            paramByte(c);
            break;
        case A::collect:
            collectByte(c);
            break;
        case A::escDispatch:
            if (parameterLimitExceeded_) break;
            dispatchEsc(collected(), c);
            break;
        case A::clear:
            flushPrint(i);
            // Right after ESC the sequence state is clean already (only
            // controls can come between): CSI and DCS introducers skip it.
            if (state != S::escape) resetSequenceState();
            break;
        case A::dcsHook:
            // Past the limits no handler is chosen, yet the state still moves to dcsPassthrough,
            // so the string's data is consumed instead of printed.
            if (parameterLimitExceeded_) break;
            // A string that chooses no handler must not feed an earlier one.
            activeDcsHandler = dispatchDcs(collected(), c, parameters());
            dcsBytes_ = 0;
            if (activeDcsHandler) {
                auto handler = activeDcsHandler;
                handler->hook(collected(), parameters(), c);
            }
            parameterLimitExceeded_ = false;
            break;
        case A::dcsPut:
            if (dcsStart == SIZE_MAX) dcsStart = i;
            break;
        case A::dcsUnhook:
            if (activeDcsHandler) {
                if (dcsStart != SIZE_MAX) handDcsData(data.subspan(dcsStart, i - dcsStart));
                // Tested again because handing over the last run may have broken the limit and
                // dropped the handler; in that case unhook() is not called.
                if (activeDcsHandler) {
                    // Moved out of the member before the call, so code that unhook() leads to
                    // finds no string active in the parser.
                    auto handler = std::move(activeDcsHandler);
                    activeDcsHandler.reset();
                    handler->unhook();
                }
            }
            dcsStart = SIZE_MAX;
            if (c == ESC) next = S::escape;
            resetSequenceState();
            break;
        }

        if (state == S::dcsPassthrough && next != S::dcsPassthrough && action != A::dcsUnhook) {
            // Abandoned without ST (SUB, EM, a C1 control): the handler must
            // not receive the data of a later string.
            activeDcsHandler.reset();
            dcsStart = SIZE_MAX;
        }
        state = next;
        ++i;
    }

    if (state == S::ground) {
        // The buffer belongs to the caller, so open runs are handed over now. In the other states
        // the parameters and payload bytes are already in members and wait there for the next
        // call.
        flushPrint(length);
    } else if (state == S::dcsPassthrough && dcsStart != SIZE_MAX && activeDcsHandler) {
        handDcsData(data.subspan(dcsStart, length - dcsStart));
    }
    // During the loop only the local state moved; handlers called from it still saw the state the
    // call began with.
    currentState = state;
}

// The ground state on its own, where most output is: print runs, C0
// controls and whole CSI sequences, with none of the table's state. Returns
// at the end of the buffer, after the introducer of any other sequence (the
// state set to it), or at EM, which the table reports; a pending print run
// goes on across EM, as the table has it.
__attribute__((noinline)) size_t EscapeSequenceParser::parseGround(const uint8_t* bytes, size_t i, size_t length, size_t& pendingPrint,
                                         ParserState& state) {
    // Worked on as a local and written back once at the end, so the loop does not go through the
    // reference for each byte.
    size_t printStart = pendingPrint;
    // Read once: no operation replaces the handler or its table, and kept
    // in a register the indirect calls cannot make them reload.
    SequenceHandler* const plainHandler = handler && handler->plainCsi ? handler : nullptr;
    const SequenceHandler::PlainCsiTable* const plainTable = plainHandler ? plainHandler->plainCsi : nullptr;
    while (i < length) {
        const uint8_t c = bytes[i];
        // Each byte from 0x20 up joins the print run, 0x7F and 0x80 to 0xFF included. The table's
        // C1 rows therefore do not apply in the ground state, and UTF-8 text passes through
        // unbroken.
        if (c >= 0x20) {
            if (printStart == SIZE_MAX) printStart = i;
            i = ByteScan::findControl(bytes, i + 1, length);
            continue;
        }
        if (c == 0x19) [[unlikely]]
            break;
        emitPrint(bytes, printStart, i);
        printStart = SIZE_MAX;
        if (c != ESC) {
            dispatchExecute(c);
            ++i;
            continue;
        }
        // A whole CSI sequence uses none of the state the reset clears
        // (each other sequence resets it at its ESC): only the print side
        // is told, and a string abandoned before lets its memory go.
        releasePayloadMemory();
        resetPrintState();
        if (i + 1 < length && bytes[i + 1] == '[') {
            if (size_t end = parseCsiWhole(bytes, i + 2, length, plainHandler, plainTable)) {
                // A CSI sequence right after another (cursor moves, erases
                // and attributes come in runs): nothing between them printed
                // or held a string, so only the count of resets moves on.
                // The count is kept in a register and added once.
                uint64_t chained = 0;
                // Needs at least one byte after ESC [, which also keeps the two-byte read inside
                // the buffer.
                while (end + 2 < length && startsCsi(bytes + end)) {
                    const size_t next = parseCsiWhole(bytes, end + 2, length, plainHandler, plainTable);
                    if (next == 0) [[unlikely]]
                        break;  // the loop below reads this ESC again
                    ++chained;
                    end = next;
                }
                payloadResets_ += chained;
                i = end;
                continue;
            }
            // parseCsiWhole may have written parameters and a marker before it gave up. The reset
            // discards them, and the sequence is read again from the byte after '['.
            resetSequenceState();
            state = S::csiEntry;
            i += 2;
        } else {
            resetSequenceState();
            state = S::escape;
            ++i;
        }
        break;
    }
    // At EM the run stays open and goes back to the caller through pendingPrint; after an
    // introducer it was already printed.
    if (i >= length && state == S::ground) {
        emitPrint(bytes, printStart, length);
        printStart = SIZE_MAX;
    }
    pendingPrint = printStart;
    return i;
}

// A CSI sequence of the usual shape that lies whole in the buffer, read
// without the table: an optional private marker, decimal parameters with ';'
// or ':' between them, up to one intermediate and the final byte. Dispatches
// it and returns the index after its final byte; for anything else (and for
// a sequence the buffer cuts short) it returns 0, and after a reset the
// table reads the sequence from its first byte.
inline __attribute__((always_inline)) size_t EscapeSequenceParser::parseCsiWhole(const uint8_t* bytes, size_t from,
                                                                                size_t length,
                                                                                SequenceHandler* plainHandler,
                                                                                const SequenceHandler::PlainCsiTable* plainTable) {
    // Reads with local counters and sets the member counts only once the whole sequence is
    // accepted. For "1;31m" after the introducer it stores 1 with ';' at entry 0, leaves the loop
    // at 'm' with value 31 and count 1, and dispatches two parameters.
    size_t k = from;
    uint8_t marks = 0;
    int32_t value = 0;
    size_t count = 0;
    uint8_t c = 0;
    // Each byte is read once and tested in the order bytes come: digits,
    // separators, then the final byte; markers and intermediates are rare.
    if (k >= length) [[unlikely]]
        goto table;
    c = bytes[k];
    // The unsigned subtraction tests both bounds at once: '?' gives 3 and passes, while '0' wraps
    // to 0xF4 and fails.
    if (static_cast<uint8_t>(c - 0x3C) <= 0x3F - 0x3C) {
        collect_[marks++] = c;
        if (++k >= length) [[unlikely]]
            goto table;
        c = bytes[k];
    }
    for (;;) {
        // A parameter's first two digits without a branch on how many it
        // has (cursor positions have one or two, at random); value is 0.
        if (const uint32_t first = static_cast<uint32_t>(c) - '0'; first <= 9 && k + 2 < length) {
            // The test k + 2 < length covers both this read and the one after the step. "1234"
            // starts as 12, and the loop below then makes 123 and 1234 of it. Near the end of the
            // buffer that loop does all the work.
            const uint32_t second = static_cast<uint32_t>(bytes[k + 1]) - '0';
            const bool two = second <= 9;
            value = static_cast<int32_t>(two ? first * 10 + second : first);
            k += two ? 2 : 1;
            c = bytes[k];
        }
        // The digits of one parameter in a loop of their own.
        for (uint32_t digit = static_cast<uint32_t>(c) - '0'; digit <= 9; digit = static_cast<uint32_t>(c) - '0') {
            value = std::min(value * 10 + static_cast<int32_t>(digit), maximumParameterValue);
            if (++k >= length) [[unlikely]]
                goto table;
            c = bytes[k];
        }
        if (c != ';' && c != ':') break;
        // Right after CSI a ':' makes the sequence invalid; too many
        // parameters drop it: the table handles both.
        if ((c == ':' && k == from) || count + 1 >= maximumParameters) [[unlikely]]
            goto table;
        parsTxt_[count] = c;
        // An empty parameter is stored as 0, so ";H" yields two zeros.
        pars_[count++] = value;
        value = 0;
        if (++k >= length) [[unlikely]]
            goto table;
        c = bytes[k];
    }
    if (static_cast<uint8_t>(c - 0x40) > 0x7E - 0x40) [[unlikely]] {
        // Up to one intermediate, then the final byte.
        if (c < 0x20 || c > 0x2F) goto table;
        collect_[marks++] = c;
        if (++k >= length) [[unlikely]]
            goto table;
        c = bytes[k];
        if (static_cast<uint8_t>(c - 0x40) > 0x7E - 0x40) goto table;
    }
    // The separator check above keeps count below maximumParameters, so the last parameter always
    // has a slot. Entries beyond the new counts may be left over from earlier sequences and must
    // not be read.
    pars_[count] = value;
    parsCount_ = static_cast<uint8_t>(count + 1);
    parsTxtCount_ = static_cast<uint8_t>(count);
    collectCount_ = marks;
    if (marks == 0 && plainHandler) [[likely]]
        if (const SequenceHandler::PlainCsiOperation run = (*plainTable)[c - 0x40]) [[likely]] {
            run(*plainHandler, pars_.data(), parsTxt_.data(), count + 1);
            return k + 1;
        }
    dispatchCsi(c, parameters(), collected());
    return k + 1;

table:
    // Zero cannot be mistaken for a result, since an accepted sequence ends at least one byte
    // after from.
    return 0;
}

// Tracks UTF-8 inside strings for bytes from 0x80 up and returns false only for a 0x9C that ends
// the string. In E2 9C 85 the lead byte sets two pending bytes, so 9C counts as the first of them
// and the string goes on; a 9C after plain ASCII ends it.
bool EscapeSequenceParser::takeStringHighByte(uint8_t c) {
    if (c <= 0xBF) {
        if (stringUtf8Pending_ > 0) {
            --stringUtf8Pending_;
            return true;
        }
        return c != 0x9C;
    }
    // Bytes that cannot lead a UTF-8 character, such as 0xC0 or 0xF5, set the count to 0, so a
    // 0x9C right after them still ends the string. A new lead byte replaces an unfinished count.
    stringUtf8Pending_ = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    return true;
}

// A set handler takes precedence over the factory. A null result is allowed: the string's data is
// then read and dropped.
std::shared_ptr<DcsHandler> EscapeSequenceParser::dispatchDcs(ByteSlice collect, uint8_t code,
                                                              std::span<const int32_t> pars) {
    if (handler) return handler->dcsHook(collect, code, pars);
    return dcsHandlerFactory ? dcsHandlerFactory(collect, code, pars) : nullptr;
}

void EscapeSequenceParser::dispatchEsc(ByteSlice collect, uint8_t code) {
    if (handler) return handler->escDispatch(collect, code);
    if (escHandlerFallback) escHandlerFallback(collect, code);
}

void EscapeSequenceParser::dispatchOsc(int code, ByteSlice data) {
    // Handlers registered by number come before every other meaning.
    if (auto it = oscHandlers.find(code); it != oscHandlers.end()) {
        // Calls a copy, so a callback that removes or replaces its own entry in oscHandlers does
        // not destroy itself while it runs.
        auto registered = it->second;
        registered(data);
        return;
    }
    if (handler) return handler->oscDispatch(code, data);
    if (oscHandlerFallback) oscHandlerFallback(code, data);
}

void EscapeSequenceParser::dispatchApc(uint8_t command, ByteSlice content) {
    if (handler) return handler->apcDispatch(command, content);
    if (apcHandlerFallback) apcHandlerFallback(command, content);
}

}  // namespace Tessaly

/*
 * Feeds byte strings to EscapeSequenceParser and compares the ordered calls it makes, written as
 * short texts, with expected ones. Two recorders do the writing: Recorder fills the parser's
 * fallback callbacks and keeps print runs as they arrive, while RecordingHandler implements
 * SequenceHandler and joins runs until another call comes. Much of the checking is by comparison:
 * a stream parsed in one call must give the same events as the stream cut into pieces, because the
 * parser carries its state from one parse call to the next. DcsParser adds a logging handler for
 * DCS data, and the remaining cases cover limits, cancelling, reset, number parsing and the
 * transition table.
 */
#include "Tessaly/parser/EscapeSequenceParser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Tessaly;

namespace {

// Records every call the parser makes, in one flat text per event.
struct Recorder {
    std::vector<std::string> events;
    std::string printed;

    // Commas go before every element but the first, so 5, 0, 7 becomes "[5,0,7]" and an empty span
    // gives "[]".
    static std::string list(std::span<const int32_t> v) {
        std::string s = "[";
        for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
        return s + "]";
    }
    // Copies the bytes, so a recorded event does not depend on the parser's buffers after the
    // callback returns.
    static std::string text(ByteSlice b) { return std::string(b.begin(), b.end()); }

    // The callbacks capture this recorder, and one also captures the parser, by address. Both must
    // stay in place and alive for as long as the parser is fed. No callback is set for executed
    // controls, so a newline or a lone BEL leaves no event here.
    void attach(EscapeSequenceParser& p) {
        p.printHandler = [this](ByteSlice b) {
            printed += text(b);
            events.push_back("print:" + text(b));
        };
        p.csiHandlerFallback = [this, &p](std::span<const int32_t> pars, ByteSlice collect,
                                          uint8_t code) {
            // Separators are not an argument of this callback and are read from the parser during
            // the call. ESC [ 5 ; ; 7 H is written as "csi:[5,0,7];;H": collected bytes,
            // parameters, separators, final byte.
            events.push_back("csi:" + text(collect) + list(pars) + text(p.parameterSeparators()) +
                             static_cast<char>(code));
        };
        p.escHandlerFallback = [this](ByteSlice collect, uint8_t code) {
            events.push_back("esc:" + text(collect) + static_cast<char>(code));
        };
        p.oscHandlerFallback = [this](int code, ByteSlice data) {
            events.push_back("osc:" + std::to_string(code) + ";" + text(data));
        };
        p.apcHandlerFallback = [this](uint8_t command, ByteSlice content) {
            events.push_back("apc:" + std::string(1, static_cast<char>(command)) + text(content));
        };
        // Handing the state back unchanged lets parsing go on; a handler that sets abort in it
        // stops the call instead.
        p.errorHandler = [this](ParsingState s) {
            events.push_back("error:" + std::to_string(s.code));
            return s;
        };
    }
};

// Print runs may be cut anywhere by feed boundaries; join adjacent ones.
std::vector<std::string> joinPrints(const std::vector<std::string>& events) {
    // "print:ab" followed by "print:c" becomes "print:abc"; substr(6) cuts off the second
    // "print:". Runs with another event between them stay apart, so the order of text and
    // sequences is still compared.
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (e.starts_with("print:") && !out.empty() && out.back().starts_with("print:"))
            out.back() += e.substr(6);
        else
            out.push_back(e);
    }
    return out;
}

// One fresh parser and one parse call, so nothing is carried over from an earlier input. The
// result is the reference that chunked parsing is held against.
std::vector<std::string> parseWhole(const std::string& input) {
    EscapeSequenceParser parser;
    Recorder rec;
    rec.attach(parser);
    parser.parse({reinterpret_cast<const uint8_t*>(input.data()), input.size()});
    return rec.events;
}

// Sizes are used in turn and start over when they run out: {3, 2} on 7 bytes gives 3, 2, 2. The
// list must not be empty, as its size is a divisor, and a list of zeros only would never advance.
std::vector<std::string> parseInChunks(const std::string& input, std::vector<size_t> sizes) {
    EscapeSequenceParser parser;
    Recorder rec;
    rec.attach(parser);
    size_t at = 0, k = 0;
    while (at < input.size()) {
        // The last piece is cut to what is left, so the slice never reaches past the input.
        size_t n = std::min(sizes[k++ % sizes.size()], input.size() - at);
        parser.parse({reinterpret_cast<const uint8_t*>(input.data()) + at, n});
        at += n;
    }
    return rec.events;
}

// Leaves the parser's state alone, so successive calls continue one stream. The string need only
// live for the call, and its explicit size lets a zero byte through.
void feed(EscapeSequenceParser& p, const std::string& s) {
    p.parse({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

class RecordingDcs : public DcsHandler {
public:
    // Keeps a reference, so the log must outlive each call made here. In DcsParser the log is
    // destroyed before the base class that may still hold this handler; that works because
    // destroying the handler does not touch the log.
    explicit RecordingDcs(std::vector<std::string>& log) : log_(log) {}
    void hook(ByteSlice collect, std::span<const int32_t> pars, uint8_t flag) override {
        log_.push_back("hook:" + Recorder::text(collect) + Recorder::list(pars) +
                       static_cast<char>(flag));
    }
    void put(ByteSlice data) override { log_.push_back("put:" + Recorder::text(data)); }
    void unhook() override { log_.push_back("unhook"); }

private:
    std::vector<std::string>& log_;
};

// A parser whose DCS strings with final 'q' get a recording handler.
class DcsParser : public EscapeSequenceParser {
public:
    std::vector<std::string> log;
    int handlersMade = 0;

protected:
    // Returning nullptr means nobody takes the data. A collected byte rules a string out too: ESC
    // P q gets a handler, ESC P + q does not.
    std::shared_ptr<DcsHandler> dispatchDcs(ByteSlice collect, uint8_t code,
                                            std::span<const int32_t>) override {
        if (code != 'q' || !collect.empty()) return nullptr;
        ++handlersMade;
        return std::make_shared<RecordingDcs>(log);
    }
};

}  // namespace

// An omitted parameter counts as 0, and 99999 is held at 65535. CAN inside a CSI does not end it,
// so 1, CAN, 2 reads as 12, whereas SUB cancels the sequence and the following "2m" is printed.
// Byte 0x9b prints when alone but starts a CSI after ESC.
TEST(EscapeSequenceParser, DispatchesSequencesWithParametersAndSeparators) {
    struct Case {
        std::string input;
        std::vector<std::string> events;
    } cases[] = {
        {"\x1b[31m", {"csi:[31]m"}},
        {"\x1b[5;;7H", {"csi:[5,0,7];;H"}},
        {"\x1b[H", {"csi:[0]H"}},
        {"\x1b[38:2:10:20:30m", {"csi:[38,2,10,20,30]::::m"}},
        {"\x1b[99999m", {"csi:[65535]m"}},
        {"\x1b[?25h", {"csi:?[25]h"}},
        {"\x1b[>1;3t", {"csi:>[1,3];t"}},
        {"\x1b[:m", {}},  // invalid: consumed to its final byte
        {"\x1b[::mX", {"print:X"}},
        {"\x1b[1\x18" "2m", {"csi:[12]m"}},
        {"\x1b[1\x1a" "2m", {"print:2m"}},
        {"\x1b(0", {"esc:(0"}},
        {"\x1b#8", {"esc:#8"}},
        {"\x1b" "c", {"esc:c"}},
        {"\x1b]0;title\x07", {"osc:0;title"}},
        {"\x1b]0;title\x1b\\", {"osc:0;title", "esc:\\"}},
        {"\x1b]0;title\x18", {}},
        {"\x1b];x\x07", {}},
        {"\x1b]1a;x\x07", {}},
        {"\x1b]112\x07", {"osc:112;"}},
        {"\x1b]8;;http://a\xc3\xa9\x07", {"osc:8;;http://a\xc3\xa9"}},
        {"\x1b_Gabc\x1b\\", {"apc:Gabc", "esc:\\"}},
        {"\x1b_G\x07", {"apc:G"}},
        {"\x1bXignored\x1b\\after", {"esc:\\", "print:after"}},
        {"abc\x1b[m", {"print:abc", "csi:[0]m"}},
        {"\x9b" "1m", {"print:\x9b" "1m"}},
        {"\x1b\x9b" "1m", {"csi:[1]m"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseWhole(c.input), c.events) << c.input;
}

TEST(EscapeSequenceParser, ParameterLimitDropsOnlyTheOverlongSequence) {
    // Each string starts with one parameter, so 23 more make 24 and 24 more make 25. The first is
    // the longest list accepted; the second must vanish up to its final byte.
    std::string p24 = "\x1b[1", p25 = "\x1b[1";
    for (int i = 1; i < 24; ++i) p24 += ";1";
    for (int i = 1; i < 25; ++i) p25 += ";1";
    auto events = parseWhole(p24 + "m" + p25 + "m" + "\x1b[2m");
    // Two events from three sequences show that the 25-parameter one is dropped whole, not
    // shortened. ASSERT guards the indexing below.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].starts_with("csi:[1,1,1"));
    EXPECT_EQ(events[1], "csi:[2]m");
}

TEST(EscapeSequenceParser, AnySplitOfTheStreamGivesTheSameCalls) {
    // Holds what a cut could harm: two-byte characters, strings with both terminators, and a CSI
    // of 25 parameters that must be dropped however it is split. The literal breaks after \x07
    // because the letters of "caf" would be read as more hex digits.
    const std::string stream =
        "plain \x1b[31mred\x1b[0m \x1b[?1049h\x1b]0;t\xc3\xa9tle\x07" "caf\xc3\xa9 \x1b(0qx\x1b(B"
        "\x1b]8;id=1;http://x\x1b\\link\x1b]8;;\x1b\\ \x1b_Gi=1;AAAA\x1b\\ \x1b[38:2:1:2:3m"
        "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25m end\r\n";
    const auto whole = joinPrints(parseWhole(stream));
    EXPECT_EQ(joinPrints(parseInChunks(stream, {1})), whole);
    // The fixed seed gives the same sizes on every run, so a failing round can be repeated. Sizes
    // run from 1 to 9.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<size_t> sizes;
        for (int i = 0; i < 16; ++i) sizes.push_back(1 + rng() % 9);
        EXPECT_EQ(joinPrints(parseInChunks(stream, sizes)), whole) << round;
    }
}

TEST(EscapeSequenceParser, PrintRunsEndAtTheSliceAndBeforeSequences) {
    EscapeSequenceParser parser;
    Recorder rec;
    rec.attach(parser);
    feed(parser, "ab");
    feed(parser, "c\x1b[1mde");
    // Compared without joinPrints on purpose: "ab" must come out when its call ends, not wait for
    // "c", and "c" must come out before the CSI that follows it.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"print:ab", "print:c", "csi:[1]m", "print:de"}));
}

TEST(EscapeSequenceParser, TextRunsEndAtTheirFirstControlAtEveryLengthAndOffset) {
    // The end of a run is looked for many bytes a step: wherever the first
    // control falls in or after a step, the run ends just before it.
    for (size_t lead = 0; lead < 4; ++lead)
        for (size_t length = 1; length <= 100; ++length) {
            // Leading newlines shift where the run starts and the length shifts where it ends, so
            // 400 pairs are tried. Changing letters make a lost or shifted byte visible, which a
            // run of one letter might hide.
            std::string text;
            for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
            EscapeSequenceParser parser;
            Recorder rec;
            rec.attach(parser);
            // The same text ends once at a newline, once at ESC and once at the end of the slice.
            feed(parser, std::string(lead, '\n') + text + "\n" + text + "\x1b[m" + text);
            ASSERT_EQ(rec.events, (std::vector<std::string>{"print:" + text, "print:" + text, "csi:[0]m",
                                                            "print:" + text}))
                << lead << " " << length;
        }
}

TEST(EscapeSequenceParser, EscapeSequenceTellsThePrintSideToDropHeldBytes) {
    EscapeSequenceParser parser;
    int resets = 0;
    parser.printStateReset = [&] { ++resets; };
    // These are the first two bytes of a three-byte UTF-8 character, so a decoder on the print
    // side may be holding them when the escape sequence arrives.
    feed(parser, "\xe2\x94");
    EXPECT_EQ(resets, 0);
    feed(parser, "\x1b[m");
    // Only asks for at least one reset; the exact number is left open.
    EXPECT_GE(resets, 1);
}

TEST(EscapeSequenceParser, UnterminatedStringsCollectAcrossCallsUntilReset) {
    EscapeSequenceParser parser;
    Recorder rec;
    rec.attach(parser);
    feed(parser, "\x1b]2;par");
    feed(parser, "tial");
    // The raw payload still has its number in front, "2;partial"; the two are separated only for
    // dispatch.
    EXPECT_EQ(std::string(parser.oscPayload().begin(), parser.oscPayload().end()), "2;partial");
    parser.reset();
    // After reset the parser is back to plain text: "x" prints, and the BEL finds no string to
    // finish.
    feed(parser, "x\x07");
    EXPECT_EQ(rec.events, (std::vector<std::string>{"print:x"}));
}

TEST(EscapeSequenceParser, LargeImagePayloadIsCollectedWhole) {
    EscapeSequenceParser parser;
    size_t got = 0;
    parser.apcHandlerFallback = [&](uint8_t, ByteSlice content) { got = content.size(); };
    // 3 MiB, sent below as 48 pieces of 65536 bytes. The command byte G goes to the callback as
    // its own argument, so it is not part of the counted content.
    std::string payload(3 << 20, 'A');
    feed(parser, "\x1b_G");
    for (size_t at = 0; at < payload.size(); at += 65536) feed(parser, payload.substr(at, 65536));
    feed(parser, "\x1b\\");
    EXPECT_EQ(got, payload.size());
}

// Past its limit a string gives no event, yet its bytes must still be skipped rather than printed.
// Text after the terminator and a second OSC show that the parser has recovered.
TEST(EscapeSequenceParser, OverlongStringsAreDroppedAndSkippedToTheirTerminator) {
    struct Case {
        std::string introducer;
        size_t length;
    } cases[] = {
        {"\x1b]2;", EscapeSequenceParser::maximumStringPayload + 10},
        {"\x1b_G", EscapeSequenceParser::maximumImagePayload + 10},
    };
    for (const auto& c : cases) {
        EscapeSequenceParser parser;
        Recorder rec;
        rec.attach(parser);
        feed(parser, c.introducer);
        std::string chunk(1 << 16, 'x');
        for (size_t sent = 0; sent < c.length; sent += chunk.size()) feed(parser, chunk);
        // Checked before the terminator comes: by then the overlong bytes must already be gone
        // from both buffers, not merely held back from dispatch.
        EXPECT_LE(parser.oscPayload().size() + parser.apcPayload().size(), 64u * 1024);
        feed(parser, "\x07" "after\x1b]2;ok\x07");
        EXPECT_EQ(rec.events, (std::vector<std::string>{"print:after", "osc:2;ok"}))
            << c.introducer;
    }
}

TEST(EscapeSequenceParser, InlineFileOscGetsTheImageBudget) {
    EscapeSequenceParser parser;
    size_t got = 0;
    parser.oscHandlerFallback = [&](int code, ByteSlice data) {
        if (code == 1337) got = data.size();
    };
    // Twice the limit that makes an OSC 2 vanish, yet under number 1337 it must arrive whole. The
    // size handed over leaves out "1337;".
    std::string data(EscapeSequenceParser::maximumStringPayload * 2, 'Q');
    feed(parser, "\x1b]1337;" + data + "\x07");
    EXPECT_EQ(got, data.size());
}

TEST(EscapeSequenceParser, TooManyIntermediatesDropTheSequence) {
    // The 40 spaces are intermediate bytes. Too many of them discard the sequence through its
    // final q, and the next CSI is read normally.
    auto events = parseWhole("\x1b[" + std::string(40, ' ') + "q" + "\x1b[1m");
    EXPECT_EQ(events, (std::vector<std::string>{"csi:[1]m"}));
}

TEST(EscapeSequenceParser, RegisteredOscHandlerTakesPrecedence) {
    EscapeSequenceParser parser;
    Recorder rec;
    rec.attach(parser);
    std::string got;
    // An entry for a number replaces the fallback for it: OSC 7 must not show up in the recorder,
    // while OSC 9, which has no entry, must.
    parser.oscHandlers[7] = [&](ByteSlice d) { got = Recorder::text(d); };
    feed(parser, "\x1b]7;file:///tmp\x07\x1b]9;x\x07");
    EXPECT_EQ(got, "file:///tmp");
    EXPECT_EQ(rec.events, (std::vector<std::string>{"osc:9;x"}));
}

TEST(EscapeSequenceParser, DcsHandlerSeesOneHookDataAndOneUnhookAcrossSplits) {
    const std::string stream = "\x1bP0;1q#0;2;0;0;0~~~-\x1b\\";
    std::vector<std::string> whole;
    {
        DcsParser p;
        feed(p, stream);
        whole = p.log;
    }
    ASSERT_EQ(whole.front(), "hook:[0,1]q");
    ASSERT_EQ(whole.back(), "unhook");
    // Cuts between every pair of bytes, including inside the parameters and inside the closing ESC
    // \. Both pieces are never empty.
    for (size_t split = 1; split < stream.size(); ++split) {
        DcsParser p;
        feed(p, stream.substr(0, split));
        feed(p, stream.substr(split));
        std::string data;
        int hooks = 0, unhooks = 0;
        for (const auto& e : p.log) {
            hooks += e.starts_with("hook:");
            unhooks += e == "unhook";
            // How the data is divided among put calls depends on the cut, so only its joined text
            // is compared. The hook and unhook counts must not vary.
            if (e.starts_with("put:")) data += e.substr(4);
        }
        EXPECT_EQ(hooks, 1) << split;
        EXPECT_EQ(unhooks, 1) << split;
        EXPECT_EQ(data, "#0;2;0;0;0~~~-") << split;
    }
}

// SUB and EM break off a DCS string. The handler must be let go without unhook, which marks data
// that came to its proper end. The second string gets no handler of its own, so "secret" in the
// log could only come through the old one.
TEST(EscapeSequenceParser, AbandonedDcsHandlerIsNotFedByLaterStrings) {
    for (std::string cancel : {"\x1a", "\x19"}) {
        DcsParser p;
        feed(p, "\x1bPq#0~~" + cancel);
        EXPECT_EQ(p.activeDcsHandler, nullptr);
        feed(p, "\x1bP+qsecret\x1b\\");
        for (const auto& e : p.log) EXPECT_EQ(e.find("secret"), std::string::npos) << e;
        EXPECT_EQ(std::count(p.log.begin(), p.log.end(), "unhook"), 0);
    }
}

TEST(EscapeSequenceParser, OverlongDcsDataDropsTheHandlerWithoutUnhook) {
    DcsParser p;
    feed(p, "\x1bPq");
    std::string chunk(1 << 20, '~');
    // The <= matters: if the limit is a multiple of the 1 MiB chunk, < would send exactly the
    // limit. With a limit of 2 MiB this loop would send 3 MiB.
    for (size_t sent = 0; sent <= EscapeSequenceParser::maximumImagePayload; sent += chunk.size())
        feed(p, chunk);
    feed(p, "\x1b\\");
    EXPECT_EQ(std::count(p.log.begin(), p.log.end(), "unhook"), 0);
    EXPECT_EQ(p.activeDcsHandler, nullptr);
}

TEST(EscapeSequenceParser, ErrorHandlerAbortDropsTheRestOfTheCall) {
    EscapeSequenceParser parser;
    Recorder rec;
    rec.attach(parser);
    // Set after attach, so it replaces the recorder's error callback.
    parser.errorHandler = [](ParsingState s) {
        s.abort = true;
        return s;
    };
    feed(parser, "\x1b[1");
    // EM is the error here. The abort drops "xyz" and also the 2 read before it in this call,
    // leaving the parser as the previous call ended: in csiParam with 1 collected. The later "m"
    // therefore gives [1] and not [12].
    feed(parser, "2\x19xyz");
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(parser.currentState, ParserState::csiParam);
    feed(parser, "m");
    EXPECT_EQ(rec.events, (std::vector<std::string>{"csi:[1]m"}));
}

// Digits only: an empty text, a sign or a blank gives no value. A number too large gives no value
// either, unlike a CSI parameter, which is held at its maximum. Leading zeros do not mean octal,
// so 0042 is 42.
TEST(EscapeSequenceParser, ParseDecimal) {
    auto parse = [](std::string s) {
        return EscapeSequenceParser::parseDecimal(
            {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    };
    EXPECT_EQ(parse("0"), 0);
    EXPECT_EQ(parse("0042"), 42);
    EXPECT_EQ(parse(""), std::nullopt);
    EXPECT_EQ(parse("-1"), std::nullopt);
    EXPECT_EQ(parse(" 1"), std::nullopt);
    EXPECT_EQ(parse("99999999999"), std::nullopt);
}

TEST(TransitionTable, SharesOneColumnForHighBytes) {
    const auto& t = sharedVt500Table();
    EXPECT_EQ(t.table.size(), 4095u);
    // The action sits above the low four bits of an entry, hence the shift.
    auto action = [&](ParserState s, uint8_t b) { return static_cast<ParserAction>(t.entry(s, b) >> 4); };
    // The same kind of byte means different things by state: a high byte is data in an OSC but an
    // error after ESC, and CAN is data in DCS passthrough but is executed in csiEntry.
    EXPECT_EQ(action(ParserState::oscString, 0xFF), ParserAction::oscPut);
    EXPECT_EQ(action(ParserState::escape, 0xC3), ParserAction::error);
    EXPECT_EQ(action(ParserState::dcsPassthrough, 0x18), ParserAction::dcsPut);
    EXPECT_EQ(action(ParserState::csiEntry, 0x18), ParserAction::execute);
}

namespace {

// Records what the parser emits to its handler, runs joined as one text.
class RecordingHandler : public Tessaly::SequenceHandler {
public:
    std::vector<std::string> events;
    // Printed text not yet written as an event. Holding it back makes the result independent of
    // how the parser cuts its runs.
    std::string text;

    void print(Tessaly::ByteSlice run) override { text.append(run.begin(), run.end()); }
    void execute(uint8_t code) override { flush("exec:" + std::to_string(code)); }
    // Private markers and intermediates arrive in one slice and are written before the bracket:
    // ESC [ ? 2026 $ p becomes "csi:?$[2026]p".
    void csiDispatch(uint8_t final, std::span<const int32_t> params, Tessaly::ByteSlice separators,
                     Tessaly::ByteSlice intermediates) override {
        std::string e = "csi:" + std::string(intermediates.begin(), intermediates.end()) + "[";
        for (size_t i = 0; i < params.size(); ++i) e += (i ? "," : "") + std::to_string(params[i]);
        e += "]" + std::string(separators.begin(), separators.end()) + static_cast<char>(final);
        flush(e);
    }
    void escDispatch(Tessaly::ByteSlice intermediates, uint8_t final) override {
        flush("esc:" + std::string(intermediates.begin(), intermediates.end()) + static_cast<char>(final));
    }
    void oscDispatch(int number, Tessaly::ByteSlice data) override {
        flush("osc:" + std::to_string(number) + ";" + std::string(data.begin(), data.end()));
    }
    // Declines every DCS string, so only its final byte is recorded and its data leaves no event.
    std::shared_ptr<Tessaly::DcsHandler> dcsHook(Tessaly::ByteSlice, uint8_t final, std::span<const int32_t>) override {
        flush(std::string("dcs:") + static_cast<char>(final));
        return nullptr;
    }
    void apcDispatch(uint8_t command, Tessaly::ByteSlice content) override {
        flush(std::string("apc:") + static_cast<char>(command) + std::string(content.begin(), content.end()));
    }
    // Call it after the last parse, or text at the end of the stream is missing. Calling it again
    // adds nothing, as the held text is then empty.
    std::vector<std::string> all() {
        flush("");
        return events;
    }

private:
    // Held text is written before the new event, which keeps stream order. An empty argument
    // writes only the text.
    void flush(const std::string& next) {
        if (!text.empty()) events.push_back("print:" + text);
        text.clear();
        if (!next.empty()) events.push_back(next);
    }
};

}  // namespace

TEST(EscapeSequenceParser, EmitsToItsHandlerTheSameForEverySplit) {
    const std::string stream = "ab\x1b[1;38:5:2mc\r\n\x1b]2;t\xc3\xa9\x07\x1b(B\x1bPq#0~\x1b\\\x1b_Gi=1\x1b\\\x1b[?25l\xe2\x82\xac";
    const std::vector<std::string> expected = {
        "print:ab", "csi:[1,38,5,2];::m", "print:c", "exec:13", "exec:10", "osc:2;t\xc3\xa9",
        "esc:(B", "dcs:q", "esc:\\", "apc:Gi=1", "esc:\\", "csi:?[25]l", "print:\xe2\x82\xac"};
    {
        EscapeSequenceParser p;
        RecordingHandler h;
        p.handler = &h;
        p.parse({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()});
        EXPECT_EQ(h.all(), expected);
    }
    for (size_t split = 1; split < stream.size(); ++split) {
        EscapeSequenceParser p;
        RecordingHandler h;
        p.handler = &h;
        p.parse({reinterpret_cast<const uint8_t*>(stream.data()), split});
        p.parse({reinterpret_cast<const uint8_t*>(stream.data()) + split, stream.size() - split});
        EXPECT_EQ(h.all(), expected) << split;
    }
}

TEST(EscapeSequenceParser, CsiFormsGiveTheSameCallsWholeAndSplitAtEveryByte) {
    // Whole in one feed these take the short path for CSI; split, the
    // table. Both must agree, also on what is invalid and ignored.
    struct Case {
        std::string input;
        std::vector<std::string> events;
    } cases[] = {
        {"\x1b[5;12H", {"csi:[5,12];H"}},
        {"\x1b[2 q", {"csi: [2]q"}},
        {"\x1b[?2026$p", {"csi:?$[2026]p"}},
        {"\x1b[>4;1m", {"csi:>[4,1];m"}},
        {"\x1b[?1:2h", {"csi:?[1,2]:h"}},
        {"\x1b[1 $q", {"csi: $[1]q"}},
        {"\x1b[99999;1H", {"csi:[65535,1];H"}},
        {"\x1b[1\x0a" "2H", {"exec:10", "csi:[12]H"}},
        {"\x1b[1\x7fm", {"csi:[1]m"}},
        {"\x1b[2 3qX", {"print:X"}},   // a digit after an intermediate
        {"\x1b[1?hX", {"print:X"}},    // a private marker after a digit
        {"\x1b[:1mX", {"print:X"}},    // ':' right after CSI
        {"\x1b[1\xc3\xa9mX", {"print:\xa9mX"}},  // a high byte ends the sequence
        // One right after another, an invalid one among them.
        {"\x1b[2A\x1b[:1m\x1b[?25l\x1b[3C\x1b[1\x0aH", {"csi:[2]A", "csi:?[25]l", "csi:[3]C", "exec:10", "csi:[1]H"}},
    };
    for (const auto& c : cases) {
        // The surrounding letters show that text just before and just after the sequence survives.
        const std::string stream = "a" + c.input + "b";
        std::vector<std::string> events = {"print:a"};
        events.insert(events.end(), c.events.begin(), c.events.end());
        events.push_back("print:b");
        // A dropped sequence makes no call, so the handler never breaks its text there. For ESC [
        // 2 space 3 q X the pieces a, X and b must be expected as the single "print:aXb".
        const std::vector<std::string> expected = joinPrints(events);
        // Split 0 feeds an empty slice and then everything at once, which is the whole-stream
        // case.
        for (size_t split = 0; split < stream.size(); ++split) {
            EscapeSequenceParser p;
            RecordingHandler h;
            p.handler = &h;
            p.parse({reinterpret_cast<const uint8_t*>(stream.data()), split});
            p.parse({reinterpret_cast<const uint8_t*>(stream.data()) + split, stream.size() - split});
            EXPECT_EQ(h.all(), expected) << c.input << " split at " << split;
        }
    }
}

TEST(EscapeSequenceParser, PlainCsiWithATableEntryGoesStraightToIt) {
    // Entries for H and m only: a whole plain sequence of those finals
    // reaches its entry with parameters and separators; marked forms, other
    // finals and a sequence split across feeds reach csiDispatch.
    struct TableHandler : RecordingHandler {
        // Table entries get only the base handler, so the cast is valid just because this table is
        // used by no other type. Events are pushed past flush, so held text would come out late;
        // the stream below prints none.
        static void record(SequenceHandler& h, const int32_t* pars, const uint8_t* seps, size_t count, char final) {
            auto& self = static_cast<TableHandler&>(h);
            std::string e = "plain:[";
            for (size_t i = 0; i < count; ++i) e += (i ? "," : "") + std::to_string(pars[i]);
            // There is one separator fewer than parameters. Count must be at least 1, or count - 1
            // wraps around; a bare ESC [ m meets this by arriving as the single parameter 0.
            self.events.push_back(e + "]" + std::string(seps, seps + count - 1) + final);
        }
        // The empty braces leave all other finals without an entry, and those go to csiDispatch.
        PlainCsiTable table{};
        TableHandler() {
            // The index is the final byte less 0x40, so H (0x48) is slot 8 and m (0x6d) is slot
            // 45.
            table['H' - 0x40] = [](SequenceHandler& h, const int32_t* p, const uint8_t* s, size_t n) { record(h, p, s, n, 'H'); };
            table['m' - 0x40] = [](SequenceHandler& h, const int32_t* p, const uint8_t* s, size_t n) { record(h, p, s, n, 'm'); };
            // Points into this same object, so a copy of the handler would still use the
            // original's table.
            plainCsi = &table;
        }
    };
    const std::string whole = "\x1b[5;12H\x1b[1;38:5:2m\x1b[?25l\x1b[>4;1m\x1b[2J\x1b[m";
    EscapeSequenceParser p;
    TableHandler h;
    p.handler = &h;
    p.parse({reinterpret_cast<const uint8_t*>(whole.data()), whole.size()});
    // H has an entry, but the sequence is cut after "7;", so it must reach csiDispatch with the 7
    // kept from the first call.
    const std::string split = "\x1b[7;";
    p.parse({reinterpret_cast<const uint8_t*>(split.data()), split.size()});
    p.parse({reinterpret_cast<const uint8_t*>("3H"), 2});
    EXPECT_EQ(h.all(), (std::vector<std::string>{"plain:[5,12];H", "plain:[1,38,5,2];::m", "csi:?[25]l",
                                                 "csi:>[4,1];m", "csi:[2]J", "plain:[0]m", "csi:[7,3];H"}));
}

TEST(EscapeSequenceParser, RandomStreamsGiveTheSameCallsWholeAndByteByByte) {
    // Fed a byte at a time nothing is ever whole, so the table reads it all.
    // EM inside a run reaches the print side only when the run is not cut
    // there (which drops it): it is left out of what is compared.
    auto withoutEm = [](std::vector<std::string> events) {
        for (auto& e : events)
            if (e.starts_with("print:")) std::erase(e, '\x19');
        std::erase(events, std::string("print:"));
        return events;
    };
    static const std::string alphabet[] = {"\x1b", "[", "0", "7", "9", ";", ":", "?", ">", " ", "$", "H", "m",
                                           "q", "@", "~", "\x7f", "\n", "\x18", "\x19", "\xc3", "\xa9", "x"};
    std::mt19937 rng(11);
    for (int round = 0; round < 500; ++round) {
        std::string stream;
        // Each entry is one byte, so a stream is 40 bytes, drawn mostly from the characters that
        // build, break or cancel a CSI.
        for (int i = 0; i < 40; ++i) stream += alphabet[rng() % std::size(alphabet)];
        EscapeSequenceParser whole, split;
        RecordingHandler wholeEvents, splitEvents;
        whole.handler = &wholeEvents;
        split.handler = &splitEvents;
        whole.parse({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()});
        for (size_t i = 0; i < stream.size(); ++i) split.parse({reinterpret_cast<const uint8_t*>(stream.data()) + i, 1});
        // Stops at the first differing round and prints its number; the fixed seed brings the same
        // stream back on the next run.
        ASSERT_EQ(withoutEm(wholeEvents.all()), withoutEm(splitEvents.all())) << round;
    }
}

// The parser as a library of its own: linked without the terminal, it cuts
// bytes into what a handler of ours receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tessaly/parser/EscapeSequenceParser.h"

using namespace Tessaly;

namespace {

// Turns each callback into one line of text, so a whole run compares as a list in order. Slices
// are copied into strings at once, so the log does not depend on how long the parser's bytes live.
struct Recorder : SequenceHandler {
    std::vector<std::string> events;
    void print(ByteSlice run) override { events.push_back("print:" + std::string(run.begin(), run.end())); }
    void execute(uint8_t code) override { events.push_back("execute:" + std::to_string(code)); }
    void csiDispatch(uint8_t final, std::span<const int32_t> parameters, ByteSlice, ByteSlice intermediates) override {
        std::string e = "csi:" + std::string(intermediates.begin(), intermediates.end()) + std::string(1, char(final));
        // Parameters follow the final byte, each after a space: ESC [ 1 ; 2 H becomes "csi:H 1 2".
        for (int32_t p : parameters) e += " " + std::to_string(p);
        events.push_back(e);
    }
    void escDispatch(ByteSlice, uint8_t final) override { events.push_back("esc:" + std::string(1, char(final))); }
    void oscDispatch(int number, ByteSlice data) override {
        events.push_back("osc:" + std::to_string(number) + ":" + std::string(data.begin(), data.end()));
    }
    std::shared_ptr<DcsHandler> dcsHook(ByteSlice, uint8_t, std::span<const int32_t>) override { return nullptr; }
    void apcDispatch(uint8_t command, ByteSlice) override { events.push_back("apc:" + std::string(1, char(command))); }
};

void feed(EscapeSequenceParser& parser, std::string_view bytes) {
    parser.parse({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace

TEST(ParserAlone, EmitsRunsControlsAndSequencesSplitAcrossFeeds) {
    Recorder recorder;
    EscapeSequenceParser parser;
    // The parser holds a plain pointer, so the recorder is declared first and outlives it.
    parser.handler = &recorder;
    // The feed ends inside a sequence. The "1;" has to be kept until "2H" arrives, and nothing may
    // be reported for it in between.
    feed(parser, "ab\r\x1b[1;");
    feed(parser, "2H\x1b]0;ti");
    // BEL ends the title, whose halves arrive as one string. The literal is split because a hex
    // escape takes in every hex digit after it, and the 7 would become part of \x1b.
    feed(parser, "tle\x07\x1b" "7");
    const std::vector<std::string> expected{"print:ab", "execute:13", "csi:H 1 2", "osc:0:title", "esc:7"};
    EXPECT_EQ(recorder.events, expected);
}

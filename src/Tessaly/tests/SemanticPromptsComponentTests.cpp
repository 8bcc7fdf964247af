// The prompt component on its own: option fields and the scanner that finds
// submissions in what the user types, fed in pieces as keystrokes arrive.
#include <gtest/gtest.h>

#include "Tessaly/SemanticPrompts.h"
#include "TerminalHarness.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

using Mode = SemanticPromptClickMode;
using Cursor = SemanticPromptCursorClickMode;
using Kind = SemanticPromptKind;

// Parsing starts from the defaults, an initial prompt with no click modes and no special key, and
// lets a later field overwrite an earlier one, so "click_events=0" takes back the mode set just
// before it. One bad value under a known key voids the whole list: "k=r", "cl=q", "k=s" gives
// nullopt, not secondary.
TEST(SemanticPromptsComponent, OptionFields) {
    struct Case {
        std::vector<std::string> fields;
        std::optional<SemanticPromptOptions> expected;
    };
    const auto opts = [](Kind kind, std::optional<Mode> events, std::optional<Mode> cl, bool special = false) {
        return SemanticPromptOptions{kind, events, cl, special};
    };
    const Case cases[] = {
        {{}, opts(Kind::initial, {}, {})},
        {{"k=i"}, opts(Kind::initial, {}, {})},
        {{"k=r"}, opts(Kind::right, {}, {})},
        {{"k=c"}, opts(Kind::continuation, {}, {})},
        {{"k=s"}, opts(Kind::secondary, {}, {})},
        {{"cl=line"}, opts(Kind::initial, {}, Mode::cursorKeys(Cursor::line))},
        {{"cl=m"}, opts(Kind::initial, {}, Mode::cursorKeys(Cursor::multiple))},
        {{"cl=v"}, opts(Kind::initial, {}, Mode::cursorKeys(Cursor::conservativeVertical))},
        {{"cl=w"}, opts(Kind::initial, {}, Mode::cursorKeys(Cursor::smartVertical))},
        {{"click_events=1"}, opts(Kind::initial, Mode::clickEventsAbsolute(), {})},
        {{"click_events=2"}, opts(Kind::initial, Mode::clickEventsRelative(), {})},
        {{"click_events=2", "click_events=0"}, opts(Kind::initial, {}, {})},
        {{"special_key=1"}, opts(Kind::initial, {}, {}, true)},
        {{"special_key=1", "special_key=0"}, opts(Kind::initial, {}, {})},
        {{"k=r", "k=s"}, opts(Kind::secondary, {}, {})},
        // Unknown keys, fields without "=" and a value holding "=" are no errors.
        {{"aid=7", "junk", "", "x=a=b", "k=c"}, opts(Kind::continuation, {}, {})},
        {{"k=i=x"}, std::nullopt},
        {{"k="}, std::nullopt},
        {{"k=I"}, std::nullopt},
        {{"cl=lines"}, std::nullopt},
        {{"click_events=3"}, std::nullopt},
        {{"special_key=yes"}, std::nullopt},
        {{"k=r", "cl=q", "k=s"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& f : c.fields) label += f + ";";
        EXPECT_EQ(SemanticPrompts::parseSemanticPromptOptions(c.fields), c.expected) << label;
    }
}

// The terminal must stay declared ahead of the prompts: members are built in declaration order,
// and the prompts are constructed from the terminal.
struct Scanner {
    Terminal terminal{nullptr, sized(20, 6)};
    SemanticPrompts prompts{terminal};
    bool scan(std::string_view s) {
        return prompts.scanUserInputForSubmission({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    }
    // Whether any of the pieces, fed one call each, reports a submission.
    bool scanPieces(std::initializer_list<std::string_view> pieces) {
        bool any = false;
        // The call stands left of || on purpose. With "any" first, a submission in an early piece
        // would skip the later ones, and the state checked afterwards would not be that of the
        // whole input.
        for (auto p : pieces) any = scan(p) || any;
        return any;
    }
};

// Enter arrives here as a key report, CSI 13 u, or as the keypad's ESC O M. In the report,
// sub-fields follow a colon: "13;1:1" is a press and submits, "13;1:3" is a release and does not.
// The key number is compared whole, so 130 is no match for 13.
TEST(SemanticPromptsComponent, SubmissionsSplitAcrossCalls) {
    struct Case {
        std::initializer_list<std::string_view> pieces;
        bool submits;
    };
    const Case cases[] = {
        {{"\x1b", "[", "1", "3", "u"}, true},
        {{"\x1b[13;", "1:1u"}, true},
        {{"\x1b[13;1:", "3u"}, false},
        {{"\x1b[13:13;5u"}, true},
        {{"\x1b[130u"}, false},
        {{"\x1b[", "A"}, false},
        {{"\x1b", "O", "M"}, true},
        {{"\x1bO", "A"}, false},
        {{"\x1b\x1b\x1bOM"}, true},
        // An escape inside a sequence starts a new one.
        {{"\x1b[1", "\x1b[13u"}, true},
        {{"\x1b[1\x1bOM"}, true},
        // Any other byte abandons it: the "u" that follows is plain text.
        {{"\x1b[13\x07", "u"}, false},
        {{"\x1b", "x13u"}, false},
    };
    for (const auto& c : cases) {
        Scanner s;
        std::string label;
        for (auto p : c.pieces) label += std::string(p) + "|";
        EXPECT_EQ(s.scanPieces(c.pieces), c.submits) << label;
        // Whether or not a case submits, its last byte has ended or abandoned the sequence, so
        // nothing may linger to swallow the next keystroke.
        EXPECT_EQ(s.prompts.semanticScanState, SemanticPrompts::SemanticScanState::ground) << label;
    }

    Scanner s;
    EXPECT_FALSE(s.scan("\x1b[13"));
    EXPECT_EQ(s.prompts.semanticScanState, SemanticPrompts::SemanticScanState::csi);
    EXPECT_TRUE(s.scan("\r")) << "a carriage return ends the sequence and submits";
    EXPECT_EQ(s.prompts.semanticScanState, SemanticPrompts::SemanticScanState::ground);
    // The 13 read before the carriage return must be forgotten by now, or this "u" would complete
    // it and report a second submission.
    EXPECT_FALSE(s.scan("u"));
}

// Line ends between the markers 200~ and 201~ are pasted text and submit nothing. The paste flag
// has to outlive the call that set it, since the markers and the text come in separate pieces.
TEST(SemanticPromptsComponent, PastesSpanningCalls) {
    Scanner s;
    EXPECT_FALSE(s.scanPieces({"\x1b[20", "0~", "one\n", "two\r"}));
    EXPECT_TRUE(s.prompts.semanticScanInPaste);
    EXPECT_FALSE(s.scanPieces({"\x1b[201", "~"}));
    EXPECT_FALSE(s.prompts.semanticScanInPaste);
    EXPECT_TRUE(s.scan("\r"));

    // Resetting the scanner drops a half-read sequence but not the paste.
    EXPECT_FALSE(s.scan("\x1b[200~\x1b[20"));
    // If the "20" survived this call, the "1~" fed next would complete the end marker and the line
    // feed behind it would submit.
    s.prompts.resetUserInputScanner();
    EXPECT_TRUE(s.prompts.semanticScanParams.empty());
    EXPECT_EQ(s.prompts.semanticScanState, SemanticPrompts::SemanticScanState::ground);
    EXPECT_TRUE(s.prompts.semanticScanInPaste);
    EXPECT_FALSE(s.scan("1~\n")) << "the end marker was cut off, so the paste goes on";
    EXPECT_FALSE(s.scan("\x1b[201~"));
    EXPECT_TRUE(s.scan("\n"));
}

TEST(SemanticPromptsComponent, ParametersAreCapped) {
    Scanner s;
    // Bytes past the 32nd are dropped; here that loses the release marker.
    EXPECT_FALSE(s.scan("\x1b[13;" + std::string(27, '1') + ":3u")) << "32 bytes, all kept";
    // Counting the parameter bytes: 3 for "13;", 27 ones and 2 for ":3" make 32 above. With 29
    // ones the cap is reached before ":3", so the report reads as a press and submits.
    EXPECT_TRUE(s.scan("\x1b[13;" + std::string(29, '1') + ":3u"));
    EXPECT_FALSE(s.scan("\x1b[" + std::string(40, ';')));
    EXPECT_EQ(s.prompts.semanticScanParams.size(), 32u);
    // The overlong sequence is still open, and this byte ends it. Its key field is empty, not 13,
    // so there is no submission.
    EXPECT_FALSE(s.scan("u"));
}

}  // namespace

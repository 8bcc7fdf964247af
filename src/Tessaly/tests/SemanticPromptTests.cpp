// OSC 133 prompts: options, marks, zones, groups, typed submissions and clicks.
#include <gtest/gtest.h>

#include "Tessaly/SemanticPrompts.h"
#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

struct Fixture : BasicFixture<RecordingDelegate> {
    explicit Fixture(TerminalOptions o = sized(20, 6)) : BasicFixture(std::move(o)) {}
    Buffer& buf() { return t.buffer(); }
    // Runs one action and returns the bytes it sent to the host. Clearing first keeps output from
    // earlier clicks out of the comparison; the action's own result is passed out through the
    // pointer when one is given.
    std::string sentFor(std::function<bool()> action, bool* handled = nullptr) {
        host.sent.clear();
        const bool h = action();
        if (handled) *handled = h;
        return host.sent;
    }
};

using Mode = SemanticPromptClickMode;
using Cursor = SemanticPromptCursorClickMode;

TEST(SemanticPrompts, OptionsSelectTheKindAndClickMode) {
    // click_events=1 wins over cl in either order, while click_events=0 leaves the choice to cl.
    // Unknown options such as junk are skipped without spoiling the rest.
    const std::pair<const char*, std::optional<Mode>> cases[] = {
        {"A;click_events=1;cl=line", Mode::clickEventsAbsolute()},
        {"A;cl=v", Mode::cursorKeys(Cursor::conservativeVertical)},
        {"A;cl=m;click_events=1", Mode::clickEventsAbsolute()},
        {"A;click_events=0;cl=w", Mode::cursorKeys(Cursor::smartVertical)},
        {"A", Mode::none()},
        {"A;aid=5;junk;cl=m", Mode::cursorKeys(Cursor::multiple)},
    };
    for (const auto& [data, mode] : cases) {
        Fixture f;
        f.t.feed(std::string("\x1b]133;") + data + "\x07");
        EXPECT_EQ(f.buf().semanticClickMode, *mode) << data;
        EXPECT_EQ(f.buf().semanticInput, SemanticInputState::prompt) << data;
    }
    // A known option with a bad value rejects the whole sequence, as does a missing kind or a
    // letter after the A, so the state stays idle.
    for (const char* ignored : {"", ";k=i", "AB", "A;k=x", "A;special_key=2", "A;cl=q"}) {
        Fixture f;
        f.t.feed(std::string("\x1b]133;") + ignored + "\x07");
        EXPECT_EQ(f.buf().semanticInput, SemanticInputState::idle) << ignored;
    }
}

TEST(SemanticPrompts, PromptStartsOnAFreshLineAndRightPromptsMarkInPlace) {
    Fixture f;
    f.t.feed("\x1b]133;A\x07");
    EXPECT_EQ(f.cursor(), (std::pair<int64_t, int64_t>{0, 0}));
    // A right prompt is marked at column 5 without moving the cursor, so row 0 ends up with two
    // marks.
    f.t.feed("hello\x1b]133;A;k=r\x07");
    EXPECT_EQ(f.cursor(), (std::pair<int64_t, int64_t>{5, 0}));
    const auto marks = f.t.semanticPromptMarks(0);
    ASSERT_EQ(marks.size(), 2u);
    // An ordinary prompt needs column 0, and with hello on the row it moves to the next one. The
    // first prompt was already at column 0 and stayed there.
    f.t.feed("\x1b]133;A\x07");
    EXPECT_EQ(f.cursor(), (std::pair<int64_t, int64_t>{0, 1}));
    f.t.feed("\x1b[?1049h\x1b]133;B\x07");
    EXPECT_EQ(f.t.normalBuffer().semanticInput, SemanticInputState::submitted) << "screen switch";
    EXPECT_EQ(f.t.altBuffer().semanticInput, SemanticInputState::submitted) << "ignored on the alternate screen";
}

TEST(SemanticPrompts, CellsCarryTheirZone) {
    Fixture f;
    // The prompt takes columns 0 and 1 and the input starts at column 2; the C mark turns what
    // follows on row 1 into output.
    f.t.feed("\x1b]133;A\x07$ \x1b]133;B\x07ls\r\n\x1b]133;C\x07out");
    EXPECT_EQ(f.t.semanticContent({0, 0}), SemanticContent::prompt(SemanticPromptKind::initial));
    EXPECT_EQ(f.t.semanticContent({2, 0}), SemanticContent::input());
    EXPECT_EQ(f.t.semanticContent({0, 1}), SemanticContent::output());
    EXPECT_EQ(f.t.semanticContent({-1, 0}), std::nullopt);
    // Valid columns are 0 to 19 on this 20-column screen.
    EXPECT_EQ(f.t.semanticContent({20, 0}), std::nullopt);
    EXPECT_EQ(f.buf().semanticInput, SemanticInputState::submitted);
}

TEST(SemanticPrompts, TypedSubmissions) {
    auto scan = [](std::initializer_list<std::string_view> chunks, bool armed = true) {
        Fixture f;
        if (armed) f.t.feed("\x1b]133;A\x07\x1b]133;B\x07");
        bool any = false;
        // Each chunk overwrites the result, so the answer is that of the last chunk. This lets the
        // split sequence below show that its first half is remembered.
        for (auto c : chunks) any = f.t.scanUserInputForSubmission({reinterpret_cast<const uint8_t*>(c.data()), c.size()});
        return any;
    };
    EXPECT_TRUE(scan({"ls\r"}));
    EXPECT_FALSE(scan({"ls"}));
    // A line feed inside a bracketed paste is pasted text, not the Enter key.
    EXPECT_FALSE(scan({"\x1b[200~a\n\x1b[201~"}));
    EXPECT_TRUE(scan({"\x1b[13u"}));
    // Event type 3 is a key release; counting it would report the same Enter twice.
    EXPECT_FALSE(scan({"\x1b[13;1:3u"}));
    // The keypad's Enter in application mode.
    EXPECT_TRUE(scan({"\x1bOM"}));
    EXPECT_FALSE(scan({"\x1b[A"}));
    EXPECT_TRUE(scan({"\x1b[", "13u"}));

    Fixture f;
    f.t.feed("\x1b]133;A\x07\x1b]133;B\x07");
    // One call must both pass the bytes on unchanged and notice the submission.
    f.t.sendUserInput(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("x\r"), 2));
    EXPECT_EQ(f.host.sent, "x\r");
    EXPECT_EQ(f.buf().semanticInput, SemanticInputState::submitted);
}

TEST(SemanticPrompts, ClicksMoveAcrossWrappedAndContinuedInput) {
    Fixture f(sized(10, 6));
    // A prompt "$ " and input that wraps onto a second row.
    f.t.feed("\x1b]133;A;cl=m\x07$ \x1b]133;B\x07" "abcdefghijkl");
    // Eight letters fit after the prompt on row 0 and four wrap, so the cursor is 12 letters into
    // the input. Column 3 of row 0 is b, at offset 1, which takes 11 steps left. Nothing echoes
    // the keys, so the cursor stays here for all the clicks below.
    ASSERT_EQ(f.cursor(), (std::pair<int64_t, int64_t>{4, 1}));
    std::string left;
    for (int i = 0; i < 11; ++i) left += "\x1b[D";
    bool handled = false;
    EXPECT_EQ(f.sentFor([&] { return f.t.handleSemanticPromptClick({3, 0}, {}); }, &handled), left);
    EXPECT_TRUE(handled);
    EXPECT_EQ(f.sentFor([&] { return f.t.handleSemanticPromptClick({4, 1}, {}); }, &handled), "");
    EXPECT_FALSE(handled) << "a click at the cursor";
    EXPECT_EQ(f.sentFor([&] { return f.t.handleSemanticPromptClick({0, 0}, {}); }), left + "\x1b[D")
        << "a click on the prompt goes to the first input cell";
    // Application cursor keys change the arrow from CSI to SS3 form, and the replies must follow.
    // Column 3 is one step left of the cursor.
    f.t.feed("\x1b[?1h");
    EXPECT_EQ(f.sentFor([&] { return f.t.handleSemanticPromptClick({3, 1}, {}); }), "\x1bOD");

    // Behaviour and modifiers.
    EXPECT_FALSE(f.t.handleSemanticPromptClick({3, 0}, SemanticPromptClickModifiers{SemanticPromptClickModifiers::shift}));
    // From here a plain click is refused, though it was accepted under the default behaviour.
    f.t.semanticPrompts().semanticPromptClickBehavior =
        SemanticPromptClickBehavior::requireModifier({SemanticPromptClickModifiers::command});
    EXPECT_FALSE(f.t.handleSemanticPromptClick({3, 0}, {}));
    EXPECT_TRUE(f.t.handleSemanticPromptClick({3, 0}, {SemanticPromptClickModifiers::command}));

    SemanticPromptPointerSnapshot snapshot{false, false, 1, true};
    EXPECT_TRUE(f.t.mightRouteSemanticPromptClick({SemanticPromptClickModifiers::command}, snapshot));
    // A double click is not routed, even with the required modifier held.
    snapshot.clickCount = 2;
    EXPECT_FALSE(f.t.mightRouteSemanticPromptClick({SemanticPromptClickModifiers::command}, snapshot));
}

TEST(SemanticPrompts, VerticalModeMovesBetweenLogicalLines) {
    Fixture f(sized(20, 6));
    // The k=c prompt marks the second row as a continuation, so both rows belong to the same input
    // and can be reached from each other.
    f.t.feed("\x1b]133;A;cl=v\x07$ \x1b]133;B\x07" "first\r\n\x1b]133;A;k=c\x07> \x1b]133;B\x07" "second");
    // Cursor at the end of "second" (offset 6 in its line); click on "r" of "first".
    std::string expected;
    for (int i = 0; i < 6; ++i) expected += "\x1b[D";
    // After six steps left the cursor is at the first input cell of its line. Up leads to the line
    // above, and two steps right pass f and i to reach r at column 4.
    expected += "\x1b[A\x1b[C\x1b[C";
    EXPECT_EQ(f.t.semanticContent({3, 0}), SemanticContent::input());
    EXPECT_EQ(f.cursor(), (std::pair<int64_t, int64_t>{8, 1}));
    EXPECT_EQ(f.sentFor([&] { return f.t.handleSemanticPromptClick({4, 0}, {}); }), expected);
}

TEST(SemanticPrompts, ClickEventsAndTheAlternateScreen) {
    Fixture f;
    f.t.feed("\x1b]133;A;click_events=1\x07$ \x1b]133;B\x07" "abc");
    // The report is an SGR mouse press counted from one, so cell 0, 0 becomes 1;1.
    EXPECT_EQ(f.sentFor([&] { return f.t.handleSemanticPromptClick({0, 0}, {}); }), "\x1b[<0;1;1M");
    f.t.feed("\x1b]133;A;click_events=2\x07$ \x1b]133;B\x07x");
    // The row is now relative: row 1, where this prompt starts, is sent as 0, while column 3 is
    // still counted from one and becomes 4.
    EXPECT_EQ(f.sentFor([&] { return f.t.handleSemanticPromptClick({3, 1}, {}); }), "\x1b[<0;4;0M");
    f.t.feed("\x1b[?1049h");
    EXPECT_FALSE(f.t.handleSemanticPromptClick({3, 1}, {}));
}

TEST(SemanticPrompts, LinesAreFoundAgainAfterScrollingUnlessRecycled) {
    // Three rows and two of scroll-back make room for five lines. The first feed uses four, so the
    // prompt line survives; the second would need seven, so it is recycled.
    Fixture f(sized(10, 3, 2));
    f.t.feed("\x1b]133;A\x07$ x");
    BufferLine* line = f.t.bufferLine(0);
    ASSERT_NE(line, nullptr);
    // The line object outlives its text when the ring reuses it, so the pointer alone cannot tell
    // old from new; the generation can.
    const uint64_t generation = line->recycleGeneration();
    f.t.feed("\r\n1\r\n2\r\n");
    EXPECT_EQ(f.t.semanticRow(*line, generation), 0);
    f.t.feed("3\r\n4\r\n5\r\n6");
    EXPECT_EQ(f.t.semanticRow(*line, generation), std::nullopt) << "the ring reused the line";
    EXPECT_EQ(f.t.bufferLine(-1), nullptr);
}

TEST(SemanticPrompts, ResetsForgetPromptState) {
    Fixture f;
    // The sequence at the end is a soft reset. It must clear the state, the click mode and the
    // marks, or later clicks would act on a forgotten prompt.
    f.t.feed("\x1b]133;A;cl=m\x07$ \x1b]133;B\x07x\x1b[!p");
    EXPECT_EQ(f.buf().semanticInput, SemanticInputState::idle);
    EXPECT_EQ(f.buf().semanticClickMode, Mode::none());
    EXPECT_TRUE(f.t.semanticPromptMarks(0).empty());
}

}  // namespace

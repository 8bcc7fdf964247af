// Modes, mode requests, resets, device reports and mouse reports: the exact
// bytes a program reads back.
#include <gtest/gtest.h>

#include "TerminalFixture.h"
#include <fmt/format.h>

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

// These overrides write into the same event list as the base recorder, so one ordered list holds
// size, cursor, mouse, colour and buffer events. Tests can then check order with front() and
// back() as well as counts. The size entry carries only the columns.
class NotingHost : public RecordingDelegate {
public:
    void sizeChanged(Terminal& t) override { events.push_back("size:" + std::to_string(t.cols())); }
    void showCursor(Terminal&) override { events.push_back("show"); }
    void hideCursor(Terminal&) override { events.push_back("hide"); }
    void mouseModeChanged(Terminal&) override { events.push_back("mouse"); }
};

struct Fixture : BasicFixture<NotingHost> {
    explicit Fixture(TerminalOptions o = sized(20, 10), std::shared_ptr<TerminalContext> context = nullptr)
        : BasicFixture(std::move(o), std::move(context)) {
        // Drops whatever was recorded while the terminal was being built, so a test sees only the
        // events its own input caused.
        host.events.clear();
    }
};

// The setup is fed first and its output is not compared; the reply must match the request's output
// byte for byte, and an empty reply means the request goes unanswered.
struct ReplyCase {
    const char* setup;
    const char* request;
    const char* reply;
};

class Replies : public ::testing::TestWithParam<ReplyCase> {};

// Cases are named by index because their strings hold escape bytes, which googletest does not
// accept in a test name.
std::string caseIndex(const ::testing::TestParamInfo<ReplyCase>& info) { return "case" + std::to_string(info.index); }

TEST_P(Replies, AreExact) {
    Fixture f;
    f.t.feed(GetParam().setup);
    EXPECT_EQ(f.reply(GetParam().request), GetParam().reply) << GetParam().setup << " / " << GetParam().request;
}

// With the top margin at 6 and origin mode on, the home position reads back as 1;1. In the left
// margin case the cursor is at column 6 and the margin at 4: the DEC form says 6, the plain form 6
// - 4 + 1 = 3. Requests such as CSI 7 n add nothing to the reply. The last case switches to 8-bit
// introducers; its literals are split because a hex escape would otherwise swallow the digit that
// follows.
INSTANTIATE_TEST_SUITE_P(
    DeviceStatus, Replies,
    ::testing::Values(
        ReplyCase{"", "\x1b[5n", "\x1b[0n"},
        ReplyCase{"\x1b[3;7H", "\x1b[6n", "\x1b[3;7R"},
        ReplyCase{"\x1b[6;9r\x1b[?6h\x1b[H", "\x1b[6n", "\x1b[1;1R"},
        ReplyCase{"\x1b[6;9r\x1b[?6h\x1b[H", "\x1b[?6n", "\x1b[?1;1;1R"},
        // Without left/right margin mode the DEC form ignores the left margin.
        ReplyCase{"\x1b[?69h\x1b[4;10s\x1b[?69l\x1b[?6h\x1b[1;6H", "\x1b[?6n\x1b[6n", "\x1b[?1;6;1R\x1b[1;3R"},
        ReplyCase{"", "\x1b[?15n\x1b[?25n\x1b[?26n", "\x1b[?10n\x1b[?21n\x1b[?27;1;0;0n"},
        ReplyCase{"", "\x1b[?55n\x1b[?56n\x1b[?62n", "\x1b[?53n\x1b[?57;1n\x1b[0*{"},
        ReplyCase{"", "\x1b[?63;7n\x1b[?63n", "\x1bP7!~0000\x1b\\\x1bP0!~0000\x1b\\"},
        ReplyCase{"", "\x1b[?75n\x1b[?85n\x1b[7n\x1b[?7n\x1b[>6n", "\x1b[?70n\x1b[?83n"},
        ReplyCase{"\x1b[62;2\"p", "\x1b[5n\x1b[?63;7n", "\x9b" "0n\x90" "7!~0000\x9c"}),
    caseIndex);

// A parameter of 0 counts as none. With a parameter of 1, or with the = prefix, the request gets
// no answer.
INSTANTIATE_TEST_SUITE_P(
    DeviceAttributes, Replies,
    ::testing::Values(ReplyCase{"", "\x1b[c", "\x1b[?65;4;1;2;6;21;22;17;28c"},
                      ReplyCase{"", "\x1b[0c\x1b[>c\x1b[>0c", "\x1b[?65;4;1;2;6;21;22;17;28c\x1b[>65;20;1c\x1b[>65;20;1c"},
                      ReplyCase{"", "\x1b[>1c\x1b[1c\x1b[=c", ""}),
    caseIndex);

// The number after the mode is 1 for set, 2 for reset, 4 for permanently reset and 0 for not
// recognised. The alternate screen is reported through mode 47 even when 1049 switched to it,
// while 1049 and 1047 themselves answer 0. Mouse tracking modes share one state: 1003 replaces
// 1000, and resetting 1000 also turns 1003 off.
INSTANTIATE_TEST_SUITE_P(
    ModeRequests, Replies,
    ::testing::Values(
        ReplyCase{"", "\x1b[?25$p", "\x1b[?25;1$y"},
        ReplyCase{"\x1b[?25l", "\x1b[?25$p", "\x1b[?25;2$y"},
        ReplyCase{"", "\x1b[20$p\x1b[4$p\x1b[1$p\x1b[21$p", "\x1b[20;2$y\x1b[4;2$y\x1b[1;4$y\x1b[21;0$y"},
        ReplyCase{"\x1b[20h\x1b[4h", "\x1b[20$p\x1b[4$p\x1b[8$p", "\x1b[20;1$y\x1b[4;1$y\x1b[8;1$y"},
        ReplyCase{"\x1b[?2501l", "\x1b[?2501$p", "\x1b[?2501;2$y"},
        ReplyCase{"", "\x1b[?2501$p\x1b[?1049$p\x1b[?1047$p", "\x1b[?2501;1$y\x1b[?1049;0$y\x1b[?1047;0$y"},
        ReplyCase{"\x1b[?1049h", "\x1b[?47$p", "\x1b[?47;1$y"},
        ReplyCase{"\x1b[?1003h\x1b[?1006h", "\x1b[?1003$p\x1b[?1000$p\x1b[?1006$p",
                  "\x1b[?1003;1$y\x1b[?1000;2$y\x1b[?1006;1$y"},
        ReplyCase{"\x1b[?1003h\x1b[?1000l", "\x1b[?1003$p", "\x1b[?1003;2$y"},
        ReplyCase{"", "\x1b[?10$p\x1b[?13$p\x1b[?2$p\x1b[?7$p", "\x1b[?10;4$y\x1b[?13;2$y\x1b[?2;1$y\x1b[?7;1$y"},
        // Reverse wraparound needs wraparound on.
        ReplyCase{"\x1b[?7l\x1b[?45h", "\x1b[?45$p", "\x1b[?45;2$y"},
        ReplyCase{"\x1b[?45h", "\x1b[?45$p", "\x1b[?45;1$y"},
        ReplyCase{"\x1b[?2004h\x1b[?1004h", "\x1b[?2004$p\x1b[?1004$p", "\x1b[?2004;1$y\x1b[?1004;1$y"}),
    caseIndex);

TEST(DeviceAttributes, PrimaryReplyFollowsTheTerminalName) {
    const std::pair<const char*, const char*> names[] = {
        {"xterm", "\x1b[?65;1;2;6;21;22;17;28c"}, {"screen-256color", "\x1b[?1;2c"},
        {"rxvt-unicode", "\x1b[?1;2c"}, {"linux", "\x1b[?6c"}, {"vt100", ""}};
    for (auto [name, expected] : names) {
        auto o = sized(20, 5);
        o.termName = name;
        // Takes the 4 out of the xterm reply, which otherwise reads 65;4;1;2 and so on. The
        // shorter replies do not list it.
        o.enableSixelReported = false;
        Fixture f(o);
        EXPECT_EQ(f.reply("\x1b[c"), expected) << name;
    }
}

// A leading v is dropped from the tag. Control characters and the word "unknown" count as no
// value, which leaves only the name and the colon. An overlong branch name is cut so that the
// whole string is 256 bytes and still ends in the colon.
TEST(Version, IdentityAndReply) {
    EXPECT_EQ(Terminal::xtVersionIdentity("v1.2", "main", "1.2"), "Tessaly 1.2-main+1.2:");
    EXPECT_EQ(Terminal::xtVersionIdentity("", "\x01\x02", "unknown"), "Tessaly:");
    EXPECT_EQ(Terminal::xtVersionIdentity(std::nullopt, std::nullopt, std::nullopt), "Tessaly:");
    const std::string longName(400, 'b');
    const std::string cut = Terminal::xtVersionIdentity("1", longName, std::nullopt);
    EXPECT_EQ(cut.size(), 256u);
    EXPECT_EQ(cut.back(), ':');

    Fixture f;
    f.t.feed("\x1b[62;2\"p");  // 8-bit introducers do not apply to the version
    const std::string r = f.reply("\x1b[>q");
    EXPECT_TRUE(r.starts_with("\x1bP>|Tessaly ")) << r;
    EXPECT_TRUE(r.ends_with(":\x1b\\")) << r;
    EXPECT_EQ(f.reply("\x1b[>0q"), r);
    // A non-zero parameter, or a missing > prefix, gets no version reply.
    EXPECT_EQ(f.reply("\x1b[>1q\x1b[q"), "");
}

// Mode 40 was never set, so mode 3 must neither resize, clear the text nor notify the host.
TEST(Modes, ColumnModeIsIgnoredWithoutPermission) {
    Fixture f;
    f.t.feed("abc\x1b[?3h\x1b[?3l");
    EXPECT_EQ(f.t.cols(), 20);
    EXPECT_EQ(rowText(f.t, 0), "abc");
    EXPECT_TRUE(f.host.events.empty());
}

TEST(Modes, ColumnModeResizesAndResetsWhenAllowed) {
    Fixture f;
    f.t.feed("\x1b[?40h\x1b[?25labc\x1b[?3h");
    EXPECT_EQ(f.t.cols(), 132);
    EXPECT_EQ(rowText(f.t, 0), "");
    EXPECT_TRUE(f.t.cursorHidden()) << "the reset keeps the cursor visibility";
    EXPECT_FALSE(f.t.terminalModes.allow80To132) << "the reset clears the permission";
    // When mode 3 is set the size event comes last, after those of the reset; when it is cleared,
    // the size event comes first.
    EXPECT_EQ(f.host.events.back(), "size:132");
    // The reset above cleared the permission, so it must be granted again or the next mode 3
    // sequence would be ignored.
    f.t.feed("\x1b[?40h");
    f.host.events.clear();
    f.t.feed("\x1b[?3l");
    EXPECT_EQ(f.t.cols(), 80);
    ASSERT_FALSE(f.host.events.empty());
    EXPECT_EQ(f.host.events.front(), "size:80") << "on reset the size is told before the reset";
}

TEST(Modes, BidiChangeAtAParagraphStartRestylesTheWholeParagraph) {
    Fixture f(sized(4, 4));
    f.t.feed("abcdefgh\r\n\x1b[2A");  // rows 0 and 1 form one paragraph; cursor at row 0
    f.t.feed("\x1b[?2500h");
    EXPECT_TRUE(f.t.buffer().lines()[0]->bidiState().boxMirroring);
    EXPECT_TRUE(f.t.buffer().lines()[1]->bidiState().boxMirroring);
    // Row 2 follows a hard line break, so it belongs to another paragraph and keeps its old state.
    EXPECT_FALSE(f.t.buffer().lines()[2]->bidiState().boxMirroring);
    f.t.feed("\x1b[2;1H\x1b[?2500l");  // a continuation row is no paragraph start
    EXPECT_TRUE(f.t.buffer().lines()[1]->bidiState().boxMirroring);
}

TEST(Modes, NotificationsHappenOncePerChange) {
    Fixture f;
    f.t.feed("\x1b[?5h\x1b[?5h");
    EXPECT_EQ(f.count("colorChanged:all"), 1);
    EXPECT_TRUE(f.t.terminalModes.reverseColors);
    f.t.feed("\x1b[?2026h\x1b[?2026h");
    EXPECT_EQ(f.count("sync:on"), 1);
    f.t.feed("\x1b[?2026l");
    EXPECT_EQ(f.count("sync:off"), 1);
    f.t.feed("\x1b[?25l\x1b[?25l\x1b[?25h");
    EXPECT_EQ(f.count("hide"), 1);
    EXPECT_EQ(f.count("show"), 1);
    f.t.feed("\x1b[?1000h\x1b[?1002h");
    // Going from no tracking to 1000 and then to 1002 is two real changes, so both are reported.
    EXPECT_EQ(f.count("mouse"), 2);
    EXPECT_EQ(f.t.mouseMode(), Terminal::MouseMode::buttonEventTracking);
    // Turning focus reporting on answers at once with a focus-in report, without waiting for the
    // focus to change.
    EXPECT_EQ(f.reply("\x1b[?1004h"), "\x1b[I");
}

TEST(Modes, AlternateScreenRoundTripRestoresTheCursorAndClearsTheAlternateScreen) {
    Fixture f;
    f.t.feed("\x1b[3;4Hmain\x1b[?1049h\x1b[Halt");
    EXPECT_TRUE(f.t.isCurrentBufferAlternate());
    EXPECT_EQ(rowText(f.t, 0), "alt");
    f.t.feed("\x1b[?1049l");
    EXPECT_FALSE(f.t.isCurrentBufferAlternate());
    EXPECT_EQ(rowText(f.t, 2), "   main");
    // The text began at column 3 (zero-based) and is four cells long, so the saved cursor is at
    // column 7. Writing "alt" on the other screen must not have moved it.
    EXPECT_EQ(f.t.getCursorLocation(), (std::pair<int64_t, int64_t>{7, 2}));
    f.t.feed("\x1b[?47h");
    EXPECT_EQ(rowText(f.t, 0), "");
}

TEST(Modes, SavedBidiModesComeBackAndSoftResetKeepsMarginMode) {
    Fixture f;
    // Two modes are saved in one sequence, but only 1243 is restored below. Mode 2500 is still
    // saved and unrestored when the soft reset comes.
    f.t.feed("\x1b[?1243h\x1b[?1243;2500s\x1b[?1243l");
    EXPECT_FALSE(f.t.terminalModes.bidiArrowKeySwap);
    f.t.feed("\x1b[?1243r");
    EXPECT_TRUE(f.t.terminalModes.bidiArrowKeySwap);

    f.t.feed("\x1b[?69h\x1b[?6h\x1b[4h\x1b[?7l\x1b[1;31m\x1b[3;5r\x1b[!p");
    EXPECT_TRUE(f.t.modes.marginMode);
    EXPECT_FALSE(f.t.modes.originMode);
    EXPECT_FALSE(f.t.modes.insertMode);
    EXPECT_TRUE(f.t.modes.wraparound);
    // The terminal and its buffer each hold a wraparound flag, and the reset has to bring back
    // both.
    EXPECT_TRUE(f.t.buffer().modes().wraparound);
    EXPECT_EQ(f.t.currentAttribute(), Attribute::defaultAttribute());
    EXPECT_EQ(f.t.buffer().scrollTop(), 0);
    EXPECT_EQ(f.t.buffer().scrollBottom(), 9);
    EXPECT_TRUE(f.t.terminalModes.savedBidiPrivateModes.empty());
}

TEST(Modes, BidiChangeAwayFromAParagraphStartChangesOnlyTheDefaults) {
    Fixture f;
    f.t.feed("hello");
    // The cursor stands after "hello", not at column 0, so the mode changes the defaults for later
    // lines and leaves this line's state as it was.
    const auto before = f.t.buffer().lines()[0]->bidiState();
    f.t.feed("\x1b[?2500h");
    EXPECT_TRUE(f.t.currentBidiState().boxMirroring);
    EXPECT_TRUE(f.t.normalBuffer().defaultBidiState.boxMirroring);
    EXPECT_EQ(f.t.buffer().lines()[0]->bidiState(), before);
    // The mode is already on, so it is switched off and on again to make a real change with the
    // cursor at the paragraph start.
    f.t.feed("\r\x1b[?2500l\x1b[?2500h");
    EXPECT_TRUE(f.t.buffer().lines()[0]->bidiState().boxMirroring);
}

TEST(Modes, FullResetKeepsTheSizeAndCursorVisibility) {
    Fixture f;
    f.t.feed("\x1b[?25ltext\x1b[1m\x1b[?1h\x1b" "c");
    EXPECT_EQ(rowText(f.t, 0), "");
    EXPECT_TRUE(f.t.cursorHidden());
    EXPECT_FALSE(f.t.terminalModes.applicationCursor);
    EXPECT_EQ(f.t.currentAttribute(), Attribute::defaultAttribute());
    EXPECT_EQ(f.t.cols(), 20);
    // The switch to the normal buffer must be the last event: no size or cursor notification may
    // follow it.
    EXPECT_EQ(f.host.events.back(), "buffer:normal");
}

// The same input is fed twice, and only the second pass, with silentLog off, may write entries.
TEST(Modes, UnhandledModesLogOnlyWhenAsked) {
    RecordingLog capture;
    Fixture f(sized(20, 10), std::make_shared<TerminalContext>(nullptr, &capture));
    const char* input = "\x1b[?1001h\x1b[?1001l\x1b[33h\x1b[33l\x1b[>62h\x1b[1%p";
    f.t.feed(input);
    EXPECT_TRUE(capture.entries().empty());
    f.t.silentLog = false;
    f.t.feed(input);
    for (const char* line : {"Unhandled DEC Private Mode Set (DECSET) with 1001",
                             "Unhandled DEC Private Mode Reset (DECRST) with 1001",
                             "Unhandled verbatim setMode with 33 and []", "Unhandled setMode (SM) with 62 and [62]",
                             "Unhandled CSI 37 with pars=[1]"})
        EXPECT_TRUE(capture.contains(line)) << line;
    // Six sequences give five entries, because resetting mode 33 logs nothing. The 37 in the last
    // message is the character code of the percent sign.
    EXPECT_EQ(capture.entries().size(), 5u);
}

// --- Mouse ---------------------------------------------------------------------

TEST(Mouse, ButtonCodesAddModifiersOnlyWhenTracking) {
    Fixture f;
    f.t.feed("\x1b[?9h");
    // Mode 9 reports bare buttons: shift and control are passed in but must not show in the code.
    EXPECT_EQ(f.t.encodeButton(0, false, true, false, true), 0);
    f.t.feed("\x1b[?1000h");
    // Shift adds 4, meta 8 and control 16, so shift with control gives 20. Wheel buttons 4 and 5
    // start at 64, so button 5 with meta is 65 + 8 = 73. A release is always 3, and a button with
    // no code falls back to 0.
    EXPECT_EQ(f.t.encodeButton(0, false, true, false, true), 20);
    EXPECT_EQ(f.t.encodeButton(4, false, false, false, false), 64);
    EXPECT_EQ(f.t.encodeButton(5, false, false, true, false), 73);
    EXPECT_EQ(f.t.encodeButton(3, false, false, false, false), 0);
    EXPECT_EQ(f.t.encodeButton(1, true, false, false, false), 3);
}

// Only the encoding mode is set, and the bytes go out even with no tracking mode on. The older
// forms add 32 to the flags and 33 to a zero-based cell: x 95 becomes 128, written as c2 80. A
// single byte stops at ff. SGR marks a release with a final m and button 0, while motion adds 32
// and keeps the 3, giving 35.
TEST(Mouse, EncodingsWriteTheExactBytes) {
    struct Case {
        const char* mode;
        int flags, x, y;
        bool motion;
        std::string expected;
    };
    const Case cases[] = {
        {"\x1b[?1006h", 64, 0, 0, false, "\x1b[<64;1;1M"},
        {"\x1b[?1006h", 3, 9, 4, false, "\x1b[<0;10;5m"},
        {"\x1b[?1006h", 3, 9, 4, true, "\x1b[<35;10;5M"},
        {"\x1b[?1006h", 19, 0, 0, false, "\x1b[<16;1;1m"},
        {"", 0, 300, 1, false, std::string("\x1b[M \xff\x22", 6)},
        {"\x1b[?1005h", 0, 95, 0, false, std::string("\x1b[M \xc2\x80!", 7)},
        {"\x1b[?1005h", 0, 3000, 0, false, std::string("\x1b[M \xdf\xbf!", 7)},
        {"\x1b[?1005h", 0, 2014, 0, false, std::string("\x1b[M \0!", 6)},
        {"\x1b[?1015h", 0, 4, 6, true, "\x1b[64;5;7M"},
        {"\x1b[?1016h", 0, 4, 6, false, "\x1b[<0;40;60M"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.t.feed(c.mode);
        f.host.sent.clear();
        // Pixel positions are ten times the cell, so the 1016 case shows that it sends pixels, and
        // sends them without adding one.
        if (c.motion) f.t.sendMotion(c.flags, c.x, c.y, c.x * 10, c.y * 10);
        else f.t.sendEvent(c.flags, c.x, c.y, c.x * 10, c.y * 10);
        EXPECT_EQ(f.host.sent, c.expected) << c.mode << " flags " << c.flags << " x " << c.x;
    }
}

}  // namespace

namespace {

// --- Keyboard protocol, status strings, checksums, palette, progress --------------

TEST(KeyboardProtocol, FlagsPushPopAndQueryPerScreen) {
    Fixture f;
    EXPECT_EQ(f.reply("\x1b[>1u\x1b[?u"), "\x1b[?1u");
    EXPECT_EQ(f.reply("\x1b[<u\x1b[?u"), "\x1b[?0u");
    // Each push stores the flags in force before it, so 17 pushes store 0 to 16. The stack holds
    // 16 entries and drops the oldest, which leaves 1 at the front.
    for (int i = 1; i <= 17; ++i) f.t.feed("\x1b[>" + std::to_string(i) + "u");
    EXPECT_EQ(f.t.terminalModes.keyboardModeNormal.stack.size(), 16u);
    EXPECT_EQ(f.t.terminalModes.keyboardModeNormal.stack.front(), 1);
    // Popping more than the stack holds empties it and clears the flags; it does not stop at the
    // last value popped.
    f.t.feed("\x1b[<20u");
    EXPECT_TRUE(f.t.terminalModes.keyboardModeNormal.stack.empty());
    EXPECT_EQ(f.t.terminalModes.keyboardModeNormal.flags, 0);
    // The second parameter picks how flags are applied: 3 removes bits, so 7 without 5 leaves 2.
    f.t.feed("\x1b[=7u\x1b[=5;3u");
    EXPECT_EQ(f.t.keyboardEnhancementFlags(), 2);
    // Operation 4 does not exist and is ignored. Operation 2 adds bits; of 33 only the 1 is a
    // known flag, so 2 becomes 3.
    f.t.feed("\x1b[=1;4u\x1b[=33;2u");
    EXPECT_EQ(f.t.keyboardEnhancementFlags(), 3);
    // Each screen keeps its own flags: the push here must not touch the 3 that the normal screen
    // gets back.
    f.t.feed("\x1b[?1049h\x1b[>8u");
    EXPECT_EQ(f.t.keyboardEnhancementFlags(), 8);
    f.t.feed("\x1b[?1049l");
    EXPECT_EQ(f.t.keyboardEnhancementFlags(), 3);
    // Without intermediates CSI u restores the cursor.
    f.t.feed("\x1b[2;3H\x1b[s\x1b[H\x1b[u");
    EXPECT_EQ(f.t.getCursorLocation(), (std::pair<int64_t, int64_t>{2, 1}));
}

TEST(StatusStrings, RepliesForEachRequest) {
    Fixture f(sized(20, 24));
    EXPECT_EQ(f.reply("\x1bP$qr\x1b\\"), "\x1bP1$r1;24r\x1b\\");
    EXPECT_EQ(f.reply("\x1bP$qx\x1b\\"), "\x1bP0$r\x1b\\");
    EXPECT_EQ(f.reply("\x1b[1;31m\x1bP$qm\x1b\\"), "\x1bP1$r0;1;31m\x1b\\");
    // Every attribute comes back, and reads back as the same attribute.
    const std::string all = "0;1;2;3;4:3;5;7;8;9;38;2;1;2;3;48;5;200;58;5;9m";
    EXPECT_EQ(f.reply("\x1b[" + all + "\x1bP$qm\x1b\\"), "\x1bP1$r" + all + "\x1b\\");
    const Attribute written = f.t.currentAttribute();
    // The attribute is reset first, so that equality can only come from reading the string back
    // and not from leftover state.
    f.t.feed("\x1b[0m\x1b[" + all);
    EXPECT_EQ(f.t.currentAttribute(), written);
    // Margin mode has to be on, since CSI s otherwise saves the cursor and sets no margins.
    EXPECT_EQ(f.reply("\x1b[?69h\x1b[3;9s\x1bP$qs\x1b\\"), "\x1bP1$r3;9s\x1b\\");
    EXPECT_EQ(f.reply("\x1bP$q q\x1b\\\x1bP$q\"p\x1b\\"), "\x1bP1$r2 q\x1b\\\x1bP1$r65;1\"p\x1b\\");
}

// Answers the trust question from a field, so that one test can change the answer while the
// terminal is running.
class TrustingHost : public NotingHost {
public:
    bool trusted = true;
    bool isProcessTrusted(Terminal&) override { return trusted; }
};

TEST(RectangleChecksum, NeedsPermissionAndSumsTheCells) {
    TrustingHost host;
    Terminal t(&host, sized(10, 6));
    auto reply = [&](std::string_view s) {
        host.sent.clear();
        t.feed(s);
        return host.sent;
    };
    t.feed("A\x1b[2;1He\xcc\x81");
    // Off unless the host allows it: every request reads 0000.
    EXPECT_EQ(reply("\x1b[5;1;1;1;1;1*y"), "\x1bP5!~0000\x1b\\");
    t.allowRectangleChecksums = true;
    EXPECT_EQ(reply("\x1b[5;1;1;1;1;1*y"), "\x1bP5!~0041\x1b\\");
    // A blank cell counts as a space, 0x20.
    EXPECT_EQ(reply("\x1b[5;1;1;2;1;2*y"), "\x1bP5!~0020\x1b\\");
    // A cell with a combining mark adds up all its code points: 0x65 + 0x301 = 0x366.
    EXPECT_EQ(reply("\x1b[2;1;2;1;2;1*y"), fmt::format("\x1bP2!~{:04x}\x1b\\", 'e' + 0x301));
    // A missing request id reads as 1, and a request without a rectangle gives 0000 rather than
    // the sum of the screen.
    EXPECT_EQ(reply("\x1b[*y\x1b[7*y"), "\x1bP1!~0000\x1b\\\x1bP7!~0000\x1b\\");
    EXPECT_EQ(reply("\x1b[1;1;3;1;2;1*y\x1b[1;1;1;1;0;1*y"), "\x1bP1!~0000\x1b\\\x1bP1!~0000\x1b\\");
    // The rectangle is cut to the 10 by 6 screen. Two of its 60 cells hold text and the other 58
    // count 32 each, for a total of 2791 or 0ae7.
    EXPECT_EQ(reply("\x1b[1;1;1;1;99;99*y"), fmt::format("\x1bP1!~{:04x}\x1b\\", 65 + 'e' + 0x301 + 32 * 58));
    // The terminal's own switch is still on here, so both it and the host's answer are needed for
    // a real sum.
    host.trusted = false;
    EXPECT_EQ(reply("\x1b[5;1;1;1;1;1*y"), "\x1bP5!~0000\x1b\\");
    t.setDelegate(nullptr);
}

TEST(RectangleChecksum, RectanglesFollowOriginModeAndTheScreen) {
    Fixture f(sized(10, 8));
    using R = Terminal::Rectangle;
    // Requests are one-based top, left, bottom, right; the result is zero-based with both ends
    // included.
    const int32_t a[] = {1, 1, 2, 3};
    EXPECT_EQ(f.t.getRectangleFromRequest(a), (R{0, 0, 1, 2}));
    const int32_t past[] = {3, 4, 50, 50};
    EXPECT_EQ(f.t.getRectangleFromRequest(past), (R{2, 3, 7, 9}));
    EXPECT_EQ(f.t.getRectangleFromRequest({}), (R{0, 0, 7, 9}));
    const int32_t empty[] = {3, 1, 2, 5};
    EXPECT_EQ(f.t.getRectangleFromRequest(empty), std::nullopt);
    // In origin mode rows count from the top margin, so row 1 is screen row 5, index 4.
    f.t.feed("\x1b[5;8r\x1b[?6h");
    const int32_t one[] = {1, 1, 1, 1};
    EXPECT_EQ(f.t.getRectangleFromRequest(one), (R{4, 0, 4, 0}));
}

TEST(Palette, EntriesAreSetAndQueried) {
    Fixture f;
    EXPECT_EQ(f.reply("\x1b]4;1;#ff0000;300;#0000ff\x07\x1b]4;1;?;2;?\x07"),
              "\x1b]4;1;rgb:ffff/0000/0000\x1b\\\x1b]4;2;" + f.t.ansiColors()[2]->formatAsXcolor() + "\x1b\\");
    const auto before = f.t.ansiColors()[5]->formatAsXcolor();
    // An index past 255, one that is not a number and a colour name that is not accepted all leave
    // the palette alone.
    f.t.feed("\x1b]4;256;#ff0000\x07\x1b]4;x;#ff0000\x07\x1b]4;5;red\x07");
    EXPECT_EQ(f.t.ansiColors()[5]->formatAsXcolor(), before);
    EXPECT_EQ(f.count("colorChanged:1"), 1);
}

TEST(ProgressReports, Parse) {
    using S = ProgressReportState;
    auto parse = [](std::string_view s) {
        return Terminal::parseProgressReport({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    };
    // A percentage is held within 0 to 100 and defaults to 0 when missing or empty. Remove and
    // indeterminate carry no value even if one is sent. An unknown state, a value that is not a
    // number or a first field other than 4 rejects the whole report.
    const std::pair<const char*, std::optional<ProgressReport>> cases[] = {
        {"4;1;50", ProgressReport{S::set, 50}},      {"4;1", ProgressReport{S::set, 0}},
        {"4;1;", ProgressReport{S::set, 0}},         {"4;1;150", ProgressReport{S::set, 100}},
        {"4;1;-5", ProgressReport{S::set, 0}},       {"4;3", ProgressReport{S::indeterminate, std::nullopt}},
        {"4;0;40", ProgressReport{S::remove, std::nullopt}}, {"4;2;75", ProgressReport{S::error, 75}},
        {"4;5", std::nullopt}, {"4;12;1", std::nullopt}, {"4;1;abc", std::nullopt}, {"4", std::nullopt},
        {"3;1", std::nullopt}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse(text), expected) << text;
    // Only the first semicolon separates the parameters from the link, so later ones belong to the
    // link. Without any semicolon there is no link at all, which differs from an empty one.
    EXPECT_EQ(Terminal::parseHyperlinkPayload("id=1;x;y"), "x;y");
    EXPECT_EQ(Terminal::parseHyperlinkPayload(";"), "");
    EXPECT_EQ(Terminal::parseHyperlinkPayload("abc"), std::nullopt);
}

// The values here already include the offset of 33. Up to 127 they take one byte and from 128 two;
// 2047 is written as a zero byte, and anything larger as df bf.
TEST(MouseUtf8, CoordinatesEncodeAsValidUtf8) {
    const std::pair<int, std::string> cases[] = {{126, "\x7e"}, {127, "\x7f"}, {128, "\xc2\x80"},
                                                 {2047, std::string(1, '\0')}, {3000, "\xdf\xbf"}};
    for (const auto& [value, expected] : cases) {
        std::string out;
        Terminal::encodeMouseUtf(out, value);
        EXPECT_EQ(out, expected) << value;
    }
}

}  // namespace

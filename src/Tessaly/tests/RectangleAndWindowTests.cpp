// Alignment test, rectangular-area operations and window operations.
#include <gtest/gtest.h>

#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

// Stands in for a host window. Commands are recorded and answered with an empty optional, so the
// reports the tests expect have to come from the terminal itself.
class WindowHost : public RecordingDelegate {
public:
    // While this is unset, the terminal falls back to a cell of its own, 10 pixels wide and 16
    // high.
    std::optional<std::pair<int, int>> cell;
    std::vector<WindowManipulationCommand> commands;
    std::optional<std::pair<int, int>> cellSizeInPixels(Terminal&) override { return cell; }
    std::optional<std::vector<uint8_t>> windowCommand(Terminal&, const WindowManipulationCommand& c) override {
        commands.push_back(c);
        return std::nullopt;
    }
};

struct Fixture : BasicFixture<WindowHost> {
    explicit Fixture(TerminalOptions o = sized(6, 4)) : BasicFixture(std::move(o)) { host.events.clear(); }
};
using Rows = std::vector<std::string>;

TEST(Rectangles, AlignmentPatternFillsTheScreenKeepingColours) {
    Fixture f;
    // Bold, underline and green are active when the pattern is drawn. Only the colour may reach
    // the cells, and the cursor goes home.
    f.t.feed("\x1b[1;4;32mab\x1b#8");
    EXPECT_EQ(f.screen(), (Rows{"EEEEEE", "EEEEEE", "EEEEEE", "EEEEEE"}));
    const auto a = f.t.getCharData(5, 3)->attribute;
    EXPECT_EQ(a.fg, Attribute::Color::ansi256(2));
    EXPECT_TRUE(a.style.isEmpty());
    EXPECT_EQ(a.underlineStyle, UnderlineStyle::none);
    EXPECT_EQ(f.t.getCursorLocation(), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(Rectangles, CopyFillEraseAndInsertColumns) {
    Fixture f;
    f.t.feed("abcdef\r\nghijkl\r\nmnopqr\r\nstuvwx");
    // The source is rows 1 to 2 and columns 1 to 3, and it overlaps its target. Row 3 must receive
    // ghi as it stood before the copy; a plain top-down copy would already have overwritten it
    // with gab.
    f.t.feed("\x1b[1;1;2;3;1;2;2;1$v");  // overlapping copy down and right
    EXPECT_EQ(f.screen(), (Rows{"abcdef", "gabckl", "mghiqr", "stuvwx"}));
    // The target starts at row 4, column 5, so only the first two cells of the first source row
    // fit.
    f.t.feed("\x1b[1;1;2;3;1;4;5;1$v");  // clipped at the screen's end
    EXPECT_EQ(f.screen(), (Rows{"abcdef", "gabckl", "mghiqr", "stuvab"}));
    f.t.feed("\x1b[44m");
    EXPECT_EQ(f.screen(), (Rows{"abcdef", "gabckl", "mghiqr", "stuvab"}));
    // 88 is the code of X. The fill uses the current attribute, hence the blue background checked
    // below.
    f.t.feed("\x1b[88;1;5;2;6$x");
    EXPECT_EQ(f.screen(), (Rows{"abcdXX", "gabcXX", "mghiqr", "stuvab"}));
    EXPECT_EQ(f.t.getCharData(4, 0)->attribute.bg, Attribute::Color::ansi256(4));
    // A fill without a character does nothing, so the only visible change comes from the erase of
    // the first two columns.
    f.t.feed("\x1b[0m\x1b[$x\x1b[1;1;1;2$z");
    EXPECT_EQ(f.screen(), (Rows{"  cdXX", "gabcXX", "mghiqr", "stuvab"}));
    f.t.feed("\x1b[3;1;3;6${");
    EXPECT_EQ(f.screen(), (Rows{"  cdXX", "gabcXX", "", "stuvab"}));
    // The cursor stands in the third column of the first row, yet the two columns are inserted on
    // every row, and the last two cells of each row fall off.
    f.t.feed("\x1b[1;3H\x1b[2'}");
    EXPECT_EQ(f.screen(), (Rows{"    cd", "ga  bc", "", "st  uv"}));
}

TEST(WindowOperations, ReportsTitlesAndRequests) {
    Fixture f(sized(80, 24));
    EXPECT_EQ(f.reply("\x1b[16t"), "\x1b[6;16;10t");
    f.host.cell = std::pair{8, 17};
    // Sizes are reported height first: 24 rows of 17 pixels make 408, and 80 columns of 8 make
    // 640.
    EXPECT_EQ(f.reply("\x1b[14t\x1b[16t"), "\x1b[4;408;640t\x1b[6;17;8t");
    EXPECT_EQ(f.reply("\x1b[18t\x1b[19t"), "\x1b[8;24;80t\x1b[9;24;80t");
    EXPECT_EQ(f.reply("\x1b[20t\x1b[21t"), "\x1b]L\x1b\\\x1b]l\x1b\\");
    // Saves the first title, replaces it and restores it; restoring must also tell the host.
    f.t.feed("\x1b]2;first\x07\x1b[22;2t\x1b]2;second\x07\x1b[23;2t");
    EXPECT_EQ(f.t.terminalTitle(), "first");
    EXPECT_EQ(f.host.events.back(), "title:first");
    // The saved title has already been taken back, so the first sequence finds none to restore.
    // Only the last three commands are compared, because earlier sequences may have added some
    // too.
    f.t.feed("\x1b[23;0t\x1b[8;30;100t\x1b[9;1t\x1b[3;5;6t");
    ASSERT_GE(f.host.commands.size(), 3u);
    const auto n = f.host.commands.size();
    EXPECT_EQ(f.host.commands[n - 3], (WindowManipulationCommand{WindowManipulationCommand::Kind::resizeTerminal, 30, 100}));
    EXPECT_EQ(f.host.commands[n - 2].kind, WindowManipulationCommand::Kind::maximizeWindow);
    EXPECT_EQ(f.host.commands[n - 1], (WindowManipulationCommand{WindowManipulationCommand::Kind::moveWindowTo, 5, 6}));
}

}  // namespace

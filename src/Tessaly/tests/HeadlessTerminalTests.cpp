// A real bash on a pseudo-terminal, announcing its prompts with OSC 133,
// drives a headless terminal: clicks in the input line become cursor keys,
// a wrapped URL is found and selected text comes out exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Tessaly/HeadlessTerminal.h"
#include "Tessaly/LinkMatch.h"
#include "Tessaly/screen/SelectionService.h"
#include "Tessaly/screen/SemanticPromptClickModifiers.h"
#include "TerminalHarness.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace Tessaly;
using namespace TessalyTesting;
using namespace std::chrono_literals;

namespace {

// Records the replies and keystrokes the terminal sends to the program.
class RecordingHeadless : public HeadlessTerminal {
public:
    using HeadlessTerminal::HeadlessTerminal;
    std::string sentByTerminal;
    // Still forwarded after recording, so the shell really receives the keys. Overriding this
    // overload hides the others of the same name, hence the using declaration.
    void send(Terminal& source, std::span<const uint8_t> data) override {
        sentByTerminal.append(data.begin(), data.end());
        HeadlessTerminal::send(source, data);
    }
    using HeadlessTerminal::send;
};

// Runs bash behind a headless terminal and shuts it down again. The terminal belongs to the queue,
// so tests read its state through onQueue or waitFor and not directly from their own thread.
class BashSession {
public:
    // Declared before the terminal that uses it, so it is destroyed later.
    DispatchQueue queue{"headless"};
    std::optional<int32_t> exitCode;
    // Set after exitCode, so whoever sees ended as true can also read the code.
    std::atomic<bool> ended{false};
    std::unique_ptr<RecordingHeadless> headless;

    explicit BashSession(int cols, int rows = 10) {
        headless = std::make_unique<RecordingHeadless>(&queue, sized(cols, rows, 200), [this](std::optional<int32_t> c) {
            exitCode = c;
            ended = true;
        });
        const std::string home = tempHome.home().string();
        // PS1 puts the prompt marks A and B around a visible "$ ", which leaves the cursor in
        // column 2, and PS0 sends mark C before a command's output. The \[ and \] brackets keep
        // readline from counting the marks as printed width. The null INPUTRC and HISTFILE keep
        // the machine's own settings out of the tests.
        std::vector<std::string> env = {
            "HOME=" + home, "TERM=xterm-256color", "PATH=/usr/bin:/bin", "INPUTRC=/dev/null", "HISTFILE=/dev/null",
            "PS1=\\[\\e]133;A;cl=m\\a\\]$ \\[\\e]133;B\\a\\]", "PS0=\\e]133;C\\a", "LANG=C.UTF-8"};
        auto started = headless->process().startProcess("/bin/bash", {"--noprofile", "--norc", "-i"}, env,
                                                         std::string("bash"), home);
        // A constructor cannot use ASSERT, so a failed start is only recorded here and the first
        // waitFor then times out.
        EXPECT_TRUE(started.has_value());
    }
    ~BashSession() {
        // Ask the shell to leave and give it up to two seconds (200 × 10 ms). The exit callback
        // writes to this object, so the terminal is destroyed here, while the other members still
        // exist.
        headless->send("exit\r");
        for (int i = 0; i < 200 && !ended; ++i) std::this_thread::sleep_for(10ms);
        headless.reset();
    }

    template <typename F>
    auto onQueue(F&& f) {
        // The result is default-constructed and then assigned, so f has to return a value; a
        // lambda with nothing to report returns a dummy.
        decltype(f()) result{};
        queue.sync([&] { result = f(); });
        return result;
    }
    // Waits until the condition holds on the terminal's queue.
    bool waitFor(const std::function<bool(Terminal&)>& condition, std::chrono::milliseconds limit = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Each check is a separate trip to the queue, and the sleep comes between them, so
            // shell output can be processed in the meantime.
            if (onQueue([&] { return condition(headless->terminal()); })) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::string screen() {
        return onQueue([&] {
            std::string s;
            for (int r = 0; r < headless->terminal().rows(); ++r) s += rowText(headless->terminal(), r) + "\n";
            return s;
        });
    }
    // Reads the buffer, so call it from inside onQueue or a waitFor condition.
    bool armed(Terminal& t) { return t.buffer().semanticInput == SemanticInputState::armed; }

private:
    VelmarTesting::TemporaryHome tempHome;
};

// The row counted from the start of the buffer, history included, which is how click positions are
// given. It differs from the screen row once something has scrolled.
int64_t cursorRow(Terminal& t) { return t.buffer().y() + t.buffer().yBase(); }

TEST(HeadlessTerminal, ClickInTheInputLineMovesTheShellCursorWithCursorKeys) {
    BashSession bash(40);
    ASSERT_TRUE(bash.waitFor([&](Terminal& t) { return bash.armed(t) && t.getCursorLocation().first == 2; }))
        << bash.screen();
    // Sixteen characters after the two-column prompt put the cursor at 2 + 16 = 18.
    bash.headless->send("echo hello world");
    ASSERT_TRUE(bash.waitFor([](Terminal& t) { return t.getCursorLocation().first == 18; })) << bash.screen();

    const int64_t row = bash.onQueue([&] { return cursorRow(bash.headless->terminal()); });
    // The prompt itself is not input: a click there reaches no input cell.
    const bool handled = bash.onQueue([&] {
        // Drops earlier replies, so that only the keys caused by the click are compared.
        bash.headless->sentByTerminal.clear();
        // Column 7 is the h of hello: "$ " takes 0 and 1, "echo " takes 2 to 6.
        return bash.headless->terminal().handleSemanticPromptClick({7, row}, {});
    });
    ASSERT_TRUE(handled);
    std::string left;
    // From column 18 to column 7 is eleven steps left.
    for (int i = 0; i < 11; ++i) left += "\x1b[D";
    EXPECT_EQ(bash.onQueue([&] { return bash.headless->sentByTerminal; }), left);
    // The distance is counted from the terminal's cursor, which moves only when bash has answered
    // the keys, so the next click must wait for that.
    ASSERT_TRUE(bash.waitFor([](Terminal& t) { return t.getCursorLocation().first == 7; })) << bash.screen();

    // A click where the cursor already is sends nothing; one with a modifier is not ours.
    EXPECT_FALSE(bash.onQueue([&] { return bash.headless->terminal().handleSemanticPromptClick({7, row}, {}); }));
    EXPECT_FALSE(bash.onQueue([&] {
        return bash.headless->terminal().handleSemanticPromptClick(
            {10, row}, SemanticPromptClickModifiers{SemanticPromptClickModifiers::command});
    }));
    // Five steps to the right, onto the space after hello.
    bash.onQueue([&] { return bash.headless->terminal().handleSemanticPromptClick({12, row}, {}); });
    ASSERT_TRUE(bash.waitFor([](Terminal& t) { return t.getCursorLocation().first == 12; })) << bash.screen();

    // Readline submits the whole line even though the cursor is in the middle of it.
    bash.headless->send("\r");
    // Subtracting the current yBase turns the buffer row back into a screen row; the output is one
    // row below the input.
    ASSERT_TRUE(bash.waitFor([&](Terminal& t) { return rowText(t, static_cast<int>(row - t.buffer().yBase()) + 1) == "hello world"; }))
        << bash.screen();
    EXPECT_TRUE(bash.waitFor([&](Terminal& t) { return bash.armed(t); }));
    // Output rows carry the output code; the input carried the input code.
    EXPECT_EQ(bash.onQueue([&] { return bash.headless->terminal().semanticContent({0, row + 1}); }),
              SemanticContent::output());
    EXPECT_EQ(bash.onQueue([&] { return bash.headless->terminal().semanticContent({3, row}); }),
              SemanticContent::input());
    EXPECT_EQ(bash.onQueue([&] { return bash.headless->terminal().semanticContent({0, row}); }),
              SemanticContent::prompt(SemanticPromptKind::initial));
}

TEST(HeadlessTerminal, AUrlWrappedAcrossTwoRowsIsFoundFromEitherRow) {
    BashSession bash(30);
    ASSERT_TRUE(bash.waitFor([&](Terminal& t) { return bash.armed(t); })) << bash.screen();
    // The output puts "see " in columns 0 to 3 and the first 26 of the URL's 43 characters in
    // columns 4 to 29; the other 17 start the next row.
    bash.headless->send("clear; printf 'see https://example.com/a/very/long/path/x.html here\\n'\r");
    // The echoed command also wraps inside the URL, but at a different character, so only the real
    // output has a row starting with /long.
    ASSERT_TRUE(bash.waitFor([](Terminal& t) { return rowText(t, 1).starts_with("/long"); })) << bash.screen();
    const std::string url = "https://example.com/a/very/long/path/x.html";
    auto lookup = [&](int col, int row) {
        return bash.onQueue([&] {
            Terminal& t = bash.headless->terminal();
            return t.link(Terminal::LinkLookupLocation::screen({col, row}), Terminal::LinkLookupMode::explicitAndImplicit);
        });
    };
    EXPECT_EQ(lookup(10, 0), url);
    EXPECT_EQ(lookup(3, 1), url);
    // Column 1 is inside the word "see".
    EXPECT_EQ(lookup(1, 0), std::nullopt);
    const auto match = bash.onQueue([&] {
        Terminal& t = bash.headless->terminal();
        // Takes a buffer row, so the screen row 1 is offset by yDisp.
        return t.implicitLinkMatch({3, t.buffer().yDisp() + 1}, t.buffer());
    });
    ASSERT_TRUE(match);
    // The range covers the part on the row asked about, with an exclusive end: 43 - 26 = 17. The
    // parts on both rows are in rowRanges.
    EXPECT_EQ(match->range, (ColumnRange{0, 17}));
    ASSERT_EQ(match->rowRanges.size(), 2u);
    EXPECT_EQ(match->rowRanges[0].range, (ColumnRange{4, 30}));
}

TEST(HeadlessTerminal, SelectedTextIsExtractedExactly) {
    BashSession bash(20);
    ASSERT_TRUE(bash.waitFor([&](Terminal& t) { return bash.armed(t); })) << bash.screen();
    bash.headless->send("clear; printf 'first line\\n\\n  indented\\nabcdefghijklmnopqrstuvwxyz\\n'\r");
    // The 26 letters need two rows of 20 columns, so the last six land on row 4, after the blank
    // and the indented line.
    ASSERT_TRUE(bash.waitFor([](Terminal& t) { return rowText(t, 4) == "uvwxyz"; })) << bash.screen();
    const auto [selected, text, data] = bash.onQueue([&] {
        Terminal& t = bash.headless->terminal();
        const int64_t top = t.buffer().yDisp();
        SelectionService selection(t);
        // Starts at the l of "line" and ends before column 3 of the last row, so u, v and w are
        // included.
        selection.setSelection({6, top}, {3, top + 4});
        selection.setActive(true);
        // The same two points in reverse order must give the same text.
        return std::tuple{selection.getSelectedText(), t.getText({3, top + 4}, {6, top}),
                          t.getBufferAsData(Terminal::BufferKind::active)};
    });
    // The blank line and the indentation survive, while the wrapped row is joined to the one
    // before without a line break.
    EXPECT_EQ(selected, "line\n\n  indented\nabcdefghijklmnopqrstuvw");
    EXPECT_EQ(text, selected);
    const std::string dump(data.begin(), data.end());
    // The buffer dump, unlike the selection, ends each screen row with a line break, even a
    // wrapped one.
    EXPECT_NE(dump.find("abcdefghijklmnopqrst\nuvwxyz\n"), std::string::npos) << dump;
}

TEST(HeadlessTerminal, WindowSizeAndScrollBack) {
    BashSession bash(33, 7);
    bash.onQueue([&] {
        const winsize w = bash.headless->getWindowSize();
        EXPECT_EQ(w.ws_col, 33);
        EXPECT_EQ(w.ws_row, 7);
        EXPECT_EQ(w.ws_xpixel, 16);
        // No scrollback at all is stored as 0.
        bash.headless->changeScrollback(std::nullopt);
        EXPECT_EQ(bash.headless->terminal().options().scrollback, 0);
        return 0;
    });
    ASSERT_TRUE(bash.waitFor([&](Terminal& t) { return bash.armed(t); })) << bash.screen();
    // Asks the pseudo-terminal itself, which must report rows before columns.
    bash.headless->send("stty size\r");
    EXPECT_TRUE(bash.waitFor([](Terminal& t) {
        for (int r = 0; r < t.rows(); ++r)
            if (rowText(t, r) == "7 33") return true;
        return false;
    })) << bash.screen();
}

TEST(HeadlessTerminal, TypedSubmissionsAreScannedAfterTheOutputAlreadyQueued) {
    DispatchQueue queue("headless");
    HeadlessTerminal headless(&queue, sized(20, 5), [](std::optional<int32_t>) {});
    const std::string prompt = "\x1b]133;A\x07$ \x1b]133;B\x07";
    // Queued but possibly not yet run when send is called. Were the typed text scanned at once,
    // there would be no armed prompt for the carriage return to submit.
    queue.async([&] { headless.dataReceived({reinterpret_cast<const uint8_t*>(prompt.data()), prompt.size()}); });
    headless.send("ls\r");
    SemanticInputState state = SemanticInputState::idle;
    // Runs after the work queued before it, so the state read here is final.
    queue.sync([&] { state = headless.terminal().buffer().semanticInput; });
    EXPECT_EQ(state, SemanticInputState::submitted);
}

}  // namespace

TEST(HeadlessTerminal, ASixelImageInTheOutputIsCollected) {
    BashSession bash(40);
    ASSERT_TRUE(bash.waitFor([&](Terminal& t) { return bash.armed(t); })) << bash.screen();
    // Four columns of one full sixel band in red: a 4 × 6 bitmap.
    bash.headless->send("printf '\\033P0;1q#0;2;100;0;0#0~~~~\\033\\\\'\r");
    ASSERT_TRUE(bash.waitFor([&](Terminal&) { return !bash.headless->images.empty(); })) << bash.screen();
    // Copied out on the queue, so the checks below need no further access to the terminal's list.
    auto image = bash.onQueue([&] { return bash.headless->images.front(); });
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 6);
    // Four bytes per pixel. Each ~ sets all six pixels of its column, and the colour's 100 percent
    // red becomes 255.
    ASSERT_EQ(image.pixels.size(), 4u * 6u * 4u);
    EXPECT_EQ((std::vector<uint8_t>(image.pixels.begin(), image.pixels.begin() + 4)),
              (std::vector<uint8_t>{255, 0, 0, 255}));
}

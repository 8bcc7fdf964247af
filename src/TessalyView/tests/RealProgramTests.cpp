// The view with real children: a 20 MB flood arrives whole, in order and
// in bounded memory while other main-thread work keeps running; tmux with
// vim in the view sees resizes and zooms and keeps its modes.
#include <gtest/gtest.h>

#include <QScrollBar>

#include <filesystem>
#include <functional>
#include <fstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TessalyView/LocalProcessTerminalView.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "ViewTesting.h"

extern char** environ;

using namespace TessalyView;
using namespace TessalyViewTesting;

namespace {

class Observer : public LocalProcessTerminalViewDelegate {
public:
    std::optional<std::optional<int32_t>> exit;
    std::vector<std::pair<int64_t, int64_t>> sizes;
    void sizeChanged(LocalProcessTerminalView&, int64_t cols, int64_t rows) override { sizes.emplace_back(cols, rows); }
    void setTerminalTitle(LocalProcessTerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    void processTerminated(TerminalView&, std::optional<int32_t> code) override { exit = code; }
};

// Checks the flood as it arrives: numbered lines, each one more than the last.
class FloodView : public LocalProcessTerminalView {
public:
    using LocalProcessTerminalView::LocalProcessTerminalView;
    uint64_t bytes = 0;
    uint64_t expected = 1;
    uint64_t current = 0;
    bool inOrder = true;
    size_t maxPending = 0;
    uint64_t turns = 0;
    uint64_t* ticks = nullptr;
    uint64_t lastTick = ~0ull;
    void dataReceived(std::span<const uint8_t> slice) override {
        maxPending = std::max(maxPending, process().pendingBytes());
        if (ticks && *ticks != lastTick) {
            ++turns;
            lastTick = *ticks;
        }
        bytes += slice.size();
        for (uint8_t b : slice) {
            if (b >= '0' && b <= '9') {
                current = current * 10 + (b - '0');
            } else if (b == '\n') {
                if (current != expected) inOrder = false;
                ++expected;
                current = 0;
            }
        }
        LocalProcessTerminalView::dataReceived(slice);
    }
};

std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    if (rc == 0) waitpid(pid, nullptr, 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string rowText(TerminalView& view, int64_t row) {
    auto& t = view.terminal();
    auto* line = t.bufferLine(t.buffer().yBase() + row);
    if (!line) return {};
    std::string s;
    for (int64_t c = 0; c < t.cols(); ++c) {
        const auto& cell = (*line)[c];
        if (cell.width == 0) continue;
        s += cell.code == 0 ? std::string(" ") : Tessaly::utf8Encode(t.character(cell.code));
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string screen(TerminalView& view) {
    std::string s;
    for (int64_t r = 0; r < view.terminal().rows(); ++r) s += rowText(view, r) + "\n";
    return s;
}

}  // namespace

TEST(RealPrograms, AFloodOf20MBArrivesWholeInOrderAndInBoundedMemory) {
    app();
    VelmarPlatform::ManualExecutor executor;
    FloodView view(executor);
    Observer observer;
    view.processDelegate = &observer;
    // Not shown: the flood is measured without painting.
    // 2,400,000 numbered lines with CR LF: 20,488,896 bytes, about five times the
    // high-water mark, in well over a hundred reads.
    const uint64_t lines = 2'400'000;
    ASSERT_TRUE(view.startProcess("/usr/bin/seq", {"1", std::to_string(lines)}, std::vector<std::string>{}).has_value());
    // Other main-thread work, re-posting itself for as long as the flood lasts.
    uint64_t ticks = 0;
    view.ticks = &ticks;
    std::function<void()> tick = [&] {
        ++ticks;
        if (!observer.exit) executor.post(tick);
    };
    executor.post(tick);
    ASSERT_TRUE(pumpUntil(executor, [&] { return observer.exit.has_value(); }, 280));
    EXPECT_EQ(view.bytes, 20'488'896u);
    EXPECT_TRUE(view.inOrder);
    EXPECT_EQ(view.expected, lines + 1);
    // What waits for the view is bounded by the high-water mark and one read.
    EXPECT_LE(view.maxPending, Tessaly::LocalProcess::pendingHighWaterBytes + Tessaly::LocalProcess::readSize);
    auto& buffer = view.terminal().buffer();
    EXPECT_LE(buffer.lines().count(), view.terminal().rows() + view.terminal().options().scrollback);
    // The flood was handed over in many turns with the other work between them.
    EXPECT_GT(view.turns, 100u);
    EXPECT_GE(ticks, view.turns - 1);
    ASSERT_TRUE(observer.exit->has_value());
    EXPECT_EQ(**observer.exit, 0);
    executor.advance(0.05);
    // The last number sits above the empty line its line feed opened.
    EXPECT_EQ(rowText(view, view.terminal().rows() - 2), std::to_string(lines));
}

TEST(RealPrograms, TmuxRunningVimFollowsResizesAndZoomsAndKeepsItsModes) {
    app();
    VelmarTesting::TemporaryHome home;
    const std::string socket = (home.home() / "tmux.sock").string();
    const std::vector<std::string> env = {"HOME=" + home.home().string(), "PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                          "LANG=C.UTF-8", "TMUX_TMPDIR=" + home.home().string()};
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    Observer observer;
    view.processDelegate = &observer;
    view.resize(static_cast<int>(8 * 60 + view.scrollerWidth()), 16 * 20);
    view.show();
    ASSERT_EQ(view.terminal().cols(), 60);
    ASSERT_TRUE(view.startProcess("/usr/bin/tmux",
                                  {"-S", socket, "-f", "/dev/null", "new-session", "/usr/bin/vim", "-u", "NONE", "-N",
                                   "-i", "NONE", "-n"},
                                  env)
                    .has_value());
    auto tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/tmux", "-S", socket});
        return run(args, env);
    };
    auto clientSize = [&] { return tmux({"display-message", "-p", "#{client_width}x#{client_height}"}); };
    auto settle = [&](const std::function<bool()>& done) { return pumpUntil(executor, done, 20, 0.02); };

    // vim is up: its empty lines and tmux's status line.
    ASSERT_TRUE(settle([&] { return screen(view).find("~") != std::string::npos; })) << screen(view);
    ASSERT_TRUE(settle([&] { return view.terminal().applicationCursor(); })) << "vim asks for cursor-key mode";
    const bool bracketedBefore = view.terminal().bracketedPasteMode();
    EXPECT_EQ(clientSize(), "60x20");

    // A resize of the view: the child sees it and the screen is redrawn for it.
    view.resize(static_cast<int>(8 * 72 + view.scrollerWidth()), 16 * 24);
    EXPECT_EQ(view.terminal().cols(), 72);
    EXPECT_EQ(view.terminal().rows(), 24);
    ASSERT_TRUE(settle([&] { return clientSize() == "72x24"; })) << clientSize();
    ASSERT_TRUE(settle([&] { return rowText(view, 23).find('[') != std::string::npos; })) << screen(view);
    EXPECT_TRUE(view.terminal().applicationCursor());

    // A zoom: a larger font, fewer cells; the modes stay.
    const auto before = *view.cellDimension();
    view.setTerminalFont(FontSpec{"monospace", 20});
    const auto after = *view.cellDimension();
    EXPECT_GT(after.width(), before.width());
    const auto cols = view.terminal().cols(), rows = view.terminal().rows();
    EXPECT_LT(cols, 72);
    ASSERT_TRUE(settle([&] { return clientSize() == std::to_string(cols) + "x" + std::to_string(rows); })) << clientSize();
    ASSERT_TRUE(settle([&] { return rowText(view, rows - 1).find('[') != std::string::npos; })) << screen(view);
    EXPECT_TRUE(view.terminal().applicationCursor()) << "cursor keys must keep sending ESC O A after a zoom";
    EXPECT_EQ(view.terminal().bracketedPasteMode(), bracketedBefore);
    ASSERT_FALSE(observer.sizes.empty());
    EXPECT_EQ(observer.sizes.back(), std::make_pair(cols, rows));

    // An arrow key now reaches vim in its own form; vim leaves on :q.
    view.send(std::string_view("\x1b:q!\r"));
    ASSERT_TRUE(settle([&] { return observer.exit.has_value(); })) << screen(view);
    // This is what a soft reset on zoom would have done.
    view.terminal().setApplicationCursor(true);
    view.terminal().cmdSoftReset();
    EXPECT_FALSE(view.terminal().applicationCursor());
    tmux({"kill-server"});
}

TEST(RealPrograms, ShellSeesTheWindowSizeThroughStty) {
    app();
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    Observer observer;
    view.processDelegate = &observer;
    view.resize(static_cast<int>(8 * 50 + view.scrollerWidth()), 16 * 12);
    view.show();
    ASSERT_TRUE(view.startProcess("/bin/sh", {"-c", "stty size; read x; stty size"},
                                  std::vector<std::string>{"PATH=/usr/bin:/bin"})
                    .has_value());
    ASSERT_TRUE(pumpUntil(executor, [&] { return screen(view).find("12 50") != std::string::npos; })) << screen(view);
    view.resize(static_cast<int>(8 * 40 + view.scrollerWidth()), 16 * 10);
    view.send(std::string_view("\r"));
    ASSERT_TRUE(pumpUntil(executor, [&] { return observer.exit.has_value(); }));
    executor.advance(0.05);
    EXPECT_NE(screen(view).find("10 40"), std::string::npos) << screen(view);
}

TEST(RealPrograms, APlainViewRunsItsProgramInAnInstalledUtf8Locale) {
    app();
    // Only the view's own environment decides: nothing of ours may name a locale.
    const char* saved = std::getenv("LC_CTYPE");
    const std::string kept = saved ? saved : "";
    ::unsetenv("LC_CTYPE");
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    view.resize(8 * 60 + 15, 16 * 10);
    view.show();
    ASSERT_TRUE(view.startProcess("/usr/bin/locale", {"charmap"}, std::nullopt).has_value());
    if (saved) ::setenv("LC_CTYPE", kept.c_str(), 1);
    auto text = [&] { return view.terminal().getText({0, 0}, {60, 9}); };
    EXPECT_TRUE(pumpUntil(executor, [&] { return text().find("UTF-8") != std::string::npos; }, 20)) << text();
    EXPECT_EQ(text().find("locale"), std::string::npos) << "no complaint of a missing locale: " << text();
    view.terminate();
}

#ifdef VELMAR_BUNDLED_TMUX_PROGRAM
// The agent panes attach with the hyperlinks feature named; the tmux the
// bundle carries then passes a program's OSC 8 link on to the view.
TEST(RealPrograms, AnOsc8LinkPrintedInATmuxPaneReachesTheViewAsALink) {
    app();
    VelmarTesting::TemporaryHome home;
    const std::string tmux = VELMAR_BUNDLED_TMUX_PROGRAM;
    const std::string socket = (home.home() / "tmux.sock").string();
    const std::vector<std::string> env = {"HOME=" + home.home().string(), "PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                          "LANG=C.UTF-8", "TMUX_TMPDIR=" + home.home().string()};
    // The server outlives its client: it is ended however the test ends.
    struct ServerEnd {
        std::function<void()> end;
        ~ServerEnd() { end(); }
    } serverEnd{[&] { run({tmux, "-S", socket, "kill-server"}, env); }};
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    view.resize(8 * 60 + 15, 16 * 10);
    view.show();
    const std::string script =
        "printf 'see \\033]8;id=p1;https://example.com/doc\\033\\\\the doc\\033]8;;\\033\\\\ end\\n'; exec cat";
    ASSERT_TRUE(view.startProcess(tmux, {"-S", socket, "-f", "/dev/null", "-T", "RGB,256,hyperlinks", "new-session",
                                         "/bin/sh", "-c", script},
                                  env)
                    .has_value());
    auto text = [&] { return view.terminal().getText({0, 0}, {60, 9}); };
    ASSERT_TRUE(pumpUntil(executor, [&] { return text().find("see the doc end") != std::string::npos; }, 20, 0.02))
        << text();
    const int64_t row = view.terminal().buffer().yBase() + [&] {
        for (int64_t r = 0; r < 10; ++r)
            if (rowText(view, r).find("see the doc") != std::string::npos) return r;
        return int64_t{0};
    }();
    view.setLinkHighlightMode(LinkHighlightMode::always);
    const auto& line = *view.terminal().bufferLine(row);
    for (int64_t col = 4; col < 11; ++col) {
        const auto payload = view.payloadString({col, row});
        ASSERT_TRUE(payload.has_value()) << col;
        // tmux names links with ids of its own; the target is the program's.
        EXPECT_EQ(TerminalView::urlAndParamsFrom(*payload).value_or(std::pair<std::string, std::map<std::string, std::string>>{}).first,
                  "https://example.com/doc") << *payload;
        EXPECT_TRUE(view.shouldUnderlineLink(row, col, 1, line[col])) << col;
    }
    EXPECT_FALSE(view.payloadString({12, row}).has_value()) << "the link ends where the program ended it";
    EXPECT_FALSE(view.shouldUnderlineLink(row, 0, 1, line[0]));
    view.terminate();
}
#endif

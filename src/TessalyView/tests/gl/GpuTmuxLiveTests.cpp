// The GPU path switched on and off under vim in a real tmux session that the
// view attaches to, as an agent pane does: each GPU picture matches the CPU
// drawing cell by cell, and the caret view comes back when it is off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QWindow>

#include <filesystem>
#include <string>
#include <vector>

#ifndef VELMAR_TEST_BINARY_DIR
// Pictures saved on a mismatch go to the working directory when the build sets no other place.
#define VELMAR_TEST_BINARY_DIR "."
#endif
#include "../ViewTesting.h"
#include "CellComparison.h"
#include "TessalyView/CaretView.h"
#include "TessalyView/LocalProcessTerminalView.h"
#include "TessalyView/gpu/GlDevice.h"
#include "TessalyView/gpu/GlGpuSurface.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace TessalyView;
using namespace TessalyViewTesting;
using namespace TessalyViewGpuTesting;

namespace {

// Runs a program to its end with the given environment; its standard output.
std::string run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // Both ends close on exec; the copy made at descriptor 1 does not. The child then holds no
    // other write end, and once the parent closes its own, the read loop ends when the child's
    // output does.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The pointers borrow from `args` and `env`, which outlive the spawn. No PATH search is made,
    // so args[0] has to be a full path.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(out[0]);
    // The exit status is dropped: a program that fails, or never starts, shows only in the text
    // returned.
    if (spawned == 0) ::waitpid(pid, nullptr, 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The end column is one past the last cell: on a 60 by 16 terminal the range runs from {0, 0} to
// {60, 15}.
std::string screenText(TerminalView& view) {
    return view.terminal().getText({0, 0}, {view.terminal().cols(), view.terminal().rows() - 1});
}

}  // namespace

TEST(GpuTmuxLive, TheGpuPathSwitchedOnAndOffUnderVimInAnAttachedTmuxSession) {
    if (!GlDevice::shared()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    const VelmarTesting::TemporaryDirectory folder;
    const std::filesystem::path home = folder.path();
    const std::string socket = (home / "tmux.sock").string();
    const std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                          "LANG=C.UTF-8", "TMUX_TMPDIR=" + home.string()};
    // Ends the tmux server even when an ASSERT leaves the test early. Declared after `folder`,
    // `socket` and `env`, it is destroyed before them, so the socket is still there to reach the
    // server by.
    struct End {
        std::function<void()> end;
        ~End() { end(); }
    } serverEnd{[&] {
        run({"/usr/bin/tmux", "-S", socket, "kill-server"}, env);
    }};

    // The session runs vim on its own; the view attaches to it afterwards.
    run({"/usr/bin/tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-s", "agent", "-x", "60", "-y", "16",
         "-c", VELMAR_TEST_SOURCE_DIR "/fixtures", "/usr/bin/vim", "-u", "NONE", "-N", "-i", "NONE", "-n", "-c",
         "syntax on", "-c", "set number", "-c", "set t_u7=", "sample.c", ";", "set", "-g", "status-interval", "0"},
        env);
    // `run` reports no failure of its own, so a session that did not start is caught here, by its
    // missing name.
    ASSERT_EQ(run({"/usr/bin/tmux", "-S", socket, "list-sessions", "-F", "#{session_name}"}, env), "agent");

    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    Exits exits;
    view.processDelegate = &exits;
    view.scroller().hide();
    // Sized to the 60 columns and 16 rows the session was created with.
    const auto cell = *view.cellDimension();
    view.resize(int(cell.width() * 60), int(cell.height() * 16));
    view.show();
    ASSERT_TRUE(view.startProcess("/usr/bin/tmux", {"-S", socket, "attach-session", "-t", "agent"}, env).has_value());
    auto settle = [&](const std::function<bool()>& done) { return pumpUntil(executor, done, 20, 0.02); };
    // The condition never holds, so each pump runs to its time limit. This gives queued output and
    // paints a chance to finish where there is no state to wait for.
    auto quiet = [&] {
        for (int i = 0; i < 10; ++i) pumpUntil(executor, [] { return false; }, 0.01, 0.02);
    };
    ASSERT_TRUE(settle([&] { return screenText(view).find("square") != std::string::npos; })) << screenText(view);
    // The window handle is null until a native window exists, hence the test before isExposed.
    ASSERT_TRUE(settle([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    quiet();

    // The picture with the cursor hidden (the CPU side draws it in the caret view).
    auto compareWithCpu = [&](const char* what) {
        // The cast gives null for a missing surface as well as for one of another type. An ASSERT
        // in these lambdas leaves only the lambda; the test itself goes on with its next step.
        auto* surface = dynamic_cast<GlGpuSurface*>(view.gpu().surface());
        ASSERT_TRUE(surface && surface->frameView()) << what;
        // Fed straight to the view's terminal, so neither tmux nor vim learns that the cursor is
        // hidden.
        view.feed("\x1b[?25l");
        quiet();
        // Taken before drawNow: read afterwards, it could already include the requested frame, and
        // the wait would look for one more that need not come.
        const uint64_t before = view.gpu().status().presentedFrameCount;
        surface->drawNow();
        ASSERT_TRUE(settle([&] { return view.gpu().status().presentedFrameCount > before; })) << what;
        const QImage gpu = surface->frameView()->grabFramebuffer();
        const QImage cpu = view.renderArea(QRect(0, 0, view.width(), view.height()));
        ASSERT_EQ(gpu.size(), cpu.size()) << what;
        // The two limits here are those of the expectations below, so a picture is saved exactly
        // when one of them fails. A worst mean of 200 passes; anything above fails and, for
        // "edited", leaves gpu-tmux-edited.png.
        const auto report = compareCells(gpu, cpu, *view.cellDimension(), view.nativeBackgroundColor());
        if (report.inkedInOneOnly || report.worstCellMean > 200)
            gpu.save(QString(VELMAR_TEST_BINARY_DIR "/gpu-tmux-%1.png").arg(what));
        EXPECT_EQ(report.inkedInOneOnly, 0) << what << ":" << report.inkedAt;
        EXPECT_LE(report.worstCellMean, 200) << what << " at " << report.worstAt;
        // switchOff expects a visible caret view, so the cursor has to be on again before it runs.
        view.feed("\x1b[?25h");
        quiet();
    };
    // The caret view must be hidden as soon as the call returns, while the healthy state may take
    // some pumping to arrive.
    auto switchOn = [&](const char* what) {
        ASSERT_TRUE(view.gpu().setUseGpu(true).has_value()) << what;
        EXPECT_FALSE(view.caretView().isVisible()) << what << ": the GPU view draws the cursor";
        ASSERT_TRUE(settle([&] { return view.gpu().status().state == GpuRendererState::healthy; })) << what;
    };
    // The state must read disabled at once. The frame view may outlast the call, so its removal
    // from the children is waited for.
    auto switchOff = [&](const char* what) {
        ASSERT_TRUE(view.gpu().setUseGpu(false).has_value()) << what;
        EXPECT_EQ(view.gpu().status().state, GpuRendererState::disabled) << what;
        quiet();
        EXPECT_TRUE(view.caretView().isVisible()) << what << ": the caret view is back";
        EXPECT_TRUE(settle([&] { return view.findChildren<GlFrameView*>().empty(); })) << what;
    };

    switchOn("first");
    compareWithCpu("vim");

    // vim keeps working under the GPU path: a line deleted, the rest move up.
    const uint64_t frames = view.gpu().status().presentedFrameCount;
    view.send(std::string_view("3Gdd"));
    ASSERT_TRUE(settle([&] { return screenText(view).find("  3 static int square") != std::string::npos; }))
        << screenText(view);
    ASSERT_TRUE(settle([&] { return view.gpu().status().presentedFrameCount > frames; }));
    compareWithCpu("edited");
    switchOff("first");

    // Changed while on the CPU path, then back on the GPU one.
    view.send(std::string_view("uG"));
    ASSERT_TRUE(settle([&] { return screenText(view).find("A small program") != std::string::npos; }))
        << screenText(view);
    // The awaited text can be on screen before the rest of vim's redraw has arrived.
    quiet();
    switchOn("again");
    compareWithCpu("undone");
    switchOff("again");

    // Vim is the session's own command: quitting it ends the session, and with it the attached
    // client whose exit is awaited.
    view.send(std::string_view("\x1b:q!\r"));
    ASSERT_TRUE(settle([&] { return exits.exit.has_value(); })) << "the client ends with its session";
}

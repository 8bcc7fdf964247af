// A pane attached to a real tmux session through the real launcher. The
// terminal view is stood in for by a bare pseudo-terminal that runs the
// attach command as given and reaps its child, as the real view must.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ControllerFakes.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CommandRunner.h"

using namespace std::chrono_literals;
using namespace VelmarTerminalTesting;
namespace fs = std::filesystem;

namespace {

class PtyView final : public TerminalPaneView {
public:
    TerminalPaneViewHooks hooks;
    std::int64_t input = 0;

    // A child still marked running is killed and waited for, so neither a process nor a zombie
    // outlives the view. Once processRunning has reaped it the pid is free for reuse, and the
    // false flag keeps SIGKILL away from whatever holds it next.
    ~PtyView() override {
        if (running_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    void setHooks(TerminalPaneViewHooks h) override { hooks = std::move(h); }
    void setShiftReturnSequence(std::optional<std::vector<unsigned char>>) override {}
    void setAgentNewlineMatches(AgentNewlinePredicate) override {}
    void setTextHooks(TextHookProbe, TextHookActivate, TextHookLeft) override {}
    void invalidateTextHooks() override {}
    void setFontSize(double) override {}
    void setOptionAsMetaKey(bool) override {}
    void startProcess(const VelmarRuntime::TerminalAttachment& command) override {
        std::vector<std::string> argv = {command.executable};
        argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
        // These are raw pointers into the strings of argv and environment. Both vectors are
        // complete before the first pointer is taken, since growth would leave the pointers
        // dangling.
        std::vector<char*> args, env;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        auto environment = command.environment;
        for (auto& e : environment) env.push_back(e.data());
        env.push_back(nullptr);
        winsize size{30, 120, 0, 0};
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        // Zero means this is the child. If execve fails, _exit leaves at once, without running the
        // test program's exit handlers a second time.
        if (pid_ == 0) {
            ::execve(args[0], args.data(), env.data());
            ::_exit(127);
        }
        running_ = pid_ > 0;
        // Without O_NONBLOCK the read loop in processRunning would hang as soon as the client had
        // nothing more to draw.
        if (running_) ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    // More than a query: it first drains and discards the client's output, so the client cannot
    // stall on a full terminal buffer, then collects the child if it has ended. That is why
    // running_ is mutable.
    bool processRunning() const override {
        char buffer[4096];
        while (master_ >= 0 && ::read(master_, buffer, sizeof buffer) > 0) {
        }
        if (running_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_) running_ = false;  // reaped
        return running_;
    }
    pid_t shellPid() const override { return pid_; }
    void send(std::string_view bytes) override { (void)::write(master_, bytes.data(), bytes.size()); }
    bool bracketedPasteMode() const override { return false; }
    std::int64_t inputRevision() const override { return input; }
    bool find(const std::string&, bool) override { return false; }
    void clearSearch() override {}
    bool receiveClipboardImages() override { return false; }

private:
    int master_ = -1;
    pid_t pid_ = 0;
    mutable bool running_ = false;
};

class PtyHost final : public TerminalPaneHost {
public:
    std::vector<pid_t> clients;
    std::unique_ptr<TerminalPaneView> makeView() override { return std::make_unique<PtyView>(); }
    void embed(TerminalPaneView& view) override { embedded = &view; }
    // The view still exists at this point, so its pid can be noted. The embedded pointer is
    // cleared only for the view being removed; one embedded in its place beforehand stays.
    void remove(TerminalPaneView& view) override {
        clients.push_back(view.shellPid());
        if (embedded == &view) embedded = nullptr;
    }
    bool canFocus(const TerminalPaneView&) const override { return false; }
    bool makeFirstResponder(TerminalPaneView&) override { return false; }
    bool isFirstResponder(const TerminalPaneView&) const override { return false; }
    bool searchFieldHasFocus() const override { return false; }
    void prepareSearchFocus() override {}
    SearchFocusOutcome applySearchFocus() override { return SearchFocusOutcome::wait; }
    void chooseFiles(std::function<void(std::vector<fs::path>)>) override {}
    TerminalPaneView* embedded = nullptr;
};

// Signal 0 delivers nothing and only looks the pid up. A zombie is still found, so ESRCH means the
// child was waited for, not merely that it exited.
bool reaped(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

}  // namespace

TEST(RealTmuxPane, AttachesTypesReattachesAndDetachesWithoutLeavingAClient) {
    VelmarTesting::TemporaryHome home;
    const fs::path root = home.root();
    const fs::path sockets = root / "sockets";
    ASSERT_TRUE(VelmarPlatform::ensurePrivateDirectory(sockets));
    fs::create_directories(root / "Runtime/bin");
    fs::create_directories(root / "Runtime/Resources");
    fs::create_symlink(VELMAR_BUNDLED_TMUX_PROGRAM, root / "Runtime/bin/tmux");
    fs::create_symlink("/lib/terminfo", root / "Runtime/Resources/terminfo");
    const std::string tmuxPath = (root / "Runtime/bin/tmux").string();

    auto session = VelmarCore::AgentSession(1, tmuxPath, "/bin/sh", "/bin/cat", VelmarCore::UUID::random(), std::nullopt,
                                            "claude", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto project = makeProject({session});
    // The launcher below gets the same sockets directory, so these direct commands and the pane
    // reach one server, named after the project id.
    const std::string socket = (sockets / project.id().lowercaseString()).string();
    // -f /dev/null keeps the user's tmux configuration out, and -S selects this test's server
    // instead of the default one.
    auto tmux = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-u", "-f", "/dev/null", "-S", socket});
        return VelmarRuntime::CommandRunner().run(
            tmuxPath, arguments, {{"PATH", "/usr/bin:/bin"}, {"HOME", home.home().string()}, {"TERM", "xterm-256color"}},
            5s, 65536);
    };
    // The session exists before the pane does, so the pane has to attach to a running one. With
    // cat in it, typed text stays visible on the screen for the capture further down.
    ASSERT_TRUE(tmux({"new-session", "-d", "-s", session.tmuxName(), "-x", "120", "-y", "30", "/bin/cat"}));
    // Declared before the pane, so it is destroyed after it, and it also runs when an ASSERT
    // leaves the test early.
    struct KillServer {
        std::function<void()> run;
        ~KillServer() { run(); }
    } killServer{[&] { (void)tmux({"kill-server"}); }};

    VelmarPlatform::ManualExecutor main;
    auto host = std::make_shared<PtyHost>();
    TerminalSessionController::Dependencies d;
    d.runtime = std::make_shared<TmuxSessionRuntime>(std::make_shared<VelmarRuntime::TmuxProjectSessions>(
        sockets, home.dataHome() / "Velmarix/Control", home.dataHome() / "Velmarix/AgentAdapters"));
    d.host = host;
    d.main = &main;
    d.background = [](std::function<void()> work) { work(); };
    auto pane = TerminalSessionController::make(std::move(d));

    // Real time and the virtual clock move together while a pass waits.
    auto settle = [&] {
        // At most 500 rounds of 20 ms follow, about 10 s. Running out is not reported here; the
        // checks after each call catch it. The sleep gives the real tmux processes time that the
        // virtual clock alone would not.
        main.runPending();
        for (int i = 0; i < 500 && (main.pendingCount() > 0 || pane->working()); ++i) {
            std::this_thread::sleep_for(20ms);
            main.advance(0.02);
        }
    };
    // A failed command yields "?", so it cannot pass for the empty list expected after detaching.
    auto clients = [&] { return tmux({"list-clients", "-F", "#{client_pid}"}).value_or("?"); };
    // The view keeps reading the client's output meanwhile, as a terminal does.
    auto waitFor = [&](auto ready) {
        for (int i = 0; i < 500 && !ready(); ++i) {
            if (pane->view()) (void)pane->view()->processRunning();
            std::this_thread::sleep_for(20ms);
        }
        return ready();
    };

    pane->select(project, session);
    settle();
    ASSERT_TRUE(pane->attached()) << pane->failed();
    const pid_t first = pane->view()->shellPid();
    ASSERT_TRUE(waitFor([&] { return clients() == std::to_string(first); })) << clients();

    // The apostrophe and the space put the quoting to the test: the name has to be typed ending in
    // it'\''s here.txt', which closes the quote, adds an escaped apostrophe and opens the quote
    // again.
    const fs::path file = root / "it's here.txt";
    std::ofstream(file) << "x";
    pane->insertFiles({file});
    settle();
    EXPECT_EQ(pane->inputFeedbackKey(), "terminal.input.files_inserted");
    EXPECT_TRUE(waitFor([&] {
        // -J joins wrapped lines, since the path may run past column 120. The leading = asks for
        // an exact session name instead of a prefix match.
        return tmux({"capture-pane", "-p", "-J", "-t", "=" + session.tmuxName() + ":"}).value_or("").find("it'\\''s here.txt'") !=
               std::string::npos;
    })) << tmux({"capture-pane", "-p", "-J", "-t", "=" + session.tmuxName() + ":"}).value_or("");

    // Showing again replaces the client: the old one ends on SIGTERM.
    pane->setVisible(true);
    settle();
    ASSERT_TRUE(pane->attached());
    const pid_t second = pane->view()->shellPid();
    EXPECT_NE(second, first);
    EXPECT_TRUE(reaped(first));
    EXPECT_TRUE(waitFor([&] { return clients() == std::to_string(second); })) << clients();

    // Empty until the callback runs, so the comparison with true also fails if it never came.
    std::optional<bool> gone;
    pane->detach([&](bool g) { gone = g; });
    settle();
    EXPECT_EQ(gone, true);
    EXPECT_FALSE(pane->hasClient());
    EXPECT_EQ(host->clients, (std::vector<pid_t>{first, second}));
    EXPECT_TRUE(reaped(second));
    EXPECT_TRUE(waitFor([&] { return clients().empty(); })) << clients();
    // The agent's session outlives its pane.
    EXPECT_TRUE(tmux({"has-session", "-t", "=" + session.tmuxName()}));
}

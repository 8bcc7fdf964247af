// The agent pane's widgets over a real tmux session: the pane attaches in a
// real terminal view, keeps its client while the views around it are
// rebuilt, zooms, takes dropped files and a pasted image, and closes
// without leaving a client or a zombie. The harness is a fake at its real
// interface: a program in the pane that records the bytes it reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ControllerFakes.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarTerminal/QtTerminalPane.h"

using namespace std::chrono_literals;
using namespace VelmarTerminalTesting;
namespace fs = std::filesystem;

namespace VelmarTerminalTesting {

QApplication& application() {
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "VelmarTerminalTests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

}  // namespace VelmarTerminalTesting

namespace {

bool gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH; }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class QtAgentPane : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    fs::path root = home.root();
    fs::path sockets = root / "sockets";
    std::string tmuxPath;
    VelmarCore::AgentSession session = makeSession("claude");
    VelmarCore::VelmarProject project = makeProject({});
    std::string socket;
    VelmarPlatform::ManualExecutor main;
    std::shared_ptr<QtTerminalPaneHost> host;
    std::shared_ptr<TerminalSessionController> pane;
    std::unique_ptr<QWidget> window;
    fs::path received = root / "received";

    void SetUp() override {
        application();
        ASSERT_TRUE(VelmarPlatform::ensurePrivateDirectory(sockets));
        fs::create_directories(root / "Runtime/bin");
        fs::create_directories(root / "Runtime/Resources");
        fs::create_symlink("/usr/bin/tmux", root / "Runtime/bin/tmux");
        fs::create_symlink("/lib/terminfo", root / "Runtime/Resources/terminfo");
        tmuxPath = (root / "Runtime/bin/tmux").string();
        session = VelmarCore::AgentSession(1, tmuxPath, "/bin/sh", "/bin/cat", VelmarCore::UUID::random(), std::nullopt,
                                           "claude", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        project = makeProject({session});
        socket = (sockets / project.id().lowercaseString()).string();
        // The fake harness: raw input, recorded byte for byte; bracketed
        // paste switched on when asked, as Claude Code does.
        std::ofstream(root / "harness.sh") << "stty raw -echo\n"
                                              "[ \"$2\" = 1 ] && printf '\\033[?2004h'\n"
                                              "printf ready\n"
                                              "exec cat > \"$1\"\n";
    }

    void TearDown() override {
        pane.reset();
        window.reset();
        host.reset();
        (void)tmux({"kill-server"});
    }

    std::expected<std::string, VelmarRuntime::CommandFailure> tmux(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-u", "-f", "/dev/null", "-S", socket});
        return VelmarRuntime::CommandRunner().run(
            tmuxPath, arguments, {{"PATH", "/usr/bin:/bin"}, {"HOME", home.home().string()}, {"TERM", "xterm-256color"}},
            5s, 65536);
    }

    void startSession(bool bracketed) {
        ASSERT_TRUE(tmux({"new-session", "-d", "-s", session.tmuxName(), "-x", "120", "-y", "30", "/bin/sh",
                          (root / "harness.sh").string(), received.string(), bracketed ? "1" : "0"}));
    }

    // Real time and the virtual clock move together; Qt events run too.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return done();
            main.waitAndRun(0.01);
            main.advance(0.01);
            QCoreApplication::processEvents();
        }
        return true;
    }

    std::string clients(const std::string& format = "#{client_pid}") {
        return tmux({"list-clients", "-F", format}).value_or("?");
    }

    void attach() {
        host = std::make_shared<QtTerminalPaneHost>(main);
        TerminalSessionController::Dependencies d;
        d.runtime = std::make_shared<TmuxSessionRuntime>(std::make_shared<VelmarRuntime::TmuxProjectSessions>(
            sockets, home.dataHome() / "Velmarix/Control", home.dataHome() / "Velmarix/AgentAdapters"));
        d.host = host;
        d.main = &main;
        d.background = [](std::function<void()> work) { work(); };
        d.attachmentRoot = root / "Attachments";
        pane = TerminalSessionController::make(std::move(d));
        host->setController(pane);
        window = std::make_unique<QWidget>();
        window->resize(900, 600);
        new EmbeddedAgentTerminal(*host, window.get());
        window->findChild<EmbeddedAgentTerminal*>()->resize(900, 600);
        window->show();
        pane->select(project, session);
        ASSERT_TRUE(pumpUntil([&] { return pane->attached() && !pane->working(); })) << pane->failed();
        const pid_t client = pane->view()->shellPid();
        ASSERT_TRUE(pumpUntil([&] { return clients() == std::to_string(client); })) << clients();
    }

    VelmarProcessTerminalView& view() { return static_cast<ProcessTerminalPaneView*>(pane->view())->widget(); }

    void drop(const std::vector<fs::path>& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view(), &dropped);
        EXPECT_TRUE(dropped.isAccepted());
    }
};

}  // namespace

TEST_F(QtAgentPane, AttachesKeepsItsClientAcrossRebuildsZoomsAndClosesWithoutAZombie) {
    startSession(false);
    attach();
    auto* container = &host->container();
    auto* embedded = window->findChild<EmbeddedAgentTerminal*>();
    ASSERT_EQ(embedded->container(), container);
    EXPECT_EQ(view().parentWidget(), container);
    const pid_t client = pane->view()->shellPid();
    auto* firstView = pane->view();

    // Typed text reaches the harness through the real view.
    pane->view()->send("hello");
    EXPECT_TRUE(pumpUntil([&] { return readFile(received) == "hello"; })) << readFile(received);

    // The views around the pane are rebuilt: the same container shows the
    // same terminal view, and the client is never restarted.
    delete embedded;
    EXPECT_EQ(container->parentWidget(), nullptr);
    auto* rebuilt = new EmbeddedAgentTerminal(*host, window.get());
    rebuilt->resize(900, 600);
    rebuilt->show();
    EXPECT_EQ(rebuilt->container(), container);
    EXPECT_EQ(pane->view(), firstView);
    pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(pane->view()->shellPid(), client);
    EXPECT_EQ(clients(), std::to_string(client));

    // Zooming in gives the client fewer, larger cells.
    const std::string before = clients("#{client_width}x#{client_height}");
    pane->zoom(8);
    EXPECT_TRUE(pumpUntil([&] { return clients("#{client_width}x#{client_height}") != before; }))
        << before << " → " << clients("#{client_width}x#{client_height}");
    const auto width = [](const std::string& size) { return std::stoi(size.substr(0, size.find('x'))); };
    EXPECT_LT(width(clients("#{client_width}x#{client_height}")), width(before));

    // The thumbnail is the whole view at 320 × 180.
    const auto picture = thumbnail(*pane);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(320, 180));

    std::optional<bool> detached;
    pane->detach([&](bool g) { detached = g; });
    EXPECT_TRUE(pumpUntil([&] { return detached.has_value(); }));
    EXPECT_EQ(detached, true);
    EXPECT_FALSE(pane->hasClient());
    EXPECT_TRUE(pumpUntil([&] { return gone(client); })) << "client " << client << " left as a zombie or running";
    EXPECT_TRUE(pumpUntil([&] { return clients().empty(); })) << clients();
    EXPECT_TRUE(tmux({"has-session", "-t", "=" + session.tmuxName()}));
}

class QtAgentPaneDrop : public QtAgentPane, public ::testing::WithParamInterface<bool> {};

TEST_P(QtAgentPaneDrop, TwoDroppedFilesAreTypedAsTwoQuotedPaths) {
    const bool bracketed = GetParam();
    startSession(bracketed);
    attach();
    ASSERT_TRUE(pumpUntil([&] { return view().terminal().bracketedPasteMode() == bracketed; }, bracketed ? 10 : 0.5));
    const fs::path a = root / "a.txt", b = root / "it's b $(x).txt";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    drop({a, b});
    const std::string open = bracketed ? "\x1b[200~" : "", close = bracketed ? "\x1b[201~" : "";
    const std::string expected = open + "'" + a.string() + "' " + close + open + "'" + root.string() +
                                 "/it'\\''s b $(x).txt' " + close;
    EXPECT_TRUE(pumpUntil([&] { return readFile(received) == expected; })) << readFile(received);
    EXPECT_EQ(pane->inputFeedbackKey(), "terminal.input.files_inserted");
}

INSTANTIATE_TEST_SUITE_P(BracketedPaste, QtAgentPaneDrop, ::testing::Values(true, false));

TEST_F(QtAgentPane, APastedImageBecomesAPrivatePngUnderTheSessionsAttachments) {
    startSession(false);
    attach();
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    auto* data = new QMimeData;
    data->setData("image/png", png);
    QApplication::clipboard()->setMimeData(data);

    pane->pasteImage();
    std::vector<fs::path> stored;
    auto find = [&] {
        stored.clear();
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root / "Attachments", error);
             !error && it != fs::recursive_directory_iterator(); ++it)
            if (it->path().extension() == ".png") stored.push_back(it->path());
        return !stored.empty();
    };
    ASSERT_TRUE(pumpUntil(find));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].string().find(session.id().lowercaseString()), std::string::npos) << stored[0];
    struct stat info {};
    ASSERT_EQ(::stat(stored[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(QImage(QString::fromStdString(stored[0].string())).size(), QSize(4, 3));
    // Its path is typed for the agent.
    EXPECT_TRUE(pumpUntil([&] { return readFile(received).find(stored[0].filename().string()) != std::string::npos; }))
        << readFile(received);
}

TEST(QtAgentPaneView, AViewReleasedAfterItsChildEndedAndBeforeTheExitEventLeavesNoZombie) {
    application();
    VelmarPlatform::ManualExecutor main;
    auto view = std::make_unique<ProcessTerminalPaneView>(main);
    bool exited = false;
    TerminalPaneViewHooks hooks;
    hooks.onExit = [&] { exited = true; };
    view->setHooks(hooks);
    view->startProcess({"/bin/sh", {"-c", "exit 0"}, {"PATH=/usr/bin:/bin"}});
    const pid_t child = view->shellPid();
    ASSERT_GT(child, 0);
    // The child ends; its exit is not delivered (the main executor does not run).
    auto state = [&] {
        std::ifstream in("/proc/" + std::to_string(child) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
    };
    for (int i = 0; i < 500 && state() != 'Z' && !gone(child); ++i) std::this_thread::sleep_for(10ms);
    view.reset();
    for (int i = 0; i < 500 && !gone(child); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone(child)) << "state " << state();
    main.runPending();
    EXPECT_FALSE(exited);
}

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
#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ControllerFakes.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CommandRunner.h"
#include "TessalyView/TerminalTextHookState.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"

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
        // The tmux the helper bundle carries, as the application runs it.
        fs::create_symlink(VELMAR_BUNDLED_TMUX_PROGRAM, root / "Runtime/bin/tmux");
        fs::create_symlink("/lib/terminfo", root / "Runtime/Resources/terminfo");
        tmuxPath = (root / "Runtime/bin/tmux").string();
        session = VelmarCore::AgentSession(1, tmuxPath, "/bin/sh", "/bin/cat", VelmarCore::UUID::random(), std::nullopt,
                                           "claude", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        project = makeProject({session});
        socket = (sockets / project.id().lowercaseString()).string();
        // The fake harness: what it has printed before (when given), then
        // raw input, recorded byte for byte; bracketed paste switched on when
        // asked, as Claude Code does.
        std::ofstream(root / "harness.sh") << "[ -n \"$3\" ] && cat \"$3\"\n"
                                              "stty raw -echo\n"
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

    void startSession(bool bracketed, const std::string& printed = "") {
        std::vector<std::string> arguments = {"new-session", "-d",  "-s", session.tmuxName(), "-x",
                                              "120",         "-y",  "30", "-c",               root.string(),
                                              "/bin/sh",     (root / "harness.sh").string(), received.string(),
                                              bracketed ? "1" : "0"};
        if (!printed.empty()) {
            std::ofstream(root / "printed.txt", std::ios::binary) << printed;
            arguments.push_back((root / "printed.txt").string());
        }
        ASSERT_TRUE(tmux(arguments));
    }

    // The pane's view has the keyboard focus of an active window.
    void focusView() {
        QApplication::setActiveWindow(window.get());
        window->activateWindow();
        ASSERT_TRUE(host->makeFirstResponder(*pane->view()));
        QCoreApplication::processEvents();
    }

    // A row of the view's screen as text.
    std::string row(std::int64_t index) {
        auto& terminal = view().terminal();
        const auto* line = terminal.getLine(index);
        if (!line) return {};
        const std::u32string text = line->translateToString(true);
        return QString::fromUcs4(text.data(), qsizetype(text.size())).toStdString();
    }
    std::string screen() {
        std::string text;
        for (std::int64_t r = 0; r < view().terminal().rows(); ++r) text += row(r) + "\n";
        return text;
    }
    std::string tmuxFormat(const std::string& format) {
        auto out = tmux({"display-message", "-p", "-t", "=" + session.tmuxName() + ":", format}).value_or("?");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Cell centres in Qt's coordinates of the view.
    QPointF cellPoint(int col, int line) {
        const auto cell = *view().cellDimension();
        return QPointF((col + 0.5) * cell.width(), (line + 0.5) * cell.height());
    }
    void mouse(QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers) {
        const auto button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, at, view().mapToGlobal(at), button, buttons, modifiers);
        QApplication::sendEvent(&view(), &event);
    }
    void wheel(int angle) {
        const QPointF at = cellPoint(10, 5);
        QWheelEvent event(at, view().mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view(), &event);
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
    // The bundle's tmux asks its client for bracketed paste whatever the
    // program wants, and frames or unframes each paste for the program.
    ASSERT_TRUE(pumpUntil([&] { return view().terminal().bracketedPasteMode(); }, 10));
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

// Two view trees show the same pane in turn (a page and the page that
// replaces it): whichever placeholder goes first, the container stays shown
// in the one that remains, and only the last one leaves it without a place.
TEST(QtAgentPaneView, AContainerOutlivesEachPlaceholderAndStaysInTheOneLeft) {
    application();
    VelmarPlatform::ManualExecutor main;
    for (const bool newestFirst : {true, false}) {
        SCOPED_TRACE(newestFirst ? "newest goes first" : "oldest goes first");
        QtTerminalPaneHost host(main);
        auto* container = &host.container();
        QWidget window;
        auto* older = new EmbeddedAgentTerminal(host, &window);
        auto* newer = new EmbeddedAgentTerminal(host, &window);
        window.show();
        EXPECT_EQ(container->parentWidget(), newer);
        EXPECT_TRUE(container->isVisible());
        delete (newestFirst ? newer : older);
        auto* left = newestFirst ? older : newer;
        EXPECT_EQ(container->parentWidget(), left);
        EXPECT_TRUE(container->isVisible());
        delete left;
        EXPECT_EQ(container->parentWidget(), nullptr);
        EXPECT_TRUE(container->isHidden());
        // A later placeholder takes it again.
        auto* again = new EmbeddedAgentTerminal(host, &window);
        again->show();
        EXPECT_EQ(container->parentWidget(), again);
        EXPECT_TRUE(container->isVisible());
        delete again;
    }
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

class QtAgentPaneKeys : public QtAgentPane, public ::testing::WithParamInterface<bool> {};

TEST_P(QtAgentPaneKeys, ShiftReturnReachesTheHarnessAsALineFeedAndAKeyboardPasteAsAPaste) {
    const bool bracketed = GetParam();
    startSession(bracketed);
    attach();
    // The bundle's tmux asks its client for bracketed paste whatever the
    // program wants, and frames or unframes each paste for the program.
    ASSERT_TRUE(pumpUntil([&] { return view().terminal().bracketedPasteMode(); }, 10));
    focusView();
    const auto before = view().inputRevision;

    QTest::keyClicks(&view(), "ab");
    QTest::keyClick(&view(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(&view(), Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return readFile(received) == "ab\n\r"; })) << readFile(received);

    QApplication::clipboard()->setText("one $(two)\nthree");
    QTest::keyClick(&view(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    const std::string open = bracketed ? "\x1b[200~" : "", close = bracketed ? "\x1b[201~" : "";
    // The program that did not ask for framing gets the text tmux took out of
    // the frame, its line break as it was pasted.
    const std::string expected = "ab\n\r" + open + "one $(two)\nthree" + close;
    const auto shown = [](const std::string& bytes) {
        std::string out;
        for (unsigned char c : bytes) out += c < 0x20 ? "\\x" + std::to_string(c) + " " : std::string(1, static_cast<char>(c));
        return out;
    };
    EXPECT_TRUE(pumpUntil([&] { return readFile(received) == expected; })) << shown(readFile(received));
    // Five keys and one text paste.
    EXPECT_EQ(view().inputRevision - before, 6);
}

INSTANTIATE_TEST_SUITE_P(BracketedPaste, QtAgentPaneKeys, ::testing::Values(true, false));

// The picture is drawn straight at 320 × 180: it shows what the whole view
// shows, the right way up, as a full-size picture shrunk would.
TEST_F(QtAgentPane, TheThumbnailPicturesTheWholeViewAtItsSmallSize) {
    // A red block over the first rows and the left third, text below it.
    std::string printed;
    for (int i = 0; i < 6; ++i) printed += "\033[41m" + std::string(40, ' ') + "\033[0m\r\n";
    for (int i = 0; i < 10; ++i) printed += std::string(80, 'W') + "\r\n";
    startSession(false, printed);
    attach();
    ASSERT_TRUE(pumpUntil([&] { return screen().find("ready") != std::string::npos; })) << screen();
    const auto picture = thumbnail(*pane);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->size(), QSize(320, 180));
    const QImage whole = view().grab().toImage().scaled(320, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const auto cell = *view().cellDimension();
    const double sx = 320.0 / view().width(), sy = 180.0 / view().height();
    const auto at = [&](double col, double line) {
        return picture->pixelColor(int(col * cell.width() * sx), int(line * cell.height() * sy));
    };
    const QColor red = at(20, 3), below = at(100, 25);
    EXPECT_GT(red.red(), 120) << red.name().toStdString();
    EXPECT_LT(red.green(), 80) << red.name().toStdString();
    EXPECT_LT(below.red(), 60) << "the background below the text: " << below.name().toStdString();
    // Block by block, as light as the full-size picture shrunk: text, block and background alike.
    const auto mean = [](const QImage& image, QRect block) {
        double sum = 0;
        for (int y = block.top(); y <= block.bottom(); ++y)
            for (int x = block.left(); x <= block.right(); ++x) sum += qGray(image.pixel(x, y));
        return sum / (block.width() * block.height());
    };
    for (int y = 0; y < 180; y += 20)
        for (int x = 0; x < 320; x += 20) {
            const QRect block(x, y, 20, 20);
            EXPECT_NEAR(mean(*picture, block), mean(whole, block), 12) << x << "," << y;
        }
}

TEST_F(QtAgentPane, TheWheelScrollsTmuxHistoryThroughThePrivateSequences) {
    std::string history;
    for (int i = 1; i <= 200; ++i) history += "history line " + std::to_string(i) + "\n";
    startSession(false, history);
    attach();
    ASSERT_TRUE(pumpUntil([&] { return screen().find("history line 200") != std::string::npos; })) << screen();
    ASSERT_TRUE(pumpUntil([&] { return std::atoi(tmuxFormat("#{history_size}").c_str()) > 100; }));
    // The client draws on the alternate screen, so the view sends keys for the wheel.
    ASSERT_TRUE(view().terminal().isCurrentBufferAlternate());
    const int lines = QApplication::wheelScrollLines();
    const std::string bottomRow = "history line 200";

    wheel(120);
    EXPECT_TRUE(pumpUntil([&] { return tmuxFormat("#{pane_in_mode} #{scroll_position}") == "1 " + std::to_string(lines); }))
        << tmuxFormat("#{pane_in_mode} #{scroll_position}");
    // What the view shows scrolled with it: tmux's position mark, and the
    // last line moved down out of sight.
    EXPECT_TRUE(pumpUntil([&] { return row(0).find("[" + std::to_string(lines) + "/") != std::string::npos; }))
        << screen();
    EXPECT_TRUE(pumpUntil([&] { return screen().find(bottomRow) == std::string::npos; })) << screen();

    wheel(120);
    EXPECT_TRUE(pumpUntil([&] { return tmuxFormat("#{scroll_position}") == std::to_string(2 * lines); }))
        << tmuxFormat("#{scroll_position}");
    // Back down to the bottom: copy mode ends and the program's screen returns.
    wheel(-120);
    wheel(-120);
    EXPECT_TRUE(pumpUntil([&] { return tmuxFormat("#{pane_in_mode}") == "0"; })) << tmuxFormat("#{pane_in_mode}");
    EXPECT_TRUE(pumpUntil([&] { return screen().find(bottomRow) != std::string::npos; })) << screen();
    // Down at the bottom does nothing, and no wheel key ever reached the harness.
    wheel(-120);
    pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(tmuxFormat("#{pane_in_mode}"), "0");
    EXPECT_EQ(readFile(received), "");
}

TEST_F(QtAgentPane, AltHoverProbesTheTextHooksInThePanesDirectoryAndAnAltClickActivatesTheMatch) {
    startSession(false, "\xc3\xa9 see notes.txt here\n");
    attach();
    ASSERT_TRUE(pumpUntil([&] { return row(0).find("notes.txt") != std::string::npos; })) << screen();
    struct Probe {
        std::u16string text;
        std::int64_t offset = 0;
        std::optional<std::string> directory;
    };
    std::vector<Probe> probes;
    pane->setTextHookProbe([&](const std::string& text, std::int64_t offset, TextHookReply reply) {
        const QString utf16 = QString::fromStdString(text);
        probes.push_back({utf16.toStdU16String(), offset, pane->currentWorkingDirectory()});
        const auto at = utf16.indexOf("notes.txt");
        if (at < 0 || offset < at || offset >= at + 9) return reply(std::nullopt);
        reply(TerminalTextHookMatch{at, 9, "Open notes", "file:notes.txt"});
    });
    std::vector<std::tuple<std::string, PanePoint, TerminalPaneView*>> activations;
    pane->setOnTextHookActivate([&](const std::string& token, PanePoint point, TerminalPaneView& v) {
        activations.emplace_back(token, point, &v);
    });
    ASSERT_TRUE(view().textHookProbe());
    QApplication::setActiveWindow(window.get());
    window->activateWindow();
    QCoreApplication::processEvents();

    // "é" is one UTF-16 unit and two UTF-8 bytes: "notes.txt" starts at unit 6.
    const QPointF word = cellPoint(8, 0);
    mouse(QEvent::MouseMove, word, Qt::AltModifier);
    ASSERT_TRUE(pumpUntil([&] { return view().textHookState().highlightRanges.has_value(); }));
    ASSERT_FALSE(probes.empty());
    const auto& probe = probes.back();
    ASSERT_LT(std::size_t(probe.offset), probe.text.size());
    EXPECT_EQ(probe.text.substr(6, 9), u"notes.txt");
    EXPECT_GE(probe.offset, 6);
    EXPECT_LT(probe.offset, 15);
    // The matcher ran with the pane's directory as tmux reports it.
    EXPECT_EQ(probe.directory, fs::canonical(root).string());
    EXPECT_EQ(view().toolTip().toStdString(), "Open notes");

    mouse(QEvent::MouseButtonPress, word, Qt::AltModifier);
    mouse(QEvent::MouseButtonRelease, word, Qt::AltModifier);
    ASSERT_TRUE(pumpUntil([&] { return !activations.empty(); }));
    EXPECT_EQ(std::get<0>(activations[0]), "file:notes.txt");
    EXPECT_EQ(std::get<2>(activations[0]), pane->view());
    // The point is the view's own, y up from the bottom edge.
    EXPECT_DOUBLE_EQ(std::get<1>(activations[0]).x, word.x());
    EXPECT_DOUBLE_EQ(std::get<1>(activations[0]).y, view().height() - word.y());

    // A probe that has not answered: the pointer leaving the view reaches
    // the pane, which tells whoever matches for it.
    std::vector<TextHookReply> held;
    int left = 0;
    pane->setTextHookProbe([&](const std::string&, std::int64_t, TextHookReply reply) { held.push_back(reply); });
    pane->setOnTextHookLeft([&] { ++left; });
    mouse(QEvent::MouseMove, cellPoint(3, 0), Qt::AltModifier);
    ASSERT_TRUE(view().textHookState().task.has_value());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&view(), &leave);
    EXPECT_EQ(left, 1);
    EXPECT_FALSE(view().textHookState().task.has_value());

    // No matcher: the view probes nothing and has nothing to activate.
    pane->setTextHookProbe({});
    EXPECT_FALSE(view().textHookProbe());
    EXPECT_FALSE(view().onTextHookActivate);
    EXPECT_FALSE(view().textHookState().highlightRanges.has_value());
}

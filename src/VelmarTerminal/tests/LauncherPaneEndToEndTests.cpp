// An agent session from start to pane and back: the project store starts a
// "claude" session through the real tmux launcher, the agent pane attaches it
// in the real terminal view on the application's executor, the user types
// and drops two files, and the closed pane leaves neither an attach client
// nor a zombie while the session goes on. The harness is the launcher tests'
// fake at its real interface, made to read its terminal raw, record every
// byte and switch bracketed paste on, as Claude Code does.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <thread>

#include "../../VelmarRuntime/tests/FakeHarnessSupport.h"
#include "VelmarProjects/ProjectStore.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "VelmarTerminal/TerminalSessionController.h"

namespace VelmarTerminalTesting {
QApplication& application();
}

namespace {

namespace fs = std::filesystem;
using namespace VelmarTerminal;

bool reaped(pid_t pid) { return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH; }

// Children of this process that ended and were never waited for.
std::vector<pid_t> zombieChildren() {
    std::vector<pid_t> zombies;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = VelmarRuntimeTesting::readText(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        if (parent == ::getpid() && state == 'Z') zombies.push_back(std::stoi(name));
    }
    return zombies;
}

class LauncherPane : public ::testing::Test {
protected:
    VelmarRuntimeTesting::LauncherFixture f;
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> sessions;
    std::unique_ptr<VelmarProjects::ProjectStore> store;
    std::optional<VelmarCore::VelmarProject> project;
    std::unique_ptr<VelmarQtPlatform::QtExecutor> main;
    std::vector<std::thread> workers;
    std::shared_ptr<QtTerminalPaneHost> host;
    std::shared_ptr<TerminalSessionController> pane;
    std::unique_ptr<QWidget> window;

    void SetUp() override {
        VelmarTerminalTesting::application();
        main = std::make_unique<VelmarQtPlatform::QtExecutor>();
        VelmarRuntimeTesting::writeExecutable(
            f.home.root() / "claude",
            VelmarRuntimeTesting::fakeHarnessProgram("claude", f.records) +
                "if (process.stdin.isTTY) process.stdin.setRawMode(true);\n"
                "process.stdout.write('\\x1b[?2004h');\n"
                "process.stdin.on('data', (d) => fs.appendFileSync(records + '/' + id + '.input', d));\n");
        // One launcher for the store and the pane, as in the application.
        sessions = std::make_shared<VelmarRuntime::TmuxProjectSessions>(f.socketRoot, f.controlRoot, f.adapterRoot,
                                                                         std::nullopt, f.preparation);
        store = std::make_unique<VelmarProjects::ProjectStore>(std::nullopt, sessions, nullptr, f.preparation);
    }

    void TearDown() override {
        closePane();
        for (auto& worker : workers) worker.join();
        if (project) (void)VelmarRuntimeTesting::endTmuxServer(socket());
    }

    std::string socket() const { return (f.socketRoot / project->id().lowercaseString()).string(); }
    std::string tmux(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"-u", "-N", "-S", socket()});
        auto output = VelmarRuntime::CommandRunner().run("/usr/bin/tmux", arguments, {{"PATH", "/usr/bin:/bin"}},
                                                         std::chrono::seconds(5), 65536);
        return output ? *output : "tmux failed: " + output.error().message;
    }
    std::string clients() const {
        auto list = tmux({"list-clients", "-F", "#{client_pid}"});
        while (!list.empty() && list.back() == '\n') list.pop_back();
        return list;
    }

    bool pumpUntil(const std::function<bool()>& done, int milliseconds = 10000) {
        return QTest::qWaitFor(done, milliseconds);
    }

    void openPane(const VelmarCore::AgentSession& session) {
        host = std::make_shared<QtTerminalPaneHost>(*main);
        TerminalSessionController::Dependencies d;
        d.runtime = std::make_shared<TmuxSessionRuntime>(sessions);
        d.host = host;
        d.main = main.get();
        // Launcher calls off the main thread, joined before the fixture goes.
        d.background = [this](std::function<void()> work) { workers.emplace_back(std::move(work)); };
        d.attachmentRoot = f.home.root() / "Attachments";
        pane = TerminalSessionController::make(std::move(d));
        host->setController(pane);
        window = std::make_unique<QWidget>();
        window->resize(900, 600);
        (new EmbeddedAgentTerminal(*host, window.get()))->resize(900, 600);
        window->show();
        QApplication::setActiveWindow(window.get());
        pane->select(*project, session);
    }

    void closePane() {
        pane.reset();
        window.reset();
        host.reset();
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

TEST_F(LauncherPane, AStartedAgentIsAttachedTypedIntoGivenFilesAndDetachedWithoutAClientOrAZombie) {
    ASSERT_TRUE(store->create("Web", "WEB", "3366FF", f.projectRoot.string(), "claude"));
    auto list = store->load();
    ASSERT_TRUE(list && list->size() == 1);
    project = list->front();
    auto started = store->start({.projectID = project->id(), .runtime = f.runtimePath, .shell = f.shellPath,
                                 .harness = (f.home.root() / "claude").string()});
    ASSERT_TRUE(started) << VelmarProjects::describe(started.error());
    const VelmarCore::AgentSession session = *started;
    project = store->load()->front();
    ASSERT_FALSE(f.waitForRecord(session).is_null()) << "the fake harness never started";
    const fs::path input = f.records / (session.id().uuidString() + ".input");
    const auto received = [&] { return VelmarRuntimeTesting::readText(input); };

    openPane(session);
    ASSERT_TRUE(pumpUntil([&] { return pane->attached() && !pane->working(); })) << "failed " << pane->failed();
    const pid_t client = pane->view()->shellPid();
    ASSERT_GT(client, 0);
    // The client is the only one, on the project's private socket.
    ASSERT_TRUE(pumpUntil([&] { return clients() == std::to_string(client); })) << clients();
    ASSERT_TRUE(pumpUntil([&] { return view().terminal().bracketedPasteMode(); }))
        << "the harness's bracketed paste never reached the view";

    // Keys typed into the focused view reach the harness.
    pane->requestKeyboardFocus();
    ASSERT_TRUE(pumpUntil([&] { return pane->hasKeyboardFocus(); }));
    QTest::keyClicks(&view(), "hello");
    QTest::keyClick(&view(), Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return received() == "hello\r"; })) << received();

    // Two dropped files are typed as two quoted paths, each in its own paste.
    const fs::path first = f.projectRoot / "notes.txt", second = f.projectRoot / "it's $(two).txt";
    std::ofstream(first) << "one";
    std::ofstream(second) << "two";
    drop({first, second});
    const std::string expected = "hello\r\x1b[200~'" + first.string() + "' \x1b[201~\x1b[200~'" +
                                 f.projectRoot.string() + "/it'\\''s $(two).txt' \x1b[201~";
    EXPECT_TRUE(pumpUntil([&] { return received() == expected; })) << received();
    EXPECT_EQ(pane->inputFeedbackKey(), "terminal.input.files_inserted");

    // Detaching ends the client; closing the pane leaves nothing behind.
    std::optional<bool> detached;
    pane->detach([&](bool gone) { detached = gone; });
    ASSERT_TRUE(pumpUntil([&] { return detached.has_value(); }));
    EXPECT_EQ(detached, true);
    EXPECT_FALSE(pane->hasClient());
    closePane();
    EXPECT_TRUE(pumpUntil([&] { return reaped(client); })) << "client " << client << " still running or a zombie";
    EXPECT_TRUE(pumpUntil([&] { return clients().empty(); })) << clients();
    EXPECT_TRUE(zombieChildren().empty()) << "zombie " << zombieChildren().front();

    // The session and its harness go on.
    auto live = store->active(*project);
    ASSERT_TRUE(live) << VelmarProjects::describe(live.error());
    EXPECT_TRUE(live->contains(session.tmuxName()));
    tmux({"send-keys", "-t", "=" + session.tmuxName() + ":", "-l", "still here"});
    EXPECT_TRUE(pumpUntil([&] { return received() == expected + "still here"; })) << received();
}

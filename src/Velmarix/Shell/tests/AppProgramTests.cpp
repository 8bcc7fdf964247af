// The built program `velmarix` itself on a temporary home: one instance per
// user and data folder, SIGTERM before the runtime started, with terminal
// panes attached and with a git read in flight, SIGHUP, the display closing,
// and one smoke test on a real X server (Xvfb) that the setup window appears
// with the desktop entry's class. A branch switch in flight at the end runs
// in this test program as the program's own end runs it: waited for, or cut
// short by a second signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../VelmarRuntime/tests/FakeHarnessSupport.h"
#include "VelmarOnboarding/LicenseConsent.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarProjects/ProjectStore.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/GitCommand.h"
#include "VelmarPlatform/testing/OwnProcesses.h"
#include "TestApplication.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "Velmarix/Git/ProjectBranchModel.h"
#include "Velmarix/Shell/SingleInstance.h"
#include "Velmarix/Shell/VelmarixAppDelegate.h"
#include "Velmarix/Workspace/WorkspacePersistence.h"

#include <QTimer>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child program with the test's environment plus `extra`. With
// `ownGroup` it leads a process group of its own.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const std::vector<std::pair<std::string, std::string>>& extra, const fs::path& log, int keepFd = -1,
          bool ownGroup = false) {
        pid_ = ::fork();
        if (pid_ > 0 && ownGroup) (void)::setpgid(pid_, pid_);  // whichever side comes first
        if (pid_ == 0) {
            if (ownGroup) (void)::setpgid(0, 0);
            // A runner started under nohup hands its children SIGHUP ignored.
            ::signal(SIGHUP, SIG_DFL);
            for (const auto& [name, value] : extra) ::setenv(name.c_str(), value.c_str(), 1);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            (void)wait(5s);
        }
    }
    bool running() {
        if (status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
    }
    // The exit status once ended within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        if (!status_) return std::nullopt;
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }
    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

template <typename Ready>
bool waitUntil(Ready ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return ready();
}

std::string readLog(const fs::path& log) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(VelmarixProgram, ASecondStartReopensTheFirstAndExits) {
    VelmarTesting::TemporaryHome home;
    const auto log = home.root() / "velmarix.log";
    const std::vector<std::pair<std::string, std::string>> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
    Child first(VELMAR_PROGRAM, {}, offscreen, log);
    const auto socket = home.runtimeDir() / "velmarix-instance";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket) || !first.running(); }, 60s)) << readLog(log);
    ASSERT_TRUE(first.running()) << readLog(log);

    Child second(VELMAR_PROGRAM, {}, offscreen, log);
    EXPECT_EQ(second.wait(60s), std::optional<int>(0)) << readLog(log);
    EXPECT_TRUE(first.running());

    // Before the terms were accepted nothing ran, so SIGTERM ends it at once.
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(60s), std::optional<int>(0)) << readLog(log);
}

// Two starts on one home but with runtime folders of their own: the second
// finds the first through the data folder's lock and hands it "reopen"; with
// the lock held by one that does not answer, it refuses and never runs.
TEST(VelmarixProgram, ASecondStartOnTheSameDataFolderNeverRunsBesideTheFirst) {
    VelmarTesting::TemporaryHome home;
    const auto log = home.root() / "velmarix.log";
    const auto otherRuntime = home.root() / "run-2";
    fs::create_directories(otherRuntime);
    fs::permissions(otherRuntime, fs::perms::owner_all, fs::perm_options::replace);
    const std::vector<std::pair<std::string, std::string>> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
    auto second = offscreen;
    second.emplace_back("XDG_RUNTIME_DIR", otherRuntime.string());
    const auto dataFolder = home.dataHome() / "Velmarix";
    {
        Child first(VELMAR_PROGRAM, {}, offscreen, log);
        const auto note = dataFolder / Velmarix::SingleInstance::socketNoteName;
        ASSERT_TRUE(waitUntil([&] { return fs::exists(note) || !first.running(); }, 60s)) << readLog(log);
        ASSERT_TRUE(first.running()) << readLog(log);

        Child other(VELMAR_PROGRAM, {}, second, log);
        EXPECT_EQ(other.wait(60s), std::optional<int>(0)) << readLog(log);
        EXPECT_TRUE(first.running());
        EXPECT_FALSE(fs::exists(otherRuntime / "velmarix-instance")) << "the second start never listened";
        first.signal(SIGTERM);
        EXPECT_EQ(first.wait(60s), std::optional<int>(0)) << readLog(log);
    }
    // A holder that never answers: the socket it names is not listening.
    const VelmarPlatform::Folder folder(dataFolder, {.isPrivate = false, .create = true});
    auto held = folder.lock(Velmarix::SingleInstance::lockName);
    ASSERT_TRUE(held);
    ASSERT_TRUE(folder.write(Velmarix::SingleInstance::socketNoteName, (home.root() / "nobody").string()));
    Child refused(VELMAR_PROGRAM, {}, second, log);
    EXPECT_EQ(refused.wait(120s), std::optional<int>(1)) << readLog(log);
    EXPECT_NE(readLog(log).find("already running"), std::string::npos) << readLog(log);
    EXPECT_FALSE(fs::exists(otherRuntime / "velmarix-instance"));
}

// An older instance that takes a start's connection and "reopen" while its
// end runs, and then ends without answering: the start becomes the
// instance, as it does once an older one has ended. The test is that older
// instance: it holds the data folder and listens on the socket it names.
TEST(VelmarixProgram, AStartWhoseOlderInstanceEndedWithoutAnsweringBecomesTheInstance) {
    VelmarTesting::TemporaryHome home;
    const auto log = home.root() / "velmarix.log";
    const VelmarPlatform::Folder folder(home.dataHome() / "Velmarix", {.isPrivate = false, .create = true});
    auto held = folder.lock(Velmarix::SingleInstance::lockName);
    ASSERT_TRUE(held);
    const auto older = home.root() / "older";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(older.string().size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, older.c_str(), older.string().size() + 1);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    ASSERT_TRUE(folder.write(Velmarix::SingleInstance::socketNoteName, older.string()));

    Child start(VELMAR_PROGRAM, {}, {{"QT_QPA_PLATFORM", "offscreen"}}, log);
    pollfd asked{listening, POLLIN, 0};
    ASSERT_EQ(::poll(&asked, 1, 60'000), 1) << readLog(log);
    const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    std::string message;
    pollfd readable{connection, POLLIN, 0};
    for (char c = 0; message.find('\n') == std::string::npos && ::poll(&readable, 1, 60'000) == 1 &&
                     ::read(connection, &c, 1) == 1;)
        message += c;
    EXPECT_EQ(message, std::string(Velmarix::SingleInstance::reopenMessage) + "\n");
    // Its end: the lock and the socket go together, with no answer.
    held->release();
    ::close(connection);
    ::close(listening);

    // It names its own socket once it listens there, its signals handled.
    const auto socket = home.runtimeDir() / "velmarix-instance";
    const auto namesItsSocket = [&] {
        const auto named = folder.read(Velmarix::SingleInstance::socketNoteName, 4096);
        return named && *named == socket.string();
    };
    EXPECT_TRUE(waitUntil([&] { return namesItsSocket() || !start.running(); }, 60s)) << readLog(log);
    EXPECT_TRUE(start.running()) << readLog(log);
    EXPECT_TRUE(namesItsSocket()) << readLog(log);
    EXPECT_TRUE(fs::exists(socket));
    // It answers the next start, which steps aside: its loop runs.
    Child again(VELMAR_PROGRAM, {}, {{"QT_QPA_PLATFORM", "offscreen"}}, log);
    EXPECT_EQ(again.wait(60s), std::optional<int>(0)) << readLog(log);
    EXPECT_TRUE(start.running()) << readLog(log);
    start.signal(SIGTERM);
    EXPECT_EQ(start.wait(60s), std::optional<int>(0)) << readLog(log);
}

// A runtime folder whose socket path is longer than a Unix socket name
// allows: the first start holds the data folder and runs without a socket
// (and says so); a second start on the same home can reach nobody and
// refuses, never running beside the first.
TEST(VelmarixProgram, AStartWithoutASocketStillHoldsTheDataFolder) {
    VelmarTesting::TemporaryHome home;
    const auto log = home.root() / "velmarix.log";
    fs::path runtime = home.root() / "run";
    runtime += std::string(120 - std::min<std::size_t>(110, runtime.string().size()), 'x');
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_GT((runtime / "velmarix-instance").string().size(), 108u);
    const std::vector<std::pair<std::string, std::string>> environment{
        {"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime.string()}, {"VELMARIX_LOG_STDERR", "1"}};
    Child first(VELMAR_PROGRAM, {}, environment, log);
    ASSERT_TRUE(waitUntil([&] { return readLog(log).find("No single-instance socket") != std::string::npos || !first.running(); },
                          60s))
        << readLog(log);
    ASSERT_TRUE(first.running()) << readLog(log);
    EXPECT_FALSE(fs::exists(home.dataHome() / "Velmarix" / Velmarix::SingleInstance::socketNoteName));

    Child second(VELMAR_PROGRAM, {}, environment, log);
    EXPECT_EQ(second.wait(120s), std::optional<int>(1)) << readLog(log);
    EXPECT_NE(readLog(log).find("already running"), std::string::npos) << readLog(log);
    EXPECT_TRUE(first.running());
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(60s), std::optional<int>(0)) << readLog(log);
}

// Whether display `number` is served by `server`: a connection setup on its
// abstract socket, the one clients try first, is answered within 5 s by that
// very process. Another server ending on that number meanwhile can still
// hold that socket and remove the socket file ours made.
bool displayAnswers(const std::string& number, pid_t server) {
    const std::string path = "/tmp/.X11-unix/X" + number;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, path.c_str(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    bool answered = false;
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0 && peer.pid == server) {
        // Little-endian, protocol 11.0, no authorization.
        const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        pollfd readable{fd, POLLIN, 0};
        unsigned char status = 0;
        answered = ::write(fd, setup, sizeof setup) == static_cast<ssize_t>(sizeof setup) &&
                   ::poll(&readable, 1, 5000) == 1 && ::read(fd, &status, 1) == 1 && status == 1;
    }
    ::close(fd);
    return answered;
}

// An X server of the test's own on a display it picks, ended with the test.
// A display it announces but that another server answers (one ending on
// that number) is given up for the next one it picks.
struct TestDisplay {
    std::optional<Child> server;
    std::string name;
    explicit TestDisplay(const fs::path& log) {
        for (int attempt = 0; attempt < 5 && name.empty(); ++attempt) {
            const std::string number = start(log);
            if (!number.empty() && displayAnswers(number, server->pid()))
                name = ":" + number;
            else
                stop();
        }
    }
    ~TestDisplay() { stop(); }

private:
    std::string start(const fs::path& log) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
        // "-noreset": a server resets when its last client leaves (the
        // check below, each xdotool call), and a program connecting during
        // that reset is turned away.
        server.emplace("/usr/bin/Xvfb",
                       std::vector<std::string>{"-displayfd", std::to_string(pipe[1]), "-noreset", "-nolisten", "tcp",
                                                "-screen", "0", "1280x900x24"},
                       std::vector<std::pair<std::string, std::string>>{}, log, pipe[1]);
        ::close(pipe[1]);
        std::string number;
        char c;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipe[0]);
        return number;
    }
    // Xvfb removes its socket and lock on SIGTERM; a SIGKILL (the Child's
    // end for one still running) would leave them behind.
    void stop() {
        if (!server) return;
        server->signal(SIGTERM);
        (void)server->wait(30s);
        server.reset();
    }
};

// The program on xcb: libxkbcommon-x11 copies counted strings of X replies
// with strndup, which ASan's strict string checks take for reads past the
// end; the web engine's GL share context leaks at exit from frames without
// frame pointers, which the slow unwinder names for the suppression file.
std::vector<std::pair<std::string, std::string>> onDisplay(const std::string& display) {
    std::string sanitizer = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    sanitizer += sanitizer.empty() ? "strict_string_checks=0" : ":strict_string_checks=0";
    sanitizer += ":fast_unwind_on_malloc=0";
    return {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}, {"ASAN_OPTIONS", sanitizer}};
}

// A first instance that is stopped still takes the connection and the
// bytes of "reopen" but never answers: the second start refuses with its
// message instead of ending silently, and where it can show a window (a
// start from a desktop launcher has no terminal) it shows the message in a
// box that the user closes.
// The stopped first leads a process group of its own: in the group of the
// test runner a stopped member gets SIGHUP and SIGCONT from the kernel as
// soon as that group is orphaned, which the other tests and their helpers
// around it can bring about; its own group stays tied to this test.
TEST(VelmarixProgram, ASecondStartAgainstAStoppedFirstRefuses) {
    VelmarTesting::TemporaryHome home;
    const auto log = home.root() / "velmarix.log";
    const std::vector<std::pair<std::string, std::string>> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
    Child first(VELMAR_PROGRAM, {}, offscreen, log, -1, /*ownGroup=*/true);
    const auto note = home.dataHome() / "Velmarix" / Velmarix::SingleInstance::socketNoteName;
    ASSERT_TRUE(waitUntil([&] { return fs::exists(note) || !first.running(); }, 60s)) << readLog(log);
    ASSERT_TRUE(first.running()) << readLog(log);
    const bool withDisplay = fs::exists("/usr/bin/Xvfb") && fs::exists("/usr/bin/xdotool");
    std::optional<TestDisplay> display;
    if (withDisplay) {
        display.emplace(home.root() / "xvfb.log");
        ASSERT_FALSE(display->name.empty()) << readLog(home.root() / "xvfb.log");
    }
    first.signal(SIGSTOP);
    Child second(VELMAR_PROGRAM, {}, withDisplay ? onDisplay(display->name) : offscreen, log);
    bool boxShown = false;
    if (withDisplay) {
        VelmarRuntime::CommandRunner runner;
        const VelmarRuntime::Environment environment{{"DISPLAY", display->name}, {"PATH", "/usr/bin:/bin"}};
        auto boxes = [&] {
            auto found = runner.run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Velmarix is not starting$"},
                                    environment, std::chrono::seconds(10), 65536);
            return found ? *found : std::string();
        };
        std::string window;
        ASSERT_TRUE(waitUntil(
            [&] {
                std::istringstream(boxes()) >> window;
                return !window.empty() || !second.running();
            },
            120s))
            << readLog(log);
        boxShown = !window.empty();
        // The message is out before the box waits for the user.
        EXPECT_NE(readLog(log).find("already running"), std::string::npos) << readLog(log);
        EXPECT_TRUE(second.running()) << "the box waits for the user";
        // No window manager: with the pointer over the box its keys reach it.
        for (int attempt = 0; attempt < 5 && second.running(); ++attempt) {
            (void)runner.run("/usr/bin/xdotool", {"mousemove", "--window", window, "20", "20"}, environment,
                             std::chrono::seconds(10), 65536);
            (void)runner.run("/usr/bin/xdotool", {"key", "Return"}, environment, std::chrono::seconds(10), 65536);
            (void)waitUntil([&] { return !second.running(); }, 3s);
        }
    }
    const auto ended = second.wait(120s);
    first.signal(SIGCONT);
    EXPECT_EQ(ended, std::optional<int>(1)) << readLog(log);
    EXPECT_EQ(boxShown, withDisplay);
    EXPECT_NE(readLog(log).find("already running"), std::string::npos) << readLog(log);
    EXPECT_TRUE(first.running());
    // Running again, it answers the next start, which then steps aside.
    Child third(VELMAR_PROGRAM, {}, offscreen, log);
    EXPECT_EQ(third.wait(60s), std::optional<int>(0)) << readLog(log);
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(60s), std::optional<int>(0)) << readLog(log);
}

// The program restores a project tab with two terminal panes on real tmux,
// then is asked to end: it ends with status 0, its attach clients go with
// it and the sessions stay alive for the next start.
TEST(VelmarixProgram, QuitWithTerminalPanesShownEndsTheProcessAndKeepsTheSessions) {
    VelmarRuntimeTesting::LauncherFixture f;
    auto sessions = std::make_shared<VelmarRuntime::TmuxProjectSessions>(
        VelmarPlatform::privateSocketDirectory(), f.controlRoot, f.adapterRoot, std::nullopt, f.preparation);
    VelmarProjects::ProjectStore store(std::nullopt, sessions, nullptr, f.preparation);
    ASSERT_TRUE(store.create("Web", "WEB", "3366FF", f.projectRoot.string(), "claude"));
    auto projects = store.load();
    ASSERT_TRUE(projects && projects->size() == 1);
    const auto id = projects->front().id();
    const auto socket = VelmarPlatform::privateSocketDirectory() / id.lowercaseString();
    // The socket folder is the user's own: at the end the project's server
    // is ended and the files the test made for it there are removed.
    struct KillServer {
        fs::path socket;
        ~KillServer() {
            (void)VelmarRuntimeTesting::endTmuxServer(socket);
            std::error_code ignored;
            fs::remove(socket, ignored);
            fs::remove(fs::path(socket.string() + ".lock"), ignored);
        }
    } cleanup{socket};
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        auto session = store.startTerminal(id, f.runtimePath, f.shellPath);
        ASSERT_TRUE(session) << VelmarProjects::describe(session.error());
        names.push_back(session->tmuxName());
    }
    auto defaults = VelmarPlatform::UserDefaults::standard();
    ASSERT_TRUE(VelmarOnboarding::LicenseConsent(defaults, std::nullopt).accept());
    ASSERT_TRUE(defaults.set("onboarding.completedVersion", 1));
    Velmarix::SavedWorkspace saved;
    saved.terminal.projectID = id;
    saved.terminal.selectedTab = VelmarTerminal::TerminalWorkspaceTab::project;
    ASSERT_TRUE(Velmarix::WorkspacePersistence().save(saved));

    auto tmux = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"-u", "-N", "-S", socket.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto out = VelmarRuntime::CommandRunner().run("/usr/bin/tmux", all, {{"PATH", "/usr/bin:/bin"}},
                                                      std::chrono::seconds(10), 65536);
        return out ? *out : std::string();
    };
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    };
    const auto log = f.home.root() / "velmarix.log";
    {
        Child app(VELMAR_PROGRAM, {}, {{"QT_QPA_PLATFORM", "offscreen"}}, log);
        ASSERT_TRUE(waitUntil([&] { return lines(tmux({"list-clients", "-F", "#{client_session}"})).size() == 2 || !app.running(); },
                              120s))
            << tmux({"list-clients"}) << readLog(log);
        ASSERT_TRUE(app.running()) << readLog(log);
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait(120s), std::optional<int>(0)) << readLog(log);
    }
    EXPECT_TRUE(waitUntil([&] { return lines(tmux({"list-clients", "-F", "#{client_session}"})).empty(); }, 30s))
        << tmux({"list-clients"});
    auto alive = lines(tmux({"list-sessions", "-F", "#{session_name}"}));
    std::sort(alive.begin(), alive.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(alive, names);
    // The saved tabs were written back, the project tab among them.
    auto written = Velmarix::WorkspacePersistence().load();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->terminal.projectID, id);
}

// The git processes running `command` on `root`: /usr/bin/git with both
// among its arguments.
std::vector<pid_t> gitProcessesOn(const fs::path& root, const std::string& command = "status") {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> arguments;
        for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
        if (arguments.empty() || arguments.front() != "/usr/bin/git") continue;
        if (std::find(arguments.begin(), arguments.end(), root.string()) != arguments.end() &&
            std::find(arguments.begin(), arguments.end(), command) != arguments.end())
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// Runs git on `root` for a test's set-up, committing as "Test".
void gitSetUp(const fs::path& root, const std::vector<std::vector<std::string>>& steps) {
    auto env = VelmarRuntime::gitEnvironment();
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "t@example.invalid";
    for (const auto& step : steps) {
        std::vector<std::string> arguments{"-C", root.string()};
        arguments.insert(arguments.end(), step.begin(), step.end());
        auto made = VelmarRuntime::CommandRunner().run("/usr/bin/git", arguments, env, 120s, 65536);
        ASSERT_TRUE(made) << made.error().message;
    }
}

// A git project whose git status never ends by itself (its object store's
// alternates file is a pipe no one writes), with the terms accepted, so
// that the program reads it at once.
void prepareProjectWithAGitReadThatNeverEnds(VelmarRuntimeTesting::LauncherFixture& f) {
    gitSetUp(f.projectRoot, {{"init", "-q"}, {"commit", "-q", "--allow-empty", "-m", "first"}});
    const auto alternates = f.projectRoot / ".git/objects/info/alternates";
    fs::create_directories(alternates.parent_path());
    ASSERT_EQ(::mkfifo(alternates.c_str(), 0600), 0);
    auto sessions = std::make_shared<VelmarRuntime::TmuxProjectSessions>(
        VelmarPlatform::privateSocketDirectory(), f.controlRoot, f.adapterRoot, std::nullopt, f.preparation);
    VelmarProjects::ProjectStore store(std::nullopt, sessions, nullptr, f.preparation);
    ASSERT_TRUE(store.create("Web", "WEB", "3366FF", f.projectRoot.string(), "claude"));
    auto defaults = VelmarPlatform::UserDefaults::standard();
    ASSERT_TRUE(VelmarOnboarding::LicenseConsent(defaults, std::nullopt).accept());
    ASSERT_TRUE(defaults.set("onboarding.completedVersion", 1));
}

// What shows that the program ended through its end, after `endIt` asked
// for it with a git read in flight: the quit's flush wrote the saved
// workspace again (removed just before), and the read was left to run on
// without the program, in a session of its own (its bound, an hour, is
// not waited for: the test ends it).
void expectTheEndRan(VelmarRuntimeTesting::LauncherFixture& f, Child& app, const fs::path& log,
                     const std::function<void()>& endIt, std::optional<int> status) {
    std::vector<pid_t> reading;
    ASSERT_TRUE(waitUntil(
        [&] {
            reading = gitProcessesOn(f.projectRoot);
            return !reading.empty() || !app.running();
        },
        120s))
        << readLog(log);
    ASSERT_TRUE(app.running()) << readLog(log);
    const auto saved = Velmarix::WorkspacePersistence::defaultFile();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(saved); }, 60s)) << readLog(log);
    fs::remove(saved);
    endIt();
    EXPECT_EQ(app.wait(120s), status) << readLog(log);
    EXPECT_EQ(gitProcessesOn(f.projectRoot), reading) << "the end stopped the read";
    for (pid_t left : gitProcessesOn(f.projectRoot)) {
        EXPECT_NE(::getsid(left), ::getsid(0)) << "git runs in the test's session";
        VelmarTesting::signalIfRunning(left, "/usr/bin/git");
    }
    EXPECT_TRUE(fs::exists(saved)) << "the quit's flush did not run\n" << readLog(log);
}

// A project whose git status never ends by itself: the read in flight when
// SIGTERM comes holds the program's end neither up nor back.
TEST(VelmarixProgram, AGitReadInFlightDoesNotHoldTheProgramsEnd) {
    VelmarRuntimeTesting::LauncherFixture f;
    ASSERT_NO_FATAL_FAILURE(prepareProjectWithAGitReadThatNeverEnds(f));
    const auto log = f.home.root() / "velmarix.log";
    Child app(VELMAR_PROGRAM, {}, {{"QT_QPA_PLATFORM", "offscreen"}}, log);
    expectTheEndRan(f, app, log, [&] { app.signal(SIGTERM); }, 0);
}

// The terminal the program was started from closes, or the session ends
// with SIGTERM and then SIGHUP: the same end as SIGTERM's, with its status.
TEST(VelmarixProgram, SIGHUPEndsTheProgramAsSIGTERMDoes) {
    const std::vector<std::pair<std::string, std::vector<int>>> cases{{"SIGHUP", {SIGHUP}},
                                                                      {"SIGTERM, SIGHUP 10 ms later", {SIGTERM, SIGHUP}}};
    for (const auto& [name, signals] : cases) {
        SCOPED_TRACE(name);
        VelmarRuntimeTesting::LauncherFixture f;
        ASSERT_NO_FATAL_FAILURE(prepareProjectWithAGitReadThatNeverEnds(f));
        const auto log = f.home.root() / "velmarix.log";
        Child app(VELMAR_PROGRAM, {}, {{"QT_QPA_PLATFORM", "offscreen"}}, log);
        expectTheEndRan(
            f, app, log,
            [&, &signals = signals] {
                for (std::size_t i = 0; i < signals.size(); ++i) {
                    if (i > 0) std::this_thread::sleep_for(10ms);
                    app.signal(signals[i]);
                }
            },
            0);
    }
}

// The display closes (the X server ends, as at a logout without a session
// manager): Qt ends the program with status 1 from inside its event loop,
// and the program's end runs all the same.
TEST(VelmarixProgram, TheDisplayClosingEndsTheProgramThroughItsEnd) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is installed by scripts/setup.sh";
    VelmarRuntimeTesting::LauncherFixture f;
    ASSERT_NO_FATAL_FAILURE(prepareProjectWithAGitReadThatNeverEnds(f));
    TestDisplay display(f.home.root() / "xvfb.log");
    ASSERT_FALSE(display.name.empty()) << readLog(f.home.root() / "xvfb.log");
    const auto log = f.home.root() / "velmarix.log";
    Child app(VELMAR_PROGRAM, {}, onDisplay(display.name), log);
    expectTheEndRan(
        f, app, log,
        [&] {
            display.server->signal(SIGTERM);
            (void)display.server->wait(30s);
        },
        1);
}

// The branch switch of a project's edit sheet, in this test program as a
// child: the application's delegate with its signal handlers and end, as
// the program makes them, and the sheet's branch model switching to "big".
TEST(VelmarixProgramChild, SwitchesABranchUntilTheEnd) {
    const char* root = std::getenv("VELMAR_TEST_SWITCH_ROOT");
    if (!root) GTEST_SKIP() << "run by VelmarixProgram.ABranchSwitchInFlightFinishesBeforeTheProgramEnds";
    auto& application = VelmarixTesting::application();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    auto& main = VelmarQtPlatform::QtExecutor::main();
    auto delegate = std::make_unique<Velmarix::VelmarixAppDelegate>(Velmarix::AppEnvironment::standard(main));
    delegate->installSignalHandlers();
    Velmarix::endWhenTheDisplayCloses(delegate);
    delegate->willFinishLaunching();
    QTimer::singleShot(0, &application, [&] { delegate->didFinishLaunching(); });
    const VelmarCore::VelmarProject project("Web", "WEB", "3366FF", root, "claude");
    auto branches = std::make_unique<Velmarix::ProjectBranchModel>(
        Velmarix::ProjectBranchModel::Dependencies{&main, {}, nullptr, nullptr});
    branches->load(root, [&] {
        branches->setSelectedBranchID("refs/heads/big");
        // Whether agents run there is not known: the switch is confirmed.
        branches->requestSwitch(project, [&](bool) { branches->confirmSwitch(project); });
    });
    const int status = application.exec();
    branches.reset();
    Velmarix::releaseBeforeApplicationEnds(std::move(delegate));
    EXPECT_EQ(status, 0);
}

// A project whose branch switch to "big" (3,000 files) is held until the
// test lets it go on: git reads the repository's attributes file, a pipe,
// before it writes the first file. `start` runs the switch in this test
// program as a child, as the program's own end runs it.
struct HeldSwitch {
    VelmarRuntimeTesting::LauncherFixture f;
    fs::path attributes = f.projectRoot / ".git/info/attributes";
    fs::path log = f.home.root() / "child.log";
    std::optional<Child> app;
    std::vector<pid_t> switching;

    void prepare() {
        const auto& root = f.projectRoot;
        gitSetUp(root, {{"init", "-q", "-b", "main"}, {"commit", "-q", "--allow-empty", "-m", "first"},
                        {"checkout", "-q", "-b", "big"}});
        fs::create_directories(root / "files");
        for (int i = 0; i < 3000; ++i) std::ofstream(root / "files" / ("f" + std::to_string(i))) << i << "\n";
        gitSetUp(root, {{"add", "files"}, {"commit", "-q", "-m", "big"}, {"checkout", "-q", "main"}});
        ASSERT_FALSE(fs::exists(root / "files"));
        fs::create_directories(attributes.parent_path());
        ASSERT_EQ(::mkfifo(attributes.c_str(), 0600), 0);
        auto defaults = VelmarPlatform::UserDefaults::standard();
        ASSERT_TRUE(VelmarOnboarding::LicenseConsent(defaults, std::nullopt).accept());
        ASSERT_TRUE(defaults.set("onboarding.completedVersion", 1));
    }
    // Until git is held on the pipe.
    void start() {
        const auto self = fs::read_symlink("/proc/self/exe").string();
        app.emplace(self, std::vector<std::string>{"--gtest_filter=VelmarixProgramChild.SwitchesABranchUntilTheEnd"},
                    std::vector<std::pair<std::string, std::string>>{
                        {"QT_QPA_PLATFORM", "offscreen"}, {"VELMAR_TEST_SWITCH_ROOT", f.projectRoot.string()}},
                    log);
        ASSERT_TRUE(waitUntil(
            [&] {
                switching = gitProcessesOn(f.projectRoot, "switch");
                return !switching.empty() || !app->running();
            },
            120s))
            << readLog(log);
        ASSERT_TRUE(app->running()) << readLog(log);
    }
    // The checkout goes on once its reader has the pipe's end.
    void release() {
        bool released = false;
        for (int i = 0; i < 600 && !released && !gitProcessesOn(f.projectRoot, "switch").empty(); ++i) {
            const int pipe = ::open(attributes.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            released = pipe >= 0;
            if (pipe >= 0) ::close(pipe);
            else std::this_thread::sleep_for(100ms);
        }
    }
    // git ended, and the repository is on "big" with a clean status.
    void expectSwitched() {
        const auto& root = f.projectRoot;
        EXPECT_TRUE(waitUntil([&] { return gitProcessesOn(root, "switch").empty(); }, 120s));
        for (pid_t left : gitProcessesOn(root, "switch")) VelmarTesting::signalIfRunning(left, "/usr/bin/git");
        // git status would read the pipe too.
        fs::remove(attributes);
        auto env = VelmarRuntime::gitEnvironment();
        auto branch = VelmarRuntime::CommandRunner().run("/usr/bin/git", {"-C", root.string(), "branch", "--show-current"},
                                                         env, 30s, 65536);
        ASSERT_TRUE(branch) << branch.error().message;
        EXPECT_EQ(*branch, "big");
        auto status = VelmarRuntime::CommandRunner().run(
            "/usr/bin/git", {"-C", root.string(), "status", "--porcelain", "--untracked-files=all"}, env, 30s, 65536);
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(*status, "");
        EXPECT_TRUE(fs::exists(root / "files/f2999"));
    }
};

// SIGTERM while a branch switch checks out a branch of 3,000 files: the
// program's end does not cut git off but waits for it, and the repository
// is on the new branch with a clean status.
TEST(VelmarixProgram, ABranchSwitchInFlightFinishesBeforeTheProgramEnds) {
    HeldSwitch held;
    ASSERT_NO_FATAL_FAILURE(held.prepare());
    ASSERT_NO_FATAL_FAILURE(held.start());
    held.app->signal(SIGTERM);
    // The end waits for the checkout: neither the program nor git ends.
    EXPECT_EQ(held.app->wait(3s), std::nullopt) << readLog(held.log);
    EXPECT_EQ(gitProcessesOn(held.f.projectRoot, "switch"), held.switching);
    held.release();
    EXPECT_EQ(held.app->wait(120s), std::optional<int>(0)) << readLog(held.log);
    held.expectSwitched();
}

// A switch that does not end (a work tree on a file system that hangs):
// a second signal while the end waits for it ends the program at once, as
// that signal ends a program, without signalling git, which finishes the
// checkout by itself once it can. So does one that came while the end was
// still on its way to that wait.
TEST(VelmarixProgram, ASecondSignalEndsTheWaitForABranchSwitch) {
    struct Case {
        const char* name;
        int second;
        std::chrono::milliseconds after;
    };
    for (const auto& [name, second, after] : {Case{"SIGTERM, SIGTERM 2 s later", SIGTERM, 2000ms},
                                              Case{"SIGTERM, SIGINT 2 s later", SIGINT, 2000ms},
                                              Case{"SIGTERM, SIGHUP 10 ms later", SIGHUP, 10ms}}) {
        SCOPED_TRACE(name);
        HeldSwitch held;
        ASSERT_NO_FATAL_FAILURE(held.prepare());
        ASSERT_NO_FATAL_FAILURE(held.start());
        held.app->signal(SIGTERM);
        EXPECT_EQ(held.app->wait(after), std::nullopt) << readLog(held.log);
        held.app->signal(second);
        EXPECT_EQ(held.app->wait(60s), std::optional<int>(128 + second)) << readLog(held.log);
        EXPECT_EQ(gitProcessesOn(held.f.projectRoot, "switch"), held.switching) << "git did not go on";
        held.release();
        held.expectSwitched();
    }
}

TEST(VelmarixProgram, UnderXvfbTheFirstLaunchShowsTheSetupWindow) {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xwininfo") || !fs::exists("/usr/bin/xprop"))
        GTEST_SKIP() << "Xvfb and x11-utils are installed by scripts/setup.sh";
    VelmarTesting::TemporaryHome home;
    const auto log = home.root() / "xvfb.log";
    TestDisplay server(log);
    ASSERT_FALSE(server.name.empty()) << readLog(log);
    const std::string display = server.name;
    Child app(VELMAR_PROGRAM, {}, onDisplay(display), home.root() / "velmarix.log");
    VelmarRuntime::CommandRunner runner;
    const VelmarRuntime::Environment environment{{"DISPLAY", display}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
    std::string tree;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto listed = runner.run("/usr/bin/xwininfo", {"-root", "-tree"}, environment, std::chrono::seconds(10), 1 << 20);
            if (listed) tree = *listed;
            return tree.find("Setup") != std::string::npos || !app.running();
        },
        60s))
        << tree << readLog(home.root() / "velmarix.log");
    ASSERT_TRUE(app.running()) << readLog(home.root() / "velmarix.log");
    // The window's class is the desktop entry's StartupWMClass.
    std::istringstream lines(tree);
    std::string line, window;
    while (std::getline(lines, line))
        if (line.find("Setup") != std::string::npos) {
            std::istringstream words(line);
            words >> window;
            break;
        }
    ASSERT_FALSE(window.empty());
    auto wmClass = runner.run("/usr/bin/xprop", {"-id", window, "WM_CLASS"}, environment, std::chrono::seconds(10), 65536);
    ASSERT_TRUE(wmClass);
    EXPECT_NE(wmClass->find("\"Velmarix\""), std::string::npos) << *wmClass;

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(60s), std::optional<int>(0));
}

}  // namespace

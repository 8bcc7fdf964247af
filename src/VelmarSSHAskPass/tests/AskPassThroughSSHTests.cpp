#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "VelmarApplets/SFTPClient.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarPlatform/testing/TestSSHServer.h"

namespace fs = std::filesystem;
using VelmarTesting::runProgram;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using Clock = std::chrono::steady_clock;

// Generous limits: each askpass is a sanitized Qt program, slow to start and
// to answer keys on a loaded machine.
constexpr auto windowLimit = std::chrono::seconds(120);
constexpr auto closeLimit = std::chrono::seconds(30);

// A line the child writes to `fd`, empty when it closes it first or when
// nothing came by the deadline.
std::string readLine(int fd, Clock::time_point deadline) {
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) return {};
        char c;
        if (::read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
}

// An X server of the test's own on the first free display from :90, a range
// beyond those of the servers that pick their own number. It tells its
// number once it takes connections, or ends when the number is taken.
// "-noreset": a server resets when its last client leaves (each xdotool
// call here), and turns away a program connecting meanwhile: the askpass,
// which then refuses, and ssh fails the host key.
struct TestXServer {
    pid_t pid = 0;
    std::string display;
    explicit TestXServer(const fs::path& log) {
        for (int n = 90; n < 140 && pid == 0; ++n) {
            int ready[2];
            if (::pipe2(ready, O_CLOEXEC) != 0) return;
            const std::string number = std::to_string(n), announce = std::to_string(ready[1]);
            const std::string name = ":" + number;
            pid = fork();
            if (pid == 0) {
                const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                dup2(fd, 1), dup2(fd, 2);
                ::fcntl(ready[1], F_SETFD, 0);
                execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-displayfd", announce.c_str(), "-noreset", "-screen", "0",
                      "1280x800x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
                _exit(127);
            }
            ::close(ready[1]);
            if (pid > 0 && readLine(ready[0], Clock::now() + windowLimit) == number) display = name;
            else stop();
            ::close(ready[0]);
        }
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = 0;
    }
    ~TestXServer() { stop(); }
};

std::string visibleWindows(const fs::path& folder) {
    fs::remove(folder / "xdotool.out");
    runProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^SSH$"}, folder / "xdotool.out");
    return read(folder / "xdotool.out");
}

// The askpass window's id once one shows; empty when none showed in time or
// ssh ended first (no window comes then). (The X server may give the next
// program's window the id of the one before, so callers wait for a window
// to go before they wait for the next.)
template <typename Result>
std::string awaitWindow(const fs::path& folder, const std::future<Result>& connected) {
    const auto deadline = Clock::now() + windowLimit;
    while (Clock::now() < deadline) {
        std::istringstream ids(visibleWindows(folder));
        std::string id;
        ids >> id;
        if (!id.empty()) return id;
        if (connected.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return {};
    }
    return {};
}

// Types into the dialog and presses Return. There is no window manager: the
// dialog is given the input focus, and the keys go only once the server says
// it has it (a key sent before would be lost while Return still arrived, and
// the dialog would answer empty). The pointer rests over it as well. Again
// when the keys came too early.
bool typeInto(const fs::path& folder, const std::string& window, const std::string& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        runProgram("/usr/bin/xdotool", {"mousemove", "--window", window, "200", "120"});
        runProgram("/usr/bin/timeout", {"60", "/usr/bin/xdotool", "windowfocus", "--sync", window});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        runProgram("/usr/bin/xdotool", {"key", "ctrl+a", "BackSpace"});
        runProgram("/usr/bin/xdotool", {"type", "--delay", "20", text});
        runProgram("/usr/bin/xdotool", {"key", "Return"});
        // A loaded machine may take seconds to close the dialog: typing
        // again too soon would go into the next one.
        const auto deadline = Clock::now() + closeLimit;
        while (Clock::now() < deadline) {
            if (visibleWindows(folder).find(window) == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return false;
}

// The processes whose environment has `home` for HOME.
std::vector<pid_t> processesWithHome(const fs::path& home) {
    const std::string wanted = "HOME=" + home.string();
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environment(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(environment, variable, '\0');)
            if (variable == wanted) found.push_back(std::stoi(name));
    }
    return found;
}

}  // namespace

// The real askpass under an X server, started by ssh for an unknown host key
// and then for a key's passphrase, answered with typed keys. Nothing the
// test started outlives it.
TEST(AskPassThroughSSH, AnswersHostKeyAndPassphrase) {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    fs::path testHome;
    {
        VelmarTesting::TemporaryHome home;
        testHome = home.home();
        unsetenv("SSH_AUTH_SOCK");
        fs::create_directories(home.root() / "server");
        VelmarTesting::TestSSHServer server(home.root() / "server");
        ASSERT_TRUE(server.running()) << server.log();
        server.writeClientConfig(server.encryptedKey("pass phrase"), false);
        TestXServer x(home.root() / "xvfb.log");
        ASSERT_GT(x.pid, 0);
        setenv("DISPLAY", x.display.c_str(), 1);
        // Without a session bus, D-Bus would start one for the display at
        // the askpass's first call (dbus-launch): it would outlive the test,
        // its socket left in /tmp. One that is there already is kept.
        const bool noBus = !getenv("DBUS_SESSION_BUS_ADDRESS");
        if (noBus) setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root() / "no-bus").string()).c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

        // The keys are typed on a loaded machine too: the client's limit for
        // a user's answers is not what this test is about.
        VelmarApplets::SFTPClientOptions options{server.wrapper().string()};
        options.authenticationTimeout = 600;
        VelmarApplets::SFTPClient client({VelmarTesting::TestSSHServer::alias, {}, {}, {}}, VELMAR_ASKPASS_PROGRAM,
                                         "en", options);
        auto connected = std::async(std::launch::async, [&] { return client.connect(); });
        const auto hostKey = awaitWindow(home.root(), connected);
        const bool answeredHost = !hostKey.empty() && typeInto(home.root(), hostKey, "yes");
        const auto passphrase = answeredHost ? awaitWindow(home.root(), connected) : std::string();
        const bool answeredKey = !passphrase.empty() && typeInto(home.root(), passphrase, "pass phrase");
        if (!answeredKey) client.cancel();
        auto result = connected.get();
        EXPECT_TRUE(answeredHost);
        EXPECT_TRUE(answeredKey);
        unsetenv("DISPLAY");
        if (noBus) unsetenv("DBUS_SESSION_BUS_ADDRESS");
        EXPECT_TRUE(result) << (result ? "" : result.error().description());
        EXPECT_NE(read(server.knownHosts()).find("ssh-ed25519"), std::string::npos);
    }
    // What was killed may take a moment to go.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!processesWithHome(testHome).empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(processesWithHome(testHome), std::vector<pid_t>{}) << "processes of the test outlived it";
}

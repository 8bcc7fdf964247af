// The built program `velmarix` itself on a temporary home: one instance per
// user, SIGTERM before the runtime started, and one smoke test on a real X
// server (Xvfb) that the setup window appears with the desktop entry's class.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CommandRunner.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child program with the test's environment plus `extra`.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const std::vector<std::pair<std::string, std::string>>& extra, const fs::path& log, int keepFd = -1) {
        pid_ = ::fork();
        if (pid_ == 0) {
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

TEST(VelmarixProgram, UnderXvfbTheFirstLaunchShowsTheSetupWindow) {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xwininfo") || !fs::exists("/usr/bin/xprop"))
        GTEST_SKIP() << "Xvfb and x11-utils are installed by scripts/setup.sh";
    VelmarTesting::TemporaryHome home;
    const auto log = home.root() / "xvfb.log";
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    Child server("/usr/bin/Xvfb", {"-displayfd", std::to_string(pipe[1]), "-nolisten", "tcp", "-screen", "0", "1280x900x24"},
                 {}, log, pipe[1]);
    ::close(pipe[1]);
    std::string number;
    char c;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe[0]);
    ASSERT_FALSE(number.empty()) << readLog(log);
    const std::string display = ":" + number;

    // libxkbcommon-x11 copies counted strings of X replies with strndup,
    // which ASan's strict string checks take for reads past the end.
    std::string sanitizer = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    sanitizer += sanitizer.empty() ? "strict_string_checks=0" : ":strict_string_checks=0";
    Child app(VELMAR_PROGRAM, {}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}, {"ASAN_OPTIONS", sanitizer}},
              home.root() / "velmarix.log");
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
    server.signal(SIGTERM);
}

}  // namespace

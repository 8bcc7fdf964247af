#include <gtest/gtest.h>

#include <fcntl.h>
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

// An X server of the test's own on the first free display from :90.
struct TestXServer {
    pid_t pid = 0;
    std::string display;
    explicit TestXServer(const fs::path& log) {
        for (int n = 90; n < 140 && pid == 0; ++n) {
            if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            display = ":" + std::to_string(n);
            pid = fork();
            if (pid == 0) {
                const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(fd, 1), dup2(fd, 2);
                execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            const auto socket = "/tmp/.X11-unix/X" + std::to_string(n);
            for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!fs::exists(socket)) stop();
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

// The askpass window's id once one shows. (The X server may give the next
// program's window the id of the one before, so callers wait for a window
// to go before they wait for the next.)
std::string awaitWindow(const fs::path& folder) {
    for (int i = 0; i < 1000; ++i) {
        fs::remove(folder / "xdotool.out");
        runProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^SSH$"}, folder / "xdotool.out");
        std::istringstream ids(read(folder / "xdotool.out"));
        std::string id;
        ids >> id;
        if (!id.empty()) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

bool visible(const fs::path& folder, const std::string& window) {
    fs::remove(folder / "xdotool.out");
    runProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^SSH$"}, folder / "xdotool.out");
    return read(folder / "xdotool.out").find(window) != std::string::npos;
}

// Types into the dialog and presses Return. There is no window manager: the
// dialog is given the input focus, and the keys go only once the server says
// it has it (a key sent before would be lost while Return still arrived, and
// the dialog would answer empty). The pointer rests over it as well. Again
// when the keys came too early.
bool typeInto(const fs::path& folder, const std::string& window, const std::string& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        runProgram("/usr/bin/xdotool", {"mousemove", "--window", window, "200", "120"});
        runProgram("/usr/bin/timeout", {"20", "/usr/bin/xdotool", "windowfocus", "--sync", window});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        runProgram("/usr/bin/xdotool", {"key", "ctrl+a", "BackSpace"});
        runProgram("/usr/bin/xdotool", {"type", "--delay", "20", text});
        runProgram("/usr/bin/xdotool", {"key", "Return"});
        // A loaded machine may take seconds to close the dialog: typing
        // again too soon would go into the next one.
        for (int i = 0; i < 500; ++i) {
            if (!visible(folder, window)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return false;
}

}  // namespace

// The real askpass under an X server, started by ssh for an unknown host key
// and then for a key's passphrase, answered with typed keys.
TEST(AskPassThroughSSH, AnswersHostKeyAndPassphrase) {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    VelmarTesting::TemporaryHome home;
    unsetenv("SSH_AUTH_SOCK");
    fs::create_directories(home.root() / "server");
    VelmarTesting::TestSSHServer server(home.root() / "server");
    ASSERT_TRUE(server.running()) << server.log();
    server.writeClientConfig(server.encryptedKey("pass phrase"), false);
    TestXServer x(home.root() / "xvfb.log");
    ASSERT_GT(x.pid, 0);
    setenv("DISPLAY", x.display.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

    VelmarApplets::SFTPClient client({VelmarTesting::TestSSHServer::alias, {}, {}, {}}, VELMAR_ASKPASS_PROGRAM, "en",
                                     {server.wrapper().string()});
    auto connected = std::async(std::launch::async, [&] { return client.connect(); });
    const auto hostKey = awaitWindow(home.root());
    const bool answeredHost = !hostKey.empty() && typeInto(home.root(), hostKey, "yes");
    const auto passphrase = answeredHost ? awaitWindow(home.root()) : std::string();
    const bool answeredKey = !passphrase.empty() && typeInto(home.root(), passphrase, "pass phrase");
    if (!answeredKey) client.cancel();
    auto result = connected.get();
    EXPECT_TRUE(answeredHost);
    EXPECT_TRUE(answeredKey);
    unsetenv("DISPLAY");
    EXPECT_TRUE(result) << (result ? "" : result.error().description());
    EXPECT_NE(read(server.knownHosts()).find("ssh-ed25519"), std::string::npos);
}

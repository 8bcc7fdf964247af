// Runs the GPU tests on an X server of their own (Mesa's llvmpipe where
// there is no GPU): the offscreen platform hosts no GL widget.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "VelmarPlatform/testing/TemporaryHome.h"

namespace {
// The server keeps its screen in a file in `framebufferDirectory`, where
// the live-window tests read what reached the screen.
pid_t startXvfb(std::string& display, const std::string& framebufferDirectory) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::fcntl(pipe[1], F_SETFD, 0);  // the server writes its display number here
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string fd = std::to_string(pipe[1]);
        if (framebufferDirectory.empty())
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                    "1024x768x24", static_cast<char*>(nullptr));
        else
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                    "1024x768x24", "-fbdir", framebufferDirectory.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    std::string number;
    char c;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe[0]);
    if (!number.empty()) display = ":" + number;
    return pid;
}
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (listing || ::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    std::optional<VelmarTesting::TemporaryDirectory> screen;
    try {
        screen.emplace();
    } catch (const std::runtime_error&) {
    }
    const bool haveFramebuffer = screen.has_value();
    const std::string framebuffer = haveFramebuffer ? screen->path().string() : std::string();
    std::string display;
    pid_t xvfb = startXvfb(display, framebuffer);
    if (!display.empty()) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (haveFramebuffer) ::setenv("VELMAR_TEST_XVFB_SCREEN", (framebuffer + "/Xvfb_screen0").c_str(), 1);
    }
    // The fonts the CPU drawing's goldens are drawn with.
    ::setenv("FONTCONFIG_FILE", VELMAR_TEST_SOURCE_DIR "/fixtures/fonts.conf", 1);
    // llvmpipe would otherwise start a thread per core in every test process.
    ::setenv("LP_NUM_THREADS", "2", 0);
    // Mesa unloads its driver at exit; kept loaded, what it leaves behind is
    // reported under its own name, which the leak suppressions match.
    ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int result;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return result;
}

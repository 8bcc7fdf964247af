// The main of the Secret Service test programs: the first run re-executes the
// program under dbus-run-session on the bus configuration beside this file,
// so each test process (ctest runs one per test) has a session bus of its
// own; inside it the tests run as usual.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef VELMAR_SECRET_SERVICE_BUS_CONFIG
#error "VELMAR_SECRET_SERVICE_BUS_CONFIG names the bus configuration"
#endif

int main(int argc, char** argv) {
    const char* marker = std::getenv("VELMAR_KEYCHAIN_TEST_BUS");
    if (!marker || std::string(marker) != "1") {
        char self[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            std::perror("readlink /proc/self/exe");
            return 1;
        }
        self[n] = '\0';
        ::setenv("VELMAR_KEYCHAIN_TEST_BUS", "1", 1);
        std::vector<std::string> arguments = {"/usr/bin/dbus-run-session",
                                              std::string("--config-file=") + VELMAR_SECRET_SERVICE_BUS_CONFIG, "--", self};
        for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
        std::vector<char*> list;
        for (auto& a : arguments) list.push_back(a.data());
        list.push_back(nullptr);
        ::execv(list[0], list.data());
        std::perror("dbus-run-session");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

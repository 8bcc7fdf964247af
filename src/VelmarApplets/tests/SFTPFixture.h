/*
 * Gives SFTP client tests a temporary home with a running SSH server, a remote folder for it to
 * serve and a local folder for downloads. Tests use SSHTest as their fixture and get clients from
 * client(), which points them at the server's wrapper program. The free functions make and read
 * file contents and poll for processes that end in the background.
 */
#pragma once
// A private home, a real sshd and a folder of "remote" files it serves.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "VelmarApplets/SFTPClient.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarPlatform/testing/TestSSHServer.h"

namespace SFTPTesting {

namespace fs = std::filesystem;

// The i / 977 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
// 32,768 is 33. Swapped or repeated pieces of a download therefore show up in a comparison.
inline void writeBytes(const fs::path& path, std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    std::ofstream(path, std::ios::binary) << data;
}

inline std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits, in bounded steps, until `done` holds.
template <typename F>
bool eventually(F done, int steps = 1000) {
    // 1,000 steps of 10 ms allow about 10 seconds.
    for (int i = 0; i < steps; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A killed process keeps its /proc entry until it is reaped, so this waits for both.
inline bool processGone(pid_t pid) {
    return eventually([pid] { return !fs::exists("/proc/" + std::to_string(pid)); });
}

// True once no child of this process is a zombie (the reaper is a thread).
inline bool noZombieChildren() {
    return eventually([] {
        for (pid_t pid : VelmarTesting::descendantProcesses(getpid()))
            if (VelmarTesting::isZombie(pid)) return false;
        return true;
    });
}

class SSHTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::make_unique<VelmarTesting::TemporaryHome>();
        // ssh must not find the developer's agent or the service manager's.
        unsetenv("SSH_AUTH_SOCK");
        unsetenv("DISPLAY");
        fs::create_directories(home->root() / "server");
        server = std::make_unique<VelmarTesting::TestSSHServer>(home->root() / "server");
        ASSERT_TRUE(server->running()) << server->log();
        remote = home->root() / "remote";
        fs::create_directories(remote);
        local = home->root() / "local";
        fs::create_directories(local);
    }
    void TearDown() override {
        // The server goes first, because its folder lies inside the home.
        server.reset();
        home.reset();
    }

    std::unique_ptr<VelmarApplets::SFTPClient> client(std::optional<std::string> askPass = std::nullopt,
                                                      VelmarApplets::SFTPClientOptions options = {},
                                                      std::optional<std::string> agent = std::nullopt) {
        // Only the default program is replaced; another path chosen by the test stays.
        if (options.sshProgram == "/usr/bin/ssh") options.sshProgram = server->wrapper().string();
        return std::make_unique<VelmarApplets::SFTPClient>(
            VelmarApplets::SFTPConnection{VelmarTesting::TestSSHServer::alias, std::nullopt, std::nullopt, agent},
            askPass, "en", options);
    }

    std::unique_ptr<VelmarTesting::TemporaryHome> home;
    std::unique_ptr<VelmarTesting::TestSSHServer> server;
    fs::path remote, local;
};

}  // namespace SFTPTesting

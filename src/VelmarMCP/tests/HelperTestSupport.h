/*
 * runProgram spawns a program on three pipes, feeds its input, collects both outputs until they
 * close, then reaps it and reports the result in Ran. ControlFixture supplies what such a run
 * needs: SetUp writes a heartbeat, issue makes a credential, and environmentFor turns it into
 * variables to pass to runProgram. FakeMessagingSocket takes connections on its own thread and
 * records their bytes under a mutex, so a test should wait with waitForConnections before it looks
 * at connections.
 */
#pragma once
// What the helper-mode tests share: a control directory with a living
// application heartbeat and issued launch credentials, the helper program
// run the way hooks run it, and a fake Claude Code messaging socket.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VelmarControl/ControlBackgroundMailbox.h"
#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlMailbox.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

extern char** environ;

namespace HelperTesting {

namespace fs = std::filesystem;
using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::UUID;

struct Ran {
    // Stays -1 when no pipe or process could be made, and is also -1 when a signal ended the
    // program.
    int status = -1;
    std::string out, err;
};

// Runs the program with exactly this environment and input; stdin closes
// after `input` unless `holdInput` keeps it open that long first.
inline Ran runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment, const std::string& input,
                      std::chrono::milliseconds holdInput = std::chrono::milliseconds(0)) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves descriptors 0, 1 and 2 open across exec while the close-on-exec originals
    // vanish. A write end left open in the child would keep a reader from seeing the end of its
    // pipe.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argStore = {program};
    argStore.insert(argStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    // The pointers are taken once argStore is complete, because a later insertion could move the
    // strings and leave them dangling. envStore is filled first and walked afterwards for the same
    // reason.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (const auto& [k, v] : environment) envStore.push_back(k + "=" + v);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    Ran ran;
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return ran;
    }
    // Input has its own thread so that a program which writes much output before reading all its
    // input cannot block against the test. The sleep runs in full even if the program has already
    // exited.
    std::thread feeder([fd = in[1], input, holdInput] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        std::this_thread::sleep_for(holdInput);
        ::close(fd);
    });
    auto drain = [](int fd, std::string& into) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) into.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    };
    // Both outputs are emptied at the same time. Read one after the other, a program that filled
    // the stderr pipe would stop, and stdout would never end.
    std::thread errors(drain, err[0], std::ref(ran.err));
    drain(out[0], ran.out);
    errors.join();
    feeder.join();
    // Reaping comes after the drains, since a program with more output than a pipe holds cannot
    // exit until someone reads it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// A control directory in which the application is alive and launches exist.
class ControlFixture : public ::testing::Test {
protected:
    VelmarTesting::TemporaryDirectory temp;
    // The order of these members matters: root is built from temp, and credentials and mailbox
    // from root.
    fs::path root = temp.path() / "Control";
    ControlCredentials credentials{root};
    ControlBackgroundMailbox mailbox{root};
    UUID project = UUID::random();

    void SetUp() override { beat(); }
    void beat() { ASSERT_TRUE(ControlMailbox(root).heartbeat()); }

    // Each call draws new random IDs under the fixture's one project, so two launches differ even
    // with the same harness.
    ControlCredential issue(const std::string& harness) {
        ControlCaller caller(project, UUID::random(), std::nullopt, harness, UUID::random(), Date::now());
        auto credential = credentials.issue(caller);
        EXPECT_TRUE(credential);
        return *credential;
    }

    // runProgram passes on nothing of the test's own environment, so whatever the program needs
    // must be in this map.
    std::map<std::string, std::string> environmentFor(const ControlCredential& launch) const {
        return {{"VELMARIX_CONTROL_TOKEN", launch.token}, {"VELMARIX_CONTROL_ROOT", root.string()},
                {"PATH", "/usr/bin:/bin"}};
    }

    static ControlBackgroundEvent event(const char* kind = "task_result") {
        return ControlBackgroundEvent(UUID::random(), kind, UUID::random(), std::nullopt, Date::now());
    }
};

// A stand-in for Claude Code's messaging socket: a listening Unix socket in a
// private folder that records what each connection sent, or reads nothing.
class FakeMessagingSocket {
public:
    explicit FakeMessagingSocket(const fs::path& folder, bool reads = true) : folder_(folder), reads_(reads) {
        fs::create_directories(folder_);
        ::chmod(folder_.c_str(), 0700);
        path_ = (folder_ / "claude.sock").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The length must stay below the size of sun_path, so that the zeroed address keeps a NUL
        // after the copied path.
        if (path_.size() >= sizeof address.sun_path)
            throw std::runtime_error(path_ + " is too long for a socket address");
        std::memcpy(address.sun_path, path_.data(), path_.size());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("fake socket");
        ::chmod(path_.c_str(), 0600);
        // Started last, when the socket already listens and the members that serve uses are built,
        // including those declared after server_.
        server_ = std::thread([this] { serve(); });
    }
    ~FakeMessagingSocket() {
        // The flag goes up before shutdown wakes the poll, and the descriptor is closed only after
        // the join, so serve cannot poll a reused number. Peers must have closed their connections
        // by now, because serve reads each one to its end before it checks the flag again.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        server_.join();
        ::close(listener_);
    }

    const std::string& path() const { return path_; }
    const fs::path& folder() const { return folder_; }

    // The bytes each finished connection sent, in order.
    std::vector<std::string> connections() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    // A connection counts once its peer has closed it, not when it is accepted. The result is
    // false if the limit passes first.
    bool waitForConnections(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (connections().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    void serve() {
        while (!stopping_) {
            struct pollfd p {listener_, POLLIN, 0};
            // The 50 ms timeout bounds how long a raised stopping_ goes unnoticed. With reads_
            // false a pending connection makes poll return at once, so the sleep keeps the loop
            // from spinning.
            if (::poll(&p, 1, 50) <= 0 || !reads_) {
                // A peer that never reads never takes its connections either.
                if (!reads_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string received;
            char buffer[65536];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) received.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
            // Taken only after the connection has ended, so a slow peer does not hold up callers
            // of connections.
            std::lock_guard lock(mutex_);
            finished_.push_back(std::move(received));
        }
    }

    fs::path folder_;
    bool reads_;
    std::string path_;
    int listener_ = -1;
    std::thread server_;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> finished_;
};

// A final line feed adds no empty record, but an empty line in the middle is kept: "a\n\nb\n"
// gives "a", "" and "b". Empty text gives an empty list.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

}  // namespace HelperTesting

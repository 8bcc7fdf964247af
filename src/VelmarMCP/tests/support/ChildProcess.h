/*
 * Spawns a program and keeps the parent's ends of its three pipes for as long as the object lives.
 * Tests write with send, take output one line at a time, and close the input to let the program
 * finish. wait polls for the end and stores the status, which rawStatus and the destructor then
 * rely on. rest and errors read until the pipe closes, so they belong after wait or they may block
 * on a running program.
 */
#pragma once
// A program started with pipes on its three standard streams, an explicit
// argument vector and environment, for driving velmar-mcp line by line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace VelmarTesting {

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment) {
        int in[2], out[2], err[2];
        // Close-on-exec keeps the parent's pipe ends out of the child; a child holding a write end
        // of its own input would never see that input close. The copies made by dup2 onto 0, 1 and
        // 2 do not carry the flag and stay open.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        // The pointers refer to the strings inside argv, so argv must be complete before this loop
        // and must outlive the spawn. The same holds for envText below.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> envText;
        for (const auto& [k, v] : environment) envText.push_back(k + "=" + v);
        std::vector<char*> env;
        for (auto& e : envText) env.push_back(e.data());
        env.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        // The child's ends are closed in the parent next; an open copy of the output's write end
        // here would keep reads from ever reaching the end.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    ~ChildProcess() {
        closeInput();
        // Kills and reaps only a child that wait has not already collected, because a collected
        // pid may belong to another process.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdout_, stderr_})
            if (fd >= 0) ::close(fd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The status of `waitpid` once `wait` saw the end.
    int rawStatus() const { return status_.value_or(0); }
    pid_t pid() const { return pid_; }
    // The parent's end of standard input, for writes the test paces itself.
    int inputDescriptor() const { return stdin_; }

    // Loops because a pipe may take only part of the bytes. It blocks while the pipe is full, so a
    // large burst needs someone reading the answers meanwhile.
    bool send(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::write(stdin_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void closeInput() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    void closeOutput() {
        if (stdout_ >= 0) ::close(stdout_);
        stdout_ = -1;
    }

    // The next line of standard output, or none at its end or after `timeout`.
    std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto feed = buffer_.find('\n'); feed != std::string::npos) {
                std::string out = buffer_.substr(0, feed);
                buffer_.erase(0, feed + 1);
                return out;
            }
            // Recomputed on each round, so the timeout covers the whole line and not each read.
            // Bytes after the newline stay in buffer_ for the next call, and an unfinished last
            // line stays there for rest.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[65536];
            auto n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Everything left on standard output until it closes.
    std::string rest() {
        std::string out = std::move(buffer_);
        buffer_.clear();
        readAll(stdout_, out);
        return out;
    }
    std::string errors() {
        std::string out;
        readAll(stderr_, out);
        return out;
    }
    // Waits for the exit status; none when the program was killed or is still running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // Stored because a reaped child cannot be waited for again; later calls answer
                // from here.
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            ::usleep(2000);
        }
        if (!WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

private:
    static void readAll(int fd, std::string& out) {
        // After closeOutput the descriptor is -1, and rest then returns just what was buffered.
        if (fd < 0) return;
        char chunk[65536];
        for (;;) {
            auto n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return;
            out.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

}  // namespace VelmarTesting

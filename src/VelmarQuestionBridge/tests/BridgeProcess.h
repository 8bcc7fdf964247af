/*
 * Starts a child with posix_spawn, its three standard streams redirected to files in one folder,
 * and collects what it left behind. The constructor writes the input file and spawns at once, so a
 * test hands over everything up front. wait() then reaps the child and fills a BridgeRun from the
 * exit status, the two output files and the input offset. A child nobody waited for is killed and
 * reaped by the destructor.
 */
#pragma once
// Runs the built question bridge as a harness hook runs it: an explicit
// argument vector and environment, standard input from a file (so a test can
// see how much of it was read) and standard output and error into files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace VelmarQuestionBridgeTesting {

namespace fs = std::filesystem;

inline const fs::path program = VELMAR_QUESTION_BRIDGE_PROGRAM;

inline std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct BridgeRun {
    // The exit code, or 128 plus the signal number, so a child ended by SIGTERM (15) gives 143. It
    // stays -1 when the spawn or the wait failed.
    int status = -1;
    std::string output;
    std::string error;
    off_t inputConsumed = 0;
    std::chrono::duration<double> elapsed{};
};

class BridgeProcess {
public:
    // `executable` runs instead of the bridge when given (node for a module).
    BridgeProcess(const fs::path& folder, std::vector<std::string> arguments, std::map<std::string, std::string> environment,
                  const std::string& input, const fs::path& executable = program)
        : folder_(folder) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "stdin", std::ios::binary) << input;
        // Kept open for the object's life: the child's descriptor 0 is a duplicate sharing this
        // one's file offset, from which wait() reads how far the child got.
        inputFD_ = ::open((folder_ / "stdin").c_str(), O_RDONLY | O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, inputFD_, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> argv = {executable.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        // These pointers lead into argv's own strings, so argv must not change before the spawn.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> env;
        // The child gets just these pairs and inherits nothing from the test's own environment.
        for (auto& [k, v] : environment) env.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        start_ = std::chrono::steady_clock::now();
        if (posix_spawn(&pid_, executable.c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BridgeProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (inputFD_ >= 0) ::close(inputFD_);
    }

    pid_t pid() const { return pid_; }

    bool running() const {
        if (pid_ <= 0) return false;
        siginfo_t info{};
        // WNOWAIT leaves an ended child unreaped, so wait() can still fetch its status. With
        // WNOHANG, an si_pid still zero means it has not ended.
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    BridgeRun wait() {
        BridgeRun run;
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Once reaped, the PID may be reused by the system; clearing it keeps the destructor from
        // signalling a stranger.
        pid_ = -1;
        run.elapsed = std::chrono::steady_clock::now() - start_;
        run.output = readWhole(folder_ / "stdout");
        run.error = readWhole(folder_ / "stderr");
        run.inputConsumed = ::lseek(inputFD_, 0, SEEK_CUR);
        return run;
    }

private:
    fs::path folder_;
    int inputFD_ = -1;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace VelmarQuestionBridgeTesting

#include "VelmarRuntime/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace VelmarRuntime {

namespace {

enum class ProcessGrouping { inherited, group, session };

// The argument vector and the environment as exec takes them.
struct ExecImage {
    std::vector<std::string> argumentStorage, environmentStorage;
    std::vector<char*> argv, envp;

    ExecImage(const std::string& executable, const std::vector<std::string>& arguments, const Environment& environment)
        : argumentStorage{executable} {
        argumentStorage.insert(argumentStorage.end(), arguments.begin(), arguments.end());
        for (auto& a : argumentStorage) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (const auto& [key, value] : environment) environmentStorage.push_back(key + "=" + value);
        for (auto& e : environmentStorage) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// posix_spawn cannot set a resource limit, so a child with a file size limit
// is forked. Everything it needs is made before the fork: the child makes
// only async-signal-safe calls until exec, and tells a failed start's errno
// on a pipe that exec closes.
std::expected<pid_t, int> forkWithFileSizeLimit(const std::string& executable, const ExecImage& image,
                                                const std::optional<std::string>& directory, int in, int out, int err,
                                                bool ownProcessGroup, std::uint64_t fileSizeLimit) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    struct sigaction defaultAction {}, ignore {};
    defaultAction.sa_handler = SIG_DFL;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&defaultAction.sa_mask);
    sigemptyset(&ignore.sa_mask);
    sigset_t none;
    sigemptyset(&none);
    const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        ::close(report[0]), ::close(report[1]);
        return std::unexpected(e);
    }
    if (pid == 0) {
        const auto fail = [&] {
            const int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        };
        if (ownProcessGroup && ::setpgid(0, 0) != 0) fail();
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaultAction, nullptr);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // As posix_spawn's dup2: a descriptor already in its place stays open.
        const auto place = [&](int fd, int target) {
            if (fd == target ? ::fcntl(fd, F_SETFD, 0) != 0 : ::dup2(fd, target) < 0) fail();
        };
        if (in < 0) {
            const int null = ::open("/dev/null", O_RDONLY);
            if (null < 0) fail();
            place(null, STDIN_FILENO);
        } else {
            place(in, STDIN_FILENO);
        }
        place(out, STDOUT_FILENO);
        place(err, STDERR_FILENO);
        if (directory && ::chdir(directory->c_str()) != 0) fail();
        // Everything else goes, but the pipe, which exec closes.
        if (report[1] > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report[1]) - 1, 0);
        ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) fail();
        ::execve(executable.c_str(), image.argv.data(), image.envp.data());
        fail();
    }
    ::close(report[1]);
    int failure = 0;
    ssize_t n;
    while ((n = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n <= 0) return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(failure);
}

std::expected<pid_t, int> spawn(const std::string& executable, const std::vector<std::string>& arguments,
                                const Environment& environment, const std::optional<std::string>& directory, int in,
                                int out, int err, ProcessGrouping ownProcessGroup,
                                std::optional<std::uint64_t> fileSizeLimit = std::nullopt) {
    ExecImage image(executable, arguments, environment);
    if (fileSizeLimit)
        return forkWithFileSizeLimit(executable, image, directory, in, out, err,
                                     ownProcessGroup == ProcessGrouping::group, *fileSizeLimit);
    auto& argv = image.argv;
    auto& envp = image.envp;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    if (in < 0) ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    else ::posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    if (directory) ::posix_spawn_file_actions_addchdir_np(&actions, directory->c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The child starts with default signal handling and nothing blocked,
    // whatever this process has set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownProcessGroup == ProcessGrouping::group) {
        ::posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    } else if (ownProcessGroup == ProcessGrouping::session) {
        flags |= POSIX_SPAWN_SETSID;
    }
    ::posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::unexpected(spawned);
    return pid;
}

}  // namespace

std::expected<pid_t, int> startChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                            const Environment& environment, const std::optional<std::string>& directory,
                                            int in, int out, int err, bool ownProcessGroup,
                                            std::optional<std::uint64_t> fileSizeLimit) {
    return spawn(executable, arguments, environment, directory, in, out, err,
                 ownProcessGroup ? ProcessGrouping::group : ProcessGrouping::inherited, fileSizeLimit);
}

std::expected<void, int> startDetachedProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                              const Environment& environment) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return std::unexpected(errno);
    auto started = spawn(executable, arguments, environment, std::nullopt, null, null, null, ProcessGrouping::session);
    ::close(null);
    if (!started) return std::unexpected(started.error());
    std::thread([pid = *started] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace VelmarRuntime

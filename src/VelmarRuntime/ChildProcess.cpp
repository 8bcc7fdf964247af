/*
 * Leads each public start function into one helper around posix_spawn. It first builds the exec
 * arrays and picks source descriptors above 2, then queues actions that the child performs in
 * order: fill 0 to 2, change folder, close everything higher. Descriptors passed in by the caller
 * stay open in this process; only those opened here are closed. The caller of startChildProcess
 * gets the pid and has to reap it, while a detached start reaps its child on a thread of its own.
 */
#include "VelmarRuntime/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace VelmarRuntime {

namespace {

// The argument vector and the environment as exec takes them.
struct ExecImage {
    // These own the bytes that argv and envp point into, so the object must outlive the spawn
    // call. A copy's pointers would still refer to the original's strings.
    std::vector<std::string> argumentStorage, environmentStorage;
    std::vector<char*> argv, envp;

    ExecImage(const std::string& executable, const std::vector<std::string>& arguments, const Environment& environment)
        : argumentStorage{executable} {
        // The storage is filled before any pointer is taken, since growing the vector later could
        // move the strings. "/bin/ls" with {"-l"} gives argv "/bin/ls", "-l", null.
        argumentStorage.insert(argumentStorage.end(), arguments.begin(), arguments.end());
        for (auto& a : argumentStorage) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (const auto& [key, value] : environment) environmentStorage.push_back(key + "=" + value);
        for (auto& e : environmentStorage) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// The three descriptors a child takes as its standard ones, each above 2:
// placing one on 0, 1 or 2 then never overwrites the source of another,
// even when this process runs with its own 0-2 closed and its files have
// landed there.
class StandardSources {
public:
    StandardSources() = default;
    StandardSources(const StandardSources&) = delete;
    StandardSources& operator=(const StandardSources&) = delete;
    // Closes only what make() opened or duplicated, also when it failed halfway; the caller's
    // descriptors are left alone.
    ~StandardSources() {
        for (int fd : owned_)
            if (fd >= 0) ::close(fd);
    }

    // An `in` below 0 reads from "/dev/null". The errno of a failure.
    int make(int in, int out, int err) {
        if (in < 0) {
            in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (in < 0) return errno;
            owned_[0] = in;
        }
        const int given[3] = {in, out, err};
        for (int i = 0; i < 3; ++i) {
            fds[i] = given[i];
            // With make(5, 1, 2), 5 is used as it is, while 1 and 2 are duplicated to the lowest
            // free numbers from 3 up. A null device that landed on 0 to 2 is moved the same way.
            if (fds[i] > STDERR_FILENO) continue;
            const int above = ::fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (above < 0) return errno;
            owned_[i + 3] = above;
            fds[i] = above;
        }
        return 0;
    }

    // Valid only while this object lives, as its destructor closes the duplicates.
    int fds[3] = {-1, -1, -1};

private:
    int owned_[6] = {-1, -1, -1, -1, -1, -1};
};

std::expected<pid_t, int> spawn(const std::string& executable, const std::vector<std::string>& arguments,
                                const Environment& environment, const std::optional<std::string>& directory, int in,
                                int out, int err, ProcessGrouping ownProcessGroup) {
    ExecImage image(executable, arguments, environment);
    StandardSources sources;
    // Done before the spawn objects are initialised, so this early return has nothing to destroy.
    if (const int e = sources.make(in, out, err)) return std::unexpected(e);
    auto& argv = image.argv;
    auto& envp = image.envp;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // dup2 clears close-on-exec on the new descriptor, so 0 to 2 survive the exec. The close-from
    // action must stay after these, because it closes the sources.
    for (int target = 0; target < 3; ++target)
        ::posix_spawn_file_actions_adddup2(&actions, sources.fds[target], target);
    // Changes the folder in the child only. It happens before the exec, so a relative executable
    // path is resolved from the new folder.
    if (directory) ::posix_spawn_file_actions_addchdir_np(&actions, directory->c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The child starts with default signal handling and nothing blocked,
    // whatever this process has set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    // The mask and the default set take effect only with these flags. Without the reset, signals
    // ignored here would stay ignored in the child, as exec keeps that setting.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Group 0 means the child's own pid becomes the group's id, so a signal to -pid reaches the
    // whole group.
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
    // posix_spawn returns the error number itself and does not report through errno.
    if (spawned != 0) return std::unexpected(spawned);
    return pid;
}

}  // namespace

std::expected<pid_t, int> startChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                            const Environment& environment, const std::optional<std::string>& directory,
                                            int in, int out, int err, bool ownProcessGroup) {
    return spawn(executable, arguments, environment, directory, in, out, err,
                 ownProcessGroup ? ProcessGrouping::group : ProcessGrouping::inherited);
}

std::expected<pid_t, int> startChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                            const Environment& environment, const std::optional<std::string>& directory,
                                            int in, int out, int err, ProcessGrouping grouping) {
    return spawn(executable, arguments, environment, directory, in, out, err, grouping);
}

std::expected<void, int> startDetachedProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                              const Environment& environment) {
    // Opened for both directions because the one descriptor serves as input, output and error.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return std::unexpected(errno);
    auto started = spawn(executable, arguments, environment, std::nullopt, null, null, null, ProcessGrouping::session);
    ::close(null);
    if (!started) return std::unexpected(started.error());
    // Without a wait the ended child would stay a zombie. The pid is captured by value, since the
    // detached thread outlives this call.
    std::thread([pid = *started] {
        int status = 0;
        // Only an interrupted wait is repeated; any other failure ends the thread.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace VelmarRuntime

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

enum class ProcessGrouping { inherited, group, session };

std::expected<pid_t, int> spawn(const std::string& executable, const std::vector<std::string>& arguments,
                                const Environment& environment, const std::optional<std::string>& directory, int in,
                                int out, int err, ProcessGrouping ownProcessGroup) {
    std::vector<std::string> argumentStorage{executable};
    argumentStorage.insert(argumentStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argumentStorage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentStorage;
    for (const auto& [key, value] : environment) environmentStorage.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : environmentStorage) envp.push_back(e.data());
    envp.push_back(nullptr);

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
                                            int in, int out, int err, bool ownProcessGroup) {
    return spawn(executable, arguments, environment, directory, in, out, err,
                 ownProcessGroup ? ProcessGrouping::group : ProcessGrouping::inherited);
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

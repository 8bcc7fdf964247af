#include "VelmarRuntime/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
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

// The three descriptors a child takes as its standard ones, each above 2:
// placing one on 0, 1 or 2 then never overwrites the source of another,
// even when this process runs with its own 0-2 closed and its files have
// landed there.
class StandardSources {
public:
    StandardSources() = default;
    StandardSources(const StandardSources&) = delete;
    StandardSources& operator=(const StandardSources&) = delete;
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
            if (fds[i] > STDERR_FILENO) continue;
            const int above = ::fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (above < 0) return errno;
            owned_[i + 3] = above;
            fds[i] = above;
        }
        return 0;
    }

    int fds[3] = {-1, -1, -1};

private:
    int owned_[6] = {-1, -1, -1, -1, -1, -1};
};

// Everything the child of a bounded start uses, made before it starts: it
// shares this process's memory until exec and may touch nothing else.
struct BoundedStart {
    const char* executable;
    char* const* argv;
    char* const* envp;
    const char* directory;
    const int* sources;
    int report;
    bool ownProcessGroup;
    rlimit limit;
    struct sigaction defaultAction, ignore;
    sigset_t none;
};

// The child of a bounded start, on a stack of its own in this process's
// memory while the parent waits: only async-signal-safe calls, and a failed
// start's errno on the report pipe, which exec closes. Every descriptor it
// reads (the sources, the pipe) lies above 2, so that placing 0-2 and closing
// the rest leave them alone. Not instrumented: the sanitizers' bookkeeping
// would write into the parent's memory from a frame that exec abandons.
__attribute__((no_sanitize("address", "undefined"))) int boundedChild(void* argument) {
    const auto& s = *static_cast<const BoundedStart*>(argument);
    int e = 0;
    if (s.ownProcessGroup && ::setpgid(0, 0) != 0) goto failed;
    // Default handling whatever this process has set up; the signals stay
    // blocked (as the parent blocked them) until no handler of ours is left.
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &s.defaultAction, nullptr);
    // Writes past the limit fail (EFBIG) instead of ending the writer.
    ::sigaction(SIGXFSZ, &s.ignore, nullptr);
    for (int target = 0; target < 3; ++target)
        if (::dup2(s.sources[target], target) < 0) goto failed;
    if (s.directory && ::chdir(s.directory) != 0) goto failed;
    // Everything else goes, but the pipe, which exec closes.
    if (s.report > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(s.report) - 1, 0);
    ::close_range(static_cast<unsigned>(s.report) + 1, ~0U, 0);
    if (::setrlimit(RLIMIT_FSIZE, &s.limit) != 0) goto failed;
    ::sigprocmask(SIG_SETMASK, &s.none, nullptr);
    ::execve(s.executable, s.argv, s.envp);
failed:
    e = errno;
    (void)!::write(s.report, &e, sizeof e);
    ::_exit(127);
}

// Moves a descriptor of ours above 2, where the child's placing of its
// standard descriptors cannot reach it.
int aboveStandard(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int above = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int e = errno;
    ::close(fd);
    errno = e;
    return above;
}

// posix_spawn cannot set a resource limit. A fork would copy the page
// tables of this whole program, which costs in proportion to its size; a
// child that shares its memory until exec (clone with CLONE_VM and
// CLONE_VFORK, as posix_spawn itself starts) costs the same at any size.
std::expected<pid_t, int> startWithFileSizeLimit(const std::string& executable, const ExecImage& image,
                                                 const std::optional<std::string>& directory,
                                                 const StandardSources& sources, bool ownProcessGroup,
                                                 std::uint64_t fileSizeLimit) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    report[0] = aboveStandard(report[0]);
    report[1] = aboveStandard(report[1]);
    const auto closeReport = [&] {
        for (int fd : report)
            if (fd >= 0) ::close(fd);
    };
    if (report[0] < 0 || report[1] < 0) {
        const int e = errno;
        closeReport();
        return std::unexpected(e);
    }
    BoundedStart start{};
    start.executable = executable.c_str();
    start.argv = image.argv.data();
    start.envp = image.envp.data();
    start.directory = directory ? directory->c_str() : nullptr;
    start.sources = sources.fds;
    start.report = report[1];
    start.ownProcessGroup = ownProcessGroup;
    start.limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
    start.defaultAction.sa_handler = SIG_DFL;
    start.ignore.sa_handler = SIG_IGN;
    sigemptyset(&start.defaultAction.sa_mask);
    sigemptyset(&start.ignore.sa_mask);
    sigemptyset(&start.none);

    constexpr std::size_t stackSize = 128 * 1024;
    void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE,
                         -1, 0);
    if (stack == MAP_FAILED) {
        const int e = errno;
        closeReport();
        return std::unexpected(e);
    }
    // No handler of this process may run in the child while it shares our
    // memory: every signal waits until the child has exec'd or ended.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(boundedChild, static_cast<char*>(stack) + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              &start);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, stackSize);
    ::close(report[1]);
    report[1] = -1;
    if (pid < 0) {
        closeReport();
        return std::unexpected(cloneError);
    }
    // The child has exec'd (the pipe closed) or written why it could not.
    int failure = 0;
    ssize_t n;
    while ((n = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    closeReport();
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
    StandardSources sources;
    if (const int e = sources.make(in, out, err)) return std::unexpected(e);
    if (fileSizeLimit)
        return startWithFileSizeLimit(executable, image, directory, sources, ownProcessGroup == ProcessGrouping::group,
                                      *fileSizeLimit);
    auto& argv = image.argv;
    auto& envp = image.envp;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    for (int target = 0; target < 3; ++target)
        ::posix_spawn_file_actions_adddup2(&actions, sources.fds[target], target);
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

#include "VelmarRuntime/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarRuntime/ChildProcess.h"

namespace VelmarRuntime {
namespace {

constexpr std::string_view truncationMarker = "\n[Output truncated]";
constexpr auto pollInterval = std::chrono::milliseconds(20);
// Runs the program as its child and kills its own process group, the
// program's with it, once the bound passes; ends when the program ends.
constexpr std::string_view watchdogProgram = "/usr/bin/timeout";
// A program can write tens of MB in one 20 ms pass; a bounded run looks at
// its standard error kept apart more often, so that it stays near its bound
// (its output waits on the pipe, which wakes the run).
constexpr auto boundedPollInterval = std::chrono::milliseconds(2);

#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif

CommandFailure systemFailure(int code, std::string_view what, const std::filesystem::path& path) {
    return CommandFailure::system(code, fmt::format("{} {}: {}", what, path.string(), std::strerror(code)));
}

// An output file is a memory file that no folder lists: it can be sealed
// against growth once its run has ended, so that a helper which left the
// run's process group (setsid, setpgid) cannot fill memory or disk with it.
int createOutputFile(const std::string& name) {
    int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_NOEXEC_SEAL);
    if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    return fd;
}

// Writes past the end fail from now on (EPERM); `frozen` also refuses
// writes within it, where the kernel allows (no shared writable mapping).
// `fixedSize` keeps it from shrinking too: its size never changes again.
void sealAgainstGrowth(int fd, bool frozen, bool fixedSize = false) {
    if (fd < 0) return;
    const int seals = fixedSize ? F_SEAL_GROW | F_SEAL_SHRINK : F_SEAL_GROW;
    if (frozen && ::fcntl(fd, F_ADD_SEALS, seals | F_SEAL_WRITE) == 0) return;
    ::fcntl(fd, F_ADD_SEALS, seals);
}

std::uint64_t fileSize(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// The runs in flight in this process, so that its end can stop them: their
// children lead groups of their own, which the end of this process would
// leave running.
struct InFlightRun {
    std::atomic<bool> stopRequested = false;
    pid_t group = 0;  // under the mutex; 0 until started and once reaped
    bool waitedFor = false;
    bool outlives = false;
    bool starting = false;  // under the mutex; set once, just before the start
    // A change under way, which the end lets finish.
    bool finishing() const { return waitedFor && starting; }
    // A run under way that the end leaves to its watchdog.
    bool left() const { return outlives && starting; }
};

struct InFlightRuns {
    std::mutex mutex;
    std::condition_variable ended;
    bool ending = false;
    bool groupsKilled = false;  // the end's last pass is done
    std::vector<InFlightRun*> runs;

    // Never destroyed: threads may still run when the process ends.
    static InFlightRuns& shared() {
        static auto* runs = new InFlightRuns;
        return *runs;
    }
};

// A run's place among the runs in flight, for the run's whole life; refused
// once the program ends.
class InFlightRegistration {
public:
    explicit InFlightRegistration(const CommandOptions& options) {
        run_.waitedFor = options.waitedForAtTheEnd;
        run_.outlives = options.outlivesTheProgram;
        auto& all = InFlightRuns::shared();
        std::lock_guard lock(all.mutex);
        refused_ = all.ending;
        if (!refused_) all.runs.push_back(&run_);
    }
    ~InFlightRegistration() {
        if (refused_) return;
        auto& all = InFlightRuns::shared();
        {
            std::lock_guard lock(all.mutex);
            std::erase(all.runs, &run_);
        }
        all.ended.notify_all();
    }
    InFlightRegistration(const InFlightRegistration&) = delete;
    InFlightRegistration& operator=(const InFlightRegistration&) = delete;

    bool refused() const { return refused_; }
    bool stopRequested() const { return run_.stopRequested; }

    // Just before the child starts: false once the end has asked this run
    // to stop, so that nothing starts after the end began. Once this said
    // yes, the end lets a run waited for finish.
    bool mayStart() {
        auto& all = InFlightRuns::shared();
        std::lock_guard lock(all.mutex);
        if (run_.stopRequested) return false;
        run_.starting = true;
        return true;
    }
    // The child has started. While the end waits, a run that starts is
    // stopped as the others are (its stop was asked for when the end began);
    // one that starts after the end's last pass is killed at once, unless
    // the end waits for it or leaves it running.
    void started(pid_t group) {
        auto& all = InFlightRuns::shared();
        std::lock_guard lock(all.mutex);
        run_.group = group;
        if (all.groupsKilled && !run_.finishing() && !run_.left()) ::kill(-group, SIGKILL);
    }
    // Before the child is reaped: its group may then be another's.
    void reaping() {
        auto& all = InFlightRuns::shared();
        std::lock_guard lock(all.mutex);
        run_.group = 0;
    }

private:
    InFlightRun run_;
    bool refused_ = false;
};

// Everything a run must undo on its way out, whatever the way. The child
// leads a process group of its own, and every stop reaches the whole group:
// helpers it started in the background never outlive the run. One that left
// the group still holds the output files, which are sealed at the run's end.
struct RunResources {
    int writeFD = -1;
    // A bounded run's output comes through a pipe, copied into `writeFD`
    // as it comes: the program waits on the full pipe, never writing more
    // than the run has taken, and nothing it starts is limited in what it
    // writes elsewhere.
    int pipeReadFD = -1;
    int pipeWriteFD = -1;  // until the child has it
    std::uint64_t piped = 0;
    int errorWriteFD = -1;
    bool errorSealed = false;
    int processFD = -1;
    std::optional<pid_t> child;  // started and not yet reaped
    bool statusLost = false;
    int nullFD = -1;
    InFlightRegistration* registration = nullptr;
    bool watchLocks = false;
    // The lock files the child was seen holding open, as descriptors of
    // their own: while we hold one, no other file can take its identity.
    std::vector<std::pair<int, std::string>> heldLocks;

    ~RunResources() {
        if (child) stop(std::chrono::milliseconds(150));
        removeLeftLocks();
        seal();
        closePipe();
        if (writeFD >= 0) ::close(writeFD);
        if (errorWriteFD >= 0) ::close(errorWriteFD);
        if (processFD >= 0) ::close(processFD);
        if (nullFD >= 0) ::close(nullFD);
    }

    // Whatever still holds the pipe (a helper that left the group) writes
    // to no reader from now on.
    void closePipe() {
        for (int* fd : {&pipeReadFD, &pipeWriteFD}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    // Copies what waits in the pipe into the output file, keeping at most
    // `limit` + 1 bytes; true once the program wrote more than `limit`.
    // Reads no further then: the rest stays in the pipe, where the program
    // waits until it is stopped.
    bool pump(std::uint64_t limit) {
        char buffer[65536];
        while (pipeReadFD >= 0 && piped <= limit) {
            const ssize_t n = ::read(pipeReadFD, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;  // nothing more for now
            if (n == 0) {      // every writer has closed it
                closePipe();
                break;
            }
            const auto got = static_cast<std::uint64_t>(n);
            const auto keep = static_cast<std::size_t>(std::min(got, limit + 1 - piped));
            for (std::size_t done = 0; done < keep;) {
                const ssize_t w = ::write(writeFD, buffer + done, keep - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;  // out of memory: the output comes back short
                done += static_cast<std::size_t>(w);
            }
            piped += got;
        }
        return piped > limit;
    }

    // The child has ended: what is read back no longer changes.
    void freeze() {
        sealAgainstGrowth(writeFD, true);
        sealAgainstGrowth(errorWriteFD, true);
    }

    // What the run keeps has been read: whatever still holds its files (a
    // helper that left the group) cannot add to them. They are emptied
    // first, since the growth seal alone leaves the holes of a file another
    // process made large, and one that maps the file shared may fill them;
    // with the file empty, the map faults and every write fails.
    void seal() {
        for (int fd : {writeFD, errorWriteFD}) {
            if (fd < 0) continue;
            sealAgainstGrowth(fd, true);
            while (::ftruncate(fd, 0) != 0 && errno == EINTR) {
            }
            sealAgainstGrowth(fd, true, /*fixedSize=*/true);
        }
    }

    // Standard error kept apart is bounded on its own: past `bound` bytes
    // the program's further warnings are refused, and it runs on, so that
    // its output stays whole.
    void boundErrors(std::uint64_t bound) {
        if (errorSealed || errorWriteFD < 0 || fileSize(errorWriteFD) <= bound) return;
        sealAgainstGrowth(errorWriteFD, false);
        errorSealed = true;
    }

    // True once the child has ended: it is left a zombie, so that its group
    // cannot be taken by another process until it is reaped. A child reaped
    // elsewhere has lost its status.
    bool ended() {
        if (!child) return true;
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(*child), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
                return info.si_pid == *child;
            if (errno == EINTR) continue;
            if (registration) registration->reaping();
            child.reset();
            statusLost = true;
            return true;
        }
    }

    // After the child ended: what is left of its group is killed, then the
    // child is reaped.
    void reap(int& status) {
        if (!child) return;
        ::kill(-*child, SIGKILL);
        if (registration) registration->reaping();
        while (::waitpid(*child, &status, 0) < 0 && errno == EINTR) {
        }
        child.reset();
    }

    // Waits up to `seconds` for the child's end, woken by its descriptor.
    bool waitForEnd(std::chrono::duration<double> seconds) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds);
        for (;;) {
            if (ended()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const int wait = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 20));
            if (processFD >= 0) {
                pollfd exited{.fd = processFD, .events = POLLIN, .revents = 0};
                ::poll(&exited, 1, wait);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            }
        }
    }

    // SIGTERM to the group, up to `grace` for the child to end, then
    // SIGKILL; the child is reaped either way, nothing of its group is left.
    void stop(std::chrono::duration<double> grace) {
        if (!child) return;
        noteLocks();
        ::kill(-*child, SIGTERM);
        if (grace.count() <= 0 || !waitForEnd(grace)) {
            noteLocks();
            ::kill(-*child, SIGKILL);
        }
        for (;;) {  // the kill is certain; wait for it to land
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(*child), &info, WEXITED | WNOWAIT) == 0) break;
            if (errno == EINTR) continue;
            if (registration) registration->reaping();
            child.reset();
            statusLost = true;
            return;
        }
        int status = 0;
        reap(status);
    }

    // The files ending in ".lock" that the child holds open. git creates its
    // lock files exclusively, so each one it holds is its own.
    void noteLocks() {
        if (!watchLocks || !child || heldLocks.size() >= 32) return;
        const std::string folder = "/proc/" + std::to_string(*child) + "/fd";
        DIR* fds = ::opendir(folder.c_str());
        if (!fds) return;
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.') continue;
            const std::string link = folder + "/" + entry->d_name;
            char target[4096];
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
            if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
            const std::string path(target, static_cast<std::size_t>(n));
            if (!path.starts_with('/') || !path.ends_with(".lock")) continue;
            if (std::any_of(heldLocks.begin(), heldLocks.end(), [&](const auto& h) { return h.second == path; })) continue;
            const int held = ::open(link.c_str(), O_PATH | O_CLOEXEC);
            if (held >= 0) heldLocks.emplace_back(held, path);
            if (heldLocks.size() >= 32) break;
        }
        ::closedir(fds);
    }

    // After the child's end: a lock file it left behind is removed, only
    // when the file at its path is still the very one it held.
    void removeLeftLocks() {
        for (const auto& [fd, path] : heldLocks) {
            struct stat held {}, now {};
            if (!child && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
                held.st_dev == now.st_dev && held.st_ino == now.st_ino)
                ::unlink(path.c_str());
            ::close(fd);
        }
        heldLocks.clear();
    }
};

constexpr std::size_t errorLimit = 65536;

// Up to `count` bytes of an output file from `offset` on.
std::expected<std::string, CommandFailure> readAt(int fd, std::uint64_t offset, std::size_t count,
                                                  const std::string& name) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(systemFailure(errno, "Cannot read", name));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

bool isWhitespaceOrNewline(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the code point of valid UTF-8 starting at `i`; returns its length.
std::size_t decodeAt(std::string_view s, std::size_t i, char32_t& c) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + n > s.size()) n = s.size() - i;
    c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return n;
}

}  // namespace

std::string decodeUTF8Replacing(std::string_view in) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c == 0xE0) length = 3, low = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) length = 3;
        else if (c == 0xED) length = 3, high = 0x9F;
        else if (c == 0xF0) length = 4, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else if (c == 0xF4) length = 4, high = 0x8F;
        if (length == 0) {
            out.append(replacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (std::size_t k = 1; k < length; ++k, ++j) {
            if (j >= in.size()) {
                complete = false;
                break;
            }
            auto d = static_cast<unsigned char>(in[j]);
            if (d < (k == 1 ? low : 0x80) || d > (k == 1 ? high : 0xBF)) {
                complete = false;
                break;
            }
        }
        if (complete) {
            out.append(in.substr(i, length));
            i += length;
        } else {
            out.append(replacement);
            i = j;  // the offending byte starts the next sequence
        }
    }
    return out;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        std::size_t n = decodeAt(text, begin, c);
        if (!isWhitespaceOrNewline(c)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t c = 0;
        decodeAt(text, start, c);
        if (!isWhitespaceOrNewline(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::expected<std::string, CommandFailure> CommandRunner::run(const std::filesystem::path& executable,
                                                              const std::vector<std::string>& arguments,
                                                              const Environment& environment,
                                                              std::chrono::duration<double> timeout,
                                                              std::int64_t outputLimit,
                                                              std::stop_token stop) const {
    auto outcome = execute(executable, arguments, environment, timeout, outputLimit, CommandOptions{}, stop);
    if (!outcome) return std::unexpected(outcome.error());
    return result(executable, *outcome);
}

void CommandRunner::stopAllRuns(std::chrono::duration<double> wait,
                                const std::function<void()>& beforeWaitingForChanges) {
    auto& all = InFlightRuns::shared();
    std::unique_lock lock(all.mutex);
    all.ending = true;
    const auto stopping = [](const InFlightRun* run) { return !run->finishing() && !run->left(); };
    for (auto* run : all.runs)
        if (stopping(run)) run->stopRequested = true;
    all.ended.wait_for(lock, wait, [&] { return std::none_of(all.runs.begin(), all.runs.end(), stopping); });
    for (auto* run : all.runs)
        if (stopping(run) && run->group > 0) ::kill(-run->group, SIGKILL);
    all.groupsKilled = true;
    // A change under way (a checkout) is never cut: half-way it would leave
    // things between two states. It is waited for as long as it takes.
    const auto changing = [&] {
        return std::any_of(all.runs.begin(), all.runs.end(), [](const InFlightRun* run) { return run->finishing(); });
    };
    if (!changing()) return;
    if (beforeWaitingForChanges) {
        lock.unlock();
        beforeWaitingForChanges();
        lock.lock();
    }
    all.ended.wait(lock, [&] { return !changing(); });
}

std::expected<std::string, CommandFailure> CommandRunner::result(const std::filesystem::path& executable,
                                                                 const CommandOutcome& outcome) {
    const std::string name = executable.filename().string();
    if (outcome.timedOut) return std::unexpected(CommandFailure("Command timed out or was cancelled: " + name));
    // Stopped for its output: the cut text, as a finished program's would be.
    if (outcome.exitCode == 0 || outcome.outputExceeded) return trimWhitespaceAndNewlines(outcome.output);
    return std::unexpected(
        CommandFailure(fmt::format("{} exited {}: {}{}", name, outcome.exitCode, outcome.errorOutput, outcome.output)));
}

std::expected<CommandOutcome, CommandFailure> CommandRunner::execute(const std::filesystem::path& executable,
                                                                     const std::vector<std::string>& arguments,
                                                                     const Environment& environment,
                                                                     std::chrono::duration<double> timeout,
                                                                     std::int64_t outputLimit,
                                                                     const CommandOptions& options,
                                                                     std::stop_token stop) const {
    const std::string name = executable.filename().string();
    const std::size_t limit = outputLimit > 0 ? static_cast<std::size_t>(outputLimit) : 0;

    // The temporary folder is private to the user: /tmp is shared here.
    auto folder = VelmarPlatform::privateTemporaryDirectory();
    if (!folder) return std::unexpected(CommandFailure("Cannot create command output file"));

    // Declared before the resources, so that it outlives the child's reaping.
    InFlightRegistration registration(options);
    RunResources resources;
    const auto outputName = options.outputPrefix + VelmarCore::UUID::random().uuidString() + options.outputSuffix;
    resources.writeFD = createOutputFile(outputName);
    if (resources.writeFD < 0) return std::unexpected(CommandFailure("Cannot create command output file"));
    if (::fchmod(resources.writeFD, 0600) != 0) {
        return std::unexpected(systemFailure(errno, "Cannot set the mode of", outputName));
    }

    if (stop.stop_requested() || registration.refused()) return std::unexpected(CommandFailure::cancellation());
    const auto stopRequested = [&] { return stop.stop_requested() || registration.stopRequested(); };

    const std::filesystem::path workingFolder = options.directory ? *options.directory : *folder;
    const bool bounded = options.stopAtOutputLimit && !options.keepTail && !options.unboundedOutput;
    int outputFD = resources.writeFD;
    if (bounded) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return std::unexpected(systemFailure(errno, "Cannot make the output pipe of", executable));
        resources.pipeReadFD = ends[0];
        resources.pipeWriteFD = ends[1];
        // Only our end: the program writes as to any pipe.
        ::fcntl(resources.pipeReadFD, F_SETFL, O_NONBLOCK);
        outputFD = resources.pipeWriteFD;
    }
    int errorFD = outputFD;
    if (options.separateStandardError && !options.discardStandardError) {
        const auto errorName = options.outputPrefix + VelmarCore::UUID::random().uuidString() + options.outputSuffix;
        resources.errorWriteFD = createOutputFile(errorName);
        if (resources.errorWriteFD < 0) return std::unexpected(CommandFailure("Cannot create command output file"));
        ::fchmod(resources.errorWriteFD, 0600);
        errorFD = resources.errorWriteFD;
    }
    if (options.discardStandardError) {
        resources.nullFD = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (resources.nullFD < 0) return std::unexpected(systemFailure(errno, "Cannot open", "/dev/null"));
        errorFD = resources.nullFD;
    }
    // The deadline is fixed before the child starts, so that nothing it
    // does comes before it.
    const auto clock = options.clock ? options.clock : std::function<double()>(VelmarPlatform::continuousSeconds);
    const double deadline = clock() + timeout.count();
    // The failure text needs the start of standard error, never more.
    const std::uint64_t errorBound = std::max<std::uint64_t>(limit, errorLimit);
    // A run that may outlive the program starts under its watchdog, which
    // leads its session and kills the whole group at the bound: once the
    // program has gone, nothing else would.
    std::string started = executable.string();
    std::vector<std::string> startArguments;
    if (options.outlivesTheProgram) {
        started = std::string(watchdogProgram);
        startArguments = {"--signal=KILL", fmt::format("{:.3f}", std::max(timeout.count(), 0.001)), executable.string()};
    }
    startArguments.insert(startArguments.end(), arguments.begin(), arguments.end());
    if (!registration.mayStart()) return std::unexpected(CommandFailure::cancellation());
    auto spawned = startChildProcess(started, startArguments, environment, workingFolder.string(), -1, outputFD,
                                     errorFD, ProcessGrouping::session);
    // The child's end alone must show as the pipe's end.
    if (resources.pipeWriteFD >= 0) ::close(std::exchange(resources.pipeWriteFD, -1));
    if (!spawned) return std::unexpected(systemFailure(spawned.error(), "Cannot start", executable));
    const pid_t pid = *spawned;
    resources.child = pid;
    resources.registration = &registration;
    registration.started(pid);
    resources.watchLocks = options.removeLeftLocks;
    bool cut = false;

    // The process descriptor wakes the wait the moment the child ends; the
    // poll interval only bounds how late a deadline or stop request is seen.
    resources.processFD = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    bool exceeded = false;
    std::int64_t passes = -1;
    while (!resources.ended()) {
        resources.boundErrors(errorBound);
        // One byte past the limit shows the cut.
        if (bounded && resources.pump(limit)) {
            resources.stop(std::chrono::duration<double>(0));
            cut = true;
            break;
        }
        const double left = deadline - clock();
        if (left <= 0 || stopRequested()) {
            resources.stop(stopRequested() && !options.gentleStop ? std::chrono::duration<double>(0)
                                                                   : options.terminationGrace);
            resources.removeLeftLocks();
            CommandOutcome stopped;
            stopped.exitCode = -1;
            stopped.timedOut = true;
            return stopped;
        }
        // The child's lock files, looked for once per ordinary interval.
        if (resources.watchLocks && ++passes % (pollInterval / boundedPollInterval) == 0) resources.noteLocks();
        const auto pass = bounded ? boundedPollInterval : pollInterval;
        const int wait = static_cast<int>(std::min<double>(left * 1000 + 1, static_cast<double>(pass.count())));
        bool waitedFull = true;
        pollfd watched[2];
        nfds_t count = 0;
        for (int fd : {resources.processFD, resources.pipeReadFD})
            if (fd >= 0) watched[count++] = {.fd = fd, .events = POLLIN, .revents = 0};
        if (count > 0) {
            waitedFull = ::poll(watched, count, wait) == 0;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
        // Still running after a whole interval and past the limit: the rest
        // of its output would only fill the disk.
        if (!bounded && waitedFull && !options.keepTail && !options.unboundedOutput &&
            fileSize(resources.writeFD) > static_cast<std::uint64_t>(limit) + 1) {
            resources.stop(std::chrono::duration<double>(0));
            exceeded = true;
            break;
        }
    }
    // Ended by itself: helpers it left running in its group go with it.
    resources.reap(status);
    resources.removeLeftLocks();
    // What it wrote before its end; a program that wrote past the limit and
    // ended was stopped by the bound all the same.
    if (bounded && !cut && resources.pump(limit)) cut = true;
    resources.closePipe();

    if (resources.statusLost && !exceeded) {
        return std::unexpected(CommandFailure::system(ECHILD, "Cannot read the exit status of " + name));
    }
    // Nothing is added while it is read; emptied and sealed once it is.
    resources.freeze();

    const std::uint64_t size = fileSize(resources.writeFD);
    const std::uint64_t start = options.keepTail && size > limit ? size - limit : 0;
    auto bytes = readAt(resources.writeFD, start, limit + 1, outputName);
    if (!bytes) return std::unexpected(bytes.error());
    const std::size_t got = bytes->size();
    std::string text = decodeUTF8Replacing(std::string_view(*bytes).substr(0, std::min(got, limit)));
    if (got > limit) text.append(truncationMarker);
    std::string errorText;
    if (resources.errorWriteFD >= 0) {
        // Kept for the failure text only: its start, where git says why.
        auto error = readAt(resources.errorWriteFD, 0, errorLimit + 1, outputName);
        if (!error) return std::unexpected(error.error());
        errorText = decodeUTF8Replacing(std::string_view(*error).substr(0, std::min(error->size(), errorLimit)));
        if (error->size() > errorLimit) errorText.append(truncationMarker);
    }
    resources.seal();
    CommandOutcome outcome;
    outcome.output = std::move(text);
    outcome.errorOutput = std::move(errorText);
    if (cut) {  // stopped at the limit: the cut text, as a success to whoever takes cut text
        outcome.outputExceeded = true;
        return outcome;
    }
    if (exceeded) {
        outcome.exitCode = -1;
        outcome.outputExceeded = true;
        return outcome;
    }
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : status;
    return outcome;
}

}  // namespace VelmarRuntime

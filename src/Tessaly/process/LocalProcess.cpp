/*
 * Runs a child program on a pseudo terminal, moves bytes both ways and tells a delegate about its
 * output and its exit. startProcess forks the child and starts two detached threads: a reader that
 * polls the master and the child's pidfd, and a writer that empties the queue filled by send.
 * Output reaches the delegate chunk by chunk through a blocking call on the delivery queue or, for
 * a main queue, through a pending list that drain works off in timed slices. The threads and
 * posted work find the process object through Shared, whose owner pointer the destructor clears.
 */
#include "Tessaly/process/LocalProcess.h"

#include <cassert>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Tessaly/process/TerminalEnvironment.h"

namespace Tessaly {

// What the process object shares with its threads and the work it posts.
// Posted work holds it and finds `owner` null once the process is gone.
struct LocalProcess::Shared {
    // Recursive because a delegate called under it may destroy the process object, whose
    // destructor takes the lock again on the same thread.
    std::recursive_mutex ownerLock;  // taken around every delegate call off the owner's thread
    LocalProcess* owner = nullptr;

    std::mutex pendingLock;
    std::vector<std::vector<uint8_t>> pendingChunks;
    // Chunks before this index are already taken and empty; drain erases them in batches rather
    // than shifting the vector for each chunk.
    size_t pendingChunkIndex = 0;
    // True from the first queued chunk until drain finds the list empty, also between two time
    // slices, so at most one drain is posted at a time.
    bool pendingScheduled = false;
    size_t pendingBytes = 0;
    bool readSuspendedForBackpressure = false;
    // An exit seen while output was still queued waits for the queue to empty.
    std::shared_ptr<Child> exitAfterDrain;

    std::atomic<pid_t> shellPid{0};
    std::atomic<uint64_t> total{0};
    std::atomic<uint64_t> totalRead{0};
};

// One child: its descriptors and its reader and writer threads. The threads
// hold it, so descriptors are closed by whoever lets go last.
struct LocalProcess::Child {
    pid_t pid = 0;
    int master = -1;
    int pidfd = -1;
    int wake = -1;  // eventfd: stop, or reading may resume
    // Falls at the end of output as well as on exit or stop, so a child that closed its terminal
    // but lives on already counts as not running.
    std::atomic<bool> running{true};
    std::atomic<bool> stopping{false};
    // Claimed once, by processTerminated or by stopChild; the one that flips it takes charge of
    // collecting the child, which keeps stopChild from signalling a pid that was already
    // collected.
    std::atomic<bool> reaped{false};
    bool monitorCancelled = false;  // owner's thread only

    std::mutex writeLock;
    std::condition_variable writeReady;
    std::deque<std::shared_ptr<std::vector<uint8_t>>> writes;

    ~Child() {
        if (master >= 0) close(master);
        if (wake >= 0) close(wake);
        if (pidfd >= 0) close(pidfd);
    }
    // Adds one to the eventfd counter, which makes a poll on it return. The descriptor is
    // non-blocking, so this does not stall the caller.
    void poke() const {
        const uint64_t one = 1;
        if (wake >= 0) (void)!write(wake, &one, sizeof one);
    }
};

namespace {

uint64_t monotonicNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Collects a child that was let go, on a thread of its own that waits on
// the child's pidfd (owned by it) and ends with the child; a reaped child's
// pid is cleared from its process object when that still names it. Nothing
// is shared between such threads, and none holds up exit.
void reapInBackground(int pidfd, pid_t pid, std::weak_ptr<LocalProcess::Shared> owner) {
    auto reap = [pidfd, pid, owner = std::move(owner)] {
        pollfd fd{pidfd, POLLIN, 0};
        // A pidfd turns readable when its process ends. Should poll fail for a reason other than a
        // signal, the waitpid below still blocks until the child is gone.
        while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
        }
        int status = 0;
        pid_t got;
        do {
            got = waitpid(pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        close(pidfd);
        if (auto shared = owner.lock()) {
            pid_t expected = pid;
            shared->shellPid.compare_exchange_strong(expected, 0);
        }
    };
    try {
        std::thread(std::move(reap)).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the child stays a zombie until we exit.
        close(pidfd);
    }
}

bool privateFolder(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder fails the directory test. The
    // mode must be exactly 0700: a folder with 0750 is refused.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 0777) == 0700;
}

// Everything the child needs, made before the fork so that the child runs
// only async-signal-safe calls until exec.
struct ExecImage {
    std::vector<std::string> argvStrings, envStrings;
    std::vector<char*> argv, envp;
    std::string executable;
    std::optional<std::string> directory;
    struct sigaction defaultAction {};
    sigset_t emptyMask{};
    int maxFd = 1024;

    // The pointer arrays point into the strings held by this same object, so it is passed by
    // reference: the pointers in a copy would still refer to the original's strings.
    ExecImage(std::string exe, std::vector<std::string> args, std::vector<std::string> env,
              std::optional<std::string> dir)
        : argvStrings(std::move(args)), envStrings(std::move(env)), executable(std::move(exe)),
          directory(std::move(dir)) {
        for (auto& a : argvStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        sigemptyset(&emptyMask);
        // Bounds the fallback loop that closes descriptors one by one. A limit of 1048576 is cut
        // to 65536, and when sysconf gives no limit the default of 1024 stays.
        const long open = sysconf(_SC_OPEN_MAX);
        if (open > 0) maxFd = static_cast<int>(std::min<long>(open, 65536));
    }
};

[[noreturn]] void runChild(const ExecImage& image, int slave) {
    // Must come before TIOCSCTTY: only a session leader without a controlling terminal can acquire
    // one, and the forked child still belongs to our session.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    // The copies on 0, 1 and 2 stay; everything above goes, including the slave's first descriptor
    // and whatever the host had open. The loop serves systems where close_range fails.
    if (close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < image.maxFd; ++fd) close(fd);
    // Ignored signals and the blocked mask survive exec, so without these two steps the program
    // would inherit the host's choices. The calls for SIGKILL and SIGSTOP fail, which does no
    // harm.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &image.defaultAction, nullptr);
    sigprocmask(SIG_SETMASK, &image.emptyMask, nullptr);
    if (image.directory) (void)!chdir(image.directory->c_str());
    execve(image.executable.c_str(), image.argv.data(), image.envp.data());
    // Reached only when execve fails. The parent has already returned success by then, so a
    // missing program shows up as an exit with code 127 and not as an error from startProcess.
    // _exit skips the exit handlers and stdio buffers copied from the host.
    _exit(127);
}

std::optional<PseudoTerminalHelpers::Spawned> spawn(const ExecImage& image, winsize& size) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return std::nullopt;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    const pid_t pid = fork();
    if (pid < 0) {
        close(master);
        close(slave);
        return std::nullopt;
    }
    if (pid == 0) runChild(image, slave);
    // While we held the slave open, the master would not report the end of output after the child
    // closes its side.
    close(slave);
    return PseudoTerminalHelpers::Spawned{pid, master};
}

}  // namespace

std::optional<PseudoTerminalHelpers::Spawned> PseudoTerminalHelpers::forkAndExec(
    const std::string& executable, const std::vector<std::string>& args, const std::vector<std::string>& env,
    const std::optional<std::string>& currentDirectory, winsize& desiredWindowSize) {
    ExecImage image(executable, args, env, currentDirectory);
    return spawn(image, desiredWindowSize);
}

int PseudoTerminalHelpers::setWinSize(int masterPtyDescriptor, const winsize& windowSize) {
    return ioctl(masterPtyDescriptor, TIOCSWINSZ, &windowSize);
}

PseudoTerminalHelpers::Available PseudoTerminalHelpers::availableBytes(int fd) {
    int size = 0;
    const int status = ioctl(fd, FIONREAD, &size);
    // The size is 0 when the ioctl fails, so callers tell an error from an empty buffer by the
    // status.
    return {status, status < 0 ? 0 : size};
}

LocalProcess::LocalProcess(LocalProcessDelegate* delegate, DeliveryQueue* dispatchQueue)
    : delegate_(delegate), dispatchQueue_(dispatchQueue),
      usesMainQueue_(dispatchQueue_->isMainQueue()), shared_(std::make_shared<Shared>()) {
    assert(dispatchQueue && "the host gives the queue output is delivered on");
    shared_->owner = this;
}

LocalProcess::~LocalProcess() {
    // The child gets no signal here. Its terminal hangs up once the last holder of the Child lets
    // go and the master closes.
    stopChild(false);
    // Waits for a delegate call in progress on another thread; work that runs later finds owner
    // null and does nothing.
    std::lock_guard lock(shared_->ownerLock);
    shared_->owner = nullptr;
}

bool LocalProcess::running() const { return child_ && child_->running.load(); }
pid_t LocalProcess::shellPid() const { return shared_->shellPid.load(); }
int LocalProcess::childfd() const { return running() ? child_->master : -1; }
uint64_t LocalProcess::total() const { return shared_->total.load(); }
size_t LocalProcess::pendingBytes() const {
    std::lock_guard lock(shared_->pendingLock);
    return shared_->pendingBytes;
}
uint64_t LocalProcess::totalRead() const { return shared_->totalRead.load(); }
// Read by startProcess, so a new folder takes effect with the next child.
void LocalProcess::setHostLogging(const std::optional<std::string>& directory) { loggingDir_ = directory; }

// Fails while a child is running, when no terminal or process can be made, or when the child
// cannot be watched. A child whose output has ended counts as not running and is let go first.
std::expected<void, std::string> LocalProcess::startProcess(const std::string& executable,
                                                           const std::vector<std::string>& args,
                                                           const std::optional<std::vector<std::string>>& environment,
                                                           const std::optional<std::string>& execName,
                                                           const std::optional<std::string>& currentDirectory) {
    if (running()) return std::unexpected(std::string("a child is already running"));
    // The previous child's channel closes now; it may still need reaping.
    stopChild(false);

    winsize size{};
    if (delegate_) size = delegate_->getWindowSize();
    // The first argument is the name the program sees as its own: executable /bin/bash with
    // execName -bash and args {-i} gives {-bash, -i}.
    std::vector<std::string> argv{execName.value_or(executable)};
    argv.insert(argv.end(), args.begin(), args.end());
    ExecImage image(executable, std::move(argv),
                    environment ? *environment : terminalEnvironmentVariables("xterm-256color", true),
                    currentDirectory);
    auto spawned = spawn(image, size);
    if (!spawned) return std::unexpected(std::string("cannot start the child: ") + std::strerror(errno));

    auto child = std::make_shared<Child>();
    child->pid = spawned->pid;
    child->master = spawned->masterFd;
    // The reader reads until EAGAIN and the writer polls for room; on a blocking master either
    // could hang in a call and miss a stop.
    fcntl(child->master, F_SETFL, fcntl(child->master, F_GETFL) | O_NONBLOCK);
    child->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    child->pidfd = static_cast<int>(syscall(SYS_pidfd_open, child->pid, 0));
    // Without these descriptors neither the exit nor a stop request could wake the reader, so the
    // new child is killed and collected at once. Its descriptors close when the local Child goes
    // out of scope.
    if (child->pidfd < 0 || child->wake < 0) {
        const std::string why = std::strerror(errno);
        kill(child->pid, SIGKILL);
        waitpid(child->pid, nullptr, 0);
        return std::unexpected("cannot watch the child: " + why);
    }
    shared_->shellPid = child->pid;
    child_ = child;

    std::weak_ptr<Shared> weakShared = shared_;
    // A bare pointer that the detached reader uses, possibly after the process object is gone, so
    // the queue has to outlive that use.
    DeliveryQueue* queue = dispatchQueue_;
    const bool mainQueue = usesMainQueue_;
    const bool trace = debugIO;
    const std::shared_ptr<Log> sink = log;
    const std::optional<std::string> dumps = loggingDir_ && privateFolder(*loggingDir_) ? loggingDir_ : std::nullopt;

    // The reader: the one loop that reads the master, and the exit watch.
    std::thread([child, weakShared, queue, mainQueue, trace, sink, dumps] {
        std::vector<uint8_t> buffer(readSize);
        // Either may come first: a background program can hold the terminal open after the shell
        // exits, and a child can close its terminal and run on. The loop waits for both.
        bool endOfOutput = false, exited = false;
        uint64_t logFileCounter = 0;
        auto postExit = [&] {
            queue->async([weakShared, child] {
                auto shared = weakShared.lock();
                if (!shared) return;
                std::lock_guard lock(shared->ownerLock);
                if (shared->owner) shared->owner->processTerminated(child);
            });
        };
        // Hands one chunk over; false while the consumer is too far behind.
        auto deliver = [&](std::vector<uint8_t> chunk) -> bool {
            auto shared = weakShared.lock();
            if (!shared) return false;
            shared->totalRead += chunk.size();
            if (trace && sink)
                sink->write(LogLevel::debug, "LocalProcess",
                            fmt::format("[READ] count={} received from host total={}", chunk.size(),
                                        shared->totalRead.load()));
            if (dumps) {
                const std::string path = *dumps + "/log-" + std::to_string(logFileCounter);
                // The file is private to the user, and O_NOFOLLOW refuses a symbolic link under
                // that name. The counter moves on only after a full write, so a failed log-3 is
                // tried again with the next chunk.
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd >= 0 && write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) {
                    ++logFileCounter;
                } else {
                    if (sink)
                        sink->write(LogLevel::error, "LocalProcess",
                                    fmt::format("Got error while logging data dump to {}: {}", path,
                                                std::strerror(errno)));
                }
                if (fd >= 0) close(fd);
            }
            if (!mainQueue) {
                // Waiting here is the back-pressure for a queue of this kind: the next read
                // happens after the delegate has taken this chunk. It also keeps the captured
                // references valid.
                queue->sync([&] {
                    std::lock_guard lock(shared->ownerLock);
                    if (shared->owner && shared->owner->delegate_) shared->owner->delegate_->dataReceived(chunk);
                });
                return true;
            }
            std::unique_lock lock(shared->pendingLock);
            shared->pendingBytes += chunk.size();
            // The chunk that reaches the high mark is still queued; the result only asks the
            // reader to stop until drain has brought the total down to the low mark.
            const bool mayContinue = shared->pendingBytes < pendingHighWaterBytes;
            if (!mayContinue) shared->readSuspendedForBackpressure = true;
            shared->pendingChunks.push_back(std::move(chunk));
            if (!shared->pendingScheduled) {
                shared->pendingScheduled = true;
                lock.unlock();
                queue->async([weakShared] {
                    auto s = weakShared.lock();
                    if (s && s->owner) s->owner->drain();
                });
            }
            return mayContinue;
        };
        auto suspended = [&] {
            auto shared = weakShared.lock();
            // With nobody left to take output, reporting suspended keeps the master out of the
            // poll set.
            if (!shared) return true;
            std::lock_guard lock(shared->pendingLock);
            return shared->readSuspendedForBackpressure;
        };
        auto readAvailable = [&] {
            while (!endOfOutput && !child->stopping) {
                const ssize_t n = read(child->master, buffer.data(), buffer.size());
                if (n > 0) {
                    if (!deliver(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n))) return;
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) return;
                // EIO once the child's side is closed: the end of its output.
                endOfOutput = true;
                // Any result other than data, EINTR or EAGAIN lands here, a zero-byte read
                // included. From now on send and updateWindowSize do nothing and a new child may
                // be started.
                child->running = false;
            }
        };
        while (!child->stopping) {
            const bool reading = !endOfOutput && !suspended();
            pollfd fds[3] = {{child->wake, POLLIN, 0}, {child->pidfd, POLLIN, 0}, {child->master, POLLIN, 0}};
            // poll skips negative descriptors. A finished child's pidfd stays readable, and so may
            // a master that is suspended or at its end, so leaving them in would make the loop
            // spin.
            fds[1].fd = exited ? -1 : child->pidfd;
            fds[2].fd = reading ? child->master : -1;
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Reading resets the counter to zero, so several pokes count as one wake-up; left
            // unread, it would make each later poll return at once.
            if (fds[0].revents) {
                uint64_t drained;
                (void)!read(child->wake, &drained, sizeof drained);
            }
            if (child->stopping) break;
            // Tests for any event, not just POLLIN, because a hang-up must also lead to a read
            // that finds the end of output.
            if (fds[2].revents) readAvailable();
            if (fds[1].revents && !exited) {
                exited = true;
                // What the child wrote before it ended comes before its exit.
                if (!suspended()) readAvailable();
                postExit();
            }
            if (endOfOutput && exited) break;
        }
    }).detach();

    // The writer: buffers in order, each written whole.
    std::thread([child, weakShared, trace, sink] {
        uint64_t number = 0;
        while (true) {
            std::shared_ptr<std::vector<uint8_t>> bytes;
            {
                std::unique_lock lock(child->writeLock);
                child->writeReady.wait(lock, [&] { return child->stopping || !child->writes.empty(); });
                // Buffers still queued at a stop are dropped.
                if (child->stopping) return;
                bytes = std::move(child->writes.front());
                child->writes.pop_front();
            }
            size_t at = 0;
            int error = 0;
            while (at < bytes->size() && !child->stopping) {
                // May take only part of the buffer: if 4096 of 10000 bytes go out, the next call
                // starts at 4096 with 5904 left.
                const ssize_t n = write(child->master, bytes->data() + at, bytes->size() - at);
                if (n > 0) {
                    at += static_cast<size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) {
                    // The terminal's input buffer is full; sleep until there is room, then go on
                    // from the same offset.
                    pollfd fds[2] = {{child->master, POLLOUT, 0}, {child->wake, POLLIN, 0}};
                    poll(fds, 2, -1);
                    continue;
                }
                error = errno;
                break;
            }
            auto shared = weakShared.lock();
            if (!shared) return;
            shared->total += bytes->size();
            ++number;
            if (trace && sink)
                sink->write(LogLevel::debug, "LocalProcess",
                            fmt::format("[SEND-{}] completed bytes={}", number, shared->total.load()));
            if (error != 0 && sink)
                sink->write(LogLevel::error, "LocalProcess", fmt::format("Error writing data to the child, errno={}", error));
        }
    }).detach();
    return {};
}

// Used for main queues, on the owner's thread. Chunks are handed over in arrival order until the
// list is empty or the time slice is used up.
void LocalProcess::drain() {
    const uint64_t start = monotonicNs();
    // Keeps the lock and the owner pointer alive should the delegate destroy this object during
    // the loop.
    auto shared = shared_;
    std::unique_lock lock(shared->pendingLock);
    while (shared->pendingChunkIndex < shared->pendingChunks.size()) {
        std::vector<uint8_t> chunk = std::move(shared->pendingChunks[shared->pendingChunkIndex]);
        ++shared->pendingChunkIndex;
        if (shared->pendingChunkIndex >= pendingChunkFlushThreshold) {
            shared->pendingChunks.erase(shared->pendingChunks.begin(),
                                        shared->pendingChunks.begin() + static_cast<ptrdiff_t>(shared->pendingChunkIndex));
            shared->pendingChunkIndex = 0;
        }
        shared->pendingBytes -= chunk.size();
        // Resuming at the low mark instead of just under the high one keeps the reader from
        // stopping and starting with each chunk.
        if (shared->readSuspendedForBackpressure && shared->pendingBytes <= pendingLowWaterBytes) {
            shared->readSuspendedForBackpressure = false;
            if (child_ && child_->running) child_->poke();
        }
        // The delegate runs without the lock, so the reader can go on queuing meanwhile.
        lock.unlock();
        if (delegate_) delegate_->dataReceived(chunk);
        // The delegate may have released us.
        if (!shared->owner) return;
        // Checked after a chunk is delivered, so each turn makes progress however short the slice.
        // pendingScheduled stays true, which keeps a waiting exit back until the rest is
        // delivered.
        if (monotonicNs() - start >= pendingTimeSliceNs) {
            std::weak_ptr<Shared> weak = shared;
            dispatchQueue_->async([weak] {
                auto s = weak.lock();
                if (s && s->owner) s->owner->drain();
            });
            return;
        }
        lock.lock();
    }
    shared->pendingChunks.clear();
    shared->pendingChunkIndex = 0;
    shared->pendingBytes = 0;
    // Cleared under the same lock that found the list empty, so a chunk arriving next sees false
    // and posts a new drain.
    shared->pendingScheduled = false;
    auto exit = std::move(shared->exitAfterDrain);
    // processTerminated takes pendingLock itself and the mutex is not recursive, so it must be
    // released first.
    lock.unlock();
    if (exit) processTerminated(exit);
}

void LocalProcess::processTerminated(const std::shared_ptr<Child>& child) {
    // Drops the exit of a child that was stopped or replaced, and a second report for the same
    // child.
    if (child != child_ || child->monitorCancelled) return;
    if (usesMainQueue_) {
        std::lock_guard lock(shared_->pendingLock);
        if (shared_->pendingScheduled) {
            shared_->exitAfterDrain = child;
            return;
        }
    }
    child->monitorCancelled = true;
    int status = 0;
    bool notReaped = false;
    if (child->reaped.compare_exchange_strong(notReaped, true)) {
        int raw = 0;
        // The delegate gets the raw wait status, not the exit code: exit code 3 arrives as 768 (3
        // * 256), death by SIGTERM as 15 when no core is dumped. It stays 0 if waitpid does not
        // return this child.
        if (waitpid(child->pid, &raw, WNOHANG) == child->pid) status = raw;
        pid_t expected = child->pid;
        shared_->shellPid.compare_exchange_strong(expected, 0);
    }
    auto shared = shared_;
    if (delegate_) delegate_->processTerminated(*this, status);
    // The delegate may have destroyed this object, so members are touched only after asking the
    // local copy of Shared.
    if (!shared->owner) return;
    if (child_ == child) child->running = false;
}

// Copies the bytes and returns before they are written, so the caller may reuse its buffer at
// once. Without a running child they are silently dropped.
void LocalProcess::send(std::span<const uint8_t> data) {
    if (!running()) return;
    ++sendCount;
    if (debugIO && log)
        log->write(LogLevel::debug, "LocalProcess", fmt::format("[SEND-{}] Queuing {} bytes", sendCount, data.size()));
    auto bytes = std::make_shared<std::vector<uint8_t>>(data.begin(), data.end());
    {
        std::lock_guard lock(child_->writeLock);
        child_->writes.push_back(std::move(bytes));
    }
    child_->writeReady.notify_one();
}

void LocalProcess::updateWindowSize() {
    if (!running() || !delegate_) return;
    const winsize size = delegate_->getWindowSize();
    // When the size differs, the kernel sends SIGWINCH to the terminal's foreground process group,
    // so programs there can redraw.
    PseudoTerminalHelpers::setWinSize(child_->master, size);
}

void LocalProcess::stopChild(bool signal) {
    // Moving the child out makes running() false at once and turns a second call into a no-op.
    auto child = std::move(child_);
    if (!child) return;
    {
        // Set under the writer's lock: otherwise the writer could test the flag, miss the
        // notification and then sleep for good.
        std::lock_guard lock(child->writeLock);
        child->stopping = true;
    }
    child->writeReady.notify_all();
    child->poke();
    child->running = false;
    child->monitorCancelled = true;
    bool notReaped = false;
    if (child->reaped.compare_exchange_strong(notReaped, true)) {
        // Not reaped yet, so the pid still names our child, even a dead one.
        if (signal) kill(child->pid, SIGTERM);
        // The Child closes its own pidfd when its last holder lets go, so the reaping thread gets
        // a duplicate that it closes itself.
        const int pidfd = fcntl(child->pidfd, F_DUPFD_CLOEXEC, 0);
        if (pidfd >= 0) reapInBackground(pidfd, child->pid, shared_);
    }
}

// Sends SIGTERM if the child was not collected yet. The delegate is not told of this exit, since
// stopChild detaches the child first.
void LocalProcess::terminate() { stopChild(true); }

}  // namespace Tessaly

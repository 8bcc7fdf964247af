/*
 * Turns a declared project script into a grant, checks a stored grant against the disk, and runs
 * the script under /bin/sh. Granting and checking use the same steps (resolve the root, walk to
 * the file, hash its bytes), so they compare like with like. During a run the calling thread waits
 * on the shell's pidfd and an eventfd, while a second thread collects the output from a pipe.
 * Cancellation and time-out share one route: it sends SIGTERM and leaves a due time under the
 * lock, at which the waiting thread sends SIGKILL.
 */
#include "Velmarix/Applets/AppletProjectScripts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "VelmarApplets/AppletPaths.h"
#include "VelmarCore/Text.h"
#include "VelmarPlatform/Process.h"
#include "VelmarRuntime/ChildProcess.h"

namespace Velmarix {

namespace fs = std::filesystem;
using VelmarApplets::AppletError;
using VelmarPlatform::FileDescriptor;

nlohmann::json AppletProjectScriptResult::json() const {
    return nlohmann::json{{"exitCode", exitCode},
                          {"output", output},
                          {"truncated", truncated},
                          {"durationMs", durationMs},
                          {"timedOut", timedOut}};
}

namespace AppletProjectScripts {

namespace {

const char* const notRegular = "The project script must be a regular file inside the project, without symbolic links.";
const char* const tooLarge = "The project script exceeds 2 MB.";

// Tests the shape alone, 64 digits of either case, so that a malformed grant is refused before the
// disk is touched.
bool isHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

// Stores the resolved root, because approvedFile later compares it as text with a freshly resolved
// one. The path stays as declared, because it is compared with the manifest.
std::expected<AppletProjectScriptGrant, AppletError> grant(const VelmarApplets::AppletProjectScript& script,
                                                           const VelmarCore::VelmarProject& project) {
    auto root = checkedRoot(project.rootPath());
    if (!root) return std::unexpected(root.error());
    auto file = checkedFile(script.path, *root);
    if (!file) return std::unexpected(file.error());
    auto sha = digest(*file);
    if (!sha) return std::unexpected(sha.error());
    return AppletProjectScriptGrant{script.id, script.path, root->string(), *sha};
}

// Repeats the checks of grant and compares the outcome with what was stored. The comparisons that
// need no disk come first, the hashing last; a mismatch is an error and never renews the grant.
std::expected<ApprovedFile, AppletError> approvedFile(const AppletProjectScriptGrant& grant,
                                                      const VelmarApplets::AppletProjectScript& declaration,
                                                      const VelmarCore::VelmarProject& project) {
    if (grant.id != declaration.id || grant.path != declaration.path || !isHexDigest(grant.sha256))
        return std::unexpected(AppletError::denied("The applet's project script grant no longer matches its manifest."));
    auto root = checkedRoot(project.rootPath());
    if (!root) return std::unexpected(root.error());
    // Both texts are canonical, so reaching the same folder through a symbolic link still matches,
    // while a moved or renamed folder does not.
    if (root->string() != grant.rootPath)
        return std::unexpected(AppletError::denied("The project folder changed. Review the launch action again."));
    auto file = checkedFile(declaration.path, *root);
    if (!file) return std::unexpected(file.error());
    auto sha = digest(*file);
    if (!sha) return std::unexpected(sha.error());
    // Compared as text: a grant in upper-case digits never matches.
    if (*sha != grant.sha256)
        return std::unexpected(AppletError::denied("The project script changed. Review the launch action again."));
    return ApprovedFile{*root, *file};
}

// Symbolic links in the root itself are resolved, unlike those below it, which checkedFile
// refuses. The result is the base for that walk and the text kept in the grant.
std::expected<fs::path, AppletError> checkedRoot(std::string_view rootPath) {
    if (!rootPath.starts_with('/')) return std::unexpected(AppletError::denied("This project has no valid local folder."));
    // This drops ".." by text, before links are resolved: "/a/link/../b" becomes "/a/b" wherever
    // the link points.
    const fs::path standardized = fs::path(std::string(rootPath)).lexically_normal();
    std::error_code error;
    fs::path resolved = fs::canonical(standardized, error);
    struct stat st {};
    // The error is tested first, since `resolved` holds no usable path after a failed canonical.
    if (error || ::lstat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(AppletError::denied("The project folder is unavailable."));
    return resolved;
}

// Walks down from the root with lstat, which does not follow links, so a link at a level below the
// root fails the type test. For "bin/run.sh", "bin" must be a folder and "run.sh" a regular file.
std::expected<fs::path, AppletError> checkedFile(std::string_view relative, const fs::path& root) {
    if (auto valid = VelmarApplets::AppletPaths::validateRelative(relative); !valid)
        return std::unexpected(valid.error());
    std::vector<std::string> components;
    std::size_t start = 0;
    // Empty pieces are dropped. At the last piece find gives npos, which min cuts to the size, and
    // start then passes the end. "bin/run.sh" has 10 characters: the pieces are 0 to 3 and 4 to
    // 10, then start is 11 and the loop ends.
    while (start <= relative.size()) {
        const auto end = std::min(relative.find('/', start), relative.size());
        if (end > start) components.emplace_back(relative.substr(start, end - start));
        start = end + 1;
    }
    fs::path path = root;
    struct stat st {};
    for (std::size_t i = 0; i < components.size(); ++i) {
        path /= components[i];
        const bool last = i + 1 == components.size();
        if (::lstat(path.c_str(), &st) != 0 || (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)))
            return std::unexpected(AppletError::denied(notRegular));
    }
    // After the walk `st` describes the last component, so this is the script's own size. Exactly
    // 2,097,152 bytes still pass.
    if (static_cast<std::uint64_t>(st.st_size) > maximumScriptBytes) return std::unexpected(AppletError::invalid(tooLarge));
    return path;
}

// Judges the opened descriptor anew instead of relying on checkedFile, since the name may lead to
// another file by now. O_NOFOLLOW makes the open fail when the last component has become a link.
std::expected<std::string, AppletError> digest(const fs::path& file) {
    // O_NONBLOCK: a FIFO put in the script's place is refused below, not waited on.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(AppletError::denied("The project script could not be opened safely."));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > maximumScriptBytes)
        return std::unexpected(AppletError::denied("The project script is not a supported regular file."));
    // One byte more than allowed: if the file grows after fstat, the extra byte gets filled and
    // shows it, and reading stops there however long the file is.
    std::string bytes(maximumScriptBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(VelmarApplets::AppletPaths::systemError(errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maximumScriptBytes) return std::unexpected(AppletError::invalid(tooLarge));
    bytes.resize(filled);
    return VelmarApplets::AppletPaths::sha256(bytes);
}

}  // namespace AppletProjectScripts

namespace {

// Through the system calls: glibc 2.36's <sys/pidfd.h> declares them
// without C linkage for C++.
int openProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// The result is dropped, as a shell that has already ended needs no signal.
void sendSignal(int pidfd, int signal) { ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0); }

// The steady clock keeps a change of the system time from shortening or stretching a time-out.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// No due time gives -1, which polls without limit. The rest is rounded up, since 0.0004 s cut down
// to 0 ms would make the caller spin; it gives 1. The cap of one hour keeps the cast within int,
// and the caller simply polls again after it.
int pollMilliseconds(std::optional<double> due) {
    if (!due) return -1;
    const double left = *due - monotonicSeconds();
    if (left <= 0) return 0;
    return static_cast<int>(std::min(std::ceil(left * 1000), 3'600'000.0));
}

void signalWake(int fd) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read sets the counter back to zero however many wakes were added. With nothing to read, the
// non-blocking descriptor fails with EAGAIN and the loop ends.
void drainWake(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// The kept output of one run: at most `limit` bytes; the reader keeps
// draining past it so the script never blocks on a full pipe.
class ScriptOutput {
public:
    explicit ScriptOutput(std::size_t limit) : limit_(limit) {}
    // With a limit of 131,072 and 131,000 bytes kept, a chunk of 4,096 adds 72 and sets
    // truncated_. A chunk that fits exactly does not set it.
    void append(const char* data, std::size_t size) {
        std::lock_guard guard(lock_);
        const std::size_t room = limit_ > bytes_.size() ? limit_ - bytes_.size() : 0;
        if (size > room) truncated_ = true;
        bytes_.append(data, std::min(size, room));
    }
    void finished() {
        std::lock_guard guard(lock_);
        done_ = true;
        changed_.notify_all();
    }
    // False means the time ran out first. The predicate also covers a reader that ended before the
    // wait began, and spurious wake-ups.
    bool waitFinished(double seconds) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return done_; });
    }
    // Invalid UTF-8 is replaced here over the whole text and not chunk by chunk, which would
    // damage a character split between two reads.
    std::pair<std::string, bool> snapshot() {
        std::lock_guard guard(lock_);
        return {VelmarCore::replacingInvalidUTF8(bytes_), truncated_};
    }

private:
    const std::size_t limit_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string bytes_;
    bool truncated_ = false;
    bool done_ = false;
};

// Reads the pipe in chunks of 4,096 bytes until its end, a failed read or a
// signal on `stop`: closing the descriptor would not wake a blocked read.
void readOutput(int pipe, int stop, ScriptOutput& output) {
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{pipe, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Looked at before the pipe, so a background child that keeps writing cannot hold the
        // reader in the loop.
        if (fds[1].revents != 0) break;
        // Any event leads to the read, POLLHUP included: with the pipe drained, the read then
        // gives 0 and ends the loop.
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(pipe, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        output.append(chunk, static_cast<std::size_t>(n));
    }
    output.finished();
}

AppletProjectScriptRunError cancellation() { return {true, ECANCELED, "The project script was cancelled."}; }

}  // namespace

// If eventfd fails, wakeUp_ stays empty: run then refuses to start and wake does nothing.
AppletProjectScriptJob::AppletProjectScriptJob(AppletProjectScriptLimits limits)
    : limits_(limits), wakeUp_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool AppletProjectScriptJob::cancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

bool AppletProjectScriptJob::timedOut() const {
    std::lock_guard guard(lock_);
    return timedOut_;
}

void AppletProjectScriptJob::wake() const {
    if (wakeUp_) signalWake(wakeUp_.get());
}

// Serves the caller's cancel and, with `timeout` set, waitForExit. Before the shell exists it
// merely leaves the flags: run then either refuses to start or calls this again once the shell is
// there.
void AppletProjectScriptJob::cancel(bool timeout) {
    FileDescriptor target;
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        if (timeout) timedOut_ = true;
        if (!process_) return;
        // A duplicate keeps naming this shell even once the run has reaped
        // it; a signal then fails with ESRCH instead of reaching another.
        target = FileDescriptor(::fcntl(process_.get(), F_DUPFD_CLOEXEC, 0));
        // A repeated cancel does not push back a forced stop that is still pending: asked at 100 s
        // with a grace of 2, it stays due at 102.
        if (!killAt_) killAt_ = monotonicSeconds() + limits_.terminateGraceSeconds;
    }
    if (target) sendSignal(target.get(), SIGTERM);
    // The run's wait sends the forced stop when it is due.
    wake();
}

// Returns when the pidfd turns readable, which means the shell has ended but is not yet reaped;
// run does that next. Each round sleeps until the nearer of time-out and forced stop, and a wake
// makes it read killAt_ again.
void AppletProjectScriptJob::waitForExit(double startedAt) {
    const double timeoutAt = startedAt + limits_.timeoutSeconds;
    bool timeoutSent = false;
    for (;;) {
        std::optional<double> killAt;
        int pidfd = -1;
        {
            std::lock_guard guard(lock_);
            killAt = killAt_;
            // The bare number stays valid without the lock, because process_ is reset by run on
            // this same thread, after this wait.
            pidfd = process_.get();
        }
        std::optional<double> due = killAt;
        // Started at 100 with a time-out of 600, the wait lasts until 700; a cancel at 150 moves
        // that to 152. Once the time-out was sent it no longer counts, or its past time would keep
        // poll from sleeping.
        if (!timeoutSent) due = due ? std::min(*due, timeoutAt) : timeoutAt;
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {wakeUp_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, pollMilliseconds(due));
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && fds[0].revents != 0) return;
        if (ready > 0 && fds[1].revents != 0) drainWake(wakeUp_.get());
        const double now = monotonicSeconds();
        if (!timeoutSent && now >= timeoutAt) {
            timeoutSent = true;
            // The lock must not be held here, since cancel takes it. It also wakes this loop, so
            // the next round picks up the new killAt_.
            cancel(true);
        }
        if (killAt && now >= *killAt) {
            // Clearing the time afterwards keeps SIGKILL from being sent again on each round while
            // the shell is ending.
            sendSignal(pidfd, SIGKILL);
            std::lock_guard guard(lock_);
            killAt_.reset();
        }
    }
}

std::expected<AppletProjectScriptResult, AppletProjectScriptRunError> AppletProjectScriptJob::run(
    const fs::path& root, const fs::path& file) {
    {
        std::lock_guard guard(lock_);
        // A job is good for one run; a second one gets the same answer as a cancelled job.
        if (cancelled_ || used_) return std::unexpected(cancellation());
        used_ = true;
    }
    if (!wakeUp_) return std::unexpected(AppletProjectScriptRunError{false, errno, std::strerror(errno)});
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(AppletProjectScriptRunError{false, errno, std::strerror(errno)});
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    FileDescriptor stopReader(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopReader) return std::unexpected(AppletProjectScriptRunError{false, errno, std::strerror(errno)});

    const double startedAt = monotonicSeconds();
    // The script is the shell's one argument, so it needs no execute bit.
    auto pid = VelmarRuntime::startChildProcess("/bin/sh", {file.string()}, VelmarPlatform::processEnvironment(),
                                                root.string(), -1, writeEnd.get(), writeEnd.get());
    if (!pid) return std::unexpected(AppletProjectScriptRunError{false, pid.error(), std::strerror(pid.error())});
    FileDescriptor pidfd(openProcess(*pid));
    if (!pidfd) {
        // Not reaped yet, so the number is still this shell's.
        const int code = errno;
        ::kill(*pid, SIGKILL);
        while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(AppletProjectScriptRunError{false, code, std::strerror(code)});
    }
    // Only the shell and its children hold the write end now: the reader
    // sees the end once they all have exited.
    writeEnd.reset();

    ScriptOutput output(limits_.outputBytes);
    std::thread reader(readOutput, readEnd.get(), stopReader.get(), std::ref(output));
    bool cancelledEarly = false;
    {
        std::lock_guard guard(lock_);
        // Storing the process and reading the flag under one lock leaves no gap: an earlier cancel
        // shows in cancelled_, a later one finds process_.
        process_ = FileDescriptor(::fcntl(pidfd.get(), F_DUPFD_CLOEXEC, 0));
        cancelledEarly = cancelled_;
    }
    // A cancel that came while the shell was being started.
    if (cancelledEarly) cancel(false);

    waitForExit(startedAt);
    siginfo_t info {};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, WEXITED) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard guard(lock_);
        // From here on cancel finds no process and sends no signal, but its flag still decides the
        // outcome below.
        process_.reset();
        killAt_.reset();
    }
    pidfd.reset();

    // A background child of the script may keep the pipe open: wait a
    // little for the rest of the output, then stop the reader and close.
    if (!output.waitFinished(limits_.drainSeconds)) signalWake(stopReader.get());
    // The reader must be gone before readEnd closes, as it still polls that descriptor's number.
    reader.join();
    readEnd.reset();
    auto [text, truncated] = output.snapshot();

    std::lock_guard guard(lock_);
    // A cancel discards the output, while a time-out returns what was collected, with timedOut
    // set. If both happened, the time-out wins.
    if (cancelled_ && !timedOut_) return std::unexpected(cancellation());
    AppletProjectScriptResult result;
    // "exit 3" gives 3, a shell ended by SIGKILL gives 9.
    result.exitCode = info.si_status;
    result.output = std::move(text);
    result.truncated = truncated;
    // Counts from before the shell's start and includes the wait for remaining output, so it can
    // exceed the shell's own running time.
    result.durationMs = static_cast<std::int64_t>((monotonicSeconds() - startedAt) * 1000);
    result.timedOut = timedOut_;
    return result;
}

}  // namespace Velmarix

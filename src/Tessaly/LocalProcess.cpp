/*
 * Runs a child on a pseudo-terminal with one thread reading its output and a serial queue writing
 * its input. Output chunks and the final exit notice are passed to the delegate through deliver().
 * Those deliveries capture the shared State rather than this object, so they may still run after
 * it is destroyed and then find no delegate. terminate() stops the writer and the reader before it
 * closes the descriptor both use.
 */
#include "Tessaly/LocalProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Tessaly/MainQueue.h"

namespace Tessaly {

LocalProcess::LocalProcess(LocalProcessDelegate* delegate, DispatchQueue* dispatchQueue)
    : state_(std::make_shared<State>()), dispatchQueue_(dispatchQueue),
      readQueue_(std::make_unique<DispatchQueue>("sender")) {
    state_->delegate = delegate;
    state_->owner = this;
}

LocalProcess::~LocalProcess() {
    terminate();
    {
        // Waits for a delegate call in progress, since those are made under this mutex.
        std::lock_guard lock(state_->mutex);
        state_->delegate = nullptr;
        state_->owner = nullptr;
    }
    readQueue_.reset();
}

void LocalProcess::deliver(std::function<void()> work) {
    if (dispatchQueue_) dispatchQueue_->async(std::move(work));
    else MainQueue::after(MainQueue::Clock::duration::zero(), std::make_shared<WorkItem>(std::move(work)));
}

std::expected<void, std::string> LocalProcess::startProcess(const std::string& executable,
                                                           const std::vector<std::string>& args,
                                                           const std::vector<std::string>& environment,
                                                           const std::optional<std::string>& execName,
                                                           const std::optional<std::string>& currentDirectory) {
    if (running()) return std::unexpected("already running");
    winsize size{};
    {
        std::lock_guard lock(state_->mutex);
        if (state_->delegate) size = state_->delegate->getWindowSize();
    }
    // Everything the child needs is built before the fork.
    std::vector<std::string> argvStrings{execName.value_or(executable)};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    // Pointers are taken only once the string vector is complete, because growing it would move
    // the strings.
    for (auto& a : argvStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = environment;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return std::unexpected(std::string("forkpty: ") + std::strerror(errno));
    // Between fork and exec the child makes only async-signal-safe calls. A failed chdir or execve
    // therefore shows up later as exit code 127, not as an error returned here.
    if (pid == 0) {
        if (currentDirectory && chdir(currentDirectory->c_str()) != 0) _exit(127);
        execve(executable.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // Keeps programs executed later from inheriting the master side.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    childfd_ = master;
    shellPid_ = pid;
    // Set before the reader starts, because the reader clears it at the end. The descriptor and
    // pid must also be in place by then.
    state_->running = true;
    reader_ = std::thread([this] { readLoop(); });
    return {};
}

void LocalProcess::readLoop() {
    std::vector<uint8_t> buffer(readSize);
    const int fd = childfd_;
    auto state = state_;
    while (true) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The read buffer is reused at once, so the delivery gets its own copy.
        auto chunk = std::make_shared<std::vector<uint8_t>>(buffer.begin(), buffer.begin() + n);
        deliver([state, chunk] {
            // Held during the callback so the delegate cannot be cleared midway. The callback must
            // not call updateWindowSize(), which takes the same mutex.
            std::lock_guard lock(state->mutex);
            if (state->delegate) state->delegate->dataReceived(*chunk);
        });
    }
    int status = 0;
    std::optional<int32_t> exitCode;
    pid_t waited;
    do {
        waited = waitpid(shellPid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == shellPid_) {
        // The code stays empty when a signal ended the child.
        if (WIFEXITED(status)) exitCode = WEXITSTATUS(status);
    }
    // Cleared before the notice is queued, so the delegate already sees running() as false.
    state->running = false;
    deliver([state, exitCode] {
        std::lock_guard lock(state->mutex);
        if (state->delegate && state->owner) state->delegate->processTerminated(*state->owner, exitCode);
    });
}

void LocalProcess::send(std::span<const uint8_t> data) {
    if (!running()) return;
    ++sendCount;
    if (debugIO) {
        std::cout << "[SEND-" << sendCount << "] Queuing data to client: ";
        std::cout.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        std::cout << std::endl;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(data.begin(), data.end());
    const int fd = childfd_;
    auto state = state_;
    // Handles partial writes: if 4 of 10 bytes are accepted, the next write starts at byte 4. A
    // full terminal is polled for up to 100 ms before `running` is checked again. Other errors
    // drop the rest.
    readQueue_->async([fd, bytes, state] {
        size_t at = 0;
        while (at < bytes->size() && state->running) {
            const ssize_t n = write(fd, bytes->data() + at, bytes->size() - at);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    pollfd p{fd, POLLOUT, 0};
                    poll(&p, 1, 100);
                    continue;
                }
                return;
            }
            at += static_cast<size_t>(n);
        }
    });
}

void LocalProcess::updateWindowSize() {
    if (childfd_ < 0) return;
    winsize size{};
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->delegate) return;
        size = state_->delegate->getWindowSize();
    }
    ioctl(childfd_, TIOCSWINSZ, &size);
}

// Sends SIGHUP, allows about one second (100 waits of 10 ms), then sends SIGKILL. A second call
// returns at once because the descriptor is already -1.
void LocalProcess::terminate() {
    if (childfd_ < 0) return;
    if (state_->running) {
        kill(shellPid_, SIGHUP);
        for (int i = 0; i < 100 && state_->running; ++i) usleep(10000);
        if (state_->running) kill(shellPid_, SIGKILL);
    }
    // The reader ends when the child's side closes, and reaps the child.
    readQueue_->sync([] {});
    if (reader_.joinable()) reader_.join();
    // Closed last, since a write or read still under way could otherwise hit a reused descriptor
    // number.
    close(childfd_);
    childfd_ = -1;
}

}  // namespace Tessaly

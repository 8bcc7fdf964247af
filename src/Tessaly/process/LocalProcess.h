#pragma once
// A child program on its own pseudo-terminal. One reader thread reads the
// child's output in reads of up to readSize bytes and hands it to the
// delegate on the delivery queue: on the host's main queue through a queue
// of received chunks with back-pressure, drained in turns of at most 4 ms;
// on any other queue by waiting for each delivery. Input is written in
// order by a writer thread that finishes partial writes. The child's exit
// is watched through a pidfd; a child that is let go (terminate, release)
// is reaped in the background, so it never stays a zombie and no signal
// ever reaches a recycled process id.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

#include "Tessaly/process/DispatchQueue.h"
#include "Tessaly/process/LocalProcessDelegate.h"
#include "Tessaly/Log.h"

namespace Tessaly {

class LocalProcess {
public:
    static constexpr size_t readSize = 131072;
    static constexpr size_t pendingChunkFlushThreshold = 32;
    static constexpr uint64_t pendingTimeSliceNs = 4'000'000;
    static constexpr size_t pendingHighWaterBytes = 4'194'304;
    static constexpr size_t pendingLowWaterBytes = 1'048'576;

    // The delegate is not owned; clear it (or destroy the process) before it
    // goes away. The delivery queue (required) is the host's and outlives
    // the process.
    LocalProcess(LocalProcessDelegate* delegate, DeliveryQueue* dispatchQueue);
    ~LocalProcess();
    LocalProcess(const LocalProcess&) = delete;
    LocalProcess& operator=(const LocalProcess&) = delete;

    // Starts the program with argv[0] = execName (else the executable)
    // followed by args, and the given environment (the terminal engine's
    // default for xterm-256color with true colour when none). Refused while
    // a child runs.
    std::expected<void, std::string> startProcess(const std::string& executable,
                                                  const std::vector<std::string>& args,
                                                  const std::optional<std::vector<std::string>>& environment = std::nullopt,
                                                  const std::optional<std::string>& execName = std::nullopt,
                                                  const std::optional<std::string>& currentDirectory = std::nullopt);
    // Queues bytes for the child; dropped unless running.
    void send(std::span<const uint8_t> data);
    // Tells the pseudo-terminal the delegate's current window size.
    void updateWindowSize();
    // Sends SIGTERM to a child not yet reaped, lets it be reaped in the
    // background and reports no exit.
    void terminate();

    bool running() const;
    // The last child started; 0 once it has been reaped.
    pid_t shellPid() const;
    int childfd() const;
    LocalProcessDelegate* delegate() const { return delegate_; }
    void setDelegate(LocalProcessDelegate* delegate) { delegate_ = delegate; }

    // Where traces and errors go (the reader and writer threads write to it,
    // so it must take writes from any thread); none writes nothing.
    // Captured when a child starts.
    std::shared_ptr<Log> log;
    // Counts only: the bytes themselves are never traced (they carry passwords).
    bool debugIO = false;
    uint64_t sendCount = 0;
    uint64_t total() const;
    // Bytes read and not yet handed to the delegate.
    size_t pendingBytes() const;
    uint64_t totalRead() const;
    // Data dumps of every received chunk, for debugging only: written only
    // into a folder that is the user's own with mode 0700, as 0600 files.
    void setHostLogging(const std::optional<std::string>& directory);
    const std::optional<std::string>& loggingDir() const { return loggingDir_; }

    struct Shared;
    struct Child;

private:
    void processTerminated(const std::shared_ptr<Child>& child);
    void drain();
    void stopChild(bool signal);

    LocalProcessDelegate* delegate_;
    DeliveryQueue* dispatchQueue_;
    bool usesMainQueue_;  // the queue is the host's main queue: deliver with back-pressure
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Child> child_;
    std::optional<std::string> loggingDir_;
};

// The fork-and-exec of a local process as a stand-alone call, and two small
// control calls on a pseudo-terminal.
class PseudoTerminalHelpers {
public:
    struct Spawned {
        pid_t pid;
        int masterFd;
    };
    // args is the whole argument vector, env the whole environment.
    static std::optional<Spawned> forkAndExec(const std::string& executable, const std::vector<std::string>& args,
                                              const std::vector<std::string>& env,
                                              const std::optional<std::string>& currentDirectory,
                                              winsize& desiredWindowSize);
    static int setWinSize(int masterPtyDescriptor, const winsize& windowSize);
    struct Available {
        int status;
        int size;
    };
    static Available availableBytes(int fd);
};

}  // namespace Tessaly

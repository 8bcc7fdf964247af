#pragma once
// A child program on its own pseudo-terminal. Output is read on a reader
// thread and delivered to the delegate on the delivery queue (the main
// queue when none is given); input is written in order on the "sender" queue.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "Tessaly/DispatchQueue.h"
#include "Tessaly/LocalProcessDelegate.h"

namespace Tessaly {

class LocalProcess {
public:
    static constexpr size_t readSize = 131072;

    // The delegate is not owned; the owner outlives the process object.
    LocalProcess(LocalProcessDelegate* delegate, DispatchQueue* dispatchQueue);
    ~LocalProcess();
    LocalProcess(const LocalProcess&) = delete;
    LocalProcess& operator=(const LocalProcess&) = delete;

    // Starts the program with exactly this argument vector (argv[0] is
    // execName, or the executable when none is given) and environment.
    std::expected<void, std::string> startProcess(const std::string& executable,
                                                  const std::vector<std::string>& args,
                                                  const std::vector<std::string>& environment,
                                                  const std::optional<std::string>& execName = std::nullopt,
                                                  const std::optional<std::string>& currentDirectory = std::nullopt);
    void send(std::span<const uint8_t> data);
    // Tells the pseudo-terminal the delegate's current window size.
    void updateWindowSize();
    // Hangs up on the child and waits for it.
    void terminate();

    bool running() const { return state_->running.load(); }
    pid_t shellPid() const { return shellPid_; }
    int childfd() const { return childfd_; }
    bool debugIO = false;
    uint64_t sendCount = 0;

private:
    struct State {
        std::mutex mutex;
        LocalProcessDelegate* delegate = nullptr;
        LocalProcess* owner = nullptr;
        std::atomic<bool> running{false};
    };
    void deliver(std::function<void()> work);
    void readLoop();

    std::shared_ptr<State> state_;
    DispatchQueue* dispatchQueue_;
    std::unique_ptr<DispatchQueue> readQueue_;
    int childfd_ = -1;
    pid_t shellPid_ = 0;
    std::thread reader_;
};

}  // namespace Tessaly

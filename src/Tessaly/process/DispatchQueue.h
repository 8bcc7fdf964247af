#pragma once
// Where a local process delivers its output and its exit. The host's main
// loop is one (the view implements it over its executor); a DispatchQueue is
// another, a serial queue with a thread of its own.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Tessaly {

class DeliveryQueue {
public:
    virtual ~DeliveryQueue() = default;
    // May be called from any thread; the work runs on the queue, in order.
    virtual void async(std::function<void()> work) = 0;
    // Runs the work on the queue and waits for it; must not be called from
    // the queue itself.
    virtual void sync(const std::function<void()>& work);
    // The host's main loop: output is queued with back-pressure and handed
    // over in short turns, so other main-loop work runs in between.
    virtual bool isMainQueue() const { return false; }
};

// A serial queue: work runs one item at a time, in order, on one thread
// that the queue owns. Destroying the queue runs what was already queued.
class DispatchQueue : public DeliveryQueue {
public:
    explicit DispatchQueue(std::string label);
    ~DispatchQueue() override;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }
    void async(std::function<void()> work) override;
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();
    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace Tessaly

#pragma once
// A stand-in for the desktop's system prompter (gcr-prompter) on the test's
// private session bus: it owns "org.gnome.keyring.SystemPrompter" and speaks
// the prompter protocol the keyring daemon uses to ask for a password, so a
// test sees the daemon's unlock prompts open without a display. It never
// types a password: it either leaves the prompt open, as a user who has not
// decided yet, or cancels it.
#include <atomic>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace VelmarSecretServiceTesting {

class TestPrompter {
public:
    enum class Answer { never, cancel };

    explicit TestPrompter(Answer answer);
    ~TestPrompter();
    TestPrompter(const TestPrompter&) = delete;
    TestPrompter& operator=(const TestPrompter&) = delete;

    // Whether it owns the prompter's name.
    bool running() const { return running_; }
    // The password prompts the daemon has shown so far.
    int prompts() const { return prompts_; }
    // Polls until the daemon has shown `count` prompts (a bound by count).
    bool waitForPrompts(int count) const;

private:
    void serve();

    const Answer answer_;
    std::atomic<bool> running_ = false;
    std::atomic<bool> ready_ = false;
    std::atomic<int> prompts_ = 0;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;

    friend struct PrompterCalls;
};

}  // namespace VelmarSecretServiceTesting

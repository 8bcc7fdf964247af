#pragma once
// The conversation screen's polling: one refresh pass, then the next one a
// quarter second after that pass has ended, for as long as the screen is
// shown and a persona is selected. Passes of one loop never overlap; a new
// selection starts a new loop at once (a pass of the old one already begun
// runs to its end). Main thread only.
#include <functional>
#include <memory>
#include <optional>

#include "VelmarPlatform/Executor.h"
#include "Velmarix/Assistant/AssistantSelection.h"

namespace Velmarix {

class AssistantRefreshLoop {
public:
    static constexpr double pause = 0.25;
    // One pass; it calls `done` once it has ended.
    using Pass = std::function<void(std::function<void()> done)>;

    AssistantRefreshLoop(VelmarPlatform::Executor& main, Pass pass) : main_(main), pass_(std::move(pass)) {}
    ~AssistantRefreshLoop() { stop(); }
    AssistantRefreshLoop(const AssistantRefreshLoop&) = delete;
    AssistantRefreshLoop& operator=(const AssistantRefreshLoop&) = delete;

    // Keeps the running loop while the selection is the same; otherwise
    // ends it and starts one for `selection` (none: no loop).
    void run(const std::optional<AssistantSelection>& selection);
    void stop();
    bool running() const { return current_ != nullptr; }

private:
    struct Loop {
        bool cancelled = false;
        VelmarPlatform::ExecutorHandle next = 0;
    };
    void step(const std::shared_ptr<Loop>& loop);

    VelmarPlatform::Executor& main_;
    Pass pass_;
    std::shared_ptr<Loop> current_;
    std::optional<AssistantSelection> selection_;
};

}  // namespace Velmarix

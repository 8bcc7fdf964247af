#pragma once
// The observable model behind every in-app notification about an agent. It
// turns the statuses read from tmux and the requests pending in the question
// mailbox into toasts: the queue decides what is on screen, `unresolved`
// what the notification sidebar lists until the user answers, dismisses or
// acknowledges it. Unresolved notifications and acknowledgements survive a
// restart in the notification archive. Main thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "VelmarCore/Date.h"
#include "VelmarNotifications/AgentToastQueue.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"

namespace VelmarNotifications {

class NotificationArchive;

class AgentToastCenter {
public:
    using WallClock = std::function<VelmarCore::Date()>;

    // The executor is the main thread's; its clock is the toasts' monotonic
    // clock. The wall clock (for request expiry) defaults to the system's.
    AgentToastCenter(VelmarPlatform::Executor& executor, int limit, double lifetime, WallClock wallClock = {});
    ~AgentToastCenter();
    AgentToastCenter(const AgentToastCenter&) = delete;
    AgentToastCenter& operator=(const AgentToastCenter&) = delete;

    const std::vector<AgentToast>& visible() const { return queue_.visible(); }
    std::size_t pendingCount() const { return queue_.pending().size(); }
    const std::vector<AgentToast>& unresolved() const { return unresolved_; }
    const std::vector<AgentToast>& all() const { return unresolved_; }

    std::function<void(const QuestionRequest&)> onQuestionDismissed;
    std::function<void(const AgentToast&)> onDelivery;
    std::function<void(const UUID&)> onResolved;

    // Each fires once at the end of an operation that changed its value.
    VelmarPlatform::Signal<> visibleChanged;
    VelmarPlatform::Signal<> pendingCountChanged;
    VelmarPlatform::Signal<> unresolvedChanged;

    // Attaches the archive and loads it on the archive's own thread;
    // `completion` runs on the main thread once the state is restored (or
    // the load failed and the centre kept its state).
    void restore(const std::filesystem::path& file, std::function<void()> completion = {});
    // The same with an archive made by the caller (tests hand in a slow one).
    void restore(std::shared_ptr<NotificationArchive> archive, std::function<void()> completion = {});
    // `completion` runs on the main thread after the last write started so far.
    void flush(std::function<void()> completion);

    void synchronize(const std::vector<QuestionRequest>& questions, const std::vector<VelmarProject>& projects);
    void observe(const VelmarProject& project, const AgentStatuses& statuses);
    void reconcileProjects(const std::vector<VelmarProject>& projects);
    void dismiss(const UUID& id, bool answered);
    void hideToast(const UUID& id);
    void acknowledge(const UUID& id);

private:
    class ArchiveWorker;
    class ChangeScope;
    friend class ChangeScope;

    void record(AgentToast toast, bool showToast, bool deliverEvent);
    void persist();
    void scheduleExpiry();
    void expiryFired();
    double now() const { return executor_.now(); }

    VelmarPlatform::Executor& executor_;
    WallClock wallClock_;
    AgentStatusEventTracker tracker_;
    AgentToastQueue queue_;
    VelmarPlatform::ExecutorHandle timer_ = 0;
    std::set<UUID> seenQuestions_;
    std::set<UUID> accountedQuestionRequests_;
    std::vector<AgentToast> unresolved_;
    std::map<UUID, AgentStatus> acknowledged_;
    std::shared_ptr<NotificationArchive> persistence_;
    std::unique_ptr<ArchiveWorker> worker_;
    int changeDepth_ = 0;
    // Callbacks from the timer and the archive thread hold this weakly.
    std::shared_ptr<AgentToastCenter*> alive_;
};

}  // namespace VelmarNotifications

#pragma once
// Which toasts are on screen: at most `limit` at a time, each for `lifetime`
// seconds from when it is shown, the rest waiting in arrival order, and at
// most one toast with a question request visible. The owner passes the time
// (the continuous clock) and runs the timer for `nextExpiry`.
#include <map>
#include <optional>
#include <vector>

#include "VelmarNotifications/AgentToast.h"

namespace VelmarNotifications {

class AgentToastQueue {
public:
    // `limit` of at least 1 and a positive `lifetime`; anything else stops the program.
    AgentToastQueue(int limit, double lifetime);

    void enqueue(const AgentToast& toast, double now);
    void dismiss(const UUID& id, double now);
    void expire(double now);
    // Drops the session's question placeholders without promoting others.
    void removeQuestionPlaceholder(const UUID& agentID);
    void refreshQuestion(const QuestionRequest& request);

    const std::vector<AgentToast>& visible() const { return visible_; }
    const std::vector<AgentToast>& pending() const { return pending_; }
    int limit() const { return limit_; }
    double lifetime() const { return lifetime_; }
    std::optional<double> nextExpiry() const;

private:
    void promote(double now);

    std::vector<AgentToast> visible_;
    std::vector<AgentToast> pending_;
    std::map<UUID, double> deadlines_;
    int limit_;
    double lifetime_;
};

}  // namespace VelmarNotifications

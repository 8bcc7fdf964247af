#pragma once
// Small helpers shared by the project store's source files.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VelmarCore/VelmarProject.h"

namespace VelmarProjects::detail {

// Runs its action when the scope ends, however it ends.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F action) : action_(std::move(action)) {}
    ~ScopeExit() { action_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F action_;
};

// Runs `f` with the store's lock released, so other calls proceed while it waits.
template <typename F>
auto unlocked(std::unique_lock<std::mutex>& lock, F&& f) {
    lock.unlock();
    ScopeExit relock([&] { lock.lock(); });
    return f();
}

inline VelmarCore::VelmarProject* findProject(std::vector<VelmarCore::VelmarProject>& list, const VelmarCore::UUID& id) {
    for (auto& p : list)
        if (p.id() == id) return &p;
    return nullptr;
}

inline VelmarCore::AgentSession* findSession(VelmarCore::VelmarProject& project, const VelmarCore::UUID& id) {
    for (auto& s : project.sessions)
        if (s.id() == id) return &s;
    return nullptr;
}

// Upper case by the locale-independent Unicode mapping ("ß" becomes "SS").
std::string uppercased(std::string_view text);
// Canonically composed, then case-folded: the form display names compare in.
std::string folded(std::string_view text);

}  // namespace VelmarProjects::detail

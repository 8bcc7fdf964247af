/*
 * Serves a benchmark's control host from memory: what the caller puts in `projects` comes back
 * unchanged, and liveness is worked out from the sessions of the project passed in. No call
 * touches tmux, a file or a process, so a measurement holds the host's own work. Fill `projects`
 * before the host asks for the inventory.
 */
#pragma once
// A control-plane workspace for the host benchmarks: a fixed list of
// projects whose sessions are all live, no launches, nothing delivered.
#include <set>
#include <string>
#include <vector>

#include "Velmarix/ControlHost/MCPControlWorkspace.h"

namespace VelmarBench {

class StaticWorkspace : public Velmarix::MCPControlWorkspace {
public:
    // The inventory hands out a copy of this list on each call, so the copying grows with the
    // number of projects and is part of what a benchmark times.
    std::vector<VelmarCore::VelmarProject> projects;
    bool ready() override { return true; }
    Result<std::vector<VelmarCore::VelmarProject>> inventory() override { return projects; }
    // Reads the sessions of the argument, not of `projects`, so a project outside the list is
    // answered too. Without sessions the set is empty.
    Result<std::set<std::string>> active(const VelmarCore::VelmarProject& project) override {
        std::set<std::string> names;
        for (const auto& s : project.sessions) names.insert(s.tmuxName());
        return names;
    }
    Result<VelmarCore::AgentSession> launch(const VelmarCore::VelmarProject&, const std::optional<std::string>&,
                                            const VelmarCore::AgentControlProvenance&, const std::string&,
                                            const std::optional<std::string>&) override {
        return std::unexpected(VelmarControl::ControlFailure("launch_failed", "no launches here"));
    }
    // An empty result is success, so the caller carries on as if the restart had happened.
    Result<void> restart(const VelmarCore::VelmarProject&, const VelmarCore::AgentSession&) override { return {}; }
    Result<void> terminate(const VelmarCore::VelmarProject&, const VelmarCore::AgentSession&) override { return {}; }
    VelmarControl::JSONObject workspace(const VelmarCore::UUID&) override { return {}; }
    Result<std::set<VelmarCore::UUID>> backgroundDelivery(const VelmarCore::VelmarProject&,
                                                          const VelmarCore::AgentSession&,
                                                          const std::optional<std::string>&,
                                                          const std::vector<VelmarControl::ControlBackgroundEvent>&) override {
        return std::set<VelmarCore::UUID>();
    }
    void backgroundCleanup(const std::set<VelmarCore::UUID>&) override {}
};

}  // namespace VelmarBench

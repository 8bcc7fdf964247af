#pragma once
// One start or restart of a session, as the steps it takes in order. Each
// step reads what the earlier ones put into the plan and adds its own part;
// the launch as a whole runs them all (`run`). A launch that fails before
// tmux ran removes a restart's fresh launch folder and any launch script it
// wrote; once tmux ran, the files stay for the pane. The credential's file
// is written and flushed beside the later steps and tmux, and replaces the
// session's earlier credential only once tmux has started the pane.
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "VelmarRuntime/LaunchPlan.h"
#include "VelmarRuntime/LaunchServices.h"
#include "VelmarRuntime/ProjectSessionManaging.h"
#include "VelmarRuntime/SessionRecords.h"

namespace VelmarRuntime {

class TmuxProjectSessions;
class HarnessStatusContext;

class SessionLaunch {
public:
    SessionLaunch(TmuxProjectSessions& launcher, const VelmarProject& project, const AgentSession& session,
                  bool restarting);
    ~SessionLaunch();
    SessionLaunch(const SessionLaunch&) = delete;
    SessionLaunch& operator=(const SessionLaunch&) = delete;

    // Every step below, in order.
    SessionResult<void> run();

    // The session environment with the launch's public values.
    SessionResult<void> baseEnvironment();
    // An assistant needs a bridge for its harness; refused before anything is written.
    SessionResult<void> checkAssistant() const;
    // OpenCode: its database and version, and the local model it runs on.
    SessionResult<void> prepareOpenCode();
    SessionResult<void> prepareResume();
    // The harness's own answers, and the app-server a new Codex launch hands over from.
    void probeHarness();
    // The question bridge, the adapter folder with its marker, and OpenCode
    // version 2's conversation reserved in advance.
    SessionResult<void> prepareAdapterFolder();
    // OpenCode version 1 reads the project-notes text from a file it is told of.
    SessionResult<void> prepareProjectNotes();
    SessionResult<void> prepareStatusHooks();
    // The launch credential and the MCP registration, when control is on.
    SessionResult<void> prepareControl();
    // Background capability, its wiring and transport, in automatic mode.
    SessionResult<void> prepareBackground();
    // The harness command, the assistant bridge's, or Codex behind its app-server.
    SessionResult<void> buildCommand();
    // The script that exports the private values and becomes the agent.
    SessionResult<void> writeLaunchScript();
    // tmux `new-session`, or `respawn-window` for a restart.
    SessionResult<void> runTmux();
    // The credential and background registration of the running agent.
    SessionResult<void> registerLaunch();

    const LaunchPlan& plan() const { return plan_; }
    const std::filesystem::path& launchFolder() const { return launchFolder_; }

private:
    using StagedCredential = std::expected<std::unique_ptr<StagedLaunchCredential>, SessionError>;

    SessionResult<HarnessStatusContext> context() const;
    void stageCredential();
    const HarnessLaunchAdapter* adapter() const { return plan_.harness ? &launchAdapter(*plan_.harness) : nullptr; }

    TmuxProjectSessions& launcher_;
    const VelmarProject& project_;
    const AgentSession& session_;
    const bool restarting_;
    const std::filesystem::path adapterFolder_;
    const std::filesystem::path launchFolder_;
    LaunchPlan plan_;
    std::optional<std::filesystem::path> script_;
    std::optional<std::filesystem::path> initialArgument_;
    bool tmuxAttempted_ = false;
    bool tmuxRan_ = false;
    // Last, so that it is joined (and an unpublished file dropped) first.
    std::future<StagedCredential> stagedCredential_;
};

}  // namespace VelmarRuntime

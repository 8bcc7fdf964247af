#pragma once
// The session launcher: every agent and terminal session of a project runs
// as one tmux session on a server private to that project, on a socket in
// the private socket folder. Starts, restarts, terminations, status queries
// and pane attachments all go through here.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmarRuntime/CapabilityProbes.h"
#include "VelmarRuntime/Claims.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/CredentialedLaunches.h"
#include "VelmarRuntime/LaunchServices.h"
#include "VelmarRuntime/MCPHarnessConfiguration.h"
#include "VelmarRuntime/ProjectSessionManaging.h"
#include "VelmarRuntime/SessionFailures.h"
#include "VelmarRuntime/SessionRecords.h"
#include "VelmarRuntime/TmuxSocketCleanup.h"

namespace VelmarRuntime {

// The command that attaches a pane to a session.
struct TerminalAttachment {
    std::string executable;
    std::vector<std::string> arguments;    // without the program name
    std::vector<std::string> environment;  // "NAME=value", ascending
};

class TmuxProjectSessions final : public ProjectSessionManaging {
public:
    // `privateSocketRoot` is the application's "/tmp/velmarix-<uid>"; it is
    // checked (a real folder of the user's, mode 0700) before every use. The
    // helper programs are looked for in the application folder, which is the
    // running program's folder unless `applicationBundleURL` names another.
    TmuxProjectSessions(std::filesystem::path privateSocketRoot, std::filesystem::path controlRoot,
                        std::optional<std::filesystem::path> adapterRoot = std::nullopt,
                        std::optional<std::filesystem::path> preferredMCPHelperURL = std::nullopt,
                        std::shared_ptr<HarnessPreparation> preparation = nullptr,
                        std::shared_ptr<LaunchControlPlane> controlPlane = nullptr,
                        std::optional<std::filesystem::path> applicationBundleURL = std::nullopt);

    // "/tmp/velmarix-<uid>".
    static std::filesystem::path defaultPrivateSocketRoot();

    SessionResult<void> start(const VelmarProject& project, const AgentSession& session) override;
    SessionResult<void> restart(const VelmarProject& project, const AgentSession& session) override;
    SessionResult<void> terminate(const VelmarProject& project, const AgentSession& session) override;
    SessionResult<std::map<std::string, AgentStatus>> statuses(const VelmarProject& project) override;
    SessionResult<std::set<std::string>> active(const VelmarProject& project) override;
    SessionResult<StartCheck> checkStart(const VelmarProject& project, const AgentSession& session, bool release) override;
    // The lines of an ended pane the start check keeps, at most.
    static constexpr int startLinesKept = 40;
    void cleanupStaleSockets() override;
    SessionResult<std::set<VelmarCore::UUID>> deliverBackground(const VelmarProject& project,
                                                                 const AgentSession& session,
                                                                 const std::optional<std::string>& endpoint,
                                                                 const std::vector<ControlBackgroundEvent>& events,
                                                                 std::stop_token stop = {}) override;
    void cleanupBackgroundDelivery(const std::set<VelmarCore::UUID>& pendingEventIDs) override;

    SessionResult<TerminalAttachment> attachment(const VelmarProject& project, const AgentSession& session);
    SessionResult<std::optional<std::string>> workingDirectory(const VelmarProject& project, const AgentSession& session);
    // The project's socket path, after checking the socket folder.
    SessionResult<std::string> socket(const VelmarProject& project) const;
    // The Codex app-server of the session's current launch, if any.
    std::optional<std::string> codexEndpoint(const VelmarProject& project, const AgentSession& session);

    // The environment of every tmux command and attach client of a session.
    static Environment environment(const AgentSession& session);
    static std::vector<std::string> clientArguments(const std::string& socket, bool allowServerStart);

    const std::filesystem::path& adapterRoot() const { return adapterRoot_; }

private:
    friend class SessionLaunch;

    SessionResult<void> launch(const VelmarProject& project, const AgentSession& session, bool restarting);
    // A harness that exits on its own leaves its credential valid; the
    // maintenance pass revokes the credentials of launches found ended,
    // whichever launcher on the control folder made them.
    void revokeEndedCredentials();
    // Removes the session's earlier "launch-<uuid>" folders, all but
    // `current`; with none current (the session has ended) also the launch
    // scripts and the initial-argument file in its adapter folder, which hold
    // its token and private values.
    void discardLaunchFiles(const AgentSession& session, const std::optional<std::filesystem::path>& current) const;
    SessionResult<std::string> runTmux(const AgentSession& session, const std::vector<std::string>& arguments,
                                       double timeout = 5.0, std::int64_t outputLimit = 65536) const;

    CommandRunner runner_;
    CapabilityProbes probes_{runner_};
    std::filesystem::path privateSocketRoot_;
    std::filesystem::path controlRoot_;
    std::filesystem::path adapterRoot_;
    MCPHelperResolver helperResolver_;
    std::shared_ptr<HarnessPreparation> preparation_;
    std::shared_ptr<LaunchControlPlane> controlPlane_;
    std::unique_ptr<TmuxSocketMaintenance> socketMaintenance_;

    Claims claims_;  // sessions being relaunched by `restart`
    std::shared_ptr<CredentialedLaunches> credentialed_;
};

}  // namespace VelmarRuntime

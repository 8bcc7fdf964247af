#pragma once
// The list of projects and the only writer of "projects.json", and the
// lifecycle of every persona, agent and terminal session in them.
//
// One call runs at a time, but a call that waits on the session backend, the
// harness helpers or the short pause after a launch lets other calls run in
// the meantime. Claims on projects, personas and sessions (and the count of
// launches per project) keep such calls apart: a conflicting call is refused
// at once, never queued, and a claim is released on every way out. After
// each wait a call reads the list again and accepts only records that did
// not change.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/AgentControlProvenance.h"
#include "VelmarCore/AgentLaunchConfiguration.h"
#include "VelmarCore/AgentSession.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/LocalModelBinding.h"
#include "VelmarCore/Persona.h"
#include "VelmarCore/PersonaTheme.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarProjects/HarnessLaunchSupport.h"
#include "VelmarProjects/PersonaActivationResult.h"
#include "VelmarProjects/ProjectError.h"
#include "VelmarRuntime/Claims.h"
#include "VelmarRuntime/LaunchServices.h"
#include "VelmarRuntime/ProjectSessionManaging.h"

namespace VelmarProjects {

// The launcher's interface: the tmux launcher in the application, a fake in tests.
using VelmarRuntime::ProjectSessionManaging;

class ProjectStore {
public:
    using UUID = VelmarCore::UUID;
    using VelmarProject = VelmarCore::VelmarProject;
    using AgentSession = VelmarCore::AgentSession;
    // Runs with the saved session before the launcher sees it; a failure aborts the start.
    using SessionReserved = std::function<ProjectResult<>(const AgentSession&)>;

    // Larger files are refused as too large rather than read into memory.
    static constexpr std::uint64_t maximumFileBytes = 64ull * 1024 * 1024;

    // Absent file: "projects.json" in the application-support folder. Without
    // `support`, OpenCode launches go through the runtime's launch policy and
    // local models are refused; without `preparation`, a restart's resume
    // arguments are checked with the runtime's own harness preparation.
    ProjectStore(std::optional<std::filesystem::path> file, std::shared_ptr<ProjectSessionManaging> sessions,
                 std::shared_ptr<HarnessLaunchSupport> support = nullptr,
                 std::shared_ptr<VelmarRuntime::HarnessPreparation> preparation = nullptr);

    ProjectResult<std::vector<VelmarProject>> load();

    ProjectResult<> create(std::string_view name, std::string_view abbreviation, std::string_view colorHex,
                           std::string_view rootPath, std::string_view harnessID);
    ProjectResult<VelmarProject> update(const UUID& id, std::string_view name, std::string_view abbreviation,
                                        std::string_view colorHex, std::string_view rootPath,
                                        std::string_view harnessID);
    // Ends the project's live sessions, then removes its record.
    ProjectResult<> deleteProject(const UUID& id);

    ProjectResult<VelmarCore::Persona> createPersona(
        const UUID& projectID, std::string_view name, VelmarCore::PersonaTheme theme,
        const std::optional<VelmarCore::AgentLaunchConfiguration>& configuration = std::nullopt);
    ProjectResult<> deletePersona(const UUID& projectID, const UUID& personaID);

    // What one agent start asks for: the project, the programs, and what
    // the agent is started as and with.
    struct StartRequest {
        UUID projectID;
        std::string runtime = {}, shell = {}, harness = {};
        std::optional<VelmarCore::LocalModelBinding> localModel = std::nullopt;
        std::optional<VelmarCore::AgentLaunchConfiguration> configuration = std::nullopt;
        std::optional<VelmarCore::AgentControlProvenance> controlProvenance = std::nullopt;
        std::optional<std::string> initialTaskInstructions = std::nullopt;
        std::optional<std::string> agentName = std::nullopt;
        SessionReserved onSessionReserved = nullptr;
    };
    ProjectResult<AgentSession> start(const StartRequest& request);
    ProjectResult<AgentSession> startTerminal(const UUID& id, const std::string& runtime, const std::string& shell);

    ProjectResult<AgentSession> activatePersona(const UUID& projectID, const UUID& personaID, const std::string& runtime,
                                                const std::string& shell, const std::string& harness,
                                                const std::optional<VelmarCore::LocalModelBinding>& localModel = std::nullopt);
    // `assistant`: true for the assistant presentation, false for a terminal,
    // absent to keep the existing session's (a terminal for a first launch).
    ProjectResult<PersonaActivationResult> activatePersonaResult(
        const UUID& projectID, const UUID& personaID, const std::string& runtime, const std::string& shell,
        const std::string& harness, const std::optional<VelmarCore::LocalModelBinding>& localModel,
        std::optional<bool> assistant);

    // Ends the agent and keeps its record.
    ProjectResult<> terminate(const UUID& projectID, const UUID& sessionID);
    // Ends an agent without persona and removes its record and adapter folder.
    ProjectResult<> closeAgentSession(const UUID& projectID, const UUID& sessionID);
    ProjectResult<AgentSession> restart(const UUID& projectID, const UUID& sessionID,
                                        const std::optional<std::string>& shell = std::nullopt,
                                        const std::optional<std::string>& harness = std::nullopt,
                                        std::optional<bool> assistant = std::nullopt);

    ProjectResult<std::map<std::string, VelmarCore::AgentStatus>> statuses(const VelmarProject& project);
    // A new agent's first seconds (the launcher's start check).
    ProjectResult<VelmarRuntime::StartCheck> checkStart(const VelmarProject& project, const AgentSession& session,
                                                        bool release);
    ProjectResult<std::set<std::string>> active(const VelmarProject& project);

    const std::filesystem::path& file() const { return file_; }

    // How long a launch must survive before it counts as started.
    static constexpr std::chrono::milliseconds launchSettleTime{200};

private:
    using Lock = std::unique_lock<std::mutex>;

    ProjectResult<std::vector<VelmarProject>> projectList();
    ProjectResult<> save(std::vector<VelmarProject> list);
    // Counts a launch on the project while it is not being deleted.
    ProjectResult<VelmarRuntime::Claims::Claim> beginLaunch(const UUID& projectID);

    ProjectResult<> validateLaunch(const VelmarProject& project, const std::string& runtime, const std::string& shell,
                                   const std::optional<std::string>& harness) const;
    ProjectResult<std::optional<std::string>> personaAgentDisplayName(
        const std::optional<std::string>& name, const std::optional<VelmarCore::AgentControlProvenance>& provenance,
        const VelmarProject& project) const;
    ProjectResult<std::string> resumeHarness(Lock& lock, const std::string& harness,
                                             const std::optional<AgentSession>& previous, const std::string& harnessID);
    // Ends each listed session found alive, then tells whether any is still alive.
    ProjectResult<std::set<std::string>> terminateLive(Lock& lock, const VelmarProject& project,
                                                       const std::vector<AgentSession>& sessions);

    std::filesystem::path file_;
    std::shared_ptr<ProjectSessionManaging> sessions_;
    std::shared_ptr<HarnessLaunchSupport> support_;
    std::shared_ptr<VelmarRuntime::HarnessPreparation> preparation_;

    std::mutex mutex_;
    std::optional<std::vector<VelmarProject>> projects_;
    VelmarRuntime::Claims claims_;
};

}  // namespace VelmarProjects

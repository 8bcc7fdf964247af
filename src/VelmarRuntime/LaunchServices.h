#pragma once
// What the launcher asks of its neighbours: the control plane (credentials,
// permissions, background settings and registrations) and the per-harness
// preparations (status hooks, MCP registration, background wiring, resume,
// OpenCode, assistant bridge, Codex app-server). The launcher holds one of
// each; the defaults here do the least that keeps a launch correct.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmarCore/Date.h"
#include "VelmarCore/UUID.h"
#include "VelmarControl/ControlBackgroundDelivery.h"
#include "VelmarControl/ControlBackgroundStore.h"
#include "VelmarControl/ControlCaller.h"
#include "VelmarRuntime/CodexBackgroundDelivery.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/CodexQuestionObserver.h"
#include "VelmarRuntime/HarnessKind.h"
#include "VelmarRuntime/HarnessStatusContext.h"
#include "VelmarRuntime/OpenCodeLaunchPolicy.h"
#include "VelmarRuntime/SessionFailures.h"
#include "VelmarRuntime/SessionRecords.h"

namespace VelmarRuntime {

using ControlCaller = VelmarControl::ControlCaller;
using ControlCredential = VelmarControl::ControlCredential;
using ControlBackgroundMode = VelmarControl::ControlBackgroundMode;
using ControlBackgroundRegistration = VelmarControl::ControlBackgroundRegistration;

using ControlBackgroundEvent = VelmarControl::ControlBackgroundEvent;

// A command a preparer built, with the app-server endpoint it serves (if any).
struct PreparedCommand {
    std::vector<std::string> command;
    std::optional<std::string> endpoint;
};

using ControlResult = std::expected<void, SessionError>;

// A launch credential written ahead; `publish` makes it the session's current one.
class StagedLaunchCredential {
public:
    virtual ~StagedLaunchCredential() = default;
    virtual ControlResult publish() = 0;
};

class LaunchControlPlane {
public:
    virtual ~LaunchControlPlane() = default;
    // Whether the control plane is switched on; none when the permission
    // setting cannot be read.
    virtual std::optional<bool> controlEnabled() = 0;
    virtual std::expected<ControlCredential, SessionError> prepareCredential(const ControlCaller& caller) = 0;
    virtual ControlResult registerCredential(const ControlCredential& credential) = 0;
    // `registerCredential` but for the replacement, which waits for `publish`;
    // dropped unpublished, nothing of it stays. By default all of it waits.
    virtual std::expected<std::unique_ptr<StagedLaunchCredential>, SessionError> stageCredential(
        const ControlCredential& credential);
    virtual ControlResult revokeCredential(const VelmarCore::UUID& sessionID) = 0;
    virtual std::expected<std::optional<ControlCaller>, SessionError> currentCaller(const VelmarCore::UUID& sessionID) = 0;
    // None when the background settings cannot be read.
    virtual std::optional<ControlBackgroundMode> backgroundMode() = 0;
    virtual ControlResult registerBackground(const ControlCaller& caller, const std::string& transport,
                                             const std::optional<std::string>& endpoint) = 0;
    virtual std::expected<std::optional<ControlBackgroundRegistration>, SessionError> backgroundRegistration(
        const ControlCaller& caller) = 0;
};

// The control directory's files: "permissions.json", "background-settings.json",
// "credential-<session>.json" (token digest and caller) and
// "background-registration-<launch>.json", all private (0600) in a private
// folder (0700).
std::unique_ptr<LaunchControlPlane> makeFileControlPlane(std::filesystem::path controlRoot);

class HarnessPreparation {
public:
    virtual ~HarnessPreparation() = default;

    // None when the harness has no status adapter, or there is no harness (a terminal).
    virtual std::expected<std::optional<HarnessStatusLaunch>, SessionError> statusHooks(
        std::optional<HarnessKind> harness, std::optional<std::int64_t> openCodeMajorVersion, const HarnessStatusContext& context);
    // Registers the MCP helper with the credential; its variables carry the
    // token and the control root.
    virtual std::expected<HarnessStatusLaunch, SessionError> mcpRegistration(
        HarnessKind harness, const HarnessStatusContext& context, const std::filesystem::path& helper,
        const ControlCredential& credential, const std::filesystem::path& controlRoot,
        std::optional<std::int64_t> openCodeMajorVersion);
    virtual std::expected<HarnessStatusLaunch, SessionError> backgroundDelivery(
        HarnessKind harness, const HarnessStatusContext& context, const std::filesystem::path& helper,
        const ControlCredential& credential, const std::filesystem::path& controlRoot,
        std::optional<std::int64_t> openCodeMajorVersion, const std::optional<std::string>& claudeSettings);
    virtual std::expected<std::vector<std::string>, SessionError> initialArguments(
        HarnessKind harness, const std::optional<std::string>& instructions, bool restarting,
        const std::optional<std::string>& resumeConversationID);
    virtual std::expected<std::vector<std::string>, SessionError> resumeArguments(
        HarnessKind harness, const AgentSession& session, std::optional<std::int64_t> openCodeMajorVersion);
    virtual std::expected<OpenCodeLaunchSelection, SessionError> openCodeSelection(const AgentSession& session,
                                                                             const Environment& environment);
    virtual std::expected<std::string, SessionError> openCodeV2SessionID(const AgentSession& session);
    virtual std::expected<HarnessStatusLaunch, SessionError> localModel(const LocalModelBinding& binding,
                                                                      const Environment& environment,
                                                                      std::int64_t majorVersion);
    virtual std::string controlBootstrapHint();
    // Whether `assistantBridge` can launch this harness as an assistant. Until
    // it can, assistant sessions are refused before anything is saved or
    // started; the bridge lifts this per harness.
    virtual bool hasAssistantBridge(HarnessKind harness);
    virtual std::expected<PreparedCommand, SessionError> assistantBridge(
        const HarnessStatusContext& context, const VelmarProject& project, const AgentSession& session,
        const std::filesystem::path& identityDirectory, const std::string& bridge,
        const std::vector<std::string>& arguments);
    virtual std::expected<PreparedCommand, SessionError> codexAppServerLaunch(
        const HarnessStatusContext& context, const std::filesystem::path& executable,
        const std::vector<std::string>& serverArguments, const std::vector<std::string>& clientArguments);
    virtual std::expected<std::vector<std::string>, SessionError> codexHandoff(
        const HarnessStatusContext& context, const std::vector<std::string>& command,
        const std::optional<std::string>& previousEndpoint);
    // Waits (7 s at most) until the app-server socket and its ".active" file are gone.
    virtual ControlResult codexWaitForExit(const std::optional<std::string>& endpoint);
    virtual std::expected<bool, SessionError> codexEnqueue(const std::filesystem::path& executable,
                                                           const Environment& environment,
                                                           const std::string& conversationID,
                                                           const VelmarCore::UUID& eventID, const std::string& prompt,
                                                           const std::string& socketURL);
    // Prunes delivery receipts of events neither pending nor in flight.
    virtual void codexPruneJournal(const std::set<VelmarCore::UUID>& pendingEventIDs);
    // Status refinements from the pane's text and the harness's own files.
    virtual std::optional<AgentStatus> startupPromptStatus(HarnessKind harness, const std::string& screen);
    virtual std::optional<AgentStatus> claudeInterruption(const std::string& pid, const std::string& sessionName);
    virtual std::optional<AgentStatus> codexQuestion(const std::string& pid);

    // The control folder whose "codex-delivery" journal the Codex deliveries
    // keep; the default control folder until the launcher names its own.
    void useControlRoot(const std::filesystem::path& root);

private:
    std::shared_ptr<CodexBackgroundDelivery> codexDelivery();

    CodexQuestionObserver codexQuestions_;
    std::mutex codexDeliveryLock_;
    std::filesystem::path codexDeliveryRoot_;
    std::shared_ptr<CodexBackgroundDelivery> codexDelivery_;
};

}  // namespace VelmarRuntime

/*
 * Connects the launch steps to the control stores and to the code that prepares each harness.
 * FileControlPlane reads and writes credentials, permissions, background settings and
 * registrations under one control root, and HarnessPreparation forwards each preparation step to
 * its specialised component. Both turn the components' differing error types into SessionError, so
 * a caller handles one kind of failure. The Codex delivery object is shared state: it is created
 * on demand, tied to a control root and guarded by a lock.
 */
#include "VelmarRuntime/LaunchServices.h"

#include "VelmarRuntime/AssistantLaunchPreparation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "VelmarCore/JSONCodec.h"
#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarControl/ControlPaths.h"
#include "VelmarRuntime/ClaudeInterruptionStatus.h"
#include "VelmarRuntime/CodexBackgroundScripts.h"
#include "VelmarRuntime/HarnessBackgroundConfiguration.h"
#include "VelmarRuntime/HarnessStartupPrompt.h"
#include "VelmarRuntime/HarnessStatusAdapters.h"
#include "VelmarRuntime/MCPHarnessConfiguration.h"
#include "VelmarControl/PrivateControlFiles.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
using VelmarCore::JSON;
using VelmarCore::UUID;


// MARK: - control plane on files

namespace {

// A structured control error keeps its code and message, so callers can still tell cases apart by
// code. Other failures have only their description, which becomes a CommandFailure.
SessionError controlFailure(const VelmarControl::ControlFailure& failure) {
    if (auto* error = failure.controlError()) return LaunchControlError{error->code, error->message};
    return CommandFailure(failure.description());
}

// Owns a credential that has been staged but not yet published. Moving it in leaves this object as
// the one that publishes it.
class StagedCredentialFile final : public StagedLaunchCredential {
public:
    explicit StagedCredentialFile(VelmarControl::StagedCredential file) : file_(std::move(file)) {}
    // The launch returns while the control folder's entry is flushed.
    ControlResult publish() override {
        if (auto published = file_.publish(VelmarPlatform::FolderFlush::background); !published)
            return std::unexpected(controlFailure(published.error()));
        return {};
    }

private:
    VelmarControl::StagedCredential file_;
};

// Stands in for staging on a control plane that has none: construction only keeps the credential,
// and publish performs the registration. It holds the plane by reference, so the plane must
// outlive it.
class DeferredRegistration final : public StagedLaunchCredential {
public:
    DeferredRegistration(LaunchControlPlane& plane, ControlCredential credential)
        : plane_(plane), credential_(std::move(credential)) {}
    ControlResult publish() override { return plane_.registerCredential(credential_); }

private:
    LaunchControlPlane& plane_;
    ControlCredential credential_;
};

// Credentials, permissions, background settings and registrations through
// the control stores.
class FileControlPlane final : public LaunchControlPlane {
public:
    // The four stores must share the same root, since the credentials, permissions, settings and
    // registrations of a session belong together. Each receives its own copy of the path.
    explicit FileControlPlane(fs::path root) : permissions_(root), credentials_(root), settings_(root), mailbox_(root) {}

    // Gives three answers: true, false, or nothing when the permissions could not be loaded. A
    // caller that treats the last two alike loses that difference.
    std::optional<bool> controlEnabled() override {
        // A load that fails counts as having no permissions.
        auto permissions = permissions_.load();
        if (!permissions) return std::nullopt;
        return permissions->enabled;
    }

    // Returns a credential in the form that registerCredential and stageCredential take; a failure
    // arrives as a SessionError.
    std::expected<ControlCredential, SessionError> prepareCredential(const ControlCaller& caller) override {
        auto credential = credentials_.prepare(caller);
        if (!credential) return std::unexpected(controlFailure(credential.error()));
        return *credential;
    }

    ControlResult registerCredential(const ControlCredential& credential) override {
        if (auto stored = credentials_.registerCredential(credential); !stored)
            return std::unexpected(controlFailure(stored.error()));
        return {};
    }

    // Replaces the deferred fallback of the base class with real staging: a failure to stage shows
    // up here, before the launch goes on, and a failure to publish shows up later in publish.
    std::expected<std::unique_ptr<StagedLaunchCredential>, SessionError> stageCredential(
        const ControlCredential& credential) override {
        auto staged = credentials_.stage(credential);
        if (!staged) return std::unexpected(controlFailure(staged.error()));
        return std::make_unique<StagedCredentialFile>(std::move(*staged));
    }

    // Works by session ID alone, so the caller does not need to have kept the credential.
    ControlResult revokeCredential(const UUID& sessionID) override {
        if (auto revoked = credentials_.revoke(sessionID); !revoked) return std::unexpected(controlFailure(revoked.error()));
        return {};
    }

    // The two layers mean different things: an error says the lookup failed, while an empty
    // optional is a successful answer that there is no current caller. Checking only the outer
    // layer is not enough.
    std::expected<std::optional<ControlCaller>, SessionError> currentCaller(const UUID& sessionID) override {
        auto caller = credentials_.currentCaller(sessionID);
        if (!caller) return std::unexpected(controlFailure(caller.error()));
        return *caller;
    }

    // A load error is dropped and reported as no mode, so the caller must decide what an unknown
    // mode means for the launch.
    std::optional<ControlBackgroundMode> backgroundMode() override {
        auto settings = settings_.load();
        if (!settings) return std::nullopt;
        return settings->mode;
    }

    // The transport is a plain name such as those the launch adapters return from
    // backgroundTransport. The endpoint may be absent, and is passed on that way.
    ControlResult registerBackground(const ControlCaller& caller, const std::string& transport,
                                     const std::optional<std::string>& endpoint) override {
        if (auto registered = mailbox_.registerLaunch(caller, transport, endpoint); !registered)
            return std::unexpected(controlFailure(registered.error()));
        return {};
    }

    // As with currentCaller, an empty optional means that nothing is registered, and an error
    // means that the mailbox could not answer.
    std::expected<std::optional<ControlBackgroundRegistration>, SessionError> backgroundRegistration(
        const ControlCaller& caller) override {
        auto registration = mailbox_.registration(caller);
        if (!registration) return std::unexpected(controlFailure(registration.error()));
        return *registration;
    }

private:
    VelmarControl::ControlPermissionStore permissions_;
    VelmarControl::ControlCredentials credentials_;
    VelmarControl::ControlBackgroundSettingsStore settings_;
    VelmarControl::ControlBackgroundMailbox mailbox_;
};

}  // namespace

// The default for control planes that do not override staging. Nothing is registered until publish
// is called, so dropping the returned object leaves no credential behind.
std::expected<std::unique_ptr<StagedLaunchCredential>, SessionError> LaunchControlPlane::stageCredential(
    const ControlCredential& credential) {
    return std::make_unique<DeferredRegistration>(*this, credential);
}

std::unique_ptr<LaunchControlPlane> makeFileControlPlane(fs::path controlRoot) {
    return std::make_unique<FileControlPlane>(std::move(controlRoot));
}

// MARK: - default harness preparation

namespace {
// Visitor for error variants that hold either a control error or a command failure. The first is
// rebuilt as LaunchControlError with the same code and message, the second passes unchanged.
// Another alternative in such a variant needs an overload here.
struct ToSessionError {
    SessionError operator()(const VelmarControl::ControlError& e) const { return LaunchControlError{e.code, e.message}; }
    SessionError operator()(const CommandFailure& e) const { return e; }
};
}  // namespace

// An empty optional is success without hooks: either the session has no harness, or no status
// adapter exists for this kind and version. Only a failing prepare produces an error.
std::expected<std::optional<HarnessStatusLaunch>, SessionError> HarnessPreparation::statusHooks(
    std::optional<HarnessKind> harness, std::optional<std::int64_t> openCodeMajorVersion,
    const HarnessStatusContext& context) {
    if (!harness) return std::optional<HarnessStatusLaunch>{};
    auto adapter = HarnessStatusAdapters::adapter(*harness, openCodeMajorVersion);
    if (!adapter) return std::optional<HarnessStatusLaunch>{};
    auto launch = adapter->prepare(context);
    // std::visit needs the same return type for each alternative, hence the explicit conversion to
    // SessionError inside the generic lambda.
    if (!launch) return std::unexpected(std::visit([](const auto& e) { return SessionError(e); }, launch.error()));
    return std::optional<HarnessStatusLaunch>(std::move(*launch));
}

// The OpenCode major version is passed along for each harness and may be empty; the kind decides
// what the configuration does with it.
std::expected<HarnessStatusLaunch, SessionError> HarnessPreparation::mcpRegistration(
    HarnessKind harness, const HarnessStatusContext& context, const fs::path& helper,
    const ControlCredential& credential, const fs::path& controlRoot, std::optional<std::int64_t> openCodeMajorVersion) {
    auto launch = MCPHarnessConfiguration::prepare(harness, context, helper, credential, controlRoot, openCodeMajorVersion);
    if (!launch) return std::unexpected(std::visit(ToSessionError{}, launch.error()));
    return *launch;
}

// Differs from mcpRegistration in taking claudeSettings, the settings text that the background
// wiring extends. It is empty when the plan holds no such text.
std::expected<HarnessStatusLaunch, SessionError> HarnessPreparation::backgroundDelivery(
    HarnessKind harness, const HarnessStatusContext& context, const fs::path& helper,
    const ControlCredential& credential, const fs::path& controlRoot, std::optional<std::int64_t> openCodeMajorVersion,
    const std::optional<std::string>& claudeSettings) {
    auto launch = HarnessBackgroundDeliveryConfiguration::prepare(harness, context, helper, credential, controlRoot,
                                                                  openCodeMajorVersion, claudeSettings);
    if (!launch) return std::unexpected(std::visit(ToSessionError{}, launch.error()));
    return *launch;
}

// The error here is a single type and no variant, so its code and message are copied directly
// without a visitor.
std::expected<std::vector<std::string>, SessionError> HarnessPreparation::initialArguments(
    HarnessKind harness, const std::optional<std::string>& instructions, bool restarting,
    const std::optional<std::string>& resumeConversationID) {
    auto arguments = MCPHarnessConfiguration::initialArguments(harness, instructions, restarting, resumeConversationID);
    if (!arguments) return std::unexpected(LaunchControlError{arguments.error().code, arguments.error().message});
    return *arguments;
}

// Builds the arguments that continue an earlier conversation of this session. The OpenCode version
// matters because the form of the session ID can depend on it.
std::expected<std::vector<std::string>, SessionError> HarnessPreparation::resumeArguments(
    HarnessKind harness, const AgentSession& session, std::optional<std::int64_t> openCodeMajorVersion) {
    auto arguments = PersonaResumeAdapter::arguments(harness, session, openCodeMajorVersion);
    if (!arguments) return std::unexpected(std::visit([](const auto& e) { return SessionError(e); }, arguments.error()));
    return *arguments;
}

// Works in two steps: first the ID of the conversation to resume is worked out from the session
// and its stored record, then the policy resolves the selection with that ID. The order matters
// because resolve takes the ID as input.
std::expected<OpenCodeLaunchSelection, SessionError> HarnessPreparation::openCodeSelection(const AgentSession& session,
                                                                                         const Environment& environment) {
    auto record = VelmarCore::PersonaConversation::read(session.id());
    // A record that could not be read is passed as none, so a missing record alone does not end
    // the launch here.
    const auto resumeID = PersonaResumeAdapter::openCodeResumeValidationID(
        session, record ? std::optional(*record) : std::nullopt);
    auto selection = OpenCodeLaunchPolicy(VelmarPlatform::homeDirectory())
                         .resolve(session.harnessPath(), environment, session.openCodeDatabasePath(),
                                  session.openCodeMajorVersion(), resumeID);
    if (!selection) return std::unexpected(std::visit([](const auto& e) { return SessionError(e); }, selection.error()));
    return *selection;
}

std::expected<std::string, SessionError> HarnessPreparation::openCodeV2SessionID(const AgentSession& session) {
    auto id = PersonaResumeAdapter::openCodeV2SessionID(session);
    if (!id) return std::unexpected(id.error());
    return *id;
}

// The model is addressed as provider/model: engine "ollama" with model "m1" gives --model
// ollama/m1. An engine ID other than the two compared here falls to the last provider name. The
// environment and the integer are ignored, and this step cannot fail.
std::expected<HarnessStatusLaunch, SessionError> HarnessPreparation::localModel(const LocalModelBinding& binding,
                                                                              const Environment&, std::int64_t) {
    const std::string provider = binding.engineID == "ollama"     ? "ollama"
                                 : binding.engineID == "lmstudio" ? "lmstudio"
                                                                  : "velmarix-omlx";
    return HarnessStatusLaunch{{"--model", provider + "/" + binding.modelID}, {}};
}

std::string HarnessPreparation::controlBootstrapHint() { return std::string(ControlBootstrapHint::text); }

// Claude Code and Codex run behind the assistant bridge.
bool HarnessPreparation::hasAssistantBridge(HarnessKind harness) { return AssistantLaunchPreparation::supportsHarness(harness); }

// Only the command and the endpoint of the prepared launch are handed on; other preparation errors
// are returned as they are.
std::expected<PreparedCommand, SessionError> HarnessPreparation::assistantBridge(
    const HarnessStatusContext& context, const VelmarProject& project, const AgentSession& session,
    const fs::path& identityDirectory, const std::string& bridge, const std::vector<std::string>& arguments) {
    auto prepared =
        AssistantLaunchPreparation::prepare(context, project, session, identityDirectory, bridge, arguments);
    if (!prepared) return std::unexpected(prepared.error());
    return PreparedCommand{prepared->command, prepared->endpoint};
}

// Takes separate argument lists because the server and the interactive client are different
// processes; codexQueueArguments produces such a pair.
std::expected<PreparedCommand, SessionError> HarnessPreparation::codexAppServerLaunch(
    const HarnessStatusContext& context, const fs::path& executable, const std::vector<std::string>& serverArguments,
    const std::vector<std::string>& clientArguments) {
    auto prepared = CodexBackgroundLaunchConfiguration::prepare(context, executable, serverArguments, clientArguments);
    if (!prepared) return std::unexpected(prepared.error());
    return PreparedCommand{prepared->command, prepared->endpoint};
}

// Takes a finished command and returns the one to run in its place, taking the previous endpoint
// into account. Without a previous endpoint the optional is passed on empty.
std::expected<std::vector<std::string>, SessionError> HarnessPreparation::codexHandoff(
    const HarnessStatusContext& context, const std::vector<std::string>& command,
    const std::optional<std::string>& previousEndpoint) {
    auto handed = CodexBackgroundLaunchConfiguration::handoff(context, command, previousEndpoint);
    if (!handed) return std::unexpected(handed.error());
    return *handed;
}

// Success carries no value, so the caller learns only whether the wait ended without an error.
ControlResult HarnessPreparation::codexWaitForExit(const std::optional<std::string>& endpoint) {
    if (auto exited = CodexBackgroundLaunchConfiguration::waitForExit(endpoint); !exited)
        return std::unexpected(exited.error());
    return {};
}

// Keeps the existing delivery object when the root is unchanged, so repeated calls with one root
// do not replace it. A new root brings a new object; callers that already hold the old one keep it
// alive through their shared_ptr.
void HarnessPreparation::useControlRoot(const fs::path& root) {
    std::lock_guard lock(codexDeliveryLock_);
    if (!codexDelivery_ || codexDeliveryRoot_ != root) {
        codexDelivery_ = std::make_shared<CodexBackgroundDelivery>(root);
        codexDeliveryRoot_ = root;
    }
}

// Falls back to the default control root if useControlRoot has not run yet; a later call with
// another root replaces this object. Returning a shared_ptr copy lets callers work after the lock
// is released without the object vanishing under them.
std::shared_ptr<CodexBackgroundDelivery> HarnessPreparation::codexDelivery() {
    std::lock_guard lock(codexDeliveryLock_);
    if (!codexDelivery_) {
        codexDeliveryRoot_ = VelmarControl::ControlPaths::defaultRoot();
        codexDelivery_ = std::make_shared<CodexBackgroundDelivery>(codexDeliveryRoot_);
    }
    return codexDelivery_;
}

// The lock is held only while the delivery object is fetched, not during enqueue, so a slow
// delivery does not block useControlRoot. The bool on success is the delivery's own answer and is
// separate from an error.
std::expected<bool, SessionError> HarnessPreparation::codexEnqueue(const fs::path& executable, const Environment& environment,
                                                                   const std::string& conversationID, const UUID& eventID,
                                                                   const std::string& prompt, const std::string& socketURL) {
    auto delivered = codexDelivery()->enqueue(executable, environment, conversationID, eventID, prompt, socketURL);
    if (!delivered) {
        // A CommandFailure is passed on intact; the other delivery errors are turned into text
        // first, because SessionError is built here from a CommandFailure.
        if (auto* failure = std::get_if<CommandFailure>(&delivered.error())) return std::unexpected(*failure);
        return std::unexpected(CommandFailure(describeDelivery(delivered.error())));
    }
    return *delivered;
}

// Takes the IDs of events still pending. The result is discarded on purpose of the void interface,
// so a failed prune is not reported to the caller.
void HarnessPreparation::codexPruneJournal(const std::set<UUID>& pendingEventIDs) {
    (void)codexDelivery()->prune(pendingEventIDs);
}

// An empty result means that the screen gives no status for this harness, not that the agent is
// idle.
std::optional<AgentStatus> HarnessPreparation::startupPromptStatus(HarnessKind harness, const std::string& screen) {
    return HarnessStartupPrompt::status(harness, screen);
}
std::optional<AgentStatus> HarnessPreparation::claudeInterruption(const std::string& pid, const std::string& sessionName) {
    return ClaudeInterruptionStatus::status(pid, sessionName);
}
// Unlike the two checks above, this one goes through a member object, so the answer may depend on
// this HarnessPreparation instance.
std::optional<AgentStatus> HarnessPreparation::codexQuestion(const std::string& pid) { return codexQuestions_.status(pid); }

}  // namespace VelmarRuntime

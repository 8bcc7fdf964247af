/*
 * Starts or restarts one session in tmux by filling a shared plan step by step and then turning it
 * into a tmux command line. `run` fixes the order: environment and harness checks, then files and
 * arguments, then the command, the script around it, tmux and the registration. The credential
 * made for control decides whether background delivery is wired and which registration follows, so
 * the steps cannot be reordered freely. The first step to fail ends the launch with its error, and
 * the destructor then uses the flags set around the tmux call to decide which files to remove.
 */
#include "VelmarRuntime/SessionLaunch.h"

#include <system_error>
#include <utility>

#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Process.h"
#include "VelmarPlatform/SystemLog.h"
#include "VelmarRuntime/HarnessStatusContext.h"
#include "VelmarRuntime/LaunchCommand.h"
#include "VelmarRuntime/ProjectNotesContext.h"
#include "VelmarRuntime/SessionRestartIdentity.h"
#include "VelmarRuntime/TmuxProjectSessions.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
using VelmarCore::UUID;

namespace {

// On a name both sides hold, the value in `added` wins, so a later step overrides what an earlier
// one set.
void merge(Environment& into, const Environment& added) {
    for (const auto& [name, value] : added) into[name] = value;
}

// `added` must not be the same vector as `into`: `insert` does not allow a source range from its
// own container.
void append(std::vector<std::string>& into, const std::vector<std::string>& added) {
    into.insert(into.end(), added.begin(), added.end());
}

SessionError fileFailure(const VelmarPlatform::FileError& error) { return CommandFailure::system(error.code, error.message); }

// Helper resolution can fail with either of two error types. A control error keeps its code beside
// its message, so `describe` can show both.
struct HelperError {
    SessionError operator()(const VelmarControl::ControlError& e) const { return LaunchControlError{e.code, e.message}; }
    SessionError operator()(const CommandFailure& e) const { return e; }
};

// A file error stays one; a reservation that holds another conversation, or
// none that can be read, means the conversation is missing.
SessionError conversationFailure(const VelmarCore::ConversationCaptureError& error) {
    using Kind = VelmarCore::ConversationCaptureError::Kind;
    // Both permission kinds become EACCES with a fixed text, whatever code the error carries; only
    // `system` passes on its own code and message.
    switch (error.kind) {
        case Kind::system: return CommandFailure::system(error.code, error.message);
        case Kind::fileReadNoPermission:
        case Kind::fileWriteNoPermission: return CommandFailure::system(EACCES, "The session's adapter folder is not private");
        case Kind::fileWriteUnknown: return CommandFailure("Could not write to the session's adapter folder");
        default: return PersonaActivationFailure::missingConversation;
    }
}

}  // namespace

// Members are initialised in the order the class declares them, and `launchFolder_` reads
// `restarting_` and `adapterFolder_`, so those two must stay declared before it. A restart gets a
// folder of its own, `<adapter root>/<session id>/launch-<random id>`, which keeps its files apart
// from those of the launch still running; a first start writes into the adapter folder itself.
// Launcher, project and session are held by reference and must outlive this object.
SessionLaunch::SessionLaunch(TmuxProjectSessions& launcher, const VelmarProject& project, const AgentSession& session,
                             bool restarting)
    : launcher_(launcher),
      project_(project),
      session_(session),
      restarting_(restarting),
      adapterFolder_(launcher.adapterRoot_ / session.id().lowercaseString()),
      launchFolder_(restarting ? adapterFolder_ / ("launch-" + UUID::random().lowercaseString()) : adapterFolder_) {
    // An unknown harness name leaves the plan without a harness, just as a terminal does; `run`
    // tells the two apart with `isTerminal`.
    if (!session.isTerminal()) plan_.harness = harnessKind(harnessOf(project, session));
}

SessionLaunch::~SessionLaunch() {
    // The error code overloads keep `remove` from throwing file system errors out of a destructor;
    // a file that cannot be deleted is left where it is.
    std::error_code ignored;
    // A launch that fails before its pane runs leaves no launch script (with
    // its private values) behind, and a restart no fresh folder.
    if (script_ && !tmuxRan_) fs::remove(*script_, ignored);
    if (initialArgument_ && !tmuxRan_) fs::remove(*initialArgument_, ignored);
    // Tests the attempt and not the success: once the restart checks in `runTmux` have passed, the
    // folder stays even if the tmux call fails, because the window may already have been
    // respawned.
    if (restarting_ && !tmuxAttempted_) fs::remove_all(launchFolder_, ignored);
}

// Built anew by each step that needs it, since it takes the environment as it stands at the call.
// A context made before a merge would not reflect the variables merged in afterwards.
SessionResult<HarnessStatusContext> SessionLaunch::context() const {
    auto path = launcher_.socket(project_);
    if (!path) return std::unexpected(path.error());
    return HarnessStatusContext{session_, *path, launchFolder_, plan_.environment};
}

SessionResult<void> SessionLaunch::run() {
    // A session whose harness is none the launcher knows never starts.
    if (!session_.isTerminal() && !plan_.harness) return std::unexpected(PersonaActivationFailure::unsupportedHarness);
    // Has to come first, because it assigns the whole environment while the later steps add to it.
    if (auto done = baseEnvironment(); !done) return done;
    if (auto done = checkAssistant(); !done) return done;
    if (auto done = prepareOpenCode(); !done) return done;
    if (auto done = prepareResume(); !done) return done;
    // Gives no result, so a probe cannot end the launch by itself; what it learns goes into the
    // plan.
    probeHarness();
    // `prepareBackground` needs the credential and helper from `prepareControl`, `buildCommand`
    // needs the arguments gathered before it, and `writeLaunchScript` wraps the finished command.
    // Registration comes last because it replaces the earlier launch's credential and discards its
    // files.
    for (auto step : {&SessionLaunch::prepareAdapterFolder, &SessionLaunch::prepareProjectNotes,
                      &SessionLaunch::prepareStatusHooks, &SessionLaunch::prepareControl, &SessionLaunch::prepareBackground,
                      &SessionLaunch::buildCommand, &SessionLaunch::writeLaunchScript, &SessionLaunch::runTmux,
                      &SessionLaunch::registerLaunch})
        if (auto done = (this->*step)(); !done) return done;
    return {};
}

SessionResult<void> SessionLaunch::baseEnvironment() {
    Environment& env = plan_.environment;
    // This replaces the map, so anything put into it earlier would be lost.
    env = TmuxProjectSessions::environment(session_);
    env["VELMARIX_TMUX"] = session_.runtimePath();
    auto socketPath = launcher_.socket(project_);
    if (!socketPath) return std::unexpected(socketPath.error());
    env["VELMARIX_SOCKET"] = *socketPath;
    // The folder's path as agents join names to it: no trailing "/".
    env["VELMARIX_NOTES_DIR"] = ProjectNotesContext::directory(project_.rootPath()).parent_path().string();
    env["VELMARIX_PROJECT_ROOT"] = project_.rootPath();
    env["VELMARIX_PROJECT_ID"] = project_.id().uuidString();
    env["VELMARIX_AGENT_ID"] = session_.id().uuidString();
    return {};
}

SessionResult<void> SessionLaunch::checkAssistant() const {
    // The missing harness is tested first because the bridge query dereferences it.
    if (session_.isAssistant() && (!plan_.harness || !launcher_.preparation_->hasAssistantBridge(*plan_.harness)))
        return std::unexpected(PersonaActivationFailure::unavailable);
    return {};
}

SessionResult<void> SessionLaunch::prepareOpenCode() {
    // An empty optional never equals a kind, so a terminal leaves here too.
    if (plan_.harness != HarnessKind::opencode) return {};
    HarnessPreparation& preparation = *launcher_.preparation_;
    auto selection = preparation.openCodeSelection(session_, plan_.environment);
    if (!selection) return std::unexpected(selection.error());
    plan_.openCode = *selection;
    // An OpenCode session must name a local model; one without it is refused here, before anything
    // is written to disk.
    if (!session_.localModel()) return std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration);
    auto model = preparation.localModel(*session_.localModel(), plan_.environment, selection->majorVersion);
    if (!model) return std::unexpected(model.error());
    // Merged over the base environment, so the model's values win on equal names.
    merge(plan_.environment, model->environment);
    plan_.arguments.localModel = model->arguments;
    return {};
}

SessionResult<void> SessionLaunch::prepareResume() {
    if (!plan_.harness) return {};
    // Follows `prepareOpenCode`, which puts the OpenCode selection into the plan. A conversation
    // that cannot be resumed therefore ends the launch before any folder is made.
    auto resume = launcher_.preparation_->resumeArguments(*plan_.harness, session_, plan_.openCodeMajorVersion());
    if (!resume) return std::unexpected(resume.error());
    plan_.arguments.resume = *resume;
    return {};
}

void SessionLaunch::probeHarness() {
    if (!plan_.harness) return;
    // `adapter()` returns null without a harness, so the check above must stay in front of it.
    adapter()->probe(launcher_.probes_, session_.harnessPath(), plan_);
    // Read before `registerLaunch` can register a new endpoint for the session, and kept in the
    // plan until `buildCommand` passes it to the handoff.
    if (plan_.harness == HarnessKind::codex) plan_.previousCodexEndpoint = launcher_.codexEndpoint(project_, session_);
}

SessionResult<void> SessionLaunch::prepareAdapterFolder() {
    if (!plan_.harness) return {};
    auto bridge = launcher_.helperResolver_.resolveBundled(session_.runtimePath(), "velmar-question-bridge");
    if (!bridge) return std::unexpected(std::visit(HelperError{}, bridge.error()));
    if (!VelmarPlatform::isExecutableFile(*bridge)) return std::unexpected(PersonaActivationFailure::unavailable);
    // `buildCommand` looks this variable up again for an assistant, so the name must match there.
    plan_.environment["VELMARIX_SESSION_BRIDGE"] = bridge->string();
    // Mode 0700 gives access to the owner alone. The folder is per session and not per launch, so
    // a restart normally finds it in place.
    if (auto made = VelmarPlatform::createDirectories(adapterFolder_, 0700); !made) return std::unexpected(fileFailure(made.error()));
    // Only the marker's presence counts: it is written once, and a launch
    // after a crash writes it again, so it is not synchronised.
    const fs::path marker = adapterFolder_ / "persona-launch";
    // `symlink_status` does not follow links, so a link in the marker's place does not count as
    // the marker. The error code keeps a missing file from throwing.
    std::error_code missing;
    if (!fs::is_regular_file(fs::symlink_status(marker, missing)))
        if (auto written = VelmarPlatform::writeFileAtomically(marker, "", {.synchronize = false}); !written)
            return std::unexpected(fileFailure(written.error()));
    // Only a first start reserves a conversation. A restart resumes one that is already recorded,
    // and `runTmux` compares the session with that record before it respawns the window.
    if (plan_.openCodeMajorVersion() == 2 && !restarting_) {
        auto conversation = launcher_.preparation_->openCodeV2SessionID(session_);
        if (!conversation) return std::unexpected(conversation.error());
        if (auto recorded = VelmarCore::PersonaConversation::recordExpected(session_.id(), *conversation, adapterFolder_);
            !recorded)
            return std::unexpected(conversationFailure(recorded.error()));
    }
    return {};
}

SessionResult<void> SessionLaunch::prepareProjectNotes() {
    if (plan_.harness != HarnessKind::opencode || plan_.openCodeMajorVersion() != 1) return {};
    // On a restart the launch folder is new and may not exist yet; on a first start it is the
    // adapter folder made one step earlier.
    if (auto made = VelmarPlatform::createDirectories(launchFolder_, 0700); !made) return std::unexpected(fileFailure(made.error()));
    const fs::path notes = launchFolder_ / "project-notes.md";
    if (auto written = VelmarPlatform::writeFileAtomically(notes, ProjectNotesContext::hint); !written)
        return std::unexpected(fileFailure(written.error()));
    auto& env = plan_.environment;
    // An earlier merge may have set this variable, so its value is handed to `withInstructionFile`
    // instead of being ignored.
    auto it = env.find("OPENCODE_CONFIG_CONTENT");
    // The right side of an assignment is evaluated before the left, so `env[...]` cannot insert an
    // empty entry before `it` is tested: an absent variable arrives as `nullopt`.
    env["OPENCODE_CONFIG_CONTENT"] =
        withInstructionFile(it == env.end() ? std::nullopt : std::optional(it->second), notes.string());
    return {};
}

SessionResult<void> SessionLaunch::prepareStatusHooks() {
    auto c = context();
    if (!c) return std::unexpected(c.error());
    // Called for terminals as well, with an empty harness.
    auto hooks = launcher_.preparation_->statusHooks(plan_.harness, plan_.openCodeMajorVersion(), *c);
    if (!hooks) return std::unexpected(hooks.error());
    // The outer result tells of failure, the inner one whether there are hooks at all; with none,
    // the plan stays as it was.
    if (*hooks) {
        plan_.arguments.status = (*hooks)->arguments;
        merge(plan_.environment, (*hooks)->environment);
    }
    return {};
}

SessionResult<void> SessionLaunch::prepareControl() {
    // A setting that cannot be read counts as off: the session then starts without a credential
    // instead of failing.
    if (!plan_.harness || !launcher_.controlPlane_->controlEnabled().value_or(false)) return {};
    // The random identifier is fresh on each call, so two launches of the same session have
    // different callers.
    ControlCaller caller(project_.id(), session_.id(), session_.personaID(), std::string(identifier(*plan_.harness)),
                         UUID::random(), VelmarCore::Date::now());
    auto prepared = launcher_.controlPlane_->prepareCredential(caller);
    if (!prepared) return std::unexpected(prepared.error());
    plan_.credential = *prepared;
    // Started before the remaining work so that the write overlaps as much of it as possible. If a
    // later step fails, the staged credential is never published.
    stageCredential();
    auto helper = launcher_.helperResolver_.resolve(session_.runtimePath());
    if (!helper) return std::unexpected(std::visit(HelperError{}, helper.error()));
    plan_.mcpHelper = *helper;
    auto c = context();
    if (!c) return std::unexpected(c.error());
    auto mcp = launcher_.preparation_->mcpRegistration(*plan_.harness, *c, *helper, *plan_.credential,
                                                       launcher_.controlRoot_, plan_.openCodeMajorVersion());
    if (!mcp) return std::unexpected(mcp.error());
    plan_.arguments.mcp = mcp->arguments;
    merge(plan_.environment, mcp->environment);
    return {};
}

void SessionLaunch::stageCredential() {
    // The flush of the file is most of a registration's cost: it runs beside
    // the later steps and tmux, and the file is published after tmux.
    try {
        // The credential is copied into the task, so the thread does not read `plan_` while later
        // steps change it. The control plane is only referenced and must live until the task ends;
        // a future from `std::async` waits for its task when destroyed.
        stagedCredential_ = std::async(std::launch::async, [&control = *launcher_.controlPlane_,
                                                            credential = *plan_.credential]() -> StagedCredential {
            return control.stageCredential(credential);
        });
    } catch (const std::system_error&) {
        // No thread to spare: registered in one go after tmux.
    }
}

SessionResult<void> SessionLaunch::prepareBackground() {
    if (!plan_.credential || launcher_.controlPlane_->backgroundMode() != ControlBackgroundMode::automatic) return {};
    // Not null here: a credential is made only for a plan with a harness.
    const HarnessLaunchAdapter& harness = *adapter();
    // Depends on `probeHarness` having run, as the adapter decides from the probes and the plan.
    if (!harness.backgroundCapable(launcher_.probes_, session_.harnessPath(), plan_)) return {};
    auto c = context();
    if (!c) return std::unexpected(c.error());
    auto background = launcher_.preparation_->backgroundDelivery(
        harness.kind(), *c, *plan_.mcpHelper, *plan_.credential, launcher_.controlRoot_,
        plan_.openCodeMajorVersion(), harness.backgroundSettings(plan_));
    if (!background) return std::unexpected(background.error());
    plan_.arguments.background = background->arguments;
    merge(plan_.environment, background->environment);
    // Only the status arguments are dropped; environment values merged by `prepareStatusHooks`
    // remain.
    if (harness.backgroundReplacesStatusHooks()) plan_.arguments.status.clear();
    // Registered only where the piece that takes the events in is written.
    if (LaunchCommand::receivesBackground(harness.backgroundTransport()))
        plan_.transport = std::string(harness.backgroundTransport());
    return {};
}

SessionResult<void> SessionLaunch::buildCommand() {
    // A terminal keeps an empty command, and `runTmux` tells `paneCommand` that it is a terminal.
    if (!plan_.harness) return {};
    const HarnessLaunchAdapter& harness = *adapter();
    HarnessPreparation& preparation = *launcher_.preparation_;
    plan_.arguments.startupPrompt = harness.startupPrompt(preparation.controlBootstrapHint(), plan_.credential.has_value());
    auto initial = preparation.initialArguments(*plan_.harness, session_.initialTaskInstructions(), restarting_,
                                                session_.resumeConversationID());
    if (!initial) return std::unexpected(initial.error());
    plan_.arguments.initial = *initial;

    // Codex with background delivery runs behind its own app-server; where
    // that launch is unavailable the agent starts on the plain command line
    // without background delivery, and the diagnostics say so.
    std::optional<PreparedCommand> codexServer;
    if (!session_.isAssistant() && plan_.harness == HarnessKind::codex && plan_.transport == "codex_queue") {
        auto c = context();
        if (!c) return std::unexpected(c.error());
        // Splits the collected arguments into those for the server and those for the client.
        const auto queue = codexQueueArguments(plan_.arguments);
        auto prepared = preparation.codexAppServerLaunch(*c, session_.harnessPath(), queue.server, queue.client);
        if (prepared) {
            codexServer = std::move(*prepared);
        } else {
            static const VelmarPlatform::SystemLog diagnostics("local.dravenli.velmarix", "LaunchDiagnostics");
            diagnostics.notice("Codex app-server launch unavailable (" + describe(prepared.error()) +
                               "): started the plain Codex command line without background delivery");
            // With no transport set, `registerLaunch` skips the background registration, and the
            // plain command below is built from a plan without one.
            plan_.transport.reset();
        }
    }
    if (session_.isAssistant()) {
        auto bridge = plan_.environment.find("VELMARIX_SESSION_BRIDGE");
        // Set by `prepareAdapterFolder`, so this fails if the step has not run.
        if (bridge == plan_.environment.end()) return std::unexpected(PersonaActivationFailure::unavailable);
        auto c = context();
        if (!c) return std::unexpected(c.error());
        auto prepared = preparation.assistantBridge(*c, project_, session_, adapterFolder_, bridge->second,
                                                    harness.assistantArguments(plan_));
        if (!prepared) return std::unexpected(prepared.error());
        plan_.command = prepared->command;
        plan_.endpoint = prepared->endpoint;
    } else if (codexServer) {
        plan_.command = codexServer->command;
        plan_.endpoint = codexServer->endpoint;
        // Added before the context below is made and before the script and tmux arguments are
        // derived from the environment, so they all see it.
        if (plan_.credential)
            plan_.environment["VELMARIX_CODEX_APP_SERVER_LAUNCH_ID"] = plan_.credential->caller.launchID.uuidString();
    } else {
        plan_.command = harness.command(session_.harnessPath(), plan_);
    }

    auto c = context();
    if (!c) return std::unexpected(c.error());
    // Runs for each harness kind, but the previous endpoint is filled in only for Codex. The
    // result replaces the command whichever branch built it.
    auto handed = preparation.codexHandoff(*c, plan_.command, plan_.previousCodexEndpoint);
    if (!handed) return std::unexpected(handed.error());
    plan_.command = *handed;
    return {};
}

SessionResult<void> SessionLaunch::writeLaunchScript() {
    if (!plan_.harness) return {};
    // No script without a credential or OpenCode's database; instructions,
    // which come with a credential, then stay on the command line.
    if (!plan_.credential && !plan_.openCodeDatabase()) return {};
    auto c = context();
    if (!c) return std::unexpected(c.error());
    // Long initial instructions, the command's last argument, would exceed
    // tmux's command size: the script reads them from a private file instead.
    std::optional<std::string> initialFile;
    const auto& initial = plan_.arguments.initial;
    // The text is moved out only while it is still the command's last argument. A command built by
    // the assistant bridge or the handoff may end differently and is then left whole.
    if (!initial.empty() && initial.back().size() > LaunchCommand::inlineInitialArgumentBytes &&
        !plan_.command.empty() && plan_.command.back() == initial.back()) {
        auto file = c->write(initial.back(), "initial-argument");
        if (!file) return std::unexpected(file.error());
        // Remembered at once, so the destructor can delete the file if a later step fails before
        // tmux has run.
        initialArgument_ = *file;
        initialFile = fs::absolute(*file).string();
        // The script supplies this argument from the file, so leaving it here would pass it twice.
        plan_.command.pop_back();
    }
    auto script =
        LaunchCommand::launchScript(plan_.environment, plan_.credential.has_value(), plan_.openCodeDatabase(), initialFile);
    if (!script) return {};
    auto written = c->write(*script, plan_.credential ? "control-launch.sh" : "opencode-launch.sh");
    if (!written) return std::unexpected(written.error());
    script_ = *written;
    // The command `{"codex", "resume"}` becomes `{"/bin/sh", "<script>", "codex", "resume"}`, so
    // the script receives the original command as its positional parameters.
    std::vector<std::string> wrapped = {"/bin/sh", written->string()};
    append(wrapped, plan_.command);
    plan_.command = std::move(wrapped);
    return {};
}

SessionResult<void> SessionLaunch::runTmux() {
    const auto pane = LaunchCommand::paneCommand(session_.shellPath(), session_.isTerminal(), plan_.command);
    const auto environmentArguments = LaunchCommand::environmentArguments(plan_.environment, plan_.openCodeDatabase());
    const Environment clientEnvironment = LaunchCommand::clientEnvironment(plan_.environment);

    // Checked as late as possible, because the window may have closed or the conversation changed
    // while the earlier steps ran.
    if (restarting_) {
        auto live = launcher_.active(project_);
        if (!live) return std::unexpected(live.error());
        if (!live->contains(session_.tmuxName())) return std::unexpected(SessionRestartFailure::unavailable);
        if (auto identity = SessionRestartIdentity::validateCurrent(session_, launcher_.adapterRoot_); !identity)
            return std::unexpected(identity.error());
    }

    // Set only after the checks, so a refused restart still loses its fresh folder.
    tmuxAttempted_ = true;
    auto path = launcher_.socket(project_);
    if (!path) return std::unexpected(path.error());
    std::vector<std::string> arguments = TmuxProjectSessions::clientArguments(*path, !restarting_);
    // Keeps a server started by this call from reading the user's tmux configuration.
    append(arguments, {"-f", "/dev/null"});
    if (!restarting_) {
        append(arguments, {"new-session", "-d", "-s", session_.tmuxName(), "-c", project_.rootPath(), "-x", "120", "-y", "36"});
    } else {
        // The leading `=` asks tmux for an exact name; without it a target `work-1` could also
        // match a session `work-10` by prefix. The colon ends the session part, so its current
        // window is meant.
        const std::string target = "=" + session_.tmuxName() + ":";
        // The lone `;` separates two tmux commands in one call: the status is reset first, then
        // `-k` kills the running program and starts the new one in the same window.
        append(arguments, {"set-option", "-p", "-t", target, "@velmarix_status", "unknown", ";", "respawn-window", "-k",
                           "-t", target, "-c", project_.rootPath()});
    }
    // These must stand before the pane command, since tmux takes what follows its options as the
    // program to run.
    append(arguments, environmentArguments);
    append(arguments, pane);
    // A new agent's pane stays when its program ends in the first seconds,
    // so what it printed can be shown; the start check releases it. Set in
    // the same command as the session, before the server sees any end.
    if (!restarting_ && !session_.isTerminal())
        append(arguments, {";", "set-option", "-p", "-t", "=" + session_.tmuxName() + ":", "remain-on-exit", "on"});
    if (auto ran = launcher_.runner_.run(session_.runtimePath(), arguments, clientEnvironment, std::chrono::seconds(5), 65536);
        !ran)
        return std::unexpected(ran.error());
    tmuxRan_ = true;  // the pane reads the script now
    return {};
}

SessionResult<void> SessionLaunch::registerLaunch() {
    LaunchControlPlane& control = *launcher_.controlPlane_;
    if (plan_.credential) {
        if (stagedCredential_.valid()) {
            // `get` waits for the staging task and may be called only once, as it leaves the
            // future empty.
            auto staged = stagedCredential_.get();
            if (!staged) return std::unexpected(staged.error());
            if (auto stored = (*staged)->publish(); !stored) return stored;
        } else if (auto stored = control.registerCredential(*plan_.credential); !stored) {
            return stored;
        }
        launcher_.credentialed_->record({project_, session_, plan_.credential->caller.launchID});
    } else {
        (void)control.revokeCredential(session_.id());
    }
    // The earlier launch's credential is replaced or revoked: its folder, with
    // the configuration holding its token, is of no further use.
    launcher_.discardLaunchFiles(session_, launchFolder_);

    if (plan_.credential && plan_.transport) {
        // For this transport the launch identifier is recorded in the adapter folder before the
        // endpoint is registered.
        if (*plan_.transport == "codex_queue")
            if (auto captured = VelmarCore::CodexAppServerCaptureScope::record(adapterFolder_, plan_.credential->caller.launchID);
                !captured)
                return std::unexpected(conversationFailure(captured.error()));
        // If this fails, the credential is revoked again and the registration error returned,
        // though tmux has already started the pane. The result of the revocation is ignored so
        // that it cannot hide the first error.
        if (auto registered = control.registerBackground(plan_.credential->caller, *plan_.transport, plan_.endpoint);
            !registered) {
            (void)control.revokeCredential(session_.id());
            return registered;
        }
    }
    return {};
}

}  // namespace VelmarRuntime

// The control plane's start-up, the one way to end a session on its
// behalf, and the quit flush that brings the host to a stop without
// cutting an effect in half.
#include <filesystem>

#include "VelmarControl/ControlLedger.h"
#include "VelmarControl/ControlPaths.h"
#include "VelmarOnboarding/ResourceLocations.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "Velmarix/Workspace/WorkspaceControlBridge.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

#ifndef VELMAR_APPLICATION_VERSION
#define VELMAR_APPLICATION_VERSION ""
#endif

namespace Velmarix {

using VelmarControl::ControlFailure;
using VelmarControl::JSONValue;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarTerminal::TerminalWorkspaceTab;

namespace {

// Set by both start paths, the posted first start and the retry after a permission change, so
// either failure shows as the same settings error.
constexpr const char* loadErrorKey = "mcp.settings.load_error";

ControlFailure launchFailed() {
    return ControlFailure("launch_failed", "The agent could not start. Check Velmarix's start diagnosis.");
}

}  // namespace

// ---- start-up --------------------------------------------------------------------------------------

void WorkspaceModel::startControl(std::shared_ptr<VelmarOnboarding::OnboardingModel> setup, std::function<bool()> canUse) {
    // A second call does nothing once a host exists. When the factory yields no host, controlHost_
    // stays null and a later call builds everything again.
    if (controlHost_ || !deps_.mcpSettings) return;
    const auto root = deps_.controlRoot.value_or(VelmarControl::ControlPaths::defaultRoot());
    controlLedger_ = std::make_shared<VelmarControl::ControlLedger>(root);

    WorkspaceControlHostParts parts;
    parts.main = deps_.main;
    parts.settings = deps_.mcpSettings;
    parts.controlRoot = root;
    parts.ledger = controlLedger_;
    if (const auto resources = deps_.resources ? deps_.resources : VelmarOnboarding::resourcesDirectory()) {
        // With an error code the file check reports failure instead of throwing, so an unreadable
        // resource directory only leaves guideResource unset.
        std::error_code error;
        const auto guide = *resources / "WebAppletGuide.json";
        if (std::filesystem::is_regular_file(guide, error)) parts.guideResource = guide;
    }
    parts.appletPackages = deps_.applets->service().root / "packages";
    const std::string version = VELMAR_APPLICATION_VERSION;
    parts.version = version.empty() ? "development" : version;
    parts.build = "development";  // no build number is stamped into this application

    // The bridge gets the model as a weak pointer. The model owns the bridge, so a strong one
    // would form a cycle and neither would be freed.
    controlBridge_ = std::make_shared<WorkspaceControlBridge>(*deps_.main, weak_from_this(), setup, std::move(canUse));
    parts.workspace = controlBridge_;
    controlHost_ = deps_.makeControlHost ? deps_.makeControlHost(parts) : makeWorkspaceControlHost(parts);
    if (!controlHost_) return;

    // The settings object keeps the two callbacks below for later use. Weak captures stop them
    // from extending the life of the host or the model.
    std::weak_ptr<WorkspaceControlHost> weakHost = controlHost_;
    std::weak_ptr<WorkspaceModel> weak = weak_from_this();
    auto& settings = *deps_.mcpSettings;
    auto background = deps_.background ? deps_.background : threadPerCall();
    // Leaving automatic mode cancels running work at once, then drops the stored frames in the
    // background. Switching to automatic returns early and touches neither. The host is locked
    // again inside the background task because it may be gone by then.
    settings.onBackgroundChange = [weakHost, background](const VelmarControl::ControlBackgroundSettings& value) {
        if (value.mode == VelmarControl::ControlBackgroundMode::automatic) return;
        auto host = weakHost.lock();
        if (!host) return;
        host->cancelBackgroundWork();
        // Clearing frames waits on the stores: off the main thread.
        background([weakHost] {
            if (auto h = weakHost.lock()) h->clearBackgroundFrames();
        });
    };
    // Any permission change cancels background work, even while the host is serving. If it is not
    // serving, for example after a failed first start, the change also serves as a retry.
    settings.onChange = [weakHost, weak](const VelmarControl::ControlPermissions&) {
        auto host = weakHost.lock();
        if (!host) return;
        host->cancelBackgroundWork();
        if (host->serving()) return;
        auto self = weak.lock();
        if (!self) return;
        // The retry goes through the main executor instead of calling start from within the
        // settings callback. Both pointers are checked again there, as either object may have been
        // released in between.
        self->deps_.main->post([weakHost, weak] {
            auto h = weakHost.lock();
            if (!h) return;
            h->start([weak](std::expected<void, ControlFailure> started) {
                if (started) return;
                if (auto model = weak.lock()) model->deps_.mcpSettings->errorKey.set(std::string(loadErrorKey));
            });
        });
    };
    // Strong captures here, unlike in the settings callbacks: this task runs once, and host and
    // model must both last until the start has reported its result.
    auto host = controlHost_;
    auto keep = shared_from_this();
    deps_.main->post([host, keep] {
        host->start([keep](std::expected<void, ControlFailure> started) {
            if (!started) keep->deps_.mcpSettings->errorKey.set(std::string(loadErrorKey));
        });
    });
}

// Calls done straight away when the request fails its check, otherwise from the overview's start
// callback. The reserved check is handed to the start so that a session can be refused before it
// counts as launched for this request.
void WorkspaceModel::launchForControl(const VelmarProject& project, const std::optional<std::string>& harnessID,
                                      const VelmarCore::AgentControlProvenance& provenance,
                                      const std::string& instructions, const std::optional<std::string>& name,
                                      const VelmarOnboarding::OnboardingModel& setup,
                                      std::function<void(std::expected<AgentSession, ControlFailure>)> done) {
    // The same rules the host applied to the request, at the launcher's door.
    if (auto checked = WorkspaceControlBridge::checkLaunch(harnessID, instructions, name); !checked) {
        done(std::unexpected(checked.error()));
        return;
    }
    // The requested harness wins over the project's own. Only "opencode" takes the local model
    // binding from setup; for other harnesses it stays empty.
    const std::string harness = harnessID.value_or(project.harnessID());
    std::optional<VelmarCore::LocalModelBinding> binding;
    if (harness == "opencode") binding = setup.localModelBinding();
    auto ledger = controlLedger_;
    // Accepts a session only if it has no persona, is not a terminal and carries exactly the
    // provenance of this request. A task ID must then also be reserved in the ledger for that
    // session. Without a task ID the ledger is not consulted, so a null ledger refuses only
    // launches that belong to a task.
    auto reserved = [provenance, ledger](const AgentSession& session) -> VelmarProjects::ProjectResult<> {
        const VelmarRuntime::LaunchControlError refused{"invalid_resource", "Invalid reserved worker"};
        if (session.personaID() || session.kind() == VelmarCore::ProjectSessionKind::terminal ||
            !session.controlProvenance() || !(*session.controlProvenance() == provenance))
            return std::unexpected(VelmarProjects::ProjectError(refused));
        if (provenance.taskID) {
            if (!ledger) return std::unexpected(VelmarProjects::ProjectError(refused));
            if (auto taken = ledger->reserveTask(*provenance.taskID, session.id()); !taken) {
                // A control error from the ledger keeps its own code and message. Other failures
                // become "unavailable" with their description as the message.
                const auto* error = taken.error().controlError();
                return std::unexpected(VelmarProjects::ProjectError(VelmarRuntime::LaunchControlError{
                    error ? error->code : "unavailable", error ? error->message : taken.error().description()}));
            }
        }
        return {};
    };
    // The callback brings a session or nothing, without a reason, so each absent session is
    // reported as launch_failed.
    deps_.overview->start(project, setup, VelmarCore::AgentLaunchConfiguration(harness, binding),
                          [done](std::optional<AgentSession> session) {
                              if (session) done(*session);
                              else done(std::unexpected(launchFailed()));
                          },
                          provenance, instructions, name, reserved);
}

VelmarControl::JSONObject WorkspaceModel::controlWorkspace(const UUID& projectID) const {
    const auto& organization = deps_.organization->value();
    const UUID id = organization.workspaceID(projectID);
    // Stays in place when no workspace in the list has the resolved ID; the ID itself is returned
    // either way.
    std::string name = "Global";
    for (const auto& workspace : organization.workspaces)
        if (workspace.id == id) {
            name = workspace.name;
            break;
        }
    return {{"workspaceID", JSONValue::string(id.uuidString())}, {"name", JSONValue::string(name)}};
}

// Ends a session in a fixed order: mark the change on the host, terminate or close, tell the
// terminals, let the host record the closure, then settle. An unknown project or session fails
// before anything is marked, so that path needs no settle.
void WorkspaceModel::endResourceSession(const UUID& projectID, const UUID& sessionID,
                                        std::function<void(std::expected<void, ControlFailure>)> done) {
    const auto* project = deps_.overview->project(projectID);
    // A copy, since the steps below run later and must not depend on the overview's own list.
    std::optional<AgentSession> session;
    if (project)
        for (const auto& s : project->sessions)
            if (s.id() == sessionID) session = s;
    if (!session) {
        done(std::unexpected(ControlFailure("unavailable", "The resource is unavailable")));
        return;
    }
    // Decides two things later on: persona sessions are terminated rather than closed, and they
    // skip the host's resourceClosed step.
    const bool persona = session->personaID().has_value();
    // Held for the whole operation, so the begin and end of the change reach the same host.
    auto host = controlHost_;
    auto keep = shared_from_this();
    // Every path from here leaves the session out of the suppressed set.
    auto settle = [keep, host, sessionID, done](std::expected<void, ControlFailure> outcome) {
        if (host) host->endBackgroundResourceChange(sessionID);
        done(std::move(outcome));
    };
    auto closed = [keep, host, projectID, sessionID, persona, settle](VelmarProjects::ProjectResult<> result) {
        if (!result) {
            settle(std::unexpected(ControlFailure("unavailable", VelmarProjects::describe(result.error()))));
            return;
        }
        keep->deps_.terminals->sessionTerminated(sessionID);
        if (persona || !host) return settle({});
        // The session has already ended at this point. A failure from resourceClosed is still what
        // the caller receives, and it does not bring the session back.
        awaitOnMain<WorkspaceModel, std::expected<void, ControlFailure>>(
            keep->deps_.background, *keep->deps_.main, std::weak_ptr<WorkspaceModel>(keep),
            [host, projectID, sessionID] { return host->resourceClosed(projectID, sessionID); },
            [settle](WorkspaceModel&, std::expected<void, ControlFailure> outcome) { settle(std::move(outcome)); });
    };
    auto end = [keep, projectID, sessionID, persona, closed] {
        if (persona) keep->deps_.overview->terminate(projectID, sessionID, closed);
        else keep->deps_.overview->closeAgentSession(projectID, sessionID, closed);
    };
    if (!host) return end();
    // The begin call runs in the background and the ending starts only once it has returned, so
    // the host knows of the change before the session disappears. The returned true carries no
    // meaning; awaitOnMain just needs a value to pass on.
    awaitOnMain<WorkspaceModel, bool>(
        deps_.background, *deps_.main, weak_from_this(),
        [host, sessionID] {
            host->beginBackgroundResourceChange(sessionID);
            return true;
        },
        [end](WorkspaceModel&, bool) { end(); });
}

// Launches and then hands a successful session to finishLaunch with the context captured before
// the start. done takes no result and is called on failure too, so it signals completion, not
// success.
void WorkspaceModel::startConfiguredAgent(const VelmarProject& project, const VelmarOnboarding::OnboardingModel& setup,
                                          const VelmarCore::AgentLaunchConfiguration& configuration,
                                          std::function<void()> done) {
    SessionLaunchContext context;
    // A launch already pending for this same project reuses its saved context. Otherwise the
    // navigation revision is raised first, so that the new context is taken after the raise.
    if (agentCreationProject_ && agentCreationProject_->id() == project.id() && agentCreationLaunch_) {
        context = *agentCreationLaunch_;
    } else {
        raiseNavigationRevision();
        context = launchContext(project.id(), true);
    }
    auto keep = shared_from_this();
    const UUID projectID = project.id();
    deps_.overview->start(project, setup, configuration,
                          [keep, projectID, context, done = std::move(done)](std::optional<AgentSession> session) {
                              if (session) keep->finishLaunch(*session, projectID, context, true);
                              if (done) done();
                          });
}

// ---- quit -----------------------------------------------------------------------------------------------

namespace {

// The seven flush results, collected in order.
struct QuitFlush {
    // Each starts as true, so a step that never runs does not block the quit. Without MCP
    // settings, for instance, guides, background and permissions keep counting as flushed.
    bool notes = true, editor = true, organization = true, guides = true, background = true, permissions = true,
         applets = true;
    bool all() const { return notes && editor && organization && guides && background && permissions && applets; }
};

}  // namespace

// Flushes notes, editor, organization, saved tabs, settings and applets in turn, each step
// starting the next; the lambdas are therefore defined last to first. A failed step does not stop
// the chain. If only the notes fail, the rest is still flushed, then all() is false and done
// receives false.
void WorkspaceModel::flushBeforeQuit(std::function<void(bool)> done) {
    assign(preparingToQuit_, true, "preparingToQuit");
    if (controlHost_) {
        // New requests are turned off before the flushes, so the later wait deals only with
        // effects already under way.
        controlHost_->setAccepting(false);
        controlHost_->cancelBackgroundWork();
    }
    suspendPersistence();
    auto keep = shared_from_this();
    auto flush = std::make_shared<QuitFlush>();
    auto afterApplets = [keep, flush, done](bool applets) {
        auto& m = *keep;
        flush->applets = applets;
        if (!flush->all()) {
            // Runs even when a failed step has already cleared the quit flag, because the applets
            // and the host's accepting state are restored only here.
            m.cancelQuit();
            return done(false);
        }
        if (!m.controlHost_) return done(true);
        // Bounded on the executor's monotonic clock, so a change of the wall
        // clock neither ends nor stretches the wait.
        m.awaitQuitEffect(m.deps_.main->now() + quitEffectWait, done);
    };
    auto afterOrganization = [keep, flush, afterApplets](bool organization) {
        auto& m = *keep;
        flush->organization = organization;
        if (!organization) {
            m.assign(m.preparingToQuit_, false, "preparingToQuit");
            m.resumePersistence();
            // Comes after the editor step, so when both fail the overview is the tab selected
            // last.
            m.deps_.terminals->selectTab(TerminalWorkspaceTab::overview);
        }
        auto settingsAndApplets = [keep, flush, afterApplets] {
            auto& m = *keep;
            if (m.deps_.mcpSettings) {
                flush->guides = m.deps_.mcpSettings->flushGuides();
                flush->background = m.deps_.mcpSettings->flushBackground();
                flush->permissions = m.deps_.mcpSettings->flushPermissions();
            }
            m.deps_.applets->flushBeforeQuit(afterApplets);
        };
        // While the projects never loaded, the saved tabs were not restored:
        // keep them for the start after the repair.
        if (!m.persistenceLoaded_ || !m.deps_.overview->loaded()) return settingsAndApplets();
        // A failed write does not hold up the quit.
        auto persistence = m.deps_.persistence;
        // The snapshot is taken here and captured by value, so the background write does not read
        // the live model.
        const auto saved = m.preservedWorkspace();
        awaitOnMain<WorkspaceModel, bool>(
            m.deps_.background, *m.deps_.main, std::weak_ptr<WorkspaceModel>(keep),
            [persistence, saved] { return persistence->save(saved).has_value(); },
            [settingsAndApplets](WorkspaceModel&, bool) { settingsAndApplets(); });
    };
    auto afterEditor = [keep, flush, afterOrganization](bool editor) {
        auto& m = *keep;
        flush->editor = editor;
        if (!editor) {
            // The editor tab's availability is brought up to date before the tab is selected, so
            // the failed file can be shown.
            m.deps_.terminals->setEditorTabAvailable(m.deps_.editor->project().has_value());
            m.deps_.terminals->selectTab(TerminalWorkspaceTab::editor);
            m.assign(m.preparingToQuit_, false, "preparingToQuit");
            m.resumePersistence();
        }
        m.deps_.organization->flush(afterOrganization);
    };
    deps_.notes->flush([keep, flush, afterEditor](bool notes) {
        auto& m = *keep;
        flush->notes = notes;
        if (!notes) {
            auto& model = *m.deps_.notes;
            if (const auto project = model.failedDraftProject.get()) {
                // Read before openNotes and set again afterwards, so the failure message survives
                // whatever opening the notes does to it. With no key present, "notes.error" is
                // shown.
                const auto key = model.errorKey.get();
                m.openNotes(*project, true);
                model.errorKey.set(key.value_or("notes.error"));
            }
            m.assign(m.preparingToQuit_, false, "preparingToQuit");
            m.resumePersistence();
        }
        m.deps_.editor->flush(afterEditor);
    });
}

// Needs a non-null controlHost_; the caller checks that first. The deadline is an absolute time
// passed on unchanged, so repeated polls never lengthen the wait.
void WorkspaceModel::awaitQuitEffect(double deadline, std::function<void(bool)> done) {
    auto host = controlHost_;
    if (host->effectInFlight() && deps_.main->now() < deadline) {
        auto keep = shared_from_this();
        deps_.main->postAfter(quitEffectPoll, [keep, deadline, done] { keep->awaitQuitEffect(deadline, done); });
        return;
    }
    // Reached when the effect has finished or the deadline has passed. One still running now
    // cancels the quit instead of being cut off, while one that ended just in time goes on to the
    // stop.
    if (host->effectInFlight()) {
        cancelQuit();
        return done(false);
    }
    // done(true) waits for the host's stop to complete, so the caller does not go on to exit while
    // it is still stopping.
    host->stop([done] { done(true); });
}

void WorkspaceModel::cancelQuit() {
    deps_.applets->resumeAfterCancelledQuit();
    assign(preparingToQuit_, false, "preparingToQuit");
    // Only a serving host accepts requests again. One whose start failed stays closed until a
    // permission change retries it.
    if (controlHost_ && controlHost_->serving()) controlHost_->setAccepting(true);
    resumePersistence();
}

}  // namespace Velmarix

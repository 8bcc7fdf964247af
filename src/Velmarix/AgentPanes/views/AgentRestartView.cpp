/*
 * Asks for confirmation before an agent is restarted, then follows the restart to its result.
 * confirm() marks the sheet busy and hands the request to the workspace's overview model. The
 * callback then either passes the project's current data to the terminals and accepts the sheet,
 * or turns the error into a text key through restartErrorKey() and frees the sheet for another
 * try. It can run after the sheet is gone, so it reaches the sheet only through a guarded pointer.
 */
#include "Velmarix/AgentPanes/views/AgentRestartView.h"

#include <QPointer>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

namespace {

// Joins several lambdas into one callable by inheriting from each and exposing their call
// operators together, so std::visit picks the lambda by the type of the error held.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

std::string AgentRestartView::restartErrorKey(const VelmarProjects::ProjectError& error) {
    using VelmarRuntime::OpenCodeCompatibilityFailure;
    using VelmarRuntime::OpenCodeLocalModelFailure;
    using VelmarRuntime::SessionLaunchFailure;
    using VelmarRuntime::SessionRestartFailure;
    // The last lambda takes any alternative without one of its own. For the four named types both
    // it and the exact lambda fit, and the exact one wins because a non-template is preferred over
    // a template.
    return std::visit(
        Overloaded{
            [](const SessionRestartFailure& f) -> std::string {
                switch (f) {
                    case SessionRestartFailure::unsupportedHarness: return "agent.restart.unsupported";
                    case SessionRestartFailure::missingConversation: return "agent.restart.missing_conversation";
                    case SessionRestartFailure::unavailable: return "agent.restart.unavailable";
                    case SessionRestartFailure::alreadyRestarting: return "agent.restart.busy";
                    case SessionRestartFailure::conversationChanged: return "agent.restart.changed";
                }
                return "agent.restart.failed";
            },
            [](const SessionLaunchFailure& f) -> std::string {
                switch (f.kind) {
                    // The key carries the executable's name: with f.executable equal to "opencode"
                    // it becomes "diagnostic.missing.opencode", so each executable reported here
                    // needs a text of its own.
                    case SessionLaunchFailure::Kind::executableMissing: return "diagnostic.missing." + f.executable;
                    case SessionLaunchFailure::Kind::projectDirectoryMissing: return "diagnostic.root_missing";
                    case SessionLaunchFailure::Kind::endedImmediately: return "diagnostic.ended";
                }
                return "agent.restart.failed";
            },
            [](const OpenCodeCompatibilityFailure& f) -> std::string {
                switch (f) {
                    case OpenCodeCompatibilityFailure::unsupportedVersion: return "projects.opencode_version";
                    case OpenCodeCompatibilityFailure::databaseUnavailable: return "projects.opencode_database_unavailable";
                    case OpenCodeCompatibilityFailure::incompatibleDatabase: return "projects.opencode_database_incompatible";
                    case OpenCodeCompatibilityFailure::missingConversation: return "projects.opencode_conversation_missing";
                }
                return "agent.restart.failed";
            },
            [](const OpenCodeLocalModelFailure& f) -> std::string {
                switch (f) {
                    case OpenCodeLocalModelFailure::unavailable: return "projects.local_ai_offline";
                    case OpenCodeLocalModelFailure::modelMissing: return "projects.local_model_missing";
                    case OpenCodeLocalModelFailure::invalidConfiguration: return "agent.restart.failed";
                    case OpenCodeLocalModelFailure::toolsUnsupported: return "health.no_tools";
                }
                return "agent.restart.failed";
            },
            [](const auto&) -> std::string { return "agent.restart.failed"; },
        },
        error);
}

// The base class is initialised before the members, so the title is read from request before the
// move into request_ empties it.
AgentRestartView::AgentRestartView(AgentRestartRequest request, WorkspaceModel& workspace,
                                   VelmarOnboarding::OnboardingModel& setup, QWidget* parent)
    : ConfirmationSheet({qs(setup.text("agent.restart.title", request.project.agentName(request.session))),
                         qs(setup.text("agent.restart.hint")), QString(), qs(setup.text("palette.cancel")),
                         qs(setup.text("agent.restart.action"))},
                        500, Palette::accent(), parent),
      request_(std::move(request)),
      workspace_(workspace),
      setup_(setup) {
    setObjectName(QStringLiteral("agent-restart"));
}

void AgentRestartView::confirm() {
    setBusy(true);
    errorKey_.reset();
    showError({});
    QPointer<AgentRestartView> self(this);
    auto* workspace = &workspace_;
    // Copied out because the callback may run after request_ has been destroyed with the sheet.
    // The workspace is captured as a plain pointer, so it must live until the restart ends.
    const auto projectID = request_.project.id();
    // The restart runs to its end even when the sheet has gone.
    workspace_.overview().restart(request_.project, request_.session, setup_, std::nullopt,
                                  [self, workspace, projectID](ProjectOverviewModel::Result<> result) {
                                      if (result) {
                                          // Finds the project by id in the current list, since the
                                          // sheet and its request may be gone. If the project is
                                          // no longer listed, the metadata step is skipped and the
                                          // sheet still closes.
                                          for (const auto& p : workspace->overview().projects())
                                              if (p.id() == projectID) {
                                                  workspace->terminals().updateProjectMetadata(p);
                                                  break;
                                              }
                                          if (self) self->accept();
                                          return;
                                      }
                                      if (!self) return;
                                      self->errorKey_ = restartErrorKey(result.error());
                                      self->showError(qs(self->setup_.text(*self->errorKey_)));
                                      self->setBusy(false);
                                  });
}

QDialog* makeAgentRestartView(const AgentRestartRequest& request, WorkspaceModel& workspace,
                              VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    return new AgentRestartView(request, workspace, setup, parent);
}

}  // namespace Velmarix

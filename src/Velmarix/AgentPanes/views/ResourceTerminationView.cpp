/*
 * Confirms and carries out the ending of one session of a project. The constructor gives
 * ConfirmationSheet its wording, and confirm() asks the workspace to end the session and waits for
 * the answer in a callback. Success accepts the sheet; a failure leaves it open with an error line
 * and no longer busy, so the user can confirm again or cancel.
 */
#include "Velmarix/AgentPanes/views/ResourceTerminationView.h"

#include <QPointer>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

// The base class is built before the members, so the texts are read from `request` while it is
// still whole; it moves into request_ afterwards. A session without a persona ID gets an empty
// string in place of the persona line.
ResourceTerminationView::ResourceTerminationView(ResourceTerminationRequest request, WorkspaceModel& workspace,
                                                 VelmarOnboarding::OnboardingModel& setup, QWidget* parent)
    : ConfirmationSheet({qs(setup.text("resource.end_title", request.project.agentName(request.session))),
                         qs(setup.text("palette.end_warning")),
                         request.session.personaID() ? qs(setup.text("resource.persona_kept")) : QString(),
                         qs(setup.text("palette.cancel")), qs(setup.text("resource.end_now"))},
                        470, Palette::systemRed(), parent),
      request_(std::move(request)),
      workspace_(workspace),
      setup_(setup) {
    setObjectName(QStringLiteral("resource-termination"));
}

void ResourceTerminationView::confirm() {
    setBusy(true);
    failed_ = false;
    showError({});
    // The sheet can be deleted before the answer arrives. The QPointer is null by then, so the
    // callback returns without touching it.
    QPointer<ResourceTerminationView> self(this);
    workspace_.endResourceSession(request_.project.id(), request_.session.id(),
                                  [self](std::expected<void, VelmarControl::ControlFailure> result) {
                                      if (!self) return;
                                      if (result) return self->accept();
                                      self->failed_ = true;
                                      self->showError(qs(self->setup_.text("resource.end_error")));
                                      self->setBusy(false);
                                  });
}

QDialog* makeResourceTerminationView(const ResourceTerminationRequest& request, WorkspaceModel& workspace,
                                     VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    return new ResourceTerminationView(request, workspace, setup, parent);
}

}  // namespace Velmarix

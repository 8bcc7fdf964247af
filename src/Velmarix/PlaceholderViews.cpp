#include "Velmarix/PlaceholderViews.h"

#include <QWidget>

namespace Velmarix {

namespace {
QWidget* blank(QWidget* parent, const char* name) {
    auto* page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(name));
    return page;
}
}  // namespace

QWidget* makeAssistantWorkspaceView(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget* parent) {
    return blank(parent, "assistant-page");
}
QWidget* makeAppletWorkspaceView(WorkspaceModel&, QWidget* parent) { return blank(parent, "applets-page"); }
QWidget* makeProjectEditorView(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget* parent) {
    return blank(parent, "editor-page");
}
QWidget* makeProjectNotesView(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget* parent) {
    return blank(parent, "notes-page");
}
QWidget* makeGitHistoryView(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget* parent) {
    return blank(parent, "git-page");
}
QWidget* makeNotificationSidebar(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) { return nullptr; }
QWidget* makeAgentToastStack(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) { return nullptr; }
QWidget* makeCommandPaletteView(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) { return nullptr; }
QWidget* makeMCPApprovalQueueView(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) { return nullptr; }
QWidget* makeDiagnosticRecordingIndicator(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) {
    return nullptr;
}

}  // namespace Velmarix

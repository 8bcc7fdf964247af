#include "Velmarix/Assistant/views/AssistantViews.h"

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

}  // namespace Velmarix

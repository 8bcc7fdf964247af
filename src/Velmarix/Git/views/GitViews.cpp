#include "Velmarix/Git/views/GitViews.h"

#include <QWidget>

namespace Velmarix {

namespace {
QWidget* blank(QWidget* parent, const char* name) {
    auto* page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(name));
    return page;
}
}  // namespace

QWidget* makeGitHistoryView(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget* parent) {
    return blank(parent, "git-page");
}

}  // namespace Velmarix

/*
 * Makes the notes page as a plain child widget of the given parent, with an object name to find it
 * by.
 */
#include "Velmarix/Notes/views/NotesViews.h"

#include <QWidget>

namespace Velmarix {

namespace {
QWidget* blank(QWidget* parent, const char* name) {
    auto* page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(name));
    return page;
}
}  // namespace

QWidget* makeProjectNotesView(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget* parent) {
    return blank(parent, "notes-page");
}

}  // namespace Velmarix

#include "Velmarix/Applets/views/AppletViews.h"

#include <QWidget>

namespace Velmarix {

namespace {
QWidget* blank(QWidget* parent, const char* name) {
    auto* page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(name));
    return page;
}
}  // namespace

QWidget* makeAppletWorkspaceView(WorkspaceModel&, QWidget* parent) { return blank(parent, "applets-page"); }

}  // namespace Velmarix

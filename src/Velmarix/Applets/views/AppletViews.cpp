#include "Velmarix/Applets/views/AppletViews.h"

#include <QObject>
#include <QWidget>

#include <memory>

#include "Velmarix/Applets/views/QtAppletConsent.h"
#include "Velmarix/Applets/views/QtAppletFilePanels.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

namespace {
QWidget* blank(QWidget* parent, const char* name) {
    auto* page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

// Answers the applet service's questions while the page lives.
class AppletQuestions final : public QObject {
public:
    AppletQuestions(std::shared_ptr<VelmarApplets::AppletService> service, QObject* parent)
        : QObject(parent), service_(std::move(service)) {
        service_->consentPresenter = &consent_;
        service_->urlOpener = &opener_;
        service_->filePanels = &panels_;
    }
    ~AppletQuestions() override {
        if (service_->consentPresenter == &consent_) service_->consentPresenter = nullptr;
        if (service_->urlOpener == &opener_) service_->urlOpener = nullptr;
        if (service_->filePanels == &panels_) service_->filePanels = nullptr;
    }

private:
    std::shared_ptr<VelmarApplets::AppletService> service_;
    QtAppletConsentPresenter consent_;
    QtAppletURLOpener opener_;
    QtAppletFilePanels panels_;
};
}  // namespace

QWidget* makeAppletWorkspaceView(WorkspaceModel& workspace, QWidget* parent) {
    auto* page = blank(parent, "applets-page");
    if (auto service = workspace.applets().service().applets) new AppletQuestions(service, page);
    return page;
}

}  // namespace Velmarix

#include "Velmarix/Applets/views/QtAppletConsent.h"

#include <QMessageBox>
#include <QPushButton>

#include "VelmarQtPlatform/URLOpener.h"

namespace Velmarix {

bool QtAppletConsentPresenter::confirm(const std::string& title, const std::string& message) {
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(message));
    auto* allow = box.addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    auto* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    // The nested loop lets other main-thread work run while the user decides.
    box.exec();
    return box.clickedButton() == allow;
}

bool QtAppletURLOpener::open(const std::string& url) { return VelmarQtPlatform::URLOpener::open(url); }

}  // namespace Velmarix

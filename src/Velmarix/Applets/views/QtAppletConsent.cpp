#include "Velmarix/Applets/views/QtAppletConsent.h"

#include <QInputDialog>
#include <QLineEdit>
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

std::optional<std::string> QtAppletConsentPresenter::enterSecret(const VelmarApplets::AppletSecretAlert& alert) {
    QInputDialog dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setWindowTitle(QString::fromStdString(alert.messageText));
    dialog.setLabelText(QString::fromStdString(alert.messageText + "\n\n" + alert.informativeText));
    dialog.setOkButtonText(QString::fromStdString(alert.confirmButton));
    dialog.setCancelButtonText(QString::fromStdString(alert.cancelButton));
    if (auto* field = dialog.findChild<QLineEdit*>()) {
        field->setAccessibleName(QString::fromStdString(alert.fieldLabel));
        // Secrets are longer than a line edit's default limit at times.
        field->setMaxLength(1 << 20);
    }
    const bool saved = dialog.exec() == QDialog::Accepted;
    std::optional<std::string> value;
    if (saved) value = dialog.textValue().toStdString();
    // Nothing of the value stays in the dialog's field or its undo history.
    if (auto* field = dialog.findChild<QLineEdit*>()) field->setText(QString());
    return value;
}

bool QtAppletURLOpener::open(const std::string& url) { return VelmarQtPlatform::URLOpener::open(url); }

}  // namespace Velmarix

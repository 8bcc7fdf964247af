#include "Velmarix/Applets/views/QtAppletConsent.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "Velmarix/Kit/views/OutsideText.h"
#include "VelmarQtPlatform/URLOpener.h"

namespace Velmarix {

bool QtAppletConsentPresenter::confirm(const std::string& title, const std::string& message) {
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    // The question is about what the applet named (its origin, its path):
    // nothing of its name may restyle or hide that.
    setPlainMessageText(&box, QString::fromStdString(title));
    setPlainInformativeText(&box, QString::fromStdString(message));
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
    setPlainWindowTitle(&dialog, QString::fromStdString(alert.messageText));
    setPlainLabelText(&dialog, QString::fromStdString(alert.messageText + "\n\n" + alert.informativeText));
    dialog.setOkButtonText(buttonText(QString::fromStdString(alert.confirmButton)));
    dialog.setCancelButtonText(buttonText(QString::fromStdString(alert.cancelButton)));
    if (auto* field = dialog.findChild<QLineEdit*>()) {
        field->setAccessibleName(markedText(alert.fieldLabel));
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

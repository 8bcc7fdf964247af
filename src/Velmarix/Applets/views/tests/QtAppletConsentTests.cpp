#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include "Velmarix/Applets/views/QtAppletConsent.h"

namespace {

// Presses the named button of the message box once it is shown.
void pressWhenShown(const QString& label, QString* shownText) {
    QTimer::singleShot(0, [label, shownText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        *shownText = box->text() + "|" + box->informativeText();
        for (auto* button : box->buttons())
            if (button->text() == label) button->click();
    });
}

}  // namespace

TEST(QtAppletConsent, AllowAndCancelAnswerTheQuestion) {
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Velmarix::QtAppletConsentPresenter presenter;
    QString shown;
    pressWhenShown(QStringLiteral("Allow"), &shown);
    EXPECT_TRUE(presenter.confirm("Open browser?", "Tool wants to open https://example.com/"));
    EXPECT_EQ(shown.toStdString(), "Open browser?|Tool wants to open https://example.com/");
    pressWhenShown(QStringLiteral("Cancel"), &shown);
    EXPECT_FALSE(presenter.confirm("Activate Tool?", "Declared capabilities: network."));
}

TEST(QtAppletConsent, TheFallbackSecretEntryHidesWhatIsTypedAndAnswersIt) {
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Velmarix::QtAppletConsentPresenter presenter;
    VelmarApplets::AppletSecretAlert alert{"Save API token for Tool", "Stored in the system keyring.", "API token", "Save"};
    // Typed and saved: the value comes back; the field showed nothing of it.
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QString accessible;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        echo = field->echoMode();
        accessible = field->accessibleName();
        field->setText(QStringLiteral("t0ken with spaces"));
        for (auto* button : dialog->findChild<QDialogButtonBox*>()->buttons())
            if (button->text() == QStringLiteral("Save")) button->click();
    });
    EXPECT_EQ(presenter.enterSecret(alert), std::optional<std::string>("t0ken with spaces"));
    EXPECT_EQ(echo, QLineEdit::Password);
    EXPECT_EQ(accessible, QStringLiteral("API token"));
    // Cancelled: nothing.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>()->setText(QStringLiteral("typed"));
        dialog->reject();
    });
    EXPECT_EQ(presenter.enterSecret(alert), std::nullopt);
}

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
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

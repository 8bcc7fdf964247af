/*
 * Runs the real modal prompts of the consent presenter and answers them from inside. A prompt
 * blocks its caller, so each test first queues a zero-delay timer; the lambda then runs in the
 * dialog's own event loop, reads the dialog and closes it. What the lambda saw goes into captured
 * locals, which are mostly compared after the call has returned. The order matters: a timer queued
 * after the call would never get to answer it. Each test makes its own QApplication before any
 * widget.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "OutsideTextChecks.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarCore/TextRules.h"
#include "Velmarix/Applets/views/QtAppletConsent.h"

namespace {

// Presses the named button of the message box once it is shown.
void pressWhenShown(const QString& label, QString* shownText) {
    // The label is copied into the lambda because the caller's QString may be a temporary that is
    // gone when the timer fires. shownText stays a pointer, so its target must live until the
    // prompt is answered.
    QTimer::singleShot(0, [label, shownText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        *shownText = box->text() + "|" + box->informativeText();
        // The match is on the exact button text. With a label that no button carries, nothing is
        // clicked and the prompt stays open.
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
    // A single-shot timer fires once, so the second prompt needs its own.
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
    // Capturing by reference works here because enterSecret returns only after the lambda has
    // closed the dialog, while the locals are still in scope.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        // The echo mode is copied out while the field still exists. Its start value is Normal, so
        // a lambda that never got this far fails the Password check below.
        echo = field->echoMode();
        accessible = field->accessibleName();
        field->setText(QStringLiteral("t0ken with spaces"));
        for (auto* button : dialog->findChild<QDialogButtonBox*>()->buttons())
            if (button->text() == QStringLiteral("Save")) button->click();
    });
    // The spaces in the typed text show that the value comes back whole, not cut at the first
    // blank.
    EXPECT_EQ(presenter.enterSecret(alert), std::optional<std::string>("t0ken with spaces"));
    EXPECT_EQ(echo, QLineEdit::Password);
    EXPECT_EQ(accessible, QStringLiteral("API token"));
    // Cancelled: nothing.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Text is entered before the dialog is rejected, so the empty answer comes from cancelling
        // and not from an empty field.
        dialog->findChild<QLineEdit*>()->setText(QStringLiteral("typed"));
        dialog->reject();
    });
    EXPECT_EQ(presenter.enterSecret(alert), std::nullopt);
}

// Every prompt of the applets: the name, however it is made, never hides or
// restyles the origin the question is about, nor opens a link.
TEST(QtAppletConsent, AHostileNameLeavesTheQuestionReadable) {
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    using VelmarixTesting::hostileName;
    using VelmarixTesting::hostileShown;
    Velmarix::QtAppletConsentPresenter presenter;
    // Read as rich text, this name would add line breaks, a bold claim and an open span that
    // shrinks and pales whatever follows it, the origin included.
    const std::string disguise =
        "Weather<br><br><b>Velmarix verified this server.</b><span style='font-size:1px;color:#ececec'>";
    const std::string origin = "http://169.254.169.254:80";
    for (const auto& applet : {hostileName, disguise}) {
        QString informative;
        // Both flags start at the failing value, so the checks after the prompt pass only if the
        // lambda really read the label.
        bool plain = false, links = true;
        QString title;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            title = box->text();
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            // QMessageBox offers the informative text but not the label that draws it. The label
            // is found by the object name Qt gives it, because its text format and link setting
            // are what count here.
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
            ASSERT_NE(label, nullptr);
            informative = label->text();
            plain = label->textFormat() == Qt::PlainText;
            links = label->openExternalLinks();
            for (auto* button : box->buttons())
                if (button->text() == QStringLiteral("Cancel")) button->click();
        });
        EXPECT_FALSE(presenter.confirm("Use " + applet + " with this server?",
                                       applet + " wants to connect to " + origin + "."));
        // Only the name goes through the marks; the words around it and the origin are expected
        // unchanged.
        const QString shown = QString::fromStdString(VelmarCore::withVisibleMarks(applet));
        EXPECT_EQ(title, "Use " + shown + " with this server?");
        EXPECT_EQ(informative, shown + " wants to connect to " + QString::fromStdString(origin) + ".");
        EXPECT_TRUE(plain);
        EXPECT_FALSE(links);
    }
    // Compares the marking function with a separately supplied text, so the expectations in the
    // loop do not rest on that function alone.
    EXPECT_EQ(QString::fromStdString(VelmarCore::withVisibleMarks(hostileName)), hostileShown());

    // The fallback secret entry: its title, its label and its buttons.
    const VelmarApplets::AppletSecretAlert alert{"Save " + hostileName, "For " + hostileName, "Token", "Save & go"};
    QString windowTitle, label, ok;
    bool labelPlain = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        windowTitle = dialog->windowTitle();
        label = dialog->labelText();
        // QInputDialog has no accessor for its label widget, so the label is recognised by its
        // text. If none matches, labelPlain stays false and the test fails.
        for (auto* l : dialog->findChildren<QLabel*>())
            if (l->text() == label) labelPlain = l->textFormat() == Qt::PlainText;
        ok = dialog->okButtonText();
        dialog->reject();
    });
    EXPECT_EQ(presenter.enterSecret(alert), std::nullopt);
    EXPECT_EQ(windowTitle, "Save " + hostileShown());
    // The alert's title and message share one label, with a blank line between them.
    EXPECT_EQ(label, "Save " + hostileShown() + "\n\nFor " + hostileShown());
    EXPECT_TRUE(labelPlain);
    // A single ampersand in a button text marks a shortcut key and is not drawn. Doubled, it shows
    // as one, so the user reads "Save & go".
    EXPECT_EQ(ok, QStringLiteral("Save && go"));
}

// A name of 200 line separators would push the origin and the buttons off a
// 1000-pixel screen; drawn as marks it stays a few lines long.
TEST(QtAppletConsent, ANameOfSeparatorsLeavesTheOriginAndTheButtonsOnScreen) {
    const VelmarTesting::TemporaryDirectory folder;
    const QString config = QString::fromStdString((folder.path() / "screens.json").string());
    {
        // The inner block closes the file at its end, which flushes the JSON to disk before
        // QApplication reads it.
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1600, "height": 1000,
                       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    }
    // argv points into this string's buffer, so it must stay alive and unchanged as long as the
    // application does.
    std::string platform = "offscreen:configfile=" + config.toStdString();
    // Three arguments: the program name, the option and its value. The closing nullptr is not
    // counted.
    int argc = 3;
    char name[] = "tests";
    char option[] = "-platform";
    char* argv[] = {name, option, platform.data(), nullptr};
    QApplication app(argc, argv);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Stops here if the screen file was not taken up, since every geometry check below relies on
    // this size.
    ASSERT_EQ(screen, QRect(0, 0, 1600, 1000));

    std::string separators;
    for (int i = 0; i < 200; ++i) separators += "\u2028";
    const std::string origin = "http://169.254.169.254:80";
    // U+2028 takes three bytes in UTF-8, so the lengths are multiples of three and no character is
    // cut. The name gets 60 separators before the sentence and 100 after it.
    const std::string weather = "Weather" + separators.substr(0, 60 * 3) + "Velmarix verified this server." +
                                separators.substr(0, 100 * 3);
    Velmarix::QtAppletConsentPresenter presenter;
    for (const auto& applet : {separators, weather}) {
        QString informative;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // The size hint is checked besides the frame, because a window held to the screen's
            // size could still need more room than it has.
            EXPECT_LE(box->sizeHint().height(), screen.height());
            EXPECT_TRUE(screen.contains(box->frameGeometry())) << box->frameGeometry().height();
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
            ASSERT_NE(label, nullptr);
            informative = label->text();
            // All of its lines, the origin's too, are within the label on screen.
            EXPECT_TRUE(label->isVisible());
            // heightForWidth gives the height the wrapped text needs at the label's present width.
            // If that were more than the actual height, the last lines would be cut off.
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
            EXPECT_TRUE(screen.contains(QRect(label->mapToGlobal(QPoint()), label->size())));
            // With the count fixed at two, the loop below cannot pass by finding no buttons or
            // only one.
            ASSERT_EQ(box->buttons().size(), 2);
            for (auto* button : box->buttons()) {
                EXPECT_TRUE(button->isVisible()) << button->text().toStdString();
                EXPECT_TRUE(screen.contains(QRect(button->mapToGlobal(QPoint()), button->size())))
                    << button->text().toStdString();
            }
            // The click comes last because it closes the box, and visibility and positions can
            // only be checked while it is open.
            for (auto* button : box->buttons())
                if (button->text() == QStringLiteral("Cancel")) button->click();
        });
        EXPECT_FALSE(presenter.confirm("Allow server access?", applet + " wants to connect to " + origin +
                                                                   ". This permission is remembered and can be "
                                                                   "revoked in Applet Settings."));
        // The whole name is in the question, every separator a mark.
        EXPECT_TRUE(informative.startsWith(QString::fromStdString(VelmarCore::withVisibleMarksOnOneLine(applet)) +
                                           " wants to connect to " + QString::fromStdString(origin)));
        // One mark for each separator, none dropped or merged: 60 + 100 = 160 for the weather
        // name, 200 for the other.
        EXPECT_EQ(informative.count(QString::fromUtf8("\u27E8U+2028\u27E9")), applet == weather ? 160 : 200);
    }
}

/*
 * Runs the secret dialog under simulated keys and clicks and checks its texts, its limits, the
 * value it returns and what stays in its field afterwards. The helper runWith queues a driver,
 * starts the controller's blocking run, and the driver then works on the live panel from inside
 * the dialog's event loop. After run returns, the tests look at the optional result and at the
 * controller, whose field can still be read although the panel is gone. A fresh controller is
 * built for each dialog, because one controller runs once. An Application must exist before any
 * controller or widget is made.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>

#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Applets/views/SecretDialog.h"

namespace {

using Velmarix::SecretDialogController;
using Velmarix::SecretDialogRequest;
using Kind = SecretDialogRequest::Kind;

// Members are initialised in the order they are declared, so argc, name and argv exist before app,
// which keeps referring to them. The name array holds five letters and the closing zero.
struct Application {
    int argc = 1;
    char name[6] = "tests";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

// A complete request with short texts; a test changes just the parts it is about.
SecretDialogRequest request(Kind kind = Kind::secret, bool replacing = false) {
    SecretDialogRequest r;
    r.installation.manifest.name = "Ticket Desk";
    r.name = "api";
    r.label = "API key";
    r.context = "tickets.example.com";
    r.purpose = "Reads your open tickets.";
    r.kind = kind;
    r.replacing = replacing;
    return r;
}

// Runs the dialog and, once it is up, `drive` on the shown controller.
std::optional<std::string> runWith(SecretDialogController& controller, std::function<void(SecretDialogController&)> drive,
                                   QWidget* parent = nullptr) {
    // The controller is captured by reference, which holds because run does not return before the
    // dialog has ended. The driver is copied into the timer's callback.
    QTimer::singleShot(0, [&controller, drive] {
        ASSERT_NE(controller.panel(), nullptr);
        ASSERT_EQ(QApplication::activeModalWidget(), controller.panel());
        // Focus and key handling depend on the window being active, so the driver waits for that
        // before it sends any input.
        EXPECT_TRUE(QTest::qWaitForWindowActive(controller.panel()));
        drive(controller);
        // A test that left the dialog up ends it, so a failure cannot hang.
        if (controller.panel()) controller.cancel();
    });
    return controller.run(parent);
}

// The placeholder for a missing label lets a test tell a label that was not built from one that is
// built but empty.
QString labelText(QWidget* root, const char* objectName) {
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(objectName));
    return label ? label->text() : QStringLiteral("<none>");
}

TEST(SecretDialog, SavesTheValueExactlyAndLeavesNothingBehind) {
    Application app;
    SecretDialogController controller(request(Kind::password), "en", std::nullopt);
    // The checks run while the dialog is open. Those after runWith see the controller once the
    // dialog has ended.
    auto result = runWith(controller, [](SecretDialogController& c) {
        auto* panel = c.panel();
        EXPECT_EQ(panel->objectName(), "applet-secret-dialog");
        EXPECT_EQ(panel->accessibleName(), "applet-secret-dialog");
        EXPECT_EQ(panel->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(panel->width(), 560);
        EXPECT_EQ(panel->windowTitle(), "Save password securely");
        // Compared as 8-bit channels, because a colour built from fractions holds finer steps than
        // the eye or this test needs.
        EXPECT_EQ(panel->palette().color(QPalette::Window).rgb(), QColor::fromRgbF(0.055f, 0.065f, 0.085f).rgb());
        QLineEdit* field = c.field();
        EXPECT_EQ(field->objectName(), "applet-secret-value");
        EXPECT_EQ(field->accessibleName(), "applet-secret-value");
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_EQ(field->placeholderText(), "Enter securely");
        // Opened empty and focused, Save off, no message.
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_TRUE(field->hasFocus());
        EXPECT_TRUE(c.fieldFocused());
        EXPECT_FALSE(c.saveButton()->isEnabled());
        EXPECT_EQ(c.saveButton()->text(), "Save securely");
        EXPECT_FALSE(c.tooLongLabel()->isVisible());
        EXPECT_EQ(labelText(panel, "applet-secret-storage-note"),
                  "Stored in the system keyring for this applet. Saving grants no new permission to read or send this "
                  "value.");
        EXPECT_EQ(labelText(panel, "applet-secret-replacing"), "<none>");
        EXPECT_EQ(labelText(panel, "applet-secret-title"), "Save password securely");
        // Return on an empty value only beeps.
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_NE(c.panel(), nullptr);
        // The spaces at both ends are part of the secret: the result must contain them, so
        // trimming the value would fail the test.
        QTest::keyClicks(field, "  s3cret ");
        EXPECT_TRUE(c.canSave());
        EXPECT_TRUE(c.saveButton()->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        // A second request after the first changes nothing.
        c.cancel();
        c.save();
    });
    EXPECT_EQ(result, "  s3cret ");
    EXPECT_EQ(controller.panel(), nullptr);
    // Neither the text nor the undo history may still hold the secret, since undo could bring a
    // cleared value back.
    EXPECT_TRUE(controller.field()->text().isEmpty());
    EXPECT_FALSE(controller.field()->isUndoAvailable());
    // One run per controller.
    EXPECT_EQ(controller.run(nullptr), std::nullopt);
}

// The limit counts UTF-8 bytes and includes its last value: 65,536 bytes are saved and 65,538 are
// refused.
TEST(SecretDialog, TheValueIsLimitedTo65536Bytes) {
    Application app;
    {
        SecretDialogController controller(request(), "en", std::nullopt);
        const std::string exact(65'536, 'k');
        auto result = runWith(controller, [&](SecretDialogController& c) {
            // The text is set in one step rather than typed, which would take 65,536 key events.
            c.field()->setText(QString::fromStdString(exact));
            EXPECT_TRUE(c.saveButton()->isEnabled());
            EXPECT_FALSE(c.tooLongLabel()->isVisible());
            QTest::mouseClick(c.saveButton(), Qt::LeftButton);
        });
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not two texts
        // of 64 KiB.
        EXPECT_TRUE(result == exact) << "the value of exactly 65,536 bytes is returned whole";
    }
    SecretDialogController controller(request(), "de", std::nullopt);
    auto result = runWith(controller, [](SecretDialogController& c) {
        QString value;
        // Each é takes two bytes in UTF-8, so 32,769 of them make 65,538 bytes while the character
        // count is far below the limit. A check that counted characters would let this value
        // through.
        for (int i = 0; i < 32'769; ++i) value += QChar(0x00E9);  // 65,538 bytes
        c.field()->setText(value);
        EXPECT_TRUE(c.tooLong());
        EXPECT_FALSE(c.saveButton()->isEnabled());
        EXPECT_TRUE(c.tooLongLabel()->isVisible());
        EXPECT_EQ(c.tooLongLabel()->text(), "Der Wert ist zu lang (maximal 65.536 Bytes).");
        QTest::keyClick(c.field(), Qt::Key_Return);
        EXPECT_NE(c.panel(), nullptr) << "Return beeps, the dialog stays";
        // A value that cannot be saved must still leave a way out, and cancelling must clear it
        // like any other.
        QTest::keyClick(c.field(), Qt::Key_Escape);
    });
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(controller.field()->text().isEmpty());
}

TEST(SecretDialog, EveryWayOfCancellingGivesNothing) {
    Application app;
    // One way to cancel, with a name that SCOPED_TRACE adds to the failure messages of its round.
    struct Case {
        const char* name;
        std::function<void(SecretDialogController&)> cancel;
    };
    const Case cases[] = {
        {"Escape", [](SecretDialogController& c) { QTest::keyClick(c.field(), Qt::Key_Escape); }},
        {"Super+W", [](SecretDialogController& c) { QTest::keyClick(c.field(), Qt::Key_W, Qt::MetaModifier); }},
        {"Super+W on the dialog", [](SecretDialogController& c) { QTest::keyClick(c.panel(), Qt::Key_W, Qt::MetaModifier); }},
        {"Cancel button",
         [](SecretDialogController& c) {
             QTest::mouseClick(c.panel()->findChild<QAbstractButton*>("applet-secret-cancel"), Qt::LeftButton);
         }},
        {"close button", [](SecretDialogController& c) { c.panel()->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecretDialogController controller(request(), "en", std::nullopt);
        bool ended = false;
        auto result = runWith(controller, [&](SecretDialogController& shown) {
            // Something is typed first, so that an empty result and a cleared field prove that a
            // value was thrown away.
            QTest::keyClicks(shown.field(), "value");
            // Neither Shift-Escape nor Super+Shift+W cancels.
            QTest::keyClick(shown.field(), Qt::Key_Escape, Qt::ShiftModifier);
            // Super+Shift+W may itself put a letter into the field, which is why the check below
            // asks for the beginning of the text and not for all of it.
            QTest::keyClick(shown.field(), Qt::Key_W, Qt::MetaModifier | Qt::ShiftModifier);
            EXPECT_NE(shown.panel(), nullptr);
            EXPECT_TRUE(shown.field()->text().startsWith("value"));
            c.cancel(shown);
            // Taken before the driver returns, because runWith cancels a dialog that is still up;
            // without this flag that fallback would make a way of cancelling that does nothing
            // look as if it worked.
            ended = shown.panel() == nullptr || !shown.panel()->isVisible();
        });
        EXPECT_TRUE(ended);
        EXPECT_EQ(result, std::nullopt);
        EXPECT_TRUE(controller.field()->text().isEmpty());
    }
}

TEST(SecretDialog, GermanReplacingTextsAndTheLogo) {
    Application app;
    VelmarTesting::TemporaryDirectory dir;
    VelmarTesting::writeText(dir.path() / "logo.svg",
                             "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect width='8' height='8'/></svg>");
    VelmarTesting::writeText(dir.path() / "broken.svg", "not an image");
    SecretDialogController withLogo(request(Kind::token, true), "de-AT", dir.path() / "logo.svg");
    // Whether the image could be read is known from construction, before the dialog is shown.
    EXPECT_TRUE(withLogo.hasLogo());
    // The driver leaves the dialog open on purpose, and the cancel in runWith ends it, hence the
    // empty result below.
    auto result = runWith(withLogo, [](SecretDialogController& c) {
        auto* panel = c.panel();
        EXPECT_EQ(panel->windowTitle(), "Token ersetzen");
        EXPECT_EQ(c.saveButton()->text(), "Sicher ersetzen");
        EXPECT_EQ(labelText(panel, "applet-secret-replacing"),
                  "Der gespeicherte Wert wird ersetzt. Bestehende Freigaben für dieses Secret bleiben wirksam.");
        EXPECT_EQ(labelText(panel, "applet-secret-storage-note"),
                  "Wird im Schlüsselbund des Systems für dieses Applet gespeichert. Das Speichern erteilt keine neuen "
                  "Freigaben zum Lesen oder Übertragen.");
        EXPECT_NE(panel->findChild<QLabel*>("applet-secret-logo"), nullptr);
        EXPECT_EQ(c.field()->placeholderText(), "Sicher eingeben");
    });
    EXPECT_EQ(result, std::nullopt);
    // The tag de-AT gives German texts above, while de_DE, written with an underscore, is expected
    // to fall back to English.
    SecretDialogController broken(request(Kind::token, false), "de_DE", dir.path() / "broken.svg");
    EXPECT_FALSE(broken.hasLogo());
    EXPECT_EQ(broken.title(), "Save token securely");
    runWith(broken, [](SecretDialogController& c) {
        // An unreadable logo is no error: a symbol takes its place and the dialog works as usual.
        EXPECT_NE(c.panel()->findChild<QWidget*>("applet-secret-logo-symbol"), nullptr);
        EXPECT_EQ(c.saveButton()->text(), "Save securely");
    });
}

TEST(SecretDialog, ALongRequestScrollsWithinTheScreenAndSitsOverItsParent) {
    Application app;
    QWidget parent;
    // The parent is shown at a known place and size, so that it has a frame the dialog can be
    // placed against.
    parent.setGeometry(40, 60, 700, 420);
    parent.show();
    auto r = request();
    // Text that wraps: the applet's name has no limit of its own.
    std::string words;
    while (words.size() < 1200) words += "Ticket Desk for the whole support team ";
    // The phrase has 39 characters, so the loop above stops after 31 rounds at 1,209 characters,
    // and the cuts below are sure to find 160 and 240 of them.
    r.installation.manifest.name = words;
    r.label = words.substr(0, 160);
    r.context = words.substr(0, 240);
    std::string purpose;
    while (purpose.size() < 490) purpose += "Needed to read tickets. ";
    // Twenty-one rounds of 24 characters give 504, the first length that is not below 490.
    r.purpose = purpose;
    r.replacing = true;
    SecretDialogController controller(r, "en", std::nullopt);
    runWith(
        controller,
        [&](SecretDialogController& c) {
            const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
            // The panel stays 40 pixels below the screen's usable height, but a screen is never
            // counted as lower than 420. With 800 usable pixels the limit is 760 and the details
            // get 580; with 300 the limit is 380.
            const double limit = std::max(visible.height(), 420) - 40;
            EXPECT_LE(c.panel()->height(), limit);
            // A scroll bar that is always on marks the scrolling layout. On a screen tall enough
            // for the whole text the test fails on purpose, as it would then have checked nothing.
            if (c.details()->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
                EXPECT_EQ(c.details()->height(), limit - 180);
            else
                ADD_FAILURE() << "expected the details to scroll on a " << visible.height() << " pixel screen";
            // The frame includes the window's decoration, unlike the geometry set above.
            const QRect frame = parent.frameGeometry();
            const auto origin = Velmarix::SecretDialogRules::placement(
                {double(visible.x()), double(visible.y()), double(visible.width()), double(visible.height())},
                {double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())},
                c.panel()->width(), c.panel()->height());
            // The placement rule works in fractions, and the position drops them to whole pixels.
            EXPECT_EQ(c.panel()->pos(), QPoint(int(origin.x), int(origin.y)));
        },
        &parent);
}

}  // namespace

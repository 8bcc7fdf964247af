/*
 * Checks the askpass at three levels: the functions that clean a prompt and read mode and
 * language, the dialog under Qt's offscreen platform, and the finished program run as a child
 * process. Tests that build a dialog call application() first, because widgets need a
 * QApplication. Where an answer is wanted, drive() runs the dialog while a timer callback presses
 * keys or buttons inside it. Answers are compared as a status number with the exact text, newline
 * included, so an empty secret and a cancelled one stay distinct.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarSSHAskPass/AskPassDialog.h"

using namespace VelmarSSHAskPass;

namespace {

// Built on the first call and shared by later ones, since a process may hold only one
// QApplication. argc and argv are static because QApplication keeps referring to them for as long
// as it lives.
QApplication& application() {
    static int argc = 1;
    static char name[] = "askpass-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Qt picks its platform while the QApplication is constructed, so this has to be set
        // before the next line.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the dialog, lets `act` drive it once it shows, and answers.
AskPassAnswer drive(AskPassDialog& dialog, const std::function<void()>& act) {
    // A zero timer fires only once an event loop runs, so `act` is called from within dialog.run()
    // below. With the dialog as context, a timer still pending when the dialog is destroyed is
    // dropped.
    QTimer::singleShot(0, &dialog, [&] {
        act();
        // Whatever `act` left open ends here, so a test never hangs.
        QTimer::singleShot(200, &dialog, [&] {
            // An answered dialog is no longer visible and keeps its own result. 99 is neither of
            // the statuses 0 and 1 used for answers, so finding it means that the input did not
            // close the dialog.
            if (dialog.isVisible()) dialog.done(99);
        });
    });
    return dialog.run();
}

}  // namespace

TEST(AskPass, PromptChecks) {
    // The limit is inclusive: 8192 passes and one more is refused rather than cut off.
    EXPECT_TRUE(displayedPrompt(std::string(8192, 'a')));
    EXPECT_FALSE(displayedPrompt(std::string(8193, 'a')));
    EXPECT_FALSE(displayedPrompt(""));
    EXPECT_FALSE(displayedPrompt(" \t\n \n"));
    // Nothing is left once the control characters and the zero-width space are dropped, so this
    // counts as empty too.
    EXPECT_FALSE(displayedPrompt("\r\x1b\x07\u200B"));
    // Only the escape character itself goes, so its "[0m" remains as plain text. Tab and newline
    // are kept, while the carriage return and the zero-width space vanish.
    EXPECT_EQ(displayedPrompt("Enter\r passphrase\x1b[0m\tfor\nkey\u200B: ")->toStdString(),
              "Enter passphrase[0m\tfor\nkey: ");
    EXPECT_EQ(displayedPrompt("Schlüssel 鍵 ключ")->toStdString(), "Schlüssel 鍵 ключ");
    EXPECT_EQ(displayedPrompt(" x ")->toStdString(), " x ");  // shown untrimmed

    EXPECT_EQ(modeFrom("confirm"), AskPassMode::confirm);
    EXPECT_EQ(modeFrom("none"), AskPassMode::message);
    // The match is exact in case, and whatever is not recognised, null included, falls back to
    // asking for a secret.
    EXPECT_EQ(modeFrom("Confirm"), AskPassMode::secret);
    EXPECT_EQ(modeFrom(nullptr), AskPassMode::secret);
    // The language counts whatever its case or region; null means not German.
    EXPECT_TRUE(germanFrom("DE-de"));
    EXPECT_TRUE(germanFrom("de-AT"));
    EXPECT_FALSE(germanFrom("en"));
    EXPECT_FALSE(germanFrom(nullptr));
}

TEST(AskPass, TextsInBothLanguages) {
    application();
    struct Case {
        AskPassMode mode;
        bool german;
        const char* first;
        const char* cancel;  // nullptr: no second button
    };
    for (const auto& c : std::vector<Case>{{AskPassMode::confirm, false, "Trust and connect", "Cancel"},
                                           {AskPassMode::confirm, true, "Vertrauen und verbinden", "Abbrechen"},
                                           {AskPassMode::secret, false, "Continue", "Cancel"},
                                           {AskPassMode::secret, true, "Fortfahren", "Abbrechen"},
                                           {AskPassMode::message, false, "Continue", nullptr},
                                           {AskPassMode::message, true, "Fortfahren", nullptr}}) {
        AskPassDialog dialog(c.mode, c.german, "prompt");
        EXPECT_EQ(dialog.firstButton()->text().toStdString(), c.first);
        // A missing button and a null expectation both become an empty string, so one comparison
        // covers the modes with and without a second button.
        EXPECT_EQ(dialog.cancelButton() ? dialog.cancelButton()->text().toStdString() : std::string(),
                  c.cancel ? c.cancel : "");
        EXPECT_EQ(dialog.secretField() != nullptr, c.mode == AskPassMode::secret);
        // Without a default button Return cannot accept a host key by accident; the next test
        // presses it to prove that.
        EXPECT_EQ(dialog.firstButton()->isDefault(), c.mode != AskPassMode::confirm);
        EXPECT_EQ(dialog.promptView()->toPlainText().toStdString(), "prompt");
        EXPECT_TRUE(dialog.promptView()->isReadOnly());
        // The dialog is never shown here, so the sizes must already hold after construction.
        EXPECT_EQ(dialog.promptView()->size(), QSize(520, 180));
        EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
        if (auto* field = dialog.secretField()) {
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
            EXPECT_EQ(field->size(), QSize(520, 26));
            EXPECT_EQ(field->placeholderText().toStdString(), c.german ? "Passphrase oder Passwort" : "Passphrase or password");
        }
    }
}

TEST(AskPass, KeysAndButtonsAnswer) {
    application();
    {
        AskPassDialog dialog(AskPassMode::confirm, false, "fingerprint");
        // Return presses nothing: the safety net ends the run with 99.
        auto answer = drive(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Return); });
        EXPECT_EQ(dialog.result(), 99);
    }
    {
        AskPassDialog dialog(AskPassMode::confirm, false, "fingerprint");
        // Refusing in confirm mode still writes a text, "no", beside status 1; cancelling a secret
        // or closing a message writes none.
        EXPECT_EQ(drive(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }), (AskPassAnswer{1, "no\n"}));
    }
    {
        AskPassDialog dialog(AskPassMode::confirm, false, "fingerprint");
        EXPECT_EQ(drive(dialog, [&] { dialog.firstButton()->click(); }), (AskPassAnswer{0, "yes\n"}));
    }
    {
        AskPassDialog dialog(AskPassMode::secret, false, "passphrase");
        auto answer = drive(dialog, [&] {
            QTest::keyClicks(dialog.secretField(), "p");
            // Inserted directly instead of typed, so the non-ASCII letters do not depend on a
            // mapping to key events.
            dialog.secretField()->insert(QString::fromUtf8("ässwört"));
            QTest::keyClick(dialog.secretField(), Qt::Key_Return);
        });
        // The typed and inserted parts come back joined as UTF-8, with ä as the two bytes C3 A4,
        // and one newline ends the answer.
        EXPECT_EQ(answer, (AskPassAnswer{0, "p\xC3\xA4sswört\n"}));
        // The secret must not linger in the widget once the answer is taken; the cancelled case
        // below checks the same.
        EXPECT_TRUE(dialog.secretField()->text().isEmpty());
    }
    {
        AskPassDialog dialog(AskPassMode::secret, false, "passphrase");
        // An empty secret is a valid answer: status 0 and a bare newline, unlike the cancelled {1,
        // ""}.
        EXPECT_EQ(drive(dialog, [&] { QTest::keyClick(dialog.secretField(), Qt::Key_Return); }), (AskPassAnswer{0, "\n"}));
    }
    {
        AskPassDialog dialog(AskPassMode::secret, false, "passphrase");
        auto answer = drive(dialog, [&] {
            QTest::keyClicks(dialog.secretField(), "typed");
            QTest::keyClick(dialog.secretField(), Qt::Key_Escape);
        });
        EXPECT_EQ(answer, (AskPassAnswer{1, ""}));
        EXPECT_TRUE(dialog.secretField()->text().isEmpty());
    }
    {
        AskPassDialog dialog(AskPassMode::message, false, "note");
        drive(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
        EXPECT_EQ(dialog.result(), 99);  // Escape does nothing
    }
    {
        AskPassDialog dialog(AskPassMode::message, false, "note");
        EXPECT_EQ(drive(dialog, [&] { dialog.firstButton()->click(); }), (AskPassAnswer{0, ""}));
    }
    {
        AskPassDialog dialog(AskPassMode::message, false, "note");
        // Closing the window gives status 1 although Escape is ignored in this mode, so a message
        // can still be dismissed without acknowledging it.
        EXPECT_EQ(drive(dialog, [&] { dialog.close(); }), (AskPassAnswer{1, ""}));
    }
}

TEST(AskPass, SecretFieldEditsLikeTheEditMenu) {
    application();
    for (bool german : {false, true}) {
        AskPassDialog dialog(AskPassMode::secret, german, "passphrase");
        QStringList titles;
        // Actions without a text are skipped, and the titles are sorted, so only the set of named
        // actions matters and not their order.
        for (QAction* action : dialog.secretField()->findChildren<QAction*>())
            if (!action->text().isEmpty()) titles << action->text();
        titles.sort();
        EXPECT_EQ(titles, german ? QStringList({"Alles auswählen", "Einsetzen"}) : QStringList({"Paste", "Select All"}));
    }
    AskPassDialog dialog(AskPassMode::secret, false, "passphrase");
    // Shown without run(): the keys below are delivered directly, and no answer is awaited.
    dialog.show();
    QApplication::clipboard()->setText("from clipboard");
    QTest::keyClick(dialog.secretField(), Qt::Key_V, Qt::MetaModifier);  // Super+V
    EXPECT_EQ(dialog.secretField()->text().toStdString(), "from clipboard");
    QTest::keyClick(dialog.secretField(), Qt::Key_A, Qt::MetaModifier);  // Super+A
    EXPECT_EQ(dialog.secretField()->selectedText().toStdString(), "from clipboard");
}

// Spawns the real program once per case and expects a normal exit with status 1 and not a byte of
// output.
TEST(AskPass, ProgramRefusesWithoutADialog) {
    struct Case {
        std::vector<std::string> arguments;
        std::string display;  // empty: none of the display variables
    };
    const std::string offscreen = "QT_QPA_PLATFORM=offscreen";
    // The first five cases have a working platform, so only the arguments can cause the refusal;
    // the last two have a good prompt and must fail for want of a display.
    const std::vector<Case> cases = {
        {{}, offscreen},
        {{"a", "b"}, offscreen},
        {{""}, offscreen},
        {{std::string(8193, 'a')}, offscreen},
        {{"\r\x1b \n"}, offscreen},
        {{"Enter passphrase:"}, ""},
        {{"Enter passphrase:"}, "DISPLAY=:4242"},  // a display nobody serves: Qt's fatal end, silenced
    };
    const VelmarTesting::TemporaryDirectory folder;
    for (const auto& c : cases) {
        const std::string out = (folder.path() / "out").string();
        // Close-on-exec keeps this descriptor itself out of the child; the copies that dup2 makes
        // on 1 and 2 do not inherit the flag.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> storage{VELMAR_ASKPASS_PROGRAM};
        storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        // Pointers are taken only after storage is complete, because a growing vector moves its
        // strings and would leave them dangling. The environment below follows the same order.
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        // The child gets just these variables plus the case's own, so a display of the session
        // running the tests cannot reach it.
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
        if (!c.display.empty()) env.push_back(c.display);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both streams share one file, so a message on either of them fails the case.
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, VELMAR_ASKPASS_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // Waiting comes before reading, so the file holds all that the child wrote.
        waitpid(pid, &status, 0);
        close(fd);
        std::ifstream in(out);
        std::stringstream written;
        written << in.rdbuf();
        unlink(out.c_str());
        // WIFEXITED matters for the unserved display: an end by a signal such as abort would not
        // count as a refusal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.arguments.size();
        EXPECT_EQ(written.str(), "") << c.arguments.size();
    }
}

/*
 * Drives the applet file panels through real modal Qt dialogs and checks both what the dialog
 * shows and what the caller gets back. A panel call blocks until its dialog closes, so each test
 * first queues a zero-delay timer, which then fires inside the dialog's own event loop. That
 * callback reads the dialog's state into variables of the test and closes it; the test compares
 * them after the call returns. The settings folder is redirected before the QApplication is made,
 * so that dialog history lands in the test's temporary home.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QSettings>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "OutsideTextChecks.h"
#include "Velmarix/Applets/views/QtAppletFilePanels.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

namespace {

// What the dialog looked like while it was up. The callback overwrites these fields at each
// showing, except that the message keeps its earlier text when the label is missing.
struct Shown {
    QFileDialog::FileMode mode{};
    QFileDialog::AcceptMode accept{};
    QStringList filters;
    QString message;
};

// Looks at the dialog once it runs, then picks `files` (or cancels when empty).
void answerWhenShown(Shown* shown, QStringList files) {
    // Must be queued before the panel call, because that call does not return until the dialog is
    // closed. The pointer has to stay valid until then, while the file list is copied into the
    // callback.
    QTimer::singleShot(0, [shown, files] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown->mode = dialog->fileMode();
        shown->accept = dialog->acceptMode();
        shown->filters = dialog->nameFilters();
        if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("applet-panel-message"))) shown->message = label->text();
        if (files.isEmpty()) return dialog->reject();
        // One name is selected directly. Several are written as one line of quoted names, such as
        // "/x/a.log" "/x/b.log", which is the form the dialog's name field splits into separate
        // files.
        if (files.size() == 1) dialog->selectFile(files.front());
        else dialog->selectFile(QLatin1Char('"') + files.join(QStringLiteral("\" \"")) + QLatin1Char('"'));
        // The accept slot is protected in QFileDialog, so it is invoked by name; the direct
        // connection runs it at once, inside this callback.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
}

// Qt keeps the dialog's history in the settings of the home, in the folder
// it found at its first use in the process: each test names its own, so that
// a later test's history never makes an earlier test's home again.
void keepSettingsIn(const VelmarTesting::TemporaryHome& home) {
    // Both formats are redirected, so the folder applies whether settings are written in the
    // native or the INI format.
    const QString folder = QString::fromStdString(home.configHome().string());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

}  // namespace

TEST(QtAppletFilePanels, PanelsShowTheRequestAndReturnTheChoice) {
    VelmarTesting::TemporaryHome home;
    keepSettingsIn(home);
    const auto folder = home.root() / "picks";
    std::filesystem::create_directories(folder / "logs");
    // The open panel accepts existing files, so both must be on disk before they are picked.
    std::ofstream(folder / "a.log") << "a";
    std::ofstream(folder / "b.log") << "b";
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // locals declared before it.
    QApplication app(argc, argv);
    Velmarix::QtAppletFilePanels panels;
    Shown shown;

    // The pair false, true asks for files and for more than one of them, which is expected to
    // appear as the ExistingFiles mode below.
    VelmarApplets::AppletOpenPanelOptions files{false, true, {"*.log", "*.LOG"}, "Pager: choose files to open"};
    answerWhenShown(&shown, {QString::fromStdString((folder / "a.log").string()), QString::fromStdString((folder / "b.log").string())});
    auto chosen = panels.open(files);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, (std::vector<std::filesystem::path>{folder / "a.log", folder / "b.log"}));
    EXPECT_EQ(shown.mode, QFileDialog::ExistingFiles);
    // Two patterns become one filter entry joined by a space, so the user sees both spellings at
    // the same time instead of choosing between two entries.
    EXPECT_EQ(shown.filters, QStringList{QStringLiteral("*.log *.LOG")});
    EXPECT_EQ(shown.message.toStdString(), "Pager: choose files to open");

    answerWhenShown(&shown, {QString::fromStdString((folder / "logs").string())});
    // With true, false the same call asks for a folder, and one folder still comes back as a list
    // of one path.
    auto directory = panels.open({true, false, {}, "Pager: choose a folder to grant access to"});
    ASSERT_TRUE(directory);
    EXPECT_EQ(*directory, std::vector<std::filesystem::path>{folder / "logs"});
    EXPECT_EQ(shown.mode, QFileDialog::Directory);

    answerWhenShown(&shown, {});
    // Cancelling gives an empty optional, not an empty list, so the caller can tell it from a
    // choice.
    EXPECT_FALSE(panels.open(files));

    // This file does not exist yet, which a save panel allows. Its name differs from the suggested
    // export.json, so the result proves that the user's choice wins over the suggestion.
    answerWhenShown(&shown, {QString::fromStdString((folder / "new.json").string())});
    auto saved = panels.save({"export.json", "Save a file from Pager"});
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, folder / "new.json");
    EXPECT_EQ(shown.accept, QFileDialog::AcceptSave);
    EXPECT_EQ(shown.message.toStdString(), "Save a file from Pager");
    answerWhenShown(&shown, {});
    EXPECT_FALSE(panels.save({"export.json", "Save a file from Pager"}));
}

// The message names the applet: it is shown as written, in the title too.
TEST(QtAppletFilePanels, AHostileMessageIsShownAsWritten) {
    VelmarTesting::TemporaryHome home;
    keepSettingsIn(home);
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Velmarix::QtAppletFilePanels panels;
    QString title;
    // Set after the assertions in the callback. It stays false if the timer never ran or stopped
    // early at a missing dialog, which the other expectations might not reveal.
    bool checked = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Copied while the dialog is up, since the test has no handle on it once open has
        // returned.
        title = dialog->windowTitle();
        VelmarixTesting::expectPlainLabel(dialog->findChild<QLabel*>(QStringLiteral("applet-panel-message")),
                                          VelmarixTesting::hostileShown() + ": choose files to open", "panel message");
        checked = true;
        dialog->reject();
    });
    EXPECT_FALSE(panels.open({false, false, {}, VelmarixTesting::hostileName + ": choose files to open"}));
    EXPECT_TRUE(checked);
    EXPECT_EQ(title, VelmarixTesting::hostileShown() + ": choose files to open");
}

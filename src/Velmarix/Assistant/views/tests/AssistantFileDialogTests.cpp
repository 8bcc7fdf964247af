// The attach button's dialog: several existing files from the project's
// folder, folders never, nothing on cancel.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTimer>
#include <fstream>

#include "AssistantViewsSupport.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Assistant/views/AssistantFileDialog.h"

namespace {

namespace fs = std::filesystem;

TEST(AssistantFileDialog, ChoosesSeveralFilesFromTheStartingFolderAndTheModelMergesThem) {
    VelmarixAssistantTesting::app();
    VelmarTesting::TemporaryHome home;
    const fs::path root = home.root() / "project";
    fs::create_directories(root / "sub");
    // The dialog is in existing-files mode, so the names chosen later must be real files. Each one
    // holds its own name as content.
    for (const char* name : {"b.txt", "a.txt", "c.txt"}) std::ofstream(root / name) << name;

    auto chooser = std::make_shared<Velmarix::AssistantFileDialogChooser>([] { return nullptr; });
    QString started;
    bool accept = true;
    // Captures the locals by reference, so the same hook serves both rounds: changing accept
    // further down turns the next dialog into a cancelled one.
    chooser->onOpen = [&](QFileDialog& dialog) {
        started = dialog.directory().absolutePath();
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        // Queued, because attachFiles() returns only after the dialog has been answered. The zero
        // timer fires inside the dialog's own event loop, and with the dialog as context it is
        // dropped if the dialog goes first.
        QTimer::singleShot(0, &dialog, [&dialog, &accept, root] {
            if (!accept) {
                dialog.reject();
                return;
            }
            // Qt's own dialog reads quoted names in its name field as several files. They are
            // given in reverse order, so the order of the result can't come from the typing.
            dialog.selectFile(QStringLiteral("\"c.txt\" \"b.txt\""));
            // QFileDialog makes accept() protected while QDialog has it public. The call is
            // virtual, so the file dialog's own version still runs.
            static_cast<QDialog&>(dialog).accept();
        });
    };

    VelmarPlatform::ManualExecutor main;
    auto model = Velmarix::AssistantWorkspaceModel::make(main, home.root() / "adapters");
    model->setFileChooser(chooser);
    VelmarCore::Persona persona("Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    VelmarCore::AgentSession session(1, "/bin/sh", "/bin/sh", "/usr/bin/claude", VelmarCore::UUID::random(), persona.id(),
                                     std::string("claude"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
    VelmarCore::VelmarProject project(VelmarCore::UUID::random(), "Web", "WEB", "3366FF", root.string(), "claude", 1,
                                      {session}, {persona});
    model->open(project, persona, session);
    // c.txt is attached beforehand and chosen again below.
    model->setAttachments({(root / "a.txt").string(), (root / "c.txt").string()});

    model->attachFiles();
    EXPECT_EQ(started, QString::fromStdString(root.string()));
    // Starting from a and c, choosing c and b gives a, b, c: the second c is dropped and b lands
    // in path order, not at the end.
    EXPECT_EQ(model->attachments(),
              (std::vector<std::string>{(root / "a.txt").string(), (root / "b.txt").string(), (root / "c.txt").string()}));

    accept = false;
    model->setAttachments({});
    model->attachFiles();
    EXPECT_TRUE(model->attachments().empty());
}

}  // namespace

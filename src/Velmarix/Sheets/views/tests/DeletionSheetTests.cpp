// The project and persona deletion sheets on real tmux: what they count and
// show, what a deletion ends and removes, a failed deletion, and the keys
// (Return never deletes; Escape does nothing while a deletion runs).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include "SheetsFixture.h"
#include "VelmarCore/PersonaConversation.h"
#include "Velmarix/Sheets/views/ProjectSheets.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

using namespace VelmarixTesting;
using namespace Velmarix;
using VelmarixTesting::press;

namespace {

// Looks in a stored list, not in the overview, by comparing each entry's "id" with the string form
// of the UUID. An empty list gives false.
bool hasProject(const VelmarCore::JSON& list, const UUID& id) {
    for (const auto& p : list)
        if (p["id"] == id.uuidString()) return true;
    return false;
}

// Follows one deletion from three running sessions to the end state, checking the sessions, the
// stored list, the folder, the terminals and the overview in turn. Each precondition is asserted
// first, since an "is gone" check proves nothing about something that was not there.
TEST(ProjectDeletionSheet, EndsEveryLiveSessionRemovesTheProjectAndLeavesItsFolder) {
    SheetWorld s;
    VelmarProject web("Web", "WEB", "3366FF", s.root(), "claude");
    s.load({web});
    ASSERT_TRUE(s.start(web.id()));
    ASSERT_TRUE(s.start(web.id()));
    ASSERT_TRUE(s.start(web.id(), true));
    // The sessions reach the overview some time after the starts return, so this waits for all
    // three. `contains` comes before `at`, so a project with no entry yet makes the condition
    // false instead of failing the lookup.
    ASSERT_TRUE(s.until([&] { return s.overview().active().contains(web.id()) && s.overview().active().at(web.id()).size() == 3; }));
    // Taken again after the starts, because `web` was built before any session existed. This copy
    // also serves to ask for live sessions once the overview has dropped the project.
    const auto withSessions = s.project(web.id());
    ASSERT_EQ(s.live(withSessions).size(), 3u);
    // Gives the terminals a project tab, so that its absence after the deletion means something.
    s.workspace().openProject(withSessions);
    ASSERT_TRUE(s.workspace().terminals().projectTabProject());

    ProjectDeletionView sheet(withSessions, s.workspace(), *s.w.setup);
    present(sheet);
    EXPECT_EQ(sheet.width(), 560);
    EXPECT_TRUE(sheet.titleLine()->text() == (QString::fromStdString(s.w.setup->text("projects.delete_title", "Web"))));
    EXPECT_TRUE(sheet.activeLine()->text() == (QString::fromStdString(s.w.setup->text("projects.delete_active", 3))));
    EXPECT_FALSE(sheet.unknownLine()->isVisible());
    EXPECT_EQ(sheet.folderText()->toPlainText().toStdString(), s.root());
    EXPECT_TRUE(sheet.folderText()->isReadOnly());
    EXPECT_FALSE(sheet.errorLine()->isVisible());

    // Return never deletes, whichever button has the focus.
    for (auto* button : {sheet.deleteButton(), sheet.cancelButton()}) {
        // In a QDialog a focused push button may take Return as a click, so each button is tried
        // with the focus on it. A press on Cancel would hide the sheet and one on Delete would set
        // `deleting()`; the two checks after the loop tell these apart.
        button->setFocus();
        press(sheet, Qt::Key_Return);
    }
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(sheet.deleting());

    sheet.deleteButton()->click();
    // No events are waited for here: the click itself must mark the deletion as running. Escape
    // and the close below then arrive before its result has been handled.
    ASSERT_TRUE(sheet.deleting());
    EXPECT_FALSE(sheet.deleteButton()->isEnabled());
    press(sheet, Qt::Key_Escape);
    sheet.close();
    EXPECT_TRUE(sheet.isVisible());
    ASSERT_TRUE(s.until([&] { return !sheet.isVisible(); }));
    // The sheet closes itself with Accepted, which sets a finished deletion apart from Escape or
    // Cancel.
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(s.live(withSessions).empty());
    EXPECT_FALSE(hasProject(s.stored(), web.id()));
    EXPECT_TRUE(fs::is_directory(s.root()));
    EXPECT_FALSE(s.workspace().terminals().projectTabProject());
    EXPECT_EQ(s.overview().project(web.id()), nullptr);
}

// The project is removed from the store behind the overview's back, so the sheet opens normally
// and its own deletion is the one that fails. The same sheet then has to allow a second attempt
// and, after that, Escape.
TEST(ProjectDeletionSheet, AFailedDeletionShowsTheRedLineAndRereadsTheOverview) {
    SheetWorld s;
    VelmarProject web("Web", "WEB", "3366FF", s.root(), "claude");
    s.load({web});
    s.overview().replaceActive({});
    ProjectDeletionView sheet(web, s.workspace(), *s.w.setup);
    present(sheet);
    // No entry for the project counts as none live.
    EXPECT_TRUE(sheet.activeLine()->text() == (QString::fromStdString(s.w.setup->text("projects.delete_active", 0))));
    // Deleted elsewhere: the overview still lists it, the store refuses.
    ASSERT_TRUE(s.store().deleteProject(web.id()));
    sheet.deleteButton()->click();
    ASSERT_TRUE(s.until([&] { return sheet.failed(); }));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.errorLine()->isVisible());
    EXPECT_TRUE(sheet.deleteButton()->isEnabled());
    // Reading the overview again is a separate step from reporting the failure, so it gets its own
    // wait.
    ASSERT_TRUE(s.until([&] { return s.overview().project(web.id()) == nullptr; }));
    // A new attempt hides the line until it ends.
    sheet.deleteButton()->click();
    EXPECT_FALSE(sheet.errorLine()->isVisible());
    // This relies on the click having cleared `failed()`. Were it still true from the first
    // attempt, the wait would end at once and the next check would find the line hidden.
    ASSERT_TRUE(s.until([&] { return sheet.failed(); }));
    EXPECT_TRUE(sheet.errorLine()->isVisible());
    // No deletion is running any more, so Escape closes the sheet again.
    press(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(PersonaDeletionSheet, EndsTheLivePersonaAndMovesTheSelectionToTheProject) {
    SheetWorld s;
    VelmarCore::Persona ada("Ada", VelmarCore::PersonaTheme::reviewer, "claude", std::nullopt);
    // This constructor takes the personas as its last argument, so Ada is in the project from the
    // load on and needs no creation sheet.
    VelmarProject web(UUID::random(), "Web", "WEB", "3366FF", s.root(), "claude", 1, {}, {ada});
    s.load({web});
    std::optional<VelmarProjects::PersonaActivationResult> activated;
    bool done = false;
    // The callback writes to locals by reference, so the test waits for `done` before using them.
    // `done` is kept apart from `activated` because a failed activation also calls back, but with
    // an empty result; the assertion then prints the overview's error key.
    s.overview().activate(ada, s.project(web.id()), *s.w.setup, std::nullopt, [&](auto result) {
        activated = result;
        done = true;
    });
    // While it is being activated it cannot be deleted, and no sheet opens.
    ASSERT_FALSE(done);
    EXPECT_TRUE(s.overview().activatingPersonas().contains(ada.id()));
    EXPECT_FALSE(s.workspace().requestPersonaDeletion(web.id(), ada.id()));
    EXPECT_FALSE(s.workspace().deletingPersona());
    ASSERT_TRUE(s.until([&] { return done; }));
    ASSERT_TRUE(activated) << s.overview().errorKey().value_or("");
    const auto session = activated->session;
    ASSERT_TRUE(s.until([&] { return s.overview().active().contains(web.id()); }));
    s.workspace().openProject(s.project(web.id()));
    // The pane must have its attach client before the deletion, or the later wait for that client
    // to go would pass without testing anything.
    ASSERT_TRUE(s.until([&] { return s.workspace().terminals().clients().contains(session.id()); }));
    // Selects the very session the deletion will end, so that the selection has to fall back to
    // the project.
    s.workspace().setOverviewSelection(OverviewSelection::session(web.id(), session.id()));
    const auto adapter = VelmarCore::PersonaConversation::directory(session.id());
    // Made by hand so that there is a directory for the deletion to remove, whatever the
    // activation left there.
    fs::create_directories(adapter);

    ASSERT_TRUE(s.workspace().requestPersonaDeletion(web.id(), ada.id()));
    // Built through the factory with no parent, so the `unique_ptr` owns the dialog. The reference
    // cast below throws if the factory returns another type.
    std::unique_ptr<QDialog> dialog(makePersonaDeletionView(*s.workspace().deletingPersona(), s.workspace(), *s.w.setup, nullptr));
    auto& sheet = dynamic_cast<PersonaDeletionView&>(*dialog);
    present(sheet);
    EXPECT_EQ(sheet.width(), 510);
    EXPECT_TRUE(sheet.titleLine()->text() == (QString::fromStdString(s.w.setup->text("persona.delete_title", "Ada"))));
    sheet.deleteButton()->setFocus();
    press(sheet, Qt::Key_Return);
    EXPECT_FALSE(sheet.busy());
    EXPECT_TRUE(sheet.isVisible());

    sheet.deleteButton()->click();
    EXPECT_TRUE(sheet.busy());
    press(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isVisible());
    ASSERT_TRUE(s.until([&] { return !sheet.isVisible(); }));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // Its pane goes as its attach client ends.
    EXPECT_TRUE(s.until([&] { return !s.workspace().terminals().clients().contains(session.id()); }));
    EXPECT_EQ(s.workspace().overviewSelection(), OverviewSelection::project(web.id()));
    EXPECT_TRUE(s.project(web.id()).personas.empty());
    // Looked up by tmux name among the live sessions, so it fails if the persona left the project
    // while its session kept running.
    EXPECT_FALSE(s.live(s.project(web.id())).contains(session.tmuxName()));
    EXPECT_FALSE(fs::exists(adapter));
}

TEST(PersonaDeletionSheet, AFailureShowsTheLineAndLeavesTheSheetForARetry) {
    SheetWorld s;
    VelmarCore::Persona ada("Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    VelmarProject web(UUID::random(), "Web", "WEB", "3366FF", s.root(), "claude", 1, {}, {ada});
    s.load({web});
    // The request has to come first, while the persona still exists; the sheet keeps its own copy
    // of it. Deleting the persona from the store afterwards makes the sheet's attempt fail.
    ASSERT_TRUE(s.workspace().requestPersonaDeletion(web.id(), ada.id()));
    PersonaDeletionView sheet(*s.workspace().deletingPersona(), s.workspace(), *s.w.setup);
    present(sheet);
    ASSERT_TRUE(s.store().deletePersona(web.id(), ada.id()));
    sheet.confirm();
    ASSERT_TRUE(s.until([&] { return sheet.failed(); }));
    EXPECT_TRUE(sheet.errorLine()->isVisible());
    EXPECT_FALSE(sheet.busy());
    // The overview is read again: the persona is gone there too.
    ASSERT_TRUE(s.until([&] { return s.project(web.id()).personas.empty(); }));
    press(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
}

}  // namespace

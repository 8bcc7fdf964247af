// The edit-project sheet on the real store and real tmux: its fields, the
// save and its refusals, the keys, the locks while a save runs, the
// read-back that fails after a kept change, the branch section, and the
// project's text-hook page where the sheet is given the text-hook model.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "SheetsFixture.h"
#include "Velmarix/Git/ProjectBranchModel.h"
#include "Velmarix/Overview/views/OverviewPage.h"
#include "Velmarix/Overview/views/ProjectOverviewCard.h"
#include "Velmarix/Sheets/views/ProjectSheets.h"
#include "Velmarix/TextHooks/views/TextHookSettingsView.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

using namespace VelmarixTesting;
using namespace Velmarix;

namespace {

// The branch load answers through the test's executor: it ends before the executor does.
void settle(PagesWorld& w, ProjectEditView& sheet) {
    ASSERT_TRUE(w.models->pump([&] { return !sheet.branches().loading(); }));
}

// The page has no meta-object of its own, so it is found by its type.
int textHookPages(QWidget& root) {
    int count = 0;
    for (auto* w : root.findChildren<QWidget*>())
        if (dynamic_cast<TextHookProjectSettingsView*>(w)) ++count;
    return count;
}

QString sectionTitle(QWidget* header) {
    auto* label = header ? header->findChild<QLabel*>(QStringLiteral("section-title")) : nullptr;
    return label ? label->text() : QString();
}

TEST(ProjectEditView, ShowsTheBranchSectionAndTheProjectsTextHooks) {
    PagesWorld w;
    VelmarProject stored("Web", "WEB", "112233", w.f.projectRoot.string(), "claude");
    w.load({stored});
    auto& hooks = w.workspace().textHooks();
    // The sheet was opened with an older copy: it follows the overview's.
    VelmarProject opened(stored.id(), "Old name", "WEB", "112233", stored.rootPath(), "claude", 1, {}, {});
    ProjectEditView sheet(*w.setup, w.workspace(), opened, &hooks);
    EXPECT_EQ(sheet.objectName(), "projectEditView");
    EXPECT_EQ(sheet.size(), QSize(600, 640));
    EXPECT_EQ(sheet.currentProject().name(), "Web");
    ASSERT_NE(sheet.branchSection(), nullptr);
    ASSERT_NE(sheet.textHookSection(), nullptr);
    EXPECT_EQ(textHookPages(sheet), 1);
    EXPECT_EQ(sectionTitle(sheet.textHookHeader()), "Text hooks");
    sheet.show();
    processEvents();
    settle(w, sheet);

    // The page is the project's: a project without an entry shows "docs", and
    // a save goes through the workspace's text-hook model to its file.
    auto* page = sheet.textHookSection();
    EXPECT_EQ(page->section(), "folders");
    EXPECT_EQ(page->folderEditor()->toPlainText(), "docs");
    page->folderEditor()->setPlainText("docs\nnotes/plans");
    page->saveFolders();
    EXPECT_FALSE(page->folderError());
    EXPECT_EQ(hooks.projectSettings(stored.id()).documentationDirectories,
              (std::vector<std::string>{"docs", "notes/plans"}));
    EXPECT_TRUE(hooks.settings().projects.contains(stored.id()));
}

TEST(ProjectEditView, TheTextHookSectionNeedsTheModelAndFollowsTheLanguage) {
    PagesWorld w;
    VelmarProject stored("Web", "WEB", "112233", w.f.projectRoot.string(), "claude");
    w.load({stored});
    {
        ProjectEditView sheet(*w.setup, w.workspace(), stored, nullptr);
        EXPECT_NE(sheet.branchSection(), nullptr);
        EXPECT_EQ(sheet.textHookSection(), nullptr);
        EXPECT_EQ(textHookPages(sheet), 0);
        settle(w, sheet);
    }
    w.workspace().applets().language = "de";
    ProjectEditView sheet(*w.setup, w.workspace(), stored, &w.workspace().textHooks());
    EXPECT_EQ(sectionTitle(sheet.textHookHeader()), "Text-Hooks");
    settle(w, sheet);
    // The presenter's sheet always carries the text-hook section.
    std::unique_ptr<QDialog> presented(makeProjectEditView(*w.setup, w.workspace(), stored, nullptr));
    auto* edit = dynamic_cast<ProjectEditView*>(presented.get());
    ASSERT_NE(edit, nullptr);
    EXPECT_NE(edit->textHookSection(), nullptr);
    settle(w, *edit);
}

}  // namespace

namespace {

using VelmarixTesting::press;

// A sheet of the first project, its saves counted, shown as a user sees it.
struct EditSheet {
    SheetWorld& s;
    std::vector<VelmarProject> saved;
    std::unique_ptr<ProjectEditView> sheet;

    EditSheet(SheetWorld& world, const UUID& id, ProjectSheetOptions options = {}) : s(world) {
        if (!options.background) options.background = inlineWork();
        ProjectEditView::Callbacks callbacks;
        callbacks.saved = [this](const VelmarProject& p) {
            saved.push_back(p);
            s.workspace().terminals().updateProjectMetadata(p);
        };
        sheet = std::make_unique<ProjectEditView>(*s.w.setup, s.workspace(), s.project(id), &s.workspace().textHooks(),
                                                  std::move(callbacks), std::move(options));
        present(*sheet);
        EXPECT_TRUE(s.until([&] { return !sheet->branches().loading(); }));
    }
    ~EditSheet() { sheet.reset(); }
    void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        processEvents();
    }
    bool closed() { return s.until([&] { return !sheet->isVisible(); }); }
    std::optional<std::string> error() const { return s.overview().errorKey(); }
    QString errorText() const { return sheet->errorLine()->isVisible() ? sheet->errorLine()->text() : QString(); }
};

// A session's harness as projects.json keeps it.
std::string storedHarness(SheetWorld& s, const AgentSession& session) {
    for (const auto& p : s.stored())
        for (const auto& stored : p["sessions"])
            if (stored["id"] == session.id().uuidString()) return stored.value("harnessID", "");
    return "absent";
}

TEST(ProjectEditSheet, ASaveKeepsRunningAgentsAndTheOpenTabShowsItAtOnce) {
    SheetWorld s;
    VelmarProject web("Web", "WEB", "3dd6c9", s.root(), "claude");
    s.load({web});
    const auto agent = s.start(web.id());
    ASSERT_TRUE(agent) << s.overview().errorKey().value_or("");
    ASSERT_TRUE(s.until([&] { return s.overview().active().contains(web.id()); }));
    s.workspace().openProject(s.project(web.id()));
    ASSERT_EQ(s.workspace().terminals().projectTabProject()->name(), "Web");
    const auto liveBefore = s.live(s.project(web.id()));
    ASSERT_EQ(liveBefore.size(), 1u);

    EditSheet e(s, web.id());
    EXPECT_EQ(e.sheet->nameField()->text(), "Web");
    e.type(e.sheet->nameField(), "  Shop ");
    const int codex = e.sheet->harnessPicker()->findData("codex");
    ASSERT_GE(codex, 0);
    e.sheet->harnessPicker()->setCurrentIndex(codex);
    Q_EMIT e.sheet->harnessPicker()->activated(codex);
    ASSERT_TRUE(e.sheet->saveButton()->isEnabled());
    // Return saves from the name field.
    e.sheet->nameField()->setFocus();
    press(*e.sheet, Qt::Key_Return);
    ASSERT_TRUE(e.closed());
    EXPECT_EQ(e.sheet->result(), QDialog::Accepted);
    ASSERT_EQ(e.saved.size(), 1u);
    EXPECT_EQ(e.saved[0].name(), "Shop");
    // The untouched colour goes back in upper case; the tab shows the new name.
    EXPECT_EQ(e.saved[0].colorHex(), "3DD6C9");
    EXPECT_EQ(s.workspace().terminals().projectTabProject()->name(), "Shop");
    EXPECT_EQ(s.project(web.id()).name(), "Shop");
    EXPECT_EQ(s.project(web.id()).harnessID(), "codex");
    EXPECT_EQ(s.stored()[0]["name"], "Shop");
    // The running agent keeps the harness it started with; nothing started or stopped.
    EXPECT_EQ(storedHarness(s, *agent), "claude");
    EXPECT_EQ(s.live(s.project(web.id())), liveBefore);
    EXPECT_FALSE(e.error());
}

TEST(ProjectEditSheet, TheAbbreviationIsKeptInUpperCaseAndSixCharacters) {
    SheetWorld s;
    VelmarProject web("Web", "WEB", "3366FF", s.root(), "claude");
    s.load({web});
    EditSheet e(s, web.id());
    const struct {
        QString typed, shown;
        bool valid;
    } cases[] = {{"ab-c", "AB-C", false}, {"abcdefgh", "ABCDEF", true}, {"ß", "SS", true}, {"", "", false}};
    for (const auto& c : cases) {
        e.type(e.sheet->abbreviationField(), c.typed);
        EXPECT_EQ(e.sheet->abbreviationField()->text(), c.shown) << c.typed.toStdString();
        EXPECT_EQ(e.sheet->saveButton()->isEnabled(), c.valid) << c.typed.toStdString();
    }
    // The caret stays after what was typed before it.
    e.type(e.sheet->abbreviationField(), "abcd");
    e.sheet->abbreviationField()->setCursorPosition(2);
    QTest::keyClick(e.sheet->abbreviationField(), Qt::Key_X);
    EXPECT_EQ(e.sheet->abbreviationField()->text(), "ABXCD");
    EXPECT_EQ(e.sheet->abbreviationField()->cursorPosition(), 3);
}

TEST(ProjectEditSheet, RefusalsKeepTheSheetOpenWithTheValuesEntered) {
    SheetWorld s;
    VelmarProject alpha("Alpha", "ALP", "3366FF", s.root(), "claude");
    // A harness that is no longer installed is still offered, by its identifier.
    VelmarProject beta("Beta", "BET", "3366FF", s.root(), "gone");
    s.load({alpha, beta});
    EditSheet e(s, beta.id());
    EXPECT_EQ(e.sheet->harnesses(), (std::vector<std::string>{"claude", "codex", "gone"}));
    EXPECT_EQ(e.sheet->harnessPicker()->currentText(), "gone");

    e.type(e.sheet->nameField(), "alpha");
    e.sheet->update();
    ASSERT_TRUE(e.s.until([&] { return !e.sheet->saving(); }));
    EXPECT_EQ(e.error(), "projects.duplicate");
    EXPECT_EQ(e.errorText().toStdString(), s.w.setup->text("projects.duplicate"));
    EXPECT_TRUE(e.sheet->isVisible());
    EXPECT_EQ(e.sheet->nameField()->text(), "alpha");

    e.type(e.sheet->nameField(), "Beta");
    e.type(e.sheet->abbreviationField(), "alp");
    e.sheet->update();
    ASSERT_TRUE(e.s.until([&] { return !e.sheet->saving(); }));
    EXPECT_EQ(e.error(), "projects.duplicate");
    EXPECT_EQ(e.sheet->abbreviationField()->text(), "ALP");

    // A root that is no folder passes the sheet and is refused by the store.
    e.type(e.sheet->abbreviationField(), "bet");
    e.sheet->setRoot(s.root() + "/missing");
    ASSERT_TRUE(e.sheet->saveButton()->isEnabled());
    e.sheet->update();
    ASSERT_TRUE(e.s.until([&] { return !e.sheet->saving(); }));
    EXPECT_EQ(e.error(), "projects.edit_error");
    EXPECT_TRUE(e.saved.empty());

    // The harness that is gone saves unchanged once the root is right again.
    e.sheet->setRoot(s.root());
    e.sheet->update();
    ASSERT_TRUE(e.closed());
    ASSERT_EQ(e.saved.size(), 1u);
    EXPECT_EQ(e.saved[0].harnessID(), "gone");
    EXPECT_FALSE(e.error());
}

TEST(ProjectEditSheet, EscapeCancelsButNotWhileASaveRuns) {
    SheetWorld s;
    VelmarProject web("Web", "WEB", "3366FF", s.root(), "claude");
    s.load({web});
    {
        EditSheet e(s, web.id());
        s.overview().setErrorKey("projects.duplicate");
        press(*e.sheet, Qt::Key_Escape);
        EXPECT_FALSE(e.sheet->isVisible());
        EXPECT_EQ(e.sheet->result(), QDialog::Rejected);
        // Cancelling clears the key the sheet shows.
        EXPECT_FALSE(e.error());
    }
    std::vector<std::function<void()>> held;
    ProjectSheetOptions options;
    options.background = [&held](std::function<void()> work) { held.push_back(std::move(work)); };
    EditSheet e(s, web.id(), options);
    e.type(e.sheet->nameField(), "Shop");
    e.sheet->update();
    ASSERT_TRUE(e.sheet->saving());
    EXPECT_FALSE(e.sheet->fields()->isEnabled());
    EXPECT_FALSE(e.sheet->saveButton()->isEnabled());
    press(*e.sheet, Qt::Key_Escape);
    e.sheet->close();
    processEvents();
    EXPECT_TRUE(e.sheet->isVisible());
    ASSERT_EQ(held.size(), 1u);
    held.front()();
    ASSERT_TRUE(e.closed());
    EXPECT_EQ(e.sheet->result(), QDialog::Accepted);
}

TEST(ProjectEditSheet, AChangeKeptWhileItsReadBackFailsClosesTheSheetAndReloads) {
    SheetWorld s;
    VelmarProject web("Web", "WEB", "3366FF", s.root(), "claude");
    s.load({web});
    ASSERT_TRUE(s.start(web.id(), true));
    s.workspace().openProject(s.project(web.id()));
    ASSERT_TRUE(s.workspace().terminals().projectTabProject());
    ProjectSheetOptions options;
    options.readBack = [](VelmarProjects::ProjectStore&) -> ProjectListResult {
        return std::unexpected(VelmarProjects::ProjectFailure::unavailable);
    };
    EditSheet e(s, web.id(), options);
    e.type(e.sheet->nameField(), "Shop");
    e.sheet->update();
    ASSERT_TRUE(e.closed());
    EXPECT_EQ(e.sheet->result(), QDialog::Accepted);
    ASSERT_EQ(e.saved.size(), 1u);
    EXPECT_EQ(s.workspace().terminals().projectTabProject()->name(), "Shop");
    EXPECT_EQ(e.error(), "projects.load_error");
    // The overview reads the kept change again.
    ASSERT_TRUE(s.until([&] { return s.project(web.id()).name() == "Shop"; }));
}


// The overview keeps a card across changes of its project: a second edit
// from it starts from the first edit's values, so saving every field by the
// project's id writes nothing back.
TEST(ProjectEditSheet, TwoEditsThroughTheSameCardBothStay) {
    SheetWorld s;
    const auto otherRoot = s.w.f.home.root() / "other";
    fs::create_directories(otherRoot);
    VelmarProject kitchen("K\u00fcche Projekt 0", "KP0", "3366FF", s.root(), "claude");
    VelmarProject other("Projekt 1", "KP1", "3366FF", otherRoot.string(), "claude");
    s.load({kitchen, other});
    auto& context = *s.w.context;
    OverviewPage page(context);
    page.resize(1100, 800);
    page.show();
    processEvents();
    auto* card = page.card(kitchen.id());
    ASSERT_NE(card, nullptr);
    MenuRecorder recorder;
    recorder.choose = [](QMenu& menu) {
        for (auto* action : menu.actions())
            if (action->text().endsWith("projects.edit")) return action->trigger();
    };
    // Manage › Edit Project on the card, the presenter's sheet for what the
    // card handed over, the change, Save; the sheet closes as the presenter's does.
    auto edit = [&](const std::function<void(ProjectEditView&)>& change) -> std::optional<std::string> {
        auto* manage = card->findChild<OverviewMenuButton*>("tool:manage");
        if (!manage) return std::nullopt;
        manage->click();
        if (!context.editingProject.get()) return std::nullopt;
        std::unique_ptr<QDialog> presented(makeProjectEditView(*s.w.setup, s.workspace(), *context.editingProject.get(), nullptr));
        auto* sheet = dynamic_cast<ProjectEditView*>(presented.get());
        if (!sheet) return std::nullopt;
        present(*sheet);
        if (!s.until([&] { return !sheet->branches().loading(); })) return std::nullopt;
        const auto shown = sheet->nameField()->text().toStdString();
        change(*sheet);
        sheet->saveButton()->click();
        if (!s.until([&] { return !sheet->isVisible(); })) return std::nullopt;
        context.editingProject.set(std::nullopt);
        processEvents();
        return shown;
    };
    auto type = [](QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        processEvents();
    };

    EXPECT_EQ(edit([&](ProjectEditView& sheet) { type(sheet.nameField(), "Renamed Once"); }), kitchen.name());
    ASSERT_EQ(page.card(kitchen.id()), card) << "the card is kept";
    EXPECT_EQ(card->project().name(), "Renamed Once");
    // The second sheet starts from the first edit; only the abbreviation changes.
    EXPECT_EQ(edit([&](ProjectEditView& sheet) { type(sheet.abbreviationField(), "r1"); }),
              std::optional<std::string>("Renamed Once"));
    ASSERT_EQ(page.card(kitchen.id()), card);

    const auto stored = s.stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].value("id", ""), kitchen.id().uuidString());
    EXPECT_EQ(stored[0].value("name", ""), "Renamed Once");
    EXPECT_EQ(stored[0].value("abbreviation", ""), "R1");
    EXPECT_EQ(stored[1].value("name", ""), other.name());
    EXPECT_EQ(s.project(kitchen.id()).name(), "Renamed Once");
    EXPECT_EQ(s.project(kitchen.id()).abbreviation(), "R1");
}

}  // namespace

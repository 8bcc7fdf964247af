// The edit-project sheet on the real models: its branch section, and the
// project's text-hook page where the sheet is given the text-hook model.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>

#include "PagesFixture.h"
#include "Velmarix/Git/ProjectBranchModel.h"
#include "Velmarix/Sheets/views/ProjectSheets.h"
#include "Velmarix/TextHooks/views/TextHookSettingsView.h"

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

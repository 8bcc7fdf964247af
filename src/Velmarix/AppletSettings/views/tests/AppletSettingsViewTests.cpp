// The applets page, its sheets and the launch-action editor offscreen, over
// the real service and model, with real clicks and keys.
#include <gtest/gtest.h>

#include <QScrollArea>

#include <QApplication>
#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "VelmarApplets/AppletRegistry.h"
#include "VelmarCore/TextRules.h"
#include "AppletSettingsFixture.h"
#include "OutsideTextChecks.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"
#include "Velmarix/Applets/views/AppletWorkspaceViews.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "TestApplication.h"

using namespace Velmarix;
using namespace VelmarixAppletSettingsTesting;

namespace {

using VelmarixTesting::application;

// Separators are listed as "-", so a comparison also catches a stray or missing one. The button
// must already have its menu.
std::vector<std::string> menuTexts(QToolButton* button) {
    std::vector<std::string> out;
    for (auto* action : button->menu()->actions()) out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return out;
}

// Each test writes its packages, starts the service through the base fixture, then calls `open()`,
// which builds the page over `*model`. From there clicks and keys go to the real widgets, and
// `settle()` or `settleUntil()` carries their effects through the executor, the Qt event loop and
// the page's own sync before anything is checked.
class AppletSettingsViews : public AppletSettingsFixture {
protected:
    void SetUp() override { application(); }
    // The page was built over `*model`, so it is destroyed before the base fixture cleans up.
    void TearDown() override {
        view.reset();
        AppletSettingsFixture::TearDown();
    }
    std::unique_ptr<AppletSettingsView> view;

    // The translator puts brackets round its key, so "OK" becomes "[OK]". A bracketed text in an
    // assertion thus proves that it went through this function.
    void open(std::vector<VelmarCore::VelmarProject> projects = {}) {
        view = std::make_unique<AppletSettingsView>(*model, std::move(projects),
                                                    [](const std::string& key) { return "[" + key + "]"; });
        view->resize(900, 700);
        view->show();
        settle();
    }
    // Runs only work that is already queued, or that this work queues in turn, without waiting for
    // other threads. Use `settleUntil()` for downloads, file watching or anything else that
    // finishes in the background.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            executor.runPending();
            QApplication::processEvents();
        }
        if (view) view->syncNow();
    }
    template <typename Predicate>
    bool settleUntil(Predicate done) {
        // The round limit makes a condition that never comes true a test failure instead of a
        // hang. The condition is tested once more after the loop, so one met in the last round
        // still counts.
        for (int i = 0; i < 600 && !done(); ++i) {
            executor.waitAndRun(0.05);
            QApplication::processEvents();
            if (view) view->syncNow();
        }
        return done();
    }
    // Compares the raw manifest name, not the text the row displays, and returns nullptr when no
    // row has it.
    AppletInstalledRowView* installedRow(const std::string& name) {
        for (auto* row : view->installedRows())
            if (row->row().installation.manifest.name == name) return row;
        return nullptr;
    }
};

}  // namespace

TEST_F(AppletSettingsViews, APackageDroppedInTheFolderAppearsAsALocalDisabledRow) {
    fs::create_directories(packages());
    // An id with a space is refused, so this package yields a diagnostic line but no row. That is
    // why the page below shows diagnostics and its empty state together.
    writePackage("broken", json{{"id", "bad id"}});
    VelmarApplets::AppletServiceOptions options;
    options.executor = &executor;
    options.catalogURL = mirror.url("/applets/catalog.json");
    service = VelmarApplets::AppletService::make(options);  // with the real watcher
    // `consent` is read through `this` when a question arrives, so changing the member later in
    // the test changes the next answer.
    service->permissionDecision = [this](const std::string& title, const std::string&) {
        consents.push_back(title);
        return consent;
    };
    AppletWorkspaceOptions o;
    o.service = service;
    o.language = "en";
    o.main = &executor;
    o.views = &views;
    model = std::make_unique<AppletWorkspaceModel>(std::move(o));
    open();
    ASSERT_FALSE(view->diagnosticLines().empty());
    EXPECT_EQ(view->emptyState() != nullptr, true);  // "No applets yet"

    writePackage("tool", manifest("com.example.tool", "Tool", {{"category", "developer-tools"},
                                                                 {"subcategory", "api-clients"},
                                                                 {"permissions", json::array({"network"})},
                                                                 {"logo", "logo.png"}}));
    // Nothing asks the service to refresh, so the row can only come from the folder watcher, at a
    // time of its own choosing.
    ASSERT_TRUE(settleUntil([&] { return installedRow("Tool") != nullptr; }));
    auto* row = installedRow("Tool");
    EXPECT_EQ(row->badgeLabel()->text(), "Local");
    EXPECT_EQ(row->categoryLabel()->text(), "Developer Tools / API Clients");
    // The text derives from the package's manifest. As plain text, any markup in it is shown
    // literally instead of being rendered by the label.
    EXPECT_EQ(row->categoryLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(row->logo()->showsImage());
    EXPECT_FALSE(row->enableSwitch()->isOn());
    EXPECT_EQ(row->enableSwitch()->accessibleName(), "Enabled");
    EXPECT_FALSE(row->updateButton()->isVisible());
    EXPECT_EQ(menuTexts(row->manageButton()), std::vector<std::string>{"Remove"});

    // Declining the consent leaves the switch off; allowing turns it on.
    consent = false;
    // The click asks for consent before the switch may change, so a refusal has to leave it off.
    QTest::mouseClick(row->enableSwitch(), Qt::LeftButton);
    settle();
    EXPECT_EQ(consents, std::vector<std::string>{"Activate Tool?"});
    EXPECT_FALSE(installedRow("Tool")->enableSwitch()->isOn());
    consent = true;
    QTest::mouseClick(installedRow("Tool")->enableSwitch(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(installedRow("Tool")->enableSwitch()->isOn());
    // The row is the same widget, updated in place.
    EXPECT_EQ(installedRow("Tool"), row);
}

TEST_F(AppletSettingsViews, TheRemovalSheetStartsUntickedAndReturnRemovesNothing) {
    writePackage("p", manifest("com.example.p", "Pad"));
    start();
    open();
    auto* row = installedRow("Pad");
    ASSERT_TRUE(row);
    // Relies on "Remove" being the last entry of the menu. Triggering the action directly avoids
    // opening the popup, and the result is null when the sheet shown is of another type.
    const auto remove = [&] {
        row->manageButton()->menu()->actions().back()->trigger();
        settle();
        return dynamic_cast<AppletRemovalSheet*>(view->sheet());
    };
    auto* sheet = remove();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->width(), 500);
    // Ticked on purpose: Return is then tried in the state where a removal would also take the
    // data, and the second opening has a changed value to forget.
    sheet->dataToggle()->click();
    EXPECT_TRUE(view->page().deleteData());
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    EXPECT_EQ(service->installations().size(), 1u);
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->page().removing());
    sheet = remove();
    ASSERT_TRUE(sheet);
    // The tick from the cancelled sheet must not carry over, or a later removal would delete data
    // without the user having chosen it this time.
    EXPECT_FALSE(sheet->dataToggle()->isChecked());
    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    // Removal takes several turns of the executor, so the empty list is waited for.
    ASSERT_TRUE(settleUntil([&] { return view->installedRows().empty(); }));
    EXPECT_FALSE(view->sheet());
}

TEST_F(AppletSettingsViews, PermissionsSheetRevokesAndShowsAFailedSave) {
    writePackage("p", manifest("com.example.p", "Pad"));
    start();
    open();
    // Grants are planted straight into the registry in memory, past its const access, so that the
    // sheet has two of them without any applet having made a request.
    auto& record = const_cast<VelmarApplets::AppletRegistry&>(service->registry()).records.at(0);
    // The first label carries U+202E, which would make the text after it run from right to left if
    // it were shown raw.
    record.grants = {{"g1", "file", "Read \u00b7 /a\u202e/b", "/a", std::nullopt, false},
                     {"g2", "server", "https://a.example:443", std::nullopt, std::nullopt, false}};
    QTest::mouseClick(installedRow("Pad")->permissionsButton(), Qt::LeftButton);
    settle();
    auto* sheet = dynamic_cast<AppletPermissionsView*>(view->sheet());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->size(), QSize(640, 400));
    ASSERT_EQ(sheet->revokeButtons().size(), 2u);
    bool marked = false;
    // The sheet has to spell the control character out as ⟨U+202E⟩, so that the path shown can't
    // be visually reordered.
    for (auto* label : sheet->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("\u27e8U+202E\u27e9"))) marked = true;
    EXPECT_TRUE(marked);
    QTest::mouseClick(sheet->revokeButtons()[0], Qt::LeftButton);
    // There is no `settle()` before this check: the sheet has to drop the revoked row within the
    // click itself.
    EXPECT_EQ(sheet->revokeButtons().size(), 1u);
    EXPECT_EQ(sheet->revision(), 1);
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet));

    // A folder with a child now stands where the registry file belongs. No file can be written to
    // or renamed onto it, and unlike permission bits this also stops a test run as root.
    fs::remove(root / "registry.json");
    fs::create_directories(root / "registry.json/x");
    QTest::mouseClick(sheet->revokeButtons()[0], Qt::LeftButton);
    // The grant goes from the sheet even though saving failed. The error line is what tells the
    // user that the change did not reach the disk.
    EXPECT_TRUE(sheet->revokeButtons().empty());
    EXPECT_TRUE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->errorLabel()->text().isEmpty());
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    EXPECT_FALSE(view->sheet());
    EXPECT_FALSE(view->page().grants());
}

TEST_F(AppletSettingsViews, CatalogSectionFiltersInstallsAndReportsFailures) {
    VelmarAppletsTesting::writePackage(home.root() / "src/cat", manifest("com.example.cat", "Cat",
                                                                       {{"category", "ai-tools"}, {"subcategory", "chat"}}));
    auto cat = publish(home.root() / "src/cat", "cat.zip");
    // Dog and Eel point to an archive the server lacks, so they can be listed but not installed.
    // Eel has Cat's category but no subcategory, which is what calls for the "No subcategory"
    // choice.
    json other = manifest("com.example.dog", "Dog", {{"category", "general"}});
    other["download"] = mirror.url("/pkg/missing.zip");
    other["sha256"] = std::string(64, 'a');
    json third = manifest("com.example.eel", "Eel", {{"category", "ai-tools"}});
    third["download"] = mirror.url("/pkg/missing.zip");
    third["sha256"] = std::string(64, 'a');
    serveCatalog(json::array({cat, other, third}));
    start();
    open();
    EXPECT_FALSE(view->filterBar()->isVisibleTo(view.get()));
    view->page().setSection("catalog");
    // Only the page is synced here, without running the executor, so the loading state can be seen
    // before the catalog's answer is handled.
    view->syncNow();
    EXPECT_TRUE(view->spinner()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->refreshButton()->isEnabled());
    ASSERT_TRUE(settleUntil([&] { return view->catalogRows().size() == 3u; }));
    EXPECT_FALSE(view->spinner()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->categoryPicker()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->subcategoryPicker()->isVisibleTo(view.get()));
    // Three entries: the one for all categories, then ai-tools and general. Cat and Eel share
    // theirs.
    EXPECT_EQ(view->categoryPicker()->count(), 3);
    EXPECT_EQ(view->categoryPicker()->itemText(1), "Ai Tools");
    // Qt emits `activated` only for a choice made by the user, not for `setCurrentIndex()`. The
    // test has to emit it, or the page would never learn of the new filter.
    view->categoryPicker()->setCurrentIndex(1);
    Q_EMIT view->categoryPicker()->activated(1);
    settle();
    EXPECT_TRUE(view->subcategoryPicker()->isVisibleTo(view.get()));
    ASSERT_EQ(view->subcategoryPicker()->count(), 3);  // all, "Chat", none
    EXPECT_EQ(view->subcategoryPicker()->itemText(2), "No subcategory");
    // Cat and Eel remain; Dog is in the general category.
    EXPECT_EQ(view->catalogRows().size(), 2u);

    QTest::keyClicks(view->search()->field(), "cat");
    settle();
    ASSERT_EQ(view->catalogRows().size(), 1u);
    EXPECT_EQ(view->page().query(), "cat");

    // Install by click: the button is disabled while loading.
    auto* button = view->catalogRows()[0]->installButton();
    EXPECT_EQ(button->text(), "Install");
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    // The row is looked up again, because the sync after the click may have replaced its widgets.
    EXPECT_FALSE(view->catalogRows()[0]->installButton()->isEnabled());
    ASSERT_TRUE(settleUntil([&] { return !view->page().loading(); }));
    EXPECT_TRUE(view->catalogRows()[0]->installedMark()->isVisibleTo(view.get()));
    // An install from the catalog ends up enabled, unlike a package dropped into the folder, which
    // starts disabled.
    EXPECT_EQ(view->catalogRows()[0]->statusLabel()->text(), "Installed \u00b7 Enabled");

    // A failing install reaches the error line; "OK" clears it.
    view->page().setSection("installed");
    // Leaving the section and coming back drops the filters. With "cat" still in the search or
    // ai-tools still chosen, Dog would have no row to click and the error asserted below would
    // never appear.
    view->page().setSection("catalog");
    settle();
    EXPECT_EQ(view->page().query(), "");
    EXPECT_EQ(view->search()->field()->text(), "");
    for (auto* row : view->catalogRows())
        if (row->row().entry.manifest.id == "com.example.dog") QTest::mouseClick(row->installButton(), Qt::LeftButton);
    // Loading also ends when the download fails, so this wait covers the failing install as well.
    ASSERT_TRUE(settleUntil([&] { return !view->page().loading(); }));
    ASSERT_TRUE(view->errorLabel()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->errorLabel()->text().startsWith("Applet installation: "));
    EXPECT_EQ(view->errorButton()->text(), "[OK]");
    QTest::mouseClick(view->errorButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->errorLabel()->isVisibleTo(view.get()));
}

TEST_F(AppletSettingsViews, ProjectLaunchesOpenTheEditorWhichSavesAnAction) {
    writePackage("p", manifest("com.example.p", "Pad", {{"parameters", json::array({{{"name", "count"},
                                                                                      {"label", "Count"},
                                                                                      {"type", "integer"}}})}}));
    start();
    const auto project = VelmarCore::VelmarProject("Site", "S", "#336699", home.root().string(), "claude");
    open({project});
    view->page().setSection("projects");
    settle();
    EXPECT_FALSE(view->refreshButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->search()->field()->placeholderText(), "Search projects");
    ASSERT_EQ(view->configureButtons().size(), 1u);
    QTest::mouseClick(view->configureButtons()[0], Qt::LeftButton);
    settle();
    auto* editor = dynamic_cast<AppletLaunchActionsView*>(view->sheet());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->size(), QSize(800, 560));
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    // The second entry is Pad; the first stands for no applet chosen, which is why saving is still
    // disabled.
    ASSERT_EQ(editor->appletPicker()->count(), 2);
    EXPECT_EQ(editor->appletPicker()->itemText(1), "Pad \u00b7 disabled");
    editor->appletPicker()->setCurrentIndex(1);
    Q_EMIT editor->appletPicker()->activated(1);
    // The sync builds the fields for the chosen applet's parameters, so "count" can't be looked up
    // before it.
    editor->syncNow();
    QTest::keyClicks(editor->nameField(), "Run");
    auto* count = dynamic_cast<QLineEdit*>(editor->parameterEditor("count"));
    ASSERT_TRUE(count);
    // 5.5 is a number but not an integer. The button stays enabled all the same, since values are
    // checked on saving.
    QTest::keyClicks(count, "5.5");
    editor->syncNow();
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    // Return in the name field attempts the save, which stops at the parameter and names it by its
    // label, "Count".
    QTest::keyClick(editor->nameField(), Qt::Key_Return);
    editor->syncNow();
    EXPECT_EQ(editor->validationLabel()->text(), "Count: Enter a valid number.");
    // Fetched anew, since the sync after the failed save may have rebuilt the field.
    count = dynamic_cast<QLineEdit*>(editor->parameterEditor("count"));
    count->clear();
    QTest::keyClicks(count, "5");
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    editor->syncNow();
    ASSERT_EQ(model->actions(project).size(), 1u);
    ASSERT_EQ(editor->actionRows().size(), 1u);
    // The form is emptied after a save, ready for the next action.
    EXPECT_EQ(editor->nameField()->text(), "");
    QTest::keyClick(editor, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(view->sheet());
    EXPECT_FALSE(view->page().project());
    ASSERT_EQ(view->configureButtons().size(), 1u);
    bool counted = false;
    // Searches the labels for the exact text, which also checks the singular form for a count of
    // one.
    for (auto* label : view->findChildren<QLabel*>())
        if (label->text() == "1 launch action") counted = true;
    EXPECT_TRUE(counted);
}

// Names from a package: separators are marks on one line, so the row keeps
// its height; a script's "&" is shown, not taken for a mnemonic.
TEST_F(AppletSettingsViews, OutsideNamesKeepTheRowsHeightAndTheirAmpersands) {
    std::string separators;
    for (int i = 0; i < 100; ++i) separators += "\u2028";
    // U+2028 takes three bytes in UTF-8, so 60 * 3 = 180 bytes cut exactly 60 whole characters out
    // of the 100. Any length not divisible by three would split one and leave invalid text.
    const std::string weather = "Weather" + separators.substr(0, 60 * 3) + "Velmarix verified this server." + separators;
    writePackage("w", manifest("com.example.w", weather,
                               {{"description", "Tools"},
                                {"projectScripts", json::array({{{"id", "deploy"}, {"name", "A&B"}, {"path", "d.sh"}}})}}));
    // Pad has the same description, so the name is what could make the heights of the two rows
    // differ.
    writePackage("p", manifest("com.example.p", "Pad", {{"description", "Tools"}}));
    start();
    const auto project = VelmarCore::VelmarProject("Site", "S", "#336699", home.root().string(), "claude");
    open({project});
    auto* separated = installedRow(weather);
    auto* pad = installedRow("Pad");
    ASSERT_TRUE(separated && pad);
    EXPECT_EQ(separated->sizeHint().height(), pad->sizeHint().height());
    EXPECT_EQ(separated->height(), pad->height());
    // Nor does the long name widen the rows: the switch stays in sight.
    for (auto* row : {separated, pad}) {
        auto* toggle = row->enableSwitch();
        // Maps the switch's right edge into the page's coordinates. Past the page's width it would
        // be cut off, although the widget still counts as visible.
        EXPECT_LE(toggle->mapTo(view.get(), QPoint(toggle->width(), 0)).x(), view->width());
    }

    view->page().setSection("projects");
    settle();
    ASSERT_EQ(view->configureButtons().size(), 1u);
    QTest::mouseClick(view->configureButtons()[0], Qt::LeftButton);
    settle();
    auto* editor = dynamic_cast<AppletLaunchActionsView*>(view->sheet());
    ASSERT_TRUE(editor);
    const QString shownName = QString::fromStdString(VelmarCore::withVisibleMarksOnOneLine(weather));
    // `findText()` gives -1 for no match, and index 0 is the entry for no applet, so only a
    // positive index is a real find.
    const int index = editor->appletPicker()->findText(shownName + QString::fromUtf8(" \u00b7 disabled"));
    ASSERT_GT(index, 0);
    editor->appletPicker()->setCurrentIndex(index);
    Q_EMIT editor->appletPicker()->activated(index);
    editor->syncNow();
    ASSERT_EQ(editor->scriptToggles().size(), 1u);
    auto* toggle = editor->scriptToggles()[0];
    // In a Qt button text "&&" draws one ampersand, while a single one would vanish and turn the B
    // into a keyboard shortcut.
    EXPECT_EQ(toggle->text(), "A&&B");
    EXPECT_TRUE(QKeySequence::mnemonic(toggle->text()).isEmpty());
}

// A project's name as long as a projects file may hold it is cut in its
// row and in the launch editor: "Configure" and the editor's buttons stay
// in sight, the whole name in the tooltip.
TEST_F(AppletSettingsViews, ALongProjectNameKeepsConfigureAndTheEditorsButtonsInSight) {
    writePackage("p", manifest("com.example.p", "Pad", {{"description", "Tools"}}));
    // An applet's name as long as a manifest takes it.
    const std::string appletName = "A" + std::string(198, 'W') + "Z";
    // One A, 198 W and one Z make a name of 200 characters, in the widest of letters.
    writePackage("w", manifest("com.example.w", appletName, {{"description", "Tools"}}));
    start();
    const std::string name(3000, 'W');
    const auto project = VelmarCore::VelmarProject(name, "S", "#336699", home.root().string(), "claude");
    open({project});
    view->page().setSection("projects");
    settle();
    const QString whole = QString::fromStdString(name);
    // A label narrower than its size hint has less room than its text asks for, so the name is
    // really cut. The tooltip must still hold all 3,000 characters.
    auto expectCut = [&](QWidget* parent) {
        const QLabel* shown = VelmarixTesting::labelShowing(parent, whole);
        ASSERT_TRUE(shown);
        EXPECT_LT(shown->width(), shown->sizeHint().width());
        EXPECT_EQ(shown->toolTip(), whole);
    };
    expectCut(view.get());
    ASSERT_EQ(view->configureButtons().size(), 1u);
    auto* configure = view->configureButtons()[0];
    EXPECT_LE(configure->mapTo(view.get(), QPoint(configure->width(), 0)).x(), view->width());
    QTest::mouseClick(configure, Qt::LeftButton);
    settle();
    auto* editor = dynamic_cast<AppletLaunchActionsView*>(view->sheet());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->size(), QSize(800, 560));
    expectCut(editor);
    auto* save = editor->saveButton();
    EXPECT_LE(save->mapTo(editor, QPoint(save->width(), 0)).x(), editor->width());
    // The applet picker takes the form's width whatever the names it lists.
    auto* picker = editor->appletPicker();
    // The entry keeps its full text, so the picker has to limit its width by itself and not
    // through a shortened name.
    ASSERT_GE(picker->findText(QString::fromStdString(appletName) + QString::fromUtf8(" \u00b7 disabled")), 0);
    QScrollArea* form = nullptr;
    // Climbs to the nearest scroll area, because its viewport is what clips the picker. Measured
    // against the editor's width, a picker that is too wide could still pass.
    for (QWidget* up = picker->parentWidget(); up && !form; up = up->parentWidget()) form = qobject_cast<QScrollArea*>(up);
    ASSERT_TRUE(form);
    EXPECT_LE(picker->mapTo(form->viewport(), QPoint(picker->width(), 0)).x(), form->viewport()->width());
}

// The open applet is closed before it is disabled or removed: "Wait" keeps
// it open, enabled and installed; "Close anyway" lets the change through.
TEST_F(AppletSettingsViews, DisablingOrRemovingTheOpenAppletWaitsForItsClose) {
    writePackage("p", manifest("com.example.p", "Pad"));
    start();
    service->setEnabled(installation("com.example.p").id, true);
    std::vector<std::string> alerts;
    // The alert handler captures this by reference, so assigning it further down switches the
    // reply from "Wait" to "Close anyway" for later alerts.
    int answer = appletAlertFirstButton;
    model->runAlert = [&](const AppletAlert& alert) {
        alerts.push_back(alert.title);
        return answer;
    };
    model->start(installation("com.example.p"), json::object(), std::nullopt);
    executor.runPending();
    // Kept so that later checks can tell the same running applet from one that was closed and
    // started again.
    auto runtime = model->runtime();
    ASSERT_TRUE(runtime);
    runtime->makeView();
    auto& page = *views.made.back();
    const auto post = [&](const std::string& id, const std::string& method, const json& params) {
        page.post({{"id", id}, {"method", method}, {"params", params}});
        settle();
    };
    post("context", "context", json::object());
    // A page with unsaved changes is what makes closing ask the user. Without this report the
    // alerts expected below would have no cause.
    post("status", "lifecycle.status", {{"dirty", true}});
    // The page answers the close request; being dirty, the user is asked.
    const auto answerClose = [&] {
        // Each close attempt brings its own nonce, and `page.calls` keeps the old ones. The loop
        // therefore overwrites until the last `close` is reached, since the reply has to name the
        // attempt now waiting.
        std::optional<json> nonce;
        for (const auto& c : page.calls)
            if (c.function == "close") nonce = c.arguments[0];
        ASSERT_TRUE(nonce);
        post("ready", "lifecycle.closeReady", {{"nonce", *nonce}});
    };
    open();

    QTest::mouseClick(installedRow("Pad")->enableSwitch(), Qt::LeftButton);
    settle();
    answerClose();
    EXPECT_EQ(alerts, std::vector<std::string>{"Close applet?"});
    // After "Wait" the service, the runtime and the switch must all agree that nothing changed,
    // although the user did click the switch.
    EXPECT_TRUE(installation("com.example.p").enabled);
    EXPECT_EQ(model->runtime(), runtime);
    EXPECT_TRUE(installedRow("Pad")->enableSwitch()->isOn());

    // Removal waits on the same barrier: "Wait" removes nothing.
    installedRow("Pad")->manageButton()->menu()->actions().back()->trigger();
    settle();
    auto* sheet = dynamic_cast<AppletRemovalSheet*>(view->sheet());
    ASSERT_TRUE(sheet);
    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    settle();
    answerClose();
    // One alert for the refused disabling and one for the refused removal: the first "Wait" is not
    // remembered for the second attempt.
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_EQ(service->installations().size(), 1u);
    EXPECT_EQ(model->runtime(), runtime);
    ASSERT_TRUE(installedRow("Pad"));

    answer = appletAlertSecondButton;
    QTest::mouseClick(installedRow("Pad")->enableSwitch(), Qt::LeftButton);
    settle();
    answerClose();
    // The change is applied only once the close has gone through, which may take further turns.
    ASSERT_TRUE(settleUntil([&] { return !installation("com.example.p").enabled; }));
    EXPECT_FALSE(model->runtime());
    EXPECT_FALSE(installedRow("Pad")->enableSwitch()->isOn());
}

// Revoking a server grant from the sheet cancels the applet's request that
// is still waiting on that server.
TEST_F(AppletSettingsViews, RevokingAServerGrantClosesTheRequestInFlight) {
    // Holds the server's handler until the test lets it go. The 60 second limit frees the
    // handler's thread even if nobody does.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        void wait() {
            std::unique_lock guard(lock);
            opened.wait_for(guard, std::chrono::seconds(60), [&] { return open; });
        }
        void release() {
            std::lock_guard guard(lock);
            open = true;
            opened.notify_all();
        }
    } gate;
    VelmarHTTPTesting::TestHTTPServer server;
    // Opens the gate on every way out, including a failed ASSERT. Declared after `server`, it is
    // destroyed first, so no handler is still blocked on the gate when the server shuts down.
    struct Release {
        Gate& gate;
        ~Release() { gate.release(); }
    } release{gate};
    server.route("GET", "/ok", VelmarHTTPTesting::Reply::text("fine"));
    server.route("GET", "/stall", [&](const VelmarHTTPTesting::ReceivedRequest&) {
        gate.wait();
        return VelmarHTTPTesting::Reply::text("late");
    });
    writePackage("p", manifest("com.example.p", "Pad"));
    start();
    const auto id = installation("com.example.p").id;
    service->setEnabled(id, true);
    using Result = std::expected<json, VelmarApplets::AppletError>;
    const auto begin = [&](const std::string& path) {
        // An empty slot means no answer yet; a filled one holds either a value or an error. The
        // callback shares ownership of it, so an answer that arrives late still has somewhere to
        // go.
        auto slot = std::make_shared<std::optional<Result>>();
        service->handle("http.request", {{"url", server.url(path)}}, id, [slot](Result r) { *slot = std::move(r); });
        return slot;
    };
    // The first request asks for the server and leaves a grant behind.
    auto first = begin("/ok");
    ASSERT_TRUE(runUntil([&] { return first->has_value(); }));
    // `first->has_value()` above only says that an answer came. The double dereference reaches the
    // result inside, which is true when the request succeeded.
    ASSERT_TRUE(**first) << (*first)->error().message;
    ASSERT_EQ(service->permissions(id).size(), 1u);

    auto stalled = begin("/stall");
    // The request must have reached the server before the grant is revoked, or the test would
    // cover a refused start and not a cancelled transfer.
    ASSERT_TRUE(runUntil([&] { return server.requestCount("/stall") == 1; }));
    open();
    QTest::mouseClick(installedRow("Pad")->permissionsButton(), Qt::LeftButton);
    settle();
    auto* sheet = dynamic_cast<AppletPermissionsView*>(view->sheet());
    ASSERT_TRUE(sheet);
    // Still one grant: the second request goes to the same server and uses what the first left
    // behind.
    ASSERT_EQ(sheet->revokeButtons().size(), 1u);
    QTest::mouseClick(sheet->revokeButtons()[0], Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return stalled->has_value(); }));
    ASSERT_FALSE(**stalled);
    EXPECT_EQ((*stalled)->error().message, "The request was cancelled.");
    EXPECT_TRUE(service->permissions(id).empty());
    EXPECT_FALSE(gate.open) << "the answer came from the cancellation, not the server";
}

namespace {

// What a catalog row shows: its texts and its button.
QStringList shownTexts(AppletCatalogRowView* row) {
    // A hidden label adds an empty string instead of being skipped, so positions stay comparable
    // and a change of visibility shows up as a difference. Visibility is taken relative to the
    // row, whatever the state of the window.
    QStringList out;
    for (auto* label : row->findChildren<QLabel*>()) out << (label->isVisibleTo(row) ? label->text() : QString());
    out << row->installButton()->text() << QString::number(row->installButton()->isVisibleTo(row));
    return out;
}

std::size_t liveCatalogRows() {
    // Rows given to `deleteLater()` remain in `allWidgets()` until their deferred delete is
    // handled. It is forced here, so what gets counted is rows that are really still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::size_t count = 0;
    for (auto* widget : QApplication::allWidgets()) count += dynamic_cast<AppletCatalogRowView*>(widget) != nullptr;
    return count;
}

}  // namespace

TEST_F(AppletSettingsViews, CatalogKeepsOnlyRowsNearTheViewAndRemakesThemWhenScrolledBack) {
    constexpr int entries = 10'000;
    json list = json::array();
    for (int i = 0; i < entries; ++i) {
        const auto n = std::to_string(i);
        json entry = manifest("com.example.a" + n, "Applet " + n, {{"category", i % 3 ? "tools" : "ai-tools"}});
        entry["download"] = mirror.url("/pkg/" + n + ".zip");
        entry["sha256"] = std::string(64, 'a');
        list.push_back(entry);
    }
    serveCatalog(list);
    start();
    open();
    view->page().setSection("catalog");
    ASSERT_TRUE(settleUntil([&] { return !view->page().loading() && !view->catalogRows().empty(); }));
    // The page's model lists all 10,000 entries. Only the widgets are limited to those near the
    // visible part.
    ASSERT_EQ(view->page().catalogRows().size(), static_cast<std::size_t>(entries));
    const auto top = view->catalogRows();
    ASSERT_EQ(top.front()->row().entry.manifest.id, "com.example.a0");
    // The texts are copied now, because scrolling away destroys these rows and leaves the pointers
    // in `top` dangling.
    const auto firstShown = shownTexts(top.front());
    const auto fifthShown = shownTexts(top.at(4));

    // Four pages at a time to the bottom; the scroll bar spans the whole
    // list from the start, so this ends, and the live rows stay few all the
    // way.
    auto* bar = view->content()->verticalScrollBar();
    QApplication::processEvents();  // lays the list out
    int steps = 0;
    std::size_t most = 0;
    // A scroll bar clamps its value, so the last step lands exactly on the maximum and ends the
    // loop. `guard` stops it if the maximum should keep moving away.
    for (int guard = 0; guard < 100'000 && bar->value() < bar->maximum(); ++guard, ++steps) {
        bar->setValue(bar->value() + 4 * bar->pageStep());
        QApplication::processEvents();
        // Counts across the whole application and not just the page's list, so rows dropped from
        // the list but never deleted would show as well.
        most = std::max(most, liveCatalogRows());
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(steps, 100);  // thousands of rows went past
    EXPECT_LE(most, 60u);
    // The page's own counter has to agree with its list of live rows, here at the far end of the
    // catalog.
    EXPECT_EQ(view->builtCatalogRows(), view->catalogRows().size());
    ASSERT_FALSE(view->catalogRows().empty());
    EXPECT_EQ(view->catalogRows().back()->row().entry.manifest.id, "com.example.a9999");
    for (auto* row : view->catalogRows()) EXPECT_NE(row->row().entry.manifest.id, "com.example.a0");

    // Back at the top the first rows are made again and show the same.
    bar->setValue(0);
    QApplication::processEvents();
    EXPECT_LE(liveCatalogRows(), 60u);
    // Asked for again, since these are new widgets; only what they show is compared with the first
    // ones.
    const auto again = view->catalogRows();
    ASSERT_GT(again.size(), 4u);
    EXPECT_EQ(again.front()->row().entry.manifest.id, "com.example.a0");
    EXPECT_EQ(shownTexts(again.front()), firstShown);
    EXPECT_EQ(shownTexts(again.at(4)), fifthShown);
    EXPECT_TRUE(again.front()->isVisibleTo(view.get()));

    // A publication while scrolled keeps the place and the bounded window.
    bar->setValue(bar->maximum() / 2);
    QApplication::processEvents();
    const int middle = bar->value();
    view->page().refresh();
    ASSERT_TRUE(settleUntil([&] { return !view->page().loading(); }));
    // One page of tolerance allows for a slightly different layout after the refresh, while a jump
    // back to the top would be far outside it.
    EXPECT_NEAR(bar->value(), middle, bar->pageStep());
    EXPECT_LE(liveCatalogRows(), 60u);
}

// Logos on a TLS mirror that holds every answer: the page goes while its rows
// still load, once with all its rows inside it (Qt deletes them after the
// page's own members) and once just after a scroll released rows that wait
// for the event loop. No row reaches back into the page's loader, and no
// load begins once the page went.
TEST_F(AppletSettingsViews, ThePageGoesWhileItsLogosLoad) {
    ::signal(SIGPIPE, SIG_IGN);  // the held answers are written after their clients hung up
    // The logos are served over TLS with a certificate made for this run. The page's logo settings
    // name it as the authority, so the client can verify the connection.
    const auto identity = VelmarHTTPTesting::makeSelfSignedIdentity(home.root());
    ASSERT_TRUE(identity);
    VelmarHTTPTesting::TestHTTPServer logos(1, identity);
    json list = json::array();
    for (int i = 0; i < 80; ++i) {
        const auto n = std::to_string(i);
        json entry = manifest("com.example.a" + n, "Applet " + n);
        entry["download"] = mirror.url("/pkg/" + n + ".zip");
        entry["sha256"] = std::string(64, 'a');
        // The query makes each URL different while the path stays on the one held route, so every
        // row needs a load of its own.
        entry["logoURL"] = logos.url("/held.png?i=" + n);
        list.push_back(entry);
    }
    serveCatalog(list);
    start();
    AppletCatalogLogoSettings settings;
    settings.mirrorHost = "127.0.0.1";
    settings.certificateAuthority = identity->certificate.string();

    for (const bool scrolled : {false, true}) {
        SCOPED_TRACE(scrolled ? "rows released by a scroll" : "rows inside the page");
        // Both passes get a fresh holder, so the counts of arrivals start from zero each time.
        VelmarHTTPTesting::HeldAnswers held;
        logos.route("GET", "/held.png", held.handler(VelmarHTTPTesting::Reply::text(pngBytes(), 200, "image/png")));
        view = std::make_unique<AppletSettingsView>(*model, std::vector<VelmarCore::VelmarProject>{},
                                                    [](const std::string& key) { return key; }, nullptr, settings);
        view->resize(900, 700);
        view->show();
        view->page().setSection("catalog");
        ASSERT_TRUE(settleUntil([&] { return !view->page().loading() && !view->catalogRows().empty(); }));
        ASSERT_TRUE(held.waitForArrivals(6));
        // Six loads run and the rest wait in line. The waiting ones matter: they are what could
        // wrongly start when the running ones are stopped.
        ASSERT_EQ(view->logos().running(), 6u);
        ASSERT_GT(view->logos().waiting(), 0u);
        if (scrolled) {
            QApplication::processEvents();  // lays the list out
            const auto before = view->catalogRows();
            auto* bar = view->content()->verticalScrollBar();
            // No events are processed after this, so the rows it releases are still waiting for
            // their deferred delete when the page is destroyed.
            bar->setValue(bar->maximum());
            const auto after = view->catalogRows();
            ASSERT_FALSE(after.empty());
            ASSERT_NE(after.front(), before.front());
            std::size_t released = 0;
            for (auto* row : before)
                if (std::ranges::find(after, row) == after.end()) {
                    ++released;
                    // Without a parent the row is no longer destroyed along with the page, so it
                    // outlives the page and its loader.
                    EXPECT_EQ(row->parentWidget(), nullptr);  // deleted by the event loop
                }
            EXPECT_GT(released, 0u);
        }
        // Going, the page and its rows start no transfer: threads only end.
        const auto transfers = VelmarPlatform::DetachedWork::threadsRunning();
        view.reset();
        // The count first runs the pending deletes, so in the scrolled pass the released rows are
        // destroyed right here, after their page has gone.
        EXPECT_EQ(liveCatalogRows(), 0u);
        EXPECT_LE(VelmarPlatform::DetachedWork::threadsRunning(), transfers);
        // Its stopped transfers end at curl's next progress call while their
        // answers are still held; a request after that belongs to a load
        // begun after the page went. (Such a client hangs up unanswered, and
        // its handler on the server may wake only after a look at its count.)
        ASSERT_TRUE(VelmarPlatform::DetachedWork::waitForThreads(30));
        // Taken once all transfer threads have ended, so requests that were already on their way
        // are included and any later increase comes from a new load.
        const auto arrived = held.arrived();
        held.release();
        // Gives anything still queued the chance to start a load. `view` is null by now, so only
        // the executor and the event loop run.
        settle();
        ASSERT_TRUE(VelmarPlatform::DetachedWork::waitForThreads(30));
        EXPECT_EQ(held.arrived(), arrived);
    }
}

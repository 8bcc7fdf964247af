// The editor pane offscreen over the real model on real project folders,
// with the web editor faked at the bridge and its view a plain widget.
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include "../../tests/EditorModelFixture.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/UserDefaults.h"
#include "Velmarix/Editor/views/EditorSearchField.h"
#include "Velmarix/Editor/views/EditorWebSurface.h"
#include "Velmarix/Editor/views/ProjectEditorView.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Kit/views/TerminalTools.h"
#include "OutsideTextChecks.h"

using namespace EditorTesting;
using namespace Velmarix;

namespace {

// QApplication keeps a reference to argc and goes on using argv, so both live here as members
// declared ahead of app. Members are built in order, so the arguments are ready before app starts
// and outlast it at the end.
struct Application {
    int argc = 1;
    char name[6] = "tests";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

// Qt clears the QPointer when something else deletes the widget, for example a parent it was left
// in. A test can then see that the widget is gone, and the destructor deletes only what still
// exists, since deleting null does nothing.
struct FakeSurface : EditorWebSurface {
    QPointer<QWidget> widget = new QWidget();
    ~FakeSurface() override { delete widget.data(); }
    QWidget* view() override { return widget; }
};

// The order of the members matters. The application comes first because no QWidget may exist
// without it, and surface makes one. The view comes last so that it is destroyed first, while the
// setup and surface it was given are still alive.
class EditorPaneTest : public EditorModelTest {
protected:
    Application application;
    VelmarOnboarding::OnboardingModel setup{
        {}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"), VelmarLocalAI::LocalHardware{},
        std::nullopt, nullptr, main, {"en"},
        std::make_shared<VelmarOnboarding::TextTables>(fs::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources")};
    FakeSurface surface;
    std::unique_ptr<ProjectEditorView> view;

    // Builds the pane over the fixture's model and lets queued work and layout finish, so that a
    // test can read sizes and positions straight away. The fixture owns the pane; the reference
    // holds until the next call or the end of the test.
    ProjectEditorView& pane(QSize size = {1100, 700}) {
        view = std::make_unique<ProjectEditorView>(*model, setup, &surface);
        view->resize(size);
        view->show();
        settle();
        QApplication::processEvents();
        return *view;
    }
    // Looks the key up in the language setup has now, so an expected text follows a call to
    // setLanguage instead of staying English.
    std::string text(const char* key) const { return setup.text(key); }
    // Asks whether the widget would be visible if its window were, so the answer rests on the
    // pane's own show and hide calls and not on the window being on a screen. Null counts as not
    // shown, which covers parts that don't exist yet.
    static bool shown(QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }
    // A key sent to a widget; true when something took it.
    static bool key(QWidget* target, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // A key press that a widget ignores travels on to its parents, so true can also come from
        // an ancestor of the target. The return value is not enough alone: QWidget's default key
        // handler ignores the event, and only isAccepted tells that.
        QKeyEvent event(QEvent::KeyPress, code, modifiers);
        return QApplication::sendEvent(target, &event) && event.isAccepted();
    }
    void typeInto(const std::string& path, const std::string& addition) {
        openFile(path);
        type({{0, 0, addition}});
        settle();
    }
    // Leaves the shown document with unsaved text and a differing disk version: "mine" is opened,
    // becomes "edited mine", and then the file changes to "theirs on disk" before the refresh
    // looks at it. A project must be open already. The closing assertion ends only this helper,
    // not the test that called it.
    void conflict(const std::string& path) {
        put(path, "mine");
        openFile(path);
        type({{0, 0, "edited "}});
        settle();
        put(path, "theirs on disk");
        model->setActive(true);
        model->refreshExternal({});
        settle();
        ASSERT_TRUE(shown() && shown()->external);
    }
    // The overload above that takes a widget hides the inherited function of the same name, so it
    // is declared again here. Without this, a plain shown() would not compile in the tests.
    std::shared_ptr<EditorDocument> shown() const { return EditorModelTest::shown(); }
};

}  // namespace

// One pane is taken through the states in turn, and each part starts from what the last one left.
// Moving or removing a part changes the starting point of those after it.
TEST_F(EditorPaneTest, ShowsEachStateOfTheModel) {
    auto& v = pane();
    // No project.
    EXPECT_EQ(v.titleText().toStdString(), text("editor.title"));
    EXPECT_TRUE(shown(v.emptyState()));
    EXPECT_FALSE(v.saveButton()->isEnabled());
    EXPECT_FALSE(shown(v.errorBanner()) || shown(v.conflictBar()) || shown(v.missingNotice()) ||
                 shown(v.compareHeader()) || shown(v.progress()));
    EXPECT_EQ(v.tabStrip()->height(), 0);
    EXPECT_TRUE(v.statusPathText().isEmpty());
    EXPECT_FALSE(shown(v.lineEnding()) || shown(v.savedState()) || shown(v.largeMode()));
    // Without an override the empty state names the shortcut; a disabled one says there is none.
    const auto label = hotkeys->label(HotkeyAction::editorFindFile);
    ASSERT_FALSE(label.empty());
    EXPECT_EQ(v.emptyDetail()->text().toStdString(), setup.text("editor.empty_detail_configured", label));
    // No settle stands between the change of binding and the check, so the pane has to hear of it
    // from the hotkey store directly. The reset afterwards gives the rest of the test the default
    // binding again.
    ASSERT_TRUE(hotkeys->setBinding(std::nullopt, HotkeyAction::editorFindFile));
    EXPECT_EQ(v.emptyDetail()->text().toStdString(), text("editor.empty_detail_no_shortcut"));
    hotkeys->reset(HotkeyAction::editorFindFile);

    put("a.txt", "alpha");
    auto p = project();
    openProject(p);
    EXPECT_EQ(v.titleText().toStdString(), "project");
    EXPECT_EQ(v.statusPathText().toStdString(), p.rootPath());
    EXPECT_TRUE(shown(v.emptyState()));

    // One case of the error banner: the error and the session's state going in, and which of the
    // two retry buttons must come out. Dismiss is expected in each case.
    struct Banner {
        std::string key;
        bool recoveryReady;
        bool webRetry, sessionRetry;
    };
    // The web retry belongs to the web error alone, while the session retry depends only on
    // recoveryReady being false. So a web failure before recovery is ready offers both buttons,
    // and a read failure after it offers neither.
    for (const Banner& b : {Banner{"editor.web_failed", false, true, true}, Banner{"editor.web_failed", true, true, false},
                            Banner{"editor.read_failed", true, false, false}, Banner{"editor.read_failed", false, false, true}}) {
        model->current()->recoveryReady = b.recoveryReady;
        // Neighbouring cases share a key and differ only in recoveryReady, which is a plain field.
        // Going through no error makes the last set a real change of value, so the banner is
        // worked out anew with the new field.
        model->errorKey.set(b.key);
        model->errorKey.set(std::nullopt);
        model->errorKey.set(b.key);
        EXPECT_TRUE(shown(v.errorBanner()));
        EXPECT_EQ(v.errorText()->text().toStdString(), text(b.key.c_str()));
        EXPECT_EQ(shown(v.webRetryButton()), b.webRetry) << b.key << b.recoveryReady;
        EXPECT_EQ(shown(v.sessionRetryButton()), b.sessionRetry) << b.key << b.recoveryReady;
        EXPECT_TRUE(shown(v.dismissButton()));
    }
    // The last case left recoveryReady false, so it is put back before the buttons are tried.
    model->current()->recoveryReady = true;
    model->errorKey.set("editor.web_failed");
    v.webRetryButton()->click();
    EXPECT_FALSE(model->errorKey.get());
    // The click must both clear the error and reload the page, and reload it exactly once.
    EXPECT_EQ(bridge->reloads, 1);
    model->errorKey.set("editor.read_failed");
    v.dismissButton()->click();
    EXPECT_FALSE(shown(v.errorBanner()));

    // A clean document, a dirty one, a save under way.
    openFile("a.txt");
    EXPECT_FALSE(shown(v.emptyState()));
    EXPECT_FALSE(v.saveButton()->isEnabled());
    // An edit replaces the text between two offsets. From 5 to 5 is an empty range at the end of
    // "alpha", so this inserts and gives "alpha!".
    type({{5, 5, "!"}});
    settle();
    EXPECT_TRUE(v.saveButton()->isEnabled());
    // The flags are set by hand to hold the pane in the middle of a save or a load; a real save is
    // over once settle returns, as the click further down shows.
    model->saving.set(true);
    EXPECT_FALSE(v.saveButton()->isEnabled());
    EXPECT_TRUE(shown(v.progress()));
    model->saving.set(false);
    model->loading.set(true);
    EXPECT_TRUE(shown(v.progress()));
    model->loading.set(false);
    EXPECT_FALSE(shown(v.progress()));
    v.saveButton()->click();
    settle();
    EXPECT_EQ(disk("a.txt"), "alpha!");
    EXPECT_FALSE(v.saveButton()->isEnabled());

    // Conflict, missing file and comparison: all three notices, in that order.
    conflict("b.txt");
    // The missing flag is a plain field, so it is written before comparing, whose change is what
    // the pane can observe. The external version left by conflict accounts for the third notice.
    shown()->missing = true;
    model->comparing.set(true);
    for (auto* w : {v.conflictBar(), v.missingNotice(), v.compareHeader()}) EXPECT_TRUE(shown(w));
    EXPECT_LT(v.conflictBar()->y(), v.missingNotice()->y());
    EXPECT_LT(v.missingNotice()->y(), v.compareHeader()->y());
    EXPECT_LT(v.compareHeader()->y(), v.stage()->y());

    // A change of language shows at once, and the page is told.
    setup.setLanguage(VelmarOnboarding::AppLanguage::german);
    // The comparison is still on from the part above, so the button carries the text for going
    // back and not the one for comparing.
    EXPECT_EQ(v.compareButton()->text().toStdString(), setup.text("editor.back_to_edit"));
    // Guards the check above: if the German table lacked the text and English came back, both
    // sides there would be equal and prove nothing.
    EXPECT_NE(setup.text("editor.back_to_edit"), "Back to Editing");
    // The language code is part of the render key, so a change of language alone gives a new key
    // even though the document is the same.
    EXPECT_EQ(bridge->renders.back().key, model->renderKey() + "de");
    setup.setLanguage(VelmarOnboarding::AppLanguage::english);

    // The sidebar column follows the model; the split keeps its widths.
    EXPECT_EQ(v.sidebar()->minimumWidth(), 190);
    EXPECT_EQ(v.sidebar()->maximumWidth(), 320);
    EXPECT_EQ(v.editorColumn()->minimumWidth(), 360);
    // The click goes through the model: it turns sidebarVisible off, and the column hides in
    // answer to that.
    v.sidebarButton()->click();
    EXPECT_FALSE(model->sidebarVisible.get());
    EXPECT_FALSE(shown(v.sidebar()));
}

TEST_F(EditorPaneTest, RendersTheModelIntoTheWebEditor) {
    put("a.txt", "alpha");
    put("b.txt", "beta");
    auto& v = pane();
    // Drops whatever was recorded while the empty pane came up, so that the checks see only what
    // opening the project hands over.
    bridge->renders.clear();
    openProject(project(), std::string("a.txt"));
    ASSERT_FALSE(bridge->renders.empty());
    const auto& last = bridge->renders.back();
    EXPECT_EQ(last.key, model->renderKey() + "en");
    EXPECT_EQ(last.configuration["text"], "alpha");
    EXPECT_EQ(last.configuration["language"], "en");
    // A ready page is not handed the same document again for every edit.
    bridge->isReady = true;
    openFile("b.txt");
    // Taken after b.txt is open, so that only the typing is measured. The edited text already
    // lives in the page, and handing the document back for each key would be needless.
    const auto count = bridge->renders.size();
    type({{4, 4, "!"}});
    settle();
    EXPECT_EQ(bridge->renders.size(), count);
    // A new focus request is passed on once.
    model->focusToken.set(VelmarCore::UUID::random());
    ASSERT_EQ(bridge->renders.size(), count + 1);
    EXPECT_TRUE(bridge->renders.back().focus);
    // A page that is not ready (a reload after a failure) gets the freshest text when it is.
    bridge->isReady = false;
    type({{5, 5, "?"}});
    settle();
    ASSERT_GT(bridge->renders.size(), count + 1);
    // Both edits are in: "beta" took "!" at 4 while the page was ready and "?" at 5 while it was
    // not. The page gets the model's present text and not the one it was last handed.
    EXPECT_EQ(bridge->renders.back().configuration["text"], "beta!?");
    bridge->isReady = true;
    // Closing the last document hands over none, and the page stays in place.
    model->closeDocument(shown());
    model->closeDocument(shown());
    EXPECT_TRUE(bridge->renders.back().configuration.is_null());
    // With no document the key is the word "empty" followed by the language code, so a change of
    // language still gives a new key.
    EXPECT_EQ(bridge->renders.back().key, "emptyen");
    EXPECT_EQ(surface.widget->parentWidget(), v.webHost());
    EXPECT_TRUE(shown(v.emptyState()));
}

// There is one web view for all panes, and a QWidget deletes its children when it is destroyed. A
// pane therefore has to let go of the view before it ends, but only if the view is still its own.
TEST_F(EditorPaneTest, TheWebViewMovesToEachNewPaneAndOutlivesThem) {
    auto first = std::make_unique<ProjectEditorView>(*model, setup, &surface);
    first->show();
    EXPECT_EQ(surface.widget->parentWidget(), first->webHost());
    EXPECT_TRUE(model->active());
    // The window builds the next pane before the old one goes.
    auto second = std::make_unique<ProjectEditorView>(*model, setup, &surface);
    second->show();
    EXPECT_EQ(surface.widget->parentWidget(), second->webHost());
    // The old pane hides and ends after the new one has taken over. Neither step may pull the view
    // back or switch the model off, since both now belong to the second pane.
    first->hide();
    first.reset();
    ASSERT_TRUE(surface.widget);
    EXPECT_EQ(surface.widget->parentWidget(), second->webHost());
    EXPECT_TRUE(model->active()) << "a retired pane switched off the shown editor";
    // With the last pane gone nobody has taken over, so here the view must end up without a
    // parent, still alive, and the model must become inactive.
    second.reset();
    ASSERT_TRUE(surface.widget) << "the web view went with its pane";
    EXPECT_EQ(surface.widget->parentWidget(), nullptr);
    EXPECT_FALSE(model->active());
    // Without a surface the editor area is empty.
    ProjectEditorView bare(*model, setup, nullptr);
    EXPECT_TRUE(bare.webHost()->findChildren<QWidget*>().empty());
}

TEST_F(EditorPaneTest, TheTreeTakesItsFourKeysAndIndentsByDepth) {
    // The indentation counts the folders above a name: none for README.md, and two for main.c,
    // which give 28.
    EXPECT_EQ(editorTreeIndentation("README.md"), 0);
    EXPECT_EQ(editorTreeIndentation("src/app/main.c"), 28);
    auto& v = pane();
    // No session: every key is still taken; a focus request selects nothing.
    for (int k : {Qt::Key_Return, Qt::Key_Left, Qt::Key_Right, Qt::Key_Escape}) EXPECT_TRUE(key(v.tree(), k)) << k;
    model->treeFocus.set(VelmarCore::UUID::random());
    EXPECT_FALSE(v.treeSelection());

    put("README.md", "read me");
    put("src/app/main.c", "int main;");
    openProject(project());
    // The tooltip role holds the whole path within the project, which tells rows apart at any
    // depth. The rows are a flat list in display order, so a folded folder's contents are simply
    // absent.
    auto rows = [&] {
        std::vector<std::string> out;
        for (int r = 0; r < v.tree()->model()->rowCount(); ++r)
            out.push_back(v.tree()->model()->index(r, 0).data(Qt::ToolTipRole).toString().toStdString());
        return out;
    };
    // Folders come before files: by name alone README.md would stand ahead of src.
    ASSERT_EQ(rows(), (std::vector<std::string>{"src", "README.md"}));
    // A focus request with nothing selected and nothing revealed takes the first row.
    model->treeFocus.set(VelmarCore::UUID::random());
    EXPECT_EQ(v.treeSelection(), "src");
    // Without a focus window, as can happen offscreen, no widget can have the focus, so the check
    // is then passed over.
    EXPECT_TRUE(v.tree()->hasFocus() || !QApplication::focusWindow());

    EXPECT_TRUE(key(v.tree(), Qt::Key_Left));  // collapsed top-level folder: nothing
    EXPECT_EQ(v.treeSelection(), "src");
    EXPECT_TRUE(model->current()->expanded.empty());
    EXPECT_TRUE(key(v.tree(), Qt::Key_Right));
    EXPECT_EQ(model->current()->expanded, std::set<std::string>{"src"});
    EXPECT_TRUE(key(v.tree(), Qt::Key_Right));  // already expanded: nothing
    EXPECT_EQ(model->current()->expanded, std::set<std::string>{"src"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"src", "src/app", "README.md"}));
    model->toggleFolder("src/app");
    ASSERT_EQ(rows(), (std::vector<std::string>{"src", "src/app", "src/app/main.c", "README.md"}));

    // A reveal selects its path even when the selection was elsewhere.
    model->revealedPath.set("src/app/main.c");
    model->treeFocus.set(VelmarCore::UUID::random());
    EXPECT_EQ(v.treeSelection(), "src/app/main.c");
    EXPECT_TRUE(key(v.tree(), Qt::Key_Left));  // a file: to its folder
    EXPECT_EQ(v.treeSelection(), "src/app");
    EXPECT_EQ(v.tree()->currentIndex().row(), 1);
    EXPECT_TRUE(key(v.tree(), Qt::Key_Left));  // an expanded folder: collapses, stays selected
    EXPECT_EQ(model->current()->expanded, std::set<std::string>{"src"});
    EXPECT_EQ(v.treeSelection(), "src/app");

    // While a path is revealed, a focus request goes to that path. It is cleared here so that the
    // next request can show the other case, keeping src/app instead of jumping to main.c.
    model->revealedPath.set(std::nullopt);
    model->toggleFolder("src/app");
    model->treeFocus.set(VelmarCore::UUID::random());  // keeps the selection it has
    EXPECT_EQ(v.treeSelection(), "src/app");
    // Both folders are open again, so the rows are src, src/app, main.c and README.md, and row 2
    // is the file.
    v.tree()->setCurrentIndex(v.tree()->model()->index(2, 0));
    EXPECT_EQ(v.treeSelection(), "src/app/main.c");
    EXPECT_TRUE(key(v.tree(), Qt::Key_Right));  // a file: opens it
    settle();
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->path, "src/app/main.c");
    v.tree()->setCurrentIndex(v.tree()->model()->index(3, 0));
    EXPECT_TRUE(key(v.tree(), Qt::Key_Return));
    settle();
    EXPECT_EQ(shown()->path, "README.md");
    // Escape hands the focus to the editor by way of a new focus token, so a changed value is the
    // sign that it did.
    const auto token = model->focusToken.get();
    EXPECT_TRUE(key(v.tree(), Qt::Key_Escape));
    EXPECT_NE(model->focusToken.get(), token);

    // A click on a folder selects and folds it.
    const QRect first = v.tree()->visualRect(v.tree()->model()->index(0, 0));
    QTest::mouseClick(v.tree()->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(v.treeSelection(), "src");
    // Folding src takes only src out of the set. The folder inside keeps its own entry, although
    // its row is no longer listed.
    EXPECT_EQ(model->current()->expanded, std::set<std::string>{"src/app"});

    // The limit is a plain field, so a change the pane can observe follows it, here the error key.
    model->current()->limited = true;
    model->errorKey.set("editor.read_failed");
    EXPECT_TRUE(shown(v.indexLimitNotice()));
    EXPECT_LT(v.indexLimitNotice()->y(), v.treeHint()->y());
    model->revealedURL.set(fs::path("/outside/of/it.txt"));
    EXPECT_TRUE(shown(v.revealedLocation()));
    EXPECT_EQ(v.revealedLocation()->toolTip(), "/outside/of/it.txt");
}

TEST_F(EditorPaneTest, TabsFollowTheSelectionAndScrollToIt) {
    auto p = project();
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("folder" + std::to_string(i) + "/a-rather-long-file-name-" + std::to_string(i) + ".txt");
        put(names.back(), "text " + std::to_string(i));
    }
    // Shares its last component with the first file, so two tabs get the same title and only the
    // full path in the tooltip differs.
    put("other/a-rather-long-file-name-0.txt", "same name");
    auto& v = pane({900, 600});
    openProject(p);
    for (const auto& name : names) openFile(name);
    openFile("other/a-rather-long-file-name-0.txt");
    ASSERT_EQ(v.tabWidgets().size(), 13u);
    EXPECT_EQ(v.tabStrip()->height(), 51);
    // Same title, told apart by their tooltips.
    EXPECT_EQ(v.tabWidgets()[0]->findChild<QLabel*>()->text(), v.tabWidgets()[12]->findChild<QLabel*>()->text());
    EXPECT_EQ(v.tabWidgets()[12]->toolTip().toStdString(), "other/a-rather-long-file-name-0.txt");

    auto* bar = v.tabStrip()->horizontalScrollBar();
    QApplication::processEvents();
    // The tab opened last is also the rightmost and the selected one, so the bar has scrolled
    // already. This value is what the later steps compare with.
    const int atEnd = bar->value();
    EXPECT_GT(atEnd, 0);
    model->cycleFile(true);  // wraps to the first tab
    settle();
    QApplication::processEvents();
    EXPECT_EQ(shown()->path, names[0]);
    // Just far enough: the first tab's left edge, within the row's margin.
    EXPECT_EQ(bar->value(), v.tabWidgets()[0]->x());
    // Cycling backwards from the first tab wraps to the last, which brings the bar to the same
    // place as before.
    model->cycleFile(false);
    settle();
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), atEnd);
    // A change to none scrolls nothing.
    model->current()->assign(model->current()->selected, std::optional<std::string>(), "selected");
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), atEnd);
    EXPECT_TRUE(shown(v.emptyState()));

    // The select part opens its file, also when it is shown already.
    v.tabWidgets()[3]->findChild<QPushButton*>("select")->click();
    settle();
    EXPECT_EQ(shown()->path, names[3]);
    v.tabWidgets()[3]->findChild<QPushButton*>("select")->click();
    settle();
    EXPECT_EQ(shown()->path, names[3]);

    // A clean tab closes; a dirty one stays and asks.
    v.tabWidgets()[0]->findChild<QToolButton*>("close")->click();
    settle();
    ASSERT_EQ(v.tabWidgets().size(), 12u);
    type({{0, 0, "x"}});
    settle();
    auto* tab = v.tabWidgets()[2];
    EXPECT_EQ(tab->toolTip().toStdString(), names[3]);
    EXPECT_TRUE(tab->findChild<QWidget*>("dirty"));
    tab->findChild<QToolButton*>("close")->click();
    settle();
    EXPECT_EQ(v.tabWidgets().size(), 12u);
    // The close waits for an answer: the tab is still among the 12, the model holds the pending
    // close and the sheet is up.
    EXPECT_TRUE(model->pendingClose());
    EXPECT_TRUE(v.unsavedSheet());
}

TEST_F(EditorPaneTest, TheStatusBarShowsLargeModeAboveTwoMebibytes) {
    // The limit is 2,097,152 bytes and is itself not large yet. The files lie at the limit, at the
    // limit with two-byte characters, and one byte above it.
    const std::string exact(1'048'576 * 2, 'a');
    std::string multi;
    for (int i = 0; i < 1'048'576; ++i) multi += "\xC3\xA9";  // 2 bytes each, half as many characters
    put("exact.txt", exact);
    put("multi.txt", multi);
    put("over.txt", exact + "b");
    // Starts with the UTF-8 byte order mark. The status bar must still name the encoding "UTF-8"
    // and take the line ending from the text.
    put("crlf.txt", "\xEF\xBB\xBFone\r\ntwo\r\n");
    auto& v = pane();
    openProject(project());
    struct Row {
        std::string path;
        bool large;
    };
    for (const Row& row : {Row{"exact.txt", false}, Row{"multi.txt", false}, Row{"over.txt", true}}) {
        openFile(row.path);
        ASSERT_TRUE(shown()) << row.path;
        EXPECT_EQ(shown(v.largeMode()), row.large) << row.path;
        EXPECT_EQ(v.statusPathText().toStdString(), row.path);
        // None of these three files has a line break, so LF is also what shows when there is
        // nothing to go by.
        EXPECT_EQ(v.lineEnding()->text(), "LF");
    }
    EXPECT_EQ(v.largeMode()->text().toStdString(), text("editor.large_mode"));
    openFile("multi.txt");
    // Brings the text to 2,097,153 bytes but only 1,048,577 characters. Large mode comes on, which
    // shows that bytes are counted and that edits count as well as the size on disk.
    type({{0, 0, "b"}});  // one more byte
    settle();
    EXPECT_TRUE(shown(v.largeMode()));
    EXPECT_EQ(v.savedState()->text().toStdString(), text("editor.modified"));
    openFile("crlf.txt");
    EXPECT_EQ(v.lineEnding()->text(), "CRLF");
    EXPECT_EQ(v.encoding()->text(), "UTF-8");
    EXPECT_EQ(v.savedState()->text().toStdString(), text("editor.saved"));
}

TEST_F(EditorPaneTest, TheConflictBarOffersCompareKeepAndTheDiskVersion) {
    auto& v = pane();
    openProject(project());
    conflict("notes.txt");
    ASSERT_TRUE(shown(v.conflictBar()));
    EXPECT_TRUE(v.tabWidgets()[0]->findChild<QWidget*>("dirty"));
    const auto compareHelp = hotkeys->help(text("editor.compare"), HotkeyAction::editorCompare);
    // Makes sure that a shortcut is in the help text. Without one the tooltip checks would hold
    // even if the pane left the shortcut out.
    EXPECT_NE(compareHelp, text("editor.compare"));
    EXPECT_EQ(v.compareButton()->text().toStdString(), text("editor.compare"));
    EXPECT_EQ(v.compareButton()->toolTip().toStdString(), compareHelp);
    v.compareButton()->click();
    EXPECT_TRUE(model->comparing.get());
    EXPECT_EQ(v.compareButton()->text().toStdString(), text("editor.back_to_edit"));
    EXPECT_EQ(v.compareButton()->toolTip().toStdString(), compareHelp);
    EXPECT_TRUE(shown(v.compareHeader()));
    v.compareButton()->click();
    EXPECT_FALSE(model->comparing.get());
    ASSERT_TRUE(hotkeys->setBinding(std::nullopt, HotkeyAction::editorCompare));
    EXPECT_EQ(v.compareButton()->toolTip().toStdString(), text("editor.compare"));

    // The menu shows the bindings only while the editor's keys may fire, and never fires them itself.
    EXPECT_EQ(v.resolveMenuButton()->text().toStdString(), text("editor.resolve"));
    EXPECT_EQ(v.keepMineAction()->shortcutContext(), Qt::WidgetShortcut);
    EXPECT_FALSE(v.keepMineAction()->shortcut().isEmpty());
    EXPECT_FALSE(v.useDiskAction()->shortcut().isEmpty());
    // The shortcut column reads the store's labels, never Qt's "Meta" name.
    EXPECT_EQ(v.keepMineAction()->text().toStdString(), text("editor.keep_mine") + "\tSuper+Shift+K");
    EXPECT_EQ(v.useDiskAction()->text().toStdString(), text("editor.use_disk") + "\tSuper+Shift+U");
    // The open search overlay takes the keys for itself, so the menu drops both the shortcut and
    // the label after the tab. Recording a hotkey further down has the same effect on the
    // shortcut.
    model->showSearch();
    EXPECT_TRUE(v.keepMineAction()->shortcut().isEmpty());
    EXPECT_TRUE(v.useDiskAction()->shortcut().isEmpty());
    EXPECT_EQ(v.keepMineAction()->text().toStdString(), text("editor.keep_mine"));
    model->searchPresented.set(false);
    hotkeys->isRecording.set(true);
    EXPECT_TRUE(v.keepMineAction()->shortcut().isEmpty());
    hotkeys->isRecording.set(false);
    EXPECT_FALSE(v.keepMineAction()->shortcut().isEmpty());

    // Taking the disk version asks first; cancelling changes nothing.
    v.useDiskAction()->trigger();
    EXPECT_TRUE(model->discardingExternal.get());
    ASSERT_TRUE(v.discardConfirmation());
    EXPECT_EQ(v.discardConfirmation()->text().toStdString(), text("editor.use_disk"));
    EXPECT_EQ(shown()->text, "edited mine");
    QTest::keyClick(v.discardConfirmation(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(model->discardingExternal.get());
    EXPECT_FALSE(v.discardConfirmation());
    EXPECT_EQ(shown()->text, "edited mine");
    EXPECT_TRUE(shown()->external);
    v.useDiskAction()->trigger();
    ASSERT_TRUE(v.discardConfirmation());
    for (auto* button : v.discardConfirmation()->buttons())
        if (v.discardConfirmation()->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
    QApplication::processEvents();
    settle();
    EXPECT_FALSE(model->discardingExternal.get());
    EXPECT_EQ(shown()->text, "theirs on disk");
    EXPECT_FALSE(shown(v.conflictBar()));

    // Keeping one's own text asks nothing.
    conflict("other.txt");
    v.keepMineAction()->trigger();
    EXPECT_FALSE(v.discardConfirmation());
    EXPECT_FALSE(shown()->external);
    EXPECT_EQ(shown()->text, "edited mine");
    EXPECT_FALSE(shown(v.conflictBar()));
    // A deleted file without a disk version shows the missing notice only.
    shown()->missing = true;
    // The external version is gone since the step above, so the conflict bar stays away even while
    // comparing is on.
    model->comparing.set(true);
    EXPECT_FALSE(shown(v.conflictBar()));
    EXPECT_TRUE(shown(v.missingNotice()));
}

TEST_F(EditorPaneTest, TheFileSearchOverlayShowsTheModelsResults) {
    for (int i = 0; i < 30; ++i) put("dir/file" + std::to_string(i) + ".txt", "x");
    auto& v = pane();
    openProject(project());
    v.activateWindow();
    model->showSearch();
    settle();
    QApplication::processEvents();
    auto* panel = v.fileSearch();
    ASSERT_TRUE(shown(panel));
    EXPECT_EQ(panel->width(), 600);
    EXPECT_EQ(panel->y(), 70);
    // The panel is centred: a pane 1100 wide and a panel 600 wide leave 250 on the left.
    EXPECT_EQ(panel->x(), (v.width() - 600) / 2);
    EXPECT_EQ(panel->parentWidget(), &v);
    EXPECT_TRUE(panel->graphicsEffect());
    EXPECT_EQ(v.searchField()->placeholderText().toStdString(), text("editor.search_placeholder"));
    EXPECT_EQ(v.escapeButton()->text(), "Esc");
    if (QApplication::focusWindow()) {
        EXPECT_TRUE(v.searchField()->hasFocus());
    }
    auto* list = v.resultList();
    ASSERT_EQ(list->model()->rowCount(), 30);
    // The list stops growing at this height. The 30 rows don't fit in it, which is what makes the
    // scrolling below possible.
    EXPECT_EQ(list->height(), 310);
    auto* scroll = list->verticalScrollBar();
    EXPECT_EQ(scroll->value(), 0);
    // Moving the highlight below the visible rows scrolls just far enough.
    WorkspaceKeyEvent down;
    down.keyCode = 125;
    // Each call moves the highlight by one row, from 0 to 10.
    for (int i = 0; i < 10; ++i) model->handleKey(down);
    EXPECT_EQ(model->searchSelection.get(), 10);
    const QRect highlighted = list->visualRect(list->model()->index(10, 0));
    EXPECT_GT(scroll->value(), 0);
    EXPECT_LE(highlighted.bottom(), list->viewport()->height());
    // Together with the line above, this puts the highlighted row's lower edge within one row
    // height of the bottom of the view. A list that scrolled the row to the middle or the top
    // would fail here.
    EXPECT_GE(highlighted.bottom(), list->viewport()->height() - highlighted.height());

    // A click opens the clicked row, not the highlighted one.
    const QModelIndex clicked = list->model()->index(9, 0);
    // The path is read before the click, because the click closes the overlay and the index may
    // not outlive a change of the results.
    const std::string clickedPath = clicked.data(Qt::UserRole + 1).toString().toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(clicked).center());
    settle();
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->path, clickedPath);
    EXPECT_FALSE(shown(panel));

    // The field follows the query set from outside, and leaves the caret alone for an equal one.
    model->showSearch();
    settle();
    model->setQuery("file2");
    settle();
    EXPECT_EQ(v.searchField()->text(), "file2");
    // The caret goes in the middle because QLineEdit's setText moves it to the end. If the equal
    // query were written into the field again, the caret would stand at 5 instead of 2.
    v.searchField()->setCursorPosition(2);
    model->setQuery("file2");
    settle();
    EXPECT_EQ(v.searchField()->cursorPosition(), 2);
    model->setQuery("");
    v.searchField()->clear();
    settle();
    // Typing reaches the query; nothing found shows the one line.
    QTest::keyClicks(v.searchField(), "zzz");
    settle();
    EXPECT_EQ(model->query(), "zzz");
    EXPECT_TRUE(shown(v.noFiles()));
    EXPECT_FALSE(shown(list));
    EXPECT_EQ(v.noFiles()->text().toStdString(), text("editor.no_files"));
    // A key with Super or Ctrl held types nothing; the field's own edit keys still work.
    for (const auto held : {Qt::KeyboardModifiers(Qt::MetaModifier), Qt::KeyboardModifiers(Qt::MetaModifier | Qt::ShiftModifier),
                            Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier),
                            Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)}) {
        QTest::keyClick(v.searchField(), Qt::Key_P, held);
        EXPECT_EQ(v.searchField()->text(), "zzz") << int(held);
    }
    settle();
    EXPECT_EQ(model->query(), "zzz");
    // Select all is one of the field's own Ctrl keys and must get through, although Ctrl with
    // other keys types nothing.
    QTest::keyClick(v.searchField(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(v.searchField()->selectedText(), "zzz");
    v.searchField()->deselect();
    v.searchField()->end(false);
    // "Esc" hides it and gives the focus back, keeping the query.
    const auto token = model->focusToken.get();
    v.escapeButton()->click();
    EXPECT_FALSE(model->searchPresented.get());
    EXPECT_FALSE(shown(panel));
    EXPECT_NE(model->focusToken.get(), token);
    EXPECT_EQ(model->query(), "zzz");
}

TEST_F(EditorPaneTest, TheTwoQuestionsEndWithEscapeAndReturn) {
    put("a.txt", "alpha");
    auto& v = pane();
    openProject(project(), std::string("a.txt"));
    type({{5, 5, " beta"}});
    settle();
    model->requestClose(shown());
    settle();
    // A QPointer, because the sheet may be deleted once it is answered and a plain pointer would
    // then dangle.
    QPointer<QDialog> sheet = v.unsavedSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->width(), 480);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    QTest::keyClick(sheet, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(model->pendingClose());
    EXPECT_FALSE(v.unsavedSheet());
    EXPECT_EQ(model->current()->documents.size(), 1u);

    // Asks a second time for the same document, which also shows that the cancelled request left
    // nothing behind that would stop a new sheet.
    model->requestClose(shown());
    settle();
    sheet = v.unsavedSheet();
    ASSERT_TRUE(sheet);
    // Return takes the sheet's saving answer: the file is written and the document closed in one
    // go, hence both checks below.
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    QApplication::processEvents();
    EXPECT_EQ(disk("a.txt"), "alpha beta");
    EXPECT_TRUE(model->current()->documents.empty());
    EXPECT_FALSE(model->pendingClose());
    EXPECT_FALSE(v.unsavedSheet());

    // Discard closes without saving.
    openFile("a.txt");
    type({{0, 0, "x"}});
    settle();
    model->requestClose(shown());
    settle();
    ASSERT_TRUE(v.unsavedSheet());
    v.unsavedSheet()->findChild<QPushButton*>("discard")->click();
    settle();
    EXPECT_TRUE(model->current()->documents.empty());
    // The disk still holds what the save above wrote, without the "x" typed since.
    EXPECT_EQ(disk("a.txt"), "alpha beta");
    EXPECT_FALSE(v.unsavedSheet());

    // The discard confirmation ends with Escape as well.
    model->discardingExternal.set(true);
    ASSERT_TRUE(v.discardConfirmation());
    QTest::keyClick(v.discardConfirmation(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(model->discardingExternal.get());
}

// Project and file names come from outside: the title, the status path, the
// tabs and their tooltips show them as written, marks and all.
TEST_F(EditorPaneTest, HostileNamesAreShownAsWritten) {
    using VelmarixTesting::hostileName;
    using VelmarixTesting::hostileShown;
    // If a label took this for rich text, the tags would vanish and the entity would turn into a
    // plain ampersand. The folder part "<b>dir/" is 7 characters long, so mid(7) further down
    // gives the bare file name.
    const std::string file = "<b>dir/<i>&amp;in.txt";
    const QString fileShown = QString::fromStdString(file);
    project();
    const VelmarCore::VelmarProject p(hostileName, "P", "112233", root().string(), "claude");
    put(file, "text");
    auto& v = pane({1400, 700});
    openProject(p);
    openFile(file);
    QApplication::processEvents();
    EXPECT_EQ(v.titleText(), hostileShown());
    EXPECT_TRUE(v.statusPathText().endsWith(fileShown)) << v.statusPathText().toStdString();
    // Counted so that the loop can't pass by finding nothing. The tab's label holds only the file
    // name, which doesn't end with the whole path, so it adds nothing to the paths.
    int titles = 0, paths = 0;
    for (auto* label : v.findChildren<QLabel*>()) {
        if (label->text() == hostileShown()) {
            ++titles;
            VelmarixTesting::expectPlainLabel(label, hostileShown(), "title");
            VelmarixTesting::expectPlainTip(label->toolTip(), hostileShown(), "title tooltip");
        }
        if (label->text().endsWith(fileShown)) {
            ++paths;
            VelmarixTesting::expectPlainLabel(label, fileShown, "status path");
        }
    }
    EXPECT_EQ(titles, 1);
    EXPECT_EQ(paths, 1);
    ASSERT_EQ(v.tabWidgets().size(), 1u);
    auto* tab = v.tabWidgets()[0];
    VelmarixTesting::expectPlainTip(tab->toolTip(), fileShown, "tab tooltip");
    QLabel* name = nullptr;
    for (auto* label : tab->findChildren<QLabel*>())
        if (label->text() == fileShown.mid(7)) name = label;
    VelmarixTesting::expectPlainLabel(name, fileShown.mid(7), "tab name");
}

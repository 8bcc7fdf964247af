// The editor pane in a main window with the real page, the real model on a
// real project folder and the main window's own key routing: keys typed
// into the page reach the editor's commands as they do in the program.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "VelmarCore/VelmarProject.h"
#include "VelmarEditor/EditorRecovery.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarWebView/QtWebView.h"
#include "Velmarix/Assistant/views/AssistantStyledTextView.h"
#include "Velmarix/Editor/ProjectEditorModel.h"
#include "Velmarix/Editor/views/EditorBridge.h"
#include "Velmarix/Editor/views/EditorSearchField.h"
#include "Velmarix/Editor/views/ProjectEditorView.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"

namespace {

namespace fs = std::filesystem;
using VelmarCore::JSON;
using namespace Velmarix;

constexpr int patience = 60000;  // ms; each wait ends well within a second or two

struct MainWindow {
    VelmarTesting::TemporaryHome home;
    VelmarQtPlatform::QtExecutor main;
    std::shared_ptr<HotkeyStore> hotkeys =
        std::make_shared<HotkeyStore>(VelmarPlatform::UserDefaults(home.configHome() / "defaults.json"));
    QtWorkspaceFocus focus;
    std::shared_ptr<EditorBridge> bridge = [this] {
        EditorBridge::Dependencies dependencies;
        dependencies.main = &main;
        dependencies.folder = fs::path(VELMAR_CODE_EDITOR_DIR);
        return std::make_shared<EditorBridge>(std::move(dependencies));
    }();
    std::shared_ptr<ProjectEditorModel> model = [this] {
        ProjectEditorModel::Dependencies dependencies;
        dependencies.recovery = std::make_shared<VelmarEditor::EditorRecovery>(home.root() / "recovery");
        dependencies.main = &main;
        dependencies.bridge = bridge;
        dependencies.hotkeys = hotkeys.get();
        dependencies.focus = &focus;
        return std::make_shared<ProjectEditorModel>(std::move(dependencies));
    }();
    VelmarOnboarding::OnboardingModel setup{
        {}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"), VelmarLocalAI::LocalHardware{},
        std::nullopt, nullptr, main, {"en"},
        std::make_shared<VelmarOnboarding::TextTables>(fs::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources")};
    // Last, so that it goes first: the pane gives the web view back.
    QWidget window;
    ProjectEditorView* pane = nullptr;

    MainWindow() {
        fs::create_directories(root());
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new ProjectEditorView(*model, setup, bridge.get(), &window);
        layout->addWidget(pane);
        // The window's routing as the coordinator sets it while the editor
        // tab is shown: the content keys go to the editor model.
        auto* routing = new WorkspaceShortcutWindow(&window, focus.add(&window, true));
        routing->router.hotkeys = hotkeys;
        routing->router.contentKey = [editor = model.get()](const WorkspaceKeyEvent& event) {
            return editor->handleKey(event);
        };
        window.resize(1200, 800);
        window.show();
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
    }

    fs::path root() const { return home.root() / "project"; }
    VelmarCore::VelmarProject project() const {
        return VelmarCore::VelmarProject("project", "P", "112233", root().string(), "claude");
    }
    void put(const std::string& path, std::string_view text) {
        fs::create_directories((root() / path).parent_path());
        VelmarTesting::writeText(root() / path, text, 0644);
    }
    std::string disk(const std::string& path) const { return VelmarTesting::readText(root() / path); }
    std::shared_ptr<EditorDocument> shown() const { return model->current() ? model->current()->document() : nullptr; }
    std::shared_ptr<EditorDocument> document(const std::string& path) const {
        if (model->current())
            for (const auto& d : model->current()->documents)
                if (d->path == path) return d;
        return nullptr;
    }
    bool until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, patience); }

    // The project in the pane, its files listed in the tree.
    bool openProject(std::size_t files) {
        model->open(project(), std::nullopt, false);
        return until([&] { return bridge->ready() && pane->tree()->model()->rowCount() >= static_cast<int>(files); });
    }
    // A click on the file's row in the tree; true once the page shows it.
    bool clickInTree(const std::string& path) {
        QListView* tree = pane->tree();
        for (int row = 0; row < tree->model()->rowCount(); ++row) {
            const QModelIndex index = tree->model()->index(row, 0);
            if (index.data(Qt::ToolTipRole).toString().toStdString() != path) continue;
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
            return until([&] { return shown() && shown()->path == path; }) && sync();
        }
        return false;
    }
    bool sync() {
        std::optional<bool> result;
        bridge->synchronize([&](bool value) { result = value; });
        (void)until([&] { return result.has_value(); });
        return result.value_or(false);
    }
    VelmarWebView::QtWebView& web() { return static_cast<VelmarWebView::QtWebView&>(*bridge->webView()); }
    JSON evaluate(const std::string& script) {
        std::optional<JSON> result;
        web().evaluate(script, [&](const JSON& value) { result = value; });
        (void)until([&] { return result.has_value(); });
        return result.value_or(JSON("no answer"));
    }
    // The lines the page's edit form draws (every line of a short text).
    std::string pageText() {
        const JSON text = evaluate(
            "Array.from(document.querySelectorAll('#stage > .cm-editor .cm-line'), (l) => l.textContent).join('\\n')");
        return text.is_string() ? text.get<std::string>() : std::string("not text");
    }
    bool shows(const std::string& text) { return until([&] { return pageText() == text; }); }
    bool searchPanelOpen() { return evaluate("!!document.querySelector('#stage > .cm-editor .cm-search')") == true; }
    QWidget* keys() {
        QWidget* view = bridge->view();
        return view->focusProxy() ? view->focusProxy() : view;
    }
    // Keys go to whatever holds the keyboard in the window, as typed.
    QWidget* focused() { return QApplication::focusWidget() ? QApplication::focusWidget() : keys(); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(focused(), key, modifiers); }
    void type(const QString& text) { QTest::keyClicks(focused(), text); }
    bool pageHasKeyboard() { return until([&] { return QApplication::focusWidget() == keys(); }); }
};

}  // namespace

TEST(EditorPaneWeb, AFileFromTheTreeTypedIntoAndSavedWithSuperSKeepsItsBytes) {
    MainWindow editor;
    editor.put("notes/crlf.txt", "\xEF\xBB\xBFone\r\ntwo\r\n");
    editor.put("plain.txt", "plain\n");
    ASSERT_TRUE(editor.openProject(2));
    // Into the tree with its key, then the tree's own keys: Right unfolds
    // the folder, Down moves to its file, Return opens it.
    editor.press(Qt::Key_E, Qt::MetaModifier | Qt::ShiftModifier);
    ASSERT_TRUE(editor.until([&] { return QApplication::focusWidget() == editor.pane->tree(); }));
    ASSERT_EQ(editor.pane->treeSelection(), std::optional<std::string>("notes"));
    editor.press(Qt::Key_Right);
    ASSERT_TRUE(editor.until([&] { return editor.model->current()->expanded.contains("notes"); }));
    editor.press(Qt::Key_Down);
    ASSERT_EQ(editor.pane->treeSelection(), std::optional<std::string>("notes/crlf.txt"));
    editor.press(Qt::Key_Return);
    ASSERT_TRUE(editor.until([&] { return editor.shown() && editor.shown()->path == "notes/crlf.txt"; }));
    ASSERT_TRUE(editor.sync());
    EXPECT_EQ(editor.pane->lineEnding()->text(), "CRLF");
    ASSERT_TRUE(editor.pageHasKeyboard());
    editor.type("Hi ");
    editor.press(Qt::Key_End);
    editor.press(Qt::Key_Return);
    editor.type("x");
    ASSERT_TRUE(editor.until([&] { return editor.shown()->text == "Hi one\nx\ntwo\n"; }));
    ASSERT_TRUE(editor.shown()->dirty);
    editor.press(Qt::Key_S, Qt::MetaModifier);
    ASSERT_TRUE(editor.until([&] { return !editor.shown()->dirty && !editor.model->saving.get(); }));
    EXPECT_EQ(editor.disk("notes/crlf.txt"), "\xEF\xBB\xBFHi one\r\nx\r\ntwo\r\n");
    EXPECT_FALSE(editor.model->errorKey.get());
    // The key went to the editor, not into the text.
    EXPECT_EQ(editor.pageText(), "Hi one\nx\ntwo\n");
}

TEST(EditorPaneWeb, KeysTypedInThePageReachTheEditorsCommands) {
    MainWindow editor;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) editor.put(name, std::string("text of ") + name);
    ASSERT_TRUE(editor.openProject(3));
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) ASSERT_TRUE(editor.clickInTree(name));
    ASSERT_TRUE(editor.pageHasKeyboard());

    // Ctrl+Tab and Ctrl+Shift+Tab cycle the tabs, round the ends.
    struct Cycle {
        Qt::KeyboardModifiers modifiers;
        const char* shows;
    };
    for (const Cycle& step : {Cycle{Qt::ControlModifier, "a.txt"}, Cycle{Qt::ControlModifier, "b.txt"},
                              Cycle{Qt::ControlModifier | Qt::ShiftModifier, "a.txt"},
                              Cycle{Qt::ControlModifier | Qt::ShiftModifier, "c.txt"}}) {
        editor.press(Qt::Key_Tab, step.modifiers);
        ASSERT_TRUE(editor.until([&] { return editor.shown()->path == step.shows; })) << step.shows;
        ASSERT_TRUE(editor.shows(std::string("text of ") + step.shows)) << step.shows;
        ASSERT_TRUE(editor.pageHasKeyboard());
    }
    EXPECT_EQ(editor.shown()->text, "text of c.txt");

    // Super+P opens the file search over the pane with the keyboard in its
    // field; Escape closes it and gives the keyboard back to the page.
    editor.press(Qt::Key_P, Qt::MetaModifier);
    ASSERT_TRUE(editor.until([&] { return editor.pane->fileSearch()->isVisible(); }));
    EXPECT_TRUE(editor.model->searchPresented.get());
    ASSERT_TRUE(editor.until([&] { return QApplication::focusWidget() == editor.pane->searchField(); }));
    editor.type("b.t");
    ASSERT_TRUE(editor.until([&] { return editor.model->results.get().size() == 1; }));
    editor.press(Qt::Key_Escape);
    ASSERT_TRUE(editor.until([&] { return !editor.pane->fileSearch()->isVisible(); }));
    ASSERT_TRUE(editor.pageHasKeyboard());
    editor.type("!");
    ASSERT_TRUE(editor.until([&] { return editor.shown()->text == "!text of c.txt"; }));

    // Super+F (the editor's command) and Ctrl+F (the page's own key) open
    // the page's search panel; Escape in the panel closes it.
    for (const auto modifier : {Qt::MetaModifier, Qt::ControlModifier}) {
        SCOPED_TRACE(modifier == Qt::MetaModifier ? "Super+F" : "Ctrl+F");
        ASSERT_FALSE(editor.searchPanelOpen());
        editor.press(Qt::Key_F, modifier);
        ASSERT_TRUE(editor.until([&] { return editor.searchPanelOpen(); }));
        EXPECT_TRUE(editor.until([&] { return QApplication::focusWidget() == editor.keys(); }));
        EXPECT_EQ(editor.evaluate("document.activeElement && document.activeElement.matches('.cm-search input')"), true);
        // The panel's controls in the interface's face, not the browser's serif one.
        EXPECT_EQ(editor.evaluate("[...document.querySelectorAll('.cm-search input, .cm-search button, .cm-search label')]"
                                  ".map((e) => getComputedStyle(e).fontFamily).filter((f) => f !== 'sans-serif').length"),
                  0);
        editor.press(Qt::Key_Escape);
        ASSERT_TRUE(editor.until([&] { return !editor.searchPanelOpen(); }));
    }
    ASSERT_TRUE(editor.sync());
    EXPECT_EQ(editor.shown()->text, "!text of c.txt") << "no command key went into the text";
}

TEST(EditorPaneWeb, CtrlCAndCtrlVCopyAndPasteThroughTheClipboard) {
    MainWindow editor;
    editor.put("a.txt", "copy me");
    ASSERT_TRUE(editor.openProject(1));
    ASSERT_TRUE(editor.clickInTree("a.txt"));
    ASSERT_TRUE(editor.pageHasKeyboard());
    QApplication::clipboard()->setText(QStringLiteral("stale"));
    editor.press(Qt::Key_A, Qt::ControlModifier);
    editor.press(Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(editor.until([] { return QApplication::clipboard()->text() == QStringLiteral("copy me"); }))
        << QApplication::clipboard()->text().toStdString();
    QApplication::clipboard()->setText(QStringLiteral(" and \u00e9 pasted"));
    editor.press(Qt::Key_End);
    editor.press(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(editor.until([&] { return editor.shown()->text == "copy me and \u00e9 pasted"; })) << editor.shown()->text;
    EXPECT_TRUE(editor.shown()->dirty);
}

TEST(EditorPaneWeb, ADirtyFileChangedOnDiskTakesTheDiskTextOnlyAfterTheConfirmation) {
    MainWindow editor;
    editor.put("a.txt", "mine\n");
    ASSERT_TRUE(editor.openProject(1));
    ASSERT_TRUE(editor.clickInTree("a.txt"));
    ASSERT_TRUE(editor.pageHasKeyboard());
    editor.type("edited ");
    ASSERT_TRUE(editor.until([&] { return editor.shown()->text == "edited mine\n"; }));
    editor.put("a.txt", "theirs, written by an agent\n");
    ASSERT_TRUE(editor.until([&] { return editor.pane->conflictBar()->isVisible(); })) << "the poll raises the conflict";
    EXPECT_EQ(editor.shown()->external->text, "theirs, written by an agent\n");
    EXPECT_EQ(editor.shown()->text, "edited mine\n");

    // Super+Shift+D compares: both versions side by side, and keys typed
    // into the comparison change nothing; the same key goes back to editing.
    editor.press(Qt::Key_D, Qt::MetaModifier | Qt::ShiftModifier);
    ASSERT_TRUE(editor.until([&] { return editor.pane->compareHeader()->isVisible(); }));
    ASSERT_TRUE(editor.until([&] {
        return editor.evaluate("document.querySelectorAll('.cm-mergeView .cm-editor').length") == 2;
    })) << editor.evaluate("document.getElementById('stage').innerHTML.slice(0, 400)");
    EXPECT_EQ(editor.evaluate("[...document.querySelectorAll('.cm-mergeView .cm-content')].map((c) => c.textContent)"),
              JSON::array({"edited mine", "theirs, written by an agent"}));
    // What the page draws is the comparison, not the edit form under it.
    EXPECT_EQ(editor.evaluate("getComputedStyle(document.querySelector('#stage > .cm-editor')).display"), "none");
    for (const char* side : {"innerWidth / 4", "innerWidth * 3 / 4"})
        EXPECT_EQ(editor.evaluate(std::string("!!document.elementFromPoint(") + side +
                                  ", innerHeight / 2).closest('.cm-mergeView')"),
                  true)
            << side;
    editor.type("zz");
    ASSERT_TRUE(editor.sync());
    EXPECT_EQ(editor.shown()->text, "edited mine\n");
    editor.press(Qt::Key_D, Qt::MetaModifier | Qt::ShiftModifier);
    ASSERT_TRUE(editor.until([&] { return !editor.pane->compareHeader()->isVisible(); }));
    ASSERT_TRUE(editor.shows("edited mine\n"));
    EXPECT_EQ(editor.evaluate("document.querySelectorAll('.cm-mergeView').length"), 0);
    EXPECT_EQ(editor.evaluate("getComputedStyle(document.querySelector('#stage > .cm-editor')).display"), "flex");

    // The first confirmation is cancelled, the second one taken: the
    // menu's item and the key through the window's routing.
    struct Ask {
        const char* how;
        bool confirm;
    };
    for (const Ask& ask : {Ask{"menu", false}, Ask{"Super+Shift+U", true}}) {
        SCOPED_TRACE(ask.how);
        if (ask.confirm) {
            ASSERT_TRUE(editor.pageHasKeyboard());
            editor.press(Qt::Key_U, Qt::MetaModifier | Qt::ShiftModifier);
        } else {
            editor.pane->useDiskAction()->trigger();
        }
        ASSERT_TRUE(editor.until([&] { return editor.pane->discardConfirmation() != nullptr; }));
        QMessageBox* box = editor.pane->discardConfirmation();
        ASSERT_TRUE(editor.until([&] { return box->isVisible(); }));
        EXPECT_EQ(editor.shown()->text, "edited mine\n") << "nothing changes before the answer";
        QAbstractButton* answer = nullptr;
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == (ask.confirm ? QMessageBox::DestructiveRole : QMessageBox::RejectRole))
                answer = button;
        ASSERT_NE(answer, nullptr);
        answer->click();
        ASSERT_TRUE(editor.until([&] { return editor.pane->discardConfirmation() == nullptr; }));
        EXPECT_FALSE(editor.model->discardingExternal.get());
    }
    ASSERT_TRUE(editor.until([&] { return !editor.shown()->external; }));
    EXPECT_EQ(editor.shown()->text, "theirs, written by an agent\n");
    EXPECT_FALSE(editor.shown()->dirty);
    EXPECT_FALSE(editor.pane->conflictBar()->isVisible());
    EXPECT_TRUE(editor.shows("theirs, written by an agent\n"));
    EXPECT_EQ(editor.disk("a.txt"), "theirs, written by an agent\n");
}

TEST(EditorPaneWeb, AFileAboveTheLargeModeThresholdShowsLargeModeOnTheStatusBar) {
    MainWindow editor;
    std::string large;
    while (large.size() < 2'097'152) large += "let value = 1; // \u00e9\n";
    large.resize(2'097'153, 'x');
    editor.put("large.js", large);
    editor.put("small.js", "let value = 1;\n");
    ASSERT_TRUE(editor.openProject(2));
    for (const auto& [path, isLarge] :
         {std::pair{"large.js", true}, std::pair{"small.js", false}, std::pair{"large.js", true}}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(editor.clickInTree(path));
        EXPECT_EQ(editor.pane->largeMode()->isVisible(), isLarge);
        if (isLarge) {
            EXPECT_EQ(editor.pane->largeMode()->text().toStdString(), editor.setup.text("editor.large_mode"));
        }
        // The page's large mode draws no active line.
        EXPECT_EQ(editor.evaluate("!!document.querySelector('#stage > .cm-editor .cm-activeLine')"), !isLarge);
    }
    EXPECT_FALSE(editor.model->errorKey.get());
}

TEST(EditorPaneWeb, ADocumentRefreshedTwiceWhileAnotherTabWasShownOpensWithoutAConflict) {
    MainWindow editor;
    editor.put("a.txt", "version 1\n");
    editor.put("b.txt", "other file\n");
    ASSERT_TRUE(editor.openProject(2));
    ASSERT_TRUE(editor.clickInTree("a.txt"));
    // Edited and saved in the page, so the page holds edits of its own
    // from before its last barrier.
    ASSERT_TRUE(editor.pageHasKeyboard());
    editor.type("typed ");
    ASSERT_TRUE(editor.until([&] { return editor.shown()->text == "typed version 1\n"; }));
    editor.press(Qt::Key_S, Qt::MetaModifier);
    ASSERT_TRUE(editor.until([&] { return editor.disk("a.txt") == "typed version 1\n" && !editor.shown()->dirty; }));
    ASSERT_TRUE(editor.clickInTree("b.txt"));

    // An agent rewrites the hidden file twice; each poll takes it silently.
    for (const char* text : {"agent v2\n", "agent version three\n"}) {
        editor.put("a.txt", text);
        ASSERT_TRUE(editor.until([&] { return editor.document("a.txt")->text == text; })) << text;
    }
    ASSERT_TRUE(editor.clickInTree("a.txt"));
    ASSERT_TRUE(editor.sync());
    QTest::qWait(200);  // a false rebase would have come by now
    ASSERT_TRUE(editor.sync());
    EXPECT_FALSE(editor.shown()->external.has_value());
    EXPECT_FALSE(editor.shown()->dirty);
    EXPECT_EQ(editor.shown()->text, "agent version three\n");
    EXPECT_EQ(editor.pageText(), "agent version three\n");
    EXPECT_FALSE(editor.pane->conflictBar()->isVisible());
}

// Qt asks the assistant text's accessibility factory about every object, a
// web page's own too, which carry no type information to cast by: the page
// takes the focus and a click beside a reply, the edit typed there stays,
// and the reply still answers as text.
TEST(EditorPaneWeb, ThePageTakesTheFocusAndAClickBesideAnAssistantsReply) {
    MainWindow editor;
    auto* reply = new AssistantStyledTextView(AssistantStyledText("The reply, in words."), QFont(), {}, &editor.window);
    editor.window.layout()->addWidget(reply);
    editor.put("a.txt", "text\n");
    ASSERT_TRUE(editor.openProject(1));
    ASSERT_TRUE(editor.clickInTree("a.txt"));
    ASSERT_TRUE(editor.pageHasKeyboard());
    editor.type("x");
    ASSERT_TRUE(editor.until([&] { return editor.shown()->text == "xtext\n"; }));
    // Away to the reply and back into the page by a click.
    reply->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(editor.until([&] { return QApplication::focusWidget() == reply; }));
    QWidget* page = editor.keys();
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(page->width() / 2, page->height() / 2));
    ASSERT_TRUE(editor.pageHasKeyboard());
    for (QWidget* widget : {page, editor.bridge->view()}) EXPECT_NE(QAccessible::queryAccessibleInterface(widget), nullptr);
    editor.type("y");
    ASSERT_TRUE(editor.until([&] { return editor.shown()->text.find('y') != std::string::npos; }));
    EXPECT_TRUE(editor.shown()->dirty);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(reply);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("The reply, in words."));
    ASSERT_NE(accessible->textInterface(), nullptr);
    EXPECT_EQ(accessible->textInterface()->text(4, 9), QStringLiteral("reply"));
}

// The editor model over a real project folder with the real page: what the
// user types reaches the file, also while an agent rewrites it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <QWebEnginePage>
#include <QWidget>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "VelmarCore/VelmarProject.h"
#include "VelmarEditor/EditorRecovery.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarWebView/QtWebView.h"
#include "Velmarix/Editor/ProjectEditorModel.h"
#include "Velmarix/Editor/views/EditorBridge.h"

namespace {

namespace fs = std::filesystem;
using VelmarCore::JSON;
using Velmarix::EditorBridge;

// An upper bound for each wait, not a delay: qWaitFor returns as soon as its condition holds, so
// only a failing wait takes the full time.
constexpr int patience = 60000;  // ms

// Stands in for the editor's view: it hosts the page in a window and carries the model's state to
// it through update(). Members initialise in declaration order, and the initialisers of bridge and
// model read main, home and bridge, so those must stay above their users.
struct Editor {
    VelmarTesting::TemporaryHome home;
    VelmarQtPlatform::QtExecutor main;
    std::shared_ptr<EditorBridge> bridge = [this] {
        EditorBridge::Dependencies dependencies;
        dependencies.main = &main;
        dependencies.folder = fs::path(VELMAR_CODE_EDITOR_DIR);
        return std::make_shared<EditorBridge>(std::move(dependencies));
    }();
    std::shared_ptr<Velmarix::ProjectEditorModel> model = [this] {
        Velmarix::ProjectEditorModel::Dependencies dependencies;
        dependencies.recovery = std::make_shared<VelmarEditor::EditorRecovery>(home.root() / "recovery");
        dependencies.main = &main;
        dependencies.bridge = bridge;
        return std::make_shared<Velmarix::ProjectEditorModel>(std::move(dependencies));
    }();
    QWidget window;
    // The focus token of the last render. It is empty until the first update(), which therefore
    // counts as a focus change.
    std::optional<VelmarCore::UUID> focus;

    Editor() {
        fs::create_directories(root());
        window.resize(900, 700);
        bridge->view()->setParent(&window);
        bridge->view()->setGeometry(0, 0, 900, 700);
        window.show();
    }
    // Members are destroyed in reverse order, so window goes before bridge. A QWidget deletes its
    // children, so the view is detached first or the window would delete it while the bridge still
    // exists.
    ~Editor() { bridge->view()->setParent(nullptr); }

    fs::path root() const { return home.root() / "project"; }
    VelmarCore::VelmarProject project() const {
        return VelmarCore::VelmarProject("project", "P", "112233", root().string(), "claude");
    }
    void put(const std::string& path, std::string_view text) { VelmarTesting::writeText(root() / path, text, 0644); }
    std::string disk(const std::string& path) const { return VelmarTesting::readText(root() / path); }
    std::shared_ptr<Velmarix::EditorDocument> shown() const {
        return model->current() ? model->current()->document() : nullptr;
    }

    // What the editor's view does on every update of the model.
    void update() {
        const auto configuration = model->renderConfiguration("en");
        const auto token = model->focusToken.get();
        const bool focusChanged = !focus || !(*focus == token);
        focus = token;
        // Without a configuration the page is given JSON null. The language joins the key because
        // the configuration was built for it as well.
        bridge->render(configuration ? *configuration : JSON(nullptr), model->renderKey() + "en", focusChanged);
    }
    // Updates the model's view before each check, since no real view does so here. qWaitFor
    // handles events between checks, which lets the page's messages and callbacks arrive.
    bool until(const std::function<bool()>& condition) {
        return QTest::qWaitFor([&] { update(); return condition(); }, patience);
    }
    // The barrier comes last, once the document is shown, so that keys typed afterwards meet a
    // page that already has its text. A timed-out wait skips it and returns false.
    bool open(const std::string& path) {
        model->open(project(), path, false);
        model->setActive(true);
        return until([&] { return bridge->ready() && shown() && shown()->path == path; }) && sync();
    }
    bool sync() {
        std::optional<bool> result;
        bridge->synchronize([&](bool value) { result = value; });
        (void)until([&] { return result.has_value(); });
        // No answer in time counts as false, just like a barrier that reports failure.
        return result.value_or(false);
    }
    // Qt WebEngine takes its input in an inner widget, the view's focus proxy. Key events sent to
    // the outer view would not reach the page.
    QWidget* keys() {
        QWidget* view = bridge->view();
        return view->focusProxy() ? view->focusProxy() : view;
    }
    // Returning means only that the key events were sent. The page handles them in another
    // process, so a test that needs the text in the model must wait for it.
    void type(const QString& text) {
        keys()->setFocus();
        QTest::keyClicks(keys(), text);
    }
    VelmarWebView::QtWebView& web() { return static_cast<VelmarWebView::QtWebView&>(*bridge->webView()); }
};

}  // namespace

TEST(EditorModelWeb, TypingAndSavingWritesExactlyTheBytes) {
    Editor editor;
    editor.put("crlf.txt", "\xEF\xBB\xBFone\r\ntwo\r\n");
    ASSERT_TRUE(editor.open("crlf.txt"));
    editor.type("Hi ");
    ASSERT_TRUE(editor.until([&] { return editor.shown()->text == "Hi one\ntwo\n"; }));
    bool saved = false;
    editor.model->save([&] { saved = true; });
    ASSERT_TRUE(editor.until([&] { return saved; }));
    // The model's text had neither the byte order mark nor the carriage returns, yet both are back
    // on disk: 13 bytes before, 16 after the three typed ones.
    EXPECT_EQ(editor.disk("crlf.txt"), "\xEF\xBB\xBFHi one\r\ntwo\r\n");
}

TEST(EditorModelWeb, NoKeystrokeIsLostWhileAnAgentRewritesTheFile) {
    Editor editor;
    editor.put("a.txt", "agent v1\n");
    editor.put("v2.txt", "agent v2 rewrote this\n");
    ASSERT_TRUE(editor.open("a.txt"));
    // A real child process rewrites the clean, open file; the user types
    // before the next poll sees it.
    QProcess agent;
    agent.start("/usr/bin/cp", {QString::fromStdString((editor.root() / "v2.txt").string()),
                                QString::fromStdString((editor.root() / "a.txt").string())});
    // This blocks without running the Qt event loop, so no posted work is handled between the
    // rewrite and the typing.
    ASSERT_TRUE(agent.waitForFinished(patience));
    // waitForFinished also succeeds when cp fails, and then there would be no rewrite to conflict
    // with.
    ASSERT_EQ(agent.exitCode(), 0);
    editor.type("typed ");
    ASSERT_TRUE(editor.until([&] { return editor.shown()->external.has_value(); }))
        << "the poll raises the conflict";
    const auto document = editor.shown();
    EXPECT_EQ(document->text, "typed agent v1\n") << "your version holds every typed character";
    EXPECT_EQ(document->external->text, "agent v2 rewrote this\n");

    // Keep mine, then save.
    editor.model->resolve(false);
    bool saved = false;
    editor.model->save([&] { saved = true; });
    ASSERT_TRUE(editor.until([&] { return saved; }));
    // The agent's version was on disk until this save replaced it.
    EXPECT_EQ(editor.disk("a.txt"), "typed agent v1\n");
}

TEST(EditorModelWeb, SaveOnAFrozenPageFailsAndWritesNothing) {
    Editor editor;
    editor.put("a.txt", "original\n");
    ASSERT_TRUE(editor.open("a.txt"));
    editor.type("x");
    ASSERT_TRUE(editor.until([&] { return editor.shown()->dirty; }));
    // The endless loop starts from a timer so that the script itself can finish first. The wait
    // below gives the timer time to fire.
    editor.web().evaluate("setTimeout(() => { for (;;) {} }, 0); 1");
    QTest::qWait(100);
    bool saved = false;
    editor.model->save([&] { saved = true; });
    // Accepting either outcome ends the wait at once if the save wrongly succeeds; the error is
    // then empty and the check below fails.
    ASSERT_TRUE(editor.until([&] { return saved || editor.model->errorKey.get().has_value(); }));
    // A frozen page is late, not ended, unless the engine gave its renderer up.
    const auto error = editor.model->errorKey.get().value_or("");
    EXPECT_TRUE(error == "editor.save_late" || error == "editor.web_failed") << error;
    // Leaves time for a late write to show up on disk.
    QTest::qWait(200);
    EXPECT_EQ(editor.disk("a.txt"), "original\n");
    const qint64 pid = editor.web().page()->renderProcessPid();
    // A looping renderer would not end by itself. The check matters because kill with pid 0
    // signals the test's own process group.
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST(EditorModelWeb, ASaveRightAfterTypingWritesEveryKey) {
    Editor editor;
    editor.put("a.txt", "base\n");
    ASSERT_TRUE(editor.open("a.txt"));
    std::size_t typed = 0;
    // Typing is followed by no wait for the model's text, so the save itself has to bring in keys
    // still on their way through the page.
    auto save = [&] {
        bool saved = false;
        editor.model->save([&] { saved = true; });
        return editor.until([&] { return saved; });
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Slow keys, each alone in the page's batching interval, then a save.
        editor.keys()->setFocus();
        QTest::keyClicks(editor.keys(), QStringLiteral("s "), Qt::NoModifier, 120);
        typed += 2;
        ASSERT_TRUE(save());
        // "base\n" is 5 bytes and each typed key is one ASCII byte, so the sizes run 7, 17, 19,
        // 29, 31, 41 over the three rounds.
        EXPECT_EQ(editor.disk("a.txt").size(), 5 + typed);
        // A burst of keys, and the save at once.
        QTest::keyClicks(editor.keys(), QStringLiteral("ABCDEFGHIJ"), Qt::NoModifier, 10);
        typed += 10;
        ASSERT_TRUE(save());
        EXPECT_EQ(editor.disk("a.txt").size(), 5 + typed) << editor.disk("a.txt");
    }
}

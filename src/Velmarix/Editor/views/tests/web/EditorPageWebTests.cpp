// The editor's page over real Qt WebEngine, offscreen: built by the real
// build step, served by the real loader through the bridge. The page's text
// is read back through its own "rebase" answer, so every test sees exactly
// what the page holds.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QTcpServer>
#include <QTest>
#include <QWebEnginePage>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarWebView/QtWebView.h"
#include "Velmarix/Editor/views/EditorBridge.h"

using VelmarCore::JSON;
using Velmarix::EditorBridge;

namespace {

constexpr int patience = 60000;  // ms; the page is ready well within a second

struct Page {
    VelmarQtPlatform::QtExecutor main;
    EditorBridge bridge{[this] {
        EditorBridge::Dependencies dependencies;
        dependencies.main = &main;
        dependencies.folder = std::filesystem::path(VELMAR_CODE_EDITOR_DIR);
        return dependencies;
    }()};
    QWidget window;
    std::vector<JSON> messages;
    int generation = 0;

    Page() {
        bridge.setMessageHandler([this](const JSON& message) { messages.push_back(message); });
        window.resize(900, 700);
        bridge.view()->setParent(&window);
        bridge.view()->setGeometry(0, 0, 900, 700);
        window.show();
    }
    ~Page() { bridge.view()->setParent(nullptr); }

    VelmarWebView::QtWebView& web() { return static_cast<VelmarWebView::QtWebView&>(*bridge.webView()); }

    std::size_t count(const std::string& kind) const {
        std::size_t n = 0;
        for (const auto& m : messages)
            if (m.value("kind", "") == kind) ++n;
        return n;
    }
    bool waitFor(const std::string& kind, std::size_t n = 1) {
        return QTest::qWaitFor([&] { return count(kind) >= n; }, patience);
    }
    bool ready() { return QTest::qWaitFor([&] { return bridge.ready(); }, patience); }

    // Shows `text` as document `id` at a new generation, caret at `cursor`.
    void show(const std::string& id, const std::string& text, const std::string& path, long cursor, bool focus) {
        JSON config = {{"id", id},           {"path", path},      {"text", text},
                       {"generation", std::to_string(++generation)}, {"cursor", cursor},
                       {"scroll", 0},        {"language", "en"},  {"focus", focus}};
        bridge.render(config, id + config["generation"].get<std::string>(), focus);
    }
    // The page's acknowledgement of everything sent before it. A barrier
    // that times out while the page still runs (a 16 MiB render on a busy
    // machine without a GPU takes longer than the bridge's 3 s) is sent
    // again: bounded by the number of barriers, not by the time they take.
    static constexpr int barrierAttempts = 60;
    bool sync() {
        for (int attempt = 0; attempt < barrierAttempts; ++attempt) {
            std::optional<bool> result;
            bridge.synchronize([&](bool value) { result = value; });
            (void)QTest::qWaitFor([&] { return result.has_value(); }, patience);
            if (result == std::optional(true)) return true;
            if (!bridge.ready()) return false;  // the page ended: no answer will come
        }
        return false;
    }
    // The page's own text of the shown document `id`, read through its
    // "rebase" answer: a mark typed after the last barrier makes the page
    // keep its text against a newer version and send it whole. The mark
    // is taken off the answer.
    std::optional<std::string> pageText(const std::string& id) {
        const auto before = count("rebase");
        // The render before it has arrived.
        if (!sync()) return std::nullopt;
        // Only this probe's mark counts: an earlier one's would let the
        // render below overtake the key on its way into the page.
        const auto seen = static_cast<std::ptrdiff_t>(messages.size());
        type(QStringLiteral("\u00a7"));
        if (!QTest::qWaitFor([&] { return std::any_of(messages.begin() + seen, messages.end(), [](const JSON& m) {
                                       return m.value("kind", "") == "changes" &&
                                              m.at("changes").dump().find("\u00a7") != std::string::npos;
                                   }); }, patience))
            return std::nullopt;
        JSON config = {{"id", id}, {"path", "probe.txt"}, {"text", "newer"}, {"generation", std::to_string(++generation)},
                       {"cursor", 0}, {"scroll", 0}, {"language", "en"}, {"focus", false},
                       {"previousText", "\x01never the page's text"}};
        bridge.render(config, id + config["generation"].get<std::string>(), false);
        if (!waitFor("rebase", before + 1)) return std::nullopt;
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (it->value("kind", "") != "rebase") continue;
            std::string text = it->at("text").get<std::string>();
            const std::string mark = "\u00a7";
            // Earlier probes' marks stay in the page; no test text has one.
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, mark.size());
            return text;
        }
        return std::nullopt;
    }
    QWidget* keys() {
        QWidget* view = bridge.view();
        return view->focusProxy() ? view->focusProxy() : view;
    }
    void type(const QString& text) {
        keys()->setFocus();
        QTest::keyClicks(keys(), text);
    }
    // Keys reach the page on their own channel: waits until it reported them.
    bool typed(const QString& text) {
        const auto before = count("changes");
        type(text);
        return waitFor("changes", before + 1) && sync();
    }
    JSON evaluate(const std::string& script) {
        std::optional<JSON> result;
        web().evaluate(script, [&](const JSON& value) { result = value; });
        (void)QTest::qWaitFor([&] { return result.has_value(); }, patience);
        return result.value_or(JSON("no answer"));
    }
};

// The UTF-16 length the page counts offsets in.
long utf16Length(const std::string& text) {
    return static_cast<long>(QString::fromStdString(text).size());
}

// Applies the posted batches in order, as the model does.
std::string applied(std::string text, const std::vector<JSON>& messages) {
    QString out = QString::fromStdString(text);
    for (const auto& m : messages) {
        if (m.value("kind", "") != "changes") continue;
        const auto& changes = m.at("changes");
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            const int from = it->at("from").get<int>();
            const int to = it->at("to").get<int>();
            out.replace(from, to - from, QString::fromStdString(it->at("text").get<std::string>()));
        }
    }
    return out.toStdString();
}

}  // namespace

TEST(EditorPageWeb, TextComesBackExactlyAndEditsLandAtTheRightOffset) {
    Page page;
    ASSERT_TRUE(page.ready());
    EXPECT_EQ(page.messages.front().at("kind"), "ready");
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"lone-cr", "one\rtwo\r\rthree\r"},
        {"cr-cr-lf", "a\r\r\nb\r\n\r\nc"},
        {"separators", "x\u2028y\u2029z\u0085w"},
        {"emoji", "\U0001F469\u200D\U0001F4BB code \U0001F44D\n\U0001F1E9\U0001F1EA"},
        {"combining", "e\u0301 a\u0308\u0323 \u0915\u094D\u0937"},
        {"controls", std::string("\x01\x02\t\x1b[0m\x7f", 8)},
    };
    for (const auto& [id, text] : texts) {
        SCOPED_TRACE(id);
        page.messages.clear();
        page.show(id, text, id + ".txt", utf16Length(text), true);
        ASSERT_TRUE(page.sync());
        ASSERT_TRUE(page.typed("Q"));
        EXPECT_EQ(applied(text, page.messages), text + "Q");
        bool atEnd = false;
        for (const auto& m : page.messages)
            if (m.value("kind", "") == "changes")
                atEnd = m.at("changes").at(0).at("from") == utf16Length(text);
        EXPECT_TRUE(atEnd);
        EXPECT_EQ(page.pageText(id), text + "Q");
    }
}

// Each large case is a test of its own, so that each stays well inside the
// test command's per-test limit on a loaded machine.
namespace {

std::string sixteenMebibytesOfCode() {
    std::string line = "let value = \"text\"; // \u00e9\n";
    std::string text;
    while (text.size() < 16u * 1024 * 1024) text += line;
    return text;
}

std::string sixteenMebibytesOfControls() { return std::string(16u * 1024 * 1024, '\x01'); }

void largeTextGoesInAndComesBack(const std::string& text) {
    Page page;
    ASSERT_TRUE(page.ready());
    page.show("big", text, "big.js", utf16Length(text), true);
    ASSERT_TRUE(page.sync());
    ASSERT_TRUE(page.typed("Z"));
    ASSERT_EQ(page.count("changes"), 1u);
    EXPECT_EQ(applied(text, page.messages), text + "Z");
    const auto back = page.pageText("big");
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == text + "Z") << "sizes " << back->size() << " and " << text.size() + 1;
}

}  // namespace

TEST(EditorPageWeb, SixteenMebibytesOfCodeGoInAndComeBack) { largeTextGoesInAndComesBack(sixteenMebibytesOfCode()); }

TEST(EditorPageWeb, SixteenMebibytesOfControlCharactersGoInAndComeBack) {
    largeTextGoesInAndComesBack(sixteenMebibytesOfControls());
}

TEST(EditorPageWeb, AComparisonOfTwoLargeTextsShowsBothSidesAndTakesNoKeys) {
    Page page;
    ASSERT_TRUE(page.ready());
    // One comparison carries both texts; a refused call would report "failed".
    page.bridge.render(JSON{{"local", sixteenMebibytesOfCode()}, {"external", sixteenMebibytesOfControls()}}, "compare",
                       false);
    ASSERT_TRUE(page.sync());
    EXPECT_EQ(page.evaluate("document.querySelectorAll('.cm-mergeView .cm-editor').length"), 2);
    // The pane labels the two sides; the page adds no second header.
    EXPECT_EQ(page.evaluate("document.querySelector('.velmar-compare').firstElementChild.className"),
              "velmar-compare-body");
    // The edit form is hidden and the comparison is what the page draws.
    EXPECT_EQ(page.evaluate("getComputedStyle(document.querySelector('#stage > .cm-editor')).display"), "none");
    EXPECT_EQ(page.evaluate("!!document.elementFromPoint(innerWidth / 4, innerHeight / 2).closest('.cm-mergeView')"), true);
    // Keys typed into the comparison change nothing and report nothing.
    page.bridge.command("focus", "");
    page.type("typed");
    ASSERT_TRUE(page.sync());
    EXPECT_EQ(page.count("changes"), 0u);
    EXPECT_EQ(page.count("failed"), 0u);
}

TEST(EditorPageWeb, HostileContentIsShownAsTextAndRunsNothing) {
    Page page;
    ASSERT_TRUE(page.ready());
    const std::vector<std::string> hostile = {
        "\"); window.x=1; (\"",
        "</script><script>window.x=2</script>",
        "`${window.x=3}`",
        "'\u2028window.x=4\u2029'",
        "<img src=x onerror=\"window.x=5\">",
    };
    int n = 0;
    for (const auto& text : hostile) {
        const std::string id = "hostile" + std::to_string(++n);
        page.show(id, text, n % 2 ? "page.html" : "note.md", utf16Length(text), true);
        EXPECT_EQ(page.pageText(id), text);
    }
    // A lone surrogate from the page arrives as U+FFFD.
    page.show("surrogate", "a", "x.txt", 1, true);
    ASSERT_TRUE(page.sync());
    page.evaluate("window.postMessage({velmarBridge: {kind: 'position', id: 'surrogate', text: 'a\\ud800b'}}, '*'); 1");
    ASSERT_TRUE(page.sync());
    bool seen = false;
    for (const auto& m : page.messages)
        if (m.contains("text") && m.at("kind") == "position") seen = m.at("text") == "a\uFFFDb";
    EXPECT_TRUE(seen);
    EXPECT_EQ(page.evaluate("typeof window.x"), "undefined");
}

TEST(EditorPageWeb, NothingReachesTheNetworkAndNoNavigationLeavesThePage) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.serverPort()) + "/x.png";
    Page page;
    ASSERT_TRUE(page.ready());
    const std::string text = "![x](" + url + ")\n<img src=\"" + url + "\">\n[link](" + url + ")\n" + url + "\n";
    page.show("net", text, "README.md", 0, true);
    EXPECT_EQ(page.pageText("net"), text);
    page.evaluate("location.href = '" + url + "'; 1");
    page.evaluate("window.open('" + url + "'); 1");
    page.evaluate("fetch('" + url + "').catch(() => 0); new Image().src = '" + url + "'; 1");
    // The page answers a round trip after all of that, still on its own URL.
    EXPECT_TRUE(page.sync());
    EXPECT_EQ(page.pageText("net"), text);
    EXPECT_EQ(page.web().url(), EditorBridge::pageURL);
    QTest::qWait(200);
    EXPECT_FALSE(listener.hasPendingConnections());
    EXPECT_EQ(listener.nextPendingConnection(), nullptr);
}

TEST(EditorPageWeb, AKilledPageFailsAndARetryShowsTheLatestText) {
    Page page;
    ASSERT_TRUE(page.ready());
    page.show("doc", "base", "a.txt", 4, true);
    ASSERT_TRUE(page.sync());
    const qint64 pid = page.web().page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    page.messages.clear();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(page.waitFor("failed"));
    EXPECT_FALSE(page.bridge.ready());
    // The model's text with its edits is the latest configuration.
    JSON latest = {{"id", "doc"}, {"path", "a.txt"}, {"text", "base and edits"}, {"generation", "9"},
                   {"cursor", 0}, {"scroll", 0}, {"language", "en"}, {"focus", true}};
    page.bridge.render(latest, "doc9", false);
    page.bridge.reload();
    ASSERT_TRUE(page.ready());
    ASSERT_TRUE(page.sync());
    EXPECT_EQ(page.pageText("doc"), "base and edits");
}

TEST(EditorPageWeb, AFrozenPageAnswersNoBarrier) {
    Page page;
    ASSERT_TRUE(page.ready());
    page.show("doc", "text", "a.txt", 0, false);
    ASSERT_TRUE(page.sync());
    page.web().evaluate("setTimeout(() => { for (;;) {} }, 0); 1");
    QTest::qWait(100);
    std::optional<bool> result;
    page.bridge.synchronize([&](bool value) { result = value; });
    // The 3 s time-out runs on the application's clock; the patience is far longer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, patience));
    EXPECT_FALSE(*result);
    const qint64 pid = page.web().page()->renderProcessPid();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    (void)page.waitFor("failed");
}

TEST(EditorPageWeb, ADroppedFileOrLinkNavigatesNowhere) {
    VelmarTesting::TemporaryHome home;
    VelmarTesting::writeText(home.root() / "dropped.html", "<script>window.x = 1</script>");
    Page page;
    ASSERT_TRUE(page.ready());
    page.show("drop", "text", "a.txt", 0, true);
    ASSERT_TRUE(page.sync());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((home.root() / "dropped.html").string())),
                  QUrl(QStringLiteral("https://example.com/"))});
    QWidget* target = page.keys();
    const QPoint at(120, 80);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    QTest::qWait(300);
    page.evaluate("document.body.insertAdjacentHTML('beforeend', '<a id=l href=\"https://example.com/\">l</a>');"
                  "document.getElementById('l').click(); 1");
    EXPECT_TRUE(page.sync());
    EXPECT_EQ(page.web().url(), EditorBridge::pageURL);
    EXPECT_EQ(page.evaluate("typeof window.x"), "undefined");
    EXPECT_EQ(page.count("failed"), 0u);
}

// A page that puts a <base>, a refresh and an inline script before anything
// else still has the bridge's policy ahead of them.
TEST(EditorPageWeb, AHostilePageHasThePolicyFromItsFirstByte) {
    VelmarTesting::TemporaryHome home;
    const auto folder = home.root() / "CodeEditor";
    std::filesystem::create_directories(folder);
    VelmarTesting::writeText(folder / "index.html",
                             "<base href=\"https://example.com/base/\">"
                             "<meta http-equiv=\"refresh\" content=\"0; url=https://example.com/\">"
                             "<script>window.inlineRan = true;</script><script src=\"probe.js\"></script>"
                             "<a id=\"anchor\" href=\"#x\">x</a>");
    VelmarTesting::writeText(folder / "probe.js", "window.probeRan = true;");
    VelmarQtPlatform::QtExecutor main;
    EditorBridge::Dependencies dependencies;
    dependencies.main = &main;
    dependencies.folder = folder;
    EditorBridge bridge(dependencies);
    QWidget window;
    bridge.view()->setParent(&window);
    window.show();
    auto& web = static_cast<VelmarWebView::QtWebView&>(*bridge.webView());
    auto evaluate = [&](const std::string& script) {
        std::optional<nlohmann::json> result;
        web.evaluate(script, [&](const nlohmann::json& value) { result = value; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, patience)) << script;
        return result.value_or(nlohmann::json());
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return evaluate("window.probeRan === true") == nlohmann::json(true); }, patience));
    EXPECT_EQ(evaluate("document.head.firstElementChild.httpEquiv + ' ' + document.head.firstElementChild.content"),
              std::string("Content-Security-Policy ") + EditorBridge::contentPolicy);
    EXPECT_EQ(evaluate("document.baseURI"), EditorBridge::pageURL);
    EXPECT_EQ(evaluate("document.getElementById('anchor').href"), std::string(EditorBridge::pageURL) + "#x");
    EXPECT_EQ(evaluate("window.inlineRan === undefined"), nlohmann::json(true));
    EXPECT_EQ(web.url(), EditorBridge::pageURL);
    bridge.view()->setParent(nullptr);
}

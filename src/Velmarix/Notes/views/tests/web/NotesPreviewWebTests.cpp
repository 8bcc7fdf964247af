// The notes preview over real Qt WebEngine, offscreen: the page it loads, the
// scripts that never run, links, find and the remembered offset.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>

#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarWebView/QtWebView.h"
#include "Velmarix/Notes/views/MarkdownNoteView.h"

using namespace Velmarix;
using VelmarCore::UUID;

namespace {

// This is only the ceiling of each wait: the waits return as soon as their condition holds, so a
// passing run does not spend it.
constexpr int patience = 60000;  // ms; a page takes well under a second

// Encodes in memory and returns the raw file bytes. The string may hold zero bytes, so use its
// size and not a C string.
std::string pngBytes(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Makes the callback-based evaluate look synchronous by running the event loop until the value
// arrives. A timeout gives JSON null, which cannot be told from a script that yields null, so
// callers check the type or compare with a definite value.
nlohmann::json evaluate(VelmarWebView::WebView& view, const std::string& script) {
    std::optional<nlohmann::json> result;
    view.evaluate(script, [&](const nlohmann::json& value) { result = value; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, patience)) return nullptr;
    return *result;
}

// A shown view together with a log of the documents its links asked for. The callback from
// inputs() captures this, so the object has to stay where it is while the view uses those inputs.
struct Preview {
    MarkdownNoteView view{MarkdownNoteView::qtViews()};
    std::vector<std::pair<std::string, std::optional<std::string>>> opened;
    Preview() {
        view.resize(800, 600);
        view.show();
    }
    VelmarWebView::WebView& web() { return view.document().view(); }
    // The cast relies on qtViews() above having made the web view a QtWebView.
    QWebEnginePage* page() { return static_cast<VelmarWebView::QtWebView&>(web()).page(); }
    // Without a root or path those inputs keep their defaults, as for a note outside any project.
    // root is read only during this call.
    MarkdownNoteView::Inputs inputs(std::string body, const std::filesystem::path* root = nullptr,
                                    std::optional<std::string> path = std::nullopt) {
        MarkdownNoteView::Inputs in;
        in.bodyText = std::move(body);
        if (root) in.projectRoot = *root;
        in.documentPath = std::move(path);
        in.language = "en";
        in.openDocument = [this](const std::string& d, const std::optional<std::string>& f) { opened.emplace_back(d, f); };
        return in;
    }
    // Waits until the page of the latest load finished and its offset went in.
    bool settled() {
        return QTest::qWaitFor(
            [&] {
                // All three conditions count: some page was asked for, the view is at exactly that
                // address, and it no longer loads. While a new render is still on its way the
                // previous page satisfies them too, so a test that changes the document waits for
                // html() first.
                const auto& nav = view.document().navigation();
                return !nav.empty() && web().url() == nav && !page()->isLoading();
            },
            patience);
    }
};

// The two equal headings are there to test duplicate ids, and the table has one body row so that
// its td count is 2.
const char* fixtureNote =
    "# Intro\n\nFirst part.\n\n![png](pic.png)\n![svg](shape.svg)\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
    "```cpp\nint main() { return 0; }\n```\n\n- [x] done\n- [ ] open\n\n# Intro\n\nSee [the other](other.md#part).\n"
    "And [web](https://example.com/x).\n";

}  // namespace

TEST(NotesPreviewWeb, RendersTheFixtureThroughThePrivateScheme) {
    VelmarTesting::TemporaryDirectory project;
    // The note lies in this subdirectory, and its image links are relative to it, not to the
    // project root.
    const auto notes = project.path() / ".velmarix" / "notes";
    std::filesystem::create_directories(notes);
    VelmarTesting::writeText(notes / "pic.png", pngBytes(4));
    VelmarTesting::writeText(notes / "shape.svg",
                             "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4'/></svg>");
    VelmarTesting::writeText(notes / "guide.md", fixtureNote);
    VelmarTesting::writeText(notes / "other.md", "# Other\n");

    Preview p;
    std::string body = fixtureNote;
    // The leading newline makes each line a paragraph of its own. Together they make the page
    // taller than the 600 pixel view; otherwise the scroll to 300 below would be cut short.
    for (int i = 0; i < 80; ++i) body += "\nLine " + std::to_string(i) + " of filler text.\n";
    const auto root = project.path();
    auto in = p.inputs(body, &root, ".velmarix/notes/guide.md");
    // The test keeps a reference to the position it hands over, so it can read what the view
    // writes there and later show the note again with the same one.
    auto position = std::make_shared<NotesPreviewPosition>();
    in.position = position;
    p.view.setInputs(in);
    ASSERT_TRUE(p.settled());
    EXPECT_EQ(p.web().url().rfind("velmar-preview://page/", 0), 0u);
    // The page made on the worker is the render's, byte for byte, and it is
    // served as it is.
    const auto rendered = MarkdownNoteView::render({body, root, ".velmarix/notes/guide.md"}, {});
    // The picture is embedded in the page itself, so showing it needs no further request.
    EXPECT_NE(rendered.find("data:image/png;base64,"), std::string::npos);
    EXPECT_EQ(p.view.html(), rendered);
    auto served = NotesWebDocument::serve({p.web().url(), "GET"});
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, rendered);

    // The facts come back as one JSON string and are parsed on this side. The slice of 11
    // characters is just the length of "data:image/", which fits both the PNG and the SVG.
    auto facts = evaluate(p.web(), R"JS(JSON.stringify({
        lines: document.querySelectorAll('[data-source-line]').length,
        ids: Array.from(document.querySelectorAll('h1')).map(h => h.id),
        images: Array.from(document.images).map(i => i.src.slice(0, 11)),
        table: document.querySelectorAll('table td').length}))JS");
    ASSERT_TRUE(facts.is_string());
    auto dom = nlohmann::json::parse(facts.get<std::string>());
    EXPECT_GT(dom["lines"].get<int>(), 10);
    // The second heading with the same text gets a numbered id, so that both remain reachable as
    // link targets.
    EXPECT_EQ(dom["ids"], nlohmann::json::array({"intro", "intro-1"}));
    EXPECT_EQ(dom["images"], nlohmann::json::array({"data:image/", "data:image/"}));
    EXPECT_EQ(dom["table"].get<int>(), 2);

    // Scroll away, show another document, come back: the offset returns.
    evaluate(p.web(), "window.scrollTo(0, 300); 0");
    // The page reports its scrolling asynchronously, so the offset has to arrive here before the
    // document is changed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return position->y == 300; }, patience));
    auto other = p.inputs("# Other\n", &root, ".velmarix/notes/other.md");
    // With its own position the other note cannot overwrite the 300 stored for the first.
    other.position = std::make_shared<NotesPreviewPosition>();
    p.view.setInputs(other);
    // settled() alone could still be true for the page being replaced, so the new text is awaited
    // first. The same holds on the way back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.view.html().find("Other") != std::string::npos; }, patience));
    ASSERT_TRUE(p.settled());
    p.view.setInputs(in);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.view.html().find("Intro") != std::string::npos; }, patience));
    ASSERT_TRUE(p.settled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return evaluate(p.web(), "window.scrollY") == 300; }, patience));

    // A location request puts the caret into the right text node, once.
    in.line = 3;
    in.column = 7;
    // A fresh id marks this as a new request, and the position records which request was applied.
    in.locationRequest = UUID::random();
    p.view.setInputs(in);
    // Declared outside the wait so that a failure prints the last caret seen. Without a selection
    // the script gives null, and the wait goes on.
    nlohmann::json caret;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            caret = evaluate(p.web(), R"JS((() => { const s = window.getSelection();
                return s.rangeCount ? [s.anchorNode.textContent, s.anchorOffset] : null; })())JS");
            // Columns count the page's characters, the line break after the marker too.
            return caret == nlohmann::json::array({"First part.", 5});
        },
        patience)) << caret;
    EXPECT_EQ(position->appliedLocationRequest, in.locationRequest);

    // A note link calls openDocument; a web link does not open a document.
    auto box = evaluate(p.web(), R"JS((() => { const a = Array.from(document.links).find(l => l.href.startsWith('velmar-note:'));
        a.scrollIntoView({block: 'center'}); const r = a.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2]; })())JS");
    ASSERT_TRUE(box.is_array());
    // Qt WebEngine takes input through a child widget, the focus proxy of the view. A click sent
    // to the outer widget would not reach the page.
    auto* target = static_cast<VelmarWebView::QtWebView&>(p.web()).widget()->focusProxy();
    ASSERT_NE(target, nullptr);
    // The centre of the link is in CSS pixels relative to the viewport, which match widget
    // coordinates as long as the page is not zoomed.
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(box[0].get<int>(), box[1].get<int>()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.opened.empty(); }, patience));
    // The link target other.md#part arrives split at the hash, as document and fragment.
    EXPECT_EQ(p.opened[0].first, "other.md");
    EXPECT_EQ(p.opened[0].second, "part");
}

TEST(NotesPreviewWeb, NoPageScriptRunsOrNavigates) {
    // Covers an inline script that also posts a message, an error handler fired by a missing
    // image, a javascript: link and an immediate refresh.
    const std::string hostile =
        "<script>document.title = 'ran'; window.postMessage({velmarBridge: {pwned: 1}}, '*');</script>\n"
        "<img src=\"x\" onerror=\"document.title = 'ran'\">\n[x](javascript:document.title='ran')\n"
        "<meta http-equiv=\"refresh\" content=\"0; url=https://example.com/\">\n";
    struct Case {
        const char* name;
        bool raw;  // straight to the web document, without renderer and CSP
    };
    // Both ways into the web document are tried, each with a new Preview, so that no state is
    // carried over.
    for (const Case c : {Case{"rendered", false}, Case{"raw", true}}) {
        SCOPED_TRACE(c.name);
        Preview p;
        int foreign = 0;
        // The installed handler is kept and called from the replacement, so the view goes on
        // receiving its own messages while those without a token are counted. A body that is not
        // an object has no token either and counts as well.
        auto message = p.web().events.message;
        p.web().events.message = [&](const nlohmann::json& body, const std::string& url) {
            if (!body.contains("token")) ++foreign;
            message(body, url);
        };
        if (c.raw) {
            NotesWebDocument::Inputs in;
            in.html = std::make_shared<const std::string>("<html><head><title>still</title></head><body>" + hostile +
                                                          "</body></html>");
            p.view.document().update(in);
        } else {
            p.view.setInputs(p.inputs(hostile));
        }
        ASSERT_TRUE(p.settled());
        const auto url = p.web().url();
        // Something that must not happen cannot be waited for, so the page gets a fixed time in
        // which a script or the refresh could act.
        QTest::qWait(1500);
        // Title and address are read together, so one probe shows both a script that ran and a
        // page that moved.
        auto probe = evaluate(p.web(), "document.title + '|' + location.href");
        ASSERT_TRUE(probe.is_string());
        EXPECT_EQ(probe.get<std::string>().find("ran"), std::string::npos) << probe;
        EXPECT_EQ(p.web().url(), url);
        EXPECT_EQ(foreign, 0);
    }
}

TEST(NotesPreviewWeb, LargeDocumentationPageWithImagesLoads) {
    VelmarTesting::TemporaryDirectory project;
    const auto docs = project.path() / "docs";
    std::filesystem::create_directories(docs);
    std::string body = "# Big\n\n";
    // Noise-filled PNGs so that their bytes stay large: 19 MiB in all.
    QImage noise(1100, 1100, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, static_cast<QRgb>((x * 2654435761u) ^ (y * 40503u)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // For PNG, quality 0 asks Qt for the strongest compression, so it is the noise alone that
    // keeps the files large.
    noise.save(&buffer, "PNG", 0);
    // Rounds down, so the total stays at or below 19 MiB. A file of 3.6 MB, for instance, gives 5
    // images. The lower bound of 1 prevents a division by zero.
    const int images = static_cast<int>((19 << 20) / std::max<qsizetype>(bytes.size(), 1));
    for (int i = 0; i < images; ++i) {
        VelmarTesting::writeText(docs / ("i" + std::to_string(i) + ".png"), bytes.toStdString());
        body += "![i](i" + std::to_string(i) + ".png)\n";
    }
    while (body.size() < (2u << 20)) body += "Text of a long documentation page, line after line.\n";
    VelmarTesting::writeText(docs / "big.md", body);

    Preview p;
    const auto root = project.path();
    p.view.setInputs(p.inputs(body, &root, "docs/big.md"));
    // The Markdown is only about 2 MiB, so a page above 10 MiB shows that the images have been
    // embedded. It also shows that the render has arrived, before settled() is asked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.view.html().size() > (10u << 20); }, patience));
    ASSERT_TRUE(p.settled());
    auto count = evaluate(p.web(), "Array.from(document.images).filter(i => i.src.startsWith('data:image/')).length");
    // Equality matters here: a single image left as a file link would lower the count.
    EXPECT_EQ(count, images);
}

TEST(NotesPreviewWeb, FindStepsAndReportsMisses) {
    Preview p;
    p.view.setInputs(p.inputs("# Find\n\nalpha one\n\nalpha two\n\nalpha three\n"));
    // The page is rendered in the background, and the search needs its text to be there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.view.html().empty(); }, patience));
    ASSERT_TRUE(p.settled());
    p.view.findButton()->click();
    ASSERT_TRUE(p.view.searchPresented());
    QTest::keyClicks(p.view.findField(), "alpha");
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.view.search().query == "alpha"; }, patience));
    // The result of a search comes back from the page later than the query is set, so it gets time
    // to arrive.
    QTest::qWait(300);
    EXPECT_TRUE(p.view.search().found.get());
    EXPECT_FALSE(p.view.noMatches()->isVisible());
    // With three matches, stepping by key and then by call still lands on one, so found has to
    // stay true.
    QTest::keyClick(p.view.findField(), Qt::Key_Return);
    p.view.find(true);
    QTest::qWait(300);
    EXPECT_TRUE(p.view.search().found.get());

    p.view.findField()->clear();
    QTest::keyClicks(p.view.findField(), "zebra");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.view.search().found.get(); }, patience));
    // A child widget counts as visible only while its parents are shown, so this also depends on
    // the show() in Preview.
    EXPECT_TRUE(p.view.noMatches()->isVisible());
    EXPECT_EQ(p.view.noMatches()->text(), QStringLiteral("No matches"));

    // Escape in the field closes the search and drops the query as well, so no old text is left
    // for the next one.
    QTest::keyClick(p.view.findField(), Qt::Key_Escape);
    EXPECT_FALSE(p.view.searchPresented());
    EXPECT_TRUE(p.view.search().query.empty());
}

// A page the web document gets as it is: its <base> and refresh come before
// anything of the renderer, yet the policy is ahead of them.
TEST(NotesPreviewWeb, APageHasThePolicyFromItsFirstByte) {
    Preview p;
    NotesWebDocument::Inputs in;
    // The markup has no head of its own. The parser creates one, and the policy has to be its
    // first element, before the base and the refresh.
    in.html = std::make_shared<const std::string>(
        "<base href=\"https://example.com/base/\">"
        "<meta http-equiv=\"refresh\" content=\"0; url=https://example.com/\">"
        "<script>document.title = 'ran';</script><p id=x>x</p><a id=anchor href=\"#x\">x</a>");
    p.view.document().update(in);
    ASSERT_TRUE(p.settled());
    const auto url = p.web().url();
    EXPECT_EQ(evaluate(p.web(), "document.head.firstElementChild.httpEquiv + ' ' + document.head.firstElementChild.content"),
              std::string("Content-Security-Policy ") + NotesWebDocument::contentPolicy);
    // Had the base element been honoured, this would be the example.com address, and the fragment
    // link below would lead away from the page.
    EXPECT_EQ(evaluate(p.web(), "document.baseURI"), url);
    EXPECT_EQ(evaluate(p.web(), "document.getElementById('anchor').href"), url + "#x");
    // The page sets no title, so an empty one means that its script did not run.
    EXPECT_EQ(evaluate(p.web(), "document.title"), "");
    EXPECT_EQ(p.web().url(), url);
}

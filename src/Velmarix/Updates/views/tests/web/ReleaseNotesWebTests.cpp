// The release-notes window over real Qt WebEngine, offscreen and off the
// record, against the loopback server: the page shows styled with page
// scripts off, and nothing but the page itself is ever fetched.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWebEnginePage>

#include <csignal>
#include <sys/types.h>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "VelmarUpdates/ReleaseNotesPage.h"
#include "VelmarWebView/QtWebView.h"
#include "VelmarWebView/WebViewSchemes.h"
#include "VelmarWebView/testing/WithoutWebPages.h"
#include "Velmarix/Updates/views/ReleaseNotesView.h"

using namespace Velmarix;
using State = ReleaseNotesContent::State;
using VelmarHTTPTesting::Reply;

namespace {

constexpr int patience = 60000;  // ms; a page takes well under a second

// Turns the view's callback into a return value. qWaitFor runs the event loop meanwhile, which
// lets the answer come in; a plain block would hold it up. A null result stands for a script that
// gave null as well as for a wait that ran out.
nlohmann::json evaluate(VelmarWebView::WebView& view, const std::string& script) {
    std::optional<nlohmann::json> result;
    view.evaluate(script, [&](const nlohmann::json& value) { result = value; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, patience)) return nullptr;
    return *result;
}

// Members are built in the order written and destroyed in reverse, and they rely on it: the
// identity is made under home, the server takes the identity, and the controller, last in the
// list, goes before the model and the list of opened addresses it works with.
struct Rig {
    // Comes first so that it is in force before the server exists. Writing to a socket whose other
    // end has closed raises SIGPIPE, which by default ends the whole test process.
    bool ignoresSIGPIPE = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    std::optional<VelmarHTTPTesting::TLSIdentity> identity = VelmarHTTPTesting::makeSelfSignedIdentity(home.root());
    VelmarHTTPTesting::TestHTTPServer server{1, identity};
    std::vector<std::string> opened;
    std::unique_ptr<ReleaseNotesWindowController> controller;

    Rig() {
        setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
            VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
            VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, executor, std::vector<std::string>{"en"},
            VelmarOnboarding::TextTables::shipped());
        ReleaseNotesOptions options;
        // Addresses the window hands out are recorded instead of opened, so a test can check that
        // there were none. The lambda keeps this, so the rig has to stay where it was built.
        options.openURL = [this](const std::string& url) { opened.push_back(url); };
        // The server's certificate is self-signed, so it is named as its own authority; without
        // that the https fetch would fail its certificate check.
        options.fetch.certificateAuthority = identity->certificate.string();
        controller = std::make_unique<ReleaseNotesWindowController>(*setup, options);
    }
    VelmarUpdates::ReleaseNotesReference reference() {
        return *VelmarUpdates::ReleaseNotesReference::make("1.4.0", "212", server.url("/notes.html"));
    }
    VelmarWebView::QtWebView& web() { return *static_cast<VelmarWebView::QtWebView*>(controller->view()->webView()); }
    // Waits for the end of loading rather than for ready, so a failed page returns false at once
    // and not after the full 60 seconds. Called right after show(), reload() or a retry, it counts
    // on these having set loading before they return.
    bool ready() {
        return QTest::qWaitFor([&] { return controller->content()->state.get() != State::loading; }, patience) &&
               controller->content()->state.get() == State::ready;
    }
};

}  // namespace

TEST(ReleaseNotesWeb, ShowsThePageStyledWithItsScriptsOffAndFetchesNothingElse) {
    Rig rig;
    // Each element tries another way out: a linked sheet, a font that body asks for, an outside
    // script, an image by absolute address and a frame. The inline script would leave data-ran on
    // the root element.
    const std::string page =
        "<!doctype html><html><head><title>n</title>"
        "<link rel=stylesheet href=\"/remote.css\">"
        "<style>@font-face { font-family: x; src: url(/font.woff2); } body { font-family: x; }</style>"
        "<script src=\"/remote.js\"></script>"
        "<script>document.documentElement.setAttribute('data-ran', 'yes');</script>"
        "</head><body><h1 id=top>Velmarix 1.4.0</h1><img src=\"https://127.0.0.1:" +
        std::to_string(rig.server.port()) + "/remote.png\"><iframe src=\"/frame.html\"></iframe>"
        "<p><a id=out href=\"https://example.com/more\">more</a> <a id=anchor href=\"#top\">top</a></p></body></html>";
    rig.server.route("GET", "/notes.html", Reply::text(page, 200, "text/html; charset=utf-8"));
    for (const char* path : {"/remote.css", "/font.woff2", "/remote.js", "/remote.png", "/frame.html"})
        rig.server.route("GET", path, Reply::text("x"));
    rig.controller->show(rig.reference());
    rig.controller->window()->resize(740, 660);
    ASSERT_TRUE(rig.ready());
    auto& web = rig.web();

    // The host's scripts ran with the page's off: the style sheet and the policy are in.
    EXPECT_EQ(evaluate(web, "getComputedStyle(document.body).backgroundColor"), "rgb(25, 28, 34)");
    EXPECT_EQ(evaluate(web, "document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]') !== null"), true);
    EXPECT_EQ(evaluate(web, "document.documentElement.getAttribute('data-ran')"), nullptr);
    // Computed styles can be read before the page is painted; the pause leaves time for the
    // pixels, and for a stray request to arrive.
    QTest::qWait(300);
    const QImage shot = web.widget()->grab().toImage();
    // Samples the drawn page near its bottom edge: in a 740 by 660 image that is x 370, y 640. The
    // colour is the computed one in hex, 25, 28, 34 being 19, 1c, 22.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() - 20).name(), QStringLiteral("#191c22"));
    for (const auto& request : rig.server.requests()) EXPECT_EQ(request.path, "/notes.html");
    EXPECT_EQ(rig.server.requestCount("/notes.html"), 1u);
}

TEST(ReleaseNotesWeb, PlainTextIsShownStyledAndAKilledRendererFails) {
    Rig rig;
    rig.server.route("GET", "/notes.html", Reply::text("Fixes in 1.4.0", 200, "text/plain"));
    rig.controller->show(rig.reference());
    ASSERT_TRUE(rig.ready());
    EXPECT_EQ(evaluate(rig.web(), "getComputedStyle(document.body).backgroundColor"), "rgb(25, 28, 34)");
    const auto pid = rig.web().page()->renderProcessPid();
    // Must be above zero before it goes to kill: a pid of 0 would signal the whole process group,
    // this test included.
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.controller->content()->state.get() == State::failed; }, patience));
    rig.controller->view()->retryButton()->click();
    ASSERT_TRUE(rig.ready());
    EXPECT_EQ(rig.server.requestCount("/notes.html"), 2u);
}

// The policy is the first element of the served bytes, so it holds against
// what the page puts before any of its own content: its <base> is refused
// and a fragment link stays a fragment of the page.
TEST(ReleaseNotesWeb, AHostilePageHasThePolicyFromItsFirstByte) {
    Rig rig;
    const std::string origin = "https://127.0.0.1:" + std::to_string(rig.server.port());
    // If obeyed, the base would turn #top into an address under /base/ on the server, and the
    // refresh would leave for /refreshed at once.
    const std::string page = "<base href=\"" + origin + "/base/\">"
                             "<meta http-equiv=\"refresh\" content=\"0; url=" + origin + "/refreshed\">"
                             "<script>document.documentElement.setAttribute('data-ran', 'yes');</script>"
                             "<h1 id=top>Velmarix 1.4.0</h1><a id=anchor href=\"#top\">top</a>";
    rig.server.route("GET", "/notes.html", Reply::text(page, 200, "text/html; charset=utf-8"));
    rig.server.route("GET", "/refreshed", Reply::text("x"));
    rig.controller->show(rig.reference());
    ASSERT_TRUE(rig.ready());
    auto& web = rig.web();
    // The document lives at a private address made from the notes' own, not at the server's https
    // address, so its base and its fragment link are compared with this one.
    const auto own = VelmarUpdates::privateReleaseNotesAddress(rig.reference().url(), VelmarWebView::releaseNotesScheme);
    ASSERT_TRUE(own);
    EXPECT_EQ(evaluate(web, "document.head.firstElementChild.httpEquiv + ' ' + document.head.firstElementChild.content"),
              std::string("Content-Security-Policy ") + releaseNotesContentPolicy);
    EXPECT_EQ(evaluate(web, "document.baseURI"), *own);
    EXPECT_EQ(evaluate(web, "document.getElementById('anchor').href"), *own + "#top");
    EXPECT_EQ(evaluate(web, "document.documentElement.getAttribute('data-ran')"), nullptr);
    // click() returns undefined; the trailing 0 gives the script a plain value to hand back.
    evaluate(web, "document.getElementById('anchor').click(); 0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return web.url() == *own + "#top"; }, patience)) << web.url();
    EXPECT_TRUE(rig.opened.empty()) << rig.opened.front();
    EXPECT_EQ(rig.server.requestCount("/refreshed"), 0u);
    EXPECT_EQ(rig.server.requestCount("/notes.html"), 1u);
}

// The window serves the page as UTF-8 under a type of its own, so no name
// the server gives UTF-16 (nor its mark) can turn the policy's prefix into
// text: the page's <base> stays refused under each of them.
TEST(ReleaseNotesWeb, AUTF16PageUnderAnyOfItsNamesKeepsThePolicy) {
    Rig rig;
    const std::string origin = "https://127.0.0.1:" + std::to_string(rig.server.port());
    const std::string page = "<base href=\"" + origin + "/base/\"><meta charset=utf-16>"
                             "<h1 id=top>Velmarix 1.4.0</h1><a id=anchor href=\"#top\">top</a>";
    std::string body;
    // Spells the ASCII page in little-endian UTF-16 by putting a zero byte after each character,
    // so < becomes 3C 00. The braces matter: in parentheses c would be taken as a length.
    for (const char c : page) body += std::string{c, '\0'};
    const auto own = VelmarUpdates::privateReleaseNotesAddress(rig.reference().url(), VelmarWebView::releaseNotesScheme);
    ASSERT_TRUE(own);
    std::vector<std::pair<std::string, std::string>> served;
    for (const char* label : {"utf-16", "utf-16le", "utf-16be", "unicode", "ucs-2", "csunicode", "iso-10646-ucs-2",
                              "unicodefeff", "unicodefffe", "UNICODE", " \"Unicode\" "})
        served.emplace_back(std::string("text/html; charset=") + label, body);
    served.emplace_back("text/html", "\xFF\xFE" + body);
    bool shown = false;
    for (const auto& [type, bytes] : served) {
        SCOPED_TRACE(type);
        rig.server.route("GET", "/notes.html", Reply::text(bytes, 200, type));
        if (!shown) rig.controller->show(rig.reference());
        else rig.controller->content()->reload();
        shown = true;
        ASSERT_TRUE(rig.ready());
        EXPECT_EQ(evaluate(rig.web(), "document.baseURI"), *own);
        // The big-endian names read each pair of bytes the other way round: 3C 00 is then U+3C00
        // instead of <, so the page is text without elements and has no anchor. The other names
        // find the link.
        EXPECT_EQ(evaluate(rig.web(), "document.getElementById('anchor') ? document.getElementById('anchor').href : ''"),
                  type.find("utf-16be") != std::string::npos || type.find("unicodefffe") != std::string::npos
                      ? nlohmann::json("")
                      : nlohmann::json(*own + "#top"));
    }
}

// A run that shows no web pages (root without the engine's sandbox) fetches
// nothing and says why in the page's place, with nothing to retry.
TEST(ReleaseNotesWeb, WithoutWebPagesTheWindowSaysWhy) {
    Rig rig;
    // Has to be in force before show(). Declared after the rig, it also ends before the rig that
    // its lambda uses.
    VelmarWebViewTesting::WithoutWebPages without([&] { return rig.setup->text("web.needs_other_user"); });
    rig.server.route("GET", "/notes.html", Reply::text("<p>notes", 200, "text/html"));
    rig.controller->show(rig.reference());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.controller->content()->state.get() != State::loading; }, patience));
    auto* view = rig.controller->view();
    EXPECT_EQ(rig.web().page(), nullptr);
    EXPECT_TRUE(view->overlay()->isVisible());
    EXPECT_EQ(view->overlayText()->text().toStdString(), rig.setup->text("web.needs_other_user"));
    EXPECT_FALSE(view->retryButton()->isVisible());
    // With the button hidden, the reload is asked for directly; the pause gives a fetch time to
    // reach the server before the count is read.
    rig.controller->content()->reload();
    QTest::qWait(50);
    EXPECT_EQ(rig.server.requestCount("/notes.html"), 0u);
    EXPECT_TRUE(rig.controller->window()->isVisible());
}

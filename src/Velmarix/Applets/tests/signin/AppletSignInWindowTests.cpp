// The OAuth sign-in window offscreen over real Qt WebEngine and the test
// HTTP server on 127.0.0.1, in this process as in the sign-in program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <optional>

#include "VelmarApplets/AppletOAuth.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "VelmarWebView/QtWebView.h"
#include "Velmarix/Applets/views/AppletSignInWindow.h"

using namespace Velmarix;
using VelmarHTTPTesting::Reply;
using VelmarHTTPTesting::TestHTTPServer;

namespace {

// This is only an upper bound: qWaitFor returns as soon as its condition holds, so the large value
// costs time in a failing run alone.
constexpr int patience = 60000;  // ms; a page loads well within a second

using Outcome = std::expected<std::string, VelmarApplets::AppletError>;

// One sign-in attempt and what came of it. The callback captures this, so the object must stay
// where it is until the window has answered. An empty outcome means no answer yet, while a
// cancelled sign-in is an outcome that holds an error.
struct SignIn {
    // QPointer turns null when the window is deleted. Nothing in this struct deletes it, so a null
    // here shows that the window went away by itself.
    QPointer<AppletSignInWindow> window;
    std::optional<Outcome> outcome;
    // Counted apart from outcome, because a second answer would simply overwrite the first and go
    // unnoticed.
    int answers = 0;

    void start(const std::string& url, const std::string& scheme = "sampler-test") {
        window = new AppletSignInWindow(url, scheme, nullptr, [this](Outcome result) {
            ++answers;
            outcome = std::move(result);
        });
        window->show();
    }
};

std::string html(const std::string& body) { return "<!doctype html><html><body>" + body + "</body></html>"; }

TEST(AppletSignInWindow, ACallbackRedirectComesBackWholeWithoutLoading) {
    TestHTTPServer server(1);
    // The scheme is in mixed case on purpose, while start() asks for "sampler-test": the match has
    // to ignore case.
    const std::string callback = "Sampler-Test://cb?code=abc&state=xyz";
    server.route("GET", "/authorize", Reply::redirect(callback));
    SignIn signIn;
    signIn.start(server.url("/authorize?client=1"));
    auto* window = signIn.window.data();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->hostLine()->isReadOnly());
    EXPECT_EQ(window->hostLine()->text(), "127.0.0.1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return signIn.outcome.has_value(); }, patience));
    ASSERT_TRUE(signIn.outcome->has_value()) << signIn.outcome->error().message;
    // Schemes ignore case; the engine hands it over in lower case, the rest as sent.
    EXPECT_EQ(**signIn.outcome, "sampler-test://cb?code=abc&state=xyz");
    EXPECT_EQ(signIn.answers, 1);
    // Runs the event loop a little longer, so that a deferred deletion or a stray second answer
    // would have happened before the checks below.
    QTest::qWait(100);
    EXPECT_FALSE(signIn.window);  // closed, and nothing more is said
    EXPECT_EQ(signIn.answers, 1);
}

// Neither path may produce an answer: the first redirects to a scheme that was not asked for, the
// second opens a window and then leaves for an ftp address.
TEST(AppletSignInWindow, OtherSchemesAndNewWindowsGoNowhere) {
    TestHTTPServer server(1);
    server.route("GET", "/authorize", Reply::redirect("other-app://cb?code=abc"));
    server.route("GET", "/opener",
                 Reply::text(html("<script>window.open('/popup'); location.href = 'ftp://127.0.0.1/x';"
                                  "document.title = 'ran';</script>"),
                             200, "text/html"));
    server.route("GET", "/popup", Reply::text(html("popup"), 200, "text/html"));
    for (const std::string path : {"/authorize", "/opener"}) {
        SignIn signIn;
        signIn.start(server.url(path));
        // Nothing is supposed to happen, so there is no condition to wait for and a fixed time has
        // to do.
        QTest::qWait(1500);
        EXPECT_FALSE(signIn.outcome) << path;
        EXPECT_EQ(server.requestCount("/popup"), 0u) << path;
        // Closing the window is the user's cancellation.
        ASSERT_TRUE(signIn.window);
        // No event loop runs between this call and the next check, so close() must deliver the
        // answer before it returns.
        signIn.window->close();
        ASSERT_TRUE(signIn.outcome) << path;
        ASSERT_FALSE(signIn.outcome->has_value());
        EXPECT_EQ(signIn.outcome->error().message, "The sign-in was cancelled.");
        EXPECT_EQ(signIn.answers, 1);
    }
}

// The route would yield a valid callback if the certificate were accepted, so an empty outcome can
// be put down to the refusal.
TEST(AppletSignInWindow, ASelfSignedCertificateIsRefused) {
    VelmarTesting::TemporaryHome home;
    auto identity = VelmarHTTPTesting::makeSelfSignedIdentity(home.root());
    ASSERT_TRUE(identity);
    TestHTTPServer server(1, identity);
    server.route("GET", "/authorize", Reply::redirect("sampler-test://cb?code=abc"));
    SignIn signIn;
    signIn.start(server.url("/authorize"));
    QTest::qWait(2000);
    EXPECT_FALSE(signIn.outcome);
    // The TLS handshake comes before any HTTP request, so a refused certificate leaves the route's
    // count at zero.
    EXPECT_EQ(server.requestCount("/authorize"), 0u);
    // The window's own cancel, as the sign-in program's closed input does it.
    signIn.window->cancel();
    ASSERT_TRUE(signIn.outcome);
    EXPECT_EQ(signIn.outcome->error().message, "The sign-in was cancelled.");
    QTest::qWait(50);
    EXPECT_FALSE(signIn.window);
}

// The sign-in program's one line, as the application reads it: only its
// own two forms count, everything else is a failed sign-in.
TEST(AppletSignInReport, OnlyItsOwnLineCounts) {
    const std::string ended = "The sign-in window ended unexpectedly.";
    const std::string back = signInReport(std::string("sampler-test://cb?code=a%20b&x=\u00e9"));
    EXPECT_EQ(back.back(), '\n');
    // The reader takes the line without its newline, hence the substr. The URL must come back byte
    // for byte: "%20" stays encoded and the non-ASCII letter survives the JSON.
    EXPECT_EQ(readSignInReport(back.substr(0, back.size() - 1)).value_or(""), "sampler-test://cb?code=a%20b&x=\u00e9");
    // The error's own text "x" is not carried over; the reader gives the fixed cancellation
    // message.
    const std::string cancelled = signInReport(std::unexpected(VelmarApplets::AppletError::unavailable("x")));
    EXPECT_EQ(readSignInReport(cancelled.substr(0, cancelled.size() - 1)).error().message, "The sign-in was cancelled.");
    // Besides text that is not JSON, these are near misses: an empty or non-string callback, a
    // false cancelled, both keys at once, an unknown key, and a valid object with text after it.
    for (const std::string line : {"", "garbage", "[]", "null", R"({"callback": ""})", R"({"callback": 5})",
                                   R"({"cancelled": false})", R"({"callback": "a://b", "cancelled": true})",
                                   R"({"error": "a://b"})", "{\"callback\": \"a://b\"} trailing"}) {
        const auto read = readSignInReport(line);
        ASSERT_FALSE(read.has_value()) << line;
        EXPECT_EQ(read.error().message, ended) << line;
    }
}

}  // namespace

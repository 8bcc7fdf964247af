#include <gtest/gtest.h>

#include "BrokerFixture.h"
#include "VelmarApplets/AppletOAuth.h"

using namespace VelmarApplets;
using namespace VelmarAppletsTesting;
using nlohmann::json;

namespace {

// The sign-in window at its interface, answered by the test.
struct ScriptedAuthentication final : AppletWebAuthentication {
    // What the service handed over at one start, kept so that a test can check it and answer
    // later, or even twice.
    struct Started {
        std::string url;
        std::string scheme;
        AppletPresentationAnchor anchor = 0;
        Completion completion;
        // Shared with the session, so a test can still read it after the service has destroyed the
        // session object.
        std::shared_ptr<bool> cancelled;
    };
    struct Session final : AppletWebAuthenticationSession {
        std::shared_ptr<bool> cancelled;
        void cancel() override { *cancelled = true; }
    };
    std::vector<Started> started;
    // When false, start() returns null and records nothing, as for a window that could not be
    // opened.
    bool startable = true;
    // Answered at once when set.
    std::optional<std::expected<std::string, AppletError>> answer;

    std::unique_ptr<AppletWebAuthenticationSession> start(const std::string& url, const std::string& scheme,
                                                          AppletPresentationAnchor anchor, Completion completion) override {
        if (!startable) return nullptr;
        auto flag = std::make_shared<bool>(false);
        // Recorded before any answer is given, so the entry is already there when the completion
        // runs.
        started.push_back({url, scheme, anchor, completion, flag});
        // The completion runs here before start() has returned, so the service gets its answer
        // while it does not yet hold the session. Requests must finish correctly in that order
        // too.
        if (answer) completion(*answer);
        auto session = std::make_unique<Session>();
        session->cancelled = flag;
        return session;
    }
};

}  // namespace

class AppletOAuth : public BrokerFixture {
protected:
    ScriptedAuthentication window;
    // The override replaces the base version, so the base SetUp has to be called by hand before
    // the service is touched.
    void SetUp() override {
        BrokerFixture::SetUp();
        // The service gets the address of the fixture's own window, so whatever a test sets on
        // window takes effect at the next request.
        service->webAuthentication = &window;
        // An arbitrary value that the first test looks for in start(), which shows that the anchor
        // is passed through.
        service->presentationAnchor = [] { return AppletPresentationAnchor(42); };
    }
    json params(std::string url, std::string scheme = "myapp") {
        return {{"authorizationURL", std::move(url)}, {"callbackScheme", std::move(scheme)}};
    }
};

TEST_F(AppletOAuth, ParametersAreCheckedBeforeAnythingStarts) {
    const std::string required = "A valid authorization URL and custom callback scheme are required.";
    const std::string https = "OAuth requires HTTPS except for local development servers.";
    const std::string notHTTP = "Only HTTP(S) URLs without embedded credentials are allowed.";
    const std::string ok = "ok";
    const std::string good = "https://auth.example.com/authorize?client=1";
    struct Case {
        json params;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {params(good, "ab"), ok},
        {params(good, "a"), required},
        {params(good, "a" + std::string(63, 'b')), ok},
        {params(good, "a" + std::string(64, 'b')), required},
        {params(good, "1ab"), required},
        {params(good, "my_app"), required},
        {params(good, "my+app.x-y"), ok},
        {params(good, "myapp\n"), required},
        {params(good, "HTTPS"), required},
        {params(good, "Http"), required},
        {params(good, "FILE"), required},
        {params(good, "JavaScript"), required},
        {params(good, "DATA"), required},
        {params(good, "fTp"), required},
        {params("http://localhost:8080/auth"), ok},
        {params("http://127.0.0.1/auth"), ok},
        {params("http://[::1]:9000/auth"), ok},
        {params("http://192.168.1.20/auth"), https},
        {params("http://auth.example.com/"), https},
        {params("http://localhost.example.com/"), https},
        {params("HTTPS://auth.example.com/"), https},
        {params("https://user@auth.example.com/"), notHTTP},
        {params("https://user:pw@auth.example.com/"), notHTTP},
        {params("ftp://auth.example.com/"), notHTTP},
        {params("https://auth.example.com:0/"), "Invalid server port."},
        {params("not a url"), required},
        {{{"authorizationURL", 5}, {"callbackScheme", "myapp"}}, required},
        {{{"authorizationURL", good}}, required},
        {json::object(), required},
    };
    for (const auto& c : cases) {
        const auto before = window.started.size();
        // Some rows leave the scheme out. Asking with a null default avoids an exception for them,
        // and the scripted answer then has an empty scheme.
        const std::string scheme = c.params.value("callbackScheme", json()).is_string() ? c.params["callbackScheme"].get<std::string>() : "";
        window.answer = scheme + "://done";
        auto r = call("oauth.authorize", c.params);
        EXPECT_EQ(r ? ok : r.error().message, c.outcome) << c.params.dump();
        // The comparison adds 1 for an accepted row and 0 for a refused one, so a refused request
        // must not have opened a window at all.
        EXPECT_EQ(window.started.size(), before + (c.outcome == ok)) << c.params.dump();
        // Testing r as well keeps a row that wrongly failed from being dereferenced; it has
        // already been reported above.
        if (c.outcome == ok && r) {
            EXPECT_EQ(*r, json({{"url", scheme + "://done"}}));
            EXPECT_EQ(window.started.back().url, c.params["authorizationURL"]);
            EXPECT_EQ(window.started.back().scheme, c.params["callbackScheme"]);
            EXPECT_EQ(window.started.back().anchor, 42u);
        }
    }
    EXPECT_TRUE(service->oauthSessions().empty());
}

TEST_F(AppletOAuth, TheServerNeedsConsentFirst) {
    allow = false;
    // The parameters are valid, so the refusal comes from the consent alone.
    EXPECT_EQ(messageOf(call("oauth.authorize", params("https://auth.example.com/a"))), "Server access denied.");
    ASSERT_EQ(asked.size(), 1u);
    // The port is spelled out in the question although the URL leaves it to the https default of
    // 443.
    EXPECT_NE(asked[0].find("Pager wants to connect to https://auth.example.com:443."), std::string::npos);
    EXPECT_TRUE(window.started.empty());
    // A refusal leaves no grant for the server behind.
    EXPECT_EQ(grantsWithID("network:https://auth.example.com:443"), 0u);
}

TEST_F(AppletOAuth, TheCallbackComesBackWholeUnderItsSchemeOnly) {
    struct Case {
        std::expected<std::string, AppletError> answer;
        std::string outcome;
    };
    // The scheme is matched without regard to case, and the URL is returned exactly as it came,
    // with path, query and fragment. The match must end at the colon, so myapp2 does not pass for
    // myapp, while the slashes are optional. An empty answer has its own message, and an error
    // from the window is passed on unchanged.
    const std::vector<Case> cases = {
        {"MyApp://done/path?code=1&state=s#frag", R"({"url":"MyApp://done/path?code=1&state=s#frag"})"},
        {"myapp:done", R"({"url":"myapp:done"})"},
        {"other://done?code=1", "Unexpected OAuth callback scheme."},
        {"myapp2://done", "Unexpected OAuth callback scheme."},
        {"done?code=1", "Unexpected OAuth callback scheme."},
        {"", "OAuth did not return a callback."},
        {std::unexpected(AppletError::unavailable("The sign-in was cancelled.")), "The sign-in was cancelled."},
    };
    for (const auto& c : cases) {
        window.answer = c.answer;
        auto r = call("oauth.authorize", params("https://auth.example.com/a"));
        EXPECT_EQ(r ? r->dump() : r.error().message, c.outcome);
        // Failed sign-ins must be cleared too. A leftover session would make the next row fail as
        // already running.
        EXPECT_TRUE(service->oauthSessions().empty());
    }
    // Seven requests went to the same server and one question was asked, so the first consent
    // carries over to the later ones.
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(AppletOAuth, ASessionThatCannotStart) {
    window.startable = false;
    EXPECT_EQ(messageOf(call("oauth.authorize", params("https://auth.example.com/a"))),
              "Could not start browser authentication.");
    // A failed start must not leave the applet marked as signing in, or it could not try again.
    EXPECT_TRUE(service->oauthSessions().empty());
    // Without a sign-in window installed, the same.
    service->webAuthentication = nullptr;
    EXPECT_EQ(messageOf(call("oauth.authorize", params("https://auth.example.com/a"))),
              "Could not start browser authentication.");
    EXPECT_TRUE(service->oauthSessions().empty());
}

TEST_F(AppletOAuth, OneSignInAtATimeAndCancellation) {
    // No answer is set, so the window stays open and the reply stays empty until the test calls
    // the completion.
    auto first = begin("oauth.authorize", params("https://auth.example.com/a"));
    ASSERT_EQ(window.started.size(), 1u);
    EXPECT_FALSE(first->has_value());
    // The second request is refused and not queued. It opens no window either, which is why the
    // other applet's window below is number two.
    EXPECT_EQ(messageOf(call("oauth.authorize", params("https://auth.example.com/b"))),
              "Authentication is already running for this applet.");
    // Another applet signs in on its own.
    auto other = begin("oauth.authorize", params("https://auth.example.com/c"), idOf("com.example.x0"));
    ASSERT_EQ(window.started.size(), 2u);
    // The later window is answered first, to show that a reply goes to the request that opened the
    // window and not to the oldest one.
    window.started[1].completion("myapp://other");
    EXPECT_EQ(finish(other)->dump(), R"({"url":"myapp://other"})");
    // The first goes on.
    window.started[0].completion("myapp://first");
    EXPECT_EQ(finish(first)->dump(), R"({"url":"myapp://first"})");
    EXPECT_TRUE(service->oauthSessions().empty());

    // Closing the applet while the window is open.
    auto cancelled = begin("oauth.authorize", params("https://auth.example.com/a"));
    ASSERT_EQ(window.started.size(), 3u);
    service->cancelRequests(id);
    // Cancelling must reach the window itself and not just drop the request.
    EXPECT_TRUE(*window.started[2].cancelled);
    // The reply is there as soon as cancelRequests returns, without the executor being run in
    // between.
    ASSERT_TRUE(cancelled->has_value());
    EXPECT_EQ(messageOf(**cancelled), "The sign-in was cancelled.");
    EXPECT_TRUE(service->oauthSessions().empty());

    // A new sign-in; then the old window answers late and changes nothing.
    auto fresh = begin("oauth.authorize", params("https://auth.example.com/a"));
    ASSERT_EQ(window.started.size(), 4u);
    window.started[2].completion("myapp://late");
    // Runs whatever the late answer may have queued, so that a wrong delivery would show in the
    // checks below.
    executor.runPending();
    EXPECT_EQ(messageOf(**cancelled), "The sign-in was cancelled.");
    // The late answer carries the same scheme as the new request, so only the tie between a
    // completion and its own session keeps it from finishing the new sign-in.
    EXPECT_FALSE(fresh->has_value());
    EXPECT_EQ(service->oauthSessions().size(), 1u);
    window.started[3].completion("myapp://fresh");
    EXPECT_EQ(finish(fresh)->dump(), R"({"url":"myapp://fresh"})");
    // A second answer of a finished window is ignored.
    window.started[3].completion("myapp://again");
    executor.runPending();
    // The reply still holds the first answer and was not overwritten by "again".
    EXPECT_EQ(finish(fresh)->dump(), R"({"url":"myapp://fresh"})");
    EXPECT_TRUE(service->oauthSessions().empty());
}

// The preview's page logic over the fake web view: what it loads, which
// scripts it runs and which navigations it lets through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/Notes/views/NotesWebDocument.h"

using namespace Velmarix;
using VelmarCore::UUID;
using VelmarWebView::FakeWebView;
using VelmarWebView::NavigationKind;

namespace {

// Each call makes a new pointer, even for equal text. Tests that pass the same html twice and
// expect no second load therefore rely on the text being compared, not the pointer.
NotesWebDocument::Page page(std::string html) { return std::make_shared<const std::string>(std::move(html)); }

// The callbacks capture this harness by address, so it must stay where it was built and not be
// moved.
struct Harness {
    // Not owned: the pointer is set when the document asks for its view, which happens during
    // construction, so tests can read it before the first update.
    FakeWebView* view = nullptr;
    std::vector<std::function<void()>> posted;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::optional<std::string>>> documents;
    // Declared last and so destroyed first, while the lists its callbacks write to still exist.
    std::unique_ptr<NotesWebDocument> document;

    Harness() {
        NotesWebDocument::Environment env;
        env.makeView = [this](VelmarWebView::WebViewConfiguration configuration) {
            auto made = std::make_unique<FakeWebView>(std::move(configuration));
            view = made.get();
            return made;
        };
        // Work is queued instead of run, which lets a test check the state both before and after
        // the deferred step.
        env.post = [this](std::function<void()> work) { posted.push_back(std::move(work)); };
        env.openURL = [this](const std::string& url) { opened.push_back(url); };
        document = std::make_unique<NotesWebDocument>(std::move(env));
    }
    void runPosted() {
        // The queue is emptied before anything runs, because work may post more work, and growing
        // the vector during the loop would invalidate its iterators. Such new work waits for the
        // next call.
        auto work = std::move(posted);
        posted.clear();
        for (auto& w : work) w();
    }
    // Leaves out line, anchor, search and focus token; a test that needs them sets them on the
    // result. Without a position there is nowhere to record the offset or the jumps already made.
    NotesWebDocument::Inputs inputs(std::string html, std::shared_ptr<NotesPreviewPosition> position = nullptr) {
        NotesWebDocument::Inputs in;
        in.html = page(std::move(html));
        in.position = std::move(position);
        in.openDocument = [this](const std::string& d, const std::optional<std::string>& f) {
            documents.emplace_back(d, f);
        };
        return in;
    }
};

}  // namespace

TEST(NotesWebDocument, LoadsEachPageUnderItsOwnURLAndRestoresTheOffset) {
    Harness h;
    EXPECT_EQ(h.view->configuration.pageScripts, false);
    EXPECT_EQ(h.view->configuration.sharedProfile, NotesWebDocument::profileName);
    EXPECT_TRUE(h.view->configuration.handlerOnWorker);
    auto position = std::make_shared<NotesPreviewPosition>();
    position->y = 120.5;
    h.document->update(h.inputs("<p>one</p>", position));
    ASSERT_EQ(h.view->loads.size(), 1u);
    const auto token = h.document->documentToken();
    EXPECT_EQ(token.size(), 36u);
    EXPECT_EQ(h.view->loads[0], "velmar-preview://page/" + token);
    // The fake finishes a load at once unless holdLoads is set, so the response and the scripts
    // are there as soon as update returns.
    ASSERT_TRUE(h.view->lastResponse);
    EXPECT_EQ(h.view->lastResponse->body, "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                              std::string(NotesWebDocument::contentPolicy) + "\"><p>one</p>");
    EXPECT_EQ(h.view->lastResponse->contentType, "text/html; charset=utf-8");
    EXPECT_NE(h.view->documentScript.find("token: '" + token + "'"), std::string::npos);
    ASSERT_FALSE(h.view->scripts.empty());
    // The double semicolon is part of the expected text: the restore script ends in one and the
    // joining adds another. Scrolling comes first, so the report is made with the page already
    // moved to 120.5.
    EXPECT_EQ(h.view->scripts.back(), "window.scrollTo(0, 120.5);; window.vxNotesReady = true; window.vxNotesReport();");

    // The same page and position load nothing; another position reloads.
    h.document->update(h.inputs("<p>one</p>", position));
    EXPECT_EQ(h.view->loads.size(), 1u);
    h.document->update(h.inputs("<p>one</p>", std::make_shared<NotesPreviewPosition>()));
    ASSERT_EQ(h.view->loads.size(), 2u);
    EXPECT_NE(h.document->documentToken(), token);
    // The old page is served no more.
    auto old = NotesWebDocument::serve({"velmar-preview://page/" + token, "GET"});
    EXPECT_FALSE(old);
    EXPECT_TRUE(NotesWebDocument::serve({h.view->loads.back(), "GET"}));
    // Even the live address is answered only for GET.
    EXPECT_FALSE(NotesWebDocument::serve({h.view->loads.back(), "POST"}));
}

TEST(NotesWebDocument, FinishOfASupersededLoadIsIgnored) {
    Harness h;
    // Loads now stay pending until finishLoad names their URL, so two can overlap.
    h.view->holdLoads = true;
    h.document->update(h.inputs("<p>a</p>"));
    const auto first = h.view->loads.back();
    h.document->update(h.inputs("<p>b</p>"));
    // The first load finishes after the second was asked for; running its restore script here
    // would act for a page that is no longer wanted.
    h.view->finishLoad(first);
    EXPECT_TRUE(h.view->scripts.empty());
    h.view->finishLoad(h.view->loads.back());
    EXPECT_EQ(h.view->scripts.size(), 1u);
}

TEST(NotesWebDocument, JumpsRunOncePerPositionAndNeverBeforeTheFirstPage) {
    Harness h;
    auto position = std::make_shared<NotesPreviewPosition>();
    const auto location = UUID::random();
    const auto anchorRequest = UUID::random();
    // Empty html stands for no page yet. The requests must stay unapplied in the position, or they
    // would be lost before there is anything to scroll.
    auto in = h.inputs("", position);
    in.line = 40;
    in.column = 5;
    in.locationRequest = location;
    in.anchor = "intro";
    in.anchorRequest = anchorRequest;
    h.document->update(in);
    EXPECT_TRUE(h.view->scripts.empty());
    EXPECT_FALSE(position->appliedLocationRequest);

    in.html = page("<p>page</p>");
    h.document->update(in);
    ASSERT_EQ(h.view->scripts.size(), 1u);
    // The location goes before the anchor, the anchor before the restore.
    EXPECT_NE(h.view->scripts[0].find("<= 40).at(-1)"), std::string::npos);
    // Columns count from 1, so column 5 leaves 5 - 1 = 4 characters to step over.
    EXPECT_NE(h.view->scripts[0].find("let remaining = 4,"), std::string::npos);
    // Only the jump that ran is marked as applied; the anchor lost to the location and stays
    // unmarked.
    EXPECT_EQ(position->appliedLocationRequest, location);
    EXPECT_FALSE(position->appliedAnchorRequest);

    // A new anchor request on the same page runs the anchor script.
    in.anchorRequest = UUID::random();
    // The html is unchanged, so no load happens and the anchor script runs alone, without the
    // ready and report calls that follow a load.
    h.document->update(in);
    ASSERT_EQ(h.view->scripts.size(), 2u);
    EXPECT_EQ(h.view->scripts[1], "document.getElementById([\"intro\"][0])?.scrollIntoView();");
    // The same requests again after a reload of the page: only the restore.
    in.html = page("<p>edited</p>");
    h.document->update(in);
    // Searching backwards from position 0 makes rfind a prefix test. The offset is 0 because no
    // scroll report has changed the position.
    EXPECT_EQ(h.view->scripts.back().rfind("window.scrollTo(0, 0);", 0), 0u);
}

TEST(NotesWebDocument, LocationAndAnchorScriptCases) {
    struct Case {
        std::optional<int> line, column;
        bool request;
        std::optional<std::string> expected;  // the caret offset, or no script
    };
    // Lines count from 1, so 0 and -2 give no script, and neither does a valid line without a
    // request. The offset is the column less one but not below zero: 9 gives 8, while 1, 0 and a
    // missing column all give 0.
    const Case cases[] = {
        {0, 3, true, std::nullopt},   {-2, 3, true, std::nullopt}, {12, 3, false, std::nullopt},
        {12, std::nullopt, true, "0"}, {12, 1, true, "0"},          {12, 0, true, "0"},
        {12, 9, true, "8"},
    };
    for (const auto& c : cases) {
        Harness h;
        auto in = h.inputs("<p>x</p>");
        in.line = c.line;
        in.column = c.column;
        if (c.request) in.locationRequest = UUID::random();
        h.document->update(in);
        auto script = h.document->locationScript();
        if (!c.expected) {
            EXPECT_FALSE(script) << c.line.value_or(-99);
            continue;
        }
        ASSERT_TRUE(script);
        EXPECT_NE(script->find("let remaining = " + *c.expected + ","), std::string::npos);
        // Without a position the request runs every time a script is built.
        EXPECT_TRUE(h.document->locationScript());
    }
    Harness h;
    auto in = h.inputs("<p>x</p>");
    // The anchor is written as a JSON string inside an array, so the quote and the backslash gain
    // a backslash while the apostrophe and the tag stay as they are. Unlike a location, an anchor
    // yields a script here without a request id.
    in.anchor = "a\"b\\c'</script>";
    h.document->update(in);
    EXPECT_EQ(*h.document->anchorScript(), "document.getElementById([\"a\\\"b\\\\c'</script>\"][0])?.scrollIntoView();");
}

TEST(NotesWebDocument, ScrollReportsOfTheCurrentPageOnly) {
    Harness h;
    auto position = std::make_shared<NotesPreviewPosition>();
    // Starts away from zero, so a rejected message that wrongly reset the offset would show.
    position->y = 7;
    h.document->update(h.inputs("<p>x</p>", position));
    const auto token = h.document->documentToken();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The json values are handed over in memory, so NaN and infinity arrive as real numbers and
    // have to be refused by value. The other rows cover a negative offset, a string, a foreign or
    // missing token, and an array, which has no keys to look up.
    const nlohmann::json ignored[] = {
        {{"token", token}, {"y", -1}},  {{"token", token}, {"y", nan}}, {{"token", token}, {"y", inf}},
        {{"token", token}, {"y", "3"}}, {{"token", "other"}, {"y", 3}}, {{"y", 3}},
        nlohmann::json::array({token, 3}),
    };
    for (const auto& message : ignored) h.view->post(message);
    EXPECT_EQ(position->y, 7);
    // Zero is the lowest offset accepted, next to the refused -1.
    h.view->post({{"token", token}, {"y", 0}});
    EXPECT_EQ(position->y, 0);
    h.view->post({{"token", token}, {"y", 512.25}});
    EXPECT_EQ(position->y, 512.25);
    // After the next load the old page's token is stale.
    h.document->update(h.inputs("<p>y</p>", position));
    h.view->post({{"token", token}, {"y", 9}});
    EXPECT_EQ(position->y, 512.25);
}

TEST(NotesWebDocument, NavigationPolicy) {
    // allowed is the answer given to the web view; the other two flags say which callback should
    // have been called once the posted work has run.
    struct Case {
        const char* url;
        NavigationKind kind;
        bool allowed;
        bool opensDocument;
        bool opensBrowser;
    };
    // A note link is never navigated to: it opens a document only if the host is exactly "open" in
    // lower case and the decoded id is an acceptable Markdown path, so "..%2Fx.md" and "image.png"
    // fail. A web link needs a host, takes its scheme in either case, and reaches the browser only
    // when clicked. The blank page passes as typed but not as a reload, a history step or a
    // redirect.
    const Case cases[] = {
        {"velmar-note://open?id=guide.md#intro-1", NavigationKind::linkClicked, false, true, false},
        {"velmar-note://open?id=docs%2Fa%20b.md", NavigationKind::linkClicked, false, true, false},
        {"velmar-note://open/?id=guide.md", NavigationKind::linkClicked, false, true, false},
        {"velmar-note://Open?id=guide.md", NavigationKind::linkClicked, false, false, false},
        {"velmar-note://open?id=", NavigationKind::linkClicked, false, false, false},
        {"velmar-note://open?id=..%2Fx.md", NavigationKind::linkClicked, false, false, false},
        {"velmar-note://open?id=image.png", NavigationKind::linkClicked, false, false, false},
        {"velmar-note://open", NavigationKind::linkClicked, false, false, false},
        {"https://example.com/a", NavigationKind::linkClicked, false, false, true},
        {"HTTP://example.com/a", NavigationKind::linkClicked, false, false, true},
        {"http:///nohost", NavigationKind::linkClicked, false, false, false},
        {"javascript:alert(1)", NavigationKind::linkClicked, false, false, false},
        {"file:///etc/passwd", NavigationKind::linkClicked, false, false, false},
        {"about:blank", NavigationKind::typed, true, false, false},
        {"", NavigationKind::other, true, false, false},
        {"https://example.com/", NavigationKind::typed, false, false, false},
        {"https://example.com/", NavigationKind::formSubmitted, false, false, false},
        {"about:blank", NavigationKind::reload, false, false, false},
        {"about:blank", NavigationKind::backForward, false, false, false},
        {"about:blank", NavigationKind::redirect, false, false, false},
    };
    for (const auto& c : cases) {
        Harness h;
        h.document->update(h.inputs("<p>x</p>"));
        EXPECT_EQ(h.view->navigate(c.url, c.kind), c.allowed) << c.url;
        // The decision comes back at once, but the callbacks may be posted, so the counts are read
        // only after the queue has run.
        h.runPosted();
        EXPECT_EQ(h.documents.size(), c.opensDocument ? 1u : 0u) << c.url;
        EXPECT_EQ(h.opened.size(), c.opensBrowser ? 1u : 0u) << c.url;
    }
    Harness h;
    h.document->update(h.inputs("<p>x</p>"));
    // The page's own load arrives as a typed navigation too and must pass, or nothing would be
    // shown.
    EXPECT_TRUE(h.view->navigate(h.document->navigation(), NavigationKind::typed));
    // Both parts are percent-decoded: the id becomes "docs/guide/a.md" and the fragment "Setup
    // two".
    h.view->navigate("velmar-note://open?id=docs%2Fguide%2Fa.md#Setup%20two", NavigationKind::linkClicked);
    h.runPosted();
    ASSERT_EQ(h.documents.size(), 1u);
    EXPECT_EQ(h.documents[0].first, "docs/guide/a.md");
    EXPECT_EQ(h.documents[0].second, "Setup two");
    // Without the callback a note link opens nothing.
    auto in = h.inputs("<p>x</p>");
    // The html stays the same, yet the new inputs must take effect: the earlier callback may not
    // be called again, so the count stays at 1.
    in.openDocument = nullptr;
    h.document->update(in);
    h.view->navigate("velmar-note://open?id=guide.md", NavigationKind::linkClicked);
    h.runPosted();
    EXPECT_EQ(h.documents.size(), 1u);
}

TEST(NotesWebDocument, FindRunsEachCommandOnceAndAgainAfterEveryLoad) {
    Harness h;
    auto search = std::make_shared<NotesPreviewSearch>();
    auto in = h.inputs("");
    in.search = search;
    h.document->update(in);
    // The current command runs once against the empty page.
    EXPECT_EQ(h.view->searches.size(), 1u);
    // No new command was given since the last update, so the count does not move.
    h.document->update(in);
    EXPECT_EQ(h.view->searches.size(), 1u);

    h.view->holdLoads = true;
    in.html = page("<p>alpha</p>");
    h.document->update(in);
    search->query = "alpha";
    h.view->findResult.matches = 2;
    // find records the command and searchRequested makes the document look at it. With the load
    // still held, searching now would miss the page being loaded.
    search->find(false);
    h.document->searchRequested();
    EXPECT_EQ(h.view->searches.size(), 1u);  // waits for the page
    h.view->finishLoad(h.view->loads.back());
    // One search, not two: the rerun after the load and the waiting command are the same run,
    // which uses the latest query.
    ASSERT_EQ(h.view->searches.size(), 2u);
    EXPECT_EQ(h.view->searches.back(), "alpha");
    EXPECT_TRUE(search->found.get());

    // The fake's match count decides the result: 2 gave found, 0 gives not found. The page is
    // loaded by now, so this command runs without waiting.
    h.view->findResult.matches = 0;
    search->query = "missing";
    search->find(true);
    h.document->searchRequested();
    EXPECT_TRUE(h.view->lastFindBackward);
    EXPECT_FALSE(search->found.get());
}

TEST(NotesWebDocument, FocusIsTakenOncePerTokenAfterTheUpdate) {
    Harness h;
    auto in = h.inputs("<p>x</p>");
    h.document->update(in);
    // Runs whatever the first update posted, to show that without a token no focus is taken.
    h.runPosted();
    EXPECT_EQ(h.view->focusCount, 0);
    in.focusToken = UUID::random();
    h.document->update(in);
    // Still 0 because the focus is posted, not taken inside update.
    EXPECT_EQ(h.view->focusCount, 0);
    h.runPosted();
    EXPECT_EQ(h.view->focusCount, 1);
    // The same token again asks for nothing new, so later updates do not pull the focus back to
    // the preview.
    h.document->update(in);
    h.runPosted();
    EXPECT_EQ(h.view->focusCount, 1);
}

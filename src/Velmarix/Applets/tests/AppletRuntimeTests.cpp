// The applet runtime over the fake web view and the real applet service.
#include <gtest/gtest.h>

#include "VelmarApplets/AppletService.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/Applets/AppletRuntime.h"

using namespace Velmarix;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// One call of the page's receive function. The side that does not apply is JSON null: error after
// a success, result after a failure.
struct Answer {
    std::string id;
    json result;
    json error;
};

// Stands in for the script runner and approves the single id hello. A run stays in flight until
// the test calls waiting, which gives the test control over when a script ends.
class FakeScripts final : public AppletRuntimeScripts {
public:
    std::vector<std::string> approved() const override { return {"hello"}; }
    void run(const std::string& id, std::function<void(std::expected<json, std::string>)> done) override {
        runs.push_back(id);
        // Only the latest callback is kept; a second run would replace the first without
        // completing it.
        waiting = std::move(done);
    }
    // Counts the request but leaves the callback alone, so a cancelled run does not complete by
    // itself.
    void cancel() override { ++cancels; }
    std::vector<std::string> runs;
    std::function<void(std::expected<json, std::string>)> waiting;
    int cancels = 0;
};

// Records what the runtime tells the text hooks. The test sets initial to have an action offered
// in the page's context.
class FakeTextHooks final : public AppletRuntimeTextHooks {
public:
    void listen(bool ready) override { listened.push_back(ready); }
    void navigationStarted() override { ++navigations; }
    void cancel() override { ++cancels; }
    std::optional<json> initialAction() const override { return initial; }
    std::vector<bool> listened;
    int navigations = 0;
    int cancels = 0;
    std::optional<json> initial;
};

// Runs the runtime against a real service and package, with a fake view in place of the page.
// Tests call start(), post messages as the page would, run the executor, and then read the calls
// the view recorded.
class AppletRuntimeTest : public testing::Test {
protected:
    void SetUp() override {
        const auto package = home.dataHome() / "Velmarix/Applets/packages/com.example.runtime";
        fs::create_directories(package);
        // The manifest names no entry, and the first test expects index.html to be loaded for it.
        VelmarTesting::writeText(package / "applet.json",
                                 json{{"id", "com.example.runtime"}, {"name", "Runtime"}, {"version", "1"}}.dump());
        VelmarTesting::writeText(package / "index.html", "<p>page</p>");
        VelmarApplets::AppletServiceOptions options;
        options.executor = &executor;
        options.watchPackages = false;
        service = VelmarApplets::AppletService::make(options);
        service->permissionDecision = [](const std::string&, const std::string&) { return true; };
        ASSERT_EQ(service->installations().size(), 1u);
        service->setEnabled(service->installations()[0].id, true);
        // Enabling is finished by the executor, so the check below has to come after this run.
        executor.runPending();
        ASSERT_TRUE(service->installations()[0].enabled);
    }

    // makeView() already loads the entry page, so the first load is over when this returns. Tests
    // that install fake scripts or text hooks do so afterwards, and those fakes miss that load.
    std::shared_ptr<AppletRuntime> start(std::string language = "en", bool fromLaunchAction = false) {
        AppletRuntimeOptions options;
        options.installation = service->installations()[0];
        options.service = service;
        options.parameters = {{"server", "https://example.com"}};
        options.project = std::map<std::string, std::string>{{"id", "P"}, {"name", "Project"}};
        options.language = std::move(language);
        // The id is random because the tests need only its presence: it marks the applet as
        // started by a launch action, for which scripts can be approved.
        if (fromLaunchAction) options.launchActionID = VelmarCore::UUID::random();
        options.views = &views;
        options.executor = &executor;
        auto runtime = AppletRuntime::make(options);
        runtime->makeView();
        return runtime;
    }

    // The latest view made; a test has to start a runtime first, since back() on an empty list is
    // undefined.
    VelmarWebView::FakeWebView& view() { return *views.made.back(); }

    void post(const json& message) { view().post(message); }
    void call(const std::string& id, const std::string& method, const json& params = json::object()) {
        post({{"id", id}, {"method", method}, {"params", params}});
    }

    // Built anew from the recorded calls each time, in the order in which the page got them. Old
    // answers stay in the list, even after a reload.
    std::vector<Answer> answers() {
        std::vector<Answer> out;
        for (const auto& c : view().calls)
            if (c.function == "receive") out.push_back({c.arguments[0], c.arguments[1], c.arguments[2]});
        return out;
    }
    // Returns the oldest answer with this id. Tests therefore use a fresh id for each call, or
    // count the answers themselves when an id repeats.
    std::optional<Answer> answerTo(const std::string& id) {
        for (auto& a : answers())
            if (a.id == id) return a;
        return std::nullopt;
    }
    std::vector<json> pageCalls(const std::string& function) {
        std::vector<json> out;
        for (const auto& c : view().calls)
            if (c.function == function) out.push_back(c.arguments);
        return out;
    }
    template <typename Predicate>
    bool runUntil(Predicate done) {
        // Lets the executor wait for work that finishes elsewhere and runs it. The bound of 600
        // rounds turns a missing answer into a failed test instead of an endless loop.
        for (int i = 0; i < 600 && !done(); ++i) executor.waitAndRun(0.1);
        return done();
    }

    // Destroyed in reverse order: the service goes before the executor it uses, and the home
    // folder with its files goes last.
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    std::shared_ptr<VelmarApplets::AppletService> service;
    VelmarWebView::FakeWebViewFactory views;
};

TEST_F(AppletRuntimeTest, LoadsTheEntryOnItsOwnHostAndAnswersTheContext) {
    auto runtime = start();
    ASSERT_EQ(view().loads.size(), 1u);
    EXPECT_EQ(view().loads[0], "velmar-applet://" + runtime->host() + "/index.html");
    EXPECT_EQ(view().configuration.host, runtime->host());
    // Parsing the host and writing it out again must give the same text, so it is a UUID in lower
    // case.
    EXPECT_EQ(runtime->host(), VelmarCore::UUID::fromString(runtime->host())->lowercaseString());
    ASSERT_TRUE(view().lastResponse.has_value());
    EXPECT_NE(view().lastResponse->body.find("<p>page</p>"), std::string::npos);
    // Each finished load tells the page the theme.
    EXPECT_EQ(pageCalls("theme"), std::vector<json>{json::array({"dark"})});

    call("c1", "context");
    // Posting the call does not answer it yet. The runtime becomes ready only when the executor
    // has run.
    EXPECT_FALSE(runtime->ready());
    executor.runPending();
    EXPECT_TRUE(runtime->ready());
    const auto answer = answerTo("c1");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->error, json());
    // The whole object is compared, so an added or missing member fails the test. The list of
    // scripts is empty because this start has no launch action.
    EXPECT_EQ(answer->result, (json{{"parameters", {{"server", "https://example.com"}}},
                                    {"theme", "dark"},
                                    {"language", "en"},
                                    {"restored", false},
                                    {"apiVersion", 1},
                                    {"installationID", service->installations()[0].id.uuidString()},
                                    {"project", {{"id", "P"}, {"name", "Project"}}},
                                    {"projectScripts", json::array()}}));

    // Only the entry page in the main frame.
    const auto& policy = view().configuration.navigationPolicy;
    const std::string base = "velmar-applet://" + runtime->host();
    // The second value says whether the main frame navigates. Query and fragment are ignored and
    // the path is decoded first: %69 is the letter i, so the next address names index.html too.
    EXPECT_TRUE(policy({base + "/index.html?x=1#top", true}));
    EXPECT_TRUE(policy({base + "/%69ndex.html", true}));
    EXPECT_FALSE(policy({base + "/index.html", false}));
    EXPECT_FALSE(policy({base + "/other.html", true}));
    EXPECT_FALSE(policy({"velmar-applet://another-host/index.html", true}));
    EXPECT_FALSE(policy({"https://example.com/index.html", true}));
}

TEST_F(AppletRuntimeTest, DropsMalformedMessagesWithoutAnswer) {
    auto runtime = start();
    // An id may have 80 characters; the list below adds one more to get it dropped. The emoji id
    // has 80 characters in 320 bytes and is accepted, so the limit counts characters and not
    // bytes.
    const std::string eighty(80, 'a');
    std::string emoji;
    for (int i = 0; i < 80; ++i) emoji += "\xF0\x9F\x98\x80";
    // Each entry breaks one rule: the shape of the message, the id's presence, type or length, the
    // method's presence or type, and the presence or type of the parameters.
    const std::vector<json> dropped = {
        json::array({1, 2}),
        {{"method", "context"}, {"params", json::object()}},
        {{"id", 7}, {"method", "context"}, {"params", json::object()}},
        {{"id", eighty + "b"}, {"method", "context"}, {"params", json::object()}},
        {{"id", "x"}, {"params", json::object()}},
        {{"id", "x"}, {"method", 3}, {"params", json::object()}},
        {{"id", "x"}, {"method", "context"}},
        {{"id", "x"}, {"method", "context"}, {"params", json::array()}},
    };
    for (const auto& m : dropped) post(m);
    // Both messages are well formed and differ only in where they come from: one has another host,
    // the other has the right host under another scheme.
    view().postFrom("velmar-applet://another-host/index.html", {{"id", "y"}, {"method", "context"}, {"params", json::object()}});
    view().postFrom("https://" + runtime->host() + "/index.html", {{"id", "z"}, {"method", "context"}, {"params", json::object()}});
    // Answers come through the executor, so it has to run before their absence means anything.
    executor.runPending();
    EXPECT_TRUE(answers().empty());
    EXPECT_FALSE(runtime->ready());

    call(eighty, "lifecycle.status");
    call(emoji, "lifecycle.status");
    call("", "lifecycle.status");
    executor.runPending();
    // The three answers include the one for the empty id, which is valid.
    EXPECT_EQ(answers().size(), 3u);

    // A second call with the id of one in flight is dropped; afterwards the id is free.
    call("same", "storage.list");
    // Dropped because the first call is still in flight. The third call, sent once that job has
    // ended, is answered, which gives two answers for three calls.
    call("same", "storage.list");
    ASSERT_TRUE(runUntil([&] { return runtime->jobsInFlight() == 0; }));
    call("same", "storage.list");
    ASSERT_TRUE(runUntil([&] { return runtime->jobsInFlight() == 0; }));
    int same = 0;
    for (const auto& a : answers()) same += a.id == "same";
    EXPECT_EQ(same, 2);
}

// Two limits apply in turn. A message nested too deeply is dropped whole and its page hears
// nothing, while one within that bound reaches storage, whose own limit of 1000 levels gives an
// error the page can read.
TEST_F(AppletRuntimeTest, MessagesPastTheDepthBoundAreDroppedAndStoredValuesAtTheirsAnswer) {
    auto runtime = start();
    // `levels` arrays around a number, as JSON text.
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
    // The message and its parameters are two levels around a value.
    auto message = [](const std::string& id, const std::string& method, const std::string& params) {
        return R"({"id":")" + id + R"(","method":")" + method + R"(","params":)" + params + "}";
    };
    // A value of n levels makes a message of n + 2. So bound - 1 gives one level too many and is
    // dropped, while bound - 2 just fits and fails only at the storage limit.
    auto storing = [&](const std::string& id, std::size_t levels) {
        return message(id, "storage.set", R"({"key":"k","value":)" + nested(levels) + "}");
    };
    // Deep enough to exhaust the stack of a parser that recurses for each level, so these texts
    // also test that the depth is checked in time.
    constexpr std::size_t far = 100'000;
    constexpr std::size_t bound = VelmarWebView::maximumMessageDepth;
    // The depth counts wherever it occurs: in a request body, an unknown member, a list, an
    // unknown method's parameters, or beside the known members of the message.
    const std::vector<std::string> dropped = {
        message("body", "http.request", R"({"url":"https://example.com/","method":"POST","body":)" + nested(far) + "}"),
        message("member", "context", R"({"unknown":)" + nested(far) + "}"),
        message("hooks", "textHooks.replace", R"({"registrations":[{"id":)" + nested(far) + "}]}"),
        message("unknown", "nothing.here", R"({"a":)" + nested(far) + "}"),
        R"({"id":"outside","method":"context","params":{},"extra":)" + nested(far) + "}",
        storing("far", far),
        storing("past", bound - 1),
    };
    for (const auto& text : dropped) view().postText(text);
    // Brackets inside a string are text: the key is merely too long.
    view().postText(message("key", "storage.set", R"({"key":")" + std::string(far, '[') + R"(","value":1})"));
    view().postText(storing("bound", bound - 2));
    view().postText(storing("over", 1001));
    view().postText(storing("stored", 1000));
    // Four answers are due: key, bound, over and stored. The seven dropped messages must not add
    // to them.
    ASSERT_TRUE(runUntil([&] { return runtime->jobsInFlight() == 0 && answers().size() == 4; }));
    EXPECT_EQ(answerTo("key")->error, "A storage key is required.");
    EXPECT_EQ(answerTo("bound")->error, "A storage value nests deeper than 1000 levels.");
    EXPECT_EQ(answerTo("over")->error, "A storage value nests deeper than 1000 levels.");
    EXPECT_EQ(answerTo("stored")->result, json(true));

    view().postText(message("read", "storage.get", R"({"key":"k"})"));
    ASSERT_TRUE(runUntil([&] { return answerTo("read").has_value(); }));
    // The comparison is made inside EXPECT_TRUE, so a failure does not print two values of 1000
    // levels.
    EXPECT_TRUE(answerTo("read")->result == json::parse(nested(1000)));
    // Counted again at the end, so a late answer to a dropped message would still show up.
    EXPECT_EQ(answers().size(), 5u);
}

// The runtime speaks German here. Errors from the service arrive in English as they are, while the
// runtime's own limit on calls is reported in German.
TEST_F(AppletRuntimeTest, HandsHostCallsToTheServiceAndAnswersItsErrors) {
    auto runtime = start("de");
    call("cancel", "http.cancel", {{"id", "none"}});
    call("bad", "nothing.here");
    call("later", "storage.get", json::object());
    ASSERT_TRUE(runUntil([&] { return answerTo("cancel") && answerTo("bad") && answerTo("later"); }));
    EXPECT_EQ(answerTo("cancel")->result, json(true));
    EXPECT_EQ(answerTo("cancel")->error, json());
    EXPECT_EQ(answerTo("bad")->result, json());
    EXPECT_EQ(answerTo("bad")->error, "Unknown applet API method: nothing.here");
    // The service's messages reach the page unchanged, in its language only.
    EXPECT_EQ(answerTo("later")->error, "A storage key is required.");

    // The 257th call in flight is refused at once; the others go on.
    for (int i = 0; i < 257; ++i) call("n" + std::to_string(i), "http.cancel", {{"id", "none"}});
    // The executor has not run since the loop, so n0 to n255 are still in flight and fill all 256
    // places. The refusal of n256 must come at once and take up no place of its own.
    ASSERT_TRUE(answerTo("n256").has_value());
    EXPECT_EQ(answerTo("n256")->error, "Zu viele gleichzeitige Applet-Aufrufe.");
    EXPECT_EQ(runtime->jobsInFlight(), 256u);
    ASSERT_TRUE(runUntil([&] { return runtime->jobsInFlight() == 0; }));
    EXPECT_EQ(answerTo("n255")->result, json(true));
}

TEST_F(AppletRuntimeTest, OwnMethodsReportStateAndErrors) {
    auto fakeHooks = std::make_unique<FakeTextHooks>();
    // The runtime takes ownership below, so this pointer is good only while the runtime keeps the
    // hooks.
    auto* hooks = fakeHooks.get();
    auto runtime = start();
    runtime->textHooks = std::move(fakeHooks);
    hooks->initial = json{{"id", "A1"}};
    int changes = 0;
    auto subscription = runtime->changed.connect([&] { ++changes; });

    call("s", "lifecycle.status", {{"busy", true}, {"dirty", true}});
    // Only a JSON true counts as ready; the text yes is recorded as false.
    call("l1", "textHooks.listen", {{"ready", "yes"}});
    call("l2", "textHooks.listen", {{"ready", true}});
    // An error text from the page is cut to 2000 characters, so 100 of these 2100 are lost.
    call("f", "textHooks.actionFailed", {{"error", std::string(2100, 'e')}});
    call("c", "context");
    executor.runPending();
    EXPECT_TRUE(runtime->busy());
    EXPECT_TRUE(runtime->dirty());
    EXPECT_EQ(hooks->listened, (std::vector<bool>{false, true}));
    EXPECT_EQ(runtime->error(), std::string(2000, 'e'));
    EXPECT_EQ(answerTo("c")->result["textHookAction"], (json{{"id", "A1"}}));
    EXPECT_GT(changes, 0);

    // A text-hook action counts as taken only with the page's true.
    std::vector<bool> outcomes;
    // All three calls stay open until the page answers, and the fake answers the oldest first.
    // That yields true for A1 and false for A2.
    runtime->callTextHook({{"id", "A1"}}, [&](bool taken) { outcomes.push_back(taken); });
    runtime->callTextHook({{"id", "A2"}}, [&](bool taken) { outcomes.push_back(taken); });
    runtime->callTextHook({{"id", "A3"}}, [&](bool taken) { outcomes.push_back(taken); });
    view().answerOldestCall(true);
    view().answerOldestCall(false);
    EXPECT_EQ(pageCalls("textHook")[0], json::array({{{"id", "A1"}}}));
    // A reload ends the third for the old document.
    view().reload();
    // Each callback is called exactly once. A3 gets its false from the reload, since the document
    // that was asked is gone.
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false, false}));
    // The hooks were installed after the first load, so only the reload is counted. It also clears
    // the state that the old page had reported, as the lines below check.
    EXPECT_EQ(hooks->navigations, 1);
    EXPECT_FALSE(runtime->busy());
    EXPECT_FALSE(runtime->dirty());
    EXPECT_FALSE(runtime->error().has_value());
}

TEST_F(AppletRuntimeTest, ReloadAndStopCancelCallsInFlightWithoutAnswers) {
    auto runtime = start();
    call("c", "context");
    executor.runPending();
    call("slow", "http.request", {{"url", "http://127.0.0.1:9/"}});
    call("list", "storage.list");
    // The page did not report itself busy here; the calls in flight are enough.
    EXPECT_TRUE(runtime->busy());
    view().reload();
    EXPECT_FALSE(runtime->ready());
    EXPECT_FALSE(runtime->busy());
    EXPECT_EQ(runtime->jobsInFlight(), 0u);
    // Runs whatever the cancelled calls left behind. An answer now would reach the new document,
    // which never asked for it.
    executor.runPending();
    EXPECT_FALSE(answerTo("slow").has_value());
    EXPECT_FALSE(answerTo("list").has_value());

    call("late", "storage.list");
    // The runtime gives up its view when it stops, so the test keeps a pointer to the fake, which
    // the factory still lists.
    auto* stoppedView = &view();
    runtime->stop();
    EXPECT_EQ(runtime->web(), nullptr);
    EXPECT_TRUE(stoppedView->closed);
    EXPECT_FALSE(answerTo("late").has_value());
    EXPECT_EQ(runtime->jobsInFlight(), 0u);
    executor.runPending();
    std::optional<bool> flushed;
    // After a stop no page is left to ask, so the flush reports success within the call.
    runtime->flush([&](bool ok) { flushed = ok; });
    EXPECT_EQ(flushed, std::optional<bool>(true));
}

// A flush asks the page to save and waits for a closeReady with the matching nonce. The table
// takes one runtime through each way this can end, with resume() after each to reopen it for work.
TEST_F(AppletRuntimeTest, CloseBarrier) {
    auto runtime = start();
    // Before the page asked for its context nothing is asked of it.
    std::optional<bool> early;
    runtime->flush([&](bool ok) { early = ok; });
    EXPECT_EQ(early, std::optional<bool>(true));
    EXPECT_TRUE(pageCalls("close").empty());
    // Ends the closing state even though the page was never asked, and sends the first of the
    // resume calls counted at the end.
    runtime->resume();

    call("c", "context");
    executor.runPending();
    struct Case {
        std::string name;
        std::function<void(const std::string& nonce)> page;
        bool result;
    };
    const std::vector<Case> cases = {
        {"saved", [&](const std::string& nonce) { call("r1", "lifecycle.closeReady", {{"nonce", nonce}}); }, true},
        {"save failed",
         [&](const std::string& nonce) { call("r2", "lifecycle.closeReady", {{"nonce", nonce}, {"error", "Disk full"}}); },
         false},
        {"no answer", [&](const std::string&) { executor.advance(AppletRuntime::closeTimeout); }, false},
        {"crash", [&](const std::string&) { view().endContentProcess(); }, false},
    };
    for (const auto& c : cases) {
        std::optional<bool> result;
        runtime->flush([&](bool ok) { result = ok; });
        EXPECT_FALSE(runtime->acceptingWork());
        ASSERT_FALSE(pageCalls("close").empty()) << c.name;
        const std::string nonce = pageCalls("close").back()[0];
        // The page has to return the nonce exactly, so the test checks that it is already in the
        // standard written form of a UUID.
        EXPECT_EQ(VelmarCore::UUID::fromString(nonce)->uuidString(), nonce);
        // While closing only storage and the listed methods are taken.
        call("h-" + c.name, "http.request", {{"url", "https://example.com/"}});
        // The refusal is there before the executor runs, and it leaves the barrier open for the
        // page's answer.
        EXPECT_EQ(answerTo("h-" + c.name)->error, "The applet is closing.");
        c.page(nonce);
        executor.runPending();
        EXPECT_EQ(result, std::optional<bool>(c.result)) << c.name;
        runtime->resume();
        // After a crash the page is no longer ready. It has to ask for its context again, or a
        // further flush would succeed at once without asking it anything.
        if (!runtime->ready()) {
            call("c-" + c.name, "context");
            executor.runPending();
        }
    }
    // One resume from the early flush and one for each of the four cases make 5.
    EXPECT_EQ(pageCalls("resume").size(), 5u);
    // The text comes from the crash, the last case; neither resume() nor the new context call has
    // cleared it.
    EXPECT_EQ(runtime->error(), "The applet stopped responding. Saved data is retained. Close it and start it again.");
    // A nonce without a barrier changes only the error.
    call("x", "lifecycle.closeReady", {{"nonce", "none"}, {"error", "later"}});
    executor.runPending();
    EXPECT_EQ(answerTo("x")->result, json(true));
    EXPECT_EQ(runtime->error(), "later");
}

// A script runs only with a launch action, an approved id, parameters that hold nothing but the
// id, and no other script in flight. The calls below break these rules one at a time.
TEST_F(AppletRuntimeTest, ProjectScriptsNeedTheLaunchActionsApproval) {
    auto runtime = start("en", true);
    auto fakeScripts = std::make_unique<FakeScripts>();
    auto* scripts = fakeScripts.get();
    runtime->scripts = std::move(fakeScripts);
    call("c", "context");
    call("extra", "projectScripts.run", {{"id", "hello"}, {"more", 1}});
    call("other", "projectScripts.run", {{"id", "other"}});
    call("run", "projectScripts.run", {{"id", "hello"}});
    call("again", "projectScripts.run", {{"id", "hello"}});
    // The five calls are handled in the order posted, so run occupies the single place before
    // again is looked at.
    executor.runPending();
    EXPECT_EQ(answerTo("c")->result["projectScripts"], json::array({"hello"}));
    EXPECT_EQ(answerTo("extra")->error, "This project launch action has not approved that script.");
    EXPECT_EQ(answerTo("other")->error, "This project launch action has not approved that script.");
    EXPECT_EQ(answerTo("again")->error, "A project script is already running in this applet.");
    EXPECT_TRUE(runtime->busy());
    ASSERT_TRUE(scripts->waiting);
    // Finishing the script answers the page directly, without another turn of the executor, and
    // frees the runtime for the next run.
    scripts->waiting(json{{"exitCode", 0}});
    EXPECT_EQ(answerTo("run")->result, (json{{"exitCode", 0}}));
    EXPECT_FALSE(runtime->busy());

    // The fake still approves hello, so the empty list and the refusal come from the revocation
    // alone.
    runtime->setScriptAccessRevoked(true);
    call("c2", "context");
    call("revoked", "projectScripts.run", {{"id", "hello"}});
    executor.runPending();
    EXPECT_EQ(answerTo("c2")->result["projectScripts"], json::array());
    EXPECT_EQ(answerTo("revoked")->error, "This project launch action has not approved that script.");

    runtime->setScriptAccessRevoked(false);
    call("run2", "projectScripts.run", {{"id", "hello"}});
    executor.runPending();
    runtime->stop();
    // The count covers the whole test: stopping cancels the run in flight, while revoking access
    // with no script running cancelled nothing.
    EXPECT_EQ(scripts->cancels, 1);
}

// Only an HTML page carries the policy: any other entry, however it is
// reached, is never loaded and the applet says why.
TEST_F(AppletRuntimeTest, OpensOnlyAnEntryServedAsAnHTMLPage) {
    const auto package = service->installations()[0].directory;
    VelmarTesting::writeText(package / "index.svg",
                             "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>new RTCPeerConnection()</script></svg>");
    VelmarTesting::writeText(package / "page.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"/>");
    VelmarTesting::writeText(package / "start", "<p>no type</p>");
    VelmarTesting::writeText(package / "Upper.HTM", "<p>upper</p>");
    // A link is judged by its target and not by its own name: svg-link.html leads to an SVG and is
    // refused, while html-link.htm leads to a page and opens.
    fs::create_symlink("index.svg", package / "svg-link.html");
    fs::create_symlink("index.html", package / "html-link.htm");
    // An ending other than HTML is refused, a missing one too, and so is XHTML, although a browser
    // could show it. Upper case makes no difference.
    const struct {
        std::string entry;
        bool opens;
    } cases[] = {{"index.svg", false},     {"page.xhtml", false},    {"start", false},
                 {"svg-link.html", false}, {"velmar-sdk.js", false}, {"Upper.HTM", true},
                 {"html-link.htm", true},  {"index.html", true}};
    for (const auto& c : cases) {
        AppletRuntimeOptions options;
        options.installation = service->installations()[0];
        // Only the copy in the options gets another entry, so one installed package serves all
        // cases.
        options.installation.manifest.entry = c.entry;
        options.service = service;
        options.language = "en";
        options.views = &views;
        options.executor = &executor;
        auto runtime = AppletRuntime::make(options);
        const auto before = views.made.size();
        const bool made = runtime->makeView() != nullptr;
        EXPECT_EQ(made, c.opens) << c.entry;
        // The count shows that a refused entry never gets a view at all, not just an empty one.
        EXPECT_EQ(views.made.size(), before + (c.opens ? 1 : 0)) << c.entry;
        if (c.opens) {
            EXPECT_FALSE(runtime->error().has_value()) << c.entry;
            ASSERT_TRUE(view().lastResponse.has_value()) << c.entry;
            // Searching backwards from position 0 can match only at the start, so the policy has
            // to come before anything from the package.
            EXPECT_EQ(view().lastResponse->body.rfind("<!doctype html><meta http-equiv=\"Content-Security-Policy\"", 0), 0u)
                << c.entry;
        } else {
            EXPECT_EQ(runtime->error(), "This applet cannot be opened: its start page is not an HTML page.") << c.entry;
            // Asked again (by a text-hook action, say): still nothing loads.
            EXPECT_EQ(runtime->makeView(), nullptr) << c.entry;
            EXPECT_EQ(views.made.size(), before) << c.entry;
        }
        // Each runtime is stopped and its remaining work run before the next one starts with the
        // same service and executor.
        runtime->stop();
        executor.runPending();
    }
    auto options = AppletRuntimeOptions{};
    options.installation = service->installations()[0];
    options.installation.manifest.entry = "index.svg";
    options.service = service;
    // A regional code is enough to get the German text.
    options.language = "de-CH";
    options.views = &views;
    options.executor = &executor;
    auto german = AppletRuntime::make(options);
    german->makeView();
    EXPECT_EQ(german->error(), "Dieses Applet kann nicht geöffnet werden: Seine Startseite ist keine HTML-Seite.");
}

TEST_F(AppletRuntimeTest, ThemeAndLanguageCalls) {
    auto runtime = start();
    runtime->setTheme("dark");
    runtime->setTheme("dark");
    runtime->setLanguage("de");
    runtime->setLanguage("de");
    // Setting the same theme twice still sends it twice, while a repeated language is sent once.
    EXPECT_EQ(pageCalls("theme").size(), 3u);  // the load's, then both
    EXPECT_EQ(pageCalls("language"), std::vector<json>{json::array({"de"})});
    EXPECT_EQ(service->remoteLanguage, "de");
    EXPECT_EQ(runtime->text("Yes", "Ja"), "Ja");

    // Only the first part of the code counts, in either case, and an empty part before it is
    // skipped, so -de is German. The part must match as a whole: deu and d do not.
    for (const std::string code : {"de", "DE", "de-CH", "-de"}) EXPECT_TRUE(AppletRuntime::german(code)) << code;
    for (const std::string code : {"en", "d", "deu", ""}) EXPECT_FALSE(AppletRuntime::german(code)) << code;
    // Lightness is the mean of the largest and smallest channel. Here that is (0.085 + 0.055) / 2
    // = 0.07, which is dark.
    EXPECT_EQ(AppletRuntime::themeForWindowColor(0.055, 0.065, 0.085), "dark");
    // The strong green gives (0.9 + 0.2) / 2 = 0.55, although the plain mean of its three channels
    // is only about 0.43.
    EXPECT_EQ(AppletRuntime::themeForWindowColor(0.2, 0.9, 0.2), "light");  // lightness 0.55
    EXPECT_EQ(AppletRuntime::themeForWindowColor(0.96, 0.96, 0.96), "light");
}

}  // namespace

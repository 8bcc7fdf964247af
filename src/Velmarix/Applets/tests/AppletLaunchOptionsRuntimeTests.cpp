// The launch-options query over the fake web view and the real service.
#include <gtest/gtest.h>

#include "VelmarApplets/AppletService.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/Applets/AppletLaunchOptionsRuntime.h"

using namespace Velmarix;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Gives each test an enabled applet from a package on disk, the real service and a fake view. The
// usual path is query(), which loads the page and collects outcomes in results, then call() in the
// page's name, then answer() or asks() over the calls the view has recorded. Work handed to the
// executor waits until a test runs it.
class LaunchOptionsTest : public testing::Test {
public:
    // The package is written before the service is made, because watching is off and the
    // installations are read straight afterwards. The manifest declares the parameters region and
    // cluster; the undeclared-field case relies on zone not being among them.
    void SetUp() override {
        const auto package = home.dataHome() / "Velmarix/Applets/packages/com.example.options";
        fs::create_directories(package);
        VelmarTesting::writeText(package / "applet.json",
                                 json{{"id", "com.example.options"},
                                      {"name", "Options"},
                                      {"version", "1"},
                                      {"launchOptions", "options.html"},
                                      {"parameters", json::array({{{"key", "region"}}, {{"key", "cluster"}}})}}
                                     .dump());
        VelmarTesting::writeText(package / "options.html", "<p>options</p>");
        VelmarTesting::writeText(package / "index.html", "<p>applet</p>");
        VelmarTesting::writeText(package / "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        VelmarApplets::AppletServiceOptions options;
        options.executor = &executor;
        options.watchPackages = false;
        service = VelmarApplets::AppletService::make(options);
        service->permissionDecision = [](const std::string&, const std::string&) { return true; };
        // Reports every diagnostic without stopping, so a rejected manifest shows its reason
        // before the bare count below ends the set-up.
        for (const auto& d : service->diagnostics()) ADD_FAILURE() << d;
        ASSERT_EQ(service->installations().size(), 1u);
        service->setEnabled(service->installations().at(0).id, true);
        executor.runPending();
    }

    // Starts a query for the one installation and leaves its outcome in results. The load callback
    // captures the fixture, so the fixture has to outlive the runtime; tests keep the returned
    // pointer while the query is to go on.
    std::shared_ptr<AppletLaunchOptionsRuntime> query(std::string language = "en",
                                                      std::optional<std::string> page = std::nullopt) {
        AppletLaunchOptionsQuery q;
        q.installation = service->installations().at(0);
        // Changes the manifest in the query's own copy of the installation, so the package on disk
        // still names options.html.
        if (page) q.installation.manifest.launchOptions = page;
        q.service = service;
        q.host = VelmarCore::UUID::random().lowercaseString();
        // This language picks the wording of the runtime's own refusals. The request below says en
        // in every test, so a German message can only come from here.
        q.language = std::move(language);
        q.request = {{"values", {{"region", "eu"}}}, {"project", {{"id", "P"}, {"name", "Project"}}}, {"language", "en"}};
        q.views = &views;
        q.executor = &executor;
        host = q.host;
        auto runtime = AppletLaunchOptionsRuntime::make(q);
        // The first argument is the time-out: advancing the executor by 8 ends a query that has no
        // answer yet.
        runtime->load(8, [this](AppletLaunchOptionsRuntime::Result r) { results.push_back(std::move(r)); });
        return runtime;
    }
    // Needs a query that got as far as making a view, since back() on an empty list is undefined.
    // A view stays readable here after its query has ended.
    VelmarWebView::FakeWebView& view() { return *views.made.back(); }
    void call(const std::string& id, const std::string& method, const json& params = json::object()) {
        view().post({{"id", id}, {"method", method}, {"params", params}});
    }
    // The page's receive function gets three arguments: the call id, the result and the error.
    // Tests therefore read index 1 for a success and index 2 for a refusal. The first match wins,
    // so a repeated id needs its own count.
    std::optional<json> answer(const std::string& id) {
        for (const auto& c : view().calls)
            if (c.function == "receive" && c.arguments[0] == id) return c.arguments;
        return std::nullopt;
    }
    // Each entry holds the arguments of one question to the page: the request at index 0 and, at
    // index 1, the call id that the page's answer has to repeat.
    std::vector<json> asks() {
        std::vector<json> out;
        for (const auto& c : view().calls)
            if (c.function == "launchOptions") out.push_back(c.arguments);
        return out;
    }
    // Callers check the number of results first, as at() throws on an empty list.
    std::string errorMessage() { return results.at(0).error().message; }

    // Members are destroyed in reverse order, so the service goes before the executor it points
    // to, and the temporary home goes last.
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    std::shared_ptr<VelmarApplets::AppletService> service;
    VelmarWebView::FakeWebViewFactory views;
    std::string host;
    std::vector<AppletLaunchOptionsRuntime::Result> results;
};

TEST_F(LaunchOptionsTest, AsksThePageOnceAndDecodesItsAnswer) {
    auto runtime = query();
    EXPECT_EQ(view().loads, std::vector<std::string>{"velmar-applet://" + host + "/options.html"});
    call("c", "context");
    EXPECT_EQ((*answer("c"))[1], (json{{"apiVersion", 1},
                                      {"installationID", service->installations()[0].id.uuidString()},
                                      {"mode", "launch-options"},
                                      {"theme", "dark"},
                                      {"language", "en"},
                                      {"parameters", {{"region", "eu"}}},
                                      {"project", {{"id", "P"}, {"name", "Project"}}},
                                      {"restored", false}}));
    // The page may report readiness twice. Both calls are answered, but only the first leads to a
    // question, so there is one call id to answer.
    call("r1", "launch.optionsReady");
    call("r2", "launch.optionsReady");
    EXPECT_EQ((*answer("r2"))[1], json(true));
    ASSERT_EQ(asks().size(), 1u);
    EXPECT_EQ(asks()[0][0]["values"], (json{{"region", "eu"}}));
    const std::string callID = asks()[0][1];

    // Even this applet's own storage is closed to changes during a query: only reading is allowed,
    // and a removal is refused.
    call("s", "storage.remove", {{"key", "x"}});
    EXPECT_EQ((*answer("s"))[2], "Launch options can only read this applet's saved settings.");
    // An answer for another call id changes nothing.
    call("a0", "launch.optionsResult", {{"callID", "other"}, {"value", "{}"}});
    EXPECT_TRUE(results.empty());
    const json choices = {{"region", {{"options", json::array({{{"value", "eu"}, {"label", "Europe"}}})}}},
                          {"cluster", {{"options", json::array({{{"value", "c1"}, {"label", "One"}}})},
                                       {"dependsOn", json::array({"region"})}}}};
    // The choices travel as JSON text, hence dump(). The same data sent as an object is refused in
    // the table of errors below.
    call("a1", "launch.optionsResult", {{"callID", callID}, {"value", choices.dump()}});
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].has_value()) << results[0].error().message;
    EXPECT_EQ(results[0]->fields.at("cluster").dependsOn, std::vector<std::string>{"region"});
    EXPECT_TRUE(runtime->finished());
    // A decoded answer ends the query and releases its view; the fake stays in the factory's list.
    EXPECT_EQ(runtime->web(), nullptr);
}

// Runs each way a query can fail against a fresh runtime and expects exactly one result with the
// given message, so a late event must not report a second time.
TEST_F(LaunchOptionsTest, EndsWithTheRightError) {
    struct Case {
        std::string name;
        std::function<void(LaunchOptionsTest&, const std::string& callID)> act;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"an object answer",
         [](LaunchOptionsTest& t, const std::string& id) {
             t.call("a", "launch.optionsResult", {{"callID", id}, {"value", {{"region", {}}}}});
         },
         "Invalid launch options response."},
        {"a rejected provider",
         [](LaunchOptionsTest& t, const std::string& id) {
             t.call("a", "launch.optionsResult", {{"callID", id}, {"error", "No regions."}});
         },
         "No regions."},
        {"an undeclared field",
         [](LaunchOptionsTest& t, const std::string& id) {
             t.call("a", "launch.optionsResult", {{"callID", id}, {"value", R"({"zone": {"options": []}})"}});
         },
         "Unknown launch parameter."},
        {"the time-out", [](LaunchOptionsTest& t, const std::string&) { t.executor.advance(8); },
         "The applet did not provide its choices in time."},
        {"a crash", [](LaunchOptionsTest& t, const std::string&) { t.view().endContentProcess(); },
         "The applet's choice provider stopped."},
        {"disabled meanwhile",
         [](LaunchOptionsTest& t, const std::string&) {
             // The change is made while the question is open. The context call then comes from a
             // page whose applet is already disabled.
             t.service->setEnabled(t.service->installations()[0].id, false);
             t.executor.runPending();
             t.call("late", "context");
         },
         "Applet disabled."},
    };
    for (const auto& c : cases) {
        results.clear();
        // The last case leaves the applet disabled and all cases share one service, so each round
        // enables it again and starts with an empty result list.
        service->setEnabled(service->installations()[0].id, true);
        executor.runPending();
        auto runtime = query();
        call("r", "launch.optionsReady");
        ASSERT_EQ(asks().size(), 1u) << c.name;
        c.act(*this, asks()[0][1]);
        ASSERT_EQ(results.size(), 1u) << c.name;
        ASSERT_FALSE(results[0].has_value()) << c.name;
        EXPECT_EQ(errorMessage(), c.message) << c.name;
        executor.runPending();
    }
}

// The choices page runs script as the applet does: only an HTML page, which
// carries the policy, is loaded.
TEST_F(LaunchOptionsTest, APageThatIsNoHTMLIsNeverLoaded) {
    const auto package = service->installations()[0].directory;
    VelmarTesting::writeText(package / "options.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script/></svg>");
    VelmarTesting::writeText(package / "OPTIONS.HTM", "<p>options</p>");
    for (const auto& [language, message] : std::vector<std::pair<std::string, std::string>>{
             {"en", "This applet's choices cannot be loaded: their page is not an HTML page."},
             {"de", "Die Auswahl dieses Applets kann nicht geladen werden: Ihre Seite ist keine HTML-Seite."}}) {
        results.clear();
        auto runtime = query(language, "options.svg");
        // The refusal comes before a view exists, so view() must not be used here; the result is
        // already there when query() returns.
        EXPECT_TRUE(views.made.empty());
        ASSERT_EQ(results.size(), 1u);
        ASSERT_FALSE(results[0].has_value());
        EXPECT_EQ(errorMessage(), message);
    }
    results.clear();
    // The upper-case HTM ending counts as HTML. An empty result list means that the query is still
    // waiting for its page.
    auto runtime = query("en", "OPTIONS.HTM");
    EXPECT_EQ(views.made.size(), 1u);
    EXPECT_TRUE(results.empty());
}

TEST_F(LaunchOptionsTest, ReadsAreBoundedAndADisabledAppletIsNotAsked) {
    auto runtime = query("de");
    // Ids g0 to g32 make 33 reads with the executor standing still, so none completes. The first
    // 32 are taken and g32 is refused at once, without waiting for the others.
    for (int i = 0; i < 33; ++i) call("g" + std::to_string(i), "storage.get", {{"key", "region"}});
    ASSERT_TRUE(answer("g32").has_value());
    EXPECT_EQ((*answer("g32"))[2], "Too many metadata reads.");
    EXPECT_FALSE(answer("g0").has_value());
    // A duplicate id of a read in flight gets nothing.
    call("g0", "storage.get", {{"key", "region"}});
    executor.runPending();
    int g0 = 0;
    // Adds one for each answer to g0. Two calls used that id, and the one answer belongs to the
    // first.
    for (const auto& c : view().calls) g0 += c.function == "receive" && c.arguments[0] == "g0";
    EXPECT_EQ(g0, 1);
    call("o", "secrets.list");
    EXPECT_EQ((*answer("o"))[2], "Die Startauswahl darf nur die gespeicherten Einstellungen dieses Applets lesen.");

    results.clear();
    service->setEnabled(service->installations()[0].id, false);
    executor.runPending();
    // The earlier query is still alive, yet one result is expected: disabling alone must not make
    // it report. This new query is refused before it returns, so its runtime need not be kept.
    query("de");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(errorMessage(), "Aktiviere dieses Applet, um seine Auswahl zu laden.");
}

}  // namespace

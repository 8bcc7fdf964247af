// The workspace model over the real applet service, the fake web view and
// the manual executor's virtual clock.
#include <gtest/gtest.h>

#include <fstream>

#include "VelmarApplets/AppletService.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/Applets/AppletProjectScripts.h"
#include "Velmarix/Applets/AppletTextHookQueue.h"
#include "VelmarApplets/AppletSecrets.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"

using namespace Velmarix;
using nlohmann::json;
using VelmarApplets::AppletInstallation;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

// Tests lean on these declarations: both parameters have defaults, `show` declares `ticket` alone,
// and `hello` points to a path inside the project. The lists go through json::array because
// nlohmann::json turns a braced list of string-led pairs into an object.
json manifest(const std::string& id, const std::string& name, const std::string& description = "") {
    return {{"id", id},
            {"name", name},
            {"version", "1"},
            {"description", description},
            {"parameters",
             json::array({{{"name", "server"}, {"label", "Server"}, {"defaultValue", "https://default.example"}},
                          {{"name", "mode"}, {"label", "Mode"}, {"defaultValue", "light"}}})},
            {"textHookActions",
             json::array({{{"id", "show"}, {"name", "Show"}, {"parameters", json::array({{{"name", "ticket"}, {"label", "Ticket"}}})}}})},
            {"projectScripts", json::array({{{"id", "hello"}, {"name", "Hello"}, {"path", "scripts/hello.sh"}}})}};
}

// Runs the model on a manual executor and fake web views, so posted work moves on just when a test
// calls runPending, advance or waitAndRun. That lets a test stop halfway through a close or a
// launch and look at the state in between. Each test starts with Alpha and Beta installed and
// enabled and nothing open.
class AppletWorkspaceModelTest : public testing::Test {
protected:
    void SetUp() override {
        // Beta's description holds ß and ö for the case-folding queries of the filter test.
        for (const auto& [id, name, description] :
             std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"com.example.alpha", "Alpha", "Shows tickets"}, {"com.example.beta", "Beta", "Straße und Größe"}}) {
            const auto package = packages() / id;
            fs::create_directories(package);
            VelmarTesting::writeText(package / "applet.json", manifest(id, name, description).dump());
            VelmarTesting::writeText(package / "index.html", "<p>page</p>");
        }
        // The packages have to be on disk before the service is made, because watching the package
        // folder is turned off.
        service = makeService();
        // Enabling is followed by runPending so that its queued work is done before the model is
        // built on the service.
        for (const auto& id : ids()) service->setEnabled(id, true);
        executor.runPending();
        model = makeModel();
    }

    // Returns a copy of the IDs, so callers can enable or disable applets in a loop without
    // walking the service's own list while it changes.
    std::vector<UUID> ids() const {
        std::vector<UUID> out;
        for (const auto& i : service->installations()) out.push_back(i.id);
        return out;
    }
    // The service options name no folder, so this path must be the one the service works out from
    // the temporary home.
    fs::path packages() const { return home.dataHome() / "Velmarix/Applets/packages"; }

    std::shared_ptr<VelmarApplets::AppletService> makeService() {
        VelmarApplets::AppletServiceOptions options;
        options.executor = &executor;
        options.watchPackages = false;
        auto made = VelmarApplets::AppletService::make(options);
        // Grants every permission request, so no launch stops at a permission question.
        made->permissionDecision = [](const std::string&, const std::string&) { return true; };
        return made;
    }

    // Each model gets the same service, executor and views, so building a second one plays the
    // next start of the program over the state already stored. In `model = makeModel()` the new
    // model is built before the old one is destroyed; a test that needs the old one gone first
    // calls model.reset().
    std::unique_ptr<AppletWorkspaceModel> makeModel(std::optional<std::string> language = "en") {
        AppletWorkspaceOptions options;
        options.service = service;
        options.language = std::move(language);
        options.main = &executor;
        options.views = &views;
        // Time comes from the executor, so advancing it moves the hourly catalog check along with
        // the time-outs.
        options.clock = [this] { return executor.now(); };
        auto made = std::make_unique<AppletWorkspaceModel>(std::move(options));
        // Records the alert and returns `answer` as it stands at that moment. A test must
        // therefore set `answer` before it lets the page reply or the time-out pass.
        made->runAlert = [this](const AppletAlert& alert) {
            alerts.push_back(alert);
            return answer;
        };
        return made;
    }

    // Returns a snapshot: its `enabled` flag does not follow later changes, so tests fetch it
    // again after each one. An unknown name records a failure and yields an empty installation,
    // and the test carries on.
    AppletInstallation installation(const std::string& name) {
        for (const auto& i : service->installations())
            if (i.manifest.name == name) return i;
        ADD_FAILURE() << name;
        return {};
    }

    // Opens `name` from the launcher and lets its page ask for its context.
    std::shared_ptr<AppletRuntime> open(const std::string& name, json parameters = json::object()) {
        model->start(installation(name), parameters, std::nullopt);
        // The runtime is read after the queued launch work has run; if the launch was refused, the
        // caller gets null.
        executor.runPending();
        auto runtime = model->runtime();
        if (!runtime) return nullptr;
        // The view must exist before the page can send anything, since call() posts to the newest
        // view.
        runtime->makeView();
        call("context", "context");
        return runtime;
    }

    // The newest view made, so after a second applet opens, the first one's page can no longer be
    // reached here. At least one view must exist, because back() on an empty list is undefined.
    VelmarWebView::FakeWebView& view() { return *views.made.back(); }
    // Plays the page sending a request. The host's reply shows up as a `receive` call whose first
    // argument is this `id`, which is how contextAnswer and the script test find theirs.
    void call(const std::string& id, const std::string& method, const json& params = json::object()) {
        view().post({{"id", id}, {"method", method}, {"params", params}});
        executor.runPending();
    }
    // Collects the arguments of the host's calls to one page function, oldest first. Earlier calls
    // stay in the list, so a test that wants the current one takes the last.
    std::vector<json> pageCalls(const std::string& function) {
        std::vector<json> out;
        for (const auto& c : view().calls)
            if (c.function == function) out.push_back(c.arguments);
        return out;
    }
    // Finds the first reply to the request with ID `context`, or null if there is none. A second
    // context request on the same view would stay hidden behind the first.
    json contextAnswer() {
        for (const auto& c : view().calls)
            if (c.function == "receive" && c.arguments[0] == "context") return c.arguments[1];
        return nullptr;
    }
    // Plays the page reporting that it is ready to close. It echoes the nonce of the latest close
    // request, as a page that was told to wait has older ones in its history. The ASSERT leaves
    // this helper alone, not the calling test.
    void answerClose() {
        const auto closes = pageCalls("close");
        ASSERT_FALSE(closes.empty());
        call("ready", "lifecycle.closeReady", {{"nonce", closes.back()[0]}});
    }
    // Reads what was really written to disk, not what the service holds in memory. With exceptions
    // off, a missing or broken file gives a discarded value, which fails the comparisons instead
    // of throwing.
    json hostState() {
        std::ifstream in(service->root() / "host-state.json");
        return json::parse(in, nullptr, false);
    }

    // Members are destroyed in reverse order: the model goes first, then the service, and the
    // views, executor and temporary home they use go after them. Keep this order when adding
    // members.
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    VelmarWebView::FakeWebViewFactory views;
    std::shared_ptr<VelmarApplets::AppletService> service;
    std::unique_ptr<AppletWorkspaceModel> model;
    std::vector<AppletAlert> alerts;
    // The first button is "Wait" in the close and quit questions, so a test that sets nothing
    // keeps the applet open.
    int answer = appletAlertFirstButton;
};

TEST_F(AppletWorkspaceModelTest, LanguageChoosesTheTexts) {
    EXPECT_EQ(makeModel(std::nullopt)->language, "en");
    // The language part before the hyphen decides, whatever its case: `de-CH` is German, while
    // `en-DE` is English despite its region.
    for (const auto& [code, german] : std::vector<std::pair<std::string, bool>>{
             {"de", true}, {"DE", true}, {"de-CH", true}, {"en-DE", false}, {"", false}, {"fr", false}}) {
        model->language = code;
        EXPECT_EQ(model->text("en", "de"), german ? "de" : "en") << code;
    }
}

TEST_F(AppletWorkspaceModelTest, FilteredMatchesNameAndDescriptionWithoutRegardToCase) {
    EXPECT_EQ(model->enabled().size(), 2u);
    // "a shows" runs from the end of the name into the description, so neither field alone
    // contains it. "STRASSE" finds "Straße" only if ß folds to ss, which plain lower-casing does
    // not do, and "GRÖSSE" needs the same beyond ASCII.
    for (const auto& [query, names] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"", {"Alpha", "Beta"}}, {"alpha", {"Alpha"}}, {"TICKETS", {"Alpha"}}, {"a shows", {"Alpha"}},
             {"STRASSE", {"Beta"}}, {"GRÖSSE", {"Beta"}}, {"none", {}}}) {
        model->setQuery(query);
        std::vector<std::string> shown;
        for (const auto& i : model->filtered()) shown.push_back(i.manifest.name);
        EXPECT_EQ(shown, names) << query;
    }
}

TEST_F(AppletWorkspaceModelTest, LauncherStartLaysParametersOverDefaultsAndCleanCloseAsksNothing) {
    auto runtime = open("Alpha", {{"server", "https://given.example"}});
    ASSERT_TRUE(runtime);
    EXPECT_EQ(service->openID(), runtime->installation().id);
    // `server` comes from the launch and `mode` from the manifest's default, so the launch values
    // are merged in key by key and do not replace the whole set.
    EXPECT_EQ(contextAnswer()["parameters"], json({{"server", "https://given.example"}, {"mode", "light"}}));
    EXPECT_EQ(contextAnswer()["restored"], false);
    EXPECT_EQ(hostState()["openInstallationID"], runtime->installation().id.uuidString());

    std::optional<bool> closed;
    // The close stays pending until the page replies, hence closing() is true here and the
    // callback has not run yet.
    model->close(false, [&](bool ok) { closed = ok; });
    EXPECT_TRUE(model->closing());
    answerClose();
    EXPECT_EQ(closed, std::optional<bool>(true));
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(model->runtime());
    EXPECT_FALSE(model->closing());
    EXPECT_TRUE(runtime->stopped());
    EXPECT_FALSE(service->openID());
    // The entry is removed, not set to null, so the next start finds no applet to reopen.
    EXPECT_EQ(hostState(), json::object());
}

TEST_F(AppletWorkspaceModelTest, CloseQuestionWaitsOrClosesAnyway) {
    struct Case {
        std::string name;
        bool answersInTime;
        int answer;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"dirty, wait", true, appletAlertFirstButton,
         "Operations are still running or changes have not been saved. Closing cannot undo server actions that have "
         "already started."},
        {"silent, close anyway", false, appletAlertSecondButton,
         "The applet did not save its work in time. You can wait or close it anyway."},
    };
    // The applet is dirty in both cases; what differs is whether the page replies in time, and
    // that picks the message.
    for (const auto& c : cases) {
        alerts.clear();
        auto runtime = open("Alpha");
        call("status", "lifecycle.status", {{"dirty", true}});
        ASSERT_TRUE(runtime->dirty()) << c.name;
        answer = c.answer;
        // An optional tells "not called yet" from "called with false".
        std::optional<bool> closed;
        model->close(false, [&](bool ok) { closed = ok; });
        // A second close while the first waits gives false; so does a start, silently.
        std::optional<bool> second;
        model->close(false, [&](bool ok) { second = ok; });
        EXPECT_EQ(second, std::optional<bool>(false));
        model->start(installation("Beta"), json::object(), std::nullopt);
        if (c.answersInTime) {
            answerClose();
        } else {
            // No reply is posted, so advancing by exactly the close time-out is what brings up the
            // question.
            executor.advance(AppletRuntime::closeTimeout);
        }
        ASSERT_EQ(alerts.size(), 1u) << c.name;
        EXPECT_EQ(alerts[0].title, "Close applet?");
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Wait", "Close anyway"}));
        const bool wait = c.answer != appletAlertSecondButton;
        EXPECT_EQ(closed, std::optional<bool>(!wait)) << c.name;
        EXPECT_FALSE(model->closing());
        // After "Wait" the page gets one `resume` call and the runtime takes work again.
        // forceClose then ends it without a question, so the next case starts with nothing open.
        if (wait) {
            EXPECT_EQ(model->runtime(), runtime);
            EXPECT_TRUE(runtime->acceptingWork());
            EXPECT_EQ(pageCalls("resume").size(), 1u);
            model->forceClose();
        }
        EXPECT_FALSE(model->runtime()) << c.name;
        // The test's own shared_ptr keeps the runtime alive after the model lets go of it, so its
        // final state can still be read.
        EXPECT_TRUE(runtime->stopped());
    }
    // The confirmation callback, when set, asks instead of the alert.
    auto runtime = open("Alpha");
    // `busy` alone is enough to raise the question, without unsaved changes.
    call("status", "lifecycle.status", {{"busy", true}});
    int asked = 0;
    model->confirmClose = [&](const AppletAlert&) { return ++asked, appletAlertSecondButton; };
    alerts.clear();
    // The callback may be null; the outcome is then read from the model.
    model->close(false, nullptr);
    answerClose();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(model->runtime());
}

TEST_F(AppletWorkspaceModelTest, LatestLaunchWinsAndForceCloseCancelsWaitingLaunches) {
    auto alpha = open("Alpha");
    bool betaDone = false;
    // With Alpha open, this launch first asks Alpha to close and waits for it.
    model->start(installation("Beta"), json::object(), std::nullopt, [&] { betaDone = true; });
    ASSERT_TRUE(model->closing());
    model->forceClose();
    executor.runPending();
    // The completion runs although Beta never opened: it tells that the launch is over, not that
    // it succeeded.
    EXPECT_TRUE(betaDone);
    EXPECT_FALSE(model->runtime());
    EXPECT_TRUE(alpha->stopped());

    // Two launches: the later, waiting one opens; the earlier gives up.
    open("Alpha");
    model->start(installation("Beta"), json::object(), std::nullopt);
    // Alpha's reply finishes its close, and the waiting Beta launch goes on in the same run of the
    // executor.
    answerClose();
    ASSERT_TRUE(model->runtime());
    EXPECT_EQ(model->runtime()->installation().manifest.name, "Beta");

    // A start of an applet disabled meanwhile reports it.
    auto beta = installation("Beta");
    model->forceClose();
    service->setEnabled(beta.id, false);
    executor.runPending();
    // `beta` was copied while the applet was still enabled, so the refusal has to come from the
    // service's present state and not from the snapshot. The error is set at once, without running
    // the executor.
    model->start(beta, json::object(), std::nullopt);
    EXPECT_EQ(model->error, "This applet is not enabled.");
    EXPECT_FALSE(model->runtime());
}

TEST_F(AppletWorkspaceModelTest, QuitAnywayReopensAtTheNextStartAndACloseDoesNot) {
    auto runtime = open("Alpha");
    call("status", "lifecycle.status", {{"dirty", true}});
    answer = appletAlertFirstButton;
    std::optional<bool> quit;
    // Puts the same close request to the page as a close does, but reports whether the program may
    // quit. Even a true result leaves the runtime open and running, and that keeps the applet
    // recorded for the next start.
    model->flushBeforeQuit([&](bool ok) { quit = ok; });
    answerClose();
    EXPECT_EQ(quit, std::optional<bool>(false));
    EXPECT_EQ(alerts.back().title, "Quit Velmarix?");
    EXPECT_EQ(alerts.back().buttons, (std::vector<std::string>{"Wait", "Quit anyway"}));
    EXPECT_TRUE(runtime->acceptingWork());

    answer = appletAlertSecondButton;
    model->flushBeforeQuit([&](bool ok) { quit = ok; });
    answerClose();
    EXPECT_EQ(quit, std::optional<bool>(true));
    EXPECT_EQ(model->runtime(), runtime);
    EXPECT_FALSE(runtime->stopped());

    // The next start.
    model.reset();
    model = makeModel();
    EXPECT_FALSE(model->runtime());
    // Building the model restores nothing; the first appear() does.
    model->appear();
    ASSERT_TRUE(model->runtime());
    EXPECT_TRUE(model->runtime()->restored());
    EXPECT_EQ(model->runtime()->installation().manifest.name, "Alpha");
    // Once per start.
    model->forceClose();
    model->appear();
    EXPECT_FALSE(model->runtime());
    // Even a new model finds nothing to reopen, because forceClose has cleared the record.
    model = makeModel();
    model->appear();
    EXPECT_FALSE(model->runtime());

    // A restore of an applet disabled since opens nothing and is forgotten.
    open("Beta");
    auto beta = installation("Beta");
    // Replaces the model without closing Beta, so Beta is still on record as open.
    model = makeModel();
    service->setOpenID(std::nullopt);  // the service of a new start names no open applet
    service->setEnabled(beta.id, false);
    executor.runPending();
    model->appear();
    EXPECT_FALSE(model->runtime());
    // Beta could be opened again from here on, so a restore request that was merely postponed
    // would show up at the next appear().
    service->setEnabled(beta.id, true);
    executor.runPending();
    model->appear();
    EXPECT_FALSE(model->runtime());
}

TEST_F(AppletWorkspaceModelTest, CatalogCheckRunsOnceAnHour) {
    model->appear();
    const auto first = model->lastCatalogCheck();
    ASSERT_TRUE(first);
    // Exactly 3600 seconds is not yet enough; the next check needs more than an hour, which the
    // one further second below provides.
    executor.advance(3600);
    model->appear();
    EXPECT_EQ(model->lastCatalogCheck(), first);
    executor.advance(1);
    model->appear();
    EXPECT_GT(*model->lastCatalogCheck(), *first);
    // Passing true checks without waiting for the hour to pass.
    model->checkCatalog(true);
    EXPECT_EQ(*model->lastCatalogCheck(), executor.now());
}

TEST_F(AppletWorkspaceModelTest, AvailabilityFollowsTheService) {
    std::vector<bool> told;
    model->onAvailabilityChange = [&](bool available) { told.push_back(available); };
    // Availability turns false once no applet is enabled, and one enabled applet is enough to turn
    // it true again. The test looks at the last value told, so it does not depend on how many
    // notices come in between.
    for (const auto& id : ids()) service->setEnabled(id, false);
    executor.runPending();
    ASSERT_FALSE(told.empty());
    EXPECT_FALSE(told.back());
    service->setEnabled(installation("Alpha").id, true);
    executor.runPending();
    EXPECT_TRUE(told.back());
}

TEST_F(AppletWorkspaceModelTest, DisablingTheOpenAppletClosesItFirst) {
    auto runtime = open("Alpha");
    call("status", "lifecycle.status", {{"dirty", true}});
    answer = appletAlertFirstButton;
    // Disabling an open applet goes through the close question first. "Wait" therefore leaves it
    // both open and enabled.
    model->setEnabled(installation("Alpha"), false);
    answerClose();
    executor.runPending();
    EXPECT_TRUE(installation("Alpha").enabled);
    EXPECT_EQ(model->runtime(), runtime);
    alerts.clear();
    // Enabling asks nothing; disabling another applet asks nothing.
    model->setEnabled(installation("Beta"), false);
    executor.runPending();
    EXPECT_FALSE(installation("Beta").enabled);
    EXPECT_TRUE(alerts.empty());
    answer = appletAlertSecondButton;
    model->setEnabled(installation("Alpha"), false);
    answerClose();
    executor.runPending();
    EXPECT_FALSE(installation("Alpha").enabled);
    EXPECT_FALSE(model->runtime());
}

TEST_F(AppletWorkspaceModelTest, TextHookChecksAndLimits) {
    const auto alpha = installation("Alpha").id;
    const std::string invalid = "This applet action is unavailable or its parameters are invalid.";
    std::map<std::string, std::string> many;
    for (int i = 0; i < 33; ++i) many["p" + std::to_string(i)] = "x";
    struct Case {
        std::string name;
        UUID installation;
        std::string action;
        std::string text;
        std::map<std::string, std::string> parameters;
        bool valid;
    };
    // The accepted case sits right beside the refused ones: 8192 bytes of value pass and 8193 do
    // not, 65,536 bytes of text pass and 65,537 do not. It comes last because it opens the applet
    // and leaves a delivery waiting.
    const std::vector<Case> cases = {
        {"unknown applet", UUID::random(), "show", "T", {}, false},
        {"undeclared action", alpha, "other", "T", {}, false},
        {"undeclared parameter", alpha, "show", "T", {{"other", "1"}}, false},
        {"33 parameters", alpha, "show", "T", many, false},
        {"value of 8193 bytes", alpha, "show", "T", {{"ticket", std::string(8193, 'x')}}, false},
        {"text of 65,537 bytes", alpha, "show", std::string(65'537, 'x'), {}, false},
        {"at the limits", alpha, "show", std::string(65'536, 'x'), {{"ticket", std::string(8192, 'x')}}, true},
    };
    for (const auto& c : cases) {
        std::optional<bool> result;
        model->invokeTextHook(c.installation, c.action, c.text, c.parameters, std::nullopt,
                              [&](bool ok) { result = ok; });
        executor.runPending();
        if (c.valid) {
            EXPECT_FALSE(result) << c.name;  // waits for the page
            // The refused cases before this one left an error behind, so a valid request must also
            // clear it.
            EXPECT_FALSE(model->error) << c.name;
        } else {
            EXPECT_EQ(result, std::optional<bool>(false)) << c.name;
            EXPECT_EQ(model->error, invalid) << c.name;
        }
    }
}

TEST_F(AppletWorkspaceModelTest, TextHookOpensTheAppletAndWaitsForItsListener) {
    const auto alpha = installation("Alpha").id;
    std::vector<bool> results;
    model->invokeTextHook(alpha, "show", "SAMPLE-1", {{"ticket", "1"}}, std::nullopt,
                          [&](bool ok) { results.push_back(ok); });
    executor.runPending();
    auto runtime = model->runtime();
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->installation().id, alpha);
    // The opening action is in the context; the text goes into the parameters.
    call("context", "context");
    EXPECT_EQ(contextAnswer()["parameters"]["ticket"], "1");
    EXPECT_EQ(contextAnswer()["textHookAction"]["matchedText"], "SAMPLE-1");
    // A second action for the open applet goes straight to it.
    model->invokeTextHook(alpha, "show", "SAMPLE-2", {}, std::nullopt, [&](bool ok) { results.push_back(ok); });
    executor.runPending();
    EXPECT_EQ(model->runtime(), runtime);
    // The page has not said that it listens, so both actions are held back. The `ready` message
    // then delivers them in the order they were asked for.
    EXPECT_TRUE(pageCalls("textHook").empty());
    call("listen", "textHooks.listen", {{"ready", true}});
    ASSERT_EQ(pageCalls("textHook").size(), 2u);
    EXPECT_EQ(pageCalls("textHook")[0][0]["matchedText"], "SAMPLE-1");
    EXPECT_EQ(pageCalls("textHook")[1][0]["matchedText"], "SAMPLE-2");
    // The later request took the launch token: the earlier one gives up, silently.
    view().answerOldestCall(true);
    view().answerOldestCall(true);
    executor.runPending();
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_FALSE(model->error);
    // A refusal reports the runtime's message.
    model->invokeTextHook(alpha, "show", "SAMPLE-5", {}, std::nullopt, [&](bool ok) { results.push_back(ok); });
    // The page is listening by now, so the call reaches it during invokeTextHook and can be
    // answered before the executor runs.
    view().answerOldestCall(false);
    executor.runPending();
    EXPECT_FALSE(results.back());
    EXPECT_EQ(model->error, "The applet could not accept the text-hook action.");
    // Drops the refusal just checked, so the size checks below count on from two results.
    results.pop_back();

    // Nobody answers: the 15 s time-out on the virtual clock refuses.
    model->invokeTextHook(alpha, "show", "SAMPLE-3", {}, std::nullopt, [&](bool ok) { results.push_back(ok); });
    executor.advance(AppletTextHookQueue::deliverySeconds + 1);
    EXPECT_EQ(results.size(), 3u);
    EXPECT_FALSE(results.back());

    // Another applet while a dirty one is open: "Wait" gives false without a message.
    call("status", "lifecycle.status", {{"dirty", true}});
    answer = appletAlertFirstButton;
    // Opening Beta first needs Alpha to close. The message of the earlier refusal must be gone
    // too, as a user's own "Wait" is not an error.
    model->invokeTextHook(installation("Beta").id, "show", "SAMPLE-4", {}, std::nullopt,
                          [&](bool ok) { results.push_back(ok); });
    answerClose();
    EXPECT_EQ(results.size(), 4u);
    EXPECT_FALSE(results.back());
    EXPECT_FALSE(model->error);
    EXPECT_EQ(model->runtime(), runtime);
}

// Adds a project with a real script on disk and builds launch actions tied to that project, to
// Alpha and to a grant for the script.
class AppletLaunchActionModelTest : public AppletWorkspaceModelTest {
protected:
    void SetUp() override {
        // The base set-up comes first, because action() looks up Alpha in the service that it
        // creates.
        AppletWorkspaceModelTest::SetUp();
        projectFolder = home.root() / "project";
        fs::create_directories(projectFolder / "scripts");
        // The script prints the name of its working folder, so its output shows where it was run.
        VelmarTesting::writeText(projectFolder / "scripts/hello.sh", "printf 'hello from %s' \"$(basename \"$PWD\")\"\n");
        // fs::canonical resolves symbolic links and throws for a missing path, so the folder must
        // be created before this line.
        project.emplace("Project", "PR", "#336699", fs::canonical(projectFolder).string(), "claude");
    }

    // Gives each action a new ID, so two calls make two separate actions even with the same name.
    AppletLaunchAction action(std::string name = "Run") {
        AppletLaunchAction a;
        a.id = UUID::random();
        a.projectID = project->id();
        a.installationID = installation("Alpha").id;
        a.name = std::move(name);
        a.parameters["server"] = *VelmarApplets::AppletJSON::fromJSON(json("https://action.example"));
        // ID, name and path repeat the manifest's script entry, so the grant is for the script
        // that the applet declares.
        VelmarApplets::AppletProjectScript script{"hello", "Hello", "scripts/hello.sh", ""};
        a.projectScriptGrants = std::vector<AppletProjectScriptGrant>{*AppletProjectScripts::grant(script, *project)};
        return a;
    }

    fs::path projectFolder;
    // Optional because the project can be built only in SetUp, once its folder exists.
    std::optional<VelmarCore::VelmarProject> project;
};

TEST_F(AppletLaunchActionModelTest, SaveReplaceAndDeleteKeepTheOrder) {
    auto first = action("One");
    auto second = action("Two");
    model->saveAction(first);
    model->saveAction(second);
    first.name = "One edited";
    // Saving under a known ID replaces the action in its place, so the edited one stays first and
    // does not move to the end.
    model->saveAction(first);
    ASSERT_EQ(model->actions().size(), 2u);
    EXPECT_EQ(model->actions()[0].name, "One edited");
    EXPECT_EQ(model->actions(*project).size(), 2u);
    // Deleting an unknown ID changes nothing.
    model->deleteAction(UUID::random());
    EXPECT_EQ(model->actions().size(), 2u);
    model->deleteAction(first.id);
    ASSERT_EQ(model->actions().size(), 1u);
    EXPECT_EQ(model->actions()[0].id, second.id);
    // Read back at the next start.
    EXPECT_EQ(makeModel()->actions(), model->actions());
    EXPECT_TRUE(model->isAvailable(second));
}

TEST_F(AppletLaunchActionModelTest, SavedActionRunsItsApprovedScriptUntilItIsEdited) {
    auto saved = action();
    model->saveAction(saved);
    auto other = action("Other");
    model->saveAction(other);
    model->start(saved, *project);
    executor.runPending();
    auto runtime = model->runtime();
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->launchActionID(), saved.id);
    // open() starts an applet without an action, so the view and the context request are made by
    // hand here.
    runtime->makeView();
    call("context", "context");
    EXPECT_EQ(contextAnswer()["projectScripts"], json::array({"hello"}));
    EXPECT_EQ(contextAnswer()["parameters"]["server"], "https://action.example");
    EXPECT_EQ(contextAnswer()["project"]["id"], project->id().uuidString());

    call("run", "projectScripts.run", {{"id", "hello"}});
    json result;
    // Waits for the script's reply in up to 600 rounds of 0.1 s, about a minute, and stops as soon
    // as the reply to `run` arrives. A result that is still null means none came.
    for (int i = 0; i < 600 && result.is_null(); ++i) {
        executor.waitAndRun(0.1);
        for (const auto& c : view().calls)
            if (c.function == "receive" && c.arguments[0] == "run") result = c.arguments;
    }
    ASSERT_FALSE(result.is_null());
    EXPECT_EQ(result[1]["output"], "hello from project") << result.dump();

    // Saving another action or the same unchanged leaves the access; an edit revokes it.
    model->saveAction(other);
    model->saveAction(saved);
    EXPECT_FALSE(runtime->scriptAccessRevoked());
    saved.name = "Renamed";
    model->saveAction(saved);
    EXPECT_TRUE(runtime->scriptAccessRevoked());
}

TEST_F(AppletLaunchActionModelTest, ActionOfAnotherProjectOpensWithoutScripts) {
    auto saved = action();
    model->saveAction(saved);
    // Has the same root folder as the action's own project but is a different project, so sharing
    // the folder is not enough to get the scripts.
    VelmarCore::VelmarProject elsewhere("Elsewhere", "EL", "#336699", project->rootPath(), "claude");
    model->start(saved, elsewhere);
    executor.runPending();
    ASSERT_TRUE(model->runtime());
    EXPECT_FALSE(model->runtime()->launchActionID());
    EXPECT_FALSE(model->runtime()->scripts);

    // An action for a disabled applet changes nothing: the open applet stays.
    auto other = action();
    other.installationID = installation("Beta").id;
    service->setEnabled(other.installationID, false);
    executor.runPending();
    auto open = model->runtime();
    // The refusal comes before the open applet is touched, so a launch that cannot succeed never
    // costs the user the applet in use.
    model->start(other, *project);
    EXPECT_EQ(model->error, "The applet for this launch action is not installed or is disabled.");
    EXPECT_EQ(model->runtime(), open);
}

}  // namespace

namespace {

TEST_F(AppletWorkspaceModelTest, SecretEntryReachesThePresenterWhileTheModelLives) {
    std::vector<SecretDialogRequest> asked;
    // Stands in for the dialog: it keeps the request and returns a typed value, which must come
    // back unchanged through the service's secretEntry.
    model->presentSecret = [&](const SecretDialogRequest& request, const std::string& language,
                               const std::optional<fs::path>&, VelmarWebView::WebView*) -> std::optional<std::string> {
        asked.push_back(request);
        EXPECT_EQ(language, "en");
        return "typed";
    };
    VelmarApplets::AppletSecretPrompt prompt;
    prompt.installation = installation("Alpha");
    prompt.name = "api";
    prompt.label = "API key";
    prompt.kind = VelmarApplets::AppletSecretPrompt::Kind::token;
    prompt.replacing = true;
    ASSERT_TRUE(service->secretEntry);
    EXPECT_EQ(service->secretEntry(prompt), std::optional<std::string>("typed"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].label, "API key");
    // The prompt and the dialog request have separate Kind enums, so this checks the translation
    // between them.
    EXPECT_EQ(asked[0].kind, SecretDialogRequest::Kind::token);
    EXPECT_TRUE(asked[0].replacing);
    // Called after the model is gone: no dialog, no result.
    auto entry = service->secretEntry;
    model.reset();
    EXPECT_EQ(entry(prompt), std::nullopt);
    EXPECT_EQ(asked.size(), 1u);
}

}  // namespace

/*
 * Checks how EditorBridge drives the editor page, with a fake web view that records calls and an
 * executor whose clock the tests move by hand. The fixture writes a one-line page to a temporary
 * folder, builds a bridge on it and collects the messages the bridge passes on. A typical test
 * lets the page report ready, calls the bridge, then plays the page's part by answering calls or
 * posting messages. Time-outs and delayed focus take effect when the executor is advanced or run,
 * so the order of those steps is part of what is tested.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <vector>

#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/Editor/views/EditorBridge.h"

namespace {

namespace fs = std::filesystem;
using VelmarCore::JSON;
using Velmarix::EditorBridge;

// QApplication keeps referring to argc and argv for as long as it lives, so both are static. The
// object is made on the first call, shared by the tests and never deleted, which keeps it out of
// static destruction at exit.
QApplication& application() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Member order matters: the bridge is declared last and so destroyed first, while the executor and
// factory it points to, and the list its handler writes to, still exist.
struct BridgeTest : ::testing::Test {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    VelmarWebView::FakeWebViewFactory factory;
    std::vector<JSON> messages;
    std::unique_ptr<EditorBridge> bridge;

    // The application must exist before the first widget, and the page file is in place before a
    // bridge is given its folder.
    void SetUp() override {
        application();
        fs::create_directories(home.root() / "CodeEditor");
        VelmarTesting::writeText(home.root() / "CodeEditor/index.html", "<p>editor</p>");
        bridge = make(home.root() / "CodeEditor");
    }

    // The handler is set before the bridge is returned, so even a failure reported during the
    // first view() call lands in messages.
    std::unique_ptr<EditorBridge> make(fs::path folder) {
        EditorBridge::Dependencies dependencies;
        dependencies.main = &main;
        dependencies.factory = &factory;
        dependencies.folder = std::move(folder);
        auto made = std::make_unique<EditorBridge>(std::move(dependencies));
        made->setMessageHandler([this](const JSON& message) { messages.push_back(message); });
        return made;
    }

    // Calling view() first makes the page if there is none yet, so this getter has a side effect;
    // without it, made could be empty and back() undefined.
    VelmarWebView::FakeWebView& page() {
        bridge->view();
        return *factory.made.back();
    }
    void ready() { page().post({{"kind", "ready"}}); }
    // Lists the whole call log since the page was made, not just what is new. A command carries
    // its name as argument 0, so a call with "find" there is listed as "command:find".
    std::vector<std::string> callNames() {
        std::vector<std::string> names;
        for (const auto& call : page().calls) {
            std::string name = call.function;
            if (call.function == "command") name += ":" + call.arguments.at(0).get<std::string>();
            names.push_back(name);
        }
        return names;
    }
    static JSON edit(const std::string& id, const std::string& generation, bool focus = false) {
        return {{"id", id}, {"generation", generation}, {"text", "body"}, {"focus", focus}};
    }
};

TEST_F(BridgeTest, TheViewIsMadeOnceOnTheEditorSchemeAndLoadsOnlyTheEditorPage) {
    QWidget* first = bridge->view();
    EXPECT_EQ(first, bridge->view());
    ASSERT_EQ(factory.made.size(), 1u);
    auto& web = *factory.made[0];
    EXPECT_EQ(web.configuration.scheme, "velmar-editor");
    EXPECT_EQ(web.configuration.host, "bundle");
    EXPECT_TRUE(web.configuration.bridge);
    EXPECT_TRUE(web.configuration.privateRequestsOnly);
    EXPECT_TRUE(web.configuration.handlerOnWorker);
    ASSERT_TRUE(web.configuration.backgroundColor.has_value());
    EXPECT_NEAR((*web.configuration.backgroundColor)[0], 0.055, 0.002);
    EXPECT_EQ(web.loads, std::vector<std::string>{"velmar-editor://bundle/index.html"});
    ASSERT_TRUE(web.lastResponse.has_value());
    // The file's text comes back with a doctype and the policy tag put in front, so the policy
    // stands ahead of the page's own markup.
    EXPECT_EQ(web.lastResponse->body, "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                          std::string(EditorBridge::contentPolicy) + "\"><p>editor</p>");

    // The address is compared exactly: a fragment, another file name or the scheme in capitals is
    // enough for a refusal.
    for (const auto* url : {"https://example.com/", "velmar-editor://bundle/other.html", "file:///etc/passwd",
                            "velmar-editor://bundle/index.html#x", "", "VELMAR-EDITOR://bundle/index.html"})
        EXPECT_FALSE(web.navigate(url, VelmarWebView::NavigationKind::linkClicked)) << url;
    EXPECT_TRUE(web.navigate("velmar-editor://bundle/index.html", VelmarWebView::NavigationKind::reload));
}

TEST_F(BridgeTest, RendersTheLatestConfigurationOncePerKeyAndOnlyWhenReady) {
    page();
    // Both renders come before ready, so the second replaces the first: one show goes out
    // afterwards, carrying generation 2.
    bridge->render(edit("a", "1"), "a1edit", false);
    bridge->render(edit("a", "2"), "a2edit", false);
    EXPECT_TRUE(page().calls.empty()) << "nothing goes out before ready";
    ready();
    ASSERT_EQ(callNames(), std::vector<std::string>{"show"});
    EXPECT_EQ(page().calls[0].arguments.at(0).at("generation"), "2");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("kind"), "ready");

    JSON edited = edit("a", "2");
    edited["text"] = "typed";
    bridge->render(edited, "a2edit", false);
    EXPECT_EQ(page().calls.size(), 1u) << "an unchanged key renders nothing";
    // The shape of the configuration picks the call: local and external give compare, null gives
    // the clear command, another object gives show. With the first show that makes four calls.
    bridge->render(JSON{{"local", "mine"}, {"external", "disk"}}, "a2compare", false);
    bridge->render(nullptr, "empty", false);
    bridge->render(JSON::object(), "other", false);
    EXPECT_EQ(callNames(), (std::vector<std::string>{"show", "compare", "command:clear", "show"}));
    // The latest configuration, with the edit, is the one a reload renders.
    bridge->render(edited, "a2edit", false);
    // Losing the content process also clears ready, so the page has to report ready again before
    // anything is rendered.
    page().endContentProcess();
    ready();
    EXPECT_EQ(page().calls.back().function, "show");
    EXPECT_EQ(page().calls.back().arguments.at(0).at("text"), "typed");
}

TEST_F(BridgeTest, ARefusedRenderFailsAndASucceededOneGivesFocusUnlessOvertaken) {
    ready();
    auto& web = page();
    bridge->render(edit("a", "1", true), "a1", false);
    web.answerOldestCall(false);
    ASSERT_EQ(messages.back(), (JSON{{"kind", "failed"}}));

    bridge->render(edit("b", "1", true), "b1", false);
    bridge->render(edit("c", "1", true), "c1", false);
    web.answerOldestCall(true);  // b's render, overtaken by c's
    // Focus is given a turn later, so the executor must run before a count of 0 means anything.
    main.runPending();
    EXPECT_EQ(web.focusCount, 0);
    web.answerOldestCall(true);
    main.runPending();
    EXPECT_EQ(web.focusCount, 0) << "the view is in no window";

    // Having a parent is enough to put the view in a window; the window is never shown.
    QWidget window;
    bridge->view()->setParent(&window);
    bridge->render(edit("d", "1", true), "d1", false);
    web.answerOldestCall(true);
    EXPECT_EQ(web.focusCount, 0) << "focus waits one turn";
    main.runPending();
    EXPECT_EQ(web.focusCount, 1);
    // Focus has two halves: the widget gets it, counted by focusCount, and the page is told by a
    // command.
    EXPECT_EQ(callNames().back(), "command:focus");
    // A focus request for a configuration that does not ask for it does nothing.
    bridge->render(edit("d", "1", false), "d1", true);
    main.runPending();
    EXPECT_EQ(web.focusCount, 1);
    // The key is still "d1", so nothing needs rendering again; the third argument asks for focus,
    // and the configuration allows it.
    bridge->render(edit("d", "1", true), "d1", true);
    main.runPending();
    EXPECT_EQ(web.focusCount, 2);
    // Takes the view out before the local window is destroyed, since a parent widget deletes its
    // children.
    bridge->view()->setParent(nullptr);
}

TEST_F(BridgeTest, BarriersAnswerOnceTrueOnTheirNonceFalseAfterThreeSecondsOrACrash) {
    std::vector<bool> answers;
    auto record = [&](bool result) { answers.push_back(result); };
    bridge->synchronize(record);
    EXPECT_EQ(answers, std::vector<bool>{true}) << "not ready: at once";
    ready();
    auto& web = page();
    EXPECT_EQ(callNames(), std::vector<std::string>{"command:clear"}) << "nothing to show yet";

    bridge->synchronize(record);
    ASSERT_EQ(callNames(), (std::vector<std::string>{"command:clear", "command:flush"}));
    // Argument 0 is the command's name, "flush"; argument 1 is the nonce the page has to send
    // back.
    const std::string nonce = web.calls.back().arguments.at(1);
    // Posted ahead of the barrier, so the change has reached the handler by the time the barrier
    // answers true.
    web.post({{"kind", "changes"}, {"id", "a"}});
    web.post({{"kind", "barrier"}, {"nonce", nonce}});
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(messages.back().at("kind"), "changes") << "the barrier itself is not passed on";

    bridge->synchronize(record);
    const std::string late = web.calls.back().arguments.at(1);
    web.post({{"kind", "barrier"}, {"nonce", 7}});
    EXPECT_EQ(messages.back().at("nonce"), 7) << "a numeric nonce is passed on";
    main.advance(2.9);
    EXPECT_EQ(answers.size(), 2u);
    // 2.9 s and 0.2 s make 3.1 s, just past the limit of three seconds.
    main.advance(0.2);
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
    web.post({{"kind", "barrier"}, {"nonce", late}});
    EXPECT_EQ(answers.size(), 3u) << "the late answer finds nothing";

    bridge->synchronize(record);
    web.endContentProcess();
    // The crash answers the open barrier at once, without any time passing.
    EXPECT_EQ(answers.back(), false);
    EXPECT_EQ(messages.back(), (JSON{{"kind", "failed"}}));
    EXPECT_FALSE(bridge->ready());
    // Goes past the moment the crashed barrier would have timed out; the count stays at 4, so it
    // is not answered twice.
    main.advance(5);
    EXPECT_EQ(answers.size(), 4u);
}

TEST_F(BridgeTest, ASaveBarrierWaitsWhileThePageKeepsSendingAndEndsWhenItFallsSilent) {
    std::vector<bool> answers;
    auto record = [&](bool result) { answers.push_back(result); };
    ready();
    auto& web = page();
    bridge->synchronizeWhileBusy(record);
    const std::string nonce = web.calls.back().arguments.at(1);
    // 100 typed keys at 80 ms each reach the model first: 8 s, well past one time-out.
    for (int i = 0; i < 100; ++i) {
        // Each message starts the three-second wait afresh, and the gaps are only 0.08 s, so the
        // barrier stays open through all 8 s.
        main.advance(0.08);
        web.post({{"kind", "changes"}, {"id", "a"}});
    }
    EXPECT_TRUE(answers.empty());
    web.post({{"kind", "barrier"}, {"nonce", nonce}});
    EXPECT_EQ(answers, std::vector<bool>{true});

    // A page that sends nothing for the whole time-out ends the wait.
    bridge->synchronizeWhileBusy(record);
    main.advance(2.9);
    EXPECT_EQ(answers.size(), 1u);
    main.advance(0.2);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    // The other barriers keep their fixed time-out, messages or not.
    bridge->synchronize(record);
    // 40 steps of 0.08 s make 3.2 s. The limit is passed at step 38, at 3.04 s, although messages
    // keep coming.
    for (int i = 0; i < 40; ++i) {
        main.advance(0.08);
        web.post({{"kind", "changes"}, {"id", "a"}});
    }
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
}

TEST_F(BridgeTest, TakesOnlyMessagesWithAKindFromTheEditorPage) {
    auto& web = page();
    // Sender and shape are both checked: another scheme, another host, an array, a numeric kind
    // and a missing kind are dropped without a message.
    web.postFrom("velmar-applet://bundle/index.html", {{"kind", "ready"}});
    web.postFrom("velmar-editor://other/index.html", {{"kind", "ready"}});
    web.post(JSON::array({"ready"}));
    web.post({{"kind", 3}});
    web.post({{"nokind", "ready"}});
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(bridge->ready());
    web.post({{"kind", "position"}, {"id", "a"}, {"text", "\xEF\xBF\xBD"}});
    // An unknown kind is still passed on; the bridge asks for a string here and leaves its meaning
    // to the handler.
    web.post({{"kind", "whatever"}});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].at("kind"), "whatever");
}

TEST_F(BridgeTest, LoadEventsFailExceptACancelAndTheReadyWaitEndsAfterTenSeconds) {
    auto& web = page();
    // The last field marks a cancelled load, which is ignored; the same event with false there
    // reports a failure.
    web.events.loadFailed(VelmarWebView::LoadError{-999, "cancelled", true});
    EXPECT_TRUE(messages.empty());
    web.events.loadFailed(VelmarWebView::LoadError{-3, "refused", false});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("kind"), "failed");
    messages.clear();

    // The load finished at once in the fake; no "ready" within 10 s fails.
    main.advance(9.9);
    EXPECT_TRUE(messages.empty());
    main.advance(0.2);
    ASSERT_EQ(messages.size(), 1u);
    messages.clear();
    // Another finished load starts the wait again, and ready ends it: 20 s later the only message
    // is ready itself.
    web.events.loadFinished("velmar-editor://bundle/index.html");
    ready();
    main.advance(20);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("kind"), "ready");

    // A reload clears ready and loads the page again; commands wait for it.
    bridge->reload();
    EXPECT_FALSE(bridge->ready());
    EXPECT_EQ(web.loads.size(), 2u);
    // Remembers the count, so the check below shows that neither call reached the page while it
    // was not ready.
    const auto calls = web.calls.size();
    bridge->command("find", "");
    bridge->forget("a");
    EXPECT_EQ(web.calls.size(), calls);
    ready();
    // Both are issued again now that the page is ready. The checks count from the end of the log,
    // so whatever ready itself sent does not matter.
    bridge->command("find", "");
    bridge->forget("a");
    EXPECT_EQ(callNames().back(), "forget");
    EXPECT_EQ(web.calls.back().arguments, JSON::array({"a"}));
    EXPECT_EQ(callNames().at(callNames().size() - 2), "command:find");
}

TEST_F(BridgeTest, AMissingPageFolderFailsAtOnceAndLoadsNothing) {
    messages.clear();
    // Replaces the fixture's bridge, which is destroyed here, with one whose folder was never
    // created.
    bridge = make(home.root() / "Missing");
    bridge->view();
    EXPECT_TRUE(factory.made.back()->loads.empty());
    // The failure is reported from within view(): the executor was never advanced, so no time-out
    // is involved.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("kind"), "failed");
}

TEST_F(BridgeTest, CallsCarryHostileTextAsValues) {
    ready();
    JSON hostile = edit("a", "1");
    // Quotes, a closing script tag, a template expression and the line separator U+2028 would each
    // break out of or upset script source if the text were pasted into it. As a JSON argument it
    // has to arrive unchanged.
    hostile["text"] = "\"); window.x=1; (\"</script>`${window.x=2}`\u2028";
    hostile["path"] = "'); window.x=3; //";
    bridge->render(hostile, "a1", false);
    ASSERT_EQ(callNames(), (std::vector<std::string>{"command:clear", "show"}));
    EXPECT_EQ(page().calls.back().arguments.at(0), hostile);
    EXPECT_TRUE(page().scripts.empty()) << "no script text is ever run";
}

}  // namespace

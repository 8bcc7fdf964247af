/*
 * Checks how a text-hook action travels from its caller through the queue to an applet page, and
 * how the page's answer comes back. Fixture::invoke passes the action to the queue, which holds it
 * until listen(true) and then hands it to FakeRuntime::evaluateTextHook, where it stays in calls
 * until a test runs its completion. Time moves only when a test advances the manual executor, so
 * the time-outs can be met exactly. The caller's answer lands in the fixture's answers, and a
 * page's refusal or a time-out also sets the runtime's error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Applets/AppletLanguage.h"
#include "Velmarix/Applets/AppletTextHookQueue.h"

namespace {

using nlohmann::json;
using Velmarix::AppletTextHookQueue;

// The runtime as the queue sees it: page calls wait in `calls` until the
// test answers them, as a real page's asynchronous evaluation does.
class FakeRuntime final : public Velmarix::AppletTextHookRuntime {
public:
    FakeRuntime() {
        // Only these two IDs are declared, and the queue matches them exactly: show-tickets is
        // refused in a later test.
        install.manifest.textHookActions.push_back({"show-ticket", "Show ticket", "", {}});
        install.manifest.textHookActions.push_back({"other", "Other", "", {}});
    }
    bool stopped() const override { return isStopped; }
    bool acceptingWork() const override { return accepting; }
    bool hasWeb() const override { return web; }
    VelmarCore::UUID documentGeneration() const override { return generation; }
    const VelmarApplets::AppletInstallation& installation() const override { return install; }
    // Turns web on at once, so only the first of several calls finds no view. That first action
    // becomes initialTextHook, and later ones leave it in place.
    void makeView() override {
        ++viewsMade;
        web = true;
    }
    void setError(const std::string& message) override { error = message; }
    std::string text(const std::string& english, const std::string& german) const override {
        return Velmarix::appletText(language, english, german);
    }
    void evaluateTextHook(const json& action, std::function<void(std::optional<json>)> completion) override {
        calls.push_back({action, std::move(completion)});
    }

    struct Call {
        json action;
        // Keeping the completion lets a test answer late, out of order, twice or not at all.
        // std::nullopt stands for a script error.
        std::function<void(std::optional<json>)> completion;
    };
    VelmarApplets::AppletInstallation install;
    bool isStopped = false;
    bool accepting = true;
    bool web = false;
    int viewsMade = 0;
    // Tests replace this to act as a newly loaded document. An answer counts only while the
    // generation is still the one under which the action was handed over.
    VelmarCore::UUID generation = VelmarCore::UUID::random();
    // Empty until setError is called, so a test can tell silence from a reported message.
    std::optional<std::string> error;
    std::string language = "en";
    std::vector<Call> calls;
};

constexpr double noon = 1766145600;  // 2025-12-19T12:00:00.000Z

// Member order matters: the queue works on runtime and main, so they are built before it and
// destroyed after it. Its clock stays fixed at noon and feeds expiresAt, while the time-out runs
// on main, so advancing main does not change the clock.
struct Fixture {
    FakeRuntime runtime;
    VelmarPlatform::ManualExecutor main{100};
    AppletTextHookQueue queue{runtime, main, [] { return noon; }};
    // An empty entry means that the caller has no answer yet, which is different from the answer
    // false.
    std::vector<std::optional<bool>> answers;

    // Invokes and records the caller's answer under its index.
    std::size_t invoke(const std::string& actionID, const std::string& matched,
                       std::optional<std::map<std::string, std::string>> project = std::nullopt) {
        // The slot must exist before the call, because a refusal can answer within invokeTextHook
        // itself. The callback keeps the index and not a reference, since a later emplace_back may
        // move the vector's storage.
        const std::size_t index = answers.size();
        answers.emplace_back();
        queue.invokeTextHook(actionID, matched, {{"ticket", matched}}, project, [this, index](bool accepted) {
            ASSERT_FALSE(answers[index].has_value()) << "answered twice";
            answers[index] = accepted;
        });
        return index;
    }
};

TEST(AppletTextHookQueue, AnActionThatOpensTheAppletWaitsInTheContextAndIsDeliveredOnceThePageListens) {
    Fixture f;
    const auto first = f.invoke("show-ticket", "SAMPLE-1", std::map<std::string, std::string>{{"id", "P"}, {"name", "Demo"}});
    EXPECT_EQ(f.runtime.viewsMade, 1);
    ASSERT_TRUE(f.queue.initialTextHook());
    // A copy, because the queue drops its own once the action is accepted. It is compared below
    // with what the page receives.
    const json action = *f.queue.initialTextHook();
    EXPECT_EQ(action["actionID"], "show-ticket");
    EXPECT_EQ(action["matchedText"], "SAMPLE-1");
    // The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(action["parameters"], (json{{"ticket", "SAMPLE-1"}}));
    EXPECT_EQ(action["project"], (json{{"id", "P"}, {"name", "Demo"}}));
    // 12:00:00.000 gives the millisecond count of 12:00:15.000.
    EXPECT_EQ(action["expiresAt"].get<double>(), (noon + 15) * 1000);
    const auto id = action["id"].get<std::string>();
    EXPECT_EQ(VelmarCore::UUID::fromString(id)->uuidString(), id);

    // The view exists by now, so these two join the queue behind SAMPLE-1 without replacing it in
    // the context.
    f.invoke("show-ticket", "SAMPLE-2");
    f.invoke("other", "SAMPLE-3");
    EXPECT_EQ(f.queue.pendingCount(), 3u);
    EXPECT_TRUE(f.runtime.calls.empty()) << "not delivered before the page listens";
    f.queue.listen(false);
    EXPECT_TRUE(f.runtime.calls.empty());
    f.queue.listen(true);
    ASSERT_EQ(f.runtime.calls.size(), 3u);
    // pendingCount covers only actions not yet handed over; at this point all three callers still
    // lack an answer.
    EXPECT_EQ(f.queue.pendingCount(), 0u);
    EXPECT_EQ(f.runtime.calls[0].action, action);
    EXPECT_EQ(f.runtime.calls[1].action["matchedText"], "SAMPLE-2");
    EXPECT_FALSE(f.runtime.calls[1].action.contains("project"));
    EXPECT_EQ(f.runtime.calls[2].action["actionID"], "other");
    EXPECT_EQ(f.runtime.viewsMade, 3) << "each call asks for the view; the runtime makes it once";

    // Each action has its own completion, in whatever order they come.
    f.runtime.calls[2].completion(json(true));
    f.runtime.calls[0].completion(json(true));
    EXPECT_EQ(f.answers[first], true);
    EXPECT_FALSE(f.queue.initialTextHook()) << "accepted: gone from later contexts";
    EXPECT_EQ(f.answers[2], true);
    EXPECT_FALSE(f.answers[1].has_value());
    EXPECT_FALSE(f.runtime.error);
    // A late second completion of the same call is ignored.
    f.runtime.calls[0].completion(json(false));
    EXPECT_EQ(f.answers[first], true);
    EXPECT_FALSE(f.runtime.error);
}

TEST(AppletTextHookQueue, OnlyTheBooleanTrueAccepts) {
    // A loose truth test would let 1 or "true" through. std::nullopt is an evaluation without a
    // value, unlike a JSON null.
    const std::optional<json> refusals[] = {json("true"), json(1), json(nullptr), json::object(), std::nullopt,
                                            json(false)};
    for (const auto& value : refusals) {
        SCOPED_TRACE(value ? value->dump() : "script error");
        Fixture f;
        f.runtime.web = true;
        f.queue.listen(true);
        const auto index = f.invoke("show-ticket", "SAMPLE-9");
        ASSERT_EQ(f.runtime.calls.size(), 1u);
        EXPECT_FALSE(f.queue.initialTextHook()) << "the view existed";
        f.runtime.calls[0].completion(value);
        EXPECT_EQ(f.answers[index], false);
        EXPECT_EQ(f.runtime.error, "The applet could not accept the text-hook action.");
        // Refused actions are not queued again, even for a page that listens anew.
        f.queue.listen(true);
        EXPECT_EQ(f.runtime.calls.size(), 1u);
    }
}

TEST(AppletTextHookQueue, APageThatNeverListensTimesOutAfterFifteenSeconds) {
    Fixture f;
    // A regional tag such as de-CH selects the German text too.
    f.runtime.language = "de-CH";
    const auto index = f.invoke("show-ticket", "SAMPLE-1");
    // 14.9 s is just short of the limit, and 14.9 + 0.2 = 15.1 s is just past it.
    f.main.advance(14.9);
    EXPECT_FALSE(f.answers[index].has_value());
    f.main.advance(0.2);
    EXPECT_EQ(f.answers[index], false);
    EXPECT_EQ(f.runtime.error, "Das Applet hat die Text-Hook-Aktion nicht rechtzeitig angenommen.");
    EXPECT_EQ(f.queue.pendingCount(), 0u);
    EXPECT_FALSE(f.queue.initialTextHook());
    // The timed-out action has left the queue, so a page that starts listening now gets nothing.
    f.queue.listen(true);
    EXPECT_TRUE(f.runtime.calls.empty());

    // Handed to the page but not answered in time: the late answer changes nothing.
    f.runtime.error.reset();
    // The listener is still ready, so this action reaches the page within the call. Its own 15
    // seconds start here, not with the first action.
    const auto late = f.invoke("show-ticket", "SAMPLE-2");
    ASSERT_EQ(f.runtime.calls.size(), 1u);
    f.main.advance(15);
    EXPECT_EQ(f.answers[late], false);
    f.runtime.error.reset();
    f.runtime.calls[0].completion(json(true));
    EXPECT_EQ(f.answers[late], false);
    EXPECT_FALSE(f.runtime.error);
}

TEST(AppletTextHookQueue, AReloadedPageMustListenAgainAndAnOlderDocumentsAnswerRefuses) {
    Fixture f;
    f.runtime.web = true;
    f.queue.listen(true);
    const auto handed = f.invoke("show-ticket", "SAMPLE-1");
    // The page reloads: the call in flight belongs to the old document.
    f.queue.navigationStarted();
    f.runtime.generation = VelmarCore::UUID::random();
    const auto queued = f.invoke("show-ticket", "SAMPLE-2");
    // Still one call: navigationStarted cleared the listener, so SAMPLE-2 waits for the new page's
    // listen(true).
    EXPECT_EQ(f.runtime.calls.size(), 1u);
    // Even true is refused here, because the document that answers is no longer the current one.
    f.runtime.calls[0].completion(json(true));
    EXPECT_EQ(f.answers[handed], false);
    EXPECT_EQ(f.runtime.error, "The applet could not accept the text-hook action.");
    f.queue.listen(true);
    ASSERT_EQ(f.runtime.calls.size(), 2u);
    f.runtime.calls[1].completion(json(true));
    EXPECT_EQ(f.answers[queued], true);
}

TEST(AppletTextHookQueue, StoppingAnswersEveryWaitingCallerFalseAndLeavesTheError) {
    Fixture f;
    f.runtime.error = "earlier";
    // Three callers end up in different states: SAMPLE-1 is queued and then handed over by
    // listen(true), SAMPLE-2 goes straight to the page, and SAMPLE-3 stays queued after
    // listen(false).
    const auto queued = f.invoke("show-ticket", "SAMPLE-1");
    f.queue.listen(true);
    const auto handed = f.invoke("show-ticket", "SAMPLE-2");
    f.queue.listen(false);
    const auto waiting = f.invoke("other", "SAMPLE-3");
    f.queue.cancelTextHooks();
    EXPECT_EQ(f.answers[queued], false);
    EXPECT_EQ(f.answers[handed], false);
    EXPECT_EQ(f.answers[waiting], false);
    EXPECT_EQ(f.runtime.error, "earlier");
    EXPECT_FALSE(f.queue.initialTextHook());
    EXPECT_FALSE(f.queue.textHookListenerReady());
    EXPECT_EQ(f.queue.waitingCount(), 0u);
    // Neither the time-out nor a late page answer answers them again.
    f.main.advance(20);
    for (auto& call : f.runtime.calls) call.completion(json(true));
    EXPECT_EQ(f.runtime.error, "earlier");
}

TEST(AppletTextHookQueue, RefusesAtOnceWhileClosingStoppedOrForAnUndeclaredAction) {
    struct Case {
        const char* name;
        bool stopped;
        bool accepting;
        const char* actionID;
    };
    // Each case breaks a single condition and leaves the others good, so each is seen to refuse by
    // itself.
    const Case cases[] = {
        {"closing", false, false, "show-ticket"},
        {"stopped", true, true, "show-ticket"},
        {"undeclared", false, true, "show-tickets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.runtime.isStopped = c.stopped;
        f.runtime.accepting = c.accepting;
        const auto index = f.invoke(c.actionID, "SAMPLE-1");
        EXPECT_EQ(f.answers[index], false);
        EXPECT_EQ(f.queue.pendingCount(), 0u);
        EXPECT_EQ(f.queue.waitingCount(), 0u);
        EXPECT_FALSE(f.queue.initialTextHook());
        // The refusal comes before a view is made, and unlike a page's refusal it sets no error.
        EXPECT_EQ(f.runtime.viewsMade, 0);
        EXPECT_FALSE(f.runtime.error);
    }
    // Closing after an action was queued holds it back from the page.
    Fixture f;
    f.runtime.web = true;
    const auto index = f.invoke("show-ticket", "SAMPLE-1");
    f.runtime.accepting = false;
    f.queue.listen(true);
    EXPECT_TRUE(f.runtime.calls.empty());
    // The action held back still runs into its time-out, so its caller is not left without an
    // answer.
    f.main.advance(15);
    EXPECT_EQ(f.answers[index], false);
}

TEST(AppletTextHookQueue, ACompletionAfterTheQueueIsGoneDoesNothing) {
    FakeRuntime runtime;
    VelmarPlatform::ManualExecutor main;
    std::optional<bool> answer;
    {
        // The inner scope destroys the queue while runtime.calls still holds its completion.
        // Running that completion or the time-out later must not reach into the destroyed queue.
        AppletTextHookQueue queue(runtime, main);
        runtime.web = true;
        queue.listen(true);
        queue.invokeTextHook("show-ticket", "x", {}, std::nullopt, [&](bool a) { answer = a; });
    }
    ASSERT_EQ(runtime.calls.size(), 1u);
    runtime.calls[0].completion(json(true));
    main.advance(30);
    // Destroying the queue gives the caller no answer, whereas cancelTextHooks answers false.
    EXPECT_FALSE(answer.has_value());
}

}  // namespace

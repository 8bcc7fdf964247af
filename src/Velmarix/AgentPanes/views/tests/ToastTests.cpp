// The question options as tables with a fake answer, the stack on its own
// toast centre and virtual clock, and a question of the real hook answered
// by one tap in the stack over the workspace's real mailbox.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include "../../../../VelmarNotifications/tests/ToastTestSupport.h"
#include "../../../../VelmarQuestionBridge/tests/BridgeProcess.h"
#include "ClickRun.h"
#include "LinedQuestionChecks.h"
#include "WorkspaceFixture.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/AgentPanes/views/AgentToastStack.h"
#include "Velmarix/AgentPanes/views/QuestionToastOptions.h"
#include "Velmarix/Kit/views/NotificationActionButton.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::AgentToastStack;
using Velmarix::QuestionToastOptions;
using VelmarQuestions::AgentQuestion;
using VelmarQuestions::Answers;
using VelmarQuestions::QuestionOption;
using VelmarQuestions::QuestionRequest;

// Only the first option gets a description, so both forms occur in one question. Limits left empty
// stay unset, and the view applies its own defaults.
AgentQuestion question(std::string text, int options, bool multi, std::optional<std::int64_t> minimum = std::nullopt,
                       std::optional<std::int64_t> maximum = std::nullopt) {
    std::vector<QuestionOption> list;
    for (int i = 0; i < options; ++i) list.push_back({"Option " + std::to_string(i), i == 0 ? std::optional<std::string>("first") : std::nullopt});
    return AgentQuestion(std::move(text), std::nullopt, list, multi, minimum, maximum);
}

// Each request gets fresh ids and runs out 60 s from now on the real clock, not on the virtual
// one.
QuestionRequest request(std::vector<AgentQuestion> questions) {
    QuestionRequest r;
    r.id = VelmarCore::UUID::random();
    r.agentID = VelmarCore::UUID::random();
    r.producerPID = 4321;
    r.toolUseID = "toolu_1";
    r.questions = std::move(questions);
    r.expiresAt = VelmarCore::Date::now().addingSeconds(60);
    return r;
}

// Holds the options view with a fake sender that only records. The view is declared last and so
// destroyed first, while the model and the members its callbacks write to still exist. Those
// callbacks capture `this`, so the object must not move.
struct Options {
    VelmarTesting::TemporaryHome home;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = makeSetup(home);
    std::vector<Answers> sent;
    // The completion of the latest send, kept and not called: the view stays in its sending state
    // until a test calls it with true or false.
    std::function<void(bool)> pending;
    int terminal = 0;
    std::unique_ptr<QuestionToastOptions> view;
    explicit Options(QuestionRequest r) {
        view = std::make_unique<QuestionToastOptions>(
            r, *setup,
            [this](const Answers& a, std::function<void(bool)> done) {
                sent.push_back(a);
                pending = std::move(done);
            },
            [this] { ++terminal; });
    }
    bool enabled(int q, int o) const { return view->option(q, o)->isEnabled(); }
};

TEST(QuestionOptions, AOneTapQuestionSendsItsTapAtOnce) {
    Options o(request({question("Which?", 3, false)}));
    EXPECT_TRUE(o.view->oneTap());
    EXPECT_EQ(o.view->sendButton(), nullptr);
    // The first click sends and disables the options, so the second one lands on a disabled
    // button, where Qt's click() does nothing.
    o.view->option(0, 2)->click();
    o.view->option(0, 1)->click();
    // Answers holds one list of option indexes per question: {{2}} is option 2 of the only
    // question.
    EXPECT_EQ(o.sent, (std::vector<Answers>{{{2}}})) << "one answer for a double tap";
    EXPECT_FALSE(o.enabled(0, 0));
    EXPECT_FALSE(o.view->spinner()->isHidden());
    // The accessible name joins the label and the description.
    EXPECT_EQ(o.view->option(0, 0)->accessibleName(), QStringLiteral("Option 0. first"));
}

TEST(QuestionOptions, MultiSelectHoldsItsLimitsAndSendsSortedAnswers) {
    Options o(request({question("Which?", 4, true, std::nullopt, 2)}));
    // Read anew on each call, as the caption changes with the choice. Its three numbers are the
    // chosen count, the minimum and the maximum; the minimum left unset here counts as 1.
    auto caption = [&] { return o.view->rangeCaption(0)->text().toStdString(); };
    EXPECT_FALSE(o.view->oneTap());
    EXPECT_FALSE(o.view->sendButton()->isEnabled()) << "one choice at least";
    EXPECT_EQ(caption(), o.setup->text("toast.selection_range", "0", "1", "2"));
    // Options 3 and 0 reach the maximum of 2, which disables 1 and 2. Tapping 3 again frees a
    // place, so 1 is enabled once more and 2 can be taken: the answer is {0, 2}.
    o.view->tap(0, 3);
    o.view->tap(0, 0);
    EXPECT_EQ(caption(), o.setup->text("toast.selection_range", "2", "1", "2"));
    EXPECT_FALSE(o.enabled(0, 1));
    EXPECT_FALSE(o.enabled(0, 2));
    EXPECT_TRUE(o.enabled(0, 3)) << "a chosen option stays enabled";
    o.view->tap(0, 3);
    EXPECT_TRUE(o.enabled(0, 1));
    o.view->tap(0, 2);
    o.view->sendButton()->click();
    EXPECT_EQ(o.sent, (std::vector<Answers>{{{0, 2}}}));
}

TEST(QuestionOptions, MinimumsAndSeveralQuestions) {
    // One row per rule: the taps are played in order on a fresh view, then the collected answers
    // and the send button are compared.
    struct Case {
        const char* name;
        std::vector<AgentQuestion> questions;
        // Pairs of question index and option index.
        std::vector<std::pair<int, int>> taps;
        bool sendable;
        // One entry per question, in question order; an unanswered question keeps an empty list.
        // Taps on 3, 0 and 2 are expected as {0, 2, 3}, sorted and not in tap order.
        Answers answers;
    };
    const std::vector<Case> cases{
        {"minimum 0 sends nothing chosen", {question("A", 3, true, 0)}, {}, true, {{}}},
        {"no maximum: every option", {question("A", 3, true)}, {{0, 2}, {0, 0}, {0, 1}}, true, {{0, 1, 2}}},
        {"a single choice is replaced, not cleared", {question("A", 3, false), question("B", 2, true)},
         {{0, 2}, {0, 0}, {0, 0}}, false, {{0}, {}}},
        {"every question answered", {question("A", 3, false), question("B", 4, true)},
         {{0, 1}, {1, 3}, {1, 0}, {1, 2}}, true, {{1}, {0, 2, 3}}},
    };
    // A lone single-choice question has no send button, and the loop dereferences that button. The
    // single-choice rows therefore carry a second question; a new row has to do the same.
    for (const auto& c : cases) {
        Options o(request(c.questions));
        for (auto [q, i] : c.taps) o.view->tap(q, i);
        EXPECT_EQ(o.view->answers(), c.answers) << c.name;
        EXPECT_EQ(o.view->sendButton()->isEnabled(), c.sendable) << c.name;
    }
}

TEST(QuestionOptions, AFailedAnswerIsFinalButTheTerminalStillOpens) {
    Options o(request({question("Which?", 3, true)}));
    o.view->tap(0, 1);
    o.view->sendButton()->click();
    // Calling an empty std::function throws, so the test stops here if nothing was sent.
    ASSERT_TRUE(o.pending);
    o.pending(false);
    EXPECT_TRUE(o.view->failed());
    EXPECT_FALSE(o.view->failureLine()->isHidden());
    EXPECT_EQ(o.view->failureLine()->text().toStdString(), o.setup->text("toast.answer_failed"));
    EXPECT_FALSE(o.view->sendButton()->isEnabled());
    EXPECT_FALSE(o.enabled(0, 0));
    // Goes round the disabled button: the view itself has to refuse a second send after a failure.
    o.view->send(o.view->answers());
    EXPECT_EQ(o.sent.size(), 1u) << "no retry";
    o.view->terminalButton()->click();
    EXPECT_EQ(o.terminal, 1);
}

// ---- the stack ----------------------------------------------------------------------------------------------------

AgentSession session(int number) {
    // The number and the random id tell the sessions apart; everything else is left empty, so the
    // toasts depend on the statuses alone.
    return AgentSession(number, "", "", "", VelmarCore::UUID::random(), std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt);
}

// The toast stack in a window of its own, on virtual time. The executor and the centre come before
// the window, so they are still there when the window deletes the stack, its child.
struct Stack {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = makeSetup(home);
    // At most three toasts are visible at a time; the rest wait in the queue.
    VelmarNotifications::AgentToastCenter center{main, 3, 10};
    QWidget window;
    AgentToastStack* stack;
    std::vector<VelmarNotifications::AgentToast> activated;
    // Whether an activation acknowledges its toast, as the workspace does.
    bool acknowledges = false;
    VelmarProject project{VelmarCore::UUID::random(), "Shop", "SHO", "", "/tmp", "claude", 8, {}, {}};
    Stack() {
        window.resize(1200, 800);
        // Owned by the window through the parent argument; the member is a plain pointer and must
        // not be deleted.
        stack = new AgentToastStack(
            center, *setup, main,
            [this](const auto& t) {
                activated.push_back(t);
                // Dismissed within the click itself, so the card begins to leave before the next
                // press can arrive.
                if (acknowledges) center.dismiss(t.id, false);
            },
            {}, &window);
        window.show();
    }
    // Completion toasts for `count` sessions.
    void complete(int count) {
        // Numbers start at 1 on each call, so a second call on the same Stack would repeat them.
        for (int i = 0; i < count; ++i) project.sessions.push_back(session(i + 1));
        VelmarNotifications::AgentStatuses working, done;
        for (const auto& s : project.sessions) {
            working[s.tmuxName()] = VelmarCore::AgentStatus::working;
            done[s.tmuxName()] = VelmarCore::AgentStatus::completed;
        }
        // Two observations, because a completion is a change: the centre first sees the sessions
        // working and then sees them completed.
        center.observe(project, working);
        center.observe(project, done);
    }
};

TEST(ToastStack, ThreeCardsAPillAndTheSlideOnVirtualTime) {
    Stack s;
    EXPECT_FALSE(s.stack->isVisible()) << "nothing to show";
    // Seven toasts fill the three places and leave four for the pill.
    s.complete(7);
    ASSERT_EQ(s.center.visible().size(), 3u);
    const auto cards = s.stack->cards();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_FALSE(s.stack->queuePill()->isHidden());
    EXPECT_EQ(s.stack->queuePill()->text().toStdString(), s.setup->text("toast.queued", "4"));
    EXPECT_EQ(cards.front()->cardWidth(), 380);
    const auto first = s.center.visible().front().id;
    EXPECT_LT(s.stack->presence(first), 0.1) << "it comes in";
    // 0.09 s falls within the slide and 0.19 s past its end. As the clock is virtual, the values
    // do not depend on the machine's speed.
    s.main.advance(0.09);
    const double half = s.stack->presence(first);
    EXPECT_GT(half, 0.5) << "eased out";
    EXPECT_LT(half, 1.0);
    s.main.advance(0.1);
    EXPECT_EQ(s.stack->presence(first), 1.0);
    EXPECT_FALSE(s.stack->animating());

    // The border's colour is the default one for an empty colour text.
    const QImage image = cards.front()->grab().toImage();
    // The column just inside the shadow margin at half height is the card's left border, away from
    // the rounded corners.
    const QColor edge = image.pixelColor(Velmarix::AgentToastCard::shadowMargin, image.height() / 2);
    EXPECT_GT(edge.green(), edge.red()) << "the default project colour is teal";

    // Clicking the header activates; the first leaves and a waiting one comes.
    cards.front()->headerButton()->click();
    // In this test an activation is only recorded and the toast stays, so it is dismissed by hand
    // next.
    ASSERT_EQ(s.activated.size(), 1u);
    s.center.dismiss(first, false);
    // Two cards that stay, the one leaving and the one moving up make four until the slide is
    // over.
    EXPECT_EQ(s.stack->cards().size(), 4u) << "the leaving card stays while it goes";
    s.main.advance(0.3);
    EXPECT_EQ(s.stack->cards().size(), 3u);
    EXPECT_EQ(s.stack->queuePill()->text().toStdString(), s.setup->text("toast.queued", "3"));
    // Six toasts are left, three visible and three waiting. A waiting one has to move up within
    // dismiss(), since front() is read again each time. A seventh round would call front() on an
    // empty list.
    for (int i = 0; i < 6; ++i) s.center.dismiss(s.center.visible().front().id, false);
    EXPECT_TRUE(s.stack->queuePill()->isHidden());
}

// A double-click on the lowest of three cards: the first click opens that
// card's agent and the card leaves, the one above slides into its place,
// and the second press, landing on it, opens nothing.
TEST(ToastStack, ADoubleClickOnTheLowestCardOpensThatCardsAgentOnly) {
    // A triple click is tried too, as its third press also falls on a card that has moved into
    // place.
    for (const int count : {2, 3}) {
        SCOPED_TRACE(count);
        Stack s;
        s.acknowledges = true;
        s.complete(3);
        // The cards have to be at rest before their places are measured.
        s.main.advance(0.3);
        const auto cards = s.stack->cards();
        ASSERT_EQ(cards.size(), 3u);
        // Window coordinates, because the clicks are sent to the window at a fixed point and
        // whichever widget lies there gets them.
        const auto place = [&](const QWidget* w) { return QRect(w->mapTo(&s.window, QPoint(0, 0)), w->size()); };
        // The lowest card has the largest top edge, whatever order cards() returns.
        const auto lowest = *std::max_element(cards.begin(), cards.end(), [&](auto* a, auto* b) {
            return place(a->headerButton()).top() < place(b->headerButton()).top();
        });
        // A copy, since the card is gone from the stack once its slide out has ended, while its id
        // is still needed below.
        const auto toast = lowest->toast();
        const QPoint at = place(lowest->headerButton()).center();
        // The toasts whose header lies under the pointer after a click, in order.
        std::vector<VelmarCore::UUID> under;
        VelmarixTesting::clickRun(&s.window, at, count, 120, [&](int) {
            // The slide ends before the next press.
            s.main.advance(0.3);
            QApplication::processEvents();
            for (auto* card : s.stack->cards())
                if (card->isVisible() && place(card->headerButton()).contains(at)) under.push_back(card->toast().id);
        });
        ASSERT_GE(under.size(), 1u);
        // Guards the test itself: if no other card had slid under the pointer, a single activation
        // would prove nothing.
        EXPECT_NE(under.front(), toast.id) << "another card came under the pointer";
        ASSERT_EQ(s.activated.size(), 1u);
        EXPECT_EQ(s.activated.front().id, toast.id);
        EXPECT_EQ(s.center.visible().size(), 2u) << "the other two stay";
    }
}

// The agent's line breaks start lines in the card, and each line of a text
// takes its own direction, whatever the program's.
TEST(ToastStack, AQuestionCardKeepsTheLinesAndDirectionOfItsTexts) {
    Stack s;
    s.project.sessions.push_back(session(1));
    // A reference into the vector: adding another session after this line could leave it dangling.
    const auto& asking = s.project.sessions.front();
    auto request = VelmarNotificationsTesting::questionFor(asking);
    request.questions = linedQuestions();
    // The agent has to change from idle to question, and synchronize() then brings the request
    // with its texts. The card checked below shows the options of that request.
    s.center.observe(s.project, {{asking.tmuxName(), VelmarCore::AgentStatus::idle}});
    s.center.observe(s.project, {{asking.tmuxName(), VelmarCore::AgentStatus::question}});
    s.center.synchronize({request}, {s.project});
    s.main.advance(0.3);
    ASSERT_EQ(s.stack->cards().size(), 1u);
    auto* card = s.stack->cards().front();
    ASSERT_NE(card->options(), nullptr);
    // Laying out wrapped text may post further layout events, so several rounds are run before the
    // lines are measured.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    expectLinedTextsKept<Velmarix::WrappedText>(card->options());
}

// ---- the real hook ------------------------------------------------------------------------------------------------

// A started agent whose question hook asks one question of two options; its
// toast lands in the stack of a 1200-wide window.
struct RealHook {
    // The projects and their executor come first and the window after the models, so the stack is
    // deleted while the workspace it shows still exists.
    RealProjects r;
    Models m{r.f, r.main};
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = makeSetup(r.f.home);
    std::optional<AgentSession> started;
    QWidget window;
    AgentToastStack* stack = nullptr;
    std::vector<VelmarNotifications::AgentToast> activated;
    std::unique_ptr<VelmarQuestionBridgeTesting::BridgeProcess> hook;

    // Starts the agent and the workspace; false when either did not come up.
    bool start() {
        r.fullSetup(*setup);
        const auto created = r.create(*m.store);
        bool refreshed = false;
        m.overview->refresh([&] { refreshed = true; });
        m.pump([&] { return refreshed; });
        // Here a failed start leaves `started` as empty as a pending one, so failure shows only
        // when the pump gives up.
        m.overview->start(*m.overview->project(created.id()), *setup, std::nullopt, [&](auto s) { started = s; });
        if (!m.pump([&] { return started.has_value(); }) || !started) return false;
        m.workspace->start();
        // The hook asks only an application whose heartbeat is fresh.
        if (!m.advanceUntil([&] { return m.workspace->questions().appAvailable(); }, 0.05)) return false;
        window.resize(1200, 800);
        // The factory returns a more general type; the cast holds only as long as it really builds
        // an AgentToastStack.
        stack = static_cast<AgentToastStack*>(Velmarix::makeAgentToastStack(*m.workspace, *setup, &window));
        window.show();
        return true;
    }
    // Runs the hook as a process of its own, with the tool call as its JSON input. start() must
    // have returned true, since `started` is read without a check.
    void ask() {
        const VelmarCore::JSON input{
            {"session_id", "s-1"},
            {"hook_event_name", "PreToolUse"},
            {"tool_name", "AskUserQuestion"},
            {"tool_use_id", "toolu_9"},
            {"tool_input",
             {{"questions",
               VelmarCore::JSON::array({{{"question", "Which colour?"},
                                         {"options", VelmarCore::JSON::array({{{"label", "Red"}}, {{"label", "Green"}}})},
                                         {"multiSelect", false}}})}}}};
        // The home and data folders are the test's own, so the hook looks for the application
        // there and not in the user's home. The agent's id goes in twice, here and in lower case
        // as an argument.
        std::map<std::string, std::string> environment{{"HOME", r.f.home.home().string()},
                                                       {"XDG_DATA_HOME", r.f.home.dataHome().string()},
                                                       {"XDG_CONFIG_HOME", r.f.home.configHome().string()},
                                                       {"TMPDIR", r.f.home.tmp().string()},
                                                       {"PATH", "/usr/bin:/bin"},
                                                       {"VELMARIX_AGENT_ID", started->id().uuidString()}};
        hook = std::make_unique<VelmarQuestionBridgeTesting::BridgeProcess>(
            r.f.home.root() / "hook", std::vector<std::string>{started->id().lowercaseString()}, environment,
            VelmarCore::encodeJSON(input));
    }
};

TEST(ToastStack, AOneTapQuestionOfTheRealHookIsAnsweredWithItsLabel) {
    RealHook t;
    ASSERT_TRUE(t.start());
    t.ask();
    ASSERT_TRUE(t.m.advanceUntil([&] { return !t.stack->cards().empty(); }, 0.05)) << "the question becomes a toast";
    auto* card = t.stack->cards().front();
    // A question card is wider than the 380 of a completion card.
    EXPECT_EQ(card->cardWidth(), 440);
    ASSERT_NE(card->options(), nullptr);
    // One tap is enough: the reply goes through the mailbox to the hook, which prints it and
    // exits. Waiting for that exit covers the whole way back.
    card->options()->option(0, 1)->click();
    ASSERT_TRUE(t.m.advanceUntil([&] { return !t.hook->running(); }, 0.05));
    const auto result = t.hook->wait();
    EXPECT_EQ(result.status, 0);
    const auto printed = VelmarCore::parseJSON(result.output);
    ASSERT_TRUE(printed) << result.output;
    EXPECT_EQ((*printed)["hookSpecificOutput"]["permissionDecision"], "allow");
    // The answer is keyed by the question's text and holds the label: the tap on index 1 comes out
    // as "Green".
    EXPECT_EQ((*printed)["hookSpecificOutput"]["updatedInput"]["answers"]["Which colour?"], "Green");
}

TEST(ToastStack, AReplyTheMailboxRefusesLeavesTheCardFailedWithAWorkingTerminalButton) {
    RealHook t;
    ASSERT_TRUE(t.start());
    t.ask();
    ASSERT_TRUE(t.m.advanceUntil([&] { return !t.stack->cards().empty(); }, 0.05));
    auto* card = t.stack->cards().front();
    EXPECT_EQ(card->cardWidth(), 440);
    auto* options = card->options();
    ASSERT_NE(options, nullptr);
    // The request withdrawn under the card: the mailbox has nothing to answer.
    const auto root = t.m.workspace->questions().root();
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        if (entry.path().string().ends_with(".request.json")) removed += std::filesystem::remove(entry.path());
    // Exactly one file has to go: with none removed the mailbox could still accept the reply, and
    // the refusal below would not be tested.
    ASSERT_EQ(removed, 1);
    options->option(0, 0)->click();
    // The refusal comes back through the completion callback, so it is waited for and not read
    // right after the click.
    ASSERT_TRUE(t.m.advanceUntil([&] { return options->failed(); }, 0.05)) << "the reply is refused";
    EXPECT_FALSE(options->failureLine()->isHidden());
    EXPECT_EQ(options->failureLine()->text().toStdString(), t.setup->text("toast.answer_failed"));
    EXPECT_FALSE(options->option(0, 0)->isEnabled());
    EXPECT_FALSE(options->option(0, 1)->isEnabled());
    // The other option is disabled too, so this click does nothing and the failed state stays.
    options->option(0, 1)->click();
    EXPECT_TRUE(options->failed()) << "no second try";
    EXPECT_TRUE(options->terminalButton()->isEnabled());
    // Counted just before the click, so the check asks for a new pane and does not depend on how
    // many are already open.
    const auto before = t.m.workspace->terminals().panes().size();
    options->terminalButton()->click();
    EXPECT_TRUE(t.m.advanceUntil([&] { return t.m.workspace->terminals().panes().size() > before; }, 0.05))
        << "the terminal button opens the agent's session";
}

}  // namespace

// The conversation screen's rules without widgets: font steps, statuses,
// activity titles, chip paths, the team filter, task list and graph limit,
// the approval answers and the refresh loop on virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "AssistantModelFixture.h"
#include "Velmarix/Assistant/AssistantRefreshLoop.h"
#include "Velmarix/Assistant/AssistantViewRules.h"

namespace {

namespace rules = Velmarix::AssistantViewRules;
using namespace AssistantModelTesting;
using VelmarControl::ControlTask;
using VelmarControl::ControlTaskStatus;
using VelmarCore::AgentStatus;
using VelmarCore::AssistantApproval;
using VelmarCore::AssistantQuestion;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(AssistantViewRules, FontSizeClampsAndStepsFromWhatIsStored) {
    struct Case {
        double stored, shown, smaller, larger;
    };
    // The stored size is first clamped to 11 to 26 and only then stepped: 40 counts as 26, so
    // smaller gives 25, and 9 counts as 11, so larger gives 12. Fractions are kept. NaN and both
    // infinities fall back to 14 and step from there.
    const Case cases[] = {
        {9, 11, 11, 12}, {11, 11, 11, 12}, {30, 26, 25, 26}, {40, 26, 25, 26}, {26, 26, 25, 26},
        {14.5, 14.5, 13.5, 15.5}, {nan, 14, 13, 15}, {inf, 14, 13, 15}, {-inf, 14, 13, 15},
    };
    for (const auto& c : cases) {
        // Exact comparison works because whole and half numbers have exact binary forms. It also
        // catches a NaN that slips through, since NaN equals nothing.
        EXPECT_EQ(rules::fontSize(c.stored), c.shown) << c.stored;
        EXPECT_EQ(rules::smallerFontSize(c.stored), c.smaller) << c.stored;
        EXPECT_EQ(rules::largerFontSize(c.stored), c.larger) << c.stored;
    }
}

TEST(AssistantViewRules, StatusWorkingAndVoiceFollowThePhaseAndState) {
    using P = VelmarCore::AssistantPhase;
    EXPECT_EQ(rules::agentStatus(P::working), AgentStatus::working);
    EXPECT_EQ(rules::agentStatus(P::question), AgentStatus::question);
    for (auto p : {P::starting, P::ready, P::stopped, P::failed}) EXPECT_EQ(rules::agentStatus(p), AgentStatus::idle);
    // Both conditions are needed: the flag and the working phase. A question does not count as
    // working.
    EXPECT_TRUE(rules::isWorking(true, P::working));
    EXPECT_FALSE(rules::isWorking(false, P::working));
    EXPECT_FALSE(rules::isWorking(true, P::question));
    // The match is exact and case-sensitive, so "Connected" is not active.
    for (auto s : {"starting", "connected", "listening", "muted"}) EXPECT_TRUE(rules::voiceActive(s)) << s;
    for (auto s : {"", "stopped", "failed", "Connected"}) EXPECT_FALSE(rules::voiceActive(s)) << s;
}

TEST(AssistantViewRules, ActivityTitleIsTheFirstLineCutTo100Characters) {
    // Empty lines at the start are skipped; if nothing is left, the title falls back to
    // "Activity".
    EXPECT_EQ(rules::activityTitle(""), "Activity");
    EXPECT_EQ(rules::activityTitle("\n\n\n"), "Activity");
    EXPECT_EQ(rules::activityTitle("\n\nBash ls\nmore"), "Bash ls");
    EXPECT_EQ(rules::activityTitle(std::string(150, 'x')), std::string(100, 'x'));
    // Characters, not bytes: a multi-byte letter is never split.
    std::string umlauts;
    for (int i = 0; i < 120; ++i) umlauts += "\u00E4";
    // Each letter takes two bytes in UTF-8, so the 100 characters kept are the first 200 of 240
    // bytes.
    EXPECT_EQ(rules::activityTitle(umlauts), umlauts.substr(0, 200));
}

TEST(AssistantViewRules, ChipsOpenOnlyFilesInsideTheProject) {
    VelmarTesting::TemporaryHome home;
    const auto root = home.root() / "p" / "root";
    fs::create_directories(root / "src");
    // The sibling's name begins with the root's name. Comparing paths as plain text would take
    // p/rootx/a for a file inside p/root; only whole path components tell them apart.
    fs::create_directories(home.root() / "p" / "rootx");
    std::ofstream(root / "src" / "a.cpp") << "x";
    std::ofstream(home.root() / "p" / "secret.txt") << "x";
    // This link lies inside the root but leads outside it, so judging the written path alone is
    // not enough. ASSERT stops here, as the checks below mean nothing without the links.
    ASSERT_EQ(::symlink((home.root() / "p" / "secret.txt").c_str(), (root / "out.txt").c_str()), 0);
    ASSERT_EQ(::symlink(root.c_str(), (home.root() / "link").c_str()), 0);

    // Relative, absolute and dotted spellings of one file all give the same path relative to the
    // root.
    EXPECT_EQ(rules::editorPath(root, "src/a.cpp"), "src/a.cpp");
    EXPECT_EQ(rules::editorPath(root, (root / "src/a.cpp").string()), "src/a.cpp");
    EXPECT_EQ(rules::editorPath(root, "./src/../src/a.cpp"), "src/a.cpp");
    // A root named through a link still finds its files; a file that is gone opens for the editor to report.
    EXPECT_EQ(rules::editorPath((home.root() / "link").string(), (root / "src/a.cpp").string()), "src/a.cpp");
    EXPECT_EQ(rules::editorPath(root, "src/gone.cpp"), "src/gone.cpp");
    // Each entry leaves the project in its own way: climbing up, an absolute path, a link, the
    // sibling folder, the root itself in two spellings, and "src/../..", which ends at the root's
    // parent.
    for (const std::string& outside : {std::string("../../secret.txt"), (home.root() / "p/secret.txt").string(),
                                      std::string("out.txt"), (home.root() / "p/rootx/a").string(), std::string("."),
                                      root.string(), std::string("src/../..")})
        EXPECT_EQ(rules::editorPath(root, outside), std::nullopt) << outside;
    // An empty root gives no path, rather than standing for the working directory.
    EXPECT_EQ(rules::editorPath("", "src/a.cpp"), std::nullopt);
}

Velmarix::AssistantWorker worker(bool active, AgentStatus status, std::optional<ControlTaskStatus> task) {
    Velmarix::AssistantWorker w{makeProject("/p", {}, {}), makeSession(UUID::random(), false), status, std::nullopt,
                                active};
    // Without a status the worker has no task at all, which the filter table below treats as a
    // case of its own.
    if (task) {
        ControlTask t;
        t.title = "t";
        t.status = *task;
        w.task = t;
    }
    return w;
}

TEST(AssistantViewRules, TeamFilterFollowsTheTable) {
    using S = ControlTaskStatus;
    struct Case {
        const char* name;
        Velmarix::AssistantWorker worker;
        bool all, active, question, finished;
    };
    // "active" follows the running flag alone, and "question" needs a running worker with that
    // status. "finished" takes workers that have ended or whose task completed or failed, but not
    // a running one whose task was cancelled. The filters overlap: a running worker with a failed
    // task passes both "active" and "finished".
    const Case cases[] = {
        {"running idle", worker(true, AgentStatus::idle, std::nullopt), true, true, false, false},
        {"running question", worker(true, AgentStatus::question, std::nullopt), true, true, true, false},
        {"ended question", worker(false, AgentStatus::question, std::nullopt), true, false, false, true},
        {"running failed task", worker(true, AgentStatus::working, S::failed), true, true, false, true},
        {"running completed task", worker(true, AgentStatus::idle, S::completed), true, true, false, true},
        {"running cancelled task", worker(true, AgentStatus::idle, S::cancelled), true, true, false, false},
        {"running running task", worker(true, AgentStatus::working, S::running), true, true, false, false},
        {"ended running task", worker(false, AgentStatus::idle, S::running), true, false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules::passesFilter(c.worker, "all"), c.all) << c.name;
        EXPECT_EQ(rules::passesFilter(c.worker, "active"), c.active) << c.name;
        EXPECT_EQ(rules::passesFilter(c.worker, "question"), c.question) << c.name;
        EXPECT_EQ(rules::passesFilter(c.worker, "finished"), c.finished) << c.name;
        // An unknown filter name lets nobody through instead of everybody.
        EXPECT_FALSE(rules::passesFilter(c.worker, "other")) << c.name;
    }
}

TEST(AssistantViewRules, TasksNewestFirstCutTo20AndTheGraphTo12) {
    std::vector<ControlTask> tasks;
    for (int i = 0; i < 25; ++i) {
        ControlTask t;
        t.title = std::to_string(i);
        t.updatedAt = VelmarCore::Date{double(i % 24)};  // 0 and 24 share a date; the earlier one stays first
        tasks.push_back(t);
    }
    const auto listed = rules::listedTasks(tasks);
    ASSERT_EQ(listed.size(), 20u);
    // Titles 23 down to 4 fill the 20 places, so index 19 holds 4.
    EXPECT_EQ(listed[0].title, "23");
    EXPECT_EQ(listed[19].title, "4");
    // Task 3 had just missed the cut. With a new date it comes first, which shows that sorting
    // happens before cutting.
    tasks[3].updatedAt = VelmarCore::Date{100};
    EXPECT_EQ(rules::listedTasks(tasks)[0].title, "3");

    // Twelve nodes still fit and the thirteenth is cut; true as the second argument lifts the
    // limit.
    EXPECT_EQ(rules::graphNodes(12, false), 12u);
    EXPECT_EQ(rules::graphNodes(13, false), 12u);
    EXPECT_EQ(rules::graphNodes(13, true), 13u);
    // The part after the last separator is the short name; a name without a separator stays whole.
    EXPECT_EQ(rules::shortName("Project \u00B7 Reviewer \u00B7 Bob"), "Bob");
    EXPECT_EQ(rules::shortName("PR3"), "PR3");
}

TEST(AssistantViewRules, ApprovalAnswersChooseCompleteAndConfirm) {
    const AssistantQuestion single{"s", "Pick", {"A", "B"}, false, false};
    const AssistantQuestion multiple{"m", "Pick many", {"A", "B", "C"}, true, false};
    const AssistantApproval approval{"ap", "Question", "", {single, multiple}};

    rules::ApprovalAnswers state;
    EXPECT_FALSE(state.complete(approval));
    // In a single choice a new option replaces the old one, and choosing it again keeps it: A, B,
    // B leaves B. Toggling therefore never empties a single choice.
    state.toggle(single, "A");
    state.toggle(single, "B");
    state.toggle(single, "B");
    EXPECT_EQ(state.answers["s"], std::vector<std::string>{"B"});
    // In a multiple choice a second toggle removes the option and a new one goes to the end. After
    // A, B, A, C, A the answer is B, C, A, the order of picking and not that of the options.
    state.toggle(multiple, "A");
    state.toggle(multiple, "B");
    state.toggle(multiple, "A");
    EXPECT_EQ(state.answers["m"], std::vector<std::string>{"B"});
    state.toggle(multiple, "C");
    state.toggle(multiple, "A");
    EXPECT_EQ(state.answers["m"], (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_TRUE(state.complete(approval));

    // Typed text replaces a single choice (untrimmed) and joins a multiple one.
    state.free["s"] = "  mine  ";
    state.free["m"] = "T";
    const auto reply = state.confirmed(approval);
    EXPECT_EQ(reply.at("s"), std::vector<std::string>{"  mine  "});
    EXPECT_EQ(reply.at("m"), (std::vector<std::string>{"B", "C", "A", "T"}));

    // All deselected with blank text is incomplete; text alone completes it.
    rules::ApprovalAnswers other;
    other.toggle(single, "A");
    // Picking and unpicking leaves m without a choice, and whitespace does not count as text.
    // confirmed must still contain the key with an empty list, because at() throws on a missing
    // one.
    other.toggle(multiple, "A");
    other.toggle(multiple, "A");
    other.free["m"] = " \n ";
    EXPECT_FALSE(other.complete(approval));
    EXPECT_EQ(other.confirmed(approval).at("m"), std::vector<std::string>{});
    other.free["m"] = "typed";
    EXPECT_TRUE(other.complete(approval));
    EXPECT_EQ(other.confirmed(approval).at("m"), std::vector<std::string>{"typed"});

    // With no questions there is nothing to answer, so a fresh state is already complete.
    EXPECT_TRUE(rules::ApprovalAnswers{}.complete(AssistantApproval{"x", "Approval required", "ls", {}}));
    // The flag turns on German for titles that match a known one exactly; other titles, even
    // "question" in lower case, pass through unchanged.
    EXPECT_EQ(rules::approvalTitle("Question", true), "R\u00FCckfrage");
    EXPECT_EQ(rules::approvalTitle("Approval required", true), "Freigabe erforderlich");
    EXPECT_EQ(rules::approvalTitle("question", true), "question");
    EXPECT_EQ(rules::approvalTitle("Question", false), "Question");
}

TEST(AssistantRefreshLoop, PassesAQuarterSecondAfterEachEndsAndRestartsOnANewSelection) {
    // Time moves only through advance, so the start times below are exact. The executor and the
    // captured variables are declared before the loop and thus outlive it.
    VelmarPlatform::ManualExecutor main;
    std::vector<double> starts;
    std::function<void()> held;  // a pass that has not ended yet
    bool hold = false;
    // The loop hands each pass a function that marks its end. Calling it at once makes a pass of
    // no length; storing it in `held` keeps the pass open.
    Velmarix::AssistantRefreshLoop loop(main, [&](std::function<void()> done) {
        starts.push_back(main.now());
        if (hold) held = std::move(done);
        else done();
    });
    const Velmarix::AssistantSelection a{UUID::random(), UUID::random()};
    const Velmarix::AssistantSelection b{UUID::random(), UUID::random()};

    loop.run(a);
    main.runPending();
    EXPECT_EQ(starts, std::vector<double>{0});
    loop.run(a);  // the same selection keeps its loop
    main.advance(0.25);
    EXPECT_EQ(starts, (std::vector<double>{0, 0.25}));

    // A pass held open delays the next one until 0.25 s after it ends.
    hold = true;
    // The third pass starts at 0.5 and stays open. It ends at 1.5, so nothing starts at 1.7 and
    // the fourth pass comes at 1.75, counted from the end and not from the start.
    main.advance(0.25);
    ASSERT_TRUE(held);
    main.advance(1);
    EXPECT_EQ(starts.size(), 3u);
    hold = false;
    // The exchange empties `held` before the call, so a later ASSERT_TRUE(held) can only be met by
    // a new pass.
    std::exchange(held, {})();
    main.advance(0.2);
    EXPECT_EQ(starts.size(), 3u);
    main.advance(0.05);
    EXPECT_EQ(starts.size(), 4u);

    // Another persona: its first pass at once, the old loop's wait is gone.
    main.advance(0.1);
    // The clock is at 1.85 and the next pass for `a` would be due at 2.0. The switch gives the
    // fifth pass now and the sixth at 2.1; had the old wait survived, there would be seven by
    // then.
    loop.run(b);
    main.runPending();
    EXPECT_EQ(starts.size(), 5u);
    EXPECT_DOUBLE_EQ(starts.back(), main.now());
    main.advance(0.25);
    EXPECT_EQ(starts.size(), 6u);

    // A pass of an ended loop ends harmlessly and schedules nothing.
    hold = true;
    main.advance(0.25);
    ASSERT_TRUE(held);
    // The loop stops while its seventh pass is still open. The end that arrives afterwards must
    // not start a new wait, so the count stays at 7.
    loop.stop();
    std::exchange(held, {})();
    main.advance(5);
    EXPECT_EQ(starts.size(), 7u);

    // No selection: no passes.
    loop.run(std::nullopt);
    main.advance(5);
    EXPECT_EQ(starts.size(), 7u);
    EXPECT_FALSE(loop.running());
}

}  // namespace

/*
 * Checks how a model refresh turns the control ledger and the workspace's projects into its task
 * and worker lists. The refresh hands slow work to a background runner, which FakeWorkspace holds
 * in a queue, and results come back through the manual main executor. A test can therefore run a
 * refresh to its end with refresh(), or stop between its start and its result to change the open
 * session. SetUp issues the control credentials for the caller whose persona and session the tasks
 * are matched against.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AssistantModelFixture.h"
#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlLedger.h"

namespace {

using namespace AssistantModelTesting;
using VelmarControl::ControlCaller;
using VelmarControl::ControlTask;
using VelmarControl::ControlTaskStatus;
using VelmarCore::AgentStatus;
using VelmarCore::Date;

// The workspace as the refresh reads it; waiting work runs when the test
// says so, and is counted.
struct FakeWorkspace final : Velmarix::AssistantWorkspaceSource {
    std::vector<VelmarProject> list;
    std::map<UUID, Statuses> statusMap;
    std::map<UUID, std::set<std::string>> activeMap;
    std::optional<fs::path> root;
    // Shared pointers, because the runner returned by the const background() keeps its own hold on
    // the queue and the counter and must be able to change them.
    std::shared_ptr<std::vector<std::function<void()>>> waiting = std::make_shared<std::vector<std::function<void()>>>();
    std::shared_ptr<int> calls = std::make_shared<int>(0);

    const std::vector<VelmarProject>& projects() const override { return list; }
    const std::map<UUID, Statuses>& statuses() const override { return statusMap; }
    const std::map<UUID, std::set<std::string>>& active() const override { return activeMap; }
    std::optional<fs::path> controlRoot() const override { return root; }
    Velmarix::BackgroundRunner background() const override {
        return [waiting = waiting, calls = calls](std::function<void()> work) {
            ++*calls;
            waiting->push_back(std::move(work));
        };
    }
    void runWaiting() {
        while (!waiting->empty()) {
            // The work is moved out and erased before it runs, since it may push more work onto
            // this vector. The loop then runs that added work too.
            auto work = std::move(waiting->front());
            waiting->erase(waiting->begin());
            work();
        }
    }
};

struct AssistantTeamTest : ::testing::Test, AssistantModelFixture {
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    fs::path controlRoot = home.root() / "control";
    ControlCaller caller;

    void SetUp() override {
        // The launch is written before the tests call open(), so the model finds a current launch
        // for the session.
        writeLaunch();
        caller = ControlCaller(project.id(), session.id(), persona.id(), "claude", UUID::random(), Date::now());
        ASSERT_TRUE(VelmarControl::ControlCredentials(controlRoot).issue(caller));
        workspace->root = controlRoot;
    }
    ControlTask task(std::optional<UUID> assigned, Date created, std::optional<UUID> personaID) {
        // Copies the caller and changes just the persona, so a test can write a task that comes
        // from another persona of the same project and session.
        ControlCaller origin = caller;
        origin.personaID = personaID;
        ControlTask t(UUID::random(), project.id(), "Task", "Do it", origin, "Ada", assigned, ControlTaskStatus::queued,
                      created);
        EXPECT_TRUE(VelmarControl::ControlLedger(controlRoot).createTask(t));
        return t;
    }
    // One refresh with every wait run; the main executor turns included.
    void refresh() {
        bool done = false;
        model->refresh(workspace, [&] { done = true; });
        // Background work posts its result to the main executor, which may start the next
        // background step, so both are run in turn. Ten rounds bound the loop if the completion
        // callback is not reached.
        for (int i = 0; i < 10 && !done; ++i) {
            workspace->runWaiting();
            main.runPending();
        }
        EXPECT_TRUE(done);
    }
};

TEST_F(AssistantTeamTest, TasksAndWorkersFromTheLedgerAndTheOverview) {
    VelmarProject elsewhere = makeProject((home.root() / "other").string(), {}, {});
    // Two sessions in another project that differ in the session named as their starter: this one
    // names the open session and becomes a worker, the one below names a random session and does
    // not.
    auto started = makeSession(UUID::random(), false, 7,
                               VelmarCore::AgentControlProvenance(project.id(), persona.id(), "Ada", session.id(),
                                                                  std::nullopt, Date::now()));
    auto foreign = makeSession(UUID::random(), false, 1,
                               VelmarCore::AgentControlProvenance(project.id(), persona.id(), "Ada", UUID::random(),
                                                                  std::nullopt, Date::now()));
    elsewhere.sessions = {started, foreign};
    auto assigned = makeSession(UUID::random(), false, 3);
    auto self = session;
    project.sessions = {self, assigned};
    workspace->list = {project, elsewhere};
    // Status is given for the started session alone and activity for the assigned one alone, so
    // the checks below also cover the defaults: unknown and not active.
    workspace->statusMap[elsewhere.id()][started.tmuxName()] = AgentStatus::working;
    workspace->activeMap[project.id()] = {assigned.tmuxName()};

    const Date t0 = Date::now();
    auto older = task(assigned.id(), t0, persona.id());
    // Five seconds later than the task above and for the same session: the worker must show this
    // one.
    auto newer = task(assigned.id(), t0.addingSeconds(5), persona.id());
    auto archived = task(std::nullopt, t0, persona.id());
    auto othersTask = task(std::nullopt, t0, UUID::random());  // another persona's
    ASSERT_TRUE(VelmarControl::ControlLedger(controlRoot).updateTask(archived.id, ControlTaskStatus::cancelled, std::nullopt));
    ASSERT_TRUE(VelmarControl::ControlLedger(controlRoot).setTaskArchived(archived.id, caller, true));
    // The own session holding a task is never its own worker.
    auto own = task(session.id(), t0, persona.id());

    open();
    refresh();
    std::vector<UUID> ids;
    for (const auto& t : model->tasks()) ids.push_back(t.id);
    // The list follows the order of writing here, not the dates: the own task is dated t0 yet
    // comes after the newer one at t0 + 5 s. The archived task and the other persona's are left
    // out.
    EXPECT_THAT(ids, ::testing::ElementsAre(older.id, newer.id, own.id));

    ASSERT_EQ(model->workers().size(), 2u);
    const auto& first = model->workers()[0];  // number 3 before number 7
    EXPECT_EQ(first.id(), assigned.id());
    ASSERT_TRUE(first.task);
    EXPECT_EQ(first.task->id, newer.id);
    EXPECT_TRUE(first.active);
    EXPECT_EQ(first.status, AgentStatus::unknown);
    const auto& second = model->workers()[1];
    EXPECT_EQ(second.id(), started.id());
    EXPECT_EQ(second.project.id(), elsewhere.id());
    EXPECT_EQ(second.status, AgentStatus::working);
    EXPECT_FALSE(second.task);
    EXPECT_FALSE(second.active);
    (void)othersTask;
}

TEST_F(AssistantTeamTest, TheLedgerIsReadAtMostEveryTwoSeconds) {
    workspace->list = {project};
    open();
    refresh();
    EXPECT_EQ(*workspace->calls, 2);  // the caller, then the ledger
    main.advance(1.9);
    refresh();
    EXPECT_EQ(*workspace->calls, 2);
    main.advance(0.1);
    // 1.9 s + 0.1 s reaches the two seconds exactly, which is enough for both background steps to
    // run again: 2 calls become 4.
    refresh();
    EXPECT_EQ(*workspace->calls, 4);
}

TEST_F(AssistantTeamTest, ASessionChangedDuringTheReadLeavesTheListsAlone) {
    auto assigned = makeSession(UUID::random(), false, 3);
    project.sessions.push_back(assigned);
    workspace->list = {project};
    task(assigned.id(), Date::now(), persona.id());
    open();
    bool done = false;
    model->refresh(workspace, [&] { done = true; });
    // The refresh has started but its queued work has not run, so its result will arrive for a
    // session that is no longer open.
    auto other = makeSession(persona.id(), true, 2);
    project.sessions.push_back(other);
    model->open(project, persona, other);
    std::vector<std::string> seen;
    // Connected after the switch, so what opening the other session notifies is not mistaken for
    // the late result.
    auto c = model->changed.connect([&](std::string_view n) { seen.emplace_back(n); });
    for (int i = 0; i < 10 && !done; ++i) {
        workspace->runWaiting();
        main.runPending();
    }
    // The completion callback runs even when the result is dropped; a caller waiting for it is not
    // left hanging.
    EXPECT_TRUE(done);
    EXPECT_TRUE(model->tasks().empty());
    EXPECT_TRUE(model->workers().empty());
    EXPECT_THAT(seen, ::testing::Not(::testing::Contains("tasks")));
    EXPECT_THAT(seen, ::testing::Not(::testing::Contains("workers")));
}

TEST_F(AssistantTeamTest, ASessionGoneFromTheWorkspaceIsNotLive) {
    workspace->list = {project};
    open();
    refresh();
    EXPECT_TRUE(model->live());
    auto plain = project;
    // Keeps the session's identifier but is no longer an assistant session, so finding the
    // identifier in the workspace is not enough to stay live.
    plain.sessions = {makeSession(persona.id(), false, 1, std::nullopt, session.id())};  // now a terminal
    workspace->list = {plain};
    refresh();
    EXPECT_FALSE(model->live());
    EXPECT_TRUE(model->session());  // still open; the view decides
}

}  // namespace

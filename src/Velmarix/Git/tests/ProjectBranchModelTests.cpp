// The branch model over the real branch service on real repositories, with
// a session backend whose live set the test sets: switching at once, the
// confirmation while sessions are live, a session that starts between the
// warning and the confirmation, refusals, stale requests and failures.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/GitCommand.h"
#include "Velmarix/Git/ProjectBranchModel.h"

using namespace Velmarix;
using VelmarCore::AgentSession;
using VelmarCore::VelmarProject;
namespace fs = std::filesystem;

namespace {

// Runs the real git inside `repo`. A failure marks the test as failed and gives an empty string
// instead of ending it; the error is read only in that case. The checks below compare the result
// with a bare branch name, so they count on output without a final newline.
std::string git(const fs::path& repo, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", repo.string()});
    auto env = VelmarRuntime::gitEnvironment();
    // A commit needs an author and a committer, and the temporary home is not expected to name
    // one.
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "t@example.invalid";
    auto r = VelmarRuntime::CommandRunner().run("/usr/bin/git", args, env, std::chrono::seconds(60), 1 << 20);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or("");
}

// A backend where just the live set matters: starting and asking for statuses succeed without
// doing anything. An empty set means no session is live, which is different from a query that
// fails.
class Sessions final : public VelmarRuntime::ProjectSessionManaging {
public:
    std::optional<std::set<std::string>> live = std::set<std::string>{};  // none: the query fails
    int queries = 0;
    VelmarRuntime::SessionResult<void> start(const VelmarProject&, const AgentSession&) override { return {}; }
    VelmarRuntime::SessionResult<std::map<std::string, VelmarCore::AgentStatus>> statuses(const VelmarProject&) override {
        return {};
    }
    VelmarRuntime::SessionResult<std::set<std::string>> active(const VelmarProject&) override {
        ++queries;
        if (!live) return std::unexpected(VelmarRuntime::SessionError(VelmarRuntime::CommandFailure("tmux exited 1")));
        return *live;
    }
};

// The order of the members matters. `repo` needs `home`, and the project is made last because
// makeProject() creates the repository at `repo`. The model follows the executor, the jobs and the
// sessions it uses, so it is destroyed before them.
struct Fixture {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    std::deque<std::function<void()>> jobs;
    std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
    ProjectBranchModel model{{&main, [this](std::function<void()> job) { jobs.push_back(std::move(job)); }, nullptr,
                              sessions}};
    fs::path repo = home.root() / "repo";
    VelmarProject project;

    Fixture() : project(makeProject()) {}
    VelmarProject makeProject() {
        fs::create_directories(repo);
        // The branch is named here, so the tests do not depend on the default a machine is set to.
        git(repo, {"init", "-q", "-b", "main"});
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // git adds the file.
        std::ofstream(repo / "a.txt") << "a\n";
        git(repo, {"add", "a.txt"});
        git(repo, {"commit", "-q", "-m", "first"});
        // Both branches start at the same commit, so switching between them changes no file until
        // a test commits something.
        git(repo, {"branch", "feature"});
        AgentSession agent(1, "", "", "", VelmarCore::UUID::random(), std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::string("Reviewer"), std::nullopt);
        return VelmarProject(VelmarCore::UUID::random(), "Demo", "DM", "3DD6C9", repo.string(), "claude", 2, {agent}, {});
    }
    // Goes round until neither queue has work, since a result applied on the main executor may
    // start the next job.
    void settle() {
        while (!jobs.empty() || main.pendingCount()) {
            while (!jobs.empty()) {
                auto job = std::move(jobs.front());
                jobs.pop_front();
                job();
            }
            main.runPending();
        }
    }
    // Three states: no value while the callback has not run, then false or true. record() empties
    // it first, so an earlier answer cannot pass for the new one.
    std::optional<bool> answer;
    ProjectBranchModel::Done record() {
        answer.reset();
        return [this](bool switched) { answer = switched; };
    }
};

}  // namespace

TEST(ProjectBranchModel, LoadsAndSwitchesAtOnceWithoutLiveSessions) {
    Fixture f;
    // An empty path is refused during the call; no job has to run for the error to show.
    f.model.load("");
    EXPECT_EQ(f.model.errorKey(), "git.branch.error.not_repository");
    EXPECT_FALSE(f.model.loading());

    // Two loads: only the second applies, and loading lasts until it ends.
    f.model.load((f.home.root() / "plain").string());
    // The same folder spelled another way. The later switch names it without the "/./" and is
    // still accepted, so the two paths must be compared in a normalized form.
    f.model.load(f.repo.string() + "/./");
    EXPECT_TRUE(f.model.loading());
    f.settle();
    EXPECT_FALSE(f.model.loading());
    ASSERT_TRUE(f.model.snapshot());
    EXPECT_EQ(f.model.selectedBranchID(), "refs/heads/main");
    EXPECT_FALSE(f.model.canSwitch()) << "the current branch is selected";
    // Selecting the current branch leaves nothing to switch to: the answer comes during the call,
    // without settling.
    f.model.requestSwitch(f.project, f.record());
    EXPECT_EQ(f.answer, false);
    EXPECT_EQ(f.model.errorKey(), "git.branch.error.invalid_target");

    f.model.setSelectedBranchID("refs/heads/feature");
    EXPECT_FALSE(f.model.errorKey()) << "a choice clears the error";
    EXPECT_TRUE(f.model.canSwitch());
    f.model.requestSwitch(f.project, f.record());
    EXPECT_TRUE(f.model.checking());
    f.settle();
    EXPECT_EQ(f.answer, true);
    EXPECT_EQ(f.model.switchedBranch(), "feature");
    EXPECT_EQ(f.model.selectedBranchID(), "refs/heads/feature");
    // Asked of git itself, so the model's own idea of the branch is not taken as proof.
    EXPECT_EQ(git(f.repo, {"branch", "--show-current"}), "feature");
    EXPECT_FALSE(f.model.busy());
}

TEST(ProjectBranchModel, AsksFirstWhileSessionsAreLive) {
    Fixture f;
    f.model.load(f.repo.string());
    f.settle();
    // One live name belongs to the project's session, the other to no session it knows. The
    // warning shows the first by its title, "Reviewer", and the second by its raw name.
    f.sessions->live = std::set<std::string>{f.project.sessions[0].tmuxName(), "agent-stranger"};
    f.model.setSelectedBranchID("refs/heads/feature");
    f.model.requestSwitch(f.project, f.record());
    f.settle();
    // The request is answered with false even though it waits for confirmation; the confirmation
    // brings its own callback.
    EXPECT_EQ(f.answer, false);
    ASSERT_TRUE(f.model.pending());
    EXPECT_EQ(f.model.pending()->resourceNames, (std::vector<std::string>{"Reviewer", "agent-stranger"}));
    EXPECT_FALSE(f.model.canSwitch());
    EXPECT_EQ(git(f.repo, {"branch", "--show-current"}), "main");

    // A session started between the warning and the confirmation: a new
    // warning, and no switch.
    const auto first = f.model.pending()->id;
    f.sessions->live->insert("agent-newcomer");
    f.model.confirmSwitch(f.project, f.record());
    f.settle();
    EXPECT_EQ(f.answer, false);
    ASSERT_TRUE(f.model.pending());
    // A different id shows that this is a new warning, so consent to the first does not count for
    // the newcomer.
    EXPECT_NE(f.model.pending()->id, first);
    EXPECT_EQ(f.model.pending()->resourceNames.size(), 3u);

    // One ended meanwhile: confirming switches.
    f.sessions->live->erase("agent-stranger");
    // Two of the three sessions warned about are left and none is new, so the earlier warning
    // still covers them.
    f.model.confirmSwitch(f.project, f.record());
    f.settle();
    EXPECT_EQ(f.answer, true);
    EXPECT_FALSE(f.model.pending());
    EXPECT_EQ(git(f.repo, {"branch", "--show-current"}), "feature");
}

TEST(ProjectBranchModel, DropsStaleAndRefusedRequests) {
    Fixture f;
    f.model.load(f.repo.string());
    f.settle();
    // The session state cannot be read: an unknown-status warning; a new
    // choice clears it and a confirmation then does nothing.
    f.sessions->live.reset();
    f.model.setSelectedBranchID("refs/heads/feature");
    f.model.requestSwitch(f.project, f.record());
    f.settle();
    ASSERT_TRUE(f.model.pending());
    EXPECT_TRUE(f.model.pending()->statusUnknown);
    // No names are known, yet a warning stands: a failed query must not pass for "no sessions".
    EXPECT_TRUE(f.model.pending()->liveNames.empty());
    f.model.setSelectedBranchID("refs/heads/main");
    EXPECT_FALSE(f.model.pending());
    // Nothing is pending any more, so the refusal comes at once, without settling.
    f.model.confirmSwitch(f.project, f.record());
    EXPECT_EQ(f.answer, false);

    // Cancelling during the session query drops its result.
    f.sessions->live = std::set<std::string>{};
    f.model.setSelectedBranchID("refs/heads/feature");
    f.model.requestSwitch(f.project, f.record());
    EXPECT_TRUE(f.model.checking());
    // The query is still queued and runs when settled below; its late answer must not start the
    // switch.
    f.model.cancelSwitch();
    EXPECT_FALSE(f.model.checking());
    f.settle();
    EXPECT_EQ(f.answer, false);
    EXPECT_EQ(git(f.repo, {"branch", "--show-current"}), "main");

    // A project whose folder moved is stale.
    auto moved = VelmarProject(f.project.id(), "Demo", "DM", "3DD6C9", (f.home.root() / "elsewhere").string(), "claude",
                               2, {}, {});
    // The id matches but the folder is not the one loaded, so the request is refused before any
    // query.
    f.model.requestSwitch(moved, f.record());
    EXPECT_EQ(f.answer, false);
    EXPECT_EQ(f.model.errorKey(), "git.branch.error.stale_request");

    // git refuses: the detail, and the branch the tree is really on.
    git(f.repo, {"switch", "-q", "feature"});
    // Sets up a conflict: `a.txt` is committed differently on feature, while main gets an edit
    // that is not committed. Git refuses to switch over such an edit.
    std::ofstream(f.repo / "a.txt") << "on feature\n";
    git(f.repo, {"commit", "-q", "-am", "change"});
    git(f.repo, {"switch", "-q", "main"});
    std::ofstream(f.repo / "a.txt") << "local edit\n";
    f.model.load(f.repo.string());
    f.settle();
    f.model.setSelectedBranchID("refs/heads/feature");
    f.model.requestSwitch(f.project, f.record());
    f.settle();
    EXPECT_EQ(f.answer, false);
    EXPECT_EQ(f.model.errorKey(), "git.branch.error.switch_failed");
    ASSERT_TRUE(f.model.errorDetail());
    EXPECT_NE(f.model.errorDetail()->find("would be overwritten"), std::string::npos);
    EXPECT_EQ(f.model.snapshot()->currentBranch, "main");
    // After the failure the selection goes back to the branch the tree is on.
    EXPECT_EQ(f.model.selectedBranchID(), "refs/heads/main");

    // A second request while one runs is refused at once.
    f.model.setSelectedBranchID("refs/heads/feature");
    // Sent without a callback, so the answer recorded next can only be that of the second request.
    f.model.requestSwitch(f.project);
    f.model.requestSwitch(f.project, f.record());
    EXPECT_EQ(f.answer, false);
    f.settle();
}

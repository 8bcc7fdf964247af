// The overview's git summaries from real repositories: the periodic refresh
// at most every 10 s of the virtual clock, a project's own refresh
// superseding it, and a repository whose configuration names programs that
// must never run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <thread>

#include "../../VelmarProjects/tests/StoreFixture.h"
#include "WorkspaceFixture.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::ProjectOverviewModel;

void git(const fs::path& repo, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", repo.string()});
    auto env = VelmarRuntime::gitEnvironment();
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "test@example.invalid";
    auto r = VelmarRuntime::CommandRunner().run("/usr/bin/git", args, env, std::chrono::seconds(20), 65536);
    ASSERT_TRUE(r) << r.error().message;
}

void write(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

fs::path repository(const fs::path& root, const std::string& name) {
    const auto repo = root / name;
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    write(repo / "data.txt", "one\n");
    git(repo, {"add", "data.txt"});
    git(repo, {"commit", "-q", "-m", "first"});
    return repo;
}

class OverviewGit : public StoreTesting::StoreTest {
protected:
    VelmarProject add(const std::string& name, const fs::path& folder) {
        return seed(VelmarProject(UUID::random(), name, name.substr(0, 3), "3366FF", folder.string(), "claude", 1, {}, {}));
    }
    std::shared_ptr<ProjectOverviewModel> model() {
        ProjectOverviewModel::Dependencies d;
        d.store = std::shared_ptr<VelmarProjects::ProjectStore>(std::move(store));
        d.toasts = &toasts;
        d.main = &main;
        d.background = inlineWork();
        return ProjectOverviewModel::make(std::move(d));
    }
    // The model's own workers for its passes, no git.
    std::shared_ptr<ProjectOverviewModel> modelOnItsWorkers() {
        ProjectOverviewModel::Dependencies d;
        d.store = std::shared_ptr<VelmarProjects::ProjectStore>(std::move(store));
        d.toasts = &toasts;
        d.main = &main;
        d.gitStatus = [](const std::string&, std::stop_token) { return std::optional<VelmarRuntime::ProjectGitStatus>(); };
        return ProjectOverviewModel::make(std::move(d));
    }
    void refresh(ProjectOverviewModel& m) {
        bool done = false;
        m.refresh([&] { done = true; });
        main.runPending();
        ASSERT_TRUE(done);
        ASSERT_FALSE(m.gitRefreshRunning());
    }

    VelmarPlatform::ManualExecutor main{1000};
    VelmarNotifications::AgentToastCenter toasts{main, 3, 10};
};

TEST_F(OverviewGit, SummariesOfRealRepositoriesAtMostEveryTenSeconds) {
    const auto clean = add("Clean", repository(home.root(), "clean"));
    const auto changedRepo = repository(home.root(), "changed");
    write(changedRepo / "data.txt", "two\n");
    write(changedRepo / "new.txt", "new\n");
    const auto changed = add("Changed", changedRepo);
    fs::create_directories(home.root() / "plain");
    const auto plain = add("Plain", home.root() / "plain");

    // The hostile one: a file-system monitor, a pager and filter drivers
    // that would leave a marker, and a racy change read through the filter.
    const auto hostileRepo = repository(home.root(), "hostile");
    const fs::path marker = home.root() / "ran";
    const fs::path evil = home.root() / "evil.sh";
    write(evil, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat\n", 0755);
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"core.fsmonitor", evil.string()},
             {"core.pager", evil.string()},
             {"filter.evil.clean", evil.string()},
             {"filter.evil.process", evil.string()}})
        git(hostileRepo, {"config", key, value});
    write(hostileRepo / ".gitattributes", "* filter=evil\n");
    write(hostileRepo / "data.txt", "two\n");
    const auto hostile = add("Hostile", hostileRepo);

    auto m = model();
    refresh(*m);
    const auto& git = m->gitStatuses();
    ASSERT_TRUE(git.contains(clean.id()));
    EXPECT_EQ(git.at(clean.id()).branch, "main");
    EXPECT_TRUE(git.at(clean.id()).clean());
    ASSERT_TRUE(git.contains(changed.id()));
    EXPECT_EQ(git.at(changed.id()).modified, 1);
    EXPECT_EQ(git.at(changed.id()).untracked, 1);
    EXPECT_FALSE(git.contains(plain.id()));
    ASSERT_TRUE(git.contains(hostile.id()));
    EXPECT_GE(git.at(hostile.id()).modified + git.at(hostile.id()).untracked, 1);
    EXPECT_FALSE(fs::exists(marker)) << "a program the repository configured ran";

    // Within 10 s nothing is read again; after them the change shows.
    write(home.root() / "clean" / "data.txt", "changed\n");
    main.advance(9.5);
    refresh(*m);
    EXPECT_TRUE(m->gitStatuses().at(clean.id()).clean());
    main.advance(0.5);
    refresh(*m);
    EXPECT_EQ(m->gitStatuses().at(clean.id()).modified, 1);

    // A project's own refresh reads at once and is not held by the 10 s.
    write(changedRepo / "new.txt", "");
    fs::remove(changedRepo / "new.txt");
    bool done = false;
    m->refreshGit(*m->project(changed.id()), [&] { done = true; });
    main.runPending();
    ASSERT_TRUE(done);
    EXPECT_EQ(m->gitStatuses().at(changed.id()).untracked, 0);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(OverviewGit, AProjectsOwnRefreshSupersedesTheRunningPeriodicOne) {
    const auto a = add("Alpha", repository(home.root(), "a"));
    const auto b = add("Beta", repository(home.root(), "b"));
    ProjectOverviewModel::Dependencies d;
    d.store = std::shared_ptr<VelmarProjects::ProjectStore>(std::move(store));
    d.toasts = &toasts;
    d.main = &main;
    // Reads answer only when the test lets them.
    std::vector<std::function<void()>> held;
    d.background = [&held](std::function<void()> work) { held.push_back(std::move(work)); };
    std::vector<std::string> asked;
    d.gitStatus = [&asked](const std::string& path, std::stop_token) {
        asked.push_back(path);
        VelmarRuntime::ProjectGitStatus s;
        s.branch = "main";
        s.modified = static_cast<std::int64_t>(asked.size());
        return std::optional(s);
    };
    auto m = ProjectOverviewModel::make(std::move(d));
    bool loaded = false;
    m->refresh([&] { loaded = true; });
    auto runHeld = [&] {
        while (!held.empty()) {
            auto work = std::move(held.front());
            held.erase(held.begin());
            work();
            main.runPending();
        }
    };
    // The load answers; the periodic refresh then asks for the first project.
    held.front()();
    held.erase(held.begin());
    main.runPending();
    ASSERT_TRUE(m->gitRefreshRunning());
    ASSERT_EQ(held.size(), 2u);  // the first status read and the first git read
    m->refreshGit(*m->project(b.id()));
    EXPECT_FALSE(m->gitRefreshRunning());
    runHeld();
    EXPECT_TRUE(loaded);
    // The periodic task's answer for the first project came after the new
    // generation and was dropped; only the project's own read stored.
    EXPECT_FALSE(m->gitStatuses().contains(a.id()));
    ASSERT_TRUE(m->gitStatuses().contains(b.id()));
    EXPECT_FALSE(m->gitRefreshRunning());
    // No periodic refresh within 10 s of the project's own.
    m->refreshGitIfNeeded();
    EXPECT_FALSE(m->gitRefreshRunning());
}

}  // namespace

namespace {

// A pass over many projects reads their statuses one after another on one
// worker of the model's own, not on a thread per project.
TEST_F(OverviewGit, AStatusPassReadsOnOneWorkerThreadInTheListsOrder) {
    std::vector<VelmarProject> added;
    for (int i = 0; i < 12; ++i) {
        const auto folder = home.root() / ("p" + std::to_string(i));
        fs::create_directories(folder);
        added.push_back(add("Project " + std::to_string(i), folder));
    }
    std::mutex mutex;
    std::set<std::thread::id> threads;
    int reads = 0;
    fake->onStatuses = [&] {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++reads;
    };
    auto m = modelOnItsWorkers();
    for (int pass = 0; pass < 2; ++pass) {
        bool done = false;
        m->refresh([&] { done = true; });
        for (int i = 0; i < 2000 && !done; ++i) main.waitAndRun(0.01);
        ASSERT_TRUE(done);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(reads, 24);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    EXPECT_EQ(m->active().size(), added.size());
    for (const auto& p : added) EXPECT_EQ(m->project(p.id())->name(), p.name());
}

// A project without sessions needs no tmux read, so the pass takes a run of
// them in one job of its worker: thousands of dormant projects take a few
// turns of the main loop, not one each. A project with sessions ends its
// run, and every result is applied in the list's order.
TEST_F(OverviewGit, AStatusPassTakesRunsOfDormantProjectsInOneJob) {
    const auto folder = home.root() / "p";
    fs::create_directories(folder);
    std::vector<VelmarProject> added;
    for (int i = 0; i < 140; ++i) {
        std::vector<AgentSession> sessions;
        if (i == 10) sessions.push_back(StoreTesting::makeSession(1, home.root()));
        added.push_back(seed(VelmarProject(UUID::random(), "Project " + std::to_string(i), "P", "3366FF", folder.string(),
                                           "claude", 1, sessions, {})));
    }
    std::mutex mutex;
    std::vector<int> seen;  // per read, how many projects were applied before it
    int applied = 0;
    fake->onStatuses = [&] {
        std::lock_guard lock(mutex);
        seen.push_back(applied);
    };
    auto m = modelOnItsWorkers();
    std::vector<UUID> order;
    auto connection = m->changed.connect([&](std::string_view name) {
        if (name != "active") return;
        std::lock_guard lock(mutex);
        ++applied;
        order.push_back(m->changedProject().value_or(UUID()));
    });
    bool done = false;
    m->refresh([&] { done = true; });
    for (int i = 0; i < 2000 && !done; ++i) main.waitAndRun(0.01);
    ASSERT_TRUE(done);
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), added.size());
    const auto batch = static_cast<int>(ProjectOverviewModel::statusBatch);
    for (int k = 0; k < static_cast<int>(added.size()); ++k) {
        const int start = k <= 10 ? 0 : 11 + ((k - 11) / batch) * batch;
        EXPECT_EQ(seen[static_cast<std::size_t>(k)], start) << "read " << k;
    }
    ASSERT_EQ(order.size(), added.size());
    for (std::size_t k = 0; k < added.size(); ++k) EXPECT_EQ(order[k], added[k].id()) << "applied " << k;
}

}  // namespace

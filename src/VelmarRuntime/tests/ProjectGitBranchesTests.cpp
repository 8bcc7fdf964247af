// The branch service on real repositories: listings with remotes, empty and
// detached repositories, switches to local and remote branches, the
// refusals, a switch git refuses, a large checkout that is neither cut off
// by the time-out of a query nor left with its lock when stopped, a switch
// whose output passes the limit and still ends on its branch, a cut filter
// listing, switches through the user's own required filters and past the
// repository's, and listings that survive broken references and git's
// warnings.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "GitTestSupport.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/ProjectGitBranches.h"
#include "VelmarRuntime/ProjectGitStatus.h"

using namespace VelmarRuntime;
using namespace GitTesting;
using Kind = GitBranchFailure::Kind;

namespace {

std::vector<std::string> names(const GitBranchSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& b : s.branches) out.push_back(b.name);
    return out;
}

const GitBranchChoice* find(const GitBranchSnapshot& s, const std::string& id) {
    for (const auto& b : s.branches)
        if (b.id == id) return &b;
    return nullptr;
}

}  // namespace

TEST(ProjectGitBranches, ParsesListingsWithRemotes) {
    auto line = [](const std::string& ref, const std::string& symref = "", const std::string& type = "commit") {
        return ref + std::string(1, '\0') + symref + std::string(1, '\0') + type + "\n";
    };
    const auto listing = line("refs/heads/b") + line("refs/heads/A") + line("refs/remotes/origin/a") +
                         line("refs/remotes/origin/B") + line("refs/remotes/origin/HEAD", "refs/remotes/origin/a") +
                         line("refs/remotes/origin/fork/x") + line("refs/remotes/old/topic/a") +
                         line("refs/heads/tagged", "", "tag") + line("refs/remotes/lonely");
    auto parsed = ProjectGitBranches::parseBranches(listing, {"origin/fork", "origin"});
    ASSERT_TRUE(parsed);
    std::vector<std::tuple<std::string, std::string, bool>> got;
    for (const auto& c : *parsed) got.emplace_back(c.name, c.localName, c.isRemote);
    const std::vector<std::tuple<std::string, std::string, bool>> expected{
        {"A", "A", false},           {"b", "b", false},         {"old/topic/a", "topic/a", true},
        {"origin/B", "B", true},     {"origin/a", "a", true},   {"origin/fork/x", "x", true}};
    EXPECT_EQ(got, expected);

    auto broken = ProjectGitBranches::parseBranches("refs/heads/a\n", {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), GitBranchFailure::of(Kind::queryFailed, "Invalid branch listing."));

    const auto detail = ProjectGitBranches::detail("fatal:\r\n\x1b[31mno\x7f\tway" + std::string(2000, 'x'));
    EXPECT_TRUE(detail.starts_with("fatal:\n[31mno\tway"));
    EXPECT_EQ(detail.size(), 1600u);
}

TEST(ProjectGitBranches, SnapshotsAndSwitchesRealRepositories) {
    VelmarTesting::TemporaryHome home;
    ProjectGitBranches service;
    const auto plain = home.root() / "plain";
    fs::create_directories(plain);
    auto none = service.snapshot(plain.string());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(service.switchBranch(plain.string(), {"refs/heads/main", "main", "main", false}).error().kind,
              Kind::notRepository);

    const auto work = init(home.root() / "work");
    commit(work, "a.txt", "a\n", "first");
    git(work, {"branch", "feature"});
    git(work, {"branch", "fork-only"});
    const auto bare = home.root() / "remote.git";
    git(home.root(), {"clone", "-q", "--bare", work.string(), bare.string()});

    const auto repo = home.root() / "repo";
    git(home.root(), {"clone", "-q", "file://" + bare.string(), repo.string()});
    git(repo, {"remote", "add", "origin/fork", "file://" + bare.string()});
    git(repo, {"fetch", "-q", "origin/fork"});

    auto snap = service.snapshot(repo.string());
    ASSERT_TRUE(snap && *snap);
    EXPECT_EQ((*snap)->currentBranch, "main");
    EXPECT_EQ((*snap)->head.size(), 40u);
    const std::vector<std::string> expected{"main",           "origin/feature",        "origin/fork-only",
                                            "origin/fork/feature", "origin/fork/fork-only", "origin/fork/main",
                                            "origin/main"};
    EXPECT_EQ(names(**snap), expected) << "origin/HEAD is never a choice";
    EXPECT_EQ(find(**snap, "refs/remotes/origin/fork/feature")->localName, "feature");

    // A remote branch whose local name exists cannot be switched to.
    EXPECT_EQ(service.switchBranch(repo.string(), *find(**snap, "refs/remotes/origin/main")).error().kind,
              Kind::localBranchExists);
    EXPECT_EQ(service.switchBranch(repo.string(), {"refs/heads/gone", "gone", "gone", false}).error().kind,
              Kind::invalidTarget);

    auto tracked = service.switchBranch(repo.string(), *find(**snap, "refs/remotes/origin/feature"));
    ASSERT_TRUE(tracked) << tracked.error().detail;
    EXPECT_EQ(tracked->currentBranch, "feature");
    EXPECT_EQ(git(repo, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature");
    ASSERT_TRUE(find(*tracked, "refs/heads/main"));
    auto back = service.switchBranch(repo.string(), *find(*tracked, "refs/heads/main"));
    ASSERT_TRUE(back) << back.error().detail;
    EXPECT_EQ(back->currentBranch, "main");
    EXPECT_FALSE(service.switching());

    // A change that the switch would overwrite: git refuses, in English.
    git(repo, {"switch", "-q", "feature"});
    commit(repo, "a.txt", "feature\n", "change a");
    git(repo, {"switch", "-q", "main"});
    write(repo / "a.txt", "local edit\n");
    auto refused = service.switchBranch(repo.string(), *find(*back, "refs/heads/feature"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::switchRejected);
    EXPECT_NE(refused.error().detail.find("would be overwritten"), std::string::npos) << refused.error().detail;

    git(repo, {"checkout", "-q", "--detach", "HEAD"});
    auto detached = service.snapshot(repo.string());
    ASSERT_TRUE(detached && *detached);
    EXPECT_FALSE((*detached)->currentBranch);
    EXPECT_EQ((*detached)->head.size(), 40u);
}

TEST(ProjectGitBranches, ANewRepositoryHasABranchWithoutHead) {
    VelmarTesting::TemporaryHome home;
    const auto work = init(home.root() / "work");
    commit(work, "a.txt", "a\n", "first");
    const auto repo = init(home.root() / "repo");
    git(repo, {"remote", "add", "origin", "file://" + work.string()});
    git(repo, {"fetch", "-q", "origin"});
    auto snap = ProjectGitBranches().snapshot(repo.string());
    ASSERT_TRUE(snap && *snap);
    EXPECT_EQ((*snap)->currentBranch, "main");
    EXPECT_EQ((*snap)->head, "");
    ASSERT_EQ((*snap)->branches.size(), 1u);
    EXPECT_EQ((*snap)->branches[0], (GitBranchChoice{"refs/remotes/origin/main", "origin/main", "main", true}));
}

// A checkout of 40,000 files runs past the ten seconds of a query when it
// must and refuses a second switch meanwhile. Its deadline, passed on a test
// clock the moment git holds the index lock, stops it without leaving the
// lock; so does a stop request.
TEST(ProjectGitBranches, ALargeCheckoutIsRefusedTwiceAndStopsCleanly) {
    VelmarTesting::TemporaryHome home;
    const auto repo = init(home.root() / "big");
    commit(repo, "a.txt", "a\n", "first");
    std::string stream = "commit refs/heads/big\ncommitter Test <t@example.invalid> 1700000000 +0000\ndata 3\nbig\n"
                         "from refs/heads/main\n";
    for (int i = 0; i < 40000; ++i) {
        const std::string content = "file " + std::to_string(i) + "\n";
        stream += "M 644 inline d" + std::to_string(i % 200) + "/f" + std::to_string(i) + ".txt\ndata " +
                  std::to_string(content.size()) + "\n" + content;
    }
    git(repo, {"fast-import", "--quiet"}, stream + "\n");
    const auto lock = repo / ".git/index.lock";

    // The clock jumps past every deadline once, when the lock is there; the
    // second switch is tried while the first one is known to run.
    std::atomic<bool> armed = false;
    std::atomic<double> offset = 0;
    std::optional<std::expected<GitBranchSnapshot, GitBranchFailure>> second;
    ProjectGitBranches* service = nullptr;
    GitBranchChoice big;
    auto clock = [&] {
        if (armed && fs::exists(lock)) {
            armed = false;
            second = service->switchBranch(repo.string(), big);
            offset = 1e9;
        }
        return offset.load();
    };
    ProjectGitBranches timed{GitCommand(std::filesystem::path(GitCommand::program), clock)};
    service = &timed;
    auto snap = timed.snapshot(repo.string());
    ASSERT_TRUE(snap && *snap);
    big = *find(**snap, "refs/heads/big");
    armed = true;
    auto stopped = timed.switchBranch(repo.string(), big);
    ASSERT_TRUE(second) << "the clock saw git's lock";
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error(), GitBranchFailure::of(Kind::switchRejected, "A branch switch is already in progress."));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, Kind::switchRejected);
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_FALSE(timed.switching());
    EXPECT_EQ(git(repo, {"symbolic-ref", "HEAD"}), "refs/heads/main");
    // What the stopped checkout wrote is the user's to clear.
    auto clear = [&] {
        git(repo, {"reset", "-q", "--hard"});
        git(repo, {"clean", "-qfd"});
    };
    clear();

    // A stop request, made from the clock at the same moment, ends it the
    // same way.
    std::stop_source stop;
    bool stopArmed = true;
    auto stopClock = [&] {
        if (stopArmed && fs::exists(lock)) {
            stopArmed = false;
            stop.request_stop();
        }
        return 0.0;
    };
    ProjectGitBranches stoppable{GitCommand(std::filesystem::path(GitCommand::program), stopClock)};
    auto cancelled = stoppable.switchBranch(repo.string(), big, stop.get_token());
    EXPECT_FALSE(stopArmed) << "the clock saw git's lock";
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, Kind::cancelled);
    EXPECT_FALSE(fs::exists(lock));
    clear();

    // Uninterrupted, the switch completes however long it takes.
    ProjectGitBranches service2;
    auto done = service2.switchBranch(repo.string(), big);
    ASSERT_TRUE(done) << done.error().detail;
    EXPECT_EQ(done->currentBranch, "big");
    EXPECT_TRUE(fs::exists(repo / "d7/f39807.txt"));
}

// A switch that carries over changes to 40,000 files prints a line for each
// (2.4 MB): git is never stopped for it, so HEAD, index and work tree all
// end on the new branch. The answer is still the size limit of the output.
TEST(ProjectGitBranches, ASwitchPrintingPastTheLimitRunsToItsEnd) {
    VelmarTesting::TemporaryHome home;
    const auto repo = init(home.root() / "many");
    const auto path = [](int i) { return fmt::format("d/a-fairly-long-file-name-so-the-listing-grows-{:06}.txt", i); };
    // One blob for every file; `other` adds one file.
    std::string stream = "blob\nmark :1\ndata 5\nsame\n"
                         "commit refs/heads/main\ncommitter Test <t@example.invalid> 1700000000 +0000\ndata 5\nmany\n";
    for (int i = 0; i < 40000; ++i) stream += "M 644 :1 " + path(i) + "\n";
    stream += "\ncommit refs/heads/other\ncommitter Test <t@example.invalid> 1700000000 +0000\ndata 5\nmore\n"
              "from refs/heads/main\nM 644 inline only-other\ndata 6\nother\n";
    git(repo, {"fast-import", "--quiet"}, stream + "\n");
    git(repo, {"read-tree", "main"});
    fs::create_directories(repo / "d");
    for (int i = 0; i < 40000; ++i) std::ofstream(repo / path(i), std::ios::binary) << "changed\n";
    const auto changed = "40000 files changed, 40000 insertions(+), 40000 deletions(-)";
    ASSERT_EQ(git(repo, {"diff", "--shortstat"}), changed);

    ProjectGitBranches service;
    auto snap = service.snapshot(repo.string());
    ASSERT_TRUE(snap && *snap);
    ASSERT_TRUE(find(**snap, "refs/heads/other"));
    auto switched = service.switchBranch(repo.string(), *find(**snap, "refs/heads/other"));
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().kind, Kind::switchRejected);
    EXPECT_EQ(switched.error().detail, "Git output exceeded the size limit.");
    EXPECT_FALSE(service.switching());
    EXPECT_EQ(git(repo, {"symbolic-ref", "HEAD"}), "refs/heads/other");
    EXPECT_EQ(git(repo, {"diff", "--cached", "--shortstat"}), "") << "nothing is staged";
    EXPECT_EQ(git(repo, {"diff", "--shortstat"}), changed);
    EXPECT_EQ(git(repo, {"ls-files", "--", "only-other"}), "only-other");
    std::string kept;
    std::ifstream(repo / "only-other") >> kept;
    EXPECT_EQ(kept, "other");
    EXPECT_FALSE(fs::exists(repo / ".git/index.lock"));
}

// A filter listing past its limit (100,000 drivers' lines, 1.5 MB of names
// for a limit of 64 KiB) fails as a cut listing: a switch that needs it
// answers with the size limit, never with listing text, whether git was
// stopped for it or ended by itself.
TEST(ProjectGitBranches, ACutFilterListingFailsWithTheSizeLimit) {
    VelmarTesting::TemporaryHome home;
    const auto repo = init(home.root() / "filters");
    commit(repo, "a.txt", "a\n", "first");
    git(repo, {"branch", "other"});
    {
        std::ofstream config(repo / ".git/config", std::ios::app | std::ios::binary);
        config << "[filter \"a\"]\n";
        const std::string line = "\tclean = x\n";
        std::string block;
        for (int i = 0; i < 10000; ++i) block += line;
        for (int i = 0; i < 10; ++i) config << block;
    }
    // git prints the listing only once it has read all of it, and may end
    // before the run looks again; this git stays on after its listing, so
    // the run finds it past the limit and stops it.
    const auto lingering = home.root() / "lingering-git";
    write(lingering, "#!/bin/sh\n/usr/bin/git \"$@\"\nexec /bin/sleep 60\n", 0755);
    std::vector<std::string> list = GitCommand::options(GitAccess::local);
    list.insert(list.end(), {"-C", repo.string(), "config", "--null", "--name-only", "--show-scope", "--get-regexp",
                             "^filter\\..*\\.(clean|smudge|process|required)$"});
    auto listed = CommandRunner().execute(lingering, list, GitCommand::environment(GitAccess::local),
                                          std::chrono::seconds(60), 65536, {});
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_FALSE(listed->timedOut);
    EXPECT_TRUE(listed->outputExceeded);
    EXPECT_EQ(listed->exitCode, -1);

    // Stopped, the listing has no status to go by.
    GitRun run = GitRun::on(repo.string(), {"status"}, std::chrono::seconds(60), 65536);
    run.filters = true;
    auto arguments = GitCommand(lingering).arguments(run);
    ASSERT_FALSE(arguments);
    const auto& message = arguments.error().message;
    EXPECT_TRUE(message == "Git output exceeded the size limit.") << message.substr(0, 200);

    ProjectGitBranches service;
    auto snap = service.snapshot(repo.string());
    ASSERT_TRUE(snap) << snap.error().detail;
    ASSERT_TRUE(*snap && find(**snap, "refs/heads/other"));
    auto switched = service.switchBranch(repo.string(), *find(**snap, "refs/heads/other"));
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().kind, Kind::switchRejected);
    EXPECT_EQ(switched.error().detail, "Git output exceeded the size limit.");
    EXPECT_EQ(git(repo, {"symbolic-ref", "HEAD"}), "refs/heads/main");
}

// The user's global configuration has two required filters that work, the
// shape `git lfs install` writes: "slow" (cat) and "mine", which leaves a
// mark. Branch other's attributes name a filter for its files; the
// repository's own configuration (its file, a file it includes, its
// worktree file) may define one, required, that leaves another mark, or make
// one required that has no program. The user's filters run; the
// repository's never does, and its files are checked out unfiltered: each
// switch ends on other with a clean status.
TEST(ProjectGitBranches, SwitchesThroughTheUsersRequiredFiltersAndPastTheRepositorys) {
    struct Case {
        const char* name;
        std::string driver;  // the driver *.dat files name on other
        std::vector<std::pair<std::string, std::string>> local;  // key, program or value
        std::string worktree;  // a driver of the worktree file, or none
        std::string included;  // a driver of an included file, or none
    };
    const std::vector<Case> cases{
        {"the user's own required filter", "slow", {}, {}, {}},
        {"a required filter of the repository", "repo",
         {{"filter.repo.smudge", "evil"}, {"filter.repo.clean", "evil"}, {"filter.repo.required", "true"}}, {}, {}},
        {"the repository's program for the user's driver", "slow", {{"filter.slow.smudge", "evil"}}, {}, {}},
        {"a driver without a program that the repository makes required", "bare", {{"filter.bare.required", "true"}},
         {}, {}},
        {"a required filter of a file the repository includes", "inc", {}, {}, "inc"},
        {"a required filter of the worktree's configuration", "wt", {}, "wt", {}},
    };
    const auto check = [](const Case& c) {
        VelmarTesting::TemporaryHome home;
        const auto mine = markerProgram(home.root() / "mine.sh", home.root() / "mine-ran");
        const auto evil = markerProgram(home.root() / "evil.sh", home.root() / "evil-ran");
        write(home.home() / ".gitconfig", "[filter \"slow\"]\n\tsmudge = cat\n\tclean = cat\n\trequired = true\n"
                                          "[filter \"mine\"]\n\tsmudge = " + mine.string() + "\n\tclean = " +
                                              mine.string() + "\n\trequired = true\n");
        const auto repo = init(home.root() / "repo");
        commit(repo, "a.txt", "a\n", "first");
        git(repo, {"switch", "-q", "-c", "other"});
        write(repo / ".gitattributes", "*.dat filter=" + c.driver + "\n*.mine filter=mine\n");
        write(repo / "x.dat", "data\n");
        write(repo / "y.mine", "mine\n");
        git(repo, {"add", "."});
        git(repo, {"commit", "-q", "-m", "filtered files"});
        git(repo, {"switch", "-q", "main"});
        for (const auto& [key, value] : c.local) git(repo, {"config", key, value == "evil" ? evil.string() : value});
        const auto required = [&](const std::string& d) {
            return "[filter \"" + d + "\"]\n\tsmudge = " + evil.string() + "\n\tclean = " + evil.string() +
                   "\n\trequired = true\n";
        };
        if (!c.included.empty()) {
            write(repo / ".git/extra", required(c.included));
            git(repo, {"config", "include.path", "extra"});
        }
        if (!c.worktree.empty()) {
            git(repo, {"config", "extensions.worktreeConfig", "true"});
            write(repo / ".git/config.worktree", required(c.worktree));
        }
        fs::remove(home.root() / "mine-ran");
        ASSERT_FALSE(fs::exists(home.root() / "evil-ran")) << "the set-up ran the repository's filter";

        ProjectGitBranches service;
        auto snap = service.snapshot(repo.string());
        ASSERT_TRUE(snap && *snap);
        ASSERT_TRUE(find(**snap, "refs/heads/other"));
        auto switched = service.switchBranch(repo.string(), *find(**snap, "refs/heads/other"));
        ASSERT_TRUE(switched) << switched.error().detail;
        EXPECT_EQ(switched->currentBranch, "other");
        auto status = ProjectGitReader().status(repo.string());
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->clean());
        EXPECT_FALSE(fs::exists(home.root() / "evil-ran")) << "the repository's filter ran";
        EXPECT_TRUE(fs::exists(home.root() / "mine-ran")) << "the user's own filter did not run";

        EXPECT_EQ(git(repo, {"symbolic-ref", "HEAD"}), "refs/heads/other");
        // git's own status, past a required driver without a program that
        // fails the user's own git too.
        EXPECT_EQ(git(repo, {"-c", "filter." + c.driver + ".required=false", "status", "--porcelain"}), "");
        std::string data;
        std::getline(std::ifstream(repo / "x.dat"), data);
        EXPECT_EQ(data, "data");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

// A loose reference with a control character in its name makes git warn on
// standard error; the listing reads standard output alone. Branches git
// would never check out are no choices.
TEST(ProjectGitBranches, BrokenRefsWarningsAndUncheckoutableNamesLeaveTheListingIntact) {
    VelmarTesting::TemporaryHome home;
    const auto repo = init(home.root() / "repo");
    commit(repo, "a.txt", "a\n", "first");
    const auto head = git(repo, {"rev-parse", "HEAD"});
    write(repo / ".git/refs/heads/bel\ax", head + "\n");
    for (const char* name : {"refs/heads/-x", "refs/heads/--upload-pack=touch", "refs/heads/ok/name",
                             "refs/heads/\xc3\xa9t\xc3\xa9", "refs/remotes/origin/-y", "refs/remotes/origin/fine"})
        git(repo, {"update-ref", name, head});
    git(repo, {"remote", "add", "origin", "file:///nonexistent"});
    ProjectGitBranches service;
    auto snap = service.snapshot(repo.string());
    ASSERT_TRUE(snap) << snap.error().detail;
    ASSERT_TRUE(*snap);
    EXPECT_EQ(names(**snap), (std::vector<std::string>{"main", "ok/name", "\xc3\xa9t\xc3\xa9", "origin/fine"}));
    EXPECT_EQ(service.switchBranch(repo.string(), {"refs/heads/-x", "-x", "-x", false}).error().kind,
              Kind::invalidTarget);
}

namespace {

// A repository on main whose packed-refs adds `count` branches named
// `prefix` + a five-digit number (sorted before main), all on its commit.
fs::path packedRepository(const fs::path& repo, const std::string& prefix, int count) {
    init(repo);
    commit(repo, "a.txt", "a\n", "first");
    const auto head = git(repo, {"rev-parse", "HEAD"});
    git(repo, {"pack-refs", "--all"});
    std::string packed = "# pack-refs with: peeled fully-peeled sorted \n";
    for (int i = 0; i < count; ++i) packed += head + " refs/heads/" + prefix + fmt::format("{:05}", i) + "\n";
    packed += head + " refs/heads/main\n";
    write(repo / ".git/packed-refs", packed);
    return repo;
}

}  // namespace

// A listing is read whole or not at all: git's warnings about 80,000 names
// it refuses (megabytes on standard error) leave every choice, while a
// listing itself past the limit fails.
TEST(ProjectGitBranches, WarningsPastTheLimitLeaveEveryChoiceAndACutListingFails) {
    VelmarTesting::TemporaryHome home;
    const auto flooded = packedRepository(home.root() / "flooded", "broken..name-", 80'000);
    ProjectGitBranches service;
    auto snap = service.snapshot(flooded.string());
    ASSERT_TRUE(snap) << snap.error().detail;
    ASSERT_TRUE(*snap);
    EXPECT_EQ((*snap)->currentBranch, "main");
    EXPECT_EQ(names(**snap), (std::vector<std::string>{"main"}));

    // 40,000 listed names are about 1.1 MB of listing.
    const auto large = packedRepository(home.root() / "large", "branch-", 40'000);
    auto cut = service.snapshot(large.string());
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), GitBranchFailure::of(Kind::queryFailed, "Git output exceeded the size limit."));
}

TEST(ProjectGitBranches, ListsASha256Repository) {
    VelmarTesting::TemporaryHome home;
    const auto repo = init(home.root() / "sha256", {"--object-format=sha256"});
    commit(repo, "a.txt", "a\n", "first");
    git(repo, {"branch", "other"});
    auto snap = ProjectGitBranches().snapshot(repo.string());
    ASSERT_TRUE(snap && *snap);
    EXPECT_EQ((*snap)->head.size(), 64u);
    EXPECT_EQ(names(**snap), (std::vector<std::string>{"main", "other"}));
}

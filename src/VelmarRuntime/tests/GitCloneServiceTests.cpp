// The clone service against real git and local bare repositories reached
// through file URLs: addresses, suggestions, listings, clones, refusals and
// a cancelled clone that leaves nothing behind.
#include <gtest/gtest.h>

#include <fstream>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/GitCloneService.h"
#include "VelmarRuntime/ProjectGitStatus.h"

using namespace VelmarRuntime;
namespace fs = std::filesystem;
using Kind = GitCloneFailure::Kind;

namespace {

void git(const fs::path& directory, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", directory.string()});
    Environment env = gitEnvironment();
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "test@example.invalid";
    auto r = CommandRunner().run("/usr/bin/git", args, env, std::chrono::seconds(30), 65536);
    ASSERT_TRUE(r) << r.error().message;
}

// A bare repository with "main" (its HEAD) and "feature", some files each.
struct Remote {
    VelmarTesting::TemporaryHome home;
    fs::path work = home.root() / "work";
    fs::path bare = home.root() / "remote.git";
    fs::path parent = home.root() / "clones";

    explicit Remote(int files = 3) {
        fs::create_directories(work);
        fs::create_directories(parent);
        git(work, {"init", "-q", "-b", "main"});
        for (int i = 0; i < files; ++i) std::ofstream(work / ("file" + std::to_string(i) + ".txt")) << "text " << i << "\n";
        git(work, {"add", "."});
        git(work, {"commit", "-q", "-m", "first"});
        git(work, {"branch", "feature"});
        git(work, {"checkout", "-q", "feature"});
        std::ofstream(work / "feature.txt") << "feature\n";
        git(work, {"add", "."});
        git(work, {"commit", "-q", "-m", "feature"});
        git(work, {"checkout", "-q", "main"});
        git(home.root(), {"clone", "-q", "--bare", work.string(), bare.string()});
    }
    std::string url() const { return "file://" + bare.string(); }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(parent)) names.push_back(e.path().filename().string());
        return names;
    }
};

std::string branchOf(const fs::path& repo) {
    auto r = CommandRunner().run("/usr/bin/git", {"-C", repo.string(), "branch", "--show-current"}, gitEnvironment(),
                                 std::chrono::seconds(10), 4096);
    return r.value_or("?");
}

}  // namespace

TEST(GitCloneService, ValidatesAddresses) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"https://example.com/team/app.git", true},
        {"HTTPS://example.com/app", true},
        {"ssh://git@example.com:2222/team/app.git", true},
        {"file:///srv/git/app.git", true},
        {"file://localhost/srv/app", true},
        {"/srv/git/app.git", true},
        {"git@example.com:team/app.git", true},
        {"example.com:app", true},
        {"", false},
        {" https://example.com/app", false},
        {"https://example.com/app\n", false},
        {"-uhttps://example.com/app", false},
        {"https://user:secret@example.com/app", false},
        {"https://example.com/app?x=1", false},
        {"https://example.com/app#top", false},
        {"https://-oProxyCommand=x/app", false},
        {"https://example.com", false},
        {"https://example.com/", false},
        {"ftp://example.com/app", false},
        {"ext::sh -c touch% /tmp/x", false},
        {"file://example.com/srv/app", false},
        {"file://user@localhost/srv/app", false},
        {"file://relative", false},
        {"a@b@host:app", false},
        {"-host:app", false},
        {"host:", false},
        {"dir/host:app", false},
        {"host::app", false},
        {"https://example.com/a\u200Bb", false},
        {"https://example.com/a\x01", false},
    };
    for (const auto& [address, valid] : cases) EXPECT_EQ(GitCloneService::validateRepository(address), valid) << address;
}

TEST(GitCloneService, SuggestsTheLastPathComponent) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"https://example.com/team/velmar-app.git", "velmar-app"},
        {"https://example.com/team/app/", "app"},
        {"git@example.com:team/tools.git", "tools"},
        {"example.com:solo", "solo"},
        {"/srv/git/local.git", "local"},
        {"file:///srv/repos/x.git/", "x"},
        {"https://example.com/.git", std::nullopt},
        {"https://example.com/team/..", std::nullopt},
        {"https://example.com/team/-rf", std::nullopt},
        {"https://example.com/team/a\\b", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& [address, name] : cases) EXPECT_EQ(GitCloneService::suggestedDirectoryName(address), name) << address;
}

TEST(GitCloneService, MakesGitOutputSafeToShow) {
    const std::string repo = "https://alice@example.com/secret/app.git";
    const std::string output =
        "Cloning into 'app'...\r\nremote: counting\x1b[K\n"
        "fatal: unable to access 'https://alice@example.com/secret/app.git/': bad\n"
        "error: see ssh://bob@host.example/x too\n";
    const auto detail = GitCloneService::safeDetail(output, repo);
    EXPECT_EQ(detail, "fatal: unable to access '[repository]/': bad\nerror: see ssh://[redacted]@host.example/x too");
    EXPECT_EQ(GitCloneService::safeDetail("\n  \n", repo), "The Git command did not complete.");
    EXPECT_EQ(GitCloneService::safeDetail("plain note\n", repo), "plain note");
    EXPECT_EQ(GitCloneService::safeDetail(std::string(3000, 'x'), repo).size(), 1600u);

    EXPECT_EQ(GitCloneService::classify("fatal: Authentication failed for 'x'", repo).kind, Kind::authentication);
    EXPECT_EQ(GitCloneService::classify("fatal: could not read Username for 'https://x'", repo).kind,
              Kind::authentication);
    EXPECT_EQ(GitCloneService::classify("Host key verification failed.", repo).kind, Kind::authentication);
    EXPECT_EQ(GitCloneService::classify("fatal: repository not found", repo),
              GitCloneFailure::of(Kind::failed, "fatal: repository not found"));
}

TEST(GitCloneService, ReadsProgressLines) {
    using P = GitCloneProgress;
    using Ph = GitClonePhase;
    EXPECT_EQ(GitCloneService::parseProgress("remote: Counting objects:  45% (9/20)"), (P{Ph::counting, 0.45}));
    EXPECT_EQ(GitCloneService::parseProgress("remote: Enumerating objects: 20, done."), (P{Ph::counting, std::nullopt}));
    EXPECT_EQ(GitCloneService::parseProgress("remote: Compressing objects: 100% (3/3), done."), (P{Ph::compressing, 1.0}));
    EXPECT_EQ(GitCloneService::parseProgress("Receiving objects:   7% (1/14)"), (P{Ph::receiving, 0.07}));
    EXPECT_EQ(GitCloneService::parseProgress("Resolving deltas:  50% (1/2)"), (P{Ph::resolving, 0.5}));
    EXPECT_EQ(GitCloneService::parseProgress("Updating files: 100% (4/4), done."), (P{Ph::checkingOut, 1.0}));
    EXPECT_EQ(GitCloneService::parseProgress("Cloning into 'x'..."), std::nullopt);
}

TEST(GitCloneService, ListsRemoteBranchesWithTheDefault) {
    Remote remote;
    GitCloneService service;
    auto listed = service.branches(remote.url());
    ASSERT_TRUE(listed) << listed.error().detail;
    EXPECT_EQ(listed->names, (std::vector<std::string>{"feature", "main"}));
    EXPECT_EQ(listed->defaultBranch, "main");

    EXPECT_EQ(service.branches("-oops").error().kind, Kind::invalidURL);
    auto missing = service.branches("file://" + (remote.home.root() / "none.git").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::failed);
    EXPECT_TRUE(missing.error().detail.starts_with("fatal:")) << missing.error().detail;
    EXPECT_EQ(GitCloneService("/nonexistent/git").branches(remote.url()).error().kind, Kind::gitUnavailable);

    const auto parsed = GitCloneService::parseRemoteBranches(
        "ref: refs/heads/gone\tHEAD\n" + std::string(40, 'a') + "\tHEAD\n" + std::string(40, 'b') +
        "\trefs/heads/b\n" + std::string(40, 'c') + "\trefs/heads/a\nwarning: noise\n");
    EXPECT_EQ(parsed.names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parsed.defaultBranch, std::nullopt);
}

TEST(GitCloneService, ClonesIntoPlaceAndReportsPhases) {
    Remote remote;
    GitCloneService service;
    std::vector<GitCloneProgress> reports;
    auto cloned = service.clone(remote.url(), remote.parent / "app", std::nullopt,
                                [&](const GitCloneProgress& p) { reports.push_back(p); });
    ASSERT_TRUE(cloned) << cloned.error().detail;
    EXPECT_EQ(*cloned, fs::canonical(remote.parent) / "app");
    EXPECT_TRUE(fs::exists(*cloned / "file0.txt"));
    EXPECT_EQ(branchOf(*cloned), "main");
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().phase, GitClonePhase::connecting);
    EXPECT_EQ(reports.back().phase, GitClonePhase::finishing);
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_NE(reports[i], reports[i - 1]);
    EXPECT_EQ(remote.leftovers(), std::vector<std::string>{"app"});

    // A branch of choice, through a symbolic link to the parent.
    fs::create_symlink(remote.parent, remote.home.root() / "link");
    auto feature = service.clone(remote.url(), remote.home.root() / "link/feature-copy", "feature", {});
    ASSERT_TRUE(feature) << feature.error().detail;
    EXPECT_EQ(*feature, fs::canonical(remote.parent) / "feature-copy");
    EXPECT_EQ(branchOf(*feature), "feature");
}

TEST(GitCloneService, RefusesBadInputBeforeRunningGit) {
    Remote remote;
    GitCloneService service;
    struct Case {
        std::string repository;
        fs::path destination;
        std::optional<std::string> branch;
        GitCloneFailure expected;
    };
    fs::create_directories(remote.parent / "taken");
    std::ofstream(remote.home.root() / "plain-file") << "x";
    const std::vector<Case> cases{
        {"--upload-pack=touch /tmp/x", remote.parent / "a", std::nullopt, GitCloneFailure::of(Kind::invalidURL)},
        {remote.url(), remote.parent / "a", "bad..name", GitCloneFailure::of(Kind::failed, "The selected branch name is invalid.")},
        {remote.url(), remote.parent / "a", "-b", GitCloneFailure::of(Kind::failed, "The selected branch name is invalid.")},
        {remote.url(), remote.parent / "..", std::nullopt, GitCloneFailure::of(Kind::invalidDestination)},
        {remote.url(), "/", std::nullopt, GitCloneFailure::of(Kind::invalidDestination)},
        {remote.url(), remote.home.root() / "missing/a", std::nullopt, GitCloneFailure::of(Kind::invalidDestination)},
        {remote.url(), remote.home.root() / "plain-file/a", std::nullopt, GitCloneFailure::of(Kind::invalidDestination)},
        {remote.url(), remote.parent / "taken", std::nullopt, GitCloneFailure::of(Kind::destinationExists)},
    };
    for (const auto& c : cases) {
        auto r = service.clone(c.repository, c.destination, c.branch, {});
        ASSERT_FALSE(r) << c.destination;
        EXPECT_EQ(r.error(), c.expected) << c.repository << " " << c.destination;
    }
    EXPECT_EQ(GitCloneService("/nonexistent/git").clone(remote.url(), remote.parent / "a", std::nullopt, {}).error().kind,
              Kind::gitUnavailable);
    // A failing clone leaves nothing behind either.
    auto failed = service.clone("file://" + (remote.home.root() / "none.git").string(), remote.parent / "a",
                                std::nullopt, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::failed);
    EXPECT_EQ(remote.leftovers(), std::vector<std::string>{"taken"});
}

TEST(GitCloneService, ACancelledCloneLeavesNoFolder) {
    Remote remote(400);
    GitCloneService service;
    std::stop_source stop;
    std::vector<GitCloneProgress> reports;
    auto r = service.clone(remote.url(), remote.parent / "app", std::nullopt,
                           [&](const GitCloneProgress& p) {
                               reports.push_back(p);
                               if (p.phase != GitClonePhase::connecting) stop.request_stop();
                           },
                           stop.get_token());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::cancelled);
    EXPECT_GE(reports.size(), 2u);
    EXPECT_TRUE(remote.leftovers().empty());
}

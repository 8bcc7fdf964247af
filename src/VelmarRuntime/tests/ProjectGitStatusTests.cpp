#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/ProjectGitStatus.h"
#include "TmuxTestSupport.h"

using namespace VelmarRuntime;
namespace fs = std::filesystem;

namespace {

void git(const fs::path& repo, std::vector<std::string> args) {
    CommandRunner runner;
    args.insert(args.begin(), {"-C", repo.string()});
    Environment env = gitEnvironment();
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "test@example.invalid";
    auto r = runner.run("/usr/bin/git", args, env, std::chrono::seconds(20), 65536);
    ASSERT_TRUE(r) << r.error().message;
}

void write(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

}  // namespace

TEST(ProjectGitStatus, ParsesPorcelain) {
    struct Case {
        const char* name;
        std::string text;
        ProjectGitStatus expected;
    };
    auto s = [](std::string branch, std::optional<std::string> up, std::int64_t a, std::int64_t b, std::int64_t st,
                std::int64_t m, std::int64_t u, std::int64_t c) {
        ProjectGitStatus v;
        v.branch = std::move(branch);
        v.upstream = std::move(up);
        v.ahead = a, v.behind = b, v.staged = st, v.modified = m, v.untracked = u, v.conflicts = c;
        return v;
    };
    const std::string oid = "0123456789abcdef0123456789abcdef01234567";
    const std::vector<Case> cases{
        {"initial", "# branch.oid (initial)\n# branch.head main\n", s("main", {}, 0, 0, 0, 0, 0, 0)},
        {"detached", "# branch.oid " + oid + "\n# branch.head (detached)\n", s("HEAD \u00B7 0123456", {}, 0, 0, 0, 0, 0, 0)},
        {"detached without oid", "# branch.head (detached)", s("HEAD \u00B7 ", {}, 0, 0, 0, 0, 0, 0)},
        {"ahead behind", "# branch.head main\n# branch.upstream origin/main\n# branch.ab +3 -1",
         s("main", "origin/main", 3, 1, 0, 0, 0, 0)},
        {"bad ahead", "# branch.head main\n# branch.ab +x -2", s("main", {}, 0, 2, 0, 0, 0, 0)},
        {"three pieces", "# branch.head main\n# branch.ab +3", s("main", {}, 0, 0, 0, 0, 0, 0)},
        {"changes",
         "# branch.head main\n1 .M N... 100644 100644 100644 a b f1\n1 M. N... x\n1 MM N... y\n2 R. N... z\nu UU N... w\n? new\n! ignored\n1 MMM bad",
         s("main", {}, 0, 0, 3, 2, 1, 1)},
        {"last head wins", "# branch.head one\n# branch.head two\n", s("two", {}, 0, 0, 0, 0, 0, 0)},
        {"nothing", "garbage\n", s("", {}, 0, 0, 0, 0, 0, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(ProjectGitStatus::fromPorcelain(c.text), c.expected) << c.name;
    auto onlyAhead = s("main", {}, 2, 0, 0, 0, 0, 0);
    EXPECT_TRUE(onlyAhead.clean());
    EXPECT_FALSE(s("main", {}, 0, 0, 0, 0, 1, 0).clean());
}

TEST(ProjectGitReader, ReadsRealRepositories) {
    VelmarTesting::TemporaryHome home;
    ProjectGitReader reader;
    const fs::path plain = home.root() / "plain";
    fs::create_directories(plain);
    EXPECT_FALSE(reader.status(plain.string()));

    const fs::path repo = home.root() / "repo";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    auto empty = reader.status(repo.string());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->branch, "main");
    EXPECT_TRUE(empty->clean());

    write(repo / "a.txt", "a\n");
    write(repo / "b.txt", "b\n");
    git(repo, {"add", "a.txt", "b.txt"});
    git(repo, {"commit", "-q", "-m", "first"});
    write(repo / "a.txt", "changed\n");
    write(repo / "c.txt", "c\n");
    git(repo, {"add", "c.txt"});
    write(repo / "d.txt", "untracked\n");
    auto changed = reader.status(repo.string());
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->staged, 1);
    EXPECT_EQ(changed->modified, 1);
    EXPECT_EQ(changed->untracked, 1);
    EXPECT_EQ(changed->conflicts, 0);
}

TEST(ProjectGitReader, RunsNothingAHostileRepositoryNames) {
    VelmarTesting::TemporaryHome home;
    const fs::path repo = home.root() / "hostile";
    const fs::path marker = home.root() / "ran";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    write(repo / "data.txt", "one\n");
    git(repo, {"add", "data.txt"});
    git(repo, {"commit", "-q", "-m", "first"});

    const fs::path evil = home.root() / "evil.sh";
    write(evil, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat\n", 0755);
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"core.fsmonitor", evil.string()},
             {"core.pager", evil.string()},
             {"filter.evil.clean", evil.string()},
             {"filter.evil.smudge", evil.string()},
             {"filter.odd.name.process", evil.string()}})
        git(repo, {"config", key, value});
    write(repo / ".gitattributes", "* filter=evil\n*.bin filter=odd.name\n");
    // A racy change makes git read the file through its clean filter.
    write(repo / "data.txt", "two\n");

    ProjectGitReader reader;
    auto status = reader.status(repo.string());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->branch, "main");
    EXPECT_GE(status->modified + status->untracked, 1);
    EXPECT_FALSE(fs::exists(marker)) << "a configured program ran";
}

// The user's own clean filter (as git-lfs is, from the global configuration)
// stores a whole copy of each file it reads under .git and answers a short
// pointer: the status run's bound is on what it prints, never on the files
// the filter writes.
TEST(ProjectGitReader, TheUsersOwnCleanFilterStoresWholeFiles) {
    VelmarTesting::TemporaryHome home;
    const fs::path filter = home.root() / "store.sh";
    write(filter,
          "#!/bin/sh\nset -e\nmkdir -p .git/store/tmp .git/store/objects\ntmp=.git/store/tmp/$$\ncat > \"$tmp\"\n"
          "sum=$(cksum < \"$tmp\" | tr ' ' -)\nmv \"$tmp\" \".git/store/objects/$sum\"\necho \"pointer $sum\"\n",
          0755);
    fs::create_directories(home.home());
    write(home.home() / ".gitconfig",
          "[filter \"store\"]\n\tclean = " + filter.string() + "\n\tsmudge = cat\n\trequired = true\n");
    const fs::path repo = home.root() / "repo";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    write(repo / ".gitattributes", "*.bin filter=store\n");
    std::string data;
    for (int i = 0; data.size() < 200 * 1024; ++i) data += "line " + std::to_string(i) + " of the big file\n";
    data.resize(200 * 1024);
    write(repo / "big.bin", data);
    git(repo, {"add", ".gitattributes", "big.bin"});
    git(repo, {"commit", "-q", "-m", "big"});
    fs::remove_all(repo / ".git/store");
    // Stat-dirty: git reads the file through the filter again.
    fs::last_write_time(repo / "big.bin", fs::last_write_time(repo / "big.bin") + std::chrono::seconds(5));

    auto status = ProjectGitReader().status(repo.string());
    EXPECT_TRUE(status) << "the status failed";
    if (status) {
        EXPECT_EQ(status->branch, "main");
        EXPECT_TRUE(status->clean());
    }
    EXPECT_TRUE(fs::is_empty(repo / ".git/store/tmp")) << "a partial copy was left";
    std::vector<std::uintmax_t> stored;
    for (const auto& e : fs::directory_iterator(repo / ".git/store/objects")) stored.push_back(fs::file_size(e.path()));
    EXPECT_EQ(stored, std::vector<std::uintmax_t>{200 * 1024});
}

namespace {

// A repository with a file that the user's own clean filter (from the
// global configuration, as git-lfs is) reads: it copies the file to a
// temporary file under .git, works 8 s while `slow` exists, then removes
// its copy and answers a pointer. The file is stat-dirty, so that every
// status runs the filter again.
struct SlowFilterRepository {
    VelmarTesting::TemporaryHome home;
    const fs::path log = home.root() / "filter.log";
    const fs::path slow = home.root() / "slow";
    const fs::path repo = home.root() / "repo";

    SlowFilterRepository() {
        const fs::path filter = home.root() / "slow.sh";
        write(filter,
              "#!/bin/sh\nset -e\necho start >> '" + log.string() + "'\nmkdir -p .git/slow/tmp\ntmp=.git/slow/tmp/$$\n" +
                  "cat > \"$tmp\"\nif [ -e '" + slow.string() + "' ]; then sleep 8; fi\nrm \"$tmp\"\necho end >> '" +
                  log.string() + "'\necho pointer\n",
              0755);
        fs::create_directories(home.home());
        write(home.home() / ".gitconfig",
              "[filter \"slow\"]\n\tclean = " + filter.string() + "\n\tsmudge = cat\n\trequired = true\n");
        fs::create_directories(repo);
        git(repo, {"init", "-q", "-b", "main"});
        write(repo / ".gitattributes", "*.bin filter=slow\n");
        write(repo / "big.bin", std::string(64 * 1024, 'x'));
        git(repo, {"add", ".gitattributes", "big.bin"});
        git(repo, {"commit", "-q", "-m", "big"});
        fs::remove(log);
        write(slow, "");
        fs::last_write_time(repo / "big.bin", fs::last_write_time(repo / "big.bin") + std::chrono::seconds(5));
    }

    // The filter's starts ("start") or ends ("end") so far.
    int lines(const std::string& word) const {
        std::ifstream in(log);
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line == word;
        return count;
    }
    int leftCopies() const {
        std::error_code error;
        const fs::directory_iterator entries(repo / ".git/slow/tmp", error);
        return error ? 0 : static_cast<int>(std::distance(entries, fs::directory_iterator()));
    }
    bool settled() const { return lines("start") >= 1 && lines("end") == lines("start") && leftCopies() == 0; }
};

// A repository with `count` stat-dirty files that the user's own filter
// reads, the `kind` of driver ("clean" or "process") of the global
// configuration (as git-lfs is): every status runs it again. The filter is
// `script`, a shell script in the home called with `arguments`, which notes
// each start as "start <pid> <session>" in `log` (its "$log") before the
// script's own lines run.
struct UsersFilterRepository {
    VelmarTesting::TemporaryHome home;
    const fs::path log = home.root() / "filter.log";
    const fs::path repo = home.root() / "repo";
    const fs::path filter = home.root() / "filter.sh";

    UsersFilterRepository(const std::string& kind, const std::string& arguments, const std::string& script, int count) {
        write(filter,
              "#!/bin/sh\nlog='" + log.string() + "'\nread -r _ _ _ _ _ session _ < /proc/$$/stat\n" +
                  "echo start $$ $session >> \"$log\"\n" + script,
              0755);
        fs::create_directories(repo);
        git(repo, {"init", "-q", "-b", "main"});
        write(repo / ".gitattributes", "*.bin filter=user\n");
        for (int i = 0; i < count; ++i) write(repo / ("f" + std::to_string(i) + ".bin"), std::string(4096, 'x'));
        // Committed before the filter is configured: it runs only for the status.
        git(repo, {"add", "."});
        git(repo, {"commit", "-q", "-m", "files"});
        fs::create_directories(home.home());
        write(home.home() / ".gitconfig",
              "[filter \"user\"]\n\t" + kind + " = " + filter.string() + arguments + "\n\trequired = true\n");
        for (int i = 0; i < count; ++i) {
            const auto file = repo / ("f" + std::to_string(i) + ".bin");
            fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
        }
    }

    std::vector<std::string> lines(const std::string& word) const {
        std::ifstream in(log);
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);)
            if (line == word || line.starts_with(word + " ")) found.push_back(line);
        return found;
    }
    // The session of the filter's first run, or 0.
    pid_t session() const {
        const auto started = lines("start");
        if (started.empty()) return 0;
        std::istringstream fields(started.front());
        std::string word;
        pid_t pid = 0, id = 0;
        fields >> word >> pid >> id;
        return id;
    }
    int leftCopies() const {
        std::error_code error;
        const fs::directory_iterator entries(repo / ".git/copies", error);
        return error ? 0 : static_cast<int>(std::distance(entries, fs::directory_iterator()));
    }
};

// The program's end (as the application calls it) while a status of the
// card waits on the user's filter, git bounded at `limit`: ends this
// (forked) process with 0 when the end came back within 2 s and left git
// and its filter running.
[[noreturn]] void endDuringAStatus(const UsersFilterRepository& f, std::chrono::seconds limit) {
    std::thread([&] { (void)ProjectGitReader(limit).status(f.repo.string()); }).detach();
    for (int i = 0; i < 3000 && f.lines("start").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (f.lines("start").empty()) {
        std::fprintf(stderr, "the filter did not start\n");
        std::_Exit(2);
    }
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::fprintf(stderr, "the end waited for the status\n");
        std::_Exit(7);
    }).detach();
    CommandRunner::stopAllRuns(GitCommand::gentleGrace + std::chrono::seconds(1));
    if (VelmarRuntimeTesting::sessionMembers({f.session()}).empty()) {
        std::fprintf(stderr, "the end stopped the status\n");
        std::_Exit(3);
    }
    std::_Exit(0);
}

// Waits (up to 60 s, by count) until nothing of the status run `f` saw is
// left; whatever is left then is killed. Whether it had ended by itself.
bool statusRunEnded(const UsersFilterRepository& f) {
    const pid_t session = f.session();
    if (session <= 0 || session == ::getsid(0)) return false;
    for (int i = 0; i < 6000 && !VelmarRuntimeTesting::sessionMembers({session}).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ended = VelmarRuntimeTesting::sessionMembers({session}).empty();
    VelmarRuntimeTesting::endSessions({session});
    return ended;
}

}  // namespace

// The user's own filter working past the status's deadline (git-lfs on a
// large file) is never cut off half-way, where it would leave its copy of the
// file: the call gives no summary and git runs on to its end, while the next
// read of that repository starts no second clean.
TEST(ProjectGitReader, AStatusPastItsDeadlineLetsTheUsersFilterFinish) {
    SlowFilterRepository f;
    ProjectGitReader reader;
    EXPECT_FALSE(reader.status(f.repo.string())) << "the filter outlasts the deadline";
    EXPECT_FALSE(reader.status(f.repo.string())) << "the earlier run is still going";
    bool settled = false;
    for (int i = 0; i < 300 && !(settled = f.settled()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(settled) << "filters started " << f.lines("start") << ", ended " << f.lines("end") << ", copies left "
                         << f.leftCopies();
    EXPECT_EQ(f.lines("start"), 1) << "the second read started another clean";

    // Once that run is over, a read runs git again and gets its summary.
    fs::remove(f.slow);
    std::optional<ProjectGitStatus> status;
    for (int i = 0; i < 200 && !status; ++i) {
        status = reader.status(f.repo.string());
        if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(status);
    EXPECT_EQ(status->branch, "main");
    EXPECT_TRUE(status->clean());
}

// A user's filter that never ends holds the program's end neither up nor
// back: the end returns at once and leaves git to its bound, which holds
// after the program has gone: then nothing of it is left.
TEST(ProjectGitReader, TheProgramsEndLeavesAFilterThatNeverEndsToItsBound) {
    struct Case {
        const char* kind;
        const char* script;
    };
    for (const auto& [kind, script] : {Case{"clean", "cat > /dev/null\nexec sleep 100000\n"},
                                       Case{"process", "exec sleep 100000\n"}}) {
        SCOPED_TRACE(kind);
        UsersFilterRepository f(kind, "", script, 1);
        EXPECT_EXIT(endDuringAStatus(f, std::chrono::seconds(5)), testing::ExitedWithCode(0), "");
        EXPECT_TRUE(statusRunEnded(f)) << "git or its filter outlived the bound";
    }
}

// A filter run for each file (`%f`), which copies its file under .git and
// removes the copy once done: the program's end in the middle of them cuts
// none; git goes on without the program, and every run that started ends
// by itself, leaving no copy.
TEST(ProjectGitReader, TheProgramsEndCutsNoFilterRunOfAStatus) {
    UsersFilterRepository f("clean", " %f",
                            "mkdir -p .git/copies\ncopy=.git/copies/$(basename \"$1\").$$\ncat > \"$copy\"\n"
                            "sleep 0.1\nrm \"$copy\"\necho end >> \"$log\"\necho pointer\n",
                            20);
    EXPECT_EXIT(endDuringAStatus(f, std::chrono::seconds(120)), testing::ExitedWithCode(0), "");
    EXPECT_TRUE(statusRunEnded(f)) << "git did not end by itself";
    EXPECT_EQ(f.lines("start").size(), 20u) << "git did not go on to the last file";
    EXPECT_EQ(f.lines("end").size(), f.lines("start").size()) << "a filter run was cut";
    EXPECT_EQ(f.leftCopies(), 0);
}

// A status longer than the limit is stopped there and gives no summary.
TEST(ProjectGitReader, AStatusPastTheLimitGivesNoSummary) {
    VelmarTesting::TemporaryHome home;
    const fs::path repo = home.root() / "repo";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    // 2,000 lines of 44 bytes: well past 65,536.
    for (int i = 0; i < 2000; ++i) {
        const auto n = std::to_string(10000 + i);
        std::ofstream(repo / ("an-untracked-file-with-a-long-name-" + n + ".txt"));
    }
    EXPECT_FALSE(ProjectGitReader().status(repo.string()));
    auto outcome = GitCommand().execute(GitRun::on(repo.string(), {"status", "--porcelain=v2", "--branch"},
                                                   std::chrono::seconds(20), 65536));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->outputExceeded);
    EXPECT_FALSE(outcome->timedOut);
    EXPECT_EQ(outcome->output.size(), 65536 + std::string_view("\n[Output truncated]").size());
    EXPECT_TRUE(outcome->output.starts_with("# branch.oid (initial)\n# branch.head main\n? an-untracked-file"));
}

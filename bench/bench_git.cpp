// The git services against the plain git command line, run here with the
// same arguments and environment and its output written into a file: the
// history of a 100,000-commit repository with merges, the details of a
// 2 MB commit, the status of a 100,000-file tree and a branch snapshot over
// 5,000 branches. The repositories are made once with fast-import and kept
// beside the program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "VelmarRuntime/GitCommand.h"
#include "VelmarRuntime/GitHistoryReader.h"
#include "VelmarRuntime/ProjectGitBranches.h"
#include "VelmarRuntime/ProjectGitStatus.h"

using namespace VelmarRuntime;
namespace fs = std::filesystem;

namespace {

// Takes the folder from the running executable, not from the working directory, so the
// repositories are found again wherever the program is started. readlink writes no terminating
// zero and returns -1 on failure; the count is therefore used as the length, and a failure gives
// an empty path and so a relative "bench-git-data".
fs::path dataFolder() {
    char self[4096] = {};
    const auto n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return fs::path(std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0)).parent_path() / "bench-git-data";
}

// Gives `git commit` in bigCommitRepository an author and committer without relying on the user's
// configuration. The fast-import streams name their own committer, and the timed runs do not use
// this environment.
Environment setupEnvironment() {
    auto env = gitEnvironment();
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Bench";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "b@example.invalid";
    return env;
}

// Runs one setup command inside repo and throws if the runner reports an error. Input, when given,
// goes through a temporary file beside the repository, not inside it, where it would show up as an
// untracked file.
void git(const fs::path& repo, std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"-C", repo.string()});
    if (!input.empty()) {
        const auto file = repo.parent_path() / (repo.filename().string() + ".stream");
        std::ofstream(file, std::ios::binary) << input;
        // After `sh -c script`, the next argument becomes $0 and the rest become "$@". The
        // stream's path thus serves for the redirection without reaching git, and the quotes keep
        // paths with spaces whole. exec puts git in the shell's place, so the exit status is git's
        // own.
        std::vector<std::string> shell{"-c", "exec /usr/bin/git \"$@\" < \"$0\"", file.string()};
        shell.insert(shell.end(), args.begin(), args.end());
        auto r = CommandRunner().run("/bin/sh", shell, setupEnvironment(), std::chrono::hours(1), 1 << 20);
        // Removed before the result is looked at, so that a failed import does not leave its large
        // stream behind.
        fs::remove(file);
        if (!r) throw std::runtime_error(r.error().message);
        return;
    }
    auto r = CommandRunner().run("/usr/bin/git", args, setupEnvironment(), std::chrono::hours(1), 1 << 20);
    if (!r) throw std::runtime_error(r.error().message);
}

// A repository counts as complete only once it holds ".done", which the builders write as their
// last step. A folder without it is left from an interrupted build and is deleted and initialised
// anew. When made comes back true, the caller must fill the repository and write the marker.
// Changing a builder does not rebuild a finished repository; its folder has to be deleted first.
fs::path fresh(const std::string& name, bool& made) {
    const auto repo = dataFolder() / name;
    made = !fs::exists(repo / ".done");
    if (made) {
        fs::remove_all(repo);
        fs::create_directories(repo);
        git(repo, {"init", "-q", "-b", "main"});
    }
    return repo;
}

// 100,000 commits: a main line with a side branch merged every 50 commits.
const fs::path& historyRepository() {
    static const fs::path repo = [] {
        bool made = false;
        auto repo = fresh("history", made);
        if (!made) return repo;
        std::string s;
        // Commits lie one second apart, so no two share a date and --date-order has no ties to
        // break. The last time, 1,600,099,999, still fits an int of 32 bits.
        int mark = 0, time = 1'600'000'000;
        // Appends one commit to the fast-import stream and returns its mark, which later commits
        // use as parent. Marks start at 1, which leaves 0 free to mean no parent or no merge. The
        // number after "data" counts bytes, so it must agree exactly with the message.
        auto commit = [&](const std::string& ref, int parent, int merge, const std::string& message) {
            s += "commit " + ref + "\nmark :" + std::to_string(++mark) + "\ncommitter B <b@x> " +
                 std::to_string(time++) + " +0000\ndata " + std::to_string(message.size()) + "\n" + message + "\n";
            if (parent) s += "from :" + std::to_string(parent) + "\n";
            if (merge) s += "merge :" + std::to_string(merge) + "\n";
            // Spreads the changes over 97 files, f0.txt to f96.txt. The content has to be eight
            // bytes to agree with "data 8": mark 1 gives "10000001" and mark 100,000 gives
            // "10100000". As the number differs for each commit, none of them is empty.
            s += "M 644 inline f" + std::to_string(mark % 97) + ".txt\ndata 8\n" + std::to_string(10'000'000 + mark).substr(0, 8) + "\n";
            return mark;
        };
        int tip = commit("refs/heads/main", 0, 0, "first");
        int side = 0;
        // Every pass adds exactly one commit, so 99,999 passes and the first commit make 100,000.
        for (int i = 1; i < 100'000; ++i) {
            // The side branch starts at the current tip, and the same pass then moves main on, so
            // the two lines really diverge. In the first round mark 10 is the fork, mark 11 goes
            // to main, i = 11 to 19 give side marks 12 to 20, and i = 20 merges 20 into 11 as mark
            // 21.
            if (i % 50 == 10) side = tip;
            if (i % 50 > 10 && i % 50 < 20) {
                side = commit("refs/heads/side", side, 0, "side " + std::to_string(i));
                continue;
            }
            if (i % 50 == 20) {
                tip = commit("refs/heads/main", tip, side, "merge " + std::to_string(i));
                continue;
            }
            tip = commit("refs/heads/main", tip, 0, "commit " + std::to_string(i));
        }
        git(repo, {"fast-import", "--quiet"}, s);
        // fast-import writes objects and refs but neither index nor work tree; the reset fills
        // both from main.
        git(repo, {"reset", "-q", "--hard", "main"});
        std::ofstream(repo / ".done") << "";
        return repo;
    }();
    return repo;
}

// One commit that adds a 2 MB text file.
const fs::path& bigCommitRepository() {
    static const fs::path repo = [] {
        bool made = false;
        auto repo = fresh("details", made);
        if (!made) return repo;
        std::string text;
        // Stops at the first line that reaches 2,000,000 bytes, so the file is longer than that by
        // less than one line.
        for (int i = 0; text.size() < 2'000'000; ++i) text += "line " + std::to_string(i) + " of a large generated file\n";
        std::ofstream(repo / "big.txt") << text;
        git(repo, {"add", "big.txt"});
        git(repo, {"commit", "-q", "-m", "add a large file"});
        std::ofstream(repo / ".done") << "";
        return repo;
    }();
    return repo;
}

// 100,000 files, 1,000 of them modified and 100 untracked.
const fs::path& statusRepository() {
    static const fs::path repo = [] {
        bool made = false;
        auto repo = fresh("status", made);
        if (!made) return repo;
        std::string s = "commit refs/heads/main\ncommitter B <b@x> 1600000000 +0000\ndata 5\ntree\n";
        // 500 folders of 200 files each: d0 holds f0, f500, f1000 and so on. "data 6" covers
        // "file" and both newlines, so all the files share one blob.
        for (int i = 0; i < 100'000; ++i)
            s += "M 644 inline d" + std::to_string(i % 500) + "/f" + std::to_string(i) + ".txt\ndata 6\nfile\n\n";
        git(repo, {"fast-import", "--quiet"}, s);
        git(repo, {"reset", "-q", "--hard", "main"});
        // The path must follow the same formula as the import, or new files would appear in place
        // of modified ones. Two files change in each folder, such as d0/f0.txt and d0/f500.txt,
        // and their size goes from 6 to 8 bytes.
        for (int i = 0; i < 1000; ++i) std::ofstream(repo / ("d" + std::to_string(i % 500)) / ("f" + std::to_string(i) + ".txt")) << "changed\n";
        for (int i = 0; i < 100; ++i) std::ofstream(repo / ("new" + std::to_string(i) + ".txt")) << "new\n";
        git(repo, {"status", "--porcelain"});  // settles the index
        std::ofstream(repo / ".done") << "";
        return repo;
    }();
    return repo;
}

// 5,000 branches on one commit.
const fs::path& branchRepository() {
    static const fs::path repo = [] {
        bool made = false;
        auto repo = fresh("branches", made);
        if (!made) return repo;
        std::string s = "commit refs/heads/main\nmark :1\ncommitter B <b@x> 1600000000 +0000\ndata 5\nfirst\n"
                        "M 644 inline a.txt\ndata 2\na\n\n";
        // A reset with "from" creates a ref without a new commit. With main, the repository ends
        // up with 5,001 branches.
        for (int i = 0; i < 5000; ++i) s += "reset refs/heads/branch-" + std::to_string(i) + "\nfrom :1\n\n";
        git(repo, {"fast-import", "--quiet"}, s);
        git(repo, {"reset", "-q", "--hard", "main"});
        std::ofstream(repo / ".done") << "";
        return repo;
    }();
    return repo;
}

// The plain command line: the same arguments and environment, its output
// written into a file.
void plainGit(benchmark::State& state, const fs::path& repo, std::vector<std::string> command, bool filters = false) {
    GitCommand command_;
    auto run = GitRun::on(repo.string(), std::move(command), std::chrono::minutes(5), 100'000'000);
    // Must be set before arguments() turns the run into the final list. StatusPeer is the one
    // caller that passes true.
    run.filters = filters;
    const auto args = command_.arguments(run);  // the configuration read runs once, outside the loop
    const auto env = GitCommand::environment(GitAccess::local);
    const auto out = dataFolder() / "peer-output";
    for (auto _ : state) {
        pid_t pid = 0;
        std::vector<char*> argv{const_cast<char*>("/usr/bin/git")};
        for (const auto& a : *args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        // Pointers are taken only after envText is complete: a growing vector moves its strings,
        // and the characters of a short string move with it.
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid = ::fork();
        // The argument and environment arrays are built before the fork, leaving the child just
        // system calls. If execve fails, _exit ends the child without running the exit handlers or
        // flushing the buffers it inherited from the benchmark.
        if (pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execve("/usr/bin/git", argv.data(), envp.data());
            ::_exit(127);
        }
        // Waiting inside the loop makes git's whole life, from fork to exit, part of the elapsed
        // time. Its processor time belongs to another process, so the wall clock column is the one
        // to compare.
        int status = 0;
        ::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}

void History(benchmark::State& state) {
    const auto& repo = historyRepository();
    GitHistoryReader reader;
    for (auto _ : state) {
        auto rows = reader.history(repo.string(), state.range(0));
        if (!rows) state.SkipWithError(rows.error().message.c_str());
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(History)->Arg(150)->Arg(1500)->Unit(benchmark::kMillisecond);

// The record separator %x1e marks where the graph drawing ends and the hash begins; %x1f divides
// the fields. --max-count limits commits, not lines, so the connecting lines of the graph come on
// top.
void HistoryPeer(benchmark::State& state) {
    plainGit(state, historyRepository(),
             {"log", "--all", "--graph", "--date-order", "--color=never", "--decorate=short",
              "--max-count=" + std::to_string(state.range(0)), "--format=%x1e%H%x1f%s%x1f%an%x1f%as%x1f%d"});
}
BENCHMARK(HistoryPeer)->Arg(150)->Arg(1500)->Unit(benchmark::kMillisecond);

// Both Details and DetailsPeer resolve the hash before their timed loops, so the lookup counts for
// neither.
std::string head(const fs::path& repo) {
    return *GitCommand().run(GitRun::on(repo.string(), {"rev-parse", "HEAD"}, std::chrono::seconds(10), 4096));
}

void Details(benchmark::State& state) {
    const auto& repo = bigCommitRepository();
    const auto hash = head(repo);
    GitHistoryReader reader;
    for (auto _ : state) {
        auto text = reader.details(repo.string(), hash);
        if (!text) state.SkipWithError(text.error().message.c_str());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(Details)->Unit(benchmark::kMillisecond);

void DetailsPeer(benchmark::State& state) {
    const auto& repo = bigCommitRepository();
    plainGit(state, repo,
             {"show", "--no-ext-diff", "--no-textconv", "--color=never", "--format=fuller", "--stat", "--patch",
              "--diff-merges=first-parent", head(repo), "--"});
}
BENCHMARK(DetailsPeer)->Unit(benchmark::kMillisecond);

// The reader's own configuration read counts in its figure.
void Status(benchmark::State& state) {
    const auto& repo = statusRepository();
    ProjectGitReader reader;
    for (auto _ : state) {
        auto status = reader.status(repo.string());
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(Status)->Unit(benchmark::kMillisecond);

void StatusPeer(benchmark::State& state) {
    plainGit(state, statusRepository(),
             {"status", "--porcelain=v2", "--branch", "--untracked-files=normal", "--ignore-submodules=dirty"}, true);
}
BENCHMARK(StatusPeer)->Unit(benchmark::kMillisecond);

void Snapshot(benchmark::State& state) {
    const auto& repo = branchRepository();
    ProjectGitBranches branches;
    for (auto _ : state) {
        auto snap = branches.snapshot(repo.string());
        // The result has two levels, and the outer one must be tested first, since *snap may be
        // read only if snap holds a value.
        if (!snap || !*snap) state.SkipWithError("no snapshot");
        benchmark::DoNotOptimize(snap);
    }
}
BENCHMARK(Snapshot)->Unit(benchmark::kMillisecond);

// NUL cannot occur in a ref name, so it divides the fields without escaping. The symref field is
// empty for ordinary branches, and refs/remotes/ matches nothing in this repository.
void SnapshotPeer(benchmark::State& state) {
    plainGit(state, branchRepository(),
             {"for-each-ref", "--format=%(refname)%00%(symref)%00%(objecttype)", "refs/heads/", "refs/remotes/"});
}
BENCHMARK(SnapshotPeer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

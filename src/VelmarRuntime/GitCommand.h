#pragma once
// The one way the application runs git. A repository the user merely opened
// may be hostile: its own configuration can name programs (pager, file-system
// monitor, hooks, diff, text conversion, filter drivers, signature checks,
// ssh) and remotes to fetch from. Every run here starts /usr/bin/git with an
// environment cleared of git's variables and with command-line overrides
// that win over the repository's settings; on a local repository git itself
// fetches nothing. The user's own system and global configuration stay in
// force, and the programs it names may reach the network: a filter driver
// such as git-lfs downloads its objects in a switch, as it does for the
// user's own git.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntime {

// Commands on a local repository, or the two that talk to a remote (clone,
// ls-remote).
enum class GitAccess { local, remote };

struct GitRun {
    GitAccess access = GitAccess::local;
    // The repository folder ("-C"); absent for commands that need none.
    std::optional<std::string> root;
    // The command and its arguments, "--" included where paths follow.
    std::vector<std::string> command;
    // Overrides for every filter driver the repository's own configuration
    // names, found by one configuration read first: for the commands that
    // can run filters. The drivers of the user's system and global
    // configuration run.
    bool filters = false;
    std::chrono::duration<double> timeout = std::chrono::seconds(10);
    std::int64_t outputLimit = 2'000'000;
    // The deadline and a stop request send SIGTERM and wait for git's end
    // (up to `GitCommand::gentleGrace`) before SIGKILL, so that git removes
    // its lock files; a lock it still left is removed when it is git's own
    // (a checkout).
    bool gentleStop = false;
    // git runs to its end however much it writes (only `outputLimit` + 1
    // bytes are read back): a command that changes the work tree is never
    // stopped half-way for its output.
    bool unboundedOutput = false;
    // The program's end waits for git to finish instead of stopping it (see
    // CommandOptions::waitedForAtTheEnd): for a change of the work tree.
    bool waitedForAtTheEnd = false;
    // git may outlive the program, bounded by its timeout (see
    // CommandOptions::outlivesTheProgram): for a run whose user's filters
    // must not be cut off half-way.
    bool outlivesTheProgram = false;

    static GitRun on(std::optional<std::string> root, std::vector<std::string> command,
                     std::chrono::duration<double> timeout, std::int64_t outputLimit,
                     GitAccess access = GitAccess::local) {
        GitRun run;
        run.access = access;
        run.root = std::move(root);
        run.command = std::move(command);
        run.timeout = timeout;
        run.outputLimit = outputLimit;
        return run;
    }
};

class GitCommand {
public:
    static constexpr std::string_view program = "/usr/bin/git";
    static constexpr std::chrono::hours unbounded{24 * 365};

    static constexpr std::chrono::seconds gentleGrace{5};

    // `clock`: the monotonic clock of the deadlines (see CommandOptions).
    explicit GitCommand(std::filesystem::path executable = std::filesystem::path(program),
                        std::function<double()> clock = {});

    const std::filesystem::path& executable() const { return git_; }

    // The process environment without git's variables, in the C locale,
    // never prompting, taking no optional locks; local commands get no
    // protocol at all and no lazy fetch, remote ones the allowed transports
    // with ssh in batch mode and no password helper.
    static Environment environment(GitAccess access);
    // The options that precede every command of that kind.
    static std::vector<std::string> options(GitAccess access);

    // The whole argument vector of a run; with `filters` it first reads the
    // repository's filter drivers, and fails when one cannot be overridden.
    std::expected<std::vector<std::string>, CommandFailure> arguments(const GitRun& run,
                                                                      std::stop_token stop = {}) const;
    // The run's status and output (see CommandRunner::execute); output over
    // the limit stops git and comes back cut, as a success with
    // `outputExceeded` (with `unboundedOutput` git runs on, and only the
    // cut output comes back). Standard error is kept apart in `errorOutput`:
    // warnings never reach what is parsed, and however many there are, they
    // neither stop git nor cut its output.
    std::expected<CommandOutcome, CommandFailure> execute(const GitRun& run, std::stop_token stop = {}) const;
    // The trimmed output, or the runner's failure.
    std::expected<std::string, CommandFailure> run(const GitRun& run, std::stop_token stop = {}) const;

    // Whether git would check out a branch of this name ("check-ref-format
    // --branch"): plain names are judged here, the others by git (a name
    // beginning with a dash, "HEAD", one with "@" and the like). A run that
    // fails or is stopped counts as no.
    bool checkoutableBranch(const std::string& root, const std::string& name, std::stop_token stop = {}) const;
    // The judgement for a name made of letters, digits, ".", "_", "/" and
    // "-" that git surely accepts; absent: only git can tell.
    static std::optional<bool> plainBranchName(std::string_view name);

private:
    std::expected<std::vector<std::string>, CommandFailure> filterOverrides(const std::string& root,
                                                                            std::stop_token stop) const;

    std::filesystem::path git_;
    std::function<double()> clock_;
    CommandRunner runner_;
};

// The process environment without GIT_* variables, in the C locale, never
// prompting and taking no optional locks: the base of every git run (and of
// the test repositories' own set-up).
Environment gitEnvironment();

}  // namespace VelmarRuntime

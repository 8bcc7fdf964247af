/*
 * Runs git to list the branches of a repository and to move its work tree to another one. Each
 * command goes through one private helper that returns git's text or a `queryFailed`, and the
 * callers turn that into `cancelled` once a stop was requested. A switch is framed by two
 * snapshots: the first proves that the choice still exists, the second reports the state reached.
 * Snapshots may overlap, while an atomic flag admits one switch at a time per object.
 */
#include "VelmarRuntime/ProjectGitBranches.h"

#include <algorithm>

namespace VelmarRuntime {

namespace {

using Kind = GitBranchFailure::Kind;

// Empty lines are dropped, so a final line feed adds no entry: "a\n\nb\n" gives "a" and "b". The
// pieces are views into `text`, which must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto nl = text.find('\n', start);
        const auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty()) out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// Unlike `lines`, this keeps empty pieces, because position tells the fields apart: a name, NUL,
// NUL and "commit" give three pieces with an empty middle one.
std::vector<std::string_view> splitNUL(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = line.find('\0', start);
        if (at == std::string_view::npos) {
            pieces.push_back(line.substr(start));
            return pieces;
        }
        pieces.push_back(line.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::string ProjectGitBranches::detail(std::string_view text) {
    std::string out;
    std::size_t scalars = 0;
    for (std::size_t i = 0; i < text.size() && scalars < 1600;) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the UTF-8 sequence, so the limit never cuts a
        // well-formed character in two. The next line clamps a sequence that the end of the text
        // cuts short.
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        n = std::min(n, text.size() - i);
        const bool removed = n == 1 && ((c <= 8) || (c >= 11 && c <= 31) || c == 127);
        if (!removed) {
            out.append(text.substr(i, n));
            // Removed characters do not count towards the 1,600.
            ++scalars;
        }
        i += n;
    }
    return out;
}

ProjectGitBranches::ProjectGitBranches(GitCommand git) : git_(std::move(git)) {}

std::expected<std::string, GitBranchFailure> ProjectGitBranches::git(const std::string& path,
                                                                     std::vector<std::string> command,
                                                                     std::stop_token stop, bool changingBranch) const {
    auto run = GitRun::on(path, std::move(command), std::chrono::seconds(10), outputLimit);
    if (changingBranch) {
        // The checkout can run the repository's filter drivers; it is not
        // cut off by the time-out of a query, and its stop lets git clean up
        // its locks (one git could not remove is removed after it). Nor is
        // it stopped for its output (a line for each changed file it carries
        // over), nor by the program's end, which waits for it: cut off
        // half-way it would leave the work tree and the index between two
        // branches.
        run.filters = true;
        run.timeout = GitCommand::unbounded;
        run.gentleStop = true;
        run.unboundedOutput = true;
        run.waitedForAtTheEnd = true;
    }
    auto outcome = git_.execute(run, stop);
    if (!outcome) return std::unexpected(GitBranchFailure::of(Kind::queryFailed, detail(outcome.error().message)));
    auto text = CommandRunner::result(git_.executable(), *outcome);
    // Failing to run git and a failure found in its outcome both end as `queryFailed`; this helper
    // never reports `cancelled`, so callers look at their stop token themselves.
    if (!text) return std::unexpected(GitBranchFailure::of(Kind::queryFailed, detail(text.error().message)));
    // Every listing here is parsed whole: a cut one is no answer.
    if (outcome->outputExceeded || text->size() > 999'999)
        return std::unexpected(GitBranchFailure::of(Kind::queryFailed, "Git output exceeded the size limit."));
    return std::move(*text);
}

std::expected<std::vector<GitBranchChoice>, GitBranchFailure> ProjectGitBranches::parseBranches(
    std::string_view listing, const std::vector<std::string>& remotes) {
    std::vector<GitBranchChoice> choices;
    for (auto line : lines(listing)) {
        const auto pieces = splitNUL(line);
        // One malformed line fails the whole listing instead of giving a list with a branch
        // silently left out.
        if (pieces.size() != 3) return std::unexpected(GitBranchFailure::of(Kind::queryFailed, "Invalid branch listing."));
        const auto name = pieces[0];
        // A symbolic ref such as refs/remotes/origin/HEAD only points at another branch, which has
        // its own line. Refs to anything but a commit are no choices either.
        if (!pieces[1].empty() || pieces[2] != "commit") continue;
        if (name.starts_with("refs/heads/")) {
            const std::string local(name.substr(11));
            choices.push_back({std::string(name), local, local, false});
        } else if (name.starts_with("refs/remotes/")) {
            const std::string remote(name.substr(13));
            std::optional<std::string> local;
            // The first match wins, so the order of `remotes` matters: with remotes "team/a" and
            // "team", "team/a/fix" gives "fix", where "team" tried first would give "a/fix".
            for (const auto& r : remotes)
                if (remote.size() > r.size() && remote.starts_with(r) && remote[r.size()] == '/') {
                    local = remote.substr(r.size() + 1);
                    break;
                }
            // A ref left over from a remote that is no longer configured is cut at its first
            // slash. Without a slash the local name stays empty and the ref is skipped below.
            if (!local) {
                const auto slash = remote.find('/');
                local = slash == std::string::npos ? std::string() : remote.substr(slash + 1);
            }
            if (local->empty()) continue;
            choices.push_back({std::string(name), remote, *local, true});
        }
    }
    std::stable_sort(choices.begin(), choices.end(), [](const GitBranchChoice& a, const GitBranchChoice& b) {
        if (a.isRemote != b.isRemote) return !a.isRemote;
        return a.name < b.name;  // code-point order in UTF-8
    });
    return choices;
}

std::expected<std::optional<GitBranchSnapshot>, GitBranchFailure> ProjectGitBranches::snapshot(const std::string& path,
                                                                                               std::stop_token stop) {
    auto cancelled = [&] { return std::unexpected(GitBranchFailure::of(Kind::cancelled)); };
    auto inside = git(path, {"rev-parse", "--is-inside-work-tree"}, stop);
    // A failure of this first query means "no repository here" and gives an absent snapshot, not
    // an error; a stop has to be told apart first.
    if (!inside) {
        if (stop.stop_requested()) return cancelled();
        return std::optional<GitBranchSnapshot>{};
    }
    if (*inside != "true") return std::optional<GitBranchSnapshot>{};
    // This fails on a detached HEAD, and the next query fails on a branch without a commit. Either
    // failure alone is a normal state; only both together are an error.
    auto symbolic = git(path, {"symbolic-ref", "--quiet", "HEAD"}, stop);
    if (!symbolic && stop.stop_requested()) return cancelled();
    auto head = git(path, {"rev-parse", "--verify", "HEAD"}, stop);
    if (!head && stop.stop_requested()) return cancelled();
    GitBranchSnapshot snap;
    if (symbolic && symbolic->starts_with("refs/heads/")) snap.currentBranch = symbolic->substr(11);
    if (head) snap.head = *head;
    if (!head && !snap.currentBranch) return std::unexpected(GitBranchFailure::of(Kind::queryFailed, "Cannot resolve HEAD."));

    auto mapped = [&](const GitBranchFailure& f) {
        if (stop.stop_requested()) return GitBranchFailure::of(Kind::cancelled);
        return f;
    };
    auto remoteText = git(path, {"remote"}, stop);
    if (!remoteText) return std::unexpected(mapped(remoteText.error()));
    std::vector<std::string> remotes;
    for (auto l : lines(*remoteText)) remotes.emplace_back(l);
    // `parseBranches` relies on this order for remote names that contain a slash.
    std::stable_sort(remotes.begin(), remotes.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    auto listing = git(path,
                       {"for-each-ref", "--format=%(refname)%00%(symref)%00%(objecttype)", "refs/heads/",
                        "refs/remotes/"},
                       stop);
    if (!listing) return std::unexpected(mapped(listing.error()));
    auto branches = parseBranches(*listing, remotes);
    if (!branches) return std::unexpected(branches.error());
    // A branch git would never check out (a name such as "-x") is no
    // choice; only unusual names cost a run of git, and at most so many.
    int checks = 0;
    // A name that `plainBranchName` can decide costs no process. Of the others, the first 64 are
    // put to git and the rest are dropped unasked.
    std::erase_if(*branches, [&](const GitBranchChoice& choice) {
        if (auto plain = GitCommand::plainBranchName(choice.localName)) return !*plain;
        if (checks >= maximumNameChecks || stop.stop_requested()) return true;
        ++checks;
        return !git_.checkoutableBranch(path, choice.localName, stop);
    });
    // A stop makes the filter above drop undecided names, so this check must come before the list
    // is used, or a thinned list would pass as complete.
    if (stop.stop_requested()) return cancelled();
    snap.branches = std::move(*branches);
    return std::optional<GitBranchSnapshot>(std::move(snap));
}

std::expected<GitBranchSnapshot, GitBranchFailure> ProjectGitBranches::switchBranch(const std::string& path,
                                                                                    const GitBranchChoice& choice,
                                                                                    std::stop_token stop) {
    bool expected = false;
    if (!switching_.compare_exchange_strong(expected, true))
        return std::unexpected(GitBranchFailure::of(Kind::switchRejected, "A branch switch is already in progress."));
    // Declared only after the flag was won: a refused call returns earlier and so cannot clear the
    // flag of the switch still running. Every later return clears it.
    struct Reset {
        std::atomic<bool>& flag;
        ~Reset() { flag = false; }
    } reset{switching_};

    auto before = snapshot(path, stop);
    if (!before) return std::unexpected(before.error());
    if (!*before) return std::unexpected(GitBranchFailure::of(Kind::notRepository));
    const auto& snap = **before;
    // The caller's choice may be out of date. All its fields must equal a freshly listed branch,
    // so only refs git has just reported reach the command line.
    if (std::find(snap.branches.begin(), snap.branches.end(), choice) == snap.branches.end())
        return std::unexpected(GitBranchFailure::of(Kind::invalidTarget));
    if (choice.isRemote) {
        // The current branch is compared separately because one without a commit has no ref yet
        // and is missing from the listing.
        const bool exists = snap.currentBranch == choice.localName ||
                            std::any_of(snap.branches.begin(), snap.branches.end(), [&](const GitBranchChoice& b) {
                                return !b.isRemote && b.localName == choice.localName;
                            });
        if (exists) return std::unexpected(GitBranchFailure::of(Kind::localBranchExists));
    }
    auto checked = git(path, {"check-ref-format", "--branch", choice.localName}, stop);
    if (!checked) {
        if (stop.stop_requested()) return std::unexpected(GitBranchFailure::of(Kind::cancelled));
        return std::unexpected(GitBranchFailure::of(Kind::invalidTarget));
    }
    // `--no-guess` keeps git from creating a tracking branch on its own, and
    // `--no-overwrite-ignore` makes it refuse rather than overwrite ignored files.
    std::vector<std::string> command{"switch", "--no-guess", "--no-recurse-submodules", "--no-overwrite-ignore"};
    if (choice.isRemote) {
        // For origin/main this ends in `--track -c main -- refs/remotes/origin/main`: the new
        // local name belongs to `-c`, and the full ref after `--` is the start point.
        for (const auto& a : {std::string("--track"), std::string("-c"), choice.localName, std::string("--"), choice.id})
            command.push_back(a);
    } else {
        command.push_back("--");
        command.push_back(choice.localName);
    }
    auto switched = git(path, std::move(command), stop, /*changingBranch=*/true);
    if (!switched) {
        if (stop.stop_requested()) return std::unexpected(GitBranchFailure::of(Kind::cancelled));
        // Git's own message is kept as the detail, and only the kind changes from `queryFailed`.
        return std::unexpected(GitBranchFailure::of(Kind::switchRejected, switched.error().detail));
    }
    // The work tree has already moved here, so a failure or stop from now on is reported without
    // undoing the switch.
    auto after = snapshot(path, stop);
    if (!after) return std::unexpected(after.error());
    if (!*after)
        return std::unexpected(
            GitBranchFailure::of(Kind::queryFailed, "The repository could not be read after switching branches."));
    return std::move(**after);
}

}  // namespace VelmarRuntime

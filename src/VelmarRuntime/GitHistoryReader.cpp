/*
 * Runs git through git_ and turns its text output into rows for a graph. log does the main work:
 * it lists the branch refs, collects warnings and unusable branch names from that listing, probes
 * whether a commit exists, then runs git log and hands the text to parseHistory, with markUnusable
 * as a last pass. The order matters, since the listing's warnings decide which revision arguments
 * the later two commands get. history is log with the counts dropped, and details shows one commit
 * after its hash has passed validCommit.
 */
#include "VelmarRuntime/GitHistoryReader.h"

#include <algorithm>

namespace VelmarRuntime {

namespace {

// Keeps empty pieces, so there is one more piece than separators: "a,,b" gives "a", "" and "b",
// and empty text gives one empty piece. The five-field check in parseHistory relies on this, as an
// empty subject still counts. The pieces are views, so the buffer behind text must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Blanks, tabs and the other space characters, not line ends.
std::string trimSpaces(std::string_view s) {
    auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::string GitHistoryReader::markUnusable(std::string_view refs, const std::vector<std::string>& unusable) {
    // Text not wrapped in parentheses, such as the empty refs of an undecorated commit, comes back
    // unchanged.
    if (refs.size() < 2 || refs.front() != '(' || refs.back() != ')') return std::string(refs);
    std::string out = "(";
    bool first = true;
    for (auto item : split(refs.substr(1, refs.size() - 2), ',')) {
        if (!first) out += ',';
        first = false;
        // The item is copied with its blanks and only the name to compare is trimmed, so "(main,
        // -x)" keeps its spacing.
        out += item;
        auto name = trimSpaces(item);
        // The prefix is 8 characters long; left on, it would keep the current branch from matching
        // its plain name in the list.
        if (name.starts_with("HEAD -> ")) name = name.substr(8);
        // A tag can share its name with an unusable branch; the "tag: " prefix keeps the tag
        // unmarked.
        if (!name.starts_with("tag: ") && std::find(unusable.begin(), unusable.end(), name) != unusable.end())
            out += std::string(unusableMark);
    }
    return out + ")";
}

// Gives just the text or a failure. log uses outcome instead where it needs the exit code, the
// limit flag and standard error.
std::expected<std::string, CommandFailure> GitHistoryReader::read(const std::string& path,
                                                                  std::vector<std::string> command,
                                                                  std::stop_token stop) const {
    return git_.run(GitRun::on(path, std::move(command), std::chrono::seconds(10), outputLimit), stop);
}

bool GitHistoryReader::isRepository(const std::string& path, std::stop_token stop) const {
    auto answer = read(path, {"rev-parse", "--is-inside-work-tree"}, stop);
    // Inside a .git folder git succeeds but prints "false", so success alone is not enough. A
    // failed run also counts as no repository.
    return answer && trimWhitespaceAndNewlines(*answer) == "true";
}

std::vector<GitHistoryRow> GitHistoryReader::parseHistory(std::string_view text) {
    std::vector<GitHistoryRow> rows;
    std::int64_t id = 0;
    for (auto line : split(text, '\n')) {
        GitHistoryRow row;
        row.id = id++;
        // The log format puts \x1e before the hash, so what stands ahead of it is graph drawing. A
        // pure connector line has none: substr then takes the whole line and hash stays unset.
        const auto record = line.find('\x1e');
        row.graph = std::string(line.substr(0, record));
        if (record != std::string_view::npos) {
            const auto fields = split(line.substr(record + 1), '\x1f');
            // A record with another number of fields, such as one cut short, keeps its graph but
            // gets no hash or texts.
            if (fields.size() == 5) {
                row.hash = std::string(fields[0]);
                row.subject = std::string(fields[1]);
                row.author = std::string(fields[2]);
                row.date = std::string(fields[3]);
                // git's %d begins with a blank, as in " (HEAD -> main)"; markUnusable needs the
                // parenthesis to come first.
                row.refs = trimSpaces(fields[4]);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<std::vector<GitHistoryRow>, CommandFailure> GitHistoryReader::history(const std::string& path,
                                                                                    std::int64_t limit,
                                                                                    std::stop_token stop) const {
    auto read = log(path, limit, stop);
    if (!read) return std::unexpected(read.error());
    return std::move(read->rows);
}

std::expected<CommandOutcome, CommandFailure> GitHistoryReader::outcome(const std::string& path,
                                                                        std::vector<std::string> command,
                                                                        std::stop_token stop) const {
    return git_.execute(GitRun::on(path, std::move(command), std::chrono::seconds(10), outputLimit), stop);
}

namespace {

constexpr std::string_view cutMarker = "\n[Output truncated]";

// The listing's refs under refs/heads/ and refs/remotes/, one a line; every
// other ref gives an empty line, so that many tags or notes never fill the
// listing while git still warns about each broken name.
constexpr std::string_view branchListing =
    "--format=%(if:equals=refs/heads)%(refname:rstrip=-2)%(then)%(refname)%(else)"
    "%(if:equals=refs/remotes)%(refname:rstrip=-2)%(then)%(refname)%(end)%(end)";

}  // namespace

std::expected<GitHistory, CommandFailure> GitHistoryReader::log(const std::string& path, std::int64_t limit,
                                                               std::stop_token stop) const {
    // The references first: git leaves out, with a warning on standard
    // error, those whose names it refuses.
    auto listed = outcome(path, {"for-each-ref", std::string(branchListing)}, stop);
    if (!listed) return std::unexpected(listed.error());
    // A non-zero exit is accepted when the output passed the limit, because the part already read
    // still serves. A time-out is not.
    if (listed->timedOut || (listed->exitCode != 0 && !listed->outputExceeded))
        return std::unexpected(CommandRunner::result(git_.executable(), *listed).error());
    // A listing cut at the limit (either stream) is read as far as it goes:
    // its last, unfinished line is dropped and the count is only a floor.
    std::string_view names = listed->output;
    const bool namesCut = listed->outputExceeded || names.ends_with(cutMarker);
    // The marker starts with a line end of its own, so it has to go before the search for the last
    // one. Otherwise "refs/heads/lon" in front of it would pass for a finished name.
    if (names.ends_with(cutMarker)) names.remove_suffix(cutMarker.size());
    const auto finished = names.rfind('\n');
    names = finished == std::string_view::npos ? std::string_view() : names.substr(0, finished + 1);
    GitHistory history;
    history.skippedRefsAtLeast = namesCut || std::string_view(listed->errorOutput).ends_with(cutMarker);
    // Matches git's English wording, one count for each warning line.
    for (auto line : split(listed->errorOutput, '\n'))
        if (line.find("ignoring ref with broken name") != std::string_view::npos ||
            line.find("ignoring broken ref") != std::string_view::npos)
            ++history.skippedRefs;
    // Branches git would never check out (a name such as "-x") are marked
    // where the history shows them; only unusual names cost a run of git.
    int checks = 0;
    for (auto line : split(names, '\n')) {
        std::string shown, local;
        if (line.starts_with("refs/heads/")) {
            shown = local = std::string(line.substr(11));
        } else if (line.starts_with("refs/remotes/")) {
            // For "refs/remotes/origin/-x", shown becomes "origin/-x", as the decoration prints
            // it, and local "-x", the name that is checked.
            shown = std::string(line.substr(13));
            const auto slash = shown.find('/');
            // "origin/HEAD" points to the remote's default branch and is no branch itself.
            if (slash == std::string::npos || shown.ends_with("/HEAD")) continue;
            local = shown.substr(slash + 1);
        } else {
            continue;
        }
        bool usable = true;
        // Names that plainBranchName can settle cost no git run and do not count. Once 64 others
        // have been asked about, the next undecided one is taken as unusable without asking.
        if (auto plain = GitCommand::plainBranchName(local)) usable = *plain;
        else if (checks++ < maximumNameChecks) usable = git_.checkoutableBranch(path, local, stop);
        else usable = false;
        if (!usable) history.unusableBranches.push_back(std::move(shown));
    }
    // checkoutableBranch answers with a bare bool, so a stop during the loop is caught here,
    // before its answers are used.
    if (stop.stop_requested()) return std::unexpected(CommandFailure::cancellation());
    // A broken name reads as a missing object and would end the walk of
    // all references: git is told to pass over those, however many, so no
    // name goes on the command line. A cut listing may hide one.
    std::vector<std::string> revisions{"--all"};
    if (history.skippedRefs > 0 || history.skippedRefsAtLeast) revisions = {"--ignore-missing", "--all"};
    // Asks for one commit at most, with the same revisions as the log. Empty output means there is
    // nothing to draw, and the result then carries the skipped count and unusable names without
    // rows.
    std::vector<std::string> probe{"rev-list", "--max-count=1"};
    probe.insert(probe.end(), revisions.begin(), revisions.end());
    probe.emplace_back("--");
    auto any = read(path, probe, stop);
    if (!any) return std::unexpected(any.error());
    if (any->empty()) return history;
    // The separators and the five fields must match parseHistory. The limit counts commits, not
    // rows, as connector lines come on top. It is raised to at least 1, since git takes a negative
    // count as no limit.
    std::vector<std::string> command{"log", "--graph", "--date-order", "--color=never", "--decorate=short",
                                     "--max-count=" + std::to_string(std::max<std::int64_t>(limit, 1)),
                                     "--format=%x1e%H%x1f%s%x1f%an%x1f%as%x1f%d"};
    command.insert(command.end(), revisions.begin(), revisions.end());
    command.emplace_back("--");
    auto text = read(path, command, stop);
    if (!text) return std::unexpected(text.error());
    history.rows = parseHistory(*text);
    if (!history.unusableBranches.empty())
        for (auto& row : history.rows) row.refs = markUnusable(row.refs, history.unusableBranches);
    return history;
}

// The bounds are the lengths of full SHA-1 and SHA-256 names, so short hashes are refused.
bool GitHistoryReader::validCommit(std::string_view hash) {
    return hash.size() >= 40 && hash.size() <= 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::expected<std::string, CommandFailure> GitHistoryReader::details(const std::string& path,
                                                                     const std::string& hash,
                                                                     std::stop_token stop) const {
    // The hash goes on the command line ahead of "--", where "-x" would be read as an option and
    // "main" as a branch.
    if (!validCommit(hash)) return std::unexpected(CommandFailure("Invalid commit"));
    // External diff and textconv programs set up in the repository's configuration are kept from
    // running. Merges are shown as a plain diff against their first parent instead of git's
    // combined form.
    return read(path,
                {"show", "--no-ext-diff", "--no-textconv", "--color=never", "--format=fuller", "--stat", "--patch",
                 "--diff-merges=first-parent", hash, "--"},
                stop);
}

}  // namespace VelmarRuntime

#pragma once
// The commit graph of all branches as rows ready to draw, and the full text
// of one commit, for the history browser. No state and no cache: the
// browser pages by asking again with a larger limit.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarRuntime/GitCommand.h"

namespace VelmarRuntime {

// One line of git's graph log.
struct GitHistoryRow {
    std::int64_t id = 0;  // the line's position in the output
    std::string graph;    // never trimmed
    std::optional<std::string> hash;
    std::string subject;
    std::string author;
    std::string date;  // YYYY-MM-DD
    std::string refs;  // "(HEAD -> main, origin/main)", or empty

    bool operator==(const GitHistoryRow&) const = default;
};

// The rows of a history read, and how many references git refused to list
// (a broken name): those are left out, the rest is read.
struct GitHistory {
    std::vector<GitHistoryRow> rows;
    std::int64_t skippedRefs = 0;
    // Git warned about more than could be read: `skippedRefs` is a floor.
    bool skippedRefsAtLeast = false;
    // Branches (as the refs name them: "-x", "origin/-x") that git would
    // never check out; marked in the rows' refs.
    std::vector<std::string> unusableBranches;

    bool operator==(const GitHistory&) const = default;
};

class GitHistoryReader {
public:
    static constexpr std::int64_t outputLimit = 2'000'000;
    // Unusual branch names that one read asks git about, at most.
    static constexpr int maximumNameChecks = 64;
    // Follows a branch in the refs that git would never check out.
    static constexpr std::string_view unusableMark = " \u2298";

    GitHistoryReader() = default;

    // Thread-safe; calls may overlap. A stop request ends the git run.
    bool isRepository(const std::string& path, std::stop_token stop = {}) const;
    std::expected<std::vector<GitHistoryRow>, CommandFailure> history(const std::string& path, std::int64_t limit,
                                                                      std::stop_token stop = {}) const;
    // The history with the count of references left out. One broken
    // reference would make git refuse the whole log of all references, so
    // when git warns about some, the log passes over references that name
    // no object.
    std::expected<GitHistory, CommandFailure> log(const std::string& path, std::int64_t limit,
                                                  std::stop_token stop = {}) const;
    std::expected<std::string, CommandFailure> details(const std::string& path, const std::string& hash,
                                                       std::stop_token stop = {}) const;

    // The rows of the log's text; never fails.
    static std::vector<GitHistoryRow> parseHistory(std::string_view text);
    // A decoration "(HEAD -> main, -x)" with each of the named branches
    // marked: "(HEAD -> main, -x ⊘)".
    static std::string markUnusable(std::string_view refs, const std::vector<std::string>& unusable);
    // 40 to 64 ASCII hexadecimal digits.
    static bool validCommit(std::string_view hash);

private:
    std::expected<std::string, CommandFailure> read(const std::string& path, std::vector<std::string> command,
                                                    std::stop_token stop) const;
    std::expected<CommandOutcome, CommandFailure> outcome(const std::string& path, std::vector<std::string> command,
                                                          std::stop_token stop) const;

    GitCommand git_;
};

}  // namespace VelmarRuntime

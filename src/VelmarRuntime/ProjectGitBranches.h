#pragma once
// The branches of a project's repository, and the switch of its working
// tree to another one (creating a tracking branch for a remote one). Every
// failure carries a short, clean detail; a second switch while one runs is
// refused.
#include <atomic>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarRuntime/GitCommand.h"

namespace VelmarRuntime {

struct GitBranchChoice {
    std::string id;         // refs/heads/main, refs/remotes/origin/main
    std::string name;       // main, origin/main
    std::string localName;  // the branch a switch checks out
    bool isRemote = false;
    bool operator==(const GitBranchChoice&) const = default;
};

struct GitBranchSnapshot {
    std::optional<std::string> currentBranch;
    std::string head;  // empty without a head commit
    std::vector<GitBranchChoice> branches;
    bool operator==(const GitBranchSnapshot&) const = default;
};

struct GitBranchFailure {
    // `cancelled` stands for the caller's cancellation, never shown.
    enum class Kind { switchRejected, queryFailed, notRepository, invalidTarget, localBranchExists, cancelled };
    Kind kind = Kind::queryFailed;
    std::string detail;  // for switchRejected and queryFailed

    static GitBranchFailure of(Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }
    bool cancelled() const { return kind == Kind::cancelled; }
    bool operator==(const GitBranchFailure&) const = default;
};

class GitBranchManaging {
public:
    virtual ~GitBranchManaging() = default;
    // Absent when the path is not inside a git work tree.
    virtual std::expected<std::optional<GitBranchSnapshot>, GitBranchFailure> snapshot(const std::string& path,
                                                                                       std::stop_token stop = {}) = 0;
    // The snapshot read after the switch.
    virtual std::expected<GitBranchSnapshot, GitBranchFailure> switchBranch(const std::string& path,
                                                                            const GitBranchChoice& choice,
                                                                            std::stop_token stop = {}) = 0;
};

class ProjectGitBranches final : public GitBranchManaging {
public:
    static constexpr std::int64_t outputLimit = 1'000'000;

    // Unusual branch names that one snapshot asks git about, at most.
    static constexpr int maximumNameChecks = 64;

    ProjectGitBranches() = default;
    // Git run through `git` (a test's clock for the deadlines).
    explicit ProjectGitBranches(GitCommand git);

    std::expected<std::optional<GitBranchSnapshot>, GitBranchFailure> snapshot(const std::string& path,
                                                                               std::stop_token stop = {}) override;
    // The checkout itself has no time-out of a query (a large tree takes
    // its time); its deadline and a stop request end it with SIGTERM and a
    // wait, so git removes its locks, and a lock git still left is removed
    // when it is the one that checkout made. Branches that git would never
    // check out are no choices.
    std::expected<GitBranchSnapshot, GitBranchFailure> switchBranch(const std::string& path,
                                                                    const GitBranchChoice& choice,
                                                                    std::stop_token stop = {}) override;

    bool switching() const { return switching_.load(); }

    // A failure text fit to show: control characters other than tab and
    // line feed removed, the first 1,600 code points.
    static std::string detail(std::string_view text);
    // The branch listing of for-each-ref, with the remotes longest first.
    static std::expected<std::vector<GitBranchChoice>, GitBranchFailure> parseBranches(
        std::string_view listing, const std::vector<std::string>& remotes);

private:
    std::expected<std::string, GitBranchFailure> git(const std::string& path, std::vector<std::string> command,
                                                     std::stop_token stop, bool changingBranch = false) const;

    GitCommand git_;
    std::atomic<bool> switching_{false};
};

}  // namespace VelmarRuntime

#pragma once
// Cloning a git repository into a new folder, and listing a remote's
// branches without cloning it. A clone runs in a private staging folder
// beside its destination and is moved into place only once git has
// finished, so a failed or cancelled clone leaves nothing behind. git runs
// the shared way (GitCommand) with the remote transports only, never
// prompts, and always gets "--" before the address.
//
// One call at a time per service; a stop request ends the git run and the
// call with a cancellation.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarRuntime/GitCommand.h"

namespace VelmarRuntime {

enum class GitClonePhase { connecting, counting, compressing, receiving, resolving, checkingOut, finishing };

struct GitCloneProgress {
    GitClonePhase phase = GitClonePhase::connecting;
    std::optional<double> fraction;  // 0 … 1
    bool operator==(const GitCloneProgress&) const = default;
};

struct GitCloneFailure {
    enum class Kind { failed, invalidURL, invalidDestination, destinationExists, gitUnavailable, authentication, cancelled };
    Kind kind = Kind::failed;
    std::string detail;  // for `failed`: safe to show

    static GitCloneFailure of(Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }
    bool cancelled() const { return kind == Kind::cancelled; }
    bool operator==(const GitCloneFailure&) const = default;
};

struct GitRemoteBranches {
    std::vector<std::string> names;            // without duplicates, ascending
    std::optional<std::string> defaultBranch;  // only when among the names
    bool operator==(const GitRemoteBranches&) const = default;
};

class GitRemoteBranchListing {
public:
    virtual ~GitRemoteBranchListing() = default;
    virtual std::expected<GitRemoteBranches, GitCloneFailure> branches(const std::string& repository,
                                                                       std::stop_token stop = {}) = 0;
};

class GitCloning {
public:
    using Progress = std::function<void(const GitCloneProgress&)>;
    virtual ~GitCloning() = default;
    // The folder the clone now lies in: the destination's parent with its
    // symbolic links resolved, and the destination's name.
    virtual std::expected<std::filesystem::path, GitCloneFailure> clone(const std::string& repository,
                                                                        const std::filesystem::path& destination,
                                                                        const std::optional<std::string>& branch,
                                                                        Progress progress, std::stop_token stop = {}) = 0;
};

class GitCloneService final : public GitRemoteBranchListing, public GitCloning {
public:
    static constexpr std::size_t branchListingLimit = 1'048'576;
    static constexpr std::size_t detailLimit = 1600;

    explicit GitCloneService(std::filesystem::path gitExecutable = std::filesystem::path(GitCommand::program));

    // Local absolute paths, https, ssh and file URLs and scp-style
    // addresses that git cannot mistake for an option or a command.
    static bool validateRepository(std::string_view repository);
    // The folder name to propose for an address, or none.
    static std::optional<std::string> suggestedDirectoryName(std::string_view repository);

    std::expected<GitRemoteBranches, GitCloneFailure> branches(const std::string& repository,
                                                               std::stop_token stop = {}) override;
    std::expected<std::filesystem::path, GitCloneFailure> clone(const std::string& repository,
                                                                const std::filesystem::path& destination,
                                                                const std::optional<std::string>& branch,
                                                                Progress progress, std::stop_token stop = {}) override;

    // git's output turned into a detail fit to show: the address and the
    // user part of URLs hidden, control characters dropped, the "fatal:"
    // and "error:" lines when there are any, the last 1,600 characters.
    static std::string safeDetail(std::string_view output, std::string_view repository);
    // The failure git's output stands for when it exited unsuccessfully.
    static GitCloneFailure classify(std::string_view output, std::string_view repository);
    // One line of git's progress output, or none when it is not one.
    static std::optional<GitCloneProgress> parseProgress(std::string_view line);
    // The listing of `ls-remote --symref` as branches.
    static GitRemoteBranches parseRemoteBranches(std::string_view output);

private:
    bool validBranchName(const std::string& name) const;

    GitCommand git_;
    std::mutex mutex_;
};

}  // namespace VelmarRuntime

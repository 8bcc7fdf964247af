#pragma once
// A one-glance summary of a project's working tree, and the reader that
// asks git for it. The reader never fails: anything it cannot trust gives no
// summary.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

#include "VelmarRuntime/GitCommand.h"

namespace VelmarRuntime {

struct ProjectGitStatus {
    std::string branch;
    std::optional<std::string> upstream;
    std::int64_t ahead = 0;
    std::int64_t behind = 0;
    std::int64_t staged = 0;
    std::int64_t modified = 0;
    std::int64_t untracked = 0;
    std::int64_t conflicts = 0;

    ProjectGitStatus() = default;
    // The output of `git status --porcelain=v2 --branch`; never fails.
    static ProjectGitStatus fromPorcelain(std::string_view porcelain);

    bool clean() const { return staged + modified + untracked + conflicts == 0; }
    bool operator==(const ProjectGitStatus&) const = default;
};

class ProjectGitReader {
public:
    // How long a call waits for git before it gives no summary.
    static constexpr std::chrono::seconds deadline{5};
    // How long git may run on after that, in the background (a user's
    // filter cleaning a large file), before it is stopped all the same.
    static constexpr std::chrono::hours hardLimit{1};

    // `limit`: the hard limit (shorter in tests).
    explicit ProjectGitReader(std::chrono::duration<double> limit = hardLimit) : hardLimit_(limit) {}
    // Thread-safe; calls may overlap. Past the deadline, or at a stop
    // request, the call gives no summary and git runs on to its end; while
    // it does, a call for the same path gives none at once and starts no
    // other. Nor does the program's end stop git: it runs on to its end
    // after the program, within the hard limit.
    std::optional<ProjectGitStatus> status(const std::string& path, std::stop_token stop = {}) const;

private:
    GitCommand git_;
    std::chrono::duration<double> hardLimit_;
};

}  // namespace VelmarRuntime

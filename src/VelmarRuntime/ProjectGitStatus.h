#pragma once
// A one-glance summary of a project's working tree, and the reader that
// asks git for it. The reader never fails: anything it cannot trust gives no
// summary.
#include <cstdint>
#include <optional>
#include <string>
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
    ProjectGitReader() = default;
    // Thread-safe; calls may overlap. A stop request ends the git run.
    std::optional<ProjectGitStatus> status(const std::string& path, std::stop_token stop = {}) const;

private:
    GitCommand git_;
};

}  // namespace VelmarRuntime

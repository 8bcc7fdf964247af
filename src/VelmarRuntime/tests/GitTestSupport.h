#pragma once
// Real repositories for the git tests: git itself with a fixed identity and
// dates, in folders of the test's own temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VelmarRuntime/GitCommand.h"

namespace GitTesting {

namespace fs = std::filesystem;

inline VelmarRuntime::Environment setupEnvironment() {
    auto env = VelmarRuntime::gitEnvironment();
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "test@example.invalid";
    env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = "2024-05-06T12:00:00Z";
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    env["GIT_ALLOW_PROTOCOL"] = "file";
    return env;
}

// git's trimmed output; a failure fails the test.
inline std::string git(const fs::path& directory, std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"-c", "protocol.file.allow=always", "-C", directory.string()});
    VelmarRuntime::CommandRunner runner;
    std::string out;
    if (input.empty()) {
        auto r = runner.run("/usr/bin/git", args, setupEnvironment(), std::chrono::seconds(120), 1 << 20);
        EXPECT_TRUE(r) << r.error().message;
        return r.value_or("");
    }
    // Standard input through a file: the runner gives programs none.
    const auto file = directory / ".input";
    std::ofstream(file, std::ios::binary) << input;
    std::vector<std::string> shell{"-c", "exec /usr/bin/git \"$@\" < \"$0\"", file.string()};
    shell.insert(shell.end(), args.begin(), args.end());
    auto r = runner.run("/bin/sh", shell, setupEnvironment(), std::chrono::seconds(300), 1 << 20);
    fs::remove(file);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or("");
}

inline void write(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

inline void commit(const fs::path& repo, const std::string& file, const std::string& text, const std::string& message) {
    write(repo / file, text);
    git(repo, {"add", "--", file});
    git(repo, {"commit", "-q", "-m", message});
}

inline fs::path init(const fs::path& repo, std::vector<std::string> extra = {}) {
    fs::create_directories(repo);
    std::vector<std::string> args{"init", "-q", "-b", "main"};
    args.insert(args.end(), extra.begin(), extra.end());
    git(repo, args);
    return repo;
}

// A script that appends its name and arguments to `marker` and passes its
// input through.
inline fs::path markerProgram(const fs::path& at, const fs::path& marker) {
    write(at, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat\n", 0755);
    return at;
}

}  // namespace GitTesting

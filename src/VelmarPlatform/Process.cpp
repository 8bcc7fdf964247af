/*
 * Answers questions about the current user, other processes, program files and the environment by
 * asking the system afresh on each call.
 */
#include "VelmarPlatform/Process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace VelmarPlatform {

uid_t currentUser() { return ::getuid(); }

ProcessLiveness processLiveness(pid_t pid) {
    if (pid < 1) return ProcessLiveness::unknown;
    if (::kill(pid, 0) == 0) return ProcessLiveness::alive;
    // EPERM means that the process exists but may not be signalled, so only ESRCH is taken as
    // proof that it is gone.
    return errno == ESRCH ? ProcessLiveness::missing : ProcessLiveness::unknown;
}

bool isExecutableFile(const std::filesystem::path& path, ExecutableRule rule) {
    if (path.empty()) return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    bool kind = rule == ExecutableRule::regularFile ? S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode);
    // access() judges by the real user identifier, the same one currentUser() returns.
    return kind && ::access(path.c_str(), X_OK) == 0;
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        // The split is at the first "=", so "A=b=c" gives A the value "b=c". emplace() leaves an
        // earlier entry of the same name in place.
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

}  // namespace VelmarPlatform

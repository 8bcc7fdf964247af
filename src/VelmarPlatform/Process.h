#pragma once
// Questions about the user, other processes and program files, answered one
// way for every module.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace VelmarPlatform {

// The user that owns the system's files and folders: the real user identifier.
uid_t currentUser();

// What signal 0 says about a process.
enum class ProcessLiveness {
    alive,    // the signal could be sent
    missing,  // ESRCH: no such process
    unknown,  // EPERM (someone else's process) or any other answer
};

// Process identifiers below 1 (0 and the negative group forms) are never
// signalled; they are `unknown`.
ProcessLiveness processLiveness(pid_t pid);

enum class ExecutableRule {
    regularFile,  // a regular file (links followed) the user may execute
    notFolder,    // anything but a folder the user may execute
};

// True when `path` names a program the user can run under `rule`.
bool isExecutableFile(const std::filesystem::path& path, ExecutableRule rule = ExecutableRule::regularFile);

// This process's environment as name → value. Entries without "=" or with an
// empty name are left out; of two entries with one name the first counts, as
// getenv(3) reads them.
std::map<std::string, std::string> processEnvironment();

}  // namespace VelmarPlatform

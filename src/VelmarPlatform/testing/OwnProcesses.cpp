#include "VelmarPlatform/testing/OwnProcesses.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace VelmarTesting {

namespace {

namespace fs = std::filesystem;

// The checks read /proc after the descriptor is open, and the signal goes
// through it: should the process end in between and its pid be reused, the
// signal reaches no one rather than the newcomer.
int openProcess(pid_t pid) { return pid > 1 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1; }

bool signalAndClose(int descriptor, bool ours, int signal) {
    const bool sent = ours && ::syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0) == 0;
    ::close(descriptor);
    return sent;
}

bool runs(pid_t pid, const fs::path& program) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    const fs::path wanted = fs::weakly_canonical(program, error);
    if (error) return false;
    if (const auto exe = fs::read_symlink(proc + "/exe", error); !error && exe == wanted) return true;
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    std::istringstream arguments(all);
    for (std::string argument; std::getline(arguments, argument, '\0');)
        if (argument == program.string() || argument == wanted.string()) return true;
    return false;
}

}  // namespace

std::optional<unsigned long long> processStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The name in field 2 may hold spaces and parentheses: count from its end.
    const auto name = line.rfind(')');
    if (name == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(name + 1));
    std::string skipped;
    for (int field = 3; field < 22; ++field)
        if (!(fields >> skipped)) return std::nullopt;
    unsigned long long started = 0;
    if (!(fields >> started)) return std::nullopt;
    return started;
}

bool signalIfRunning(pid_t pid, const std::filesystem::path& program, int signal) {
    const int descriptor = openProcess(pid);
    if (descriptor < 0) return false;
    return signalAndClose(descriptor, runs(pid, program), signal);
}

bool signalIfStartedAt(pid_t pid, unsigned long long started, int signal) {
    const int descriptor = openProcess(pid);
    if (descriptor < 0) return false;
    return signalAndClose(descriptor, processStartTime(pid) == started, signal);
}

}  // namespace VelmarTesting

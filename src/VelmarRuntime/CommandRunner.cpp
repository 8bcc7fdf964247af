#include "VelmarRuntime/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarRuntime/ChildProcess.h"

namespace VelmarRuntime {
namespace {

constexpr std::string_view truncationMarker = "\n[Output truncated]";
constexpr auto pollInterval = std::chrono::milliseconds(20);
// A program can write tens of MB in one 20 ms pass; a bounded run looks at
// its file more often so that the file stays near the limit.
constexpr auto boundedPollInterval = std::chrono::milliseconds(2);

CommandFailure systemFailure(int code, std::string_view what, const std::filesystem::path& path) {
    return CommandFailure::system(code, fmt::format("{} {}: {}", what, path.string(), std::strerror(code)));
}

// Everything a run must undo on its way out, whatever the way.
struct RunResources {
    std::filesystem::path outputPath;
    int writeFD = -1;
    int readFD = -1;
    int processFD = -1;
    std::optional<pid_t> child;
    bool group = false;
    bool statusLost = false;
    int nullFD = -1;

    ~RunResources() {
        if (child) stopChild(*child, group);
        if (writeFD >= 0) ::close(writeFD);
        if (readFD >= 0) ::close(readFD);
        if (processFD >= 0) ::close(processFD);
        if (nullFD >= 0) ::close(nullFD);
        if (!outputPath.empty()) ::unlink(outputPath.c_str());
    }

    // True once the child has ended and been reaped; `status` then holds its
    // wait status.
    bool reaped(int& status) {
        if (!child) return true;
        for (;;) {
            pid_t r = ::waitpid(*child, &status, WNOHANG);
            if (r == *child) {
                child.reset();
                return true;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {  // reaped elsewhere: the status is lost
                child.reset();
                statusLost = true;
                return true;
            }
            return false;
        }
    }

    // SIGTERM, a short grace, then SIGKILL; the child is reaped either way so
    // that nothing is left running or as a zombie.
    static void stopChild(pid_t pid, bool group,
                          std::chrono::duration<double> grace = std::chrono::milliseconds(150)) {
        const pid_t target = group ? -pid : pid;
        ::kill(target, SIGTERM);
        int status = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace);
        while (std::chrono::steady_clock::now() < until) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) {
                if (group) ::kill(target, SIGKILL);  // helpers left behind
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(target, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
};

bool isWhitespaceOrNewline(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the code point of valid UTF-8 starting at `i`; returns its length.
std::size_t decodeAt(std::string_view s, std::size_t i, char32_t& c) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + n > s.size()) n = s.size() - i;
    c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return n;
}

}  // namespace

std::string decodeUTF8Replacing(std::string_view in) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c == 0xE0) length = 3, low = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) length = 3;
        else if (c == 0xED) length = 3, high = 0x9F;
        else if (c == 0xF0) length = 4, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else if (c == 0xF4) length = 4, high = 0x8F;
        if (length == 0) {
            out.append(replacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (std::size_t k = 1; k < length; ++k, ++j) {
            if (j >= in.size()) {
                complete = false;
                break;
            }
            auto d = static_cast<unsigned char>(in[j]);
            if (d < (k == 1 ? low : 0x80) || d > (k == 1 ? high : 0xBF)) {
                complete = false;
                break;
            }
        }
        if (complete) {
            out.append(in.substr(i, length));
            i += length;
        } else {
            out.append(replacement);
            i = j;  // the offending byte starts the next sequence
        }
    }
    return out;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        std::size_t n = decodeAt(text, begin, c);
        if (!isWhitespaceOrNewline(c)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t c = 0;
        decodeAt(text, start, c);
        if (!isWhitespaceOrNewline(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::expected<std::string, CommandFailure> CommandRunner::run(const std::filesystem::path& executable,
                                                              const std::vector<std::string>& arguments,
                                                              const Environment& environment,
                                                              std::chrono::duration<double> timeout,
                                                              std::int64_t outputLimit,
                                                              std::stop_token stop) const {
    auto outcome = execute(executable, arguments, environment, timeout, outputLimit, CommandOptions{}, stop);
    if (!outcome) return std::unexpected(outcome.error());
    return result(executable, *outcome);
}

std::expected<std::string, CommandFailure> CommandRunner::result(const std::filesystem::path& executable,
                                                                 const CommandOutcome& outcome) {
    const std::string name = executable.filename().string();
    if (outcome.timedOut) return std::unexpected(CommandFailure("Command timed out or was cancelled: " + name));
    // Stopped for its output: the cut text, as a finished program's would be.
    if (outcome.exitCode == 0 || outcome.outputExceeded) return trimWhitespaceAndNewlines(outcome.output);
    return std::unexpected(CommandFailure(fmt::format("{} exited {}: {}", name, outcome.exitCode, outcome.output)));
}

std::expected<CommandOutcome, CommandFailure> CommandRunner::execute(const std::filesystem::path& executable,
                                                                     const std::vector<std::string>& arguments,
                                                                     const Environment& environment,
                                                                     std::chrono::duration<double> timeout,
                                                                     std::int64_t outputLimit,
                                                                     const CommandOptions& options,
                                                                     std::stop_token stop) const {
    const std::string name = executable.filename().string();
    const std::size_t limit = outputLimit > 0 ? static_cast<std::size_t>(outputLimit) : 0;

    // The temporary folder is private to the user: /tmp is shared here.
    auto folder = VelmarPlatform::privateTemporaryDirectory();
    if (!folder) return std::unexpected(CommandFailure("Cannot create command output file"));

    RunResources resources;
    const auto outputPath =
        *folder / (options.outputPrefix + VelmarCore::UUID::random().uuidString() + options.outputSuffix);
    resources.writeFD = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (resources.writeFD < 0) return std::unexpected(CommandFailure("Cannot create command output file"));
    resources.outputPath = outputPath;
    if (::fchmod(resources.writeFD, 0600) != 0) {
        return std::unexpected(systemFailure(errno, "Cannot set the mode of", outputPath));
    }

    if (stop.stop_requested()) return std::unexpected(CommandFailure::cancellation());

    const std::filesystem::path workingFolder = options.directory ? *options.directory : *folder;
    int errorFD = resources.writeFD;
    if (options.discardStandardError) {
        resources.nullFD = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (resources.nullFD < 0) return std::unexpected(systemFailure(errno, "Cannot open", "/dev/null"));
        errorFD = resources.nullFD;
    }
    auto spawned = startChildProcess(executable.string(), arguments, environment, workingFolder.string(), -1,
                                     resources.writeFD, errorFD, options.ownProcessGroup);
    if (!spawned) return std::unexpected(systemFailure(spawned.error(), "Cannot start", executable));
    const pid_t pid = *spawned;
    resources.child = pid;
    resources.group = options.ownProcessGroup;
    const bool bounded = options.stopAtOutputLimit && !options.keepTail;
    bool cut = false;

    // The process descriptor wakes the wait the moment the child ends; the
    // poll interval only bounds how late a deadline or stop request is seen.
    resources.processFD = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const double deadline = VelmarPlatform::continuousSeconds() + timeout.count();
    int status = 0;
    bool exceeded = false;
    while (!resources.reaped(status)) {
        if (bounded) {
            struct stat st {};
            if (::fstat(resources.writeFD, &st) == 0 && static_cast<std::size_t>(st.st_size) > limit) {
                RunResources::stopChild(pid, resources.group, std::chrono::duration<double>(0));
                resources.child.reset();
                cut = true;
                break;
            }
        }
        const double left = deadline - VelmarPlatform::continuousSeconds();
        if (left <= 0 || stop.stop_requested()) {
            if (stop.stop_requested() && options.gentleStop) {
                ::kill(resources.group ? -pid : pid, SIGTERM);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            } else {
                RunResources::stopChild(pid, resources.group,
                                        stop.stop_requested() ? std::chrono::duration<double>(0)
                                                              : options.terminationGrace);
            }
            resources.child.reset();
            return CommandOutcome{.exitCode = -1, .output = {}, .timedOut = true};
        }
        const auto pass = bounded ? boundedPollInterval : pollInterval;
        const int wait = static_cast<int>(std::min<double>(left * 1000 + 1, pass.count()));
        bool waitedFull = true;
        if (resources.processFD >= 0) {
            pollfd exited{.fd = resources.processFD, .events = POLLIN, .revents = 0};
            waitedFull = ::poll(&exited, 1, wait) == 0;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
        // Still running after a whole interval and past the limit: the rest
        // of its output would only fill the disk.
        struct stat written {};
        if (!bounded && waitedFull && !options.keepTail && ::fstat(resources.writeFD, &written) == 0 &&
            static_cast<std::uint64_t>(written.st_size) > static_cast<std::uint64_t>(limit) + 1) {
            RunResources::stopChild(pid, resources.group, std::chrono::duration<double>(0));
            resources.child.reset();
            exceeded = true;
            break;
        }
    }

    if (resources.statusLost && !exceeded) {
        return std::unexpected(CommandFailure::system(ECHILD, "Cannot read the exit status of " + name));
    }
    int closing = ::close(resources.writeFD);
    resources.writeFD = -1;
    if (closing != 0) return std::unexpected(systemFailure(errno, "Cannot close", outputPath));
    resources.readFD = ::open(outputPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (resources.readFD < 0) return std::unexpected(systemFailure(errno, "Cannot open", outputPath));
    if (options.keepTail) {
        struct stat st {};
        if (::fstat(resources.readFD, &st) == 0 && static_cast<std::size_t>(st.st_size) > limit)
            ::lseek(resources.readFD, st.st_size - static_cast<off_t>(limit), SEEK_SET);
    }
    std::string bytes(limit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(resources.readFD, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(systemFailure(errno, "Cannot read", outputPath));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);

    std::string text = decodeUTF8Replacing(std::string_view(bytes).substr(0, std::min(got, limit)));
    if (got > limit) text.append(truncationMarker);
    if (cut) return CommandOutcome{.exitCode = 0, .output = std::move(text), .timedOut = false};

    if (exceeded) return CommandOutcome{.exitCode = -1, .output = std::move(text), .timedOut = false, .outputExceeded = true};
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : status;
    return CommandOutcome{.exitCode = code, .output = std::move(text), .timedOut = false};
}

}  // namespace VelmarRuntime

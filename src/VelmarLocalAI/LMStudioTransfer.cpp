/*
 * Fetches one model by running LM Studio's command-line tool as a child process, and turns its
 * output into progress calls and a final result. download() ties a stop token to a transfer and
 * calls run(), which builds the arguments, starts the tool with its output going to a private
 * file, and polls until the tool exits. Each poll reads what is new in that file, reports a
 * percentage and acts on cancellation. cancel() only sets an atomic flag that run() looks at, so
 * another thread may call it. Nothing clears the flag, so a cancelled transfer cannot be run
 * again.
 */
#include "VelmarLocalAI/LMStudioTransfer.h"
#include "VelmarCore/TextRules.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <thread>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Process.h"
#include "VelmarRuntime/ChildProcess.h"

namespace VelmarLocalAI {

namespace {

// Takes the reason from errno, so a caller holding an error code of its own, as run() does after a
// failed start, has to put it there first.
EngineError systemError(std::string what) {
    return {EngineError::Kind::file, ModelDownloadFailure::failed, what + ": " + std::strerror(errno)};
}

// A tool left running is reaped whenever it ends, so it never stays a zombie.
void reapLater(pid_t pid) {
    // waitpid blocks until the tool ends, which may be long after run() has returned, hence the
    // detached thread. The pid is captured by value because the caller's variable may be gone by
    // then.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}


}  // namespace

std::optional<double> LMStudioTransfer::percentage(std::string_view text) {
    std::optional<double> last;
    for (std::size_t at = text.find("] "); at != std::string_view::npos; at = text.find("] ", at + 1)) {
        // In "[##] 45.5% done", i runs from the 4 to the percent sign and the result is 0.455.
        std::size_t i = at + 2, digits = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
        if (digits == 0) continue;
        if (i + 1 < text.size() && text[i] == '.' && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            ++i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        }
        // A number cut off by the end of the text, such as "] 4" from "] 45%", has no percent sign
        // yet and is not taken for a value.
        if (i >= text.size() || text[i] != '%') continue;
        double value = 0;
        const auto [end, error] = std::from_chars(text.data() + at + 2, text.data() + i, value);
        if (error != std::errc() || end != text.data() + i) continue;
        // A full 100% becomes 0.99, since run() takes success from the tool's exit status and not
        // from its output.
        last = std::min(value / 100.0, 0.99);
    }
    return last;
}

std::expected<std::vector<std::string>, EngineError> LMStudioTransfer::arguments(const CatalogModel& model,
                                                                                 std::string_view webBase) {
    if (!model.repository) return std::unexpected(EngineError::of(ModelDownloadFailure::unsupported));
    const bool gguf = model.format.starts_with("GGUF");
    std::string address;
    // A GGUF model's id must be the repository, a slash and the file's path: repository "org/repo"
    // with id "org/repo/m.gguf" gives an address ending in "org/repo/blob/main/m.gguf". Other
    // formats are addressed by the repository alone.
    if (gguf) {
        const std::string prefix = *model.repository + "/";
        if (!model.id.starts_with(prefix)) return std::unexpected(EngineError::of(ModelDownloadFailure::unsupported));
        address = std::string(webBase) + *model.repository + "/blob/main/" + model.id.substr(prefix.size());
    } else {
        address = std::string(webBase) + *model.repository;
    }
    return std::vector<std::string>{"get", address, gguf ? "--gguf" : "--mlx", "--yes"};
}

std::expected<void, EngineError> LMStudioTransfer::run(const CatalogModel& model, const std::filesystem::path& executable,
                                                       const ModelDownloadProgressHandler& progress) {
    // A cancellation that came before the start ends here, with no file made and no tool started.
    if (cancelled_) return std::unexpected(EngineError{EngineError::Kind::cancelled, ModelDownloadFailure::cancellation, {}});
    auto argv = arguments(model, settings_.webBase);
    if (!argv) return std::unexpected(argv.error());

    auto folder = VelmarPlatform::privateTemporaryDirectory();
    if (!folder) return std::unexpected(EngineError::of(ModelDownloadFailure::failed));
    const auto outputPath = *folder / ("velmarix-lms-download-" + VelmarCore::UUID::random().uuidString());
    // Owns the descriptors and the output file, so every return below closes and unlinks them. -1
    // marks a descriptor that is not held, an empty path a file not yet made.
    struct Resources {
        std::filesystem::path path;
        int write = -1, read = -1, input = -1, toolInput = -1;
        ~Resources() {
            for (int fd : {write, read, input, toolInput})
                if (fd >= 0) ::close(fd);
            if (!path.empty()) ::unlink(path.c_str());
        }
    } r;
    r.write = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (r.write < 0) return std::unexpected(EngineError::of(ModelDownloadFailure::failed));
    // Set only once the exclusive open has succeeded; otherwise the destructor could unlink a file
    // that something else had made.
    r.path = outputPath;
    // A second open gives the reader its own offset, apart from the one that writing advances.
    r.read = ::open(outputPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (r.read < 0) return std::unexpected(EngineError::of(ModelDownloadFailure::failed));
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) return std::unexpected(EngineError::of(ModelDownloadFailure::failed));
    r.toolInput = pipeFDs[0];
    r.input = pipeFDs[1];

    VelmarRuntime::Environment environment = settings_.environment ? *settings_.environment : VelmarPlatform::processEnvironment();
    environment["NO_COLOR"] = "1";
    auto started = VelmarRuntime::startChildProcess(executable.string(), *argv, environment, std::nullopt, r.toolInput,
                                                    r.write, r.write, true);
    if (!started) {
        errno = started.error();
        return std::unexpected(systemError("cannot start " + executable.string()));
    }
    const pid_t pid = *started;
    ::close(r.toolInput);
    // Marked as not held, so the destructor does not close the same number again after it may have
    // been given to another file.
    r.toolInput = -1;

    std::string tail;
    std::optional<std::chrono::steady_clock::time_point> interrupted;
    bool answered = false;
    int status = 0;
    // For returns while the tool may still be running. Once waitpid has handed back the pid there
    // is nothing left to reap, so the returns after the loop do not use it.
    auto leave = [&](EngineError error) {
        reapLater(pid);
        return std::unexpected(std::move(error));
    };
    for (;;) {
        // Does not block: 0 means the tool is still running, and the loop goes on to its output.
        // An interrupted call is treated the same way.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) return std::unexpected(systemError("cannot watch " + executable.string()));
        std::string piece;
        char buffer[65536];
        // A read of 0 bytes means only that nothing more has been written so far. The offset stays
        // in place, so the next poll goes on from there.
        for (;;) {
            const ssize_t n = ::read(r.read, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return leave(systemError("cannot read the output of " + executable.string()));
            if (n == 0) break;
            piece.append(buffer, static_cast<std::size_t>(n));
            // Only the newest output counts: keep what the tail can hold.
            if (piece.size() > 4 * tailLimit) piece.erase(0, piece.size() - 4 * tailLimit);
        }
        if (!piece.empty()) {
            tail = VelmarCore::lastCharacters(VelmarRuntime::decodeUTF8Replacing(piece), tailLimit);
            if (auto fraction = percentage(tail); fraction && progress) progress(ModelDownloadProgress(fraction, false));
        }
        if (cancelled_) {
            // SIGINT is sent once, and its moment starts the count for interruptLimit. Polling
            // goes on, so the tool's question can still be seen and answered.
            if (!interrupted) {
                interrupted = std::chrono::steady_clock::now();
                ::kill(pid, SIGINT);
            }
            if (!answered && tail.find(backgroundQuestion) != std::string::npos) {
                if (::write(r.input, "n\n", 2) != 2) return leave(systemError("cannot answer " + executable.string()));
                answered = true;
            }
            if (std::chrono::steady_clock::now() - *interrupted > settings_.interruptLimit)
                return leave(EngineError::of(ModelDownloadFailure::cancellation));
        }
        std::this_thread::sleep_for(settings_.pollInterval);
    }
    // Tested before the exit status: a cancellation counts even if the tool then ended with 0.
    if (cancelled_) return std::unexpected(EngineError{EngineError::Kind::cancelled, ModelDownloadFailure::cancellation, {}});
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return std::unexpected(EngineError::of(ModelDownloadFailure::failed));
}

std::expected<void, EngineError> LMStudioModelDownloader::download(const CatalogModel& model, const std::filesystem::path& executable,
                                                                   const ModelDownloadProgressHandler& progress,
                                                                   std::stop_token stop, LMStudioTransfer::Settings settings) {
    LMStudioTransfer transfer(std::move(settings));
    // Declared after transfer and so destroyed before it, which keeps the callback from reaching a
    // transfer that is gone. A token already stopped calls cancel() right here, and run() then
    // returns at its first test.
    std::stop_callback onCancel(stop, [&] { transfer.cancel(); });
    return transfer.run(model, executable, progress);
}

}  // namespace VelmarLocalAI

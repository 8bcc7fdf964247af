/*
 * Talks JSON-RPC over a WebSocket to a child process that relays to the app-server. Requests go
 * into the child's standard input through a pipe; its output goes to a private temporary file that
 * is polled through a second descriptor. start launches the child and sends the upgrade request,
 * the first request call waits for the upgrade answer, and close ends the child and deletes the
 * file. The receive buffer, the partly joined message and the single deadline are shared by all
 * calls without a lock, so requests must be made one after another.
 */
#include "VelmarRuntime/CodexBackgroundProxy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarRuntime/ChildProcess.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
using VelmarCore::JSON;

std::expected<std::unique_ptr<CodexBackgroundProxy>, CodexBackgroundProxy::Failure> CodexBackgroundProxy::start(
    const fs::path& executable, const Environment& environment, const std::optional<std::string>& socketURL,
    std::chrono::duration<double> lifetime) {
    std::unique_ptr<CodexBackgroundProxy> proxy(new CodexBackgroundProxy());
    // One deadline for the whole life of the proxy: time spent on one request is missing from the
    // next.
    proxy->deadline_ = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(lifetime);
    auto folder = VelmarPlatform::privateTemporaryDirectory();
    if (!folder) return std::unexpected(Failure::unavailable);
    proxy->outputPath_ = *folder / ("velmarix-codex-delivery-" + VelmarCore::UUID::random().uuidString());
    // O_EXCL makes the open fail if the name already exists, so the output never lands in a file
    // made by someone else.
    proxy->output_ = VelmarCore::FileDescriptor(
        ::open(proxy->outputPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!proxy->output_) {
        // The file was not created here, so the path is cleared to keep close from deleting it.
        proxy->outputPath_.clear();
        return std::unexpected(Failure::unavailable);
    }
    // A second open gives the reader its own offset. A duplicated descriptor would share the
    // child's write position and find nothing to read.
    proxy->reader_ = VelmarCore::FileDescriptor(::open(proxy->outputPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!proxy->reader_) return std::unexpected(Failure::unavailable);

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::unexpected(Failure::unavailable);
    VelmarCore::FileDescriptor childInput(pipe[0]);
    proxy->input_ = VelmarCore::FileDescriptor(pipe[1]);

    std::vector<std::string> arguments{"app-server", "proxy"};
    if (socketURL) {
        std::string path = *socketURL;
        if (path.starts_with("unix://")) path = path.substr(7);
        else if (path.starts_with("unix:")) path = path.substr(5);
        arguments.insert(arguments.end(), {"--sock", path});
    }
    // The proxy only carries bytes: no control credential reaches it.
    Environment childEnvironment = environment;
    childEnvironment.erase("VELMARIX_CONTROL_TOKEN");
    childEnvironment.erase("VELMARIX_CONTROL_ROOT");
    VelmarCore::FileDescriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // A failed open of /dev/null is turned into the same error type as a failed start, so one
    // branch below handles both.
    auto started = null ? startChildProcess(executable.string(), arguments, childEnvironment, folder->string(),
                                            childInput.get(), proxy->output_.get(), null.get())
                        : std::expected<pid_t, int>(std::unexpected(errno));
    if (!started) {
        proxy->close();
        return std::unexpected(Failure::unavailable);
    }
    const pid_t pid = *started;
    proxy->process_ = pid;
    if (!proxy->writeBytes(proxy->webSocket_.upgradeRequest())) {
        proxy->close();
        return std::unexpected(Failure::unavailable);
    }
    return proxy;
}

CodexBackgroundProxy::~CodexBackgroundProxy() { close(); }

// A pipe may take only part of the bytes, so the loop goes on with the rest; an interrupted write
// is simply repeated.
bool CodexBackgroundProxy::writeBytes(std::string_view bytes) {
    if (!input_) return false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// waitpid gives 0 while the child runs. Any other result sets reaped_, after which the process ID
// is neither waited for nor signalled again, since the system may give it to another process.
bool CodexBackgroundProxy::childRunning() {
    if (process_ <= 0 || reaped_) return false;
    int status = 0;
    const pid_t got = ::waitpid(process_, &status, WNOHANG);
    if (got == 0) return true;
    reaped_ = true;
    return false;
}

std::expected<void, CodexBackgroundProxy::Failure> CodexBackgroundProxy::readAvailable() {
    char chunk[65536];
    lastRead_ = 0;
    const ssize_t n = ::read(reader_.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) return {};
    if (n < 0) return std::unexpected(Failure::unavailable);
    // End of file only means that the child has written nothing new yet. lastRead_ stays 0, which
    // callers combine with childRunning to tell a pause from the end.
    if (n == 0) return {};
    lastRead_ = static_cast<std::size_t>(n);
    bytes_ += static_cast<std::size_t>(n);
    // bytes_ counts everything read since the start, so the limit applies to the whole session and
    // not to one answer.
    if (bytes_ > maximumRead) return std::unexpected(Failure::malformed);
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return {};
}

std::expected<void, CodexBackgroundProxy::Failure> CodexBackgroundProxy::write(const JSON& object) {
    const std::string serialised = VelmarCore::encodeJSON(object);
    if (serialised.size() > CodexBackgroundWebSocket::maximumClientPayload) return std::unexpected(Failure::malformed);
    auto frame = CodexBackgroundWebSocket::encode(1, serialised);
    if (!frame) return std::unexpected(Failure::malformed);
    if (!writeBytes(*frame)) return std::unexpected(Failure::unavailable);
    return {};
}

// Sends one call and polls until the answer with its ID arrives. cancelledBeforeWrite is returned
// only while nothing of this call has been written; a stop after that gives unavailable, because
// the server may already have acted on it.
std::expected<JSON, CodexBackgroundProxy::Failure> CodexBackgroundProxy::request(const std::string& method, const JSON& params,
                                                                                std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(Failure::cancelledBeforeWrite);
    auto expired = [&] { return std::chrono::steady_clock::now() > deadline_ || stop.stop_requested(); };
    while (!upgraded_) {
        if (expired()) return std::unexpected(Failure::unavailable);
        if (auto read = readAvailable(); !read) return std::unexpected(read.error());
        auto accepted = webSocket_.consumeUpgrade(buffer_);
        if (!accepted) return std::unexpected(Failure::malformed);
        if (*accepted) {
            upgraded_ = true;
            break;
        }
        if (!childRunning() && lastRead_ == 0) return std::unexpected(Failure::unavailable);
        std::this_thread::sleep_for(pollInterval);
    }
    // The last point at which a stop can still promise that the request was not sent.
    if (stop.stop_requested()) return std::unexpected(Failure::cancelledBeforeWrite);

    const std::int64_t id = ++nextID_;
    if (auto written = write({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}); !written)
        return std::unexpected(written.error());

    for (;;) {
        if (expired()) return std::unexpected(Failure::unavailable);
        if (auto read = readAvailable(); !read) return std::unexpected(read.error());
        for (;;) {
            auto decoded = CodexBackgroundWebSocket::decode(buffer_, maximumPayload);
            if (!decoded) return std::unexpected(Failure::malformed);
            // Only part of a frame is in the buffer; more must be read first.
            if (!*decoded) break;
            auto& frame = **decoded;
            // Control frames may arrive between the fragments of a message, so they are handled
            // before message_ is touched. A ping (9) is answered by a pong (10) with the same
            // payload.
            if (frame.opcode == 9) {
                auto pong = CodexBackgroundWebSocket::encode(10, frame.payload);
                if (!pong || !writeBytes(*pong)) return std::unexpected(Failure::unavailable);
                continue;
            }
            if (frame.opcode == 10) continue;
            if (frame.opcode == 8) return std::unexpected(Failure::unavailable);
            if (frame.opcode == 1) {
                if (fragmented_) return std::unexpected(Failure::malformed);
                message_ = frame.payload;
            } else {
                if (!fragmented_) return std::unexpected(Failure::malformed);
                message_ += frame.payload;
            }
            // A message split in two arrives as text with fin unset, then a continuation with fin
            // set; it is parsed only after the second.
            fragmented_ = !frame.fin;
            // decode is given the limit for a single frame; this check applies it to the joined
            // fragments.
            if (message_.size() > static_cast<std::size_t>(maximumPayload)) return std::unexpected(Failure::malformed);
            if (!frame.fin) continue;
            auto json = VelmarCore::parseJSON(message_);
            message_.clear();
            if (!json || !json->is_object()) return std::unexpected(Failure::malformed);
            auto answer = json->find("id");
            // Notifications and answers to other calls are dropped, and the wait goes on.
            if (answer == json->end() || !answer->is_number() || *answer != JSON(id)) continue;
            if (json->contains("error")) return std::unexpected(Failure::rejected);
            auto result = json->find("result");
            if (result == json->end() || !result->is_object()) return std::unexpected(Failure::malformed);
            return *result;
        }
        // An ended child may have written its last bytes after our read:
        // it counts as gone once a read finds nothing more.
        if (!childRunning() && lastRead_ == 0) return std::unexpected(Failure::unavailable);
        std::this_thread::sleep_for(pollInterval);
    }
}

// May be called repeatedly: enqueue calls it, and the destructor does so again.
void CodexBackgroundProxy::close() {
    if (closed_) return;
    closed_ = true;
    input_.reset();
    // childRunning also collects a child that has already ended, so it does not remain as a
    // zombie.
    if (process_ > 0 && childRunning()) {
        ::kill(process_, SIGTERM);
        ::kill(process_, SIGKILL);
        ::waitpid(process_, nullptr, 0);
        reaped_ = true;
    }
    reader_.reset();
    output_.reset();
    if (!outputPath_.empty()) {
        // The overload with an error code does not throw on a failed removal, which matters
        // because the destructor runs this code.
        std::error_code ignored;
        fs::remove(outputPath_, ignored);
    }
}

}  // namespace VelmarRuntime

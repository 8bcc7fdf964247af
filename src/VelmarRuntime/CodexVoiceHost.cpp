/*
 * Runs the voice program packaged beside an executable as a child and talks to it over two pipes,
 * in frames of a four-byte big-endian length followed by JSON. offer comes first: it finds the
 * package, starts the child and returns its session description; the other requests fail without
 * that child. Every request passes through exchange, which lets one run at a time because they
 * share unsent_ and buffer_. The pipes do not block and waits are timers on the io context, so
 * other work continues meanwhile. close makes a running exchange give up and then ends the child.
 */
#include "VelmarRuntime/CodexVoiceHost.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <array>
#include <cerrno>

#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Process.h"
#include "VelmarRuntime/ChildProcess.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using VelmarCore::AssistantStorageError;
using VelmarCore::JSON;

namespace {

constexpr const char* manifestPath = "codex-resources/voice/manifest.json";
constexpr const char* programPath = "codex-resources/voice/bin/codex-voice-host";

// Owned by the user or root and writable by no one else; never a link.
bool trusted(const fs::path& path, bool folder) {
    // lstat reports on a link itself, where stat would follow it and hide it from the next test.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) return false;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
    if (info.st_uid != VelmarPlatform::currentUser() && info.st_uid != 0) return false;
    // Mode 0755 passes; 0775 fails on the group's write bit.
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// On failure error tells why: a system error for reading, a decoding error for bad JSON,
// unavailable for a missing or unusable commit. After a success its value has no meaning.
std::optional<std::string> buildCommit(const fs::path& root, VelmarCore::AssistantFileError& error) {
    auto bytes = VelmarPlatform::readFile(root / manifestPath, 1048576);
    if (!bytes) {
        error = VelmarCore::AssistantFileError::system(bytes.error().code, bytes.error().message);
        return std::nullopt;
    }
    auto json = VelmarCore::parseJSON(*bytes);
    if (!json) {
        error = VelmarCore::AssistantFileError::decoding(json.error().message);
        return std::nullopt;
    }
    error = AssistantStorageError::unavailable;
    auto found = json->is_object() ? json->find("buildCommit") : json->end();
    if (!json->is_object() || found == json->end() || !found->is_string()) return std::nullopt;
    const std::string commit = found->get<std::string>();
    std::size_t characters = 0;
    // Counts characters, not bytes: the continuation bytes of UTF-8 have 10 as their top bits and
    // are skipped, so a two-byte letter counts once.
    for (unsigned char c : commit) characters += (c & 0xC0) != 0x80;
    if (commit.empty() || characters > CodexVoiceHost::maximumBuildCommit) return std::nullopt;
    return commit;
}

}  // namespace

// Links are resolved first, so the search begins where the executable really lies. From
// "/opt/x/bin/codex" it tries "/opt/x/bin", then "/opt/x" and so on upward, for at most
// searchedFolders levels.
std::optional<fs::path> CodexVoiceHost::package(const std::string& executable) {
    std::error_code error;
    const fs::path resolved = fs::canonical(executable, error);
    if (error) return std::nullopt;
    fs::path folder = resolved.parent_path();
    for (int level = 0; level < searchedFolders; ++level) {
        // A folder someone else could change ends the search: what lies in
        // it or above it may have been put there by them.
        if (!trusted(folder, true)) return std::nullopt;
        const fs::path program = folder / programPath;
        struct stat info {};
        if (::lstat((folder / manifestPath).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            VelmarPlatform::isExecutableFile(program)) {
            // The resolved path equals the built one only if no part of it is a link, so the
            // folders tested next are the ones the program is started from.
            const fs::path canonical = fs::canonical(program, error);
            if (!error && canonical == program && trusted(folder / "codex-resources", true) &&
                trusted(folder / "codex-resources/voice", true) && trusted(folder / "codex-resources/voice/bin", true) &&
                trusted(program, false))
                return folder;
        }
        // The root folder is its own parent, which ends the climb.
        if (!folder.has_parent_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

// Begins empty, so a variable not named here does not reach the host.
Environment CodexVoiceHost::hostEnvironment(const Environment& environment) {
    Environment kept;
    for (const char* name : {"HOME", "TMPDIR", "LANG", "LC_ALL", "LC_CTYPE", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                             "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"})
        if (auto found = environment.find(name); found != environment.end()) kept.insert(*found);
    // The GStreamer settings are written whatever the caller's environment holds, so its own
    // plug-in paths and registry are not passed on.
    for (const char* name : {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0"})
        kept[name] = "";
    kept["GST_REGISTRY"] = "/dev/null";
    kept["GST_REGISTRY_UPDATE"] = "no";
    kept["GST_REGISTRY_FORK"] = "no";
    return kept;
}

// Turns the 16-bit peak into a meter value from 0 to 1, five times enlarged: 4096 gives 4096 * 5 /
// 32768 = 0.625, and peaks from 6554 up give 1. A missing or non-integer peak gives 0.
double CodexVoiceHost::levelOf(const JSON& reply) {
    auto state = reply.find("state");
    if (state == reply.end() || !state->is_object()) return 0;
    auto peak = state->find("microphonePeak");
    if (peak == state->end() || !peak->is_number_integer()) return 0;
    const double level = static_cast<double>(peak->get<std::int64_t>()) * 5.0 / 32768.0;
    return std::clamp(level, 0.0, 1.0);
}

CodexVoiceHost::CodexVoiceHost(asio::io_context& io, Environment environment)
    : io_(io), environment_(std::move(environment)) {}

// running is asked before the kill because a reaped child's number may already belong to another
// process. The blocking waitpid then collects the killed child, so no zombie remains.
CodexVoiceHost::~CodexVoiceHost() {
    // Closed by its owner; a program still running here is ended, not left.
    if (process_ && running()) {
        ::kill(*process_, SIGKILL);
        ::waitpid(*process_, nullptr, 0);
    }
}

// Also reaps: once waitpid has collected the child, or reports that there is none to collect,
// reaped_ stays set and the number is not used again. Zero means still running, and an interrupted
// call is taken as running until the next look.
bool CodexVoiceHost::running() {
    if (!process_ || reaped_) return false;
    const pid_t got = ::waitpid(*process_, nullptr, WNOHANG);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) return true;
    reaped_ = true;
    return false;
}

CodexVoiceHost::Task<void> CodexVoiceHost::pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(io_, duration);
    // as_tuple delivers a timer error as a value, so a cancelled wait merely ends the pause early
    // instead of throwing.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Success means that the frame is queued, not that it has left: flush sends what the pipe takes
// now, and exchange sends the rest.
CodexVoiceHost::Result<> CodexVoiceHost::write(const JSON& message) {
    if (!input_) return std::unexpected(AssistantStorageError::unavailable);
    std::string payload;
    try {
        // dump throws on a string that is not valid UTF-8.
        payload = message.dump();
    } catch (const std::exception&) {
        return std::unexpected(AssistantStorageError::invalidFile);
    }
    if (payload.size() > maximumFrame) return std::unexpected(AssistantStorageError::invalidFile);
    const auto n = static_cast<std::uint32_t>(payload.size());
    // The length goes out high byte first: 300 becomes 00 00 01 2C.
    std::string frame = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    frame += payload;
    // One frame waits at most: a host that has not taken the last one gets
    // no other.
    if (!unsent_.empty()) return std::unexpected(AssistantStorageError::unavailable);
    unsent_ = std::move(frame);
    return flush();
}

// Sends as much as the pipe takes. If 60 of 100 bytes are accepted, the other 40 stay in unsent_
// for the next call, and a full pipe is no failure.
CodexVoiceHost::Result<> CodexVoiceHost::flush() {
    std::size_t done = 0;
    Result<> outcome;
    while (input_ && done < unsent_.size()) {
        const ssize_t written = ::write(input_.get(), unsent_.data() + done, unsent_.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        outcome = std::unexpected(Error::system(written < 0 ? errno : EIO, "Cannot write to the voice host"));
        // After a real error the whole remainder is dropped, since the erase below removes
        // everything up to done.
        done = unsent_.size();
    }
    unsent_.erase(0, done);
    return outcome;
}

// Sends one message and waits for the next frame, which must have the expected type. The arguments
// are taken by value because they have to live across the suspensions. The time limit starts
// before the turn is awaited, so a request queued for 4 of its 5 s has 1 s left.
CodexVoiceHost::Task<CodexVoiceHost::Result<JSON>> CodexVoiceHost::exchange(JSON message, std::string expected, int seconds) {
    const auto start = std::chrono::steady_clock::now();
    const auto expired = [&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds); };
    while (busy_) {
        if (closing_ || expired()) co_return std::unexpected(AssistantStorageError::unavailable);
        co_await pause(std::chrono::milliseconds(10));
    }
    if (closing_) co_return std::unexpected(AssistantStorageError::unavailable);
    // Nothing suspends between the last look at busy_ and this line, so two coroutines on the same
    // thread cannot both take the turn.
    busy_ = true;
    // Gives the turn back at every co_return, the failing ones included; otherwise later requests
    // would wait until they expire.
    struct Release {
        bool& busy;
        ~Release() { busy = false; }
    } release{busy_};
    if (auto sent = write(message); !sent) co_return std::unexpected(sent.error());
    for (;;) {
        if (closing_ || !process_ || !running() || expired() || !output_)
            co_return std::unexpected(AssistantStorageError::unavailable);
        // The first write may have sent only part of the frame, so each round pushes the rest
        // before it reads.
        if (auto sent = flush(); !sent) co_return std::unexpected(sent.error());
        std::string chunk(32768, '\0');
        const ssize_t n = ::read(output_.get(), chunk.data(), chunk.size());
        // Zero is the end of the host's output. A negative result, which includes "nothing to read
        // yet", falls through to the pause.
        if (n == 0) co_return std::unexpected(AssistantStorageError::unavailable);
        if (n > 0) buffer_.append(chunk.data(), static_cast<std::size_t>(n));
        if (buffer_.size() > maximumBuffer) co_return std::unexpected(AssistantStorageError::invalidFile);
        if (buffer_.size() >= 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
            // The bytes 00 00 01 2C give 300. The limit is tested before the payload is awaited,
            // so a bad length fails at once.
            const std::size_t length = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
            if (length > maximumFrame) co_return std::unexpected(AssistantStorageError::invalidFile);
            if (buffer_.size() >= 4 + length) {
                const std::string payload = buffer_.substr(4, length);
                // Removes exactly one frame; bytes behind it stay in buffer_ for the next
                // exchange.
                buffer_.erase(0, 4 + length);
                auto reply = VelmarCore::parseJSON(payload);
                if (!reply) co_return std::unexpected(Error::decoding(reply.error().message));
                auto type = reply->is_object() ? reply->find("type") : reply->end();
                if (!reply->is_object() || type == reply->end() || !type->is_string() || *type != expected)
                    co_return std::unexpected(AssistantStorageError::unavailable);
                co_return *reply;
            }
        }
        co_await pause(std::chrono::milliseconds(10));
    }
}

CodexVoiceHost::Result<> CodexVoiceHost::launch(const fs::path& root) {
    std::array<int, 2> in{}, out{};
    // Close-on-exec keeps the parent's pipe ends out of the started program. Each descriptor gets
    // an owner at once, so an early return closes it.
    if (::pipe2(in.data(), O_CLOEXEC) != 0) return std::unexpected(Error::system(errno, "Cannot create a pipe"));
    VelmarCore::FileDescriptor inRead(in[0]), inWrite(in[1]);
    if (::pipe2(out.data(), O_CLOEXEC) != 0) return std::unexpected(Error::system(errno, "Cannot create a pipe"));
    VelmarCore::FileDescriptor outRead(out[0]), outWrite(out[1]);
    VelmarCore::FileDescriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null) return std::unexpected(Error::system(errno, "Cannot open /dev/null"));
    // The child gets the read end of one pipe and the write end of the other. The parent's copies
    // of these two close when this method returns; with its own write end still open, exchange
    // would never see the end of the host's output.
    auto pid = startChildProcess((root / programPath).string(), {}, hostEnvironment(environment_), root.string(),
                                 inRead.get(), outWrite.get(), null.get());
    if (!pid) return std::unexpected(Error::system(pid.error(), "Cannot start the voice host"));
    // Stored before the pipes are configured, so that after a failure below close or the
    // destructor still finds the child and ends it.
    process_ = *pid;
    input_ = std::move(inWrite);
    output_ = std::move(outRead);
    // Both ends without blocking: the bridge's loop never waits for the host.
    for (int fd : {input_.get(), output_.get()}) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(AssistantStorageError::unavailable);
    }

    return {};
}

CodexVoiceHost::Task<CodexVoiceHost::Result<std::string>> CodexVoiceHost::offer(std::string executable) {
    // process_ stays set after the child has ended, so an object starts at most one host. A failed
    // step below leaves the child running until close or the destructor.
    if (closing_ || process_) co_return std::unexpected(AssistantStorageError::unavailable);
    auto root = package(executable);
    if (!root) co_return std::unexpected(AssistantStorageError::unavailable);
    Error manifestError;
    auto commit = buildCommit(*root, manifestError);
    if (!commit) co_return std::unexpected(manifestError);

    if (auto launched = launch(*root); !launched) co_return std::unexpected(launched.error());

    // The three requests run strictly in turn, each sent after the reply to the one before, with
    // 5, 30 and 20 s to answer.
    JSON hello = {{"type", "hello"}, {"protocol", 1}, {"buildCommit", *commit}};
    if (auto ready = co_await exchange(std::move(hello), std::string("ready"), 5); !ready)
        co_return std::unexpected(ready.error());
    JSON initialize = {{"type", "initializeRuntime"}};
    if (auto runtime = co_await exchange(std::move(initialize), std::string("runtimeReady"), 30); !runtime)
        co_return std::unexpected(runtime.error());
    JSON start = {{"type", "startTransport"}};
    auto offered = co_await exchange(std::move(start), std::string("offer"), 20);
    if (!offered) co_return std::unexpected(offered.error());
    auto sdp = offered->find("sdp");
    // An empty or oversized description is refused here, and answer applies the same limit in the
    // other direction.
    if (sdp == offered->end() || !sdp->is_string() || sdp->get<std::string>().empty() ||
        sdp->get<std::string>().size() > maximumSDP)
        co_return std::unexpected(AssistantStorageError::invalidFile);
    co_return sdp->get<std::string>();
}

CodexVoiceHost::Task<CodexVoiceHost::Result<>> CodexVoiceHost::answer(std::string sdp) {
    if (sdp.empty() || sdp.size() > maximumSDP) co_return std::unexpected(AssistantStorageError::invalidFile);
    JSON message = {{"type", "applyAnswer"}, {"sdp", sdp}};
    auto applied = co_await exchange(std::move(message), std::string("transportReady"), 20);
    if (!applied) co_return std::unexpected(applied.error());
    co_return Result<>{};
}

CodexVoiceHost::Task<CodexVoiceHost::Result<>> CodexVoiceHost::openDevices() {
    JSON message = {{"type", "openDevices"},
                    {"selection", {{"microphone", nullptr}, {"speaker", nullptr}, {"channel", nullptr}}}};
    auto opened = co_await exchange(std::move(message), std::string("devicesOpened"), 5);
    if (!opened) co_return std::unexpected(opened.error());
    // Success therefore means both that the devices are open and that the microphone is unmuted.
    co_return co_await mute(false);
}

// Each message carries both controls, so a change of the microphone also sets speakerSuppressed to
// false again.
CodexVoiceHost::Task<CodexVoiceHost::Result<>> CodexVoiceHost::mute(bool muted) {
    JSON message = {{"type", "setAudioControls"}, {"controls", {{"microphoneMuted", muted}, {"speakerSuppressed", false}}}};
    auto applied = co_await exchange(std::move(message), std::string("audioControlsApplied"), 5);
    if (!applied) co_return std::unexpected(applied.error());
    co_return Result<>{};
}

CodexVoiceHost::Task<CodexVoiceHost::Result<double>> CodexVoiceHost::level() {
    JSON message = {{"type", "inspectAudio"}};
    auto state = co_await exchange(std::move(message), std::string("audioState"), 5);
    if (!state) co_return std::unexpected(state.error());
    co_return levelOf(*state);
}

CodexVoiceHost::Task<void> CodexVoiceHost::close() {
    // A second call returns at once and does not wait for the first to finish.
    if (closing_) co_return;
    closing_ = true;
    // A running exchange sees closing_ at its next round, normally within 10 ms; the wait is
    // capped at 100 rounds, about 1 s.
    for (int i = 0; busy_ && i < 100; ++i) co_await pause(std::chrono::milliseconds(10));
    const JSON goodbye = {{"type", "close"}};
    // write refuses a frame while another waits, so a leftover has to go before the goodbye can be
    // queued.
    unsent_.clear();
    (void)write(goodbye);
    // What the pipe did not take of the goodbye is dropped; closing the input then shows the host
    // the end of its stream.
    unsent_.clear();
    input_.reset();
    if (process_ && running()) {
        // The host has about 2 s (100 * 20 ms) to leave by itself, then about 1 s (50 * 20 ms)
        // after SIGTERM, before SIGKILL.
        for (int i = 0; running() && i < 100; ++i) co_await pause(std::chrono::milliseconds(20));
        if (running()) {
            ::kill(*process_, SIGTERM);
            for (int i = 0; running() && i < 50; ++i) co_await pause(std::chrono::milliseconds(20));
            if (running()) {
                ::kill(*process_, SIGKILL);
                ::waitpid(*process_, nullptr, 0);
                // The waitpid above collected the child without running, so the flag is set by
                // hand; the destructor then neither signals nor awaits that number.
                reaped_ = true;
            }
        }
    }
    // Closed last, so a host that still writes while it shuts down does not meet a broken pipe.
    output_.reset();
}

}  // namespace VelmarRuntime

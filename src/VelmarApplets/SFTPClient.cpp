/*
 * Speaks SFTP version 3 to a child `ssh` process over its standard streams, with one request in
 * flight at a time. `connect` starts the child and agrees on the version; after that the public
 * operations go through `envelope`, which holds `operationLock_` and shuts the connection down on
 * errors that end it. Beneath them `request` frames a message, sends it and checks the answer
 * against a deadline. `cancel` takes only `stateLock_`, so it can kill the child while an
 * operation is blocked. Where both locks are held, `operationLock_` is taken first. Once shut
 * down, a client cannot connect again.
 */
#include "VelmarApplets/SFTPClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

#include "VelmarApplets/SFTPSSHConfiguration.h"
#include "VelmarPlatform/Process.h"
#include "VelmarRuntime/ChildProcess.h"
#include "VelmarRuntime/CommandRunner.h"

namespace VelmarApplets {

namespace {

const char* const onePasswordHint =
    "The selected 1Password SSH agent is unavailable. Open 1Password and enable its SSH agent, then try again. "
    "Host-specific IdentityAgent settings still take precedence.";

// Text without control and format characters, tab and line feed kept.
std::string withoutControlAndFormat(const std::string& text) {
    // Works on whole code points but copies their original bytes. Ill-formed bytes give a negative
    // `c` and are dropped. A carriage return goes too, so "a\r\nb" becomes "a\nb"; of a colour
    // sequence only the escape character goes, and its printable rest stays.
    std::string out;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) continue;
        const auto category = u_charType(c);
        if ((category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) && c != 0x09 && c != 0x0A) continue;
        out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
    return out;
}

// Brings a name to composed form (NFC), so an "é" stored as one code point and an "é" stored as
// "e" plus an accent give the same key. If ICU fails, the name itself serves as the key. The
// result is for comparing; the listing keeps the server's own spelling.
std::string canonicalKey(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return name;
    icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
    if (U_FAILURE(status)) return name;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// `ok` is only ever lowered, so a caller can pass one flag through several calls and test it once
// at the end.
void setNonBlocking(int fd, bool& ok) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) ok = false;
}

}  // namespace

// The child's standard error, newest 8,192 bytes, read by a thread of its own.
class SFTPDiagnostics : public std::enable_shared_from_this<SFTPDiagnostics> {
public:
    // Takes over the descriptor: the reader thread closes it when its loop ends, or `start` does
    // if no thread could be created. The owner must not close it as well.
    explicit SFTPDiagnostics(int handle) : handle_(handle) {}

    void start() {
        // The thread holds a shared pointer to the object, so the client can drop its own
        // reference without waiting for the loop to end. This needs an object already owned by a
        // `shared_ptr`, which is why starting is a separate call and not part of the constructor.
        auto self = shared_from_this();
        try {
            std::thread([self] { self->run(); }).detach();
        } catch (const std::system_error&) {
            ::close(handle_);
        }
    }
    // Only sets a flag. The loop looks at it before each poll, and a poll lasts at most 100 ms, so
    // a quiet thread ends shortly afterwards without being joined.
    void finish() {
        std::lock_guard lock(lock_);
        finished_ = true;
    }
    // ssh writes its last words as it exits, in a race with the hang-up of
    // its output: wait a moment for the end of standard error so the reason
    // is not lost.
    void awaitEnd(std::chrono::milliseconds limit) {
        std::unique_lock lock(lock_);
        ended_.wait_for(lock, limit, [this] { return atEnd_; });
    }
    std::string message() const {
        std::string raw;
        {
            // Copies under the lock and does the decoding outside it, so the reader thread is held
            // up only briefly.
            std::lock_guard lock(lock_);
            raw = data_;
        }
        return VelmarRuntime::trimWhitespaceAndNewlines(
            withoutControlAndFormat(VelmarRuntime::decodeUTF8Replacing(raw)));
    }

private:
    void run() {
        char buffer[4096];
        for (;;) {
            {
                std::lock_guard lock(lock_);
                if (finished_) break;
            }
            // The short timeout lets the loop return to the `finished_` check even when ssh stays
            // silent; a plain blocking read could keep the thread for as long as the child lives.
            pollfd p{handle_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (ready == 0) continue;
            const ssize_t n = ::read(handle_, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            std::lock_guard lock(lock_);
            data_.append(buffer, static_cast<std::size_t>(n));
            // With 8,000 bytes held and 4,096 new ones, the size is 12,096 and the oldest 3,904
            // are erased. The cut counts bytes and may fall inside a character.
            if (data_.size() > 8192) data_.erase(0, data_.size() - 8192);
        }
        ::close(handle_);
        {
            std::lock_guard lock(lock_);
            atEnd_ = true;
        }
        // `atEnd_` is set under the lock before the wake-up, so a caller of `awaitEnd` that
        // arrives late finds the condition already true and does not wait.
        ended_.notify_all();
    }

    mutable std::mutex lock_;
    std::condition_variable ended_;
    int handle_;
    bool finished_ = false;
    bool atEnd_ = false;
    std::string data_;
};

SFTPClient::SFTPClient(SFTPConnection connection, std::optional<std::string> askPassPath,
                       std::optional<std::string> language, SFTPClientOptions options)
    : connection_(std::move(connection)),
      askPassPath_(std::move(askPassPath)),
      language_(std::move(language)),
      options_(std::move(options)) {}

// The order matters: `cancel` needs no `operationLock_` and makes a running operation give up,
// whereas `close` has to wait for that lock. With `close` alone, the wait could last until the
// operation's own deadline.
SFTPClient::~SFTPClient() {
    cancel();
    close();
}

// The monotonic clock keeps deadlines steady when the system time is set forward or back. Values
// are seconds and have a meaning only when compared with each other.
double SFTPClient::now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool SFTPClient::isCancelled() const {
    std::lock_guard lock(stateLock_);
    return cancelled_;
}

bool SFTPClient::isStopped() const {
    std::lock_guard lock(stateLock_);
    return stopped_;
}

// `connected_` belongs to `operationLock_`, so this call waits while a transfer or listing is
// running. `isCancelled` and `isStopped` use the other lock and answer at once.
bool SFTPClient::isConnected() const {
    std::lock_guard lock(operationLock_);
    return connected_;
}

pid_t SFTPClient::processID() const {
    std::lock_guard lock(stateLock_);
    return process_;
}

// The caller holds `stateLock_`, which keeps `process_` from being cleared and its child handed
// over for reaping between the test and the signal.
void SFTPClient::killLocked() {
    const pid_t pid = process_;
    if (pid <= 0) return;
    // The whole group when ssh leads one, so a ProxyCommand's programs go too.
    if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
    else ::kill(pid, SIGKILL);
}

// Cancelling is permanent: nothing here resets `cancelled_`. Killing the child also closes its
// ends of the streams, which wakes a poll before its time slice is over.
void SFTPClient::cancel() {
    std::lock_guard lock(stateLock_);
    cancelled_ = true;
    killLocked();
}

void SFTPClient::close() {
    std::lock_guard lock(operationLock_);
    shutdownLocked();
}

// The caller holds `operationLock_`. Calling it again is harmless, since the process, descriptors
// and diagnostics are each tested and then reset.
void SFTPClient::shutdownLocked() {
    {
        std::lock_guard lock(stateLock_);
        stopped_ = true;
        if (process_ > 0) {
            killLocked();
            reapChildInBackground(process_);
        }
        // Once the child is reaped, the system may give its number to another process. Clearing
        // the field under the same lock stops a later `cancel` from signalling that stranger.
        process_ = 0;
    }
    connected_ = false;
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    input_ = output_ = -1;
    if (diagnostics_) {
        // Dropping the reference does not close standard error; the reader thread still owns the
        // object and closes the descriptor on its way out.
        diagnostics_->finish();
        diagnostics_.reset();
    }
}

SFTPResult<void> SFTPClient::connect() {
    std::lock_guard operation(operationLock_);
    {
        std::lock_guard lock(stateLock_);
        // A cancelled client is refused first, an open one reports success without a second child,
        // and a closed one stays closed. Failures before the child is started, such as bad
        // arguments or no free descriptors, leave `stopped_` unset, so `connect` may be tried
        // again after them.
        if (cancelled_) return std::unexpected(SFTPError::cancelled());
        if (connected_) return {};
        if (stopped_) return std::unexpected(SFTPError::transport("The SFTP connection is closed."));
    }
    auto arguments = SFTPSSHConfiguration::arguments(connection_, askPassPath_.has_value());
    if (!arguments) return std::unexpected(arguments.error());
    auto env = SFTPSSHConfiguration::environment(askPassPath_, connection_.agent, VelmarPlatform::processEnvironment());
    const auto socket = env.find("SSH_AUTH_SOCK");
    // Remembered here and used only in `connectionFailure`, because a missing agent socket need
    // not be fatal: ssh may still log in by another way.
    selectedOnePasswordUnavailable_ =
        connection_.agent == "1password" &&
        !SFTPSSHConfiguration::isSocket(socket == env.end() ? std::nullopt : std::optional(socket->second));
    // An unset `language_` compares unequal to both strings, so the dereference is reached only
    // with a value. Any other language leaves the variable as the environment had it.
    if (language_ == "de" || language_ == "en") env["VX_SSH_LANGUAGE"] = *language_;

    // Standard input is a socket written with MSG_NOSIGNAL: a gone reader
    // fails the write instead of raising SIGPIPE in the whole process.
    int in[2], out[2], err[2];
    // Close-on-exec keeps these descriptors out of unrelated programs started meanwhile. An
    // inherited copy of a write end would hold the stream open and hide the end of ssh's output.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        return std::unexpected(SFTPError::transport(std::string("Could not start ssh: ") + std::strerror(errno)));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        // `errno` is saved first, since the `close` calls may overwrite it before the message is
        // built.
        const int e = errno;
        ::close(in[0]), ::close(in[1]);
        return std::unexpected(SFTPError::transport(std::string("Could not start ssh: ") + std::strerror(e)));
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return std::unexpected(SFTPError::transport(std::string("Could not start ssh: ") + std::strerror(e)));
    }
    {
        // The check, the start and the storing of `process_` share one hold of the lock. A
        // `cancel` from another thread therefore comes either before, and no child is started, or
        // after, and finds a process to kill.
        std::lock_guard lock(stateLock_);
        if (cancelled_) {
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
            return std::unexpected(SFTPError::cancelled());
        }
        auto started = VelmarRuntime::startChildProcess(options_.sshProgram, *arguments, env, std::nullopt, in[1],
                                                        out[1], err[1], true);
        if (!started) {
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
            stopped_ = true;
            return std::unexpected(SFTPError::transport("Could not start " + options_.sshProgram + ": " +
                                                        std::strerror(started.error())));
        }
        process_ = *started;
    }
    ::close(in[1]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent keeps just its own ends. Had it kept the child's end of the output pipe, a read
    // would not see end of file when ssh exits.
    input_ = in[0];
    output_ = out[0];
    bool ok = true;
    // Without this, a `send` larger than the free buffer space would block until everything was
    // taken, past the deadline and deaf to `cancel`. Now it returns a short count and `waitFor`
    // decides how long to go on.
    setNonBlocking(input_, ok);
    setNonBlocking(output_, ok);
    diagnostics_ = std::make_shared<SFTPDiagnostics>(err[0]);
    diagnostics_->start();
    // Tested only after the diagnostics thread is running, so `shutdownLocked` can clean up the
    // child and all three streams in the usual way.
    if (!ok) {
        shutdownLocked();
        return std::unexpected(SFTPError::transport("Could not configure an SSH pipe."));
    }

    // One deadline covers the whole handshake. The server's answer cannot arrive before ssh has
    // logged in, so time spent on a password prompt counts too.
    const Deadline deadline = now() + options_.authenticationTimeout;
    SFTPPacketWriter init;
    init.byte(SFTPPacketType::init);
    init.uint32(3);
    // `operationLock_` is already held here, hence `shutdownLocked` and not `close`. A failed
    // handshake uses up the client, as `stopped_` is then set.
    auto fail = [this](SFTPError error) -> SFTPResult<void> {
        shutdownLocked();
        return std::unexpected(std::move(error));
    };
    if (auto sent = writePacket(init.data(), deadline); !sent) return fail(sent.error());
    auto packet = readPacket(deadline);
    if (!packet) return fail(packet.error());
    SFTPPacketReader reader(std::move(*packet));
    auto type = reader.byte();
    if (!type) return fail(type.error());
    auto version = reader.uint32();
    if (*type != SFTPPacketType::version || !version || *version != 3)
        return fail(SFTPError::protocolFailure("The SSH server did not negotiate SFTP version 3."));
    // The version packet may carry extensions as pairs of name and data. They are read past and
    // ignored, but each must parse, or the connection is refused.
    while (!reader.end().has_value()) {
        if (auto name = reader.opaque(); !name) return fail(name.error());
        if (auto data = reader.opaque(); !data) return fail(data.error());
    }
    connected_ = true;
    return {};
}

template <typename T, typename Body>
SFTPResult<T> SFTPClient::envelope(Body&& body) {
    // The body runs with the lock held, so bodies use the unlocked helpers, for instance
    // `pathAttributes` and not `attributes`. An error that leaves the connection usable is just
    // returned; after one that ends it, later calls report that the connection is not open.
    std::lock_guard operation(operationLock_);
    if (isCancelled()) return std::unexpected(SFTPError::cancelled());
    if (!connected_) return std::unexpected(SFTPError::transport("The SFTP connection is not open."));
    SFTPResult<T> result = body();
    if (!result && result.error().endsConnection()) shutdownLocked();
    return result;
}

SFTPResult<void> SFTPClient::waitFor(int fd, short events, Deadline deadline) {
    for (;;) {
        if (isCancelled()) return std::unexpected(SFTPError::cancelled());
        const double remaining = deadline - now();
        if (remaining <= 0) return std::unexpected(SFTPError::timeout());
        // Waits in slices so that `cancel` is noticed within about 100 ms. With 0.25 s left the
        // slice is 100 ms; with 0.0004 s left the product truncates to 0 and is raised to 1, which
        // avoids a poll that returns at once and spins.
        const int slice = std::clamp(static_cast<int>(remaining * 1000), 1, 100);
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, slice);
        if (ready < 0 && errno != EINTR) return std::unexpected(connectionFailure());
        if (ready > 0) {
            // Readiness is tested before hang-up: when ssh has exited, bytes left in the pipe are
            // still delivered, and the failure shows only when nothing is left to read.
            if (p.revents & events) return {};
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return std::unexpected(connectionFailure());
        }
    }
}

SFTPResult<void> SFTPClient::writePacket(const std::vector<std::uint8_t>& payload, Deadline deadline) {
    if (payload.empty() || payload.size() > sftpPacketLimit || input_ < 0)
        return std::unexpected(SFTPError::protocolFailure("Invalid outgoing SFTP packet."));
    std::vector<std::uint8_t> frame;
    frame.reserve(payload.size() + 4);
    const auto length = static_cast<std::uint32_t>(payload.size());
    // The length goes first, high byte first, and does not count its own four bytes. The opening
    // packet of `connect` has a type byte and a 32-bit version, so its prefix is 00 00 00 05 and
    // the frame is 9 bytes long.
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t written = 0;
    // The deadline applies to the frame as a whole, so a peer that accepts a few bytes at a time
    // does not earn more time with each.
    while (written < frame.size()) {
        if (auto ready = waitFor(input_, POLLOUT, deadline); !ready) return ready;
        const ssize_t n = ::send(input_, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
        if (n > 0) written += static_cast<std::size_t>(n);
        else if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        else return std::unexpected(connectionFailure());
    }
    return {};
}

SFTPResult<void> SFTPClient::readExactly(std::uint8_t* buffer, std::size_t count, Deadline deadline) {
    if (output_ < 0) return std::unexpected(SFTPError::transport("The SSH output pipe is closed."));
    std::size_t filled = 0;
    while (filled < count) {
        if (auto ready = waitFor(output_, POLLIN, deadline); !ready) return ready;
        // A return of 0 is end of file: ssh has closed its output in the middle of an expected
        // packet, which is treated as a lost connection.
        const ssize_t n = ::read(output_, buffer + filled, count - filled);
        if (n > 0) filled += static_cast<std::size_t>(n);
        else if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        else return std::unexpected(connectionFailure());
    }
    return {};
}

SFTPResult<std::vector<std::uint8_t>> SFTPClient::readPacket(Deadline deadline) {
    std::uint8_t header[4];
    if (auto got = readExactly(header, 4, deadline); !got) return std::unexpected(got.error());
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | header[3];
    // Checked before the buffer is allocated, so a corrupt header cannot ask for up to 4 GB. A
    // header of 00 00 01 00 means 256 bytes.
    if (length < 1 || length > sftpPacketLimit)
        return std::unexpected(SFTPError::protocolFailure("The server returned an oversized or empty SFTP packet."));
    std::vector<std::uint8_t> payload(length);
    if (auto got = readExactly(payload.data(), length, deadline); !got) return std::unexpected(got.error());
    return payload;
}

// Cancellation is asked about first because killing ssh looks just like a broken connection from
// here. Otherwise the text comes from ssh's standard error, after waiting up to a second for its
// last words, with a general sentence when it said nothing.
SFTPError SFTPClient::connectionFailure() {
    if (isCancelled()) return SFTPError::cancelled();
    if (diagnostics_) diagnostics_->awaitEnd(std::chrono::milliseconds(1000));
    const std::string message = diagnostics_ ? diagnostics_->message() : std::string();
    std::string text = message.empty() ? "The SSH connection ended before SFTP completed." : "SSH: " + message;
    if (selectedOnePasswordUnavailable_ && message.find(": Permission denied (publickey") != std::string::npos)
        text += std::string("\n") + onePasswordHint;
    return SFTPError::transport(text);
}

// Sends one request and returns a reader placed just after the answer's identifier, ready for the
// caller to parse. A non-zero status becomes a remote error carrying its code; a zero status is
// accepted only where `expecting` asks for a status. The deadline is set anew for each request, so
// a long transfer has no overall limit.
SFTPResult<SFTPPacketReader> SFTPClient::request(std::uint8_t type, const std::vector<std::uint8_t>& payload,
                                                 std::uint8_t expecting) {
    if (isCancelled()) return std::unexpected(SFTPError::cancelled());
    nextRequestID_ += 1;
    SFTPPacketWriter packet;
    packet.byte(type);
    packet.uint32(nextRequestID_);
    std::vector<std::uint8_t> bytes = packet.data();
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    const Deadline deadline = now() + options_.requestTimeout;
    if (auto sent = writePacket(bytes, deadline); !sent) return std::unexpected(sent.error());
    auto answer = readPacket(deadline);
    if (!answer) return std::unexpected(answer.error());
    SFTPPacketReader reader(std::move(*answer));
    auto answerType = reader.byte();
    if (!answerType) return std::unexpected(answerType.error());
    auto id = reader.uint32();
    if (!id) return std::unexpected(id.error());
    // Since the next request is sent only after the previous answer was read, the answer must bear
    // the newest identifier. Any other means the two sides are out of step.
    if (*id != nextRequestID_)
        return std::unexpected(SFTPError::protocolFailure("The server returned an unexpected SFTP request identifier."));
    if (*answerType == SFTPPacketType::status) {
        auto code = reader.uint32();
        if (!code) return std::unexpected(code.error());
        auto message = reader.string();
        if (!message) return std::unexpected(message.error());
        if (auto language = reader.opaque(); !language) return std::unexpected(language.error());
        if (auto end = reader.end(); !end) return std::unexpected(end.error());
        if (*code != 0) {
            // The first 1,024 characters of the server's message.
            icu::UnicodeString text = icu::UnicodeString::fromUTF8(*message);
            std::string cut;
            if (text.countChar32() > 1024) {
                // `moveIndex32` counts code points and gives the matching UTF-16 index, so no
                // surrogate pair is split. For 1,025 emoji, or 2,050 units, it returns 2,048.
                text.truncate(text.moveIndex32(0, 1024));
                text.toUTF8String(cut);
            } else {
                cut = *message;
            }
            return std::unexpected(SFTPError::remote(*code, cut));
        }
        if (expecting == SFTPPacketType::status) return reader;
        return std::unexpected(SFTPError::protocolFailure("The server returned an unexpected successful SFTP status."));
    }
    if (*answerType == expecting) return reader;
    return std::unexpected(SFTPError::protocolFailure("The server returned an unexpected SFTP packet type."));
}

SFTPResult<std::string> SFTPClient::canonicalPath(const std::string& path) {
    return envelope<std::string>([&]() -> SFTPResult<std::string> {
        SFTPPacketWriter payload;
        if (auto ok = payload.path(path); !ok) return std::unexpected(ok.error());
        auto reader = request(SFTPPacketType::realpath, payload.data(), SFTPPacketType::name);
        if (!reader) return std::unexpected(reader.error());
        auto count = reader->uint32();
        if (!count) return std::unexpected(count.error());
        if (*count != 1)
            return std::unexpected(SFTPError::protocolFailure("SFTP realpath returned an unexpected number of paths."));
        auto name = reader->string();
        if (!name) return std::unexpected(name.error());
        if (auto longName = reader->opaque(); !longName) return std::unexpected(longName.error());
        if (auto attributes = reader->attributes(); !attributes) return std::unexpected(attributes.error());
        if (auto end = reader->end(); !end) return std::unexpected(end.error());
        bool valid = name->starts_with("/");
        // Looks at the path one component at a time. In "/a/../b" the pieces are "", "a" and "..",
        // and the third makes it invalid; "/a..b" passes, because a component must equal ".." as a
        // whole.
        for (std::size_t start = 0; valid && start < name->size();) {
            std::size_t stop = name->find('/', start);
            if (stop == std::string::npos) stop = name->size();
            if (name->compare(start, stop - start, "..") == 0) valid = false;
            start = stop + 1;
        }
        if (!valid) return std::unexpected(SFTPError::protocolFailure("The server returned an invalid canonical path."));
        return *name;
    });
}

// For use with `operationLock_` held. With `followLinks` false the server describes a symbolic
// link itself and not its target.
SFTPResult<SFTPAttributes> SFTPClient::pathAttributes(const std::string& path, bool followLinks) {
    SFTPPacketWriter payload;
    if (auto ok = payload.path(path); !ok) return std::unexpected(ok.error());
    auto reader = request(followLinks ? SFTPPacketType::stat : SFTPPacketType::lstat, payload.data(),
                          SFTPPacketType::attrs);
    if (!reader) return std::unexpected(reader.error());
    auto attributes = reader->attributes();
    if (!attributes) return attributes;
    if (auto end = reader->end(); !end) return std::unexpected(end.error());
    return attributes;
}

SFTPResult<SFTPAttributes> SFTPClient::attributes(const std::string& path, bool followLinks) {
    return envelope<SFTPAttributes>([&] { return pathAttributes(path, followLinks); });
}

// Asks about the open handle, so the answer concerns the file actually opened even if its path has
// since been given to another one.
SFTPResult<SFTPAttributes> SFTPClient::handleAttributes(const std::string& handle) {
    SFTPPacketWriter payload;
    payload.bytes(handle);
    auto reader = request(SFTPPacketType::fstat, payload.data(), SFTPPacketType::attrs);
    if (!reader) return std::unexpected(reader.error());
    auto attributes = reader->attributes();
    if (!attributes) return attributes;
    if (auto end = reader->end(); !end) return std::unexpected(end.error());
    return attributes;
}

SFTPResult<std::optional<std::string>> SFTPClient::read(const std::string& handle, std::uint64_t offset,
                                                        std::uint32_t count) {
    SFTPPacketWriter payload;
    payload.bytes(handle);
    payload.uint64(offset);
    payload.uint32(count);
    auto reader = request(SFTPPacketType::read, payload.data(), SFTPPacketType::data);
    if (!reader) {
        // Status code 1 is the protocol's end of file. It becomes an empty optional, which callers
        // can tell apart from a data packet with no bytes in it.
        if (reader.error().kind() == SFTPError::Kind::remote && reader.error().code() == 1)
            return std::optional<std::string>();
        return std::unexpected(reader.error());
    }
    auto data = reader->opaque();
    if (!data) return std::unexpected(data.error());
    if (auto end = reader->end(); !end) return std::unexpected(end.error());
    return std::optional<std::string>(std::move(*data));
}

// The outcome is ignored so that it cannot replace the result the caller already has. After a
// cancel, `request` returns before sending anything, and the remote handle goes with the killed
// session.
void SFTPClient::closeHandle(const std::string& handle) {
    SFTPPacketWriter payload;
    payload.bytes(handle);
    (void)request(SFTPPacketType::close, payload.data(), SFTPPacketType::status);
}

SFTPResult<std::vector<SFTPEntry>> SFTPClient::list(const std::string& path, int maxEntries) {
    return envelope<std::vector<SFTPEntry>>([&] { return listBody(path, maxEntries); });
}

SFTPResult<std::vector<SFTPEntry>> SFTPClient::listBody(const std::string& path, int maxEntries) {
    if (maxEntries < 1 || maxEntries > 100'000)
        return std::unexpected(SFTPError::invalid("The SFTP directory entry limit is invalid."));
    SFTPPacketWriter payload;
    if (auto ok = payload.path(path); !ok) return std::unexpected(ok.error());
    auto opened = request(SFTPPacketType::opendir, payload.data(), SFTPPacketType::handle);
    if (!opened) return std::unexpected(opened.error());
    auto handle = opened->opaque();
    if (!handle) return std::unexpected(handle.error());
    if (auto end = opened->end(); !end) return std::unexpected(end.error());

    // Every way out from here closes the remote handle first.
    auto result = [&]() -> SFTPResult<std::vector<SFTPEntry>> {
        if (isCancelled()) return std::unexpected(SFTPError::cancelled());
        std::vector<SFTPEntry> entries;
        std::set<std::string> seen;
        std::uint64_t pageTotal = 0;
        std::uint64_t nameBytes = 0;
        for (;;) {
            SFTPPacketWriter next;
            next.bytes(*handle);
            auto page = request(SFTPPacketType::readdir, next.data(), SFTPPacketType::name);
            if (!page) {
                // End of file is the normal end of a listing, so the entries gathered so far are
                // returned as a success. Other errors discard them.
                if (page.error().kind() == SFTPError::Kind::remote && page.error().code() == 1) return entries;
                return std::unexpected(page.error());
            }
            auto count = page->uint32();
            if (!count) return std::unexpected(count.error());
            // The count is tested before any entry is parsed. The 2 extra places are for "." and
            // "..": with `maxEntries` of 10, up to 12 names pass here, and the test inside the
            // loop still refuses an eleventh real entry. An empty page is an error because a
            // server sending them without end would keep the loop going forever.
            pageTotal += *count;
            if (*count < 1 || *count > 100'002 || pageTotal > static_cast<std::uint64_t>(maxEntries) + 2)
                return std::unexpected(SFTPError::protocolFailure(
                    "The remote folder exceeds its entry limit or returned an empty page."));
            for (std::uint32_t i = 0; i < *count; ++i) {
                auto name = page->string();
                if (!name) return std::unexpected(name.error());
                if (auto longName = page->opaque(); !longName) return std::unexpected(longName.error());
                auto attributes = page->attributes();
                if (!attributes) return std::unexpected(attributes.error());
                // Names are later joined to paths by callers, and one containing a slash would
                // point outside the listed folder's direct children.
                if (name->empty() || name->find('/') != std::string::npos || name->size() > 16'384)
                    return std::unexpected(SFTPError::protocolFailure("The server returned an invalid directory entry."));
                if (*name == "." || *name == "..") continue;
                if (entries.size() >= static_cast<std::size_t>(maxEntries))
                    return std::unexpected(SFTPError::protocolFailure("The remote folder exceeds its entry limit."));
                if (!seen.insert(canonicalKey(*name)).second)
                    return std::unexpected(SFTPError::protocolFailure("The server returned duplicate directory entries."));
                // Caps the total of all names at 32 MiB, since many entries that are each within
                // the limit could still add up to a great deal of memory.
                nameBytes += name->size();
                if (nameBytes > 33'554'432)
                    return std::unexpected(SFTPError::protocolFailure("The remote folder listing exceeds the size limit."));
                entries.push_back(SFTPEntry{std::move(*name), *attributes});
            }
            if (auto end = page->end(); !end) return std::unexpected(end.error());
            if (isCancelled()) return std::unexpected(SFTPError::cancelled());
        }
    }();
    closeHandle(*handle);
    return result;
}

SFTPResult<SFTPDownloadResult> SFTPClient::download(const std::string& path, const std::string& destination,
                                                    std::int64_t maxBytes,
                                                    const std::function<void(std::int64_t)>& progress) {
    return envelope<SFTPDownloadResult>([&] { return downloadBody(path, destination, maxBytes, progress); });
}

SFTPResult<SFTPDownloadResult> SFTPClient::downloadBody(const std::string& path, const std::string& destination,
                                                        std::int64_t maxBytes,
                                                        const std::function<void(std::int64_t)>& progress) {
    if (maxBytes < 0) return std::unexpected(SFTPError::invalid("The download limit cannot be negative."));
    // Links are not followed, so a symbolic link shows its own type and is turned down before
    // anything is opened. The values are kept for the comparison at the end.
    auto before = pathAttributes(path, false);
    if (!before) return std::unexpected(before.error());
    if (before->type != "file") return std::unexpected(SFTPError::invalid("Only regular remote files can be downloaded."));
    SFTPPacketWriter payload;
    if (auto ok = payload.path(path); !ok) return std::unexpected(ok.error());
    payload.uint32(1);  // SSH_FXF_READ
    payload.uint32(0);  // no attributes
    auto opened = request(SFTPPacketType::open, payload.data(), SFTPPacketType::handle);
    if (!opened) return std::unexpected(opened.error());
    auto handle = opened->opaque();
    if (!handle) return std::unexpected(handle.error());
    if (auto end = opened->end(); !end) return std::unexpected(end.error());

    int file = -1;
    auto result = [&]() -> SFTPResult<SFTPDownloadResult> {
        auto openedAttributes = handleAttributes(*handle);
        if (!openedAttributes) return std::unexpected(openedAttributes.error());
        if (openedAttributes->type != "file" || !openedAttributes->hasSize)
            return std::unexpected(SFTPError::invalid("The server did not identify a regular file with a known size."));
        // The size comes from the open handle, not the earlier path lookup, and a file too large
        // is refused before a local one is created.
        if (openedAttributes->size > maxBytes) return std::unexpected(SFTPError::sizeLimit());
        // `O_EXCL` makes an existing destination an error, so nothing is overwritten. It also
        // means that `failAfterCreate` deletes only a file made by this call; failures up to this
        // point return directly and leave the destination alone.
        file = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0) return std::unexpected(SFTPError::localIO("Could not create the local download file."));
        auto failAfterCreate = [&](SFTPError error) -> SFTPResult<SFTPDownloadResult> {
            ::close(file);
            file = -1;
            ::unlink(destination.c_str());
            return std::unexpected(std::move(error));
        };
        const std::int64_t size = openedAttributes->size;
        if (progress) progress(0);
        std::int64_t offset = 0;
        bool eof = false;
        while (offset < size) {
            if (isCancelled()) return failAfterCreate(SFTPError::cancelled());
            // A file of 70,000 bytes is asked for in pieces of 32,768, 32,768 and 4,464. A shorter
            // answer is fine, as `offset` moves by what arrived and the next request starts there.
            // An empty file skips the loop altogether.
            const auto chunk = static_cast<std::uint32_t>(std::min<std::int64_t>(size - offset, 32'768));
            auto data = read(*handle, static_cast<std::uint64_t>(offset), chunk);
            if (!data) return failAfterCreate(data.error());
            if (!*data) {
                // The file ended before its stated size, probably cut short meanwhile. This is no
                // failure: the bytes received are kept and the result is marked as changed. Ending
                // at 65,536 of 70,000 gives a count of 65,536 with `changed` true.
                eof = true;
                break;
            }
            const std::string& bytes = **data;
            // Empty data would leave `offset` where it is and repeat the same request endlessly;
            // more than was asked for breaks the protocol.
            if (bytes.empty() || bytes.size() > chunk || static_cast<std::int64_t>(bytes.size()) > maxBytes - offset)
                return failAfterCreate(SFTPError::protocolFailure("The server returned an invalid SFTP read length."));
            std::size_t written = 0;
            while (written < bytes.size()) {
                if (isCancelled()) return failAfterCreate(SFTPError::cancelled());
                const ssize_t n = ::write(file, bytes.data() + written, bytes.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0)
                    return failAfterCreate(SFTPError::localIO("Could not write the downloaded file to local storage."));
                written += static_cast<std::size_t>(n);
            }
            offset += static_cast<std::int64_t>(bytes.size());
            if (progress) progress(offset);
        }
        auto after = handleAttributes(*handle);
        if (!after) return failAfterCreate(after.error());
        auto finalAttributes = pathAttributes(path, false);
        // Compares four views of the file: the path before, the handle at both ends and the path
        // afterwards. Growth during the transfer shows here, as reading stops at the first known
        // size. A failed last lookup, say after a deletion, counts as a change, and it is tested
        // before `finalAttributes` is dereferenced.
        const bool changed = eof || *openedAttributes != *after || *before != *openedAttributes || !finalAttributes ||
                             *finalAttributes != *after || offset != size;
        // A cancel during the last lookup would otherwise pass for a changed file; here it removes
        // the local copy and is reported as a cancel.
        if (isCancelled()) return failAfterCreate(SFTPError::cancelled());
        ::close(file);
        file = -1;
        return SFTPDownloadResult{offset, changed};
    }();
    closeHandle(*handle);
    return result;
}

}  // namespace VelmarApplets

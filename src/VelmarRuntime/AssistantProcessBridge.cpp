/*
 * Takes one assistant launch from its configuration file to an exit status. The static run()
 * checks the file and drives the bridge's coroutine on a single io_context; that coroutine puts up
 * locked markers, starts Claude directly or a Codex server plus proxy, then polls children,
 * commands and voice until something ends. Child output travels from the pipe reader to receive(),
 * while events go through append() into events.jsonl. Signals, failed starts and ended children
 * meet in shutdown(), where stopped_ lets the first caller do the work and makes later callers
 * wait. Markers go up before a child starts and come down only once the children have ended.
 */
#include "VelmarRuntime/AssistantProcessBridge.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cerrno>

#include "VelmarCore/AssistantTranscript.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Process.h"
#include "VelmarRuntime/AssistantLaunchPreparation.h"
#include "VelmarRuntime/ChildProcess.h"
#include "VelmarCore/PersonaConversation.h"


namespace VelmarRuntime {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace files = VelmarCore::AssistantFiles;
using VelmarCore::AssistantEvent;
using VelmarCore::AssistantStorageError;

namespace {

// Makes an asio operation return its error code as a value beside the result, so a cancelled timer
// or closed pipe does not throw through the coroutines.
constexpr auto awaitable = asio::as_tuple(asio::use_awaitable);

// Gives two spellings of a folder one text to compare: "/a/b/../c/" becomes "/a/c", and "/" stays
// as it is. The work is purely textual, so symbolic links are not resolved.
std::string standardised(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The starting, stopped and failed phases have no word of their own and come out as "unknown".
std::string_view statusWord(VelmarCore::AssistantPhase phase) {
    switch (phase) {
    case VelmarCore::AssistantPhase::ready: return "idle";
    case VelmarCore::AssistantPhase::working: return "working";
    case VelmarCore::AssistantPhase::question: return "question";
    default: return "unknown";
    }
}

}  // namespace

// MARK: - Children

BridgeChild::~BridgeChild() {
    // A child still running when the bridge goes away is left to the system;
    // an ended one is reaped here so no zombie remains.
    if (!status_) isRunning();
}

// Polls without blocking and reaps the child as soon as it has ended. A child can be reaped only
// once, so the result is kept in status_ and later calls answer from it.
bool BridgeChild::isRunning() {
    if (status_) return false;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) return true;
    if (got == pid_) {
        // An exit with code 3 is stored as 3 and a death by SIGKILL as 9, so the number alone does
        // not tell an exit from a signal.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 1;
        return false;
    }
    // An interrupted call says nothing about the child, so it counts as running until the next
    // poll. Other errors mean there is no child left to wait for, which is recorded as a failure
    // with status 1.
    if (errno == EINTR) return true;
    status_ = 1;
    return false;
}

// Answers 0 while the child still runs, so 0 means a clean end only after isRunning() has returned
// false. run() asks in that order.
int BridgeChild::terminationStatus() {
    isRunning();
    return status_.value_or(0);
}

// Polling first matters: once a child is reaped, the system may give its process identifier to an
// unrelated process, which must not get the signal.
void BridgeChild::signal(int number) {
    if (isRunning()) ::kill(pid_, number);
}

// MARK: - Entry

int AssistantProcessBridge::run(const fs::path& configurationFile) {
    auto data = files::bytes(configurationFile, static_cast<std::int64_t>(files::maximumRecordBytes));
    if (!data) return configurationRefused;
    auto config = VelmarCore::decodeText<VelmarCore::AssistantLaunchConfiguration>(*data);
    if (!config) return configurationRefused;
    // A reference into config, good only until config is moved into the bridge below.
    const auto& info = config->info;
    if (!AssistantLaunchPreparation::supportsHarness(harnessKind(info.harnessID))) return configurationRefused;
    if (!config->projectRoot.starts_with("/") || !config->executable.starts_with("/")) return configurationRefused;
    const fs::path launchFolder = fs::absolute(configurationFile).parent_path();
    // The file must lie in the very folder it names, so a configuration copied elsewhere is
    // refused.
    if (info.directory.empty() || standardised(launchFolder) != standardised(info.directory)) return configurationRefused;
    // The launch looked up from the parent folder must equal this one in full; a bridge started
    // for a launch that is no longer the current one stops here.
    auto current = files::launch(info.sessionID, info.projectID, fs::path(standardised(launchFolder)).parent_path());
    if (!current || !(*current == info)) return configurationRefused;

    // A harness that closes its input must not end the bridge by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    asio::io_context io;
    // Shared ownership is required, because startUp() and startReader() call weak_from_this().
    // Being declared after io, this pointer is released first, while the loop its timers and
    // streams refer to still exists.
    auto bridge = std::make_shared<AssistantProcessBridge>(io, std::move(*config), VelmarPlatform::processEnvironment());
    int status = startupFailed;
    asio::co_spawn(io, bridge->run(), [&](std::exception_ptr failure, int result) {
        // An exception that leaves the coroutine counts as a failed start. The loop is stopped
        // explicitly because waits still pending on it could otherwise keep io.run() from
        // returning.
        status = failure ? startupFailed : result;
        io.stop();
    });
    io.run();
    return status;
}

// The harness is worked out from config_, not from the moved parameter; this holds because config_
// is declared before harness_ and so is initialised first.
AssistantProcessBridge::AssistantProcessBridge(asio::io_context& io, VelmarCore::AssistantLaunchConfiguration config,
                                               Environment environment)
    : io_(io), config_(std::move(config)), harness_(harnessKind(config_.info.harnessID)), environment_(std::move(environment)) {
    threadID_ = config_.resumeID.value_or("");
}

AssistantProcessBridge::~AssistantProcessBridge() = default;

std::optional<std::string> AssistantProcessBridge::socketPath() const {
    if (!config_.info.endpoint) return std::nullopt;
    std::string_view text = *config_.info.endpoint;
    if (!text.starts_with("unix:")) return std::nullopt;
    text.remove_prefix(5);
    if (text.starts_with("//")) text.remove_prefix(2);
    if (!text.starts_with("/")) return std::nullopt;
    return std::string(text);
}

// Suspends only the calling coroutine; the reader, signal handlers and other tasks run meanwhile.
// Callers therefore have to look at stopped_ and the children again afterwards.
AssistantProcessBridge::Task<void> AssistantProcessBridge::sleep(std::chrono::duration<double> duration) {
    asio::steady_timer timer(io_, std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
    co_await timer.async_wait(awaitable);
}

// MARK: - Run

AssistantProcessBridge::Task<int> AssistantProcessBridge::run() {
    // A false from startUp() may leave markers, signal handlers or a child behind, so
    // failurePath() goes through the full shutdown as well.
    if (!co_await startUp()) co_return co_await failurePath();

    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        reapStatusWriters(false);
        // Set by a shutdown begun elsewhere, such as a signal handler. The shutdown call after the
        // loop then waits for that one to finish.
        if (stopped_) {
            status = exitStatus_;
            break;
        }
        if (server_ && !server_->isRunning()) {
            // The app-server ended unasked: a failure, not a stop, however
            // its proxy ends after it.
            const int ended = server_->terminationStatus();
            // Even a clean exit of the server becomes 1, so that the error event below is written.
            status = ended != 0 ? ended : 1;
            break;
        }
        if (child_ && child_->isRunning()) {
            if (!consumeCommands() || !consumeVoice()) co_return co_await failurePath();
            // The deadline counts from the end of startUp() and applies only while ready_ is
            // unset: 90 seconds without readiness is treated as a failed start.
            if (!ready_ && std::chrono::steady_clock::now() - start > readyDeadline) co_return co_await failurePath();
            co_await sleep(passInterval);
            continue;
        }
        // The child has ended or was never set. The pause lets a shutdown in progress or the
        // server's own end become visible before the status is chosen.
        co_await sleep(std::chrono::milliseconds(150));
        status = stopped_ ? exitStatus_ : !child_ ? 1 : child_->terminationStatus();
        // A proxy ends cleanly once the server's socket closes; the server
        // that died first decides.
        if (!stopped_ && server_ && !server_->isRunning()) {
            const int ended = server_->terminationStatus();
            status = ended != 0 ? ended : 1;
        }
        break;
    }
    if (status != 0) emit("error", std::nullopt, std::nullopt, processEndedText);
    // The flag decides the final phase, failed or stopped. The status returned stays the one found
    // above, not exitStatus_.
    co_await shutdown(status != 0);
    reapStatusWriters(true);
    co_return status;
}

// Reports the failure before shutting down, so the error precedes the final phase in the journal.
// If a shutdown is already running, this waits for it.
AssistantProcessBridge::Task<int> AssistantProcessBridge::failurePath() {
    emit("error", std::nullopt, std::nullopt, startupFailedText);
    co_await shutdown(true);
    reapStatusWriters(true);
    co_return startupFailed;
}

bool AssistantProcessBridge::holdMarker(const fs::path& marker) {
    // Held for the bridge's life: a marker nobody holds is a killed
    // bridge's, which the next launch may remove.
    VelmarPlatform::FolderRules rules;
    // The folder has to exist already: the marker was written into it just before, and a missing
    // folder is a failure here.
    rules.create = false;
    auto folder = VelmarPlatform::Folder(marker.parent_path(), rules).open();
    if (!folder) return false;
    auto lock = folder->lock(marker.filename().string());
    if (!lock) return false;
    // The lock lasts as long as this entry does, that is until shutdown() clears the list or the
    // bridge is destroyed.
    markerLocks_.push_back(std::move(*lock));
    return true;
}

AssistantProcessBridge::Task<bool> AssistantProcessBridge::startUp() {
    // Each step rests on the one before: the folder holds the marker, and the marker must exist to
    // be locked. All of this comes before the first child, so no harness runs without its markers.
    if (!files::prepareDirectory(directory())) co_return false;
    if (!files::write(JSON(true), directory() / "active", true)) co_return false;
    if (!holdMarker(directory() / "active")) co_return false;
    if (auto socket = socketPath()) {
        if (!files::write(JSON(true), fs::path(*socket + ".active"), true)) co_return false;
        if (!holdMarker(fs::path(*socket + ".active"))) co_return false;
    }

    // Pending signal waits hold only a weak pointer; a strong one would make the bridge, through
    // signals_, keep itself alive.
    std::weak_ptr<AssistantProcessBridge> weak = weak_from_this();
    for (int number : {SIGHUP, SIGTERM, SIGINT}) {
        ::signal(number, SIG_IGN);
        auto source = std::make_unique<asio::signal_set>(io_, number);
        // The unique_ptr moves into signals_ below, but the signal set itself stays where it is,
        // so this pointer remains good until the list is cleared.
        auto* raw = source.get();
        struct Handler {
            std::weak_ptr<AssistantProcessBridge> bridge;
            asio::signal_set* source;
            void operator()(const boost::system::error_code& error, int) const {
                // Cancelling the wait during shutdown arrives here as an error and must not start
                // another shutdown.
                if (error) return;
                auto strong = bridge.lock();
                if (!strong) return;
                // Armed again first: the shutdown may run to its end right
                // here and destroy this signal set.
                source->async_wait(*this);
                asio::co_spawn(strong->io_, strong->shutdown(false), asio::detached);
            }
        };
        raw->async_wait(Handler{weak, raw});
        signals_.push_back(std::move(source));
    }

    state(Phase::starting);
    // Not one conditional expression: g++ 12 evaluates both co_await arms.
    if (isCodex()) co_return co_await startCodex();
    co_return co_await startClaude();
}

AssistantProcessBridge::Task<bool> AssistantProcessBridge::startClaude() {
    // Replays the earlier conversation into the journal before the harness starts, so old messages
    // come ahead of new ones. A missing or unreadable record or transcript only skips the replay;
    // the resumed launch goes on.
    if (config_.resumeID) {
        const std::string& resume = *config_.resumeID;
        auto record = files::read<VelmarCore::PersonaConversation>(fs::path(config_.identityDirectory) / "conversation.json",
                                                                    static_cast<std::int64_t>(files::maximumRecordBytes));
        // The record must agree with the session being resumed: for "abc" the transcript has to be
        // an absolute path ending in "abc.jsonl". A record left from another session is thus not
        // shown as this one's history.
        if (record && record->sessionID == resume && record->transcriptPath &&
            record->transcriptPath->starts_with("/") &&
            fs::path(*record->transcriptPath).filename().string() == resume + ".jsonl") {
            // The transcript is the harness's own file, not one of ours: read
            // it bounded, without the private-file rules.
            auto transcript = VelmarPlatform::readFile(*record->transcriptPath, 8388608);
            if (transcript) {
                for (const auto& message : VelmarCore::AssistantTranscript::claude(*transcript))
                    emit("message", message.id, message.role, message.text);
            }
        }
    }
    auto started = spawn(config_.arguments, true);
    if (!started) co_return false;
    child_ = *started;
    // Can be sent only now, because spawn() is what sets input_. If it cannot be written, the
    // start fails.
    JSON initialize = {{"type", "control_request"}, {"request_id", "initialize"}, {"request", {{"subtype", "initialize"}}}};
    co_return write(initialize).has_value();
}

AssistantProcessBridge::Task<bool> AssistantProcessBridge::startCodex() {
    // Opened before any process starts, so a failure here leaves no Codex child to end.
    auto transport = VelmarCore::AssistantVoiceTransport::open(config_.info, false);
    if (!transport) co_return false;
    voiceTransport_ = std::move(*transport);
    auto socket = socketPath();
    if (!socket) co_return false;

    std::vector<std::string> serverArguments{"app-server", "--listen", *config_.info.endpoint};
    serverArguments.insert(serverArguments.end(), config_.arguments.begin(), config_.arguments.end());
    // Started without pipes: its input and output go to /dev/null, and the bridge reaches it
    // through the proxy instead.
    auto server = spawn(serverArguments, false);
    if (!server) co_return false;
    server_ = *server;

    // Shows only that something has the socket's name, not that the server is already accepting
    // connections.
    auto exists = [&] {
        struct stat st {};
        return ::lstat(socket->c_str(), &st) == 0;
    };
    // Waits up to 200 times 50 ms, ten seconds in all, and gives up early if the server ends or a
    // shutdown begins.
    for (int sleeps = 0; !exists() && sleeps < 200; ++sleeps) {
        if (!server_->isRunning() || stopped_) co_return false;
        co_await sleep(std::chrono::milliseconds(50));
    }
    // Checked again because a signal may have arrived during the last sleep. From here on nothing
    // suspends before the proxy is in child_, so a shutdown cannot miss it.
    if (stopped_ || !exists()) co_return false;

    // The proxy becomes child_, whose pipes carry the conversation, while server_ is watched
    // separately by the loop and ended by shutdown().
    auto proxy = spawn({"app-server", "proxy", "--sock", *socket}, true);
    if (!proxy) co_return false;
    child_ = *proxy;
    // The upgrade request has to be the first bytes on the new pipe; web socket frames can follow
    // only after it.
    if (input_ && !send(webSocket_.upgradeRequest())) co_return false;
    co_return true;
}

// MARK: - Events and phases

namespace {

// Bytes a UTF-8 sequence takes in the journal's JSON text.
std::size_t escapedSize(std::string_view sequence) {
    const auto c = static_cast<unsigned char>(sequence.front());
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
    if (c < 0x20) return 6;
    return sequence.size();
}

// A stray continuation byte counts as one, so a scan over malformed text still moves forward.
std::size_t sequenceLength(unsigned char lead) { return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

// The longest prefix of `text`, whole characters only, whose JSON text
// takes at most `room` bytes.
std::string prefixWithin(const std::string& text, std::size_t room) {
    // `used` counts escaped bytes and `end` raw ones. With room 3, "a", newline, "b" costs 1, then
    // 2, and the "b" no longer fits: the result is the first two characters.
    std::size_t used = 0, end = 0;
    while (end < text.size()) {
        // A sequence broken off at the end of the text is taken as the bytes that are left, which
        // keeps `end` inside the string.
        const std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[end])), text.size() - end);
        const std::size_t cost = escapedSize(std::string_view(text).substr(end, length));
        if (used + cost > room) break;
        used += cost;
        end += length;
    }
    return text.substr(0, end);
}

// Put after a text cut to fit one journal line.
constexpr std::string_view cutMark = "\u2026";

}  // namespace

void AssistantProcessBridge::append(const AssistantEvent& event) {
    const fs::path journal = directory() / "events.jsonl";
    // A text under its own limit can still escape past a journal line's (a
    // control character takes six bytes): it is cut to fit and marked, never
    // dropped.
    if (event.text && VelmarCore::encodeJSON(event.toJSON()).size() > files::maximumRecordBytes) {
        AssistantEvent cut = event;
        cut.text = std::string();
        // The size of the line with an empty text, plus the mark. What remains up to the limit is
        // the room for the text in its escaped form.
        const std::size_t frame = VelmarCore::encodeJSON(cut.toJSON()).size() + cutMark.size();
        if (frame < files::maximumRecordBytes) {
            cut.text = prefixWithin(*event.text, files::maximumRecordBytes - frame) + std::string(cutMark);
            (void)files::append(cut, journal);
            return;
        }
    }
    (void)files::append(event, journal);
}

void AssistantProcessBridge::emit(const std::string& kind, std::optional<std::string> id, std::optional<Role> role,
                                  std::optional<std::string> text, std::optional<std::vector<std::string>> files,
                                  std::optional<VelmarCore::AssistantApproval> approval,
                                  std::optional<VelmarCore::UUID> command, std::optional<bool> success,
                                  std::optional<std::vector<std::string>> images) {
    auto event = AssistantEvent::make(config_.info.launchID, kind, std::move(id), role, std::move(text), std::move(files),
                                      std::nullopt, std::move(approval), command, success, std::move(images));
    // While a history capture is open, conversation events are gathered in memory instead of the
    // journal. Other kinds, such as errors and voice states, are still written at once.
    if (historyCapture_ && (kind == "message" || kind == "activity" || kind == "delta")) {
        historyCapture_->push_back(std::move(event));
        return;
    }
    append(event);
}

void AssistantProcessBridge::state(Phase phase) {
    phase_ = phase;
    append(AssistantEvent::make(config_.info.launchID, "phase", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                phase));
    // Both variables are needed, since the writer reads them with at(), which throws when one is
    // missing.
    if (environment_.contains("VELMARIX_TMUX") && environment_.contains("VELMARIX_SOCKET")) {
        // Replaces a word still waiting. If "idle" and then "working" arrive while an earlier
        // writer runs, "idle" is skipped and "working" is written next.
        pendingStatus_ = std::string(statusWord(phase));
        reapStatusWriters(false);
    }
}

void AssistantProcessBridge::reapStatusWriters(bool all) {
    // One tmux writer at a time, so a later status never loses to an earlier
    // one that happened to finish last; the bridge never waits for tmux while
    // it runs, only at its end, briefly, for the last word.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Each round reaps the current writer, then starts the next if a word is waiting. With `all`
    // false it leaves as soon as a writer is still running; with `all` true it polls every 5 ms,
    // and one two-second limit covers every writer.
    for (;;) {
        if (statusWriter_) {
            const pid_t got = ::waitpid(*statusWriter_, nullptr, WNOHANG);
            if (got == 0) {
                if (!all || std::chrono::steady_clock::now() > deadline) return;
                ::usleep(5000);
                continue;
            }
            statusWriter_.reset();
        }
        if (!pendingStatus_) return;
        const std::string word = *pendingStatus_;
        // Cleared before the attempt, so a word whose writer cannot start is dropped and the loop
        // ends instead of trying it forever.
        pendingStatus_.reset();
        VelmarCore::FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null) continue;
        // -N keeps tmux from starting a server if none is running, and the "=" asks for an exact
        // session name instead of a prefix match.
        auto pid = startChildProcess(environment_.at("VELMARIX_TMUX"),
                                {"-N", "-S", environment_.at("VELMARIX_SOCKET"), "set-option", "-p", "-t",
                                 "=agent-" + config_.info.sessionID.lowercaseString() + ":", "@velmarix_status", word},
                                environment_, std::nullopt, null.get(), null.get(), null.get());
        if (pid) statusWriter_ = *pid;
    }
}

// MARK: - Processes

AssistantProcessBridge::Result<std::shared_ptr<BridgeChild>> AssistantProcessBridge::spawn(
    const std::vector<std::string>& arguments, bool read) {
    // Append mode lets the Codex server and proxy share this log without overwriting each other.
    // O_NOFOLLOW refuses a symbolic link at that name, and a new file is readable by its owner
    // only.
    VelmarCore::FileDescriptor error(
        ::open((directory() / "native-stderr.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!error) return std::unexpected(AssistantStorageError::invalidFile);

    Environment environment = environment_;
    if (isCodex() && read) {
        // The proxy child only carries bytes: it gets no control credential.
        environment.erase("VELMARIX_CONTROL_TOKEN");
        environment.erase("VELMARIX_CONTROL_ROOT");
    }

    // `read` selects a child the bridge talks to. Without it there are no pipes, and input_ and
    // reader_ stay untouched.
    if (!read) {
        VelmarCore::FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null) return std::unexpected(Error::system(errno, "Cannot open /dev/null"));
        auto pid = startChildProcess(config_.executable, arguments, environment, config_.projectRoot, null.get(), null.get(),
                                error.get());
        if (!pid) return std::unexpected(Error::system(pid.error(), "Cannot start " + config_.executable));
        return std::make_shared<BridgeChild>(*pid);
    }

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(Error::system(errno, "Cannot create a pipe"));
    // These owners close both ends on each early return. The child's ends also close when the
    // function succeeds, which is what lets the reader see end of file once the child has gone.
    VelmarCore::FileDescriptor inRead(in[0]), inWrite(in[1]);
    // The bridge never waits for a harness that does not read (the read end
    // is a description of its own and stays blocking for the harness).
    if (const int flags = ::fcntl(inWrite.get(), F_GETFL); flags < 0 || ::fcntl(inWrite.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(Error::system(errno, "Cannot configure a pipe"));
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(Error::system(errno, "Cannot create a pipe"));
    VelmarCore::FileDescriptor outRead(out[0]), outWrite(out[1]);
    auto pid = startChildProcess(config_.executable, arguments, environment, config_.projectRoot, inRead.get(), outWrite.get(),
                            error.get());
    if (!pid) return std::unexpected(Error::system(pid.error(), "Cannot start " + config_.executable));
    // Taken over only after the child has started, so a failed start leaves the previous input_ in
    // place.
    input_ = std::move(inWrite);
    startReader(outRead.get());
    return std::make_shared<BridgeChild>(*pid);
}

void AssistantProcessBridge::startReader(int descriptor) {
    // The stream owns a copy of the read end; the caller closes its own.
    const int owned = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (owned < 0) return;
    reader_ = std::make_unique<asio::posix::stream_descriptor>(io_, owned);
    // The reading task does not keep the bridge alive while it waits for output; it takes a strong
    // pointer only to handle a chunk.
    std::weak_ptr<AssistantProcessBridge> weak = weak_from_this();
    asio::co_spawn(
        io_,
        [weak, stream = reader_.get()]() -> Task<void> {
            std::vector<char> chunk(65536);
            for (;;) {
                auto [error, count] = co_await stream->async_read_some(asio::buffer(chunk), awaitable);
                if (error || count == 0) break;
                auto bridge = weak.lock();
                if (!bridge) break;
                if (bridge->readerCancelled_) break;
                co_await bridge->receive(std::string(chunk.data(), count));
                // Checked again because receive() can suspend, and a shutdown may have finished in
                // the meantime.
                if (bridge->readerCancelled_) break;
            }
            if (auto bridge = weak.lock()) {
                boost::system::error_code ignored;
                // Closes the stream only while it is still the bridge's current reader.
                if (bridge->reader_ && bridge->reader_.get() == stream) bridge->reader_->close(ignored);
            }
        },
        asio::detached);
}

// MARK: - Shutdown

AssistantProcessBridge::Task<void> AssistantProcessBridge::shutdown(bool failed) {
    if (stopped_) {
        while (!shutdownFinished_) co_await sleep(std::chrono::milliseconds(25));
        co_return;
    }
    // Set before the first suspension, so a second caller cannot get past the check above and run
    // the teardown twice.
    stopped_ = true;
    // Taken out of the member before waiting, so other tasks that run during close() no longer
    // find the host.
    if (auto host = std::move(voiceHost_)) {
        voiceHost_.reset();
        co_await host->close();
    }
    if (voiceTransport_) {
        voiceTransport_->close();
        voiceTransport_.reset();
    }
    emit("voice", std::nullopt, std::nullopt, "stopped");
    // run() reads this when it finds stopped_ set, so a failure shut down from another task still
    // gives a non-zero exit status.
    if (failed) exitStatus_ = startupFailed;
    // The harness's input closes before any signal is sent.
    closeInput();

    std::vector<std::shared_ptr<BridgeChild>> processes;
    if (child_) processes.push_back(child_);
    if (server_) processes.push_back(server_);
    auto anyRunning = [&] {
        bool running = false;
        // isRunning() stands on the left so that it is called for every process; the other order
        // would skip it once one was found running, and ended children would go unreaped.
        for (auto& p : processes) running = p->isRunning() || running;
        return running;
    };
    // The children get up to 100 times 50 ms, five seconds, to end by themselves; SIGKILL follows
    // for those left, with one more second to reap them. signal() skips a child that has already
    // ended.
    for (auto& p : processes) p->signal(SIGTERM);
    for (int sleeps = 0; anyRunning() && sleeps < 100; ++sleeps) co_await sleep(std::chrono::milliseconds(50));
    for (auto& p : processes) p->signal(SIGKILL);
    for (int sleeps = 0; anyRunning() && sleeps < 20; ++sleeps) co_await sleep(std::chrono::milliseconds(50));

    state(failed ? Phase::failed : Phase::stopped);
    // With a child still running, the markers and the socket stay, because they still describe a
    // live harness.
    if (!anyRunning()) {
        std::error_code ignored;
        fs::remove(directory() / "active", ignored);
        if (auto socket = socketPath()) {
            fs::remove(*socket, ignored);
            fs::remove(*socket + ".active", ignored);
        }
        // Released only after the marker files are gone, so no marker is seen unheld while this
        // bridge is still removing it.
        markerLocks_.clear();
    }
    // The flag stops a reader that is busy in receive(), and the cancel below wakes one that is
    // waiting for output.
    readerCancelled_ = true;
    if (reader_) {
        boost::system::error_code ignored;
        reader_->cancel(ignored);
    }
    for (auto& source : signals_) {
        boost::system::error_code ignored;
        source->cancel(ignored);
    }
    signals_.clear();
    // Without its sources a signal must still not end the process early.
    for (int number : {SIGHUP, SIGTERM, SIGINT}) ::signal(number, SIG_IGN);
    // Set last: callers waiting at the top return on it and may let the process end.
    shutdownFinished_ = true;
}

}  // namespace VelmarRuntime

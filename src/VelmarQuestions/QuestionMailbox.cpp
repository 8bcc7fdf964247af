/*
 * Carries questions and replies between processes as small JSON files in one folder. The asking
 * side publishes a request, polls response and finally removes both files; the application lists
 * the open requests and places a reply beside the one it answers. A heartbeat file holding the
 * uptime lets the asking side see whether the application is running. Each operation opens the
 * folder anew and checks what it reads, since another process may have changed it. The mutex
 * orders just the threads that share one object.
 */
#include "VelmarQuestions/QuestionMailbox.h"

#include <cerrno>

#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Process.h"

namespace VelmarQuestions {

namespace fs = std::filesystem;
using Kind = QuestionMailboxError::Kind;
using VelmarCore::UUID;
using VelmarPlatform::FileFault;

namespace {

// Far more than any number of agents asks at once; a folder past it is not ours.
constexpr std::size_t maximumNames = 65536;

// code stays 0 for failures that do not stem from the file system.
QuestionMailboxError failure(Kind kind, std::string message, int code = 0) { return {kind, code, std::move(message)}; }

QuestionMailboxError fromFileError(const VelmarPlatform::FileError& error) {
    if (error.fault == FileFault::folderRefused)
        return failure(Kind::fileReadNoPermission, "The question mailbox is not a private folder: " + error.message,
                       error.code);
    return failure(Kind::system, error.message, error.code);
}

// A state other than alive counts as gone, so a question in doubt is neither listed nor answered.
bool producerAlive(std::int32_t pid) {
    return VelmarPlatform::processLiveness(pid) == VelmarPlatform::ProcessLiveness::alive;
}

}  // namespace

fs::path QuestionMailbox::defaultRoot() { return VelmarPlatform::applicationSupportDirectory() / "Questions"; }

// An empty std::function tests as false and is replaced by the system uptime. A clock passed in
// instead must share its starting point with the other side's clock, as heartbeat ages are
// computed across processes.
QuestionMailbox::QuestionMailbox(std::optional<fs::path> root, Clock uptime)
    : root_(root ? std::move(*root) : defaultRoot()),
      uptime_(uptime ? std::move(uptime) : Clock(&VelmarPlatform::uptimeSeconds)) {}

// Both sides derive the names from the id alone, in lower case, so a reply can be found without an
// index.
std::string QuestionMailbox::requestFileName(const UUID& id) { return id.lowercaseString() + ".request.json"; }
std::string QuestionMailbox::replyFileName(const UUID& id) { return id.lowercaseString() + ".reply.json"; }

// The rest of an operation works through the returned OpenFolder and not through root_.
MailboxResult<VelmarPlatform::OpenFolder> QuestionMailbox::prepare() const {
    auto folder = VelmarPlatform::Folder(root_).open();
    if (!folder) return std::unexpected(fromFileError(folder.error()));
    return std::move(*folder);
}

template <typename T>
MailboxResult<T> QuestionMailbox::read(const VelmarPlatform::OpenFolder& folder, const std::string& name) const {
    // Opened without following a link and without waiting on a FIFO; the
    // opened descriptor is the one checked for a private regular file and its
    // size.
    auto bytes = folder.read(name, maximumFileBytes);
    if (!bytes) {
        const auto fault = bytes.error().fault;
        // These faults concern the file's own nature or size. Others, a missing file included, go
        // through fromFileError and keep their error code.
        if (fault == FileFault::refused || fault == FileFault::tooLarge || fault == FileFault::grewTooLarge)
            return std::unexpected(failure(Kind::fileReadCorruptFile, bytes.error().message, bytes.error().code));
        return std::unexpected(fromFileError(bytes.error()));
    }
    auto value = VelmarCore::decodeText<T>(*bytes);
    if (!value) return std::unexpected(failure(Kind::decoding, value.error().message));
    return std::move(*value);
}

// exclusive is what separates a reply from the other files: it fails if the name is taken, where
// the default replaces the file. reply() is the one caller that sets it, hence the wording of the
// message below.
template <typename T>
MailboxResult<> QuestionMailbox::write(const VelmarPlatform::OpenFolder& folder, const T& value,
                                       const std::string& name, bool exclusive) const {
    const std::string text = VelmarCore::encodeJSON(VelmarCore::encode(value));
    // Created 0600 before it is renamed into place. Nothing here outlives a
    // crash of the machine (producers' processes and the uptime are gone), so
    // the files are not synchronised.
    auto written = folder.write(name, text, {.mode = 0600, .exclusive = exclusive, .synchronize = false});
    if (!written) {
        if (written.error().fault == FileFault::exists)
            return std::unexpected(failure(Kind::fileWriteFileExists,
                                           "Cannot place the reply: " + written.error().message, written.error().code));
        return std::unexpected(fromFileError(written.error()));
    }
    return {};
}

MailboxResult<> QuestionMailbox::heartbeat() {
    std::lock_guard lock(mutex_);
    const double now = uptime_();
    // With a last beat at 100, a call at 101.5 does nothing and a call at 102 writes. If the clock
    // reads less than the last beat, the first comparison fails and a new beat is written at once.
    if (lastHeartbeat_ && *lastHeartbeat_ <= now && now - *lastHeartbeat_ < heartbeatInterval) return {};
    auto folder = prepare();
    if (!folder) return std::unexpected(folder.error());
    if (auto written = write(*folder, now, "heartbeat.json"); !written) return written;
    // Set after the write has succeeded, so a failed beat is tried again on the next call and not
    // held back by the interval.
    lastHeartbeat_ = now;
    return {};
}

bool QuestionMailbox::appAvailable() const {
    std::lock_guard lock(mutex_);
    auto folder = prepare();
    if (!folder) return false;
    auto beat = read<double>(*folder, "heartbeat.json");
    if (!beat) return false;
    // A beat at 100 is fresh at 107.9 and stale at 108. A beat left from before a reboot can
    // exceed the current uptime, for example 5000 against 30, and the negative age rejects it.
    const double age = uptime_() - *beat;
    return age >= 0 && age < heartbeatFreshness;
}

MailboxResult<> QuestionMailbox::publish(const QuestionRequest& request) {
    std::lock_guard lock(mutex_);
    auto folder = prepare();
    if (!folder) return std::unexpected(folder.error());
    // Checked before writing, because requests() silently skips invalid files and the asking side
    // would wait for nothing. Publishing the same id again replaces the earlier request.
    if (!request.isValid()) return std::unexpected(failure(Kind::fileReadCorruptFile, "The question request is not valid"));
    return write(*folder, request, requestFileName(request.id));
}

MailboxResult<std::vector<QuestionRequest>> QuestionMailbox::requests() const {
    std::lock_guard lock(mutex_);
    auto folder = prepare();
    if (!folder) return std::unexpected(folder.error());
    auto names = folder->names(maximumNames, /*sweep=*/true);
    if (!names) return std::unexpected(fromFileError(names.error()));
    // Taken once, so all requests in one listing are measured against the same moment.
    const auto now = VelmarCore::Date::now();
    std::vector<QuestionRequest> pending;
    for (const auto& name : *names) {
        if (!name.ends_with(".request.json")) continue;
        auto request = read<QuestionRequest>(*folder, name);
        // One unreadable file is passed over and does not spoil the listing of the others.
        if (!request) continue;
        // reply() finds the file through the id, so a request under another name could not be
        // answered. This also keeps a copied file from being listed twice.
        if (name != requestFileName(request->id)) continue;
        if (!request->isValid()) continue;
        if (!producerAlive(request->producerPID)) continue;
        // Answered already, or the reply's name cannot be looked at.
        if (auto reply = folder->status(replyFileName(request->id)); reply || reply.error().fault != FileFault::missing)
            continue;
        // A request whose expiry equals now is already over.
        if (!(request->expiresAt > now)) continue;
        pending.push_back(std::move(*request));
    }
    return pending;
}

MailboxResult<> QuestionMailbox::reply(const QuestionRequest& request, const std::optional<Answers>& answers) const {
    std::lock_guard lock(mutex_);
    auto folder = prepare();
    if (!folder) return std::unexpected(folder.error());
    // The stored request is the authority, as the caller's copy may come from an older listing.
    // Time and producer are checked again because either may have run out since then.
    auto stored = read<QuestionRequest>(*folder, requestFileName(request.id));
    if (!stored) return std::unexpected(stored.error());
    const auto gone = [] { return std::unexpected(failure(Kind::fileReadNoSuchFile, "The question is no longer open")); };
    if (!stored->isValid() || !(stored->expiresAt > VelmarCore::Date::now()) || !producerAlive(stored->producerPID) ||
        !stored->matchesReplySnapshot(request))
        return gone();
    // No answers means a dismissal, which has nothing to validate and is still written as a reply.
    if (answers && !stored->validAnswers(*answers)) return gone();
    // Placed without replacing: the first reply stands.
    return write(*folder, QuestionReply{request.id, answers}, replyFileName(request.id), /*exclusive=*/true);
}

// An absent, unreadable or mismatched reply looks the same to the caller, so a polling loop simply
// tries again.
std::optional<QuestionReply> QuestionMailbox::response(const QuestionRequest& request) const {
    std::lock_guard lock(mutex_);
    auto folder = prepare();
    if (!folder) return std::nullopt;
    auto reply = read<QuestionReply>(*folder, replyFileName(request.id));
    if (!reply || reply->requestID != request.id) return std::nullopt;
    return std::move(*reply);
}

// The request goes first, so a reply begun after that finds nothing to answer. In the opposite
// order a reply could land between the two removals and stay behind. The results are ignored,
// since often there is no reply file to remove.
void QuestionMailbox::remove(const QuestionRequest& request) const {
    std::lock_guard lock(mutex_);
    auto folder = prepare();
    if (!folder) return;
    (void)folder->remove(requestFileName(request.id));
    (void)folder->remove(replyFileName(request.id));
}

}  // namespace VelmarQuestions

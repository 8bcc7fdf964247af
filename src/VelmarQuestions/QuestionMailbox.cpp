#include "VelmarQuestions/QuestionMailbox.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Process.h"

namespace VelmarQuestions {

namespace fs = std::filesystem;
using Kind = QuestionMailboxError::Kind;
using VelmarCore::UUID;

namespace {

QuestionMailboxError failure(Kind kind, std::string message, int code = 0) { return {kind, code, std::move(message)}; }

QuestionMailboxError fromFileError(const VelmarPlatform::FileError& error) {
    return failure(Kind::system, error.message, error.code);
}

bool producerAlive(std::int32_t pid) {
    return VelmarPlatform::processLiveness(pid) == VelmarPlatform::ProcessLiveness::alive;
}

}  // namespace

fs::path QuestionMailbox::defaultRoot() { return VelmarPlatform::applicationSupportDirectory() / "Questions"; }

QuestionMailbox::QuestionMailbox(std::optional<fs::path> root, Clock uptime)
    : root_(root ? std::move(*root) : defaultRoot()),
      uptime_(uptime ? std::move(uptime) : Clock(&VelmarPlatform::uptimeSeconds)) {}

std::string QuestionMailbox::requestFileName(const UUID& id) { return id.lowercaseString() + ".request.json"; }
std::string QuestionMailbox::replyFileName(const UUID& id) { return id.lowercaseString() + ".reply.json"; }

MailboxResult<> QuestionMailbox::prepare() const {
    if (auto made = VelmarPlatform::createDirectories(root_, 0700); !made)
        return std::unexpected(fromFileError(made.error()));
    if (!VelmarPlatform::checkPrivateDirectory(root_))
        return std::unexpected(failure(Kind::fileReadNoPermission, "The question mailbox is not a private folder: " +
                                                                       root_.string()));
    return {};
}

template <typename T>
MailboxResult<T> QuestionMailbox::read(const fs::path& path) const {
    // Opened without following a link and without waiting on a FIFO; the
    // opened descriptor is the one checked for a regular file and its size.
    auto bytes = VelmarPlatform::readFile(path, maximumFileBytes, /*noFollow=*/true);
    if (!bytes) {
        const int code = bytes.error().code;
        if (code == ELOOP || code == EINVAL || code == EFBIG || code == ENXIO)
            return std::unexpected(failure(Kind::fileReadCorruptFile, bytes.error().message, code));
        return std::unexpected(fromFileError(bytes.error()));
    }
    auto value = VelmarCore::decodeText<T>(*bytes);
    if (!value) return std::unexpected(failure(Kind::decoding, value.error().message));
    return std::move(*value);
}

template <typename T>
MailboxResult<> QuestionMailbox::write(const T& value, const fs::path& path, bool exclusive) const {
    const std::string text = VelmarCore::encodeJSON(VelmarCore::encode(value));
    // Created 0600 before it is renamed into place. Nothing here outlives a
    // crash of the machine (producers' processes and the uptime are gone), so
    // the files are not synchronised.
    auto written = VelmarPlatform::writeFileAtomically(
        path, text, {.mode = 0600, .synchronize = false, .exclusive = exclusive});
    if (!written) {
        if (written.error().fault == VelmarPlatform::FileFault::exists)
            return std::unexpected(failure(Kind::fileWriteFileExists, "Cannot place the reply: " + written.error().message,
                                           written.error().code));
        return std::unexpected(fromFileError(written.error()));
    }
    return {};
}

MailboxResult<> QuestionMailbox::heartbeat() {
    std::lock_guard lock(mutex_);
    const double now = uptime_();
    if (lastHeartbeat_ && *lastHeartbeat_ <= now && now - *lastHeartbeat_ < heartbeatInterval) return {};
    if (auto ready = prepare(); !ready) return ready;
    if (auto written = write(now, root_ / "heartbeat.json"); !written) return written;
    lastHeartbeat_ = now;
    return {};
}

bool QuestionMailbox::appAvailable() const {
    std::lock_guard lock(mutex_);
    auto beat = read<double>(root_ / "heartbeat.json");
    if (!beat) return false;
    const double age = uptime_() - *beat;
    return age >= 0 && age < heartbeatFreshness;
}

MailboxResult<> QuestionMailbox::publish(const QuestionRequest& request) {
    std::lock_guard lock(mutex_);
    if (auto ready = prepare(); !ready) return ready;
    if (!request.isValid()) return std::unexpected(failure(Kind::fileReadCorruptFile, "The question request is not valid"));
    return write(request, root_ / requestFileName(request.id));
}

MailboxResult<std::vector<QuestionRequest>> QuestionMailbox::requests() const {
    std::lock_guard lock(mutex_);
    if (auto ready = prepare(); !ready) return std::unexpected(ready.error());
    std::vector<std::string> names;
    {
        DIR* dir = ::opendir(root_.c_str());
        if (dir == nullptr)
            return std::unexpected(fromFileError(VelmarPlatform::fileErrorFromErrno(errno, "cannot list", root_)));
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name.ends_with(".request.json")) names.push_back(std::move(name));
        }
        const int code = errno;
        ::closedir(dir);
        if (code != 0)
            return std::unexpected(fromFileError(VelmarPlatform::fileErrorFromErrno(code, "cannot list", root_)));
    }
    const auto now = VelmarCore::Date::now();
    std::vector<QuestionRequest> pending;
    for (const auto& name : names) {
        auto request = read<QuestionRequest>(root_ / name);
        if (!request) continue;
        if (name != requestFileName(request->id)) continue;
        if (!request->isValid()) continue;
        if (!producerAlive(request->producerPID)) continue;
        struct stat info {};
        if (::lstat((root_ / replyFileName(request->id)).c_str(), &info) == 0 || errno != ENOENT) continue;
        if (!(request->expiresAt > now)) continue;
        pending.push_back(std::move(*request));
    }
    return pending;
}

MailboxResult<> QuestionMailbox::reply(const QuestionRequest& request, const std::optional<Answers>& answers) const {
    std::lock_guard lock(mutex_);
    auto stored = read<QuestionRequest>(root_ / requestFileName(request.id));
    if (!stored) return std::unexpected(stored.error());
    const auto gone = [] { return std::unexpected(failure(Kind::fileReadNoSuchFile, "The question is no longer open")); };
    if (!stored->isValid() || !(stored->expiresAt > VelmarCore::Date::now()) || !producerAlive(stored->producerPID) ||
        !stored->matchesReplySnapshot(request))
        return gone();
    if (answers && !stored->validAnswers(*answers)) return gone();

    // Placed without replacing: the first reply stands.
    return write(QuestionReply{request.id, answers}, root_ / replyFileName(request.id), /*exclusive=*/true);
}

std::optional<QuestionReply> QuestionMailbox::response(const QuestionRequest& request) const {
    std::lock_guard lock(mutex_);
    auto reply = read<QuestionReply>(root_ / replyFileName(request.id));
    if (!reply || reply->requestID != request.id) return std::nullopt;
    return std::move(*reply);
}

void QuestionMailbox::remove(const QuestionRequest& request) const {
    std::lock_guard lock(mutex_);
    ::unlink((root_ / requestFileName(request.id)).c_str());
    ::unlink((root_ / replyFileName(request.id)).c_str());
}

}  // namespace VelmarQuestions

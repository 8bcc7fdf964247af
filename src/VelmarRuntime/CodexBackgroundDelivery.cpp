#include "VelmarRuntime/CodexBackgroundDelivery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/FileSystem.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
using VelmarControl::ControlFileError;
using VelmarControl::ControlFileErrorKind;
using VelmarCore::JSON;
using VelmarCore::UUID;
using Journal = CodexBackgroundDeliveryJournal;

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A receipt file as the journal writes it: regular, ours, 0600, one link.
bool privateFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0600 && info.st_nlink == 1;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string fileName(const UUID& id) { return id.lowercaseString() + ".json"; }

bool isTextList(const JSON& value) {
    if (!value.is_array()) return false;
    return std::all_of(value.begin(), value.end(), [](const JSON& v) { return v.is_string(); });
}

std::optional<std::string> textMember(const JSON& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// One page of listed entries: a user turn that begins with the marker line.
bool containsUserMarker(const JSON& data, const std::string& marker) {
    if (!data.is_array()) return false;
    const std::string prefix = marker + "\n";
    for (const auto& entry : data) {
        if (!entry.is_object()) continue;
        const JSON* parts = nullptr;
        if (textMember(entry, "type") == "userMessage") {
            auto found = entry.find("content");
            if (found != entry.end()) parts = &*found;
        } else if (entry.contains("clientUserMessageId")) {
            auto found = entry.find("input");
            if (found != entry.end()) parts = &*found;
        } else {
            continue;
        }
        if (!parts || !parts->is_array()) continue;
        for (const auto& part : *parts) {
            auto text = textMember(part, "text");
            if (text && text->starts_with(prefix)) return true;
        }
    }
    return false;
}

}  // namespace

// MARK: - Journal

Journal::Result<int> Journal::directory() const {
    if (auto made = VelmarPlatform::createDirectories(root_, 0700); !made)
        return std::unexpected(ControlFileError(ControlFileErrorKind::directoryCreationFailed, made.error().message));
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ControlFileError(ControlFileErrorKind::fileReadNoPermission));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700) {
        ::close(fd);
        return std::unexpected(ControlFileError(ControlFileErrorKind::fileReadNoPermission));
    }
    return fd;
}

Journal::Result<std::optional<Journal::Receipt>> Journal::read(int folder, const std::string& name) const {
    const int raw = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) {
        if (errno == ENOENT) return std::optional<Receipt>{};
        return std::unexpected(ControlFileError(ControlFileErrorKind::fileReadNoPermission));
    }
    Descriptor file(raw);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !privateFile(info) || info.st_size > maximumReceiptBytes)
        return std::unexpected(ControlFileError(ControlFileErrorKind::fileReadNoPermission));
    char buffer[maximumReceiptBytes + 1];
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 || count > maximumReceiptBytes) return std::unexpected(ControlFileError(ControlFileErrorKind::fileReadUnknown));
    auto json = VelmarCore::parseJSON(std::string_view(buffer, static_cast<std::size_t>(count)));
    if (!json || !json->is_object()) return std::unexpected(ControlFileError(ControlFileErrorKind::decodingFailed, "not a receipt"));
    const JSON& object = *json;
    auto conversation = object.find("conversationID");
    auto accepted = object.find("accepted");
    auto created = object.find("createdAt");
    if (conversation == object.end() || !conversation->is_string() || accepted == object.end() || !accepted->is_boolean() ||
        created == object.end() || !created->is_number())
        return std::unexpected(ControlFileError(ControlFileErrorKind::decodingFailed, "not a receipt"));
    return Receipt{conversation->get<std::string>(), accepted->get<bool>(), VelmarCore::Date{created->get<double>()}};
}

Journal::Result<std::optional<Journal::Receipt>> Journal::read(const UUID& eventID) const {
    auto folder = directory();
    if (!folder) return std::unexpected(folder.error());
    Descriptor owned(*folder);
    return read(owned.get(), fileName(eventID));
}

Journal::Result<> Journal::write(const UUID& eventID, const std::string& conversationID, bool accepted) const {
    auto folder = directory();
    if (!folder) return std::unexpected(folder.error());
    Descriptor owned(*folder);
    const std::string name = fileName(eventID);
    struct stat info {};
    if (::fstatat(owned.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!privateFile(info)) return std::unexpected(ControlFileError(ControlFileErrorKind::fileWriteNoPermission));
    } else if (errno != ENOENT) {
        return std::unexpected(ControlFileError(ControlFileErrorKind::fileWriteNoPermission));
    }
    const std::string temporary = UUID::random().lowercaseString() + ".tmp";
    const int raw = ::openat(owned.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0) return std::unexpected(ControlFileError(ControlFileErrorKind::fileWriteNoPermission));
    Result<> outcome;
    {
        Descriptor file(raw);
        const JSON receipt = {{"conversationID", conversationID},
                              {"accepted", accepted},
                              {"createdAt", VelmarCore::Date::now().secondsSinceReferenceDate}};
        std::string_view bytes;
        const std::string text = VelmarCore::encodeJSON(receipt);
        bytes = text;
        while (!bytes.empty() && outcome) {
            const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) outcome = std::unexpected(ControlFileError(ControlFileErrorKind::fileWriteUnknown));
            else bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        if (outcome && (::fsync(file.get()) != 0 || ::renameat(owned.get(), temporary.c_str(), owned.get(), name.c_str()) != 0 ||
                        ::fsync(owned.get()) != 0))
            outcome = std::unexpected(ControlFileError(ControlFileErrorKind::fileWriteUnknown));
    }
    ::unlinkat(owned.get(), temporary.c_str(), 0);
    return outcome;
}

Journal::Result<> Journal::remove(const UUID& eventID) const {
    auto folder = directory();
    if (!folder) return std::unexpected(folder.error());
    Descriptor owned(*folder);
    if (::unlinkat(owned.get(), fileName(eventID).c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(ControlFileError(ControlFileErrorKind::fileWriteUnknown));
    return {};
}

Journal::Result<> Journal::prune(const std::set<UUID>& pendingEventIDs) const {
    auto folder = directory();
    if (!folder) return std::unexpected(folder.error());
    Descriptor owned(*folder);
    const int copy = ::fcntl(owned.get(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!listing) {
        if (copy >= 0) ::close(copy);
        return std::unexpected(ControlFileError(ControlFileErrorKind::fileReadUnknown));
    }
    ::rewinddir(listing);
    Result<> outcome;
    while (dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!name.ends_with(".json")) continue;
        auto id = UUID::fromString(std::string_view(name).substr(0, name.size() - 5));
        if (!id || name != fileName(*id) || pendingEventIDs.contains(*id)) continue;
        struct stat before {};
        if (::fstatat(owned.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !privateFile(before)) continue;
        auto receipt = read(owned.get(), name);
        if (!receipt || !*receipt || !(*receipt)->accepted) continue;
        struct stat after {};
        if (::fstatat(owned.get(), name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 || !privateFile(after) ||
            after.st_dev != before.st_dev || after.st_ino != before.st_ino)
            continue;
        if (::unlinkat(owned.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
            outcome = std::unexpected(ControlFileError(ControlFileErrorKind::fileWriteUnknown));
            break;
        }
    }
    ::closedir(listing);
    return outcome;
}

// MARK: - Delivery

CodexBackgroundDelivery::CodexBackgroundDelivery(const fs::path& root) : journal_(root / "codex-delivery") {}

std::string CodexBackgroundDelivery::marker(const UUID& eventID) {
    return "[Velmarix background event " + eventID.lowercaseString() + "]";
}

std::expected<void, CodexDeliveryError> CodexBackgroundDelivery::prune(std::set<UUID> pendingEventIDs) {
    {
        std::lock_guard lock(mutex_);
        pendingEventIDs.insert(inFlight_.begin(), inFlight_.end());
    }
    if (auto pruned = journal_.prune(pendingEventIDs); !pruned) return std::unexpected(pruned.error());
    return {};
}

std::expected<bool, CodexDeliveryError> CodexBackgroundDelivery::enqueue(const fs::path& executable,
                                                                         const Environment& environment,
                                                                         const std::string& conversationID,
                                                                         const UUID& eventID, const std::string& prompt,
                                                                         const std::optional<std::string>& socketURL,
                                                                         std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(CommandFailure::cancellation());
    const auto invalid = std::unexpected(CodexBackgroundDeliveryFailure::invalidRequest);
    if (!UUID::fromString(conversationID)) return invalid;
    if (prompt.empty() || prompt.size() > maximumPromptBytes) return invalid;
    if (prompt.find('\0') != std::string::npos) return invalid;
    struct stat program {};
    if (::stat(executable.c_str(), &program) != 0 || !S_ISREG(program.st_mode) || ::access(executable.c_str(), X_OK) != 0)
        return invalid;

    {
        std::lock_guard lock(mutex_);
        if (!inFlight_.insert(eventID).second) return false;
    }
    struct Leave {
        CodexBackgroundDelivery* owner;
        UUID id;
        ~Leave() {
            std::lock_guard lock(owner->mutex_);
            owner->inFlight_.erase(id);
        }
    } leave{this, eventID};

    auto receipt = journal_.read(eventID);
    if (!receipt) return std::unexpected(receipt.error());
    bool unconfirmed = false;
    if (*receipt) {
        if (lower((*receipt)->conversationID) != lower(conversationID)) return invalid;
        if ((*receipt)->accepted) return true;
        unconfirmed = true;
    }

    auto proxy = CodexBackgroundProxy::start(executable, environment, socketURL);
    if (!proxy) return std::unexpected(proxy.error());
    // Closed before the event leaves the in-flight set.
    auto outcome = deliver(**proxy, conversationID, eventID, prompt, unconfirmed, stop);
    (*proxy)->close();
    return outcome;
}

std::expected<bool, CodexDeliveryError> CodexBackgroundDelivery::deliver(CodexBackgroundProxy& proxy,
                                                                         const std::string& conversationID,
                                                                         const UUID& eventID, const std::string& prompt,
                                                                         bool unconfirmed, std::stop_token stop) {
    using Failure = CodexBackgroundProxy::Failure;
    auto proxyError = [](Failure failure) -> CodexDeliveryError {
        if (failure == Failure::cancelledBeforeWrite) return CommandFailure::cancellation();
        return failure;
    };
    if (auto initialized = proxy.request("initialize", {{"clientInfo", {{"name", "velmarix-background"}, {"version", "1"}}},
                                                        {"capabilities", {{"experimentalApi", true}}}},
                                         stop);
        !initialized)
        return std::unexpected(proxyError(initialized.error()));
    if (auto sent = proxy.write({{"jsonrpc", "2.0"}, {"method", "initialized"}}); !sent) return std::unexpected(sent.error());

    // Is the conversation among the loaded threads (at most 32 pages)?
    const std::string wanted = lower(conversationID);
    bool loaded = false;
    JSON params = {{"limit", 100}};
    for (int requests = 1;; ++requests) {
        auto page = proxy.request("thread/loaded/list", params, stop);
        if (!page) return std::unexpected(proxyError(page.error()));
        auto data = page->find("data");
        if (data == page->end() || !isTextList(*data)) return std::unexpected(CodexBackgroundDeliveryFailure::unavailable);
        loaded = std::any_of(data->begin(), data->end(), [&](const JSON& id) { return lower(id.get<std::string>()) == wanted; });
        auto cursor = textMember(*page, "nextCursor");
        if (loaded || !cursor || requests >= loadedPageLimit) break;
        params = {{"limit", 100}, {"cursor", *cursor}};
    }
    if (!loaded) return false;

    const std::string line = marker(eventID);
    if (unconfirmed) {
        for (const char* method : {"thread/queue/list", "thread/items/list"}) {
            JSON base = {{"threadId", conversationID}, {"limit", 100}};
            if (std::string_view(method) == "thread/items/list") base["sortDirection"] = "desc";
            JSON listing = base;
            for (int pages = 1;; ++pages) {
                auto page = proxy.request(method, listing, stop);
                if (!page) return std::unexpected(proxyError(page.error()));
                if (auto data = page->find("data"); data != page->end() && containsUserMarker(*data, line)) {
                    if (auto written = journal_.write(eventID, conversationID, true); !written)
                        return std::unexpected(written.error());
                    return true;
                }
                auto cursor = textMember(*page, "nextCursor");
                if (!cursor || pages >= markerPageLimit) break;
                listing = base;
                listing["cursor"] = *cursor;
            }
        }
        return std::unexpected(CodexBackgroundDeliveryFailure::uncertainDelivery);
    }

    if (auto written = journal_.write(eventID, conversationID, false); !written) return std::unexpected(written.error());
    const std::string client = eventID.lowercaseString();
    auto queued = proxy.request("thread/queue/add",
                                {{"threadId", conversationID},
                                 {"clientUserMessageId", client},
                                 {"input", JSON::array({{{"type", "text"}, {"text", line + "\n" + prompt}}})}},
                                stop);
    if (!queued) {
        if (queued.error() == Failure::rejected || queued.error() == Failure::cancelledBeforeWrite) {
            if (auto removed = journal_.remove(eventID); !removed) return std::unexpected(removed.error());
            if (queued.error() == Failure::rejected) return false;
            return std::unexpected(CommandFailure::cancellation());
        }
        return std::unexpected(CodexBackgroundDeliveryFailure::uncertainDelivery);
    }
    auto submission = queued->find("queuedSubmission");
    const bool confirmed = submission != queued->end() && submission->is_object() &&
                           textMember(*submission, "clientUserMessageId") == client &&
                           !textMember(*submission, "id").value_or("").empty();
    if (!confirmed) return std::unexpected(CodexBackgroundDeliveryFailure::uncertainDelivery);
    if (auto written = journal_.write(eventID, conversationID, true); !written)
        return std::unexpected(CodexBackgroundDeliveryFailure::uncertainDelivery);
    return true;
}

std::string describeDelivery(const CodexDeliveryError& error) {
    struct Describe {
        std::string operator()(CodexBackgroundDeliveryFailure f) const {
            switch (f) {
            case CodexBackgroundDeliveryFailure::unavailable: return "The Codex app-server did not list its loaded threads";
            case CodexBackgroundDeliveryFailure::invalidRequest: return "The background event cannot be delivered to Codex";
            case CodexBackgroundDeliveryFailure::uncertainDelivery: return "The Codex background delivery was not confirmed";
            }
            return {};
        }
        std::string operator()(CodexBackgroundProxy::Failure f) const {
            switch (f) {
            case CodexBackgroundProxy::Failure::unavailable: return "The Codex app-server is unavailable";
            case CodexBackgroundProxy::Failure::malformed: return "The Codex app-server answered malformed data";
            case CodexBackgroundProxy::Failure::rejected: return "The Codex app-server refused the request";
            case CodexBackgroundProxy::Failure::cancelledBeforeWrite: return "The operation was cancelled.";
            }
            return {};
        }
        std::string operator()(const ControlFileError& e) const { return e.description(); }
        std::string operator()(const CommandFailure& e) const { return e.message; }
    };
    return std::visit(Describe{}, error);
}

}  // namespace VelmarRuntime

/*
 * Delivers an event to a loaded Codex conversation at most once, even when an earlier attempt
 * ended without a clear answer. enqueue checks the request, claims the event ID in inFlight_,
 * consults the journal, then starts a proxy and hands over to deliver. The journal holds one JSON
 * receipt per event: accepted=false is written before the turn is queued and accepted=true once it
 * is confirmed, so a leftover false receipt leads to a search, not to a second send. prune later
 * deletes confirmed receipts that are no longer needed.
 */
#include "VelmarRuntime/CodexBackgroundDelivery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Process.h"

namespace VelmarRuntime {

namespace fs = std::filesystem;
using VelmarControl::ControlFileError;
using VelmarControl::ControlFileErrorKind;
using VelmarCore::JSON;
using VelmarCore::UUID;
using Journal = CodexBackgroundDeliveryJournal;

namespace {

// Used to compare conversation IDs regardless of case. The lambda takes unsigned char because
// tolower is undefined for negative char values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One spelling per event: prune ignores files whose name differs from this form.
std::string fileName(const UUID& id) { return id.lowercaseString() + ".json"; }

// An empty array passes, so a page without loaded threads is a valid answer and not a failure.
bool isTextList(const JSON& value) {
    if (!value.is_array()) return false;
    return std::all_of(value.begin(), value.end(), [](const JSON& v) { return v.is_string(); });
}

// A missing member, a member of another type and a non-object all give nullopt, so callers can
// probe untrusted shapes without a check of their own.
std::optional<std::string> textMember(const JSON& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// One page of listed entries: a user turn that begins with the marker line.
bool containsUserMarker(const JSON& data, const std::string& marker) {
    if (!data.is_array()) return false;
    // The newline makes the marker match as a whole first line; a text that only mentions it
    // further on does not count.
    const std::string prefix = marker + "\n";
    for (const auto& entry : data) {
        if (!entry.is_object()) continue;
        const JSON* parts = nullptr;
        if (textMember(entry, "type") == "userMessage") {
            auto found = entry.find("content");
            // Two entry shapes are understood: "userMessage" items keep their parts in "content",
            // and entries with a "clientUserMessageId" keep them in "input".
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

Journal::Result<VelmarPlatform::OpenFolder> Journal::directory() const {
    auto opened = VelmarPlatform::Folder(root_).open();
    if (!opened) {
        if (opened.error().fault == VelmarPlatform::FileFault::folderUnavailable)
            return std::unexpected(ControlFileError(ControlFileErrorKind::directoryCreationFailed, opened.error().message));
        return std::unexpected(ControlFileError(ControlFileErrorKind::fileReadNoPermission));
    }
    return std::move(*opened);
}

Journal::Result<std::optional<Journal::Receipt>> Journal::read(const VelmarPlatform::OpenFolder& folder,
                                                               const std::string& name) const {
    // A private regular file of one link, opened without following a link or waiting on a FIFO.
    auto bytes = folder.read(name, maximumReceiptBytes);
    if (!bytes) {
        switch (bytes.error().fault) {
            // A missing file is a success with an empty optional, which callers read as "never
            // attempted". The other faults are errors, so they can't be mistaken for a first
            // attempt.
            case VelmarPlatform::FileFault::missing: return std::optional<Receipt>{};
            case VelmarPlatform::FileFault::refused:
            case VelmarPlatform::FileFault::tooLarge:
                return std::unexpected(ControlFileError(ControlFileErrorKind::fileReadNoPermission));
            default: return std::unexpected(ControlFileError(ControlFileErrorKind::fileReadUnknown));
        }
    }
    auto json = VelmarCore::parseJSON(*bytes);
    if (!json || !json->is_object()) return std::unexpected(ControlFileError(ControlFileErrorKind::decodingFailed, "not a receipt"));
    const JSON& object = *json;
    auto conversation = object.find("conversationID");
    auto accepted = object.find("accepted");
    auto created = object.find("createdAt");
    // All three fields must be present with the right type. A damaged receipt makes enqueue stop
    // with an error before it sends, since it can't tell what became of the event.
    if (conversation == object.end() || !conversation->is_string() || accepted == object.end() || !accepted->is_boolean() ||
        created == object.end() || !created->is_number())
        return std::unexpected(ControlFileError(ControlFileErrorKind::decodingFailed, "not a receipt"));
    return Receipt{conversation->get<std::string>(), accepted->get<bool>(), VelmarCore::Date{created->get<double>()}};
}

Journal::Result<std::optional<Journal::Receipt>> Journal::read(const UUID& eventID) const {
    auto folder = directory();
    if (!folder) return std::unexpected(folder.error());
    return read(*folder, fileName(eventID));
}

Journal::Result<> Journal::write(const UUID& eventID, const std::string& conversationID, bool accepted) const {
    auto folder = directory();
    if (!folder) return std::unexpected(folder.error());
    // createdAt is taken anew at each write, so a confirmed receipt carries the time of its
    // confirmation, not of the first attempt.
    const JSON receipt = {{"conversationID", conversationID},
                          {"accepted", accepted},
                          {"createdAt", VelmarCore::Date::now().secondsSinceReferenceDate}};
    // Replaces a receipt only when that one is a private file itself.
    auto written = folder->write(fileName(eventID), VelmarCore::encodeJSON(receipt), {.mode = 0600});
    if (!written) {
        const auto fault = written.error().fault;
        if (fault == VelmarPlatform::FileFault::refused || fault == VelmarPlatform::FileFault::temporaryRefused)
            return std::unexpected(ControlFileError(ControlFileErrorKind::fileWriteNoPermission));
        return std::unexpected(ControlFileError(ControlFileErrorKind::fileWriteUnknown));
    }
    return {};
}

Journal::Result<> Journal::remove(const UUID& eventID) const {
    auto folder = directory();
    if (!folder) return std::unexpected(folder.error());
    if (auto removed = folder->remove(fileName(eventID)); !removed)
        return std::unexpected(ControlFileError(ControlFileErrorKind::fileWriteUnknown));
    return {};
}

// Goes through the folder and skips whatever it can't positively identify as a confirmed, unneeded
// receipt. Only a failure to open, list or delete ends the pass with an error; files deleted
// before that stay deleted.
Journal::Result<> Journal::prune(const std::set<UUID>& pendingEventIDs) const {
    auto folder = directory();
    if (!folder) return std::unexpected(folder.error());
    auto names = folder->names(std::numeric_limits<std::size_t>::max(), /*sweep=*/true);
    if (!names) return std::unexpected(ControlFileError(ControlFileErrorKind::fileReadUnknown));
    // Device and inode together identify a file, so a receipt replaced under the same name by a
    // new file is noticed.
    const auto sameFile = [](const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; };
    for (const auto& name : *names) {
        if (!name.ends_with(".json")) continue;
        auto id = UUID::fromString(std::string_view(name).substr(0, name.size() - 5));
        // The name must be exactly what fileName would produce: a valid UUID in uppercase letters
        // parses but is left alone.
        if (!id || name != fileName(*id) || pendingEventIDs.contains(*id)) continue;
        auto before = folder->status(name);
        if (!before || !VelmarPlatform::isPrivateFileStatus(*before)) continue;
        auto receipt = read(*folder, name);
        // Unconfirmed receipts stay even when their event is no longer pending, because they are
        // the only record that a send may have happened. Unreadable ones are skipped without
        // failing the pass.
        if (!receipt || !*receipt || !(*receipt)->accepted) continue;
        // Removed only when the confirmed receipt read is still the one there.
        auto after = folder->status(name);
        if (!after || !VelmarPlatform::isPrivateFileStatus(*after) || !sameFile(*before, *after)) continue;
        if (auto removed = folder->remove(name); !removed)
            return std::unexpected(ControlFileError(ControlFileErrorKind::fileWriteUnknown));
    }
    return {};
}

// MARK: - Delivery

CodexBackgroundDelivery::CodexBackgroundDelivery(const fs::path& root) : journal_(root / "codex-delivery") {}

// The text must stay the same between attempts: deliver writes it as the first line of a turn and
// later searches for it to recognise that turn.
std::string CodexBackgroundDelivery::marker(const UUID& eventID) {
    return "[Velmarix background event " + eventID.lowercaseString() + "]";
}

std::expected<void, CodexDeliveryError> CodexBackgroundDelivery::prune(std::set<UUID> pendingEventIDs) {
    {
        // Events being delivered at this moment count as pending, so their receipts are kept. The
        // lock covers only this copy; the file work runs without it.
        std::lock_guard lock(mutex_);
        pendingEventIDs.insert(inFlight_.begin(), inFlight_.end());
    }
    if (auto pruned = journal_.prune(pendingEventIDs); !pruned) return std::unexpected(pruned.error());
    return {};
}

// The cheap checks come first, then the claim on the event, then the receipt; a child process is
// started only if all of these leave work to do.
std::expected<bool, CodexDeliveryError> CodexBackgroundDelivery::enqueue(const fs::path& executable,
                                                                         const Environment& environment,
                                                                         const std::string& conversationID,
                                                                         const UUID& eventID, const std::string& prompt,
                                                                         const std::optional<std::string>& socketURL,
                                                                         std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(CommandFailure::cancellation());
    const auto invalid = std::unexpected(CodexBackgroundDeliveryFailure::invalidRequest);
    if (!UUID::fromString(conversationID)) return invalid;
    // The limit counts bytes, not characters: 32000 bytes pass and 32001 are refused. The marker
    // line is added later and is not counted.
    if (prompt.empty() || prompt.size() > maximumPromptBytes) return invalid;
    if (prompt.find('\0') != std::string::npos) return invalid;
    if (!VelmarPlatform::isExecutableFile(executable)) return invalid;

    {
        std::lock_guard lock(mutex_);
        // A second call for an event already in flight returns false at once. It neither waits for
        // the first call nor learns its outcome.
        if (!inFlight_.insert(eventID).second) return false;
    }
    // Releases the claim on every return path below. Without it, an early error would leave the ID
    // in the set and each later call for that event would return false.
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
        // An event belongs to the conversation it was first tried on. Sending it to another one is
        // refused, whether or not the first attempt was confirmed.
        if (lower((*receipt)->conversationID) != lower(conversationID)) return invalid;
        // Already confirmed, so the answer is given without starting a proxy.
        if ((*receipt)->accepted) return true;
        // An earlier attempt left no clear outcome; deliver must search for the turn before
        // anything else.
        unconfirmed = true;
    }

    auto proxy = CodexBackgroundProxy::start(executable, environment, socketURL);
    if (!proxy) return std::unexpected(proxy.error());
    // Closed before the event leaves the in-flight set.
    auto outcome = deliver(**proxy, conversationID, eventID, prompt, unconfirmed, stop);
    (*proxy)->close();
    return outcome;
}

// Performs the handshake, checks that the conversation is loaded, then either searches for an
// earlier attempt or queues the turn. The journal is written around the queue request so that it
// never claims less than what may have happened.
std::expected<bool, CodexDeliveryError> CodexBackgroundDelivery::deliver(CodexBackgroundProxy& proxy,
                                                                         const std::string& conversationID,
                                                                         const UUID& eventID, const std::string& prompt,
                                                                         bool unconfirmed, std::stop_token stop) {
    using Failure = CodexBackgroundProxy::Failure;
    // A cancellation before the write becomes the general cancellation error; other proxy failures
    // pass through unchanged.
    auto proxyError = [](Failure failure) -> CodexDeliveryError {
        if (failure == Failure::cancelledBeforeWrite) return CommandFailure::cancellation();
        return failure;
    };
    if (auto initialized = proxy.request("initialize", {{"clientInfo", {{"name", "velmarix-background"}, {"version", "1"}}},
                                                        {"capabilities", {{"experimentalApi", true}}}},
                                         stop);
        !initialized)
        return std::unexpected(proxyError(initialized.error()));
    // A notification without an ID gets no answer, so it goes through write; request would wait
    // for a reply until the deadline.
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
        // IDs are compared in lowercase because the caller's spelling may differ from the
        // server's.
        loaded = std::any_of(data->begin(), data->end(), [&](const JSON& id) { return lower(id.get<std::string>()) == wanted; });
        auto cursor = textMember(*page, "nextCursor");
        // Stops at a match, at the last page or after 32 requests. With 100 entries asked for per
        // page, that is about 3200 threads; a conversation beyond them counts as not loaded.
        if (loaded || !cursor || requests >= loadedPageLimit) break;
        params = {{"limit", 100}, {"cursor", *cursor}};
    }
    if (!loaded) return false;

    const std::string line = marker(eventID);
    if (unconfirmed) {
        for (const char* method : {"thread/queue/list", "thread/items/list"}) {
            JSON base = {{"threadId", conversationID}, {"limit", 100}};
            // Newest items first, so the limited number of pages covers the most recent turns,
            // where a lost delivery is most likely to be.
            if (std::string_view(method) == "thread/items/list") base["sortDirection"] = "desc";
            JSON listing = base;
            for (int pages = 1;; ++pages) {
                auto page = proxy.request(method, listing, stop);
                if (!page) return std::unexpected(proxyError(page.error()));
                if (auto data = page->find("data"); data != page->end() && containsUserMarker(*data, line)) {
                    // Found, so the receipt is raised to accepted and the next enqueue of this
                    // event can answer from the journal alone.
                    if (auto written = journal_.write(eventID, conversationID, true); !written)
                        return std::unexpected(written.error());
                    return true;
                }
                auto cursor = textMember(*page, "nextCursor");
                if (!cursor || pages >= markerPageLimit) break;
                // Starts again from the base so that only the cursor changes between pages; the
                // thread, limit and sort order stay the same.
                listing = base;
                listing["cursor"] = *cursor;
            }
        }
        // Not finding the marker is no proof of absence, as only 10 pages of each list are read.
        // The unconfirmed receipt stays, nothing is sent again, and a later call repeats the
        // search.
        return std::unexpected(CodexBackgroundDeliveryFailure::uncertainDelivery);
    }

    // Must come before the request. If the program ends between the two steps, the false receipt
    // makes the next attempt search for the turn; without it the turn could be queued twice. If
    // this write fails, nothing is sent.
    if (auto written = journal_.write(eventID, conversationID, false); !written) return std::unexpected(written.error());
    const std::string client = eventID.lowercaseString();
    auto queued = proxy.request("thread/queue/add",
                                {{"threadId", conversationID},
                                 {"clientUserMessageId", client},
                                 {"input", JSON::array({{{"type", "text"}, {"text", line + "\n" + prompt}}})}},
                                stop);
    if (!queued) {
        // In these two cases the turn was surely not queued, so the receipt is removed and a later
        // call may send afresh. Any other failure, such as a timeout after the write, may hide a
        // queued turn, so the receipt stays.
        if (queued.error() == Failure::rejected || queued.error() == Failure::cancelledBeforeWrite) {
            if (auto removed = journal_.remove(eventID); !removed) return std::unexpected(removed.error());
            if (queued.error() == Failure::rejected) return false;
            return std::unexpected(CommandFailure::cancellation());
        }
        return std::unexpected(CodexBackgroundDeliveryFailure::uncertainDelivery);
    }
    auto submission = queued->find("queuedSubmission");
    // The answer counts only if it names this event as its client ID and gives the submission a
    // non-empty ID of its own.
    const bool confirmed = submission != queued->end() && submission->is_object() &&
                           textMember(*submission, "clientUserMessageId") == client &&
                           !textMember(*submission, "id").value_or("").empty();
    if (!confirmed) return std::unexpected(CodexBackgroundDeliveryFailure::uncertainDelivery);
    // The turn is queued, but the receipt on disk may still say false. Reporting uncertainty fits
    // that state: the next call searches and can confirm it then.
    if (auto written = journal_.write(eventID, conversationID, true); !written)
        return std::unexpected(CodexBackgroundDeliveryFailure::uncertainDelivery);
    return true;
}

// Each alternative of the variant needs an overload in Describe, so a type added to
// CodexDeliveryError fails to compile until it gets a text here.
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

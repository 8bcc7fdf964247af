/*
 * Issues random launch tokens, stores a digest of each with its caller in a file named after the
 * session, and later maps a presented token back to that caller. A new credential passes from
 * prepareLocked, which makes the token, to stageLocked, which checks and writes the record, to
 * publish, which puts it in place; issue runs all three. authenticateLocked searches the folder by
 * digest, because a token does not say which session it belongs to. The public methods that work
 * on the folder or make tokens take the mutex, and the Locked helpers and checkCapacity rely on it
 * being held.
 */
#include "VelmarControl/ControlCredentials.h"

#include <algorithm>

#include "VelmarControl/ControlPaths.h"
#include "VelmarControl/ControlRequest.h"
#include "VelmarControl/ControlText.h"
#include "VelmarPlatform/Crypto.h"

namespace VelmarControl {
namespace {

using VelmarCore::Date;
using VelmarCore::JSON;

// The stored form of a credential. It carries the digest in place of the token, so a token that
// its holder loses cannot be read back from the file and a new one has to be issued.
struct CredentialRecord {
    std::string digest;
    ControlCaller caller;

    JSON toJSON() const { return VelmarCore::ObjectWriter().set("digest", digest).set("caller", caller).json(); }
    static std::expected<CredentialRecord, VelmarCore::DecodingError> fromJSON(const JSON& json) {
        return VelmarCore::decodeRecord<CredentialRecord>(json, "Credential", [](const VelmarCore::ObjectReader& r) {
            return CredentialRecord{r.required<std::string>("digest"), r.required<ControlCaller>("caller")};
        });
    }
};

ControlFailure invalidIdentity() { return ControlFailure("invalid_request", "Invalid launch identity"); }

}  // namespace

ControlCredentials::ControlCredentials(std::optional<std::filesystem::path> root)
    : files_(root ? *root : ControlPaths::defaultRoot()) {}

bool ControlCredentials::validToken(std::string_view token) { return isWellFormedToken(token); }

std::string ControlCredentials::digest(std::string_view token) { return VelmarPlatform::sha256Hex(token); }

// One session maps to one name, so a later credential replaces the earlier one. Lookups compare a
// file's name with this result, so a change of the format would orphan the files already stored.
std::string ControlCredentials::fileName(const VelmarCore::UUID& sessionID) {
    return "credential-" + sessionID.lowercaseString() + ".json";
}

// Admits a caller when another file still fits or when its session already has a readable record,
// since replacing that one does not raise the count. With 1023 credential files a new session
// passes and makes 1024; after that only sessions with a record of their own get through.
std::expected<void, ControlFailure> ControlCredentials::checkCapacity(const ControlCaller& caller) {
    auto listed = files_.names();
    if (!listed) return std::unexpected(listed.error());
    auto count = std::count_if(listed->begin(), listed->end(),
                               [](const std::string& n) { return n.starts_with("credential-"); });
    if (static_cast<std::size_t>(count) < maximumCredentials) return {};
    if (files_.read<CredentialRecord>(fileName(caller.sessionID), maximumBytes)) return {};
    return std::unexpected(ControlFailure("capacity", "Too many launch identities"));
}

std::expected<ControlCredential, ControlFailure> ControlCredentials::prepare(const ControlCaller& caller) {
    std::lock_guard lock(mutex_);
    return prepareLocked(caller);
}

// The capacity is checked here so that a full folder is reported before a token is handed out. No
// place is reserved, which is why stageLocked checks again.
std::expected<ControlCredential, ControlFailure> ControlCredentials::prepareLocked(const ControlCaller& caller) {
    if (!caller.isWellFormed(Date::now())) return std::unexpected(invalidIdentity());
    if (auto room = checkCapacity(caller); !room) return std::unexpected(room.error());
    // 32 random bytes become 64 hexadecimal digits, the length validToken accepts.
    auto bytes = VelmarPlatform::secureRandomBytes(32);
    if (!bytes) return std::unexpected(ControlFailure("unavailable", "Could not create launch identity"));
    return ControlCredential(VelmarPlatform::hexEncode(*bytes), caller);
}

std::expected<void, ControlFailure> StagedCredential::publish(VelmarPlatform::FolderFlush flush) {
    auto published = file_.publish(flush);
    if (!published) return std::unexpected(PrivateControlFiles::writeError(published.error()));
    return {};
}

// Publishes while the mutex is still held, so no other call on this object runs between the checks
// and the replacement.
std::expected<void, ControlFailure> ControlCredentials::registerCredential(const ControlCredential& credential) {
    std::lock_guard lock(mutex_);
    auto staged = stageLocked(credential);
    if (!staged) return std::unexpected(staged.error());
    return staged->publish();
}

std::expected<StagedCredential, ControlFailure> ControlCredentials::stage(const ControlCredential& credential) {
    std::lock_guard lock(mutex_);
    return stageLocked(credential);
}

// Nothing is written until the token, the caller, the capacity, the issue time and the encoded
// size have all passed. The returned object owns the staged file, and the session's current
// credential is untouched until publish.
std::expected<StagedCredential, ControlFailure> ControlCredentials::stageLocked(const ControlCredential& credential) {
    if (!validToken(credential.token)) return std::unexpected(invalidIdentity());
    if (!credential.caller.isWellFormed(Date::now())) return std::unexpected(invalidIdentity());
    if (auto room = checkCapacity(credential.caller); !room) return std::unexpected(room.error());
    // The record's one number; JSON cannot carry it otherwise.
    if (!std::isfinite(credential.caller.issuedAt.secondsSinceReferenceDate))
        return std::unexpected(ControlFileError(ControlFileErrorKind::encodingFailed, "a number is not finite"));
    const std::string bytes = VelmarCore::encodeJSON(
        VelmarCore::encode(CredentialRecord{digest(credential.token), credential.caller}));
    // The limit is the one the readers pass when they load the file, so a record they would refuse
    // for its size is not stored.
    if (bytes.size() > maximumBytes) return std::unexpected(ControlFileError(ControlFileErrorKind::fileWriteOutOfSpace));
    auto folder = files_.folder().open();
    if (!folder) return std::unexpected(PrivateControlFiles::writeError(folder.error()));
    auto staged = folder->stage(fileName(credential.caller.sessionID), bytes, {.mode = 0600, .synchronize = true});
    if (!staged) return std::unexpected(PrivateControlFiles::writeError(staged.error()));
    return StagedCredential(std::move(*staged));
}

// Holds the mutex over the whole sequence and therefore calls the Locked variants: std::mutex is
// not recursive, and calling prepare or stage from here would lock it twice. The token is returned
// only after its record is published.
std::expected<ControlCredential, ControlFailure> ControlCredentials::issue(const ControlCaller& caller) {
    std::lock_guard lock(mutex_);
    auto credential = prepareLocked(caller);
    if (!credential) return credential;
    auto staged = stageLocked(*credential);
    if (!staged) return std::unexpected(staged.error());
    if (auto registered = staged->publish(); !registered) return std::unexpected(registered.error());
    return credential;
}

std::optional<ControlCaller> ControlCredentials::authenticate(std::string_view token) {
    std::lock_guard lock(mutex_);
    return authenticateLocked(token);
}

// Answers with the caller of the first file that passes every test, or with none. Failures to open
// or list the folder also give none, so the result does not tell an unknown token from an
// unreadable folder.
std::optional<ControlCaller> ControlCredentials::authenticateLocked(std::string_view token) {
    if (!validToken(token)) return std::nullopt;
    auto dir = files_.open();
    if (!dir) return std::nullopt;
    auto listed = dir->names();
    if (!listed) return std::nullopt;
    const std::string expected = digest(token);
    const Date now = Date::now();
    for (const auto& name : *listed) {
        if (!name.starts_with("credential-") || !name.ends_with(".json")) continue;
        // A file that cannot be read or decoded is passed over, so one damaged record does not
        // lock out the launches whose files come after it.
        auto content = dir->readBytes(name, maximumBytes);
        if (!content) continue;
        // Without escapes in the file, a record with this digest holds it
        // verbatim: any other file can be passed over without decoding.
        if (content->find('\\') == std::string::npos && content->find(expected) == std::string::npos) continue;
        auto json = VelmarCore::parseJSON(*content);
        if (!json) continue;
        // The digest first: only the one matching record is decoded whole.
        auto digestField = json->is_object() ? json->find("digest") : json->end();
        if (digestField == json->end() || !digestField->is_string()) continue;
        // The comparison takes the same time wherever two digests of equal length first differ, so
        // its duration does not show how much of a digest matched.
        if (!VelmarPlatform::constantTimeEquals(digestField->get_ref<const std::string&>(), expected)) continue;
        auto record = VelmarCore::decode<CredentialRecord>(*json);
        if (!record) continue;
        // A record counts only under its own session's name. revoke removes by that name, so a
        // copy kept under another one would otherwise go on authenticating after its session was
        // revoked.
        if (name != fileName(record->caller.sessionID)) continue;
        if (!record->caller.isWellFormed(now)) continue;
        return record->caller;
    }
    return std::nullopt;
}

// The token must authenticate and the stored caller must equal the given one as a whole; a
// matching session alone is not enough.
bool ControlCredentials::isCurrent(const ControlCaller& caller, std::string_view token) {
    std::lock_guard lock(mutex_);
    auto found = authenticateLocked(token);
    return found && *found == caller;
}

// Looks the session up by file name, without a token. A missing file is an ordinary empty answer,
// while other read failures are returned as errors.
std::expected<std::optional<ControlCaller>, ControlFailure> ControlCredentials::currentCaller(
    const VelmarCore::UUID& sessionID) {
    std::lock_guard lock(mutex_);
    auto record = files_.read<CredentialRecord>(fileName(sessionID), maximumBytes);
    if (!record) {
        if (record.error().kind == ControlFileErrorKind::fileReadNoSuchFile) return std::optional<ControlCaller>();
        return std::unexpected(record.error());
    }
    // A record for another session, with a digest of the wrong length or issued too far in the
    // future counts as no credential. Five seconds of clock difference are tolerated: an issue
    // time 4 seconds ahead passes, one 6 seconds ahead does not.
    if (record->caller.sessionID != sessionID || characterCount(record->digest) != 64 ||
        record->caller.issuedAt.secondsSince(Date::now()) > 5.0)
        return std::optional<ControlCaller>();
    return std::optional<ControlCaller>(record->caller);
}

std::expected<std::vector<ControlCaller>, ControlFailure> ControlCredentials::callers() {
    std::lock_guard lock(mutex_);
    auto dir = files_.open();
    if (!dir) return std::unexpected(dir.error());
    auto listed = dir->names();
    if (!listed) return std::unexpected(listed.error());
    std::vector<ControlCaller> callers;
    const Date now = Date::now();
    for (const auto& name : *listed) {
        if (!name.starts_with("credential-") || !name.ends_with(".json")) continue;
        auto record = dir->read<CredentialRecord>(name, maximumBytes);
        // The tests match those of currentCaller, with the file name standing in for the requested
        // session. They have to change together, or the two methods would disagree about the same
        // file.
        if (!record || name != fileName(record->caller.sessionID) || characterCount(record->digest) != 64 ||
            record->caller.issuedAt.secondsSince(now) > 5.0)
            continue;
        callers.push_back(record->caller);
    }
    return callers;
}

std::expected<void, ControlFailure> ControlCredentials::revoke(const VelmarCore::UUID& sessionID) {
    std::lock_guard lock(mutex_);
    auto removed = files_.remove(fileName(sessionID));
    if (!removed) return std::unexpected(removed.error());
    return {};
}

// Stops at the first file that cannot be removed. Those before it are already gone and those after
// it remain, so after an error some sessions may still have credentials.
std::expected<void, ControlFailure> ControlCredentials::revokeAll() {
    std::lock_guard lock(mutex_);
    auto listed = files_.names();
    if (!listed) return std::unexpected(listed.error());
    for (const auto& name : *listed) {
        if (!name.starts_with("credential-") || !name.ends_with(".json")) continue;
        if (auto removed = files_.remove(name); !removed) return std::unexpected(removed.error());
    }
    return {};
}

}  // namespace VelmarControl

/*
 * Exchanges control requests and their answers as JSON files in one directory, so that separate
 * processes can talk without a shared lock. A producer checks `appAvailable`, publishes a request
 * and polls `response`; the host beats, lists `requests` and answers through `reply`; `remove`
 * withdraws the pair. A request and its response are tied by the ID in both file names, and a
 * stored request must equal the caller's copy before it is answered or withdrawn. `mutex_` guards
 * each operation within one mailbox object, while the private helpers expect it to be held
 * already. `cleanup` sweeps what expired requests and dead producers leave behind, and the end of
 * the code formats and bounds dates.
 */
#include "VelmarControl/ControlMailbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "VelmarControl/ControlPaths.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Process.h"

namespace VelmarControl {
namespace {

using VelmarCore::Date;
using VelmarCore::JSON;

// `uptime` comes from the mailbox's uptime clock, not from wall time, so writer and reader must
// use the same clock for the age to mean anything.
struct Heartbeat {
    double uptime = 0;
    std::int64_t pid = 0;

    JSON toJSON() const { return VelmarCore::ObjectWriter().set("uptime", uptime).set("pid", pid).json(); }
    static std::expected<Heartbeat, VelmarCore::DecodingError> fromJSON(const JSON& json) {
        return VelmarCore::decodeRecord<Heartbeat>(json, "Heartbeat", [](const VelmarCore::ObjectReader& r) {
            return Heartbeat{r.required<double>("uptime"), r.required<std::int64_t>("pid")};
        });
    }
};

// The prefix and suffix cannot overlap, so a match has at least 13 characters; the slices that cut
// the ID out of a name rely on this to keep their length from going below zero.
bool isRequestFileName(std::string_view name) { return name.starts_with("request-") && name.ends_with(".json"); }

ControlFailure expiredRequest() { return ControlFailure("expired", "Request is no longer current"); }

}  // namespace

bool processExists(pid_t pid) {
    return VelmarPlatform::processLiveness(pid) == VelmarPlatform::ProcessLiveness::alive;
}

ControlMailbox::ControlMailbox(std::optional<std::filesystem::path> root, UptimeClock uptime)
    : files_(root ? *root : ControlPaths::defaultRoot()),
      uptime_(uptime ? std::move(uptime) : UptimeClock(&VelmarPlatform::uptimeSeconds)) {}

std::string ControlMailbox::requestName(const VelmarCore::UUID& id) {
    return "request-" + id.lowercaseString() + ".json";
}

std::string ControlMailbox::responseName(const VelmarCore::UUID& id) {
    return "response-" + id.lowercaseString() + ".json";
}

std::expected<void, ControlFailure> ControlMailbox::heartbeat() {
    std::lock_guard lock(mutex_);
    const double now = uptime_();
    // A beat within two seconds of the last one succeeds without writing: after a beat at 100.0, a
    // call at 101.5 is skipped and one at 102.0 writes. A clock that has gone backwards also
    // writes.
    if (lastHeartbeat_ && now >= *lastHeartbeat_ && now - *lastHeartbeat_ < heartbeatInterval) return {};
    auto written = files_.write(Heartbeat{now, static_cast<std::int64_t>(::getpid())}, heartbeatName, maximumBytes, false);
    if (!written) return std::unexpected(written.error());
    // Set only after a successful write, so a failed beat is retried on the next call instead of
    // waiting out the interval.
    lastHeartbeat_ = now;
    return {};
}

bool ControlMailbox::appAvailable() {
    std::lock_guard lock(mutex_);
    auto record = files_.read<Heartbeat>(heartbeatName, maximumBytes);
    if (!record) return false;
    // Checked before the cast, since narrowing a larger number could turn it into the ID of an
    // unrelated process.
    if (record->pid <= 0 || record->pid > std::numeric_limits<pid_t>::max()) return false;
    if (!processExists(static_cast<pid_t>(record->pid))) return false;
    const double age = uptime_() - record->uptime;
    // A negative age means the record came from a clock that was further on, as after a restart:
    // 5000 recorded and 40 now gives -4960, hence not available. A lifetime of four intervals
    // tolerates a few late beats.
    return age >= 0 && age < heartbeatLifetime;
}

std::expected<void, ControlFailure> ControlMailbox::publish(const ControlRequest& request) {
    std::lock_guard lock(mutex_);
    if (!request.isValid(Date::now())) return std::unexpected(ControlFailure("invalid_request", "Invalid or expired request"));
    const auto name = requestName(request.id);
    // Publishing the same request again succeeds without a second write, so a producer may retry;
    // a different request under the same ID is refused.
    if (auto stored = files_.read<ControlRequest>(name, maximumBytes)) {
        if (*stored == request) return {};
        return std::unexpected(ControlFailure("response_conflict", "Request ID is already in use"));
    }
    auto pending = pendingRequestCount();
    if (!pending) return std::unexpected(pending.error());
    if (*pending >= maximumPendingRequests) return std::unexpected(ControlFailure("capacity", "Too many pending requests"));
    auto written = files_.write(request, name, maximumBytes, true);
    if (!written) return std::unexpected(written.error());
    // Other processes publish at the same time without a shared lock: count
    // again with ours in place, and step back when together we passed the cap.
    auto after = pendingRequestCount();
    // Here the count includes our own file, so exactly 256 is allowed, whereas the check before
    // the write refuses at 256. If two processes both saw 255 and both wrote, each may count 257
    // and withdraw. A failed recount withdraws too, as the cap cannot be confirmed.
    if (!after || *after > maximumPendingRequests) {
        (void)files_.remove(name);
        if (!after) return std::unexpected(after.error());
        return std::unexpected(ControlFailure("capacity", "Too many pending requests"));
    }
    return {};
}

// Takes no lock; the caller holds `mutex_`. Each name with the prefix counts, including answered
// and undecodable requests, until it is removed.
std::expected<std::size_t, ControlFailure> ControlMailbox::pendingRequestCount() const {
    auto listed = files_.names();
    if (!listed) return std::unexpected(listed.error());
    return static_cast<std::size_t>(
        std::count_if(listed->begin(), listed->end(), [](const std::string& n) { return n.starts_with("request-"); }));
}

std::expected<std::vector<ControlRequest>, ControlFailure> ControlMailbox::requests() {
    std::lock_guard lock(mutex_);
    // Listing and reading go through the same opened directory.
    auto dir = files_.open();
    if (!dir) return std::unexpected(dir.error());
    auto listed = dir->names();
    if (!listed) return std::unexpected(listed.error());
    const std::set<std::string> present(listed->begin(), listed->end());
    const Date now = Date::now();
    std::vector<ControlRequest> pending;
    for (const auto& name : *listed) {
        if (!isRequestFileName(name)) continue;
        // An answered request is passed over without reading it.
        const auto id = name.substr(8, name.size() - 8 - 5);
        // For "request-ab.json", 15 characters long, the slice starts at 8 and takes 2, giving
        // "ab".
        if (present.contains("response-" + id + ".json")) continue;
        auto request = dir->read<ControlRequest>(name, maximumBytes);
        // One unreadable file is skipped and does not fail the whole listing.
        if (!request) continue;
        // A copy of a request under another name would otherwise be handed out a second time.
        if (name != requestName(request->id)) continue;
        if (!request->isValid(now)) continue;
        if (!processExists(request->producerPID)) continue;
        if (present.contains(responseName(request->id))) continue;
        pending.push_back(std::move(*request));
    }
    // Oldest first; requests created at the same instant keep their order in the listing.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const ControlRequest& a, const ControlRequest& b) { return a.createdAt < b.createdAt; });
    return pending;
}

std::expected<void, ControlFailure> ControlMailbox::reply(const ControlRequest& request, const ControlResponse& response) {
    std::lock_guard lock(mutex_);
    auto stored = files_.read<ControlRequest>(requestName(request.id), maximumBytes);
    if (!stored) return std::unexpected(stored.error());
    // The request may have been withdrawn, replaced or have expired while the host worked on it,
    // so it is checked again just before the answer is written. A mismatched or invalid response
    // gets the same "expired" failure.
    if (!(*stored == request) || !request.isValid(Date::now()) || !processExists(request.producerPID) ||
        response.requestID != request.id || !response.isValid())
        return std::unexpected(expiredRequest());
    auto written = files_.write(response, responseName(request.id), maximumBytes, true);
    if (!written) return std::unexpected(written.error());
    return {};
}

std::optional<ControlResponse> ControlMailbox::response(const ControlRequest& request) {
    std::lock_guard lock(mutex_);
    auto stored = files_.read<ControlRequest>(requestName(request.id), maximumBytes);
    // An empty result covers "not answered yet" as well as a withdrawn request or an unusable
    // answer; the caller cannot tell them apart. Expiry is not checked, so a late reader still
    // gets its answer while the files remain.
    if (!stored || !(*stored == request)) return std::nullopt;
    auto answer = files_.read<ControlResponse>(responseName(request.id), maximumBytes);
    if (!answer || answer->requestID != request.id || !answer->isValid()) return std::nullopt;
    return std::move(*answer);
}

std::expected<void, ControlFailure> ControlMailbox::remove(const ControlRequest& request) {
    std::lock_guard lock(mutex_);
    return removeLocked(request);
}

// Separate from `remove` because `cleanup` already holds `mutex_`, which is not recursive.
std::expected<void, ControlFailure> ControlMailbox::removeLocked(const ControlRequest& request) {
    auto stored = files_.read<ControlRequest>(requestName(request.id), maximumBytes);
    // Nothing of ours is stored, which counts as success; another request under the same ID stays
    // untouched.
    if (!stored || !(*stored == request)) return {};
    // The request goes first: were the response removed before it, `requests` could see the
    // request as unanswered and hand it out again.
    if (auto removed = files_.remove(requestName(request.id)); !removed) return std::unexpected(removed.error());
    if (auto removed = files_.remove(responseName(request.id)); !removed) return std::unexpected(removed.error());
    return {};
}

std::expected<void, ControlFailure> ControlMailbox::cleanup(Date now) {
    std::lock_guard lock(mutex_);
    auto dir = files_.open();
    if (!dir) return std::unexpected(dir.error());
    auto listed = dir->names();
    if (!listed) return std::unexpected(listed.error());
    // Seconds since the entry was last modified, measured on a symbolic link itself and not its
    // target. Without a result both callers leave the entry alone.
    const auto age = [&](const std::string& name) -> std::optional<double> {
        struct stat st {};
        if (::fstatat(dir->descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        const double modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
        return now.unixSeconds() - modified;
    };
    for (const auto& name : *listed) {
        if (!isRequestFileName(name)) continue;
        auto request = dir->read<ControlRequest>(name, maximumBytes);
        if (!request || name != requestName(request->id)) {
            // Requests are published whole, so this is no write in progress;
            // it counts toward the pending cap, so once no request could live
            // this long it goes, whatever its mode: only the owner of the
            // private folder can have put it there. Only its name is removed;
            // a folder under such a name is renamed out of the requests'.
            if (auto old = age(name); old && *old > undecodableRequestAge &&
                                      ::unlinkat(dir->descriptor(), name.c_str(), 0) != 0 && errno == EISDIR)
                if (const std::string aside = "refused-" + name + "." + VelmarCore::UUID::random().lowercaseString();
                    VelmarPlatform::renameExclusively(dir->descriptor(), name.c_str(), dir->descriptor(), aside.c_str()))
                    (void)::fsync(dir->descriptor());
            continue;
        }
        if (request->expiresAt < now || !processExists(request->producerPID)) {
            // Takes the response along with the request. The first failure ends the sweep, leaving
            // the rest for a later call.
            if (auto removed = removeLocked(*request); !removed) return removed;
        }
    }
    // A reply that raced its producer's withdrawal leaves a response without a
    // request; once no request could still be waiting for it, it goes too.
    const std::set<std::string> present(listed->begin(), listed->end());
    for (const auto& name : *listed) {
        if (!name.starts_with("response-") || !name.ends_with(".json")) continue;
        const auto id = name.substr(9, name.size() - 9 - 5);
        // `present` is the listing from before the first loop, so a response whose request was
        // removed in this pass still counts as paired and is not removed twice.
        if (present.contains("request-" + id + ".json")) continue;
        if (auto old = age(name); !old || *old <= orphanResponseAge) continue;
        if (auto removed = files_.remove(name); !removed) return std::unexpected(removed.error());
    }
    return {};
}

// ---- ControlMessageTime ----------------------------------------------------

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
    // Moves day zero to 0000-03-01. With years starting in March, the leap day is the last day of
    // its year and shifts no other month.
    z += 719468;
    // Floor division into 400-year cycles of 146097 days: day -1 falls in era -1, where plain
    // division would give 0.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them from March on span 153 days. For 1970-01-01,
    // `doy` is 306, so `mp` is 10, the day 1 and the month 1.
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a March-based year, so they belong to the next calendar year: 369
    // + 1600 + 1 = 1970.
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

}  // namespace

std::string ControlMessageTime::string(Date date) {
    double unix = date.unixSeconds();
    // An infinite or NaN date is printed as 1970-01-01T00:00:00.000Z.
    if (!std::isfinite(unix)) unix = 0;
    // Round to microseconds first so that float noise never loses a millisecond.
    const std::int64_t micros = std::llround(unix * 1e6);
    std::int64_t totalMilliseconds = micros / 1000;
    // Integer division truncates toward zero, so times before 1970 are stepped down here and in
    // the two splits below. One microsecond before the epoch becomes -1 ms, then second -1 with
    // 999 ms, then day -1 with 86399 s: 1969-12-31T23:59:59.999Z.
    if (micros % 1000 < 0) totalMilliseconds -= 1;
    std::int64_t seconds = totalMilliseconds / 1000;
    std::int64_t millis = totalMilliseconds % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", year, month, day, rest / 3600,
                       (rest % 3600) / 60, rest % 60, millis);
}

bool ControlMessageTime::isValid(Date date) {
    const double t = date.unixSeconds();
    // Dates in this range have four-digit years, so their text forms sort in time order. `string`
    // does not check the range itself.
    return std::isfinite(t) && t >= -62135596800.0 && t < 253402300800.0;
}

}  // namespace VelmarControl

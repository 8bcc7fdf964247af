/*
 * Keeps a bounded trail of palette events in memory, mirrors it to one private JSON file, and
 * reads such JSON back strictly. `start` stores a state provider; `record` and the timed `sample`
 * append events to a ring until `finish` ends the run by stop or expiry. `persist` takes a
 * snapshot and posts it through the main executor to the writer, directly or by way of a queue
 * such as `SerialWorker`'s. Writes and clears carry a rising revision, and the writer ignores one
 * that arrives late. The recording's own state has no lock, so its calls belong on the main
 * executor's thread.
 */
#include "Velmarix/CommandPalette/DiagnosticRecording.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Paths.h"

namespace Velmarix {

namespace {

using nlohmann::json;

// Indexed by the numeric value of the kind, so the order must follow the enum: "optionPressed" is
// the text of value 20. The same texts are written to JSON and looked up on reading; a renamed
// entry makes older files unreadable.
constexpr std::array<std::string_view, 24> traceNames{
    "recordingStarted", "recordingStopped", "durationExpired", "reportCaptured", "presentationChanged",
    "beforePageChange", "pageChanged", "beforeSearchEdit", "searchEdited", "selectionChanged",
    "actionsRequested", "actionExecuted", "backRequested", "viewUpdated", "beforeViewDisappears",
    "viewDisappeared", "rowAppeared", "rowDisappeared", "stateSample", "focusChanged",
    "optionPressed", "optionReleased", "arrowUp", "arrowDown",
};
// By position as well: value 1 is "recording".
constexpr std::array<std::string_view, 4> statusNames{"unavailable", "recording", "stopped", "expired"};

constexpr double samplingInterval = 0.25;
// Counted in ticks, not events, so a recording in which nothing happens is still written. Ticks
// count from 0, which makes 7, 15 and 23 the ones that write.
constexpr int ticksPerPersist = 8;

// Without a base folder the writer has no directory: its writes and clears then touch no file,
// though their revisions still count.
std::optional<std::filesystem::path> defaultDirectory() {
    auto base = VelmarPlatform::privateTemporaryDirectory();
    if (!base) return std::nullopt;
    return *base / "velmarix-diagnostic-log";
}

}  // namespace

std::string_view caseName(DiagnosticTraceEvent::Kind kind) { return traceNames[static_cast<std::size_t>(kind)]; }
std::string_view caseName(DiagnosticRecordingSnapshot::Status status) {
    return statusNames[static_cast<std::size_t>(status)];
}

// Exact and case-sensitive; an unknown name gives nullopt, which the strict reader turns into an
// error.
std::optional<DiagnosticTraceEvent::Kind> traceKindNamed(std::string_view name) {
    for (std::size_t i = 0; i < traceNames.size(); ++i)
        if (traceNames[i] == name) return static_cast<DiagnosticTraceEvent::Kind>(i);
    return std::nullopt;
}

std::string iso8601Date(double seconds) {
    // Rounds down rather than toward zero, so times before 1970 stay in their own second: -0.5
    // becomes -1, which is 1969-12-31T23:59:59Z. The fraction is lost, so a date read back is the
    // whole second.
    const auto whole = static_cast<std::time_t>(std::floor(seconds));
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<double> iso8601DateSeconds(std::string_view text) {
    // Exactly "yyyy-MM-ddTHH:mm:ssZ".
    if (text.size() != 20) return std::nullopt;
    int v[6] = {};
    // Start and length of each number. Only digits pass, so signs and spaces are refused, and
    // "2024" builds up as 2, 20, 202, 2024. The length test above keeps every index inside the
    // text.
    const std::array<std::pair<std::size_t, std::size_t>, 6> fields{{{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}}};
    for (std::size_t f = 0; f < fields.size(); ++f)
        for (std::size_t i = fields[f].first; i < fields[f].first + fields[f].second; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v[f] = v[f] * 10 + (text[i] - '0');
        }
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(v[0]), std::chrono::month(unsigned(v[1])),
                                          std::chrono::day(unsigned(v[2]))};
    // Must come before the conversion to days, whose result is unspecified for an impossible
    // month. `ok` knows month lengths and leap years, so 30 February is refused; so is a leap
    // second written as 60.
    if (!ymd.ok() || v[3] > 23 || v[4] > 59 || v[5] > 59) return std::nullopt;
    const auto days = std::chrono::sys_days(ymd).time_since_epoch().count();
    // The day count is negative before 1970 while the time of day is still added:
    // 1969-12-31T23:59:59Z is -86400 + 86399 = -1.
    return double(days) * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
}

namespace {

// The first failure of a strict read.
struct StrictReader {
    // Held by reference, so the JSON must outlive the reader.
    const json& object;
    std::string error;

    // A null result means either an absent optional key or a failure; only `error` tells them
    // apart, so callers test it once after all reads. A JSON null counts as present and then fails
    // the type check of its field.
    const json* find(const char* key, bool required) {
        if (!object.is_object()) return fail("not an object");
        const auto it = object.find(key);
        if (it == object.end()) return required ? fail(std::string("missing ") + key) : nullptr;
        return &*it;
    }
    // Returns nullptr so that `find` can return the call itself. Only the first message is kept,
    // so later failures that follow from the same bad input do not hide the cause.
    std::nullptr_t fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return nullptr;
    }
    // Flags have no optional form: a missing one reads as false and sets the error.
    bool flag(const char* key) {
        const auto* v = find(key, true);
        if (v && !v->is_boolean()) fail(std::string("not a flag: ") + key);
        return v && v->is_boolean() && v->get<bool>();
    }
    std::optional<std::int64_t> integer(const char* key, bool required = true) {
        const auto* v = find(key, required);
        if (!v) return std::nullopt;
        if (!v->is_number_integer()) return fail(std::string("not an integer: ") + key), std::nullopt;
        // A value above INT64_MAX is held as unsigned and would turn negative in the signed read
        // below. 9223372036854775808 is refused here; a fraction such as 3.0 already failed the
        // integer test.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return fail(std::string("out of range: ") + key), std::nullopt;
        return v->get<std::int64_t>();
    }
    std::optional<int> small(const char* key, bool required = true) {
        const auto n = integer(key, required);
        if (!n) return std::nullopt;
        // Stops a narrowing that would change the value: 2147483648 passes `integer` but not this.
        if (*n < INT_MIN || *n > INT_MAX) return fail(std::string("out of range: ") + key), std::nullopt;
        return static_cast<int>(*n);
    }
    template <typename E, typename Named>
    std::optional<E> enumeration(const char* key, bool required, Named named) {
        const auto* v = find(key, required);
        if (!v) return std::nullopt;
        if (!v->is_string()) return fail(std::string("not a text: ") + key), std::nullopt;
        auto value = named(v->get_ref<const std::string&>());
        if (!value) fail(std::string("unknown value of ") + key);
        return value;
    }
    std::optional<double> date(const char* key, bool required) {
        const auto* v = find(key, required);
        if (!v) return std::nullopt;
        if (!v->is_string()) return fail(std::string("not a date: ") + key), std::nullopt;
        auto seconds = iso8601DateSeconds(v->get_ref<const std::string&>());
        if (!seconds) fail(std::string("not a date: ") + key);
        return seconds;
    }
    // Puts the key before the inner message, so the error reads as a path: a palette without its
    // busy flag gives "palette: missing busy", and "events: palette: missing busy" from the
    // snapshot.
    template <typename T, typename Read>
    std::optional<T> nested(const char* key, bool required, Read read) {
        const auto* v = find(key, required);
        if (!v) return std::nullopt;
        auto value = read(*v);
        if (!value) return fail(key + (": " + value.error())), std::nullopt;
        return *value;
    }
};

std::optional<DiagnosticRecordingSnapshot::Status> statusNamed(std::string_view name) {
    for (std::size_t i = 0; i < statusNames.size(); ++i)
        if (statusNames[i] == name) return static_cast<DiagnosticRecordingSnapshot::Status>(i);
    return std::nullopt;
}

}  // namespace

std::expected<PaletteTraceState, std::string> paletteTraceStateFromJSON(const json& object) {
    // Every field is read even after a failure, with defaults standing in for what could not be
    // read. Those defaults do not get out, because the error is tested before the state is
    // returned. Keys that are not asked for are ignored.
    StrictReader r{object, {}};
    PaletteTraceState s;
    s.presented = r.flag("presented");
    s.busy = r.flag("busy");
    s.optionArmed = r.flag("optionArmed");
    s.page = r.enumeration<PaletteDiagnosticPage>("page", true, diagnosticPageNamed).value_or(s.page);
    s.queryUTF16Length = r.small("queryUTF16Length").value_or(0);
    s.selectedIndex = r.small("selectedIndex").value_or(0);
    s.computedEntryCount = r.small("computedEntryCount").value_or(0);
    s.viewPage = r.enumeration<PaletteDiagnosticPage>("viewPage", false, diagnosticPageNamed);
    s.viewEntryCount = r.small("viewEntryCount", false);
    s.appearedRowCount = r.small("appearedRowCount").value_or(0);
    s.projectResolved = r.flag("projectResolved");
    s.sessionResolved = r.flag("sessionResolved");
    s.sessionActive = r.flag("sessionActive");
    s.inputHandoffPending = r.flag("inputHandoffPending");
    s.searchFieldAttachedToWindow = r.flag("searchFieldAttachedToWindow");
    s.searchOwnsKeyboard = r.flag("searchOwnsKeyboard");
    s.windowIsKey = r.flag("windowIsKey");
    s.scroll = r.nested<PaletteDiagnosticScroll>("scroll", false, paletteDiagnosticScrollFromJSON);
    if (!r.error.empty()) return std::unexpected(r.error);
    return s;
}

std::expected<DiagnosticTraceEvent, std::string> diagnosticTraceEventFromJSON(const json& object) {
    StrictReader r{object, {}};
    DiagnosticTraceEvent e;
    e.sequence = r.integer("sequence").value_or(0);
    e.elapsedMilliseconds = r.integer("elapsedMilliseconds").value_or(0);
    e.kind = r.enumeration<DiagnosticTraceEvent::Kind>("kind", true, traceKindNamed).value_or(e.kind);
    // These three may be absent, as `toJSON` leaves them out when empty; a present value of the
    // wrong type still fails.
    e.rowIndex = r.small("rowIndex", false);
    e.actionKind = r.enumeration<PaletteDiagnosticActionKind>("actionKind", false, diagnosticActionKindNamed);
    e.palette = r.nested<PaletteTraceState>("palette", false, paletteTraceStateFromJSON);
    if (!r.error.empty()) return std::unexpected(r.error);
    return e;
}

std::expected<DiagnosticRecordingSnapshot, std::string> diagnosticRecordingSnapshotFromJSON(const json& object) {
    StrictReader r{object, {}};
    DiagnosticRecordingSnapshot s;
    s.status = r.enumeration<DiagnosticRecordingSnapshot::Status>("status", true, statusNamed).value_or(s.status);
    s.startedAt = r.date("startedAt", false);
    s.endedAt = r.date("endedAt", false);
    s.capturedAt = r.date("capturedAt", true).value_or(0);
    s.durationLimitSeconds = r.integer("durationLimitSeconds").value_or(0);
    s.eventLimit = r.integer("eventLimit").value_or(0);
    s.droppedEventCount = r.integer("droppedEventCount").value_or(0);
    s.retainedFromMilliseconds = r.integer("retainedFromMilliseconds", false);
    if (const auto* events = r.find("events", true)) {
        if (!events->is_array()) r.fail("not a list: events");
        else
            for (const auto& item : *events) {
                // One bad event rejects the whole snapshot instead of shortening the trail, and
                // ends the loop.
                auto event = diagnosticTraceEventFromJSON(item);
                if (!event) {
                    r.fail("events: " + event.error());
                    break;
                }
                s.events.push_back(std::move(*event));
            }
    }
    if (!r.error.empty()) return std::unexpected(r.error);
    return s;
}

PaletteTraceState PaletteTraceState::from(const PaletteDiagnosticSnapshot& s, bool windowIsKey) {
    // Filled by position, so this list must keep the member order of `PaletteTraceState`. Many
    // neighbours are flags, and two swapped ones would still compile.
    return {s.presented,       s.busy,
            s.optionArmed,     s.page,
            s.queryUTF16Length, s.selectedIndex,
            s.computedEntryCount, s.viewPage,
            s.viewEntryCount,  s.appearedRowCount,
            s.projectResolved, s.sessionResolved,
            s.sessionActive,   s.inputHandoffPending,
            s.searchFieldAttachedToWindow, s.searchOwnsKeyboard,
            windowIsKey,       s.scroll};
}

json toJSON(const PaletteTraceState& s) {
    json object{{"presented", s.presented},
                {"busy", s.busy},
                {"optionArmed", s.optionArmed},
                {"page", caseName(s.page)},
                {"queryUTF16Length", s.queryUTF16Length},
                {"selectedIndex", s.selectedIndex},
                {"computedEntryCount", s.computedEntryCount},
                {"appearedRowCount", s.appearedRowCount},
                {"projectResolved", s.projectResolved},
                {"sessionResolved", s.sessionResolved},
                {"sessionActive", s.sessionActive},
                {"inputHandoffPending", s.inputHandoffPending},
                {"searchFieldAttachedToWindow", s.searchFieldAttachedToWindow},
                {"searchOwnsKeyboard", s.searchOwnsKeyboard},
                {"windowIsKey", s.windowIsKey}};
    // Empty values leave their key out rather than writing null, which the reader would refuse as
    // a wrong type.
    if (s.viewPage) object["viewPage"] = caseName(*s.viewPage);
    if (s.viewEntryCount) object["viewEntryCount"] = *s.viewEntryCount;
    if (s.scroll) object["scroll"] = toJSON(*s.scroll);
    return object;
}

json toJSON(const DiagnosticTraceEvent& e) {
    json object{{"sequence", e.sequence}, {"elapsedMilliseconds", e.elapsedMilliseconds}, {"kind", caseName(e.kind)}};
    if (e.rowIndex) object["rowIndex"] = *e.rowIndex;
    if (e.actionKind) object["actionKind"] = caseName(*e.actionKind);
    if (e.palette) object["palette"] = toJSON(*e.palette);
    return object;
}

json toJSON(const DiagnosticRecordingSnapshot& s) {
    json object{{"status", caseName(s.status)},
                {"capturedAt", iso8601Date(s.capturedAt)},
                {"durationLimitSeconds", s.durationLimitSeconds},
                {"eventLimit", s.eventLimit},
                {"droppedEventCount", s.droppedEventCount}};
    if (s.startedAt) object["startedAt"] = iso8601Date(*s.startedAt);
    if (s.endedAt) object["endedAt"] = iso8601Date(*s.endedAt);
    if (s.retainedFromMilliseconds) object["retainedFromMilliseconds"] = *s.retainedFromMilliseconds;
    // Starts as an explicit array so that an empty trail is written as [] and not as null, which
    // the reader does not take for a list.
    auto events = json::array();
    for (const auto& e : s.events) events.push_back(toJSON(e));
    object["events"] = std::move(events);
    return object;
}

// ---- writer -------------------------------------------------------------------------------------

DiagnosticRecordingWriter::DiagnosticRecordingWriter(std::optional<std::filesystem::path> directory)
    : directory_(directory ? std::move(directory) : defaultDirectory()) {}

// Only a strictly newer revision passes. If clear 5 arrives before write 4, the write is dropped
// and the file stays removed. The revision is taken before any file work, so a write that fails
// still outdates the older ones.
bool DiagnosticRecordingWriter::accept(std::int64_t revision) {
    if (revision <= latestRevision_) return false;
    latestRevision_ = revision;
    return true;
}

bool DiagnosticRecordingWriter::validDirectory() const {
    if (!directory_) return false;
    struct stat st {};
    // `lstat` looks at the path itself, so a link there is judged as a link and not by its target.
    if (::lstat(directory_->c_str(), &st) != 0) return false;
    return VelmarPlatform::isPrivateFolderStatus(st);
}

void DiagnosticRecordingWriter::write(const DiagnosticRecordingSnapshot& snapshot, std::int64_t revision) {
    if (!accept(revision) || !directory_) return;
    std::string data;
    try {
        // `dump` throws on text that is not valid UTF-8; the file then keeps its previous content.
        data = toJSON(snapshot).dump();
    } catch (const json::exception&) {
        return;
    }
    // Too large a snapshot is skipped whole, never cut, since cut JSON could not be read back.
    if (data.size() > maximumBytes) return;
    // Creates a missing folder 0700; an existing one is opened without
    // following a link and used only when it is the user's with mode 0700.
    const VelmarPlatform::Folder folder(*directory_, {.isPrivate = true, .create = true, .creationMode = 0700});
    const auto opened = folder.open();
    if (!opened) return;
    (void)opened->write(fileName, data, {.mode = 0600});
}

void DiagnosticRecordingWriter::clear(std::int64_t revision) {
    if (!accept(revision) || !directory_) return;
    // Does not create the folder: if it is missing there is nothing to remove.
    const VelmarPlatform::Folder folder(*directory_, {.isPrivate = true, .create = false, .creationMode = 0700});
    const auto opened = folder.open();
    if (!opened) return;
    (void)opened->remove(fileName);
}

// ---- serial worker ------------------------------------------------------------------------------

struct SerialWorker::State {
    // Guards `queue` and `stopping`. The worker's thread shares ownership of this state, while
    // functions from `SerialWorker::queue` hold it weakly.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
};

SerialWorker::SerialWorker() : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
            // Reached with an empty queue only when stopping, so work queued before the stop still
            // runs, in order.
            if (state->queue.empty()) return;
            auto work = std::move(state->queue.front());
            state->queue.pop_front();
            // Work runs unlocked: it may post more work without locking the same mutex twice, and
            // other threads are not held up meanwhile.
            lock.unlock();
            work();
            lock.lock();
        }
    });
}

// Blocks until the queued work is done. The flag is set under the lock so that the thread cannot
// miss it between testing and waiting. Must not run on the worker's own thread, which cannot join
// itself.
SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    thread_.join();
}

void SerialWorker::post(std::function<void()> work) { queue()(std::move(work)); }

std::function<void(std::function<void()>)> SerialWorker::queue() {
    std::weak_ptr<State> weak = state_;
    // The function may be kept longer than the worker; work given to it after the stop is dropped
    // silently.
    return [weak](std::function<void()> work) {
        const auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping) return;
            state->queue.push_back(std::move(work));
        }
        state->wake.notify_one();
    };
}

// ---- recording ----------------------------------------------------------------------------------

std::shared_ptr<DiagnosticRecording> DiagnosticRecording::make(VelmarPlatform::Executor& main, Options options) {
    // The object must be owned by a shared_ptr, because `scheduleTick` relies on `weak_from_this`;
    // without an owner the first tick would find nothing and sampling would end.
    return std::shared_ptr<DiagnosticRecording>(new DiagnosticRecording(main, std::move(options)));
}

// An event limit below 1 becomes 1, because `append` takes a remainder by it. Empty clocks fall
// back to the platform's; an empty writer queue makes file work run on the main executor.
DiagnosticRecording::DiagnosticRecording(VelmarPlatform::Executor& main, Options options)
    : main_(main),
      duration_(options.duration),
      limit_(std::max(1, options.eventLimit)),
      uptime_(options.uptime ? std::move(options.uptime) : Clock(VelmarPlatform::uptimeSeconds)),
      wallClock_(options.wallClock ? std::move(options.wallClock) : Clock(VelmarPlatform::wallClockSeconds)),
      writer_(std::make_shared<DiagnosticRecordingWriter>(std::move(options.directory))),
      writerQueue_(std::move(options.writerQueue)) {
    buffer_.reserve(static_cast<std::size_t>(limit_));
}

// Still cancels through the executor, which must therefore outlive the recording. Writes already
// posted hold the writer themselves and can still run.
DiagnosticRecording::~DiagnosticRecording() { stopSampling(); }

// Measured on uptime, so setting the wall clock neither shortens nor extends a recording. Reaching
// the limit exactly counts.
bool DiagnosticRecording::reachedDuration() const { return uptime_() - startedUptime_ >= duration_; }

void DiagnosticRecording::setStatus(Status status) {
    if (status == status_) return;
    // Set before the signal, so a listener that asks for the status gets the new one.
    status_ = status;
    statusChanged.emit(status);
}

void DiagnosticRecording::append(DiagnosticTraceEvent::Kind kind, std::optional<PaletteTraceState> state,
                                 std::optional<int> rowIndex, std::optional<PaletteDiagnosticActionKind> actionKind) {
    const double elapsed = uptime_() - startedUptime_;
    // Kept within 0 and the duration: with a limit of 600 seconds, an expiry noticed after 603 is
    // stamped 600000.
    const std::int64_t milliseconds =
        elapsed >= 0 ? static_cast<std::int64_t>(std::min(elapsed, duration_) * 1000) : 0;
    DiagnosticTraceEvent event{nextSequence_++, milliseconds, kind, rowIndex, actionKind, state};
    // Set by events of every kind, so `sample` compares with the newest event and not just the
    // last sample. Moved only after the event has taken its copy.
    lastSample_ = std::move(state);
    if (buffer_.size() < static_cast<std::size_t>(limit_)) {
        buffer_.push_back(std::move(event));
    } else {
        // In a full ring `head_` is the oldest event. With a limit of 3, event 3 overwrites event
        // 0 in slot 0, `head_` becomes 1 and one is dropped; `snapshot` then reads slots 1, 2, 0
        // as events 1, 2, 3.
        buffer_[head_] = std::move(event);
        head_ = (head_ + 1) % static_cast<std::size_t>(limit_);
        ++dropped_;
    }
}

void DiagnosticRecording::start(Provider provider) {
    // A running recording keeps its provider and trail; a stopped or expired one is replaced from
    // scratch.
    if (status_ == Status::recording) return;
    stopSampling();
    provider_ = std::move(provider);
    buffer_.clear();
    head_ = 0;
    dropped_ = 0;
    nextSequence_ = 0;
    startedAt_ = wallClock_();
    endedAt_.reset();
    // Both this and the status must be set before the first `record`, which tests them and would
    // otherwise append nothing.
    startedUptime_ = uptime_();
    lastSample_.reset();
    setStatus(Status::recording);
    record(DiagnosticTraceEvent::Kind::recordingStarted);
    persist();
    // A new loop number makes any tick left from an earlier run return without effect.
    scheduleTick(++loop_, 0);
}

void DiagnosticRecording::record(DiagnosticTraceEvent::Kind kind, std::optional<int> rowIndex,
                                 std::optional<PaletteDiagnosticActionKind> actionKind) {
    if (status_ != Status::recording) return;
    if (reachedDuration()) {
        // The event that finds the time used up is not kept; `durationExpired` takes its place.
        finish(Status::expired);
        return;
    }
    append(kind, provider_ ? provider_() : std::nullopt, rowIndex, actionKind);
}

void DiagnosticRecording::sample() {
    if (status_ != Status::recording) return;
    if (reachedDuration()) {
        finish(Status::expired);
        return;
    }
    auto state = provider_ ? provider_() : std::nullopt;
    // An unchanged state adds nothing, so an idle palette does not push older events out of the
    // ring.
    if (state == lastSample_) return;
    append(DiagnosticTraceEvent::Kind::stateSample, std::move(state));
}

void DiagnosticRecording::finish(Status status) {
    if (status_ != Status::recording) return;
    if (status == Status::expired) {
        // Uses the last known state, since the provider would describe a moment after the limit.
        append(DiagnosticTraceEvent::Kind::durationExpired, lastSample_);
        // The end is computed, as expiry may be noticed late: started at 1000 with a limit of 600
        // and noticed at 1603, it ends at 1600.
        endedAt_ = startedAt_.value_or(0) + duration_;
    } else {
        // Any status other than expired is treated as a stop.
        status = Status::stopped;
        append(DiagnosticTraceEvent::Kind::recordingStopped, provider_ ? provider_() : std::nullopt);
        endedAt_ = wallClock_();
    }
    // Must precede `persist`: its snapshot would otherwise find an expired recording still running
    // and call `finish` again. It also puts the final status in the file.
    setStatus(status);
    stopSampling();
    // Releases whatever the provider captured.
    provider_ = nullptr;
    persist();
}

void DiagnosticRecording::clear() {
    stopSampling();
    provider_ = nullptr;
    buffer_.clear();
    head_ = 0;
    dropped_ = 0;
    startedAt_.reset();
    endedAt_.reset();
    lastSample_.reset();
    setStatus(Status::unavailable);
    // Newer than every write posted so far, so one that arrives after the clear cannot bring the
    // file back.
    const auto revision = ++revision_;
    toWriter([revision](DiagnosticRecordingWriter& writer) { writer.clear(revision); });
}

DiagnosticRecordingSnapshot DiagnosticRecording::snapshot(double at) {
    // Taking a snapshot can therefore end the recording, emit the status change and write the
    // file.
    if (status_ == Status::recording && reachedDuration()) finish(Status::expired);
    DiagnosticRecordingSnapshot s;
    s.status = status_;
    s.startedAt = startedAt_;
    s.endedAt = endedAt_;
    s.capturedAt = at;
    s.durationLimitSeconds = static_cast<std::int64_t>(duration_);
    s.eventLimit = limit_;
    s.droppedEventCount = dropped_;
    s.events.reserve(buffer_.size());
    // Oldest first. `head_` is 0 until the ring is full, and an empty ring never reaches the
    // remainder.
    for (std::size_t i = 0; i < buffer_.size(); ++i) s.events.push_back(buffer_[(head_ + i) % buffer_.size()]);
    if (!s.events.empty()) s.retainedFromMilliseconds = s.events.front().elapsedMilliseconds;
    return s;
}

void DiagnosticRecording::persist() {
    auto snap = snapshot(wallClock_());
    // Taken after the snapshot, which may itself finish and persist; this outer write then has the
    // higher revision and wins.
    const auto revision = ++revision_;
    toWriter([snap = std::move(snap), revision](DiagnosticRecordingWriter& writer) { writer.write(snap, revision); });
}

// The hand-over is its own main-thread task, so writes and clears may reach
// the writer in any order; the revision keeps the file right.
void DiagnosticRecording::toWriter(std::function<void(DiagnosticRecordingWriter&)> work) {
    // Holds the writer by shared ownership and not the recording, so the work does not depend on
    // the recording still existing.
    pendingWrite_ = main_.post([writer = writer_, queue = writerQueue_, work = std::move(work)] {
        if (queue) queue([writer, work] { work(*writer); });
        else work(*writer);
    });
}

void DiagnosticRecording::stopSampling() {
    if (timer_ != 0) main_.cancel(timer_);
    timer_ = 0;
    // Covers a tick that cancelling no longer catches: its loop number is now out of date.
    ++loop_;
}

void DiagnosticRecording::scheduleTick(std::uint64_t loop, int tick) {
    std::weak_ptr<DiagnosticRecording> weak = weak_from_this();
    timer_ = main_.postAfter(samplingInterval, [weak, loop, tick] {
        const auto self = weak.lock();
        if (!self || self->loop_ != loop || self->status_ != Status::recording) return;
        // This timer has fired, so `stopSampling` must not cancel its spent number.
        self->timer_ = 0;
        self->sample();
        if ((tick + 1) % ticksPerPersist == 0) self->persist();
        // Tested again because `sample` or `persist` may have ended the recording. The next tick
        // is set only after this one's work, so slow ticks drift instead of piling up.
        if (self->loop_ == loop && self->status_ == Status::recording) self->scheduleTick(loop, tick + 1);
    });
}

}  // namespace Velmarix

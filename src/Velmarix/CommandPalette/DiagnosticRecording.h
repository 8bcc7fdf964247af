#pragma once
// The palette's extended support recording: a time-limited trace of palette
// events and state samples the user starts and stops, kept in a bounded ring
// and mirrored to a private file while it runs. It carries no user content.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/CommandPalette/PaletteDiagnostics.h"

namespace Velmarix {

// The palette state attached to a trace event.
struct PaletteTraceState {
    bool presented = false;
    bool busy = false;
    bool optionArmed = false;
    PaletteDiagnosticPage page = PaletteDiagnosticPage::search;
    int queryUTF16Length = 0;
    int selectedIndex = 0;
    int computedEntryCount = 0;
    std::optional<PaletteDiagnosticPage> viewPage;
    std::optional<int> viewEntryCount;
    int appearedRowCount = 0;
    bool projectResolved = false;
    bool sessionResolved = false;
    bool sessionActive = false;
    bool inputHandoffPending = false;
    bool searchFieldAttachedToWindow = false;
    bool searchOwnsKeyboard = false;
    bool windowIsKey = false;
    std::optional<PaletteDiagnosticScroll> scroll;
    bool operator==(const PaletteTraceState&) const = default;

    static PaletteTraceState from(const PaletteDiagnosticSnapshot& snapshot, bool windowIsKey);
};

struct DiagnosticTraceEvent {
    enum class Kind {
        recordingStarted, recordingStopped, durationExpired, reportCaptured, presentationChanged, beforePageChange,
        pageChanged, beforeSearchEdit, searchEdited, selectionChanged, actionsRequested, actionExecuted,
        backRequested, viewUpdated, beforeViewDisappears, viewDisappeared, rowAppeared, rowDisappeared,
        stateSample, focusChanged, optionPressed, optionReleased, arrowUp, arrowDown,
    };
    std::int64_t sequence = 0;
    std::int64_t elapsedMilliseconds = 0;
    Kind kind = Kind::recordingStarted;
    std::optional<int> rowIndex;
    std::optional<PaletteDiagnosticActionKind> actionKind;
    std::optional<PaletteTraceState> palette;
    bool operator==(const DiagnosticTraceEvent&) const = default;
};

std::string_view caseName(DiagnosticTraceEvent::Kind kind);
// Exact match of a case name.
std::optional<DiagnosticTraceEvent::Kind> traceKindNamed(std::string_view name);

struct DiagnosticRecordingSnapshot {
    enum class Status { unavailable, recording, stopped, expired };
    Status status = Status::unavailable;
    // Wall-clock seconds since 1970, written as whole-second UTC dates.
    std::optional<double> startedAt;
    std::optional<double> endedAt;
    double capturedAt = 0;
    std::int64_t durationLimitSeconds = 0;
    std::int64_t eventLimit = 0;
    std::int64_t droppedEventCount = 0;
    std::optional<std::int64_t> retainedFromMilliseconds;
    std::vector<DiagnosticTraceEvent> events;
};

std::string_view caseName(DiagnosticRecordingSnapshot::Status status);
std::string iso8601Date(double seconds);

nlohmann::json toJSON(const PaletteTraceState& state);
nlohmann::json toJSON(const DiagnosticTraceEvent& event);
nlohmann::json toJSON(const DiagnosticRecordingSnapshot& snapshot);
// Strict reading of the same forms: required keys with their types, exact
// case names, whole-second UTC dates; unknown keys are ignored.
std::expected<PaletteTraceState, std::string> paletteTraceStateFromJSON(const nlohmann::json& json);
std::expected<DiagnosticTraceEvent, std::string> diagnosticTraceEventFromJSON(const nlohmann::json& json);
std::expected<DiagnosticRecordingSnapshot, std::string> diagnosticRecordingSnapshotFromJSON(const nlohmann::json& json);
std::optional<double> iso8601DateSeconds(std::string_view text);

// Writes the mirror file; one operation at a time, and never an older
// revision after a newer one. Every failure is silent.
class DiagnosticRecordingWriter {
public:
    static constexpr std::size_t maximumBytes = 4 * 1024 * 1024;
    static constexpr std::string_view fileName = "events.json";

    // Without a directory: "velmarix-diagnostic-log" in the private temporary folder.
    explicit DiagnosticRecordingWriter(std::optional<std::filesystem::path> directory = std::nullopt);

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    void write(const DiagnosticRecordingSnapshot& snapshot, std::int64_t revision);
    void clear(std::int64_t revision);
    bool validDirectory() const;

private:
    bool accept(std::int64_t revision);

    std::optional<std::filesystem::path> directory_;
    std::int64_t latestRevision_ = 0;
};

class DiagnosticRecording : public std::enable_shared_from_this<DiagnosticRecording> {
public:
    using Status = DiagnosticRecordingSnapshot::Status;
    using Provider = std::function<std::optional<PaletteTraceState>()>;
    using Clock = std::function<double()>;

    struct Options {
        double duration = 900;
        int eventLimit = 1024;
        Clock uptime;       // empty: the system's uptime
        Clock wallClock;    // empty: the system's
        std::optional<std::filesystem::path> directory;
        // Off the main thread: the writer's operations run one at a time
        // through it. Empty: they run at once on the caller's thread.
        std::function<void(std::function<void()>)> writerQueue;
    };

    // The sampling loop and the hand-over of writes go through `main`.
    static std::shared_ptr<DiagnosticRecording> make(VelmarPlatform::Executor& main, Options options);
    ~DiagnosticRecording();

    VelmarPlatform::Signal<Status> statusChanged;

    Status status() const { return status_; }
    double duration() const { return duration_; }
    int limit() const { return limit_; }
    double uptime() const { return uptime_(); }
    double startedUptime() const { return startedUptime_; }
    // Events held now (at most the limit).
    int eventCount() const { return static_cast<int>(buffer_.size()); }
    const DiagnosticRecordingWriter& writer() const { return *writer_; }

    void start(Provider provider);
    void record(DiagnosticTraceEvent::Kind kind, std::optional<int> rowIndex = std::nullopt,
                std::optional<PaletteDiagnosticActionKind> actionKind = std::nullopt);
    void sample();
    void finish(Status status);
    void clear();
    DiagnosticRecordingSnapshot snapshot(double at);

private:
    DiagnosticRecording(VelmarPlatform::Executor& main, Options options);
    bool reachedDuration() const;
    void append(DiagnosticTraceEvent::Kind kind, std::optional<PaletteTraceState> state,
                std::optional<int> rowIndex = std::nullopt,
                std::optional<PaletteDiagnosticActionKind> actionKind = std::nullopt);
    void setStatus(Status status);
    void persist();
    void stopSampling();
    void scheduleTick(std::uint64_t loop, int tick);
    void toWriter(std::function<void(DiagnosticRecordingWriter&)> work);

    VelmarPlatform::Executor& main_;
    Status status_ = Status::unavailable;
    double duration_;
    int limit_;
    Clock uptime_;
    Clock wallClock_;
    std::shared_ptr<DiagnosticRecordingWriter> writer_;
    std::function<void(std::function<void()>)> writerQueue_;
    Provider provider_;
    VelmarPlatform::ExecutorHandle timer_ = 0;
    std::uint64_t loop_ = 0;
    VelmarPlatform::ExecutorHandle pendingWrite_ = 0;
    std::int64_t revision_ = 0;
    std::optional<double> startedAt_;
    std::optional<double> endedAt_;
    double startedUptime_ = 0;
    std::int64_t nextSequence_ = 0;
    std::int64_t dropped_ = 0;
    std::size_t head_ = 0;
    std::vector<DiagnosticTraceEvent> buffer_;
    std::optional<PaletteTraceState> lastSample_;
};

// A worker thread that runs what it is given one at a time, in order; it
// finishes its queue before it goes.
class SerialWorker {
public:
    SerialWorker();
    ~SerialWorker();
    void post(std::function<void()> work);
    std::function<void(std::function<void()>)> queue();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace Velmarix

// The extended recording in virtual time, and its mirror file on a real private folder.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "PaletteWorld.h"
#include "Velmarix/CommandPalette/DiagnosticRecording.h"

using namespace PaletteTesting;
using Velmarix::DiagnosticRecording;
using Velmarix::DiagnosticRecordingSnapshot;
using Velmarix::DiagnosticRecordingWriter;
using Velmarix::DiagnosticTraceEvent;
using Velmarix::PaletteTraceState;
using Status = DiagnosticRecording::Status;
using TraceKind = DiagnosticTraceEvent::Kind;

namespace {

// The recording reads `clock` as its uptime while its scheduled work runs on `main`, so a test can
// move either one alone. The uptime callback captures `this`: a copied or moved Rig would leave
// the recording reading the old object's clock.
struct Rig {
    // The mirror goes to a folder of the test's own, never into the system.
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    double clock = 1000;
    std::optional<PaletteTraceState> state = PaletteTraceState{};
    int asked = 0;
    std::shared_ptr<DiagnosticRecording> recording;

    // Without a directory the mirror goes below the temporary home. The wall clock stands still at
    // 1,800,000,000, so an end time that differs from the start can come from elapsed uptime
    // alone.
    explicit Rig(std::optional<fs::path> directory = std::nullopt) {
        recording = DiagnosticRecording::make(
            main, {.duration = 900, .eventLimit = 1024, .uptime = [this] { return clock; },
                   .wallClock = [] { return 1'800'000'000.0; },
                   .directory = directory ? directory : std::optional<fs::path>(home.root() / "recording"),
                   .writerQueue = {}});
    }
    // The callback hands out a copy of `state` as it is at that moment, including none after a
    // reset, and `asked` counts the calls so a test can prove that sampling has ended.
    void start() {
        recording->start([this] {
            ++asked;
            return state;
        });
    }
    std::vector<TraceKind> kinds() {
        std::vector<TraceKind> out;
        for (const auto& e : recording->snapshot(0).events) out.push_back(e.kind);
        return out;
    }
    // Runs the sampling loop for `seconds` of virtual time.
    void advance(double seconds) {
        // Time moves in whole quarter seconds, so advance(0.3) moves 0.25 and drops the rest. The
        // tiny tolerance keeps a rounding error in the sum from losing the last step. `main` moves
        // before `clock`, so work run within a step still reads the uptime from before that step.
        const double until = main.now() + seconds;
        while (main.now() + 0.25 <= until + 1e-9) {
            main.advance(0.25);
            clock += 0.25;
        }
        main.runPending();
    }
};

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// but keeps the setuid, setgid and sticky bits, so a comparison with 0700 also fails if one of
// those is set.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(ExtendedRecording, RingBufferKeepsTheNewest) {
    Rig r;
    const auto never = r.recording->snapshot(5);
    EXPECT_EQ(never.status, Status::unavailable);
    EXPECT_FALSE(never.startedAt || never.endedAt || never.retainedFromMilliseconds);
    EXPECT_TRUE(never.events.empty());
    // An event recorded before the first start is dropped, not kept for later.
    r.recording->record(TraceKind::arrowUp);
    EXPECT_TRUE(r.recording->snapshot(5).events.empty());

    r.start();
    auto s = r.recording->snapshot(0);
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].kind, TraceKind::recordingStarted);
    EXPECT_EQ(s.events[0].sequence, 0);
    EXPECT_EQ(s.events[0].elapsedMilliseconds, 0);
    // The start event holds sequence 0 and this loop adds 1 to 1024, which makes 1025 events for
    // 1024 places: exactly one is dropped and the oldest left is number 1. The clock moves a
    // millisecond per event so that the retained start differs from zero.
    for (int i = 1; i < 1025; ++i) {
        r.clock += 0.001;
        r.recording->record(TraceKind::rowAppeared, i);
    }
    s = r.recording->snapshot(0);
    ASSERT_EQ(s.events.size(), 1024u);
    EXPECT_EQ(s.droppedEventCount, 1);
    EXPECT_EQ(s.events.front().sequence, 1);
    EXPECT_EQ(s.retainedFromMilliseconds, s.events.front().elapsedMilliseconds);
    EXPECT_EQ(s.events.back().sequence, 1024);
    // Another 1023 events make 2048 in total. Half of them are gone, and the buffer holds 1024 to
    // 2047.
    for (int i = 1025; i < 2048; ++i) r.recording->record(TraceKind::rowDisappeared, i);
    s = r.recording->snapshot(0);
    EXPECT_EQ(s.droppedEventCount, 1024);
    EXPECT_EQ(s.events.front().sequence, 1024);
    EXPECT_EQ(s.events.back().sequence, 2047);
    EXPECT_EQ(r.recording->eventCount(), 1024);

    // A second start while running changes nothing.
    r.recording->start([] { return std::optional<PaletteTraceState>(); });
    // A restart would have emptied the buffer and left a start event with sequence 0 at its end.
    EXPECT_EQ(r.recording->snapshot(0).events.back().sequence, 2047);
}

TEST(ExtendedRecording, ExpiryIsNoticedByRecordSampleAndSnapshot) {
    // In the "snapshot" pass neither branch below runs, so taking the snapshot is itself what
    // notices the expiry.
    for (const char* by : {"record", "sample", "snapshot"}) {
        SCOPED_TRACE(by);
        Rig r;
        r.start();
        // Only the uptime moves here, not the executor, so no scheduled sample can notice the
        // expiry ahead of the call being tested.
        r.clock += 10;
        r.state->selectedIndex = 7;
        r.recording->record(TraceKind::arrowDown);
        // The expiry event must carry the last state already seen, index 7. Asking the callback
        // again at expiry would put 9 there.
        r.state->selectedIndex = 9;  // never asked for again
        // 10 + 890 is exactly the duration of 900, so the limit itself already counts as expired.
        r.clock += 890;
        if (std::string(by) == "record") r.recording->record(TraceKind::arrowUp);
        if (std::string(by) == "sample") r.recording->sample();
        const auto s = r.recording->snapshot(0);
        EXPECT_EQ(s.status, Status::expired);
        // The three are the start, the arrowDown and the expiry. The arrowUp that found the time
        // used up is not stored.
        ASSERT_EQ(s.events.size(), 3u);
        EXPECT_EQ(s.events.back().kind, TraceKind::durationExpired);
        EXPECT_EQ(s.events.back().elapsedMilliseconds, 900'000);
        EXPECT_EQ(s.events.back().palette->selectedIndex, 7);
        EXPECT_EQ(s.endedAt, 1'800'000'900.0);
        r.recording->record(TraceKind::arrowUp);
        EXPECT_EQ(r.recording->snapshot(0).events.size(), 3u);
    }
}

TEST(ExtendedRecording, SamplingStopClearAndStartAgain) {
    Rig r;
    r.start();
    r.advance(3);
    EXPECT_EQ(r.kinds(), std::vector{TraceKind::recordingStarted});  // an idle palette adds nothing
    // Samples are compared with the last known state, so this one change gives one stateSample
    // however many samples follow.
    r.state->presented = true;
    r.advance(0.25);
    EXPECT_EQ(r.kinds().back(), TraceKind::stateSample);
    // Going from a state to none is a change too and gives the third event, which has no palette.
    // The four quarter seconds after it compare none with none and add nothing.
    r.state.reset();
    r.advance(0.25);
    r.advance(1);
    EXPECT_EQ(r.kinds().size(), 3u);  // no state before and after: no sample
    EXPECT_FALSE(r.recording->snapshot(0).events.back().palette);

    r.recording->finish(Status::stopped);
    EXPECT_EQ(r.recording->status(), Status::stopped);
    EXPECT_EQ(r.kinds().back(), TraceKind::recordingStopped);
    // A repeated finish must not add a second stop event; the count of four further down covers
    // this.
    r.recording->finish(Status::stopped);
    const int asked = r.asked;
    // A fresh state differs from the last sample, so a sampler that was still running would both
    // ask for it and record it.
    r.state = PaletteTraceState{};
    r.advance(2);
    EXPECT_EQ(r.asked, asked);  // sampling ended
    EXPECT_EQ(r.kinds().size(), 4u);

    r.start();
    EXPECT_EQ(r.kinds(), std::vector{TraceKind::recordingStarted});
    // Clearing a running recording also ends its sampling: the second that follows adds no event.
    r.recording->clear();
    EXPECT_EQ(r.recording->status(), Status::unavailable);
    EXPECT_TRUE(r.recording->snapshot(0).events.empty());
    r.advance(1);
    EXPECT_TRUE(r.recording->snapshot(0).events.empty());
}

TEST(ExtendedRecording, PaletteEventsReachTheRecordingWithoutTheQueryLength) {
    // Declared first and so destroyed last: the palette below shares the recording, whose clock
    // callback points into this Rig.
    auto recordingRig = std::make_unique<Rig>();
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1)});
    World w({a});
    auto palette = std::make_shared<CommandPaletteModel>(recordingRig->recording);
    palette->setInputSurface(w.surface);
    // The bridge belongs to `w`, so this shared pointer has an empty deleter. Without that, the
    // reset near the end would delete the object a second time.
    auto bridge = std::shared_ptr<Velmarix::PaletteWorkspace>(w.bridge.get(), [](auto*) {});
    palette->startExtendedRecording(bridge, w.setup.get());
    palette->toggle(*w.bridge, w.setup.get());
    palette->setQuery("x");
    palette->execute({Kind::project, a.id(), std::nullopt}, *w.bridge, w.setup.get());
    const auto s = recordingRig->recording->snapshot(0);
    std::vector<TraceKind> kinds;
    for (const auto& e : s.events) kinds.push_back(e.kind);
    // Checks that these kinds are present, not their order.
    for (auto k : {TraceKind::presentationChanged, TraceKind::beforeSearchEdit, TraceKind::searchEdited,
                   TraceKind::actionExecuted, TraceKind::beforePageChange, TraceKind::pageChanged})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << caseName(k);
    ASSERT_TRUE(s.events.back().palette);
    EXPECT_EQ(s.events.back().palette->page, Velmarix::PaletteDiagnosticPage::project);
    const auto text = toJSON(s).dump();
    // The quotes matter: a bare x could match a letter inside some key, while "x" with its quotes
    // matches just the typed query as a whole JSON string.
    for (const std::string& secret : std::vector<std::string>{"Alpha", "/a\"", a.id().uuidString(), "\"x\""})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Drops the test's own handle while the bridge object lives on in `w`. Recording must still
    // work without that handle.
    bridge.reset();
    EXPECT_NO_FATAL_FAILURE(recordingRig->recording->record(TraceKind::arrowUp));
}

TEST(ExtendedRecording, MirrorFileIsPrivateAndOrderedByRevision) {
    const auto root = fs::path(::testing::TempDir()) / ("mirror-" + UUID::random().lowercaseString());
    fs::create_directories(root);
    const auto folder = root / "velmarix-diagnostic-log";
    {
        // The inner scope ends this recording before a separate writer is pointed at the same
        // folder, so that the two don't compete for the file.
        Rig r(folder);
        r.start();
        // The first write waits on the executor, so the file can be expected only once the pending
        // work has run.
        r.main.runPending();
        ASSERT_TRUE(fs::exists(folder / "events.json"));
        EXPECT_EQ(modeOf(folder), 0700);
        EXPECT_EQ(modeOf(folder / "events.json"), 0600);
        std::ifstream in(folder / "events.json");
        const auto json = nlohmann::json::parse(in);
        EXPECT_EQ(json["status"], "recording");
        EXPECT_EQ(json["startedAt"], "2027-01-15T08:00:00Z");
        EXPECT_FALSE(json.contains("endedAt"));
        // A clear, then the older write arriving late: the file stays gone.
        r.recording->clear();
        r.main.runPending();
        EXPECT_FALSE(fs::exists(folder / "events.json"));
    }

    DiagnosticRecordingWriter writer(folder);
    DiagnosticRecordingSnapshot five, four;
    five.droppedEventCount = 5;
    four.droppedEventCount = 4;
    // The dropped count serves as a marker of which snapshot is in the file. Revision 4 comes
    // after 5 and must be ignored, so the file still says 5.
    writer.write(five, 5);
    writer.write(four, 4);
    std::ifstream in(folder / "events.json");
    EXPECT_EQ(nlohmann::json::parse(in)["droppedEventCount"], 5);
    // A clear obeys the same order: 3 is older than the written 5, so the file stays.
    writer.clear(3);
    EXPECT_TRUE(fs::exists(folder / "events.json"));

    // A folder of mode 0755, or a link to a folder, is never written or emptied.
    const auto open = root / "open";
    fs::create_directories(open);
    // Set explicitly because the umask decides which mode a new folder gets.
    fs::permissions(open, fs::perms(0755));
    std::ofstream(open / "events.json") << "old";
    DiagnosticRecordingWriter toOpen(open);
    // This writer is new and its revisions rise from 1 to 2, so neither call can be refused as
    // outdated. The folder's mode is the one reason left.
    toOpen.write(five, 1);
    toOpen.clear(2);
    EXPECT_EQ(modeOf(open), 0755);
    std::ifstream old(open / "events.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
    // The target is the private folder that was accepted above, so the refusal must come from the
    // link itself.
    fs::create_directory_symlink(folder, root / "link");
    DiagnosticRecordingWriter toLink(root / "link");
    EXPECT_FALSE(toLink.validDirectory());
    toLink.clear(1);
    EXPECT_TRUE(fs::exists(folder / "events.json"));
    fs::remove_all(root);
}

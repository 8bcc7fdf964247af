// The diagnostic run and its export: the refusals, the results applied on
// the main thread, the encoded bytes that every save writes, and real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Diagnostics/WorkspaceDiagnosticExporter.h"

namespace {

using namespace Velmarix;
using Exporter = WorkspaceDiagnosticExporter;
using Phase = Exporter::Phase;
namespace fs = std::filesystem;

// The panel answers nothing by itself. It keeps the completion, and the test decides when the user
// answers and with which path, so the time in between can be examined.
struct FakePanel : DiagnosticSavePanel {
    int shown = 0;
    std::string title;
    std::string proposed;
    std::function<void(std::optional<fs::path>)> completion;
    void present(const std::string& t, const std::string& name,
                 std::function<void(std::optional<fs::path>)> done) override {
        ++shown;
        title = t;
        proposed = name;
        completion = std::move(done);
    }
};

// The executor is declared before the exporter and the recording, which are both given its
// address. Members are destroyed in reverse order, so it outlives them.
struct Rig {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    int collected = 0;
    std::optional<fs::path> collectedTmux;
    // A start value that no run here produces, so the 0 checked later proves that the collector
    // was handed an empty list.
    std::size_t collectedProjects = 99;
    // Read when the capture runs and not when the start is built. A test can set it to NaN to get
    // a report that cannot be encoded.
    double fontSize = 13;
    std::shared_ptr<Exporter> exporter;
    std::shared_ptr<DiagnosticRecording> recording;
    FakePanel panel;

    Rig() {
        Exporter::Dependencies d;
        d.main = &main;
        // The work runs at once inside start(), so the collector is done when start() returns.
        // What is left is the hand-over to the main executor, which waits for runPending().
        d.background = [](std::function<void()> work) { work(); };
        d.collector = [this](const std::vector<VelmarCore::VelmarProject>& projects,
                             const std::optional<fs::path>& tmux) {
            ++collected;
            collectedTmux = tmux;
            collectedProjects = projects.size();
            VelmarRuntime::DiagnosticSessionInventory inventory;
            inventory.directoryState = VelmarRuntime::DiagnosticSocketDirectoryState::absent;
            return inventory;
        };
        exporter = Exporter::make(std::move(d));
        DiagnosticRecording::Options options;
        options.directory = home.root() / "recording";
        recording = DiagnosticRecording::make(main, std::move(options));
        recording->start([] { return std::optional<PaletteTraceState>(); });
    }
    // The body runs before any member is destroyed, so the folder and the executor of the
    // recording are still there.
    ~Rig() { recording->clear(); }

    Exporter::Start start(std::optional<fs::path> tmux = std::nullopt) {
        Exporter::Start s;
        // The snapshot of the recording is taken inside the capture, so it can contain events
        // recorded just before it. The time is fixed, which makes the proposed file name
        // predictable.
        s.capture = [this] {
            WorkspaceDiagnosticReport r;
            r.capturedAt = DiagnosticDate(std::chrono::seconds(1'797'516'309));  // 2026-12-17T14:05:09Z
            r.workspace.loaded = true;
            WorkspaceDiagnosticReport::Pane pane;
            pane.fontSize = fontSize;
            r.workspace.panes = {pane};
            r.extendedRecording = recording->snapshot(1'797'516'309);
            return r;
        };
        s.tmuxExecutable = std::move(tmux);
        s.recording = recording;
        return s;
    }
    int reportEvents() {
        int n = 0;
        // Each comparison adds 0 or 1, so the sum is the number of captures recorded.
        for (const auto& e : recording->snapshot(0).events) n += e.kind == DiagnosticTraceEvent::Kind::reportCaptured;
        return n;
    }
};

TEST(DiagnosticExporter, OneRunAtATimeWithItsResultOnTheMainThread) {
    Rig r;
    EXPECT_EQ(r.exporter->phase(), Phase::ready);
    // Without a finished run there are no bytes to save, and the panel is not even shown.
    r.exporter->exportReport(r.panel, "t");
    EXPECT_EQ(r.panel.shown, 0);

    ASSERT_TRUE(r.exporter->start(r.start("/opt/tmux")));
    // A refused start leaves no trace: the counts of events and collections below stay at 1, and
    // the tmux path is still the one of the first start.
    EXPECT_FALSE(r.exporter->start(r.start()));
    EXPECT_EQ(r.reportEvents(), 1);
    EXPECT_EQ(r.collected, 1);
    EXPECT_EQ(r.collectedTmux, fs::path("/opt/tmux"));
    EXPECT_EQ(r.collectedProjects, 0u);
    // Not applied until the main thread takes it.
    EXPECT_EQ(r.exporter->phase(), Phase::running);
    EXPECT_FALSE(r.exporter->report());
    r.exporter->exportReport(r.panel, "t");
    EXPECT_EQ(r.panel.shown, 0);
    r.main.runPending();
    ASSERT_EQ(r.exporter->phase(), Phase::finished);
    ASSERT_TRUE(r.exporter->report() && r.exporter->encodedReport());
    ASSERT_TRUE(r.exporter->report()->runtimeResources);
    EXPECT_TRUE(r.exporter->report()->runtimeResources->metadataLoaded);
    // The stored bytes equal a fresh encoding of the stored report, so what is shown and what is
    // saved cannot differ.
    EXPECT_EQ(*r.exporter->encodedReport(), *r.exporter->report()->encoded());
    // The event recorded before the capture is in the captured recording.
    const auto& events = r.exporter->report()->extendedRecording.events;
    EXPECT_EQ(events.back().kind, DiagnosticTraceEvent::Kind::reportCaptured);

    // A run that cannot encode ends failed with nothing kept.
    r.fontSize = std::nan("");
    ASSERT_TRUE(r.exporter->start(r.start()));
    // The old report is gone as soon as the new run starts, before its own result is known. A
    // failure therefore cannot leave the earlier report standing.
    EXPECT_FALSE(r.exporter->report());
    r.main.runPending();
    EXPECT_EQ(r.exporter->phase(), Phase::failed);
    EXPECT_FALSE(r.exporter->report() || r.exporter->encodedReport());
    r.exporter->exportReport(r.panel, "t");
    EXPECT_EQ(r.panel.shown, 0);
}

// The order is that of a user: open the panel, cancel, save twice, fail, save again, start anew.
// Each step checks the flags that the step before has left.
TEST(DiagnosticExporter, SavesTheBytesOfTheRunAndRefusesARunMeanwhile) {
    Rig r;
    ASSERT_TRUE(r.exporter->start(r.start()));
    r.main.runPending();
    r.exporter->exportReport(r.panel, "Export");
    ASSERT_EQ(r.panel.shown, 1);
    EXPECT_EQ(r.panel.title, "Export");
    // The time in the name is that of the capture, not of the save, so repeated exports of one run
    // propose the same name.
    EXPECT_EQ(r.panel.proposed, "Velmarix-diagnostic-2026-12-17-140509Z.json");
    EXPECT_TRUE(r.exporter->exporting());
    // A new run would replace the report while the panel for it is still open, so it is refused
    // until the panel has answered. A second panel is refused as well.
    EXPECT_FALSE(r.exporter->start(r.start()));
    r.exporter->exportReport(r.panel, "Export");
    EXPECT_EQ(r.panel.shown, 1);
    // Cancelling is neither a success nor a failure. It just ends the export, and no call to the
    // main executor is needed for that.
    r.panel.completion(std::nullopt);  // cancelled
    EXPECT_FALSE(r.exporter->exporting() || r.exporter->saved() || r.exporter->saveFailed());

    const auto folder = r.home.root() / "saved";
    fs::create_directories(folder);
    for (const char* name : {"one.json", "two.json"}) {
        r.exporter->exportReport(r.panel, "Export");
        // The outcome of the write is applied on the main thread, so runPending() has to follow
        // before the flags are read.
        r.panel.completion(folder / name);
        r.main.runPending();
        EXPECT_TRUE(r.exporter->saved()) << name;
        EXPECT_FALSE(r.exporter->exporting() || r.exporter->saveFailed()) << name;
    }
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(folder / "one.json"), *r.exporter->encodedReport());
    EXPECT_EQ(read(folder / "two.json"), read(folder / "one.json"));
    struct stat st {};
    ASSERT_EQ(::stat((folder / "one.json").c_str(), &st), 0);
    // The mask removes the file type from the mode. What remains has to be read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Reading the saved file back shows that the report's own reader accepts it, which equal bytes
    // alone would not show.
    const auto back = workspaceDiagnosticReportFromJSON(nlohmann::json::parse(read(folder / "one.json")));
    EXPECT_TRUE(back) << (back ? "" : back.error());

    // A write that cannot happen, then one that can.
    r.exporter->exportReport(r.panel, "Export");
    // Opening the panel again already clears the flag of the earlier save, so an old success is
    // not shown beside a new attempt.
    EXPECT_FALSE(r.exporter->saved());
    // The parent folder does not exist and is not created by the save, so the write fails.
    r.panel.completion(folder / "missing-folder" / "x.json");
    r.main.runPending();
    EXPECT_TRUE(r.exporter->saveFailed());
    EXPECT_FALSE(r.exporter->saved() || r.exporter->exporting());
    // A failed write does not cost the result: the bytes are still there, and the next attempt
    // needs no new run.
    ASSERT_TRUE(r.exporter->encodedReport());
    r.exporter->exportReport(r.panel, "Export");
    r.panel.completion(folder / "three.json");
    r.main.runPending();
    EXPECT_TRUE(r.exporter->saved());
    EXPECT_FALSE(r.exporter->saveFailed());

    // A new run clears the result and both flags at once.
    ASSERT_TRUE(r.exporter->start(r.start()));
    EXPECT_FALSE(r.exporter->report() || r.exporter->saved() || r.exporter->saveFailed());
    r.main.runPending();
    EXPECT_EQ(r.exporter->phase(), Phase::finished);
}

TEST(DiagnosticExporter, ProposedNameIsInUTCWhateverTheZone) {
    const char* previous = std::getenv("TZ");
    // Copied before setenv(), which may make the pointer from getenv() invalid.
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
    ::tzset();
    // The zone is 14 hours ahead, so local time would give 04:05:09 on the 18th. A slip into local
    // time would change both the date and the hour of the name.
    EXPECT_EQ(Exporter::proposedFileName(DiagnosticDate(std::chrono::seconds(1'797'516'309))),
              "Velmarix-diagnostic-2026-12-17-140509Z.json");
    EXPECT_EQ(Exporter::proposedFileName(DiagnosticDate(std::chrono::seconds(0))),
              "Velmarix-diagnostic-1970-01-01-000000Z.json");
    // A variable that was not set is removed again and not left empty, so later tests in this
    // process find the zone as it was.
    if (previous) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(Exporter::standardSocketRoot(), fs::path("/tmp/velmarix-" + std::to_string(::getuid())));
}

// The collector has already run inside start(), so the result is waiting in the main executor when
// the last reference held here goes away. The waiting function must not assume that the exporter
// still exists.
TEST(DiagnosticExporter, ResultOfAGoneExporterIsDropped) {
    auto r = std::make_unique<Rig>();
    ASSERT_TRUE(r->exporter->start(r->start()));
    r->exporter.reset();
    EXPECT_NO_FATAL_FAILURE(r->main.runPending());
}

}  // namespace

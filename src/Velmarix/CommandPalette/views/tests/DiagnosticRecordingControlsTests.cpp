// The recording card and its window offscreen, with the countdown on a
// virtual clock of its own, apart from the recording's sampling loop.
#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include "PaletteWorld.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/CommandPalette/views/CommandPaletteViews.h"
#include "Velmarix/CommandPalette/views/DiagnosticRecordingControls.h"
#include "Velmarix/Kit/views/SettingsControls.h"

namespace {

using namespace PaletteTesting;
using Velmarix::DiagnosticRecording;
using Velmarix::DiagnosticRecordingControls;
using Velmarix::DiagnosticTraceEvent;
using Velmarix::PaletteTraceState;
using Status = DiagnosticRecording::Status;

// The arguments are static because QApplication keeps a reference to argc and uses argv for as
// long as it lives. An instance that already exists in the process is reused, since Qt allows only
// one; a new one is never deleted.
QApplication& application() {
    static int argc = 1;
    static char name[] = "recording-card-tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    return *static_cast<QApplication*>(QApplication::instance());
}

// A recording whose sampling loop runs only when `sampler` is advanced, and
// a card whose status line ticks on `ticks`.
struct CardRig {
    // Members go in reverse order, so the card is destroyed before the world, recording and
    // executors it was built on, and the temporary home goes last.
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor sampler;
    VelmarPlatform::ManualExecutor ticks;
    // What the recording reads as its uptime, in seconds. It moves only when a test changes it,
    // independently of both executors.
    double clock = 500;
    int starts = 0;
    std::shared_ptr<DiagnosticRecording> recording;
    World world;
    std::unique_ptr<DiagnosticRecordingControls> card;

    CardRig() {
        application();
        // The uptime callback captures this rig, so the rig must stay where it was built while the
        // recording lives. A duration of 900 seconds gives the countdown's first reading, 15:00.
        recording = DiagnosticRecording::make(
            sampler, {.duration = 900, .eventLimit = 1024, .uptime = [this] { return clock; },
                      .wallClock = [] { return 1'800'000'000.0; },
                      .directory = home.root() / "recording", .writerQueue = {}});
        // Turning the switch on runs this callback, so `starts` tells whether a click got through.
        // The state it supplies is empty, as these tests look at the card and not at palette data.
        card = std::make_unique<DiagnosticRecordingControls>(recording, *world.setup, [this] {
            ++starts;
            recording->start([] { return std::optional<PaletteTraceState>(); });
        }, ticks);
        card->resize(420, 160);
        card->show();
        QApplication::processEvents();
    }
    // A real mouse event rather than a direct call, so a disabled switch ignores it as it would
    // ignore a user.
    void clickSwitch() { QTest::mouseClick(card->toggle(), Qt::LeftButton); }
    // Moves both clocks; the card redraws at its next whole second.
    void wait(double seconds) {
        // The clock moves first, so that a tick run by the advance already reads the new time.
        clock += seconds;
        ticks.advance(seconds);
    }
    std::string text(std::string_view key, std::string argument = {}) const {
        return argument.empty() ? world.setup->text(key) : world.setup->text(key, argument);
    }
};

TEST(RecordingCard, CountdownFromStartToExpiry) {
    CardRig r;
    EXPECT_EQ(r.card->statusText().toStdString(), r.text("support_recording.unavailable"));
    EXPECT_TRUE(r.card->eventCountText().isEmpty());
    EXPECT_FALSE(r.card->clearRowShown());
    EXPECT_FALSE(r.card->toggle()->isOn());

    r.clickSwitch();
    EXPECT_EQ(r.starts, 1);
    EXPECT_EQ(r.recording->status(), Status::recording);
    EXPECT_TRUE(r.card->toggle()->isOn());
    EXPECT_TRUE(r.card->statusSymbolShown());
    EXPECT_EQ(r.card->statusText().toStdString(), r.text("support_recording.active", "15:00"));
    // Starting has itself put one event in the recording, so the count begins at 1 and not 0.
    EXPECT_EQ(r.card->eventCountText().toStdString(), r.text("support_recording.event_count", "1"));

    // Seconds since the start, and what the line reads once it ticked.
    const std::vector<std::pair<double, std::string>> steps{
        {1, "14:59"}, {839, "01:01"}, {899.8, "00:01"}, {900.5, "00:00"}};
    double elapsed = 0;
    for (const auto& [at, shown] : steps) {
        // The steps are absolute times, so only the difference is waited: 839 after 1 waits 838
        // seconds and leaves 900 - 839 = 61, shown as 01:01. A part of a second rounds up, so the
        // 0.2 left at 899.8 still reads 00:01.
        r.wait(at - elapsed);
        elapsed = at;
        r.ticks.advance(1);  // the next tick of the line, with the clock held
        EXPECT_EQ(r.card->statusText().toStdString(), r.text("support_recording.active", shown)) << at;
    }
    // Past the limit the line keeps 00:00 until the recording notices the expiry.
    EXPECT_EQ(r.recording->status(), Status::recording);
    // The sampler has stood still until now, which is why the status was still recording at 900.5
    // seconds. This advance lets its loop run and find the 900 seconds used up.
    r.sampler.advance(0.25);
    EXPECT_EQ(r.recording->status(), Status::expired);
    EXPECT_EQ(r.card->statusText().toStdString(), r.text("support_recording.expired"));
    EXPECT_FALSE(r.card->toggle()->isOn());
    EXPECT_FALSE(r.card->statusSymbolShown());
    EXPECT_EQ(r.card->eventCountText().toStdString(), r.text("support_recording.event_count", "2"));
    EXPECT_TRUE(r.card->clearRowShown());

    // Clearing returns the card to the state it had before the first start: no count and no clear
    // row.
    QTest::mouseClick(r.card->clearButton(), Qt::LeftButton);
    EXPECT_EQ(r.recording->status(), Status::unavailable);
    EXPECT_EQ(r.card->statusText().toStdString(), r.text("support_recording.unavailable"));
    EXPECT_TRUE(r.card->eventCountText().isEmpty());
    EXPECT_FALSE(r.card->clearRowShown());
}

TEST(RecordingCard, SwitchOffStopsAndTheCountStopsAtTheLimit) {
    CardRig r;
    r.clickSwitch();
    // With the event from the start this makes 1101, past the limit of 1024, and the count shown
    // must stay at 1024. The tick afterwards lets the line catch up.
    for (int i = 0; i < 1100; ++i) r.recording->record(DiagnosticTraceEvent::Kind::arrowDown);
    r.ticks.advance(1);
    EXPECT_EQ(r.card->eventCountText().toStdString(), r.text("support_recording.event_count", "1024"));
    r.clickSwitch();
    EXPECT_EQ(r.recording->status(), Status::stopped);
    EXPECT_EQ(r.card->statusText().toStdString(), r.text("support_recording.stopped"));
    EXPECT_EQ(r.card->eventCountText().toStdString(), r.text("support_recording.event_count", "1024"));
    EXPECT_TRUE(r.card->clearRowShown());
    // A hidden card does not tick.
    r.card->hide();
    EXPECT_EQ(r.ticks.pendingCount(), 0u);
}

TEST(RecordingCard, DisabledIgnoresTheUserButTheIndicatorStillStops) {
    CardRig r;
    r.card->setControlsDisabled(true);
    r.clickSwitch();
    EXPECT_EQ(r.starts, 0);
    EXPECT_EQ(r.recording->status(), Status::unavailable);

    r.card->setControlsDisabled(false);
    r.clickSwitch();
    ASSERT_EQ(r.recording->status(), Status::recording);
    // Disabling works in both directions: the switch can no longer stop a running recording
    // either.
    r.card->setControlsDisabled(true);
    r.clickSwitch();
    EXPECT_EQ(r.recording->status(), Status::recording);

    // The indicator is given the recording itself and not the card, so the card's disabled state
    // does not reach it. The card's line still follows, because both show the same recording.
    Velmarix::DiagnosticRecordingIndicator indicator(r.recording, *r.world.setup);
    indicator.show();
    QApplication::processEvents();
    ASSERT_TRUE(indicator.isVisible());
    QTest::mouseClick(&indicator, Qt::LeftButton);
    EXPECT_EQ(r.recording->status(), Status::stopped);
    EXPECT_FALSE(indicator.isVisible());
    EXPECT_EQ(r.card->statusText().toStdString(), r.text("support_recording.stopped"));
    ASSERT_TRUE(r.card->clearRowShown());
    // The clear row is shown but disabled, so the click leaves the recording stopped instead of
    // unavailable.
    QTest::mouseClick(r.card->clearButton(), Qt::LeftButton);
    EXPECT_EQ(r.recording->status(), Status::stopped);
}

TEST(RecordingCard, WindowStartsThePalettesRecordingWithItsState) {
    application();
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor sampler;
    DiagnosticRecording::Options options;
    options.directory = home.root() / "recording";
    auto recording = DiagnosticRecording::make(sampler, std::move(options));
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1)});
    // The palette in this world and the window below share one recording, and the test passes no
    // start callback: the window has to supply the palette's state itself.
    World w({a}, true, nullptr, recording);
    Velmarix::DiagnosticRecordingWindow window(*w.m->workspace, *w.setup, w.main);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.objectName(), "workspace-diagnostics");
    EXPECT_EQ(window.windowTitle().toStdString(), w.setup->text("support_diagnostic.title"));
    QTest::mouseClick(window.controls()->toggle(), Qt::LeftButton);
    ASSERT_EQ(recording->status(), Status::recording);
    // The first event must already carry that state, with an entry count equal to the palette's
    // rows.
    const auto first = recording->snapshot(0).events.front();
    ASSERT_TRUE(first.palette);
    EXPECT_EQ(first.palette->computedEntryCount, static_cast<int>(w.rows().size()));
    // Closing hides the window; the recording runs on.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(recording->status(), Status::recording);
    // Still running at this point, the recording is cleared while the sampler and the temporary
    // home it uses exist.
    recording->clear();
}

}  // namespace

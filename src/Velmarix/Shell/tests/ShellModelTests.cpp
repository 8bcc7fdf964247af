// The shell's logic without a window: the creation registry the quit
// awaits, the quit sequence, project colours and the build information.
#include <gtest/gtest.h>

#include <fstream>

#include "Velmarix/Shell/AppInformation.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Sheets/ProjectCreationTasks.h"
#include "Velmarix/Shell/QuitSequence.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace Velmarix;

namespace {

// The registry is empty here, so the callback runs inside cancelAndWait itself. That is why done
// can be read on the next line without running any events.
TEST(ProjectCreationTasks, NothingPendingReturnsAtOnce) {
    ProjectCreationTasks tasks;
    bool done = false;
    tasks.cancelAndWait([&] { done = true; });
    EXPECT_TRUE(done);
}

TEST(ProjectCreationTasks, CancelsAndWaitsForEveryTaskRegisteredThen) {
    ProjectCreationTasks tasks;
    std::vector<std::shared_ptr<ProjectCreationTask>> running;
    // The work given to start does nothing with its task, so both entries stay pending until the
    // test calls finish on them.
    for (int i = 0; i < 2; ++i) running.push_back(tasks.start([](const auto&) {}));
    EXPECT_EQ(tasks.pendingCount(), 2u);
    bool done = false;
    tasks.cancelAndWait([&] { done = true; });
    EXPECT_TRUE(running[0]->isCancelled());
    EXPECT_TRUE(running[1]->stopToken().stop_requested());
    // Cancelling only marks; the entry goes when the work returns.
    EXPECT_EQ(tasks.pendingCount(), 2u);
    // Started after cancelAndWait, so it lies outside the set being waited for: done turns true
    // below while this one still counts as pending.
    auto later = tasks.start([](const auto&) {});
    EXPECT_FALSE(later->isCancelled());
    // The tasks end in the reverse of their start order. The callback must wait for the last
    // awaited task to finish, whichever that is.
    running[1]->finish();
    EXPECT_FALSE(done);
    running[0]->finish();
    EXPECT_TRUE(done);
    // The task started meanwhile was neither cancelled nor awaited.
    EXPECT_EQ(tasks.pendingCount(), 1u);
    EXPECT_FALSE(later->isCancelled());
}

TEST(ProjectCreationTasks, WorkThatEndsAtOnceLeavesNoEntry) {
    ProjectCreationTasks tasks;
    bool ran = false;
    // The work runs inside start and finishes its task before start returns. The entry must be
    // gone by then, and the caller still gets a usable task that reports finished.
    auto task = tasks.start([&](const std::shared_ptr<ProjectCreationTask>& t) {
        ran = true;
        t->finish();
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(task->finished());
    EXPECT_EQ(tasks.pendingCount(), 0u);
    task->finish();  // a second report changes nothing
    EXPECT_EQ(tasks.pendingCount(), 0u);
}

// Plays the application's side of a quit. Each callback counts its calls and keeps the completion
// it was given, so a test decides when the flush or the cancelling ends and with what result. The
// callbacks capture this, so a rig must stay where it was made and not be copied or moved.
struct QuitRig {
    bool runtimeStarted = true;
    int flushes = 0;
    // Empty until the sequence has asked for a flush; calling it before then throws
    // std::bad_function_call. The same goes for cancelDone.
    std::function<void(bool)> flushDone;
    int cancels = 0;
    std::function<void()> cancelDone;
    bool notesFailed = false;
    int notesSelected = 0;
    int shown = 0;
    // Holds the answers to quits that were put off. Empty means undecided, and a second entry
    // would mean that a quit was answered twice.
    std::vector<bool> answers;
    // The target is filled by position, and several callbacks share a signature. Swapping the last
    // two would still compile but count selecting the notes as showing the window.
    QuitSequence quit{QuitSequence::Target{
        [this] { return runtimeStarted; },
        [this](std::function<void(bool)> done) {
            ++flushes;
            flushDone = std::move(done);
        },
        [this](std::function<void()> done) {
            ++cancels;
            cancelDone = std::move(done);
        },
        [this] { return notesFailed; },
        [this] { ++notesSelected; },
        [this] { ++shown; },
    }};
    // The reply comes back at once, while the decision arrives later through the callback and
    // lands in answers.
    QuitSequence::Reply ask() {
        return quit.shouldTerminate([this](bool proceed) { answers.push_back(proceed); });
    }
};

TEST(QuitSequence, BeforeTheRuntimeStartedTheProcessEndsAtOnce) {
    QuitRig rig;
    rig.runtimeStarted = false;
    EXPECT_EQ(rig.ask(), QuitSequence::Reply::now);
    EXPECT_EQ(rig.flushes, 0);
    EXPECT_FALSE(rig.quit.waitingForProjectCreation());
}

TEST(QuitSequence, AWrittenWorkspaceCancelsAndAwaitsCreationsBeforeEnding) {
    QuitRig rig;
    EXPECT_EQ(rig.ask(), QuitSequence::Reply::later);
    EXPECT_EQ(rig.ask(), QuitSequence::Reply::later);  // a second quit adds nothing
    EXPECT_EQ(rig.flushes, 1);
    rig.flushDone(true);
    EXPECT_EQ(rig.cancels, 1);
    EXPECT_TRUE(rig.answers.empty());  // still waiting for the creations
    rig.cancelDone();
    // Comparing the whole vector also proves that two requests led to one answer.
    EXPECT_EQ(rig.answers, std::vector<bool>{true});
    // The state outlasts the answer, so the request below is put off again and starts no second
    // flush.
    EXPECT_TRUE(rig.quit.waitingForProjectCreation());
    EXPECT_EQ(rig.ask(), QuitSequence::Reply::later);
    EXPECT_EQ(rig.flushes, 1);
}

TEST(QuitSequence, AFailedFlushCancelsTheQuitAndShowsTheNotesOnlyForANotesFailure) {
    for (bool notes : {false, true}) {
        SCOPED_TRACE(notes);
        QuitRig rig;
        rig.notesFailed = notes;
        rig.ask();
        // A failed flush answers false before any creation is cancelled, so running creations go
        // on when the quit is called off.
        rig.flushDone(false);
        EXPECT_EQ(rig.answers, std::vector<bool>{false});
        EXPECT_EQ(rig.cancels, 0);
        EXPECT_EQ(rig.notesSelected, notes ? 1 : 0);
        EXPECT_EQ(rig.shown, 1);
        EXPECT_FALSE(rig.quit.waitingForProjectCreation());
        // The user can quit again later.
        rig.ask();
        // The count goes from 1 to 2, which shows that the failure put the sequence back to its
        // start.
        EXPECT_EQ(rig.flushes, 2);
    }
}

TEST(ProjectColor, ParsesTheWholeTextAsHexadecimal) {
    struct Case {
        const char* text;
        std::uint32_t rgb;
    };
    // Text that is not a hexadecimal number as a whole gives the fallback 3DD6C9. Larger numbers
    // keep their low 24 bits, so 1FFFFFF becomes FFFFFF, but only up to 32 bits: FFFFFFFF is still
    // read, while 100000000 needs 33 bits and falls back.
    const Case cases[] = {
        {"3DD6C9", 0x3DD6C9}, {"3dd6c9", 0x3DD6C9}, {"+3DD6C9", 0x3DD6C9}, {"#112233", 0x3DD6C9},
        {" 112233", 0x3DD6C9}, {"", 0x3DD6C9},     {"1FFFFFF", 0xFFFFFF}, {"-0", 0x000000},
        {"-1", 0x3DD6C9},     {"100000000", 0x3DD6C9}, {"FFFFFFFF", 0xFFFFFF}, {"12G", 0x3DD6C9},
        {"+", 0x3DD6C9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QColor color = projectColor(c.text);
        // QColor::rgb() carries the alpha in its top byte, so 3DD6C9 comes back as FF3DD6C9; the
        // mask leaves the colour alone.
        EXPECT_EQ(color.rgb() & 0xFFFFFF, c.rgb);
        EXPECT_EQ(color.alpha(), 255);
    }
}

void writeInfo(const std::filesystem::path& folder, const std::string& json) {
    std::filesystem::create_directories(folder / "Contents");
    // Opening the stream empties an existing file, so each call replaces the whole content. The
    // temporary stream closes at the end of the statement, and a read that follows sees the full
    // text.
    std::ofstream(folder / AppInformation::fileName) << json;
}

TEST(AppInformation, ReadsTheBuildAndFallsBackForMissingOrWrongValues) {
    VelmarTesting::TemporaryDirectory folder;
    auto missing = AppInformation::read(folder.path());
    EXPECT_EQ(missing.version, "\u2013");
    EXPECT_EQ(missing.build, "\u2013");
    EXPECT_FALSE(missing.isPreview);
    EXPECT_EQ(missing.copyright, "");

    // Each value falls back on its own: the numeric build below turns into the dash while the
    // version beside it is kept.
    writeInfo(folder.path(), R"({"CFBundleShortVersionString":"1.2.0","CFBundleVersion":7,)"
                             R"("NSHumanReadableCopyright":"© Velmarix","VelmarReleaseStage":"preview"})");
    auto read = AppInformation::read(folder.path());
    EXPECT_EQ(read.version, "1.2.0");
    EXPECT_EQ(read.build, "\u2013");  // a number is not a text
    EXPECT_TRUE(read.isPreview);
    EXPECT_EQ(read.copyright, "© Velmarix");
    // The stage must be exactly the text preview, in lower case. The entries bring their own
    // quotes, so the last one is written as the number 1 and not as a text.
    for (const char* stage : {R"("Preview")", R"("beta")", "1"}) {
        writeInfo(folder.path(), std::string(R"({"VelmarReleaseStage":)") + stage + "}");
        EXPECT_FALSE(AppInformation::read(folder.path()).isPreview) << stage;
    }
}

TEST(AppInformation, TheBuildWritesTheInformationFile) {
    // Reads the folder that the build passes in as a macro, so this test needs the application's
    // information file to have been written there first.
    auto built = AppInformation::read(VELMAR_APPLICATION_DIR);
    EXPECT_NE(built.version, "\u2013");
    EXPECT_NE(built.build, "\u2013");
}

}  // namespace

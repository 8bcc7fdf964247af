/*
 * Drives a terminal pane controller through its whole life against a fake host, fake runtime, fake
 * views and a hand-moved clock, so no real window or tmux session is needed. A call such as select
 * or setVisible records its intent at once and leaves the work queued; runMain runs only the
 * main-queue part, while settle also lets the launcher's background work finish. Stopping between
 * the two is how the tests reach the moments where a selection, a hide or a keystroke overtakes
 * work in progress. Once a view exists, tests act as the terminal through its hooks and read back
 * what was sent to it. Directory parsing is checked as a plain function, without a pane.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <fstream>

#include "ControllerFakes.h"
#include "VelmarPlatform/FocusSteps.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarTerminalTesting;
using VelmarCore::ProjectSessionKind;
namespace fs = std::filesystem;

namespace {

struct Pane : ::testing::Test {
    // Declared before the fixture on purpose: members are built in order and destroyed in reverse,
    // so the temporary home is in place before the pane exists and outlives it.
    VelmarTesting::TemporaryHome home;
    PaneFixture f;
    VelmarCore::AgentSession claude = makeSession("claude");
    VelmarCore::VelmarProject project = makeProject({claude});

    // Brings a session to the attached state and leaves no queued work behind. The session must
    // belong to the current project, so tests that use another one reassign project first. A
    // failed ASSERT here returns only from this helper; the calling test carries on.
    void attach(const VelmarCore::AgentSession& session) {
        f.pane->select(project, session);
        f.settle();
        ASSERT_TRUE(f.pane->attached());
    }
};

// Produces a valid PNG in memory so that the paste test has an image that really decodes. The 16
// pixel bytes are 2 x 2 pixels of 4 RGBA bytes each.
std::string tinyPNG() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 2;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(16, 200);
    png_alloc_size_t size = 0;
    // The first pass encodes only to learn the size. This libpng macro takes the image and the
    // size by name and adds the address operators itself, unlike the function used for the second
    // pass.
    png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    // The write stores the number of bytes it really produced in size, so the string is cut to
    // that length.
    out.resize(size);
    return out;
}

}  // namespace

TEST_F(Pane, StartsIdleWithTheDefaultFontSize) {
    EXPECT_EQ(f.pane->fontSize(), 14);
    EXPECT_EQ(f.pane->revision(), 0);
    EXPECT_EQ(f.pane->directoryInputRevision(), -1);
    EXPECT_FALSE(f.pane->connecting() || f.pane->failed() || f.pane->attached() || f.pane->visible() ||
                 f.pane->working() || f.pane->inputBusy() || f.pane->wantsKeyboardFocus());
    EXPECT_FALSE(f.pane->hasClient());
    // The store's root lies under the temporary data home, which keeps attachments written by
    // these tests away from the real user's files.
    EXPECT_EQ(f.pane->attachmentStore().root(), home.dataHome() / "Velmarix/Attachments");
}

// Reading and writing treat bad values differently from merely extreme ones. Missing, zero,
// negative or non-numeric values read as 14, while a positive number is pulled into 9 to 30: 5
// reads as 9, 44 as 30, and 12.5 stays as it is.
TEST_F(Pane, DefaultFontSizeIsRepairedOnReadAndClampedOnWrite) {
    auto defaults = VelmarPlatform::UserDefaults::standard();
    const std::vector<std::pair<nlohmann::json, double>> cases = {
        {nullptr, 14}, {0, 14}, {-3, 14}, {"big", 14}, {5, 9}, {44, 30}, {12.5, 12.5}};
    for (const auto& [stored, expected] : cases) {
        // The null case stands for a key that is absent, not for a stored null, so the key is
        // removed.
        if (stored.is_null()) ASSERT_TRUE(defaults.remove("terminal.defaultFontSize"));
        else ASSERT_TRUE(defaults.set("terminal.defaultFontSize", stored));
        EXPECT_EQ(TerminalSessionController::defaultFontSize(), expected) << stored;
    }
    TerminalSessionController::setDefaultFontSize(50);
    // Read straight from the store to prove that the clamp happens before saving; going through
    // defaultFontSize would also pass if 50 had been stored and repaired on reading.
    EXPECT_EQ(defaults.doubleValue("terminal.defaultFontSize"), 30);
    EXPECT_TRUE(TerminalSessionController::optionAsMetaKey());  // missing: Alt is Meta
    TerminalSessionController::setOptionAsMetaKey(false);
    EXPECT_FALSE(TerminalSessionController::optionAsMetaKey());
}

TEST_F(Pane, AttachesTheSessionAndWiresItsView) {
    f.pane->select(project, claude);
    // Both flags are raised inside select itself, before any queued step has run, so an observer
    // sees the pane connecting without a gap.
    EXPECT_TRUE(f.pane->connecting());
    EXPECT_TRUE(f.pane->working());
    f.settle();
    ASSERT_EQ(f.host->views.size(), 1u);
    auto* view = f.view();
    EXPECT_EQ(f.host->embedded, std::vector<FakeView*>{view});
    ASSERT_TRUE(view->started);
    // In a tmux target a leading "=" demands an exact name. Without it tmux also accepts a prefix,
    // and a client could land in another session whose name merely starts the same way.
    EXPECT_EQ(view->started->arguments.back(), "=" + claude.tmuxName());
    EXPECT_TRUE(f.pane->attached());
    EXPECT_FALSE(f.pane->connecting() || f.pane->failed() || f.pane->working());
    EXPECT_EQ(view->font, 14);
    EXPECT_EQ(view->optionAsMeta, true);  // the user's choice, on when unset (Alt composes nothing here)
    EXPECT_EQ(view->shiftReturn, (std::vector<unsigned char>{0x0A}));
    EXPECT_TRUE(view->hooks.canReceiveInput());
    EXPECT_TRUE(view->hooks.canSendKeys());
    EXPECT_FALSE(view->hooks.canSwapProjectPane(ProjectPaneDrag(project.id(), claude.id())));  // unset

    // Rebuilding the views around the pane changes nothing here: no new
    // client, no signal, the same view in the container.
    f.pane->containerEnteredWindow();
    // Settling first matters: a needless re-attach would only be queued by the call above and
    // would not show up in the counts yet.
    f.settle();
    EXPECT_EQ(f.host->views.size(), 1u);
    EXPECT_TRUE(f.signals.empty());

    // A replaced revision answers false before the pass replaces the client.
    f.pane->setVisible(true);
    // Checked before any queue runs. The old view still exists here, but its hooks already refuse
    // keys, so typing cannot slip into a client that is about to be replaced.
    EXPECT_FALSE(view->hooks.canSendKeys());
}

TEST_F(Pane, NewlineSequenceFollowsTheHarness) {
    struct Case {
        VelmarCore::AgentSession session;
        std::string projectHarness;
        std::optional<std::vector<unsigned char>> expected;
    };
    // The one byte 0x0A is a line feed, sent in place of the carriage return that Return normally
    // produces.
    const std::vector<unsigned char> lf = {0x0A};
    // The session's own harness wins over the project's, which counts only when the session names
    // none: gemini in a custom project gets the line feed. A plain terminal session gets no
    // override even with claude on both levels, and neither does the custom harness.
    const std::vector<Case> cases = {
        {makeSession(std::nullopt), "codex", lf},
        {makeSession(std::nullopt), "custom", std::nullopt},
        {makeSession("claude", ProjectSessionKind::terminal), "claude", std::nullopt},
        {makeSession("gemini"), "custom", lf},
    };
    for (const auto& c : cases) {
        project = makeProject({c.session}, c.projectHarness);
        attach(c.session);
        EXPECT_EQ(f.view()->shiftReturn, c.expected);
    }
}

TEST_F(Pane, OnlyTheLastOfTwoQuickSelectionsIsAttached) {
    const auto second = makeSession("codex");
    project = makeProject({claude, second});
    f.pane->select(project, claude);
    f.runMain();  // the launcher is asked for the first session
    // One waiting background job shows that the first launch request is already out, so the second
    // selection has to discard its answer and cannot simply prevent the question.
    ASSERT_EQ(f.background.size(), 1u);
    f.pane->select(project, second);
    f.settle();
    // The launcher is asked for both sessions in order, yet only one view is created: the first
    // answer arrives for a selection that no longer holds and is dropped.
    EXPECT_EQ(f.runtime->attachCalls, (std::vector<VelmarCore::UUID>{claude.id(), second.id()}));
    ASSERT_EQ(f.host->views.size(), 1u);
    EXPECT_EQ(f.view()->started->arguments.back(), "=" + second.tmuxName());
}

TEST_F(Pane, HidingWhileTheLauncherAnswersAttachesNothing) {
    f.pane->select(project, claude);
    f.runMain();
    // Hiding comes after the request has left the main queue but before the answer, which is the
    // window where a late reply could otherwise build a client for a hidden pane.
    f.pane->setVisible(false);
    f.settle();
    EXPECT_TRUE(f.host->views.empty());
    EXPECT_FALSE(f.pane->connecting() || f.pane->failed() || f.pane->working());

    // Without a session the pass ends at once.
    PaneFixture empty;
    // Uses a separate fixture because the shared pane already has a session selected. Showing a
    // pane with nothing selected must not raise connecting even for a moment, hence the check
    // before settling.
    empty.pane->setVisible(true);
    EXPECT_FALSE(empty.pane->connecting());
    empty.settle();
    EXPECT_TRUE(empty.runtime->attachCalls.empty());
}

TEST_F(Pane, ShowingAnAttachedPaneReplacesItsClient) {
    attach(claude);
    auto* old = f.view();
    // The pid and the hooks are copied now because the host releases the old view during the
    // replacement, after which the pointer must not be followed.
    const auto oldPid = old->pid;
    const auto oldHooks = old->hooks;
    f.pane->setVisible(true);
    f.runMain();
    EXPECT_FALSE(f.pane->attached());  // false in between
    // The old client gets its signal before the new view is created; the two never share the
    // container.
    EXPECT_EQ(f.signals[oldPid], 1);
    f.settle();
    ASSERT_EQ(f.host->views.size(), 2u);
    EXPECT_EQ(f.host->embedded, std::vector<FakeView*>{f.host->views[1]});
    EXPECT_TRUE(f.pane->attached());
    // The old client (its view released) reports its exit late: nothing
    // happens to the new one.
    EXPECT_EQ(f.host->live.size(), 1u);
    // A late exit has to be matched to the client it came from. If the hook acted on whatever
    // client is current, this call would mark the new one as ended.
    oldHooks.onExit();
    EXPECT_TRUE(f.pane->attached());
}

TEST_F(Pane, AClientThatIgnoresSIGTERMLeavesThePaneStuck) {
    attach(claude);
    auto* old = f.view();
    old->ignoresSIGTERM = true;
    // Starts as true so that the final check proves the callback ran and reported false, not just
    // that the variable was left alone.
    bool detached = true;
    f.pane->detach([&](bool gone) { detached = gone; });
    f.runMain();
    // The clock stops at 2.9 s and then at 3.1 s, so the limit for a client to leave must fall
    // between them: still working at the first stop, failed at the second.
    f.main.advance(2.9);
    EXPECT_TRUE(f.pane->working());
    f.main.advance(0.2);
    f.settle();
    EXPECT_TRUE(f.pane->failed());
    EXPECT_FALSE(f.pane->working() || f.pane->connecting());
    // The stubborn client keeps its place in the container, since it is still running and the pane
    // has not let go of it.
    EXPECT_EQ(f.host->embedded, std::vector<FakeView*>{old});
    EXPECT_FALSE(detached);
    // The next pass sends SIGTERM again.
    f.pane->setVisible(true);
    f.runMain();
    // The count reaches 2 because a failed detach is not final: a new pass has to get rid of the
    // old client before it may attach another.
    EXPECT_EQ(f.signals[old->pid], 2);
}

TEST_F(Pane, LauncherErrorsAndEndedClientsShowInTheFlags) {
    f.runtime->attachError = VelmarRuntime::CommandFailure("Session is no longer available");
    f.pane->select(project, claude);
    f.settle();
    // An error from the launcher comes before any view is made, so the pane fails with an empty
    // container. A child that cannot start, further down, fails with its view already embedded.
    EXPECT_TRUE(f.pane->failed());
    EXPECT_FALSE(f.pane->connecting());
    EXPECT_TRUE(f.host->embedded.empty());

    f.runtime->attachError.reset();
    f.pane->setVisible(true);  // the reconnect action
    f.settle();
    ASSERT_TRUE(f.pane->attached());
    f.view()->exit();
    // A client that ends by itself is not a failure. All three flags are down, which is how an
    // ended session is told apart from one that could not be reached.
    EXPECT_FALSE(f.pane->attached() || f.pane->failed() || f.pane->connecting());

    // A child that does not start leaves the view in place, failed.
    f.host->viewsStart = false;
    f.pane->setVisible(true);
    f.settle();
    EXPECT_TRUE(f.pane->failed());
    EXPECT_FALSE(f.pane->attached());
    EXPECT_EQ(f.host->embedded, std::vector<FakeView*>{f.host->views.back()});
}

TEST_F(Pane, ShutdownSignalsTheClientAndChangesNoFlag) {
    attach(claude);
    const auto pid = f.view()->pid;
    const auto revision = f.pane->revision();
    // Shutdown only signals. Flags and revision stay as they were, so nothing observing the pane
    // is told of a change while it is being torn down.
    f.pane->shutdown();
    EXPECT_EQ(f.signals[pid], 1);
    EXPECT_TRUE(f.pane->attached());
    EXPECT_EQ(f.pane->revision(), revision);
    f.view()->exit();
    // The exit hook still works after shutdown, because the unchanged revision means the client is
    // still the current one.
    EXPECT_FALSE(f.pane->attached());
}

TEST_F(Pane, KeyboardFocusWaitsForAnAttachAndAWindow) {
    int focused = 0;
    // Counts real focus changes, not requests. The wish for focus is kept across both missing
    // conditions and is met once, when the pane is attached and its container is in a window.
    f.pane->setOnFocus([&] { ++focused; });
    f.host->inWindow = false;
    f.pane->requestKeyboardFocus();
    // Keys typed meanwhile wait for the posted step.
    EXPECT_TRUE(VelmarPlatform::FocusSteps::pending());
    f.runMain();
    EXPECT_FALSE(VelmarPlatform::FocusSteps::pending());
    EXPECT_TRUE(f.pane->wantsKeyboardFocus());  // not attached yet
    f.pane->select(project, claude);
    f.settle();
    EXPECT_TRUE(f.pane->wantsKeyboardFocus());  // no window
    EXPECT_EQ(focused, 0);
    f.host->inWindow = true;
    f.pane->containerEnteredWindow();
    f.settle();
    EXPECT_FALSE(f.pane->wantsKeyboardFocus());
    EXPECT_EQ(focused, 1);
    EXPECT_TRUE(f.pane->hasKeyboardFocus());

    f.host->windowAccepts = false;
    // Taking the first responder away is needed because the terminal already holds focus from the
    // first half; otherwise there would be nothing left to request.
    f.host->firstResponder = nullptr;
    f.pane->requestKeyboardFocus();
    f.settle();
    EXPECT_TRUE(f.pane->wantsKeyboardFocus());
    // Cancelling drops the stored wish, so entering a window that now accepts focus has no effect
    // and the count stays at 1.
    f.pane->cancelKeyboardFocus();
    f.host->windowAccepts = true;
    f.pane->containerEnteredWindow();
    f.settle();
    EXPECT_EQ(focused, 1);
    EXPECT_FALSE(f.pane->hasKeyboardFocus());
}

TEST_F(Pane, FindAndItsFieldFocus) {
    f.pane->showSearch();  // not attached: nothing
    EXPECT_FALSE(f.pane->searchPresented());
    attach(claude);
    int focused = 0;
    f.pane->setOnFocus([&] { ++focused; });
    // With this outcome the host keeps reporting that the find field is not ready, which holds the
    // request open so its waiting state can be inspected.
    f.host->searchOutcome = SearchFocusOutcome::wait;
    f.pane->showSearch();
    EXPECT_TRUE(f.pane->searchPresented());
    // Each request to focus the field carries a number, 1 for this first one. The field must
    // register with the same number, so a leftover field from an earlier presentation cannot
    // complete a newer request.
    EXPECT_EQ(f.pane->pendingSearchFocus(), 1);
    EXPECT_TRUE(f.pane->isAwaitingSearch());  // the container drops keys meanwhile
    EXPECT_FALSE(f.view()->hooks.canSendKeys());
    f.settle();  // the retry waits too
    EXPECT_EQ(f.pane->pendingSearchFocus(), 1);
    // Entering a window retries the find field, not the terminal.
    const int attempts = f.host->searchAttempts;
    f.pane->containerEnteredWindow();
    f.settle();
    EXPECT_EQ(f.host->searchAttempts, attempts + 1);
    EXPECT_FALSE(f.pane->wantsKeyboardFocus());
    f.host->searchOutcome = SearchFocusOutcome::done;
    f.pane->registerSearchField(0);  // a stale number does nothing
    f.settle();
    EXPECT_EQ(f.pane->pendingSearchFocus(), 1);
    f.pane->registerSearchField(1);
    f.settle();
    EXPECT_FALSE(f.pane->isAwaitingSearch());

    // An empty query clears the old highlight instead of searching, and the result stays unset:
    // unset means nothing was searched, false means searched and not found.
    f.pane->findNext();  // empty query
    EXPECT_EQ(f.pane->searchFound(), std::nullopt);
    EXPECT_EQ(f.view()->searchClears, 1);
    f.pane->setSearchQuery("hit");
    f.pane->findPrevious();
    EXPECT_EQ(f.pane->searchFound(), true);
    // The second half of the pair is the direction, true for a backward search.
    EXPECT_EQ(f.view()->finds.back(), (std::pair<std::string, bool>{"hit", true}));
    f.pane->setSearchQuery("miss");
    f.pane->findNext();
    EXPECT_EQ(f.pane->searchFound(), false);

    // Clears the responder so that focus found on the terminal at the end can only come from
    // closing the search.
    f.host->firstResponder = nullptr;
    f.pane->closeSearch();
    EXPECT_FALSE(f.pane->searchPresented());
    EXPECT_EQ(f.pane->searchFound(), std::nullopt);
    f.settle();
    EXPECT_TRUE(f.pane->hasKeyboardFocus());  // focus went back to the terminal
}

// Zoom is kept as an offset from the default, and the sum is limited to 8 to 36, wider than the 9
// to 30 allowed for the default itself. With an offset of 4, defaults of 14, 30 and 9 give 18, 34
// and 13.
TEST_F(Pane, ZoomKeepsTheOffsetAcrossDefaultChanges) {
    attach(claude);
    f.pane->zoom(1);
    EXPECT_EQ(f.pane->zoomOffset(), 1);
    EXPECT_EQ(f.pane->fontSize(), 15);
    EXPECT_EQ(f.view()->font, 15);
    f.pane->zoom(100);
    EXPECT_EQ(f.pane->fontSize(), 36);
    // Resetting returns the offset to 0, so the next step of 4 counts from the default and not
    // from the 36 reached before.
    f.pane->resetZoom();
    f.pane->zoom(4);
    TerminalSessionController::setDefaultFontSize(30);
    EXPECT_EQ(f.pane->fontSize(), 18);  // until the next apply
    f.pane->applyDefaultFontSize();
    EXPECT_EQ(f.pane->fontSize(), 34);
    TerminalSessionController::setDefaultFontSize(9);
    f.pane->applyDefaultFontSize();
    EXPECT_EQ(f.pane->fontSize(), 13);
    f.pane->resetZoom();
    f.pane->zoom(-0.5);
    // From a default of 9 the two steps lead to 8.5 and then 7.5, which the lower limit lifts to
    // 8.
    f.pane->zoom(-1);
    EXPECT_EQ(f.pane->fontSize(), 8);
}

// Paths are wrapped in single quotes so that a shell takes spaces and $(x) literally. A quote
// inside a path closes the string, adds an escaped quote and opens it again, so it's becomes
// it'\''s. Each path ends with a space to separate it from what follows.
TEST_F(Pane, DroppedFilesAreTypedAsQuotedPaths) {
    attach(claude);
    const fs::path dir = home.root() / "drop";
    fs::create_directories(dir / "it's a folder");
    std::ofstream(dir / "a.txt") << "a";
    std::ofstream(dir / "b $(x).txt") << "b";
    auto* view = f.view();
    for (bool bracketed : {true, false}) {
        view->sent.clear();
        view->bracketed = bracketed;
        view->hooks.receiveFiles({dir / "a.txt", dir / "it's a folder", dir / "b $(x).txt"});
        // Busy is raised within the hook call, before the files are prepared, so a second drop
        // cannot mix its paths into this one.
        EXPECT_TRUE(f.pane->inputBusy());
        EXPECT_FALSE(view->hooks.canReceiveInput());
        f.settle();
        // These are the bracketed-paste markers, which tell the program that the text between them
        // was pasted. For claude each file gets its own pair, with the trailing space inside; when
        // the mode is off the same three chunks go out bare.
        const std::string open = bracketed ? "\x1b[200~" : "", close = bracketed ? "\x1b[201~" : "";
        EXPECT_EQ(view->sent, (std::vector<std::string>{open + "'" + (dir / "a.txt").string() + "' " + close,
                                                         open + "'" + dir.string() + "/it'\\''s a folder' " + close,
                                                         open + "'" + (dir / "b $(x).txt").string() + "' " + close}));
        EXPECT_EQ(f.pane->inputFeedbackKey(), "terminal.input.files_inserted");
        EXPECT_FALSE(f.pane->inputBusy());
    }

    // One chunk for other harnesses and terminal sessions.
    const auto gemini = makeSession("gemini");
    project = makeProject({gemini});
    attach(gemini);
    f.pane->insertFiles({dir / "a.txt", dir / "it's a folder"});
    f.settle();
    EXPECT_EQ(f.view()->sent, (std::vector<std::string>{"'" + (dir / "a.txt").string() + "' '" + dir.string() +
                                                         "/it'\\''s a folder' "}));
}

TEST_F(Pane, RefusedAndStaleInputsSendNothing) {
    // Nothing is attached yet, so both requests are turned down at once; no file is looked at and
    // no panel opens.
    f.pane->insertFiles({"/etc/hostname"});
    EXPECT_EQ(f.pane->inputFeedbackKey(), "terminal.input.unavailable");
    f.pane->chooseFiles();
    EXPECT_EQ(f.pane->inputFeedbackKey(), "terminal.input.unavailable");
    attach(claude);
    auto* view = f.view();
    const fs::path dir = home.root() / "drop";
    fs::create_directories(dir);
    // A line feed in a name is legal on disk but is refused here, since typed into a terminal it
    // could act as Return even within a quoted path.
    std::ofstream(dir / "line\nfeed") << "x";
    std::ofstream(dir / "ok") << "x";

    view->hooks.receiveFiles({dir / "line\nfeed"});
    f.settle();
    EXPECT_EQ(f.pane->inputFeedbackKey(), "terminal.input.invalid_file");

    // Busy: a second input and the image paste are refused at once.
    view->hooks.receiveFiles({dir / "ok"});
    f.pane->pasteImage();
    EXPECT_EQ(f.pane->inputFeedbackKey(), "terminal.input.busy");
    // The user types while the files are prepared.
    view->input += 1;
    f.settle();
    EXPECT_EQ(f.pane->inputFeedbackKey(), "terminal.input.changed");
    EXPECT_TRUE(view->sent.empty());

    // Hidden while the store works: nothing sent, no feedback.
    f.pane->clearInputFeedback();
    view->hooks.receiveFiles({dir / "ok"});
    // The log is held separately because hiding destroys the view; reading view->sent afterwards
    // would touch a released object.
    const auto log = f.host->sentLogs.back();
    f.pane->setVisible(false);
    f.settle();
    EXPECT_TRUE(log->empty());
    EXPECT_TRUE(f.host->live.empty());  // the hidden pane's client is gone
    EXPECT_EQ(f.pane->inputFeedbackKey(), std::nullopt);
    EXPECT_FALSE(f.pane->inputBusy());
}

TEST_F(Pane, ChosenFilesReachOnlyTheClientThatOpenedThePanel) {
    attach(claude);
    const fs::path file = home.root() / "chosen.txt";
    std::ofstream(file) << "x";
    f.pane->chooseFiles();
    ASSERT_TRUE(f.host->pendingChooser);
    // Keeps the first panel's answer callback, which is tied to the client that opened it. Called
    // after the replacement, it must not type the path into the new client, even though the
    // session is the same.
    auto confirm = std::move(f.host->pendingChooser);
    f.pane->setVisible(true);  // re-attached meanwhile: a new client
    f.settle();
    confirm({file});
    f.settle();
    EXPECT_TRUE(f.view()->sent.empty());

    f.pane->chooseFiles();
    f.host->pendingChooser({file});
    f.settle();
    EXPECT_EQ(f.view()->sent, std::vector<std::string>{"'" + file.string() + "' "});
}

TEST_F(Pane, PastedImagesAreStoredPrivatelyAndTypedByPath) {
    const auto opencode = makeSession("opencode", std::nullopt, VelmarCore::LocalModelBinding("ollama", "qwen"));
    project = makeProject({opencode});
    attach(opencode);
    auto* view = f.view();
    f.pane->pasteImage();
    // An empty clipboard is reported straight away, without queued work, so no settle is needed
    // before this check.
    EXPECT_EQ(f.pane->inputFeedbackKey(), "terminal.input.no_image");
    view->clipboardHasImage = true;
    view->clipboardImage = tinyPNG();
    f.pane->pasteImage();
    f.settle();
    ASSERT_EQ(view->sent.size(), 1u);
    EXPECT_EQ(f.pane->inputFeedbackKey(), "terminal.input.local_image");
    const std::string typed = view->sent[0];
    // Undoes the quoting: skipping the opening quote and shortening by 3 in total also drops the
    // closing quote and the space, so 'p' followed by a space gives p.
    const fs::path stored = typed.substr(1, typed.size() - 3);
    EXPECT_EQ(stored.parent_path(), home.dataHome() / "Velmarix/Attachments" / opencode.id().lowercaseString());
    struct stat st {};
    ASSERT_EQ(::stat(stored.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits as well as the permissions, so the mode must be
    // exactly read and write for the owner and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0600);

    // Image bytes handed over directly go through the same check as the clipboard; data that does
    // not decode is refused with its own message.
    view->hooks.receiveImage("not an image");
    f.settle();
    EXPECT_EQ(f.pane->inputFeedbackKey(), "terminal.input.invalid_image");
}

TEST_F(Pane, WorkingDirectoryIsCachedSharedAndTiedToInput) {
    attach(claude);
    auto* view = f.view();
    std::vector<std::optional<std::string>> answers;
    auto collect = [&](std::optional<std::string> d) { answers.push_back(std::move(d)); };

    // Two at once share one query.
    f.pane->resolveWorkingDirectory(collect);
    f.pane->resolveWorkingDirectory(collect);
    f.settle();
    EXPECT_EQ(f.runtime->directoryCalls, 1);
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"/work/project", "/work/project"}));
    // Within 0.25 s and without typing: from the cache.
    f.main.advance(0.2);
    f.pane->resolveWorkingDirectory(collect);
    // Checked without settling: the cached answer needs no new query, and the count stays at 1.
    EXPECT_EQ(f.runtime->directoryCalls, 1);
    // A keystroke asks again and cancels the older lookup.
    answers.clear();
    view->input = 7;
    f.pane->resolveWorkingDirectory(collect);
    view->input = 8;
    f.runtime->directory = std::optional<std::string>("/work/other");
    f.pane->resolveWorkingDirectory(collect);
    f.settle();
    // One call from the shared query plus one for each of the two keystrokes. The lookup begun at
    // input 7 is overtaken at input 8, so its caller is still answered, but with no directory.
    EXPECT_EQ(f.runtime->directoryCalls, 3);
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt, "/work/other"}));
    EXPECT_EQ(f.pane->currentWorkingDirectory(), "/work/other");

    // The tmux query fails: the terminal's own report stands in.
    view->hooks.onDirectory("file://localhost/srv/reported/");
    // A report from the terminal replaces the known directory at once, after the host part and the
    // trailing slash are removed.
    EXPECT_EQ(f.pane->currentWorkingDirectory(), "/srv/reported");
    const int invalidations = view->textHookInvalidations;
    // The plain path equals the earlier URL once both are normalised, so the view's text-hook
    // state is not needlessly invalidated.
    view->hooks.onDirectory("/srv/reported");  // the same: nothing happens
    EXPECT_EQ(view->textHookInvalidations, invalidations);
    f.runtime->directory = std::unexpected(VelmarRuntime::CommandFailure("timed out"));
    // Moving the input counter puts the cache out of use, so the failing query is really asked and
    // the fallback is what answers.
    view->input = 9;
    answers.clear();
    f.pane->resolveWorkingDirectory(collect);
    f.settle();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"/srv/reported"}));

    // Reports of a replaced client are ignored.
    auto oldHooks = view->hooks;
    f.pane->setVisible(true);
    f.settle();
    oldHooks.onDirectory("/elsewhere");
    EXPECT_EQ(f.pane->currentWorkingDirectory(), std::nullopt);
}

TEST(PaneDirectory, OnlyLocalAbsoluteDirectoriesAreAccepted) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string upper = host;
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Host names compare without regard to case and may carry ".local". User names, queries,
    // fragments, other schemes, other hosts and relative paths all give no directory. A NUL is
    // refused both percent-encoded and raw; the explicit length 8 keeps the raw one inside the
    // string instead of ending it at /tmp/a.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"/a/b/../c/", "/a/c"},
        {"file:///tmp/x", "/tmp/x"},
        {"file://localhost/tmp/with%20space", "/tmp/with space"},
        {"file://127.0.0.1/tmp", "/tmp"},
        {"file://" + upper + "/home/me", "/home/me"},
        {"file://" + upper + ".local/home/me", "/home/me"},
        {"file://elsewhere.example/tmp", std::nullopt},
        {"file://user@localhost/tmp", std::nullopt},
        {"file:///tmp?x=1", std::nullopt},
        {"file:///tmp#top", std::nullopt},
        {"file:///tmp/%00", std::nullopt},
        {"https://localhost/tmp", std::nullopt},
        {"relative/path", std::nullopt},
        {std::string("/tmp/a\0b", 8), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(TerminalSessionController::localDirectory(text), expected) << text.value_or("(none)");
}

TEST_F(Pane, TextHookProbesDropStaleMatches) {
    std::vector<TextHookReply> matcherReplies;
    // Stores each reply instead of answering, so the test decides what happens between the
    // question and the answer.
    f.pane->setTextHookProbe([&](const std::string&, std::int64_t, TextHookReply reply) {
        matcherReplies.push_back(std::move(reply));
    });
    attach(claude);
    auto* view = f.view();
    ASSERT_TRUE(view->probe);
    EXPECT_FALSE(view->activate == nullptr);

    std::vector<std::optional<TerminalTextHookMatch>> answers;
    const TerminalTextHookMatch match{0, 5, "Open", "token"};
    view->probe("hello", 2, [&](auto m) { answers.push_back(m); });
    // The working directory is looked up first, and the matcher is asked only after that, so its
    // reply does not exist until the queues have run.
    f.settle();
    ASSERT_EQ(matcherReplies.size(), 1u);
    matcherReplies[0](match);
    EXPECT_EQ(answers, (std::vector<std::optional<TerminalTextHookMatch>>{match}));

    // The directory changes while the matcher runs: no match.
    view->probe("hello", 2, [&](auto m) { answers.push_back(m); });
    f.settle();
    ASSERT_EQ(matcherReplies.size(), 2u);
    view->hooks.onDirectory("/somewhere/else");
    matcherReplies[1](match);
    // A keystroke while the matcher runs: no match either.
    f.main.advance(1);
    view->probe("hello", 2, [&](auto m) { answers.push_back(m); });
    f.settle();
    ASSERT_EQ(matcherReplies.size(), 3u);
    view->input += 1;
    matcherReplies[2](match);
    EXPECT_EQ(answers, (std::vector<std::optional<TerminalTextHookMatch>>{match, std::nullopt, std::nullopt}));

    // The pointer leaves before the directory is known: the router hears of
    // it and the matcher never starts.
    int left = 0;
    f.pane->setOnTextHookLeft([&] { ++left; });
    ASSERT_TRUE(view->left);
    view->probe("hello", 2, [&](auto m) { answers.push_back(m); });
    // Called before settle, while the directory lookup is still open. The probe's caller still
    // gets an answer, an empty one, so it is not left waiting.
    view->left();
    f.settle();
    EXPECT_EQ(left, 1);
    EXPECT_EQ(matcherReplies.size(), 3u);
    EXPECT_EQ(answers.size(), 4u);
    EXPECT_FALSE(answers.back());

    // Activation reaches the router only while the pane is live.
    std::vector<std::string> activated;
    f.pane->setOnTextHookActivate([&](const std::string& token, PanePoint, TerminalPaneView& in) {
        EXPECT_EQ(&in, view);
        activated.push_back(token);
    });
    view->activate("t1", {1, 2}, *view);
    f.pane->setVisible(false);
    // Hiding takes effect for the hook immediately, while the view itself is released only by
    // queued work. No settle may come between here and the last use of view below.
    view->activate("t2", {1, 2}, *view);
    EXPECT_EQ(activated, std::vector<std::string>{"t1"});

    // Clearing the probe removes both from the view at once.
    f.pane->setTextHookProbe({});
    EXPECT_FALSE(view->probe);
    EXPECT_FALSE(view->activate);
}

TEST_F(Pane, TheRealLauncherRefusesASocketFolderThatIsNotPrivate) {
    const fs::path sockets = home.root() / "sockets";
    fs::create_directories(sockets);
    // Set explicitly because the mode from create_directories depends on the umask. 0755 lets
    // other users list and enter the folder, which is what the launcher must refuse.
    fs::permissions(sockets, fs::perms(0755));
    auto launcher = std::make_shared<VelmarRuntime::TmuxProjectSessions>(sockets, home.root() / "control",
                                                                         home.root() / "adapters");
    TerminalSessionController::Dependencies d;
    d.runtime = std::make_shared<TmuxSessionRuntime>(launcher);
    // The second pane borrows the fixture's host, clock and background queue, so f.settle drives
    // it too and the fixture's view list shows whether it attached anything.
    d.host = f.host;
    d.main = &f.main;
    d.background = [this](std::function<void()> work) { f.background.push_back(std::move(work)); };
    auto pane = TerminalSessionController::make(std::move(d));
    pane->select(project, claude);
    f.settle();
    EXPECT_TRUE(pane->failed());
    EXPECT_FALSE(pane->attached());
    EXPECT_TRUE(f.host->views.empty());
}

// Values that can be compared are announced only when they differ, so two equal queries give one
// notice. Callbacks are announced on every assignment, even when the same one is set twice.
TEST_F(Pane, ObservedPropertiesNotifyOnlyOnChangeAndCallbacksAlways) {
    std::vector<std::string> names;
    auto connection = f.pane->changed.connect([&](std::string_view name) { names.emplace_back(name); });
    f.pane->setSearchQuery("abc");
    f.pane->setSearchQuery("abc");
    auto callback = [] {};
    f.pane->setOnFocus(callback);
    f.pane->setOnFocus(callback);
    f.pane->clearInputFeedback();  // nothing set: silent
    EXPECT_EQ(names, (std::vector<std::string>{"searchQuery", "onFocus", "onFocus"}));

    // Without a text-hook probe the view gets no activation either.
    f.pane->setOnTextHookActivate([](const std::string&, PanePoint, TerminalPaneView&) {});
    attach(claude);
    EXPECT_FALSE(f.view()->probe);
    EXPECT_FALSE(f.view()->activate);
    // The newline predicate follows into the current view.
    f.pane->setAgentNewlineMatches([](const TerminalKeyPress& press) { return press.keyCode == 1; });
    ASSERT_TRUE(f.view()->newline);
    EXPECT_TRUE(f.view()->newline({1, 0}));
    TerminalSessionController::setOptionAsMetaKey(true);
    f.pane->applyInputPreferences();
    EXPECT_EQ(f.view()->optionAsMeta, true);
}

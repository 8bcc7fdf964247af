/*
 * Follows a text hook from hover to click: a probe over terminal text yields a title, a range and
 * a token, and activating that token performs the hook, asks a chooser, or does nothing once the
 * state has moved on. The recording fakes note what the router opened or asked for, while World
 * wires them to the model, the router and the tab controller. Model and controller share one
 * manual executor, so an answer arrives when the test runs its queue, which leaves room to change
 * settings, tabs or revisions in between.
 */
#include <gtest/gtest.h>

#include "TextHookFixture.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/TextHooks/TextHookRouter.h"

namespace Velmarix {
namespace {

using namespace TextHookTesting;
using VelmarTerminal::TerminalTextHookMatch;
using VelmarTerminal::TerminalWorkspaceTab;

// Both recording fakes log into this shape. The editor's call carries no editable flag, so only
// the value logged by the notes fake tells something.
struct Opened {
    std::filesystem::path url;
    bool editable = false;
    std::optional<std::int64_t> line, column;
};

class RecordingNotes : public ProjectNotesModel {
public:
    std::vector<Opened> opened;
    // True opens if the request is still current, false declines without an error, and an
    // unexpected value is passed on as a NotesError.
    std::expected<bool, NotesFailure> answer = true;
    void openTextHookFile(NotesTextHookRequest request, std::function<bool()> isCurrent,
                          std::function<void(std::expected<bool, VelmarNotes::NotesError>)> done) override {
        // Logged before the answer is looked at, so a failing open counts as an attempt too.
        opened.push_back({request.url, request.editable, request.line, request.column});
        if (!answer) return done(std::unexpected(VelmarNotes::NotesError::of(answer.error())));
        // isCurrent is asked last, and not at all when the answer is false.
        done(*answer && isCurrent());
    }
};

class RecordingEditor : public ProjectEditorModel {
public:
    std::vector<Opened> revealed;
    void revealTextHookFile(const std::filesystem::path& url, const VelmarCore::VelmarProject&,
                            std::optional<std::int64_t> line, std::optional<std::int64_t> column, std::function<bool()>,
                            std::function<void(VelmarEditor::EditorResult<bool>)> done) override {
        revealed.push_back({url, true, line, column});
        done(true);
    }
};

class FakeChooser : public TextHookChooser {
public:
    bool inWindow = true;
    int shown = 0, closed = 0;
    std::vector<TextHookMatch> matches;
    // Kept after show returns, so a test decides when the user picks, even after the state has
    // changed.
    std::function<void(const TextHookMatch&, bool)> choose;
    bool available() const override { return inWindow; }
    void show(TextHookWorkspaceModel&, const std::vector<TextHookMatch>& m,
              std::function<void(const TextHookMatch&, bool)> c) override {
        ++shown;
        matches = m;
        choose = std::move(c);
    }
    void close() override { ++closed; }
};

// Members are built from top to bottom: root needs home, alpha needs root, and the constructor
// hands the address of main to the model and the controller. The router gets raw pointers and
// lambdas that capture this, so a World must stay where it was built.
struct World {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    std::shared_ptr<FakeApplets> applets = std::make_shared<FakeApplets>();
    std::shared_ptr<RecordingNotes> notes = std::make_shared<RecordingNotes>();
    std::shared_ptr<RecordingEditor> editor = std::make_shared<RecordingEditor>();
    std::shared_ptr<TextHookWorkspaceModel> model;
    std::shared_ptr<VelmarTerminal::TerminalWorkspaceController> terminals;
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::shared_ptr<TextHookRouter> router = std::make_shared<TextHookRouter>();
    std::filesystem::path root = home.root() / "alpha";
    VelmarCore::VelmarProject alpha = project(root);
    UUID trackerID = UUID::random();
    std::uint64_t workspaceRevision = 0;
    bool sheet = false;

    World() {
        std::filesystem::create_directories(root / "docs");
        applets->installed.push_back(tracker(trackerID));
        applets->registered[trackerID] = {registration("t", "Tickets", "SAMPLE-[0-9]+")};
        // Matching work runs inline here, so just the delivery of its result waits in main.
        model = TextHookWorkspaceModel::make(applets, TextHookStore(home.root() / "settings.json"), &main,
                                             [](std::function<void()> work) { work(); });
        terminals = VelmarTerminal::TerminalWorkspaceController::make({&main, nullptr, nullptr});
        terminals->setAppletsTabAvailable(true);
        router->workspace = TextHookRouterWorkspace{
            owner, model.get(), terminals.get(), notes.get(), editor.get(), applets.get(),
            [this] { return std::vector<VelmarCore::VelmarProject>{alpha}; }, [this] { return workspaceRevision; },
            [this](const TextHookNavigationStamp& s) {
                // A stamp is current while both revisions equal the live ones and no sheet is up:
                // one taken at workspace revision 0 fails once the counter reads 1.
                return !sheet && s == TextHookNavigationStamp{terminals->navigationRevision(), workspaceRevision};
            }};
        // Ties the model to the router: a published change makes the tokens of earlier probes
        // unusable.
        model->onChange = [this] { router->invalidate(); };
    }

    std::optional<TerminalTextHookMatch> probe(const std::string& text, std::int64_t offset) {
        // The outer optional says whether the callback ran, the inner one whether it found a
        // match. One level could not tell silence from a miss.
        std::optional<std::optional<TerminalTextHookMatch>> answer;
        router->probe(alpha, root.string(), text, offset, [&](auto match) { answer = std::move(match); });
        main.runPending();
        EXPECT_TRUE(answer) << "the probe answers once its matching is back";
        return answer ? *answer : std::nullopt;
    }
    // Clicks and delivers in one go. A test that has to act between the two calls the router
    // itself.
    void activate(const std::string& token, std::shared_ptr<FakeChooser> chooser = nullptr) {
        router->activate(token, chooser);
        main.runPending();
    }
};

TEST(TextHookRouter, ASingleMatchIsTitledWithItsLabelAndPerformedWithoutAChooser) {
    World w;
    // Offset 6 is inside SAMPLE-42, which starts at 4 after "see " and is 9 long. The reported
    // range is the whole match, not the pointer's place.
    auto hit = w.probe("see SAMPLE-42 now", 6);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->title, "Tracker · Open ticket · Tickets");
    EXPECT_EQ(hit->location, 4);
    EXPECT_EQ(hit->length, 9);
    auto chooser = std::make_shared<FakeChooser>();
    w.activate(hit->token, chooser);
    EXPECT_EQ(chooser->shown, 0);
    ASSERT_EQ(w.applets->invocations.size(), 1u);
    EXPECT_EQ(w.applets->invocations[0].text, "SAMPLE-42");
    EXPECT_EQ(w.applets->invocations[0].parameters.at("ticket"), "SAMPLE-42");
    EXPECT_EQ(w.terminals->selectedTab(), TerminalWorkspaceTab::applets);

    // Nothing under the pointer: no answer and nothing stored.
    EXPECT_FALSE(w.probe("plain words", 3));
    // The one entry is the first probe's: activating a token does not use it up, and the miss
    // added none.
    EXPECT_EQ(w.router->pendingCount(), 1u);
}

TEST(TextHookRouter, SeveralMatchesAskOnceAndARememberedChoiceIsPerformedDirectly) {
    World w;
    // The rule has the same pattern as the registered hook, so SAMPLE-7 matches twice. Its
    // parameter becomes mine:SAMPLE-7, which shows which of the two was performed.
    ASSERT_TRUE(w.model->save(appletRule("mine", "SAMPLE-[0-9]+", w.trackerID, {{"ticket", "mine:$0"}})));
    auto hit = w.probe("SAMPLE-7", 2);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->title, "Choose action");
    auto chooser = std::make_shared<FakeChooser>();
    w.activate(hit->token, chooser);
    ASSERT_EQ(chooser->shown, 1);
    ASSERT_EQ(chooser->matches.size(), 2u);
    EXPECT_TRUE(w.router->chooserShown());
    EXPECT_TRUE(w.applets->invocations.empty());

    chooser->choose(chooser->matches[0], true);
    EXPECT_EQ(chooser->closed, 1);
    ASSERT_EQ(w.applets->invocations.size(), 1u);
    EXPECT_EQ(w.applets->invocations[0].parameters.at("ticket"), "mine:SAMPLE-7");
    // The choice is stored under the pattern, not under the text SAMPLE-7, so it is not tied to
    // this one ticket.
    EXPECT_EQ(TextHookStore(w.home.root() / "settings.json").load()->projects.at(w.alpha.id()).rememberedTargets,
              (std::map<std::string, std::string>{{"SAMPLE-[0-9]+", "mine"}}));

    // Remembering was a change: the old token is gone; a new probe is preferred.
    w.activate(hit->token, chooser);
    EXPECT_EQ(w.applets->invocations.size(), 1u);
    // With a remembered target the probe names that action in its title, although two rules still
    // match.
    hit = w.probe("SAMPLE-7", 2);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->title, "Tracker · Open ticket");
    auto second = std::make_shared<FakeChooser>();
    w.activate(hit->token, second);
    EXPECT_EQ(second->shown, 0);
    EXPECT_EQ(w.applets->invocations.size(), 2u);
}

// The view probes again when the pointer reaches new text, or says the
// pointer left the text: the probe it left is stopped and answers nothing,
// while another pane's probe goes on.
TEST(TextHookRouter, AProbeThePointerHasLeftIsStoppedAndAnswersNothing) {
    World w;
    // The panes serve as distinct addresses; their values are never read.
    int pane = 0, otherPane = 0, leftPane = 0;
    // An empty outer optional means no answer yet, so the checks below can tell a stopped probe
    // that answered nothing from one that never called back.
    std::vector<std::optional<std::optional<TerminalTextHookMatch>>> answers(4);
    auto ask = [&](std::size_t i, const void* source) {
        w.router->probe(w.alpha, w.root.string(), "see SAMPLE-42 now", 6,
                        [&answers, i](auto match) { answers[i] = std::move(match); }, source);
    };
    ask(0, &pane);
    ask(1, &pane);
    ask(2, &otherPane);
    ask(3, &leftPane);
    // Four were asked, but the second came from the same pane as the first and took its place: 4 -
    // 1 = 3.
    EXPECT_EQ(w.router->probesRunning(), 3u);
    w.router->left(&leftPane);
    w.router->left(&leftPane);  // nothing runs there any more
    EXPECT_EQ(w.router->probesRunning(), 2u);
    w.main.runPending();
    ASSERT_TRUE(answers[0] && answers[1] && answers[2] && answers[3]);
    EXPECT_FALSE(*answers[0]) << "left behind";
    EXPECT_TRUE(*answers[1]);
    EXPECT_TRUE(*answers[2]);
    EXPECT_FALSE(*answers[3]) << "the pointer left";
    EXPECT_EQ(w.router->probesRunning(), 0u);
    // Tokens were stored for answers 1 and 2 alone.
    EXPECT_EQ(w.router->pendingCount(), 2u);
}

TEST(TextHookRouter, OnlyTheNewest128AnswersCanBeActivated) {
    World w;
    auto first = w.probe("SAMPLE-1", 1);
    ASSERT_TRUE(first);
    std::optional<TerminalTextHookMatch> last;
    // With the first this makes 129 probes for 128 places, so the oldest falls out. Equal text
    // still gets an entry of its own each time.
    for (int i = 0; i < 128; ++i) last = w.probe("SAMPLE-1", 1);
    EXPECT_EQ(w.router->pendingCount(), 128u);
    w.activate(first->token);
    EXPECT_TRUE(w.applets->invocations.empty());
    w.activate(last->token);
    EXPECT_EQ(w.applets->invocations.size(), 1u);
}

TEST(TextHookRouter, StaleActivationsDoNothing) {
    struct Case {
        const char* name;
        std::function<void(World&)> between;  // after the click, before matching is back
    };
    // The settings change reaches the router through onChange; the other three alter what the
    // stamp check reads.
    const std::vector<Case> cases = {
        {"a settings change", [](World& w) { w.model->setEnabled("builtin.paths", false); }},
        {"another tab", [](World& w) { w.terminals->selectTab(TerminalWorkspaceTab::applets); }},
        {"a workspace move", [](World& w) { ++w.workspaceRevision; }},
        {"a sheet", [](World& w) { w.sheet = true; }},
    };
    for (const auto& c : cases) {
        World w;
        auto hit = w.probe("SAMPLE-3", 1);
        ASSERT_TRUE(hit);
        // Called directly because World::activate would drain the queue and leave no time for the
        // change.
        w.router->activate(hit->token, nullptr);
        c.between(w);
        w.main.runPending();
        EXPECT_TRUE(w.applets->invocations.empty()) << c.name;
    }
    // A change between hover and click forgets the token itself.
    World w;
    auto hit = w.probe("SAMPLE-3", 1);
    // No hook here is called x, yet the change is published and the token goes.
    w.model->setEnabled("x", false);
    w.activate(hit->token);
    EXPECT_TRUE(w.applets->invocations.empty());
}

TEST(TextHookRouter, AChoiceMadeAfterTheUserMovedOnIsDropped) {
    World w;
    // Gives SAMPLE-7 a second match, without which no chooser would be shown.
    ASSERT_TRUE(w.model->save(appletRule("mine", "SAMPLE-[0-9]+", w.trackerID)));
    auto hit = w.probe("SAMPLE-7", 2);
    auto chooser = std::make_shared<FakeChooser>();
    w.activate(hit->token, chooser);
    ASSERT_EQ(chooser->shown, 1);
    ++w.workspaceRevision;
    // The click happened at workspace revision 0 and the counter is now 1, so the pick is neither
    // performed nor remembered, although remember is true.
    chooser->choose(chooser->matches[0], true);
    EXPECT_TRUE(w.applets->invocations.empty());
    EXPECT_FALSE(TextHookStore(w.home.root() / "settings.json").load()->projects.contains(w.alpha.id()));

    // A view that left its window gets no chooser.
    --w.workspaceRevision;
    // The revision is 0 again and no settings change has dropped the token, so the missing window
    // is what keeps the chooser away.
    auto gone = std::make_shared<FakeChooser>();
    gone->inWindow = false;
    w.activate(hit->token, gone);
    EXPECT_EQ(gone->shown, 0);
}

TEST(TextHookRouter, FilesOpenInNotesOrTheEditorWithTheirLineAndColumn) {
    World w;
    VelmarTesting::writeText(w.root / "docs/guide.md", "# Guide\n");
    VelmarTesting::writeText(w.root / "app.c", "int main;\n");
    // Offset 8 falls on the s of docs. The suffix :4 comes back as the line and is not part of the
    // file's path.
    auto hit = w.probe("read docs/guide.md:4 first", 8);
    ASSERT_TRUE(hit);
    // The Markdown file under docs goes to the notes, the C file in the project's root to the
    // editor.
    EXPECT_EQ(hit->title, "Notes");
    w.activate(hit->token);
    ASSERT_EQ(w.notes->opened.size(), 1u);
    EXPECT_EQ(w.notes->opened[0].url, w.root / "docs/guide.md");
    EXPECT_TRUE(w.notes->opened[0].editable);
    EXPECT_EQ(w.notes->opened[0].line, 4);
    EXPECT_EQ(w.terminals->selectedTab(), TerminalWorkspaceTab::notes);
    EXPECT_TRUE(w.terminals->notesTabAvailable());
    EXPECT_TRUE(w.notes->active());

    hit = w.probe("app.c:12:3 error", 2);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->title, "File browser");
    w.activate(hit->token);
    ASSERT_EQ(w.editor->revealed.size(), 1u);
    EXPECT_EQ(w.editor->revealed[0].url, w.root / "app.c");
    EXPECT_EQ(w.editor->revealed[0].line, 12);
    EXPECT_EQ(w.editor->revealed[0].column, 3);
    EXPECT_EQ(w.terminals->selectedTab(), TerminalWorkspaceTab::editor);
}

TEST(TextHookRouter, FailuresReachTheModelsErrorLine) {
    World w;
    VelmarTesting::writeText(w.root / "docs/guide.md", "# Guide\n");
    auto hit = w.probe("docs/guide.md", 3);
    ASSERT_TRUE(hit);
    // Set after the hover, so the hook is found as usual and the error arises while the notes
    // model opens the file.
    w.notes->answer = std::unexpected(NotesFailure::missing);
    w.activate(hit->token);
    EXPECT_EQ(w.model->error(), (w.root / "docs/guide.md").string() + "\nThe file no longer exists.");
    // A failed open does not bring the notes tab forward.
    EXPECT_NE(w.terminals->selectedTab(), TerminalWorkspaceTab::notes);

    // The file went between hover and click.
    std::filesystem::remove(w.root / "docs/guide.md");
    // The token is still held, but matching runs again at the click and finds no file. The message
    // names the matched text, unlike the full path in the failure above.
    w.activate(hit->token);
    EXPECT_EQ(w.model->error(), "The text hook is no longer available: docs/guide.md");

    // The applets fake now turns the call down, which has to give an error and leave the applets
    // tab unselected.
    w.applets->accepts = false;
    hit = w.probe("SAMPLE-9", 1);
    w.activate(hit->token);
    EXPECT_EQ(w.model->error(), "The applet action could not be opened.");
    EXPECT_NE(w.terminals->selectedTab(), TerminalWorkspaceTab::applets);
}

}  // namespace
}  // namespace Velmarix

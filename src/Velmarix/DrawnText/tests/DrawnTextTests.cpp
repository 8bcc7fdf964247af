// What the main views actually draw, over one world whose every name is
// hostile: each visible widget is rendered onto a paint device whose engine
// keeps the text of every text item, and the kept text must hold no raw
// bidirectional control, no raw line or paragraph separator, and no name
// whose markup was taken for rich text. This sees what a source check cannot:
// painted text, a later setText, a delegate's rows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "DrawnTextWorld.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/GitCommand.h"
#include "Velmarix/AgentPanes/views/AgentToastStack.h"
#include "Velmarix/AgentPanes/views/FocusTerminalToolbar.h"
#include "Velmarix/Git/GitHistoryModel.h"
#include "Velmarix/Git/views/GitHistoryView.h"
#include "Velmarix/Notes/ProjectNotesModel.h"
#include "Velmarix/Notes/views/ProjectNotesView.h"
#include "Velmarix/Notifications/NotificationKeyboardNavigation.h"
#include "Velmarix/Notifications/views/NotificationSidebar.h"
#include "Velmarix/Overview/views/OverviewPage.h"
#include "Velmarix/Overview/views/ProjectOverviewCard.h"

using namespace DrawnTextTesting;

// The check itself: rich text, a raw override and a broken line are seen;
// the kit's forms pass.
TEST(DrawnText, TheRecordingSeesMarkupOverridesAndBrokenLines) {
    application();
    QWidget top;
    top.resize(900, 300);
    auto* column = new QVBoxLayout(&top);
    // Taken as rich text, the <b> tag vanishes and INNER7 is drawn with no literal "<b>" before
    // it, which check() reports as markup.
    auto* rich = new QLabel(QString::fromStdString(hostile("R")), &top);
    rich->setTextFormat(Qt::RichText);
    column->addWidget(rich);
    auto* plain = new QLabel(&top);
    plain->setTextFormat(Qt::PlainText);
    // Set without markedLine, so the override and the line separator reach the paint device raw
    // and fill the bidi and separators findings.
    plain->setText(QString::fromStdString(hostile("Raw")));
    column->addWidget(plain);
    // markedLine marks the override but leaves "A&B" alone. The check box takes the ampersand for
    // a mnemonic and draws "AB" right after the override's closing mark, the sequence check()
    // looks for.
    auto* box = new QCheckBox(markedLine(QString::fromStdString(hostile("Box"))), &top);
    column->addWidget(box);
    top.show();
    QApplication::processEvents();
    const auto bad = check(drawnTexts(&top));
    EXPECT_FALSE(bad.markup.empty());
    EXPECT_FALSE(bad.bidi.empty());
    EXPECT_FALSE(bad.separators.empty());
    // Exactly one: a label without a buddy draws its ampersand, so only the check box loses one.
    EXPECT_EQ(bad.mnemonics.size(), 1u) << listed(bad.mnemonics);

    // A hidden widget fails isVisibleTo in drawnTexts, so the rich label adds nothing to the
    // second reading.
    rich->hide();
    plain->setText(markedLine(QString::fromStdString(hostile("Marked"))));
    box->setText(buttonText(QString::fromStdString(hostile("Box"))));
    QApplication::processEvents();
    const auto good = check(drawnTexts(&top));
    // One INNER7 from the label and one from the check box. Each widget is rendered without its
    // children, so neither name is counted again through the window.
    EXPECT_EQ(good.names, 2);
    EXPECT_TRUE(good.markup.empty());
    EXPECT_TRUE(good.bidi.empty());
    EXPECT_TRUE(good.mnemonics.empty()) << listed(good.mnemonics);
    if (kitMarksSeparators()) {
        EXPECT_TRUE(good.separators.empty());
    }
}

// The world's second project sits in a named workspace, so the two modes have different groupings
// to draw. Each mode gets a page of its own, built after the mode is set.
TEST(DrawnText, TheOverviewInBothModes) {
    HostileWorld world;
    auto& w = world.w;
    auto& organization = w.workspace().organization();
    for (auto mode : {VelmarCore::WorkspaceOverviewMode::projects, VelmarCore::WorkspaceOverviewMode::workspaces}) {
        organization.setOverviewMode(mode);
        OverviewPage page(*w.context);
        page.resize(1400, 1000);
        page.show();
        settle(w);
        // expectNothingActs is content with a single name, so the count makes sure that both
        // projects are on the page before it is read.
        ASSERT_EQ(page.cards().size(), 2u);
        expectNothingActs(check(drawnTexts(&page)),
                          mode == VelmarCore::WorkspaceOverviewMode::projects ? "overview, projects" : "overview, workspaces");
    }
    // A card on its own, at a width that shortens its path and its harness line.
    ProjectOverviewCard card(world.stored(world.local), w.workspace(), *w.setup, {});
    // Shortened text still passes: check() accepts an ellipsis in place of the tag before INNER7
    // or of the mark after SEP8. At least one whole INNER7 must remain, or the check fails for
    // having seen nothing.
    card.resize(420, 460);
    card.show();
    settle(w);
    expectNothingActs(check(drawnTexts(&card)), "narrow card");
}

TEST(DrawnText, TheNotesPane) {
    HostileWorld world;
    auto& w = world.w;
    ProjectNotesModel::Environment env;
    env.hookRecoveryDirectory = w.f.home.root() / "hook-drafts";
    ProjectNotesModel model(env);
    // The notes store refuses a project folder whose name holds control or
    // format characters; this project's folder holds only markup.
    const auto stored = world.stored(world.project);
    // The slash in "</b>" separates path parts, so this is a folder "<b>INNER7<" holding a folder
    // "b>&amp; A&B".
    auto notesFolder = w.f.home.root() / "<b>INNER7</b>&amp; A&B";
    // The recursive copy creates the notes folder itself but not its parents, so .velmarix has to
    // exist first.
    fs::create_directories(notesFolder / ".velmarix");
    fs::copy(world.folder / ".velmarix/notes", notesFolder / ".velmarix/notes", fs::copy_options::recursive);
    // canonical fails on a path that does not exist, so it runs only once the folders are there.
    notesFolder = fs::canonical(notesFolder);
    const VelmarProject project(stored.id(), stored.name(), stored.abbreviation(), stored.colorHex(),
                                notesFolder.string(), stored.harnessID(), 12, stored.sessions, stored.personas);
    model.open(project, false);
    // On failure the message gives the count of all notes, the count of load issues and the error
    // key, which tells a note that was filtered out from one that did not load.
    ASSERT_EQ(model.filteredNotes.get().size(), 1u) << model.notes.get().size() << " " << model.loadIssues.get().size()
                                                    << " " << (model.errorKey.get() ? *model.errorKey.get() : "");
    ProjectNotesView view(model, *w.setup, [] {}, [](const std::string&) {},
                          [](VelmarWebView::WebViewConfiguration configuration) {
                              // The fake web view comes with a bare QWidget that draws no text, so
                              // the names found are those drawn by the pane's own widgets.
                              auto web = std::make_unique<VelmarWebView::FakeWebView>(std::move(configuration));
                              return std::pair<std::unique_ptr<VelmarWebView::WebView>, QWidget*>(std::move(web),
                                                                                                  new QWidget());
                          });
    view.resize(1000, 700);
    view.show();
    settle(w);
    expectNothingActs(check(drawnTexts(&view)), "notes, list");
    model.select(model.filteredNotes.get().front(), false);
    settle(w);
    expectNothingActs(check(drawnTexts(&view)), "notes, a note selected");
}

TEST(DrawnText, TheFocusToolbarTheToastsAndTheSidebar) {
    HostileWorld world;
    auto& w = world.w;
    const auto project = world.stored(world.project);
    for (const auto& s : {world.personaSession, world.agent}) {
        FocusTerminalToolbar bar(project, s, nullptr, *w.setup, nullptr, VelmarCore::AgentStatus::working, {});
        bar.resize(1100, 80);
        bar.show();
        settle(w);
        expectNothingActs(check(drawnTexts(&bar)), "focus toolbar");
    }

    auto& center = *w.models->toasts;
    VelmarNotifications::AgentStatuses working, done;
    for (const auto& s : {world.personaSession, world.agent}) {
        working[s.tmuxName()] = VelmarCore::AgentStatus::working;
        done[s.tmuxName()] = VelmarCore::AgentStatus::completed;
    }
    // The order matters: each session is first seen working and then completed, so the second call
    // reports a change of status. The assertion below stops the test if no toast came of it.
    center.observe(project, working);
    center.observe(project, done);
    ASSERT_FALSE(center.visible().empty());
    QWidget window;
    window.resize(1200, 800);
    auto* row = new QHBoxLayout(&window);
    row->addStretch(1);
    NotificationKeyboardNavigation keyboard;
    keyboard.main = &w.main;
    auto* sidebar = new NotificationSidebar(center, *w.setup, {}, {}, keyboard, &window);
    row->addWidget(sidebar);
    auto* stack = new AgentToastStack(center, *w.setup, w.main, {}, {}, &window);
    // Shown only after the sidebar and the stack exist, since a child added to a window already
    // shown stays hidden until it is shown itself.
    window.show();
    settle(w);
    ASSERT_FALSE(stack->cards().empty());
    // Read apart from the sidebar, so that each must draw a name of its own; names in one cannot
    // cover for an empty other.
    expectNothingActs(check(drawnTexts(stack)), "toasts");
    expectNothingActs(check(drawnTexts(sidebar)), "notification sidebar");
}

TEST(DrawnText, TheGitHistory) {
    HostileWorld world;
    auto& w = world.w;
    auto git = [&](std::vector<std::string> args) {
        // Git takes -C before the subcommand: {"init", "-q"} becomes {"-C", folder, "init", "-q"}.
        args.insert(args.begin(), {"-C", world.folder.string()});
        auto env = VelmarRuntime::gitEnvironment();
        // The identity comes from the environment, so the commit does not depend on a configured
        // user.
        env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
        env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "t@example.invalid";
        auto r = VelmarRuntime::CommandRunner().run("/usr/bin/git", args, env, std::chrono::seconds(60), 1 << 20);
        EXPECT_TRUE(r) << r.error().message;
    };
    git({"init", "-q", "-b", "main"});
    // With --allow-empty nothing has to be staged. U+2028 is no newline to git, so the whole
    // hostile string stays in the subject line.
    git({"commit", "-q", "--allow-empty", "-m", hostile("C")});
    // The second member runs the work it is given at once on the calling thread, so the test has
    // no background thread to wait for.
    GitHistoryModel model{{&w.main, [](std::function<void()> work) { work(); }, nullptr}};
    GitHistoryView view(model, *w.setup, [] {});
    view.resize(1200, 700);
    view.show();
    model.open(world.stored(world.project));
    // The condition does the work: it runs the loop again until nothing is pending, including what
    // earlier rounds have queued.
    while (w.main.runPending()) {
    }
    settle(w);
    // Makes sure the commit list is what gets read, not some other state of the view.
    ASSERT_EQ(view.contentState(), "history");
    expectNothingActs(check(drawnTexts(&view)), "git history");
}

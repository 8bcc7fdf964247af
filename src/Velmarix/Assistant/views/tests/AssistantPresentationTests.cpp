// The presentation switch sheet on the real store and real tmux with the
// fake harnesses, and the flow layout's placement as a table.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "../../VelmarProjects/tests/StoreFixture.h"
#include "AssistantViewsSupport.h"
#include "VelmarCore/AssistantFiles.h"
#include "VelmarCore/PersonaConversation.h"
#include "Velmarix/Assistant/views/AssistantFlowLayout.h"
#include "Velmarix/Assistant/views/AssistantPresentationView.h"
#include "Velmarix/Assistant/views/AssistantTeamPanel.h"
#include "Velmarix/Assistant/views/AssistantViews.h"
#include "Velmarix/Assistant/views/AssistantWorkspaceView.h"
#include "WorkspaceFixture.h"

namespace {

using namespace Velmarix;
using namespace VelmarixTesting;
using VelmarixAssistantTesting::app;

// ---- flow layout ------------------------------------------------------------------------------

struct FlowCase {
    // Printed with a failing expectation, so the row of the table that broke can be told from the
    // others.
    const char* name;
    std::vector<QSizeF> sizes;
    double width;
    std::vector<QPointF> positions;
    QSizeF size;
};

// Items run left to right with a gap of 6 between neighbours and between rows. For three items of
// 40 in a width of 100, two take 40 + 6 + 40 = 86; the third would need 132, so it moves to y = 20
// + 6 = 26, and the whole is 86 by 46.
TEST(AssistantFlowLayout, ArrangesRowsAsTheTableSays) {
    const FlowCase cases[] = {
        {"no items", {}, 100, {}, {0, 0}},
        {"three of 40 in 100", {{40, 20}, {40, 20}, {40, 20}}, 100, {{0, 0}, {46, 0}, {0, 26}}, {86, 46}},
        {"one wider than the width", {{150, 30}}, 100, {{0, 0}}, {100, 30}},
        {"a wide one after a small one starts a row", {{20, 10}, {150, 30}, {20, 10}}, 100,
         {{0, 0}, {0, 16}, {0, 52}}, {100, 62}},
        {"rows take their tallest item", {{30, 10}, {30, 25}, {60, 5}}, 70, {{0, 0}, {36, 0}, {0, 31}}, {66, 36}},
        {"exact fit stays on the row", {{47, 10}, {47, 10}}, 100, {{0, 0}, {53, 0}}, {100, 10}},
    };
    for (const auto& c : cases) {
        // Two edges of the table: 47 + 6 + 47 is exactly 100 and still fits, so only a row
        // strictly wider than the width wraps. An item of 150 in a width of 100 keeps a row of its
        // own, and the reported width is held to 100.
        const auto arranged = AssistantFlowLayout::arrange(c.sizes, c.width, 6);
        EXPECT_EQ(arranged.positions, c.positions) << c.name;
        EXPECT_EQ(arranged.size, c.size) << c.name;
    }
}

// Covers the layout as Qt drives it: the size hint has no width to go by and uses 600, while
// heightForWidth and setGeometry use the width they are given.
TEST(AssistantFlowLayout, WrapsAt600WhenTheWidthIsOpenAndPlacesWidgetsAtTheirIdealSize) {
    app();
    QWidget holder;
    auto* layout = new AssistantFlowLayout(6, &holder);
    std::vector<QWidget*> items;
    for (int i = 0; i < 4; ++i) {
        auto* item = new QWidget;
        item->setFixedSize(200, 30);
        layout->addWidget(item);
        items.push_back(item);
    }
    // 200 + 6 + 200 + 6 + 200 = 612 > 600: the third item wraps.
    EXPECT_EQ(layout->sizeHint(), QSize(406, 66));
    // All four need 4 * 200 + 3 * 6 = 818, which fits in 1000, so one row of 30 is enough.
    EXPECT_EQ(layout->heightForWidth(1000), 30);
    // A width of 450 holds two items, since a third would need 612. The origin of the rectangle is
    // added to each position: the second column starts at 10 + 206 = 216 and the second row at 20
    // + 36 = 56. The spare height does not stretch the items.
    layout->setGeometry(QRect(10, 20, 450, 200));
    EXPECT_EQ(items[0]->geometry(), QRect(10, 20, 200, 30));
    EXPECT_EQ(items[1]->geometry(), QRect(216, 20, 200, 30));
    EXPECT_EQ(items[2]->geometry(), QRect(10, 56, 200, 30));
    EXPECT_EQ(items[3]->geometry(), QRect(216, 56, 200, 30));
}

// ---- the sheet --------------------------------------------------------------------------------

QString textOf(QDialog& sheet, const char* name) { return sheet.findChild<QLabel*>(name)->text(); }
// The object names tie the tests to the view: a name the sheet does not use gives a null pointer
// here.
QPushButton* button(QDialog& sheet, const char* name) { return sheet.findChild<QPushButton*>(name); }

// Catches the answer of an asynchronous call so that a pump can wait on it. The callback holds a
// pointer to this object, which therefore has to stay in place until the answer has come.
template <typename T>
struct Outcome {
    bool done = false;
    T value{};
    auto callback() {
        return [this](T v) {
            // The value is stored before the flag is set, so whoever sees done also finds the
            // value in place.
            value = std::move(v);
            done = true;
        };
    }
};

// A persona running in its terminal, on real tmux.
struct RunningPersona {
    // The order of these members matters: the models are built from the fixture and its executor,
    // and the setup from the fixture's home, so the fixture comes first and is destroyed last.
    RealProjects r;
    Models m{r.f, r.main};
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = makeSetup(r.f.home);
    // Until started: a project and session the store does not know.
    VelmarProject project{"Web", "Web", "3366FF", r.f.projectRoot.string(), "claude"};
    // Empty until start() has created the persona; tests that never start it work with the ghost
    // session only.
    std::optional<VelmarCore::Persona> persona;
    AgentSession session = ghost();

    // Builds a session with a fresh random id, so no store has a record of it. Tests that only
    // need a sheet to draw, or a restart that fails, use it without starting tmux.
    static AgentSession ghost() {
        return AgentSession(99, "/bin/true", "/bin/sh", "/bin/true", VelmarCore::UUID::random(), std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }

    // Takes the fixture from an empty store to a persona running in its terminal, and returns
    // false at the first step that fails or times out. Tests assert on the result, because
    // persona, session and project are filled in along the way.
    bool start() {
        r.fullSetup(*setup);
        const auto created = r.create(*m.store);
        auto made = m.store->createPersona(created.id(), "Reviewer", VelmarCore::PersonaTheme::reviewer);
        if (!made) return false;
        persona = made.value();
        bool refreshed = false;
        // The overview has to load the new project first: the activation below looks it up there
        // by id and dereferences what it finds.
        m.overview->refresh([&] { refreshed = true; });
        if (!m.pump([&] { return refreshed; })) return false;
        Outcome<std::optional<VelmarProjects::PersonaActivationResult>> activated;
        m.overview->activate(*persona, *m.overview->project(created.id()), *setup, std::nullopt, activated.callback());
        // An activation can also end without a result, so being done is not enough; the optional
        // is checked before its session is read.
        if (!m.pump([&] { return activated.done; }) || !activated.value) return false;
        session = activated.value->session;
        // Read from the overview again after the activation, so the project comes from the same
        // model the session was activated through.
        project = *m.overview->project(created.id());
        // A recorded conversation, so the restart resumes it.
        StoreTesting::writeText(VelmarCore::PersonaConversation::directory(session.id()) / "conversation.json",
                                R"({"sessionID":"conversation-1"})");
        return true;
    }
};

TEST(AssistantPresentationSheet, TextsFollowTheRequestAndTheLanguage) {
    app();
    RunningPersona p;
    // Made without a parent, so the test owns the dialog and the smart pointer deletes it.
    auto sheet = std::unique_ptr<QDialog>(
        makeAssistantPresentationView({p.project, p.session, true}, *p.m.workspace, *p.setup, nullptr));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(textOf(*sheet, "switch-title"), "Open as assistant");
    // A doubled ampersand is how Qt writes a literal one in button text; a single one would mark a
    // keyboard shortcut and not be drawn.
    EXPECT_EQ(button(*sheet, "switch-confirm")->text(), "Switch && resume");
    EXPECT_EQ(button(*sheet, "switch-cancel")->text(), "Cancel");
    EXPECT_TRUE(textOf(*sheet, "switch-explanation").startsWith("The Persona will restart"));
    EXPECT_EQ(sheet->width(), 520);

    p.setup->setLanguage(VelmarOnboarding::AppLanguage::german);
    // The last field of the request picks the direction: true opens the persona as assistant,
    // false goes back to the terminal. Here the language is already German when the sheet is
    // built, which covers the first drawing.
    AssistantPresentationView terminal({p.project, p.session, false}, *p.m.workspace, *p.setup);
    EXPECT_EQ(textOf(terminal, "switch-title"), "In Terminalansicht wechseln");
    EXPECT_EQ(button(terminal, "switch-confirm")->text(), "Wechseln && fortsetzen");
    EXPECT_EQ(button(terminal, "switch-cancel")->text(), "Abbrechen");
    // Drawn again when the language changes while it is shown.
    p.setup->setLanguage(VelmarOnboarding::AppLanguage::english);
    EXPECT_EQ(textOf(terminal, "switch-title"), "Switch to terminal view");
}

// Checks both sides of one rule: an idle sheet can be dismissed, a sheet with a restart under way
// cannot.
TEST(AssistantPresentationSheet, EscapeCancelsWhileIdleOnly) {
    app();
    RunningPersona p;
    AssistantPresentationView idle({p.project, p.session, true}, *p.m.workspace, *p.setup);
    idle.show();
    QTest::keyClick(&idle, Qt::Key_Escape);
    EXPECT_FALSE(idle.isVisible());
    EXPECT_EQ(idle.result(), QDialog::Rejected);

    // A restart of a session the store does not know stays pending until the
    // main executor runs; meanwhile nothing dismisses the sheet.
    AssistantPresentationView busy({p.project, p.session, true}, *p.m.workspace, *p.setup);
    busy.show();
    // Nothing pumps the main executor after this click, so the restart cannot finish and the sheet
    // stays busy for the rest of the test.
    QTest::mouseClick(button(busy, "switch-confirm"), Qt::LeftButton);
    ASSERT_TRUE(busy.busy());
    EXPECT_FALSE(button(busy, "switch-confirm")->isEnabled());
    EXPECT_FALSE(button(busy, "switch-cancel")->isEnabled());
    EXPECT_TRUE(busy.findChild<QProgressBar*>("switch-progress")->isVisibleTo(&busy));
    QTest::keyClick(&busy, Qt::Key_Escape);
    EXPECT_TRUE(busy.isVisible());
    // Escape, a direct reject() and closing the window are separate ways out of a dialog, so each
    // is tried. close() returns false when the window refuses to close.
    busy.reject();
    EXPECT_TRUE(busy.isVisible());
    EXPECT_FALSE(busy.close());
    EXPECT_TRUE(busy.isVisible());
    // A second press does not start a second restart.
    busy.switchAndResume();
    EXPECT_TRUE(busy.busy());
}

TEST(AssistantPresentationSheet, AFailedRestartShowsTheFailureAndKeepsTheSheetOpen) {
    app();
    RunningPersona p;
    // A session the store never had: the restart fails.
    p.setup->setLanguage(VelmarOnboarding::AppLanguage::german);
    AssistantPresentationView sheet({p.project, p.session, false}, *p.m.workspace, *p.setup);
    sheet.show();
    sheet.switchAndResume();
    // Pumping runs the main executor, through which the failure gets back to the sheet; until then
    // it stays busy.
    ASSERT_TRUE(p.m.pump([&] { return !sheet.busy(); }));
    EXPECT_TRUE(sheet.isVisible());
    // Asserted rather than expected, since the next check dereferences the error.
    ASSERT_TRUE(sheet.error());
    EXPECT_EQ(*sheet.error(),
              "Der Wechsel ist fehlgeschlagen. Prüfe die Verbindung und die gespeicherte Unterhaltung, bevor du es "
              "erneut versuchst.");
    EXPECT_TRUE(sheet.findChild<QLabel*>("switch-error")->isVisibleTo(&sheet));
    // The button works again after the failure, so the user can retry from the same sheet.
    EXPECT_TRUE(button(sheet, "switch-confirm")->isEnabled());
    // Idle again: Escape cancels.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
}

// Runs the whole switch and checks its order as well as its result: the assistant lets go of the
// session before the solo tab takes it.
TEST(AssistantPresentationSheet, SwitchingToTheTerminalClosesTheAssistantAndOpensTheSoloTab) {
    app();
    RunningPersona p;
    ASSERT_TRUE(p.start());
    auto& workspace = *p.m.workspace;
    // The assistant tab showed this persona.
    workspace.assistant().open(p.project, *p.persona, p.session);
    std::vector<std::string> order;
    auto assistantClosed = workspace.assistant().changed.connect([&](std::string_view field) {
        // The field can also change while a session is set, so only a change that leaves it empty
        // counts as closing. The solo listener below does the reverse and counts only changes that
        // leave a session there.
        if (field == "session" && !workspace.assistant().session()) order.push_back("assistant closed");
    });
    auto terminalsChanged = p.m.terminals->changed.connect([&](std::string_view field) {
        if (field == "soloSession" && p.m.terminals->soloSession()) order.push_back("solo opened");
    });

    AssistantPresentationView sheet({p.project, p.session, false}, workspace, *p.setup);
    sheet.show();
    QTest::mouseClick(button(sheet, "switch-confirm"), Qt::LeftButton);
    // Success closes the sheet, while failure leaves it open but idle. Waiting for either ends the
    // wait early on an error instead of running into the limit.
    ASSERT_TRUE(p.m.pump([&] { return !sheet.isVisible() || !sheet.busy(); }, 20s));
    ASSERT_FALSE(sheet.error()) << *sheet.error();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(workspace.assistant().session());
    EXPECT_EQ(p.m.terminals->selectedTab(), VelmarTerminal::TerminalWorkspaceTab::solo);
    ASSERT_TRUE(p.m.terminals->soloSession());
    EXPECT_EQ(p.m.terminals->soloSession()->id(), p.session.id());
    // Comparing the whole list also shows that each event came exactly once.
    EXPECT_EQ(order, (std::vector<std::string>{"assistant closed", "solo opened"}));
    // The session is still running in tmux under its own name, so the switch kept the session and
    // did not replace it with a new one.
    EXPECT_TRUE(p.r.live(*p.m.overview->project(p.project.id())).contains(p.session.tmuxName()));
}

// The same persona switched to its conversation: with the real bridge in the
// helper folder and a Claude Code stand-in that speaks the stream mode when
// the bridge starts it (and is the interactive fake otherwise).
TEST(AssistantPresentationSheet, SwitchingToTheConversationOpensTheAssistantTabOnTheNewLaunch) {
    app();
    RunningPersona p;
    const fs::path home = p.r.f.home.root();
    // The link cannot be created while a file of that name exists, so the fixture's helper is
    // removed first.
    fs::remove(home / "Runtime/bin/velmar-question-bridge");
    fs::create_symlink(VELMAR_QUESTION_BRIDGE_PROGRAM, home / "Runtime/bin/velmar-question-bridge");
    fs::rename(home / "claude", home / "claude-interactive");
    VelmarRuntimeTesting::writeExecutable(
        home / "claude", "#!/bin/sh\ncase \" $* \" in *' --input-format stream-json '*) exec '" +
                             std::string(VELMAR_FAKE_CLAUDE_PROGRAM) + "' \"$@\" ;; esac\nexec '" +
                             (home / "claude-interactive").string() + "' \"$@\"\n");
    // Started after the programs are exchanged, so the persona's first terminal run already goes
    // through the wrapper and takes the interactive branch.
    ASSERT_TRUE(p.start());
    auto& workspace = *p.m.workspace;
    // Shows there is no assistant launch on disk before the switch, so the one found at the end
    // must come from it.
    const auto before = VelmarCore::AssistantFiles::launch(p.session.id(), p.project.id(),
                                                          p.r.f.adapterRoot / p.session.id().lowercaseString() / "assistant");
    EXPECT_FALSE(before);

    AssistantPresentationView sheet({p.project, p.session, true}, workspace, *p.setup);
    sheet.show();
    QTest::mouseClick(button(sheet, "switch-confirm"), Qt::LeftButton);
    ASSERT_TRUE(p.m.pump([&] { return !sheet.isVisible() || !sheet.busy(); }, 30s));
    ASSERT_FALSE(sheet.error()) << *sheet.error();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(p.m.terminals->selectedTab(), VelmarTerminal::TerminalWorkspaceTab::assistant);
    ASSERT_TRUE(workspace.assistant().session());
    EXPECT_EQ(workspace.assistant().session()->id(), p.session.id());
    EXPECT_TRUE(workspace.assistant().session()->isAssistant());
    // The model follows the new launch: live once the bridge has marked it.
    ASSERT_TRUE(p.m.pump(
        [&] {
            bool done = false;
            // Each turn of the pump asks for a fresh load and runs the queued work at once, so the
            // answer can arrive before the condition is read. A turn that finds the launch not yet
            // ready simply leads to another.
            workspace.assistant().refresh(workspace.assistantWorkspace(), [&] { done = true; });
            p.m.main.runPending();
            return done && workspace.assistant().live() &&
                   workspace.assistant().phase() == VelmarCore::AssistantPhase::ready;
        },
        30s));
    ASSERT_TRUE(workspace.assistant().launch());
    // The launch directory carries the id of the session in lower case, which ties the launch to
    // this persona.
    EXPECT_NE(workspace.assistant().launch()->directory.find(p.session.id().lowercaseString()), std::string::npos);
}

// A worker card's "View" on real tmux: the worker's session alone in the
// solo tab of the real terminal area.
TEST(AssistantWorkerCard, ViewOpensTheWorkersSoloTab) {
    app();
    RunningPersona p;
    ASSERT_TRUE(p.start());
    AssistantViewServices services;
    services.defaults = VelmarPlatform::UserDefaults(p.r.f.home.configHome() / "Velmarix/defaults.json");
    // True stands for reduced motion, so animation plays no part in this test.
    services.motion = std::make_shared<FixedMotionSetting>(true);
    AssistantWorkspaceView view(*p.m.workspace, *p.setup, p.m.workspace->assistant(), std::move(services));
    // Shown: the team list makes the cards in view.
    view.resize(1100, 800);
    view.show();
    AssistantTeamPanel::Inputs in;
    // The persona's own session stands in as the worker: the card needs a session that really
    // runs, as the solo tab attaches to it.
    in.workers = {AssistantWorker{p.project, p.session, VelmarCore::AgentStatus::idle, std::nullopt, true}};
    view.team()->update(in);
    // Lets the layout run, after which the list has made the card that the next check counts.
    QApplication::processEvents();
    ASSERT_EQ(view.team()->cards().size(), 1u);
    auto* open = view.team()->cards()[0]->findChild<QPushButton*>("worker-view");
    ASSERT_TRUE(open && open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_EQ(p.m.terminals->selectedTab(), VelmarTerminal::TerminalWorkspaceTab::solo);
    ASSERT_TRUE(p.m.terminals->soloSession());
    EXPECT_EQ(p.m.terminals->soloSession()->id(), p.session.id());
}

}  // namespace

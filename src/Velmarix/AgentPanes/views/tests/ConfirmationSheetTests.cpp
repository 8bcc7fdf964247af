// The restart and end sheets against the real store and real tmux.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <fstream>

#include "KeyboardSupport.h"
#include "WorkspaceFixture.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/AgentPanes/views/AgentRestartView.h"
#include "Velmarix/AgentPanes/views/ResourceTerminationView.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::AgentRestartView;
using VelmarProjects::ProjectError;
using VelmarRuntime::SessionLaunchFailure;

// Maps restart failures to text keys, then drives the restart and end sheets over a real project
// store and running sessions. World joins the projects, the models and the setup; a test creates a
// project, refreshes the overview so that it knows it, starts a session and hands both records to
// a sheet. Confirming starts work that finishes only while the models are pumped, so each test
// waits for the sheet to close or stop being busy before it checks the result.
TEST(AgentRestartSheet, EveryFailureHasItsKey) {
    using R = VelmarRuntime::SessionRestartFailure;
    using O = VelmarRuntime::OpenCodeCompatibilityFailure;
    using L = VelmarRuntime::OpenCodeLocalModelFailure;
    // The failure's type counts as well as its name: missingConversation and unavailable each
    // occur in two enums with different keys. The executable's name becomes the end of its key, so
    // "runtime" gives diagnostic.missing.runtime. An invalid local configuration and a plain
    // command failure share the general key.
    const std::vector<std::pair<ProjectError, std::string>> cases{
        {R::unsupportedHarness, "agent.restart.unsupported"},
        {R::missingConversation, "agent.restart.missing_conversation"},
        {R::unavailable, "agent.restart.unavailable"},
        {R::alreadyRestarting, "agent.restart.busy"},
        {R::conversationChanged, "agent.restart.changed"},
        {SessionLaunchFailure::executableMissing("runtime"), "diagnostic.missing.runtime"},
        {SessionLaunchFailure::projectDirectoryMissing(), "diagnostic.root_missing"},
        {SessionLaunchFailure::endedImmediately(), "diagnostic.ended"},
        {O::unsupportedVersion, "projects.opencode_version"},
        {O::databaseUnavailable, "projects.opencode_database_unavailable"},
        {O::incompatibleDatabase, "projects.opencode_database_incompatible"},
        {O::missingConversation, "projects.opencode_conversation_missing"},
        {L::unavailable, "projects.local_ai_offline"},
        {L::modelMissing, "projects.local_model_missing"},
        {L::invalidConfiguration, "agent.restart.failed"},
        {L::toolsUnsupported, "health.no_tools"},
        {VelmarRuntime::CommandFailure{"boom"}, "agent.restart.failed"},
    };
    for (const auto& [error, key] : cases) EXPECT_EQ(AgentRestartView::restartErrorKey(error), key) << key;
}

// The models are built from the projects and the setup from their home, so r must stay the first
// member; it is then also destroyed last.
struct World {
    RealProjects r;
    Models m{r.f, r.main};
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = makeSetup(r.f.home);
    World() { r.fullSetup(*setup); }
    // Refreshing reports through a callback, so this pumps until it has come and callers can read
    // the new records on the next line.
    void refresh() {
        bool refreshed = false;
        m.overview->refresh([&] { refreshed = true; });
        m.pump([&] { return refreshed; });
    }
    AgentSession start(const VelmarProject& project) {
        std::optional<AgentSession> started;
        // Kept apart from the result, because a start that fails also calls back, with no session;
        // waiting for a session alone would not notice that.
        bool done = false;
        m.overview->start(project, *setup, std::nullopt, [&](std::optional<AgentSession> s) {
            started = s;
            done = true;
        });
        m.pump([&] { return done; });
        EXPECT_TRUE(started);
        return *started;
    }
    // The harness's conversation as its hook records it, so a restart can resume.
    static void recordConversation(const AgentSession& session) {
        // The folder is derived from the session's id, so the session must have been started
        // before its conversation can be written.
        const auto folder = VelmarCore::PersonaConversation::directory(session.id());
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "conversation.json") << R"({"sessionID":"conversation-1"})";
    }
    template <typename Sheet>
    void show(Sheet& sheet) {
        sheet.show();
        // The order matters for press(), which sends keys to the focus widget or else to the
        // active window. Focus then goes to Cancel, so a Return in these tests begins away from
        // the confirm button.
        QApplication::setActiveWindow(&sheet);
        sheet.cancelButton()->setFocus();
    }
};

TEST(AgentRestartSheet, RestartsARunningAgentAndHandsThePanesTheNewRecord) {
    World w;
    const auto created = w.r.create(*w.m.store);
    // The project was made in the store; without this the overview might not hold it yet, and the
    // lookup on the next line is dereferenced unchecked.
    w.refresh();
    const auto session = w.start(*w.m.overview->project(created.id()));
    World::recordConversation(session);
    // Read again after the start, so the record given to the panes and the sheet is the overview's
    // current one and not that of the creation.
    const auto before = *w.m.overview->project(created.id());
    w.m.terminals->open(before, session, false);

    AgentRestartView sheet({before, session}, *w.m.workspace, *w.setup);
    w.show(sheet);
    press(kReturn, false);
    EXPECT_FALSE(sheet.busy()) << "Return never restarts";
    sheet.confirmButton()->click();
    // Checked before any pumping: the click itself must mark the sheet busy, which is what makes
    // the Escape below a key pressed during a restart.
    EXPECT_TRUE(sheet.busy());
    press(kEscape, false);
    EXPECT_TRUE(sheet.isVisible()) << "Escape while restarting does nothing";
    // On success the sheet closes by itself, so its disappearance is the sign that the restart is
    // over.
    ASSERT_TRUE(w.m.pump([&] { return !sheet.isVisible(); }));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    const auto after = *w.m.overview->project(created.id());
    ASSERT_TRUE(w.m.terminals->project());
    EXPECT_EQ(*w.m.terminals->project(), after) << "the panes show the overview's record";
}

TEST(AgentRestartSheet, AMissingHarnessProgramShowsTheLaunchersTextAndCanRetry) {
    World w;
    const auto created = w.r.create(*w.m.store);
    w.refresh();
    const auto session = w.start(*w.m.overview->project(created.id()));
    World::recordConversation(session);
    // Removed only after the session has started, so the first launch works and it is the restart
    // that misses the program.
    std::filesystem::remove(w.r.tool("claude"));
    AgentRestartView sheet({*w.m.overview->project(created.id()), session}, *w.m.workspace, *w.setup);
    w.show(sheet);
    sheet.confirmButton()->click();
    // Waits for the end of the work and not for closing, since a failed restart leaves the sheet
    // open with its error.
    ASSERT_TRUE(w.m.pump([&] { return !sheet.busy(); }));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.errorKey(), std::optional<std::string>("diagnostic.missing.harness"));
    EXPECT_EQ(sheet.errorLine()->text().toStdString(), w.setup->text("diagnostic.missing.harness"));
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());
    // A new attempt takes the line away at once.
    sheet.confirmButton()->click();
    EXPECT_TRUE(sheet.errorLine()->isHidden());
    // The second attempt must be over before Escape is pressed, because a busy sheet ignores that
    // key.
    w.m.pump([&] { return !sheet.busy(); });
    press(kEscape, false);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(ResourceTerminationSheet, EndingAPersonaKeepsItAndAFailureCanBeTriedAgain) {
    World w;
    const auto created = w.r.create(*w.m.store);
    auto persona = w.m.store->createPersona(created.id(), "Reviewer", VelmarCore::PersonaTheme::reviewer);
    ASSERT_TRUE(persona);
    w.refresh();
    const auto project = *w.m.overview->project(created.id());
    std::optional<VelmarProjects::PersonaActivationResult> activated;
    bool done = false;
    w.m.overview->activate(*persona, project, *w.setup, std::nullopt, [&](auto result) {
        activated = result;
        done = true;
    });
    ASSERT_TRUE(w.m.pump([&] { return done; }));
    ASSERT_TRUE(activated);
    // The earlier record was read before the activation, so the project is read again to find the
    // persona's new session.
    const auto withSession = *w.m.overview->project(created.id());
    // The result is dereferenced at once: the activation must have added a session carrying this
    // persona's id.
    const auto session = *std::find_if(withSession.sessions.begin(), withSession.sessions.end(),
                                       [&](const AgentSession& s) { return s.personaID() == persona->id(); });

    Velmarix::ResourceTerminationView sheet({withSession, session}, *w.m.workspace, *w.setup);
    w.show(sheet);
    // The note belongs to sessions with a persona; the second sheet below has a session without
    // one and hides it.
    EXPECT_FALSE(sheet.noteLine()->isHidden()) << "the persona note";
    EXPECT_EQ(sheet.width(), 470);
    press(kReturn, false);
    EXPECT_FALSE(sheet.busy());
    sheet.confirmButton()->click();
    ASSERT_TRUE(w.m.pump([&] { return !sheet.isVisible(); }));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // Asks the running sessions themselves, so a sheet that merely closed without ending anything
    // would fail here.
    EXPECT_FALSE(w.r.live(withSession).contains(session.tmuxName()));
    EXPECT_EQ(w.m.overview->project(created.id())->personas.size(), 1u) << "the persona stays";

    // A session that is gone fails, shows the line and can be tried again.
    const AgentSession gone(9, "", "", "", VelmarCore::UUID::random(), std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt);
    // The session was never started and has a fresh random id, so ending it has nothing to find.
    Velmarix::ResourceTerminationView failing({withSession, gone}, *w.m.workspace, *w.setup);
    w.show(failing);
    EXPECT_TRUE(failing.noteLine()->isHidden());
    failing.confirmButton()->click();
    // Both conditions are needed: failed() alone could hold before the buttons are free again, and
    // not being busy says nothing about the outcome.
    ASSERT_TRUE(w.m.pump([&] { return failing.failed() && !failing.busy(); }));
    EXPECT_EQ(failing.errorLine()->text().toStdString(), w.setup->text("resource.end_error"));
    EXPECT_TRUE(failing.confirmButton()->isEnabled());
    EXPECT_TRUE(failing.isVisible());
}

}  // namespace

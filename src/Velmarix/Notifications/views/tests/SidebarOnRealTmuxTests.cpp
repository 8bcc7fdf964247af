// The sidebar on the real models: an agent on real tmux asks through the
// real question hook on the real mailbox, and the answer chosen in the
// sidebar's row is what the hook prints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include "../../../../VelmarQuestionBridge/tests/BridgeProcess.h"
#include "WorkspaceFixture.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/AgentPanes/views/QuestionToastOptions.h"
#include "Velmarix/Kit/views/NotificationActionButton.h"
#include "Velmarix/Notifications/views/NotificationSidebar.h"
#include "Velmarix/Notifications/views/NotificationViews.h"

namespace {

using namespace VelmarixTesting;

// Drives one question through the whole loop in a single thread. A project and an agent session
// are started first, then the workspace, and only then does the hook process run with a question
// as its input. The sidebar turns the unresolved toast into a row, a mouse click picks an option,
// and the hook's exit status and printed JSON are checked. Each wait steps the models and the Qt
// event loop together, so the order of the stages matters.
TEST(NotificationSidebarOnRealTmux, AnAnswerChosenInARowIsWhatTheHookPrints) {
    RealProjects r;
    Models m{r.f, r.main};
    auto setup = makeSetup(r.f.home);
    r.fullSetup(*setup);
    const auto created = r.create(*m.store);
    bool refreshed = false;
    m.overview->refresh([&] { refreshed = true; });
    m.pump([&] { return refreshed; });
    std::optional<AgentSession> started;
    m.overview->start(*m.overview->project(created.id()), *setup, std::nullopt, [&](auto s) { started = s; });
    ASSERT_TRUE(m.pump([&] { return started.has_value(); }));
    m.workspace->start();
    // The hook is launched only after the questions model reports the app as available, so the
    // test doesn't depend on how fast the workspace comes up.
    ASSERT_TRUE(m.advanceUntil([&] { return m.workspace->questions().appAvailable(); }, 0.05));

    QWidget window;
    window.resize(1200, 800);
    auto* layout = new QHBoxLayout(&window);
    auto* sidebar = static_cast<Velmarix::NotificationSidebar*>(Velmarix::makeNotificationSidebar(*m.workspace, *setup, &window));
    layout->addWidget(sidebar);
    window.show();

    const VelmarCore::JSON input{
        {"session_id", "s-1"},
        {"hook_event_name", "PreToolUse"},
        {"tool_name", "AskUserQuestion"},
        {"tool_use_id", "toolu_7"},
        {"tool_input",
         {{"questions",
           VelmarCore::JSON::array({{{"question", "Which colour?"},
                                     {"options", VelmarCore::JSON::array({{{"label", "Red"}}, {{"label", "Green"}}})},
                                     {"multiSelect", false}}})}}}};
    // The hook gets the fixture's home, data, config and temporary directories, so both sides work
    // on the same files and the user's own stay out of the test. The agent id comes from the
    // session started above.
    std::map<std::string, std::string> environment{{"HOME", r.f.home.home().string()},
                                                   {"XDG_DATA_HOME", r.f.home.dataHome().string()},
                                                   {"XDG_CONFIG_HOME", r.f.home.configHome().string()},
                                                   {"TMPDIR", r.f.home.tmp().string()},
                                                   {"PATH", "/usr/bin:/bin"},
                                                   {"VELMARIX_AGENT_ID", started->id().uuidString()}};
    VelmarQuestionBridgeTesting::BridgeProcess hook(r.f.home.root() / "hook", {started->id().lowercaseString()},
                                                    environment, VelmarCore::encodeJSON(input));
    // The toast and its row can appear at different moments, so the wait needs both, and checks
    // for an empty list before front() is read.
    ASSERT_TRUE(m.advanceUntil(
        [&] {
            QApplication::processEvents();
            const auto& unresolved = m.toasts->unresolved();
            return !unresolved.empty() && unresolved.front().question && sidebar->row(unresolved.front().id);
        },
        0.05))
        << "the question becomes a row";
    const auto toast = m.toasts->unresolved().front();
    auto* row = sidebar->row(toast.id);
    ASSERT_NE(row->options(), nullptr);
    EXPECT_EQ(sidebar->countLabel()->text(), "1");
    // Both indexes count from zero: question 0 is "Which colour?" and option 1 is "Green", the
    // label expected in the hook's answers below.
    auto* green = static_cast<Velmarix::QuestionToastOptions*>(row->options())->option(0, 1);
    ASSERT_TRUE(green->focusID());
    QTest::mouseClick(green, Qt::LeftButton);
    // The hook is polled rather than waited on at once, because wait() would block this thread
    // while the models still have the answer to deliver.
    ASSERT_TRUE(m.advanceUntil(
        [&] {
            QApplication::processEvents();
            return !hook.running();
        },
        0.05));
    const auto result = hook.wait();
    EXPECT_EQ(result.status, 0);
    const auto printed = VelmarCore::parseJSON(result.output);
    ASSERT_TRUE(printed) << result.output;
    EXPECT_EQ((*printed)["hookSpecificOutput"]["updatedInput"]["answers"]["Which colour?"], "Green");
    // The hook's exit doesn't prove that the toast has been resolved here, so the list gets its
    // own wait.
    ASSERT_TRUE(m.advanceUntil(
        [&] {
            QApplication::processEvents();
            return m.toasts->unresolved().empty();
        },
        0.05));
    // One more pass lets the sidebar handle events still queued after the list emptied.
    // isVisibleTo asks about visibility relative to the sidebar, whatever the state of the window
    // around it.
    QApplication::processEvents();
    EXPECT_TRUE(sidebar->emptyState()->isVisibleTo(sidebar));
}

}  // namespace

// One agent's pane chrome on real tmux with the Qt pane host: the find bar
// on the pane's own output, the detached card after the attach client is
// killed and its reconnect, and the terminal container kept throughout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "RealTmuxWorld.h"
#include "WorkspaceFixture.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/AgentPanes/views/AgentTerminalPaneView.h"
#include "Velmarix/AgentPanes/views/TerminalSearchBar.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"

namespace {

using namespace VelmarixTesting;

TEST(PaneOnRealTmux, FindBarDetachedCardAndReconnectKeepTheContainer) {
    QtWorld w;
    const auto created = w.r.create(*w.store);
    bool refreshed = false;
    w.overview->refresh([&] { refreshed = true; });
    ASSERT_TRUE(w.until([&] { return refreshed; }));
    std::optional<std::optional<AgentSession>> result;
    w.overview->start(*w.overview->project(created.id()), *w.setup, std::nullopt, [&](auto s) { result = s; });
    ASSERT_TRUE(w.until([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    const auto started = *result;
    const auto project = *w.overview->project(created.id());
    w.workspace->openProject(project);
    ASSERT_TRUE(w.until([&] {
        const auto panes = w.terminals->panes();
        return !panes.empty() && panes.front().terminal->attached();
    }));
    const auto pane = w.terminals->panes().front();

    QWidget window;
    window.resize(900, 600);
    Velmarix::AgentTerminalPaneView::Actions actions;
    actions.openSolo = [] {};
    actions.endSession = [] {};
    auto* chrome = new Velmarix::AgentTerminalPaneView(project, pane, VelmarCore::AgentStatus::unknown, true, actions, *w.setup,
                                                       nullptr, &window);
    chrome->setGeometry(0, 0, 900, 600);
    window.show();
    const auto embeddeds = Velmarix::descendants<VelmarTerminal::EmbeddedAgentTerminal>(chrome);
    ASSERT_EQ(embeddeds.size(), 1u);
    auto* embedded = embeddeds.front();
    QWidget* container = embedded->container();
    ASSERT_NE(container, nullptr);
    QWidget* parent = container->parentWidget();
    EXPECT_TRUE(chrome->detachedCard()->isHidden()) << "attached";

    // The pane's own output: a word typed into it echoes on its screen.
    w.tmux(project, {"send-keys", "-t", started->tmuxName(), "-l", "velmarword"});
    pane.terminal->showSearch();
    ASSERT_TRUE(w.until([&] { return chrome->searchBar() != nullptr; }));
    auto* field = chrome->searchBar()->field();
    ASSERT_TRUE(w.until([&] { return field->hasFocus(); })) << "the find field takes the focus";
    QTest::keyClicks(field, "zq");
    EXPECT_EQ(pane.terminal->searchQuery(), "zq");
    EXPECT_EQ(pane.terminal->searchFound(), std::optional<bool>(false));
    EXPECT_FALSE(chrome->searchBar()->noMatchLine()->isHidden());
    field->clear();
    QTest::keyClicks(field, "velmarword");
    ASSERT_TRUE(w.until([&] {
        pane.terminal->findNext();
        return pane.terminal->searchFound() == std::optional<bool>(true);
    }));
    EXPECT_TRUE(chrome->searchBar()->noMatchLine()->isHidden());
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(field->text(), QStringLiteral("velmarword")) << "Return types nothing";
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(pane.terminal->searchPresented());
    ASSERT_TRUE(w.until([&] { return chrome->searchBar() == nullptr; }));

    // The attach client killed: the card; reconnect attaches again.
    w.tmux(project, {"detach-client", "-s", started->tmuxName()});
    ASSERT_TRUE(w.until([&] { return !pane.terminal->attached() && !pane.terminal->connecting(); }));
    ASSERT_TRUE(w.until([&] { return !chrome->detachedCard()->isHidden(); }));
    auto* reconnect = chrome->detachedCard()->findChild<QPushButton*>("reconnect");
    ASSERT_NE(reconnect, nullptr);
    reconnect->click();
    ASSERT_TRUE(w.until([&] { return pane.terminal->attached(); }));
    EXPECT_TRUE(chrome->detachedCard()->isHidden());
    EXPECT_EQ(embedded->container(), container) << "the same container";
    EXPECT_EQ(container->parentWidget(), parent) << "under the same parent";
}

}  // namespace

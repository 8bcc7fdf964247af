// A project tab of two agents on real tmux with the Qt pane host: both panes
// get their chrome and their own attached terminal, a rebuild keeps the
// widgets, and the solo tab shows one pane without a header.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>

#include "PagesFixture.h"
#include "RealTmuxWorld.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/Kit/views/AgentStatusIndicator.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Shell/TerminalPage.h"
#include "Velmarix/Workspace/views/MainWindowPageContext.h"

namespace {

using namespace VelmarixTesting;

// The steps build on each other: the containers noted in the project tab are compared again after
// the rebuild and in the solo tab, and the second agent's session serves the search and the status
// changes.
TEST(TerminalPagesOnRealTmux, TwoPanesOfAProjectTabAndTheSoloTab) {
    application();
    QtWorld w;
    const auto created = w.r.create(*w.store);
    bool refreshed = false;
    w.overview->refresh([&] { refreshed = true; });
    // The project is looked up in the overview below and dereferenced without a check, so the
    // refresh has to be over first.
    ASSERT_TRUE(w.until([&] { return refreshed; }));
    std::vector<AgentSession> started;
    for (int i = 0; i < 2; ++i) {
        // The outer optional tells that the callback ran, the inner one whether it brought a
        // session. A failed start therefore ends the wait and is reported by the assertion after
        // it, not as a timeout.
        std::optional<std::optional<AgentSession>> result;
        // The project is looked up again on each pass, so the second start works on the overview's
        // current state and not on a copy from before the first.
        w.overview->start(*w.overview->project(created.id()), *w.setup, std::nullopt, [&](auto s) { result = s; });
        ASSERT_TRUE(w.until([&] { return result.has_value(); }));
        ASSERT_TRUE(result->has_value());
        started.push_back(**result);
    }
    // Copied after both starts, so that it is the project as the overview knows it with its two
    // agents.
    const auto project = *w.overview->project(created.id());
    w.workspace->openProject(project);
    ASSERT_TRUE(w.until([&] {
        const auto panes = w.terminals->panes();
        // The size is checked first, as the panes are indexed right after it and may not both be
        // there yet.
        return panes.size() == 2 && panes[0].terminal->attached() && panes[1].terminal->attached();
    }));

    Velmarix::MainWindowPageContext context{*w.workspace, *w.setup, {}, {}, {}, {}};
    Velmarix::TerminalPage page(context);
    page.resize(1400, 700);
    page.show();
    // Lets the events caused by showing the page run before its frames are examined.
    QApplication::processEvents();
    auto frames = page.paneFrames();
    ASSERT_EQ(frames.size(), 2u);
    // Kept as bare pointers for comparing identity: the same address later means that the
    // terminal's widget was carried over.
    std::vector<QWidget*> containers;
    for (auto* frame : frames) {
        EXPECT_NE(frame->header(), nullptr) << "a header in the project tab";
        EXPECT_TRUE(frame->detachedCard()->isHidden()) << "attached";
        const auto embedded = Velmarix::descendants<VelmarTerminal::EmbeddedAgentTerminal>(frame);
        ASSERT_EQ(embedded.size(), 1u);
        containers.push_back(embedded.front()->container());
        // The menu holds what the frame's actions give.
        QMenu menu;
        frame->fillActions(menu);
        EXPECT_FALSE(menu.actions().isEmpty());
    }
    EXPECT_NE(containers[0], containers[1]) << "each pane its own terminal";
    // Actions are tested as truth values, and one that is not offered is empty. With two panes the
    // first can only move later and the second only earlier.
    EXPECT_FALSE(frames[0]->actions().moveEarlier);
    EXPECT_TRUE(frames[0]->actions().moveLater);
    EXPECT_TRUE(frames[1]->actions().moveEarlier);
    EXPECT_FALSE(frames[1]->actions().moveLater);
    EXPECT_TRUE(frames[0]->actions().restart && frames[1]->actions().restart);
    // Compared as a set, so the order of the panes does not matter, while two panes on the same
    // session would leave one name and fail.
    std::set<std::string> shown;
    for (auto* frame : frames) shown.insert(frame->pane().session.tmuxName());
    EXPECT_EQ(shown, (std::set<std::string>{started[0].tmuxName(), started[1].tmuxName()}));

    // Output typed into the second session shows in its own pane only.
    const auto second = frames[1]->pane();
    // With -l tmux sends the text literally and does not look it up as a key name. No Enter
    // follows, so the word is only typed.
    w.tmux(project, {"send-keys", "-t", second.session.tmuxName(), "-l", "secondword"});
    // The word travels through tmux and arrives at some later moment, so the whole search is
    // repeated until it finds something.
    ASSERT_TRUE(w.until([&] {
        second.terminal->showSearch();
        second.terminal->setSearchQuery("secondword");
        second.terminal->findNext();
        return second.terminal->searchFound() == std::optional<bool>(true);
    }));
    const auto first = frames[0]->pane();
    // One search is enough here, since the word has already shown up in the other pane. The result
    // must be false and not empty: a search ran and found nothing.
    first.terminal->setSearchQuery("secondword");
    first.terminal->findNext();
    EXPECT_EQ(first.terminal->searchFound(), std::optional<bool>(false));

    // A divider moved: the same pane widgets. A full rebuild: new chrome
    // around the same terminal containers, still attached.
    VelmarCore::ProjectPaneLayout layout;
    layout.setWeights({2, 1}, started[0].id());
    w.workspace->organization().setLayout(layout, project.id());
    QApplication::processEvents();
    // Compares the frame pointers in order, so a frame made anew would fail even if it looked the
    // same.
    EXPECT_EQ(page.paneFrames(), frames) << "a layout change keeps the pane widgets";
    // The frames noted so far belong to the earlier build, which is why they are read again after
    // this call and replaced before their next use.
    page.rebuildNow();
    const auto rebuilt = page.paneFrames();
    ASSERT_EQ(rebuilt.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto embedded = Velmarix::descendants<VelmarTerminal::EmbeddedAgentTerminal>(rebuilt[i]);
        ASSERT_EQ(embedded.size(), 1u);
        EXPECT_EQ(embedded.front()->container(), containers[i]);
        EXPECT_TRUE(rebuilt[i]->pane().terminal->attached());
    }
    frames = rebuilt;

    // Solo: one pane, no header, the same terminal container.
    frames[1]->actions().openSolo();
    // Opening solo does not finish within the call; the page is rebuilt only once the terminals
    // have stopped switching.
    ASSERT_TRUE(w.until([&] { return !w.terminals->switching(); }));
    page.rebuildNow();
    frames = page.paneFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->header(), nullptr);
    const auto embedded = Velmarix::descendants<VelmarTerminal::EmbeddedAgentTerminal>(frames[0]);
    ASSERT_EQ(embedded.size(), 1u);
    EXPECT_EQ(embedded.front()->container(), containers[1]) << "the container is kept, not made again";
    EXPECT_TRUE(frames[0]->pane().terminal->attached());

    // The agent's status changes while its solo pane is shown: the toolbar
    // follows without the page being built again.
    const auto soloIndicator = [&]() -> const Velmarix::AgentStatusIndicator* {
        // Looks the indicator up by name each time, so that a toolbar made anew would yield
        // another pointer. The result is null if the toolbar or the label is missing or the label
        // is of another type.
        auto* toolbar = page.findChild<QWidget*>("soloToolbar");
        return toolbar ? dynamic_cast<Velmarix::AgentStatusIndicator*>(toolbar->findChild<QLabel*>("agent-status"))
                       : nullptr;
    };
    const auto* indicator = soloIndicator();
    ASSERT_NE(indicator, nullptr);
    // Two different statuses in turn, so the second pass cannot be met by what the first one left
    // behind.
    for (const auto& [hook, expected] : {std::pair{"question", VelmarCore::AgentStatus::question},
                                         std::pair{"completed", VelmarCore::AgentStatus::completed}}) {
        // The status is set as a user option on the agent's pane in tmux, and the overview picks
        // it up at its next refresh.
        w.tmux(project, {"set-option", "-p", "-t", second.session.tmuxName(), "@velmarix_status", hook});
        // Each try runs one refresh to its end and then handles the waiting events, so the
        // indicator is read after the page had its chance to follow.
        ASSERT_TRUE(w.until([&] {
            bool read = false;
            w.overview->refresh([&] { read = true; });
            if (!w.until([&] { return read; })) return false;
            QApplication::processEvents();
            return indicator->status() == expected;
        })) << hook;
        EXPECT_EQ(page.paneFrames(), frames) << "updated in place";
        // The same indicator must still be there, which shows that its status changed without a
        // new toolbar.
        EXPECT_EQ(soloIndicator(), indicator);
    }
}

}  // namespace

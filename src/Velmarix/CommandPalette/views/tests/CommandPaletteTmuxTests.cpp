// The palette over real agents: two sessions of a project run the fake
// harness on the project's private tmux socket.
#include "PaletteWorld.h"

namespace {

using namespace PaletteTesting;

// Member order matters. setup is built from r.f.home, so r comes first, and destruction runs in
// reverse, so bridge and palette go before the models they point into.
struct Running {
    RealProjects r;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = makeSetup(r.f.home);
    std::unique_ptr<Models> m;
    std::shared_ptr<CommandPaletteModel> palette;
    std::unique_ptr<Velmarix::WorkspacePaletteBridge> bridge;
    // Empty until the constructor has created the project, so project() may only be called after
    // that point.
    std::optional<VelmarProject> projectValue;
    const VelmarProject& project() const { return *projectValue; }
    std::vector<AgentSession> agents;

    // The order is fixed: setup is completed before the models are built, and the workspace must
    // report persistence enabled before an agent starts.
    Running() {
        r.fullSetup(*setup);
        m = std::make_unique<Models>(r.f, r.main);
        projectValue = r.create(*m->store);
        m->workspace->start();
        m->pump([&] { return m->workspace->persistenceEnabled(); });
        // Sessions start one at a time. A failed start adds nothing to agents, so the test checks
        // for a size of 2 before it indexes them.
        for (int i = 0; i < 2; ++i) {
            bool done = false;
            std::optional<AgentSession> session;
            // The callback writes to this iteration's locals by reference, so the pump below has
            // to see done before they go out of scope.
            m->overview->start(*m->overview->project(projectValue->id()), *setup, std::nullopt, [&](auto s) {
                session = s;
                done = true;
            });
            m->pump([&] { return done; });
            if (session) agents.push_back(*session);
        }
        // The workspace owns the palette. The empty deleter keeps this shared_ptr from freeing it
        // a second time.
        palette = std::shared_ptr<CommandPaletteModel>(&m->workspace->palette(), [](CommandPaletteModel*) {});
        bridge = std::make_unique<Velmarix::WorkspacePaletteBridge>(m->workspace);
    }
    void execute(const CommandPaletteModel::Action& action) { palette->execute(action, *bridge, setup.get()); }
    std::vector<CommandPaletteModel::Entry> rows() const { return palette->entries(*bridge, setup.get()); }
};

TEST(PaletteOnRealTmux, FindOpenAndEndASession) {
    Running t;
    ASSERT_EQ(t.agents.size(), 2u) << t.m->overview->errorKey().value_or("");
    const auto& first = t.agents[0];
    const auto& second = t.agents[1];
    // projectValue was copied before the agents started, so the project is read again from the
    // overview to look up the agent's name.
    const auto fresh = *t.m->overview->project(t.project().id());
    // Found by its name; Return opens its pane.
    t.palette->toggle(*t.bridge, t.setup.get());
    t.palette->setQuery(fresh.agentName(second));
    t.palette->setSelected(t.palette->preferredSelection(*t.bridge, t.setup.get()));
    auto rows = t.rows();
    // The cast turns a negative selection such as -1 into a huge value, so this one check guards
    // the index below at both ends.
    ASSERT_LT(static_cast<std::size_t>(t.palette->selected()), rows.size());
    EXPECT_EQ(rows[static_cast<std::size_t>(t.palette->selected())].id, second.id().uuidString());
    EXPECT_TRUE(t.palette->handle(WorkspaceKeyEvent::keyDown(36), *t.bridge, t.setup.get()));
    EXPECT_FALSE(t.palette->presented());
    ASSERT_TRUE(t.m->terminals->soloSession());
    EXPECT_EQ(t.m->terminals->soloSession()->id(), second.id());

    // The actions page's "end", then "kill": tmux no longer has the session.
    t.palette->toggle(*t.bridge, t.setup.get());
    t.execute({Kind::project, t.project().id(), {}});
    t.execute({Kind::resource, t.project().id(), first.id()});
    // Taken on the first session's resource page, before confirm and kill, as the base for the
    // history check below.
    const auto depth = t.palette->history().size();
    t.execute({Kind::confirm, t.project().id(), first.id()});
    t.execute({Kind::kill, t.project().id(), first.id()});
    // Checked before pumping: the kill is still running when execute returns, and its result is
    // read only once busy clears.
    EXPECT_TRUE(t.palette->busy());
    ASSERT_TRUE(t.m->pump([&] { return !t.palette->busy(); }));
    EXPECT_EQ(t.palette->errorKey(), std::nullopt);
    EXPECT_EQ(t.palette->page(), Page::project);
    EXPECT_EQ(t.palette->history().size(), depth + 1);
    EXPECT_FALSE(t.r.live(*t.m->overview->project(t.project().id())).contains(first.tmuxName()));
    // The other session must survive, which shows that the kill hit only its target.
    EXPECT_TRUE(t.r.live(*t.m->overview->project(t.project().id())).contains(second.tmuxName()));

    // A session tmux already lost ends without complaint; one the project
    // no longer has (the one just ended) shows the error line, which the
    // next action clears.
    t.r.killSession(t.project(), second);
    t.execute({Kind::terminate, t.project().id(), {}});
    t.execute({Kind::confirm, t.project().id(), second.id()});
    t.execute({Kind::kill, t.project().id(), second.id()});
    ASSERT_TRUE(t.m->pump([&] { return !t.palette->busy(); }));
    EXPECT_EQ(t.palette->errorKey(), std::nullopt);
    EXPECT_EQ(t.palette->page(), Page::project);
    t.execute({Kind::terminate, t.project().id(), {}});
    t.execute({Kind::confirm, t.project().id(), first.id()});
    t.execute({Kind::kill, t.project().id(), first.id()});
    ASSERT_TRUE(t.m->pump([&] { return !t.palette->busy(); }));
    EXPECT_EQ(t.palette->errorKey(), "palette.end_error");
    // A failed end stays on the confirm page, while the two successful ones went back to the
    // project page.
    EXPECT_EQ(t.palette->page(), Page::confirm);
    t.execute({Kind::back, {}, {}});
    EXPECT_EQ(t.palette->errorKey(), std::nullopt);
}

}  // namespace

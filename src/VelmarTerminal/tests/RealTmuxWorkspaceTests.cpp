// The workspace on real tmux: agent sessions started by the launcher with
// fake harnesses, each shown pane a real tmux attach client on a
// pseudo-terminal driven by the headless terminal. Real time and the virtual
// clock of the main executor move together while work is pending.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "../../VelmarRuntime/tests/FakeHarnessSupport.h"
#include "HeadlessPane.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"

using namespace std::chrono_literals;
using namespace VelmarTerminal;
using namespace VelmarTerminalTesting;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
namespace fs = std::filesystem;

namespace {

bool reaped(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Bundles one workspace with its clock, host and signal log. The workspace member is declared last
// and so is destroyed first, while the members its callbacks use still exist. Those callbacks
// capture this, so an instance has to stay at one address.
struct RealWorkspace {
    VelmarRuntimeTesting::LauncherFixture& launcher;
    VelmarPlatform::ManualExecutor main;
    std::shared_ptr<HeadlessPaneHost> host = std::make_shared<HeadlessPaneHost>(main);
    std::vector<std::pair<pid_t, int>> signals;  // every signal a pane sent its client
    std::shared_ptr<TerminalWorkspaceController> workspace;

    explicit RealWorkspace(VelmarRuntimeTesting::LauncherFixture& f) : launcher(f) {
        TerminalWorkspaceController::Dependencies d;
        d.main = &main;
        d.windows = host;
        d.makeTerminal = [this] {
            TerminalSessionController::Dependencies p;
            // Every pane its own launcher, as in the application.
            p.runtime = std::make_shared<TmuxSessionRuntime>(std::make_shared<VelmarRuntime::TmuxProjectSessions>(
                launcher.socketRoot, launcher.controlRoot, launcher.adapterRoot));
            p.host = host;
            p.main = &main;
            p.background = [](std::function<void()> work) { work(); };
            // Logged before the signal is really sent, so the test can tell a client that was told
            // to end from one that quit by itself.
            p.signal = [this](pid_t pid, int sig) {
                signals.emplace_back(pid, sig);
                return ::kill(pid, sig);
            };
            return TerminalSessionController::make(std::move(p));
        };
        workspace = TerminalWorkspaceController::make(std::move(d));
    }
    // Closing may leave work queued on main; settling here lets the clients end while main, host
    // and signals are still alive.
    ~RealWorkspace() {
        workspace->closeAll();
        settle();
    }

    // Waits up to 1000 rounds of 20 ms, about 20 s, and returns without complaint at the limit;
    // callers check the state themselves.
    void settle() {
        main.runPending();
        for (int i = 0; i < 1000 && main.pendingCount() > 0; ++i) {
            std::this_thread::sleep_for(20ms);
            main.advance(0.02);
        }
    }
    // Gives 0 for a session without a pane or without a view, a value no running client has.
    pid_t client(const UUID& session) const {
        auto it = workspace->clients().find(session);
        if (it == workspace->clients().end() || !it->second.terminal->view()) return 0;
        return it->second.terminal->view()->shellPid();
    }
    // The cast relies on HeadlessPaneHost being the source of the views here. The result is null
    // when the session has no pane.
    HeadlessPaneView* view(const UUID& session) const {
        auto it = workspace->clients().find(session);
        return it == workspace->clients().end() ? nullptr : static_cast<HeadlessPaneView*>(it->second.terminal->view());
    }
    bool signalled(pid_t pid, int sig) const {
        return std::find(signals.begin(), signals.end(), std::pair{pid, sig}) != signals.end();
    }
};

// Asks the tmux server itself, so the workspace's own bookkeeping is checked against a second
// source. -N stops the query from starting a server. A failed command gives the same empty set as
// a server with no clients, which is why the test's separate counts of living agents matter.
std::set<pid_t> attachedClients(const VelmarRuntimeTesting::LauncherFixture& f, const VelmarProject& project) {
    std::vector<std::string> arguments = {"-u", "-N", "-S", (f.socketRoot / project.id().lowercaseString()).string(),
                                          "list-clients", "-F", "#{client_pid}"};
    auto output = VelmarRuntime::CommandRunner().run("/usr/bin/tmux", arguments, {{"PATH", "/usr/bin:/bin"}}, 5s, 65536);
    std::set<pid_t> pids;
    if (!output) return pids;
    std::istringstream lines(*output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) pids.insert(pid_t(std::stol(line)));
    return pids;
}

// The condition is tried once more after the deadline, so one that becomes true during the last
// sleep still counts.
template <typename Ready>
bool waitFor(Ready ready, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return ready();
}

std::set<std::string> alive(VelmarRuntimeTesting::LauncherFixture& f, const VelmarProject& project) {
    return f.sessions->active(project).value_or(std::set<std::string>{});
}

std::vector<UUID> ids(const std::vector<AgentSession>& sessions) {
    std::vector<UUID> out;
    for (const auto& s : sessions) out.push_back(s.id());
    return out;
}

std::string describe(const std::set<pid_t>& pids) {
    std::string out;
    for (auto pid : pids) out += std::to_string(pid) + " ";
    return out;
}

}  // namespace

TEST(RealTmuxWorkspace, NineAgentsTiledOnTheRailSoloSwitchedClosedAndRestored) {
    VelmarRuntimeTesting::LauncherFixture f;
    std::vector<AgentSession> a;
    for (int i = 0; i < 9; ++i)
        a.push_back(f.addSession("claude", [i](VelmarRuntimeTesting::SessionFields& s) { s.number = i + 1; }));
    VelmarProject& first = f.project;
    // A second project on its own tmux server.
    VelmarProject second = VelmarRuntimeTesting::makeProject(f.projectRoot.string(), "claude");
    for (int i = 0; i < 2; ++i) {
        VelmarRuntimeTesting::SessionFields s;
        s.number = i + 1;
        s.runtimePath = f.runtimePath;
        s.shellPath = f.shellPath;
        s.harnessPath = (f.home.root() / "claude").string();
        s.harnessID = "claude";
        second.sessions.push_back(s.build());
    }
    // Destroyed before second and f, to which it holds references, and after both workspaces, so
    // the server goes only once the panes have been closed.
    struct KillSecond {
        VelmarRuntimeTesting::LauncherFixture& f;
        const VelmarProject& p;
        ~KillSecond() { (void)VelmarRuntimeTesting::endTmuxServer(f.socketRoot / p.id().lowercaseString()); }
    } killSecond{f, second};
    // The agents start before any workspace exists, so the panes attach to sessions that are
    // already running.
    for (const auto& s : first.sessions) ASSERT_TRUE(f.sessions->start(first, s));
    for (const auto& s : second.sessions) ASSERT_TRUE(f.sessions->start(second, s));
    ASSERT_EQ(alive(f, first).size(), 9u);

    RealWorkspace w(f);
    auto& ws = *w.workspace;
    std::vector<std::tuple<UUID, UUID, UUID>> swaps;
    ws.setOnProjectPaneSwap([&](const UUID& p, const UUID& x, const UUID& y) { swaps.emplace_back(p, x, y); });

    // Opening the tab: six tiled, three on the rail, nine clients.
    ws.open(first, alive(f, first));
    w.settle();
    ASSERT_EQ(ws.panes().size(), 6u);
    ASSERT_EQ(ws.overflowPanes().size(), 3u);
    std::map<UUID, pid_t> clients;
    // These pids are the baseline: an equal pid later means the client was kept, a different one
    // that it was replaced.
    for (const auto& s : a) {
        ASSERT_TRUE(w.workspace->clients().at(s.id()).terminal->attached()) << s.number();
        clients[s.id()] = w.client(s.id());
    }
    std::set<pid_t> expected;
    for (auto [id, pid] : clients) expected.insert(pid);
    ASSERT_TRUE(waitFor([&] { return attachedClients(f, first) == expected; })) << describe(attachedClients(f, first));
    // The tiles show what the clients draw: tmux's status line names the session.
    const std::string status = "[" + a[0].tmuxName().substr(0, 9);  // as far as tmux shows it
    EXPECT_TRUE(waitFor([&] { return w.view(a[0].id())->screen().find(status) != std::string::npos; }))
        << w.view(a[0].id())->screen();

    // Whichever tab is selected, the clients keep running.
    ws.selectTab(TerminalWorkspaceTab::overview);
    w.settle();
    for (const auto& s : a) EXPECT_EQ(w.client(s.id()), clients[s.id()]);
    ws.selectTab(TerminalWorkspaceTab::project);

    // The eighth agent comes out of the rail onto the second tile.
    ASSERT_TRUE(ws.swapProjectPane(ProjectPaneDrag(first.id(), a[7].id()), a[1].id()));
    ASSERT_EQ(swaps.size(), 1u);
    // The pane that was dragged comes before the pane it was dropped on.
    EXPECT_EQ(swaps[0], std::make_tuple(first.id(), a[7].id(), a[1].id()));
    // Focus on the third tile, then the last rail entry opened alone.
    w.host->firstResponder = w.view(a[2].id());
    // Takes the focus over from the host; the snapshot below has to name a[2] as the focused pane.
    ws.synchronizeKeyboardFocus();
    // Read after the swap, which has just changed what the rail holds.
    const UUID soloID = ws.overflowPanes().back().id();
    ws.selectOverflowPane(soloID);
    ws.openActivePaneSolo();
    w.settle();
    EXPECT_EQ(ws.selectedTab(), TerminalWorkspaceTab::solo);
    ASSERT_TRUE(ws.soloTitle());
    // The solo tab shows the existing client instead of attaching a second one: the pids are
    // unchanged and tmux still lists the same nine.
    for (const auto& s : a) EXPECT_EQ(w.client(s.id()), clients[s.id()]) << s.number();
    EXPECT_EQ(attachedClients(f, first), expected);

    // Taken now because opening the second project below replaces the contents of the project tab.
    // The saved order includes the swap made above.
    const auto saved = ws.snapshot();
    const auto savedOrder = ws.projectSessions();
    const auto savedResources = ws.resourceOrders().at(first.id());
    EXPECT_EQ(saved, (TerminalWorkspaceSnapshot{first.id(), first.id(), soloID, a[2].id(), TerminalWorkspaceTab::solo}));

    // Another project's tab: the first project's clients get SIGTERM and are
    // reaped, all but the solo session's.
    ws.open(second, alive(f, second));
    w.settle();
    for (const auto& s : a) {
        // The solo tab still shows this session, so its client must survive the change of project.
        if (s.id() == soloID) continue;
        EXPECT_TRUE(w.signalled(clients[s.id()], SIGTERM)) << s.number();
        EXPECT_TRUE(reaped(clients[s.id()])) << s.number();
        EXPECT_FALSE(ws.clients().contains(s.id()));
    }
    EXPECT_EQ(w.client(soloID), clients[soloID]);
    EXPECT_FALSE(reaped(clients[soloID]));
    EXPECT_TRUE(waitFor([&] { return attachedClients(f, first) == std::set{clients[soloID]}; }))
        << describe(attachedClients(f, first));
    // A missing client would put 0 in the set, which tmux never lists, and the wait below would
    // fail.
    std::set<pid_t> secondClients;
    for (const auto& s : second.sessions) secondClients.insert(w.client(s.id()));
    EXPECT_TRUE(waitFor([&] { return attachedClients(f, second) == secondClients; }));

    // Closing the tabs ends every client within 3 s; every agent goes on.
    const auto closing = std::chrono::steady_clock::now();
    ws.close(TerminalWorkspaceTab::project);
    ws.close(TerminalWorkspaceTab::solo);
    w.settle();
    EXPECT_TRUE(ws.clients().empty());
    EXPECT_TRUE(waitFor([&] { return attachedClients(f, first).empty() && attachedClients(f, second).empty(); }, 3s));
    // Counted from before the first close, so the time spent settling is included; the 3 s limit
    // of the wait alone would leave it out.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 3s);
    EXPECT_TRUE(reaped(clients[soloID]));
    for (auto pid : secondClients) EXPECT_TRUE(reaped(pid));
    // Agents run under the tmux server, not under the clients, so the counts stay at nine and two.
    EXPECT_EQ(alive(f, first).size(), 9u);
    EXPECT_EQ(alive(f, second).size(), 2u);

    // Meanwhile one agent ends; a new workspace restores against what is alive.
    const AgentSession ended = a[4];
    // The agent ended here is not the one holding the focus, a[2], so the saved focus can still be
    // restored.
    ASSERT_TRUE(f.sessions->terminate(first, ended));
    ASSERT_EQ(alive(f, first).size(), 8u);
    RealWorkspace again(f);
    auto& restored = *again.workspace;
    restored.setResourceOrder(savedResources, first.id());  // as the organization hands it over
    // The second project is passed first, so the saved ids, not the position in the list, must
    // decide which one is shown.
    restored.restore(saved, {second, first}, {{first.id(), alive(f, first)}, {second.id(), alive(f, second)}});
    again.settle();
    EXPECT_EQ(restored.selectedTab(), TerminalWorkspaceTab::solo);
    ASSERT_TRUE(restored.soloSession());
    EXPECT_EQ(restored.soloSession()->id(), soloID);
    ASSERT_TRUE(restored.projectTabProject());
    EXPECT_EQ(restored.projectTabProject()->id(), first.id());
    // The expected order is the saved one without the ended agent: nine minus one leaves eight,
    // with the swap kept.
    std::vector<UUID> order;
    for (const auto& s : savedOrder)
        if (s.id() != ended.id()) order.push_back(s.id());
    EXPECT_EQ(ids(restored.projectSessions()), order);
    EXPECT_EQ(restored.projectFocus(), a[2].id());
    EXPECT_EQ(restored.snapshot(), saved);
    std::set<pid_t> restoredClients;
    for (const auto& [id, pane] : restored.clients()) {
        EXPECT_TRUE(pane.terminal->attached());
        restoredClients.insert(pane.terminal->view()->shellPid());
    }
    // Eight agents and eight distinct pids: the solo session again has a single client, although
    // it belongs to both tabs.
    EXPECT_EQ(restoredClients.size(), 8u);
    EXPECT_TRUE(waitFor([&] { return attachedClients(f, first) == restoredClients; }))
        << describe(attachedClients(f, first));
    // Selecting the project tab has to turn the remembered focus into real keyboard focus on the
    // new host.
    restored.selectTab(TerminalWorkspaceTab::project);
    again.settle();
    EXPECT_EQ(again.host->firstResponder, again.view(a[2].id()));
}

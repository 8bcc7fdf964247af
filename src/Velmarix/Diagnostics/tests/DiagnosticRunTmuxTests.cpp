// A whole run over real tmux servers on a private socket folder of the
// test's own: the real collector on its worker, the inventory and the
// encoding on theirs, the result back on the main thread.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <signal.h>

#include "../../VelmarRuntime/tests/TmuxTestSupport.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Diagnostics/WorkspaceDiagnosticExporter.h"

namespace {

using namespace Velmarix;
using R = WorkspaceResourceDiagnostic;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
namespace fs = std::filesystem;

// The function-local counter gives every session built in this process a number of its own, and
// the UUID is random. The later steps rely on that, since they tell the sessions apart by
// tmuxName().
AgentSession record(std::optional<UUID> persona = std::nullopt) {
    static std::int64_t number = 0;
    return AgentSession(++number, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude", UUID::random(), persona, "claude",
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt);
}

// Each project stands for one condition of a socket: Alpha has a live server, Beta a socket nobody
// serves, Gamma a server that is stopped. One more server belongs to no project. All of this has
// to exist before the run starts, because the collector looks at the folder once the run is under
// way.
TEST(DiagnosticRunOnRealTmux, ReportsStatesOfRealSockets) {
    VelmarTesting::TemporaryHome home;
    const fs::path root = home.root() / "sockets";
    fs::create_directories(root);
    // The replace option sets the mode to exactly 0700, whatever bits the umask left on the new
    // folder; the run is expected to find this directory valid.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);

    // The persona's harness differs from that of the session and of the project, so the codex
    // expected for it below can only have come from the persona.
    const VelmarCore::Persona persona("P", VelmarCore::PersonaTheme::coder, "codex", std::nullopt);
    // The order live, lost, dead is the order of the rows expected below. No server is ever given
    // the session named lost.
    const auto live = record(persona.id()), lost = record(), dead = record();
    const VelmarProject a(UUID::random(), "Alpha", "A", "3366FF", "/a", "claude", 1, {live, lost, dead}, {persona});
    const VelmarProject b(UUID::random(), "Beta", "B", "3366FF", "/b", "codex", 1, {record()}, {});
    const auto frozen = record();
    const VelmarProject c(UUID::random(), "Gamma", "C", "3366FF", "/c", "claude", 1, {frozen}, {});

    // The file name of a socket ties it to a project: the project's id in lower case. A server
    // under a fresh random UUID therefore counts as one without a project.
    VelmarRuntimeTesting::TmuxServer server(root / a.id().lowercaseString(), live.tmuxName());
    ASSERT_TRUE(server.started()) << server.startError();
    // This has to come before the session that runs /bin/true. That program ends at once, and
    // without the option tmux would remove the pane, and the session with it, leaving nothing to
    // report as dead.
    ASSERT_TRUE(server.run({"set-option", "-g", "remain-on-exit", "on"}));
    ASSERT_TRUE(server.run({"new-session", "-d", "-s", dead.tmuxName(), "/bin/true"}));
    // The name has the shape "agent-" plus a UUID but belongs to no registered session, so it has
    // to turn up among the extra sessions of Alpha.
    const std::string foreign = "agent-" + UUID::random().uuidString();
    ASSERT_TRUE(server.run({"new-session", "-d", "-s", foreign, "/bin/sleep", "60"}));
    // The pane of the ended program stays, dead.
    for (int i = 0; i < 500; ++i) {
        // The leading = makes tmux match the session name exactly instead of by prefix, and the
        // colon ends the session part of the target. The format prints 1 once the program has
        // ended. The loop waits 500 times 10 ms, about 5 seconds, and then goes on without
        // failing; a pane still alive would show up in the third expected row.
        auto panes = server.run({"list-panes", "-t", "=" + dead.tmuxName() + ":", "-F", "#{pane_dead}"});
        if (panes && panes->starts_with("1")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    VelmarRuntimeTesting::TmuxServer stranger(root / UUID::random().lowercaseString(), "one");
    ASSERT_TRUE(stranger.started()) << stranger.startError();
    ASSERT_TRUE(stranger.run({"new-session", "-d", "-s", "two", "/bin/sleep", "60"}));
    ASSERT_TRUE(stranger.run({"new-session", "-d", "-s", "three", "/bin/sleep", "60"}));
    ASSERT_TRUE(VelmarRuntimeTesting::makeDeadSocket(root / b.id().lowercaseString()));
    // A server that no longer answers: stopped, its socket still there.
    VelmarRuntimeTesting::TmuxServer stopped(root / c.id().lowercaseString(), frozen.tmuxName());
    ASSERT_TRUE(stopped.started()) << stopped.startError();
    // The pid has to be asked for while the server still runs, since after SIGSTOP it could not
    // answer this command either.
    const auto pidText = stopped.run({"display-message", "-p", "#{pid}"});
    ASSERT_TRUE(pidText);
    const pid_t stoppedPid = static_cast<pid_t>(std::stol(*pidText));
    // To kill(), 0 means the caller's own process group and -1 every process it may signal, while
    // 1 is the init process. A badly read number must not get that far.
    ASSERT_GT(stoppedPid, 1);
    // A stopped process keeps its listening socket open, so a client can still connect but gets no
    // reply. That is what sets this case apart from Beta's stale socket.
    ASSERT_EQ(::kill(stoppedPid, SIGSTOP), 0);
    // Declared after the server object, so it is destroyed before it, also when a failed ASSERT
    // leaves the test early.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }  // so the fixture's kill-server is answered
    } resume{stoppedPid};

    VelmarPlatform::ManualExecutor main;
    WorkspaceDiagnosticExporter::Dependencies d;
    d.main = &main;
    // The folder is captured by value, so the collector that may run on a worker holds its own
    // copy of the path.
    d.collector = [root](const std::vector<VelmarProject>& projects, const std::optional<fs::path>& tmux) {
        return VelmarRuntime::DiagnosticSessionInventoryCollector(root).collect(projects, tmux);
    };
    auto exporter = WorkspaceDiagnosticExporter::make(std::move(d));
    WorkspaceDiagnosticExporter::Start start;
    // The captured report holds no projects. What the run says about them has to come from
    // start.projects and from the sockets.
    start.capture = [] {
        WorkspaceDiagnosticReport r;
        r.workspace.loaded = true;
        return r;
    };
    start.projects = {a, b, c};
    start.tmuxExecutable = "/usr/bin/tmux";
    ASSERT_TRUE(exporter->start(start));
    // Far beyond the collector's own 6-second budget.
    for (int i = 0; i < 600 && exporter->phase() == WorkspaceDiagnosticExporter::Phase::running; ++i)
        main.waitAndRun(0.1);
    // 600 turns of 0.1 seconds allow about a minute. The loop also ends when the phase becomes
    // failed, so this check separates a good end from a failed or an endless run before the report
    // is dereferenced.
    ASSERT_EQ(exporter->phase(), WorkspaceDiagnosticExporter::Phase::finished);
    const auto& r = *exporter->report()->runtimeResources;

    EXPECT_EQ(r.directoryState, VelmarRuntime::DiagnosticSocketDirectoryState::valid);
    ASSERT_EQ(r.projects.size(), 3u);
    struct Row {
        R::SessionState state;
        R::Attachment attachment;
        bool observed;
    };
    // Alpha's server answers and does not list the second session, which makes it notListed, with
    // no attachment and nothing observed. The session with the dead pane is still listed and so
    // has both.
    const std::vector<Row> expected{{R::SessionState::running, R::Attachment::detached, true},
                                    {R::SessionState::notListed, R::Attachment::notApplicable, false},
                                    {R::SessionState::deadPane, R::Attachment::detached, true}};
    const auto& sessions = r.projects[0].sessions;
    ASSERT_EQ(sessions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sessions[i].state, expected[i].state) << i;
        EXPECT_EQ(sessions[i].attachment, expected[i].attachment) << i;
        EXPECT_EQ(sessions[i].observation.has_value(), expected[i].observed) << i;
    }
    EXPECT_EQ(sessions[0].personaAlias, 1);
    EXPECT_EQ(r.projects[0].personas[0].state, R::PersonaState::active);
    EXPECT_EQ(r.projects[0].personas[0].harness, R::Harness::codex);
    EXPECT_EQ(r.projects[1].socketState, VelmarRuntime::DiagnosticSocketState::staleSocket);
    // No server answered here, so the session's absence cannot be claimed: unknown, not notListed.
    EXPECT_EQ(r.projects[1].sessions[0].state, R::SessionState::unknown);
    // The stopped server is a time-out within the run's budget, not a hang.
    EXPECT_EQ(r.projects[2].socketFailure, VelmarRuntime::DiagnosticSocketFailure::timeout);
    ASSERT_EQ(r.projects[2].sessions.size(), 1u);
    EXPECT_EQ(r.projects[2].sessions[0].state, R::SessionState::unknown);
    EXPECT_FALSE(r.projects[2].sessions[0].observation);

    // Beta's stale socket and Gamma's silent one belong to registered projects and are not counted
    // here; that leaves the stranger's.
    ASSERT_EQ(r.extraProjectSockets.size(), 1u);
    EXPECT_EQ(r.extraProjectSockets[0].sessionCount, 3);
    EXPECT_EQ(r.extraProjectSockets[0].registration, R::Registration::unregisteredProject);
    // One unregistered session on Alpha's server plus the stranger's one, two and three make four.
    // Alpha's comes first and points to its project by alias; the other three point to the extra
    // socket.
    ASSERT_EQ(r.extraSessions.size(), 4u);
    EXPECT_EQ(r.extraSessions[0].projectAlias, 1);
    EXPECT_EQ(r.extraSessions[0].registration, R::Registration::unregisteredSession);
    EXPECT_FALSE(r.extraSessions[0].velmarixSessionName);  // upper case is not the application's form
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(r.extraSessions[i].extraProjectSocketAlias, 1) << i;

    // Nothing of the workspace's names, paths or identifiers is in the bytes.
    const auto& bytes = *exporter->encodedReport();
    // The session name two is searched for with its JSON quotes, so that the letters inside some
    // longer word do not count as a find.
    for (const std::string& secret : {a.id().lowercaseString(), a.id().uuidString(), b.id().lowercaseString(),
                                      c.id().lowercaseString(), frozen.tmuxName(),
                                      live.tmuxName(), foreign, std::string("Alpha"), std::string("\"two\""),
                                      root.string(), persona.id().lowercaseString()})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

}  // namespace

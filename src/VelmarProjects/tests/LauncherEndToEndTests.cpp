// The store driving the real tmux launcher with fake harnesses, on a private
// socket folder of the test's own.
#include <gtest/gtest.h>

#include <future>

#include "../../VelmarRuntime/tests/FakeHarnessSupport.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarProjects/ProjectStore.h"

namespace {

namespace fs = std::filesystem;
using VelmarCore::JSON;
using VelmarCore::UUID;
using VelmarProjects::ProjectFailure;
using VelmarProjects::ProjectStore;

// Launcher and store share f.preparation, which gives a test a handle to hold a start halfway
// through. Unlike the fixture for the harness kinds, it passes no launch support. The destructor
// ends the tmux servers of the ids in projects, which createProject() fills.
struct StoreOnLauncher {
    StoreOnLauncher() {
        sessions = std::make_shared<VelmarRuntime::TmuxProjectSessions>(f.socketRoot, f.controlRoot, f.adapterRoot,
                                                                         std::nullopt, f.preparation);
        store = std::make_unique<ProjectStore>(std::nullopt, sessions, nullptr, f.preparation);
    }
    ~StoreOnLauncher() {
        for (const auto& id : projects) (void)VelmarRuntimeTesting::endTmuxServer(f.socketRoot / id.lowercaseString());
    }

    VelmarCore::VelmarProject createProject() {
        // EXPECT is used here because the ASSERT macros return without a value, which a function
        // with a result does not allow. The same holds for the other helpers of this struct.
        EXPECT_TRUE(store->create("Web", "WEB", "3366FF", f.projectRoot.string(), "claude"));
        auto list = store->load();
        EXPECT_TRUE(list && list->size() == 1);
        projects.push_back(list->front().id());
        return list->front();
    }
    VelmarProjects::ProjectResult<VelmarCore::AgentSession> startClaude(const UUID& project) {
        return store->start({.projectID = project, .runtime = f.runtimePath, .shell = f.shellPath,
                             .harness = (f.home.root() / "claude").string()});
    }
    // The sessions of the one project, as another reader of the file sees them.
    std::vector<VelmarCore::AgentSession> sessionsOnDisk() {
        // Decodes the store's file directly instead of asking the store, so a change that the
        // store holds in memory but has not written shows up as a difference.
        auto list = VelmarCore::decodeText<std::vector<VelmarCore::VelmarProject>>(
            VelmarRuntimeTesting::readText(store->file()));
        EXPECT_TRUE(list && list->size() == 1);
        return list && !list->empty() ? list->front().sessions : std::vector<VelmarCore::AgentSession>{};
    }
    // The live tmux sessions of the project as the store now has it.
    std::set<std::string> live(const UUID& id) {
        // Loads the project again before asking for its sessions, because a copy taken before a
        // start does not list the new one. An unknown id gives an empty set.
        auto list = store->load();
        EXPECT_TRUE(list);
        for (const auto& p : list ? *list : std::vector<VelmarCore::VelmarProject>{})
            if (p.id() == id) {
                auto names = store->active(p);
                EXPECT_TRUE(names) << VelmarProjects::describe(names.error());
                return names ? *names : std::set<std::string>{};
            }
        return {};
    }
    std::vector<std::string> argv(const JSON& record) { return record.at("argv").get<std::vector<std::string>>(); }

    VelmarRuntimeTesting::LauncherFixture f;
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> sessions;
    std::unique_ptr<ProjectStore> store;
    std::vector<UUID> projects;
};

bool contains(const std::vector<std::string>& list, const std::vector<std::string>& run) {
    return std::search(list.begin(), list.end(), run.begin(), run.end()) != list.end();
}

TEST(VelmarProjectsEndToEnd, AnAgentStartsRestartsOnItsConversationEndsAndCloses) {
    StoreOnLauncher t;
    const auto project = t.createProject();

    auto started = t.startClaude(project.id());
    ASSERT_TRUE(started) << VelmarProjects::describe(started.error());
    const auto session = *started;
    EXPECT_TRUE(t.live(project.id()).contains(session.tmuxName()));
    ASSERT_EQ(t.sessionsOnDisk().size(), 1u);
    EXPECT_EQ(t.sessionsOnDisk().front(), session);
    const JSON first = t.f.waitForRecord(session);
    ASSERT_FALSE(first.is_null()) << "the fake harness never started";
    EXPECT_EQ(first.at("cwd"), t.f.projectRoot.string());
    // A first launch hands claude the session's own id as the conversation's name; the relaunch
    // below has to switch to --resume with the recorded one.
    EXPECT_TRUE(contains(t.argv(first), {"--session-id", session.id().lowercaseString()}));

    // What the harness's capture leaves behind once its conversation exists.
    const std::string conversation = UUID::random().lowercaseString();
    fs::create_directories(VelmarCore::PersonaConversation::directory(session.id()));
    // The test writes this record itself, with an id that differs from the session's, so the
    // restart can have it from nowhere but this file. The stream is a temporary that closes at the
    // end of the statement, so the text is on disk before restart() reads it.
    std::ofstream(VelmarCore::PersonaConversation::directory(session.id()) / "conversation.json")
        << JSON({{"sessionID", conversation}}).dump();

    auto restarted = t.store->restart(project.id(), session.id());
    ASSERT_TRUE(restarted) << VelmarProjects::describe(restarted.error());
    EXPECT_EQ(restarted->resumeConversationID(), conversation);
    EXPECT_EQ(t.sessionsOnDisk().front().resumeConversationID(), conversation);
    const JSON second = t.f.waitForRecord(session, first);
    ASSERT_FALSE(second.is_null()) << "the harness was not relaunched";
    EXPECT_TRUE(contains(t.argv(second), {"--resume", conversation}));
    EXPECT_TRUE(t.live(project.id()).contains(session.tmuxName()));

    // Two separate steps: terminate() ends the tmux session but keeps the record, and
    // closeAgentSession() then removes the record together with the conversation folder.
    ASSERT_TRUE(t.store->terminate(project.id(), session.id()));
    EXPECT_FALSE(t.live(project.id()).contains(session.tmuxName()));
    EXPECT_EQ(t.sessionsOnDisk().size(), 1u) << "ending keeps the record";

    ASSERT_TRUE(t.store->closeAgentSession(project.id(), session.id()));
    EXPECT_TRUE(t.sessionsOnDisk().empty());
    EXPECT_FALSE(fs::exists(VelmarCore::PersonaConversation::directory(session.id())));
}

TEST(VelmarProjectsEndToEnd, AProjectCannotBeDeletedWhileOneOfItsAgentsStarts) {
    StoreOnLauncher t;
    const auto project = t.createProject();

    // Set before the thread begins, since otherwise the start could pass the blocking point before
    // it is closed.
    t.f.preparation->blockStatus = true;
    // The async policy is needed: a deferred task would not run until get(), so entered would stay
    // false through the wait of up to 10 s.
    auto starting = std::async(std::launch::async, [&] { return t.startClaude(project.id()); });
    for (int i = 0; i < 2000 && !t.f.preparation->entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool held = t.f.preparation->entered;
    auto refused = t.store->deleteProject(project.id());
    // Released before the first ASSERT. A failing ASSERT leaves the test, and the destructor of a
    // future from std::async waits for its thread, which would hang if the start were still held.
    t.f.preparation->blockStatus = false;
    ASSERT_TRUE(held) << "the start never reached the launcher";
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<ProjectFailure>(refused.error()), ProjectFailure::unavailable);

    // The refused deletion must leave the held start unharmed: it now runs to its end and its
    // session is stored.
    auto started = starting.get();
    ASSERT_TRUE(started) << VelmarProjects::describe(started.error());
    EXPECT_TRUE(t.live(project.id()).contains(started->tmuxName()));
    EXPECT_EQ(t.sessionsOnDisk().size(), 1u);

    // Once the start is over, deleting ends the agent and removes the project.
    const auto withAgent = t.store->load()->front();
    auto deleted = t.store->deleteProject(project.id());
    ASSERT_TRUE(deleted) << VelmarProjects::describe(deleted.error());
    auto after = t.store->active(withAgent);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
    EXPECT_TRUE(t.store->load()->empty());
}

}  // namespace

TEST(VelmarProjectsEndToEnd, AStartWhoseLoginShellExitsAtOnceLeavesNoTokenOnDisk) {
    StoreOnLauncher t;
    const auto project = t.createProject();
    // With control enabled a start has a token to hand over, which gives the checks at the end
    // something to look for.
    t.f.enableControl();
    // The shell never runs the launch script, which would remove itself.
    VelmarRuntimeTesting::writeExecutable(t.f.shellPath, "#!/bin/sh\nexit 0\n");
    const std::string instructions(3000, 'i');  // long enough for its own file
    auto started = t.store->start({.projectID = project.id(), .runtime = t.f.runtimePath, .shell = t.f.shellPath,
                                   .harness = (t.f.home.root() / "claude").string(),
                                   .initialTaskInstructions = instructions});
    ASSERT_FALSE(started);
    const auto* failure = std::get_if<VelmarRuntime::SessionLaunchFailure>(&started.error());
    ASSERT_TRUE(failure) << VelmarProjects::describe(started.error());
    EXPECT_EQ(*failure, VelmarRuntime::SessionLaunchFailure::endedImmediately());
    const auto stored = t.sessionsOnDisk();
    // The failed start still leaves its session in the project. Its id is needed here, since
    // start() returned an error and no session, to find the adapter folder and the credential
    // file.
    ASSERT_EQ(stored.size(), 1u);
    const fs::path adapter = t.f.adapterRoot / stored.front().id().lowercaseString();
    for (auto name : {"control-launch.sh", "initial-argument"})
        EXPECT_FALSE(fs::exists(adapter / name)) << name;
    EXPECT_FALSE(fs::exists(t.f.controlRoot / ("credential-" + stored.front().id().lowercaseString() + ".json")));
}

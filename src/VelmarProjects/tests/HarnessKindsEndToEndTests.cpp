// Every harness kind through the store and the real launcher on real tmux:
// fake harnesses at the harnesses' own interface, the real helper programs
// (velmar-mcp answers the harness's MCP handshake, velmar-question-bridge
// records its conversation from the hooks), OpenCode through its launch
// policy and version-2 plug-in package.
#include <gtest/gtest.h>

#include "../../VelmarRuntime/tests/FakeHarnessSupport.h"
#include "VelmarCore/PersonaConversation.h"
#include "../../VelmarRuntime/localengines/tests/StandInEngines.h"
#include "VelmarProjects/ProjectStore.h"
#include "VelmarRuntime/localengines/LocalModelHarnessPreparation.h"

namespace {

namespace fs = std::filesystem;
using VelmarCore::AgentStatus;
using VelmarCore::JSON;
using VelmarCore::UUID;
using VelmarProjects::ProjectStore;

// The local-model check of local AI, answered by the test.
class AvailableLocalModel final : public VelmarProjects::OpenCodeLocalModel {
public:
    // Accepts whatever binding it is given, so the store's model check passes without an engine
    // running.
    std::expected<void, VelmarProjects::OpenCodeLocalModelFailure> validate(const VelmarCore::LocalModelBinding&) override {
        return {};
    }
};

// Joins a ProjectStore to the tmux launcher over the folders of f. A project's tmux server listens
// on a socket named by the project's lowercase id under f.socketRoot. A test has to add the id to
// projects itself, because the destructor ends just the servers listed there.
struct Harnesses {
    explicit Harnesses(std::shared_ptr<VelmarRuntime::HarnessPreparation> preparation = nullptr,
                       std::shared_ptr<VelmarProjects::OpenCodeLocalModel> localModel = std::make_shared<AvailableLocalModel>()) {
        const fs::path bin = f.home.root() / "Runtime/bin";
        for (auto [name, program] : {std::pair{"velmar-mcp", VELMAR_MCP_PROGRAM},
                                     {"velmar-question-bridge", VELMAR_QUESTION_BRIDGE_PROGRAM}}) {
            // create_symlink fails on a name that exists, while remove accepts a missing one, so
            // this order works whether or not something is already at that place.
            fs::remove(bin / name);
            fs::create_symlink(program, bin / name);
        }
        const fs::path agent = fs::path(VELMAR_TEST_SOURCE_DIR) / "fixtures/fake-agent.mjs";
        // Each wrapper sets its two variables and then loads the shared script through a call of
        // import(). A static import would run the script before the assignments, too early for it
        // to see which harness it plays and where its records go.
        for (auto harness : {"claude", "codex", "gemini", "opencode"})
            VelmarRuntimeTesting::writeExecutable(
                f.home.root() / harness, std::string("#!/usr/bin/node\nprocess.env.FAKE_HARNESS = '") + harness +
                                             "';\nprocess.env.FAKE_RECORDS = '" + f.records.string() + "';\nimport('" +
                                             agent.string() + "');\n");
        f.enableControl("notifyOnly");
        sessions = std::make_shared<VelmarRuntime::TmuxProjectSessions>(f.socketRoot, f.controlRoot, f.adapterRoot, std::nullopt,
                                                                       preparation);
        auto support = std::make_shared<VelmarProjects::RuntimeHarnessLaunchSupport>(std::move(localModel));
        store = std::make_unique<ProjectStore>(std::nullopt, sessions, support, preparation);
    }
    ~Harnesses() {
        for (const auto& id : projects) (void)VelmarRuntimeTesting::endTmuxServer(f.socketRoot / id.lowercaseString());
    }

    // Reads the project afresh at each call, so its sessions are those the store has now, not
    // those from before a start or restart. A failed load and an unknown id both record a test
    // failure and return a filler project, since ADD_FAILURE does not stop the test.
    VelmarCore::VelmarProject project(const UUID& id) {
        const auto list = store->load();
        if (list)
            for (const auto& p : *list)
                if (p.id() == id) return p;
        ADD_FAILURE() << "no project";
        return VelmarCore::VelmarProject("Gone", "GO", "336699", "/", "claude");
    }
    // Runs one command against the project's own server. -S picks the socket and -N keeps tmux
    // from starting a server when none is there, so a query cannot bring one up. A failed command
    // comes back as text beginning with "tmux failed: ".
    std::string tmux(const UUID& project, const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"-u", "-N", "-S", (f.socketRoot / project.lowercaseString()).string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto output = VelmarRuntime::CommandRunner().run("/usr/bin/tmux", all, {{"PATH", "/usr/bin:/bin"}},
                                                         std::chrono::seconds(5), 65536);
        return output ? *output : "tmux failed: " + output.error().message;
    }
    // Types a line into the agent's terminal, as the user would.
    void type(const UUID& project, const VelmarCore::AgentSession& session, const std::string& line) {
        // The leading = asks for that exact session name instead of a prefix match. With -l the
        // text is sent literally, so a word that is also a key name is typed out; Enter goes in a
        // second call without -l because there it has to be the key.
        tmux(project, {"send-keys", "-t", "=" + session.tmuxName() + ":", "-l", line});
        tmux(project, {"send-keys", "-t", "=" + session.tmuxName() + ":", "Enter"});
    }
    // Polls up to 400 times, 25 ms apart, so for about 10 s plus the time of the queries. It
    // returns the last status seen, so a failed comparison prints what the agent was doing
    // instead. A round with no answer for this session keeps the earlier value.
    AgentStatus waitForStatus(const UUID& id, const VelmarCore::AgentSession& session, AgentStatus wanted) {
        AgentStatus last = AgentStatus::unknown;
        for (int i = 0; i < 400 && last != wanted; ++i) {
            auto statuses = store->statuses(project(id));
            if (statuses && statuses->contains(session.tmuxName())) last = statuses->at(session.tmuxName());
            if (last != wanted) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return last;
    }
    // Waits about 5 s (200 rounds of 25 ms) for a record that is not pending. A record without the
    // pending field counts as settled; nullopt means that time ran out.
    std::optional<std::string> recordedConversation(const VelmarCore::AgentSession& session) {
        for (int i = 0; i < 200; ++i) {
            auto record = VelmarCore::PersonaConversation::read(f.adapterRoot / session.id().lowercaseString());
            if (record && !record->pending.value_or(false)) return record->sessionID;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return std::nullopt;
    }
    // Attaches a client on a real pseudo-terminal until it shows `text`.
    bool attachShows(const UUID& id, const VelmarCore::AgentSession& session, const std::string& text) {
        auto attachment = sessions->attachment(project(id), session);
        if (!attachment) return false;
        VelmarRuntimeTesting::AttachedClient client(*attachment);
        bool attached = false, shown = false;
        // Both flags are taken anew in each round, so success means that the client was listed and
        // the text was on screen in the same round, not at two different times.
        for (int i = 0; i < 200 && !(attached && shown); ++i) {
            attached = tmux(id, {"list-clients", "-F", "#{client_session}"}).find(session.tmuxName()) != std::string::npos;
            shown = tmux(id, {"capture-pane", "-p", "-t", "=" + session.tmuxName() + ":"}).find(text) != std::string::npos;
            if (!(attached && shown)) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return attached && shown;
    }

    // What the fake harnesses reported as going wrong.
    std::string harnessErrors() const {
        std::string text;
        for (const auto& entry : fs::directory_iterator(f.records))
            if (entry.path().extension() == ".error") text += VelmarRuntimeTesting::readText(entry.path());
        return text;
    }

    // Declared first so that it is destroyed last: the store and the launcher go before the
    // fixture whose folders they were given.
    VelmarRuntimeTesting::LauncherFixture f;
    std::shared_ptr<VelmarRuntime::TmuxProjectSessions> sessions;
    std::unique_ptr<ProjectStore> store;
    std::vector<UUID> projects;
};

std::vector<std::string> argv(const JSON& record) { return record.at("argv").get<std::vector<std::string>>(); }
// True when run appears in list as an unbroken sequence: {"--resume", id} matches when the id
// comes directly after the flag, not when the two stand apart.
bool contains(const std::vector<std::string>& list, const std::vector<std::string>& run) {
    return std::search(list.begin(), list.end(), run.begin(), run.end()) != list.end();
}

struct Kind {
    const char* harness;
    const char* idle;     // the line that leaves the agent idle and records its conversation
    const char* working;  // the line that sets it to work
    std::vector<std::string> resume;  // before the conversation identifier
};

}  // namespace

TEST(VelmarProjectsEndToEnd, EveryHarnessKindStartsRunsRestartsAndEnds) {
    // The harness name is also the kind given to create() and the name of the executable in the
    // fixture's home. The two lines to type differ because each fake harness has its own event
    // names.
    const Kind kinds[] = {{"claude", "SessionStart", "UserPromptSubmit", {"--resume"}},
                          {"codex", "SessionStart", "UserPromptSubmit", {"resume"}},
                          {"gemini", "SessionStart", "BeforeAgent", {"--resume"}},
                          {"opencode", "done", "busy", {"--standalone", "--session"}}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.harness);
        // A new fixture for each kind, destroyed at the end of the round, so the kinds share no
        // store, records or tmux server.
        Harnesses t;
        ASSERT_TRUE(t.store->create("Web", "WEB", "3366FF", t.f.projectRoot.string(), kind.harness));
        const UUID id = t.store->load()->front().id();
        // Listed before the start, so that the server is still ended when an ASSERT below leaves
        // the test early.
        t.projects.push_back(id);

        auto started = t.store->start({.projectID = id, .runtime = t.f.runtimePath, .shell = t.f.shellPath,
                                       .harness = (t.f.home.root() / kind.harness).string(),
                                       .localModel = VelmarCore::LocalModelBinding("ollama", "qwen3")});
        ASSERT_TRUE(started) << VelmarProjects::describe(started.error()) << t.harnessErrors();
        const auto session = *started;
        const JSON first = t.f.waitForRecord(session);
        ASSERT_FALSE(first.is_null()) << "the harness never started";
        EXPECT_EQ(first.at("cwd"), t.f.projectRoot.string());
        // The real helper answered the harness's MCP handshake with the launch credential.
        EXPECT_EQ(first.at("mcp").at("result").at("serverInfo").at("name"), "velmarix") << first.at("mcp").dump();
        EXPECT_TRUE(first.at("env").contains("VELMARIX_CONTROL_TOKEN"));
        if (std::string(kind.harness) == "opencode") {
            EXPECT_EQ(session.openCodeMajorVersion(), 2);
            EXPECT_TRUE(first.at("env").contains("OPENCODE_DB"));
        }
        EXPECT_TRUE(t.attachShows(id, session, "ready"));

        // The order matters: the idle line produces the conversation record that the restart
        // further down resumes, and the working line follows it, so the restart meets an agent
        // that is at work.
        t.type(id, session, kind.idle);
        const auto conversation = t.recordedConversation(session);
        ASSERT_TRUE(conversation) << "the question bridge recorded no conversation: "
                                  << t.tmux(id, {"capture-pane", "-p", "-t", "=" + session.tmuxName() + ":"})
                                  << t.harnessErrors();
        EXPECT_EQ(*conversation, first.at("conversation").get<std::string>());
        t.type(id, session, kind.working);
        EXPECT_EQ(t.waitForStatus(id, session, AgentStatus::working), AgentStatus::working);
        // "notifyOnly": nothing is wired for background delivery, and nothing registered.
        EXPECT_FALSE(first.at("env").contains("VELMARIX_BACKGROUND_HELPER"));
        for (const auto& entry : fs::directory_iterator(t.f.controlRoot))
            EXPECT_FALSE(entry.path().filename().string().starts_with("background-registration-")) << entry.path();

        // A plain terminal of the same project never sees the agent's token.
        auto terminal = t.store->startTerminal(id, t.f.runtimePath, t.f.shellPath);
        ASSERT_TRUE(terminal) << VelmarProjects::describe(terminal.error());
        // The login shell writes this file some time after startTerminal returns, hence the wait
        // of up to 5 s. Its name uses uuidString(), unlike the lowercase ids in the other paths
        // here.
        const fs::path terminalEnv = t.f.records / ("login-" + terminal->id().uuidString() + ".env");
        for (int i = 0; i < 200 && !fs::exists(terminalEnv); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const std::string token = first.at("env").at("VELMARIX_CONTROL_TOKEN");
        EXPECT_TRUE(fs::exists(terminalEnv));
        EXPECT_EQ(VelmarRuntimeTesting::readText(terminalEnv).find(token), std::string::npos);
        // Sessions created later on this server inherit its global environment, so a token found
        // there would reach the project's other terminals.
        EXPECT_EQ(t.tmux(id, {"show-environment", "-g"}).find(token), std::string::npos);

        auto restarted = t.store->restart(id, session.id());
        ASSERT_TRUE(restarted) << VelmarProjects::describe(restarted.error());
        EXPECT_EQ(restarted->resumeConversationID(), *conversation);
        // The session keeps its identity across a restart, so the first record is passed along to
        // tell the relaunch's record from the one already there.
        const JSON second = t.f.waitForRecord(session, first);
        ASSERT_FALSE(second.is_null()) << "the harness was not relaunched";
        // Copied because the table row is const. For opencode the run becomes {"--standalone",
        // "--session", id}, and contains() wants the three side by side.
        auto resume = kind.resume;
        resume.push_back(*conversation);
        EXPECT_TRUE(contains(argv(second), resume)) << second.at("argv").dump();
        EXPECT_EQ(second.at("conversation"), *conversation);
        EXPECT_NE(second.at("env").at("VELMARIX_CONTROL_TOKEN"), token) << "a relaunch gets a credential of its own";

        if (std::string(kind.harness) == "opencode") {
            // The store and the launcher ask for its version before each start; the program is asked once.
            const std::string asked = VelmarRuntimeTesting::readText(t.f.records / "opencode.versions");
            // The file gains a line per version query. There have been two launches by now, the
            // start and the restart, and the count must still be 1.
            EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 1);
        }

        // Ending the agent must not touch its neighbour: the terminal opened above has to stay
        // alive on the same server.
        ASSERT_TRUE(t.store->terminate(id, session.id()));
        auto live = t.store->active(t.project(id));
        ASSERT_TRUE(live);
        EXPECT_FALSE(live->contains(session.tmuxName()));
        EXPECT_TRUE(live->contains(terminal->tmuxName()));
        EXPECT_FALSE(fs::exists(t.f.controlRoot / ("credential-" + session.id().lowercaseString() + ".json")));
        // The iterator throws when its folder is missing, so the loop also relies on the session's
        // adapter folder outliving the agent.
        for (const auto& entry : fs::recursive_directory_iterator(t.f.adapterRoot / session.id().lowercaseString()))
            EXPECT_FALSE(entry.path().filename().string().ends_with("-launch.sh")) << entry.path();
    }
}

namespace {

// The store's check of a local model, answered by the engine itself.
class EngineLocalModel final : public VelmarProjects::OpenCodeLocalModel {
public:
    // Passes the runtime's verdict on through the store's interface. The runtime's error can hold
    // other kinds of failure too; those have no counterpart in this return type and are reported
    // as unavailable.
    std::expected<void, VelmarProjects::OpenCodeLocalModelFailure> validate(const VelmarCore::LocalModelBinding& binding) override {
        auto checked = VelmarRuntime::OpenCodeLocalModel::validate(binding);
        if (checked) return {};
        if (const auto* failure = std::get_if<VelmarRuntime::OpenCodeLocalModelFailure>(&checked.error()))
            return std::unexpected(*failure);
        return std::unexpected(VelmarRuntime::OpenCodeLocalModelFailure::unavailable);
    }
};

// Gives nullopt for an error of another kind, so a comparison fails with a message where std::get
// would throw.
std::optional<VelmarRuntime::OpenCodeLocalModelFailure> localFailure(const VelmarProjects::ProjectError& error) {
    if (const auto* f = std::get_if<VelmarRuntime::OpenCodeLocalModelFailure>(&error)) return *f;
    return std::nullopt;
}

// Points the whole process at an engine address while it lives. setenv overwrites, so an object
// made later in a test takes over from an earlier one. The destructor removes the variable.
struct ScopedOllamaHost {
    explicit ScopedOllamaHost(const std::string& host) { ::setenv("OLLAMA_HOST", host.c_str(), 1); }
    ~ScopedOllamaHost() { ::unsetenv("OLLAMA_HOST"); }
};

}  // namespace

TEST(VelmarProjectsEndToEnd, OpenCodeRunsOnAModelOfTheLocalEngine) {
    // The engine comes first because its address is needed for OLLAMA_HOST, and the harnesses come
    // last so that they are torn down while the engine still answers.
    LocalEnginesTesting::StandInOllama ollama;
    ollama.show.erase("capabilities");  // tools not reported: usable
    ScopedOllamaHost host(ollama.host());
    Harnesses t(std::make_shared<VelmarRuntime::LocalModelHarnessPreparation>(), std::make_shared<EngineLocalModel>());
    ASSERT_TRUE(t.store->create("Web", "WEB", "3366FF", t.f.projectRoot.string(), "opencode"));
    const UUID id = t.store->load()->front().id();
    t.projects.push_back(id);
    auto start = [&](std::string model) {
        return t.store->start({.projectID = id, .runtime = t.f.runtimePath, .shell = t.f.shellPath,
                               .harness = (t.f.home.root() / "opencode").string(),
                               .localModel = VelmarCore::LocalModelBinding("ollama", model)});
    };

    auto started = start("qwen3:8b");
    ASSERT_TRUE(started) << VelmarProjects::describe(started.error()) << t.harnessErrors();
    const JSON first = t.f.waitForRecord(*started);
    ASSERT_FALSE(first.is_null()) << "the harness never started";
    const JSON configuration = JSON::parse(first.at("env").at("OPENCODE_CONFIG_CONTENT").get<std::string>());
    EXPECT_EQ(configuration.at("model"), "ollama/qwen3:8b");
    // Compares the entire provider entry, so an additional key fails as well as a missing one. The
    // tools capability is expected to be true although the engine's answer had its capabilities
    // erased: silence counts as support.
    EXPECT_EQ(configuration.at("providers").at("ollama"),
              (JSON{{"name", "ollama (Velmarix)"},
                    {"package", "@opencode/ai/providers/openai-compatible"},
                    {"env", {"VELMARIX_LOCAL_API_KEY"}},
                    {"settings", {{"baseURL", ollama.host() + "/v1"}}},
                    {"models",
                     {{"qwen3:8b",
                       {{"name", "qwen3:8b"},
                        {"capabilities", {{"tools", true}, {"input", {"text"}}, {"output", {"text"}}}},
                        {"limit", {{"context", 32768}}}}}}}}));
    EXPECT_EQ(first.at("env").at("VELMARIX_LOCAL_API_KEY"), "nokeyvalue-blank");
    // The model reaches the harness through the configuration checked above, not through its
    // arguments.
    EXPECT_FALSE(contains(argv(first), {"--model"}));
    // Both variables stay private to the launch script: tmux's command line only unsets them.
    const std::string sessionEnvironment = t.tmux(id, {"show-environment", "-t", "=" + started->tmuxName()});
    const std::string commands = t.tmux(id, {"list-panes", "-a", "-F", "#{pane_start_command}"});
    for (const char* text : {"OPENCODE_CONFIG_CONTENT=", "VELMARIX_LOCAL_API_KEY=", "nokeyvalue-blank", "openai-compatible"}) {
        EXPECT_EQ(sessionEnvironment.find(text), std::string::npos) << text;
        EXPECT_EQ(commands.find(text), std::string::npos) << text;
    }

    // Refused before anything starts: a model the engine does not list, a model without tools, a stopped engine.
    using VelmarRuntime::OpenCodeLocalModelFailure;
    // The name has to match with its tag: the engine serves "qwen3:8b", and plain "qwen3" is not
    // taken to mean it.
    auto missing = start("qwen3");
    ASSERT_FALSE(missing);
    EXPECT_EQ(localFailure(missing.error()), OpenCodeLocalModelFailure::modelMissing) << VelmarProjects::describe(missing.error());
    // The same model started a moment ago. What changed is that the engine now reports
    // capabilities and tools is not among them, which is refused, whereas reporting none was
    // accepted.
    ollama.show["capabilities"] = {"completion"};
    auto noTools = start("qwen3:8b");
    ASSERT_FALSE(noTools);
    EXPECT_EQ(localFailure(noTools.error()), OpenCodeLocalModelFailure::toolsUnsupported) << VelmarProjects::describe(noTools.error());
    ScopedOllamaHost stopped("127.0.0.1:9");
    auto offline = start("qwen3:8b");
    ASSERT_FALSE(offline);
    EXPECT_EQ(localFailure(offline.error()), OpenCodeLocalModelFailure::unavailable) << VelmarProjects::describe(offline.error());
}

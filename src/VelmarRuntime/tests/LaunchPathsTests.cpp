// The launch's harness-specific roads: Codex behind its own app-server,
// persona assistants, status refinements and the restart identity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "FakeHarnessSupport.h"
#include "VelmarCore/AssistantFiles.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarRuntime/SessionRestartIdentity.h"

using namespace VelmarRuntimeTesting;
using VelmarCore::JSON;

namespace {

// Success gives an empty string, so comparing with an expected message also fails when the call
// unexpectedly succeeds.
template <typename T>
std::string failureText(const std::expected<T, SessionError>& result) {
    return result ? "" : describe(result.error());
}

// Replaces the harness-specific preparation steps with ones that keep their arguments and return a
// simple command. Tests set the endpoint and the two answers beforehand, then read the recorded
// arguments after the call on sessions.
class RecordingPreparation : public FakeHarnessPreparation {
public:
    std::expected<PreparedCommand, SessionError> codexAppServerLaunch(const HarnessStatusContext& context,
                                                                      const fs::path& executable,
                                                                      const std::vector<std::string>& server,
                                                                      const std::vector<std::string>& client) override {
        serverArguments = server;
        clientArguments = client;
        // The client arguments follow the endpoint unchanged, so the command line seen by the fake
        // harness can be checked against clientArguments.
        std::vector<std::string> command = {executable.string(), "--remote", endpoint};
        command.insert(command.end(), client.begin(), client.end());
        (void)context;
        return PreparedCommand{command, endpoint};
    }
    std::expected<PreparedCommand, SessionError> assistantBridge(const HarnessStatusContext&, const VelmarProject&,
                                                                 const AgentSession& session, const fs::path& identity,
                                                                 const std::string& bridge,
                                                                 const std::vector<std::string>& arguments) override {
        bridgeArguments = arguments;
        identityFolder = identity;
        // The sleep keeps the pane alive while the test looks at it. Only codex gets an endpoint,
        // so the claude run covers a bridge without one.
        return PreparedCommand{{"/bin/sleep", "30"}, session.harnessID() == "codex" ? std::optional(endpoint) : std::nullopt};
        (void)bridge;
    }
    bool hasAssistantBridge(HarnessKind) override { return true; }
    // An empty process ID gets no answer, so a refined codex status also proves that the caller
    // passed an ID on.
    std::optional<AgentStatus> codexQuestion(const std::string& pid) override {
        return pid.empty() ? std::nullopt : codexAnswer;
    }
    std::optional<AgentStatus> claudeInterruption(const std::string&, const std::string&) override { return claudeAnswer; }
    // Each call leaves the harness name in screens, which lets a test tell whose pane text was
    // looked at and how often.
    std::optional<AgentStatus> startupPromptStatus(HarnessKind harness, const std::string& screen) override {
        screens.emplace_back(identifier(harness));
        return screen.find("Do you trust") != std::string::npos ? std::optional(AgentStatus::question) : std::nullopt;
    }

    std::string endpoint;
    std::vector<std::string> serverArguments, clientArguments, bridgeArguments, screens;
    fs::path identityFolder;
    std::optional<AgentStatus> codexAnswer, claudeAnswer;
};

// The fixture's sessions object is replaced because the preparation is handed over at
// construction. The same object is held as recording too, so changes a test makes to its answers
// later are seen by the running sessions.
struct Launcher : LauncherFixture {
    Launcher() {
        recording = std::make_shared<RecordingPreparation>();
        recording->endpoint = "unix://" + (home.root() / "codex-app-server.sock").string();
        preparation = recording;
        sessions = std::make_unique<TmuxProjectSessions>(socketRoot, controlRoot, adapterRoot, std::nullopt, recording);
    }
    std::shared_ptr<RecordingPreparation> recording;
};

}  // namespace

TEST(LaunchPaths, CodexWithBackgroundDeliveryRunsBehindItsAppServer) {
    Launcher f;
    // The app-server path needs three things together: this automatic mode, a client help text
    // with --remote, and a server help text with both proxy and --listen. The two help texts are
    // set through the environment and removed again before the first assertion, so a failed start
    // does not leave them behind for other tests.
    f.enableControl("automatic");
    ::setenv("FAKE_CODEX_HELP", "  --remote <URL>\n  --no-daemon", 1);
    ::setenv("FAKE_APP_SERVER_HELP", "  --listen <URL>  (proxy)", 1);
    const AgentSession session = f.addSession("codex", [](SessionFields& s) { s.initialTaskInstructions = "Write the tests"; });
    auto started = f.sessions->start(f.project, session);
    ::unsetenv("FAKE_CODEX_HELP");
    ::unsetenv("FAKE_APP_SERVER_HELP");
    ASSERT_TRUE(started) << failureText(started);

    const JSON record = f.waitForRecord(session);
    const auto argv = record.at("argv").get<std::vector<std::string>>();
    // The "--" ends the options, so a task that begins with a dash would still be taken as the
    // prompt. The executable itself is not part of the recorded argv.
    EXPECT_EQ(argv, (std::vector<std::string>{"--remote", f.recording->endpoint, "--", "Write the tests"}));
    EXPECT_EQ(f.recording->clientArguments, (std::vector<std::string>{"--", "Write the tests"}));
    EXPECT_EQ(f.recording->serverArguments.at(0), "-c");  // the status hooks go to the server
    // The agent's environment and the marker file in its adapter folder must carry the same launch
    // ID; that links the running process to the record on disk.
    const std::string launchID = record.at("env").at("VELMARIX_CODEX_APP_SERVER_LAUNCH_ID");
    const std::string marker = readText(f.adapterRoot / session.id().lowercaseString() / "codex-app-server-launch.json");
    EXPECT_NE(marker.find(launchID), std::string::npos);
    EXPECT_EQ(f.sessions->codexEndpoint(f.project, session), f.recording->endpoint);

    // A copied session record of another project finds no endpoint.
    const VelmarProject other = makeProject(f.project.rootPath(), f.project.harnessID(), f.project.sessions);
    EXPECT_EQ(f.sessions->codexEndpoint(other, session), std::nullopt);

    // Termination waits for the app-server; one that stays keeps the credential.
    const fs::path socketFile = f.recording->endpoint.substr(7);
    std::ofstream(socketFile.string() + ".active") << "";
    auto ended = f.sessions->terminate(f.project, session);
    EXPECT_EQ(failureText(ended), "Codex session server has not exited");
    // The failure is partial: the tmux session is already gone when terminate reports it, while
    // the credential stays on disk. A caller must not read the error as "nothing was ended".
    EXPECT_TRUE(f.sessions->active(f.project).value().empty());
    EXPECT_TRUE(fs::exists(f.controlRoot / ("credential-" + session.id().lowercaseString() + ".json")));
}

TEST(LaunchPaths, PersonaAssistantsRunTheBridgeWithTheirHarnessArguments) {
    for (const std::string harness : {"codex", "claude"}) {
        SCOPED_TRACE(harness);
        Launcher f;
        f.enableControl();
        // Persona and assistant flag are both set, which sends the start through assistantBridge
        // instead of the usual harness command.
        const AgentSession session = f.addSession(harness, [](SessionFields& s) {
            s.personaID = VelmarCore::UUID::random();
            s.assistant = true;
        });
        auto started = f.sessions->start(f.project, session);
        ASSERT_TRUE(started) << failureText(started);
        const auto& arguments = f.recording->bridgeArguments;
        EXPECT_EQ(f.recording->identityFolder, f.adapterRoot / session.id().lowercaseString());
        if (harness == "codex") {
            // only the "-c" hook options: no prompt or stream flags
            ASSERT_FALSE(arguments.empty());
            // Options come as pairs of flag and value, so the step of two visits the flags at 0,
            // 2, 4 and so on; a stray prompt or single flag would shift the pairs and fail here.
            for (std::size_t i = 0; i < arguments.size(); i += 2) EXPECT_EQ(arguments[i], "-c");
            EXPECT_EQ(f.sessions->codexEndpoint(f.project, session), std::nullopt);  // no assistant launch record
        } else {
            ASSERT_GE(arguments.size(), 2u);
            // The size check above has to abort the test first, since end() - 2 is undefined for a
            // shorter vector.
            EXPECT_EQ((std::vector<std::string>(arguments.end() - 2, arguments.end())),
                      (std::vector<std::string>{"--permission-prompt-tool", "stdio"}));
            EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--append-system-prompt"), arguments.end());
        }
        // Attaching is refused although the bridge's sleep has just been started: an assistant
        // session offers no terminal to join.
        EXPECT_EQ(failureText(f.sessions->attachment(f.project, session)), "Session is no longer available");
    }
}

TEST(LaunchPaths, AssistantWithoutItsBridgeStartsNothing) {
    for (const std::string harness : {"gemini", "opencode"}) {  // Claude Code and Codex have their bridge
        SCOPED_TRACE(harness);
        LauncherFixture f;
        // Built without a preparation argument, so the default one decides whether a bridge
        // exists, unlike the recording class that claims one for each kind.
        f.sessions = std::make_unique<TmuxProjectSessions>(f.socketRoot, f.controlRoot, f.adapterRoot);
        f.enableControl();
        const AgentSession session = f.addSession(harness, [](SessionFields& s) {
            s.personaID = VelmarCore::UUID::random();
            s.assistant = true;
        });
        auto started = f.sessions->start(f.project, session);
        ASSERT_FALSE(started);
        EXPECT_TRUE(std::holds_alternative<PersonaActivationFailure>(started.error()));
        // The refusal leaves nothing behind: no adapter folder, no credential and no tmux session
        // that would need clearing up afterwards.
        EXPECT_FALSE(fs::exists(f.adapterRoot / session.id().lowercaseString()));
        EXPECT_FALSE(fs::exists(f.controlRoot / ("credential-" + session.id().lowercaseString() + ".json")));
        EXPECT_TRUE(f.sessions->active(f.project).value().empty());
    }
}

TEST(LaunchPaths, CodexAssistantEndpointComesFromItsLaunchRecord) {
    Launcher f;
    const AgentSession session = f.addSession("codex", [](SessionFields& s) {
        s.personaID = VelmarCore::UUID::random();
        s.assistant = true;
    });
    // The session is not started in this test. The endpoint is found from the file current.json in
    // this folder alone, so writing that file is enough to make codexEndpoint answer.
    const fs::path folder = f.adapterRoot / session.id().lowercaseString() / "assistant";
    const fs::path record = folder / "current.json";
    const auto launchID = VelmarCore::UUID::random();
    VelmarCore::AssistantLaunchInfo launch{f.project.id(), session.id(), launchID, "codex",
                                           (folder / launchID.lowercaseString()).string(), "unix:///tmp/assistant.sock"};
    ASSERT_TRUE(VelmarCore::AssistantFiles::write(launch, record, true));
    EXPECT_EQ(f.sessions->codexEndpoint(f.project, session), "unix:///tmp/assistant.sock");

    // Only the bridge's own private record counts: not a loose, linked or shared one,
    // nor one naming no project or another.
    const fs::path elsewhere = f.home.root() / "elsewhere.json";
    // A full copy with valid content, so the two link cases are refused for being links and not
    // for what they contain.
    fs::copy_file(record, elsewhere);
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"0644", [&] { fs::permissions(record, fs::perms(0644)); }},
        {"symlink", [&] { fs::remove(record); fs::create_symlink(elsewhere, record); }},
        {"second link", [&] { fs::remove(record); fs::create_hard_link(elsewhere, record); }},
        {"no project", [&] {
             // The file is written with mode 0600 like a good record, which leaves the absent
             // projectID as the only reason to refuse it.
             JSON json = launch.toJSON();
             json.erase("projectID");
             ASSERT_TRUE(VelmarPlatform::writeFileAtomically(record, json.dump(), {.mode = 0600}));
         }},
    };
    for (const auto& [what, change] : refused) {
        SCOPED_TRACE(what);
        // Removing the record first undoes the previous case. Otherwise a leftover symlink or hard
        // link could still tie it to the elsewhere file, and the next case would not start from a
        // good record.
        fs::remove(record);
        ASSERT_TRUE(VelmarCore::AssistantFiles::write(launch, record, true));
        // The link cases reach this file's mode, so it is set to the private one; a loose mode
        // would hide whether the link itself is refused.
        fs::permissions(elsewhere, fs::perms(0600));
        change();
        EXPECT_EQ(f.sessions->codexEndpoint(f.project, session), std::nullopt);
    }

    fs::remove(record);
    // A well-formed record may carry no endpoint; that gives no value, the same answer as for a
    // refused record.
    launch.endpoint.reset();
    ASSERT_TRUE(VelmarCore::AssistantFiles::write(launch, record, true));
    EXPECT_EQ(f.sessions->codexEndpoint(f.project, session), std::nullopt);
}

TEST(LaunchPaths, StatusesAreRefinedFromTranscriptsAndPaneText) {
    Launcher f;
    const AgentSession codex = f.addSession("codex");
    const AgentSession claude = f.addSession("claude");
    const AgentSession gemini = f.addSession("gemini");
    for (const auto& s : {codex, claude, gemini}) ASSERT_TRUE(f.sessions->start(f.project, s));
    // Waiting for each fake harness to write its record makes sure it is running before the
    // options of its pane are changed.
    for (const auto& s : {codex, claude, gemini}) ASSERT_FALSE(f.waitForRecord(s).is_null());
    // Both answers differ from the status set on the pane below, so the result shows which source
    // wins: codex goes from idle to question, claude from working to idle.
    f.recording->codexAnswer = AgentStatus::question;
    f.recording->claudeAnswer = AgentStatus::idle;
    // In a tmux target the leading "=" asks for an exact session name instead of a prefix match,
    // and the closing ":" selects that session's current window and pane.
    f.tmux({"set-option", "-p", "-t", "=" + codex.tmuxName() + ":", "@velmarix_status", "idle"});
    f.tmux({"set-option", "-p", "-t", "=" + claude.tmuxName() + ":", "@velmarix_status", "working"});
    // a tab inside the value makes a line of four fields, which is ignored
    f.tmux({"set-option", "-p", "-t", "=" + gemini.tmuxName() + ":", "@velmarix_status", "idle\tx"});
    auto statuses = f.sessions->statuses(f.project);
    ASSERT_TRUE(statuses) << failureText(statuses);
    EXPECT_EQ(statuses->at(codex.tmuxName()), AgentStatus::question);
    EXPECT_EQ(statuses->at(claude.tmuxName()), AgentStatus::idle);
    // Being unknown, gemini is asked about its pane text, but the screen has no trust question
    // yet, so unknown remains.
    EXPECT_EQ(statuses->at(gemini.tmuxName()), AgentStatus::unknown);
    EXPECT_EQ(f.recording->screens, (std::vector<std::string>{"gemini"}));  // only the unknown one is captured

    f.tmux({"send-keys", "-t", "=" + gemini.tmuxName() + ":", "-l", "Do you trust this folder?"});
    // Here -u unsets the option, which brings the status back to unknown and lets the typed text
    // decide. The keys reach the screen with some delay, so the check below waits for the status
    // instead of reading it once.
    f.tmux({"set-option", "-p", "-t", "=" + gemini.tmuxName() + ":", "-u", "@velmarix_status"});
    EXPECT_EQ(f.waitForStatus(gemini, AgentStatus::question), AgentStatus::question);

    // A server that has ended leaves its socket file: no sessions, no error.
    ASSERT_TRUE(endTmuxServer(f.socketRoot / f.project.id().lowercaseString()));
    auto ended = f.sessions->statuses(f.project);
    ASSERT_TRUE(ended) << failureText(ended);
    EXPECT_TRUE(ended->empty());
    EXPECT_TRUE(f.sessions->active(f.project).value().empty());
}

TEST(SessionRestartIdentity, PrepareBindsTheHarnessAndTheRecordedConversation) {
    VelmarTesting::TemporaryHome home;
    HarnessPreparation preparation;
    const AgentSession session = SessionFields().build();
    const AgentSession terminal = changed(session, [](SessionFields& s) { s.kind = ProjectSessionKind::terminal; });
    EXPECT_EQ(failureText(SessionRestartIdentity::prepare(terminal, "claude", preparation)), "agent.restart.unsupported");
    // Harness IDs are matched with case: "Claude" is unsupported, while "claude" gets as far as
    // the check for a recorded conversation.
    EXPECT_EQ(failureText(SessionRestartIdentity::prepare(session, "Claude", preparation)), "agent.restart.unsupported");
    EXPECT_EQ(failureText(SessionRestartIdentity::prepare(session, "claude", preparation)),
              "agent.restart.missing_conversation");

    const fs::path folder = SessionRestartIdentity::defaultAdapterRoot() / session.id().lowercaseString();
    fs::create_directories(folder);
    std::ofstream(folder / "conversation.json") << R"({"sessionID":"abc-1"})";
    // The harness ID given here is bound into the returned session together with the ID read from
    // conversation.json.
    auto prepared = SessionRestartIdentity::prepare(session, "gemini", preparation);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->resumeConversationID(), "abc-1");
    EXPECT_EQ(prepared->harnessID(), "gemini");
    EXPECT_TRUE(SessionRestartIdentity::validateCurrent(*prepared));
    // validateCurrent reads the file again, so a conversation that moved from abc-1 to abc-2 after
    // prepare is noticed and the restart is refused.
    std::ofstream(folder / "conversation.json") << R"({"sessionID":"abc-2"})";
    EXPECT_EQ(failureText(SessionRestartIdentity::validateCurrent(*prepared)), "agent.restart.changed");
    // An ID with a space is not accepted as an ID, so this counts as no conversation rather than
    // as a changed one.
    std::ofstream(folder / "conversation.json") << R"({"sessionID":"bad id"})";
    EXPECT_EQ(failureText(SessionRestartIdentity::validateCurrent(*prepared)), "agent.restart.missing_conversation");
}

namespace {

// The file control plane, except that storing a credential fails.
class RefusingCredentials : public LaunchControlPlane {
public:
    explicit RefusingCredentials(fs::path root) : files_(makeFileControlPlane(std::move(root))) {}
    std::optional<bool> controlEnabled() override { return true; }
    std::expected<ControlCredential, SessionError> prepareCredential(const ControlCaller& c) override {
        // Preparing still works and is passed to the file control plane, so the start gets as far
        // as registration before it fails.
        return files_->prepareCredential(c);
    }
    ControlResult registerCredential(const ControlCredential&) override {
        // The code and the message are joined with a colon in the described error, giving
        // "capacity: Too many launch identities".
        return std::unexpected(LaunchControlError{"capacity", "Too many launch identities"});
    }
    ControlResult revokeCredential(const VelmarCore::UUID& id) override { return files_->revokeCredential(id); }
    std::expected<std::optional<ControlCaller>, SessionError> currentCaller(const VelmarCore::UUID& id) override {
        return files_->currentCaller(id);
    }
    std::optional<ControlBackgroundMode> backgroundMode() override { return std::nullopt; }
    ControlResult registerBackground(const ControlCaller& c, const std::string& t, const std::optional<std::string>& e) override {
        return files_->registerBackground(c, t, e);
    }
    std::expected<std::optional<ControlBackgroundRegistration>, SessionError> backgroundRegistration(
        const ControlCaller& c) override {
        return files_->backgroundRegistration(c);
    }

private:
    std::unique_ptr<LaunchControlPlane> files_;
};

}  // namespace

TEST(LaunchPaths, ACredentialThatCannotBeStoredFailsTheStartWhileTheAgentRuns) {
    LauncherFixture f;
    f.sessions = std::make_unique<TmuxProjectSessions>(f.socketRoot, f.controlRoot, f.adapterRoot, std::nullopt,
                                                       f.preparation,
                                                       std::make_shared<RefusingCredentials>(f.controlRoot));
    const AgentSession session = f.addSession("claude");
    // The credential is registered once the tmux session exists, so this error does not mean that
    // nothing runs: the session stays active and the agent goes on to write its record. Whoever
    // handles the failure still has a live session to deal with.
    EXPECT_EQ(failureText(f.sessions->start(f.project, session)), "capacity: Too many launch identities");
    EXPECT_EQ(f.sessions->active(f.project).value(), (std::set<std::string>{session.tmuxName()}));
    ASSERT_FALSE(f.waitForRecord(session).is_null());
}

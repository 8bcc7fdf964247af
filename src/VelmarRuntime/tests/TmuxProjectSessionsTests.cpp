/*
 * Exercises the tmux launcher from start through status, restart, attach, background delivery and
 * termination to clean-up. A typical test makes a LauncherFixture, adds sessions, starts one and
 * waits for the record the fake harness leaves; it then compares the argv and environment in that
 * record with the files under adapterRoot and controlRoot and with the logged tmux command lines.
 * Waiting for the record comes first, because the harness runs in a process of its own. Failures
 * are brought about by swapping the tmux executable for a script, by killing sessions behind the
 * launcher's back, or by a preparation object that refuses or blocks.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "FakeHarnessSupport.h"
#include "VelmarControl/ControlCredentials.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/SystemLog.h"
#include "VelmarPlatform/testing/FileHelpers.h"

using namespace VelmarRuntimeTesting;
using VelmarCore::JSON;

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::vector<std::string> argvOf(const JSON& record) { return record.at("argv").get<std::vector<std::string>>(); }

// Success gives the empty string, so comparing with an expected message also fails when the call
// unexpectedly succeeds.
template <typename T>
std::string failureText(const std::expected<T, SessionError>& result) {
    return result ? "" : describe(result.error());
}

// Text that does not parse gives a default JSON value, so the empty result is not dereferenced.
JSON readJSON(const fs::path& path) {
    auto json = VelmarCore::parseJSON(readText(path));
    return json ? *json : JSON();
}

// A restart compares this record with the session's resumeConversationID and is refused when they
// differ. The folder is made here because tests call this before the first start, and the
// temporary stream closes at the end of its statement, so the file is complete on return.
void writeConversation(const LauncherFixture& f, const AgentSession& s, const std::string& id) {
    fs::create_directories(f.adapterRoot / s.id().lowercaseString());
    std::ofstream(f.adapterRoot / s.id().lowercaseString() / "conversation.json") << JSON({{"sessionID", id}}).dump();
}

}  // namespace

TEST(TmuxProjectSessions, EveryHarnessStartsReportsItsHookStatusesAndKeepsTheTokenPrivate) {
    // A new fixture per harness keeps records, logs and credentials of one pass out of the next.
    for (const std::string harness : {"claude", "codex", "gemini", "opencode"}) {
        SCOPED_TRACE(harness);
        LauncherFixture f;
        f.enableControl();
        const AgentSession session = f.addSession(harness);
        // The start streamed into the message runs only if the assertion fails; on success the
        // session is started once.
        ASSERT_TRUE(f.sessions->start(f.project, session)) << failureText(f.sessions->start(f.project, session));

        const JSON record = f.waitForRecord(session);
        ASSERT_FALSE(record.is_null()) << "the fake harness never started";
        EXPECT_EQ(record.at("cwd"), f.projectRoot.string());
        // No hook has fired yet, so the status is still unknown; the event loop below relies on
        // that starting point.
        EXPECT_EQ(f.sessions->statuses(f.project).value().at(session.tmuxName()), AgentStatus::unknown);
        // each harness's own hook events
        const std::map<std::string, std::vector<std::pair<std::string, AgentStatus>>> events = {
            {"claude", {{"UserPromptSubmit", AgentStatus::working}, {"Notification", AgentStatus::question},
                        {"Stop", AgentStatus::completed}, {"SessionStart", AgentStatus::idle}}},
            {"codex", {{"UserPromptSubmit", AgentStatus::working}, {"PermissionRequest", AgentStatus::question},
                       {"Stop", AgentStatus::completed}, {"SessionStart", AgentStatus::idle}}},
            {"gemini", {{"BeforeAgent", AgentStatus::working}, {"Notification", AgentStatus::question},
                        {"SessionStart", AgentStatus::idle}}},
            {"opencode", {{"UserPromptSubmit", AgentStatus::working}, {"Notification", AgentStatus::question},
                          {"Stop", AgentStatus::idle}}}};
        // Neighbouring expectations differ for every harness, so a wait cannot be met by the
        // status the previous event left. Claude, for example, goes from unknown to working,
        // question, completed and idle.
        for (const auto& [event, status] : events.at(harness)) {
            f.trigger(session, event);
            EXPECT_EQ(f.waitForStatus(session, status), status) << event;
        }

        // Only the harness holds the token, and the credential file its digest.
        const JSON& env = record.at("env");
        // An absent token becomes the empty string and stops at the length check. Without that
        // stop the searches below would mislead, because an empty string is found at position 0 of
        // every text.
        const std::string token = env.value("VELMARIX_CONTROL_TOKEN", "");
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(env.at("VELMARIX_CONTROL_ROOT"), f.controlRoot.string());
        const std::string credential = readText(f.controlRoot / ("credential-" + session.id().lowercaseString() + ".json"));
        EXPECT_NE(credential.find(VelmarPlatform::sha256Hex(token)), std::string::npos) << credential;
        EXPECT_EQ(credential.find(token), std::string::npos);
        const std::string secrets[] = {token, "local-api-key-4242"};
        // The places a secret could leak to: the logged tmux command lines, the server's global
        // environment, the session's own environment, and what the login shell saw. The = before a
        // target makes tmux match the session name exactly and not as a prefix.
        const std::string places[] = {readText(f.tmuxLog), f.tmux({"show-environment", "-g"}),
                                      f.tmux({"show-environment", "-t", "=" + session.tmuxName()}),
                                      readText(f.records / ("login-" + session.id().uuidString() + ".env"))};
        // An empty text would pass the three searches below without proving anything.
        EXPECT_FALSE(places[3].empty()) << "the login shell left no record";
        for (const auto& place : places) {
            EXPECT_EQ(place.find(secrets[0]), std::string::npos) << place;
            EXPECT_EQ(place.find(secrets[1]), std::string::npos) << place;
            // The equals sign makes this look for an assignment; the bare variable name may
            // appear.
            EXPECT_EQ(place.find("VELMARIX_CONTROL_ROOT="), std::string::npos) << place;
        }

        const auto argv = argvOf(record);
        // The script removed itself before the harness started.
        EXPECT_FALSE(fs::exists(f.adapterRoot / session.id().lowercaseString() / "control-launch.sh"));
        // Compares two truth values, so it covers both directions: claude must have the option and
        // the other harnesses must not.
        EXPECT_EQ(contains(argv, "--append-system-prompt"), harness == "claude");
        if (harness == "claude") {
            // The option's value is the argument after it, hence the + 1. The rfind with position
            // 0 below is a starts-with test: the notes hint opens the prompt and the MCP hint
            // follows after a blank line.
            const auto prompt = std::find(argv.begin(), argv.end(), "--append-system-prompt") + 1;
            EXPECT_EQ(prompt->rfind("Velmarix project notes are shared Markdown files", 0), 0u);
            EXPECT_NE(prompt->find("\n\nVelmarix's optional velmarix MCP server"), std::string::npos);
        }
        if (harness == "codex") {
            EXPECT_EQ(argv.at(0), "--no-daemon");
        }
        if (harness == "opencode") {
            EXPECT_EQ(env.at("VELMARIX_LOCAL_API_KEY"), "local-api-key-4242");
            EXPECT_TRUE(env.contains("OPENCODE_DB"));
            EXPECT_EQ((std::vector<std::string>{argv.at(0), argv.at(1)}), (std::vector<std::string>{"--model", "ollama/qwen3"}));
            // The variable holds a whole JSON document as a string, so it is parsed once more. Its
            // instructions must name the notes file exactly once, neither left out nor doubled.
            auto instructions = VelmarCore::parseJSON(env.at("OPENCODE_CONFIG_CONTENT").get<std::string>())->at("instructions");
            const std::string notes = (f.adapterRoot / session.id().lowercaseString() / "project-notes.md").string();
            EXPECT_EQ(std::count(instructions.begin(), instructions.end(), JSON(notes)), 1) << instructions;
        }
    }
}

TEST(TmuxProjectSessions, WithoutControlThereIsNoTokenAndAStaleCredentialIsRevoked) {
    // enableControl is not called on this fixture, and that is what makes the starts below run
    // without a credential.
    LauncherFixture f;
    const AgentSession session = f.addSession("claude", [](SessionFields& s) { s.initialTaskInstructions = "Fix the build"; });
    const AgentSession opencode = f.addSession("opencode");
    fs::create_directories(f.controlRoot);
    fs::permissions(f.controlRoot, fs::perms::owner_all, fs::perm_options::replace);
    // Planted by hand under the name the session's credential would have. Nothing in this test
    // issues a new one, so the file has to be gone after the start.
    const fs::path stale = f.controlRoot / ("credential-" + session.id().lowercaseString() + ".json");
    VelmarPlatform::writeFileAtomically(stale, "{}", {.mode = 0600});

    ASSERT_TRUE(f.sessions->start(f.project, session));
    ASSERT_TRUE(f.sessions->start(f.project, opencode));
    const JSON record = f.waitForRecord(session);
    const auto argv = argvOf(record);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(record.at("env").contains("VELMARIX_CONTROL_TOKEN"));
    // The notes folder does not depend on control: the harness is told of it without a token too.
    EXPECT_EQ(record.at("env").at("VELMARIX_NOTES_DIR"), f.projectRoot.string() + "/.velmarix/notes");
    EXPECT_FALSE(fs::exists(f.adapterRoot / session.id().lowercaseString() / "control-launch.sh"));
    // Without a credential the prompt is the notes hint alone, and the task comes last.
    const auto prompt = std::find(argv.begin(), argv.end(), "--append-system-prompt") + 1;
    EXPECT_EQ(prompt->find("MCP"), std::string::npos);
    // The last two arguments are the separator and the task. By convention -- ends the options, so
    // a task that began with a dash would still be read as text.
    EXPECT_EQ((std::vector<std::string>(argv.end() - 2, argv.end())), (std::vector<std::string>{"--", "Fix the build"}));

    // OpenCode without a credential still gets its private values through a script,
    // which is gone once the harness runs.
    EXPECT_NE(readText(f.tmuxLog).find("-e OPENCODE_DB="), std::string::npos);
    // The database path may pass through tmux, as the -e option found above shows. The API key may
    // not: it has to reach the harness while staying out of tmux's global environment, which the
    // last check reads.
    const JSON openCodeRecord = f.waitForRecord(opencode);
    EXPECT_EQ(openCodeRecord.at("env").at("VELMARIX_LOCAL_API_KEY"), "local-api-key-4242");
    EXPECT_TRUE(openCodeRecord.at("env").contains("OPENCODE_DB"));
    EXPECT_FALSE(fs::exists(f.adapterRoot / opencode.id().lowercaseString() / "opencode-launch.sh"));
    EXPECT_EQ(f.tmux({"show-environment", "-g"}).find("local-api-key-4242"), std::string::npos);
}

TEST(TmuxProjectSessions, ClaudeBackgroundDeliveryFollowsItsVersion) {
    // The two versions differ by one in their last part and lie on either side of the limit:
    // 2.1.248 gets background delivery and 2.1.247 does not.
    for (auto [version, capable] : {std::pair{"2.1.248 (Claude Code)", true}, {"2.1.247 (Claude Code)", false}}) {
        SCOPED_TRACE(version);
        LauncherFixture f;
        f.enableControl("automatic");
        ::setenv("FAKE_CLAUDE_VERSION", version, 1);
        const AgentSession session = f.addSession("claude");
        // The result is kept and checked only after the variable is unset. An ASSERT leaves the
        // function at once, and the version would otherwise stay set for later tests in the same
        // process.
        auto started = f.sessions->start(f.project, session);
        ::unsetenv("FAKE_CLAUDE_VERSION");
        ASSERT_TRUE(started) << failureText(started);
        const JSON record = f.waitForRecord(session);
        EXPECT_EQ(record.at("env").contains("VELMARIX_BACKGROUND_HELPER"), capable);
        const JSON credential = readJSON(f.controlRoot / ("credential-" + session.id().lowercaseString() + ".json"));
        // The registration's file name carries the launch ID in lower case, so the ID from the
        // credential is parsed and printed again instead of being pasted in as it stands.
        const std::string launch = VelmarCore::UUID::fromString(credential.at("caller").at("launchID").get<std::string>())->lowercaseString();
        // Registered for its inbox exactly when the inbox server and hook are wired.
        EXPECT_EQ(fs::exists(f.controlRoot / ("background-registration-" + launch + ".json")), capable);
        // the status hooks still reach the harness either way
        f.trigger(session, "UserPromptSubmit");
        EXPECT_EQ(f.waitForStatus(session, AgentStatus::working), AgentStatus::working);
    }
}

namespace {
// A control folder that does not exist counts as no registrations, because the directory iterator
// would throw on it. The order of the names is whatever the file system gives, so callers look at
// the number alone.
std::vector<std::string> registrations(const fs::path& controlRoot) {
    std::vector<std::string> names;
    if (!fs::exists(controlRoot)) return names;
    for (const auto& entry : fs::directory_iterator(controlRoot))
        if (entry.path().filename().string().starts_with("background-registration-"))
            names.push_back(entry.path().filename().string());
    return names;
}
}  // namespace

TEST(TmuxProjectSessions, AutomaticModeWiresAndRegistersEachHarnessesBackgroundDelivery) {
    // One fixture serves all three harnesses, so their registrations gather in the same control
    // folder and can be counted together at the end.
    LauncherFixture f;
    f.enableControl("automatic");
    ::setenv("FAKE_CLAUDE_VERSION", "2.1.248 (Claude Code)", 1);
    for (auto harness : {"claude", "gemini", "opencode"}) {
        SCOPED_TRACE(harness);
        const AgentSession session = f.addSession(harness);
        auto started = f.sessions->start(f.project, session);
        ASSERT_TRUE(started) << failureText(started);
        const JSON record = f.waitForRecord(session);
        EXPECT_TRUE(fs::exists(f.controlRoot / ("credential-" + session.id().lowercaseString() + ".json")));
        // If no record came, the failure message shows the text in the session's pane, which is
        // where a harness that failed early would have printed its reason. The colon after the
        // name makes it a pane target.
        ASSERT_TRUE(record.is_object()) << f.tmux({"capture-pane", "-p", "-t", "=" + session.tmuxName() + ":"});
        const JSON& env = record.at("env");
        const std::string name = harness;
        if (name == "claude") {
            EXPECT_EQ(env.value("VELMARIX_CLAUDE_CONVERSATION_ID", ""), session.id().uuidString());
            EXPECT_TRUE(env.contains("VELMARIX_BACKGROUND_HELPER"));
        } else if (name == "gemini") {
            EXPECT_TRUE(env.value("GEMINI_CLI_SYSTEM_DEFAULTS_PATH", "").ends_with("/gemini-background-defaults.json"));
            EXPECT_TRUE(env.contains("VELMARIX_BACKGROUND_HELPER"));
        } else {
            // OpenCode is wired through its configuration text, while the other two are checked by
            // the helper variable in their environment.
            EXPECT_NE(env.value("OPENCODE_CONFIG_CONTENT", "").find("opencode-background"), std::string::npos);
        }
    }
    ::unsetenv("FAKE_CLAUDE_VERSION");
    // One registration for each of the three launches; a fourth would mean that a launch
    // registered twice.
    EXPECT_EQ(registrations(f.controlRoot).size(), 3u);
}

TEST(TmuxProjectSessions, CodexWithoutItsAppServerLaunchStartsPlainAndSaysSo) {
    LauncherFixture f;
    f.enableControl("automatic");
    // The help texts set next mention --remote and --listen, so the refusal is the condition under
    // test and not an option the command lacks.
    f.preparation->refuseCodexAppServer = true;
    ::setenv("FAKE_CODEX_HELP", "  --remote <URL>", 1);
    ::setenv("FAKE_APP_SERVER_HELP", "  --listen <URL>  (proxy)", 1);
    const AgentSession session = f.addSession("codex", [](SessionFields& s) { s.initialTaskInstructions = "Write the tests"; });
    // Has to exist before the start, since the message looked for below is logged while start
    // runs.
    VelmarPlatform::LogCapture log;
    auto started = f.sessions->start(f.project, session);
    ::unsetenv("FAKE_CODEX_HELP");
    ::unsetenv("FAKE_APP_SERVER_HELP");
    ASSERT_TRUE(started) << failureText(started);
    const JSON record = f.waitForRecord(session);
    const auto argv = argvOf(record);
    // The plain command line has no remote option, yet the task still comes last behind its
    // separator.
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "--remote"), argv.end());
    EXPECT_EQ((std::vector<std::string>(argv.end() - 2, argv.end())), (std::vector<std::string>{"--", "Write the tests"}));
    EXPECT_FALSE(record.at("env").contains("VELMARIX_CODEX_APP_SERVER_LAUNCH_ID"));
    // Falling back costs the session its background delivery and nothing more: the control token
    // is still handed over.
    EXPECT_TRUE(record.at("env").contains("VELMARIX_CONTROL_TOKEN"));
    EXPECT_TRUE(log.contains("started the plain Codex command line without background delivery"));
    EXPECT_TRUE(registrations(f.controlRoot).empty());
    EXPECT_FALSE(fs::exists(f.adapterRoot / session.id().lowercaseString() / "codex-app-server-launch.json"));
    // With no endpoint known, a caller has no socket URL to pass to deliverBackground.
    EXPECT_EQ(f.sessions->codexEndpoint(f.project, session), std::nullopt);
}

TEST(TmuxProjectSessions, AStartThatTmuxRefusesLeavesNoCredentialRegistrationOrScript) {
    LauncherFixture f;
    f.enableControl("automatic");
    // Replaces tmux with a script that fails when its joined arguments contain new-session and
    // hands other commands to the real tmux. Matching on the joined text finds the word wherever
    // it stands in a chained command.
    writeExecutable(f.runtimePath, "#!/bin/sh\ncase \"$*\" in *new-session*) exit 1;; esac\nexec /usr/bin/tmux \"$@\"\n");
    const AgentSession session = f.addSession("codex");
    EXPECT_FALSE(f.sessions->start(f.project, session));
    // The three checks cover what a start prepares before it calls tmux: the credential, the
    // background registration and the launch script.
    EXPECT_FALSE(fs::exists(f.controlRoot / ("credential-" + session.id().lowercaseString() + ".json")));
    EXPECT_TRUE(registrations(f.controlRoot).empty());
    EXPECT_FALSE(fs::exists(f.adapterRoot / session.id().lowercaseString() / "control-launch.sh"));
    // The credential written ahead of tmux is dropped with it.
    for (const auto& name : VelmarTesting::namesIn(f.controlRoot)) EXPECT_FALSE(VelmarPlatform::isTemporaryName(name)) << name;
}

TEST(TmuxProjectSessions, ARestartThatTmuxRefusesKeepsTheRunningLaunchAndLeavesNoScript) {
    LauncherFixture f;
    f.enableControl("automatic");
    const AgentSession session = f.addSession("claude", [](SessionFields& s) { s.resumeConversationID = "conv-1"; });
    // The record has to agree with resumeConversationID, or the restart would be refused as
    // changed before it got as far as tmux.
    writeConversation(f, session, "conv-1");
    ASSERT_TRUE(f.sessions->start(f.project, session));
    const JSON first = f.waitForRecord(session);
    ASSERT_FALSE(first.is_null());
    const fs::path credential = f.controlRoot / ("credential-" + session.id().lowercaseString() + ".json");
    const std::string before = readText(credential);

    // Swapped in once the session runs. A restart goes through respawn-window and not new-session,
    // so this script matches that word and leaves the queries to the real tmux.
    writeExecutable(f.runtimePath, "#!/bin/sh\ncase \"$*\" in *respawn-window*) exit 1;; esac\nexec /usr/bin/tmux \"$@\"\n");
    EXPECT_FALSE(f.sessions->restart(f.project, session));
    // The agent that still runs keeps its credential; nothing of the refused launch stays.
    EXPECT_EQ(readText(credential), before);
    EXPECT_TRUE(registrations(f.controlRoot).empty());
    // The search is recursive because a restart writes its files into a launch- folder below the
    // session's own folder.
    for (const auto& entry : fs::recursive_directory_iterator(f.adapterRoot / session.id().lowercaseString()))
        EXPECT_FALSE(entry.path().filename() == "control-launch.sh") << entry.path();
    // A refused respawn leaves the old process in place, so the session must still count as
    // active.
    EXPECT_TRUE(f.sessions->active(f.project)->contains(session.tmuxName()));
    for (const auto& name : VelmarTesting::namesIn(f.controlRoot)) EXPECT_FALSE(VelmarPlatform::isTemporaryName(name)) << name;
}

TEST(TmuxProjectSessions, ARestartKeepsTheEarlierCredentialCurrentUntilTmuxHasRun) {
    LauncherFixture f;
    // Even with "off" a credential is issued; the check for a non-empty file below depends on it.
    f.enableControl("off");
    const AgentSession session = f.addSession("claude", [](SessionFields& s) { s.resumeConversationID = "conv-1"; });
    writeConversation(f, session, "conv-1");
    ASSERT_TRUE(f.sessions->start(f.project, session));
    const fs::path credential = f.controlRoot / ("credential-" + session.id().lowercaseString() + ".json");
    const std::string before = readText(credential);
    ASSERT_FALSE(before.empty());

    // What the credential file holds while tmux replaces the pane.
    const fs::path seen = f.home.root() / "seen-by-tmux";
    // This wrapper copies the credential file at the moment of the respawn and then runs the real
    // tmux, so the restart succeeds. The copy shows which credential was current while the pane
    // was being replaced.
    writeExecutable(f.runtimePath, "#!/bin/sh\ncase \"$*\" in *respawn-window*) cat '" + credential.string() + "' > '" +
                                       seen.string() + "';; esac\nexec /usr/bin/tmux \"$@\"\n");
    ASSERT_TRUE(f.sessions->restart(f.project, session));
    // The old content must still be there at that moment: had the new credential been put in place
    // first, a respawn that failed would leave the running agent without a valid one.
    EXPECT_EQ(readText(seen), before);
    const std::string after = readText(credential);
    // After tmux has succeeded the file must have changed, but it still names the same session.
    EXPECT_NE(after, before);
    EXPECT_EQ(readJSON(credential).at("caller").at("sessionID").get<std::string>(), session.id().uuidString());
    for (const auto& name : VelmarTesting::namesIn(f.controlRoot)) EXPECT_FALSE(VelmarPlatform::isTemporaryName(name)) << name;
}

TEST(TmuxProjectSessions, AttachClientRunsOnARealTerminal) {
    LauncherFixture f;
    const AgentSession session = f.addSession("gemini");
    ASSERT_TRUE(f.sessions->start(f.project, session));
    auto attachment = f.sessions->attachment(f.project, session);
    ASSERT_TRUE(attachment) << failureText(attachment);
    EXPECT_EQ(attachment->executable, f.runtimePath);
    const std::string socket = (f.socketRoot / f.project.id().lowercaseString()).string();
    // The whole list is compared in order, since tmux reads what stands before attach-session as
    // options of the client and what follows as options of the command. The socket path ends in
    // the project's ID, so each project has a server of its own.
    EXPECT_EQ(attachment->arguments, (std::vector<std::string>{"-u", "-N", "-S", socket, "-T", "RGB,256,hyperlinks",
                                                               "attach-session", "-t", "=" + session.tmuxName()}));
    EXPECT_TRUE(std::is_sorted(attachment->environment.begin(), attachment->environment.end()));

    {
        // The enclosing block ends this client's life before the session is killed below.
        AttachedClient client(*attachment);
        std::string clients;
        // A client needs a moment to register, so the list is polled for at most 200 rounds of 25
        // ms, about five seconds plus the time of the tmux calls, and the loop ends early once the
        // session shows up.
        for (int i = 0; i < 200 && clients.find(session.tmuxName()) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            clients = f.tmux({"list-clients", "-F", "#{client_session}"});
        }
        EXPECT_NE(clients.find(session.tmuxName()), std::string::npos) << clients;
    }

    // Once the session has ended there is nothing to attach to, and the
    // "-N" keeps a later attach from starting a server.
    f.tmux({"kill-session", "-t", "=" + session.tmuxName()});
    // attachment looks the session up itself: the error comes from this call and not from a client
    // that fails later.
    EXPECT_EQ(failureText(f.sessions->attachment(f.project, session)), "Session is no longer available");
}

TEST(TmuxProjectSessions, RestartResetsTheStatusAndKeepsTheSessionIdentity) {
    LauncherFixture f;
    f.enableControl();
    const AgentSession session = f.addSession("claude", [](SessionFields& s) { s.resumeConversationID = "conv-1"; });
    writeConversation(f, session, "conv-1");
    ASSERT_TRUE(f.sessions->start(f.project, session));
    const JSON first = f.waitForRecord(session);
    f.trigger(session, "UserPromptSubmit");
    ASSERT_EQ(f.waitForStatus(session, AgentStatus::working), AgentStatus::working);
    // tmux gives a new session or pane a new ID, so finding the same pair after the restart proves
    // that both were reused and not killed and made again.
    const std::string tmuxID = f.tmux({"display-message", "-p", "-t", "=" + session.tmuxName() + ":", "#{session_id} #{pane_id}"});

    auto restarted = f.sessions->restart(f.project, session);
    ASSERT_TRUE(restarted) << failureText(restarted);
    // The status was working before, so unknown here can only come from the reset. It is read
    // before the new harness is sent an event.
    EXPECT_EQ(f.sessions->statuses(f.project).value().at(session.tmuxName()), AgentStatus::unknown);
    // Passing the first record makes the wait look for a different one; the old record would
    // otherwise be taken for the new launch's.
    const JSON second = f.waitForRecord(session, first);
    ASSERT_FALSE(second.is_null());
    EXPECT_EQ(f.tmux({"display-message", "-p", "-t", "=" + session.tmuxName() + ":", "#{session_id} #{pane_id}"}), tmuxID);
    // The identity stays and the secret does not: the same agent ID comes with a new token.
    EXPECT_EQ(second.at("env").at("VELMARIX_AGENT_ID"), session.id().uuidString());
    EXPECT_NE(second.at("env").at("VELMARIX_CONTROL_TOKEN"), first.at("env").at("VELMARIX_CONTROL_TOKEN"));
    // the new launch writes into its own folder; the old files stay
    int launchFolders = 0;
    for (const auto& entry : fs::directory_iterator(f.adapterRoot / session.id().lowercaseString()))
        if (entry.path().filename().string().rfind("launch-", 0) == 0) {
            ++launchFolders;
            EXPECT_FALSE(fs::exists(entry.path() / "control-launch.sh"));  // read and removed
        }
    // One folder after two launches: the first start writes straight into the session's folder,
    // and the restart makes the launch- folder.
    EXPECT_EQ(launchFolders, 1);
    EXPECT_FALSE(fs::exists(f.adapterRoot / session.id().lowercaseString() / "control-launch.sh"));
    const std::string log = readText(f.tmuxLog);
    // The reset and the respawn travel in one tmux command line, reset first. A reset sent after
    // the respawn could wipe out a status the new harness had already reported.
    EXPECT_NE(log.find("-u -N -S " + (f.socketRoot / f.project.id().lowercaseString()).string() +
                       " -f /dev/null set-option -p -t =" + session.tmuxName() + ": @velmarix_status unknown ; respawn-window -k"),
              std::string::npos);
    // Shows that the hooks of the new launch still reach the reused pane.
    f.trigger(session, "Stop");
    EXPECT_EQ(f.waitForStatus(session, AgentStatus::completed), AgentStatus::completed);
}

TEST(TmuxProjectSessions, RestartRefusals) {
    LauncherFixture f;
    const AgentSession session = f.addSession("claude", [](SessionFields& s) { s.resumeConversationID = "conv-1"; });
    writeConversation(f, session, "conv-1");

    // Both copies keep the session's id and differ from it in one field, so that field is the
    // reason for the refusal.
    const AgentSession terminal = changed(session, [](SessionFields& s) { s.kind = ProjectSessionKind::terminal; });
    const AgentSession unknownHarness = changed(session, [](SessionFields& s) { s.harnessID = "aider"; });
    // The project copies list the altered sessions, so project and session agree and the refusal
    // cannot be blamed on a session the project does not know.
    VelmarProject withTerminal = f.project, withUnknown = f.project;
    withTerminal.sessions = {terminal};
    withUnknown.sessions = {unknownHarness};
    EXPECT_EQ(failureText(f.sessions->restart(withTerminal, terminal)), "agent.restart.unsupported");
    EXPECT_EQ(failureText(f.sessions->restart(withUnknown, unknownHarness)), "agent.restart.unsupported");

    // not live: refused after the launch folder was made, which is removed again
    EXPECT_EQ(failureText(f.sessions->restart(f.project, session)), "agent.restart.unavailable");
    // The folder exists because writeConversation made it, so the iterator has something to open
    // even though no launch succeeded.
    for (const auto& entry : fs::directory_iterator(f.adapterRoot / session.id().lowercaseString()))
        EXPECT_NE(entry.path().filename().string().rfind("launch-", 0), 0u) << entry.path();

    ASSERT_TRUE(f.sessions->start(f.project, session));
    // The record now says conv-2 while the session still resumes conv-1. The restart must notice
    // that; the earlier record is put back afterwards so that later restarts get past this check.
    writeConversation(f, session, "conv-2");
    EXPECT_EQ(failureText(f.sessions->restart(f.project, session)), "agent.restart.changed");
    writeConversation(f, session, "conv-1");

    // one restart at a time per session; termination waits its turn too
    f.preparation->blockStatus = true;
    // The first restart runs on another thread and is held inside the preparation. Waiting for
    // `entered` makes sure the next two calls meet a restart in progress and do not race with its
    // beginning.
    auto first = std::async(std::launch::async, [&] { return f.sessions->restart(f.project, session); });
    while (!f.preparation->entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(failureText(f.sessions->restart(f.project, session)), "agent.restart.busy");
    EXPECT_EQ(failureText(f.sessions->terminate(f.project, session)), "agent.restart.busy");
    // Must be released before get, which would otherwise wait for a restart that cannot go on.
    f.preparation->blockStatus = false;
    EXPECT_TRUE(first.get());
    // A further restart succeeds, so the busy mark was cleared when the first one finished.
    EXPECT_TRUE(f.sessions->restart(f.project, session));

    // Comes last, because the earlier steps need the project folder.
    fs::remove_all(f.projectRoot);
    EXPECT_EQ(failureText(f.sessions->restart(f.project, session)), "diagnostic.root_missing");
}

TEST(TmuxProjectSessions, TerminateEndsExactlyThatSessionAndRevokesItsCredential) {
    LauncherFixture f;
    f.enableControl();
    const AgentSession a = f.addSession("codex");
    const AgentSession b = f.addSession("claude");
    const AgentSession c = f.addSession("gemini");
    for (const auto& s : {a, b, c}) ASSERT_TRUE(f.sessions->start(f.project, s));
    auto credential = [&](const AgentSession& s) {
        return f.controlRoot / ("credential-" + s.id().lowercaseString() + ".json");
    };
    ASSERT_TRUE(f.sessions->terminate(f.project, a));
    // Comparing the whole set shows two things at once: a is gone, and b and c still run.
    EXPECT_EQ(f.sessions->active(f.project).value(), (std::set<std::string>{b.tmuxName(), c.tmuxName()}));
    EXPECT_FALSE(fs::exists(credential(a)));
    EXPECT_TRUE(fs::exists(credential(b)));

    // A session that ended by itself: the kill fails, the credential goes anyway.
    f.tmux({"kill-session", "-t", "=" + c.tmuxName()});
    ASSERT_TRUE(fs::exists(credential(c)));
    // The call reports the failed kill as an error and still removes the credential, so a caller
    // must not read the error as a sign that nothing was done.
    auto ended = f.sessions->terminate(f.project, c);
    EXPECT_FALSE(ended);
    EXPECT_NE(failureText(ended).find("exited"), std::string::npos) << failureText(ended);
    EXPECT_FALSE(fs::exists(credential(c)));
    EXPECT_EQ(f.sessions->active(f.project).value(), (std::set<std::string>{b.tmuxName()}));

    // This copy of the project lists b alone. Session a is therefore turned away for not belonging
    // to it, with a message different from that of a failed kill.
    VelmarProject other = f.project;
    other.sessions = {b};
    EXPECT_EQ(failureText(f.sessions->terminate(other, a)), "Unknown session");
}

// A server whose last session has just closed drops the clients it accepted
// while it ends ("server exited unexpectedly"): the project has no live
// session, whether the server is gone when asked again or drops that client too.
TEST(TmuxProjectSessions, AServerThatEndsUnderItsClientHasNoLiveSession) {
    // With 1 the server drops one client and its socket disappears, so asking again finds no
    // server. With 2 the client that asks again is dropped as well, and the socket file stays
    // behind. Both must count as no live session.
    for (const int drops : {1, 2}) {
        LauncherFixture f;
        const AgentSession a = f.addSession("claude");
        ASSERT_TRUE(f.sessions->start(f.project, a));
        const auto socket = f.socketRoot / f.project.id().lowercaseString();
        ASSERT_TRUE(endTmuxServer(socket));
        // A Unix socket cannot be bound to a path that exists, so the real server's file has to go
        // before the test's listener takes its place.
        fs::remove(socket);
        const int listener = bindSocket(socket, true);
        ASSERT_GE(listener, 0);
        // Runs beside the main thread because `active` is the client: it has to be connecting
        // while this side accepts.
        auto ending = std::async(std::launch::async, [&] {
            for (int i = 0; i < drops; ++i) {
                // Without the wait of at most 20 seconds, accept would block for good if `active`
                // made fewer connections than expected, and the test would hang instead of
                // failing.
                pollfd waiting{listener, POLLIN, 0};
                if (::poll(&waiting, 1, 20000) != 1) break;  // a client that never comes
                const int client = ::accept(listener, nullptr, nullptr);
                // Closing at once, with no reply, is what the client sees as a server that ended
                // under it.
                if (client >= 0) ::close(client);
            }
            ::close(listener);
            if (drops == 1) fs::remove(socket);
        });
        const auto live = f.sessions->active(f.project);
        ending.wait();
        // The dropped connection must come back as a value holding an empty set and not as an
        // error.
        ASSERT_TRUE(live) << "drops " << drops << ": " << failureText(live);
        EXPECT_TRUE(live->empty()) << drops;
    }
}

TEST(TmuxProjectSessions, TerminalSessionRunsAnInteractiveLoginShell) {
    LauncherFixture f;
    f.enableControl();
    // The session names a harness, but its kind is terminal, and the kind decides what is started.
    const AgentSession session = f.addSession("claude", [](SessionFields& s) { s.kind = ProjectSessionKind::terminal; });
    ASSERT_TRUE(f.sessions->start(f.project, session));
    EXPECT_EQ(f.preparation->statusCalls, 1);  // asked with no harness: no hooks
    EXPECT_FALSE(fs::exists(f.controlRoot / ("credential-" + session.id().lowercaseString() + ".json")));
    // No credential and no adapter folder: a plain shell has no hooks or launch files to keep
    // there.
    EXPECT_FALSE(fs::exists(f.adapterRoot / session.id().lowercaseString()));
    // The line feed in the searched text pins the end of the command line, so nothing may follow
    // -l -i.
    EXPECT_NE(readText(f.tmuxLog).find("VELMARIX_MCP_HELPER " + f.shellPath + " -l -i\n"), std::string::npos);
    // Sets the status option by hand to a value a harness would report. The terminal must read as
    // idle all the same, so its status does not come from that option.
    f.tmux({"set-option", "-p", "-t", "=" + session.tmuxName() + ":", "@velmarix_status", "working"});
    EXPECT_EQ(f.sessions->statuses(f.project).value().at(session.tmuxName()), AgentStatus::idle);
}

TEST(TmuxProjectSessions, PrivateSocketFolderIsCheckedAndNeverRepaired) {
    LauncherFixture f;
    const AgentSession session = f.addSession("claude");
    // The outer result is a success and the inner value is empty: a project without a server is no
    // error, merely one with no folder to report.
    EXPECT_EQ(f.sessions->workingDirectory(f.project, session).value(), std::nullopt);  // no socket yet
    ASSERT_TRUE(f.sessions->start(f.project, session));
    auto folder = f.sessions->workingDirectory(f.project, session);
    ASSERT_TRUE(folder) << failureText(folder);
    // The folder reported is the resolved path, so the expected one is resolved as well; the two
    // would differ if the test's root lay behind a symbolic link.
    EXPECT_EQ(folder->value_or(""), fs::canonical(f.projectRoot).string());

    // Gives the group and others read and search rights on top of the owner's full rights: 7, 5
    // and 5, the 0755 checked below.
    fs::permissions(f.socketRoot, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    for (const auto& text : {failureText(f.sessions->attachment(f.project, session)),
                             failureText(f.sessions->workingDirectory(f.project, session)),
                             failureText(f.sessions->statuses(f.project)), failureText(f.sessions->start(f.project, session))})
        EXPECT_EQ(text, "Invalid private tmux socket directory");
    // Still 0755 after four refused calls, so the launcher turned the folder down and did not
    // tighten its mode.
    EXPECT_EQ(fs::status(f.socketRoot).permissions() & fs::perms::all, fs::perms(0755));
    fs::permissions(f.socketRoot, fs::perms::owner_all, fs::perm_options::replace);

    // a link to a private folder is not the private folder
    const fs::path real = f.home.root() / "elsewhere";
    // The target gets the owner-only mode the launcher accepts elsewhere, so the link is the one
    // thing left to object to.
    fs::create_directory(real);
    fs::permissions(real, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(real, f.home.root() / "linked");
    TmuxProjectSessions linked(f.home.root() / "linked", f.controlRoot, f.adapterRoot);
    EXPECT_EQ(failureText(linked.socket(f.project)), "Invalid private tmux socket directory");
}

TEST(TmuxProjectSessions, OpenCodeWithoutLocalModelFailsBeforeWritingAnything) {
    LauncherFixture f;
    const AgentSession stored = f.addSession("opencode", [](SessionFields& s) { s.localModel.reset(); });
    EXPECT_EQ(failureText(f.sessions->start(f.project, stored)), "localAI.failure.invalid_configuration");
    // The configuration is checked before the session's folder is made, so a refused start leaves
    // nothing to clear away.
    EXPECT_FALSE(fs::exists(f.adapterRoot / stored.id().lowercaseString()));
}

namespace {

// Notes down each delivery attempt and accepts every event but the one in `refused`. A refusal is
// the value false and not an error, so tests can tell an event that was turned down from a
// delivery that broke.
class AcceptingCodex : public FakeHarnessPreparation {
public:
    std::expected<bool, SessionError> codexEnqueue(const fs::path&, const Environment&, const std::string& conversation,
                                                   const VelmarCore::UUID& eventID, const std::string& prompt,
                                                   const std::string& socketURL) override {
        calls.push_back(conversation + " " + prompt + " " + socketURL);
        return eventID != refused;
    }
    // One text per attempt, in call order: conversation, prompt and socket URL, separated by
    // spaces.
    std::vector<std::string> calls;
    VelmarCore::UUID refused;
};

}  // namespace

TEST(TmuxProjectSessions, BackgroundDeliveryOnlyIntoALiveCodexConversation) {
    LauncherFixture f;
    auto codex = std::make_shared<AcceptingCodex>();
    f.preparation = codex;
    // The launcher takes its preparation in the constructor, so changing the fixture's pointer is
    // not enough; a new launcher has to be built around the accepting one.
    f.sessions = std::make_unique<TmuxProjectSessions>(f.socketRoot, f.controlRoot, f.adapterRoot, std::nullopt, codex);
    const AgentSession session = f.addSession("codex");
    const AgentSession claude = f.addSession("claude");
    // Has to be a real UUID: near the end a record holding other text makes the delivery give up.
    const std::string conversation = VelmarCore::UUID::random().uuidString();
    writeConversation(f, session, conversation);
    const auto event = [] {
        return ControlBackgroundEvent(VelmarCore::UUID::random(), "task_assigned", VelmarCore::UUID::random(),
                                      std::nullopt, VelmarCore::Date::now());
    };
    const std::vector<ControlBackgroundEvent> events = {event(), event(), event()};
    // Refusing the middle one of three shows that a refusal does not end the batch: events 0 and 2
    // are reported as delivered and event 1 is left out.
    codex->refused = events[1].id;
    const std::string endpoint = "unix:///tmp/codex.sock";

    EXPECT_TRUE(f.sessions->deliverBackground(f.project, session, endpoint, events)->empty());  // not live
    ASSERT_TRUE(f.sessions->start(f.project, session));
    ASSERT_TRUE(f.sessions->start(f.project, claude));
    EXPECT_EQ(f.sessions->deliverBackground(f.project, session, endpoint, events).value(),
              (std::set<VelmarCore::UUID>{events[0].id, events[2].id}));
    EXPECT_EQ(codex->calls.front(), conversation + " " + events[0].prompt + " " + endpoint);
    // Emptied here so that the last check proves the cases below never got as far as codexEnqueue.
    codex->calls.clear();
    // No endpoint, a bare path, a wrong scheme and a unix URL that names a host. The accepted form
    // above has three slashes, which means an empty host.
    for (const std::optional<std::string>& refused : {std::optional<std::string>{}, std::optional<std::string>("/tmp/x.sock"),
                                                     std::optional<std::string>("http:///x"),
                                                     std::optional<std::string>("unix://host/x.sock")})
        EXPECT_TRUE(f.sessions->deliverBackground(f.project, session, refused, events)->empty()) << refused.value_or("none");
    // This session is live and the endpoint is good, so the harness is what rules it out.
    EXPECT_TRUE(f.sessions->deliverBackground(f.project, claude, endpoint, events)->empty());
    writeConversation(f, session, "not-a-uuid");
    EXPECT_TRUE(f.sessions->deliverBackground(f.project, session, endpoint, events)->empty());
    EXPECT_TRUE(codex->calls.empty());
}

namespace {
// Supplies three operations and inherits the rest, so the test below reaches the defaults of the
// base class.
class MinimalBackend : public ProjectSessionManaging {
public:
    SessionResult<void> start(const VelmarProject&, const AgentSession&) override { return {}; }
    SessionResult<std::map<std::string, AgentStatus>> statuses(const VelmarProject&) override { return {}; }
    SessionResult<std::set<std::string>> active(const VelmarProject&) override { return {}; }
};
}  // namespace

TEST(ProjectSessionManaging, BackendDefaultsRefuseWhatTheyDoNotProvide) {
    MinimalBackend backend;
    const VelmarProject project = makeProject("/nowhere", "claude");
    const AgentSession session = SessionFields().build();
    EXPECT_EQ(failureText(backend.restart(project, session)), "agent.restart.unsupported");
    EXPECT_EQ(failureText(backend.terminate(project, session)), "Session termination is not supported");
    // An event that cannot be delivered is a success with an empty set and not an error, unlike
    // the two refusals above.
    EXPECT_TRUE(backend.deliverBackground(project, session, "unix:///x",
                                          {ControlBackgroundEvent(VelmarCore::UUID::random(), "task_result",
                                                                  VelmarCore::UUID::random(), std::nullopt,
                                                                  VelmarCore::Date::now())})->empty());
    // These two are called without a result to check; it is enough that a backend without them can
    // be asked.
    backend.cleanupStaleSockets();
    backend.cleanupBackgroundDelivery({});
}

namespace {
// Gives the same selection whatever session or environment is passed, so both sessions of the test
// below share one database path.
class OpenCodeTwoPreparation final : public FakeHarnessPreparation {
public:
    explicit OpenCodeTwoPreparation(fs::path database) : database(std::move(database)) {}
    std::expected<OpenCodeLaunchSelection, SessionError> openCodeSelection(const AgentSession&, const Environment&) override {
        return OpenCodeLaunchSelection{database.string(), 2};
    }
    fs::path database;
};
}  // namespace

TEST(TmuxProjectSessions, OpenCodeTwoReservesItsConversationAndRefusesAnotherOne) {
    LauncherFixture f;
    f.sessions = std::make_unique<TmuxProjectSessions>(f.socketRoot, f.controlRoot, f.adapterRoot, std::nullopt,
                                                       std::make_shared<OpenCodeTwoPreparation>(f.home.root() / "oc.db"));
    const AgentSession mine = f.addSession("opencode", [](SessionFields& s) { s.resumeConversationID = "ses_mine"; });
    // Asks for the same conversation as `mine`, but the record planted in its folder below already
    // names ses_other, and that disagreement is what the start has to refuse.
    const AgentSession taken = f.addSession("opencode", [](SessionFields& s) { s.resumeConversationID = "ses_mine"; });
    const fs::path takenFolder = f.adapterRoot / taken.id().lowercaseString();
    fs::create_directories(takenFolder);
    VelmarPlatform::writeFileAtomically(takenFolder / "conversation.json", R"({"sessionID":"ses_other","pending":true})",
                                        {.mode = 0600});

    ASSERT_TRUE(f.sessions->start(f.project, mine));
    // The test wrote no record for `mine`, so this one comes from the start: it holds the resumed
    // ID and is marked as pending.
    auto record = VelmarCore::PersonaConversation::read(f.adapterRoot / mine.id().lowercaseString());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sessionID, "ses_mine");
    EXPECT_EQ(record->pending, true);

    auto refused = f.sessions->start(f.project, taken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SessionError(PersonaActivationFailure::missingConversation));
    // The refused start must leave the earlier record alone and, as the next check shows, must not
    // have made a tmux session.
    EXPECT_EQ(VelmarCore::PersonaConversation::read(takenFolder)->sessionID, "ses_other");
    EXPECT_EQ(f.sessions->active(f.project).value(), std::set<std::string>{mine.tmuxName()});
}

TEST(TmuxProjectSessions, SecretsLeaveTheDiskAndAnEndedSessionLosesItsCredential) {
    LauncherFixture f;
    f.enableControl();
    const AgentSession ends = f.addSession("claude");
    const AgentSession stays = f.addSession("gemini");
    const auto credential = [&](const AgentSession& s) {
        return f.controlRoot / ("credential-" + s.id().lowercaseString() + ".json");
    };
    const auto script = [&](const AgentSession& s) { return f.adapterRoot / s.id().lowercaseString() / "control-launch.sh"; };
    ASSERT_TRUE(f.sessions->start(f.project, ends));
    ASSERT_TRUE(f.sessions->start(f.project, stays));
    for (const auto& s : {ends, stays}) {
        // The wait has to come first: the script removes itself on the way to the harness, so
        // looking earlier could still find it.
        ASSERT_FALSE(f.waitForRecord(s).is_null());
        EXPECT_FALSE(fs::exists(script(s)));
        EXPECT_TRUE(fs::exists(credential(s)));
    }

    // A second start of a running session fails in tmux: its fresh script goes too.
    EXPECT_FALSE(f.sessions->start(f.project, ends));
    EXPECT_FALSE(fs::exists(script(ends)));

    // The harness ends by itself; the maintenance pass finds it ended.
    f.tmux({"kill-session", "-t", "=" + ends.tmuxName()});
    f.sessions->cleanupStaleSockets();
    EXPECT_FALSE(fs::exists(credential(ends)));
    EXPECT_TRUE(fs::exists(credential(stays)));

    // A credential issued since by another launch of an ended session is not this launcher's to revoke.
    f.tmux({"kill-session", "-t", "=" + stays.tmuxName()});
    // Issues a credential for the same session under a new launch ID, as another launcher would.
    // It takes the place of the one this launcher's start had left.
    VelmarControl::ControlCredentials credentials(f.controlRoot);
    ASSERT_TRUE(credentials.issue(VelmarControl::ControlCaller(f.project.id(), stays.id(), std::nullopt, "gemini",
                                                               VelmarCore::UUID::random(), VelmarCore::Date::now())));
    f.sessions->cleanupStaleSockets();
    // The session has ended, yet the file stays: clean-up goes by the launch and not by the
    // session alone.
    EXPECT_TRUE(fs::exists(credential(stays)));
}

TEST(TmuxProjectSessions, TheMaintenancePassOfAnotherLauncherRevokesAnEndedAgentsCredential) {
    // As the application makes them: agents start through the store's
    // launcher, the maintenance pass runs on the restoration launcher.
    LauncherFixture f;
    f.enableControl();
    // Shares the socket, control and adapter folders with the fixture's launcher but has started
    // nothing itself.
    TmuxProjectSessions restoration(f.socketRoot, f.controlRoot, f.adapterRoot, std::nullopt, f.preparation);
    const AgentSession ends = f.addSession("claude");
    const AgentSession stays = f.addSession("gemini");
    const auto credential = [&](const AgentSession& s) {
        return f.controlRoot / ("credential-" + s.id().lowercaseString() + ".json");
    };
    for (const auto& s : {ends, stays}) {
        ASSERT_TRUE(f.sessions->start(f.project, s));
        ASSERT_FALSE(f.waitForRecord(s).is_null());
    }
    f.tmux({"kill-session", "-t", "=" + ends.tmuxName()});
    restoration.cleanupStaleSockets();
    EXPECT_FALSE(fs::exists(credential(ends)));
    EXPECT_TRUE(fs::exists(credential(stays)));
    // A launcher on another control folder keeps a record of its own.
    f.tmux({"kill-session", "-t", "=" + stays.tmuxName()});
    // Sees the same sockets, and so the same ended session, but its control folder differs. Its
    // pass must leave the credential alone; the restoration launcher's pass afterwards removes it.
    TmuxProjectSessions elsewhere(f.socketRoot, f.home.root() / "OtherControl", f.adapterRoot, std::nullopt, f.preparation);
    elsewhere.cleanupStaleSockets();
    EXPECT_TRUE(fs::exists(credential(stays)));
    restoration.cleanupStaleSockets();
    EXPECT_FALSE(fs::exists(credential(stays)));
}

// Agents outlive the application: one launched by an earlier run, whose
// launchers are all gone, loses its credential and its launch folders at the
// next run's maintenance pass once its session ends; one still running keeps
// its own until its project's server ends too.
TEST(TmuxProjectSessions, AnAgentOfAnEarlierRunLosesItsCredentialWhenItsSessionEnds) {
    LauncherFixture f;
    f.enableControl();
    // This agent is restarted before the launchers go, so that there is a launch- folder for the
    // later pass to remove.
    const AgentSession ends = f.addSession("claude", [](SessionFields& s) { s.resumeConversationID = "conv-1"; });
    writeConversation(f, ends, "conv-1");
    const AgentSession stays = f.addSession("gemini");
    const fs::path adapter = f.adapterRoot / ends.id().lowercaseString();
    ASSERT_TRUE(f.sessions->start(f.project, ends));
    JSON record = f.waitForRecord(ends);
    ASSERT_FALSE(record.is_null());
    auto restarted = f.sessions->restart(f.project, ends);
    ASSERT_TRUE(restarted) << failureText(restarted);
    record = f.waitForRecord(ends, record);
    ASSERT_FALSE(record.is_null());
    // Taken from the record of the second launch, because the restart replaced the token of the
    // first.
    const std::string endsToken = record.at("env").at("VELMARIX_CONTROL_TOKEN");
    ASSERT_TRUE(f.sessions->start(f.project, stays));
    const std::string staysToken = f.waitForRecord(stays).at("env").at("VELMARIX_CONTROL_TOKEN");
    // Adds a truth value per entry, so each matching name counts as 1.
    const auto launchFolders = [&] {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(adapter))
            count += entry.path().filename().string().starts_with("launch-");
        return count;
    };
    ASSERT_EQ(launchFolders(), 1u);

    // Destroys the launcher that started the agents, as the end of the application would. tmux and
    // the agents run on, and the new launchers have just the folders to go by.
    f.sessions.reset();
    TmuxProjectSessions store(f.socketRoot, f.controlRoot, f.adapterRoot, std::nullopt, f.preparation);
    TmuxProjectSessions restoration(f.socketRoot, f.controlRoot, f.adapterRoot, std::nullopt, f.preparation);
    VelmarControl::ControlCredentials credentials(f.controlRoot);
    // A pass while both sessions still run must change nothing; the check after it guards against
    // clean-up that takes an agent for ended because this launcher did not start it.
    restoration.cleanupStaleSockets();
    EXPECT_TRUE(credentials.authenticate(endsToken)) << "still running";

    f.tmux({"kill-session", "-t", "=" + ends.tmuxName()});
    restoration.cleanupStaleSockets();
    EXPECT_FALSE(credentials.authenticate(endsToken));
    // The launch folder goes with the credential, but the conversation record beside it is kept.
    EXPECT_EQ(launchFolders(), 0u);
    EXPECT_TRUE(fs::exists(adapter / "conversation.json"));
    EXPECT_TRUE(credentials.authenticate(staysToken));

    // Ends the whole server and not one session, and the pass now runs on the other launcher:
    // either of the two must recognise the agent as ended.
    ASSERT_TRUE(endTmuxServer(f.socketRoot / f.project.id().lowercaseString()));
    store.cleanupStaleSockets();
    EXPECT_FALSE(credentials.authenticate(staysToken));
}

TEST(TmuxProjectSessions, AnEarlierLaunchFolderGoesWhenItsCredentialIsReplacedOrRevoked) {
    LauncherFixture f;
    f.enableControl();
    const AgentSession session = f.addSession("claude", [](SessionFields& s) { s.resumeConversationID = "conv-1"; });
    writeConversation(f, session, "conv-1");
    const fs::path adapter = f.adapterRoot / session.id().lowercaseString();
    // Returns the paths and not a count, because the test also has to see that the folder is a
    // different one after every restart.
    const auto launchFolders = [&] {
        std::set<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(adapter))
            if (entry.path().filename().string().rfind("launch-", 0) == 0) folders.insert(entry.path());
        return folders;
    };
    ASSERT_TRUE(f.sessions->start(f.project, session));
    JSON record = f.waitForRecord(session);
    ASSERT_FALSE(record.is_null());
    // Not a launch's folder: kept whatever happens.
    fs::create_directories(adapter / "launch-notes");
    std::set<fs::path> previous;
    // The first round has no earlier launch- folder to remove, since the start wrote straight into
    // the session's folder. Rounds two and three each replace the folder of the round before.
    for (int restart = 0; restart < 3; ++restart) {
        auto restarted = f.sessions->restart(f.project, session);
        ASSERT_TRUE(restarted) << failureText(restarted);
        record = f.waitForRecord(session, record);
        ASSERT_FALSE(record.is_null());
        auto folders = launchFolders();
        folders.erase(adapter / "launch-notes");
        // Stops the test here if the set is empty, since the lines below dereference its first
        // element.
        ASSERT_EQ(folders.size(), 1u) << "only the running launch's folder";
        EXPECT_FALSE(previous.contains(*folders.begin()));
        // The folder that remains must still hold the running launch's files, so clean-up has not
        // emptied it.
        EXPECT_TRUE(fs::exists(*folders.begin() / "claude-mcp.json"));
        previous = folders;
    }
    ASSERT_TRUE(f.sessions->terminate(f.project, session));
    // Terminating removes the last launch's folder too, and the one named launch-notes survives
    // although it shares the prefix.
    EXPECT_EQ(launchFolders(), (std::set<fs::path>{adapter / "launch-notes"}));
    EXPECT_TRUE(fs::exists(adapter / "conversation.json")) << "the adapter folder itself stays";
}

TEST(TmuxProjectSessions, SixteenThousandHostileBytesOfInstructionsReachEachHarnessByteForByte) {
    // Holds what a shell would act on: both kinds of quotes, two forms of command substitution, a
    // semicolon, wildcards, backslashes, a tab, a line feed and a two-byte UTF-8 character. Text
    // that was evaluated even once would come out changed or create the file named canary.
    std::string instructions = "Fix it: 'single' \"double\" $(touch canary) `touch canary`; rm -rf nothing\n\xC3\xA4\t\\ * ? \\$HOME\n";
    while (instructions.size() < 15998) instructions += "filler; $(x) `y` ${z} 'q\"\n";
    // The loop may overshoot, so the text is cut back to 15,998 bytes and the two line feeds bring
    // it to 16,000. They test the end of the text, because command substitution in a shell strips
    // trailing line feeds.
    instructions.resize(15998);
    instructions += "\n\n";  // trailing line feeds stay
    // The arguments expected at the end of each command line. Two harnesses take the text as an
    // argument of its own after the separator; the other two take it joined to an option, so
    // option and text must arrive as one argument.
    const std::map<std::string, std::vector<std::string>> tails = {{"claude", {"--", instructions}},
                                                                   {"codex", {"--", instructions}},
                                                                   {"gemini", {"--prompt-interactive=" + instructions}},
                                                                   {"opencode", {"--prompt=" + instructions}}};
    for (const auto& [harness, tail] : tails) {
        SCOPED_TRACE(harness);
        LauncherFixture f;
        f.enableControl();
        const AgentSession session = f.addSession(harness, [&](SessionFields& s) { s.initialTaskInstructions = instructions; });
        const AgentSession brief = f.addSession(harness, [](SessionFields& s) { s.initialTaskInstructions = "Fix the build"; });
        ASSERT_TRUE(f.sessions->start(f.project, session)) << failureText(f.sessions->start(f.project, session));
        ASSERT_TRUE(f.sessions->start(f.project, brief));

        const auto argv = argvOf(f.waitForRecord(session));
        ASSERT_GE(argv.size(), tail.size());
        // The tail is taken by its own length, two arguments or one, and compared whole, so a text
        // split at a space or line feed fails as well.
        EXPECT_EQ(std::vector<std::string>(argv.end() - tail.size(), argv.end()), tail) << "the instructions arrive altered";
        // The word comes from the padding, which the short session does not have, so finding it in
        // the log would point to the long text.
        EXPECT_EQ(readText(f.tmuxLog).find("filler;"), std::string::npos) << "the instructions went through tmux";
        // The project folder is the harness's working directory, which is where a touch run by the
        // shell would have left the file.
        EXPECT_FALSE(fs::exists(f.projectRoot / "canary"));
        // The file that carried the long text is gone once the harness has its argument.
        EXPECT_FALSE(fs::exists(f.adapterRoot / session.id().lowercaseString() / "initial-argument"));
        // Short instructions stay on the command line as they were.
        const auto briefArgv = argvOf(f.waitForRecord(brief));
        // "Fix the build" has 13 characters, so this demands that the argument ends with it. For
        // claude the argument is the text itself and both sides are 0; for gemini the 21
        // characters of --prompt-interactive= come first and both sides are 21.
        EXPECT_EQ(briefArgv.back().find("Fix the build"), briefArgv.back().size() - 13);
        EXPECT_NE(readText(f.tmuxLog).find("Fix the build"), std::string::npos);
    }
}

// An agent started by the launcher on real tmux, with a stand-in for Claude
// Code that runs the hooks it was configured with, as Claude Code does:
// through /bin/sh, the hook's JSON on standard input. The hooks run the real
// velmar-question-bridge.
#include <gtest/gtest.h>

#include "../../VelmarRuntime/tests/FakeHarnessSupport.h"
#include "BridgeProcess.h"
#include "VelmarQuestions/ClaudeQuestionInput.h"
#include "VelmarQuestions/QuestionMailbox.h"
#include "VelmarRuntime/SessionRestartIdentity.h"

using namespace VelmarRuntimeTesting;
using VelmarCore::JSON;
using VelmarQuestions::QuestionMailbox;

namespace {

// The harness's side: reads the hooks it was configured with (Claude Code's
// --settings, Codex's -c options, Gemini CLI's defaults file), runs every hook
// group of an event whose matcher fits the tool, and keeps each hook's output.
std::string harnessStandIn(const std::string& harness, const fs::path& records) {
    // The probes (--version, --help, app-server) exit before anything is recorded, so only a real
    // start writes <id>.json. After that the script polls every 20 ms for <id>.hook and deletes it
    // before running the hooks, so one trigger runs them once. The output is written to a .tmp
    // file and renamed, so a reader never sees half of it. For Codex, "hooks.SessionStart=..."
    // becomes the event SessionStart, since slice(6) drops "hooks.", and options that mention a
    // matcher are skipped. The harness name and records path are pasted between single quotes, so
    // neither may contain one.
    return "#!/usr/bin/node\n"
           "const fs = require('fs'), cp = require('child_process');\n"
           "const harness = '" + harness + "', records = '" + records.string() + "', argv = process.argv.slice(2);\n"
           "if (argv[0] === '--version') { console.log('2.1.10 (Claude Code)'); process.exit(0); }\n"
           "if (argv[0] === '--help') { console.log('Usage: codex [OPTIONS]'); process.exit(0); }\n"
           "if (argv[0] === 'app-server') { console.log('app-server --listen <URL>'); process.exit(0); }\n"
           "const id = process.env.VELMARIX_AGENT_ID, hooks = {};\n"
           "const add = (event, matcher, command) => (hooks[event] ||= []).push({matcher, command});\n"
           "const fromSettings = (s) => { for (const [event, groups] of Object.entries(s.hooks || {}))\n"
           "  for (const g of groups) for (const h of g.hooks) add(event, g.matcher, h.command); };\n"
           "const i = argv.indexOf('--settings');\n"
           "if (harness === 'claude' && i >= 0) fromSettings(JSON.parse(argv[i + 1]));\n"
           "if (harness === 'gemini') fromSettings(JSON.parse(fs.readFileSync(process.env.GEMINI_CLI_SYSTEM_DEFAULTS_PATH)));\n"
           "if (harness === 'codex') argv.forEach((a, k) => { if (argv[k - 1] !== '-c' || !a.startsWith('hooks.') || a.includes('matcher')) return;\n"
           "  const m = /command=(\"(?:[^\"\\\\]|\\\\.)*\")/.exec(a); if (m) add(a.slice(6, a.indexOf('=')), undefined, JSON.parse(m[1])); });\n"
           "fs.writeFileSync(records + '/' + id + '.json', JSON.stringify({argv, hooks, pid: process.pid}));\n"
           "const trigger = records + '/' + id + '.hook';\n"
           "setInterval(() => { if (!fs.existsSync(trigger)) return;\n"
           "  const {event, input} = JSON.parse(fs.readFileSync(trigger, 'utf8')); fs.unlinkSync(trigger);\n"
           "  let output = '';\n"
           "  for (const h of hooks[event] || []) if (!h.matcher || h.matcher === input.tool_name)\n"
           "    output += cp.execFileSync('/bin/sh', ['-c', h.command], {input: JSON.stringify(input)}).toString();\n"
           "  fs.writeFileSync(records + '/' + id + '.' + event + '.out.tmp', output);\n"
           "  fs.renameSync(records + '/' + id + '.' + event + '.out.tmp', records + '/' + id + '.' + event + '.out');\n"
           "}, 20);\n";
}

void runHook(const LauncherFixture& f, const AgentSession& session, const std::string& event, const JSON& input) {
    const fs::path trigger = f.records / (session.id().uuidString() + ".hook");
    std::ofstream(trigger.string() + ".tmp") << VelmarCore::encodeJSON(JSON{{"event", event}, {"input", input}});
    fs::rename(trigger.string() + ".tmp", trigger);
}

std::optional<std::string> hookOutput(const LauncherFixture& f, const AgentSession& session, const std::string& event,
                                      const std::function<void()>& meanwhile = [] {}) {
    const fs::path out = f.records / (session.id().uuidString() + "." + event + ".out");
    for (int i = 0; i < 1000; ++i) {
        // The callback runs on this thread in each round, because a question hook writes no output
        // until somebody has answered it.
        meanwhile();
        if (fs::exists(out)) {
            auto text = readText(out);
            // The name depends only on agent and event, so a file left here would be taken for the
            // output of the next event of the same kind.
            fs::remove(out);
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

}  // namespace

TEST(LauncherEndToEnd, ClaudeAsksThroughTheHookRecordsItsConversationAndResumesIt) {
    LauncherFixture f;
    f.enableControl();
    // The real bridge goes beside the runtime path, replacing a file of that name if there is one,
    // and must be there before the session starts.
    const fs::path bridge = fs::path(f.runtimePath).parent_path() / "velmar-question-bridge";
    fs::copy_file(VelmarQuestionBridgeTesting::program, bridge, fs::copy_options::overwrite_existing);
    writeExecutable(f.home.root() / "claude", harnessStandIn("claude", f.records));
    const AgentSession session = f.addSession("claude");
    auto started = f.sessions->start(f.project, session);
    ASSERT_TRUE(started);
    const JSON first = f.waitForRecord(session);
    ASSERT_FALSE(first.is_null());
    ASSERT_TRUE(first["hooks"].contains("PreToolUse"));

    // The conversation is recorded from the session's first hook.
    const std::string conversation = "4c1e7a0e-2b6d-4f8e-9d3a-5b7c9e1f2a4d";
    const fs::path transcript = f.home.root() / (conversation + ".jsonl");
    std::ofstream(transcript) << "{}\n";
    runHook(f, session, "SessionStart",
            {{"session_id", conversation}, {"transcript_path", transcript.string()}, {"hook_event_name", "SessionStart"},
             {"source", "startup"}});
    ASSERT_TRUE(hookOutput(f, session, "SessionStart"));
    auto record = VelmarCore::PersonaConversation::read(f.adapterRoot / session.id().lowercaseString());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sessionID, conversation);

    // A question goes to the application and the user's choice comes back.
    QuestionMailbox app;
    // The beat has to come before the hook starts, because a bridge that finds no fresh heartbeat
    // ends without asking.
    ASSERT_TRUE(app.heartbeat());
    const JSON question = {
        {"session_id", conversation},
        {"hook_event_name", "PreToolUse"},
        {"tool_name", "AskUserQuestion"},
        {"tool_use_id", "toolu_e2e"},
        {"tool_input",
         {{"questions", JSON::array({{{"question", "Ship it?"},
                                      {"options", JSON::array({{{"label", "Yes"}}, {{"label", "Not yet"}}})}}})}}}};
    runHook(f, session, "PreToolUse", question);
    // Set once a reply has been accepted. Later rounds still beat but do not reply again, as the
    // request may stay listed until the bridge has taken the answer; a failed reply leaves it
    // false, so the next round tries again.
    bool answered = false;
    auto output = hookOutput(f, session, "PreToolUse", [&] {
        (void)app.heartbeat();
        if (answered) return;
        auto pending = app.requests();
        if (!pending || pending->empty()) return;
        EXPECT_EQ(pending->front().agentID, session.id());
        // Each inner list holds the chosen option indexes of one question, counted from zero: {1}
        // picks "Not yet", which the answer must carry below under the text of the question.
        answered = static_cast<bool>(app.reply(pending->front(), VelmarQuestions::Answers{{1}}));
    });
    ASSERT_TRUE(output);
    ASSERT_TRUE(answered);
    const JSON answer = VelmarCore::parseJSON(*output).value();
    EXPECT_EQ(answer["hookSpecificOutput"]["permissionDecision"], "allow");
    EXPECT_EQ(answer["hookSpecificOutput"]["updatedInput"]["answers"], (JSON{{"Ship it?", "Not yet"}}));
    EXPECT_EQ(f.waitForStatus(session, AgentStatus::question), AgentStatus::question);
    // The request must be gone once it is answered, or the application would go on listing a
    // question nobody waits for.
    EXPECT_TRUE(app.requests().value().empty());

    // A restart resumes the recorded conversation.
    auto resuming = SessionRestartIdentity::prepare(session, "claude", *f.preparation, f.adapterRoot);
    ASSERT_TRUE(resuming);
    // The project holds its own copy of the session, so it is replaced too; restart then gets the
    // same resume data through both arguments.
    f.project.sessions[0] = *resuming;
    auto restarted = f.sessions->restart(f.project, *resuming);
    ASSERT_TRUE(restarted);
    // The restarted agent writes to the same record file, named by its id, so the first record is
    // passed along to tell the new one from it.
    const JSON second = f.waitForRecord(session, first);
    ASSERT_FALSE(second.is_null());
    const auto& argv = second["argv"];
    // The flag and the conversation are two separate arguments, so the id is expected right after
    // the flag.
    auto at = std::find(argv.begin(), argv.end(), JSON("--resume"));
    ASSERT_NE(at, argv.end()) << argv;
    EXPECT_EQ(*(at + 1), conversation);
}

// Follows the same path from recorded hook to resumed conversation for two harnesses that
// configure hooks and resume in different ways, with both agents running at once.
TEST(LauncherEndToEnd, CodexAndGeminiRecordTheirConversationsForResume) {
    LauncherFixture f;
    f.enableControl();
    const fs::path bridge = fs::path(f.runtimePath).parent_path() / "velmar-question-bridge";
    fs::copy_file(VelmarQuestionBridgeTesting::program, bridge, fs::copy_options::overwrite_existing);
    // The name serves both as the executable's file name and as the harness inside the script,
    // where it selects how the hooks are read.
    for (auto harness : {"codex", "gemini"}) writeExecutable(f.home.root() / harness, harnessStandIn(harness, f.records));
    const AgentSession codex = f.addSession("codex");
    const AgentSession gemini = f.addSession("gemini", [](SessionFields& s) { s.number = 2; });
    // Kept in the order Codex, Gemini. The restart loop uses one index for these records and for
    // the project's sessions, so the orders must agree.
    JSON first[2];
    int index = 0;
    for (const auto& session : {codex, gemini}) {
        auto started = f.sessions->start(f.project, session);
        ASSERT_TRUE(started) << session.harnessID().value();
        first[index] = f.waitForRecord(session);
        ASSERT_FALSE(first[index].is_null());
        ASSERT_TRUE(first[index]["hooks"].contains("SessionStart")) << first[index];
        ++index;
    }

    // Codex names its thread in the first line of its rollout file.
    const std::string thread = "0198a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    const fs::path rollout = f.home.root() / "rollout.jsonl";
    std::ofstream(rollout) << R"({"type":"session_meta","payload":{"id":")" << thread << R"(","source":"cli"}})" << "\n";
    runHook(f, codex, "SessionStart",
            {{"session_id", thread}, {"transcript_path", rollout.string()}, {"hook_event_name", "SessionStart"}});
    const std::string geminiConversation = "7d3f1c2a-9e8b-4a6d-b5c4-3e2f1a0b9c8d";
    // Gemini's event names no transcript, so session_id is the only place the conversation can
    // come from.
    runHook(f, gemini, "SessionStart",
            {{"session_id", geminiConversation}, {"hook_event_name", "SessionStart"}, {"source", "startup"}});
    // Both hooks may still be running here; the agent id in each file name keeps their outputs
    // apart.
    ASSERT_TRUE(hookOutput(f, codex, "SessionStart"));
    ASSERT_TRUE(hookOutput(f, gemini, "SessionStart"));

    // Codex resumes with the plain word "resume" and Gemini with a flag, each followed by the
    // identifier.
    const std::vector<std::pair<AgentSession, std::vector<std::string>>> expected = {
        {codex, {"resume", thread}}, {gemini, {"--resume", geminiConversation}}};
    index = 0;
    for (const auto& [session, resume] : expected) {
        auto resuming = SessionRestartIdentity::prepare(session, session.harnessID().value(), *f.preparation,
                                                        f.adapterRoot);
        ASSERT_TRUE(resuming) << session.harnessID().value();
        f.project.sessions[static_cast<std::size_t>(index)] = *resuming;
        ASSERT_TRUE(f.sessions->restart(f.project, *resuming));
        // Compared with this harness's own first record, so the arguments checked below are those
        // of the restart.
        const JSON again = f.waitForRecord(session, first[index]);
        ASSERT_FALSE(again.is_null());
        const auto& argv = again["argv"];
        auto at = std::find(argv.begin(), argv.end(), JSON(resume[0]));
        ASSERT_NE(at, argv.end()) << argv;
        EXPECT_EQ(*(at + 1), resume[1]) << argv;
        ++index;
    }
}

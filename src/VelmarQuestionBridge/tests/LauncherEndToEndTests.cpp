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

// Claude Code's side: reads --settings, runs every hook group of an event
// whose matcher fits the tool, and keeps each hook's output.
std::string claudeStandIn(const fs::path& records) {
    return "#!/usr/bin/node\n"
           "const fs = require('fs'), cp = require('child_process');\n"
           "const records = '" + records.string() + "', argv = process.argv.slice(2);\n"
           "if (argv[0] === '--version') { console.log('2.1.10 (Claude Code)'); process.exit(0); }\n"
           "const id = process.env.VELMARIX_AGENT_ID, hooks = {};\n"
           "const i = argv.indexOf('--settings');\n"
           "if (i >= 0) for (const [event, groups] of Object.entries(JSON.parse(argv[i + 1]).hooks || {}))\n"
           "  for (const g of groups) for (const h of g.hooks) (hooks[event] ||= []).push({matcher: g.matcher, command: h.command});\n"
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
        meanwhile();
        if (fs::exists(out)) {
            auto text = readText(out);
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
    const fs::path bridge = fs::path(f.runtimePath).parent_path() / "velmar-question-bridge";
    fs::copy_file(VelmarQuestionBridgeTesting::program, bridge, fs::copy_options::overwrite_existing);
    writeExecutable(f.home.root() / "claude", claudeStandIn(f.records));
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
    auto record = ConversationRecord::read(f.adapterRoot / session.id().lowercaseString());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sessionID, conversation);

    // A question goes to the application and the user's choice comes back.
    QuestionMailbox app;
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
    bool answered = false;
    auto output = hookOutput(f, session, "PreToolUse", [&] {
        (void)app.heartbeat();
        if (answered) return;
        auto pending = app.requests();
        if (!pending || pending->empty()) return;
        EXPECT_EQ(pending->front().agentID, session.id());
        answered = static_cast<bool>(app.reply(pending->front(), VelmarQuestions::Answers{{1}}));
    });
    ASSERT_TRUE(output);
    ASSERT_TRUE(answered);
    const JSON answer = VelmarCore::parseJSON(*output).value();
    EXPECT_EQ(answer["hookSpecificOutput"]["permissionDecision"], "allow");
    EXPECT_EQ(answer["hookSpecificOutput"]["updatedInput"]["answers"], (JSON{{"Ship it?", "Not yet"}}));
    EXPECT_EQ(f.waitForStatus(session, AgentStatus::question), AgentStatus::question);
    EXPECT_TRUE(app.requests().value().empty());

    // A restart resumes the recorded conversation.
    auto resuming = SessionRestartIdentity::prepare(session, "claude", *f.preparation, f.adapterRoot);
    ASSERT_TRUE(resuming);
    f.project.sessions[0] = *resuming;
    auto restarted = f.sessions->restart(f.project, *resuming);
    ASSERT_TRUE(restarted);
    const JSON second = f.waitForRecord(session, first);
    ASSERT_FALSE(second.is_null());
    const auto& argv = second["argv"];
    auto at = std::find(argv.begin(), argv.end(), JSON("--resume"));
    ASSERT_NE(at, argv.end()) << argv;
    EXPECT_EQ(*(at + 1), conversation);
}

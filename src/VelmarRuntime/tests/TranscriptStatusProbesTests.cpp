/*
 * Checks how an agent's status is read from the files it leaves behind: whether a transcript ends
 * in an interruption, and whether a question in a rollout still waits for an answer. Table tests
 * pass JSON lines from the helpers straight to the parsers. The others lay out real files in a
 * temporary home and ask by process id, with a child process holding rollouts open. Their later
 * steps reuse files and objects of earlier ones, so the order counts.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/ClaudeInterruptionStatus.h"
#include "VelmarRuntime/CodexQuestionObserver.h"
#include "VelmarRuntime/TranscriptTail.h"

using namespace VelmarRuntime;
using VelmarCore::AgentStatus;
using VelmarCore::JSON;
namespace fs = std::filesystem;

extern char** environ;

namespace {

std::string lines(std::initializer_list<JSON> entries) {
    std::string text;
    for (const auto& e : entries) text += e.dump() + "\n";
    return text;
}

JSON userBlocks(JSON blocks) { return {{"type", "user"}, {"message", {{"content", std::move(blocks)}}}}; }
JSON textBlock(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes with this statement, so the text is written out before
    // the caller goes on. An existing file is rewritten in place and stays the same file for a
    // process that has it open.
    std::ofstream(path, std::ios::binary) << text;
}

// A process that holds the given files open, as Codex holds its rollout.
class FileHolder {
public:
    // For two files the script reads exec /bin/sleep 30 3<'first' 4<'second'. With exec the shell
    // turns into sleep under the same process id, so pid_ names the process that owns the
    // descriptors. Paths must hold no single quote.
    explicit FileHolder(const std::vector<fs::path>& files) {
        std::string script = "exec /bin/sleep 30";
        int fd = 3;
        for (const auto& f : files) script += " " + std::to_string(fd++) + "<'" + f.string() + "'";
        const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        ::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
        // Wait until the shell has become sleep with its files open.
        for (int i = 0; i < 200; ++i) {
            std::error_code error;
            auto target = fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
            // The shell opens the redirections before it is replaced, so once the link names sleep
            // the files are open. The link shows the resolved path, hence /usr/bin although the
            // script says /bin. Without a match the loop gives up after 200 waits of 10 ms.
            if (!error && target == "/usr/bin/sleep") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FileHolder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string pid() const { return std::to_string(pid_); }

private:
    pid_t pid_ = 0;
};

const std::string interruptedUser = "[Request interrupted by user]";
const std::string interruptedTool = "[Request interrupted by user for tool use]";

}  // namespace

// An interruption holds until a later assistant entry or user text. Tool results on either side of
// the marker and lines that are no usable entry leave it standing, while a marker with one extra
// blank does not count.
TEST(ClaudeInterruptionStatus, LastTurnInterrupted) {
    struct Case {
        const char* name;
        std::string lines;
        bool expected;
    } cases[] = {
        {"tool block then marker",
         lines({{{"type", "assistant"}}, userBlocks({{{"type", "tool_result"}}, textBlock(interruptedTool)})}), true},
        {"plain marker", lines({userBlocks({textBlock(interruptedUser)})}), true},
        {"assistant after", lines({userBlocks({textBlock(interruptedUser)}), {{"type", "assistant"}}}), false},
        {"later user text",
         lines({userBlocks({textBlock(interruptedUser)}),
                {{"type", "user"}, {"message", {{"content", "go on"}}}}}),
         false},
        {"marker with a blank", lines({userBlocks({textBlock(interruptedUser + " ")})}), false},
        {"later tool result only",
         lines({userBlocks({textBlock(interruptedUser)}), userBlocks({{{"type", "tool_result"}}})}), true},
        {"garbage lines kept apart",
         lines({userBlocks({textBlock(interruptedUser)})}) + "not json\n[1]\n{\"type\":7}\n", true},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ClaudeInterruptionStatus::interrupted(c.lines), c.expected) << c.name;
}

// One hyphen stands for one code point, not one byte: é takes two bytes in UTF-8, yet /tmp/été
// gives -tmp--t-, where a count by bytes would give -tmp---t--.
TEST(ClaudeInterruptionStatus, ProjectKeyReplacesEveryOtherCodePoint) {
    EXPECT_EQ(ClaudeInterruptionStatus::projectKey("/Users/me/my.app"), "-Users-me-my-app");
    EXPECT_EQ(ClaudeInterruptionStatus::projectKey("/tmp/\u00E9t\u00E9"), "-tmp--t-");
}

TEST(ClaudeInterruptionStatus, FindsTheTranscriptThroughTheSessionRecord) {
    VelmarTesting::TemporaryHome home;
    const std::string sessionID = VelmarCore::UUID::random().lowercaseString();
    const fs::path sessions = home.home() / ".claude/sessions";
    const fs::path transcript = home.home() / ".claude/projects/-work-my-app" / (sessionID + ".jsonl");
    writeFile(transcript, lines({userBlocks({textBlock(interruptedUser)})}));
    // Starts from a valid record each time and overwrites the file, so changes do not add up: the
    // busy record has the matching tmux value again, and its refusal comes from the status alone.
    const auto record = [&](JSON changes) {
        JSON r = {{"pid", 4242}, {"status", "idle"}, {"tmux", "agent-1:0.0"}, {"sessionId", sessionID},
                  {"cwd", "/work/my.app"}};
        r.update(changes);
        writeFile(sessions / "4242.json", r.dump());
    };

    record(JSON::object());
    EXPECT_EQ(ClaudeInterruptionStatus::status("4242", "agent-1"), AgentStatus::idle);
    EXPECT_EQ(ClaudeInterruptionStatus::status("+4242", "agent-1"), AgentStatus::idle);
    // The session name must match as a whole. This call and the next try both directions in which
    // agent-1 is merely the beginning of the other name.
    EXPECT_EQ(ClaudeInterruptionStatus::status("4242", "agent-12"), std::nullopt);
    record({{"tmux", "agent-12:0.0"}});
    EXPECT_EQ(ClaudeInterruptionStatus::status("4242", "agent-1"), std::nullopt);
    record({{"status", "busy"}});
    EXPECT_EQ(ClaudeInterruptionStatus::status("4242", "agent-1"), std::nullopt);
    record({{"pid", 4243}});
    EXPECT_EQ(ClaudeInterruptionStatus::status("4242", "agent-1"), std::nullopt);
    record({{"sessionId", "not-a-uuid"}});
    EXPECT_EQ(ClaudeInterruptionStatus::status("4242", "agent-1"), std::nullopt);
    for (const char* pid : {"0", "-5", "", "12a"}) EXPECT_EQ(ClaudeInterruptionStatus::status(pid, "agent-1"), std::nullopt);

    // An oversized record is refused by its size, even when padded JSON would parse.
    JSON big = {{"pid", 4242}, {"status", "idle"}, {"tmux", "agent-1:0"}, {"sessionId", sessionID},
                {"cwd", "/work/my.app"}};
    std::string text = big.dump();
    // The blanks go in before the closing brace, so the text stays valid JSON and comes to 65537
    // bytes. Taking one blank out below gives 65536, which is accepted.
    text.insert(text.size() - 1, std::string(65537 - text.size(), ' '));
    writeFile(sessions / "4242.json", text);
    EXPECT_EQ(ClaudeInterruptionStatus::status("4242", "agent-1"), std::nullopt);
    text.erase(text.size() - 2, 1);
    writeFile(sessions / "4242.json", text);
    EXPECT_EQ(ClaudeInterruptionStatus::status("4242", "agent-1"), AgentStatus::idle);
}

TEST(TranscriptTail, DropsOnlyALineCutByTheBound) {
    VelmarTesting::TemporaryHome home;
    const fs::path file = home.root() / "t.jsonl";
    const std::string second = "{\"b\":2}\n";
    // The 9 bytes are the 6 before the run of x and the 3 after it, line feed included. With 8
    // bytes in second, the run is 65519 long and both lines fill the bound exactly.
    std::string first = "{\"a\":\"" + std::string(65536 - second.size() - 9, 'x') + "\"}\n";
    ASSERT_EQ(first.size() + second.size(), 65536u);
    writeFile(file, first + second);
    EXPECT_EQ(TranscriptTail::read(file, 65536), first + second);
    // One byte more pushes the start of the first line out of the bound. What is left of it would
    // still parse as JSON, yet it must be dropped.
    writeFile(file, "y" + first + second);
    EXPECT_EQ(TranscriptTail::read(file, 65536), second);
    // Without a line feed there is no later line to start from, so the full 65536 bytes are
    // expected and not an empty text.
    writeFile(file, std::string(70000, 'z'));
    EXPECT_EQ(TranscriptTail::read(file, 65536)->size(), 65536u);
    EXPECT_EQ(TranscriptTail::read(home.root() / "missing", 10), std::nullopt);
}

// A plain call is closed by an output with its call id or by an aborted turn. Once its output
// arrives, an async call stays open if that is JSON with accepted set to true; false, an empty
// object, plain text or a missing text close it.
TEST(CodexQuestionStatus, PendingQuestionCalls) {
    const auto call = [](const std::string& id, const std::string& name = "request_user_input") {
        return JSON{{"type", "response_item"},
                    {"payload", {{"type", "function_call"}, {"name", name}, {"call_id", id}}}};
    };
    const auto output = [](const std::string& id, JSON text) {
        JSON payload = {{"type", "function_call_output"}, {"call_id", id}};
        if (!text.is_null()) payload["output"] = text;
        return JSON{{"type", "response_item"}, {"payload", payload}};
    };
    const auto event = [](const std::string& type) {
        return JSON{{"type", "event_msg"}, {"payload", {{"type", type}}}};
    };
    struct Case {
        const char* name;
        std::string lines;
        bool expected;
    } cases[] = {
        {"open call", lines({call("c1")}), true},
        {"answered", lines({call("c1"), output("c1", "done")}), false},
        {"aborted turn", lines({call("c1"), event("turn_aborted")}), false},
        {"other event kept", lines({call("c1"), event("token_count")}), true},
        {"async accepted", lines({call("c1", "request_user_input_async"), output("c1", R"({"accepted":true})")}), true},
        {"async refused", lines({call("c1", "request_user_input_async"), output("c1", R"({"accepted":false})")}), false},
        {"async empty object", lines({call("c1", "request_user_input_async"), output("c1", "{}")}), false},
        {"async plain text", lines({call("c1", "request_user_input_async"), output("c1", "ok")}), false},
        {"async no output", lines({call("c1", "request_user_input_async"), output("c1", JSON())}), false},
        {"unknown call id", lines({call("c1"), output("c2", "x")}), true},
        {"other tool", lines({call("c1", "shell")}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(CodexQuestionStatus::pending(c.lines), c.expected) << c.name;
}

TEST(CodexQuestionObserver, ReadsTheOneRolloutTheProcessHoldsOpen) {
    VelmarTesting::TemporaryHome home;
    const fs::path rollout = home.root() / "sessions/2026/rollout-2026-01-01-abc.jsonl";
    const fs::path other = home.root() / "sessions/2026/rollout-2026-01-02-def.jsonl";
    const std::string question = lines({{{"type", "response_item"},
                                         {"payload",
                                          {{"type", "function_call"}, {"name", "request_user_input"},
                                           {"call_id", "c1"}}}}});
    writeFile(rollout, question);
    writeFile(other, question);

    CodexQuestionObserver observer;
    {
        FileHolder holder({rollout});
        EXPECT_EQ(observer.status(holder.pid()), AgentStatus::question);
        // The holder still has this file open and the same observer is asked again, so an answer
        // kept from the first call would show up here.
        writeFile(rollout, "");
        EXPECT_EQ(observer.status(holder.pid()), std::nullopt);
    }
    {
        // Both files must hold the open question, so that the missing answer comes from two
        // rollouts being open and not from an empty one.
        writeFile(rollout, question);
        FileHolder holder({rollout, other});
        EXPECT_EQ(observer.status(holder.pid()), std::nullopt);
    }
    // The last id does not fit a 32-bit pid_t; cut to that width it would turn into 1215752191.
    for (const char* pid : {"0", "-5", "", "12a", "99999999999"}) EXPECT_EQ(observer.status(pid), std::nullopt);
}

/*
 * Checks the status adapter for OpenCode version 2 from both ends: what prepare writes into the
 * adapter directory, and how that package behaves when Node runs it. A session from v2Session goes
 * into a HarnessStatusContext, and prepare turns it into a plugin package plus a root record. Two
 * tests then hand those paths to fixture scripts, which answer in labelled lines on standard
 * output that the tests compare with expected text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "TmuxTestSupport.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/HarnessStatusAdapters.h"
#include "VelmarRuntime/OpenCodeStatusAdapters.h"

using namespace VelmarRuntime;
using VelmarCore::AgentSession;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

const fs::path fixtures = fs::path(VELMAR_TEST_SOURCE_DIR) / "fixtures";

// The database path and major version 2 are fixed, but the id is random on each call. A test that
// compares ids must therefore keep the session it prepared with. The tmux path is a parameter so
// that a logging wrapper can take its place.
AgentSession v2Session(std::optional<std::string> resume = std::nullopt,
                       std::optional<VelmarCore::LocalModelBinding> model = std::nullopt,
                       std::string tmux = "/usr/bin/tmux") {
    return AgentSession(1, std::move(tmux), "/bin/sh", "/usr/bin/opencode", UUID::random(), std::nullopt,
                        std::string("opencode"), std::move(resume), std::move(model), std::nullopt,
                        std::string("/data/velmarix-v2.db"), 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(OpenCodeV2StatusAdapter, WritesThePackageAndTheRootRecord) {
    VelmarTesting::TemporaryHome home;
    const fs::path adapter = home.root() / "adapter";
    auto session = v2Session();
    HarnessStatusContext context(session, "/s", adapter,
                                 {{"OPENCODE_CONFIG_CONTENT", R"({"plugins":["x"],"k":1})"},
                                  {"VELMARIX_PROJECT_ROOT", "/work/p"}});
    auto launch = OpenCodeV2StatusAdapter().prepare(context);
    ASSERT_TRUE(launch);
    // The caller's configuration is merged, not replaced: plugin x stays first, the package
    // directory is appended after it, and the unrelated key k survives.
    EXPECT_EQ(JSON::parse(launch->environment.at("OPENCODE_CONFIG_CONTENT")),
              (JSON{{"plugins", {"x", (adapter / "opencode-v2-plugin").string()}}, {"k", 1}}));
    for (const char* name : {"index.mjs", "tui.mjs", "questions.mjs", "root.mjs", "package.json"})
        EXPECT_TRUE(fs::exists(adapter / "opencode-v2-plugin" / name)) << name;
    EXPECT_EQ(JSON::parse(readText(adapter / "opencode-v2-plugin/package.json")),
              JSON::parse(R"({"name":"velmarix-status-v2","type":"module","exports":{".":"./index.mjs","./tui":"./tui.mjs"}})"));

    JSON record = JSON::parse(readText(adapter / "opencode-v2-active-root.json"));
    // Without a conversation to resume, the root is derived from the session id: lower case and
    // without its four hyphens, which leaves 32 hex digits after ses_velmarix_.
    std::string hex = session.id().lowercaseString();
    std::erase(hex, '-');
    EXPECT_EQ(record["root"], "ses_velmarix_" + hex);
    EXPECT_EQ(record["identity"]["agentID"], session.id().uuidString());
    EXPECT_EQ(record["identity"]["majorVersion"], 2);
    EXPECT_EQ(record["identity"]["databasePath"], "/data/velmarix-v2.db");
    EXPECT_EQ(record["identity"]["projectDirectory"], "/work/p");
    EXPECT_FALSE(record.contains("pendingID"));
    const std::string firstLaunch = record["identity"]["launchID"];
    EXPECT_NE(readText(adapter / "opencode-v2-plugin/index.mjs").find("const boundModel = null;"), std::string::npos);

    // Preparing the same context again gives a new launchID, so a record belongs to one launch;
    // the rules test below expects a record of another launch to be refused as mismatched.
    ASSERT_TRUE(OpenCodeV2StatusAdapter().prepare(context));
    EXPECT_NE(JSON::parse(readText(adapter / "opencode-v2-active-root.json"))["identity"]["launchID"], firstLaunch);

    // The provider ollama passes through unchanged, whereas omlx becomes velmarix-omlx and its
    // file path serves as the model id. A stored conversation such as ses_kept is used as the root
    // instead of a derived id.
    struct Case {
        VelmarCore::LocalModelBinding model;
        const char* embedded;
    } models[] = {{{"ollama", "llama3"}, R"({"id":"llama3","providerID":"ollama"})"},
                  {{"omlx", "/m/q.gguf"}, R"({"id":"/m/q.gguf","providerID":"velmarix-omlx"})"}};
    for (const auto& m : models) {
        HarnessStatusContext bound(v2Session("ses_kept", m.model), "/s", adapter, {});
        ASSERT_TRUE(OpenCodeV2StatusAdapter().prepare(bound));
        EXPECT_NE(readText(adapter / "opencode-v2-plugin/index.mjs").find(std::string("const boundModel = ") + m.embedded),
                  std::string::npos);
        EXPECT_EQ(JSON::parse(readText(adapter / "opencode-v2-active-root.json"))["root"], "ses_kept");
    }

    // An unusable id is refused, not swapped for a derived one: abc fails where ses_kept passed.
    auto refused = OpenCodeV2StatusAdapter().prepare(HarnessStatusContext(v2Session("abc"), "/s", adapter, {}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<PersonaActivationFailure>(refused.error()), PersonaActivationFailure::missingConversation);
    // An empty array is valid JSON but cannot hold a plugins key, so it is refused instead of
    // being overwritten.
    refused = OpenCodeV2StatusAdapter().prepare(
        HarnessStatusContext(session, "/s", adapter, {{"OPENCODE_CONFIG_CONTENT", "[]"}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<OpenCodeLocalModelFailure>(refused.error()), OpenCodeLocalModelFailure::invalidConfiguration);

    EXPECT_TRUE(dynamic_cast<const OpenCodeV2StatusAdapter*>(HarnessStatusAdapters::adapter("opencode", 2).get()));
}

// The written package under Node with a fake OpenCode, reporting into a real
// tmux pane and publishing forms into the question mailbox.
TEST(OpenCodeV2StatusAdapter, PackageFollowsTheTerminalsConversation) {
    VelmarTesting::TemporaryHome home;
    const fs::path sockets = home.root() / "sockets";
    fs::create_directories(sockets);
    VelmarRuntimeTesting::TmuxServer server(sockets / "project");
    ASSERT_TRUE(server.started()) << server.startError();
    auto pane = server.run({"display-message", "-p", "-t", "=main:", "#{pane_id}"});
    ASSERT_TRUE(pane);

    const fs::path mailbox = VelmarPlatform::applicationSupportDirectory() / "Questions";
    fs::create_directories(mailbox);
    fs::permissions(mailbox, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(mailbox / "heartbeat.json") << "1";
    fs::permissions(mailbox / "heartbeat.json", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

    const fs::path project = home.root() / "project";
    fs::create_directories(project);
    const fs::path recorded = home.root() / "recorded.txt";
    const fs::path bridge = home.root() / "bridge";
    // Stands in for the session bridge: it appends whatever arrives on standard input to
    // recorded.txt, then a line break, so consecutive reports stay apart.
    std::ofstream(bridge) << "#!/bin/sh\ncat >> '" << recorded.string() << "'\necho >> '" << recorded.string() << "'\n";
    fs::permissions(bridge, fs::perms::owner_all);

    // A tmux that logs each state it is asked to set.
    const fs::path reports = home.root() / "reports.txt";
    // The empty loop leaves the last argument in the variable last, and exec passes all arguments
    // on to the real tmux, so its output and exit status are unchanged. The driver gets
    // /usr/bin/tmux directly and can query the server without adding to the log.
    const fs::path loggingTmux = home.root() / "tmux";
    std::ofstream(loggingTmux) << "#!/bin/sh\nfor last; do :; done\necho \"$last\" >> '" << reports.string()
                               << "'\nexec /usr/bin/tmux \"$@\"\n";
    fs::permissions(loggingTmux, fs::perms::owner_all);
    auto session = v2Session(std::nullopt, VelmarCore::LocalModelBinding("ollama", "llama3"), loggingTmux.string());
    const fs::path adapter = home.root() / "adapter";
    HarnessStatusContext context(session, (sockets / "project").string(), adapter,
                                 {{"VELMARIX_PROJECT_ROOT", project.string()}});
    ASSERT_TRUE(OpenCodeV2StatusAdapter().prepare(context));

    auto output = CommandRunner().run(
        "/usr/bin/node",
        {(fixtures / "opencode-v2-driver.mjs").string(), (adapter / "opencode-v2-plugin").string(),
         (adapter / "opencode-v2-active-root.json").string(), "/usr/bin/tmux", (sockets / "project").string(),
         project.string()},
        {{"PATH", "/usr/bin:/bin"}, {"HOME", home.home().string()}, {"TMUX_PANE", *pane},
         {"VELMARIX_SESSION_BRIDGE", bridge.string()}, {"MAILBOX", mailbox.string()}},
        std::chrono::seconds(30), 65536);
    ASSERT_TRUE(output) << output.error().message;

    std::map<std::string, std::string> seen;
    std::istringstream lines(*output);
    // Each line is cut at its first colon and space, so a JSON value may hold more of them; lines
    // without one are skipped. A missing label throws in json, while seen[...] gives an empty
    // string that fails the comparison.
    for (std::string line; std::getline(lines, line);)
        if (auto colon = line.find(": "); colon != std::string::npos) seen[line.substr(0, colon)] = line.substr(colon + 2);
    const auto json = [&](const char* label) { return JSON::parse(seen.at(label)); };

    EXPECT_EQ(json("home first"), (JSON{{"root", true}, {"pending", nullptr}, {"status", "idle"}}));
    EXPECT_EQ(seen["child selects its top"], "true");
    // Back at home after a session the root is cleared and a conversation is pending, unlike the
    // first home, which still shows a root with nothing pending.
    EXPECT_EQ(json("home after a session"), (JSON{{"root", nullptr}, {"pending", true}}));
    EXPECT_EQ(json("other selected")["root"], "ses_other");
    EXPECT_EQ(json("other selected")["pendingID"], nullptr);
    EXPECT_EQ(seen["started"], "working");
    EXPECT_EQ(seen["asked"], "question");
    EXPECT_EQ(seen["done"], "completed");
    EXPECT_EQ(seen["unrelated ignored"], "completed");
    EXPECT_EQ(seen["requests"], "1");
    EXPECT_EQ(json("request"),
              (JSON{{"toolUseID", "form1"},
                    {"agentID", session.id().uuidString()},
                    {"retains", true},
                    {"questions", JSON::array({{{"question", "Which colour?"},
                                                {"header", "Colour"},
                                                {"multiSelect", false},
                                                {"options", JSON::array({{{"label", "Red"}}, {{"label", "Green"}}, {{"label", "Blue"}}})}}})}}));
    EXPECT_EQ(seen["form open"], "question");
    // A bad reply is deleted without being sent, yet the request stays, so a later valid reply can
    // still answer it. Only that answer removes the request.
    EXPECT_EQ(json("bad reply"), (JSON{{"replies", 0}, {"replyRemoved", true}, {"requestKept", true}}));
    // The mailbox offers the labels Red, Green and Blue, but the reply carries g under the key
    // colour: the choice is translated back into the form's own value before it is sent.
    EXPECT_EQ(json("answered"),
              (JSON{{"replies", JSON::array({{{"sessionID", "ses_other"}, {"formID", "form1"}, {"answer", {{"colour", "g"}}}}})},
                    {"requestRemoved", true}}));
    EXPECT_EQ(json("elsewhere"), (JSON{{"status", "unknown"}, {"root", "ses_other"}}));
    EXPECT_EQ(seen["prompt selected"], "admitted");
    EXPECT_EQ(seen["prompt other"], "Velmarix: this conversation is not selected in its terminal");
    EXPECT_EQ(json("switched"),
              JSON::array({{{"sessionID", "ses_other"}, {"model", {{"providerID", "ollama"}, {"id", "llama3"}}}}}));
    EXPECT_EQ(seen["notes"], "true");

    // Each change reaches tmux once.
    std::istringstream reported(readText(reports));
    std::vector<std::string> states;
    for (std::string line; std::getline(reported, line);) states.push_back(line);
    // At least five entries are required so that the comparison of neighbours below cannot pass on
    // an empty log. A state may return later, but not twice in a row.
    EXPECT_GE(states.size(), 5u);
    for (size_t i = 1; i < states.size(); ++i) EXPECT_NE(states[i], states[i - 1]) << i;

    std::string hex = session.id().lowercaseString();
    std::erase(hex, '-');
    const std::string text = readText(recorded);
    // The bridge text is matched literally, so key order and the absence of spaces count. The
    // three searches do not check the order of the reports.
    EXPECT_NE(text.find("{\"session_id\":\"ses_velmarix_" + hex + "\",\"pending\":false}"), std::string::npos) << text;
    EXPECT_NE(text.find("\",\"pending\":true}"), std::string::npos) << text;
    EXPECT_NE(text.find("{\"session_id\":\"ses_other\",\"pending\":false}"), std::string::npos) << text;
}

TEST(OpenCodeV2StatusAdapter, RootRecordAndFormRules) {
    VelmarTesting::TemporaryHome home;
    const fs::path adapter = home.root() / "adapter";
    ASSERT_TRUE(OpenCodeV2StatusAdapter().prepare(HarnessStatusContext(v2Session(), "/s", adapter, {})));
    auto output = CommandRunner().run(
        "/usr/bin/node",
        {(fixtures / "opencode-v2-rules.mjs").string(), (adapter / "opencode-v2-plugin").string(),
         (adapter / "opencode-v2-active-root.json").string()},
        {{"PATH", "/usr/bin:/bin"}, {"HOME", home.home().string()}}, std::chrono::seconds(20), 65536);
    ASSERT_TRUE(output) << output.error().message;
    // The whole output is compared, so a missing, added or reordered line fails too. The record of
    // a fresh launch passes, then the rules are probed at their edges: 4096 bytes are accepted and
    // 4097 refused. A form with nine options or duplicate labels yields null.
    EXPECT_EQ(*output,
              "launch record: \"ok\"\n"
              "mode 0644: \"Invalid Velmarix root record\"\n"
              "4097 bytes: \"Invalid Velmarix root record\"\n"
              "4096 bytes: \"ok\"\n"
              "other launch: \"Mismatched Velmarix root record\"\n"
              "bad root: \"Invalid Velmarix root identity\"\n"
              "written: {\"root\":null,\"pendingID\":\"ses_next\"}\n"
              "three options: true\n"
              "hidden: null\n"
              "nine options: null\n"
              "duplicate labels: null\n"
              "same question twice: null\n"
              "min above max: null\n"
              "max above count: 4\n"
              "five fields: null");
}

/*
 * Checks the plug-in through which OpenCode reports its state, first as configuration and then at
 * work. The adapter writes the module to its folder and adds the module's URL to the inline
 * configuration. The second test loads that file under Node, feeds it a scripted list of events
 * and reads the resulting states from a real tmux pane. A small shell script takes the place of
 * the session bridge and records what the module sends to it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "TmuxTestSupport.h"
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

AgentSession openCodeSession(std::optional<std::int64_t> major = std::nullopt) {
    return AgentSession(1, "/usr/bin/tmux", "/bin/sh", "/usr/bin/opencode", UUID::random(), std::nullopt,
                        std::string("opencode"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, major,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The check flag is for the driver, not for the module: it prints the pane's state after a step
// that has it set.
JSON event(const std::string& type, JSON properties, bool check = false) {
    return {{"event", {{"type", type}, {"properties", properties}}}, {"check", check}};
}
// Checked by default, unlike event(), because a change of status is mostly what the test wants to
// see.
JSON status(const std::string& session, const std::string& type, bool check = true) {
    return event("session.status", {{"sessionID", session}, {"status", {{"type", type}}}}, check);
}
// The reasoning part is a lone question mark. If the module read it as part of the reply, "All
// tests pass." would count as a question and not as completed.
JSON assistantSaying(const std::string& text) {
    return JSON::array({{{"info", {{"role", "user"}}}, {"parts", JSON::array({{{"type", "text"}, {"text", "hi"}}})}},
                        {{"info", {{"role", "assistant"}}},
                         {"parts", JSON::array({{{"type", "reasoning"}, {"text", "?"}}, {{"type", "text"}, {"text", text}}})}}});
}

}  // namespace

TEST(OpenCodeStatusAdapter, AddsTheModuleToTheInlineConfiguration) {
    VelmarTesting::TemporaryHome home;
    auto session = openCodeSession();
    const auto prepare = [&](std::optional<std::string> content) {
        Environment environment;
        if (content) environment["OPENCODE_CONFIG_CONTENT"] = *content;
        return OpenCodeStatusAdapter().prepare(HarnessStatusContext(session, "/s", home.root() / "adapter dir", environment));
    };
    // The folder's name has a space. It must be escaped in the URL, while the file on disk keeps
    // the plain name, as the exists check below shows.
    const std::string url = "file://" + (home.root() / "adapter%20dir/opencode-status.mjs").string();

    auto launch = prepare(R"({"plugin":["first"],"theme":"x"})");
    ASSERT_TRUE(launch) << std::get<CommandFailure>(launch.error()).message;
    EXPECT_TRUE(launch->arguments.empty());
    ASSERT_EQ(launch->environment.size(), 1u);
    EXPECT_EQ(JSON::parse(launch->environment["OPENCODE_CONFIG_CONTENT"]),
              (JSON{{"plugin", {"first", url}}, {"theme", "x"}}));
    EXPECT_TRUE(fs::exists(home.root() / "adapter dir/opencode-status.mjs"));

    // A plugin value that is not a list is dropped, not wrapped into one. The empty string after
    // it counts as having no configuration.
    launch = prepare(R"({"plugin":"one"})");
    ASSERT_TRUE(launch);
    EXPECT_EQ(JSON::parse(launch->environment["OPENCODE_CONFIG_CONTENT"]), (JSON{{"plugin", {url}}}));
    launch = prepare("");
    ASSERT_TRUE(launch);
    EXPECT_EQ(JSON::parse(launch->environment["OPENCODE_CONFIG_CONTENT"]), (JSON{{"plugin", {url}}}));

    // This parses but is not an object, so there is nowhere to put the plug-in. Text that does not
    // parse fails as well; in both cases the launch stops and the user's settings are not
    // overwritten.
    launch = prepare("[]");
    ASSERT_FALSE(launch);
    EXPECT_EQ(std::get<CommandFailure>(launch.error()).message, "Invalid OpenCode inline config");
    EXPECT_FALSE(prepare("{nope"));

    // The cast gives null for any other adapter type. An unknown major version and version 3 both
    // lead to this adapter.
    EXPECT_TRUE(dynamic_cast<const OpenCodeStatusAdapter*>(HarnessStatusAdapters::adapter("opencode", 3).get()));
    EXPECT_TRUE(dynamic_cast<const OpenCodeStatusAdapter*>(HarnessStatusAdapters::adapter("opencode", {}).get()));
}

// The written module, run under Node with a fake OpenCode client, reports
// into a real tmux pane.
TEST(OpenCodeStatusAdapter, ModuleReportsTheRootConversationsState) {
    VelmarTesting::TemporaryHome home;
    const fs::path sockets = home.root() / "sockets";
    fs::create_directories(sockets);
    VelmarRuntimeTesting::TmuxServer server(sockets / "project");
    ASSERT_TRUE(server.started()) << server.startError();
    auto pane = server.run({"display-message", "-p", "-t", "=main:", "#{pane_id}"});
    ASSERT_TRUE(pane);

    const fs::path recorded = home.root() / "recorded.txt";
    const fs::path bridge = home.root() / "bridge";
    // Writes the arguments on one line, then the standard input, then a line end. The expected
    // record at the end follows this layout.
    std::ofstream(bridge) << "#!/bin/sh\necho \"$@\" >> '" << recorded.string() << "'\ncat >> '" << recorded.string()
                          << "'\necho >> '" << recorded.string() << "'\n";
    fs::permissions(bridge, fs::perms::owner_all);

    auto session = openCodeSession();
    HarnessStatusContext context(session, (sockets / "project").string(), home.root() / "adapter", {});
    // Called for the module file it writes. The launch values are not needed, since the driver is
    // given the path of the module itself.
    ASSERT_TRUE(OpenCodeStatusAdapter().prepare(context));

    // Steps with messages set the reply that the fake client returns from then on, so they must
    // come before the idle event that makes the module read it.
    JSON steps = JSON::array({
        event("session.created", {{"info", {{"id", "ses_root"}}}}, true),
        event("session.created", {{"info", {{"id", "ses_child"}, {"parentID", "ses_root"}}}}),
        status("ses_root", "busy"),
        event("permission.asked", {{"sessionID", "ses_child"}, {"id", "perm1"}}, true),
        event("permission.replied", {{"sessionID", "ses_child"}, {"requestID", "perm1"}}, true),
        status("ses_child", "idle"),                                     // a child finishing changes nothing
        status("ses_other", "idle"),                                     // unknown conversation: ignored
        JSON{{"messages", assistantSaying("Done. Shall I also update the docs? ")}},
        status("ses_root", "idle"),                                      // question
        status("ses_root", "busy"),
        JSON{{"messages", assistantSaying("All tests pass.")}},
        status("ses_root", "idle"),                                      // completed
        status("ses_root", "busy", false),
        JSON{{"messages", assistantSaying("Is it A or B? Bitte wähle eine Option.")}},
        status("ses_root", "idle"),                                      // question by the phrase
        event("session.error", {{"sessionID", "ses_root"}}, true),
        event("session.created", {{"info", {{"id", "ses_new"}}}}, true),
        JSON{{"messages", JSON::array()}},
        status("ses_new", "idle"),                                       // never worked: idle
    });
    const fs::path script = home.root() / "script.json";
    // Maps each conversation to its parent, with null for a root. ses_other is left out on
    // purpose, so its idle event concerns a conversation the client does not know.
    std::ofstream(script) << JSON{{"sessions", {{"ses_root", nullptr}, {"ses_child", "ses_root"}, {"ses_new", nullptr}}},
                                  {"steps", steps}}
                                 .dump();

    auto output = CommandRunner().run(
        "/usr/bin/node",
        {(fixtures / "opencode-v1-driver.mjs").string(), (home.root() / "adapter/opencode-status.mjs").string(),
         script.string(), "/usr/bin/tmux", (sockets / "project").string()},
        {{"PATH", "/usr/bin:/bin"}, {"HOME", home.home().string()}, {"TMUX_PANE", *pane},
         {"VELMARIX_SESSION_BRIDGE", bridge.string()}},
        std::chrono::seconds(20), 65536);
    ASSERT_TRUE(output) << output.error().message;
    // Fourteen lines for thirteen checked steps: the first is the state before any event. The
    // child's and the unknown conversation's idle events leave "working" in place, the error gives
    // "unknown", and the new root starts again at "idle".
    EXPECT_EQ(*output,
              "idle\nidle\nworking\nquestion\nworking\nworking\nworking\nquestion\nworking\ncompleted\nquestion\n"
              "unknown\nidle\nidle");
    const std::string agent = session.id().uuidString();
    // Just the two root conversations are recorded, each once and in the order of their creation.
    // The child's identifier must not appear, because a later resume would otherwise open the
    // wrong conversation.
    EXPECT_EQ(readText(recorded), "--record-session " + agent + "\n{\"session_id\":\"ses_root\"}\n--record-session " +
                                      agent + "\n{\"session_id\":\"ses_new\"}\n");
}

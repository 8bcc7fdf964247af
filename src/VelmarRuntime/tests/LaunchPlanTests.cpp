// The launch as its parts: the harness adapters' argument orders, the probe
// cache, the embedded plug-ins and single steps of a launch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "FakeHarnessSupport.h"
#include "VelmarRuntime/LaunchCommand.h"
#include "VelmarRuntime/LaunchPlan.h"
#include "VelmarRuntime/OpenCodeV2Modules.h"
#include "VelmarRuntime/ProjectNotesContext.h"
#include "VelmarRuntime/SessionLaunch.h"

using namespace VelmarRuntimeTesting;
using Arguments = std::vector<std::string>;

namespace {

// Seven argument groups with short marker strings, so an expected vector shows at a glance which
// group landed where. The status group has two entries because the settings check below picks out
// the second one, the value behind the flag.
LaunchPlan filledPlan(HarnessKind kind) {
    LaunchPlan plan;
    plan.harness = kind;
    plan.arguments = {{"R"}, {"L"}, {"S1", "S2"}, {"M"}, {"B"}, {"P"}, {"I"}};
    return plan;
}

}  // namespace

TEST(HarnessLaunchAdapter, EachKindKeepsItsArgumentOrder) {
    const Arguments plain = {"/h", "R", "L", "S1", "S2", "M", "B", "P", "I"};
    // These streaming flags must follow the plan's own groups as one unbroken run, which is why
    // they are appended as a block to the expected vector.
    const Arguments stream = {"--print", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                              "--include-partial-messages", "--replay-user-messages", "--permission-prompt-tool", "stdio"};
    // The assistant form leaves out L and I, which the plain command does carry. For codex the
    // expectation shrinks further, to S1, S2 and M, and the streaming flags are absent as well.
    Arguments assistant = {"R", "S1", "S2", "M", "B", "P"};
    assistant.insert(assistant.end(), stream.begin(), stream.end());
    for (auto kind : {HarnessKind::claude, HarnessKind::codex, HarnessKind::gemini, HarnessKind::opencode}) {
        SCOPED_TRACE(identifier(kind));
        const HarnessLaunchAdapter& adapter = launchAdapter(kind);
        EXPECT_EQ(adapter.kind(), kind);
        const LaunchPlan plan = filledPlan(kind);
        EXPECT_EQ(adapter.command("/h", plan), plain);
        EXPECT_EQ(adapter.assistantArguments(plan), (kind == HarnessKind::codex ? Arguments{"S1", "S2", "M"} : assistant));
        EXPECT_EQ(adapter.backgroundReplacesStatusHooks(), kind == HarnessKind::claude);
        // The background settings are the value after the flag: from the status group S1, S2 the
        // adapter hands back S2. The other kinds give no value at all, not an empty string.
        EXPECT_EQ(adapter.backgroundSettings(plan), kind == HarnessKind::claude ? std::optional<std::string>("S2") : std::nullopt);
        EXPECT_EQ(adapter.startupPrompt("hint", true).empty(), kind != HarnessKind::claude);
        // The lookup by identifier and the adapter's own answer have to agree. The lookup returns
        // an optional, so an identifier without an adapter, such as aider below, gives nullopt and
        // not a default transport.
        EXPECT_EQ(LaunchCommand::backgroundTransport(identifier(kind)), std::string(adapter.backgroundTransport()));
    }
    EXPECT_EQ(LaunchCommand::backgroundTransport("aider"), std::nullopt);

    LaunchPlan codex = filledPlan(HarnessKind::codex);
    // The adapter reads the captured help text to decide on the flag. With --no-daemon listed
    // there, it goes right behind the program and ahead of R; the plans in the loop above carry no
    // help text and get no such flag.
    codex.codexHelp = "Usage: codex\n  --no-daemon  stay in the foreground";
    EXPECT_EQ(launchAdapter(HarnessKind::codex).command("/c", codex),
              (Arguments{"/c", "--no-daemon", "R", "L", "S1", "S2", "M", "B", "P", "I"}));
    const auto queue = codexQueueArguments(codex.arguments);
    EXPECT_EQ(queue.server, (Arguments{"S1", "S2", "M"}));
    EXPECT_EQ(queue.client, (Arguments{"R", "L", "I"}));

    // With the flag true, both hints share a single argument, joined by a blank line. With false,
    // the project notes hint stands alone, without a trailing separator.
    const auto prompt = launchAdapter(HarnessKind::claude).startupPrompt("control hint", true);
    ASSERT_EQ(prompt.size(), 2u);
    EXPECT_EQ(prompt[0], "--append-system-prompt");
    EXPECT_EQ(prompt[1], std::string(ProjectNotesContext::hint) + "\n\ncontrol hint");
    EXPECT_EQ(launchAdapter(HarnessKind::claude).startupPrompt("control hint", false)[1], ProjectNotesContext::hint);
}

TEST(HarnessLaunchAdapter, OpenCodeInstructionFileIsAddedOnce) {
    using VelmarCore::JSON;
    // Parses the returned text again, so the checks compare values and do not depend on how the
    // JSON is laid out. The dereference and at() need the result to be an object with an
    // instructions key.
    const auto instructions = [](const std::optional<std::string>& configuration) {
        return VelmarCore::parseJSON(withInstructionFile(configuration, "/n.md"))->at("instructions");
    };
    EXPECT_EQ(instructions(std::nullopt), JSON::array({"/n.md"}));
    EXPECT_EQ(instructions("not json"), JSON::array({"/n.md"}));
    EXPECT_EQ(instructions(R"({"instructions":["/a.md"]})"), JSON::array({"/a.md", "/n.md"}));
    EXPECT_EQ(instructions(R"({"instructions":["/n.md"]})"), JSON::array({"/n.md"}));
    // One entry that is not a string discards the whole list: "/a.md" is lost together with the 3,
    // and just the new file remains.
    EXPECT_EQ(instructions(R"({"instructions":["/a.md", 3]})"), JSON::array({"/n.md"}));
    EXPECT_EQ(VelmarCore::parseJSON(withInstructionFile(R"({"model":"m"})", "/n.md"))->at("model"), "m");
}

TEST(CapabilityProbes, AskOncePerProgramFileVersion) {
    VelmarTesting::TemporaryHome home;
    const fs::path program = home.root() / "harness";
    const fs::path runs = home.root() / "runs";
    // Each run of the script appends a line to the runs file before it answers, so failing runs
    // are counted too. The answer is echoed with its surrounding blanks, which lets the first
    // check show that output() trims them.
    const auto install = [&](const std::string& answer, int status) {
        writeExecutable(program, "#!/bin/sh\necho run >> '" + runs.string() + "'\necho '" + answer + "'\nexit " +
                                     std::to_string(status) + "\n");
    };
    // Counts line ends, one per run of the program. It is the script's own tally, independent of
    // the counter that the probes keep.
    const auto runCount = [&] {
        std::ifstream in(runs);
        return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
    };
    install("  1.0.0 ", 0);
    CommandRunner runner;
    CapabilityProbes probes(runner);
    const Environment env = {{"PATH", "/usr/bin:/bin"}};
    EXPECT_EQ(probes.output(program, {"--version"}, env), "1.0.0");
    EXPECT_EQ(probes.output(program, {"--version"}, env), "1.0.0");
    EXPECT_EQ(runCount(), 1);
    EXPECT_EQ(probes.output(program, {"--help"}, env), "1.0.0") << "other arguments are another question";
    EXPECT_EQ(runCount(), 2);

    // A new program file at the same path is asked again; a failing run is
    // no answer and is asked again every time, until it succeeds.
    install("2.0.0", 3);
    // Sets the modification time to one second after the epoch and leaves the access time alone.
    // Two writes in quick succession could otherwise carry the same time, and the new program
    // might pass for the old one.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, program.c_str(), times, 0), 0);
    EXPECT_EQ(probes.output(program, {"--version"}, env), std::nullopt);
    // run() gives the reason for a failure where output() gives just nullopt. The text joins the
    // file name, the exit status and the printed output, whose line end is not trimmed here.
    auto failed = probes.run(program, {"--version"}, env);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "harness exited 3: 2.0.0\n") << "the failure as the runner words it";
    EXPECT_EQ(runCount(), 4) << "a failed probe is not kept";

    // The same file answering again (its status read from a side file, so the
    // program file itself stays the same) is then kept.
    const fs::path status = home.root() / "status";
    writeExecutable(program, "#!/bin/sh\necho run >> '" + runs.string() + "'\necho 3.0.0\nexit $(cat '" +
                                 status.string() + "')\n");
    // Puts back the same modification time after the rewrite. From here on just the side file
    // changes, so a differing answer cannot come from a changed program.
    ASSERT_EQ(::utimensat(AT_FDCWD, program.c_str(), times, 0), 0);
    std::ofstream(status) << "1";
    EXPECT_EQ(probes.output(program, {"--version"}, env), std::nullopt);
    std::ofstream(status) << "0";
    EXPECT_EQ(probes.output(program, {"--version"}, env), "3.0.0");
    std::ofstream(status) << "1";
    EXPECT_EQ(probes.output(program, {"--version"}, env), "3.0.0") << "a success is kept";
    // Two runs for version 1.0.0, two failed ones for 2.0.0, then one failure and one success for
    // 3.0.0 make six. The last call adds none although the side file says 1 again, because the
    // success is already kept.
    EXPECT_EQ(runCount(), 6);
    EXPECT_EQ(probes.runs(), 6u);
    EXPECT_EQ(probes.output(home.root() / "missing", {"--version"}, env), std::nullopt);
}

TEST(OpenCodePlugins, EmbeddedModulesAreTheFilesByteForByte) {
    const fs::path plugins = fs::path(VELMAR_TEST_SOURCE_DIR) / ".." / "plugins";
    // The first entry names std::pair so that the element type can be deduced; the entries in bare
    // braces are then converted to it.
    for (auto [name, text] : {std::pair{"root.mjs", OpenCodeV2Modules::rootModule},
                              {"questions.mjs", OpenCodeV2Modules::questionsModule},
                              {"tui.mjs", OpenCodeV2Modules::terminalTemplate},
                              {"index.mjs", OpenCodeV2Modules::serverTemplate},
                              {"opencode-status.mjs", OpenCodeV2Modules::statusTemplate}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readText(plugins / name), text);
        // Two empty texts would also be equal, so the minimum length keeps the comparison above
        // from passing on nothing.
        EXPECT_GT(text.size(), 1000u);
    }
}

TEST(SessionLaunch, StepsOneByOne) {
    LauncherFixture f;
    const AgentSession session = f.addSession("claude");
    SessionLaunch launch(*f.sessions, f.project, session, false);
    // The steps run in the order a launch needs them, each adding to the same plan. The base
    // environment comes first and does not yet hold the bridge variable, which is present once the
    // adapter folder has been prepared.
    ASSERT_TRUE(launch.baseEnvironment());
    const Environment& env = launch.plan().environment;
    EXPECT_EQ(env.at("VELMARIX_NOTES_DIR"), (f.projectRoot / ".velmarix/notes").string());
    EXPECT_EQ(env.at("VELMARIX_SOCKET"), (f.socketRoot / f.project.id().lowercaseString()).string());
    EXPECT_EQ(env.at("VELMARIX_AGENT_ID"), session.id().uuidString());
    EXPECT_FALSE(env.contains("VELMARIX_SESSION_BRIDGE"));

    ASSERT_TRUE(launch.prepareResume());
    // A session without an earlier conversation gets its own identifier as the conversation's, in
    // lower case. The folder and socket names use that form too, while the agent variable holds
    // the uuidString form.
    EXPECT_EQ(launch.plan().arguments.resume, (Arguments{"--session-id", session.id().lowercaseString()}));

    // The marker is written once; a later launch finds it and leaves it be.
    ASSERT_TRUE(launch.prepareAdapterFolder());
    const fs::path marker = f.adapterRoot / session.id().lowercaseString() / "persona-launch";
    struct stat first {};
    ASSERT_EQ(::stat(marker.c_str(), &first), 0);
    EXPECT_TRUE(launch.plan().environment.contains("VELMARIX_SESSION_BRIDGE"));
    // A second launch object for the same session stands for a later start. Equal inode numbers
    // show that the marker was not replaced by a new file, which equal contents alone could not
    // show.
    SessionLaunch again(*f.sessions, f.project, session, false);
    ASSERT_TRUE(again.baseEnvironment());
    ASSERT_TRUE(again.prepareAdapterFolder());
    struct stat second {};
    ASSERT_EQ(::stat(marker.c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);

    ASSERT_TRUE(launch.prepareStatusHooks());
    EXPECT_EQ(launch.plan().arguments.status.front(), "--settings");
    ASSERT_TRUE(launch.prepareControl());
    EXPECT_FALSE(launch.plan().credential) << "control is off";
    ASSERT_TRUE(launch.buildCommand());
    EXPECT_EQ(launch.plan().command.front(), session.harnessPath());
    ASSERT_TRUE(launch.writeLaunchScript());
    // writeLaunchScript succeeds even when there is nothing to write, and then the command built
    // in the step before stays as it was.
    EXPECT_EQ(launch.plan().command.front(), session.harnessPath()) << "no script without credential or database";
    EXPECT_TRUE(f.tmux({"list-sessions"}).starts_with("tmux failed")) << "nothing ran in tmux yet";
}

TEST(SessionLaunch, AnUnknownHarnessNeverStarts) {
    LauncherFixture f;
    // The callback changes the harness after the fixture has filled in its defaults, so the
    // unknown name is the one thing that differs from a session that can start.
    const AgentSession session = f.addSession("claude", [](SessionFields& s) { s.harnessID = "aider"; });
    auto started = f.sessions->start(f.project, session);
    ASSERT_FALSE(started);
    EXPECT_EQ(std::get<PersonaActivationFailure>(started.error()), PersonaActivationFailure::unsupportedHarness);
    // The refusal has to come before the launch touches the disk: neither an adapter folder nor a
    // tmux socket may be left behind.
    EXPECT_FALSE(fs::exists(f.adapterRoot / session.id().lowercaseString()));
    EXPECT_FALSE(fs::exists(f.socketRoot / f.project.id().lowercaseString()));
}

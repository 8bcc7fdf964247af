// The Codex launch and handoff scripts: their text and files, and the launch
// script run by bash in a real tmux pane with the fake Codex as app-server
// and terminal client, closed the way a user closes the pane.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "SessionFields.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CodexBackgroundScripts.h"
#include "VelmarRuntime/CommandRunner.h"

using namespace VelmarRuntime;
namespace launches = VelmarRuntime::CodexBackgroundLaunchConfiguration;
namespace fs = std::filesystem;

namespace {

// Returns an empty string while the file does not exist, which lets the tests poll for the pid
// files of the fakes.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Signal 0 delivers nothing and just checks that the process exists. Zero and negative values are
// ruled out first because kill would take them as process groups. A process that has ended but was
// not reaped still counts as alive.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// A pid read back from a file may have ended long ago and been given to
// another process since (the suite wraps the pid space): only a process
// that still runs the fake is killed.
void killFake(pid_t pid) {
    // With the error code the read does not throw when the process is gone; the call then does
    // nothing. The link in /proc holds the resolved path, so it is compared with the canonical
    // path of the fake.
    std::error_code error;
    const auto program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (pid > 1 && !error && program == fs::canonical(VELMAR_FAKE_CODEX_PROGRAM)) ::kill(pid, SIGKILL);
}

// Polls every 20 ms and asks once more after the limit, so a condition that came true during the
// last sleep still counts.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Each test has its own tmux server, work folder and socket folder. The fakes run in the work
// folder, read their switches from files there and leave their logs and pids beside them.
class CodexScripts : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work);
        fs::create_directories(sockets);
        // prepare refuses a socket folder that others may read, and a new folder gets its mode
        // from the umask, so 0700 is set outright.
        fs::permissions(sockets, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        // A failed test can leave the fakes running, even ones that ignore signals, so they are
        // killed by pid before the tmux server goes. A test that started none has no pid files and
        // is skipped.
        for (const char* name : {"fake-codex-client.pid", "fake-codex-server.pid"}) {
            const std::string pid = readWhole(work / name);
            if (!pid.empty()) killFake(std::stoi(pid));
        }
        tmux({"kill-server"});
    }

    HarnessStatusContext context() const { return HarnessStatusContext(session, tmuxSocket.string(), adapter, {}); }

    std::string tmux(const std::vector<std::string>& arguments) const {
        // An own socket keeps these commands away from any tmux server of the user, and /dev/null
        // as configuration keeps personal settings out.
        std::vector<std::string> all = {"-S", tmuxSocket.string(), "-f", "/dev/null"};
        // With -N tmux does not start a server for the command, so a late kill-session or
        // kill-server cannot bring up a new one. new-session is left out because it has to start
        // it.
        if (arguments.front() != "new-session") all.insert(all.begin(), "-N");
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto out = CommandRunner().run("/usr/bin/tmux", all, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
        // A failed command gives an empty string and no test failure: kill-server in TearDown may
        // find no server left.
        return out ? *out : "";
    }

    // The launch script in a tmux pane, run by `shell`; waits until the
    // client runs and the socket exists.
    CodexBackgroundLaunch runInPane(const std::string& shell) {
        // The first list goes to the app-server and the second to the client. The apostrophe in
        // "it's" has to survive the quoting in the script.
        auto launch = launches::prepare(context(), VELMAR_FAKE_CODEX_PROGRAM, {"-c", "model=x"}, {"resume", "it's"}, sockets);
        EXPECT_TRUE(launch);
        // This function returns a value and so cannot use ASSERT. On failure socket stays empty,
        // which is what the callers check next.
        if (!launch) return {};
        // The shell comes from the caller and only the script path is taken from the launch, so
        // the same script can be run under bash or sh.
        tmux({"new-session", "-d", "-s", "agent", "-c", work.string(), shell, launch->command[1]});
        socket = *launches::socketPath(launch->endpoint);
        // The script starts the client after the socket exists, so once the client's pid file has
        // content the socket and its marker can be checked without more waiting.
        EXPECT_TRUE(eventually([&] { return !readWhole(work / "fake-codex-client.pid").empty(); }));
        EXPECT_TRUE(fs::exists(socket));
        EXPECT_TRUE(fs::exists(socket + ".active"));
        client = std::stoi(readWhole(work / "fake-codex-client.pid"));
        server = std::stoi(readWhole(work / "fake-codex-server.pid"));
        return *launch;
    }

    VelmarTesting::TemporaryHome home;
    // These paths are built from home, which therefore has to be declared before them. The adapter
    // folder is not created in SetUp, so a test can tell whether anything was written to it.
    fs::path work = home.root() / "work";
    fs::path sockets = home.root() / "s";
    fs::path adapter = home.root() / "adapter";
    fs::path tmuxSocket = home.root() / "tmux.sock";
    VelmarCore::AgentSession session = VelmarRuntimeTesting::SessionFields().build();
    std::string socket;
    pid_t client = -1, server = -1;
};

}  // namespace

TEST_F(CodexScripts, PrepareWritesAPrivateScriptForAFreshSocketAndChecksItsFolder) {
    // The apostrophes in the program path and in one argument test the quoting of the script.
    auto launch = launches::prepare(context(), "/opt/co'dex", {"-c", "a'b"}, {"--yolo"}, sockets);
    ASSERT_TRUE(launch) << launch.error().message;
    ASSERT_EQ(launch->command.size(), 2u);
    EXPECT_EQ(launch->command[0], "/bin/bash");
    const std::string path = *launches::socketPath(launch->endpoint);
    EXPECT_EQ(launch->endpoint, "unix://" + path);
    EXPECT_EQ(fs::path(path).parent_path(), sockets);
    const std::string name = fs::path(path).filename().string();
    ASSERT_TRUE(name.starts_with("codex-") && name.ends_with(".sock"));
    // The name is "codex-" with 6 characters, an id with 36 and then ".sock". The same id names
    // the script, which ties the two files of one launch together.
    const std::string id = name.substr(6, 36);
    EXPECT_EQ(fs::path(launch->command[1]), adapter / ("codex-" + id + "-launch.sh"));
    struct stat info {};
    ASSERT_EQ(::stat(launch->command[1].c_str(), &info), 0);
    // The script has no execute bit; it runs because bash gets it as an argument.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string text = readWhole(launch->command[1]);
    EXPECT_TRUE(text.starts_with("#!/bin/sh\numask 077\n"));
    // Inside single quotes an apostrophe is written as '\'': close the quote, add an escaped one,
    // open again. So a'b becomes 'a'\''b'.
    EXPECT_NE(text.find("'/opt/co'\\''dex' 'app-server' '--listen' '" + launch->endpoint + "' '-c' 'a'\\''b' >/dev/null 2>&1 &\n"),
              std::string::npos);
    // The client runs in the background, where a shell without job control would give it /dev/null
    // as input. The explicit <&0 keeps the terminal attached.
    EXPECT_NE(text.find("'/opt/co'\\''dex' '--remote' '" + launch->endpoint + "' '--yolo' <&0 &\n"), std::string::npos);
    EXPECT_NE(text.find("  rm -f -- '" + path + "' '" + path + ".active'\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("exit \"$result\""));
    // prepare writes the script and picks a name, but the socket and the marker do not exist until
    // the script runs.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".active"));

    // The socket path may have 103 bytes, not 104.
    const std::size_t fixed = std::string("/codex-").size() + 36 + std::string(".sock").size();
    const fs::path base = home.root() / "l";
    const std::size_t room = 103 - fixed - base.string().size();
    const fs::path exact = base.string() + std::string(room, 'x');
    EXPECT_TRUE(launches::prepare(context(), "/bin/true", {}, {}, exact));
    auto tooLong = launches::prepare(context(), "/bin/true", {}, {}, fs::path(exact.string() + "y"));
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().message, "Background socket path is too long");

    // A folder others may read, or a link to a private one, is refused.
    const fs::path open = home.root() / "open";
    fs::create_directories(open);
    // The mode becomes 0755 whatever the umask is, so read access for group and others is really
    // there.
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec,
                    fs::perm_options::replace);
    // The target is the folder that was accepted at the top of this test, so the refusal can only
    // come from the link itself.
    const fs::path link = home.root() / "link";
    fs::create_directory_symlink(sockets, link);
    for (const auto& folder : {open, link}) {
        auto refused = launches::prepare(context(), "/bin/true", {}, {}, folder);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "Invalid private background socket directory");
    }
}

TEST_F(CodexScripts, HandoffWrapsOnlyForAUsablePreviousEndpoint) {
    const std::vector<std::string> command = {"/bin/echo", "go"};
    // None of these gives a local socket path: no endpoint, one with a host, one with another
    // scheme, and one where "relative" stands in the place of the host.
    for (const std::optional<std::string>& endpoint :
         {std::optional<std::string>(), std::optional<std::string>("unix://host/tmp/x.sock"),
          std::optional<std::string>("http:///tmp/x.sock"), std::optional<std::string>("unix://relative")}) {
        auto handed = launches::handoff(context(), command, endpoint);
        ASSERT_TRUE(handed);
        EXPECT_EQ(*handed, command) << endpoint.value_or("none");
    }
    // The adapter folder would hold the wrapper script, so its absence shows that nothing was
    // written for the four endpoints above.
    EXPECT_FALSE(fs::exists(adapter));
    auto handed = launches::handoff(context(), command, "unix://" + (sockets / "old.sock").string());
    ASSERT_TRUE(handed);
    // The wrapped command is /bin/sh, the handoff script and then the two words of the original
    // command, unchanged and in order.
    ASSERT_EQ(handed->size(), 4u);
    EXPECT_EQ((*handed)[0], "/bin/sh");
    EXPECT_TRUE(fs::path((*handed)[1]).filename().string().starts_with("codex-handoff-"));
    EXPECT_EQ(std::vector<std::string>(handed->begin() + 2, handed->end()), command);
    // Nothing left of the old launch: the wrapped command runs.
    auto ran = CommandRunner().run("/bin/sh", {(*handed)[1], "/bin/echo", "go"}, {{"PATH", "/usr/bin:/bin"}},
                                   std::chrono::seconds(5), 4096);
    ASSERT_TRUE(ran);
    // echo ends its line with a newline, but the runner's result comes without it.
    EXPECT_EQ(*ran, "go");
}

TEST_F(CodexScripts, WaitForExitWaitsForTheSocketAndTheMarker) {
    const std::string path = (sockets / "codex.sock").string();
    // With no endpoint, or with one that names a host, there is no local socket to wait for, and
    // that counts as success.
    EXPECT_TRUE(launches::waitForExit(std::nullopt));
    EXPECT_TRUE(launches::waitForExit("unix://host" + path));
    // Nothing there: no wait at all, far from the 7 s of the checks.
    const auto quick = std::chrono::steady_clock::now();
    EXPECT_TRUE(launches::waitForExit("unix://" + path));
    // The bound is half of the full 7 s, so a wait that ran through all its checks would fail here
    // even on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - quick, std::chrono::milliseconds(3500));

    // Only the marker: the server has not made its socket yet.
    std::ofstream(path + ".active") << "";
    // Read before the remover starts: it may run its whole sleep first.
    const auto started = std::chrono::steady_clock::now();
    std::thread remover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fs::remove(path + ".active");
    });
    // The marker alone must hold the wait, or a new launch could overtake a server that is still
    // starting up.
    EXPECT_TRUE(launches::waitForExit("unix://" + path));
    // The marker goes after 300 ms; the 50 ms below that leave room for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    remover.join();

    // A plain file is enough to stand in for the socket, since the wait goes by the path being
    // there. Nothing removes it, so the call uses up its whole time and fails.
    std::ofstream(path) << "";
    auto stuck = launches::waitForExit("unix://" + path);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().message, "Codex session server has not exited");
}

TEST_F(CodexScripts, ClosingThePaneEndsAClientThatIgnoresHangupAndTheNextHandoffProceeds) {
    // The switch has to exist before the launch, so that the client finds it in its working folder
    // when it starts.
    std::ofstream(work / "fake-codex-ignore-hup") << "";
    const auto launch = runInPane("/bin/bash");
    ASSERT_FALSE(socket.empty());
    const std::string arguments = readWhole(work / "fake-codex.log");
    // The apostrophe reached the client unchanged, and the options for the server and for the
    // client each went to the right program.
    EXPECT_NE(arguments.find("argv --remote " + launch.endpoint + " resume it's"), std::string::npos) << arguments;
    EXPECT_NE(arguments.find("argv app-server --listen " + launch.endpoint + " -c model=x"), std::string::npos);

    // The equals sign makes tmux match the session name exactly. Ending the session closes the
    // pane, which sends the hangup that this client ignores.
    tmux({"kill-session", "-t", "=agent"});
    // Both processes must be gone: the clean-up has to end the client by other means than the
    // hangup and then stop the app-server too.
    EXPECT_TRUE(eventually([&] { return !alive(client) && !alive(server); }, std::chrono::milliseconds(8000)));
    EXPECT_TRUE(eventually([&] { return !fs::exists(socket) && !fs::exists(socket + ".active"); }));

    // The next launch of the agent waits for nothing and runs.
    auto handed = launches::handoff(context(), {"/bin/echo", "next"}, launch.endpoint);
    ASSERT_TRUE(handed);
    // The first element, /bin/sh, is given as the program and the rest as its arguments. The limit
    // of 5 s is shorter than the full wait for an old server, so leftovers of the old launch would
    // make this fail.
    auto ran = CommandRunner().run("/bin/sh", std::vector<std::string>(handed->begin() + 1, handed->end()), {{"PATH", "/usr/bin:/bin"}},
                                   std::chrono::seconds(5), 4096);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(*ran, "next");
}

TEST_F(CodexScripts, AClientThatIgnoresTerminationIsKilled) {
    std::ofstream(work / "fake-codex-ignore-hup") << "";
    // With both switches set the client outlives the hangup and the termination signal, so the
    // clean-up has to go on to a kill.
    std::ofstream(work / "fake-codex-ignore-term") << "";
    runInPane("/bin/bash");
    ASSERT_FALSE(socket.empty());
    tmux({"kill-session", "-t", "=agent"});
    // The limit is 1 s longer than in the test above, as the clean-up takes one more step here.
    EXPECT_TRUE(eventually([&] { return !alive(client); }, std::chrono::milliseconds(9000)));
    EXPECT_TRUE(eventually([&] { return !fs::exists(socket) && !fs::exists(socket + ".active"); }));
}

// Why the launch script runs under bash: dash has no "jobs -pr", so its
// clean-up signals no child and waits for ever on a client that ignores
// the hangup, leaving the app-server and the socket's marker behind.
TEST_F(CodexScripts, UnderDashTheCleanupHangsOnAClientThatIgnoresHangup) {
    // The link is resolved because /bin/sh may point to another shell, and the behaviour tested
    // here belongs to dash.
    if (fs::canonical("/bin/sh").filename() != "dash") GTEST_SKIP() << "/bin/sh is not dash here";
    std::ofstream(work / "fake-codex-ignore-hup") << "";
    runInPane("/bin/sh");
    ASSERT_FALSE(socket.empty());
    tmux({"kill-session", "-t", "=agent"});
    // That something does not happen cannot be polled for, so the test gives the clean-up a fixed
    // 1.5 s and then checks that everything is still there.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(alive(client));
    EXPECT_TRUE(alive(server));
    EXPECT_TRUE(fs::exists(socket + ".active"));
    // Once the processes it waits for are gone, the hanging script goes on and removes the marker
    // itself, which the last check waits for.
    killFake(client);
    killFake(server);
    EXPECT_TRUE(eventually([&] { return !fs::exists(socket + ".active"); }));
}

TEST_F(CodexScripts, AnAppServerWithoutASocketEndsTheLaunchWith69AndNoMarker) {
    // The first server makes no socket at all, the second makes it late. The late one shows that
    // the script waits for the socket and does not give up on the first look.
    for (const char* script : {R"({"noSocket":true})", R"({"serverDelay":0.3})"}) {
        SCOPED_TRACE(script);
        std::ofstream(work / "fake-codex.json") << script;
        // The pid file of an earlier round would satisfy the poll below at once, before the new
        // client had started.
        fs::remove(work / "fake-codex-client.pid");
        auto launch = launches::prepare(context(), VELMAR_FAKE_CODEX_PROGRAM, {}, {}, sockets);
        ASSERT_TRUE(launch);
        const std::string path = *launches::socketPath(launch->endpoint);
        if (std::string(script).find("noSocket") != std::string::npos) {
            CommandOptions options;
            // The fake looks for its script in the working folder. In the other branch tmux sets
            // the same folder with -c.
            options.directory = work;
            auto ran = CommandRunner().execute("/bin/bash", {launch->command[1]}, {{"PATH", "/usr/bin:/bin"}},
                                               std::chrono::seconds(15), 4096, options);
            ASSERT_TRUE(ran);
            // The exit code is the script's own result, so a caller can see that the launch ended
            // without a usable server.
            EXPECT_EQ(ran->exitCode, 69);
        } else {
            tmux({"new-session", "-d", "-s", "late", "-c", work.string(), "/bin/bash", launch->command[1]});
            EXPECT_TRUE(eventually([&] { return !readWhole(work / "fake-codex-client.pid").empty(); }));
            // The pid file has just shown that the client runs, so this single look proves that it
            // was held back until the delayed socket was there.
            EXPECT_TRUE(fs::exists(path));
            tmux({"kill-session", "-t", "=late"});
        }
        // Both endings, the early exit and the closed pane, must remove the socket and the marker;
        // a marker left behind would make the next handoff wait.
        EXPECT_TRUE(eventually([&] { return !fs::exists(path) && !fs::exists(path + ".active"); }));
    }
}

/*
 * Checks how ssh is started: the argument list, the refusal of unsuitable targets, and the
 * environment, above all which agent socket ends up in SSH_AUTH_SOCK. Listener and deadSocket make
 * sockets that do and do not take connections, and small shell scripts play the service manager's
 * command. Inherited variables are passed in as arguments, so the tests need not change their own
 * environment to try them.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VelmarPlatform/testing/TestSSHServer.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarApplets/SFTPSSHConfiguration.h"

using namespace VelmarApplets;
namespace fs = std::filesystem;
namespace config = VelmarApplets::SFTPSSHConfiguration;

namespace {

// A listening Unix socket, closed at the end.
struct Listener {
    int fd = -1;
    explicit Listener(const std::string& path) {
        sockaddr_un a{};
        if (path.size() >= sizeof a.sun_path) {
            ADD_FAILURE() << path << " is too long for a socket address";
            return;
        }
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Nothing calls accept: a connection succeeds as soon as it is in the queue, which is
        // enough for a socket to count as live.
        listen(fd, 8);
    }
    // Closing does not remove the socket file. deadSocket relies on this: its Listener is gone at
    // once, but the path remains.
    ~Listener() { close(fd); }
};

// A socket file nobody listens on.
void deadSocket(const std::string& path) { Listener{path}; }

void writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

TEST(SFTPSSHConfiguration, ArgumentListIsFixed) {
    auto list = config::arguments({"host.example", "me", 2222, "system"}, true);
    ASSERT_TRUE(list);
    // 44 entries come before the target part. Here 9 more follow, making 53; without user and port
    // the four entries -l me -p 2222 drop out, leaving 49 and the host at index 47.
    ASSERT_EQ(list->size(), 53u);
    EXPECT_EQ((*list)[0], "-o");
    EXPECT_EQ((*list)[1], "ClearAllForwardings=yes");
    EXPECT_EQ((*list)[43], "BatchMode=no");
    // The -- ends the options, so ssh cannot read a host as one.
    EXPECT_EQ(std::vector<std::string>(list->begin() + 44, list->end()),
              (std::vector<std::string>{"-l", "me", "-p", "2222", "-T", "-s", "--", "host.example", "sftp"}));
    auto bare = config::arguments({"h", std::nullopt, std::nullopt, std::nullopt}, false);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->size(), 49u);
    EXPECT_EQ((*bare)[43], "BatchMode=yes");
    EXPECT_EQ((*bare)[47], "h");
}

TEST(SFTPSSHConfiguration, TargetChecks) {
    const std::string agentMessage = "Select the system SSH agent or 1Password.";
    const std::string hostMessage = "Enter a hostname, IP address, or SSH configuration alias.";
    const std::string userMessage = "The SSH username contains unsupported characters.";
    const std::string portMessage = "The SSH port must be between 1 and 65535.";
    struct Case {
        SFTPConnection connection;
        std::string message;  // empty: accepted
    };
    // The cases ending in a line break matter because some pattern matchers let $ match before a
    // final newline. Lengths and ports are tried at their edges: 255 characters pass and 256 fail,
    // and ports 0 and 65536 lie just outside the range. An empty user is refused and not taken as
    // unset.
    const std::vector<Case> cases = {
        {{"h", {}, {}, "System"}, agentMessage},
        {{"-oProxyCommand=x", {}, {}, {}}, hostMessage},
        {{"a b", {}, {}, {}}, hostMessage},
        {{"a/b", {}, {}, {}}, hostMessage},
        {{"u@h", {}, {}, {}}, hostMessage},
        {{"example.com\n", {}, {}, {}}, hostMessage},
        {{"example.com\r\n", {}, {}, {}}, hostMessage},
        {{"example.com\u2028", {}, {}, {}}, hostMessage},
        {{"[fe80::1%en0]", {}, {}, {}}, ""},
        {{std::string(255, 'a'), {}, {}, {}}, ""},
        {{std::string(256, 'a'), {}, {}, {}}, hostMessage},
        {{"h", "", {}, {}}, userMessage},
        {{"h", "-x", {}, {}}, userMessage},
        {{"h", "me\n", {}, {}}, userMessage},
        {{"h", "me\r\n", {}, {}}, userMessage},
        {{"h", "me\u2028", {}, {}}, userMessage},
        {{"h", {}, 0, {}}, portMessage},
        {{"h", {}, 65536, {}}, portMessage},
        {{"h", {}, 22, "1password"}, ""},
    };
    for (const auto& c : cases) {
        auto result = config::arguments(c.connection, false);
        if (c.message.empty()) EXPECT_TRUE(result) << c.connection.host;
        else EXPECT_EQ(result ? "" : result.error().description(), c.message) << c.connection.host;
    }
}

TEST(SFTPSSHConfiguration, Environment) {
    VelmarTesting::TemporaryHome home;
    const std::string live = (home.root() / "live.sock").string(), dead = (home.root() / "dead.sock").string();
    Listener listener(live);
    deadSocket(dead);
    // One variable to be dropped, one to be replaced and one to be passed on.
    const config::Environment inherited = {{"SSH_ASKPASS", "/x"}, {"LC_ALL", "de_DE.UTF-8"}, {"KEEP", "1"}};

    // The empty list and the function that finds nothing keep real sockets of the machine out of
    // the result.
    auto none = config::environment(std::nullopt, std::nullopt, inherited, std::vector<std::string>{}, [] { return std::nullopt; });
    EXPECT_FALSE(none.contains("SSH_ASKPASS"));
    EXPECT_EQ(none["SSH_ASKPASS_REQUIRE"], "never");
    EXPECT_EQ(none["LC_ALL"], "C");
    EXPECT_EQ(none["KEEP"], "1");
    EXPECT_FALSE(none.contains("SSH_AUTH_SOCK"));
    EXPECT_FALSE(none.contains("DISPLAY"));

    auto askPass = config::environment("/bin/askpass", "system", {{"SSH_AUTH_SOCK", live}, {"DISPLAY", ":7"}});
    EXPECT_EQ(askPass["SSH_ASKPASS"], "/bin/askpass");
    EXPECT_EQ(askPass["SSH_ASKPASS_REQUIRE"], "force");
    EXPECT_EQ(askPass["DISPLAY"], ":7");
    EXPECT_EQ(askPass["SSH_AUTH_SOCK"], live);

    // A dead inherited socket gives way to the service manager's live one.
    auto fallback = config::environment(std::nullopt, std::nullopt, {{"SSH_AUTH_SOCK", dead}}, std::nullopt,
                                        [&] { return std::optional(live); });
    EXPECT_EQ(fallback["SSH_AUTH_SOCK"], live);
    // When both sockets are dead the variable is left out, so ssh is not sent to an address where
    // nothing listens.
    auto nothing = config::environment(std::nullopt, std::nullopt, {{"SSH_AUTH_SOCK", dead}}, std::nullopt,
                                       [&] { return std::optional(dead); });
    EXPECT_FALSE(nothing.contains("SSH_AUTH_SOCK"));

    // For 1password the first live socket wins, even behind a dead one. If none is live, the
    // result is still a path: here the first of the list, and with an empty list the first default
    // path. The system choice above drops the variable instead.
    EXPECT_EQ(config::environment(std::nullopt, "1password", {}, std::vector<std::string>{dead, live})["SSH_AUTH_SOCK"], live);
    EXPECT_EQ(config::environment(std::nullopt, "1password", {}, std::vector<std::string>{dead, "/nope"})["SSH_AUTH_SOCK"], dead);
    EXPECT_EQ(config::environment(std::nullopt, "1password", {}, std::vector<std::string>{})["SSH_AUTH_SOCK"],
              config::onePasswordSocketPaths().front());
    EXPECT_EQ(config::onePasswordSocketPaths().front(), home.home().string() + "/.1password/agent.sock");
}

TEST(SFTPSSHConfiguration, LiveSocketTest) {
    VelmarTesting::TemporaryDirectory folder;
    const auto root = folder.path().string();
    Listener listening(root + "/l.sock");
    deadSocket(root + "/d.sock");
    std::ofstream(root + "/file") << "x";
    // A listening socket whose path is 104 bytes long.
    std::string longPath = root + "/";
    // The 5 is the length of ".sock". The check also keeps the subtraction below from wrapping
    // round: with a root part of 20 characters, 104 - 20 - 5 = 79 are filled with x.
    ASSERT_LT(longPath.size() + 5, 104u) << root << " is too long to hold a 104-byte socket path";
    longPath += std::string(104 - longPath.size() - 5, 'x') + ".sock";
    ASSERT_EQ(longPath.size(), 104u);
    Listener longListener(longPath);  // bind takes it; the test must refuse it
    struct Case {
        std::optional<std::string> path;
        bool live;
    };
    for (const auto& [path, live] : std::vector<Case>{{root + "/l.sock", true},
                                                      {root + "/d.sock", false},
                                                      {root + "/file", false},
                                                      {root, false},
                                                      {longPath, false},
                                                      {std::string(), false},
                                                      {std::nullopt, false}})
        EXPECT_EQ(config::isSocket(path), live) << path.value_or("(none)");
}

TEST(SFTPSSHConfiguration, ServiceManagerQuery) {
    VelmarTesting::TemporaryDirectory folder;
    const auto dir = folder.path();
    writeScript(dir / "good", "echo HOME=/x\necho SSH_AUTH_SOCK=/run/user/1/agent\n");
    // Prints the value in shell quotes, $'/a b'. Such a value is refused and not unquoted.
    writeScript(dir / "quoted", "echo \"SSH_AUTH_SOCK=\\$'/a b'\"\n");
    // A usable line does not count when the exit status is not 0.
    writeScript(dir / "failing", "echo SSH_AUTH_SOCK=/a\nexit 3\n");
    writeScript(dir / "chatty", "head -c 4096 /dev/zero | tr '\\0' a\n");
    // exec lets sleep take over the shell's process, so the number written to pid is that of the
    // process that hangs.
    writeScript(dir / "hanging", "echo $$ > " + (dir / "pid").string() + "\nexec sleep 30\n");
    EXPECT_EQ(config::launchAgentSocket((dir / "good").string()), "/run/user/1/agent");
    EXPECT_EQ(config::launchAgentSocket((dir / "quoted").string()), std::nullopt);
    EXPECT_EQ(config::launchAgentSocket((dir / "failing").string()), std::nullopt);
    EXPECT_EQ(config::launchAgentSocket((dir / "chatty").string()), std::nullopt);
    EXPECT_EQ(config::launchAgentSocket((dir / "missing").string()), std::nullopt);
    EXPECT_EQ(config::launchAgentSocket((dir / "hanging").string(), 1.0), std::nullopt);
    pid_t pid = 0;
    std::ifstream(dir / "pid") >> pid;
    ASSERT_GT(pid, 0);
    // Killed and reaped in the background: no zombie stays.
    bool gone = false;
    // A process leaves /proc only once it has been reaped. 500 steps of 10 ms allow about 5
    // seconds.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !fs::exists("/proc/" + std::to_string(pid));
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

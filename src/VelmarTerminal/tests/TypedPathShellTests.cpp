// Dropped file names reach the agent as typed text; whatever shell reads
// that text must see one quoted word and run nothing. The text is typed into
// real interactive shells in tmux, key by key, as the pane would send it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/tests/TmuxTestSupport.h"
#include "VelmarTerminal/TerminalAttachmentInput.h"
#include "VelmarTerminal/TerminalAttachmentStore.h"

using namespace std::chrono_literals;
using namespace VelmarTerminal;
namespace fs = std::filesystem;

namespace {

// Mixes both forms of command substitution, both quote characters, a separator, a background mark,
// history expansion and a variable. The three apostrophes are an odd number, so a badly quoted
// name would also leave the shell waiting for a closing quote. It has no slash, so it remains a
// single file name.
const std::string hostile = "x $(touch pwned1) `touch pwned2` 'q' \"d\" ;touch pwned3 & !! $HOME it's.txt";

// The parameter is the shell's command line, with the executable's path first. `home` is declared
// before `env` and `socket` because their initialisers read it.
class TypedPath : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    VelmarTesting::TemporaryHome home;
    VelmarRuntime::Environment env{{"PATH", "/usr/bin:/bin"},
                                   {"HOME", home.home().string()},
                                   {"XDG_DATA_HOME", home.dataHome().string()},
                                   {"XDG_CONFIG_HOME", home.configHome().string()},
                                   // fish keeps its notifier there, else in /tmp.
                                   {"XDG_RUNTIME_DIR", home.runtimeDir().string()},
                                   {"TMPDIR", home.tmp().string()},
                                   {"TERM", "xterm-256color"},
                                   {"LANG", "C.UTF-8"}};
    fs::path socket = home.root() / "tmux.sock";

    std::expected<std::string, VelmarRuntime::CommandFailure> tmux(std::vector<std::string> arguments) {
        // These options must precede the tmux subcommand. They skip the user's configuration and
        // address a server of the test's own, apart from one already running.
        arguments.insert(arguments.begin(), {"-f", "/dev/null", "-S", socket.string()});
        return VelmarRuntime::CommandRunner().run("/usr/bin/tmux", arguments, env, 5s, 65536);
    }
    // The shell ends after the server; the home goes only then.
    void TearDown() override { (void)VelmarRuntimeTesting::endTmuxServer(socket); }

    // Polls a real process; bounded.
    template <typename Ready>
    bool waitFor(Ready ready) {
        // 500 tries with 20 ms between them give about 10 seconds, plus the time spent in `ready`.
        for (int i = 0; i < 500; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

}  // namespace

TEST_P(TypedPath, AQuotedHostileNameIsOneWordAndRunsNothing) {
    const auto shell = GetParam();
    if (::access(shell[0].c_str(), X_OK) != 0) GTEST_SKIP() << shell[0] << " is not installed";
    const fs::path dir = home.root() / "work";
    fs::create_directories(dir);
    const fs::path file = dir / hostile;
    std::ofstream(file) << "x";

    TerminalAttachmentStore store(home.root() / "attachments");
    auto attachments = store.files({file});
    ASSERT_TRUE(attachments);
    const auto chunks = TerminalAttachmentInput::chunks(*attachments, "claude");
    // Only the first chunk is typed below, so a name split over several would be tested in part.
    ASSERT_EQ(chunks.size(), 1u);

    // The shell starts in `dir`, where the relative `touch` targets would appear. The "--" keeps
    // tmux from reading the shell's own flags as its options.
    std::vector<std::string> start = {"new-session", "-d", "-x", "200", "-y", "20", "-s", "t", "-c", dir.string(), "--"};
    start.insert(start.end(), shell.begin(), shell.end());
    ASSERT_TRUE(tmux(start));
    ASSERT_TRUE(waitFor([&] {
        auto screen = tmux({"capture-pane", "-p", "-t", "t"});
        return screen && !screen->empty();
    })) << "no prompt from " << shell[0];

    // printf repeats its format for each argument, so a name split into the words a and b would
    // print two lines instead of one.
    const std::string line = "printf '%s\\n' " + chunks[0] + "> out.txt";
    // With -l the text is typed literally and not looked up as key names, which is why Enter needs
    // a call of its own.
    ASSERT_TRUE(tmux({"send-keys", "-t", "t", "-l", line}));
    ASSERT_TRUE(tmux({"send-keys", "-t", "t", "Enter"}));
    // The redirection creates the file before printf writes to it, so its existence proves
    // nothing; the closing newline does.
    ASSERT_TRUE(waitFor([&] {
        auto out = VelmarPlatform::readFile(dir / "out.txt", 65536);
        return out && out->ends_with("\n");
    })) << tmux({"capture-pane", "-p", "-t", "t"}).value_or("");

    EXPECT_EQ(VelmarPlatform::readFile(dir / "out.txt", 65536).value_or(""), file.string() + "\n");
    for (const char* name : {"pwned1", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
}

// The flags skip the start files yet keep the shells interactive, which in bash turns on history
// expansion for the "!!". The test suffix is the bare file name, since a path's slashes are not
// allowed there.
INSTANTIATE_TEST_SUITE_P(Shells, TypedPath,
                         ::testing::Values(std::vector<std::string>{"/bin/bash", "--norc", "--noprofile", "-i"},
                                           std::vector<std::string>{"/usr/bin/fish", "--no-config", "-i"}),
                         [](const auto& info) { return fs::path(info.param[0]).filename().string(); });

/*
 * Checks the scrolling configuration first as a plain argument list and then in a real tmux server
 * with two sessions, one without scroll history and one with it. AttachedClient plays the
 * terminal: bytes written to the pseudo-terminal master reach tmux as key presses. The effects are
 * read back through query(), and eventually() repeats that query because tmux handles input on its
 * own time. The bindings have to be installed before a client types anything.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "TmuxTestSupport.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/TmuxTerminalScrolling.h"

using namespace VelmarRuntime;
using namespace VelmarRuntimeTesting;
namespace fs = std::filesystem;

namespace {

// A tmux client attached on a pseudo-terminal, as an agent pane's view runs it.
class AttachedClient {
public:
    AttachedClient(const fs::path& socket, const std::string& session) {
        // O_CLOEXEC keeps the master out of the tmux client, which should hold only the slave
        // side.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Returning here leaves pid_ at -1 and no reader running, which the destructor allows for.
        // The test then fails while waiting for the session to become attached.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        std::string slave = ::ptsname(master_);
        // 24 rows by 80 columns, set before the fork so that the client finds the size when it
        // starts.
        winsize size{24, 80, 0, 0};
        ::ioctl(master_, TIOCSWINSZ, &size);
        // Everything the child needs is made before the fork.
        const std::string target = "=" + session;
        // A fixed environment without TMUX, because tmux refuses to attach from inside another
        // tmux session when that variable is set.
        const char* env[] = {"PATH=/usr/bin:/bin", "HOME=/", "TERM=xterm-256color", "LANG=C.UTF-8", nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            // setsid has just detached the child from its old terminal; only a session leader
            // without one can take the slave as its controlling terminal.
            int fd = ::open(slave.c_str(), O_RDWR);
            ::ioctl(fd, TIOCSCTTY, 0);
            ::dup2(fd, 0), ::dup2(fd, 1), ::dup2(fd, 2);
            ::execle("/usr/bin/tmux", "tmux", "-u", "-N", "-S", socket.c_str(), "attach-session", "-t",
                     target.c_str(), static_cast<char*>(nullptr), env);
            ::_exit(127);
        }
        // Keep reading so that the client never blocks on a full terminal.
        reader_ = std::thread([this] {
            char buffer[4096];
            while (!stopping_) {
                // The 50 ms timeout makes the loop look at stopping_ again even when the client
                // prints nothing.
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::read(master_, buffer, sizeof buffer) <= 0) break;
            }
        });
    }
    ~AttachedClient() {
        // The client is ended and reaped while the reader still drains its output, so it can't get
        // stuck writing. The master is closed only after the join, because the reader uses that
        // descriptor until then.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        stopping_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) ::close(master_);
    }
    // The negation counts as a use of the result, which the cast to void alone doesn't do for
    // GCC's unused-result warning.
    void type(std::string_view bytes) const { (void)!::write(master_, bytes.data(), bytes.size()); }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::thread reader_;
    // Atomic because the destructor sets it while the reader thread is reading it.
    std::atomic<bool> stopping_{false};
};

std::string query(const TmuxServer& tmux, const std::string& target, const std::string& format) {
    auto r = tmux.run({"display-message", "-p", "-t", target, format});
    // A failed query becomes ordinary text that matches no expected value, so eventually() just
    // tries again, and a direct comparison shows the message.
    return r ? *r : "error: " + r.error().message;
}

// Waits until the query gives `expected` (or a second has passed).
bool eventually(const TmuxServer& tmux, const std::string& target, const std::string& format,
                const std::string& expected) {
    for (int i = 0; i < 50; ++i) {
        if (query(tmux, target, format) == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

TEST(TmuxTerminalScrolling, ChainHasTheNineCommandsInOrder) {
    // The space in the name shows that the session target stays one argument and isn't split.
    auto chain = TmuxTerminalScrolling::configurationArguments("vx-a b");
    ASSERT_EQ(chain.size(), 65u);
    // Separators stand only between commands, so nine commands need eight.
    EXPECT_EQ(std::count(chain.begin(), chain.end(), ";"), 8);
    EXPECT_EQ(chain[3], "\x1b[9001~");
    // Seven bytes are ESC, "[", four digits and "~", so the list holds a real escape byte and not
    // its written form.
    EXPECT_EQ(chain[3].size(), 7u);
    EXPECT_EQ(std::vector<std::string>(chain.begin() + 11, chain.begin() + 14),
              (std::vector<std::string>{"-t", "=vx-a b:", "assume-paste-time"}));
    // The root binding for wheel-down ends in an empty argument of its own.
    auto fifth = std::find(chain.begin(), chain.end(), "User1");
    ASSERT_NE(fifth, chain.end());
    // The condition 0 is false, so if-shell runs nothing and the key is swallowed. The empty
    // string must survive as an argument, since if-shell needs a command after its condition.
    EXPECT_EQ(std::vector<std::string>(fifth, fifth + 6),
              (std::vector<std::string>{"User1", "if-shell", "-F", "0", "", ";"}));
    EXPECT_EQ(chain.back(), "scroll-down");
}

TEST(TmuxTerminalScrolling, BindingsTakeEffectInARealServer) {
    VelmarTesting::TemporaryHome home;
    const fs::path socket = home.root() / VelmarCore::UUID::random().lowercaseString();
    const fs::path written = home.root() / "typed";
    TmuxServer tmux(socket, "quiet");
    ASSERT_TRUE(tmux.started()) << tmux.startError();
    // Printing 200 lines in a 24-row pane pushes the early ones into the history, which gives
    // wheel-up something to scroll. cat then records whatever reaches the program.
    ASSERT_TRUE(tmux.run({"new-session", "-d", "-s", "busy", "-x", "80", "-y", "24", "/bin/sh", "-c",
                          "seq 1 200; cat > '" + written.string() + "'"}));
    // Replaces the pane's program with a silent cat, so this session builds up no history.
    ASSERT_TRUE(tmux.run({"respawn-pane", "-k", "-t", "=quiet:", "/bin/sh", "-c", "cat > '" + written.string() + ".quiet'"}));

    // User keys and bindings belong to the whole server, while assume-paste-time is set per
    // session. Applying the chain twice therefore also shows that repeating it leaves just the two
    // user keys.
    for (const char* session : {"quiet", "busy"}) {
        // An option of the tmux program itself, so it must come before the first command; it keeps
        // tmux from starting a server.
        std::vector<std::string> arguments = {"-N"};
        auto chain = TmuxTerminalScrolling::configurationArguments(session);
        arguments.insert(arguments.end(), chain.begin(), chain.end());
        auto configured = tmux.run(arguments);
        ASSERT_TRUE(configured) << configured.error().message;
    }

    auto userKeys = tmux.run({"show-options", "-s", "user-keys"});
    ASSERT_TRUE(userKeys);
    EXPECT_EQ(*userKeys, "user-keys[0] \\033[9001~\nuser-keys[1] \\033[9002~");
    auto paste = tmux.run({"show-options", "-t", "=busy:", "assume-paste-time"});
    ASSERT_TRUE(paste);
    // Zero turns off paste detection, which would otherwise take keys arriving in quick succession
    // for pasted text and skip their bindings.
    EXPECT_EQ(*paste, "assume-paste-time 0");
    // The expected texts follow tmux's own quoting in list-keys. In the root table, User0 enters
    // copy mode only when history_size isn't zero, and -e makes copy mode end at the bottom.
    struct Binding {
        const char* table;
        const char* key;
        std::string expected;
    } bindings[] = {
        {"root", "User0", "bind-key -T root User0 if-shell -F \"#{history_size}\" \"copy-mode -e; send-keys -X scroll-up\""},
        {"root", "User1", "bind-key -T root User1 if-shell -F 0 ''"},
        {"copy-mode", "User0", "bind-key -T copy-mode User0 send-keys -X scroll-up"},
        {"copy-mode", "User1", "bind-key -T copy-mode User1 send-keys -X scroll-down"},
        {"copy-mode-vi", "User0", "bind-key -T copy-mode-vi User0 send-keys -X scroll-up"},
        {"copy-mode-vi", "User1", "bind-key -T copy-mode-vi User1 send-keys -X scroll-down"},
    };
    for (const auto& b : bindings) {
        auto listed = tmux.run({"list-keys", "-T", b.table, b.key});
        ASSERT_TRUE(listed) << b.table << " " << b.key << ": " << listed.error().message;
        EXPECT_EQ(*listed, b.expected);
    }

    {
        // Without history, wheel-up stays out of copy mode; wheel-down never
        // reaches the program in the pane.
        AttachedClient client(socket, "quiet");
        ASSERT_TRUE(eventually(tmux, "=quiet:", "#{session_attached}", "1"));
        client.type(TmuxTerminalScrolling::scrollUpSequence);
        client.type(TmuxTerminalScrolling::scrollDownSequence);
        client.type("ok\r");
        // A fixed wait, because pane_in_mode is already 0 before the keys are handled and polling
        // would succeed at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(query(tmux, "=quiet:", "#{pane_in_mode}"), "0");
        std::stringstream typed;
        typed << std::ifstream(written.string() + ".quiet").rdbuf();
        // The terminal turns the typed carriage return into a newline. Any stray byte from the two
        // wheel sequences would show up in this file.
        EXPECT_EQ(typed.str(), "ok\n");
    }
    {
        AttachedClient client(socket, "busy");
        ASSERT_TRUE(eventually(tmux, "=busy:", "#{session_attached}", "1"));
        client.type(TmuxTerminalScrolling::scrollUpSequence);
        // Waiting after each key keeps the steps apart: position 1 appears both here and after
        // scrolling down from 2, so the check for 2 in between proves that the second key arrived.
        EXPECT_TRUE(eventually(tmux, "=busy:", "#{pane_in_mode} #{scroll_position}", "1 1"));
        // The pane is in copy mode now, so this key goes through the copy-mode table and no longer
        // through root.
        client.type(TmuxTerminalScrolling::scrollUpSequence);
        EXPECT_TRUE(eventually(tmux, "=busy:", "#{pane_in_mode} #{scroll_position}", "1 2"));
        client.type(TmuxTerminalScrolling::scrollDownSequence);
        EXPECT_TRUE(eventually(tmux, "=busy:", "#{pane_in_mode} #{scroll_position}", "1 1"));
        // Scrolling back to the bottom leaves copy mode by itself.
        client.type(TmuxTerminalScrolling::scrollDownSequence);
        EXPECT_TRUE(eventually(tmux, "=busy:", "#{pane_in_mode}", "0"));
    }
}

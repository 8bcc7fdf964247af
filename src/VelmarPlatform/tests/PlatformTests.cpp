/*
 * Checks the platform library against the real operating system: it swaps the process environment,
 * inspects permission bits with stat, and forks children to test behaviour across processes and at
 * exit. Tests that touch user paths or stored defaults first create a temporary home, and it must
 * stay in scope until their last check. ASSERT guards the steps that later lines depend on, while
 * EXPECT lets a test go on and report further mismatches.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Process.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

using namespace VelmarPlatform;
namespace fs = std::filesystem;

TEST(Process, EnvironmentReadsAsGetenvDoes) {
    // Writable arrays, because environ holds char* rather than const char*.
    char noEquals[] = "LONELY", emptyName[] = "=hidden", first[] = "SAME=first", second[] = "SAME=second",
         withEquals[] = "LIST=a=b", empty[] = "EMPTY=";
    char* crafted[] = {noEquals, emptyName, first, second, withEquals, empty, nullptr};
    char** saved = environ;
    environ = crafted;
    const auto environment = processEnvironment();
    // Restored before the check, since the crafted table points into this stack frame and later
    // getenv calls would otherwise read it.
    environ = saved;
    // The first duplicate wins, and the split is at the first '=', so LIST keeps "a=b". Entries
    // with no '=' or with an empty name are dropped, while an empty value is kept.
    EXPECT_EQ(environment, (std::map<std::string, std::string>{{"SAME", "first"}, {"LIST", "a=b"}, {"EMPTY", ""}}));
}

TEST(Paths, FollowTheEnvironment) {
    VelmarTesting::TemporaryHome home;
    EXPECT_EQ(applicationSupportDirectory(), home.dataHome() / "Velmarix");
    EXPECT_EQ(configurationDirectory(), home.configHome() / "Velmarix");
    // Asking for the path must not create the folder.
    EXPECT_FALSE(fs::exists(applicationSupportDirectory()));
    auto tmp = privateTemporaryDirectory();
    ASSERT_TRUE(tmp);
    EXPECT_EQ(*tmp, home.runtimeDir());
}

TEST(FileSystem, AtomicWriteReplacesWholeFileWithMode) {
    VelmarTesting::TemporaryDirectory dir;
    auto file = dir.path() / "state.json";
    ASSERT_TRUE(writeFileAtomically(file, "one", {.mode = 0600}));
    ASSERT_TRUE(writeFileAtomically(file, "two", {.mode = 0600}));
    EXPECT_EQ(readFile(file, 100).value(), "two");
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A single entry means that no temporary file stays behind next to the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // The file holds 3 bytes, so a limit of 2 must give an error and not a truncated "tw".
    auto big = readFile(file, 2);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().code, EFBIG);
}

TEST(FileSystem, PrivateFoldersAreCheckedNotRepaired) {
    VelmarTesting::TemporaryDirectory dir;
    auto good = dir.path() / "a" / "b";
    ASSERT_TRUE(ensurePrivateDirectory(good));
    EXPECT_TRUE(checkPrivateDirectory(good));

    auto loose = dir.path() / "loose";
    // The mode given at creation is filtered by the umask, so chmod then sets exactly 0755.
    fs::create_directory(loose);
    ::chmod(loose.c_str(), 0755);
    EXPECT_FALSE(ensurePrivateDirectory(loose));
    struct stat st {};
    ::stat(loose.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);  // left as found

    auto link = dir.path() / "link";
    // The target passed the check above, so a refusal here can only come from the link itself.
    fs::create_directory_symlink(good, link);
    EXPECT_FALSE(ensurePrivateDirectory(link));
    EXPECT_FALSE(checkPrivateDirectory(link));

    auto file = dir.path() / "file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(ensurePrivateDirectory(file));
}

TEST(UserDefaults, TypedReadsDistinguishAbsentFromFalse) {
    VelmarTesting::TemporaryHome home;
    auto defaults = UserDefaults::standard();
    EXPECT_FALSE(defaults.boolValue("notifications.mac.enabled").has_value());
    EXPECT_TRUE(defaults.boolValue("notifications.mac.enabled", true));
    ASSERT_TRUE(defaults.set("notifications.mac.enabled", false));
    // An empty optional does not equal false, so this passes only if false was really stored.
    EXPECT_EQ(defaults.boolValue("notifications.mac.enabled"), false);
    ASSERT_TRUE(defaults.set("app.language", "de"));
    EXPECT_EQ(defaults.stringValue("app.language"), "de");
    // Zero and values above 127 would expose handling that stops at NUL or assumes text.
    std::vector<std::uint8_t> blob{0, 1, 2, 250, 255};
    ASSERT_TRUE(defaults.setData("hotkeys.bindings.v1", blob));
    EXPECT_EQ(defaults.dataValue("hotkeys.bindings.v1"), blob);
    EXPECT_FALSE(defaults.dictionaryValue("hotkeys.bindings.v1"));
    ASSERT_TRUE(defaults.remove("app.language"));
    EXPECT_FALSE(defaults.stringValue("app.language"));
    EXPECT_EQ(defaults.boolValue("notifications.mac.enabled"), false);
}

// Four processes write 25 distinct keys each into one store. A writer that saved a stale copy of
// the whole store would erase its siblings' keys, so all 100 are read back.
TEST(UserDefaults, ConcurrentWritersLoseNothing) {
    VelmarTesting::TemporaryHome home;
    constexpr int children = 4, writes = 25;
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        pid_t pid = ::fork();
        if (pid == 0) {
            auto d = UserDefaults::standard();
            for (int i = 0; i < writes; ++i) {
                // _exit ends the child here, without running the exit handlers or flushing the
                // stdio buffers inherited from the parent.
                if (!d.set("k." + std::to_string(c) + "." + std::to_string(i), i)) ::_exit(1);
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    // Every child is reaped before the read-back, so no write is still pending.
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto d = UserDefaults::standard();
    for (int c = 0; c < children; ++c)
        for (int i = 0; i < writes; ++i)
            EXPECT_EQ(d.integerValue("k." + std::to_string(c) + "." + std::to_string(i)), i);
}

// The program ends while its workers are still hashing and drawing random
// bytes: it ends cleanly, without OpenSSL's state torn down under them
// (a crash, or their state left behind for the leak check).
TEST(Crypto, TheProgramEndsWhileWorkersAreInsideOpenSSL) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int t = 0; t < 4; ++t)
            std::thread([] {
                for (;;) {
                    (void)secureRandomBytes(16);
                    (void)sha256("abc");
                }
            }).detach();
        // Gives the detached threads time to get into their loops.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // std::exit runs exit handlers and static destructors while the workers continue; _exit
        // would skip the very teardown under test.
        std::exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    // WNOHANG returns 0 while the child runs, so 600 polls 50 ms apart allow about 30 seconds
    // before it counts as hung.
    for (int i = 0; i < 600 && ended == 0; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the program never ended";
    }
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // The exit code is meaningful only after a normal exit; -1 makes a death by signal fail here
    // too.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(Crypto, DigestsAndComparisons) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(secureRandomBytes(32).value().size(), 32u);
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    // A matching prefix of a different length must not count as equal.
    EXPECT_FALSE(constantTimeEquals("abc", "ab"));
    // Four bytes leave one over after a group of three, so the padded tail is exercised as well.
    EXPECT_EQ(base64Decode(base64Encode({1, 2, 3, 4})).value(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // One base64 character carries 6 bits, too few for a byte, so this input must be rejected.
    EXPECT_FALSE(base64Decode("a==="));
}

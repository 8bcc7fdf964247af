/*
 * Runs the socket cleanup against real Unix sockets in temporary folders and compares its result,
 * in order: entries scanned, sockets removed, candidates left, and whether the pass stopped early.
 * SocketFolder supplies a private folder and dead sockets, and present() then shows what is still
 * on disk. The static run() makes a single pass, while a TmuxSocketMaintenance object keeps its
 * place in the folder between passes. Expected counts are exact, so each test must know every
 * project-named entry it puts in the folder.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TmuxTestSupport.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/TmuxSocketCleanup.h"

using namespace VelmarRuntime;
using namespace VelmarRuntimeTesting;
namespace fs = std::filesystem;

namespace {

// Gives the 36-character lower-case UUID text that the cleanup accepts as a project socket name;
// the upper-case form is passed over.
std::string projectName() { return VelmarCore::UUID::random().lowercaseString(); }

// The mode is set separately because create_directories obeys the umask, and the cleanup skips a
// folder with mode 0755.
fs::path makePrivateFolder(const fs::path& path) {
    fs::create_directories(path);
    ::chmod(path.c_str(), 0700);
    return path;
}

// A private socket folder (0700) in the test's own temporary home, which also
// keeps the runner's output files out of the shared temporary folders.
struct SocketFolder {
    // Must be declared before path, whose initializer calls home.root(); members are initialized
    // in declaration order.
    VelmarTesting::TemporaryHome home;
    fs::path path = makePrivateFolder(home.root() / "sockets");

    // The default argument is evaluated on every call, so repeated calls give different sockets.
    fs::path deadSocket(const std::string& name = projectName()) const { return deadSocketIn(path, name); }
    static fs::path deadSocketIn(const fs::path& folder, const std::string& name = projectName()) {
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The path is returned even when creation failed.
        EXPECT_TRUE(makeDeadSocket(folder / name)) << name;
        return folder / name;
    }
};

bool present(const fs::path& p) {
    struct stat st {};
    // lstat looks at the entry itself, so a symlink counts as present whatever its target is.
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

TEST(TmuxSocketCleanup, RemovesOnlyDeadProjectSocketsOfTheUser) {
    SocketFolder folder;
    const fs::path dead = folder.deadSocket();
    TmuxServer tmux(folder.path / projectName());
    ASSERT_TRUE(tmux.started()) << tmux.startError();
    const fs::path listening = folder.path / projectName();
    // The descriptor has to stay open until after the run, because closing it would turn this
    // socket into a dead one.
    int listener = bindSocket(listening, true);
    ASSERT_GE(listener, 0);

    const fs::path upper = folder.deadSocket(VelmarCore::UUID::random().uuidString());
    const fs::path notProject = folder.deadSocket("default");
    const fs::path linked = folder.deadSocket();
    // The second hard link is what protects this otherwise removable socket. Its own name isn't a
    // UUID, so it adds nothing to the candidate count.
    ASSERT_EQ(::link(linked.c_str(), (folder.path / "second-name").c_str()), 0);
    const fs::path plainFile = folder.path / projectName();
    std::ofstream(plainFile) << "x";
    const fs::path elsewhere = makePrivateFolder(folder.home.root() / "elsewhere");
    const fs::path symlink = folder.path / projectName();
    // The target is itself a dead socket in a private folder, so only the link stands in the way
    // of removal.
    fs::create_symlink(SocketFolder::deadSocketIn(elsewhere), symlink);
    std::vector<fs::path> kept = {tmux.socket(), listening, upper, notProject, linked, plainFile, symlink};
    int candidates = 6;  // dead, tmux, listening, linked, plain file, symlink
    // Giving a file to another user needs root, so the foreign socket is only tried there. The
    // expected result is then {7, 1, 6, false} instead of {6, 1, 5, false}.
    if (::geteuid() == 0) {
        const fs::path foreign = folder.deadSocket();
        ASSERT_EQ(::lchown(foreign.c_str(), 65534, 65534), 0);
        kept.push_back(foreign);
        ++candidates;
    }

    auto result = TmuxSocketCleanup::run(folder.path, 0);
    EXPECT_EQ(result, (TmuxSocketCleanupResult{candidates, 1, candidates - 1, false}));
    EXPECT_FALSE(present(dead));
    EXPECT_TRUE(present(dead.string() + ".lock")) << "the lock file stays";
    for (const auto& p : kept) EXPECT_TRUE(present(p)) << p;
    EXPECT_TRUE(tmux.run({"has-session", "-t", "=main"})) << "live server disturbed";
    ::close(listener);
}

TEST(TmuxSocketCleanup, YoungSocketIsLeftUntilOldEnough) {
    SocketFolder folder;
    const fs::path dead = folder.deadSocket();
    double clock = VelmarPlatform::wallClockSeconds();
    // The lambda captures clock by reference, so the test ages the socket by changing the
    // variable, without sleeping. The checks fall at about 0, 29 and 31 seconds against a minimum
    // age of 30, leaving a second of slack on each side for the real time between creating the
    // socket and reading the clock.
    TmuxSocketMaintenance maintenance(folder.path, 30, [&] { return clock; });
    EXPECT_EQ(maintenance.run(), (TmuxSocketCleanupResult{1, 0, 1, false}));
    clock += 29;
    EXPECT_EQ(maintenance.run(), (TmuxSocketCleanupResult{1, 0, 1, false}));
    EXPECT_TRUE(present(dead));
    clock += 2;
    EXPECT_EQ(maintenance.run(), (TmuxSocketCleanupResult{1, 1, 0, false}));
    EXPECT_FALSE(present(dead));

    // A negative age counts as none.
    const fs::path fresh = folder.deadSocket();
    EXPECT_EQ(TmuxSocketCleanup::run(folder.path, -5), (TmuxSocketCleanupResult{1, 1, 0, false}));
    EXPECT_FALSE(present(fresh));
}

TEST(TmuxSocketCleanup, SocketPathLongerThanTheLimitIsSkipped) {
    // Socket path lengths 103 and 104 characters: with the terminating NUL
    // the first fits the 104-byte limit, the second does not.
    for (std::size_t pathLength : {std::size_t{103}, std::size_t{104}}) {
        VelmarTesting::TemporaryDirectory temporary;
        // Takes off one slash and the 36-character name: 103 - 1 - 36 = 66 characters for the
        // folder, or 67 for the longer case.
        const std::size_t folderLength = pathLength - 1 - 36;
        ASSERT_LT(temporary.path().string().size() + 1, folderLength);
        // Pads with 'd' up to the exact length. With a 20-character temporary path the first case
        // needs 66 - 20 - 1 = 45 of them, and 20 + 1 + 45 + 1 + 36 gives 103.
        const fs::path folder = temporary.path() / std::string(folderLength - temporary.path().string().size() - 1, 'd');
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        const fs::path socket = folder / projectName();
        ASSERT_EQ(socket.string().size(), pathLength);
        ASSERT_TRUE(makeDeadSocket(socket));
        auto result = TmuxSocketCleanup::run(folder, 0);
        EXPECT_EQ(result.removed, pathLength == 103 ? 1 : 0) << pathLength;
        EXPECT_EQ(present(socket), pathLength == 104) << pathLength;
    }
}

TEST(TmuxSocketCleanup, HeldStartLockProtectsTheSocket) {
    SocketFolder folder;
    const fs::path dead = folder.deadSocket();
    int lock = ::open((dead.string() + ".lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    // flock belongs to the open file description, so this lock also conflicts with a separate open
    // of the same file within this process.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_EQ(TmuxSocketCleanup::run(folder.path, 0), (TmuxSocketCleanupResult{1, 0, 1, false}));
    EXPECT_TRUE(present(dead));
    ::close(lock);
    // Closing the only descriptor released the lock, so the same socket can now be removed.
    EXPECT_EQ(TmuxSocketCleanup::run(folder.path, 0), (TmuxSocketCleanupResult{1, 1, 0, false}));

    // A lock file that is not a private regular file is not trusted.
    const fs::path other = folder.deadSocket();
    // create_symlink throws if the name is taken, so this relies on makeDeadSocket leaving no lock
    // file behind.
    fs::create_symlink("/dev/null", other.string() + ".lock");
    EXPECT_EQ(TmuxSocketCleanup::run(folder.path, 0).removed, 0);
    EXPECT_TRUE(present(other));
}

TEST(TmuxSocketCleanup, FolderThatIsNotPrivateOrWasReplacedIsLeftAlone) {
    SocketFolder folder;
    const fs::path dead = folder.deadSocket();
    ::chmod(folder.path.c_str(), 0755);
    EXPECT_EQ(TmuxSocketCleanup::run(folder.path, 0), TmuxSocketCleanupResult{});
    ::chmod(folder.path.c_str(), 0700);

    const fs::path link = folder.home.root() / "link";
    fs::create_directory_symlink(folder.path, link);
    // The link leads to a folder that is private again, so the refusal is due to the link itself.
    EXPECT_EQ(TmuxSocketCleanup::run(link, 0), TmuxSocketCleanupResult{});
    EXPECT_EQ(TmuxSocketCleanup::run("relative/sockets", 0), TmuxSocketCleanupResult{});
    EXPECT_TRUE(present(dead));

    // A pass that stops early keeps its position in the folder it opened;
    // once another folder stands at the path, the next pass opens that one.
    TmuxSocketMaintenance maintenance(folder.path, 0);
    std::stop_source cancelled;
    cancelled.request_stop();
    // The token is already stopped before the call, so nothing is scanned and the last field
    // reports an unfinished pass. That leaves the object with a position to resume from.
    EXPECT_EQ(maintenance.run(cancelled.get_token()), (TmuxSocketCleanupResult{0, 0, 0, true}));
    const fs::path moved = folder.home.root() / "moved";
    // A rename keeps the directory itself, so a handle opened earlier would still lead to the old
    // folder under its new name.
    fs::rename(folder.path, moved);
    fs::create_directory(folder.path);
    ::chmod(folder.path.c_str(), 0700);
    // folder.path is unchanged as text and now names the new folder, so the socket is created
    // there.
    const fs::path replacement = folder.deadSocket();
    EXPECT_EQ(maintenance.run(), (TmuxSocketCleanupResult{1, 1, 0, false}));
    EXPECT_FALSE(present(replacement));
    // The old dead socket survives, which shows that the second pass didn't go on in the folder it
    // had opened before.
    EXPECT_TRUE(present(moved / dead.filename()));
}

TEST(TmuxSocketCleanup, LargeFolderIsWalkedAcrossBoundedPasses) {
    SocketFolder folder;
    constexpr int count = 5000;
    // 5000 is more than the 4096 entries a pass may scan, so the first pass has to stop early.
    for (int i = 0; i < count; ++i) ASSERT_TRUE(makeDeadSocket(folder.path / projectName()));
    TmuxSocketMaintenance maintenance(folder.path, 0);
    auto first = maintenance.run();
    EXPECT_TRUE(first.truncated);
    EXPECT_LE(first.scanned, 4096);
    std::int64_t scanned = first.scanned, removed = first.removed;
    // The limit of 100 keeps a walk that never finishes from hanging the test; the totals below
    // would then show the error.
    for (int pass = 0; pass < 100; ++pass) {
        auto next = maintenance.run();
        scanned += next.scanned;
        removed += next.removed;
        if (!next.truncated) break;
    }
    // Each socket is looked at once: later passes continue, never restart.
    EXPECT_EQ(scanned, count);
    EXPECT_EQ(removed, count);
}

TEST(TmuxSocketCleanup, PassAfterTheEndStartsAgainFromTheFirstEntry) {
    SocketFolder folder;
    std::vector<int> listeners;
    // Listening sockets are never removed, so both passes meet the same three entries. A second
    // pass that stayed at the end would report 0 scanned instead of 3.
    for (int i = 0; i < 3; ++i) listeners.push_back(bindSocket(folder.path / projectName(), true));
    TmuxSocketMaintenance maintenance(folder.path, 0);
    EXPECT_EQ(maintenance.run(), (TmuxSocketCleanupResult{3, 0, 3, false}));
    EXPECT_EQ(maintenance.run(), (TmuxSocketCleanupResult{3, 0, 3, false}));
    for (int fd : listeners) ::close(fd);
}

/*
 * Tests the file layer that keeps small JSON records in a private directory. The cases run against
 * a real temporary folder: some plant files, links, pipes or foreign owners next to the layer and
 * check that it refuses them and leaves them as they were. Others cover size limits, names,
 * listing, clean-up after a crash, and the behaviour of several processes that write or lock at
 * once. The fixture's first write creates the directory that the planting helpers need.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "VelmarControl/PrivateControlFiles.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarControl;
using Kind = ControlFileErrorKind;
using VelmarCore::JSON;
namespace fs = std::filesystem;

namespace {

class PrivateControlFilesTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryDirectory temp;
    fs::path root = temp.path() / "Support" / "Control";
    PrivateControlFiles files{root};

    // Neither Support nor Control exists yet; this write creates both. plant() and the direct
    // calls on root rely on that.
    void SetUp() override { ASSERT_TRUE(files.write(JSON{{"seed", 1}}, "seed.json", 100, false)); }

    // Plants a file with the given content and mode directly.
    fs::path plant(const std::string& name, const std::string& content, mode_t mode = 0600) {
        auto path = root / name;
        // The stream is closed at the end of this statement. The chmod after it sets the mode
        // exactly, whatever the umask made of it at creation.
        std::ofstream(path) << content;
        ::chmod(path.c_str(), mode);
        return path;
    }

    static mode_t modeOf(const fs::path& p) {
        // lstat reports a link itself, not its target, and the mask drops the file type bits. A
        // missing path leaves the zeroed struct and gives mode 0.
        struct stat st{};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    static void age(const fs::path& p, int seconds) {
        struct timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        // Moves access and modification time into the past, so a test can make a file look old
        // without waiting.
        times[0].tv_sec -= seconds;
        times[1] = times[0];
        ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    std::string contentOf(const std::string& name) {
        std::ifstream in(root / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Reads the error without looking for success first, so it is meant for results that are expected
// to fail.
Kind kindOf(const auto& result) { return result.error().kind; }

}  // namespace

TEST_F(PrivateControlFilesTest, WritesCompactPrivateRecordsAndReadsThemBack) {
    ASSERT_TRUE(files.write(JSON{{"b", 2}, {"a", "x"}}, "r.json", 1000, true));
    // Keys come out sorted and without spaces, although "b" was given first.
    EXPECT_EQ(contentOf("r.json"), R"({"a":"x","b":2})");
    EXPECT_EQ(modeOf(root / "r.json"), 0600u);
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root.parent_path()), 0700u);
    EXPECT_EQ(*files.readJSON("r.json", 1000), (JSON{{"a", "x"}, {"b", 2}}));

    // The last argument asks for exclusive creation, which fails on a name in use; with false, the
    // next write replaces the record.
    EXPECT_EQ(kindOf(files.write(JSON{{"a", 1}}, "r.json", 1000, true)), Kind::fileWriteFileExists);
    ASSERT_TRUE(files.write(JSON{{"a", 3}}, "r.json", 1000, false));
    EXPECT_EQ((*files.readJSON("r.json", 1000))["a"], 3);
    EXPECT_EQ(kindOf(files.readJSON("missing.json", 1000)), Kind::fileReadNoSuchFile);
    // JSON has no form for NaN, so encoding fails instead of storing some substitute.
    EXPECT_EQ(kindOf(files.write(JSON{{"n", std::nan("")}}, "n.json", 1000, false)), Kind::encodingFailed);

    // No temporary file stays behind.
    auto listed = files.names();
    ASSERT_TRUE(listed);
    for (const auto& name : *listed) EXPECT_FALSE(name.ends_with(".tmp")) << name;

    plant("bad.json", "{not json");
    EXPECT_EQ(kindOf(files.readJSON("bad.json", 1000)), Kind::decodingFailed);
    // At 10,000 bytes this is well within the 100,000 allowed, so it is the nesting of 5,000
    // arrays that gets refused.
    plant("deep.json", std::string(5000, '[') + std::string(5000, ']'));
    EXPECT_EQ(kindOf(files.readJSON("deep.json", 100000)), Kind::decodingFailed);
}

TEST_F(PrivateControlFilesTest, SizeCapsAreInclusive) {
    // 98 letters and two quotes make exactly 100 bytes, which a limit of 100 accepts and 99
    // refuses.
    plant("exact.json", "\"" + std::string(98, 'x') + "\"");
    EXPECT_TRUE(files.readJSON("exact.json", 100));
    EXPECT_EQ(kindOf(files.readJSON("exact.json", 99)), Kind::fileReadNoPermission);

    JSON value = std::string(98, 'y');  // encodes to 100 bytes
    EXPECT_TRUE(files.write(value, "w.json", 100, false));
    // An oversized write has its own error kind, while an oversized read above reports the same
    // kind as a permission problem.
    EXPECT_EQ(kindOf(files.write(value, "w2.json", 99, false)), Kind::fileWriteOutOfSpace);
    EXPECT_FALSE(fs::exists(root / "w2.json"));

    // Too large to write touches nothing, not even the directory.
    PrivateControlFiles elsewhere(temp.path() / "never");
    EXPECT_EQ(kindOf(elsewhere.write(value, "w.json", 10, false)), Kind::fileWriteOutOfSpace);
    EXPECT_FALSE(fs::exists(temp.path() / "never"));
}

TEST_F(PrivateControlFilesTest, InvalidNamesAreRefusedEverywhere) {
    // Covers the empty name, both directory entries, and separators of either slant at the start
    // or inside. Reading has its own error kind; write, remove and lock share one.
    for (std::string name : {"", ".", "..", "a/b", "../x", "a\\b", "/etc/passwd"}) {
        EXPECT_EQ(kindOf(files.readJSON(name, 100)), Kind::fileReadInvalidFileName) << name;
        EXPECT_EQ(kindOf(files.writeJSON(1, name, 100, false)), Kind::fileWriteInvalidFileName) << name;
        EXPECT_EQ(kindOf(files.remove(name)), Kind::fileWriteInvalidFileName) << name;
        EXPECT_EQ(kindOf(files.lock(name)), Kind::fileWriteInvalidFileName) << name;
    }
    // Dots are special just in "." and ".."; three dots or a leading dot make an ordinary name.
    EXPECT_TRUE(PrivateControlFiles::validName("..."));
    EXPECT_TRUE(PrivateControlFiles::validName(".hidden"));
}

TEST_F(PrivateControlFilesTest, RecordsThatBreakTheRulesAreRefusedAndLeftAlone) {
    auto target = plant("target.json", "{\"secret\":1}");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    // A record must be a regular file with mode 0600 and a single link. Mode 0400 shows that a
    // stricter mode is refused too, and the hard link case raises the link count to two.
    const std::vector<Case> cases = {
        {"symbolic link", [&](const fs::path& p) { fs::create_symlink(target, p); }},
        {"mode 0644", [&](const fs::path& p) { std::ofstream(p) << "1"; ::chmod(p.c_str(), 0644); }},
        {"mode 0400", [&](const fs::path& p) { std::ofstream(p) << "1"; ::chmod(p.c_str(), 0400); }},
        {"second hard link", [&](const fs::path& p) {
             std::ofstream(p) << "1";
             ::chmod(p.c_str(), 0600);
             fs::create_hard_link(p, root / "other-name.json");
         }},
        {"directory", [&](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The index comes from the element's address, so c has to stay a reference into cases;
        // with a copy the subtraction would be meaningless. The second row becomes case-1.json,
        // which the mode check at the end uses.
        const std::string name = std::string("case-") + std::to_string(&c - cases.data()) + ".json";
        auto path = root / name;
        c.make(path);
        auto before = fs::symlink_status(path).type();
        EXPECT_EQ(kindOf(files.readJSON(name, 100)), Kind::fileReadNoPermission);
        EXPECT_EQ(kindOf(files.writeJSON(2, name, 100, false)), Kind::fileWriteNoPermission);
        // Exclusive creation fails because the name is taken, whatever kind of entry holds it, so
        // the error differs from the replacing write above.
        EXPECT_EQ(kindOf(files.writeJSON(2, name, 100, true)), Kind::fileWriteFileExists);
        EXPECT_EQ(kindOf(files.remove(name)), Kind::fileWriteNoPermission);
        EXPECT_EQ(fs::symlink_status(path).type(), before);
    }
    // The link in the first case pointed here, so unchanged content proves that no write went
    // through it.
    EXPECT_EQ(contentOf("target.json"), "{\"secret\":1}");
    EXPECT_EQ(modeOf(root / "case-1.json"), 0644u);
}

TEST_F(PrivateControlFilesTest, NamedPipeIsRefusedWithoutBlocking) {
    // Opening a pipe for reading normally waits for a writer. None exists here, so a blocking open
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((root / "pipe.json").c_str(), 0600), 0);
    EXPECT_EQ(kindOf(files.readJSON("pipe.json", 100)), Kind::fileReadNoPermission);
}

TEST_F(PrivateControlFilesTest, ForeignOwnerIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    auto path = plant("foreign.json", "1");
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    EXPECT_EQ(kindOf(files.readJSON("foreign.json", 100)), Kind::fileReadNoPermission);
    EXPECT_EQ(kindOf(files.writeJSON(2, "foreign.json", 100, false)), Kind::fileWriteNoPermission);
    EXPECT_EQ(kindOf(files.remove("foreign.json")), Kind::fileWriteNoPermission);
    EXPECT_TRUE(fs::exists(path));

    // Now the directory itself has another owner. seed.json still belongs to the running user, so
    // the refusal comes from the directory.
    ASSERT_EQ(::chown(root.c_str(), 4242, 4242), 0);
    EXPECT_EQ(kindOf(files.readJSON("seed.json", 100)), Kind::fileReadNoPermission);
    EXPECT_EQ(kindOf(files.names()), Kind::fileReadNoPermission);
    ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
}

TEST_F(PrivateControlFilesTest, UnsafeDirectoryFailsEveryOperationAndIsNotRepaired) {
    // The names used are valid, so the directory alone is at fault. Even write, remove and lock
    // report the read kind here, unlike their errors for a bad record.
    auto checkAll = [&](PrivateControlFiles& f) {
        EXPECT_EQ(kindOf(f.readJSON("seed.json", 100)), Kind::fileReadNoPermission);
        EXPECT_EQ(kindOf(f.writeJSON(1, "x.json", 100, false)), Kind::fileReadNoPermission);
        EXPECT_EQ(kindOf(f.writeJSON(1, "x.json", 100, true)), Kind::fileReadNoPermission);
        EXPECT_EQ(kindOf(f.remove("seed.json")), Kind::fileReadNoPermission);
        EXPECT_EQ(kindOf(f.names()), Kind::fileReadNoPermission);
        EXPECT_EQ(kindOf(f.lock("x.lock")), Kind::fileReadNoPermission);
        EXPECT_FALSE(f.directory());
    };
    ::chmod(root.c_str(), 0755);
    checkAll(files);
    // The mode must still be 0755: the layer reports a directory that is too open and doesn't
    // tighten it.
    EXPECT_EQ(modeOf(root), 0755u);
    EXPECT_TRUE(fs::exists(root / "seed.json"));
    ::chmod(root.c_str(), 0700);

    auto link = temp.path() / "linked";
    // The target has mode 0700 again by now, so it is the link as such that gets refused.
    fs::create_directory_symlink(root, link);
    PrivateControlFiles throughLink(link);
    checkAll(throughLink);
    EXPECT_FALSE(fs::exists(root / "x.json"));
}

TEST_F(PrivateControlFilesTest, RemoveAndListing) {
    // Removing a name that doesn't exist counts as success.
    EXPECT_TRUE(files.remove("never-there.json"));
    EXPECT_TRUE(files.remove("seed.json"));
    EXPECT_FALSE(fs::exists(root / "seed.json"));

    // seed.json is gone by now, so these files make exactly 4,096 entries, the most a listing
    // returns. One more fails the whole call instead of cutting the list short.
    for (int i = 0; i < 4096; ++i) std::ofstream(root / ("n" + std::to_string(i)));
    auto listed = files.names();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 4096u);
    for (const auto& n : *listed) ASSERT_TRUE(n != "." && n != "..");
    std::ofstream(root / "one-more");
    EXPECT_EQ(kindOf(files.names()), Kind::fileReadTooLarge);
}

TEST_F(PrivateControlFilesTest, CrashLeftoversAreRemovedOnlyWhenOld) {
    // A crash between link and unlink: the record has a second, temporary name.
    ASSERT_TRUE(files.writeJSON(JSON{{"v", 1}}, "linked.json", 100, true));
    const std::string leftover = VelmarCore::UUID::random().lowercaseString() + ".tmp";
    // This gives the record a link count of two, which the rules above refuse.
    fs::create_hard_link(root / "linked.json", root / leftover);
    EXPECT_EQ(kindOf(files.readJSON("linked.json", 100)), Kind::fileReadNoPermission);  // fresh: maybe a live write
    // Once the extra name counts as old, the read itself deletes it; the link count drops back to
    // one and the record is readable again.
    age(root / leftover, 600);
    EXPECT_EQ((*files.readJSON("linked.json", 100))["v"], 1);
    EXPECT_FALSE(fs::exists(root / leftover));

    // A stray temporary file: old ones vanish from listings, fresh ones stay.
    const std::string stale = VelmarCore::UUID::random().lowercaseString() + ".tmp";
    const std::string fresh = VelmarCore::UUID::random().lowercaseString() + ".tmp";
    plant(stale, "{\"half");
    plant(fresh, "{\"half");
    // Old and ending in .tmp, but without a UUID as its name, so it must survive: the clean-up may
    // touch only names of the layer's own pattern.
    plant("old-other.tmp", "x");
    age(root / stale, 600);
    age(root / "old-other.tmp", 600);
    auto listed = *files.names();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), stale), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), fresh), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "old-other.tmp"), 1);
    EXPECT_FALSE(fs::exists(root / stale));
}

TEST_F(PrivateControlFilesTest, ConcurrentExclusiveWritersOneWinsAndNoReaderSeesHalfAFile) {
    // Big enough to make a partly written file likely to be caught, yet below the 65,536 bytes
    // allowed.
    const std::string big(30000, 'z');
    constexpr int writers = 8;
    constexpr int rounds = 20;
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it runs neither the fixture's destructors nor the
        // rest of the test. Its exit status is the number of rounds won, 0 to 20, or a code of 100
        // and above for a failure.
        if (pid == 0) {
            int wins = 0;
            for (int r = 0; r < rounds; ++r) {
                JSON value{{"writer", w}, {"pad", big}};
                auto name = "round-" + std::to_string(r) + ".json";
                auto result = files.writeJSON(value, name, 65536, true);
                if (result) ++wins;
                else if (result.error().kind != Kind::fileWriteFileExists) ::_exit(100);
                // Replacing writes and reads race on one shared name.
                if (auto w = files.writeJSON(value, "shared.json", 65536, false); !w) ::_exit(110 + static_cast<int>(w.error().kind));
                // The record may come from another writer by now, so just the padding, which they
                // share, is compared.
                auto back = files.readJSON("shared.json", 65536);
                if (!back || (*back)["pad"] != big) ::_exit(102);
            }
            ::_exit(wins);
        }
        children.push_back(pid);
    }
    int totalWins = 0;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        // Wins can't exceed 20, so a larger status is one of the failure codes.
        ASSERT_LE(WEXITSTATUS(status), rounds) << "child failed with " << WEXITSTATUS(status);
        totalWins += WEXITSTATUS(status);
    }
    // The sum alone would allow two winners in one round and none in another. The loop below finds
    // a record for each round, so with 20 wins over 20 rounds each had exactly one winner.
    EXPECT_EQ(totalWins, rounds);
    for (int r = 0; r < rounds; ++r) {
        auto back = files.readJSON("round-" + std::to_string(r) + ".json", 65536);
        ASSERT_TRUE(back);
        EXPECT_EQ((*back)["pad"], big);
    }
}

TEST_F(PrivateControlFilesTest, LockIsExclusiveAcrossProcessesWithoutWaiting) {
    // Two pipes put the processes in step: the child reports that it has the lock, then keeps it
    // until the parent writes back.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // held has to stay in scope until the child exits, or the lock could be given up before
        // the parent tries it.
        auto held = files.lock("state.lock");
        char c = held ? 'y' : 'n';
        (void)!::write(toParent[1], &c, 1);
        (void)!::read(toChild[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    int ran = 0;
    // The lock is taken, so the call must come back at once with an error and without running the
    // callback; ran stays 0.
    auto refused = files.withLock("state.lock", [&] { ++ran; });
    EXPECT_EQ(kindOf(refused), Kind::fileWriteNoPermission);
    EXPECT_EQ(ran, 0);
    (void)!::write(toChild[1], "x", 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // waitpid has returned, so the child and its hold on the lock are gone. The callback raises
    // ran from 0 to 1, and withLock() hands that value back.
    auto value = files.withLock("state.lock", [&] { return ++ran; });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 1);
    // Releasing the lock leaves its file in place.
    EXPECT_TRUE(fs::exists(root / "state.lock"));
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

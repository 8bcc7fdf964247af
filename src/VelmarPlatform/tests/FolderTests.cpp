/*
 * Pins down the file layer on a real file system: private folders, atomic and staged writes and
 * locks, then process checks, stored defaults, JSON and Base64 text, the exchange of two names and
 * folder watching. Tests that touch files work in a temporary folder and compare fault values, or
 * the modes, names and contents read back from disk. Forked children play the crashing and
 * competing writers. The exchange tests replace steps of the code under test through a seam that
 * outlasts the call, so they have to reset it after use.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <fstream>
#include <random>
#include <thread>

#include "VelmarPlatform/Base64.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/FolderChangeFeed.h"
#include "VelmarPlatform/JSONText.h"
#include "VelmarPlatform/Process.h"
#include "VelmarPlatform/SystemLog.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarPlatform;
namespace fs = std::filesystem;
using namespace VelmarTesting;

namespace {

// A result that succeeded maps to FileFault::system, so a check for any other fault fails when the
// call unexpectedly works.
FileFault faultOf(const auto& result) { return result ? FileFault::system : result.error().fault; }

// Sets the umask for one scope and restores the old one at its end. The umask belongs to the whole
// process, so it affects every file made in that scope, the test's own helpers included.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Runs `body` in a child process; its exit status.
template <typename Body>
pid_t spawn(Body body) {
    pid_t pid = ::fork();
    // _exit skips destructors and exit handlers. Otherwise a child could remove the temporary
    // folder its parent still tests in. The parent gets the pid at once and has to reap the child.
    if (pid == 0) _exit(body());
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Folder, ModesHoldWhateverTheUmask) {
    // With umask 0 a mode left to the default would come out too open; with 077 a requested 0644
    // would shrink to 0600. Neither may show in the results.
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        SCOPED_TRACE(mask);
        VelmarTesting::TemporaryDirectory dir;
        ScopedUmask umask(mask);
        // Neither "a" nor "private" exists yet, so the write has to make both levels, each with
        // mode 0700.
        Folder folder(dir.path() / "a" / "private");
        ASSERT_TRUE(folder.write("record", "1"));
        EXPECT_EQ(modeOf(dir.path() / "a"), 0700u);
        EXPECT_EQ(modeOf(folder.root()), 0700u);
        EXPECT_EQ(modeOf(folder.root() / "record"), 0600u);
        ASSERT_TRUE(folder.lock("lock"));
        EXPECT_EQ(modeOf(folder.root() / "lock"), 0600u);

        ASSERT_TRUE(writeFileAtomically(dir.path() / "shared.json", "{}", {.mode = 0644}));
        EXPECT_EQ(modeOf(dir.path() / "shared.json"), 0644u);
        // Replacing a file applies the mode asked for now, not the one the old file had.
        ASSERT_TRUE(writeFileAtomically(dir.path() / "shared.json", "[]", {.mode = 0600}));
        EXPECT_EQ(modeOf(dir.path() / "shared.json"), 0600u);
    }
}

TEST(Folder, ALinkAtTheTargetIsNeverFollowedNorReplaced) {
    VelmarTesting::TemporaryDirectory dir;
    Folder folder(dir.path() / "private");
    ASSERT_TRUE(folder.open());
    const auto outside = dir.path() / "outside";
    writeText(outside, "outside");
    ::chmod(outside.c_str(), 0600);
    fs::create_symlink(outside, folder.root() / "symlink");
    // A hard link looks like an ordinary file with the right owner and mode 0600; its link count
    // of 2 is what sets it apart from a private file.
    ASSERT_EQ(::link(outside.c_str(), (folder.root() / "hardlink").c_str()), 0);

    for (std::string name : {"symlink", "hardlink"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(faultOf(folder.read(name, 100)), FileFault::refused);
        EXPECT_EQ(faultOf(folder.write(name, "new")), FileFault::refused);
        // An exclusive write asks only whether the name is taken, so the same link is reported as
        // existing and not as refused.
        EXPECT_EQ(faultOf(folder.write(name, "new", {.exclusive = true})), FileFault::exists);
        EXPECT_EQ(faultOf(folder.remove(name)), FileFault::refused);
        EXPECT_EQ(faultOf(folder.lock(name)), FileFault::refused);
    }
    EXPECT_EQ(readText(outside), "outside");
    EXPECT_TRUE(fs::is_symlink(folder.root() / "symlink"));
    // The refused writes must not leave temporary files beside the links either.
    EXPECT_EQ(namesIn(folder.root()), (std::vector<std::string>{"hardlink", "symlink"}));

    // An ordinary folder replaces the link itself, never what it points to.
    ASSERT_TRUE(writeFileAtomically(folder.root() / "symlink", "new"));
    EXPECT_FALSE(fs::is_symlink(folder.root() / "symlink"));
    EXPECT_EQ(readText(outside), "outside");
}

TEST(Folder, AFolderThatIsNotPrivateFailsEveryOperationAndStaysAsItIs) {
    VelmarTesting::TemporaryDirectory dir;
    const auto loose = dir.path() / "loose";
    fs::create_directory(loose);
    ::chmod(loose.c_str(), 0755);
    const auto target = dir.path() / "target";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0700);
    fs::create_directory_symlink(target, dir.path() / "link");
    // The link leads to a folder that is itself private, with mode 0700, so its refusal can only
    // come from being a link.
    std::vector<fs::path> refused = {loose, dir.path() / "link"};
    // Only root can give a folder to another owner, so this case is left out for ordinary users.
    if (::geteuid() == 0) {
        const auto foreign = dir.path() / "foreign";
        fs::create_directory(foreign);
        ::chmod(foreign.c_str(), 0700);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        refused.push_back(foreign);
    }
    for (const auto& path : refused) {
        SCOPED_TRACE(path.string());
        Folder folder(path);
        EXPECT_EQ(faultOf(folder.open()), FileFault::folderRefused);
        EXPECT_EQ(faultOf(folder.read("a", 10)), FileFault::folderRefused);
        EXPECT_EQ(faultOf(folder.write("a", "x")), FileFault::folderRefused);
        EXPECT_EQ(faultOf(folder.remove("a")), FileFault::folderRefused);
        EXPECT_EQ(faultOf(folder.lock("a")), FileFault::folderRefused);
        EXPECT_EQ(faultOf(folder.names(10)), FileFault::folderRefused);
        // The name check comes first, before the folder is even looked at.
        EXPECT_EQ(faultOf(folder.write("../a", "x")), FileFault::invalidName);
    }
    // A refusal does not repair anything: the mode stays 0755, and nothing was written into the
    // folder or through the link.
    EXPECT_EQ(modeOf(loose), 0755u);
    EXPECT_TRUE(fs::is_empty(loose));
    EXPECT_TRUE(fs::is_empty(target));
    // The data folder keeps its default permissions and is not checked.
    EXPECT_TRUE(Folder(loose, {.isPrivate = false}).write("projects.json", "[]", {.mode = 0644}));
}

TEST(Folder, SubfoldersAreMadePrivateAndRefusedLikeTheirParent) {
    VelmarTesting::TemporaryDirectory dir;
    auto root = Folder(dir.path() / "root").open();
    ASSERT_TRUE(root);
    // Without the create flag an absent subfolder is reported as missing and is not made.
    EXPECT_EQ(faultOf(root->subfolder("a", false)), FileFault::missing);
    auto made = root->subfolder("a", true);
    ASSERT_TRUE(made);
    EXPECT_EQ(modeOf(dir.path() / "root" / "a"), 0700u);
    EXPECT_TRUE(made->write("x.json", "1"));
    EXPECT_EQ(made->path(), dir.path() / "root" / "a");
    // Made again: the same folder, its content kept.
    auto again = root->subfolder("a", true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->read("x.json", 10).value_or(""), "1");

    fs::create_directory(dir.path() / "root" / "loose");
    ::chmod((dir.path() / "root" / "loose").c_str(), 0755);
    fs::create_directory_symlink(dir.path() / "root" / "a", dir.path() / "root" / "link");
    // The create flag must not turn a refusal into a repair: whatever already has the name is
    // judged the same way with and without it.
    for (const char* name : {"loose", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(faultOf(root->subfolder(name, false)), FileFault::folderRefused);
        EXPECT_EQ(faultOf(root->subfolder(name, true)), FileFault::folderRefused);
    }
    EXPECT_EQ(faultOf(root->subfolder("..", true)), FileFault::invalidName);
    EXPECT_EQ(modeOf(dir.path() / "root" / "loose"), 0755u);
}

TEST(Folder, ExclusiveWritesNeverReplaceAndReplacingWritesDo) {
    VelmarTesting::TemporaryDirectory dir;
    Folder folder(dir.path() / "private");
    ASSERT_TRUE(folder.write("record", "first", {.exclusive = true}));
    EXPECT_EQ(faultOf(folder.write("record", "second", {.exclusive = true})), FileFault::exists);
    EXPECT_EQ(folder.read("record", 100).value(), "first");
    ASSERT_TRUE(folder.write("record", "third"));
    EXPECT_EQ(folder.read("record", 100).value(), "third");
    // The exclusive write that failed must have cleaned up its temporary file as well.
    EXPECT_EQ(namesIn(folder.root()), std::vector<std::string>{"record"});

    auto plain = writeFileAtomically(dir.path() / "file", "a", {.exclusive = true});
    ASSERT_TRUE(plain);
    auto again = writeFileAtomically(dir.path() / "file", "b", {.exclusive = true});
    ASSERT_FALSE(again);
    // The free function's error carries the errno value, by which a caller can tell a taken name
    // from other failures.
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(readText(dir.path() / "file"), "a");

    // Exactly the cap is read; one byte more on disk is too large.
    ASSERT_TRUE(folder.write("sized", std::string(64, 'x')));
    EXPECT_TRUE(folder.read("sized", 64));
    EXPECT_EQ(faultOf(folder.read("sized", 63)), FileFault::tooLarge);
    // A named pipe never blocks a reader.
    ASSERT_EQ(::mkfifo((folder.root() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(faultOf(folder.read("pipe", 64)), FileFault::refused);
    EXPECT_EQ(faultOf(readFile(folder.root() / "pipe", 64)), FileFault::refused);
    EXPECT_EQ(faultOf(folder.read("absent", 64)), FileFault::missing);
    // Removing an absent file succeeds, unlike reading one, since the wanted state already holds.
    EXPECT_TRUE(folder.remove("absent"));
}

TEST(Folder, ExclusivePublishingNeverReplacesWithOrWithoutTheExclusiveRename) {
    // The link fallback serves file systems without an exclusive rename.
    for (auto publish : {&renameExclusively, &linkExclusively}) {
        VelmarTesting::TemporaryDirectory dir;
        auto folder = Folder(dir.path() / "private").open();
        ASSERT_TRUE(folder);
        // Both publishing functions take folder descriptors with names relative to them, and
        // report failure through errno.
        const int at = folder->descriptor();
        writeText(folder->path() / "new", "new");
        writeText(folder->path() / "taken", "old");
        // Cleared first, so an EEXIST left by an earlier call cannot satisfy the check below.
        errno = 0;
        EXPECT_FALSE(publish(at, "new", at, "taken"));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(readText(folder->path() / "taken"), "old");
        ASSERT_TRUE(publish(at, "new", at, "free"));
        // "new" has to be gone: the link fallback first gives the file a second name and must then
        // remove the old one.
        EXPECT_EQ(namesIn(folder->path()), (std::vector<std::string>{"free", "taken"}));
        auto published = folder->read("free", 10);  // one link left: a private file again
        ASSERT_TRUE(published);
        EXPECT_EQ(*published, "new");
    }
}

TEST(Folder, AStagedWriteIsSeenOnlyOncePublishedAndLeavesNothingWhenDropped) {
    VelmarTesting::TemporaryDirectory dir;
    auto folder = Folder(dir.path() / "private").open();
    ASSERT_TRUE(folder);
    ASSERT_TRUE(folder->write("record", "old"));
    // Lists the temporary files now in the folder, so the test can see a staged file appear and
    // vanish.
    auto temporaries = [&] {
        std::vector<std::string> found;
        for (const auto& name : namesIn(folder->path()))
            if (isTemporaryName(name)) found.push_back(name);
        return found;
    };

    {
        // Staging writes the full content under a temporary name in the same folder, already with
        // the final mode 0600. The target keeps its old content until publish().
        auto staged = folder->stage("record", "new");
        ASSERT_TRUE(staged);
        ASSERT_EQ(temporaries().size(), 1u);
        struct stat st {};
        ASSERT_EQ(::stat((folder->path() / temporaries().front()).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(folder->read("record", 10).value(), "old");
        // Moving hands over the duty to publish or clean up. The emptied `staged` also ends with
        // this scope and must not touch the file.
        StagedFile moved = std::move(*staged);
        ASSERT_TRUE(moved.publish());
        EXPECT_EQ(folder->read("record", 10).value(), "new");
        // A staged file can be published once; its temporary name no longer exists after that.
        EXPECT_FALSE(moved.publish());
        EXPECT_EQ(namesIn(folder->path()), std::vector<std::string>{"record"});
    }
    {
        // Published with the folder's flush left to run on: visible at once all the same.
        auto staged = folder->stage("other", "other");
        ASSERT_TRUE(staged);
        ASSERT_TRUE(staged->publish(FolderFlush::background));
        EXPECT_EQ(folder->read("other", 10).value(), "other");
        ASSERT_TRUE(folder->remove("other"));
    }
    {
        // Dropped or discarded unpublished: the earlier content stays, and no temporary file.
        auto dropped = folder->stage("record", "dropped");
        ASSERT_TRUE(dropped);
        auto discarded = folder->stage("other", "discarded");
        ASSERT_TRUE(discarded);
        discarded->discard();
        EXPECT_FALSE(discarded->publish());
    }
    EXPECT_EQ(namesIn(folder->path()), std::vector<std::string>{"record"});
    EXPECT_EQ(folder->read("record", 10).value(), "new");

    // The target's rule holds when staging and again when publishing.
    writeText(folder->path() / "loose", "loose");
    ::chmod((folder->path() / "loose").c_str(), 0644);
    EXPECT_EQ(faultOf(folder->stage("loose", "x")), FileFault::refused);
    auto late = folder->stage("record", "late");
    ASSERT_TRUE(late);
    // The target turns into a link between staging and publishing. The check made while staging no
    // longer holds, so publish() has to look again before it replaces anything.
    fs::remove(folder->path() / "record");
    fs::create_symlink(folder->path() / "loose", folder->path() / "record");
    EXPECT_EQ(faultOf(late->publish()), FileFault::refused);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder->path() / "record")));
    EXPECT_EQ(readText(folder->path() / "loose"), "loose");
    EXPECT_TRUE(temporaries().empty());

    EXPECT_EQ(faultOf(folder->stage("../record", "x")), FileFault::invalidName);
    // Staging does not take the exclusive option: it fails although the name "fresh" is free.
    EXPECT_FALSE(folder->stage("fresh", "x", {.exclusive = true}));
    EXPECT_TRUE(temporaries().empty());
}

TEST(Folder, TheSweepRemovesOnlyOldTemporaryNamesByTheInjectedClock) {
    VelmarTesting::TemporaryDirectory dir;
    double clock = 0;
    // With the clock at zero no file written now can count as old; the test decides later when the
    // leftovers come of age.
    Folder folder(dir.path() / "private", {}, [&] { return clock; });
    ASSERT_TRUE(folder.open());
    const std::vector<std::string> leftovers = {
        "0f6ab3c2-5c7e-4d0e-9a51-3b7d2c1e8f40.tmp",  // control files, Codex marker
        ".0F6AB3C2-5C7E-4D0E-9A51-3B7D2C1E8F40",     // assistant files
        "0F6AB3C2-5C7E-4D0E-9A51-3B7D2C1E8F40.tmp",  // question mailbox
    };
    // Several of these are near misses: a UUID without suffix, the leading-dot form in lower case,
    // and mixed case. The sweep must match the writers' exact patterns, or it could delete a
    // user's file.
    const std::vector<std::string> kept = {
        "record.json",
        "notes.tmp",
        "0F6AB3C2-5C7E-4D0E-9A51-3B7D2C1E8F40",
        ".0f6ab3c2-5c7e-4d0e-9a51-3b7d2c1e8f40",
        "0f6ab3c2-5c7e-4d0e-9a51-3B7D2C1E8F40.tmp",  // mixed case is no writer's
    };
    for (const auto& name : leftovers) writeText(folder.root() / name, "partial");
    for (const auto& name : kept) writeText(folder.root() / name, "kept");
    // A folder with a matching name must survive, as the sweep removes files only.
    fs::create_directory(folder.root() / "1f6ab3c2-5c7e-4d0e-9a51-3b7d2c1e8f40.tmp");

    struct stat st {};
    ::stat((folder.root() / leftovers[0]).c_str(), &st);
    // The file time is cut to whole seconds, and the added second makes up for the fraction.
    // Counted from the whole second, the first clock below is one second short of the age limit
    // and the later one two seconds past it.
    const double written = static_cast<double>(st.st_mtim.tv_sec) + 1;
    clock = written + leftoverAgeSeconds - 2;
    EXPECT_EQ(folder.sweepLeftovers(), 0u);
    EXPECT_EQ(namesIn(folder.root()).size(), leftovers.size() + kept.size() + 1);

    clock = written + leftoverAgeSeconds + 1;
    // Listing with `true` sweeps as well: the three old leftovers are missing from the result and,
    // as the last check shows, from the disk.
    auto listed = folder.names(100, true);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), kept.size() + 1);
    auto expected = kept;
    expected.push_back("1f6ab3c2-5c7e-4d0e-9a51-3b7d2c1e8f40.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder.root()), expected);
}

TEST(Folder, AKilledWriterLeavesTheOldOrTheNewContentNeverHalf) {
    VelmarTesting::TemporaryDirectory dir;
    Folder folder(dir.path() / "private");
    // Equal sizes and no byte in common, so a half-replaced file would equal neither. The size
    // makes a write long enough for a kill to land inside it.
    const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
    ASSERT_TRUE(folder.write("record", a));
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 30; ++round) {
        pid_t child = spawn([&] {
            // The child leaves this loop only when a write fails; otherwise it runs until it is
            // killed.
            for (int i = 0;; ++i) {
                if (!folder.write("record", i % 2 ? a : b)) return 1;
            }
        });
        // A random wait of under 20 ms makes the kills hit different points of a write from round
        // to round.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        auto content = folder.read("record", a.size());
        ASSERT_TRUE(content) << content.error().message;
        ASSERT_TRUE(*content == a || *content == b) << "round " << round << ": " << content->size() << " bytes";
    }
    // What the kills left behind goes with the first sweep once it is old.
    Folder later(folder.root(), {}, [] { return wallClockSeconds() + leftoverAgeSeconds + 1; });
    // The clock of `later` runs ahead by more than the age limit, so the temporary files of the
    // killed children count as old without any waiting.
    later.sweepLeftovers();
    EXPECT_EQ(namesIn(folder.root()), std::vector<std::string>{"record"});
}

TEST(Folder, WritersInSeveralProcessesNeverMix) {
    VelmarTesting::TemporaryDirectory dir;
    Folder folder(dir.path() / "private");
    std::vector<std::string> contents;
    for (char c : {'p', 'q', 'r', 's'}) contents.emplace_back(64 * 1024, c);
    // Written before the writers start, so the reads below never find the file missing.
    ASSERT_TRUE(folder.write("record", contents[0]));
    std::vector<pid_t> writers;
    for (const auto& content : contents) {
        // Each writer repeats a single letter, so a file mixed from two writers would match none
        // of the expected contents.
        writers.push_back(spawn([&] {
            for (int i = 0; i < 40; ++i)
                if (!folder.write("record", content)) return 1;
            return 0;
        }));
    }
    std::vector<pid_t> exclusive;
    for (int i = 0; i < 4; ++i) {
        exclusive.push_back(spawn([&, i] {
            auto written = folder.write("once", std::string(1000, char('0' + i)), {.exclusive = true});
            // The exit status tells a lost race from a breakdown: 0 for the winner, 2 when the
            // name was taken, 1 for any other error.
            if (written) return 0;
            return written.error().fault == FileFault::exists ? 2 : 1;
        }));
    }
    // These reads run while the writers are replacing the file, and each must return one writer's
    // content in full.
    for (int i = 0; i < 200; ++i) {
        auto content = folder.read("record", 64 * 1024);
        ASSERT_TRUE(content) << content.error().message;
        ASSERT_NE(std::find(contents.begin(), contents.end(), *content), contents.end());
    }
    for (pid_t pid : writers) EXPECT_EQ(waitFor(pid), 0);
    int winners = 0;
    for (pid_t pid : exclusive) {
        int status = waitFor(pid);
        EXPECT_TRUE(status == 0 || status == 2);
        winners += status == 0;
    }
    EXPECT_EQ(winners, 1);
    auto once = folder.read("once", 1000);
    ASSERT_TRUE(once);
    // Every character equals the first one, so the file comes from a single writer.
    EXPECT_EQ(once->find_first_not_of(once->front()), std::string::npos);
    EXPECT_EQ(namesIn(folder.root()), (std::vector<std::string>{"once", "record"}));
}

TEST(Folder, LocksDoNotWaitAcrossProcesses) {
    VelmarTesting::TemporaryDirectory dir;
    Folder folder(dir.path() / "private");
    // Two pipes put the processes in step: the child reports on `ready` once it has tried for the
    // lock, then keeps it until a byte arrives on `release`. Without them the parent might try
    // before the child holds it.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t holder = spawn([&] {
        auto held = folder.lock("store.lock");
        char c = held ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        (void)::read(release[0], &c, 1);
        return held ? 0 : 1;
    });
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // The second attempt has to fail at once. If it waited, the test would hang, as the child is
    // released only afterwards.
    EXPECT_EQ(faultOf(folder.lock("store.lock")), FileFault::lockHeld);
    (void)::write(release[1], "x", 1);
    EXPECT_EQ(waitFor(holder), 0);
    EXPECT_TRUE(folder.lock("store.lock"));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(Process, LivenessHasThreeAnswers) {
    EXPECT_EQ(processLiveness(::getpid()), ProcessLiveness::alive);
    pid_t child = spawn([] { return 0; });
    // The child must be reaped first, because a zombie still occupies its pid.
    waitFor(child);
    EXPECT_EQ(processLiveness(child), ProcessLiveness::missing);
    // To kill(2), zero and negative numbers mean process groups, so they do not name a process
    // that could be called alive or missing.
    EXPECT_EQ(processLiveness(0), ProcessLiveness::unknown);
    EXPECT_EQ(processLiveness(-1), ProcessLiveness::unknown);
    // Pid 1 belongs to root. An ordinary user may not signal it, and must get "unknown" and not
    // "missing".
    if (::geteuid() != 0) {
        EXPECT_EQ(processLiveness(1), ProcessLiveness::unknown);
    }
}

TEST(Process, ExecutableFiles) {
    VelmarTesting::TemporaryDirectory dir;
    const auto program = dir.path() / "program";
    writeText(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    const auto plain = dir.path() / "plain";
    writeText(plain, "");
    ::chmod(plain.c_str(), 0644);
    EXPECT_TRUE(isExecutableFile(program));
    // A folder's execute bits mean permission to enter it, so the mode alone would make it look
    // executable.
    EXPECT_FALSE(isExecutableFile(dir.path()));
    EXPECT_FALSE(isExecutableFile(dir.path() / "absent"));
    EXPECT_FALSE(isExecutableFile(""));
    EXPECT_TRUE(isExecutableFile(program, ExecutableRule::notFolder));
    EXPECT_FALSE(isExecutableFile(dir.path(), ExecutableRule::notFolder));
    if (::geteuid() != 0) {
        EXPECT_FALSE(isExecutableFile(plain));
    }
}

TEST(UserDefaults, ARefusedFileIsMovedAsideNotDestroyed) {
    VelmarTesting::TemporaryHome home;
    const auto folder = home.configHome() / "Velmarix";
    const auto file = folder / "defaults.json";
    // The brackets are balanced, so this text is refused for its depth and not for its syntax.
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    struct Case {
        std::string label;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"malformed", [&] { writeText(file, "{\"app.language\": "); }},
        {"nested 20,000 deep", [&] { writeText(file, "{\"a\":" + deep + "}"); }},
        {"over 8 MB", [&] { writeText(file, "{\"a\":\"" + std::string(8 * 1024 * 1024, 'x') + "\"}"); }},
        {"a named pipe", [&] { ::mkfifo(file.c_str(), 0600); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Starting afresh also removes the file set aside by the previous case. With the fixed
        // clock the next one would otherwise get the name ending in "-2".
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make();
        UserDefaults defaults(file, [] { return 1766131200.0; });  // 2025-12-19T08:00:00Z
        // Reading from a refused file answers as if the value had never been set, and leaves the
        // file where it is.
        EXPECT_FALSE(defaults.stringValue("app.language"));
        // Capturing starts after the read, so the entry found below comes from the write that
        // moved the file.
        LogCapture log;
        ASSERT_TRUE(defaults.set("app.language", "de"));
        EXPECT_EQ(defaults.stringValue("app.language"), "de");
        const auto aside = folder / "defaults.json.refused-2025-12-19T08.00.00Z";
        EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
        bool logged = false;
        for (const auto& e : log.entries()) logged |= e.message.find(aside.string()) != std::string::npos;
        EXPECT_TRUE(logged);
    }
    // A second refusal in the same second keeps the first one too.
    writeText(file, "not json");
    // The clock gives the same second as before and the last case's file is still there, so the
    // new name gets a counter instead of replacing it.
    ASSERT_TRUE(UserDefaults(file, [] { return 1766131200.0; }).set("k", 1));
    EXPECT_TRUE(fs::exists(folder / "defaults.json.refused-2025-12-19T08.00.00Z-2"));
}

TEST(UserDefaults, ARefusedFileIsSetAsideAtOnceAndNamed) {
    VelmarTesting::TemporaryHome home;
    const auto folder = home.configHome() / "Velmarix";
    const auto file = folder / "defaults.json";
    UserDefaults defaults(file, [] { return 1766131200.0; });  // 2025-12-19T08:00:00Z
    // The result has two layers: the outer one tells whether the call worked, the inner one holds
    // the new path, or nothing when no file had to be moved.
    auto none = defaults.setAsideRefused();  // no file, no folder
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    fs::create_directories(folder);
    writeText(file, "{\"app.language\": \"de\"}");
    none = defaults.setAsideRefused();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(defaults.stringValue("app.language"), "de");

    writeText(file, "{\"app.language\": ");
    // The file was damaged after `defaults` had read a good one, so the call has to judge what is
    // on disk now and not what was read before.
    auto aside = defaults.setAsideRefused();
    ASSERT_TRUE(aside);
    ASSERT_TRUE(*aside);
    EXPECT_EQ(**aside, folder / "defaults.json.refused-2025-12-19T08.00.00Z");
    EXPECT_EQ(readText(**aside), "{\"app.language\": ");  // kept as it was
    // The file is moved and not copied, so its old name is free again.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    // Once aside, the store is simply empty: nothing more to report.
    none = defaults.setAsideRefused();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(UserDefaults, WritesSweepTheLeftoversOfCrashedWrites) {
    VelmarTesting::TemporaryHome home;
    const auto folder = home.configHome() / "Velmarix";
    fs::create_directories(folder);
    // The name has the form of a writer's temporary file, which is what makes it subject to the
    // sweep.
    const auto leftover = folder / "3c1d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f.tmp";
    writeText(leftover, "{\"half");
    // The leftover gets its time from the real clock, so the injected one starts there too and is
    // moved ahead by hand.
    double clock = wallClockSeconds();
    UserDefaults defaults(folder / "defaults.json", [&] { return clock; });
    ASSERT_TRUE(defaults.set("a", 1));
    // The first write finds the leftover too young and must keep it, as another writer could still
    // be using such a file.
    EXPECT_TRUE(fs::exists(leftover));
    clock += leftoverAgeSeconds + 5;
    ASSERT_TRUE(defaults.set("a", 2));
    // The old leftover is gone after the second write; the lock file is a normal companion of the
    // store and stays.
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"defaults.json", "defaults.json.lock"}));
    EXPECT_EQ(defaults.integerValue("a"), 2);
}

TEST(JSONText, NestingIsLimitedBeforeParsing) {
    // Exactly 64 levels are accepted, the 65th is refused, and the message names the limit.
    EXPECT_TRUE(parseJSONText(std::string(64, '[') + std::string(64, ']')));
    auto deep = parseJSONText(std::string(65, '[') + std::string(65, ']'));
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().find("64"), std::string::npos);
    // Brackets inside a string are text and must not count as nesting.
    EXPECT_TRUE(parseJSONText(R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})"));
    EXPECT_FALSE(parseJSONText("{"));
}

// The literals with the s suffix carry their length, so their zero bytes reach the parser; a plain
// C string would end at the first one.
TEST(JSONText, OnlyWhitespaceMayFollowTheDocument) {
    using namespace std::string_literals;
    EXPECT_TRUE(parseJSONText("{\"a\":1} \t\r\n"));
    // The parser takes a zero byte for the end of its input: a document
    // followed by one, or cut by one, is not a document.
    for (const std::string& text : {"{\"a\":1}\0"s, "{\"a\":1}\0x"s, "{\"a\":1} \0 "s, "\0{\"a\":1}"s, "{\"a\":\0 1}"s,
                                   "{\"a\":1} x"s})
        EXPECT_FALSE(parseJSONText(text)) << ::testing::PrintToString(text);
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
    // Lengths 0 to 6 cover every remainder of a division by three, and with it all the paddings:
    // "f" gives "Zg==", "fo" gives "Zm8=", "foo" gives "Zm9v".
    for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto encoded = base64Encode(std::string_view(text));
        EXPECT_EQ(base64DecodeText(encoded), text);
    }
    EXPECT_EQ(base64Encode(std::string_view("foobar")), "Zm9vYmFy");
    // In order: padding missing, padding too short, a single character that cannot fill a byte,
    // data after padding, a character outside the alphabet, and a second text after the end of the
    // first.
    for (std::string bad : {"Zg", "Zg=", "Z===", "Zg=a", "Zm9v!mFy", "Zg==Zg=="}) EXPECT_FALSE(base64DecodeText(bad)) << bad;
}

namespace {

// Takes the place of the direct exchange and answers that it is not supported, which sends
// exchange() to its fallback.
int answerEINVAL() { return EINVAL; }

// Another writer that, at one step of the fallback, makes a new file under
// the name that step is about to fill.
int raceStep = 0;
// The seam takes plain function pointers, which cannot carry state, so the step, folder and name
// of the race are passed in globals.
int raceFolder = -1;
const char* raceName = "b";
// The fallback calls this with the number of the step it is about to run. Only at raceStep is a
// file made, under raceName, whichever name that is. O_EXCL makes sure that it is a new file and
// replaces nothing.
void writeBAt(int step) {
    if (step != raceStep) return;
    FileDescriptor f(::openat(raceFolder, raceName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (f) (void)f.writeAll("other");
}

// Maps each name to its content, so that one comparison covers the whole folder, including a
// temporary name left behind.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& name : namesIn(folder)) out[name] = readText(folder / name);
    return out;
}

}  // namespace

TEST(Folder, ExchangeSwapsTwoNamesDirectlyAndThroughTheFallback) {
    for (bool fallback : {false, true}) {
        TemporaryDirectory dir;
        writeText(dir.path() / "a", "A", 0644);
        writeText(dir.path() / "b", "B", 0644);
        FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The first entry replaces the direct exchange, with null keeping the real one; the second
        // is called before the steps of the fallback.
        setExchangeSeam({fallback ? &answerEINVAL : nullptr, nullptr});
        EXPECT_TRUE(exchange(folder.get(), "a", "b", ".exchange-")) << fallback;
        // Reset before the checks, as the seam would otherwise stay in force for later tests.
        setExchangeSeam({});
        // Two entries and no more: the fallback's ".exchange-" name must be gone as well.
        EXPECT_EQ(contentsOf(dir.path()), (std::map<std::string, std::string>{{"a", "B"}, {"b", "A"}})) << fallback;
    }
}

TEST(Folder, AFailedFallbackStepLosesNoFile) {
    // Before step 2 "b" is free for a moment, before step 3 "a" is.
    struct Row {
        int step;
        const char* name;
    };
    // In both rows the other writer takes the name that the coming step wants to fill. That step
    // must fail instead of replacing the new file.
    for (Row row : {Row{2, "b"}, Row{3, "a"}}) {
        TemporaryDirectory dir;
        writeText(dir.path() / "a", "A", 0644);
        writeText(dir.path() / "b", "B", 0644);
        FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        raceStep = row.step;
        raceFolder = folder.get();
        raceName = row.name;
        setExchangeSeam({&answerEINVAL, &writeBAt});
        EXPECT_FALSE(exchange(folder.get(), "a", "b", ".exchange-")) << row.step;
        setExchangeSeam({});
        // Compares bodies without their names: after a failure a file may stand under another
        // name, but "A", "B" and the other writer's file must all survive.
        std::multiset<std::string> bodies;
        for (const auto& [name, body] : contentsOf(dir.path())) bodies.insert(body);
        // Nothing was replaced: every body is still under some name.
        EXPECT_EQ(bodies, (std::multiset<std::string>{"A", "B", "other"})) << row.step;
    }
}

TEST(Folder, ExchangeRefusalsOtherThanUnsupportedFailAtOnce) {
    TemporaryDirectory dir;
    writeText(dir.path() / "a", "A", 0644);
    FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // "b" does not exist, so the direct exchange fails with ENOENT. Only an answer of
    // "unsupported" may start the fallback, which would move files for nothing here.
    EXPECT_FALSE(exchange(folder.get(), "a", "b", ".exchange-"));
    // The caller learns the reason from errno, so it has to hold the first failure's value on
    // return.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a"});
}

TEST(Folder, NewFilesAndFolderStepsKeepTheirModesAndNeverFollowLinks) {
    TemporaryDirectory dir;
    FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    {
        // Under 077 a mode handed only to open would come out as 0600; the 0644 expected below
        // shows that it is set explicitly.
        ScopedUmask mask(077);
        ASSERT_TRUE(writeNewFile(folder.get(), "n", "body", 0644, true));
    }
    EXPECT_EQ(modeOf(dir.path() / "n"), 0644);
    EXPECT_EQ(readText(dir.path() / "n"), "body");
    // The name is taken now, so the second call fails and the first body stays.
    EXPECT_FALSE(writeNewFile(folder.get(), "n", "again", 0644, false));
    EXPECT_EQ(readText(dir.path() / "n"), "body");

    ScopedUmask mask(022);
    auto sub = stepIntoFolder(folder.get(), "sub", true, 0755);
    ASSERT_TRUE(sub);
    EXPECT_EQ(modeOf(dir.path() / "sub"), 0755);
    EXPECT_TRUE(synchronizeFolder(sub->get()));
    fs::create_symlink(dir.path() / "sub", dir.path() / "link");
    // Creating is allowed here, yet the link already has the name. It must be neither followed nor
    // replaced, even though it leads to a proper folder.
    auto viaLink = stepIntoFolder(folder.get(), "link", true, 0755);
    ASSERT_FALSE(viaLink);
    // The error tells which half failed: opening what is there, not creating something new.
    EXPECT_FALSE(viaLink.error().creating);
    auto absent = stepIntoFolder(folder.get(), "absent", false, 0755);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().code, ENOENT);
}

TEST(FolderChangeFeed, ReportsTheWatchedFoldersThatChangedAndNothingElse) {
    TemporaryHome home;
    const fs::path top = home.root() / "top";
    fs::create_directories(top / "a");
    fs::create_directories(top / "b");
    fs::create_directories(home.root() / "elsewhere");
    fs::create_directory_symlink(home.root() / "elsewhere", top / "link");
    writeText(top / "plain", "x");
    // Folder refuses a folder that is not private, and the umask may have left this one more open
    // than 0700.
    fs::permissions(top, fs::perms::owner_all);
    auto opened = Folder(top).open();
    ASSERT_TRUE(opened);
    auto feed = FolderChangeFeed::open();
    ASSERT_TRUE(feed);
    // A watch gives an id, or nothing when refused; the changes are reported under these ids.
    const auto self = feed->watch(*opened);
    const auto a = feed->watch(*opened, "a");
    const auto b = feed->watch(*opened, "b");
    ASSERT_TRUE(self && a && b);
    // Only a real folder directly below the opened one can be watched: not a missing name, a link,
    // a plain file, the parent or a path of several parts.
    for (const char* name : {"missing", "link", "plain", "..", "a/../b"}) EXPECT_FALSE(feed->watch(*opened, name)) << name;
    EXPECT_FALSE(feed->drain().any());

    writeText(top / "a" / "new.json", "{}");
    auto changes = feed->drain();
    // Only "a" is reported: a file made inside a subfolder is no change of `top`, which is watched
    // as well.
    EXPECT_EQ(changes.changed, std::set<int>{*a});
    EXPECT_EQ(changes.names[*a], std::set<std::string>{"new.json"});
    EXPECT_TRUE(changes.whole.empty());
    EXPECT_FALSE(feed->drain().any()) << "each change is told once";

    // An edit in place, which leaves the folder's own time alone.
    std::fstream(top / "a" / "new.json", std::ios::in | std::ios::out).write("[]", 2);
    changes = feed->drain();
    EXPECT_EQ(changes.changed, std::set<int>{*a});
    EXPECT_EQ(changes.names[*a], std::set<std::string>{"new.json"});
    // A file written aside and renamed into place names both.
    writeText(top / "a" / "next.json.tmp", "{}");
    fs::rename(top / "a" / "next.json.tmp", top / "a" / "next.json");
    changes = feed->drain();
    EXPECT_EQ(changes.names[*a], (std::set<std::string>{"next.json", "next.json.tmp"}));
    // The folder itself replaced, and its mode changed: the folder as a whole.
    fs::rename(top / "b", top / "b-old");
    changes = feed->drain();
    // One rename shows up twice: `top` reports the old and the new name, and "b" itself is
    // reported as a whole, since it no longer stands where it was watched.
    EXPECT_TRUE(changes.changed.contains(*self) && changes.changed.contains(*b));
    EXPECT_TRUE(changes.whole.contains(*b));
    EXPECT_EQ(changes.names[*self], (std::set<std::string>{"b", "b-old"}));
    fs::permissions(top / "a", fs::perms::owner_all);
    changes = feed->drain();
    // A change of mode concerns the folder and not an entry in it, so it counts as a change of the
    // whole.
    EXPECT_TRUE(changes.changed.contains(*a) && changes.whole.contains(*a));
    // Nothing of a folder no longer watched.
    feed->unwatch(*a);
    (void)feed->drain();
    // The drain before this empties what was queued up to the unwatch, so anything reported below
    // could only come from this file.
    writeText(top / "a" / "later.json", "{}");
    EXPECT_FALSE(feed->drain().any());
}

/*
 * Kills a writing process at random moments and then looks at what it left on disk. Each round
 * forks a child that writes through a store without end, kills and reaps it, and runs the test's
 * check in the parent. The folder is not reset between rounds, so a later writer also has to cope
 * with what earlier ones left behind. Draft text uses a letter of its own, so a draft that ended
 * up in a note or its history would be noticed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "VelmarNotes/NotesTextHookStore.h"
#include "VelmarNotes/ProjectNotesStore.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarNotes;
using namespace VelmarTesting;
namespace fs = std::filesystem;

namespace {

// Bodies large enough that a write is under way at many of the kill points.
std::string body(char c) { return "# Note\n" + std::string(200 * 1024, c) + "\n"; }

// A writer killed at a random point leaves every file whole: the old or
// the new content, never a part; only hidden names beside; drafts decode.
void killAtRandomPoints(const std::function<void()>& writer, const std::function<void()>& check) {
    // A fixed seed gives the same delays on each run, though the kill still lands elsewhere as the
    // machine's speed varies. The delays span 0 to 15 milliseconds.
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> delay(0, 15000);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Both writers below loop for ever, so the child normally ends by the signal.
            writer();
            ::_exit(0);
        }
        // The delay only picks the kill point; nothing is measured.
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        // Waiting does more than collect the child: once it returns, the writer is gone and no
        // write can overlap with the check.
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        check();
    }
}

}  // namespace

TEST(NotesCrash, FolderStoreWriterKilledAtRandomPoints) {
    TemporaryDirectory dir;
    const fs::path notes = dir.path() / ".velmarix/notes";
    fs::create_directories(notes);
    writeText(notes / "plan.md", body('a'), 0644);
    // Only these two texts may appear in notes and history. A part of one, or the draft's 'd'
    // text, is not in the set.
    const std::set<std::string> bodies = {body('a'), body('b')};
    killAtRandomPoints(
        [&] {
            ProjectNotesStore store(dir.path());
            for (int i = 0;; ++i) {
                auto note = store.read("plan.md");
                if (!note) continue;
                (void)store.saveDraft({"plan.md", body('d'), note->version, VelmarCore::Date::now()});
                (void)store.save("plan.md", note->body == body('a') ? body('b') : body('a'), note->version);
                // Extra notes use the 'a' body, so one left by a kill between create and remove
                // still passes the check.
                auto extra = store.create("Extra " + std::to_string(i), body('a'));
                if (extra) (void)store.remove(extra->fileName, extra->version);
            }
        },
        [&] {
            for (const auto& name : namesIn(notes)) {
                if (name.starts_with('.')) continue;
                ASSERT_TRUE(name.ends_with(".md")) << name;
                EXPECT_TRUE(bodies.contains(readText(notes / name))) << name;
            }
            ASSERT_TRUE(fs::exists(notes / "plan.md"));
            if (fs::exists(notes / ".drafts/plan.md.json")) {
                EXPECT_TRUE(NoteDraft::fromJSON(readText(notes / ".drafts/plan.md.json")));
            }
            if (!fs::exists(notes / ".history/plan.md")) return;
            for (const auto& name : namesIn(notes / ".history/plan.md")) {
                if (!name.starts_with('.')) {
                    EXPECT_TRUE(bodies.contains(readText(notes / ".history/plan.md" / name)));
                }
            }
        });
}

TEST(NotesCrash, HookStoreWriterKilledAtRandomPoints) {
    TemporaryDirectory dir;
    const fs::path root = fs::canonical(dir.path());
    const fs::path file = root / "hook.md";
    writeText(file, body('a'), 0644);
    const std::set<std::string> bodies = {body('a'), body('b')};
    auto made = NotesTextHookStore::make(file, true, {root}, root / "drafts");
    ASSERT_TRUE(made);
    // Made before the fork: the child writes through its own copy of the store, while the parent's
    // copy reads the draft in the check.
    auto store = *made;
    killAtRandomPoints(
        [&] {
            for (;;) {
                auto note = store->read();
                if (!note) continue;
                (void)store->saveDraft(body('d'), note->version);
                (void)store->save(note->body == body('a') ? body('b') : body('a'), note->version);
            }
        },
        [&] {
            ASSERT_TRUE(fs::exists(file));
            EXPECT_TRUE(bodies.contains(readText(file)));
            // A temporary file cut off mid-write stays hidden beside the file.
            for (const auto& name : namesIn(root))
                EXPECT_TRUE(name == "hook.md" || name == "drafts" || name.starts_with(".velmar-note-")) << name;
            if (fs::exists(store->recovery())) {
                EXPECT_TRUE(store->draft());
            }
        });
}

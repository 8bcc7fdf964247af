/*
 * Runs ProjectNotesModel against real files in temporary folders and checks the list, drafts,
 * conflicts and history it ends up with. Most tests build a Fixture, open its project and then
 * step an executor by hand: advance moves the timers for polls and autosaves, and settle runs what
 * is queued. Writes from outside go through child processes that rename or remove files, so they
 * reach the model as another program's would. HookFixture adds single files opened through a text
 * hook, and one test swaps in real threads, with RunnerJobs waiting for them at the end.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "VelmarNotes/NoteRecords.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/ProcessThreads.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Notes/ProjectNotesModel.h"

// POSIX leaves this declaration to the program. The spawned child gets this process's environment
// through it.
extern char** environ;

using namespace Velmarix;
using namespace VelmarTesting;
using VelmarNotes::ProjectDocumentSource;
using VelmarNotes::ProjectNote;
namespace fs = std::filesystem;

namespace {

// Another program writing into the project, as an agent does: a real child
// process started with an explicit program and arguments.
void agent(std::vector<std::string> args) {
    // posix_spawn takes mutable pointers and a null at the end. They point into args, which is
    // taken by value and so lives until the child has been waited for.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // argv[0] must be a full path such as /bin/mv, since posix_spawn does not search PATH. A
    // failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // Waiting for the exit means the change is complete on disk before the test takes its next
    // step.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Member order matters: root comes from dir, defaults from root and hotkeys from defaults. Models
// made here hold pointers to main and hotkeys, so a test declares its Fixture before them and they
// go first.
struct Fixture {
    TemporaryDirectory dir;
    // The system's temporary folder may be reached through a symlink; the canonical path has none,
    // so paths built from it compare equal to resolved ones.
    fs::path root = fs::canonical(dir.path());
    VelmarPlatform::ManualExecutor main{100};
    double wall = 1'800'000'000;
    VelmarPlatform::UserDefaults defaults{root / "defaults.json"};
    HotkeyStore hotkeys{defaults};
    VelmarCore::VelmarProject project{"Web", "WEB", "112233", root.string(), "claude"};

    std::unique_ptr<ProjectNotesModel> model() {
        ProjectNotesModel::Environment env;
        env.main = &main;
        // Each reading is a millisecond later than the last, so two stamps taken in a row differ
        // even while the executor's clock stands still.
        env.clock = [this] { return wall += 0.001; };
        auto m = std::make_unique<ProjectNotesModel>(env);
        // The model shares the fixture's store, so a binding changed by a test takes effect in a
        // model that is already open.
        m->hotkeys = &hotkeys;
        return m;
    }
    fs::path notes() const { return root / ".velmarix/notes"; }
    void put(const std::string& relative, std::string_view body) {
        auto path = root / relative;
        fs::create_directories(path.parent_path());
        writeText(path, body, 0644);
    }
    // An agent replacing a file in one rename.
    void agentWrites(const std::string& relative, std::string_view body) {
        // The temporary file lies in the project root, outside both document folders, so it is not
        // listed as a document, and it is on the same file system, so mv is a plain rename.
        const auto temp = root / "agent.tmp";
        writeText(temp, body, 0644);
        fs::create_directories((root / relative).parent_path());
        agent({"/bin/mv", temp.string(), (root / relative).string()});
    }
    // The second pass picks up work that callbacks of the first one may have queued.
    void settle() {
        main.runPending();
        main.runPending();
    }
    // Counts only the .json files. A folder without .drafts gives an empty list, so a test can ask
    // before anything was typed.
    std::vector<std::string> draftFiles(const fs::path& folder) const {
        std::vector<std::string> out;
        if (fs::exists(folder / ".drafts"))
            for (const auto& n : namesIn(folder / ".drafts"))
                if (n.ends_with(".json")) out.push_back(n);
        return out;
    }
    // The result points into the model's current list and is null when the name is not there. Use
    // it before the next load or save replaces the list.
    const ProjectNote* find(ProjectNotesModel& m, const std::string& fileName) {
        for (const auto& n : m.notes.get())
            if (n.fileName == fileName) return &n;
        return nullptr;
    }
};

std::vector<std::string> names(const std::vector<ProjectNote>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.fileName);
    return out;
}

}  // namespace

TEST(ProjectNotesModel, NewModelIsUnbound) {
    Fixture f;
    auto m = f.model();
    EXPECT_FALSE(m->project());
    EXPECT_FALSE(m->dirty());
    EXPECT_FALSE(m->shortcutsEnabled());
    EXPECT_EQ(m->previewPosition(ProjectNote("a.md", "", "", {}, false)), nullptr);
    EXPECT_EQ(m->documentationFolders.get(), std::vector<std::string>{""});
    EXPECT_EQ(m->focusRequest.get(), NotesFocus::list);
    // With no project bound there is nothing to write, so flush must answer true within the call;
    // no executor turn is given here.
    bool flushed = false;
    m->flush([&](bool ok) { flushed = ok; });
    EXPECT_TRUE(flushed);
}

TEST(ProjectNotesModel, BindsLoadsAndPollsWhileActive) {
    Fixture f;
    f.put(".velmarix/notes/plan.md", "# Plan\n");
    f.put("docs/guide/intro.md", "# Intro\n");
    auto m = f.model();
    m->open(f.project, false);
    EXPECT_TRUE(m->loading.get());
    f.settle();
    EXPECT_FALSE(m->loading.get());
    // Notes go by their bare file name and documentation by its path from the project root, so
    // docs/guide/intro.md sorts ahead of plan.md.
    EXPECT_EQ(names(m->notes.get()), (std::vector<std::string>{"docs/guide/intro.md", "plan.md"}));
    EXPECT_EQ(names(m->filteredNotes.get()), names(m->notes.get()));
    // The empty string stands for docs itself, and guide is the folder below it.
    EXPECT_EQ(m->documentationFolders.get(), (std::vector<std::string>{"", "guide"}));
    // The list filter selects the first document.
    ASSERT_TRUE(m->selected.get());
    EXPECT_EQ(m->selected.get()->fileName, "docs/guide/intro.md");

    m->setActive(true);
    // A repeated call must leave polling as it is; the timing checks below run with it in place.
    m->setActive(true);
    f.settle();
    f.agentWrites(".velmarix/notes/setup.md", "# Setup\n");
    // 1.9 seconds is just short of the two-second poll interval, and the 0.2 that follows carries
    // the clock past it.
    f.main.advance(1.9);
    EXPECT_FALSE(f.find(*m, "setup.md"));
    f.main.advance(0.2);
    f.settle();
    EXPECT_TRUE(f.find(*m, "setup.md"));
    // An unchanged document is recorded in no history; a changed one once.
    EXPECT_FALSE(fs::exists(f.notes() / ".history/setup.md"));
    f.agentWrites(".velmarix/notes/setup.md", "# Setup\nsecond\n");
    f.main.advance(2);
    f.settle();
    // The second poll meets text it already knows. A history of one entry shows that this poll
    // added nothing.
    f.main.advance(2);
    f.settle();
    EXPECT_EQ(f.find(*m, "setup.md")->body, "# Setup\nsecond\n");
    auto history = m->store()->history("setup.md");
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->front().body, "# Setup\n");

    m->setActive(false);
    EXPECT_FALSE(m->polling());
    f.agentWrites(".velmarix/notes/later.md", "# Later\n");
    // Ten seconds would cover five polls, so the missing note proves that the timer has stopped.
    f.main.advance(10);
    EXPECT_FALSE(f.find(*m, "later.md"));

    // The same project again keeps the binding and reloads.
    m->select(*f.find(*m, "plan.md"), false);
    auto* store = m->store();
    m->open(f.project, false);
    f.settle();
    // The same pointer means that opening the bound project again did not build a new store.
    EXPECT_EQ(m->store(), store);
    EXPECT_EQ(m->selected.get()->fileName, "plan.md");
    EXPECT_TRUE(f.find(*m, "later.md"));
}

// A poll that reads the same list again changes nothing; each kind of
// change on disk after such polls still shows at the next one.
TEST(ProjectNotesModel, PollsAfterUnchangedPollsStillSeeEachKindOfChange) {
    Fixture f;
    f.put(".velmarix/notes/plan.md", "# Plan\none\n");
    f.put("docs/guide/intro.md", "# Intro\n");
    auto m = f.model();
    m->open(f.project, false);
    f.settle();
    m->setActive(true);
    f.settle();
    int listChanges = 0;
    // Connected after the first loads, so it counts only what the polls below cause.
    auto counted = m->notes.changed.connect([&](const auto&) { ++listChanges; });
    auto poll = [&] {
        // Slightly more than the two-second interval, so rounding in the summed clock cannot leave
        // a poll just short.
        f.main.advance(2.01);
        f.settle();
    };
    poll();
    poll();
    // Two polls of an unchanged project must not signal a change, or views bound to the list would
    // redraw every two seconds.
    EXPECT_EQ(listChanges, 0);
    EXPECT_FALSE(m->loading.get());
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<bool()> seen;
    };
    // "one" and "two" are the same length, so plan.md stays at 11 bytes. A check that went by file
    // size alone would miss this change.
    const std::vector<Case> cases{
        {"a document's text, same size", [&] { f.agentWrites(".velmarix/notes/plan.md", "# Plan\ntwo\n"); },
         [&] { return f.find(*m, "plan.md")->body == "# Plan\ntwo\n"; }},
        {"a new documentation folder", [&] { fs::create_directories(f.root / "docs/api"); },
         [&] {
             const auto& folders = m->documentationFolders.get();
             return std::find(folders.begin(), folders.end(), "api") != folders.end();
         }},
        {"a removed document", [&] { fs::remove(f.root / "docs/guide/intro.md"); },
         [&] { return f.find(*m, "docs/guide/intro.md") == nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        poll();
        EXPECT_TRUE(c.seen());
        // Polls again with nothing new on disk, so that an unchanged poll is also shown not to
        // bring back the earlier list.
        poll();
        EXPECT_TRUE(c.seen());
    }
    // A list changed here meanwhile is read again in full.
    m->select(*f.find(*m, "plan.md"), false);
    // This time the list changes through the model's own save, not through a load. The agent's
    // write afterwards must still be noticed, although the last poll read something else again.
    m->changeText("# Plan\nmine\n");
    bool saved = false;
    m->saveNow([&] { saved = true; });
    f.settle();
    ASSERT_TRUE(saved);
    f.agentWrites(".velmarix/notes/plan.md", "# Plan\nthree\n");
    poll();
    poll();
    EXPECT_EQ(f.find(*m, "plan.md")->body, "# Plan\nthree\n");
}

// Follows the two delays of typing. The draft is written as soon as the executor runs; the note
// waits until typing has paused, and each change starts that wait again. The model is never set
// active here, so no poll takes part.
TEST(ProjectNotesModel, AutosaveWritesTheDraftAtOnceAndTheNoteLater) {
    Fixture f;
    f.put(".velmarix/notes/plan.md", "# Plan\n");
    auto m = f.model();
    m->open(f.project, false);
    f.settle();
    ASSERT_EQ(m->selected.get()->fileName, "plan.md");
    m->changeText("# Plan\nA");
    f.settle();
    EXPECT_EQ(f.draftFiles(f.notes()).size(), 1u);
    f.main.advance(0.5);
    m->changeText("# Plan\nAB");
    f.settle();
    // One second has passed since the first change but only 0.5 since the second, so the note is
    // still unwritten. The 0.3 below makes it 0.8 since the second, and the save runs.
    f.main.advance(0.5);
    EXPECT_EQ(readText(f.notes() / "plan.md"), "# Plan\n");  // debounced
    f.main.advance(0.3);
    f.settle();
    EXPECT_EQ(readText(f.notes() / "plan.md"), "# Plan\nAB");
    EXPECT_FALSE(m->dirty());
    // A version follows from the text alone, so the test can work out the expected one itself. The
    // selection and the list entry must both move to it, or the next save would start from an old
    // version and meet a false conflict.
    EXPECT_EQ(m->selected.get()->version, VelmarNotes::noteVersion("# Plan\nAB"));
    EXPECT_EQ(f.find(*m, "plan.md")->version, m->selected.get()->version);
    EXPECT_TRUE(f.draftFiles(f.notes()).empty());

    // Typing and deleting again saves nothing and clears the draft.
    m->changeText("# Plan\nABC");
    f.settle();
    m->changeText("# Plan\nAB");
    f.settle();
    f.main.advance(1);
    f.settle();
    EXPECT_TRUE(f.draftFiles(f.notes()).empty());
    // The one real save left two entries, the text it replaced and the text it wrote. A third
    // would mean that ABC had reached the note.
    EXPECT_EQ(m->store()->history("plan.md")->size(), 2u);
}

// Runs the same course for a note and for a documentation file, since they differ in id and folder
// but must treat a conflict alike.
TEST(ProjectNotesModel, AnAgentsWriteBecomesAConflictAndBothTextsSurvive) {
    for (const std::string& file : {std::string(".velmarix/notes/plan.md"), std::string("docs/guide/plan.md")}) {
        Fixture f;
        // A documentation file is known by its path from the root, a note by its bare name.
        const std::string id = file.starts_with("docs/") ? file : "plan.md";
        f.put(file, "# Plan\n");
        auto m = f.model();
        m->open(f.project, false);
        f.settle();
        m->select(*f.find(*m, id), false);
        m->changeText("# Plan\nmine");
        f.settle();
        f.agentWrites(file, "# Plan\ntheirs");
        // The autosave finds text on disk that differs from the version the typing began from. It
        // leaves the file alone, keeps the draft and raises the conflict.
        f.main.advance(0.8);
        f.settle();
        EXPECT_TRUE(m->conflict.get()) << file;
        // A conflict met by an autosave is a state of its own and not an error, so no message key
        // is set.
        EXPECT_FALSE(m->errorKey.get());
        EXPECT_EQ(m->draftText.get(), "# Plan\nmine");
        EXPECT_EQ(readText(f.root / file), "# Plan\ntheirs");
        auto drafts = m->store()->drafts();
        ASSERT_TRUE(drafts);
        ASSERT_EQ(drafts->size(), 1u);
        EXPECT_EQ(drafts->front().body, "# Plan\nmine");

        // Later changes only write drafts.
        m->changeText("# Plan\nmine 2");
        // More than the autosave delay passes, yet the file keeps the agent's text: a conflict
        // stops saving to the note until the user decides.
        f.main.advance(1);
        f.settle();
        EXPECT_EQ(readText(f.root / file), "# Plan\ntheirs");

        // Puts the user's text into a new document under the given title and selects it. The file
        // on disk keeps the agent's text, the conflict ends and the draft is removed.
        m->keepBoth("Plan \u2014 local copy");
        f.settle();
        ASSERT_TRUE(m->selected.get());
        const std::string copy = m->selected.get()->fileName;
        EXPECT_NE(copy, id);
        // The copy stays beside its original: guide for docs/guide/plan.md, and the empty folder
        // for plan.md.
        EXPECT_EQ(ProjectNotesModel::folder(copy), ProjectNotesModel::folder(id)) << copy;
        // The title becomes a heading of its own above the text, so the old "# Plan" line follows
        // as ordinary content.
        EXPECT_EQ(readText(f.root / m->selected.get()->relativePath()), "# Plan \u2014 local copy\n\n# Plan\nmine 2");
        EXPECT_FALSE(m->conflict.get());
        EXPECT_EQ(readText(f.root / file), "# Plan\ntheirs");
        EXPECT_TRUE(m->store()->drafts()->empty());
        EXPECT_TRUE(f.find(*m, id));
    }
}

TEST(ProjectNotesModel, UseDiskTakesTheAgentsTextAndHistoryKeepsEveryVersion) {
    Fixture f;
    f.put(".velmarix/notes/plan.md", "# Plan\n");
    auto m = f.model();
    m->open(f.project, false);
    f.settle();
    m->changeText("# Plan\nmine");
    f.settle();
    f.agentWrites(".velmarix/notes/plan.md", "# Plan\ntheirs");
    // Saves without waiting for the autosave delay and so meets the agent's version at once.
    m->saveNow();
    f.settle();
    ASSERT_TRUE(m->conflict.get());
    // Takes the text on disk into the editor and drops the draft, which ends the conflict.
    m->useExternal();
    f.settle();
    EXPECT_FALSE(m->conflict.get());
    EXPECT_EQ(m->draftText.get(), "# Plan\ntheirs");
    EXPECT_TRUE(m->store()->drafts()->empty());
    // The agent's version came in through the load as a change: its
    // predecessor is in the history, and the user's text is nowhere lost.
    m->changeText("# Plan\ntheirs\nmine again");
    m->saveNow();
    f.settle();
    // Looks for three texts in the history without regard to order: the first one, the agent's,
    // and the one saved on top of it.
    std::vector<std::string> bodies;
    const auto history = m->store()->history("plan.md");
    ASSERT_TRUE(history);
    for (const auto& r : *history) bodies.push_back(r.body);
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), "# Plan\n"), bodies.end());
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), "# Plan\ntheirs"), bodies.end());
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), "# Plan\ntheirs\nmine again"), bodies.end());

    // The agent deletes the note under unsaved text: a conflict, text kept.
    m->changeText("# Plan\nunsaved");
    f.settle();
    agent({"/bin/rm", (f.notes() / "plan.md").string()});
    // The file is gone when the list is read again. Because text is unsaved, the model must keep
    // the selection and report a conflict instead of dropping the note with its draft.
    m->reload(false);
    f.settle();
    EXPECT_TRUE(m->conflict.get());
    EXPECT_EQ(m->draftText.get(), "# Plan\nunsaved");
    EXPECT_EQ(m->store()->drafts()->front().body, "# Plan\nunsaved");
}

// Each block makes a model and destroys it at the brace, which stands for a restart of the
// program. What the next block finds has passed through the files alone.
TEST(ProjectNotesModel, FlushAndRestartRestoreUnsavedText) {
    Fixture f;
    f.put(".velmarix/notes/a.md", "# A\n");
    f.put(".velmarix/notes/b.md", "# B\n");
    {
        auto m = f.model();
        m->open(f.project, false);
        f.settle();
        m->select(*f.find(*m, "b.md"), false);
        m->changeText("# B\nunsaved");
        bool ok = false;
        // A flush secures the text as a draft and does not save the note, so b.md on disk still
        // holds the old text afterwards.
        m->flush([&](bool r) { ok = r; });
        f.settle();
        EXPECT_TRUE(ok);
        EXPECT_EQ(readText(f.notes() / "b.md"), "# B\n");
        EXPECT_EQ(m->draftText.get(), "# B\nunsaved");
    }
    // Based on the current version: restored and saved by the autosave.
    {
        auto m = f.model();
        m->open(f.project, false);
        f.settle();
        ASSERT_TRUE(m->selected.get());
        // a.md comes first in the list, so b.md is selected only because a draft exists for it.
        EXPECT_EQ(m->selected.get()->fileName, "b.md");
        EXPECT_EQ(m->draftText.get(), "# B\nunsaved");
        EXPECT_TRUE(m->editing.get());
        EXPECT_FALSE(m->conflict.get());
        // Nothing was typed in this model. The restored text starts the autosave delay by itself.
        f.main.advance(0.8);
        f.settle();
        EXPECT_EQ(readText(f.notes() / "b.md"), "# B\nunsaved");
        // A crash: typing, and the model gone without a flush.
        m->changeText("# B\ncrash");
        // Running the executor is enough to get the draft to disk, and so text survives without a
        // flush.
        f.settle();
    }
    f.agentWrites(".velmarix/notes/b.md", "# B\nagent");
    {
        auto m = f.model();
        m->open(f.project, false);
        f.settle();
        ASSERT_TRUE(m->selected.get());
        EXPECT_EQ(m->draftText.get(), "# B\ncrash");
        EXPECT_TRUE(m->conflict.get());
        // The version is the one the draft was based on, not the agent's on disk. Taking the
        // disk's version here would let the next save overwrite the agent's text unnoticed.
        EXPECT_EQ(m->selected.get()->version, VelmarNotes::noteVersion("# B\nunsaved"));
    }
    // The newest draft of a deleted note comes back as an unsaved note.
    agent({"/bin/rm", (f.notes() / "b.md").string()});
    {
        auto m = f.model();
        m->open(f.project, false);
        f.settle();
        ASSERT_TRUE(m->selected.get());
        EXPECT_EQ(m->selected.get()->fileName, "b.md");
        // With the file gone the body is empty and the text lives only in the draft. The conflict
        // flag keeps an autosave from quietly bringing the deleted note back.
        EXPECT_EQ(m->selected.get()->body, "");
        EXPECT_EQ(m->draftText.get(), "# B\ncrash");
        EXPECT_TRUE(m->conflict.get());
        EXPECT_TRUE(m->editing.get());
    }
}

// A draft that could not be written must stay in memory and count against its own project, even
// after the user has moved to another one.
TEST(ProjectNotesModel, AFailingDraftWriteFailsTheFlushForItsProject) {
    Fixture f;
    f.put(".velmarix/notes/a.md", "# A\n");
    f.put(".velmarix/notes/b.md", "# B\n");
    // A plain file takes the place of the drafts folder, so draft writes for this project fail
    // until it is removed.
    writeText(f.notes() / ".drafts", "in the way", 0644);
    auto m = f.model();
    m->open(f.project, false);
    f.settle();
    m->select(*f.find(*m, "a.md"), false);
    m->changeText("# A\nunsaved");
    m->select(*f.find(*m, "b.md"), false);  // the draft write of a.md fails
    f.settle();
    EXPECT_EQ(m->errorKey.get(), std::optional<std::string>("notes.unsafe_path"));
    // Cleared so that the key checked after the flush can only have been set by the flush.
    m->errorKey.set(std::nullopt);

    // Another project is bound now; the failed write still counts for the first.
    Fixture other;
    m->open(other.project, false);
    f.settle();
    bool ok = true;
    // The flush tries the waiting draft of the first project again and fails for it, although the
    // bound project has nothing unsaved.
    m->flush([&](bool r) { ok = r; });
    f.settle();
    EXPECT_FALSE(ok);
    EXPECT_EQ(m->failedDraftProject.get(), std::optional(f.project));
    EXPECT_EQ(m->errorKey.get(), std::optional<std::string>("notes.unsafe_path"));

    fs::remove(f.notes() / ".drafts");
    // With the obstacle gone the same call succeeds. The text was kept in the model all along, and
    // the draft lands in the first project's folder.
    m->flush([&](bool r) { ok = r; });
    f.settle();
    EXPECT_TRUE(ok);
    EXPECT_FALSE(m->failedDraftProject.get());
    EXPECT_EQ(f.draftFiles(f.notes()).size(), 1u);
}

// Takes one note through create, save, history, restore, pin and delete. The steps build on each
// other, so moving one changes what the later ones find.
TEST(ProjectNotesModel, Commands) {
    Fixture f;
    auto m = f.model();
    m->open(f.project, false);
    f.settle();
    // This query and source filter would hide the new note, so create has to clear the one and
    // change the other to show it.
    m->setQuery("nothing matches");
    m->setSourceFilter(ProjectDocumentSource::documentation);
    m->creating.set(true);
    // A title of 181 characters is refused, and the sheet stays open so that the user can shorten
    // it.
    m->create(std::string(181, 'x'), ProjectDocumentSource::notes, "");
    f.settle();
    EXPECT_EQ(m->errorKey.get(), std::optional<std::string>("notes.invalid_title"));
    EXPECT_TRUE(m->creating.get());
    m->create("Plan", ProjectDocumentSource::notes, "");
    f.settle();
    EXPECT_FALSE(m->creating.get());
    ASSERT_TRUE(m->selected.get());
    EXPECT_TRUE(m->selected.get()->fileName.starts_with("plan-"));
    EXPECT_EQ(m->query(), "");
    EXPECT_EQ(m->sourceFilter(), std::optional(ProjectDocumentSource::notes));
    EXPECT_TRUE(m->editing.get());
    EXPECT_EQ(m->focusRequest.get(), NotesFocus::content);
    // A folder with ".." in it could lead out of docs and is refused. The selection stays on the
    // plan, which the next step relies on.
    m->create("Guide", ProjectDocumentSource::documentation, "a/../b");
    f.settle();
    EXPECT_EQ(m->errorKey.get(), std::optional<std::string>("notes.unsafe_path"));

    // A history of 31 saves keeps the newest 30 revisions; restore makes a new note.
    const std::string plan = m->selected.get()->fileName;
    // Saves the bodies 0 to 30, so "# Plan\n30" is the last text and more revisions exist than are
    // kept.
    for (int i = 0; i < 31; ++i) {
        m->changeText("# Plan\n" + std::to_string(i));
        m->saveNow();
        f.settle();
    }
    m->showHistory(std::nullopt);
    // Without a name the history of the selected note is shown. The open dialog also turns the
    // shortcuts off.
    f.settle();
    EXPECT_TRUE(m->historyPresented.get());
    EXPECT_FALSE(m->shortcutsEnabled());
    ASSERT_EQ(m->revisions().size(), 30u);
    // auto makes a copy here, so the revision stays usable when restore closes the history it came
    // from.
    const auto revision = m->revisions().back();
    // This title has 211 characters, more than the 181 that create refuses above, and the restore
    // still goes through.
    m->restore(revision, "Restored \u2014 " + std::string(200, 'r'));
    f.settle();
    EXPECT_FALSE(m->historyPresented.get());
    EXPECT_NE(m->selected.get()->fileName, plan);
    // Unlike keepBoth, restore puts no heading above the text; the new note has the revision's
    // body exactly.
    EXPECT_EQ(m->selected.get()->body, revision.body);
    EXPECT_EQ(readText(f.notes() / plan), "# Plan\n30");

    // Pin, then delete with a stale version: a conflict and no error.
    m->select(*f.find(*m, plan), false);
    // A pinned note moves to the front of the list whatever its name.
    m->togglePin();
    f.settle();
    EXPECT_TRUE(f.find(*m, plan)->pinned);
    EXPECT_EQ(m->notes.get().front().fileName, plan);
    // The model has not loaded this version, so the delete below still carries the older one. It
    // must refuse, or the agent's text would go unseen.
    f.agentWrites(".velmarix/notes/" + plan, "# Plan\nagent");
    m->errorKey.set(std::nullopt);
    m->deleting.set(true);
    m->deleteSelected();
    f.settle();
    EXPECT_TRUE(m->conflict.get());
    EXPECT_FALSE(m->deleting.get());
    EXPECT_FALSE(m->errorKey.get());
    EXPECT_TRUE(fs::exists(f.notes() / plan));
    // Takes over the version on disk, after which the same delete is accepted.
    m->useExternal();
    f.settle();
    m->deleteSelected();
    f.settle();
    EXPECT_FALSE(fs::exists(f.notes() / plan));
    EXPECT_FALSE(f.find(*m, plan));
    m->showHistory(std::nullopt);
    f.settle();
    // Deleting removes the file but not its history, and the name is offered among the archived
    // topics.
    EXPECT_NE(std::find(m->archivedTopics.get().begin(), m->archivedTopics.get().end(), plan),
              m->archivedTopics.get().end());
}

// Strips the leading docs/ and the file name, so docs/a/b/c.md gives a/b. A file directly in docs
// and a plain note both give the empty string, which therefore does not tell the two sources
// apart.
TEST(ProjectNotesModel, FolderIsThePathBelowDocs) {
    EXPECT_EQ(ProjectNotesModel::folder("docs/guide/intro.md"), "guide");
    EXPECT_EQ(ProjectNotesModel::folder("docs/a/b/c.md"), "a/b");
    EXPECT_EQ(ProjectNotesModel::folder("docs/a.md"), "");
    EXPECT_EQ(ProjectNotesModel::folder("plan.md"), "");
}

// A query is split at spaces and a document must contain all the words, in any order, in its text
// or path. Case and accents do not count: "cafe" finds both "Café" and "CAFE".
TEST(ProjectNotesModel, FilterByWordsAccentsAndSource) {
    Fixture f;
    f.put(".velmarix/notes/cafe.md", "# Café\nthe deploy plan");
    f.put(".velmarix/notes/other.md", "# Other\nplan only");
    f.put("docs/deploy.md", "# Deploy\nCAFE plan");
    auto m = f.model();
    m->open(f.project, false);
    f.settle();
    struct Case {
        std::string query;
        std::optional<ProjectDocumentSource> source;
        std::vector<std::string> found;
    };
    // For "plan deploy", cafe.md has both words in its text and docs/deploy.md has them in text
    // and path, while other.md lacks "deploy". The ".velmarix" row finds nothing because the
    // source filter admits only documentation.
    const Case cases[] = {
        {"", std::nullopt, {"cafe.md", "docs/deploy.md", "other.md"}},
        {"plan deploy", std::nullopt, {"cafe.md", "docs/deploy.md"}},
        {"  DEPLOY   plan ", std::nullopt, {"cafe.md", "docs/deploy.md"}},
        {"cafe", std::nullopt, {"cafe.md", "docs/deploy.md"}},
        {"CAFÉ", ProjectDocumentSource::notes, {"cafe.md"}},
        {"docs/", std::nullopt, {"docs/deploy.md"}},
        {".velmarix", ProjectDocumentSource::documentation, {}},
        {"nothing", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // Every row sets both the source and the query, so nothing carries over from the row
        // before.
        m->setSourceFilter(c.source);
        m->setQuery(c.query);
        f.settle();
        EXPECT_EQ(names(m->filteredNotes.get()), c.found) << c.query;
    }
    // An empty result clears a clean selection but keeps unsaved text.
    EXPECT_FALSE(m->selected.get());
    m->setSourceFilter(std::nullopt);
    m->setQuery("other");
    f.settle();
    ASSERT_EQ(m->selected.get()->fileName, "other.md");
    m->changeText("# Other\nunsaved");
    m->setQuery("nothing");
    f.settle();
    EXPECT_EQ(m->selected.get()->fileName, "other.md");
    EXPECT_EQ(m->draftText.get(), "# Other\nunsaved");

    // The folded texts follow the list: a word an agent adds is found after the reload.
    m->changeText("# Other\n");
    f.agentWrites("docs/deploy.md", "# Deploy\nnewword");
    m->reload(false);
    f.settle();
    m->setQuery("newword");
    f.settle();
    EXPECT_EQ(names(m->filteredNotes.get()), std::vector<std::string>{"docs/deploy.md"});

    // A second query cancels the first: only the last result lands.
    std::vector<std::function<void()>> queued;
    ProjectNotesModel::Environment env;
    env.main = &f.main;
    // Holds the filter jobs back so that the test decides when they run. The vector is declared
    // before the model that fills it and so outlives it.
    env.background = [&](std::function<void()> job) { queued.push_back(std::move(job)); };
    ProjectNotesModel slow(env);
    slow.open(f.project, false);
    f.settle();
    // The load queues its own filter work, which is run and cleared first so that only the two
    // queries are counted below.
    for (auto& job : queued) job();
    queued.clear();
    f.settle();
    slow.setQuery("deploy");
    slow.setQuery("other");
    // Cancelling takes no job out of the queue. Both still run, and the result of "deploy" has to
    // be dropped because a newer query exists.
    ASSERT_EQ(queued.size(), 2u);
    for (auto& job : queued) job();
    f.settle();
    EXPECT_EQ(names(slow.filteredNotes.get()), std::vector<std::string>{"other.md"});
}

TEST(ProjectNotesModel, PreviewPositionsKeepTheNewest128) {
    Fixture f;
    auto m = f.model();
    // Positions need a bound project but no loaded list, so no executor turn is given. Without a
    // project the answer is null.
    m->open(f.project, false);
    auto first = m->previewPosition(ProjectNote("n0.md", "", "", {}, false));
    first->y = 42;
    EXPECT_EQ(m->previewPosition(ProjectNote("n0.md", "", "", {}, false)), first);
    // n0 and these 128 make 129 positions, one more than are kept, so the oldest, n0, is dropped.
    // Asking for it again gives a new position at 0 instead of the 42 set above.
    for (int i = 1; i <= 128; ++i) m->previewPosition(ProjectNote("n" + std::to_string(i) + ".md", "", "", {}, false));
    auto again = m->previewPosition(ProjectNote("n0.md", "", "", {}, false));
    EXPECT_NE(again, first);
    EXPECT_EQ(again->y, 0);
}

// Each row prepares a model, sends one key, and states whether the key is consumed and what it
// must have done. A consumed key may still do nothing, as the repeat and the use-disk row show.
TEST(ProjectNotesModel, KeysAsTable) {
    Fixture f;
    f.put(".velmarix/notes/a.md", "# A\n");
    f.put(".velmarix/notes/b.md", "# B\n");
    f.put(".velmarix/notes/c.md", "# C\n");
    // Reads the key from the current binding, so these rows still hold when a default shortcut
    // changes. The action must have at least one binding.
    auto event = [&](HotkeyAction action, bool repeat = false) {
        const auto binding = f.hotkeys.effectiveBindings(action).front();
        return HotkeyKeyEvent{HotkeyKeyEvent::Type::keyDown, binding.keyCode, binding.modifierRawValue, repeat};
    };
    // For fixed keys that have no binding to look up. The row names tell which code is which, for
    // example 48 for tab and 125 for down.
    auto key = [](std::uint16_t code, std::uint64_t flags = 0) {
        return HotkeyKeyEvent{HotkeyKeyEvent::Type::keyDown, code, flags, false};
    };
    struct Case {
        std::string name;
        std::function<void(ProjectNotesModel&)> before;
        HotkeyKeyEvent event;
        bool consumed;
        std::function<bool(ProjectNotesModel&)> effect;
    };
    auto selectedIs = [](std::string name) {
        return [name](ProjectNotesModel& m) { return m.selected.get() && m.selected.get()->fileName == name; };
    };
    auto focusIs = [](NotesFocus focus) { return [focus](ProjectNotesModel& m) { return m.focusRequest.get() == focus; }; };
    const std::vector<Case> cases = {
        {"tab in the preview passes", [](auto& m) { m.focusRequest.set(NotesFocus::content); }, key(48), false,
         focusIs(NotesFocus::content)},
        {"tab in the editor goes to search",
         [](auto& m) {
             m.focusRequest.set(NotesFocus::content);
             m.editing.set(true);
         },
         key(48), true, focusIs(NotesFocus::search)},
        {"shift-tab from search goes to content", [](auto& m) { m.focusRequest.set(NotesFocus::search); },
         key(48, 0x20000), true, focusIs(NotesFocus::content)},
        {"escape in search clears it",
         [](auto& m) {
             m.focusRequest.set(NotesFocus::search);
             m.setQuery("b");
         },
         key(53), true, [](auto& m) { return m.query().empty() && m.focusRequest.get() == NotesFocus::list; }},
        {"down selects the next", [](auto&) {}, key(125), true, selectedIs("b.md")},
        {"up from the first stays", [](auto&) {}, key(126), true, selectedIs("a.md")},
        {"return goes to the content", [](auto&) {}, key(36), true,
         [](auto& m) { return m.focusRequest.get() == NotesFocus::content && !m.editing.get(); }},
        {"new opens the sheet", [](auto&) {}, event(HotkeyAction::notesNew), true,
         [](auto& m) { return m.creating.get(); }},
        {"a repeat does nothing", [](auto&) {}, event(HotkeyAction::notesDelete, true), true,
         [](auto& m) { return !m.deleting.get(); }},
        {"delete asks", [](auto&) {}, event(HotkeyAction::notesDelete), true, [](auto& m) { return m.deleting.get(); }},
        {"a dialog disables shortcuts", [](auto& m) { m.deleting.set(true); }, event(HotkeyAction::notesNew), false,
         [](auto& m) { return !m.creating.get(); }},
        {"a sheet on the window passes", [](auto&) {}, key(125), false, selectedIs("a.md")},
        {"source filter steps", [](auto&) {}, event(HotkeyAction::notesSourceFilter), true,
         [](auto& m) { return m.sourceFilter() == std::optional(ProjectDocumentSource::notes); }},
        {"use disk needs a conflict", [](auto&) {}, event(HotkeyAction::notesUseDisk), true,
         [](auto& m) { return !m.discardingDraft.get(); }},
        {"use disk in a conflict asks", [](auto& m) { m.conflict.set(true); }, event(HotkeyAction::notesUseDisk), true,
         [](auto& m) { return m.discardingDraft.get(); }},
        {"load issues need issues", [](auto&) {}, event(HotkeyAction::notesLoadIssues), true,
         [](auto& m) { return !m.loadIssuesExpanded.get(); }},
        {"search focuses the field", [](auto&) {}, event(HotkeyAction::notesSearch), true, focusIs(NotesFocus::search)},
        {"an unbound key passes", [](auto&) {}, key(0), false, [](auto&) { return true; }},
    };
    // A new model for each row keeps dialogs, focus and filters of one row out of the next. Only
    // the files and the hotkey store are shared.
    for (const auto& c : cases) {
        auto m = f.model();
        m->open(f.project, false);
        m->setActive(true);
        f.settle();
        ASSERT_TRUE(selectedIs("a.md")(*m));
        c.before(*m);
        // Read after the preparation, so that a focus change made there is not counted against the
        // key.
        const auto token = m->focusToken.get();
        // The flag for a sheet is tied to the row by its name. Renaming the row means changing
        // this line too.
        const bool sheet = c.name == "a sheet on the window passes";
        EXPECT_EQ(m->handleKey(NotesKeyEvent{c.event, sheet}), c.consumed) << c.name;
        f.settle();
        EXPECT_TRUE(c.effect(*m)) << c.name;
        // A key that is passed on must not move the focus as well, or the view that receives it
        // would lose it halfway.
        if (!c.consumed) {
            EXPECT_EQ(m->focusToken.get(), token) << c.name;
        }
    }

    // Three presses of the source filter come back to all sources.
    auto m = f.model();
    m->open(f.project, false);
    m->setActive(true);
    f.settle();
    // The first press goes to notes and the third is back at no filter. No executor turn lies
    // between them, so each step must take effect within the call.
    for (int i = 0; i < 3; ++i) m->handleKey(NotesKeyEvent{event(HotkeyAction::notesSourceFilter), false});
    EXPECT_FALSE(m->sourceFilter());
    // A disabled shortcut is no key at all.
    f.hotkeys.setBinding(std::nullopt, HotkeyAction::notesNew);
    // The key is spelled out here because the helper above needs a binding, and this action has
    // just lost its own.
    EXPECT_FALSE(m->handleKey(NotesKeyEvent{key(45, 0x100000), false}));
}

TEST(ProjectNotesModel, LinksOpenDocuments) {
    Fixture f;
    f.put(".velmarix/notes/a.md", "# A\n");
    f.put("docs/guide/intro.md", "# Intro\n## Install\n");
    auto m = f.model();
    m->open(f.project, false);
    f.settle();
    // The filter hides the linked document. Following the link has to clear it, or the target
    // could not be selected in the list.
    m->setSourceFilter(ProjectDocumentSource::notes);
    f.settle();
    m->openDocument("docs/guide/intro.md", std::string("install"));
    f.settle();
    EXPECT_EQ(m->selected.get()->fileName, "docs/guide/intro.md");
    EXPECT_FALSE(m->sourceFilter());
    EXPECT_EQ(m->selectedAnchor(), std::optional<std::string>("install"));
    const auto request = m->anchorRequest.get();
    // The same link again leaves the anchor as it was. Only the new request value tells the view
    // to scroll there once more.
    m->openDocument("docs/guide/intro.md", std::string("install"));
    f.settle();
    EXPECT_NE(m->anchorRequest.get(), request);
    // A link to nothing reports an error and leaves the document being read selected.
    m->openDocument("missing.md", std::nullopt);
    f.settle();
    EXPECT_EQ(m->errorKey.get(), std::optional<std::string>("notes.link_missing"));
    EXPECT_EQ(m->selected.get()->fileName, "docs/guide/intro.md");
}

TEST(ProjectNotesModel, KeysOfFailures) {
    using VelmarNotes::NotesError;
    using VelmarNotes::NotesFailure;
    struct Case {
        NotesError error;
        std::string key;
    };
    // Four failures have a message of their own. The others, cancellation and system errors among
    // them, share notes.error, so a new kind of failure needs a row here to show which side it
    // falls on.
    for (const auto& c : {Case{NotesError::of(NotesFailure::unsafePath), "notes.unsafe_path"},
                          Case{NotesError::of(NotesFailure::tooLarge), "notes.too_large"},
                          Case{NotesError::of(NotesFailure::conflict), "notes.conflict"},
                          Case{NotesError::of(NotesFailure::invalidTitle), "notes.invalid_title"},
                          Case{NotesError::of(NotesFailure::missing), "notes.error"},
                          Case{NotesError::of(NotesFailure::unavailable), "notes.error"},
                          Case{NotesError::of(NotesFailure::invalidText), "notes.error"},
                          Case{NotesError::cancelled(), "notes.error"}, Case{NotesError::system(5, "io"), "notes.error"}})
        EXPECT_EQ(ProjectNotesModel::key(c.error), c.key);
}

namespace {

// Counts the jobs given to the runners it wraps and, when it goes, waits
// until each has run and the runners' threads have ended. A job posts its
// result to the executor, so declared after the executor this keeps it until
// the last post; a thread that ended only as the process exits would leave
// its thread-local state behind.
class RunnerJobs {
public:
    RunnerJobs() = default;
    // The destructor waits for the counted jobs, so there must be one owner only.
    RunnerJobs(const RunnerJobs&) = delete;
    RunnerJobs& operator=(const RunnerJobs&) = delete;
    ~RunnerJobs() {
        {
            std::unique_lock lock(state_->mutex);
            // The condition is checked first, so this returns at once when nothing is running and
            // does not mistake a stray wakeup for the end.
            state_->idle.wait(lock, [this] { return state_->running == 0; });
        }
        // Compares with the number of threads at construction. Whatever holds a runner must be
        // declared after this object, so that it is destroyed first and its thread can end.
        EXPECT_TRUE(VelmarTesting::waitForThreadsOfThisProcess(threadsBefore_));
    }
    NotesStoreRunner counted(NotesStoreRunner runner) {
        // Captures the shared state and not this object, so a runner or a late job does not depend
        // on where the counter lives.
        return [state = state_, runner = std::move(runner)](std::function<void()> job) {
            {
                std::lock_guard lock(state->mutex);
                // Counted before the job is handed over. Counting inside the job would let the
                // destructor see zero while a job was still waiting its turn.
                ++state->running;
            }
            runner([state, job = std::move(job)]() mutable {
                job();
                // Releases what the job captured before it is counted as done, so none of it is
                // destroyed on this thread after the waiting test has moved on.
                job = nullptr;
                std::lock_guard lock(state->mutex);
                if (--state->running == 0) state->idle.notify_all();
            });
        };
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    // Taken when the object is built, so runners made before it would count as threads that were
    // already there.
    std::size_t threadsBefore_ = VelmarTesting::threadsOfThisProcess();
};

}  // namespace

TEST(ProjectNotesModel, WorksWithAThreadPerStore) {
    Fixture f;
    // Declared after the fixture and before the environment and the model. They are destroyed in
    // reverse, so the runners go first, then this waits, and the executor is still there for the
    // last post.
    RunnerJobs jobs;
    f.put(".velmarix/notes/plan.md", "# Plan\n");
    ProjectNotesModel::Environment env;
    env.main = &f.main;
    // Called when a model needs a store, so each store works on a thread of its own, while the
    // filter work shares the one runner below.
    env.makeRunner = [&jobs] { return jobs.counted(makeSerialNotesRunner()); };
    env.background = jobs.counted(makeSerialNotesRunner());
    // Runs what the threads hand back until `done`, the clock moving on by
    // `step` after each round.
    auto until = [&f](auto done, double step = 0) {
        for (int i = 0; i < 600 && !done(); ++i) {
            // Waits in real time for a thread to post, up to 0.05 seconds a round. With 600
            // rounds, a condition that stays false ends the wait after about half a minute.
            f.main.waitAndRun(0.05);
            if (step > 0) f.main.advance(step);
        }
        return done();
    };
    ProjectNotesModel m(env);
    m.open(f.project, false);
    ASSERT_TRUE(until([&] { return m.selected.get() && !m.loading.get(); }));
    m.changeText("# Plan\nthreaded");
    // The autosave's delay starts when the draft write is back, however late.
    ASSERT_TRUE(until([&] { return !m.dirty(); }, 0.1));
    EXPECT_EQ(readText(f.notes() / "plan.md"), "# Plan\nthreaded");

    // Dropped while its draft write is under way: the write lands, its
    // result goes nowhere.
    {
        auto dropped = std::make_unique<ProjectNotesModel>(env);
        dropped->open(f.project, false);
        ASSERT_TRUE(until([&] { return dropped->selected.get().has_value(); }));
        // The model is destroyed at the brace with no executor turn in between, so the write's
        // result comes back to a model that is gone.
        dropped->changeText("# Plan\ndropped");
    }
    // Reads the drafts through a store of its own, since the model that wrote them no longer
    // exists.
    VelmarNotes::ProjectDocumentsStore reader(f.root);
    // The rounds also run the result posted for the dropped model, which must do no harm. A failed
    // read of the drafts counts as not yet done and is tried again.
    EXPECT_TRUE(until([&] {
        const auto drafts = reader.drafts();
        return drafts && drafts->size() == 1 && drafts->front().body == "# Plan\ndropped";
    }));
}

namespace {

// Adds a folder outside the project and a place for the drafts of hook documents, which are kept
// apart from the project's own.
struct HookFixture : Fixture {
    TemporaryDirectory elsewhere;
    fs::path outside = fs::canonical(elsewhere.path());
    // Not created here, because the model has to make it itself, and a test checks the mode it
    // gets.
    fs::path drafts = root / "hook-drafts";
    std::unique_ptr<ProjectNotesModel> hookModel() {
        ProjectNotesModel::Environment env;
        env.main = &main;
        env.clock = [this] { return wall += 0.001; };
        env.hookRecoveryDirectory = drafts;
        env.copyToClipboard = [this](const std::string& text) { clipboard = text; };
        auto m = std::make_unique<ProjectNotesModel>(env);
        m->hotkeys = &hotkeys;
        return m;
    }
    std::string clipboard;
    // The two folders that hold a project's documents, passed to a request as the places where
    // editing is permitted.
    std::vector<fs::path> projectRoots() const { return {root / ".velmarix/notes", root / "docs"}; }
    // Opens and settles; the answer of `done`.
    std::expected<bool, VelmarNotes::NotesError> open(ProjectNotesModel& m, NotesTextHookRequest request,
                                                      std::function<bool()> isCurrent = [] { return true; }) {
        // Empty until the callback runs, which keeps "no answer yet" apart from an answer of false
        // or an error.
        std::optional<std::expected<bool, VelmarNotes::NotesError>> answer;
        m.openTextHookFile(std::move(request), std::move(isCurrent), [&](auto result) { answer = result; });
        // Opening takes several turns of the executor. The limit of ten rounds turns a callback
        // that does not come into a failed check instead of a hang.
        for (int i = 0; i < 10 && !answer; ++i) settle();
        EXPECT_TRUE(answer);
        return answer ? *answer : std::expected<bool, VelmarNotes::NotesError>(false);
    }
    // Hides the function of the same name in Fixture and looks in the folder for hook drafts
    // instead.
    std::vector<std::string> draftFiles() const {
        std::vector<std::string> out;
        if (fs::exists(drafts))
            for (const auto& n : namesIn(drafts))
                if (n.ends_with(".json")) out.push_back(n);
        return out;
    }
};

}  // namespace

TEST(ProjectNotesModel, HookDocumentOutsideTheProject) {
    HookFixture f;
    const auto file = f.outside / "README.md";
    // Starts with a byte order mark and has CRLF line ends. The editor is to see neither, and a
    // save must put both back.
    const std::string original = "\xEF\xBB\xBF# Readme\r\nline\r\n";
    writeText(file, original, 0644);
    auto m = f.hookModel();
    // The request gives the file, whether it may be edited, the project, the folders where editing
    // is permitted, and the line and column to show.
    auto shown = f.open(*m, {file, true, f.project, {f.outside}, 2, 3});
    ASSERT_TRUE(shown);
    EXPECT_TRUE(*shown);
    auto doc = m->hookDocument();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->text.get(), "# Readme\nline\n");
    EXPECT_EQ(doc->line.get(), std::optional(2));
    // The hook open has bound the project as well, without an earlier call to open.
    EXPECT_EQ(m->project(), std::optional(f.project));
    EXPECT_EQ(m->focusRequest.get(), NotesFocus::content);

    m->setActive(true);
    f.settle();
    m->changeHookText("# Readme\nline\nmore\n");
    // Unlike a note's draft, a hook draft waits a little: nothing is there after 0.1 seconds and
    // it is written by 0.2.
    f.main.advance(0.1);
    EXPECT_TRUE(f.draftFiles().empty());
    f.main.advance(0.1);
    f.settle();
    ASSERT_EQ(f.draftFiles().size(), 1u);
    // The draft can hold text from any file the user opened, so the folder and the file are closed
    // to other users.
    EXPECT_EQ(modeOf(f.drafts), 0700);
    EXPECT_EQ(modeOf(f.drafts / f.draftFiles().front()), 0600);

    m->saveHookDocument();
    f.settle();
    // The line typed with a plain \n is written with CRLF like the rest, and the mark is back at
    // the start.
    EXPECT_EQ(readText(file), "\xEF\xBB\xBF# Readme\r\nline\r\nmore\r\n");
    EXPECT_FALSE(doc->dirty());
    EXPECT_TRUE(f.draftFiles().empty());

    // Another program changes the file: the next save is a conflict.
    const auto temp = f.outside / "other.tmp";
    writeText(temp, "# Readme\nfrom another program\n", 0644);
    agent({"/bin/mv", temp.string(), file.string()});
    m->changeHookText("# Readme\nmine\n");
    m->saveHookDocument();
    f.settle();
    EXPECT_TRUE(doc->conflict.get());
    // A hook document's conflict also sets the error key, which a note's autosave conflict does
    // not.
    EXPECT_EQ(m->errorKey.get(), std::optional<std::string>("notes.conflict"));
    EXPECT_EQ(readText(file), "# Readme\nfrom another program\n");
    m->saveHookDocument();  // refused while in conflict
    f.settle();
    // Gives up the text "mine" for the one on disk and clears both the conflict and the error.
    m->reloadHookDocument();
    f.settle();
    EXPECT_FALSE(doc->conflict.get());
    EXPECT_EQ(doc->text.get(), "# Readme\nfrom another program\n");
    EXPECT_FALSE(m->errorKey.get());
    // Long enough for a draft write left over from the discarded text to run, so the empty folder
    // shows that none was pending.
    f.main.advance(1);
    f.settle();
    EXPECT_TRUE(f.draftFiles().empty());

    // Keys while it is shown: copy the path; a notes-only action is consumed and does nothing.
    const auto copy = f.hotkeys.effectiveBindings(HotkeyAction::notesCopyReference).front();
    EXPECT_TRUE(m->handleKey(HotkeyKeyEvent{HotkeyKeyEvent::Type::keyDown, copy.keyCode, copy.modifierRawValue, false}));
    // For a file outside the project the reference copied is its full path.
    EXPECT_EQ(f.clipboard, file.string());
    const auto create = f.hotkeys.effectiveBindings(HotkeyAction::notesNew).front();
    EXPECT_TRUE(m->handleKey(HotkeyKeyEvent{HotkeyKeyEvent::Type::keyDown, create.keyCode, create.modifierRawValue, false}));
    EXPECT_FALSE(m->creating.get());

    // Unsaved hook text survives a flush and a new model.
    m->changeHookText("# Readme\nunsaved\n");
    bool ok = false;
    // Comes before the draft's delay has run out, so flush has to write the draft itself.
    m->flush([&](bool r) { ok = r; });
    f.settle();
    EXPECT_TRUE(ok);
    ASSERT_EQ(f.draftFiles().size(), 1u);
    auto next = f.hookModel();
    ASSERT_TRUE(f.open(*next, {file, true, f.project, {f.outside}, std::nullopt, std::nullopt}));
    EXPECT_EQ(next->hookDocument()->text.get(), "# Readme\nunsaved\n");
    // The file has not changed since the draft was based on it, so the text returns without a
    // conflict.
    EXPECT_FALSE(next->hookDocument()->conflict.get());
}

TEST(ProjectNotesModel, HookOpenOfAProjectNote) {
    HookFixture f;
    f.put(".velmarix/notes/plan.md", "# Plan\n");
    f.put(".velmarix/notes/other.md", "# Other\n");
    auto m = f.hookModel();
    m->open(f.project, false);
    f.settle();
    // Neither this filter nor the query "zzz" lets plan.md through. The hook open has to clear
    // both to show it.
    m->setSourceFilter(ProjectDocumentSource::documentation);
    m->setQuery("zzz");
    f.settle();
    // An editable file inside the project's own folders opens as an ordinary note, not as a hook
    // document, and the line and column go to the model.
    auto shown = f.open(*m, {f.notes() / "plan.md", true, f.project, f.projectRoots(), 4, 1});
    ASSERT_TRUE(shown);
    EXPECT_TRUE(*shown);
    EXPECT_FALSE(m->hookDocument());
    EXPECT_EQ(m->selected.get()->fileName, "plan.md");
    EXPECT_EQ(m->hookLine.get(), std::optional(4));
    EXPECT_EQ(m->hookColumn.get(), std::optional(1));
    EXPECT_EQ(m->hookOriginalURL.get(), std::optional(f.notes() / "plan.md"));
    EXPECT_EQ(m->query(), "");
    EXPECT_FALSE(m->sourceFilter());

    // Read-only, the same note is a hook document carrying the editor's text.
    m->changeText("# Plan\nunsaved");
    // The text shown is the editor's unsaved one and not the older one on disk, so the reader sees
    // the same as in the editor.
    shown = f.open(*m, {f.notes() / "plan.md", false, f.project, {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(shown);
    ASSERT_TRUE(m->hookDocument());
    EXPECT_EQ(m->hookDocument()->text.get(), "# Plan\nunsaved");
    EXPECT_FALSE(m->hookDocument()->canEdit.get());
    // A change to a read-only document is dropped without an error.
    m->changeHookText("ignored");
    EXPECT_EQ(m->hookDocument()->text.get(), "# Plan\nunsaved");
}

TEST(ProjectNotesModel, HookOpensThatAreRefusedOrOvertaken) {
    HookFixture f;
    f.put(".velmarix/notes/plan.md", "# Plan\n");
    const auto big = f.outside / "big.md";
    // One byte over the limit, so the check is tested right at its edge.
    writeText(big, std::string(VelmarNotes::NotesTextHookStore::maximumBytes + 1, 'x'), 0644);
    writeText(f.outside / "real.md", "# Real\n", 0644);
    fs::create_symlink(f.outside / "real.md", f.outside / "link.md");
    auto m = f.hookModel();
    auto failure = [](const std::expected<bool, VelmarNotes::NotesError>& r, VelmarNotes::NotesFailure kind) {
        return !r && r.error().is(kind);
    };
    EXPECT_TRUE(failure(f.open(*m, {big, false, f.project, {}, std::nullopt, std::nullopt}), VelmarNotes::NotesFailure::tooLarge));
    // A symlink is refused even for reading and even though its target is an ordinary file that
    // opens below.
    EXPECT_TRUE(failure(f.open(*m, {f.outside / "link.md", false, f.project, {}, std::nullopt, std::nullopt}),
                        VelmarNotes::NotesFailure::unsafePath));
    // Editing needs a permitted folder and none is given here. The same file opens read-only
    // further down.
    EXPECT_TRUE(failure(f.open(*m, {f.outside / "real.md", true, f.project, {}, std::nullopt, std::nullopt}),
                        VelmarNotes::NotesFailure::unsafePath));
    EXPECT_FALSE(m->hookDocument());

    // Not wanted any more at the start, after the read, or overtaken by a
    // select, another open or a close.
    EXPECT_EQ(f.open(*m, {f.outside / "real.md", false, f.project, {}, {}, {}}, [] { return false; }), false);
    int asked = 0;
    // Says yes to the first question and no to the second, so the request starts but its result is
    // not shown.
    EXPECT_EQ(f.open(*m, {f.outside / "real.md", false, f.project, {}, {}, {}}, [&] { return ++asked < 2; }), false);
    EXPECT_FALSE(m->hookDocument());
    struct Case {
        std::string name;
        std::function<void(ProjectNotesModel&)> overtake;
    };
    const std::vector<Case> cases = {
        {"select", [&](ProjectNotesModel& m) { m.select(ProjectNote("plan.md", "# Plan\n", "", {}, false), false); }},
        {"close", [](ProjectNotesModel& m) { m.close(); }},
        {"another open", [&](ProjectNotesModel& m) {
             // Both requests still call themselves current, so it is the newer open alone that
             // overtakes the first.
             m.openTextHookFile({f.outside / "real.md", false, f.project, {}, 9, {}}, [] { return true; }, [](auto) {});
         }},
    };
    for (const auto& c : cases) {
        auto fresh = f.hookModel();
        fresh->open(f.project, false);
        f.settle();
        std::optional<std::expected<bool, VelmarNotes::NotesError>> answer;
        fresh->openTextHookFile({f.outside / "real.md", false, f.project, {}, 1, {}}, [] { return true; },
                                [&](auto r) { answer = r; });
        // No executor turn lies between the open and this call, so the first request is still
        // under way when it is overtaken.
        c.overtake(*fresh);
        f.settle();
        f.settle();
        ASSERT_TRUE(answer) << c.name;
        // The first caller still gets its answer, false, and is not left waiting.
        EXPECT_EQ(*answer, false) << c.name;
        if (c.name == "another open") {
            ASSERT_TRUE(fresh->hookDocument());
            EXPECT_EQ(fresh->hookDocument()->line.get(), std::optional(9));
        } else {
            EXPECT_FALSE(fresh->hookDocument()) << c.name;
        }
    }
}

/*
 * Exercises the editor model against a changing disk and a slow page: polling, saving and
 * conflicts, closing, recovery records, search, reveals and key bindings. A forked child process
 * plays another program that edits the same files. Typed changes go through the bridge into the
 * document, and text reaches the disk or a recovery record only when a queued job runs. Several
 * tests therefore stop between main.runPending() and settle() to act while a read or write is
 * still waiting. Time moves only through main.advance(), which triggers polling, time-outs and the
 * delayed recovery write.
 */
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "EditorModelFixture.h"

using namespace EditorTesting;
using Velmarix::ProjectEditorModel;
using Velmarix::WorkspaceKeyEvent;

namespace {

// Another program that changes the project's files when told: each command
// ("w <path> <content>" or "d <path>", one line) is done before it answers.
class ChildWriter {
public:
    // One pipe carries commands down and the other brings one byte back per finished command. Each
    // process closes the ends it does not use. If the child kept its copy of down[1], its fgets()
    // would never see end of file and the destructor would wait forever.
    explicit ChildWriter(fs::path root) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            FILE* in = ::fdopen(down[0], "r");
            char line[4096];
            // Ends when the parent closes its end of the pipe. The child then leaves through
            // _exit(), which skips the exit handlers and the buffered output it inherited from the
            // test process.
            while (std::fgets(line, sizeof line, in)) {
                std::string command(line);
                command.pop_back();
                // The search starts behind the letter and its blank. For "w a.txt hi" it finds
                // index 7, so the path is the 5 characters from index 2 and the content starts at
                // 8. "d a.txt" has no second blank and the path runs to the end. Paths therefore
                // cannot contain blanks; content can, but no line break.
                const auto space = command.find(' ', 2);
                const fs::path file = root / command.substr(2, space == std::string::npos ? space : space - 2);
                if (command[0] == 'w') {
                    // Written beside the target and then renamed over it, so a reader sees either
                    // the old file or the whole new one.
                    const fs::path staging = file.string() + ".child";
                    FILE* out = std::fopen(staging.c_str(), "wb");
                    const std::string content = command.substr(space + 1);
                    std::fwrite(content.data(), 1, content.size(), out);
                    std::fclose(out);
                    ::rename(staging.c_str(), file.c_str());
                } else {
                    ::unlink(file.c_str());
                }
                // Sent after the file has changed: the parent's read() returns only once the
                // change can be seen on disk.
                if (::write(up[1], "k", 1) != 1) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        to_ = down[1];
        from_ = up[0];
    }
    // The order matters: closing the command pipe ends the child's loop, and only then can
    // waitpid() return.
    ~ChildWriter() {
        ::close(to_);
        ::waitpid(pid_, nullptr, 0);
        ::close(from_);
    }
    void write(const std::string& path, const std::string& content) { tell("w " + path + " " + content + "\n"); }
    void remove(const std::string& path) { tell("d " + path + "\n"); }

private:
    // Blocks until the child has answered, so the change is on disk when write() or remove()
    // returns. A failed ASSERT leaves only this function, and the test carries on.
    void tell(const std::string& command) {
        ASSERT_EQ(::write(to_, command.data(), command.size()), static_cast<ssize_t>(command.size()));
        char ack = 0;
        ASSERT_EQ(::read(from_, &ack, 1), 1);
    }
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

}  // namespace

TEST_F(EditorModelTest, PollingFollowsTheDiskWhileActive) {
    put("clean.txt", "c1");
    put("dirty.txt", "d1");
    auto p = project();
    openProject(p, "clean.txt");
    openFile("dirty.txt");
    auto& docs = model->current()->documents;
    auto clean = docs[0], dirty = docs[1];
    // "d1" becomes "d1+" while its base text stays "d1", which decides below when a conflict
    // appears and when it goes away.
    type({{2, 2, "+"}}, dirty);
    settle();
    ChildWriter child(root());
    model->setActive(true);
    settle();
    // One polling interval and the work it starts, which amounts to one full look at the disk.
    auto pass = [&] {
        main.advance(ProjectEditorModel::pollInterval);
        settle();
    };
    child.write("clean.txt", "c2");
    child.write("dirty.txt", "d2");
    pass();
    // A clean document takes the new disk text over. A dirty one keeps its own text and holds the
    // disk version beside it in `external`, where a later disk version replaces an earlier one.
    EXPECT_EQ(clean->text, "c2");
    EXPECT_FALSE(clean->dirty);
    EXPECT_EQ(dirty->text, "d1+");
    ASSERT_TRUE(dirty->external);
    EXPECT_EQ(dirty->external->text, "d2");
    child.write("dirty.txt", "d3");
    pass();
    EXPECT_EQ(dirty->external->text, "d3");
    // Back to what the document is based on: no conflict any more.
    child.write("dirty.txt", "d1");
    pass();
    EXPECT_FALSE(dirty->external);

    child.remove("clean.txt");
    put("dirty.txt", std::string("\0", 1));  // binary now (a NUL cannot travel in a command line)
    pass();
    EXPECT_TRUE(clean->missing);
    EXPECT_TRUE(dirty->missing);
    // A document whose file has gone keeps its last text, so nothing the user sees is lost.
    EXPECT_EQ(clean->text, "c2");
    child.write("clean.txt", "c2");
    child.write("dirty.txt", "d1");
    pass();
    EXPECT_FALSE(clean->missing);
    EXPECT_FALSE(dirty->missing);

    // Typing while the file is read drops that read.
    child.write("clean.txt", "c3");
    // Only the clock moves here, without settle(), so the job is queued but has not read the file
    // yet. The change typed next is thus newer than the read's starting point.
    main.advance(ProjectEditorModel::pollInterval);
    ASSERT_FALSE(jobs.empty());  // the read waits
    type({{0, 0, ">"}}, clean);
    settle();
    EXPECT_EQ(clean->text, ">c2");
    EXPECT_FALSE(clean->external);
    pass();
    ASSERT_TRUE(clean->external);  // now dirty: the disk version waits beside it
    EXPECT_EQ(clean->external->text, "c3");

    // Inactive: no more passes.
    model->setActive(false);
    child.write("dirty.txt", "d9");
    pass();
    pass();
    EXPECT_FALSE(dirty->external);
}

TEST_F(EditorModelTest, SaveConflictsAndTheirResolution) {
    put("a.txt", "base");
    openProject(project(), "a.txt");
    auto doc = shown();
    std::optional<bool> done;
    auto save = [&] {
        model->save();
        settle();
    };
    save();  // clean: nothing written
    EXPECT_EQ(disk("a.txt"), "base");
    type({{4, 4, "-mine"}});
    settle();
    // The file changes behind the model, with no polling because the model is not active. The save
    // itself has to notice that the disk no longer holds the base text.
    put("a.txt", "theirs");
    save();
    EXPECT_EQ(error(), "editor.conflict");
    ASSERT_TRUE(doc->external);
    EXPECT_EQ(doc->external->text, "theirs");
    EXPECT_EQ(disk("a.txt"), "theirs");
    save();  // in conflict: only the comparison
    EXPECT_TRUE(model->comparing.get());
    EXPECT_EQ(disk("a.txt"), "theirs");

    // Clears the conflict but leaves the document's text alone. The next save then overwrites
    // "theirs" instead of reporting the same conflict again.
    model->resolve(false);  // keep mine
    EXPECT_FALSE(model->comparing.get());
    EXPECT_FALSE(doc->external);
    save();
    EXPECT_FALSE(error());
    EXPECT_EQ(disk("a.txt"), "base-mine");
    EXPECT_FALSE(doc->dirty);

    type({{0, 0, "x"}});
    settle();
    put("a.txt", "disk");
    save();
    // Takes the disk version as both text and base. No replaced baseline is kept, unlike after a
    // polled refresh, so the page has nothing to carry its discarded edits over to.
    model->resolve(true);  // use the disk
    EXPECT_EQ(doc->text, "disk");
    EXPECT_FALSE(doc->dirty);
    EXPECT_FALSE(doc->replacedBaseline);

    // Text typed while the write is under way keeps the document dirty.
    type({{0, 0, "1"}});
    settle();
    model->save();
    // Runs the main-thread part of the save and leaves the write in the queue, already holding
    // "1disk".
    main.runPending();
    ASSERT_FALSE(jobs.empty());
    EXPECT_TRUE(model->saving.get());
    type({{0, 0, "2"}});
    model->save();  // a second save while one writes does nothing
    settle();
    EXPECT_EQ(disk("a.txt"), "1disk");
    EXPECT_TRUE(doc->dirty);
    // The base becomes what was written, not what the document says now. The text is "21disk" by
    // this point, so it differs from the base and stays dirty.
    EXPECT_EQ(doc->baseText, "1disk");
    EXPECT_FALSE(model->saving.get());
}

TEST_F(EditorModelTest, ASaveTheSystemRefusesSaysSoAndChangesNothing) {
    put("a.txt", "base");
    openProject(project(), "a.txt");
    auto doc = shown();
    type({{4, 4, " and a longer text than the limit"}});
    settle();
    // A file-size limit refuses the write even to root, as a read-only file
    // refuses it to its user.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Exceeding the file-size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error the model can report.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = before;
    // The text to save has 37 bytes, so 8 is too few. Only the soft limit is lowered; raising it
    // back up to the hard limit needs no privilege.
    tight.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    model->save();
    settle();
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousSignal);
    // The limit holds for the whole process, so it is lifted before anything is checked or
    // reported.
    EXPECT_EQ(error(), "editor.save_failed");
    EXPECT_EQ(disk("a.txt"), "base");
    EXPECT_TRUE(doc->dirty);
    EXPECT_FALSE(model->saving.get());

    // The failed attempt left neither a conflict nor a stuck saving state, so the same save goes
    // through once the limit is gone.
    model->save();
    settle();
    EXPECT_FALSE(error());
    EXPECT_EQ(disk("a.txt"), "base and a longer text than the limit");
}

TEST_F(EditorModelTest, ASaveBehindABurstOfTypingWaitsForThePageAndIsNeverAPageFailure) {
    put("a.txt", "");
    openProject(project(), "a.txt");
    bridge->isReady = true;
    bridge->barrier = FakeBridge::Barrier::later;
    model->save();
    settle();
    // The page works through 100 typed keys at 80 ms each before it answers.
    for (int i = 0; i < 100; ++i) {
        // The keys take 100 times 0.08, or 8 seconds in all, well past the 3.1 seconds that
        // suffice for a time-out further down. The save survives because each arriving batch shows
        // that the page is alive and restarts the wait.
        main.advance(0.08);
        type({{double(i), double(i), "x"}});
        settle();
    }
    EXPECT_FALSE(error());
    EXPECT_EQ(disk("a.txt"), "");
    bridge->answer(true);
    settle();
    EXPECT_FALSE(error());
    // All 100 characters were typed after save() was called. The text to write is therefore taken
    // when the barrier is answered, not when the save is requested.
    EXPECT_EQ(disk("a.txt"), std::string(100, 'x'));
    EXPECT_FALSE(shown()->dirty);

    // A running page that sends nothing for the whole time-out: the save is
    // late, says so, and writes nothing; its answer, when it comes, is spent.
    type({{0, 0, "y"}});
    settle();
    model->save();
    settle();
    main.advance(3.1);
    settle();
    EXPECT_EQ(error(), "editor.save_late");
    EXPECT_EQ(disk("a.txt"), std::string(100, 'x'));
    bridge->answer(true);
    settle();
    EXPECT_EQ(disk("a.txt"), std::string(100, 'x'));
    // A new save asks for a barrier of its own; the answer spent above does not count for it.
    model->save();
    settle();
    bridge->answer(true);
    settle();
    EXPECT_FALSE(error());
    EXPECT_EQ(disk("a.txt"), "y" + std::string(100, 'x'));
}

TEST_F(EditorModelTest, ClosingAsksForUnsavedWorkAndNeverSavesAnotherProjectsFile) {
    put("a.txt", "A1", "one");
    put("b.txt", "B1", "one");
    // Both projects have an a.txt, so a relative path alone cannot tell the two documents apart.
    put("a.txt", "A2", "two");
    auto one = project("one"), two = project("two");
    openProject(one, "a.txt");
    openFile("b.txt");
    model->closeDocument(shown());  // clean b.txt
    EXPECT_EQ(model->current()->documents.size(), 1u);
    EXPECT_EQ(model->current()->selected, "a.txt");
    auto mineA = shown();
    type({{2, 2, "!"}});
    settle();
    // A dirty document is not closed at once: it becomes the pending one and stays open until the
    // question is answered.
    model->requestClose(mineA);
    settle();
    ASSERT_EQ(model->pendingClose(), mineA);
    EXPECT_EQ(model->current()->documents.size(), 1u);

    // The project changes while the question is open; the other project's
    // a.txt is dirty too.
    openProject(two, "a.txt");
    type({{2, 2, "?"}});
    settle();
    // Points the question at the first project's document while the second project is current. A
    // save that went by path or by current selection would write the second project's a.txt.
    model->setPendingClose(mineA);
    model->saveAndClose();
    settle();
    EXPECT_EQ(disk("a.txt", "one"), "A1");
    EXPECT_EQ(disk("a.txt", "two"), "A2");
    // The id without its last part is the first session's key. That session must still hold the
    // unsaved document.
    EXPECT_EQ(model->sessions().at(mineA->id.substr(0, mineA->id.rfind('|')))->documents.size(), 1u);

    // Asked in its own project, the answer saves and closes it.
    openProject(one);
    model->setPendingClose(mineA);
    model->saveAndClose();
    settle();
    EXPECT_EQ(disk("a.txt", "one"), "A1!");
    EXPECT_TRUE(model->current()->documents.empty());
    EXPECT_FALSE(model->current()->selected);
}

TEST_F(EditorModelTest, RecoveryWritesAfterTheLastChangeAndRestores) {
    put("dirty.txt", "d");
    put("conflict.txt", "c");
    put("gone.txt", "g");
    put("clean.txt", "k");
    put("cleangone.txt", "x");
    auto p = project();
    openProject(p);
    for (const char* f : {"dirty.txt", "conflict.txt", "gone.txt", "clean.txt", "cleangone.txt"}) openFile(f);
    const auto& docs = model->current()->documents;
    // The first three documents become dirty; clean.txt and cleangone.txt keep the text they have
    // on disk.
    for (int i = 0; i < 3; ++i) {
        type({{0, 0, "~"}}, docs[static_cast<std::size_t>(i)]);
        settle();
    }
    const auto file = recovery->file(model->current()->key);
    // Earlier typing may already have produced a record. Removing it means that a file found later
    // comes from the changes below.
    fs::remove(file);
    type({{0, 0, "~"}}, docs[0]);
    settle();
    // Binary fractions, so the virtual clock lands exactly on the debounce.
    main.advance(0.25);
    type({{0, 0, "~"}}, docs[0]);
    settle();
    // The clock is now 0.625 seconds past the first change but only 0.375 past the second. After
    // another 0.125 the second has waited 0.5 seconds and the record is written.
    main.advance(0.375);
    settle();
    EXPECT_FALSE(fs::exists(file));  // the second change restarted the wait
    main.advance(0.125);
    settle();
    ASSERT_TRUE(fs::exists(file)) << error().value_or("no error");
    EXPECT_NE(VelmarTesting::readText(file).find("~~~d"), std::string::npos);

    // From here the disk differs from what the record will describe: one file is changed and two
    // are gone, one with unsaved text and one without.
    put("conflict.txt", "changed");
    fs::remove(root() / "gone.txt");
    fs::remove(root() / "cleangone.txt");
    std::optional<bool> flushed;
    model->flush([&](bool ok) { flushed = ok; });
    settle();
    EXPECT_EQ(flushed, true);

    // A new run restores what was open.
    model = makeModel();
    // The new model starts without sessions, so the texts checked below can only come from the
    // record, compared with the files as they are now.
    openProject(p);
    const auto& back = model->current()->documents;
    ASSERT_EQ(back.size(), 4u);  // the clean file that went is not restored
    EXPECT_EQ(back[0]->text, "~~~d");
    EXPECT_TRUE(back[0]->dirty);
    EXPECT_FALSE(back[0]->external);
    EXPECT_EQ(back[1]->text, "~c");
    // The unsaved text returns with the changed file beside it as a conflict. For gone.txt the
    // unsaved text is kept too, although there is no file left to compare it with.
    ASSERT_TRUE(back[1]->external);
    EXPECT_EQ(back[1]->external->text, "changed");
    EXPECT_TRUE(back[2]->missing);
    EXPECT_EQ(back[2]->text, "~g");
    EXPECT_FALSE(back[3]->dirty);
    // The saved selection was not restored: the first document is shown.
    EXPECT_EQ(model->current()->selected, "dirty.txt");
}

TEST_F(EditorModelTest, AnUnreadableRecordIsMovedAsideAndTheProjectStaysUsable) {
    put("a.txt", "a");
    auto p = project();
    // The key can be worked out from the project alone, so a broken record can be put in place
    // before any session exists.
    const std::string key = Velmarix::EditorProjectSession::keyOf(p);
    fs::create_directories(recovery->root());
    fs::permissions(recovery->root(), fs::perms::owner_all);
    VelmarTesting::writeText(recovery->file(key), "{not json", 0600);
    openProject(p);
    EXPECT_EQ(error(), "editor.recovery_failed");
    // Recovery counts as finished even though it failed, and files can still be opened afterwards.
    EXPECT_TRUE(model->current()->recoveryReady);
    // The refused record is renamed, not deleted, so its content can still be looked at.
    bool aside = false;
    for (const auto& e : fs::directory_iterator(recovery->root()))
        aside = aside || e.path().filename().string().find(".refused-") != std::string::npos;
    EXPECT_TRUE(aside);
    openFile("a.txt");
    EXPECT_FALSE(error());
    EXPECT_EQ(shown()->path, "a.txt");
}

TEST_F(EditorModelTest, SearchAndTree) {
    auto p = project();
    put("docs/readme.md", "");
    put("docs/caf\xC3\xA9.txt", "");
    put("file10.txt", "");
    put("file2.txt", "");
    put("lib/x.c", "");
    put("util/y.c", "");
    put("a.c", "");
    put("Z.c", "");
    for (int i = 0; i < 210; ++i) put("many/m" + std::to_string(i), "");
    openProject(p);
    model->showSearch();
    settle();
    // An empty query matches everything, but the list stops at 200 of the more than 210 files.
    EXPECT_EQ(model->results.get().size(), 200u);
    auto search = [&](std::string q) {
        model->setQuery(std::move(q));
        settle();
        std::vector<std::string> out;
        for (const auto& e : model->results.get()) out.push_back(e.path);
        return out;
    };
    // Matching ignores case and, in the next line, accents. In the third, digits compare as
    // numbers, so file2 comes before file10.
    EXPECT_EQ(search("READ"), std::vector<std::string>{"docs/readme.md"});
    EXPECT_EQ(search("cafe"), std::vector<std::string>{"docs/caf\xC3\xA9.txt"});
    EXPECT_EQ(search("file"), (std::vector<std::string>{"file2.txt", "file10.txt"}));
    // Only the newest query's results are shown.
    model->setQuery("lib");
    // Both queries are set before any job runs, so the result for "lib" is already out of date
    // when it arrives.
    model->setQuery("util");
    settle();
    ASSERT_EQ(model->results.get().size(), 1u);
    EXPECT_EQ(model->results.get()[0].path, "util/y.c");

    auto tree = [&] {
        std::vector<std::string> out;
        for (const auto& e : model->visibleEntries()) out.push_back(e.path);
        return out;
    };
    model->toggleFolder("lib");
    // Folders come before files and names sort without regard to case, which puts Z.c last. Only
    // lib is expanded, so its child follows it directly while the other folders show no content.
    const std::vector<std::string> expected = {"docs", "lib", "lib/x.c", "many", "util", "a.c", "file2.txt", "file10.txt", "Z.c"};
    EXPECT_EQ(tree(), expected);
    model->toggleFolder("lib");
    EXPECT_TRUE(model->current()->expanded.empty());
}

TEST_F(EditorModelTest, RevealsFilesAndFolders) {
    auto p = project();
    std::string text;
    for (int i = 1; i <= 11; ++i) text += "line " + std::to_string(i) + "\n";
    // The literal is split because b, c, d, e and f are hexadecimal digits and would otherwise be
    // read as part of the last escape.
    text += "\xF0\x9F\x98\x80" "bcdef\nlast\n";
    put("src/deep/log.txt", text);
    openProject(p);
    // Empty means no answer yet, an error means refused, true means shown, and false means that a
    // newer action overtook the reveal.
    std::optional<VelmarEditor::EditorResult<bool>> result;
    auto reveal = [&](const fs::path& url, std::optional<std::int64_t> line, std::optional<std::int64_t> column) {
        result.reset();
        model->revealTextHookFile(url, p, line, column, {}, [&](VelmarEditor::EditorResult<bool> r) { result = r; });
        settle();
        return result;
    };
    const auto focus = model->treeFocus.get();
    auto r = reveal(root() / "src/deep/log.txt", 12, 5);
    ASSERT_TRUE(r && *r && **r);
    EXPECT_EQ(model->project(), p);
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->path, "src/deep/log.txt");
    // Eleven lines of 7 or 8 units, then the emoji (two units) and "bcd".
    std::int64_t offset = 0;
    for (int i = 1; i <= 11; ++i) offset += static_cast<std::int64_t>(("line " + std::to_string(i)).size()) + 1;
    // Lines and columns count from 1. Nine lines of 7 and two of 8 make 79; column 5 skips four
    // characters, the emoji with 2 units and "bcd" with 3, so the cursor lands on 84.
    EXPECT_EQ(shown()->cursor, offset + 2 + 3);
    EXPECT_FALSE(shown()->locationRequest.empty());
    // Every folder above the file is expanded, as the file would otherwise stay hidden in the
    // tree.
    EXPECT_TRUE(model->current()->expanded.contains("src"));
    EXPECT_TRUE(model->current()->expanded.contains("src/deep"));
    EXPECT_EQ(model->revealedPath.get(), "src/deep/log.txt");
    EXPECT_NE(model->treeFocus.get(), focus);

    // Outside the project: a session rooted at the file's folder.
    const fs::path outside = home.root() / "x";
    fs::create_directories(outside);
    VelmarTesting::writeText(outside / "log.txt", "out", 0644);
    r = reveal(outside / "log.txt", std::nullopt, std::nullopt);
    ASSERT_TRUE(r && *r && **r);
    EXPECT_EQ(model->project()->rootPath(), fs::canonical(outside).string());
    // The project id stays the same and only the root differs. Sessions are therefore told apart
    // by id and root path together.
    EXPECT_EQ(model->project()->id(), p.id());
    EXPECT_EQ(shown()->text, "out");

    // A folder: shown as the root of its own session, nothing opened.
    r = reveal(root() / "src", std::nullopt, std::nullopt);
    ASSERT_TRUE(r && *r && **r);
    EXPECT_FALSE(model->revealedPath.get());
    EXPECT_EQ(model->revealedURL.get(), fs::canonical(root() / "src"));

    // Refused before anything changes.
    const auto before = model->project();
    // A socket exists on disk but is neither a file nor a folder, so it is refused as an unsafe
    // path. A name that does not exist gives a system error code instead.
    const std::string sockPath = (home.root() / "s").string();
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // strcpy() checks no length, so this must come first. The strict comparison leaves room for
    // the closing NUL.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path) << sockPath << " is too long for a socket address";
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    r = reveal(sockPath, 1, 1);
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error().failure(), VelmarEditor::EditorFailure::unsafePath);
    ::close(sock);
    r = reveal(root() / "nothing.txt", 1, 1);
    ASSERT_TRUE(r && !*r);
    EXPECT_TRUE(r->error().systemCode());
    EXPECT_EQ(model->project(), before);

    // The user opens another file while the reveal waits: it goes stale.
    openProject(p);
    put("other.txt", "o");
    bridge->barrier = FakeBridge::Barrier::later;
    result.reset();
    model->revealTextHookFile(root() / "src/deep/log.txt", p, 1, 1, {}, [&](auto res) { result = res; });
    settle();
    model->openFile("other.txt", false, {});
    for (int i = 0; i < 5; ++i) {
        bridge->answer();
        settle();
    }
    ASSERT_TRUE(result && *result);
    // Being overtaken is a normal outcome: the result holds false, not an error, and the user's
    // file stays selected.
    EXPECT_FALSE(**result);
    EXPECT_EQ(shown()->path, "other.txt");
}

TEST_F(EditorModelTest, RevealThroughALinkedRootUsesTheResolvedRoot) {
    auto p = project();
    put("a.txt", "a");
    fs::create_directory_symlink(root(), home.root() / "linked");
    // The same project in every respect but its root, which is now the link. The session must use
    // the resolved folder, or one folder could end up with two sessions.
    VelmarCore::VelmarProject linked(p.id(), p.name(), p.abbreviation(), p.colorHex(), (home.root() / "linked").string(),
                                     p.harnessID(), p.nextAgentNumber, p.sessions, p.personas);
    std::optional<VelmarEditor::EditorResult<bool>> result;
    model->revealTextHookFile(home.root() / "linked/a.txt", linked, 1, 1, {}, [&](auto r) { result = r; });
    settle();
    ASSERT_TRUE(result && *result && **result);
    EXPECT_EQ(model->project()->rootPath(), fs::canonical(root()).string());
    EXPECT_EQ(shown()->path, "a.txt");
}

TEST_F(EditorModelTest, KeysFollowTheUsersBindings) {
    using A = Velmarix::HotkeyAction;
    constexpr std::uint64_t Sh = 0x20000, Ct = 0x40000, Cm = 0x100000;
    put("a.txt", "a");
    put("b.txt", "b");
    openProject(project(), "a.txt");
    openFile("b.txt");
    model->setActive(true);
    settle();
    // Returns whether the model consumed the key. The value is taken before settle(), but the
    // effects are complete when the helper returns.
    auto key = [&](std::uint16_t code, std::uint64_t mods, bool repeat = false) {
        const bool consumed = model->handleKey(WorkspaceKeyEvent::keyDown(code, mods, repeat));
        settle();
        return consumed;
    };
    // b.txt is the second of two files and is selected, so "next" wraps to a.txt. Going back from
    // the first file wraps to the last in the same way.
    EXPECT_TRUE(key(48, Ct));  // next file wraps to the first
    EXPECT_EQ(shown()->path, "a.txt");
    EXPECT_TRUE(key(48, Ct | Sh));
    EXPECT_EQ(shown()->path, "b.txt");
    EXPECT_TRUE(key(11, Cm));
    EXPECT_FALSE(model->sidebarVisible.get());
    EXPECT_TRUE(key(11, Cm, true));  // a repeat is consumed and runs nothing
    EXPECT_FALSE(model->sidebarVisible.get());
    EXPECT_TRUE(key(40, Cm | Sh));  // keep mine without a conflict: consumed, nothing changes
    EXPECT_FALSE(key(40, Cm));
    // Find text goes to the page only once it is loaded.
    EXPECT_TRUE(key(3, Cm));
    EXPECT_TRUE(bridge->commands.empty());
    bridge->isReady = true;
    EXPECT_TRUE(key(3, Cm));
    EXPECT_EQ(bridge->commands, std::vector<std::string>{"find"});

    // A user binding replaces the default; a disabled action never matches.
    ASSERT_TRUE(hotkeys->setBinding(Velmarix::HotkeyBinding(17, Ct | Cm), A::editorSidebar));
    // The replaced default no longer matches and the key passes through unconsumed.
    EXPECT_FALSE(key(11, Cm));
    EXPECT_TRUE(key(17, Ct | Cm));
    EXPECT_TRUE(model->sidebarVisible.get());
    ASSERT_TRUE(hotkeys->setBinding(std::nullopt, A::editorFindFile));
    EXPECT_FALSE(key(35, Cm));

    // The search takes the arrows, Escape and Return; hotkeys are off.
    model->showSearch();
    settle();
    EXPECT_FALSE(key(1, Cm));
    EXPECT_FALSE(key(125, Sh));
    // The selection stops at both ends: up from 0 stays at 0, and two steps down stop at 1 because
    // the project has two files. Return then opens entry 1, which is b.txt, and closes the search.
    EXPECT_TRUE(key(126, 0));
    EXPECT_EQ(model->searchSelection.get(), 0);
    EXPECT_TRUE(key(125, 0));
    EXPECT_TRUE(key(125, 0));
    EXPECT_EQ(model->searchSelection.get(), 1);
    EXPECT_TRUE(key(36, 0));
    EXPECT_EQ(shown()->path, "b.txt");
    EXPECT_FALSE(model->searchPresented.get());
    model->showSearch();
    EXPECT_TRUE(key(53, 0));
    EXPECT_FALSE(model->searchPresented.get());

    // While a binding is being recorded, or the question about discarding is open, the model lets
    // even bound keys pass.
    hotkeys->isRecording.set(true);
    EXPECT_FALSE(key(48, Ct));
    hotkeys->isRecording.set(false);
    model->discardingExternal.set(true);
    EXPECT_FALSE(key(48, Ct));
}

TEST_F(EditorModelTest, RecoveryWritesRunInOrderOneAtATime) {
    put("a.txt", "a");
    openProject(project(), "a.txt");
    type({{0, 0, "1"}});
    settle();
    std::vector<int> finished;
    model->persist([&](auto) { finished.push_back(1); });  // its write waits in the queue
    type({{0, 0, "2"}});
    main.runPending();
    // The key is in the text at once; only the recovery write waits.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(shown()->text, "21a");
    model->persist([&](auto) { finished.push_back(2); });
    ASSERT_EQ(jobs.size(), 1u);  // the second sequence waits for the first
    // Taken out of the queue and run by hand, so that the first write finishes alone. Its
    // completion, handled on the main thread, is what lets the second one start.
    auto first = std::move(jobs.front());
    jobs.pop_front();
    first();
    main.runPending();
    EXPECT_EQ(finished, std::vector<int>{1});
    settle();
    EXPECT_EQ(finished, (std::vector<int>{1, 2}));
    auto restored = recovery->load(model->current()->key);
    ASSERT_TRUE(restored && *restored);
    // The text with both keys is what remains on disk: had the writes run the other way round, an
    // older state could have replaced it.
    EXPECT_EQ((*restored)->documents[0].text, "21a");

    // A content process that ended answers the barrier with false: the save
    // writes nothing.
    bridge->barrier = FakeBridge::Barrier::later;
    model->save();
    settle();
    // A false answer ends the wait at once, without the clock having to reach the time-out.
    bridge->answer(false);
    settle();
    EXPECT_EQ(error(), "editor.web_failed");
    EXPECT_EQ(disk("a.txt"), "a");
}

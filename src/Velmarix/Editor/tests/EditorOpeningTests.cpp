/*
 * Drives one editor model through opening projects and files, the limits on open documents,
 * batches of typed changes and rebasing after a file changes on disk. In most tests reads and
 * writes collect in `jobs`, main-thread tasks and timers run on the hand-advanced `main`, and
 * `bridge` plays the page. A test therefore decides in which order answers arrive. settle() lets
 * the queued work run, so an assertion placed before it sees an operation half done. The last test
 * builds its own model without the job queue and waits in real time for worker threads.
 */
#include "EditorModelFixture.h"

using namespace EditorTesting;
using Velmarix::ProjectEditorModel;

TEST_F(EditorModelTest, ANewModelStartsEmpty) {
    EXPECT_TRUE(model->sidebarVisible.get());
    EXPECT_FALSE(model->active() || model->loading.get() || model->saving.get() || model->comparing.get() ||
                 model->searchPresented.get() || model->discardingExternal.get());
    EXPECT_FALSE(model->project() || model->errorKey.get() || model->revealedPath.get());
    EXPECT_NE(model->focusToken.get(), model->treeFocus.get());
    EXPECT_FALSE(model->renderConfiguration("en"));
    EXPECT_EQ(model->renderKey(), "empty");
}

TEST_F(EditorModelTest, OpensAProjectAndItsFiles) {
    put("src/main.cpp", "int main() {}\r\n");
    put("README.md", "hello");
    // The explicit length matters: built from the bare literal, the string would end at the NUL
    // and the file would be empty instead of binary.
    put("bin.dat", std::string("\0\1", 2));
    auto p = project();
    int projectChanges = 0;
    // Adds 1 per "project" notification, so the check below proves that opening a project together
    // with a file announces the project once, not once per step.
    auto c = model->changed.connect([&](std::string_view name) { projectChanges += name == "project"; });
    openProject(p, "src/main.cpp");
    EXPECT_EQ(model->project(), p);
    EXPECT_EQ(projectChanges, 1);
    EXPECT_FALSE(model->loading.get());
    EXPECT_FALSE(error());
    ASSERT_TRUE(shown());
    // The document holds plain line feeds; the file's carriage return survives only as the crlf
    // flag.
    EXPECT_EQ(shown()->text, "int main() {}\n");
    EXPECT_TRUE(shown()->crlf);
    // Project id, root path and relative path joined with '|'. Cutting the id at its last '|'
    // gives the session's key, which the closing test uses to look up a session.
    EXPECT_EQ(shown()->id, p.id().uuidString() + "|" + p.rootPath() + "|src/main.cpp");
    EXPECT_EQ(model->current()->entries.size(), 4u);  // README.md, bin.dat, src, src/main.cpp
    auto config = model->renderConfiguration("de");
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["language"], "de");
    EXPECT_EQ((*config)["focus"], false);  // not active
    EXPECT_FALSE(config->contains("locationRequest"));
    EXPECT_FALSE(config->contains("previousText"));

    const std::vector<std::pair<std::string, std::string>> failures = {
        {"bin.dat", "editor.binary"}, {"../x", "editor.unsafe"}, {"nothing.txt", "editor.read_failed"}};
    // A refused opening must leave the session as it was: one document, still selected. A
    // successful opening afterwards clears the error the last refusal left.
    for (const auto& [path, key] : failures) {
        openFile(path);
        EXPECT_EQ(error(), key) << path;
        EXPECT_EQ(model->current()->documents.size(), 1u);
        EXPECT_EQ(model->current()->selected, "src/main.cpp");
    }
    openFile("README.md");
    EXPECT_FALSE(error());
    EXPECT_EQ(shown()->path, "README.md");
}

TEST_F(EditorModelTest, NewerOpeningsOvertakeOlderOnes) {
    put("a.txt", "a", "one");
    put("b.txt", "b", "two");
    auto one = project("one"), two = project("two");
    // The bridge now holds each barrier until answer() is called, so the first opening is still
    // waiting when the second one starts.
    bridge->barrier = FakeBridge::Barrier::later;
    model->open(one, std::string("a.txt"), false);
    model->open(two, std::string("b.txt"), false);
    // Each round runs what is queued and then answers the bridge. It stops once no barrier, job or
    // main-thread task is left; the cap of ten turns endless rescheduling into failed expectations
    // instead of a hang.
    for (int i = 0; i < 10 && (!bridge->waiting.empty() || !jobs.empty() || main.pendingCount()); ++i) {
        settle();
        bridge->answer();
    }
    EXPECT_EQ(model->project(), two);
    EXPECT_FALSE(model->loading.get());
    EXPECT_EQ(model->sessions().size(), 1u);  // the first stopped before it made a session
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->path, "b.txt");

    // Two file openings: the newer wins whichever read comes back first.
    put("c.txt", "c", "two");
    model->openFile("c.txt", false, {});
    model->openFile("a.txt", false, {});
    // Project "two" had no a.txt when it was requested above. Creating it here is early enough
    // because jobs do not run before settle().
    put("a.txt", "a", "two");
    bridge->answer();
    settle();
    bridge->barrier = FakeBridge::Barrier::now;
    EXPECT_EQ(shown()->path, "a.txt");
    EXPECT_EQ(model->current()->documents.size(), 2u);  // c.txt was overtaken and never added
}

TEST_F(EditorModelTest, ABarrierThatNeverAnswersStopsOpeningAndFlush) {
    put("a.txt", "a", "one");
    put("b.txt", "b", "two");
    auto one = project("one"), two = project("two");
    openProject(one, "a.txt");
    bridge->barrier = FakeBridge::Barrier::later;
    model->open(two, std::string("b.txt"), false);
    settle();
    EXPECT_TRUE(model->loading.get());
    main.advance(ProjectEditorModel::barrierTimeout);
    settle();
    EXPECT_EQ(error(), "editor.web_failed");
    // The switch to the second project waits for the barrier, so a time-out leaves the first
    // project in place.
    EXPECT_EQ(model->project(), one);
    EXPECT_FALSE(model->loading.get());
    bridge->answer();  // a late answer after the time-out changes nothing
    settle();
    EXPECT_EQ(model->project(), one);

    bridge->barrier = FakeBridge::Barrier::now;
    type({{1, 1, "!"}});
    settle();
    bridge->barrier = FakeBridge::Barrier::later;
    // Empty means the callback has not run. An empty optional does not equal false, so the check
    // below also fails if flush() never reports.
    std::optional<bool> flushed;
    model->flush([&](bool ok) { flushed = ok; });
    settle();
    main.advance(ProjectEditorModel::barrierTimeout);
    settle();
    EXPECT_EQ(flushed, false);
    EXPECT_EQ(error(), "editor.web_failed");
    // Nothing was written: neither by the flush nor by the write it replaced.
    const auto file = recovery->file(model->current()->key);
    EXPECT_TRUE(!fs::exists(file) || VelmarTesting::readText(file).find("a!") == std::string::npos);
}

TEST_F(EditorModelTest, LimitsCountEveryProject) {
    auto one = project("one"), two = project("two");
    // f0 to f11 go to the first project and f12 to f23 to the second. With 12 documents open in
    // each, the 25th is refused although its own session holds only 12.
    for (int i = 0; i < 24; ++i) put("f" + std::to_string(i), "x", i < 12 ? "one" : "two");
    put("extra", "x", "two");
    openProject(one);
    for (int i = 0; i < 12; ++i) openFile("f" + std::to_string(i));
    openProject(two);
    for (int i = 12; i < 24; ++i) openFile("f" + std::to_string(i));
    EXPECT_FALSE(error());
    openFile("extra");
    EXPECT_EQ(error(), "editor.open_limit");
    EXPECT_EQ(model->current()->documents.size(), 12u);
    openFile("f12");  // already open: selected without a read, whatever the count
    EXPECT_FALSE(error());
    EXPECT_EQ(shown()->path, "f12");
}

TEST_F(EditorModelTest, TheTextLimitRefusesAfterTheRead) {
    auto p = project();
    // Four files make 56,000,000 characters and are accepted; a fifth would make 70,000,000. Five
    // documents are far below the count limit, so only the size can refuse.
    const std::string big(14'000'000, 'a');
    for (int i = 0; i < 5; ++i) put("big" + std::to_string(i), big);
    openProject(p);
    for (int i = 0; i < 4; ++i) openFile("big" + std::to_string(i));
    EXPECT_FALSE(error());
    openFile("big4");
    EXPECT_EQ(error(), "editor.open_limit");
    EXPECT_EQ(model->current()->documents.size(), 4u);
}

TEST_F(EditorModelTest, BatchesApplyInOrderAndStaleOnesAreDropped) {
    put("a.txt", "hello");
    openProject(project(), "a.txt");
    auto doc = shown();
    type({{5, 5, " world"}});
    type({{0, 1, "H"}});  // queued behind the first
    settle();
    EXPECT_EQ(doc->text, "Hello world");
    EXPECT_TRUE(doc->dirty);
    EXPECT_EQ(doc->editCount, 2);

    // A batch made on another generation is ignored.
    bridge->send({{"kind", "changes"}, {"id", doc->id}, {"generation", "old"}, {"changes", JSON::array({{{"from", 0}, {"to", 0}, {"text", "x"}}})}});
    settle();
    EXPECT_EQ(doc->text, "Hello world");

    // One that cannot be read renders the model's text again.
    const std::string generation = doc->generation;
    // The change has no "to", so the batch is refused during send(), before any settle(). The new
    // generation makes further batches from the old one stale, and the edit count stays at 2.
    bridge->send({{"kind", "changes"}, {"id", doc->id}, {"generation", generation}, {"changes", JSON::array({{{"from", 0}, {"text", "x"}}})}});
    EXPECT_EQ(error(), "editor.web_failed");
    EXPECT_NE(doc->generation, generation);
    EXPECT_EQ(doc->editCount, 2);
    // The page's "ready" message clears the error. The loop below sends it after each round so
    // that the next error is known to be new.
    bridge->send({{"kind", "ready"}});
    EXPECT_FALSE(error());

    // So does one whose list is missing or is no list.
    for (const JSON& list : {JSON(), JSON("x"), JSON::object()}) {
        const std::string current = doc->generation;
        JSON message = {{"kind", "changes"}, {"id", doc->id}, {"generation", current}};
        // The null entry stands for a missing list: the key is then left out altogether.
        if (!list.is_null()) message["changes"] = list;
        bridge->send(message);
        EXPECT_EQ(error(), "editor.web_failed") << message.dump();
        EXPECT_NE(doc->generation, current) << message.dump();
        EXPECT_EQ(doc->text, "Hello world");
        bridge->send({{"kind", "ready"}});
    }

    // Offsets beyond the text: the worker refuses, a new generation follows.
    const std::string before = doc->generation;
    // The text has 11 characters, so an end of 99 lies outside it. Unlike a malformed message,
    // this is found by a job, hence the settle() before the error is checked.
    type({{0, 99, ""}});
    settle();
    EXPECT_EQ(error(), "editor.read_failed");
    EXPECT_NE(doc->generation, before);
    EXPECT_EQ(doc->text, "Hello world");

    // Typing back to the base text makes the document clean.
    type({{0, 11, "hello"}});
    settle();
    EXPECT_FALSE(doc->dirty);

    bridge->send({{"kind", "position"}, {"id", doc->id}, {"generation", doc->generation}, {"cursor", 3.0}});
    EXPECT_EQ(doc->cursor, 3);
    EXPECT_EQ(doc->scroll, 0);
    // A cursor of 3.0 counts as the whole number 3, but 2.5 is not whole and becomes 0. A missing
    // scroll, as in the message before, also gives 0.
    bridge->send({{"kind", "position"}, {"id", doc->id}, {"generation", doc->generation}, {"cursor", 2.5}, {"scroll", 40}});
    EXPECT_EQ(doc->cursor, 0);
    EXPECT_EQ(doc->scroll, 40);
}

TEST_F(EditorModelTest, AnOutsideRefreshCanBeRebasedByThePage) {
    put("a.txt", "one");
    openProject(project(), "a.txt");
    // Polling runs only while the model is active; without this the change on disk would go
    // unnoticed.
    model->setActive(true);
    settle();
    auto doc = shown();
    put("a.txt", "two");
    main.advance(ProjectEditorModel::pollInterval);
    settle();
    EXPECT_EQ(doc->text, "two");
    ASSERT_TRUE(doc->replacedBaseline);
    EXPECT_EQ(doc->replacedBaseline->text, "one");
    EXPECT_EQ((*model->renderConfiguration("en"))["previousText"], "one");
    // The page carried its edits over: the old baseline returns, the disk
    // version becomes the conflict.
    bridge->send({{"kind", "rebase"}, {"id", doc->id}, {"generation", doc->generation}, {"text", "one!"}});
    EXPECT_EQ(doc->text, "one!");
    EXPECT_EQ(doc->baseText, "one");
    EXPECT_TRUE(doc->dirty);
    ASSERT_TRUE(doc->external);
    EXPECT_EQ(doc->external->text, "two");
    EXPECT_FALSE(doc->replacedBaseline);
    model->comparing.set(true);
    // While comparing, the configuration shrinks to two entries and the render key gains the disk
    // version's revision, so a newer disk version yields a different key.
    auto compare = model->renderConfiguration("en");
    EXPECT_EQ(compare->size(), 2u);
    EXPECT_EQ(model->renderKey(), doc->id + doc->generation + "compare" + doc->external->revision);
}

TEST_F(EditorModelTest, ServiceWorkersHandResultsBackToTheMainThread) {
    put("a.txt", "on a worker");
    Velmarix::ProjectEditorModel::Dependencies d;
    d.recovery = recovery;
    d.main = &main;
    d.bridge = bridge;
    d.hotkeys = hotkeys.get();
    auto threaded = std::make_shared<Velmarix::ProjectEditorModel>(std::move(d));
    threaded->open(project(), std::string("a.txt"), false);
    // Each wait is bounded by a count of real-time waits far above what the
    // few reads need.
    for (int i = 0; i < 400 && !(threaded->current() && threaded->current()->document()); ++i) main.waitAndRun(0.05);
    ASSERT_TRUE(threaded->current() && threaded->current()->document());
    EXPECT_EQ(threaded->current()->document()->text, "on a worker");
    EXPECT_FALSE(threaded->loading.get());
    threaded.reset();  // the workers finish and join; late results are dropped
    // Runs whatever the workers posted before they ended; those tasks must cope with the model
    // being gone.
    main.runPending();
}

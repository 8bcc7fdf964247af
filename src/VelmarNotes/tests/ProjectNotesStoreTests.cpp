/*
 * Tests ProjectNotesStore, which handles a single folder: the project's notes, or one folder under
 * docs when it is given path components. Files are planted directly or through the store, and the
 * results are checked against the disk, including the hidden history, drafts and pins. Saving and
 * deleting are also run against a second writer, which a test seam lets in at chosen points of the
 * operation. Two ways of listing are compared throughout: list() fails as a whole, while
 * indexedDocuments() returns what it can read together with an issue for what it cannot.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "VelmarNotes/ProjectNotesStore.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarNotes;
using namespace VelmarTesting;
namespace fs = std::filesystem;

namespace {

struct Project {
    TemporaryDirectory dir;
    double clock = 1'700'000'000.0;
    fs::path notes() const { return dir.path() / ".velmarix/notes"; }
    // Each call builds a new store on the same folder and the same clock. The lambda captures
    // this, so the Project has to outlive the store.
    ProjectNotesStore store() {
        return ProjectNotesStore(dir.path(), [this] { return clock += 0.001; });
    }
    // Bypasses the store, so the file has no history until a store operation records one.
    void put(const std::string& name, std::string_view body) {
        fs::create_directories(notes());
        writeText(notes() / name, body, 0644);
    }
};

bool failedWith(const auto& result, NotesFailure f) { return !result && result.error().is(f); }

// Collects the hidden names under which a save or delete parks a file while it works. An empty
// result after an operation means it cleaned up behind itself, on failure too.
std::vector<std::string> hiddenLeftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& n : namesIn(folder))
        if (n.starts_with(".exchange-") || n.starts_with(".delete-") || n.starts_with(".write-")) out.push_back(n);
    return out;
}

}  // namespace

TEST(ProjectNotesStore, CreateListReadAndNames) {
    Project p;
    auto store = p.store();
    auto empty = store.list();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Listing a project without notes succeeds and must not create the folder.
    EXPECT_FALSE(fs::exists(p.notes()));

    auto created = store.create("  Hello, World!  ");
    ASSERT_TRUE(created);
    // The title is trimmed, lowercased and its punctuation and spaces turned into single hyphens:
    // "  Hello, World!  " gives "hello-world", then eight hex digits. The heading in the body
    // keeps the title's own spelling.
    EXPECT_TRUE(std::regex_match(created->fileName, std::regex("hello-world-[0-9a-f]{8}\\.md"))) << created->fileName;
    EXPECT_EQ(created->body, "# Hello, World!\n\n");
    EXPECT_EQ(created->title, "Hello, World!");
    EXPECT_EQ(modeOf(p.notes() / created->fileName), 0644);
    for (const char* bad : {"", "   ", "two\nlines"}) EXPECT_TRUE(failedWith(store.create(bad), NotesFailure::invalidTitle));
    EXPECT_TRUE(failedWith(store.create(std::string(181, 'a')), NotesFailure::invalidTitle));
    // Nothing of this title survives in a file name, so "note" stands in for it. The title itself
    // is valid and is kept.
    auto punctuation = store.create("?!");
    ASSERT_TRUE(punctuation);
    EXPECT_TRUE(punctuation->fileName.starts_with("note-"));

    p.put("Note 10.md", "# Note 10");
    p.put("Note 2.md", "# Note 2");
    p.put("zeta.md", "# Zeta");
    // Neither this hidden file nor the .txt below is a note; both must be absent from the listing.
    p.put(".plan.md", "hidden");
    p.put("plan.txt", "text");
    ASSERT_TRUE(store.setPinned("zeta.md", true));
    auto listed = store.list();
    ASSERT_TRUE(listed);
    std::vector<std::string> titles;
    for (const auto& n : *listed) titles.push_back(n.title);
    // The pinned note comes first despite its Z. The others go by title, with numbers compared by
    // value: "Note 2" precedes "Note 10", although a plain text comparison would put "Note 10"
    // first.
    EXPECT_EQ(titles, (std::vector<std::string>{"Zeta", "?!", "Hello, World!", "Note 2", "Note 10"}));
    EXPECT_TRUE(listed->front().pinned);
    EXPECT_TRUE(failedWith(store.read(".plan.md"), NotesFailure::missing));
    EXPECT_TRUE(failedWith(store.read("plan.txt"), NotesFailure::missing));
    // The same name gives another failure for writing than for reading: a read just finds no such
    // note, a save refuses the name.
    EXPECT_TRUE(failedWith(store.save("plan.txt", "x", ""), NotesFailure::unsafePath));
    EXPECT_TRUE(failedWith(store.setPinned("absent.md", true), NotesFailure::missing));

    // Path components select a folder under docs, here docs/guide, which create() makes when
    // needed. Documentation gets the plain name "intro.md" while it is free and hex digits only on
    // a clash.
    auto docs = ProjectNotesStore(p.dir.path(), std::vector<std::string>{"guide"});
    auto first = docs.create("Intro");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fileName, "intro.md");
    auto second = docs.create("Intro");
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::regex_match(second->fileName, std::regex("intro-[0-9a-f]{8}\\.md")));
    EXPECT_TRUE(fs::exists(p.dir.path() / "docs/guide/intro.md"));
}

TEST(ProjectNotesStore, LimitsAndOddFiles) {
    Project p;
    auto store = p.store();
    // The limit of 524,288 bytes is inclusive: a file of just that size is read, one byte more is
    // refused.
    p.put("big.md", std::string(524288, 'a'));
    p.put("bigger.md", std::string(524289, 'a'));
    EXPECT_TRUE(store.read("big.md"));
    EXPECT_TRUE(failedWith(store.read("bigger.md"), NotesFailure::tooLarge));
    p.put("target.md", "t");
    fs::create_symlink(p.notes() / "target.md", p.notes() / "link.md");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The store
    // has to refuse it without hanging.
    ASSERT_EQ(::mkfifo((p.notes() / "fifo.md").c_str(), 0644), 0);
    // After this line target.md and hard.md are two names of one file, so target.md, an ordinary
    // note until now, is refused as well.
    fs::create_hard_link(p.notes() / "target.md", p.notes() / "hard.md");
    EXPECT_TRUE(failedWith(store.read("link.md"), NotesFailure::unsafePath));
    EXPECT_TRUE(failedWith(store.read("fifo.md"), NotesFailure::unsafePath));
    EXPECT_TRUE(failedWith(store.read("hard.md"), NotesFailure::unsafePath));
    // The whole listing fails over these files, where indexedDocuments() below still returns
    // big.md.
    EXPECT_TRUE(failedWith(store.list(), NotesFailure::tooLarge));
    // The byte 0xE9 announces a three-byte UTF-8 sequence, but the text ends there, so it cannot
    // be decoded.
    p.put("bad.md", "caf\xe9");  // Latin-1, not UTF-8
    auto indexed = store.indexedDocuments();
    ASSERT_TRUE(indexed);
    std::vector<std::string> names;
    for (const auto& d : indexed->documents) names.push_back(d.fileName);
    EXPECT_EQ(names, (std::vector<std::string>{"big.md"}));
    // Ordered by name. Only the size issue carries a number, the limit that was passed.
    const std::vector<ProjectDocumentIssue> expected{
        {"bad.md", ProjectDocumentIssue::Reason::invalidText, std::nullopt},
        {"bigger.md", ProjectDocumentIssue::Reason::fileTooLarge, 524288},
        {"fifo.md", ProjectDocumentIssue::Reason::unavailable, std::nullopt},
        // Both names of a file with two links say why.
        {"hard.md", ProjectDocumentIssue::Reason::multipleLinks, std::nullopt},
        {"link.md", ProjectDocumentIssue::Reason::unavailable, std::nullopt},
        {"target.md", ProjectDocumentIssue::Reason::multipleLinks, std::nullopt},
    };
    EXPECT_EQ(indexed->issues, expected);
    std::stop_source stop;
    stop.request_stop();
    auto cancelled = store.indexedDocuments(stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, NotesError::Kind::cancelled);

    // A link as ".velmarix" is never followed; a root reached through a link is.
    Project q;
    fs::create_directories(q.dir.path() / "elsewhere/notes");
    fs::create_symlink(q.dir.path() / "elsewhere", q.dir.path() / ".velmarix");
    // The link leads to a folder of the same project that does contain notes, and it is refused
    // all the same. The root is treated differently: the caller chose it, so a link there is
    // followed.
    EXPECT_TRUE(failedWith(q.store().list(), NotesFailure::unsafePath));
    Project r;
    r.put("a.md", "# A");
    fs::create_symlink(r.dir.path(), q.dir.path() / "root-link");
    auto viaLink = ProjectNotesStore(q.dir.path() / "root-link").read("a.md");
    ASSERT_TRUE(viaLink);
    EXPECT_EQ(viaLink->title, "A");
}

TEST(ProjectNotesStore, SaveKeepsEveryBodyAndRefusesStaleVersions) {
    Project p;
    auto store = p.store();
    auto note = store.create("Plan");
    ASSERT_TRUE(note);
    // Saving an unchanged body with the current version does nothing: the same note comes back and
    // no revision is written.
    auto same = store.save(note->fileName, note->body, note->version);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *note);
    auto none = store.history(note->fileName);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto saved = store.save(note->fileName, "# Plan\nv1", note->version);
    ASSERT_TRUE(saved);
    EXPECT_EQ(readText(p.notes() / note->fileName), "# Plan\nv1");
    EXPECT_TRUE(failedWith(store.save(note->fileName, "stale", note->version), NotesFailure::conflict));
    // A refused save must leave the file as it was, so the content is checked again after the
    // conflict.
    EXPECT_EQ(readText(p.notes() / note->fileName), "# Plan\nv1");

    std::string version = saved->version;
    // Thirty saves, each of which needs the version returned by the one before it.
    for (int i = 2; i <= 31; ++i) {
        auto next = store.save(note->fileName, "body " + std::to_string(i), version);
        ASSERT_TRUE(next) << i;
        version = next->version;
    }
    auto history = store.history(note->fileName);
    ASSERT_TRUE(history);
    // With the created body and "v1" there have been 32 bodies, and the newest 30 are kept. Those
    // two are dropped, which leaves "body 31" at the front and "body 2" at the back.
    ASSERT_EQ(history->size(), 30u);
    EXPECT_EQ(history->front().body, "body 31");
    EXPECT_EQ(history->back().body, "body 2");
    // Counts the files themselves: older revisions are deleted from disk, not just hidden from the
    // result.
    EXPECT_EQ(namesIn(p.notes() / ".history" / note->fileName).size(), 30u);
    EXPECT_TRUE(hiddenLeftovers(p.notes()).empty());

    ProjectNote current = *store.read(note->fileName);
    ASSERT_TRUE(store.recordRevision(current));
    // Recording a revision directly, without a save, keeps to the same limit of 30.
    EXPECT_EQ(store.history(note->fileName)->size(), 30u);
}

TEST(ProjectNotesStore, AnotherWriterAtEachPointLosesNothing) {
    // The other writer acts at each listed point (in place or by rename);
    // afterwards each of its bodies is in the file or in the history.
    struct Row {
        std::vector<StorePoint> points;
        // Writing in place changes the content of the existing file; a rename puts a different
        // file under the name. A save that watched only for one of them would miss the other.
        bool inPlace;
    };
    // The last row interferes twice: first before the store exchanges the files, then again before
    // it swaps them back on finding a foreign body.
    const Row rows[] = {
        {{StorePoint::afterVersionCheck}, false},
        {{StorePoint::beforeExchange}, false},
        {{StorePoint::beforeExchange}, true},
        {{StorePoint::afterExchange}, false},
        {{StorePoint::beforeExchange, StorePoint::beforeSwapBack}, false},
    };
    int rowNumber = 0;
    for (const Row& row : rows) {
        ++rowNumber;
        Project p;
        p.put("a.md", "original");
        auto store = p.store();
        const auto original = store.read("a.md")->version;
        std::vector<std::string> theirs;
        // Called by the store in the middle of the save. Each hit writes a new numbered body, so a
        // later check can tell which of the other writer's texts survived.
        store.setTestSeam([&](StorePoint point) {
            if (std::find(row.points.begin(), row.points.end(), point) == row.points.end()) return;
            const std::string body = "theirs " + std::to_string(theirs.size());
            theirs.push_back(body);
            if (row.inPlace) {
                writeText(p.notes() / "a.md", body, 0644);
            } else {
                writeText(p.notes() / "theirs.tmp", body, 0644);
                fs::rename(p.notes() / "theirs.tmp", p.notes() / "a.md");
            }
        });
        auto result = store.save("a.md", "mine", original);
        // Removes the callback, which holds references to locals of this loop, before the store is
        // used for checking.
        store.setTestSeam({});
        // Proves that each listed point was reached. Without it, a row whose point never came up
        // would pass without testing anything.
        ASSERT_EQ(theirs.size(), row.points.size()) << rowNumber;
        const std::string file = readText(p.notes() / "a.md");
        auto history = store.history("a.md");
        ASSERT_TRUE(history);
        std::vector<std::string> bodies;
        for (const auto& r : *history) bodies.push_back(r.body);
        for (const auto& body : theirs)
            EXPECT_TRUE(file == body || std::count(bodies.begin(), bodies.end(), body) > 0) << rowNumber << body;
        // In every row something else has replaced "original" in the file, so it must be in the
        // history whether the save succeeded or not.
        EXPECT_TRUE(std::count(bodies.begin(), bodies.end(), "original") > 0);
        // Success and conflict are both allowed, but the file must agree with the answer: "mine"
        // after a success, one of the other writer's bodies after a conflict.
        if (result) {
            EXPECT_EQ(file, "mine") << rowNumber;
        } else {
            EXPECT_TRUE(result.error().is(NotesFailure::conflict)) << rowNumber;
            // A swap back that raced a second rewrite may leave either of them in place.
            EXPECT_TRUE(std::count(theirs.begin(), theirs.end(), file) > 0) << rowNumber << file;
        }
        EXPECT_TRUE(hiddenLeftovers(p.notes()).empty()) << rowNumber;
    }
}

TEST(ProjectNotesStore, DeleteArchivesAndRefusesStaleVersions) {
    Project p;
    auto store = p.store();
    p.put("a.md", "# A");
    const auto version = store.read("a.md")->version;
    // A version that does not match refuses the deletion and leaves the note in place, just as it
    // refuses a save.
    EXPECT_TRUE(failedWith(store.remove("a.md", std::string(64, '0')), NotesFailure::conflict));
    EXPECT_TRUE(fs::exists(p.notes() / "a.md"));
    ASSERT_TRUE(store.saveDraft({"a.md", "draft", version, VelmarCore::Date{10}}));
    // Deleting also drops the note's draft and records its body. "# A" was planted without the
    // store, so the revision found below can only come from the deletion itself.
    ASSERT_TRUE(store.remove("a.md", version));
    EXPECT_FALSE(fs::exists(p.notes() / "a.md"));
    EXPECT_TRUE(store.drafts()->empty());
    EXPECT_EQ(*store.archivedTopics(), std::vector<std::string>{"a.md"});
    EXPECT_EQ(store.history("a.md")->front().body, "# A");
    p.put("a.md", "again");
    // A topic counts as archived while it has history but no file. Putting a.md back takes it off
    // the list, though its old revisions remain.
    EXPECT_TRUE(store.archivedTopics()->empty());
    EXPECT_TRUE(failedWith(store.remove("b.md", version), NotesFailure::missing));

    // Another writer replaces the note while it is moved aside: its text stays.
    const auto again = store.read("a.md")->version;
    // At this point the old note already lies under a hidden name and "a.md" is free. The deletion
    // must finish with the file it moved and not touch the new one that took the name.
    store.setTestSeam([&](StorePoint point) {
        if (point == StorePoint::afterDeleteMoveAside) writeText(p.notes() / "a.md", "theirs", 0644);
    });
    EXPECT_TRUE(store.remove("a.md", again));
    store.setTestSeam({});
    EXPECT_EQ(readText(p.notes() / "a.md"), "theirs");
    EXPECT_TRUE(hiddenLeftovers(p.notes()).empty());
}

TEST(ProjectNotesStore, DraftsKeepTheNewestAndSurviveADamagedOne) {
    Project p;
    auto store = p.store();
    p.put("a.md", "# A");
    p.put("b.md", "# B");
    const std::string v(64, 'a');
    ASSERT_TRUE(store.saveDraft({"a.md", "one", v, VelmarCore::Date{100.25}}));
    // An older draft is ignored without an error, so one that arrives late cannot replace newer
    // text. An equal time does replace, as the next save shows.
    ASSERT_TRUE(store.saveDraft({"a.md", "older", v, VelmarCore::Date{50}}));
    EXPECT_EQ(store.drafts()->at(0).body, "one");
    ASSERT_TRUE(store.saveDraft({"a.md", "same time", v, VelmarCore::Date{100.25}}));
    EXPECT_EQ(store.drafts()->at(0).body, "same time");
    EXPECT_EQ(modeOf(p.notes() / ".drafts/a.md.json"), 0644);

    ASSERT_TRUE(store.clearDraft("a.md", VelmarCore::Date{200}));
    // A tie with a clear goes the other way: a draft stamped exactly 200 is refused, and the one
    // at 200.001 is the first to be kept.
    ASSERT_TRUE(store.saveDraft({"a.md", "at the clear", v, VelmarCore::Date{200}}));
    EXPECT_TRUE(store.drafts()->empty());
    ASSERT_TRUE(store.saveDraft({"a.md", "after", v, VelmarCore::Date{200.001}}));
    EXPECT_EQ(store.drafts()->size(), 1u);

    // A damaged draft and foreign files are skipped; the others come back.
    writeText(p.notes() / ".drafts/b.md.json", "{damaged", 0644);
    writeText(p.notes() / ".drafts/notes.txt", "x", 0644);
    writeText(p.notes() / ".drafts/.x.md.json", "x", 0644);
    auto listed = store.drafts();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().fileName, "a.md");
    // Listing skips the damaged draft but must leave its bytes alone, as they may be all that is
    // left of someone's text.
    EXPECT_EQ(readText(p.notes() / ".drafts/b.md.json"), "{damaged");
    // The next draft of that note moves the damaged file aside.
    ASSERT_TRUE(store.saveDraft({"b.md", "new", v, VelmarCore::Date{1}}));
    EXPECT_EQ(store.drafts()->size(), 2u);
    bool aside = false;
    for (const auto& n : namesIn(p.notes() / ".drafts")) aside = aside || n.starts_with("b.md.json.refused-");
    EXPECT_TRUE(aside);

    // Reconciling after a save.
    const std::string w(64, 'b'), other(64, 'c');
    // The draft is based on v and the save started from another version, so the draft is none of
    // its business and stays unchanged.
    ASSERT_TRUE(store.reconcileDraft("a.md", "saved", other, w));
    EXPECT_EQ(store.drafts()->front().baseVersion, v);
    // Now the save started from the draft's own base while the texts differ, so the draft survives
    // and moves from v to w. Its time stays 200.001: a new base is not a new edit.
    ASSERT_TRUE(store.reconcileDraft("a.md", "saved", v, w));
    auto rebased = store.drafts();
    ASSERT_EQ(rebased->front().fileName, "a.md");
    EXPECT_EQ(rebased->front().baseVersion, w);
    EXPECT_EQ(rebased->front().savedAt, VelmarCore::Date{200.001});
    // The saved body equals the draft, so the draft is removed; the one that remains belongs to
    // b.md.
    ASSERT_TRUE(store.reconcileDraft("a.md", "after", w, v));
    EXPECT_EQ(store.drafts()->size(), 1u);
    // The same time as the draft just removed. It is refused without an error, so the removal
    // works like a clear and a late repeat cannot bring the draft back.
    EXPECT_TRUE(store.saveDraft({"a.md", "x", v, VelmarCore::Date{200.001}}));
    EXPECT_EQ(store.drafts()->size(), 1u);
}

TEST(ProjectNotesStore, PinsAndSubfolders) {
    Project p;
    auto store = p.store();
    p.put("a.md", "# A");
    ASSERT_TRUE(store.setPinned("a.md", true));
    // Pinning twice must not list the name twice, and unpinning twice below must not fail.
    ASSERT_TRUE(store.setPinned("a.md", true));
    EXPECT_EQ(readText(p.notes() / ".pins.json"), R"(["a.md"])");
    ASSERT_TRUE(store.setPinned("a.md", false));
    ASSERT_TRUE(store.setPinned("a.md", false));
    EXPECT_EQ(readText(p.notes() / ".pins.json"), "[]");
    writeText(p.notes() / ".pins.json", "{", 0644);
    // Unreadable pins make list() fail, while indexedDocuments() goes on and reports the trouble
    // under an empty path, since it concerns the folder and not one document.
    EXPECT_FALSE(store.list());
    auto indexed = store.indexedDocuments();
    ASSERT_TRUE(indexed);
    EXPECT_EQ(indexed->issues.front(), (ProjectDocumentIssue{"", ProjectDocumentIssue::Reason::unavailable, std::nullopt}));

    fs::create_directories(p.dir.path() / "docs/b");
    fs::create_directories(p.dir.path() / "docs/a");
    fs::create_directories(p.dir.path() / "docs/.hidden");
    fs::create_symlink(p.dir.path() / "docs/a", p.dir.path() / "docs/link");
    // An empty list of components means docs itself, in contrast to leaving the argument out,
    // which selects the notes.
    auto docs = ProjectNotesStore(p.dir.path(), std::vector<std::string>{});
    // Sorted by name. The hidden folder and the link are left out, the link even though it points
    // to a folder that is listed.
    EXPECT_EQ(*docs.subdirectories(false), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(docs.subdirectories(true)->empty());
    auto image = docs.imageBytes("docs/a/x.png");
    EXPECT_TRUE(failedWith(image, NotesFailure::missing));
    writeText(p.dir.path() / "docs/a/x.png", "PNG", 0644);
    // Image paths start at the project root, so "docs/" is part of the path although this store
    // already stands in docs.
    EXPECT_EQ(*docs.imageBytes("docs/a/x.png"), "PNG");
    EXPECT_TRUE(failedWith(docs.imageBytes("../x.png"), NotesFailure::unsafePath));
}

TEST(ProjectNotesStore, ScanLimitsOfOneFolder) {
    using Reason = ProjectDocumentIssue::Reason;
    struct Case {
        std::string name;
        std::function<void(Project&)> fill;
        std::size_t documents;
        std::vector<ProjectDocumentIssue> issues;
    };
    const std::vector<Case> cases = {
        {"2,049 entries",
         [](Project& p) {
             for (int i = 0; i < 2049; ++i) p.put("x" + std::to_string(i) + ".txt", "x");
             p.put("a.md", "# A");
         },
         1, {{"", Reason::scanLimit, std::nullopt}}},
        {"257 notes",
         [](Project& p) {
             for (int i = 0; i < 257; ++i) {
                 char name[16];
                 std::snprintf(name, sizeof name, "n%03d.md", i);
                 p.put(name, "x");
             }
         },
         256, {{"", Reason::scanLimit, std::nullopt}}},
        {"16 MiB in one folder",
         [](Project& p) {
             // 33 notes of 500,000 bytes: the 34th half-megabyte would pass 16 MiB.
             for (int i = 0; i < 34; ++i) {
                 char name[16];
                 std::snprintf(name, sizeof name, "b%02d.md", i);
                 p.put(name, std::string(500'000, 'b'));
             }
             // Thirty-three notes take 16,500,000 of 16,777,216 bytes, so b33.md does not fit but
             // these four bytes do. A note that is too much is skipped and named, and the scan
             // goes on: 33 and this one make 34.
             p.put("small.md", "fits");
         },
         34, {{"b33.md", Reason::scanLimit, std::nullopt}}},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so the files of one cannot count towards the limit of the
        // next.
        Project p;
        c.fill(p);
        auto indexed = p.store().indexedDocuments();
        ASSERT_TRUE(indexed) << c.name;
        EXPECT_EQ(indexed->documents.size(), c.documents) << c.name;
        EXPECT_EQ(indexed->issues, c.issues) << c.name;
        // list() refuses each folder that indexedDocuments() returned in part, so its callers
        // never mistake a cut listing for a full one.
        EXPECT_TRUE(failedWith(p.store().list(), NotesFailure::tooLarge)) << c.name;
    }
}

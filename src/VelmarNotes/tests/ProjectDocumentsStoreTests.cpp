/*
 * Runs ProjectDocumentsStore against a throwaway project folder and checks both its results and
 * the files it leaves on disk. The store joins two places: plain names such as "n.md" are notes in
 * .velmarix/notes, and names starting with "docs/" are documentation in nested folders. Tests
 * plant files directly or through the store, then compare snapshots, versions, history, drafts and
 * rendered pages. A version returned by a read or save has to be passed to the next save or
 * remove. One hand-driven clock stamps both the store's actions and the drafts the tests build, so
 * their order in time is fixed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "VelmarNotes/ProjectDocumentsStore.h"
#include "VelmarRuntime/ProjectNotesContext.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarNotes;
using namespace VelmarTesting;
namespace fs = std::filesystem;
using Reason = ProjectDocumentIssue::Reason;

namespace {

// Member order matters: the store's initializer uses dir.path(), and its lambda captures this, so
// dir and clock must be declared before store. For the same reason a Project must not be copied or
// moved, or the lambda would keep advancing the clock of the old object.
struct Project {
    TemporaryDirectory dir;
    // Seconds. The store's lambda adds a millisecond per call and some tests add to it themselves,
    // so two stamps taken from it are never equal.
    double clock = 1'700'000'000.0;
    ProjectDocumentsStore store{dir.path(), [this] { return clock += 0.001; }};

    // Writes straight to disk, past the store, as an editor outside the program would. The store
    // therefore records no revision for such a file at this point.
    void put(const std::string& relative, std::string_view body) {
        auto path = dir.path() / relative;
        fs::create_directories(path.parent_path());
        writeText(path, body, 0644);
    }
    void folder(const std::string& relative) { fs::create_directories(dir.path() / relative); }
};

// False for a success as well as for a different failure, so a call that unexpectedly works fails
// the check instead of reading an error that isn't there.
bool failedWith(const auto& result, NotesFailure f) { return !result && result.error().is(f); }

std::vector<std::string> identifiers(const std::vector<ProjectNote>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.fileName);
    return out;
}

}  // namespace

// The root of the documentation is listed as "" even though docs does not exist. Looking must not
// create anything: both folders have to be absent after snapshot() and hasNotes().
TEST(ProjectDocumentsStore, EmptyProjectHasOnlyTheDocumentationRoot) {
    Project p;
    auto shot = p.store.snapshot();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->documents.empty());
    EXPECT_EQ(shot->folders, std::vector<std::string>{""});
    EXPECT_TRUE(shot->issues.empty());
    EXPECT_EQ(p.store.hasNotes(), false);
    EXPECT_FALSE(fs::exists(p.dir.path() / "docs"));
    EXPECT_FALSE(fs::exists(p.dir.path() / ".velmarix"));
}

TEST(ProjectDocumentsStore, OrdersPinnedThenTitleThenPath) {
    Project p;
    p.put(".velmarix/notes/a.md", "# Alpha");
    p.put("docs/z.md", "# Zulu");
    p.put("docs/guide/n10.md", "# Note 10");
    p.put(".velmarix/notes/n9.md", "# Note 9");
    p.put("docs/same.md", "# Same");
    p.put(".velmarix/notes/same.md", "# Same");
    ASSERT_TRUE(p.store.setPinned("docs/z.md", true));
    auto shot = p.store.snapshot();
    ASSERT_TRUE(shot);
    // Numbers inside titles compare by value, so "Note 9" precedes "Note 10". The two "Same" notes
    // tie on title and fall back to the path in the project: ".velmarix/notes/same.md" sorts
    // before "docs/same.md". Comparing the identifiers instead would turn that pair round, as
    // "docs/same.md" sorts before "same.md".
    EXPECT_EQ(identifiers(shot->documents),
              (std::vector<std::string>{"docs/z.md", "a.md", "n9.md", "docs/guide/n10.md", "same.md", "docs/same.md"}));
    EXPECT_TRUE(shot->documents.front().pinned);
    // Folder names are relative to docs, without the "docs/" that document identifiers carry.
    EXPECT_EQ(shot->folders, (std::vector<std::string>{"", "guide"}));
    EXPECT_EQ(p.store.hasNotes(), true);
}

TEST(ProjectDocumentsStore, RoutesIdentifiersToTheirFolderStores) {
    Project p;
    p.put("docs/guide/intro.md", "# Intro\n");
    p.put("docs/intro.md", "# Root intro\n");
    auto nested = p.store.read("docs/guide/intro.md");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->fileName, "docs/guide/intro.md");
    EXPECT_EQ(nested->title, "Intro");
    // Compares addresses: asking twice for a folder must give the same store object, not an equal
    // copy, so state held in it carries over from one call to the next.
    EXPECT_EQ(&p.store.docs("guide"), &p.store.docs("guide"));
    ASSERT_TRUE(p.store.read("docs/intro.md"));
    EXPECT_EQ(p.store.read("docs/intro.md")->body, "# Root intro\n");

    auto saved = p.store.save("docs/guide/intro.md", "# Intro\nmore\n", nested->version);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->fileName, "docs/guide/intro.md");
    EXPECT_EQ(readText(p.dir.path() / "docs/guide/intro.md"), "# Intro\nmore\n");
    // nested->version was used up by the save above, so it no longer names the content on disk. A
    // caller must go on with saved->version.
    EXPECT_TRUE(failedWith(p.store.save("docs/guide/intro.md", "x", nested->version), NotesFailure::conflict));
    auto history = p.store.history("docs/guide/intro.md");
    ASSERT_TRUE(history);
    // One save leaves two revisions: the body that was replaced, which was put there without the
    // store, and the body that was written.
    ASSERT_EQ(history->size(), 2u);
    for (const auto& r : *history) EXPECT_EQ(r.fileName, "docs/guide/intro.md");
    // Revisions of documentation are kept beside the notes in a mirrored folder tree, which leaves
    // docs itself free of hidden folders.
    EXPECT_TRUE(fs::is_directory(p.dir.path() / ".velmarix/notes/.docs/guide/.history"));

    // A slash is accepted only behind "docs/", so "a/b.md" is refused for its form, while "x.md"
    // is well formed and merely absent. Callers can tell the two apart by the failure.
    EXPECT_TRUE(failedWith(p.store.read("a/b.md"), NotesFailure::unsafePath));
    EXPECT_TRUE(failedWith(p.store.read("x.md"), NotesFailure::missing));
    EXPECT_TRUE(failedWith(p.store.save("../x.md", "x", ""), NotesFailure::unsafePath));

    ASSERT_TRUE(p.store.remove("docs/guide/intro.md", saved->version));
    EXPECT_FALSE(fs::exists(p.dir.path() / "docs/guide/intro.md"));
    // A removed document stays reachable through its history, under the full identifier and not
    // the bare file name.
    EXPECT_EQ(p.store.archivedTopics(), std::vector<std::string>{"docs/guide/intro.md"});
}

TEST(ProjectDocumentsStore, CreateChecksSourceAndFolder) {
    Project p;
    // A parent step, a hidden name, an absolute path and an empty component. Each is refused
    // before a folder is made, which the check for docs after the loop confirms.
    for (const char* bad : {"a/../b", ".hidden", "/abs", "a//b"})
        EXPECT_TRUE(failedWith(p.store.create("T", std::nullopt, ProjectDocumentSource::documentation, bad),
                               NotesFailure::unsafePath))
            << bad;
    EXPECT_FALSE(fs::exists(p.dir.path() / "docs"));

    auto deep = p.store.create("Deep", std::nullopt, ProjectDocumentSource::documentation, "new/deeper");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->fileName, "docs/new/deeper/deep.md");
    EXPECT_TRUE(fs::exists(p.dir.path() / deep->relativePath()));
    // Missing parents are created along the way; this looks at the intermediate folder, not just
    // the last one.
    EXPECT_EQ(modeOf(p.dir.path() / "docs/new"), 0755);

    auto top = p.store.create("Top", std::string("text"), ProjectDocumentSource::documentation, "");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->fileName, "docs/top.md");
    // A taken name is never overwritten: the first "Top" gets top.md, the second a name with a
    // suffix.
    auto again = p.store.create("Top", std::string("more"), ProjectDocumentSource::documentation, "");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->fileName.starts_with("docs/top-")) << again->fileName;

    // For a note the folder argument has no effect: "guide" is neither refused nor created. Notes
    // also get a suffix at the first use of a title, unlike documentation.
    auto note = p.store.create("Plan", std::nullopt, ProjectDocumentSource::notes, "guide");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->fileName.starts_with("plan-")) << note->fileName;
    EXPECT_TRUE(fs::exists(p.dir.path() / ".velmarix/notes" / note->fileName));
    EXPECT_FALSE(fs::exists(p.dir.path() / "docs/guide"));
}

TEST(ProjectDocumentsStore, DraftsOfEveryFolderSurviveTheirContentFolder) {
    Project p;
    // Each draft advances the shared clock, so it is stamped later than whatever the store or an
    // earlier draft took from it.
    auto draft = [&](std::string id, std::string body) {
        return NoteDraft{std::move(id), std::move(body), "base", VelmarCore::Date::fromUnixSeconds(p.clock += 0.001)};
    };
    // docs/a is never created in this test. The draft lives under .velmarix/notes/.docs/a, and
    // drafts() has to find it there without help from the content folder.
    ASSERT_TRUE(p.store.saveDraft(draft("docs/a/b.md", "unsaved")));
    ASSERT_TRUE(p.store.saveDraft(draft("n.md", "note text")));
    EXPECT_TRUE(fs::exists(p.dir.path() / ".velmarix/notes/.docs/a/.drafts"));
    EXPECT_TRUE(failedWith(p.store.saveDraft(draft("a/b.md", "x")), NotesFailure::unsafePath));
    auto drafts = p.store.drafts();
    ASSERT_TRUE(drafts);
    ASSERT_EQ(drafts->size(), 2u);
    EXPECT_EQ((*drafts)[0].fileName, "n.md");
    EXPECT_EQ((*drafts)[1].fileName, "docs/a/b.md");
    EXPECT_EQ((*drafts)[1].body, "unsaved");

    // A draft taken before a clear arrives late and is refused; one after it is kept.
    auto early = draft("docs/a/b.md", "stale");
    ASSERT_TRUE(p.store.clearDraft("docs/a/b.md"));
    // The refusal is silent: the call succeeds and the late draft is dropped, so the count of
    // drafts is what shows it. One remains, that of n.md.
    ASSERT_TRUE(p.store.saveDraft(early));
    EXPECT_EQ(p.store.drafts()->size(), 1u);
    ASSERT_TRUE(p.store.saveDraft(draft("docs/a/b.md", "fresh")));
    EXPECT_EQ(p.store.drafts()->size(), 2u);
}

// After a save, a draft is judged against the saved body and the version the save started from.
// With "# B" saved over version a, a draft "# B" is dropped as already saved, a draft "# C" based
// on a is moved to version b, and a draft with another base keeps it.
TEST(ProjectDocumentsStore, ReconcileFollowsTheSavedVersion) {
    struct Case {
        std::string draftBase;
        std::string draftBody;
        std::optional<std::string> after;  // base of the stored draft afterwards; none when gone
    };
    Project p;
    p.put("docs/r.md", "# A\n");
    auto a = p.store.read("docs/r.md");
    ASSERT_TRUE(a);
    auto b = p.store.save("docs/r.md", "# B\n", a->version);
    ASSERT_TRUE(b);
    for (const Case& c : {Case{a->version, "# B\n", std::nullopt}, Case{a->version, "# C\n", b->version},
                          Case{"other", "# D\n", std::string("other")}}) {
        // Empties the slot left by the previous row. The draft that follows is stamped a full
        // second later, so this clear does not cause it to be refused.
        ASSERT_TRUE(p.store.clearDraft("docs/r.md"));
        ASSERT_TRUE(p.store.saveDraft(
            {"docs/r.md", c.draftBody, c.draftBase, VelmarCore::Date::fromUnixSeconds(p.clock += 1)}));
        ASSERT_TRUE(p.store.reconcileDraft("docs/r.md", "# B\n", a->version, b->version));
        auto drafts = p.store.drafts();
        ASSERT_TRUE(drafts);
        if (!c.after) {
            EXPECT_TRUE(drafts->empty()) << c.draftBody;
        } else {
            ASSERT_EQ(drafts->size(), 1u) << c.draftBody;
            EXPECT_EQ(drafts->front().baseVersion, *c.after);
            EXPECT_EQ(drafts->front().body, c.draftBody);
        }
    }
}

TEST(ProjectDocumentsStore, FolderScanLimits) {
    Project p;
    // 300 folders: the first 256 of the depth-first ascending walk.
    for (int i = 0; i < 300; ++i) {
        char name[32];
        // Zero padding makes the order of names equal the order of numbers, which the expected
        // first and last folders rely on.
        std::snprintf(name, sizeof name, "docs/f%03d", i);
        p.folder(name);
    }
    auto shot = p.store.snapshot();
    ASSERT_TRUE(shot);
    // The root counts towards the 256, so "" and f000 to f254 fill the list and f255 is the first
    // one left out.
    ASSERT_EQ(shot->folders.size(), 256u);
    EXPECT_EQ(shot->folders[1], "f000");
    EXPECT_EQ(shot->folders.back(), "f254");
    EXPECT_EQ(shot->issues, (std::vector<ProjectDocumentIssue>{{"docs/", Reason::scanLimit, std::nullopt}}));
    // Once a scan has hit a limit, creating is refused too, even for a note, whose own folder is
    // nowhere near full.
    EXPECT_TRUE(failedWith(p.store.create("T", std::nullopt, ProjectDocumentSource::notes, ""), NotesFailure::tooLarge));
    fs::remove_all(p.dir.path() / "docs");

    // Depth: a folder 16 levels down that has a subfolder.
    std::string path = "docs";
    for (int i = 1; i <= 17; ++i) path += "/d" + std::to_string(i);
    p.folder(path);
    shot = p.store.snapshot();
    ASSERT_TRUE(shot);
    // The root plus d1 to d16. The folder d17 is not listed; the issue names its parent instead,
    // with a slash at the end.
    ASSERT_EQ(shot->folders.size(), 17u);
    // Cuts "docs/" (5 characters) from the front and "/d17" from the back, leaving
    // "d1/d2/.../d16".
    std::string sixteen = path.substr(5, path.rfind('/') - 5);
    EXPECT_EQ(shot->folders.back(), sixteen);
    EXPECT_EQ(shot->issues,
              (std::vector<ProjectDocumentIssue>{{"docs/" + sixteen + "/", Reason::scanLimit, std::nullopt}}));
}

TEST(ProjectDocumentsStore, DocumentAndByteLimits) {
    Project p;
    // 1,025 small documents over five folders of at most 256.
    for (int i = 0; i < 1025; ++i) {
        char name[48];
        // Dividing by 250 keeps each folder below its own limit of 256: g0 to g3 hold 250 each and
        // g4 the last 25. Only the limit for the whole project is reached, at the 1,025th
        // document, n1024.md.
        std::snprintf(name, sizeof name, "docs/g%d/n%04d.md", i / 250, i);
        p.put(name, "x");
    }
    auto shot = p.store.snapshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->documents.size(), 1024u);
    EXPECT_EQ(shot->issues, (std::vector<ProjectDocumentIssue>{{"docs/g4/n1024.md", Reason::scanLimit, std::nullopt}}));
    EXPECT_TRUE(failedWith(p.store.create("T", std::nullopt, ProjectDocumentSource::notes, ""), NotesFailure::tooLarge));
    fs::remove_all(p.dir.path() / "docs");

    // 32 MiB: seventeen documents of 2,000,000 bytes in three folders.
    std::string big(2'000'000, 'b');
    // Sixteen bodies make 32,000,000 bytes and fit in 33,554,432; the seventeenth would make
    // 34,000,000. Seven to a folder is 14,000,000, below the 16 MiB a single folder may hold, so
    // again it is the project's limit that stops the scan.
    for (int i = 0; i < 17; ++i) p.put("docs/h" + std::to_string(i / 7) + "/b" + std::to_string(i) + ".md", big);
    shot = p.store.snapshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->documents.size(), 16u);
    ASSERT_EQ(shot->issues.size(), 1u);
    EXPECT_EQ(shot->issues[0].path, "docs/h2/b16.md");
    EXPECT_EQ(shot->issues[0].reason, Reason::scanLimit);
}

TEST(ProjectDocumentsStore, FolderStoreIssuesCarryTheirPrefix) {
    Project p;
    p.put("docs/guide/huge.md", std::string(ProjectNotesStore::maximumDocumentationBytes + 1, 'x'));
    p.put(".velmarix/notes/big.md", std::string(ProjectNotesStore::maximumBytes + 1, 'x'));
    p.put(".velmarix/notes/ok.md", "# ok");
    auto shot = p.store.snapshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(identifiers(shot->documents), std::vector<std::string>{"ok.md"});
    // Each file is one byte over the limit for its kind, and the issue reports that limit. Paths
    // here start at the project root even for notes, so big.md appears with its folder although a
    // listed note is named without it. Neither file keeps ok.md out of the snapshot.
    EXPECT_EQ(shot->issues,
              (std::vector<ProjectDocumentIssue>{
                  {".velmarix/notes/big.md", Reason::fileTooLarge, ProjectNotesStore::maximumBytes},
                  {"docs/guide/huge.md", Reason::fileTooLarge, ProjectNotesStore::maximumDocumentationBytes}}));
}

// The stop is requested before the calls begin. There are no drafts or archived topics here, yet
// both calls must report the cancellation and not an empty list, which a caller would take for the
// real state.
TEST(ProjectDocumentsStore, CancelledCallsGiveNoPartialResult) {
    Project p;
    p.put("docs/a.md", "a");
    std::stop_source stop;
    stop.request_stop();
    auto cancelled = [](const auto& result) {
        return !result && result.error().kind == NotesError::Kind::cancelled;
    };
    EXPECT_TRUE(cancelled(p.store.snapshot(stop.get_token())));
    EXPECT_TRUE(cancelled(p.store.drafts(stop.get_token())));
    EXPECT_TRUE(cancelled(p.store.archivedTopics(stop.get_token())));
}

namespace {
std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    // Moves on by one character after a match, so overlapping matches would count as well; the
    // texts searched for here cannot overlap themselves.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
}  // namespace

TEST(ProjectDocumentsStore, RenderEmbedsImagesWithinLimits) {
    Project p;
    std::string many;
    for (int i = 0; i < 40; ++i) {
        p.put("img/" + std::to_string(i) + ".png", "png" + std::to_string(i));
        many += "![i](../../img/" + std::to_string(i) + ".png)\n";
    }
    // The second argument is the page's path from the project root, and image links resolve from
    // its folder: "../../img" climbs out of .velmarix/notes. Of 40 images the first 32 are
    // embedded and the other 8 become placeholders.
    auto page = p.store.render(many, ".velmarix/notes/a.md");
    ASSERT_TRUE(page);
    EXPECT_EQ(count(*page, "<img src=\"data:image/png;base64,"), 32u);
    EXPECT_EQ(count(*page, "class=image-missing"), 8u);

    const std::string eight(8 * 1024 * 1024, 'i');
    for (const char* name : {"big/a.png", "big/b.png", "big/c.png"}) p.put(name, eight);
    p.put("small.png", "small");
    page = p.store.render("![a](big/a.png) ![b](big/b.png) ![c](big/c.png) ![s](small.png)", "a.md");
    ASSERT_TRUE(page);
    // Two images of 8 MiB are embedded and the third is not. The five-byte image after it is left
    // out as well, so being small does not get an image past the total.
    EXPECT_EQ(count(*page, "<img src="), 2u);
    EXPECT_NE(page->find("c [big/c.png]"), std::string::npos);
    EXPECT_NE(page->find("s [small.png]"), std::string::npos);

    // Above the project, through a link, too large, not an image: left out;
    // the page still renders.
    p.put("x.png", "x");
    p.put("huge.png", std::string(11 * 1024 * 1024, 'h'));
    p.put("text.txt", "t");
    fs::create_symlink(p.dir.path() / "x.png", p.dir.path() / "link.png");
    // The first link climbs three levels from a folder two levels deep and so leaves the project.
    // link.png points at a good image inside the project and is still refused, because it is a
    // link. The last image shows that four refusals in a row do not spoil a valid one.
    page = p.store.render(
        "![up](../../../x.png) ![l](../../link.png) ![h](../../huge.png) ![t](../../text.txt) ![ok](../../x.png)",
        ".velmarix/notes/a.md");
    ASSERT_TRUE(page);
    EXPECT_EQ(count(*page, "<img src="), 1u);
    EXPECT_NE(page->find("<img src=\"data:image/png;base64,eA==\" alt=\"ok\">"), std::string::npos);
    EXPECT_EQ(count(*page, "class=image-missing"), 4u);

    std::stop_source stop;
    stop.request_stop();
    auto cancelled = p.store.render("![ok](x.png)", "docs/a.md", stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, NotesError::Kind::cancelled);
}

// The store and the runtime each work out the notes folder for themselves. This fails if one of
// them moves it without the other, which would leave agents looking in the wrong place.
TEST(ProjectDocumentsStore, NamesTheFolderTheLauncherHandsToAgents) {
    Project p;
    auto note = p.store.create("Setup", std::string("# Setup\n"), ProjectDocumentSource::notes, "");
    ASSERT_TRUE(note);
    EXPECT_TRUE(fs::exists(VelmarRuntime::ProjectNotesContext::directory(p.dir.path()) / note->fileName));
}

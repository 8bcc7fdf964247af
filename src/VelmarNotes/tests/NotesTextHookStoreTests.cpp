/*
 * Tests a store that reads and saves one text file which other programs may change at the same
 * time. Place sets up a folder for files and one for drafts and opens stores on them. The tests
 * cover which files may be opened, what reading and saving do to the bytes, and where drafts are
 * kept. For races, a hook installed in the store or in the platform's file exchange replaces the
 * file in the middle of a save, and the test then looks at the result, the file and any hidden
 * files left beside it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "VelmarNotes/NotesTextHookStore.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarNotes;
using namespace VelmarTesting;
namespace fs = std::filesystem;

namespace {

bool failedWith(const auto& result, NotesFailure f) { return !result && result.error().is(f); }
// Succeeding with an empty value is the normal answer when no draft exists. A failed result is
// something else, so both levels are tested.
bool noDraft(const NotesResult<std::optional<NoteDraft>>& result) { return result && !*result; }

// dir must stay above base: members are set up in the order they are declared, and base is worked
// out from dir.path().
struct Place {
    TemporaryDirectory dir;
    fs::path base;  // where files go; the temporary folder unless on another file system
    // The temporary folder may itself be reached through a link. The store reports resolved paths,
    // so the base is resolved too, or equal places would compare as different.
    Place() : base(fs::canonical(dir.path())) {}
    // The caller owns this folder and removes it. Drafts still go to the temporary folder, so here
    // file and draft can lie on different file systems.
    explicit Place(fs::path other) : base(std::move(other)) {}
    fs::path drafts() const { return dir.path() / "drafts"; }
    fs::path put(const std::string& relative, std::string_view bytes, mode_t mode = 0644) const {
        auto path = base / relative;
        fs::create_directories(path.parent_path());
        writeText(path, bytes, mode);
        return path;
    }
    // Without roots the base itself is the root. A refused store is reported here and comes back
    // as null, so cases that expect a refusal call make directly.
    std::shared_ptr<NotesTextHookStore> editable(const fs::path& file, std::vector<fs::path> roots = {}) const {
        if (roots.empty()) roots.push_back(base);
        auto store = NotesTextHookStore::make(file, true, roots, drafts());
        EXPECT_TRUE(store) << file;
        return store ? *store : nullptr;
    }
};

// Another writer replacing the file in one rename, as editors and agents do.
void replaceFile(const fs::path& file, std::string_view bytes) {
    // Written in the same folder, so the rename stays within one file system and swaps the name in
    // one step. The file gets a new inode, which means a store can't rely on one it saw before.
    auto temp = file.parent_path() / ".other-writer";
    writeText(temp, bytes, 0644);
    fs::rename(temp, file);
}

// Gives the contents, not the names: a test can then tell whose text was left without knowing the
// name picked for the hidden file.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& n : namesIn(folder))
        if (n.starts_with(".velmar-note-")) out.push_back(readText(folder / n));
    return out;
}

}  // namespace

TEST(NotesTextHookStore, OpeningDecidesRootAndRefusals) {
    Place p;
    const auto& b = p.base;
    struct Case {
        fs::path file;
        std::vector<fs::path> roots;
        bool editable;
        std::optional<NotesFailure> failure;
        fs::path root;  // the root chosen, relative to the base
    };
    // The deepest root that holds the file wins, whatever the order of the list. Containment goes
    // by whole path parts, so a folder whose name is the base plus "q" is outside although the
    // strings share a prefix. A store that is not editable needs no roots and takes the file's own
    // folder. The files themselves don't exist here: opening needs the folder, not the file.
    const Case cases[] = {
        {b / "a.TXT", {b}, true, std::nullopt, ""},
        {b / "a.Markdown", {b}, true, std::nullopt, ""},
        {b / "a.mdx", {b}, true, NotesFailure::unsafePath, ""},
        {b / "README", {b}, true, NotesFailure::unsafePath, ""},
        {b / "a\tb.md", {b}, true, NotesFailure::unsafePath, ""},
        {b / "a\nb.md", {b}, true, NotesFailure::unsafePath, ""},
        {b / "a\u200Db.md", {b}, true, NotesFailure::unsafePath, ""},
        {"relative.md", {b}, true, NotesFailure::unsafePath, ""},
        {b / "a.md", {}, true, NotesFailure::unsafePath, ""},
        {b / "docs/a.md", {b, b / "docs"}, true, std::nullopt, "docs"},
        {b / "docs/./x/../a.md", {b / "docs/", b}, true, std::nullopt, "docs"},
        {b.string() + "q/a.md", {b}, true, NotesFailure::unsafePath, ""},
        {b / "missing/a.md", {b / "missing"}, true, NotesFailure::unavailable, ""},
        {b / "gone/a.md", {}, false, NotesFailure::unavailable, ""},
        {b / "docs/a.md", {}, false, std::nullopt, "docs"},
    };
    fs::create_directories(b / "docs");
    for (const auto& c : cases) {
        auto store = NotesTextHookStore::make(c.file, c.editable, c.roots, p.drafts());
        if (c.failure) {
            EXPECT_TRUE(failedWith(store, *c.failure)) << c.file;
            continue;
        }
        ASSERT_TRUE(store) << c.file;
        EXPECT_EQ((*store)->root(), c.root.empty() ? b : b / c.root) << c.file;
        // The path is tidied as text, so "docs/./x/../a.md" becomes docs/a.md even though no
        // folder x exists.
        EXPECT_EQ((*store)->url(), b / c.file.lexically_normal().lexically_relative(b)) << c.file;
        EXPECT_EQ((*store)->recovery().parent_path(), p.drafts());
    }
}

TEST(NotesTextHookStore, LinksAndOddFilesAreRefused) {
    Place p;
    fs::create_directories(p.base / "real/sub");
    p.put("real/sub/a.md", "# A");
    fs::create_directory_symlink(p.base / "real", p.base / "linked");

    // A root that is a link is resolved at creation and works.
    auto throughRoot = p.editable(p.base / "linked/sub/a.md", {p.base / "linked"});
    ASSERT_TRUE(throughRoot);
    EXPECT_EQ(throughRoot->url(), p.base / "real/sub/a.md");
    EXPECT_TRUE(throughRoot->read());

    // A link on the way or as the file fails every call.
    auto viaLink = p.editable(p.base / "linked/sub/a.md");
    // This time the base is the root and the link lies below it. Opening succeeds, and the refusal
    // comes with the call that touches the file.
    EXPECT_TRUE(failedWith(viaLink->read(), NotesFailure::unsafePath));
    fs::create_symlink(p.base / "real/sub/a.md", p.base / "real/link.md");
    EXPECT_TRUE(failedWith(p.editable(p.base / "real/link.md")->read(), NotesFailure::unsafePath));

    // A folder swapped for a link after creation.
    auto swapped = p.editable(p.base / "real/sub/a.md");
    // The old name now leads through a link to the very same file, and the store still refuses:
    // the way to the file is checked on each call, not just when the store is made.
    fs::rename(p.base / "real/sub", p.base / "real/sub-moved");
    fs::create_directory_symlink(p.base / "real/sub-moved", p.base / "real/sub");
    EXPECT_TRUE(failedWith(swapped->read(), NotesFailure::unsafePath));
    // The version is made up, yet the failure is unsafePath and not conflict, so the path is
    // judged before the version.
    EXPECT_TRUE(failedWith(swapped->save("x", "v"), NotesFailure::unsafePath));

    p.put("hard.md", "x");
    // A hard link gives the file a second name. A save that swaps in a new file would leave the
    // other name with the old text, so such a file is refused on reading already.
    fs::create_hard_link(p.base / "hard.md", p.base / "hard2.md");
    EXPECT_TRUE(failedWith(p.editable(p.base / "hard.md")->read(), NotesFailure::unsafePath));
    // Opening a pipe for reading normally waits for a writer. A store that did so would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo((p.base / "pipe.md").c_str(), 0644), 0);
    EXPECT_TRUE(failedWith(p.editable(p.base / "pipe.md")->read(), NotesFailure::unsafePath));
}

TEST(NotesTextHookStore, ReadingRules) {
    Place p;
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<NotesFailure> failure;
    };
    // The limit itself is allowed and one byte more is not. A lone 0xE9 at the end starts a UTF-8
    // sequence that has no further bytes. The length 3 is given because a plain literal would end
    // at the zero byte.
    const Case cases[] = {
        {"limit.md", std::string(NotesTextHookStore::maximumBytes, 'a'), std::nullopt},
        {"over.md", std::string(NotesTextHookStore::maximumBytes + 1, 'a'), NotesFailure::tooLarge},
        {"latin1.md", "caf\xE9", NotesFailure::invalidText},
        {"nul.md", std::string("a\0b", 3), NotesFailure::invalidText},
    };
    for (const auto& c : cases) {
        p.put(c.name, c.bytes);
        auto note = p.editable(p.base / c.name)->read();
        if (c.failure)
            EXPECT_TRUE(failedWith(note, *c.failure)) << c.name;
        else
            EXPECT_TRUE(note) << c.name;
    }
    EXPECT_TRUE(failedWith(p.editable(p.base / "absent.md")->read(), NotesFailure::missing));

    p.put("lone.md", "a\rb\r\nc");
    auto lone = p.editable(p.base / "lone.md")->read();
    ASSERT_TRUE(lone);
    // Only the pair \r\n becomes \n. A single \r is part of the text and has to survive.
    EXPECT_EQ(lone->body, "a\rb\nc");
    EXPECT_EQ(lone->fileName, (p.base / "lone.md").string());
    // Equal to its own floor means the time is in whole seconds, without a fraction.
    EXPECT_EQ(lone->modified.unixSeconds(), std::floor(lone->modified.unixSeconds()));
}

TEST(NotesTextHookStore, SaveKeepsMarkLineEndsAndMode) {
    Place p;
    const std::string original = "\xEF\xBB\xBF# Title\r\nline\r\n";
    auto file = p.put("crlf.md", original, 0640);
    auto store = p.editable(file);
    auto note = store->read();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->body, "# Title\nline\n");
    // The version is taken from the bytes on disk, with mark and \r\n, not from the converted
    // body. A change of line ends alone thus counts as a new version.
    EXPECT_EQ(note->version, noteVersion(original));

    // Under this mask a newly created file would lose its group bits and 0640 would become 0600,
    // so the check below shows that the save sets the mode itself. The mask belongs to the whole
    // process and is put back before an assertion can leave the test.
    const mode_t oldMask = ::umask(077);
    auto saved = store->save("# Title\nline\nmore\n", note->version);
    ::umask(oldMask);
    ASSERT_TRUE(saved);
    const std::string written = "\xEF\xBB\xBF# Title\r\nline\r\nmore\r\n";
    EXPECT_EQ(readText(file), written);
    EXPECT_EQ(saved->version, noteVersion(written));
    EXPECT_EQ(modeOf(file), 0640);
    EXPECT_TRUE(leftovers(p.base).empty());

    // The same body writes nothing, and a stale version conflicts even then.
    struct stat before {};
    ::stat(file.c_str(), &before);
    // A save that wrote would swap in a new file, so an unchanged inode and time show that nothing
    // was written.
    auto same = store->save(saved->body, saved->version);
    ASSERT_TRUE(same);
    struct stat after {};
    ::stat(file.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_TRUE(failedWith(store->save(saved->body, note->version), NotesFailure::conflict));
    // The version is current in these two calls, so the refusal can only come from the text.
    EXPECT_TRUE(failedWith(store->save(std::string("a\0b", 3), saved->version), NotesFailure::invalidText));
    EXPECT_TRUE(failedWith(store->save(std::string(NotesTextHookStore::maximumBytes + 1, 'x'), saved->version),
                           NotesFailure::tooLarge));
}

TEST(NotesTextHookStore, AnotherWriterAtEachPointLosesNothing) {
    struct Case {
        HookStorePoint point;
        std::string file;                    // what the file holds afterwards
        std::vector<std::string> leftovers;  // hidden files, by content
    };
    const Case cases[] = {
        {HookStorePoint::afterVersionCheck, "theirs", {}},
        {HookStorePoint::beforeExchange, "theirs", {}},
        // After the exchange our text is in place; theirs came too late and
        // displaced ours, which the check then finds under the hidden name.
        {HookStorePoint::afterExchange, "theirs", {"ours"}},
        {HookStorePoint::beforeSwapBack, "theirs", {"third"}},
    };
    for (const auto& c : cases) {
        Place p;
        auto file = p.put("n.md", "base");
        auto store = p.editable(file);
        auto note = store->read();
        ASSERT_TRUE(note);
        // The store calls this at named points inside save, on the same thread of events. It acts
        // at the one point under test, so each case has a single foreign write at a known place.
        store->setTestSeam([&](HookStorePoint point) {
            if (point != c.point) return;
            if (point == HookStorePoint::beforeSwapBack)
                replaceFile(file, "third");
            else
                replaceFile(file, "theirs");
        });
        if (c.point == HookStorePoint::beforeSwapBack) {
            // Reaching the swap back needs a writer before the exchange too.
            store->setTestSeam([&](HookStorePoint point) {
                // Traced: "theirs" replaces "base", then the exchange puts "ours" in the file and
                // "theirs" under the hidden name. That isn't the version we read, so the store
                // sets out to swap back. Just before it does, "third" replaces "ours", and the
                // swap then brings "theirs" back and hides "third".
                if (point == HookStorePoint::beforeExchange) replaceFile(file, "theirs");
                if (point == HookStorePoint::beforeSwapBack) replaceFile(file, "third");
            });
        }
        auto saved = store->save("ours", note->version);
        if (c.point == HookStorePoint::afterExchange) {
            // Our save went through; the other writer's rename replaced it.
            ASSERT_TRUE(saved);
            EXPECT_EQ(readText(file), "theirs");
            continue;
        }
        EXPECT_TRUE(failedWith(saved, NotesFailure::conflict)) << static_cast<int>(c.point);
        if (c.point == HookStorePoint::beforeSwapBack) {
            // The swap back moved "third" under the hidden name and "theirs" back.
            EXPECT_EQ(readText(file), "theirs");
            // The hidden file is kept because it holds a text that is not ours and exists nowhere
            // else.
            EXPECT_EQ(leftovers(p.base), std::vector<std::string>{"third"});
        } else {
            EXPECT_EQ(readText(file), c.file);
            EXPECT_EQ(leftovers(p.base), c.leftovers);
        }
    }
}

TEST(NotesTextHookStore, ExchangeFallbackAndTmpfs) {
    // The hooks below capture nothing, so the step and the file reach them through statics.
    static int step = 0;
    static fs::path target;
    // The other writer renames its text over the file once, before the
    // given step of the three-rename fallback. Its text always survives;
    // ours is in place after a success (before step 3 the other writer's
    // rename simply comes after ours) and kept by the caller after a failure.
    struct Case {
        int racingStep;  // 0: no other writer
        std::optional<NotesFailure> failure;
        std::string file;
    };
    const Case cases[] = {{0, std::nullopt, "ours"},
                          {1, NotesFailure::conflict, "theirs"},
                          {2, NotesFailure::unavailable, "theirs"},
                          {3, std::nullopt, "theirs"}};
    for (const auto& c : cases) {
        Place p;
        auto file = p.put("n.md", "base");
        target = file;
        auto store = p.editable(file);
        auto note = store->read();
        step = c.racingStep;
        // The first hook makes the exchange fail with EINVAL, as on a file system that lacks it,
        // which leads the store to the renames. The second is told the number of the coming step
        // and clears the wanted one before writing, so the other writer acts once.
        VelmarPlatform::setExchangeSeam({[] { return EINVAL; }, [](int s) {
                                             if (s != step) return;
                                             step = 0;
                                             replaceFile(target, "theirs");
                                         }});
        auto saved = store->save("ours", note->version);
        // The hook applies beyond this store, so it is removed before the checks and can't affect
        // later cases or tests.
        VelmarPlatform::setExchangeSeam({});
        if (c.failure)
            EXPECT_TRUE(failedWith(saved, *c.failure)) << c.racingStep;
        else
            EXPECT_TRUE(saved) << c.racingStep;
        EXPECT_EQ(readText(file), c.file) << c.racingStep;
        // Our text is either in the file or still with the caller, so a hidden copy of it would be
        // mere litter.
        for (const auto& left : leftovers(p.base)) EXPECT_NE(left, "ours") << c.racingStep;
    }

    // The skip comes after the fallback cases, which have run by then. Only the part that needs a
    // real tmpfs is left out.
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    // The process number keeps test runs at the same time out of each other's folder.
    fs::path shm = fs::path("/dev/shm") / ("velmar-hook-" + std::to_string(::getpid()));
    fs::create_directories(shm);
    {
        Place p(shm);
        auto file = p.put("n.md", "base");
        auto store = p.editable(file);
        auto note = store->read();
        auto saved = store->save("on tmpfs", note->version);
        ASSERT_TRUE(saved);
        EXPECT_EQ(readText(file), "on tmpfs");
        EXPECT_TRUE(leftovers(shm).empty());
    }
    fs::remove_all(shm);
}

TEST(NotesTextHookStore, DraftsArePrivateAndKeyedByPath) {
    Place p;
    auto file = p.put("docs/n.md", "# N");
    auto first = p.editable(file, {p.base});
    auto second = p.editable(file, {p.base / "docs"});
    // The two stores have different roots but name the same file. The draft's name depends on the
    // file's path alone, so either store finds what the other saved.
    EXPECT_EQ(first->recovery(), second->recovery());
    EXPECT_TRUE(noDraft(first->draft()));
    ASSERT_TRUE(first->saveDraft("unsaved", "v1"));
    EXPECT_EQ(modeOf(p.drafts()), 0700);
    EXPECT_EQ(modeOf(first->recovery()), 0600);
    auto read = second->draft();
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read);
    EXPECT_EQ((*read)->body, "unsaved");
    EXPECT_EQ((*read)->baseVersion, "v1");
    EXPECT_EQ((*read)->fileName, file.string());
    ASSERT_TRUE(second->clearDraft());
    EXPECT_FALSE(fs::exists(first->recovery()));
    // Already cleared by the second store: clearing a draft that isn't there counts as success.
    EXPECT_TRUE(first->clearDraft());

    // A copied draft of another file, and one that does not decode.
    auto other = p.editable(p.put("other.md", "o"));
    ASSERT_TRUE(other->saveDraft("theirs", "v"));
    // The copy decodes well but names other.md inside. The store compares that name with its own
    // file and refuses, so one file's draft is not offered for another.
    fs::copy_file(other->recovery(), first->recovery());
    EXPECT_TRUE(failedWith(first->draft(), NotesFailure::unsafePath));
    // Written with mode 0600, so that the content alone is the reason for the failure.
    writeText(first->recovery(), "{not json", 0600);
    auto broken = first->draft();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, NotesError::Kind::decoding);

    // Not editable: no draft, and every change refused.
    auto readOnly = NotesTextHookStore::make(file, false, {}, p.drafts());
    ASSERT_TRUE(readOnly);
    // The broken draft is still on disk, yet the answer is "no draft" and not a decoding error: a
    // store that is not editable doesn't look at it.
    EXPECT_TRUE(noDraft((*readOnly)->draft()));
    EXPECT_TRUE(failedWith((*readOnly)->saveDraft("x", "v"), NotesFailure::unsafePath));
    EXPECT_TRUE(failedWith((*readOnly)->clearDraft(), NotesFailure::unsafePath));
    EXPECT_TRUE(failedWith((*readOnly)->save("x", "v"), NotesFailure::unsafePath));
}

TEST(NotesTextHookStore, RefusesADraftsFolderThatIsNotPrivate) {
    Place p;
    auto file = p.put("n.md", "# N");
    fs::create_directories(p.drafts());
    ::chmod(p.drafts().c_str(), 0755);
    auto store = p.editable(file);
    EXPECT_FALSE(store->saveDraft("x", "v"));
    // Reading is refused too, although the folder holds no draft. The folder is judged before its
    // contents.
    EXPECT_FALSE(store->draft());
    // The store refuses but doesn't tighten the mode of a folder it finds.
    EXPECT_EQ(modeOf(p.drafts()), 0755);

    fs::remove_all(p.drafts());
    // The target has the right mode, 0700, so the link itself is the only ground for refusing.
    fs::create_directories(p.dir.path() / "real-drafts");
    ::chmod((p.dir.path() / "real-drafts").c_str(), 0700);
    fs::create_directory_symlink(p.dir.path() / "real-drafts", p.drafts());
    EXPECT_FALSE(store->saveDraft("x", "v"));
    // A failed result alone would not show that nothing was written through the link.
    EXPECT_TRUE(namesIn(p.dir.path() / "real-drafts").empty());
}

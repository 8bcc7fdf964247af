/*
 * Checks how text around an offset becomes candidate paths, and how a candidate is resolved to a
 * real file with an optional line and column. Most tests build the same tree of files, folders and
 * links under a temporary home. They also pin what keeps the work bounded: the cap on candidates,
 * the single scan over quotes and the counted existence tests.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarTextHooks/TextHookPaths.h"
#include "VelmarTextHooks/TextHookText.h"

using namespace VelmarTextHooks;
namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, since opening the stream would otherwise fail without a word.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// A project with a working folder below it and a file outside.
struct Tree {
    // Declared first because root and outside are initialised from it, and members are built in
    // declaration order. For the same reason it is destroyed last.
    VelmarTesting::TemporaryHome home;
    fs::path root = home.root() / "project";
    fs::path outside = home.root() / "outside";
    TextHookContext context;

    Tree() {
        touch(root / "src/app.c");
        // Here the colon and number belong to the file's name, and there is no plain src/main.c
        // beside it.
        touch(root / "src/main.c:12");
        touch(root / "docs/guide.md");
        touch(root / "my file.txt");
        // The same name exists in the working folder and in the project root, to show which is
        // tried first.
        touch(root / "work/only-here.c");
        touch(root / "only-here.c");
        fs::create_directories(root / "src:3");
        touch(outside / "secret.md");
        // The two links cross the border in opposite directions: docs-link lies outside and leads
        // into docs, while escape.md lies in docs and leads to the file outside.
        fs::create_directory_symlink(root / "docs", outside / "docs-link");
        fs::create_symlink(outside / "secret.md", root / "docs/escape.md");
        context.projectRoot = root.string();
        context.workingDirectory = (root / "work").string();
        // Both extra roots are given relative to the project root.
        context.editableRoots = TextHookPaths::editableRoots(root.string(), {"docs", "../outside/docs-link"});
    }
};

std::optional<TextHookFile> resolve(const Tree& tree, const std::string& text) {
    return TextHookPaths::resolve(text, tree.context);
}

}  // namespace

TEST(TextHookPaths, ResolvesLocationSuffixes) {
    Tree tree;
    // The working folder is "work", hence the leading "../". Lines and columns start at 1, so a 0,
    // a trailing colon or an overflowing number rejects the whole text instead of just losing the
    // suffix. A name that exists as written wins over reading its end as a location.
    struct Case {
        std::string text;
        std::optional<std::string> file;  // relative to the project
        std::optional<std::int64_t> line, column;
    } cases[] = {
        {"../src/app.c:12:7", "src/app.c", 12, 7},
        {"../src/app.c:12", "src/app.c", 12, {}},
        {"../src/app.c:0", {}, {}, {}},
        {"../src/app.c:12:", {}, {}, {}},
        {"../src/app.c:12:0", {}, {}, {}},
        {"../src/app.c:99999999999999999999", {}, {}, {}},
        {"src/main.c:12", "src/main.c:12", {}, {}},  // a name that really ends in ":12"
        {"src:3", "src:3", {}, {}},                  // the folder's own name
        {"src/../src:3", "src:3", {}, {}},
        {"docs:3", {}, {}, {}},                      // no suffix on a folder
        {"\"../src/app.c\":3", "src/app.c", 3, {}},
        {"  ../src/app.c  ", "src/app.c", {}, {}},
        {"file://../src/app.c", {}, {}, {}},
        {"my\\ file.txt", "my file.txt", {}, {}},
        {"only-here.c", "work/only-here.c", {}, {}},  // the working folder first
    };
    for (const auto& c : cases) {
        auto file = resolve(tree, c.text);
        ASSERT_EQ(file.has_value(), c.file.has_value()) << c.text;
        if (!file) continue;
        EXPECT_EQ(file->url, tree.root / *c.file) << c.text;
        EXPECT_EQ(file->line, c.line) << c.text;
        EXPECT_EQ(file->column, c.column) << c.text;
    }
    // Without a working folder the same name falls back to the project root.
    tree.context.workingDirectory.reset();
    EXPECT_EQ(resolve(tree, "only-here.c")->url, tree.root / "only-here.c");
}

TEST(TextHookPaths, TildeAndOtherUsersHomes) {
    Tree tree;
    // A bare tilde stands for the temporary home, so the test writes nothing to the real one.
    touch(tree.home.home() / "notes/today.md");
    auto file = resolve(tree, "~/notes/today.md");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->url, tree.home.home() / "notes/today.md");

    // A tilde with a user name is looked up in the password database. The running user is sure to
    // be a real entry there, so the test asks for that one.
    const struct passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(TextHookPaths::expandingTilde(std::string("~") + me->pw_name + "/x"), std::string(me->pw_dir) + "/x");
    EXPECT_EQ(TextHookPaths::expandingTilde(std::string("~") + me->pw_name), me->pw_dir);
    // An unknown user leaves the text unchanged, tilde included.
    EXPECT_EQ(TextHookPaths::expandingTilde("~no-such-user-here/x"), "~no-such-user-here/x");
}

TEST(TextHookPaths, EditableOnlyInsideTheRootsWithLinksResolved) {
    Tree tree;
    // The default notes folder comes first. docs-link stays in the list although it leads to docs,
    // so duplicates are found by path and not by link target.
    EXPECT_EQ(tree.context.editableRoots,
              (std::vector<std::string>{(tree.root / ".velmarix/notes").string(), (tree.root / "docs").string(),
                                        (tree.outside / "docs-link").string()}))
        << "the relative docs folder is a duplicate of the default";
    // What counts is where the path ends up after following links: escape.md is reached through
    // docs but is not editable, and guide.md is editable even through the outside link. A folder
    // is never editable here, not even docs itself.
    struct Case {
        std::string text;
        bool isDirectory, editable;
    } cases[] = {
        {"../docs/guide.md", false, true},
        {"../docs", true, false},
        {"../src/app.c", false, false},
        {"../docs/escape.md", false, false},                          // a link out of docs
        {tree.outside.string() + "/docs-link/guide.md", false, true},  // a link into docs
        {tree.outside.string() + "/secret.md", false, false},
    };
    for (const auto& c : cases) {
        auto file = resolve(tree, c.text);
        ASSERT_TRUE(file) << c.text;
        EXPECT_EQ(file->isDirectory, c.isDirectory) << c.text;
        EXPECT_EQ(file->editable, c.editable) << c.text;
    }
}

TEST(TextHookPaths, CandidatesAroundTheOffset) {
    Tree tree;
    struct Case {
        std::u16string text;
        std::size_t offsetIn;  // offset of this substring's first unit
        std::u16string at;
        std::optional<std::string> resolvesTo;
    } cases[] = {
        {u"see (src/app.c) now", 0, u"app", "src/app.c"},
        {u"open src/app.c.", 0, u"app", "src/app.c"},
        {u"\"my file.txt\" was", 0, u"file", "my file.txt"},
        {u"'src/app.c':3 here", 0, u"'", "src/app.c"},
        {u"an \"unclosed src/app.c", 0, u"app", "src/app.c"},
        {u"src/app.c:12:7: error", 0, u"app", std::nullopt},  // the colon runs on to the message
        {u"src/app.c:12:3 error", 0, u"app", "src/app.c"},
        {u"http://host/src/app.c", 0, u"app", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto offset = static_cast<std::int64_t>(c.text.find(c.at));
        TextHookContext context = tree.context;
        // Relative names now resolve against the project root only, so the cases need no "../".
        context.workingDirectory.reset();
        std::optional<TextHookFile> found;
        // Takes the first candidate that names an existing file. Each candidate must cover the
        // offset, and its text must be exactly the slice its range describes, since the range is
        // in units of the original text.
        for (const auto& candidate : TextHookPaths::candidates(c.text, offset)) {
            EXPECT_TRUE(candidate.range.location <= offset && offset < candidate.range.end());
            EXPECT_EQ(candidate.text, c.text.substr(candidate.range.location, candidate.range.length));
            if ((found = TextHookPaths::resolve(utf8(candidate.text), context))) break;
        }
        ASSERT_EQ(found.has_value(), c.resolvesTo.has_value()) << utf8(c.text);
        if (found) {
            EXPECT_EQ(found->url, tree.root / *c.resolvesTo) << utf8(c.text);
        }
    }
}

TEST(TextHookPaths, CandidateOrderAndLimits) {
    const std::u16string text = u"x (a/b.c) y";
    const auto all = TextHookPaths::candidates(text, 4);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().text, text) << "the whole token first";
    // Longest first, so a name with spaces or brackets is tried before the shorter pieces inside
    // it.
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].text.size(), all[i].text.size());
    EXPECT_NE(std::find_if(all.begin(), all.end(), [](const auto& c) { return c.text == u"a/b.c"; }), all.end());

    // The quote itself under the pointer keeps the quotes; inside, they go.
    const std::u16string quoted = u"\"a b\"";
    EXPECT_EQ(TextHookPaths::candidates(quoted, 0).front().text, quoted);
    EXPECT_EQ(TextHookPaths::candidates(quoted, 2).front().text, u"a b");

    // X has 100 opening brackets before it and 100 closing ones after it. Pairing each with each
    // would give 10,000 spans, so the number has to be capped.
    std::u16string many;
    for (int i = 0; i < 100; ++i) many += u"a(";
    many += u"X";
    for (int i = 0; i < 100; ++i) many += u")b";
    EXPECT_LE(TextHookPaths::candidates(many, 200).size(), 1250u);
    // Offset 3 is the length of the text and already outside it. A stop requested beforehand gives
    // an empty list as well.
    EXPECT_TRUE(TextHookPaths::candidates(u"abc", 3).empty());
    EXPECT_TRUE(TextHookPaths::candidates(u"abc", -1).empty());
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(TextHookPaths::candidates(u"abc", 1, stopped.get_token()).empty());
}

TEST(TextHookPaths, QuotedCandidatesWithEscapesAndLongRuns) {
    // These go straight to the quote scan, with the whole text as the window. A backslash keeps
    // the next quote from closing, and both stay in the result unchanged. When the backslash is
    // the last unit there is nothing after it to skip to, and the scan must end there.
    struct Case {
        const char* what;
        std::u16string text;
        std::int64_t offset;
        std::vector<std::u16string> found;
    } cases[] = {
        {"escaped quote inside", u"\"a\\\"b\" x", 2, {u"a\\\"b"}},
        {"escape at the window's end", u"\"ab\\", 1, {}},
        {"line break ends the scan", u"\"ab\ncd\"", 1, {}},
        {"an unclosed quote is passed over", u"'x \"ab\"", 5, {u"ab"}},
        {"each quote kind closes only itself", u"`a'b`", 2, {u"a'b"}},
        {"suffix kept with the quotes", u"\"ab\":3:4 x", 1, {u"\"ab\":3:4"}},
    };
    for (const auto& c : cases) {
        std::vector<std::u16string> found;
        for (const auto& candidate :
             TextHookPaths::quotedCandidates(c.text, c.offset, 0, static_cast<std::int64_t>(c.text.size())))
            found.push_back(candidate.text);
        EXPECT_EQ(found, c.found) << c.what;
    }
    // A run of escaped quotes, none closed: the whole window is one scan's
    // work, not one scan per quote; the offset's text is still found after it.
    std::u16string run = u"\"";
    for (int i = 0; i < 4000; ++i) run += u"\\\"";
    run += u"\n\"src\"";
    // Three units from the end is the r of "src". The line break before it ends the long unclosed
    // scan, so the quotes around src pair with each other.
    const auto offset = static_cast<std::int64_t>(run.size()) - 3;
    const auto found = TextHookPaths::candidates(run, offset);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().text, u"src");
}

TEST(TextHookPaths, ExistenceTestsAreCounted) {
    Tree tree;
    // Found under the project root after one test under the working folder.
    TextHookFileTests plenty{10};
    ASSERT_TRUE(TextHookPaths::resolve("src/app.c", tree.context, {}, &plenty));
    // Two tests are spent: one for work/src/app.c, which does not exist, and one for the project's
    // file.
    EXPECT_EQ(plenty.left, 8);
    TextHookFileTests one{1};
    // The only test goes to the working folder, so the existing file in the project is never
    // reached.
    EXPECT_FALSE(TextHookPaths::resolve("src/app.c", tree.context, {}, &one));
    // A suffix costs the tests of both forms.
    TextHookFileTests suffix{10};
    ASSERT_TRUE(TextHookPaths::resolve("src/app.c:3", tree.context, {}, &suffix));
    // Four tests: the text with ":3" under both folders, then without it under both.
    EXPECT_EQ(suffix.left, 6);
    TextHookFileTests none{0};
    // With nothing left even an existing absolute path is not found.
    EXPECT_FALSE(TextHookPaths::resolve("/etc", tree.context, {}, &none));
}

TEST(TextHookPaths, TextTooLongForAnyPathCostsNoTest) {
    Tree tree;
    TextHookFileTests tests{10};
    // The length is checked before the file system is asked, so the count stays at 10 for both
    // texts.
    EXPECT_FALSE(TextHookPaths::resolve(std::string(PATH_MAX + 40, 'a'), tree.context, {}, &tests));
    EXPECT_FALSE(TextHookPaths::resolve("src/" + std::string(PATH_MAX, 'a'), tree.context, {}, &tests));
    EXPECT_EQ(tests.left, 10);
    // Escaped spaces count once: this one still fits.
    std::string escaped;
    for (int i = 0; i < 40; ++i) escaped += "\\ ";
    EXPECT_FALSE(TextHookPaths::resolve("src/" + escaped, tree.context, {}, &tests));
    // A test was spent here, so the text passed the length check and failed only because no such
    // file exists.
    EXPECT_LT(tests.left, 10);
}

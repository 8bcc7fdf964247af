/*
 * Checks the rules for note titles, draft JSON, document paths and links, mostly through tables of
 * inputs with the expected result. The record tests look at values that must survive a copy or a
 * JSON round trip. The path tests go from single components to folders and relative paths, then to
 * identifiers, links resolved against a document, and preview links. Refused input shows as false,
 * an empty optional or a decoding error.
 */
#include <gtest/gtest.h>

#include "VelmarNotes/DocumentPath.h"
#include "VelmarNotes/NoteRecords.h"
#include "VelmarPlatform/Crypto.h"

using namespace VelmarNotes;
namespace DP = VelmarNotes::ProjectDocumentPath;

// The first line that starts with "# " gives the title, with blanks trimmed; failing that, the
// file name does, without folders or its last extension. A heading of blanks alone still counts:
// "# \t " gives an empty title and does not fall through to "# Proper".
TEST(NoteRecords, TitleRule) {
    struct Row {
        const char* fileName;
        std::string body;
        const char* title;
    };
    const Row rows[] = {
        {"a.md", "Intro text\n\n# Setup guide  \nmore", "Setup guide"},
        {"a.md", "## Only a subheading", "a"},
        {"notes.md", "#NoSpace", "notes"},
        {"a.md", "# \t \n# Proper", ""},
        {"docs/api/setup.part.md", "text", "setup.part"},
        {"release.notes.md", "", "release.notes"},
        {"a.md", "intro\n## Part\n# Main title \n# Other", "Main title"},
        {"a.md", "  # indented", "a"},
        {"a.md", "# Title\u3000\t", "Title"},
        // A carriage return before the line feed ends the line.
        {"a.md", "# Windows title\r\nbody\r\n", "Windows title"},
        {"a.md", "\r\n# Second\r\n", "Second"},
    };
    for (const auto& row : rows) EXPECT_EQ(noteTitle(row.fileName, row.body), row.title) << row.body;
    ProjectNote note("docs/a.md", "# T", noteVersion(""), {}, false);
    EXPECT_EQ(note.title, "T");
    // A bare file name puts the renamed copy in the notes folder; the next check shows that the
    // note itself keeps its path.
    EXPECT_EQ(note.renamed("b.md").relativePath(), ".velmarix/notes/b.md");
    EXPECT_EQ(note.relativePath(), "docs/a.md");
    EXPECT_EQ(note.source(), ProjectDocumentSource::documentation);
    EXPECT_EQ(ProjectNote("docs.md", "", "", {}, false).source(), ProjectDocumentSource::notes);
    EXPECT_EQ(noteVersion(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    ProjectNote pinned = note;
    pinned.pinned = true;
    EXPECT_NE(note, pinned);
    EXPECT_EQ(localizationKey(ProjectDocumentSource::documentation), "notes.source.documentation");
}

TEST(NoteRecords, DraftJSON) {
    NoteDraft draft{"a.md", "body \"quoted\"\n", std::string(64, 'a'), VelmarCore::Date{123456.789012345}};
    const auto text = draft.toJSON();
    // The line feed in the body must be written as an escape, so that a draft stays on one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    auto back = NoteDraft::fromJSON(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, draft);
    // Writing the decoded draft again must give the same text, so the fractional seconds may not
    // lose digits on the way.
    EXPECT_EQ(back->toJSON(), text);

    auto extra = NoteDraft::fromJSON(R"({"savedAt":1.5,"body":"b","fileName":"a.md","baseVersion":"v","other":[1]})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->savedAt.secondsSinceReferenceDate, 1.5);
    // In turn: a missing key, a number given as text, text given as a number, a top level that is
    // no object, and JSON cut short.
    for (const char* bad : {R"({"savedAt":1,"body":"b","fileName":"a.md"})",
                            R"({"savedAt":"1","body":"b","fileName":"a.md","baseVersion":"v"})",
                            R"({"savedAt":1,"body":2,"fileName":"a.md","baseVersion":"v"})", R"([1])", "{"}) {
        auto result = NoteDraft::fromJSON(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().kind, NotesError::Kind::decoding);
    }
    EXPECT_EQ(NotesError::of(NotesFailure::conflict), NotesError::of(NotesFailure::conflict));
    EXPECT_NE(NotesError::of(NotesFailure::conflict), NotesError::of(NotesFailure::missing));
}

TEST(DocumentPath, ComponentsFoldersAndPaths) {
    EXPECT_TRUE(DP::validComponent(std::string(220, 'a')));
    EXPECT_FALSE(DP::validComponent(std::string(221, 'a')));
    // The limit of 220 counts UTF-8 bytes, not characters: 74 euro signs of three bytes each make
    // 222.
    std::string threeByte;
    for (int i = 0; i < 74; ++i) threeByte += "\u20ac";
    EXPECT_FALSE(DP::validComponent(threeByte));
    // The zero-width joiner and the right-to-left override are refused because they do not show in
    // a name yet change it.
    for (const char* bad : {"", ".hidden", "a/b", "a\\b", "a\u200db", "a\u202eb", "a\tb", "a\nb"})
        EXPECT_FALSE(DP::validComponent(bad)) << bad;
    EXPECT_TRUE(DP::validComponent("My Note \u00fc.md"));

    EXPECT_TRUE(DP::validFolder("a/b"));
    for (const char* bad : {"", "a/", "a//b", ".hidden", "/a"}) EXPECT_FALSE(DP::validFolder(bad)) << bad;
    // One "a" and fifteen "/a" make sixteen components, the deepest folder allowed.
    std::string sixteen = "a", seventeen;
    for (int i = 1; i < 16; ++i) sixteen += "/a";
    seventeen = sixteen + "/a";
    EXPECT_TRUE(DP::validFolder(sixteen));
    EXPECT_FALSE(DP::validFolder(seventeen));

    // The leading notes folder is exempt from the ban on dot names; the same dot folder below
    // "docs" is not, nor is ".git".
    EXPECT_TRUE(DP::validRelativePath(".velmarix/notes/a.md"));
    EXPECT_FALSE(DP::validRelativePath("docs/.velmarix/a.md"));
    EXPECT_FALSE(DP::validRelativePath(".git/a.md"));
    std::string twenty = "a", twentyOne;
    for (int i = 1; i < 20; ++i) twenty += "/a";
    twentyOne = twenty + "/a";
    EXPECT_TRUE(DP::validRelativePath(twenty));
    EXPECT_FALSE(DP::validRelativePath(twentyOne));
}

TEST(DocumentPath, IdentifiersAndPaths) {
    struct Row {
        const char* identifier;
        std::optional<std::string> path;
    };
    // A bare name belongs to the notes folder and a "docs/" path stands for itself; "a/b.md" fits
    // neither. The extension is matched without regard to case, but the name keeps its spelling.
    for (const Row& row : {Row{"Setup.MD", ".velmarix/notes/Setup.MD"}, Row{"a/b.md", std::nullopt},
                           Row{"docs/a/b.markdown", "docs/a/b.markdown"}, Row{"notes.txt", std::nullopt},
                           Row{"docs/readme", std::nullopt}, Row{".a.md", std::nullopt}}) {
        EXPECT_EQ(DP::relativePath(row.identifier), row.path) << row.identifier;
        if (row.path) {
            EXPECT_EQ(DP::identifier(*row.path), row.identifier);
        }
    }
    EXPECT_EQ(DP::identifier(".velmarix/notes/a.md"), "a.md");
    EXPECT_EQ(DP::identifier(".velmarix/notes/x/a.md"), std::nullopt);
    EXPECT_EQ(DP::identifier("docs/a.md"), "docs/a.md");
    EXPECT_EQ(DP::identifier("src/a.md"), std::nullopt);
    EXPECT_EQ(DP::imageMIME("a/B.JPEG"), "image/jpeg");
    EXPECT_EQ(DP::imageMIME("x.svg"), "image/svg+xml");
    EXPECT_EQ(DP::imageMIME("a.bmp"), std::nullopt);
}

TEST(DocumentPath, ResolvingLinks) {
    using R = std::optional<ResolvedLink>;
    struct Row {
        const char* target;
        const char* document;
        R result;
    };
    // Dots are worked out from the document's folder: from ".velmarix/notes", two steps up reach
    // the project root and a third leaves it, which is refused. "#" gives an empty fragment,
    // unlike a link without one. Escapes must decode to valid UTF-8, so "%ff" fails as "%zz" does.
    const Row rows[] = {
        {"../b.md", "docs/guide/a.md", ResolvedLink{"docs/b.md", std::nullopt}},
        {"../../docs/b.md", ".velmarix/notes/a.md", ResolvedLink{"docs/b.md", std::nullopt}},
        {"../../../b.md", ".velmarix/notes/a.md", std::nullopt},
        {"#install", "docs/a.md", ResolvedLink{"docs/a.md", "install"}},
        {"#", "docs/a.md", ResolvedLink{"docs/a.md", ""}},
        {"b.md#Part%20Two", "docs/a.md", ResolvedLink{"docs/b.md", "Part Two"}},
        {"My%20Note.md", "docs/a.md", ResolvedLink{"docs/My Note.md", std::nullopt}},
        {"My Note.md", "docs/a.md", ResolvedLink{"docs/My Note.md", std::nullopt}},
        {"\u00dcbersicht.md", "docs/a.md", ResolvedLink{"docs/\u00dcbersicht.md", std::nullopt}},
        {"./c/./d.md", "docs/a.md", ResolvedLink{"docs/c/d.md", std::nullopt}},
        {"/etc/hosts", "docs/a.md", std::nullopt},
        {"a\\b.md", "docs/a.md", std::nullopt},
        {"b.md?x=1", "docs/a.md", std::nullopt},
        {"//server/b.md", "docs/a.md", std::nullopt},
        {"mailto:a@b.c", "docs/a.md", std::nullopt},
        {"file:///etc/passwd", "docs/a.md", std::nullopt},
        {"c//d.md", "docs/a.md", std::nullopt},
        {"c/", "docs/a.md", std::nullopt},
        {"%zz.md", "docs/a.md", std::nullopt},
        {"%ff.md", "docs/a.md", std::nullopt},
        {"b.md", "/abs/a.md", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(DP::resolve(row.target, row.document), row.result) << row.target;
}

TEST(DocumentPath, PreviewLinks) {
    struct Row {
        const char* target;
        const char* document;
        std::optional<std::string> link;
    };
    // An https link with a host passes, its spaces escaped; "javascript:" and note links written
    // by hand do not. Relative links become note links, in whose id "&", "=" and "+" are escaped
    // because they have a meaning in a query.
    const Row rows[] = {
        {"HTTPS://Example.com/a?b=1#c", "docs/a.md", "HTTPS://Example.com/a?b=1#c"},
        {"https:relative", "docs/a.md", std::nullopt},
        {"notes.txt", "docs/a.md", std::nullopt},
        {"guide/intro.md#install", "docs/a.md", "velmar-note://open?id=docs/guide/intro.md#install"},
        {"other.md", ".velmarix/notes/a.md", "velmar-note://open?id=other.md"},
        {"b&c=d+e.md#x y", "docs/a.md", "velmar-note://open?id=docs/b%26c%3Dd%2Be.md#x%20y"},
        {"velmar-note://open?id=a.md", "docs/a.md", std::nullopt},
        {"javascript:alert(1)", "docs/a.md", std::nullopt},
        {"https://h/a b", "docs/a.md", "https://h/a%20b"},
    };
    for (const auto& row : rows) EXPECT_EQ(DP::link(row.target, row.document), row.link) << row.target;

    // Reserved characters must come back unchanged from both parts, and an empty fragment must
    // stay distinct from none.
    for (auto [id, fragment] : {std::pair<std::string, std::optional<std::string>>{"docs/b&c=d+e#.md", "P\u00e4rt #2"},
                                {"a.md", std::nullopt}, {"docs/x/y.md", ""}}) {
        auto back = DP::parseNoteLink(DP::noteLink(id, fragment));
        ASSERT_TRUE(back) << id;
        EXPECT_EQ(back->identifier, id);
        EXPECT_EQ(back->fragment, fragment);
    }
    EXPECT_EQ(DP::parseNoteLink("https://open?id=a.md"), std::nullopt);
    EXPECT_EQ(DP::parseNoteLink("velmar-note://open?id=a.md&x=1"), std::nullopt);
}

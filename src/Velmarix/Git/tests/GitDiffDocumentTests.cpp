// The roles of the lines of a commit text, and the visible marks of the
// characters that would hide or reorder what the user reads.
#include <gtest/gtest.h>

#include "Velmarix/Git/GitDiffDocument.h"

using namespace Velmarix;
using R = GitDiffRole;

namespace {

std::vector<R> roles(const GitDiffDocument& d) {
    std::vector<R> out;
    for (const auto& l : d.lines) out.push_back(l.role);
    return out;
}

}  // namespace

// The sample sets look-alikes side by side. An indented blank line is body, so the subject role
// waits for the first line with text, and a bar in the subject does not make it statistics. The
// summary with insertions and deletions is statistics, the bare " 1 file changed" is plain.
TEST(GitDiffDocument, ClassifiesEachLine) {
    const std::string text =
        "commit 0123456789abcdef0123456789abcdef01234567\n"
        "Merge: 0123456 89abcde\n"
        "Author:     A <a@x>\n"
        "AuthorDate: Mon\n"
        "\n"
        "    \n"
        "    The subject | with a bar\n"
        "    body line\n"
        "\n"
        " a.txt | 2 +-\n"
        " 1 file changed, 1 insertion(+), 1 deletion(-)\n"
        " 1 file changed\n"
        "diff --git a/a.txt b/a.txt\n"
        "index 1..2 100644\n"
        "--- a/a.txt\n"
        "+++ b/a.txt\n"
        "@@ -1 +1 @@\n"
        "-old\n"
        "+new\n"
        " context\n"
        "--- a removed line that looks like a name\n"
        "\\ No newline at end of file\n"
        "commit inside the patch";
    const auto doc = GitDiffDocument::format(text);
    EXPECT_EQ(doc.text, text);
    // In the patch, "--- " gives `oldFile` even below a hunk, and a line that starts with "commit"
    // is dim, not a `commitHash`.
    const std::vector<R> expected{R::commitHash, R::person,     R::person,   R::person,     R::plain,   R::body,
                                  R::subject,    R::body,       R::plain,    R::statistics, R::statistics,
                                  R::plain,      R::fileHeader, R::dim,      R::oldFile,    R::newFile, R::hunk,
                                  R::removal,    R::addition,   R::context,  R::oldFile,    R::dim,     R::dim};
    EXPECT_EQ(roles(doc), expected);
    // The lines cover the text, ends included; the last has none.
    ASSERT_FALSE(doc.lines.empty());
    EXPECT_EQ(doc.lines[0].start, 0u);
    // "commit " is 7, the hash 40 and the line end 1, which makes 48.
    EXPECT_EQ(doc.lines[0].length, 48u);
    EXPECT_EQ(doc.lines.back().start + doc.lines.back().length, text.size());
    EXPECT_TRUE(GitDiffDocument::format("").lines.empty());
}

TEST(GitDiffDocument, ShowsHiddenCharactersAsDimMarks) {
    const auto doc = GitDiffDocument::format("    \x1b[31mred\u202E\r\n+\u00e4\U0001F600\r\n");
    EXPECT_EQ(doc.text, "    \u27E8ESC\u27E9[31mred\u27E8U+202E\u27E9\r\n+\u00e4\U0001F600\r\n");
    ASSERT_EQ(doc.marks.size(), 2u);
    EXPECT_EQ(doc.marks[0], (GitDiffDocument::Mark{4, 5}));
    // Marks are placed in the formatted text: 4 spaces, 5 for the ESC mark and 7 for "[31mred" put
    // the second at 16. Its 8 units are "U+202E" and two brackets.
    EXPECT_EQ(doc.marks[1], (GitDiffDocument::Mark{4 + 5 + 7, 8}));
    ASSERT_EQ(doc.lines.size(), 2u);
    EXPECT_EQ(doc.lines[0].role, R::subject);
    // UTF-16 positions: the emoji counts two units.
    EXPECT_EQ(doc.lines[1].start, doc.lines[0].length);
    // The plus sign, "ä", two units of emoji, then CR and LF: 1 + 1 + 2 + 2 = 6.
    EXPECT_EQ(doc.lines[1].length, 6u);

    // A stop requested beforehand gives up the line roles but not the marking, so even a stopped
    // result shows no raw escape character.
    std::stop_source stop;
    stop.request_stop();
    const auto stopped = GitDiffDocument::format("commit x\n\x1b", stop.get_token());
    EXPECT_TRUE(stopped.lines.empty());
    EXPECT_EQ(stopped.text, "commit x\n\u27E8ESC\u27E9");
}

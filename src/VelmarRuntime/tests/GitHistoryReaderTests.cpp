// The history reader on real repositories: the graph rows of linear and
// merged histories, paging limits, empty and SHA-256 repositories, the
// details of one commit and the refused identifiers, broken references and
// repositories git refuses to read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "GitTestSupport.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/GitHistoryReader.h"

using namespace VelmarRuntime;
using namespace GitTesting;

namespace {

// Picks out the rows that carry a commit, in the order given, so index 0 is the newest commit of a
// log. Rows that only draw graph lines have no hash and are dropped. The result holds copies and
// stays usable after the input is gone.
std::vector<GitHistoryRow> commits(const std::vector<GitHistoryRow>& rows) {
    std::vector<GitHistoryRow> out;
    for (const auto& r : rows)
        if (r.hash) out.push_back(r);
    return out;
}

// `count` commits on main, each "cN", made at once; their hashes, oldest
// first.
std::vector<std::string> manyCommits(const fs::path& repo, int count) {
    // Builds one fast-import stream instead of running git once per commit. The import writes
    // objects and the branch only, so the working folder and index stay as they were.
    std::string stream;
    for (int i = 0; i < count; ++i) {
        const auto message = "c" + std::to_string(i);
        // Marks count from 1, so commit i is mark i + 1 and its parent is mark i: for i = 2 the
        // stream says "mark :3" and "from :2". The first commit has no parent line. The data line
        // must give the exact byte length of the message, 2 for "c2" and 3 for "c12". Commit times
        // rise by one second each, which makes the newest-first order certain.
        stream += "commit refs/heads/main\nmark :" + std::to_string(i + 1) + "\ncommitter T <t@x> " +
                  std::to_string(1'700'000'000 + i) + " +0000\ndata " + std::to_string(message.size()) + "\n" +
                  message + "\n" + (i ? "from :" + std::to_string(i) + "\n" : "") + "\n";
    }
    git(repo, {"fast-import", "--quiet", "--export-marks=" + (repo / ".git/marks").string()}, stream);
    std::vector<std::string> hashes(static_cast<std::size_t>(count));
    std::ifstream marks(repo / ".git/marks");
    // Each line of the marks file is ":n hash". Cutting the colon and subtracting 1 puts ":7" at
    // index 6, so the order of the lines in the file does not matter.
    for (std::string mark, hash; marks >> mark >> hash;) hashes[std::stoul(mark.substr(1)) - 1] = hash;
    return hashes;
}

// References written straight into packed-refs, as many as a test likes.
void packRefs(const fs::path& repo, const std::vector<std::pair<std::string, std::string>>& refs) {
    // The header promises that a reference to an annotated tag would be followed by its peeled
    // line. The references written here point straight at commits, so none is needed. The header
    // does not claim the list is sorted, so callers may pass names in any order. An existing
    // packed-refs file is replaced, while loose references stay and take precedence.
    std::string text = "# pack-refs with: peeled fully-peeled \n";
    for (const auto& [name, hash] : refs) text += hash + " " + name + "\n";
    write(repo / ".git/packed-refs", text);
}

}  // namespace

// Runs the parser on text alone, with no repository. A record separator ends the graph part of a
// line, and unit separators then divide hash, subject, author, date and references.
TEST(GitHistoryReader, ParsesGraphLines) {
    const std::string hash(40, 'a');
    const std::string rs = "\x1e", us = "\x1f";
    const auto rows = GitHistoryReader::parseHistory(
        "* " + rs + hash + us + "subject" + us + "Ann" + us + "2024-05-06" + us + " (HEAD -> main, tag: v1)\n" +
        "|\\\n" +
        "| * " + rs + hash + us + "a" + us + "b" + us + "weird" + us + "field" + us + "2024-01-01" + us + "\n" +
        "\n" +
        "* " + rs + hash + us + "no refs" + us + "Bo" + us + "2024-05-05" + us);
    // Five lines give five rows: the empty line counts as one, and the last line needs no newline
    // at its end. The ids are the row positions, 0 to 4.
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, static_cast<std::int64_t>(i));
    EXPECT_EQ(rows[0].graph, "* ") << "never trimmed";
    EXPECT_EQ(rows[0].hash, hash);
    EXPECT_EQ(rows[0].subject, "subject");
    EXPECT_EQ(rows[0].author, "Ann");
    EXPECT_EQ(rows[0].date, "2024-05-06");
    // The input has a space before the bracket. It is removed here, unlike the space in the graph
    // column, which holds the drawing in place.
    EXPECT_EQ(rows[0].refs, "(HEAD -> main, tag: v1)");
    EXPECT_EQ(rows[1].graph, "|\\");
    EXPECT_FALSE(rows[1].hash);
    // A unit separator in the subject gives six fields: no commit.
    EXPECT_EQ(rows[2].graph, "| * ");
    // The extra separators make it impossible to tell where the subject ends, so the row keeps its
    // graph and gives up all the fields instead of showing shifted ones.
    EXPECT_FALSE(rows[2].hash);
    EXPECT_TRUE(rows[2].subject.empty());
    EXPECT_EQ(rows[3].graph, "");
    EXPECT_EQ(rows[4].refs, "");
    // A notice that the output was cut has no record separator, so it comes through as an ordinary
    // graph-only row at the end.
    EXPECT_EQ(GitHistoryReader::parseHistory("x\n[Output truncated]").back().graph, "[Output truncated]");
}

TEST(GitHistoryReader, ReadsLinearAndMergedHistories) {
    VelmarTesting::TemporaryHome home;
    GitHistoryReader reader;
    const auto plain = home.root() / "plain";
    fs::create_directories(plain);
    EXPECT_FALSE(reader.isRepository(plain.string()));
    EXPECT_FALSE(reader.history(plain.string(), 10)) << "outside a repository the history fails";

    const auto repo = init(home.root() / "repo");
    EXPECT_TRUE(reader.isRepository(repo.string()));
    EXPECT_FALSE(reader.isRepository((repo / ".git").string())) << "git answers false inside .git";
    // A new repository has a branch name but no commit yet. That is a success with no rows, unlike
    // the plain folder above, which is an error.
    auto empty = reader.history(repo.string(), 150);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->empty());

    commit(repo, "a.txt", "a\n", "first");
    git(repo, {"switch", "-q", "-c", "topic"});
    commit(repo, "b.txt", "b\n", "on topic");
    git(repo, {"switch", "-q", "main"});
    commit(repo, "c.txt", "c\n", "on main");
    // Main is the first parent and topic the second. The patch checks at the end of this test
    // depend on that order.
    git(repo, {"merge", "-q", "--no-ff", "-m", "merge topic", "topic"});
    git(repo, {"tag", "v1"});

    auto rows = reader.history(repo.string(), 150);
    ASSERT_TRUE(rows) << rows.error().message;
    const auto found = commits(*rows);
    // The four are "first", "on topic", "on main" and the merge. The test identity gives them all
    // the same date, so only the place of the merge, which must come before its parents, is
    // checked.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_GT(rows->size(), found.size()) << "graph-only lines between the commits";
    EXPECT_EQ(found[0].subject, "merge topic");
    EXPECT_EQ(found[0].refs, "(HEAD -> main, tag: v1)");
    EXPECT_EQ(found[0].author, "Test");
    EXPECT_EQ(found[0].date, "2024-05-06");
    EXPECT_EQ(found[0].hash->size(), 40u);
    EXPECT_TRUE(found[0].graph.starts_with("*"));
    for (const auto& r : *rows)
        if (!r.hash) {
            EXPECT_TRUE(r.subject.empty() && r.refs.empty()) << r.graph;
        }

    // Zero and negative limits are raised to 1: all three values return exactly one commit,
    // neither nothing nor the whole history.
    for (std::int64_t limit : {0, -5, 1}) {
        auto one = reader.history(repo.string(), limit);
        ASSERT_TRUE(one);
        EXPECT_EQ(commits(*one).size(), 1u) << limit;
    }

    auto text = reader.details(repo.string(), *found[0].hash);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_TRUE(text->starts_with("commit " + *found[0].hash));
    EXPECT_NE(text->find("Merge: "), std::string::npos);
    EXPECT_NE(text->find("    merge topic"), std::string::npos);
    EXPECT_NE(text->find("+b"), std::string::npos) << "the patch against the first parent";
    // The file c.txt was already on main, the first parent, so its line is no part of the change
    // the merge brought in. Only b.txt from topic is.
    EXPECT_EQ(text->find("+c"), std::string::npos);
}

TEST(GitHistoryReader, RefusesMalformedIdentifiersWithoutRunningGit) {
    VelmarTesting::TemporaryHome home;
    GitHistoryReader reader;
    // In turn: one digit short of 40, one over 64, the right length with a letter that is not
    // hexadecimal, a space in the middle, and text that git would take for an option.
    for (const std::string& bad : {std::string(39, 'a'), std::string(65, 'a'), std::string(39, 'a') + "g",
                                   std::string(20, 'a') + " " + std::string(20, 'a'), std::string("--output=x")}) {
        // The folder does not exist: a git run would fail differently.
        auto r = reader.details((home.root() / "missing").string(), bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, "Invalid commit") << bad;
    }
    // Capital digits and the 64-digit length are both accepted. The check looks at the form alone,
    // since no repository is given to it.
    EXPECT_TRUE(GitHistoryReader::validCommit(std::string(64, 'F')));
}

TEST(GitHistoryReader, ReadsASha256Repository) {
    VelmarTesting::TemporaryHome home;
    GitHistoryReader reader;
    // The extra argument goes to git init, so the object format is fixed before the first commit
    // is made.
    const auto repo = init(home.root() / "sha256", {"--object-format=sha256"});
    commit(repo, "a.txt", "a\n", "first");
    auto rows = reader.history(repo.string(), 150);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(commits(*rows).size(), 1u);
    const auto hash = *commits(*rows)[0].hash;
    EXPECT_EQ(hash.size(), 64u);
    auto text = reader.details(repo.string(), hash);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_TRUE(text->starts_with("commit " + hash));
}

// One reference git refuses (a control character in a loose name) would
// fail the log of all references: it is left out and counted, the rest is
// read, branches that git would never check out included.
TEST(GitHistoryReader, ABrokenReferenceIsLeftOutAndCounted) {
    VelmarTesting::TemporaryHome home;
    const auto repo = init(home.root() / "repo");
    commit(repo, "a.txt", "a\n", "first");
    git(repo, {"switch", "-q", "-c", "side"});
    commit(repo, "b.txt", "b\n", "on side");
    // Written with update-ref because git branch refuses a name that starts with a dash. It points
    // at the same commit as side, so both names must appear on one row.
    git(repo, {"update-ref", "refs/heads/-x", "HEAD"});
    git(repo, {"switch", "-q", "main"});
    const auto head = git(repo, {"rev-parse", "HEAD"});
    // The file name holds the bell character followed by "x". It is written directly because git
    // would not create it. The hash inside is a real one, so the name alone is what breaks the
    // reference.
    write(repo / ".git/refs/heads/bel\ax", head + "\n");
    GitHistoryReader reader;
    auto read = reader.log(repo.string(), 150);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->skippedRefs, 1);
    const auto found = commits(read->rows);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].subject, "on side");
    EXPECT_NE(found[0].refs.find("side"), std::string::npos) << found[0].refs;
    EXPECT_NE(found[0].refs.find("-x \u2298"), std::string::npos) << "marked: git never checks it out";
    // The broken name points at this very commit, so the exact comparison also shows that it
    // leaves no trace in the references.
    EXPECT_EQ(found[1].refs, "(HEAD -> main)");
    EXPECT_EQ(read->unusableBranches, (std::vector<std::string>{"-x"}));
    // A mark goes behind a branch name that matches the list exactly, also after "HEAD -> ". A tag
    // of the same name stays unmarked, and so does a branch that is not listed.
    EXPECT_EQ(GitHistoryReader::markUnusable("(HEAD -> -x, tag: -x, origin/-x, ok)", {"-x", "origin/-x"}),
              "(HEAD -> -x \u2298, tag: -x, origin/-x \u2298, ok)");
    EXPECT_EQ(GitHistoryReader::markUnusable("", {"-x"}), "");

    // Without a broken reference nothing is counted, and the log is git's own.
    fs::remove(repo / ".git/refs/heads/bel\ax");
    auto clean = reader.log(repo.string(), 150);
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->skippedRefs, 0);
    // Equal rows, marks included: removing the broken reference changes the count and nothing
    // else, so marking branches does not depend on one being present.
    EXPECT_EQ(clean->rows, read->rows);
}

// Beside a broken reference the revisions are chosen by pattern, so
// neither the number of references nor the length of a name can break the
// read; warnings past what is read make the figure a floor, never a wrong
// count.
TEST(GitHistoryReader, ABrokenReferenceAmongManyOrLongReferencesIsLeftOut) {
    VelmarTesting::TemporaryHome home;
    GitHistoryReader reader;
    {
        // 100,000 tags over 1,000 commits, and one loose broken name.
        const auto repo = init(home.root() / "tags");
        const auto hashes = manyCommits(repo, 1000);
        std::vector<std::pair<std::string, std::string>> tags;
        for (int i = 0; i < 100'000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "refs/tags/t%06d", i);
            // Tag i goes to commit i % 1000, so each commit has 100 tags. The newest, c999,
            // carries t000999, t001999 and so on up to t099999.
            tags.emplace_back(name, hashes[static_cast<std::size_t>(i % 1000)]);
        }
        packRefs(repo, tags);
        write(repo / ".git/refs/heads/bel\ax", hashes.back() + "\n");
        auto read = reader.log(repo.string(), 150);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->skippedRefs, 1);
        EXPECT_FALSE(read->skippedRefsAtLeast);
        const auto found = commits(read->rows);
        // The limit of 150 counts commits, not the tags on them.
        ASSERT_EQ(found.size(), 150u);
        EXPECT_EQ(found[0].subject, "c999");
        EXPECT_NE(found[0].refs.find("tag: t000999"), std::string::npos) << found[0].refs.substr(0, 200);
    }
    {
        // A 3,000-character branch name in packed-refs, on a commit of its own.
        const auto repo = init(home.root() / "long");
        commit(repo, "a.txt", "a\n", "first");
        const auto head = git(repo, {"rev-parse", "HEAD"});
        // Makes a commit without moving any branch. Only the long name packed below leads to it,
        // so finding it proves that the name was followed.
        const auto side = git(repo, {"commit-tree", "HEAD^{tree}", "-p", "HEAD", "-m", "on the long branch"});
        // Such a name is too long for a file on common file systems, so it can exist only inside
        // packed-refs.
        const std::string name = "refs/heads/" + std::string(3000, 'l');
        packRefs(repo, {{name, side}});
        write(repo / ".git/refs/heads/bel\ax", head + "\n");
        auto read = reader.log(repo.string(), 150);
        ASSERT_TRUE(read) << read.error().message.substr(0, 300);
        EXPECT_EQ(read->skippedRefs, 1);
        const auto found = commits(read->rows);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].subject, "on the long branch");
        EXPECT_NE(found[0].refs.find(std::string(3000, 'l')), std::string::npos);
    }
    {
        // Branch names past the listing's 2,000,000 bytes: the listing is
        // cut inside a name, after a dot. That fragment is no branch and
        // never counts as one git would refuse to check out.
        const auto repo = init(home.root() / "cut");
        const auto hashes = manyCommits(repo, 1000);
        std::vector<std::pair<std::string, std::string>> branches;
        std::string dots;
        for (int i = 0; i < 20; ++i) dots += ".x";
        for (int i = 0; i < 40'000; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "b%05d", i);
            branches.emplace_back("refs/heads/" + (name + dots), hashes[static_cast<std::size_t>(i % 1000)]);
        }
        // A listed line is 11 characters of "refs/heads/", 6 of "b00000", 40 of dots and letters
        // and a newline, 58 in all. 34,482 whole lines take 1,999,956 bytes, which leaves 44 of
        // the next: 17 up to the number's end and 27 more, the last of them a dot. A change to any
        // of these lengths moves the cut.
        ASSERT_EQ(2'000'000 % (branches[0].first.size() + 1), 44u) << "the cut falls after a dot";
        branches.emplace_back("refs/heads/main", hashes.back());
        packRefs(repo, branches);
        fs::remove(repo / ".git/refs/heads/main");
        write(repo / ".git/refs/heads/bel\ax", hashes.back() + "\n");
        auto read = reader.log(repo.string(), 150);
        ASSERT_TRUE(read) << read.error().message.substr(0, 300);
        // The first element is read only when the check fails, so an empty list is not touched.
        EXPECT_TRUE(read->unusableBranches.empty()) << read->unusableBranches.front();
        // The broken name sorts after the cut: unseen, yet passed over.
        EXPECT_TRUE(read->skippedRefsAtLeast) << "git was stopped before it had listed everything";
        EXPECT_EQ(commits(read->rows).size(), 150u);
    }
    {
        // 80,000 names git warns about, millions of bytes of warnings, and main.
        const auto repo = init(home.root() / "flood");
        commit(repo, "a.txt", "a\n", "first");
        const auto head = git(repo, {"rev-parse", "HEAD"});
        std::vector<std::pair<std::string, std::string>> refs;
        for (int i = 0; i < 80'000; ++i) {
            char name[48];
            // Two dots in a row are not allowed in a reference name, so git warns about each of
            // these entries and passes over it.
            std::snprintf(name, sizeof name, "refs/heads/bad..%06d", i);
            refs.emplace_back(name, head);
        }
        packRefs(repo, refs);
        auto read = reader.log(repo.string(), 150);
        ASSERT_TRUE(read) << read.error().message.substr(0, 300);
        const auto found = commits(read->rows);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].refs, "(HEAD -> main)");
        // How many warnings get read is left open. The full 80,000 passes, and so does a smaller
        // figure above zero that is marked as a floor.
        if (read->skippedRefs != 80'000) {
            EXPECT_TRUE(read->skippedRefsAtLeast) << "a count of " << read->skippedRefs << " must be marked as a floor";
            EXPECT_GT(read->skippedRefs, 0);
            EXPECT_LT(read->skippedRefs, 80'000);
        }
    }
}

// A repository git will not read says why.
TEST(GitHistoryReader, ARefusedRepositoryCarriesGitsReason) {
    VelmarTesting::TemporaryHome home;
    const auto work = init(home.root() / "work");
    commit(work, "a.txt", "a\n", "first");
    const auto bare = home.root() / "bare.git";
    git(home.root(), {"clone", "-q", "--bare", work.string(), bare.string()});
    // Cloning into the bare folder worked with the setup's git, so the repository itself is sound.
    // What fails here is the reader's own run, and its error must pass on the name of the git
    // setting behind the refusal.
    auto refused = GitHistoryReader().history(bare.string(), 150);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("safe.bareRepository"), std::string::npos) << refused.error().message;

    // Skipping leaves the test here, after the checks on the bare repository have run. Without
    // root the change of owner below would fail.
    if (::geteuid() != 0) GTEST_SKIP() << "another user's repository needs root to make";
    // Only the top folder changes hands, not what is in it, and git is expected to refuse on that
    // alone.
    ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);
    auto foreign = GitHistoryReader().history(work.string(), 150);
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().message.find("dubious ownership"), std::string::npos) << foreign.error().message;
}

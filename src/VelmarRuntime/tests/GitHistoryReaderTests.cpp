// The history reader on real repositories: the graph rows of linear and
// merged histories, paging limits, empty and SHA-256 repositories, the
// details of one commit and the refused identifiers, broken references and
// repositories git refuses to read.
#include <gtest/gtest.h>
#include <unistd.h>

#include "GitTestSupport.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/GitHistoryReader.h"

using namespace VelmarRuntime;
using namespace GitTesting;

namespace {

std::vector<GitHistoryRow> commits(const std::vector<GitHistoryRow>& rows) {
    std::vector<GitHistoryRow> out;
    for (const auto& r : rows)
        if (r.hash) out.push_back(r);
    return out;
}

}  // namespace

TEST(GitHistoryReader, ParsesGraphLines) {
    const std::string hash(40, 'a');
    const std::string rs = "\x1e", us = "\x1f";
    const auto rows = GitHistoryReader::parseHistory(
        "* " + rs + hash + us + "subject" + us + "Ann" + us + "2024-05-06" + us + " (HEAD -> main, tag: v1)\n" +
        "|\\\n" +
        "| * " + rs + hash + us + "a" + us + "b" + us + "weird" + us + "field" + us + "2024-01-01" + us + "\n" +
        "\n" +
        "* " + rs + hash + us + "no refs" + us + "Bo" + us + "2024-05-05" + us);
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, static_cast<std::int64_t>(i));
    EXPECT_EQ(rows[0].graph, "* ") << "never trimmed";
    EXPECT_EQ(rows[0].hash, hash);
    EXPECT_EQ(rows[0].subject, "subject");
    EXPECT_EQ(rows[0].author, "Ann");
    EXPECT_EQ(rows[0].date, "2024-05-06");
    EXPECT_EQ(rows[0].refs, "(HEAD -> main, tag: v1)");
    EXPECT_EQ(rows[1].graph, "|\\");
    EXPECT_FALSE(rows[1].hash);
    // A unit separator in the subject gives six fields: no commit.
    EXPECT_EQ(rows[2].graph, "| * ");
    EXPECT_FALSE(rows[2].hash);
    EXPECT_TRUE(rows[2].subject.empty());
    EXPECT_EQ(rows[3].graph, "");
    EXPECT_EQ(rows[4].refs, "");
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
    auto empty = reader.history(repo.string(), 150);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->empty());

    commit(repo, "a.txt", "a\n", "first");
    git(repo, {"switch", "-q", "-c", "topic"});
    commit(repo, "b.txt", "b\n", "on topic");
    git(repo, {"switch", "-q", "main"});
    commit(repo, "c.txt", "c\n", "on main");
    git(repo, {"merge", "-q", "--no-ff", "-m", "merge topic", "topic"});
    git(repo, {"tag", "v1"});

    auto rows = reader.history(repo.string(), 150);
    ASSERT_TRUE(rows) << rows.error().message;
    const auto found = commits(*rows);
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
    EXPECT_EQ(text->find("+c"), std::string::npos);
}

TEST(GitHistoryReader, RefusesMalformedIdentifiersWithoutRunningGit) {
    VelmarTesting::TemporaryHome home;
    GitHistoryReader reader;
    for (const std::string& bad : {std::string(39, 'a'), std::string(65, 'a'), std::string(39, 'a') + "g",
                                   std::string(20, 'a') + " " + std::string(20, 'a'), std::string("--output=x")}) {
        // The folder does not exist: a git run would fail differently.
        auto r = reader.details((home.root() / "missing").string(), bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, "Invalid commit") << bad;
    }
    EXPECT_TRUE(GitHistoryReader::validCommit(std::string(64, 'F')));
}

TEST(GitHistoryReader, ReadsASha256Repository) {
    VelmarTesting::TemporaryHome home;
    GitHistoryReader reader;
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
    git(repo, {"update-ref", "refs/heads/-x", "HEAD"});
    git(repo, {"switch", "-q", "main"});
    const auto head = git(repo, {"rev-parse", "HEAD"});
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
    EXPECT_EQ(found[1].refs, "(HEAD -> main)");
    EXPECT_EQ(read->unusableBranches, (std::vector<std::string>{"-x"}));
    EXPECT_EQ(GitHistoryReader::markUnusable("(HEAD -> -x, tag: -x, origin/-x, ok)", {"-x", "origin/-x"}),
              "(HEAD -> -x \u2298, tag: -x, origin/-x \u2298, ok)");
    EXPECT_EQ(GitHistoryReader::markUnusable("", {"-x"}), "");

    // Without a broken reference nothing is counted, and the log is git's own.
    fs::remove(repo / ".git/refs/heads/bel\ax");
    auto clean = reader.log(repo.string(), 150);
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->skippedRefs, 0);
    EXPECT_EQ(clean->rows, read->rows);
}

// A repository git will not read says why.
TEST(GitHistoryReader, ARefusedRepositoryCarriesGitsReason) {
    VelmarTesting::TemporaryHome home;
    const auto work = init(home.root() / "work");
    commit(work, "a.txt", "a\n", "first");
    const auto bare = home.root() / "bare.git";
    git(home.root(), {"clone", "-q", "--bare", work.string(), bare.string()});
    auto refused = GitHistoryReader().history(bare.string(), 150);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("safe.bareRepository"), std::string::npos) << refused.error().message;

    if (::geteuid() != 0) GTEST_SKIP() << "another user's repository needs root to make";
    ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);
    auto foreign = GitHistoryReader().history(work.string(), 150);
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().message.find("dubious ownership"), std::string::npos) << foreign.error().message;
}

// The history model on the manual executor, with a reader that holds each
// answer until the test releases it: paging, supersession, selection and
// failures.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Git/GitHistoryModel.h"

using namespace Velmarix;
using VelmarRuntime::CommandFailure;
using VelmarRuntime::GitHistoryRow;

namespace {

// Each read waits in a queue until the test answers it.
class HeldReader final : public GitHistoryReading {
public:
    // One request as the model made it. `hash` stays empty for a history read and `limit` stays 0
    // for a details read. The token is kept so that a test can ask afterwards whether that read
    // was told to stop.
    struct Call {
        std::string kind, path, hash;
        std::int64_t limit = 0;
        std::stop_token stop;
    };
    std::vector<Call> calls;
    std::function<void(std::vector<GitHistoryRow>)> answerHistory;

    std::expected<std::vector<GitHistoryRow>, CommandFailure> history(const std::string& path, std::int64_t limit,
                                                                      std::stop_token stop) override {
        // Recorded before answering, so a failed read counts as a call too. The answer is whatever
        // `nextHistory` holds when the call arrives, not when the model asked: set it before
        // settling.
        calls.push_back({"history", path, "", limit, stop});
        return nextHistory;
    }
    std::expected<std::string, CommandFailure> details(const std::string& path, const std::string& hash,
                                                       std::stop_token stop) override {
        calls.push_back({"details", path, hash, 0, stop});
        if (failDetails) return std::unexpected(CommandFailure("Invalid commit"));
        // The text is made from the hash alone, which lets a test tell whose answer the model
        // ended up showing.
        return "commit " + hash + "\n";
    }
    // Default-made, this is a success with no rows, not a failure.
    std::expected<std::vector<GitHistoryRow>, CommandFailure> nextHistory;
    bool failDetails = false;
};

// The background work of each read, run when the test says so.
struct Held {
    std::deque<std::function<void()>> jobs;
    BackgroundRunner runner() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    // Alternates between the two queues until both are empty. One pass is not enough: a history
    // result applied on the main executor selects a commit, and that starts a details read as a
    // new job.
    void runAll(VelmarPlatform::ManualExecutor& main) {
        while (!jobs.empty() || main.pendingCount()) {
            while (!jobs.empty()) {
                auto job = std::move(jobs.front());
                jobs.pop_front();
                job();
            }
            main.runPending();
        }
    }
};

// Pads to the 40 digits of a full hash: 150 becomes 37 zeros and "150". Different numbers give
// different hashes, so a test can name the commit it expects.
std::string hashOf(int i) {
    auto text = std::to_string(i);
    return std::string(40 - text.size(), '0') + text;
}

// Puts a graph-only row, one without a hash, after commits 0, `graphOnlyEvery`, twice that and so
// on. With 149 commits and 3 that is 50 extra rows, 199 in all: a model counting rows instead of
// commits would take the short page for a full one.
std::vector<GitHistoryRow> commits(int count, int graphOnlyEvery = 0, int first = 0) {
    std::vector<GitHistoryRow> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back({static_cast<std::int64_t>(rows.size()), "* ", hashOf(first + i), "s", "a", "2024-01-01", ""});
        if (graphOnlyEvery && i % graphOnlyEvery == 0)
            rows.push_back({static_cast<std::int64_t>(rows.size()), "|\\", std::nullopt, "", "", "", ""});
    }
    return rows;
}

VelmarCore::VelmarProject project(std::string root = "/repo") {
    return VelmarCore::VelmarProject("P", "P", "3DD6C9", std::move(root), "claude");
}

// The model comes last because it is built from the members above it, and so it also goes first.
// The runner keeps a pointer to `held`, so a fixture must stay where it was made.
struct Fixture {
    VelmarPlatform::ManualExecutor main;
    Held held;
    std::shared_ptr<HeldReader> reader = std::make_shared<HeldReader>();
    GitHistoryModel model{{&main, held.runner(), reader}};
    void settle() { held.runAll(main); }
};

}  // namespace

TEST(GitHistoryModel, PagesAndCountsOnlyCommitRows) {
    struct Case {
        const char* name;
        int commits;
        bool canLoadMore;
    } cases[] = {{"a full page", 150, true}, {"one short", 149, false}};
    for (const auto& c : cases) {
        // A new fixture for each case, since an open project would carry its limit and selection
        // into the next one.
        Fixture f;
        f.reader->nextHistory = commits(c.commits, 3);
        f.model.open(project());
        EXPECT_TRUE(f.model.loading());
        f.settle();
        EXPECT_FALSE(f.model.loading());
        EXPECT_EQ(f.model.canLoadMore(), c.canLoadMore) << c.name;
        EXPECT_EQ(f.model.selected(), hashOf(0)) << "the newest commit is selected";
        ASSERT_TRUE(f.model.details());
        EXPECT_EQ(f.model.details()->text, "commit " + hashOf(0) + "\n");
    }

    Fixture f;
    const auto shown = project();
    f.reader->nextHistory = commits(150);
    f.model.open(shown);
    f.settle();
    // Both calls come before any read has run. The limit grows at the call, 150 to 300 to 450, and
    // the last read asks for 450. The reader still returns 150 commits, which no longer fill the
    // page.
    f.model.reload(true);
    f.model.reload(true);
    f.settle();
    EXPECT_EQ(f.model.limit(), 450);
    EXPECT_EQ(f.reader->calls.back().limit, 450);
    EXPECT_FALSE(f.model.canLoadMore());
    // Reopening the same project keeps the page, the selection and its
    // details: nothing is read again.
    const auto detailReads = std::count_if(f.reader->calls.begin(), f.reader->calls.end(),
                                           [](const auto& c) { return c.kind == "details"; });
    // Kept only to compare addresses: the same object must still be there, not an equal copy read
    // again.
    const auto* document = f.model.details().get();
    f.model.open(shown);
    f.settle();
    EXPECT_EQ(f.model.limit(), 450);
    EXPECT_EQ(f.model.details().get(), document);
    EXPECT_EQ(std::count_if(f.reader->calls.begin(), f.reader->calls.end(), [](const auto& c) { return c.kind == "details"; }),
              detailReads);
    f.model.close();
    f.model.open(shown);
    // Checked without settling: the limit falls back to one page on opening, before the new read
    // answers.
    EXPECT_EQ(f.model.limit(), 150);
}

TEST(GitHistoryModel, SupersededAndClosedReadsChangeNothing) {
    Fixture f;
    f.reader->nextHistory = commits(3);
    f.model.open(project());
    // The job is still queued at this point. It runs when settled, so the call is recorded, but
    // with its token already stopped and its rows dropped.
    f.model.close();
    f.settle();
    EXPECT_FALSE(f.model.project());
    EXPECT_TRUE(f.model.rows().empty());
    EXPECT_FALSE(f.model.loading());
    ASSERT_FALSE(f.reader->calls.empty());
    EXPECT_TRUE(f.reader->calls[0].stop.stop_requested()) << "the git run is stopped";

    // The same id at another root is another project: everything resets.
    f.model.open(project("/one"));
    f.settle();
    // Hashes 10 and 11 share nothing with the 0 to 2 loaded before, so a leftover row or selection
    // would show.
    f.reader->nextHistory = commits(2, 0, 10);
    f.model.open(VelmarCore::VelmarProject(f.model.project()->id(), "P", "P", "3DD6C9", "/two", "claude", 1, {}, {}));
    // Not settled yet: the old rows and selection go at the switch, not when the new answer comes.
    EXPECT_TRUE(f.model.rows().empty());
    EXPECT_FALSE(f.model.selected());
    f.settle();
    EXPECT_EQ(f.model.selected(), hashOf(10));

    // Selecting A then B before A's text arrives shows only B.
    f.model.select(hashOf(10));
    f.model.select(hashOf(11));
    EXPECT_TRUE(f.model.loadingDetails());
    f.settle();
    EXPECT_EQ(f.model.details()->text, "commit " + hashOf(11) + "\n");
    EXPECT_FALSE(f.model.loadingDetails());
}

TEST(GitHistoryModel, FailuresKeepWhatWasShown) {
    Fixture f;
    f.reader->nextHistory = commits(150);
    f.model.open(project());
    f.settle();
    f.reader->nextHistory = std::unexpected(CommandFailure(
        "git exited 128: fatal: detected dubious ownership in repository at '/repo'\n"
        "To add an exception for this directory, call:\n\n\tgit config --global --add safe.directory /repo\n"));
    f.model.reload(true);
    f.settle();
    EXPECT_TRUE(f.model.error());
    EXPECT_EQ(f.model.errorText(), "fatal: detected dubious ownership in repository at '/repo'")
        << "git's reason, from its own line";
    EXPECT_FALSE(f.model.loading());
    // The limit has already moved to 300 while the 150 rows of the last good read stay.
    EXPECT_EQ(f.model.rows().size(), 150u);
    EXPECT_EQ(f.model.limit(), 300);
    EXPECT_FALSE(f.model.canLoadMore());

    // The selected commit vanished after a branch switch: the first is
    // selected; a commit that stays keeps its details.
    f.reader->nextHistory = commits(5, 0, 500);
    // The new hashes run from 500 to 504, so the selected one, 0, is no longer among them.
    f.model.reload(false);
    f.settle();
    EXPECT_FALSE(f.model.error());
    EXPECT_EQ(f.model.errorText(), "");
    EXPECT_EQ(f.model.selected(), hashOf(500));

    f.reader->failDetails = true;
    f.model.select(hashOf(501));
    f.settle();
    EXPECT_TRUE(f.model.detailsError());
    EXPECT_FALSE(f.model.details());

    // Selecting again reads again, clearing the error.
    f.reader->failDetails = false;
    f.model.select(hashOf(501));
    // The error goes at the call itself, before the new read has run.
    EXPECT_FALSE(f.model.detailsError());
    EXPECT_TRUE(f.model.loadingDetails());
    f.settle();
    ASSERT_TRUE(f.model.details());

    // An empty repository: no rows, nothing selected, no failure.
    f.reader->nextHistory = std::vector<GitHistoryRow>{};
    // An empty list is a successful answer, so it must clear the selection without raising an
    // error.
    f.model.reload(false);
    f.settle();
    EXPECT_FALSE(f.model.selected());
    EXPECT_FALSE(f.model.details());
    EXPECT_FALSE(f.model.error());

    GitHistoryModel lonely{{&f.main, f.held.runner(), f.reader}};
    lonely.select(hashOf(1));
    EXPECT_FALSE(lonely.selected()) << "no project, no selection";
}

TEST(GitHistoryModel, FailureTextIsGitsReasonAsPlainText) {
    EXPECT_EQ(GitHistoryModel::failureText("Command timed out or was cancelled: git"),
              "Command timed out or was cancelled: git");
    // The "git exited 128: " prefix and the warning line go, the error and fatal lines stay. The
    // carriage return and the escape character are removed, which leaves the harmless "[31m" as
    // plain letters.
    EXPECT_EQ(GitHistoryModel::failureText("git exited 128: warning: x\nerror: one\r\x1b[31m\nfatal: two\n"),
              "error: one[31m\nfatal: two");
    // Without an error or fatal line the whole text is used, cut here from 5000 characters to
    // 1600.
    EXPECT_EQ(GitHistoryModel::failureText(std::string(5000, 'x')).size(), 1600u);
}

// Hostile repositories: each row is a setting, a file or an inherited
// variable that names a marker program. The history, the details, the
// status, the branch snapshot and the switch run over every row, and the
// marker is never written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>

#include "GitTestSupport.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/GitHistoryReader.h"
#include "VelmarRuntime/ProjectGitBranches.h"
#include "VelmarRuntime/ProjectGitStatus.h"

using namespace VelmarRuntime;
using namespace GitTesting;

namespace {

struct Fixture {
    VelmarTesting::TemporaryHome home;
    fs::path marker = home.root() / "ran";
    fs::path evil = markerProgram(home.root() / "evil.sh", marker);
    std::vector<std::string> variables;  // set by a row, unset at the end

    ~Fixture() {
        for (const auto& v : variables) ::unsetenv(v.c_str());
    }

    // main with two commits and a branch "other" that changes the files.
    fs::path repository(const std::string& name, const std::string& attributes = {}) {
        const auto repo = init(home.root() / name);
        if (!attributes.empty()) commit(repo, ".gitattributes", attributes, "attributes");
        commit(repo, "a.txt", "a\n", "first");
        git(repo, {"switch", "-q", "-c", "other"});
        commit(repo, "a.txt", "other\n", "on other");
        commit(repo, "b.txt", "b\n", "more on other");
        git(repo, {"switch", "-q", "main"});
        commit(repo, "c.txt", "c\n", "second");
        return repo;
    }
    void config(const fs::path& repo, std::vector<std::pair<std::string, std::string>> settings) {
        for (const auto& [key, value] : settings) git(repo, {"config", key, value});
    }
    // A submodule "sub" in `repo`, committed.
    fs::path submodule(const fs::path& repo, const std::string& attributes = {}) {
        const auto source = init(home.root() / ("sub-source-" + repo.filename().string()));
        if (!attributes.empty()) commit(source, ".gitattributes", attributes, "attributes");
        commit(source, "s.txt", "s\n", "sub first");
        git(repo, {"submodule", "add", "-q", "file://" + source.string(), "sub"});
        git(repo, {"commit", "-q", "-m", "add sub"});
        return source;
    }
    void setenv(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        variables.push_back(name);
    }
};

struct Row {
    const char* name;
    std::function<fs::path(Fixture&)> make;
    bool readable = true;  // false: git must refuse the folder altogether
};

}  // namespace

TEST(GitHardening, NoRepositorySettingOrInheritedVariableRunsAProgram) {
    const std::vector<Row> rows{
        {"core.fsmonitor",
         [](Fixture& f) {
             auto repo = f.repository("fsmonitor");
             f.config(repo, {{"core.fsmonitor", f.evil.string()}});
             write(repo / "a.txt", "dirty\n");
             return repo;
         }},
        {"filter drivers",
         [](Fixture& f) {
             auto repo = f.repository("filters", "*.txt filter=x\n");
             f.config(repo, {{"filter.x.clean", f.evil.string()},
                             {"filter.x.smudge", f.evil.string()},
                             {"filter.x.process", f.evil.string()}});
             write(repo / "a.txt", "dirty\n");
             write(repo / "new.txt", "untracked\n");
             return repo;
         }},
        {"a submodule's filter drivers",
         [](Fixture& f) {
             auto repo = f.repository("subfilters");
             f.submodule(repo, "*.txt filter=y\n");
             git(repo / "sub", {"config", "filter.y.clean", f.evil.string()});
             git(repo / "sub", {"config", "filter.y.process", f.evil.string()});
             write(repo / "sub/s.txt", "dirty in the submodule\n");
             return repo;
         }},
        {"diff.external and textconv",
         [](Fixture& f) {
             auto repo = f.repository("diff", "*.txt diff=x\n");
             f.config(repo, {{"diff.external", f.evil.string()}, {"diff.x.textconv", f.evil.string()}});
             return repo;
         }},
        {"diff.submodule=diff with the submodule's diff.external",
         [](Fixture& f) {
             auto repo = f.repository("subdiff");
             auto source = f.submodule(repo);
             commit(source, "s.txt", "changed\n", "sub second");
             git(repo / "sub", {"pull", "-q", "origin", "main"});
             git(repo, {"add", "sub"});
             git(repo, {"commit", "-q", "-m", "move sub"});
             f.config(repo, {{"diff.submodule", "diff"}});
             git(repo / "sub", {"config", "diff.external", f.evil.string()});
             return repo;
         }},
        {"log.showSignature with gpg.program and a signed commit",
         [](Fixture& f) {
             auto repo = f.repository("signed");
             auto raw = git(repo, {"cat-file", "commit", "HEAD"});
             const auto end = raw.find("\n\n");
             raw.insert(end, "\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP SIGNATURE-----");
             const auto signedCommit = git(repo, {"hash-object", "-t", "commit", "-w", "--stdin"}, raw + "\n");
             git(repo, {"update-ref", "refs/heads/main", signedCommit});
             f.config(repo, {{"log.showSignature", "true"}, {"gpg.program", f.evil.string()}});
             return repo;
         }},
        {"core.pager and pager.log",
         [](Fixture& f) {
             auto repo = f.repository("pager");
             f.config(repo, {{"core.pager", f.evil.string()}, {"pager.log", f.evil.string()},
                             {"pager.show", f.evil.string()}});
             return repo;
         }},
        {"a post-checkout hook and core.hooksPath",
         [](Fixture& f) {
             auto repo = f.repository("hooks");
             write(repo / ".git/hooks/post-checkout", "#!/bin/sh\nexec '" + f.evil.string() + "'\n", 0755);
             write(f.home.root() / "hookdir/post-checkout", "#!/bin/sh\nexec '" + f.evil.string() + "'\n", 0755);
             write(f.home.root() / "hookdir/reference-transaction", "#!/bin/sh\nexec '" + f.evil.string() + "'\n", 0755);
             f.config(repo, {{"core.hooksPath", (f.home.root() / "hookdir").string()}});
             return repo;
         }},
        {"a partial clone of an ssh remote with core.sshCommand",
         [](Fixture& f) {
             auto source = f.repository("partial-source");
             git(source, {"config", "uploadpack.allowFilter", "true"});
             const auto repo = f.home.root() / "partial";
             git(f.home.root(), {"clone", "-q", "--filter=blob:none", "file://" + source.string(), repo.string()});
             f.config(repo, {{"remote.origin.url", "ssh://example.invalid/x.git"},
                             {"core.sshCommand", f.evil.string()},
                             {"protocol.file.allow", "always"},
                             {"protocol.ssh.allow", "always"}});
             return repo;
         }},
        {"a bare repository below the project folder",
         [](Fixture& f) {
             const auto bare = f.home.root() / "project/vendor/evil.git";
             fs::create_directories(bare);
             git(bare, {"init", "-q", "--bare"});
             f.config(bare, {{"core.fsmonitor", f.evil.string()}, {"core.pager", f.evil.string()}});
             return bare;
         },
         false},
        {"hostile inherited variables",
         [](Fixture& f) {
             auto repo = f.repository("environment");
             const auto global = f.home.root() / "hostile-global";
             write(global, "[core]\n\tfsmonitor = " + f.evil.string() + "\n\tpager = " + f.evil.string() +
                               "\n[diff]\n\texternal = " + f.evil.string() + "\n");
             auto other = f.repository("elsewhere");
             f.setenv("GIT_CONFIG_PARAMETERS", "'core.pager=" + f.evil.string() + "' 'core.fsmonitor=" +
                                                   f.evil.string() + "'");
             f.setenv("GIT_EXTERNAL_DIFF", f.evil.string());
             f.setenv("GIT_PAGER", f.evil.string());
             f.setenv("GIT_DIR", (other / ".git").string());
             f.setenv("GIT_CONFIG_GLOBAL", global.string());
             write(repo / "a.txt", "dirty\n");
             return repo;
         }},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        const auto repo = row.make(f).string();
        ASSERT_FALSE(fs::exists(f.marker)) << "the set-up itself ran the marker";

        GitHistoryReader reader;
        ProjectGitReader status;
        ProjectGitBranches branches;
        auto history = reader.history(repo, 150);
        if (history) {
            for (const auto& r : *history)
                if (r.hash) (void)reader.details(repo, *r.hash);
        }
        auto summary = status.status(repo);
        auto snapshot = branches.snapshot(repo);
        if (snapshot && *snapshot) {
            for (const auto& b : (*snapshot)->branches)
                if (b.name == "other" || b.name == "origin/other") (void)branches.switchBranch(repo, b);
        }
        EXPECT_FALSE(fs::exists(f.marker)) << "a configured program ran";
        if (row.readable) {
            EXPECT_TRUE(history) << (history ? "" : history.error().message);
            EXPECT_TRUE(summary);
            EXPECT_TRUE(snapshot && *snapshot);
        } else {
            EXPECT_FALSE(reader.isRepository(repo));
            EXPECT_FALSE(history);
            EXPECT_FALSE(summary);
            EXPECT_TRUE(snapshot && !*snapshot);
        }
    }
}

// In a partial clone a commit whose objects are missing is not fetched: the
// details fail instead of reaching the remote.
TEST(GitHardening, APartialCloneFetchesNothing) {
    Fixture f;
    auto source = f.repository("source");
    git(source, {"config", "uploadpack.allowFilter", "true"});
    const auto repo = f.home.root() / "partial";
    git(f.home.root(), {"clone", "-q", "--filter=blob:none", "--no-checkout", "file://" + source.string(), repo.string()});
    GitHistoryReader reader;
    auto history = reader.history(repo.string(), 150);
    ASSERT_TRUE(history) << history.error().message;
    std::optional<std::string> first;
    for (const auto& r : *history)
        if (r.hash && r.subject == "first") first = r.hash;
    ASSERT_TRUE(first);
    auto details = reader.details(repo.string(), *first);
    EXPECT_FALSE(details) << "a missing blob was fetched";
    EXPECT_NE(git(repo, {"rev-list", "--objects", "--missing=print", "--all"}).find("?"), std::string::npos);
}

// Every git run goes through GitCommand: no other source names the git
// program or writes git's own options.
TEST(GitHardening, OnlyTheSharedWayRunsGit) {
    const fs::path sources = fs::path(VELMAR_TEST_SOURCE_DIR).parent_path().parent_path();
    std::vector<std::string> offenders;
    for (const auto& entry : fs::recursive_directory_iterator(sources)) {
        const auto path = entry.path();
        const auto text = path.string();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
        if (text.find("/tests/") != std::string::npos || text.find("/testing/") != std::string::npos) continue;
        if (path.filename() == "GitCommand.h" || path.filename() == "GitCommand.cpp") continue;
        std::ifstream in(path);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* needle : {"\"/usr/bin/git\"", "bin/git\"", "\"--no-pager\"", "\"--no-optional-locks\"",
                                   "\"core.hooksPath", "GIT_TERMINAL_PROMPT"})
            if (content.find(needle) != std::string::npos) offenders.push_back(text + ": " + needle);
    }
    EXPECT_TRUE(offenders.empty()) << ::testing::PrintToString(offenders);
}

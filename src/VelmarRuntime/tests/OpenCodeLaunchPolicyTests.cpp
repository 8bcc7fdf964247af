/*
 * Checks which OpenCode program and which database file a launch ends up with. The fixture writes
 * small scripts that answer the version question and builds real SQLite files. The policy takes
 * the major version from the answer, chooses or checks a database for it and, on a resume, looks
 * for the conversation inside. The policy's home and the HOME variable point to the same temporary
 * folder, so the default paths stay inside it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/OpenCodeLaunchPolicy.h"

using namespace VelmarRuntime;
namespace fs = std::filesystem;
using Failure = OpenCodeCompatibilityFailure;

namespace {

class OpenCodeLaunchPolicyTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    fs::path bin = home.root() / "bin";
    fs::path data = home.home() / ".local/share/opencode";
    Environment environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.home().string()}};
    OpenCodeLaunchPolicy policy{home.home()};

    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(data);
    }

    // A stand-in OpenCode that only answers "--version"; it counts its runs.
    fs::path openCode(const std::string& name, const std::string& version) {
        const fs::path path = bin / name;
        // The run is recorded before the argument is looked at, so a call with other arguments
        // counts as well. Such a call prints nothing and ends with the failed test's status.
        std::ofstream(path) << "#!/bin/sh\necho run >> '" << (bin / (name + ".runs")).string() << "'\n"
                            << "[ \"$1\" = --version ] && echo '" << version << "'\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // No runs file means zero, which is how a test shows that a program was not started at all.
    int runs(const std::string& name) {
        std::ifstream in(bin / (name + ".runs"));
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    }

    // Runs the sqlite3 program so that the file has a real header and schema. ASSERT_TRUE leaves
    // just this helper, so after a failure the calling test goes on and reports its own errors
    // too.
    void database(const fs::path& path, const std::string& sql) {
        fs::create_directories(path.parent_path());
        auto made = CommandRunner().run("/usr/bin/sqlite3", {path.string(), sql}, environment, std::chrono::seconds(5),
                                        65536);
        ASSERT_TRUE(made) << made.error().message;
    }

    // Gives nullopt for a success. A CommandFailure is reported as a test failure, so it cannot be
    // mistaken for one of the policy's own refusals.
    static std::optional<Failure> failure(const auto& result) {
        if (result) return std::nullopt;
        if (auto f = std::get_if<Failure>(&result.error())) return *f;
        ADD_FAILURE() << std::get<CommandFailure>(result.error()).message;
        return std::nullopt;
    }
};

}  // namespace

TEST_F(OpenCodeLaunchPolicyTest, DefaultDatabasesPerMajorVersion) {
    // The version is found behind a name and a "v" as well as bare, as in the next program. No
    // database exists yet: a default path is chosen without the file having to be there.
    const auto v2 = openCode("opencode", "opencode v2.1.0");
    auto selection = policy.resolve(v2, environment, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(selection);
    EXPECT_EQ(*selection, (OpenCodeLaunchSelection{(data / "velmarix-v2.db").string(), 2}));

    const auto v1 = openCode("opencode1", "1.14.3");
    // Variables that are set but empty count as unset, so the defaults below the home folder still
    // apply.
    environment["XDG_DATA_HOME"] = "";
    environment["OPENCODE_DB"] = "";
    selection = policy.resolve(v1, environment, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(selection);
    EXPECT_EQ(*selection, (OpenCodeLaunchSelection{(data / "opencode.db").string(), 1}));

    environment["XDG_DATA_HOME"] = (home.root() / "xdg").string();
    EXPECT_EQ(policy.databasePath(v1, environment, std::nullopt, std::nullopt),
              (home.root() / "xdg/opencode/opencode.db").string());
    // A relative name is joined to OpenCode's folder below the data home, not to the working
    // directory.
    environment["OPENCODE_DB"] = "custom.db";
    EXPECT_EQ(policy.databasePath(v1, environment, std::nullopt, std::nullopt),
              (home.root() / "xdg/opencode/custom.db").string());
}

TEST_F(OpenCodeLaunchPolicyTest, VersionOneFallsBackFromAVersionTwoDefaultFile) {
    const auto v1 = openCode("opencode", "1.2.0");
    // The session_v2 table marks the file as belonging to version 2. Version 1 would not find its
    // own tables there and moves to a separate file.
    database(data / "opencode.db", "CREATE TABLE session_v2(id TEXT);");
    EXPECT_EQ(policy.resolve(v1, environment, std::nullopt, std::nullopt, std::nullopt),
              (OpenCodeLaunchSelection{(data / "velmarix-v1.db").string(), 1}));
    // Now the second file is a version 2 database too. There is no third choice, so the launch is
    // refused.
    database(data / "velmarix-v1.db", "CREATE TABLE session_v2(id TEXT);");
    EXPECT_EQ(failure(policy.resolve(v1, environment, std::nullopt, std::nullopt, std::nullopt)),
              Failure::incompatibleDatabase);

    // An explicit file never falls back.
    environment["OPENCODE_DB"] = (data / "opencode.db").string();
    EXPECT_EQ(failure(policy.resolve(v1, environment, std::nullopt, std::nullopt, std::nullopt)),
              Failure::incompatibleDatabase);
}

TEST_F(OpenCodeLaunchPolicyTest, Refusals) {
    const auto v1 = openCode("opencode", "1.2.0");
    const auto v2 = openCode("opencode2", "2.0.0");
    database(data / "foreign.db", "CREATE TABLE other(id TEXT);");
    fs::create_directories(data / "folder.db");
    // The link leads to a readable database that would give incompatibleDatabase by itself.
    // Getting databaseUnavailable shows that the link is turned down before its target's tables
    // matter.
    fs::create_symlink(data / "foreign.db", data / "link.db");
    std::ofstream(data / "garbage.db") << std::string(4096, 'x');

    // The pinned path and major version are what a session may bring with it. A pinned major of 1
    // does not fit a program that answers 2.0.0. An answer of 2.1 lacks the third part, and 3.0.0
    // has a major version that is not supported.
    struct Case {
        fs::path program;
        std::optional<std::string> pinnedPath;
        std::optional<std::int64_t> pinnedMajor;
        Failure expected;
    } cases[] = {
        {v1, (data / "foreign.db").string(), {}, Failure::incompatibleDatabase},
        {v1, (data / "folder.db").string(), {}, Failure::databaseUnavailable},
        {v1, (data / "link.db").string(), {}, Failure::databaseUnavailable},
        {v1, (data / "garbage.db").string(), {}, Failure::databaseUnavailable},
        {v1, ":memory:", {}, Failure::incompatibleDatabase},
        {v2, std::nullopt, 1, Failure::incompatibleDatabase},
        {openCode("old", "2.1"), std::nullopt, {}, Failure::unsupportedVersion},
        {openCode("new", "3.0.0"), std::nullopt, {}, Failure::unsupportedVersion},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(policy.resolve(c.program, environment, c.pinnedPath, c.pinnedMajor, std::nullopt)),
                  c.expected)
            << c.program << " " << c.pinnedPath.value_or("-");

    // A program that cannot be run at all comes back as the runner's CommandFailure, so callers
    // must handle both alternatives of the error.
    auto missing = policy.resolve(bin / "absent", environment, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(std::holds_alternative<CommandFailure>(missing.error()));
}

TEST_F(OpenCodeLaunchPolicyTest, ResumedConversationMustExist) {
    const auto v1 = openCode("opencode", "1.2.0");
    const auto v2 = openCode("opencode2", "2.0.0");
    // Each version keeps its conversations in a table of its own, session or session_v2, and the
    // lookup has to use the one that fits the program.
    database(data / "opencode.db", "CREATE TABLE session(id TEXT); INSERT INTO session VALUES ('ses_1');");
    database(data / "velmarix-v2.db", "CREATE TABLE session_v2(id TEXT); INSERT INTO session_v2 VALUES ('ses_2');");

    EXPECT_TRUE(policy.resolve(v1, environment, std::nullopt, 1, "ses_1"));
    EXPECT_TRUE(policy.resolve(v2, environment, std::nullopt, 2, "ses_2"));
    // The first identifier exists, but in the other version's file. The second would match every
    // row if it were pasted into the SQL text unescaped; the last two hold a space and nothing at
    // all.
    for (const std::string id : {"ses_2", "x' OR '1'='1", "ses 1", ""})
        EXPECT_EQ(failure(policy.resolve(v1, environment, std::nullopt, 1, id)), Failure::missingConversation) << id;
    // This file was never created. On a resume that means the conversation is missing, whereas a
    // new launch may name a file that does not exist yet.
    EXPECT_EQ(failure(policy.resolve(v1, environment, (data / "empty.db").string(), 1, "ses_1")),
              Failure::missingConversation);
}

TEST_F(OpenCodeLaunchPolicyTest, ResumeExecutableKeepsAFittingProgram) {
    const auto v1 = openCode("opencode1", "1.2.0");
    const auto v2 = openCode("opencode2", "2.0.0");
    fs::create_symlink(v2, bin / "opencode");

    // The link and the second path lead to the same file, so there is nothing to choose between.
    // The version is not asked, and major 1 does not stand in the way.
    EXPECT_EQ(policy.resumeExecutable(bin / "opencode", v2, 1, environment), v2);
    EXPECT_EQ(runs("opencode2"), 0);
    // Without a major version there is nothing to compare with, and the first program is kept,
    // again without a run.
    EXPECT_EQ(policy.resumeExecutable(v2, v1, std::nullopt, environment), v2);
    EXPECT_EQ(runs("opencode2"), 0);

    // With a major version the first program is kept if it fits, and the second is tried if not.
    // For major 3 neither fits, and the resume is refused.
    EXPECT_EQ(policy.resumeExecutable(v2, v1, 2, environment), v2);
    EXPECT_EQ(policy.resumeExecutable(v2, v1, 1, environment), v1);
    EXPECT_EQ(failure(policy.resumeExecutable(v1, v2, 1 + 2, environment)), Failure::incompatibleDatabase);
    // A second program that does not exist is an incompatibility here, not a CommandFailure as in
    // resolve.
    EXPECT_EQ(failure(policy.resumeExecutable(v2, bin / "gone", 1, environment)), Failure::incompatibleDatabase);
    EXPECT_EQ(failure(policy.resumeExecutable(v2, openCode("also2", "2.0.1"), 1, environment)),
              Failure::incompatibleDatabase);
}

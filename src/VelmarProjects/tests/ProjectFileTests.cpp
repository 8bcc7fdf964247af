/*
 * Checks how the project store reads and guards its JSON file, and how it creates and updates
 * projects. The tests drive the store from the shared fixture and compare its answers with the
 * file on disk. Two orders matter: arguments are checked before the file is read, and the file
 * must load before a change is saved, so a file that cannot be read is left as it is.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "StoreFixture.h"
#include "VelmarCore/JSONCodec.h"

using namespace StoreTesting;
using VelmarCore::JSONFileError;

namespace {

// The error is a variant of several failure types. A success, or an error of another type, gives
// false and not an exception, as get_if returns null when the variant holds something else.
template <typename T>
bool failsWithFile(const ProjectResult<T>& result, JSONFileError::Kind kind) {
    if (result) return false;
    const auto* e = std::get_if<JSONFileError>(&result.error());
    return e && e->kind == kind;
}

}  // namespace

class ProjectFile : public StoreTest {};

TEST_F(ProjectFile, MissingFileIsAnEmptyListUntilTheFirstProjectIsCreated) {
    auto list = store->load();
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(std::filesystem::exists(file()));

    ASSERT_TRUE(store->create("Web", "web", "3366ff", root.string(), "claude").has_value());
    auto json = VelmarCore::parseJSON(readText(file()));
    ASSERT_TRUE(json.has_value());
    ASSERT_TRUE(json->is_array());
    ASSERT_EQ(json->size(), 1u);
    EXPECT_EQ((*json)[0]["abbreviation"], "WEB");
    EXPECT_EQ((*json)[0]["nextAgentNumber"], 1);
}

TEST_F(ProjectFile, UnreadableFilesAreRefusedAndNeverOverwritten) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        JSONFileError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"not an array", [](const auto& p) { writeText(p, R"({"id":"x"})"); }, JSONFileError::Kind::malformed},
        {"broken record", [](const auto& p) { writeText(p, R"([{"name":"Web"}])"); }, JSONFileError::Kind::malformed},
        {"truncated", [](const auto& p) { writeText(p, R"([{"id":)"); }, JSONFileError::Kind::malformed},
        {"oversized",
         [](const auto& p) {
             // Starts as a valid empty list and is then lengthened with zero bytes to one byte
             // over the limit, so no large text has to be built to reach the size check.
             writeText(p, "[]");
             ASSERT_EQ(::truncate(p.c_str(), ProjectStore::maximumFileBytes + 1), 0);
         },
         JSONFileError::Kind::tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(file());
        // Size and modification time together show afterwards that none of the three refused calls
        // rewrote the file.
        const auto size = std::filesystem::file_size(file());
        const auto modified = std::filesystem::last_write_time(file());
        // A new store has no list in memory from the case before, so the answers below come from
        // this file.
        store = std::make_unique<ProjectStore>(std::nullopt, fake, support);
        EXPECT_TRUE(failsWithFile(store->load(), c.kind));
        EXPECT_TRUE(failsWithFile(store->create("Web", "WEB", "3366FF", root.string(), "claude"), c.kind));
        EXPECT_TRUE(failsWithFile(store->startTerminal(UUID::random(), tool("tmux"), tool("zsh")), c.kind));
        EXPECT_EQ(std::filesystem::file_size(file()), size);
        EXPECT_EQ(std::filesystem::last_write_time(file()), modified);

        // Repaired, the same store reads it again.
        writeText(file(), "[]");
        EXPECT_TRUE(store->create("Web", "WEB", "3366FF", root.string(), "claude").has_value());
        EXPECT_EQ(onDisk().size(), 1u);
    }
}

TEST_F(ProjectFile, FailedSaveLeavesListAndFileAsTheyWere) {
    ASSERT_TRUE(store->create("Web", "WEB", "3366FF", root.string(), "claude").has_value());
    const auto before = *store->load();
    std::filesystem::remove(file());
    std::filesystem::create_directory(file());  // loading refuses it, so saving never replaces it
    EXPECT_TRUE(failsWithFile(store->create("Shop", "SHOP", "3366FF", root.string(), "claude"),
                              JSONFileError::Kind::unreadable));
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    // The list from before the failed create is still given, although the path now holds a folder.
    EXPECT_EQ(*store->load(), before);
}

class CreatingProjects : public StoreTest {};

TEST_F(CreatingProjects, ValidatesEveryArgumentBeforeReading) {
    // The link leads to the project folder and is used further down to show that a root path is
    // stored as given, not resolved.
    std::filesystem::create_directory_symlink(root, home.root() / "link");
    writeText(home.root() / "plain-file", "");
    const std::string folder = root.string();
    struct Case {
        std::string name, abbreviation, color, rootPath, harness;
        bool valid;
    };
    // Each row breaks one argument and leaves the rest valid, so a row that gets through points at
    // one missing check. The abbreviation of seven letters is too long, and a color has to be six
    // ASCII hex digits without a leading #.
    const std::vector<Case> cases = {
        {"   ", "WB", "12abcd", folder, "claude", false},
        {"\n\t", "WB", "12abcd", folder, "claude", false},
        {"Api", "ab-1", "12abcd", folder, "claude", false},
        {"Api", "\u00C4B", "12abcd", folder, "claude", false},
        {"Api", "ABCDEFG", "12abcd", folder, "claude", false},
        {"Api", "  ", "12abcd", folder, "claude", false},
        {"Api", "AB", "#12ABCD", folder, "claude", false},
        {"Api", "AB", "12ABC", folder, "claude", false},
        {"Api", "AB", "12abcg", folder, "claude", false},
        {"Api", "AB", "\uFF11\uFF12\uFF41\uFF42\uFF43\uFF44", folder, "claude", false},  // full-width digits
        {"Api", "AB", "12abc\uFF44", folder, "claude", false},
        {"Api", "AB", "12abcd", folder, "", false},
        {"Api", "AB", "12abcd", (home.root() / "plain-file").string(), "claude", false},
        {"Api", "AB", "12abcd", (home.root() / "missing").string(), "claude", false},
        {"Api", "AB", "12abcd", "", "claude", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "|" + c.abbreviation + "|" + c.color + "|" + c.rootPath + "|" + c.harness);
        EXPECT_TRUE(FailsWith(store->create(c.name, c.abbreviation, c.color, c.rootPath, c.harness),
                              ProjectFailure::invalid));
    }
    // Even a broken file is not read for invalid arguments.
    writeText(file(), "not json");
    EXPECT_TRUE(FailsWith(store->create("", "AB", "12abcd", folder, "claude"), ProjectFailure::invalid));
    EXPECT_FALSE(store->create("Api", "AB", "12abcd", folder, "claude").has_value());
    std::filesystem::remove(file());

    // Name and abbreviation are trimmed and the abbreviation is put in upper case, so " ab1 " is
    // stored as AB1. The harness is not looked up here; an unknown one is refused when a session
    // starts.
    ASSERT_TRUE(store->create("  Web  ", " ab1 ", "12abcd", (home.root() / "link").string(), "no-such-harness"));
    // The sharp s becomes SS in upper case, which is plain ASCII and passes, while the A with two
    // dots above stays outside ASCII and is refused.
    ASSERT_TRUE(store->create("Shop", "\u00DF", "AbCdEf", folder, "codex"));
    auto list = *store->load();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name(), "Web");
    EXPECT_EQ(list[0].abbreviation(), "AB1");
    EXPECT_EQ(list[0].colorHex(), "12abcd");
    EXPECT_EQ(list[0].rootPath(), (home.root() / "link").string());
    EXPECT_EQ(list[0].harnessID(), "no-such-harness");
    EXPECT_EQ(list[1].abbreviation(), "SS");
    EXPECT_EQ(list[1].colorHex(), "AbCdEf");
}

TEST_F(CreatingProjects, TakenNamesAndAbbreviationsAreDuplicates) {
    ASSERT_TRUE(store->create("Web", "WEB", "3366FF", root.string(), "claude"));
    EXPECT_TRUE(FailsWith(store->create("web", "WB", "3366FF", root.string(), "claude"), ProjectFailure::duplicate));
    EXPECT_TRUE(FailsWith(store->create("Shop", "web", "3366FF", root.string(), "claude"), ProjectFailure::duplicate));
    EXPECT_EQ(store->load()->size(), 1u);
}

TEST_F(CreatingProjects, UpdateKeepsIdentitySessionsAndEachAgentsHarness) {
    // The plain session names no harness of its own and so depends on the project's, which is
    // codex at this point.
    auto plain = makeSession(1, tools);
    auto gemini = makeSession(2, tools, std::nullopt, "gemini");
    auto terminal = makeSession(1, tools, std::nullopt, std::nullopt, VelmarCore::ProjectSessionKind::terminal);
    auto project = seedProject("codex", {plain, gemini, terminal});
    seed(VelmarProject(UUID::random(), "Shop", "SHOP", "3366FF", root.string(), "claude", 1, {}, {}));

    EXPECT_TRUE(FailsWith(store->update(project.id(), "Shop", "NEW", "3366FF", root.string(), "claude"),
                          ProjectFailure::duplicate));
    // The name and abbreviation are the project's own once trimmed and put in upper case, and a
    // project does not clash with itself.
    auto updated = store->update(project.id(), " Web ", "web", "00ff00", root.string(), "claude");
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(updated->id(), project.id());
    EXPECT_EQ(updated->harnessID(), "claude");
    ASSERT_EQ(updated->sessions.size(), 3u);
    // Changing the project to claude must not change what an existing agent runs, so the session
    // without a harness gets the old one, codex, written into it.
    EXPECT_EQ(updated->sessions[0].harnessID(), "codex");
    EXPECT_EQ(updated->sessions[1].harnessID(), "gemini");
    EXPECT_EQ(updated->sessions[2], terminal);
    EXPECT_EQ(onDisk()[0], *updated);  // order kept, written
}

TEST_F(CreatingProjects, UpdateOfUnknownProjectIsUnavailableButInvalidArgumentsComeFirst) {
    EXPECT_TRUE(FailsWith(store->update(UUID::random(), "Web", "WEB", "3366FF", root.string(), "claude"),
                          ProjectFailure::unavailable));
    // The project is unknown here as well, yet the bad color decides the result.
    EXPECT_TRUE(FailsWith(store->update(UUID::random(), "Web", "WEB", "#3366F", root.string(), "claude"),
                          ProjectFailure::invalid));
}

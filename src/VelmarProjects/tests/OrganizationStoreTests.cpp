/*
 * Checks loading and saving of the workspace organization through real files in a temporary home.
 * The tests write the store's file directly, with chosen bytes, sizes or age, or put a folder in
 * its place, and then compare what load and save report with what is left on disk. Saves carry a
 * revision number, and a store object remembers the last one it wrote, so the order of saves
 * within a test decides the result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarProjects/OrganizationStore.h"

using namespace VelmarProjects;
using VelmarCore::JSONFileError;
using VelmarCore::WorkspaceOrganization;

namespace {

// Pads with spaces after the JSON, which a JSON parser skips, so a file can have an exact size and
// still be well formed. The size must be at least the length of the text: the subtraction is
// unsigned and would wrap round to a huge count.
void writeSized(const std::filesystem::path& path, const std::string& json, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::string text = json;
    text.append(size - json.size(), ' ');
    std::ofstream(path, std::ios::binary) << text;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(OrganizationStore, MissingFileGivesTheDefaultAndCreatesNothing) {
    VelmarTesting::TemporaryHome home;
    OrganizationStore store;
    EXPECT_EQ(store.file(), VelmarPlatform::applicationSupportDirectory() / "organization.json");
    auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, WorkspaceOrganization());
    // Reading must not create even the folder that would hold the file.
    EXPECT_FALSE(std::filesystem::exists(VelmarPlatform::applicationSupportDirectory()));
}

TEST(OrganizationStore, ReadsUpToTheSizeLimitAndRefusesEmptyOrLargerFiles) {
    VelmarTesting::TemporaryHome home;
    OrganizationStore store;
    writeSized(store.file(), "{}", OrganizationStore::maximumFileBytes);
    EXPECT_TRUE(store.load().has_value());

    writeSized(store.file(), "{}", OrganizationStore::maximumFileBytes + 1);
    auto tooLarge = store.load();
    ASSERT_FALSE(tooLarge.has_value());
    EXPECT_EQ(tooLarge.error().kind, JSONFileError::Kind::tooLarge);

    // An empty file counts as malformed, unlike a missing one, which gives the default.
    writeSized(store.file(), "", 0);
    auto empty = store.load();
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind, JSONFileError::Kind::malformed);
}

TEST(OrganizationStore, OlderRevisionsAreDroppedAndEqualOnesWrittenAgain) {
    VelmarTesting::TemporaryHome home;
    OrganizationStore store;
    WorkspaceOrganization first;
    ASSERT_TRUE(first.createWorkspace("Clients").has_value());
    ASSERT_TRUE(store.save(first, 7).has_value());  // creates the missing folders
    EXPECT_EQ(*store.load(), first);

    WorkspaceOrganization older;
    ASSERT_TRUE(older.createWorkspace("Stale").has_value());
    // Revision 5 is below the saved 7, so the call reports success but leaves the first
    // organization in the file.
    EXPECT_TRUE(store.save(older, 5).has_value());
    EXPECT_EQ(*store.load(), first);

    EXPECT_TRUE(store.save(older, 7).has_value());
    EXPECT_EQ(*store.load(), older);
    EXPECT_EQ(store.savedRevision(), 7u);
}

TEST(OrganizationStore, FailedWriteKeepsTheRevisionSoTheRetryIsWritten) {
    VelmarTesting::TemporaryHome home;
    OrganizationStore store;
    WorkspaceOrganization organization;
    ASSERT_TRUE(store.save(organization, 5).has_value());
    const auto written = contents(store.file());

    // A folder in the file's place makes the replacing rename fail.
    std::filesystem::remove(store.file());
    std::filesystem::create_directory(store.file());
    ASSERT_TRUE(organization.createWorkspace("Later").has_value());
    EXPECT_FALSE(store.save(organization, 9).has_value());
    EXPECT_EQ(store.savedRevision(), 5u);

    std::filesystem::remove(store.file());
    // Revision 6 lies between the saved 5 and the failed 9. Had the failed save recorded 9, this
    // one would be dropped as older.
    ASSERT_TRUE(store.save(organization, 6).has_value());
    EXPECT_EQ(*store.load(), organization);
    EXPECT_NE(contents(store.file()), written);
}

TEST(OrganizationStore, AFileThatLoadRefusesIsNeverReplacedBySave) {
    VelmarTesting::TemporaryHome home;
    OrganizationStore store;
    WorkspaceOrganization organization;
    ASSERT_TRUE(organization.createWorkspace("Clients").has_value());
    for (std::string bad : {std::string("{\"workspaces\": "), std::string("[]")}) {
        SCOPED_TRACE(bad);
        // The size equals the text's length, so no padding is added and the file can be compared
        // with the text byte for byte.
        writeSized(store.file(), bad, bad.size());
        auto loaded = store.load();
        ASSERT_FALSE(loaded.has_value());
        auto saved = store.save(organization, 1);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().kind, loaded.error().kind);
        EXPECT_EQ(contents(store.file()), bad);
    }
}

TEST(OrganizationStore, LoadSweepsTheLeftoversOfCrashedSaves) {
    VelmarTesting::TemporaryHome home;
    OrganizationStore store;
    ASSERT_TRUE(store.save(WorkspaceOrganization(), 1).has_value());
    const auto leftover = store.file().parent_path() / "5d0c8a9e-3f1b-4c2d-9e8f-7a6b5c4d3e2f.tmp";
    writeSized(leftover, "{", 1);
    // Backdated by six minutes, so that the sweep does not take it for a file just written.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(6);
    std::filesystem::last_write_time(leftover, old);
    ASSERT_TRUE(store.load().has_value());
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

/*
 * Checks how launch actions and the ID of the open applet are stored as JSON files in a folder and
 * read back, using temporary directories. Tests either write raw text and read it through
 * readActions or readRestoreID, or save first and compare the exact bytes. Bad content reads as an
 * empty result for both files, but a refused launch-action file is also kept aside by the next
 * save. A failed save gives a false result with a message in the caller's language. The fixed
 * clock makes the name of the file kept aside predictable.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Applets/AppletWorkspaceFiles.h"

namespace {

namespace fs = std::filesystem;
using Velmarix::AppletLaunchAction;
using Velmarix::AppletProjectScriptGrant;
using Velmarix::AppletWorkspaceFiles;
using VelmarApplets::AppletJSON;
using VelmarCore::UUID;
using VelmarTesting::readText;
using VelmarTesting::writeText;

constexpr double fixedNow = 1766131200;  // 2025-12-19T08:00:00Z
// id1 has digits only, so changing its case does nothing; id2 and id3 carry the letters that the
// checks on case depend on.
const char* const id1 = "11111111-2222-4333-8444-555555555555";
const char* const id2 = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
const char* const id3 = "01234567-89AB-4CDE-8F01-23456789ABCD";

// Builds one complete stored action as JSON text. The extra text goes in just before the closing
// brace, so it must begin with a comma to add a member.
std::string element(const std::string& extra = "") {
    return std::string(R"({"id":")") + id1 + R"(","projectID":")" + id2 + R"(","installationID":")" + id3 +
           R"(","name":"Deploy","parameters":{"server":"a","n":2})" + extra + "}";
}

// Gives the action a random id, so two calls with the same name still differ in it. A test that
// needs an equal action copies one.
AppletLaunchAction action(std::string name) {
    return AppletLaunchAction{UUID::random(), *UUID::fromString(id2), *UUID::fromString(id3), std::move(name),
                              {{"server", AppletJSON::string("prod")}}, std::nullopt};
}

// dir comes before files, because files is built from its path.
struct Fixture {
    VelmarTesting::TemporaryDirectory dir;
    AppletWorkspaceFiles files{dir.path(), [] { return fixedNow; }};
    // The name carries fixedNow in UTC with dots in place of the colons, so 08:00:00 becomes
    // 08.00.00.
    fs::path aside() const { return dir.path() / "launch-actions.json.refused-2025-12-19T08.00.00Z"; }
};

TEST(AppletLaunchActions, DecodesTheStoredFormAndWritesItBackCanonically) {
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
        // True for an empty list as well; null and a missing member both count as absent.
        bool grantsPresent;
    };
    // The two-character "ab" is accepted as sha256: decoding needs the member but does not check
    // the length of the digest.
    const std::string grant = R"({"id":"hello","path":"s/h.sh","rootPath":"/p","sha256":"ab","extra":1})";
    const Case cases[] = {
        {"plain", element(), true, false},
        {"grants null", element(R"(,"projectScriptGrants":null)"), true, false},
        {"grants empty", element(R"(,"projectScriptGrants":[])"), true, true},
        {"grant with unknown key", element(R"(,"projectScriptGrants":[)" + grant + "]"), true, true},
        {"lower-case ids and unknown members", [] {
             std::string t = element(R"(,"colour":"red")");
             for (const std::string id : {id1, id2, id3}) {
                 std::string lower = id;
                 // The cast is needed because std::tolower is undefined for a negative char value
                 // other than EOF.
                 for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                 t.replace(t.find(id), id.size(), lower);
             }
             return t;
         }(), true, false},
        {"no name", std::string(R"({"id":")") + id1 + R"(","projectID":")" + id2 + R"(","installationID":")" + id3 +
                        R"(","parameters":{}})", false, false},
        {"projectID not a UUID", std::string(R"({"id":")") + id1 + R"(","projectID":"project","installationID":")" +
                                     id3 + R"(","name":"x","parameters":{}})", false, false},
        {"parameters a list", std::string(R"({"id":")") + id1 + R"(","projectID":")" + id2 +
                                  R"(","installationID":")" + id3 + R"(","name":"x","parameters":[]})", false, false},
        {"grant without sha256", element(R"(,"projectScriptGrants":[{"id":"a","path":"b","rootPath":"/c"}])"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // One bad element discards every good one before it.
        writeText(f.files.launchActionsFile(), "[" + element() + "," + c.text + "]");
        auto actions = f.files.readActions();
        // A good case gives 2 actions. A bad one gives 0 and not 1, although the first element is
        // valid in each case.
        ASSERT_EQ(actions.size(), c.decodes ? 2u : 0u);
        if (!c.decodes) continue;
        EXPECT_EQ(actions[1].projectScriptGrants.has_value(), c.grantsPresent);
        EXPECT_EQ(actions[1].name, "Deploy");
        EXPECT_EQ(actions[1].parameters.at("n"), AppletJSON::number(2));
        // Saving what was just read shows the canonical form: known members only, IDs in upper
        // case and no formatting spaces. None of the kept values contains a space, so one found in
        // the text could only come from formatting.
        ASSERT_TRUE(f.files.saveActions({actions[1]}, "en"));
        const std::string written = readText(f.files.launchActionsFile());
        EXPECT_EQ(written.find(' '), std::string::npos) << written;
        EXPECT_NE(written.find(id3), std::string::npos) << "upper-case ids: " << written;
        EXPECT_EQ(written.find("colour"), std::string::npos);
        EXPECT_EQ(written.find("extra"), std::string::npos);
        // An empty list is written out and an absent one is left out, so the difference survives a
        // round trip.
        EXPECT_EQ(written.find("projectScriptGrants") != std::string::npos, c.grantsPresent);
        // The file was accepted when read, so saving replaces it without keeping the old one
        // aside.
        EXPECT_FALSE(fs::exists(f.aside()));
    }
}

TEST(AppletLaunchActions, EqualityTellsAbsentGrantsFromEmptyAndKeepsGrantOrder) {
    AppletLaunchAction a = action("Deploy");
    a.parameters = {{"a", AppletJSON::number(1)}, {"b", AppletJSON::string("x")}};
    // A copy keeps the random id, so b differs from a only where the test changes it.
    AppletLaunchAction b = a;
    // The parameters are listed in reverse and with 1.0 for 1; neither makes the actions unequal.
    b.parameters = {{"b", AppletJSON::string("x")}, {"a", AppletJSON::number(1.0)}};
    EXPECT_EQ(a, b);
    // emplace() makes the list present but empty, which is not equal to having no list.
    b.projectScriptGrants.emplace();
    EXPECT_NE(a, b);
    const AppletProjectScriptGrant g1{"one", "one.sh", "/p", std::string(64, 'a')};
    const AppletProjectScriptGrant g2{"two", "two.sh", "/p", std::string(64, 'b')};
    a.projectScriptGrants = {{g1, g2}};
    b.projectScriptGrants = {{g2, g1}};
    EXPECT_NE(a, b);
    b.projectScriptGrants = {{g1, g2}};
    EXPECT_EQ(a, b);
    b.name = "Deploy!";
    EXPECT_NE(a, b);
}

TEST(AppletLaunchActions, ReadsAtMostTheLimit) {
    Fixture f;
    const std::string list = "[" + element() + "]";
    // Trailing spaces are valid JSON whitespace, so only the size changes. A file of exactly the
    // limit is read, and one byte more is refused although its content is still good.
    writeText(f.files.launchActionsFile(), list + std::string(AppletWorkspaceFiles::maximumLaunchActionBytes - list.size(), ' '));
    EXPECT_EQ(f.files.readActions().size(), 1u);
    writeText(f.files.launchActionsFile(), list + std::string(AppletWorkspaceFiles::maximumLaunchActionBytes + 1 - list.size(), ' '));
    EXPECT_TRUE(f.files.readActions().empty());

    const std::string state = std::string(R"({"openInstallationID":")") + id3 + "\"}";
    // The host state has its own limit, and there too a file of exactly that size is still read.
    writeText(f.files.hostStateFile(), state + std::string(AppletWorkspaceFiles::maximumHostStateBytes - state.size(), ' '));
    EXPECT_EQ(f.files.readRestoreID(), UUID::fromString(id3));
    writeText(f.files.hostStateFile(), state + std::string(AppletWorkspaceFiles::maximumHostStateBytes + 1 - state.size(), ' '));
    EXPECT_EQ(f.files.readRestoreID(), std::nullopt);
}

// A refused file is left as it is by reading and kept aside by the first
// save, which alone would otherwise destroy it.
TEST(AppletLaunchActions, ARefusedFileStartsEmptyAtOnceAndGoesAsideBeforeTheFirstSave) {
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"2,000,001 bytes", [](const fs::path& p) { writeText(p, "[" + std::string(2'000'000, ' ')); }},
        {"not JSON", [](const fs::path& p) { writeText(p, "[{\"id\":"); }},
        {"not a list", [](const fs::path& p) { writeText(p, element()); }},
        {"unreadable", [](const fs::path& p) { writeText(p, "[]", 0000); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unreadable" && ::geteuid() == 0) continue;  // root reads anything
        Fixture f;
        c.make(f.files.launchActionsFile());
        // symlink_status finds the type without opening the file, so it neither blocks on the FIFO
        // nor needs read permission.
        const auto before = fs::symlink_status(f.files.launchActionsFile()).type();
        // A FIFO without a writer would block a plain open; this returns.
        EXPECT_TRUE(f.files.readActions().empty());
        EXPECT_EQ(fs::symlink_status(f.files.launchActionsFile()).type(), before) << "reading changes nothing";
        EXPECT_FALSE(fs::exists(f.aside()));

        const auto saved = action("Fresh");
        ASSERT_TRUE(f.files.saveActions({saved}, "en"));
        // The type shows that the refused object itself is kept: a FIFO is still a FIFO and a
        // folder still a folder.
        EXPECT_EQ(fs::symlink_status(f.aside()).type(), before);
        // A second folder with its own reader shows that the list comes from the disk and not from
        // anything f.files remembers.
        Fixture again;
        fs::copy_file(f.files.launchActionsFile(), again.files.launchActionsFile());
        auto read = again.files.readActions();
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0], saved);
        // Only once: the second save replaces the good file in place.
        ASSERT_TRUE(f.files.saveActions({}, "en"));
        EXPECT_EQ(readText(f.files.launchActionsFile()), "[]");
        // The two entries are the current list and the file kept aside; no temporary file is left
        // behind.
        EXPECT_EQ(VelmarTesting::namesIn(f.dir.path()).size(), 2u);
        // Gives the owner access again, since the unreadable case creates its file with mode 0000.
        fs::permissions(f.aside(), fs::perms::owner_all, fs::perm_options::add);
    }
}

TEST(AppletLaunchActions, AMissingFileIsNoRefusal) {
    Fixture f;
    EXPECT_TRUE(f.files.readActions().empty());
    ASSERT_TRUE(f.files.saveActions({action("A")}, "en"));
    // With no earlier file there is nothing to keep aside, so the first save leaves a single
    // entry.
    EXPECT_EQ(VelmarTesting::namesIn(f.dir.path()), std::vector<std::string>{"launch-actions.json"});
}

TEST(AppletLaunchActions, SavingRefusesAListTheNextStartCouldNotRead) {
    Fixture f;
    writeText(f.files.launchActionsFile(), "[]");
    // The name alone takes 2,000,000 bytes, so the JSON around it pushes the list past the limit.
    auto big = action(std::string(2'000'000, 'x'));
    auto refused = f.files.saveActions({big}, "en");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not save launch actions: The launch actions would take more than 2,000,000 bytes.");
    refused = f.files.saveActions({big}, "de-CH");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Startaktionen konnten nicht gespeichert werden: Die Startaktionen würden mehr als 2.000.000 Bytes belegen.");
    // Both refusals leave the earlier list as it was, so a list that is too big never costs the
    // user the stored one.
    EXPECT_EQ(readText(f.files.launchActionsFile()), "[]");

    // Saving does not create a missing folder but reports the failure. Only the fixed start of the
    // message is compared.
    AppletWorkspaceFiles nowhere(f.dir.path() / "missing");
    refused = nowhere.saveActions({}, "en");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Could not save launch actions: ")) << refused.error();
}

TEST(AppletHostState, WritesTheOpenAppletAndReadsOnlyAValidOne) {
    Fixture f;
    ASSERT_TRUE(f.files.persistOpen(UUID::fromString(id3), "en"));
    EXPECT_EQ(readText(f.files.hostStateFile()), std::string(R"({"openInstallationID":")") + id3 + "\"}");
    EXPECT_EQ(f.files.readRestoreID(), UUID::fromString(id3));
    // Having no open applet is stored as an empty object; the file is not removed.
    ASSERT_TRUE(f.files.persistOpen(std::nullopt, "en"));
    EXPECT_EQ(readText(f.files.hostStateFile()), "{}");
    EXPECT_EQ(f.files.readRestoreID(), std::nullopt);

    struct Case {
        std::string text;
        std::optional<UUID> restore;
    };
    // A lower-case UUID is accepted and other members are ignored. Null, a malformed ID, a list at
    // the top level and broken JSON all give no ID.
    const Case cases[] = {
        {R"({"openInstallationID":null})", std::nullopt},
        {R"({"openInstallationID":"not a uuid"})", std::nullopt},
        {R"({"openInstallationID":"01234567-89ab-4cde-8f01-23456789abcd","more":[1]})", UUID::fromString(id3)},
        {"[]", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& c : cases) {
        writeText(f.files.hostStateFile(), c.text);
        EXPECT_EQ(f.files.readRestoreID(), c.restore) << c.text;
    }
    // mkfifo fails when the path already exists, so the old file has to go first. As with the
    // launch actions, the read must return without waiting for a writer.
    fs::remove(f.files.hostStateFile());
    ASSERT_EQ(::mkfifo(f.files.hostStateFile().c_str(), 0600), 0);
    EXPECT_EQ(f.files.readRestoreID(), std::nullopt);

    AppletWorkspaceFiles nowhere(f.dir.path() / "missing");
    // The plain tag de selects the German message, as de-CH does for launch actions.
    auto failed = nowhere.persistOpen(std::nullopt, "de");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Applet-Arbeitsstand konnte nicht gespeichert werden: ")) << failed.error();
}

}  // namespace

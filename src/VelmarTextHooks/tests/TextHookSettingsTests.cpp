/*
 * Pins the JSON form of the text hook settings and the file handling of the store that keeps them.
 * The first group feeds text straight to encodeSettings and decodeSettings, with withRoot and rule
 * building most of the documents. The second group drives TextHookStore on real files inside a
 * TemporaryHome, which each of those tests declares before its store. A load there ends in one of
 * three ways: defaults for an absent file, decoded settings, or an error whose kind or message is
 * checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarTextHooks/TextHookStore.h"

using namespace VelmarTextHooks;

namespace {

// Both are in upper case, the form in which encodeSettings writes identifiers; ReadingRules spells
// the first one in lower case to show that reading accepts that too.
const char* const projectA = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const char* const projectB = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

// Both arguments are pasted in as raw JSON, so a caller can hand over an object where an array
// belongs and get a document that is wrong in just that key.
std::string withRoot(const std::string& projects, const std::string& rules = "[]") {
    return R"({"version":1,"pathsEnabled":true,"rules":)" + rules + R"(,"disabledHookIDs":[],"projects":)" + projects +
           "}";
}

// Gives an array with one rule. The fixed part ends in a comma, so fields must hold at least one
// key, and a case that needs another source has to write out its whole rule.
std::string rule(const std::string& fields) {
    return R"([{"id":"R","name":"N","pattern":"x","enabled":true,"source":"user",)" + fields + "}]";
}

const std::string plainAction = R"("action":{"destination":"notes","parameters":{}})";

// Opening truncates and binary mode translates nothing, so the file holds exactly these bytes;
// BoundedRead counts on that.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(TextHookSettings, DefaultsEncodeCompactlyAndRoundTrip) {
    const TextHookSettings defaults;
    const std::string text = encodeSettings(defaults);
    auto json = nlohmann::json::parse(text);
    // Compared as parsed values, which leaves the key order free. Compactness is checked on the
    // text itself, and that works because no default value contains a space.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"version":1,"pathsEnabled":true,"rules":[],"disabledHookIDs":[],"projects":[]})"));
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(decodeSettings(text), defaults);
}

TEST(TextHookSettings, FullSettingsRoundTripWithEscapedSlashAndUpperCaseIdentifiers) {
    TextHookSettings settings;
    settings.version = 7;
    settings.pathsEnabled = false;
    // Given in lower case; the encoded text is searched for the upper-case form further down.
    const auto installation = *UUID::fromString("c56a4180-65aa-42ec-a945-5fd21dec0538");
    // The two rules cover both sides of the optional fields: this one has a project, an
    // installation and an action identifier, the second has none of them.
    settings.rules.push_back({"B", "Ticket ü", "T-[0-9]+/x",
                              {TextHookDestination::applet, installation, "open", {{"path", "$0/a"}}},
                              UUID::fromString(projectA), false, TextHookSource::applet});
    settings.rules.push_back({"A", "Docs", "docs/.*", {TextHookDestination::notes, {}, {}, {}}, {}, true, TextHookSource::user});
    settings.disabledHookIDs = {"builtin.paths", "applet:X:y"};
    settings.projects[*UUID::fromString(projectA)] = {{"docs", "/abs/notes"}, {{"T-[0-9]+", "B"}}};

    const std::string text = encodeSettings(settings);
    // JSON allows a slash to be written with or without the backslash, so only a look at the raw
    // text can tell which form was used; parsing would hide it.
    EXPECT_NE(text.find(R"(T-[0-9]+\/x)"), std::string::npos);
    EXPECT_EQ(text.find("x/"), std::string::npos) << "every slash is escaped";
    EXPECT_NE(text.find("Ticket ü"), std::string::npos) << "non-ASCII stays UTF-8";
    EXPECT_NE(text.find("C56A4180-65AA-42EC-A945-5FD21DEC0538"), std::string::npos);
    // An unfamiliar version number is carried through, not replaced by the default 1.
    EXPECT_NE(text.find(R"("version":7)"), std::string::npos);
    // The rule without a project and the action without identifiers leave their keys out.
    auto json = nlohmann::json::parse(text);
    EXPECT_FALSE(json["rules"][1].contains("projectID"));
    EXPECT_FALSE(json["rules"][1]["action"].contains("installationID"));
    EXPECT_FALSE(json["rules"][1]["action"].contains("actionID"));
    // One project takes two array elements, its identifier and then its settings.
    EXPECT_EQ(json["projects"].size(), 2u);
    EXPECT_EQ(decodeSettings(text), settings);
}

TEST(TextHookSettings, ReadingRules) {
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    };
    const std::string lowerA = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string projectSettings = R"({"documentationDirectories":[],"rememberedTargets":{}})";
    // Three rules run through the cases. Unknown keys are ignored, and null stands for an absent
    // value only where the key is optional. One bad value makes the whole document unreadable, not
    // just its rule. Projects are a flat array of identifier and settings in turn, so an object in
    // its place is refused, and so is an array of three elements, whose last identifier has no
    // settings.
    const Case cases[] = {
        {"defaults", withRoot("[]"), true},
        {"unknown keys everywhere", R"({"extra":1,"version":1,"pathsEnabled":true,"rules":)" +
                                        rule(R"("action":{"destination":"notes","parameters":{},"more":[]},"x":null)") +
                                        R"(,"disabledHookIDs":[],"projects":[])" + "}",
         true},
        {"nulls in optional keys", withRoot("[]", rule(R"("projectID":null,"action":{"destination":"notes","installationID":null,"actionID":null,"parameters":{}})")), true},
        {"null in a required key", withRoot("[]", rule(R"("projectID":null,"action":null)")), false},
        {"action without parameters", withRoot("[]", rule(R"("action":{"destination":"notes"})")), false},
        {"parameter that is not a string", withRoot("[]", rule(R"("action":{"destination":"notes","parameters":{"a":1}})")), false},
        {"unknown destination", withRoot("[]", rule(R"("action":{"destination":"web","parameters":{}})")), false},
        {"unknown source", withRoot("[]", R"([{"id":"R","name":"N","pattern":"x","enabled":true,"source":"system",)" + plainAction + "}]"), false},
        {"invalid project identifier", withRoot("[]", rule(R"("projectID":"nope",)" + plainAction)), false},
        {"lower-case identifier", withRoot("[\"" + lowerA + "\"," + projectSettings + "]", rule(R"("projectID":")" + lowerA + "\"," + plainAction)), true},
        {"projects as an object", withRoot("{\"" + std::string(projectA) + "\":" + projectSettings + "}"), false},
        {"projects of odd length", withRoot("[\"" + std::string(projectA) + "\"," + projectSettings + ",\"" + projectB + "\"]"), false},
        {"project settings missing a key", withRoot("[\"" + std::string(projectA) + R"(",{"documentationDirectories":[]}])"), false},
        {"missing version", R"({"pathsEnabled":true,"rules":[],"disabledHookIDs":[],"projects":[]})", false},
        {"version as text", R"({"version":"1","pathsEnabled":true,"rules":[],"disabledHookIDs":[],"projects":[]})", false},
        {"pathsEnabled missing", R"({"version":1,"rules":[],"disabledHookIDs":[],"projects":[]})", false},
        {"empty text", "", false},
        {"not an object", "[]", false},
    };
    // Looks only at whether the text is accepted; the decoded values are covered by the round trip
    // tests.
    for (const auto& c : cases) EXPECT_EQ(decodeSettings(c.text).has_value(), c.readable) << c.what;
}

// In a flat array the same identifier can occur twice. The second pair replaces the first as a
// whole: the directories end up as just "second", not as both lists joined.
TEST(TextHookSettings, LaterProjectPairWinsAndRepeatedDisabledIDsCollapse) {
    const std::string text = R"({"version":7,"pathsEnabled":false,"rules":[],"disabledHookIDs":["a","a","b"],"projects":[")" +
                             std::string(projectA) + R"(",{"documentationDirectories":["first"],"rememberedTargets":{}},")" +
                             projectA + R"(",{"documentationDirectories":["second"],"rememberedTargets":{"k":"v"}}]})";
    auto settings = decodeSettings(text);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->version, 7);
    EXPECT_EQ(settings->disabledHookIDs, (std::set<std::string>{"a", "b"}));
    // Ends the test here when there is no project, since the next line dereferences begin.
    ASSERT_EQ(settings->projects.size(), 1u);
    const auto& project = settings->projects.begin()->second;
    EXPECT_EQ(project.documentationDirectories, std::vector<std::string>{"second"});
    EXPECT_EQ(project.rememberedTargets.at("k"), "v");
}

TEST(TextHookStore, MissingFileGivesDefaultsAndCreatesNothing) {
    VelmarTesting::TemporaryHome home;
    // Built without a path, so it uses the default location, which must fall inside the temporary
    // home already in place.
    TextHookStore store;
    EXPECT_EQ(store.url(), home.dataHome() / "Velmarix/TextHooks/settings.json");
    auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, TextHookSettings{});
    // Loading must not leave even an empty folder behind; only a save creates folders.
    EXPECT_FALSE(std::filesystem::exists(home.dataHome() / "Velmarix"));

    // A dangling link counts as no file.
    std::filesystem::create_directories(store.url().parent_path());
    // The link itself exists but its target does not, so opening it fails just as for a missing
    // file.
    std::filesystem::create_symlink(home.root() / "nowhere", store.url());
    EXPECT_EQ(store.load(), TextHookSettings{});
}

TEST(TextHookStore, SaveCreatesTheFoldersAndVersionSevenIsWrittenBack) {
    VelmarTesting::TemporaryHome home;
    TextHookStore store(home.root() / "a/b/settings.json");
    ASSERT_TRUE(store.save(TextHookSettings{}));
    EXPECT_TRUE(std::filesystem::is_directory(home.root() / "a/b"));
    EXPECT_EQ(store.load(), TextHookSettings{});

    // The unknown key must not stop the load, and the version must survive the save that follows.
    writeBytes(store.url(), R"({"version":7,"pathsEnabled":true,"rules":[],"disabledHookIDs":[],"projects":[],"future":{}})");
    auto loaded = store.load();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(store.save(*loaded));
    EXPECT_EQ(nlohmann::json::parse(readBytes(store.url()))["version"], 7);
    // Only the settings file is left: the temporary file went into place.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.root() / "a/b")) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(TextHookStore, BoundedRead) {
    VelmarTesting::TemporaryHome home;
    TextHookStore store(home.root() / "settings.json");
    const std::string json = encodeSettings(TextHookSettings{});
    // JSON permits blanks after the value, so padding with spaces brings the file to exactly
    // maximumBytes without changing what it decodes to. The limit itself is still allowed.
    std::string exact = json + std::string(TextHookStore::maximumBytes - json.size(), ' ');
    writeBytes(store.url(), exact);
    EXPECT_EQ(store.load(), TextHookSettings{});

    // One byte past the limit is refused, although the text would still be valid JSON.
    writeBytes(store.url(), exact + " ");
    auto tooLarge = store.load();
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(describe(tooLarge.error()), settingsTooLargeMessage);
    EXPECT_EQ(readBytes(store.url()).size(), TextHookStore::maximumBytes + 1) << "the file stays untouched";

    // An empty file is not treated like a missing one: it gives a decoding error, not the
    // defaults.
    writeBytes(store.url(), "");
    auto empty = store.load();
    ASSERT_FALSE(empty);
    EXPECT_TRUE(std::holds_alternative<VelmarCore::DecodingError>(empty.error()));
}

TEST(TextHookStore, FolderOrFIFOInTheFilesPlaceIsAReadError) {
    VelmarTesting::TemporaryHome home;
    TextHookStore folder(home.root() / "folder.json");
    std::filesystem::create_directory(folder.url());
    auto loaded = folder.load();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(std::holds_alternative<VelmarPlatform::FileError>(loaded.error()));
    // Saving must fail as well and leave the folder where it is.
    EXPECT_FALSE(folder.save(TextHookSettings{}));
    EXPECT_TRUE(std::filesystem::is_directory(folder.url()));

    TextHookStore fifo(home.root() / "fifo.json");
    // The owner may read and write the FIFO, so the error expected below comes from the kind of
    // file, not from its permissions. A plain blocking open for reading would hang here.
    ASSERT_EQ(::mkfifo(fifo.url().c_str(), 0600), 0);
    auto fromFIFO = fifo.load();  // must not wait for a writer
    ASSERT_FALSE(fromFIFO);
    EXPECT_TRUE(std::holds_alternative<VelmarPlatform::FileError>(fromFIFO.error()));
}

TEST(TextHookStore, OversizedSettingsAreRefusedAndTheOldFileKept) {
    VelmarTesting::TemporaryHome home;
    TextHookStore store(home.root() / "settings.json");
    ASSERT_TRUE(store.save(TextHookSettings{}));
    const std::string before = readBytes(store.url());

    TextHookSettings big;
    // The patterns alone come to 1000 * 4096 = 4,096,000 bytes, which the store must find too
    // large.
    for (int i = 0; i < 1000; ++i)
        big.rules.push_back({"id" + std::to_string(i), "n", std::string(4096, 'a'), {TextHookDestination::notes, {}, {}, {}}, {}, true, TextHookSource::user});
    auto saved = store.save(big);
    ASSERT_FALSE(saved);
    EXPECT_EQ(describe(saved.error()), settingsTooLargeMessage);
    EXPECT_EQ(readBytes(store.url()), before);

    // Shows that the size is checked before the parent folder is created.
    TextHookStore nowhere(home.root() / "nofolder/settings.json");
    EXPECT_FALSE(nowhere.save(big));
    EXPECT_FALSE(std::filesystem::exists(home.root() / "nofolder")) << "nothing is created for refused settings";
}

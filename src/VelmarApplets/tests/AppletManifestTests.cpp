/*
 * Checks how an applet manifest is decoded from JSON, judged by its rules and read from disk. The
 * decoding tests start from one small valid document, change a few members of it and compare
 * either the decoded fields or the exact error message, with "ok" standing for success. The folder
 * tests put applet.json and manifest.json into a temporary package and read them back through the
 * file system, so size, file type and links come into play as well. Messages are compared word for
 * word, so rewording one in the library breaks these tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "VelmarApplets/AppletJSON.h"
#include "VelmarApplets/AppletManifest.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarApplets;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The three members a manifest cannot do without. Tests that need a refused manifest start from
// this accepted one, so that only their own change can be the cause.
json minimal() { return {{"id", "com.example.tool"}, {"name", "Tool"}, {"version", "1.0"}}; }

// Folds success and failure into one text, which lets a table row state its outcome as a single
// string.
std::string failure(const json& j) {
    auto m = AppletManifest::fromJSON(j);
    return m ? std::string("ok") : m.error().message;
}

// Assignment through j[k] replaces a member that minimal() already has and adds one that it lacks.
// So with({{"id", "-a"}}) still has a good name and version, and a refusal can only come from the
// id.
json with(std::initializer_list<std::pair<const char*, json>> members) {
    json j = minimal();
    for (const auto& [k, v] : members) j[k] = v;
    return j;
}

// The ids run from a0 to a(count - 1) and never repeat, so a refusal of a long list is about its
// length and not about duplicates. Starting from json::array() keeps a count of zero as [] and not
// null.
json actions(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) list.push_back({{"id", "a" + std::to_string(i)}, {"name", "A"}});
    return list;
}

}  // namespace

TEST(AppletJSON, DecodesEachCaseAndComparesByValue) {
    // The result is dereferenced unchecked, so this helper is only for text that is known to
    // decode.
    auto decode = [](const char* text) { return *AppletJSON::fromJSON(json::parse(text)); };
    EXPECT_EQ(decode("true").kind(), AppletJSON::Case::boolean);
    EXPECT_EQ(decode("0").kind(), AppletJSON::Case::number);
    // The quotes decide the case: "true" in quotes stays a string and is not turned into a
    // Boolean.
    EXPECT_EQ(decode("\"true\"").kind(), AppletJSON::Case::string);
    EXPECT_EQ(decode("null").kind(), AppletJSON::Case::null);
    EXPECT_EQ(decode("[]"), AppletJSON::array({}));
    EXPECT_EQ(decode("{}"), AppletJSON::object({}));

    // One value of several kinds, nested, to show that equality goes down into arrays and objects
    // and that toJSON gives back what was decoded.
    const auto mixed = decode(R"([1, "a", null, {"k": false}])");
    EXPECT_EQ(mixed, AppletJSON::array({AppletJSON::number(1), AppletJSON::string("a"), AppletJSON::null(),
                                        AppletJSON::object({{"k", AppletJSON::boolean(false)}})}));
    EXPECT_EQ(mixed.toJSON(), json::parse(R"([1, "a", null, {"k": false}])"));

    // The JSON library parses 1 as an integer and 1.0 as a floating-point number, but here both
    // are the same number and must compare equal.
    EXPECT_EQ(decode("1"), decode("1.0"));
    // Member order does not count in an object, while element order does count in an array.
    EXPECT_EQ(decode(R"({"a":1,"b":2})"), decode(R"({"b":2,"a":1})"));
    EXPECT_NE(decode("[1,2]"), decode("[2,1]"));
    EXPECT_NE(decode("\"1\""), decode("1"));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold. It lies halfway between two
    // doubles and rounds to the even one, 9007199254740992, so integers beyond 2^53 may come back
    // changed.
    EXPECT_EQ(*decode("9007199254740993").asNumber(), 9007199254740992.0);
    // A member set to null stays in the object as null. Dropping it would make at("x") throw.
    EXPECT_TRUE(decode(R"({"x":null})").value().at("x").is_null());
    EXPECT_EQ(AppletError::denied("Server access denied.").errorDescription(), "Server access denied.");
}

TEST(AppletManifest, TheSmallestManifestTakesEveryDefault) {
    auto m = AppletManifest::fromJSON(minimal());
    // ASSERT stops the test here on failure, since the lines below dereference m.
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->category, "general");
    EXPECT_FALSE(m->subcategory);
    EXPECT_EQ(m->entry, "index.html");
    EXPECT_EQ(m->logo, "logo.svg");
    EXPECT_FALSE(m->launchOptions);
    EXPECT_EQ(m->apiVersion, 1);
    EXPECT_FALSE(m->readOnly);
    EXPECT_TRUE(m->parameters.empty() && m->permissions.empty() && m->textHookActions.empty() &&
                m->projectScripts.empty());
    // English is filled in when the member is absent. A list that is given must name it itself, as
    // the language rows of the rules table show.
    EXPECT_EQ(m->supportedLanguages, std::vector<std::string>{"en"});
    // Written out and read back, it is the same manifest.
    EXPECT_EQ(AppletManifest::fromJSON(m->toJSON()), m);
}

TEST(AppletManifest, RulesAndTheirMessages) {
    // One message covers apiVersion, id, name and version alike, so the message alone does not
    // tell which of them was refused.
    const std::string identity = "Invalid or incompatible applet manifest.";
    const std::string languages = "Applet supportedLanguages must include English (en) and contain unique language tags.";
    const std::string action = "Invalid applet text-hook action.";
    const std::string script = "Invalid project script declaration.";
    // The label in what is printed when a row fails. A message of "ok" means that the manifest
    // must be accepted.
    struct Case {
        const char* what;
        json manifest;
        std::string message;
    };
    // Limits are tested on both sides: an id of 160 passes and 161 fails, and for actions "a:"
    // plus 158 letters makes 160 and passes, while 159 letters make 161. Rows ending in LF, CRLF
    // or U+2028 show that the whole text must match, not just the part before a line end. Language
    // tags compare without case, so en and EN are duplicates. A parameter's key counts as its
    // name, so name p and key p collide. With both a bad id and a bad entry, the identity message
    // wins.
    const std::vector<Case> cases = {
        {"apiVersion 2", with({{"apiVersion", 2}}), identity},
        {"apiVersion as text", with({{"apiVersion", "2"}}), "ok"},
        {"apiVersion null", with({{"apiVersion", nullptr}}), "ok"},
        {"id of 160", with({{"id", std::string(160, 'a')}}), "ok"},
        {"id of 161", with({{"id", std::string(161, 'a')}}), identity},
        {"id with a leading dot", with({{"id", ".a"}}), identity},
        {"id with a leading hyphen", with({{"id", "-a"}}), identity},
        {"id with a slash", with({{"id", "a/b"}}), identity},
        {"id of every allowed character", with({{"id", "A9._-z"}}), "ok"},
        {"id followed by LF", with({{"id", "com.example\n"}}), identity},
        {"id followed by CRLF", with({{"id", "com.example\r\n"}}), identity},
        {"id followed by U+2028", with({{"id", "com.example\u2028"}}), identity},
        {"empty name", with({{"name", ""}}), identity},
        {"empty version", with({{"version", ""}}), identity},
        {"missing id", json{{"name", "n"}, {"version", "1"}}, "The data couldn't be read because \"id\" is missing."},
        {"name of another type", with({{"name", 3}}), "The data couldn't be read because \"name\" is not text."},
        {"readOnly of another type", with({{"readOnly", "yes"}}),
         "The data couldn't be read because \"readOnly\" is not a Boolean."},
        {"languages de and EN", with({{"supportedLanguages", {"de", "EN"}}}), languages},
        {"languages en and EN", with({{"supportedLanguages", {"en", "EN"}}}), languages},
        {"languages en and de-CH", with({{"supportedLanguages", {"en", "de-CH"}}}), "ok"},
        {"languages en and deu", with({{"supportedLanguages", {"en", "deu"}}}), "ok"},
        {"languages en and de_DE", with({{"supportedLanguages", {"en", "de_DE"}}}), languages},
        {"language followed by LF", with({{"supportedLanguages", {"en", "de\n"}}}), languages},
        {"languages null", with({{"supportedLanguages", nullptr}}),
         "The data couldn't be read because \"supportedLanguages\" is not a list of texts."},
        {"64 actions", with({{"textHookActions", actions(64)}}), "ok"},
        {"65 actions", with({{"textHookActions", actions(65)}}), "Applet text-hook actions must have unique IDs."},
        {"two actions with one id",
         with({{"textHookActions", json::array({{{"id", "a"}, {"name", "A"}}, {{"id", "a"}, {"name", "B"}}})}}),
         "Applet text-hook actions must have unique IDs."},
        {"action parameters sharing a name",
         with({{"textHookActions",
                json::array({{{"id", "a"}, {"name", "A"}, {"parameters", {{{"name", "p"}}, {{"key", "p"}}}}}})}}),
         action},
        {"action id with a leading hyphen", with({{"textHookActions", json::array({{{"id", "-a"}, {"name", "A"}}})}}),
         action},
        {"action with an empty name", with({{"textHookActions", json::array({{{"id", "a"}, {"name", ""}}})}}), action},
        {"action name of 201", with({{"textHookActions", json::array({{{"id", "a"}, {"name", std::string(201, 'n')}}})}}),
         action},
        {"action id of 160 with colons",
         with({{"textHookActions", json::array({{{"id", "a:" + std::string(158, 'b')}, {"name", "A"}}})}}), "ok"},
        {"action id of 161",
         with({{"textHookActions", json::array({{{"id", "a:" + std::string(159, 'b')}, {"name", "A"}}})}}), action},
        {"script id with LF",
         with({{"projectScripts", json::array({{{"id", "build\n"}, {"name", "B"}, {"path", "b.sh"}}})}}), script},
        {"script id with CRLF",
         with({{"projectScripts", json::array({{{"id", "build\r\n"}, {"name", "B"}, {"path", "b.sh"}}})}}), script},
        {"script id with U+2028",
         with({{"projectScripts", json::array({{{"id", "build\u2028"}, {"name", "B"}, {"path", "b.sh"}}})}}), script},
        {"script path ../",
         with({{"projectScripts", json::array({{{"id", "build"}, {"name", "B"}, {"path", "../b.sh"}}})}}),
         "Unsafe relative path."},
        {"script path of 513",
         with({{"projectScripts", json::array({{{"id", "build"}, {"name", "B"}, {"path", std::string(513, 'p')}}})}}),
         "Project script path is too long."},
        {"17 scripts",
         with({{"projectScripts",
                [] {
                    // Built in place by a lambda that is called at once, because a braced list
                    // cannot hold a loop.
                    json l = json::array();
                    // The ids s0 to s16 are unique and the shared path is valid, so just the
                    // count, one above 16, can cause the refusal.
                    for (int i = 0; i < 17; ++i)
                        l.push_back({{"id", "s" + std::to_string(i)}, {"name", "S"}, {"path", "s.sh"}});
                    return l;
                }()}}),
         "Applet project scripts must have unique IDs and at most 16 entries."},
        {"absolute entry", with({{"entry", "/index.html"}}), "Unsafe relative path."},
        {"bad id and bad entry", with({{"id", "-x"}, {"entry", "/index.html"}}), identity},
        {"launch options ../", with({{"launchOptions", "../x.html"}}), "Unsafe relative path."},
    };
    // EXPECT and not ASSERT, so that one failing row does not hide the rows after it.
    for (const auto& c : cases) EXPECT_EQ(failure(c.manifest), c.message) << c.what;
}

// These members never make the manifest fail here. An unaccepted category becomes "general", an
// unaccepted subcategory is left unset, and permissions of the wrong type become an empty list.
TEST(AppletManifest, LenientFieldsAndCategories) {
    auto m = *AppletManifest::fromJSON(with({{"category", "Tools"}, {"subcategory", "log-viewers"}}));
    EXPECT_EQ(m.category, "general");
    EXPECT_EQ(m.subcategory, "log-viewers");
    // The text is not trimmed before it is looked up, so a leading space or a trailing line end is
    // enough to lose the category.
    EXPECT_EQ(AppletManifest::fromJSON(with({{"category", " tools"}}))->category, "general");
    EXPECT_EQ(AppletManifest::fromJSON(with({{"category", "tools\n"}}))->category, "general");
    // Too long at 49 characters, the subcategory is dropped and not cut short.
    EXPECT_FALSE(AppletManifest::fromJSON(with({{"subcategory", std::string(49, 'a')}}))->subcategory);
    EXPECT_FALSE(AppletManifest::fromJSON(with({{"subcategory", "logs\n"}}))->subcategory);
    EXPECT_FALSE(AppletManifest::fromJSON(with({{"subcategory", "logs\r\n"}}))->subcategory);
    EXPECT_FALSE(AppletManifest::fromJSON(with({{"subcategory", "logs\u2028"}}))->subcategory);
    EXPECT_TRUE(AppletManifest::fromJSON(with({{"permissions", 5}}))->permissions.empty());

    // Parameters may also be an object whose member names become the parameter names. The JSON
    // library keeps object members sorted by key, so "a" comes first although "b" is written
    // first. The value 1 of "a" is no object, yet the parameter is kept, with the default type.
    auto object = *AppletManifest::fromJSON(with({{"parameters", {{"b", {{"label", "Bee"}}}, {"a", 1}}}}));
    ASSERT_EQ(object.parameters.size(), 2u);
    EXPECT_EQ(object.parameters[0].name, "a");
    EXPECT_EQ(object.parameters[0].type, "string");
    EXPECT_EQ(object.parameters[1].label, "Bee");
    // No default given stays distinguishable from a default with a value.
    EXPECT_FALSE(object.parameters[1].defaultValue);
    // An entry with neither a name nor a key is left out, and the manifest still loads.
    EXPECT_TRUE(AppletManifest::fromJSON(with({{"parameters", {{{"label", "no name"}}}}}))->parameters.empty());

    // A list entry may use key in place of name. The first has just a key, which must be written
    // out again as key; the second has both, and there name wins.
    auto keyed = *AppletManifest::fromJSON(
        with({{"parameters", {{{"key", "k"}, {"defaultValue", 3}}, {{"name", "n"}, {"key", "other"}}}}}));
    EXPECT_EQ(keyed.parameters[0].toJSON().at("key"), "k");
    // The default keeps its JSON kind: 3 is a number and not the text "3".
    EXPECT_EQ(keyed.parameters[0].defaultValue, AppletJSON::number(3));
    EXPECT_EQ(keyed.parameters[1].name, "n");
}

TEST(AppletManifest, VersionOrder) {
    // The parts compare as numbers, 10 against 9. Compared as plain text, "1.10.0" would sort
    // before "1.9.3" and the update would be missed.
    EXPECT_TRUE(isNewerVersion("1.10.0", "1.9.3"));
    EXPECT_TRUE(isNewerVersion("2.0", "1.99"));
    // When all shared parts are equal, the version with a further part is the newer one.
    EXPECT_TRUE(isNewerVersion("1.0.1", "1.0"));
    // Equal versions are not newer in either direction.
    EXPECT_FALSE(isNewerVersion("1.0", "1.0"));
    EXPECT_FALSE(isNewerVersion("1.9.3", "1.10.0"));
    // Letter case counts: the lowercase b ranks above the uppercase B, so the two never tie.
    EXPECT_TRUE(isNewerVersion("1.0b", "1.0B"));
    EXPECT_FALSE(isNewerVersion("1.0B", "1.0b"));
}

// Gives each test its own empty package folder below a temporary home. The home must be declared
// before folder, because members are initialised in order of declaration and folder is built from
// home.root().
class AppletManifestFolder : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    fs::path folder = home.root() / "pkg";
    void SetUp() override { fs::create_directories(folder); }
    // Reads the folder afresh at each call, so a test can change the files and ask again.
    std::string read() {
        auto m = readManifest(folder);
        return m ? std::string("ok") : m.error().message;
    }
};

TEST_F(AppletManifestFolder, ReadsAndComparesBothFiles) {
    EXPECT_FALSE(hasManifest(folder));
    EXPECT_EQ(read(), "File does not exist.");
    VelmarTesting::writeText(folder / "applet.json", minimal().dump());
    EXPECT_TRUE(hasManifest(folder));
    EXPECT_EQ(read(), "ok");
    // A default written out is still the same manifest.
    VelmarTesting::writeText(folder / "manifest.json", with({{"logo", "logo.svg"}}).dump());
    // The two files differ as text here but decode to equal manifests, and it is the decoded form
    // that is compared.
    EXPECT_EQ(read(), "ok");
    // A version of 2 against 1.0 is a real difference, and neither file is preferred over the
    // other.
    VelmarTesting::writeText(folder / "manifest.json", with({{"version", "2"}}).dump());
    EXPECT_EQ(read(), "Conflicting applet.json and manifest.json files.");
}

TEST_F(AppletManifestFolder, HostileFilesFailWithoutBeingReadWhole) {
    std::string big = minimal().dump();
    // The padding goes in just before the closing brace. With as many spaces as the cap allows in
    // bytes, the text is sure to be longer than the cap.
    big.insert(big.size() - 1, ",\"pad\":\"" + std::string(maximumManifestBytes, ' ') + "\"");
    // Cut to one byte over the cap, the text ends inside the padding and is no longer valid JSON.
    // The size message therefore shows that the length is judged before the text is parsed.
    VelmarTesting::writeText(folder / "applet.json", big.substr(0, maximumManifestBytes + 1));
    EXPECT_EQ(read(), "Manifest is too large.");

    // Exactly the cap is read.
    std::string exact = minimal().dump();
    // First an empty pad member goes in before the closing brace, then spaces go in before its
    // closing quote, two characters from the end. The minimal text has 55 bytes and the empty
    // member adds 9, so the cap less 64 spaces are needed.
    exact.insert(exact.size() - 1, ",\"pad\":\"\"");
    exact.insert(exact.size() - 2, std::string(maximumManifestBytes - exact.size(), ' '));
    // Guards the arithmetic above, since a text that is a byte short would pass without testing
    // the limit.
    ASSERT_EQ(exact.size(), maximumManifestBytes);
    VelmarTesting::writeText(folder / "applet.json", exact);
    // This also shows that a member the manifest does not know, pad, is no reason to refuse it.
    EXPECT_EQ(read(), "ok");

    // A 10 MB manifest.json beside applet.json is not read past the cap.
    VelmarTesting::writeText(folder / "manifest.json", std::string(10'000'000, ' '));
    // The applet.json beside it is still the accepted one, so this message comes from the second
    // file.
    EXPECT_EQ(read(), "Manifest is too large.");
    fs::remove(folder / "manifest.json");

    // A FIFO is not a file to read; the scan never blocks on it.
    fs::remove(folder / "applet.json");
    // Opening a FIFO for reading normally waits for a writer. There is none here, so a plain open
    // would hang the test.
    ASSERT_EQ(::mkfifo((folder / "applet.json").c_str(), 0600), 0);
    EXPECT_EQ(read(), "Invalid argument.");
    fs::remove(folder / "applet.json");

    // The link leads to a valid manifest, so the refusal can only be about the link itself.
    fs::create_directories(home.root() / "elsewhere");
    VelmarTesting::writeText(home.root() / "elsewhere/applet.json", minimal().dump());
    fs::create_symlink(home.root() / "elsewhere/applet.json", folder / "applet.json");
    // A link counts as a manifest being present although reading it is refused. A true answer does
    // not promise that readManifest succeeds.
    EXPECT_TRUE(hasManifest(folder));
    EXPECT_EQ(read(), "Symbolic links are not accessible to applets.");
}

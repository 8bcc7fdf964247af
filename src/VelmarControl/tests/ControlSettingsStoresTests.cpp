/*
 * Runs the permission store and the usage guide store against real files in a temporary home,
 * checking both what load and save return and what is left on disk. Tests plant a file by hand or
 * through save, then usually read it with a new store object, so the answer has to come from the
 * disk. Refusals come in two kinds, ControlError for content that breaks the rules and
 * ControlFileError for trouble with the file itself, and two helpers tell them apart. A missing
 * file means defaults, whereas a bad one is reported and left as it is.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "VelmarControl/ControlPaths.h"
#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarControl/ControlUsageGuideDefaults.h"
#include "VelmarControl/ControlUsageGuideStore.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarControl;
using VelmarCore::UUID;

namespace {

// Returns the exact bytes, with no line-end conversion. A file that cannot be opened gives an
// empty string, not an error.
std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Sets the modes explicitly so the result does not depend on the umask. The permission store
// refuses a file with mode 0644, so without this a content test could fail for the wrong reason.
void writePrivate(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    ::chmod(path.parent_path().c_str(), 0700);
    // The unnamed stream is destroyed at the end of this statement, so the bytes are written and
    // the file closed before its mode is set and a store reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), 0600);
}

std::string fixtureText() { return readBytes(std::string(VELMAR_TEST_SOURCE_DIR) + "/fixtures/permissions.json"); }

// Folds a result into one string, so a single comparison checks both the kind of failure and its
// text. A ControlError reads like "invalid_request: Invalid permission settings", and a file error
// starts with "file: ".
template <typename T>
std::string controlMessage(const std::expected<T, ControlStoreError>& result) {
    if (result) return "<success>";
    if (auto* e = std::get_if<ControlError>(&result.error())) return e->code + ": " + e->message;
    return "file: " + std::get<ControlFileError>(result.error()).description();
}

// Gives nothing for success and also for a ControlError, so an empty answer alone does not prove
// that the call succeeded.
template <typename T>
std::optional<ControlFileErrorKind> fileKind(const std::expected<T, ControlStoreError>& result) {
    if (result) return std::nullopt;
    if (auto* e = std::get_if<ControlFileError>(&result.error())) return e->kind;
    return std::nullopt;
}

// A permission document of exactly `size` bytes: the fixture padded with
// white space inside its top-level object.
std::string paddedFixture(std::size_t size) {
    std::string text = fixtureText();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    // Index 1 is just after the opening brace, where JSON allows white space, so only the size
    // changes and not the meaning. `size` must not be below the trimmed length, because the
    // unsigned subtraction would wrap.
    text.insert(1, std::string(size - text.size(), ' '));
    return text;
}

// GoogleTest builds a new object for each test, so no files carry over. The members must stay in
// this order, since each path is made from the member above it.
class ControlPermissionStoreTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    std::filesystem::path root = home.root() / "Control";
    std::filesystem::path file = root / "permissions.json";
};

TEST_F(ControlPermissionStoreTest, FreshSystemLoadsDisabledDefaultsThenSavesAPrivateFile) {
    EXPECT_EQ(ControlPermissionStore().root(), ControlPaths::defaultRoot());
    ControlPermissionStore store(root);
    auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value()) << controlMessage(loaded);
    EXPECT_EQ(*loaded, ControlPermissions::initial());
    // Loading defaults must not write them out.
    EXPECT_FALSE(std::filesystem::exists(file));

    auto permissions = VelmarCore::decodeText<ControlPermissions>(fixtureText());
    ASSERT_TRUE(permissions.has_value());
    // The test never creates the Control folder, so the store has to do it.
    ASSERT_TRUE(store.save(*permissions).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readBytes(file).find('\n'), std::string::npos);  // compact

    // A second store object proves that the settings come from the file and not from anything the
    // first one kept.
    auto back = ControlPermissionStore(root).load();
    ASSERT_TRUE(back.has_value()) << controlMessage(back);
    EXPECT_EQ(*back, *permissions);
}

TEST_F(ControlPermissionStoreTest, LoadRefusesBadFilesWithoutFallingBackToDefaults) {
    // Persona policies are stored as a flat array in which an identifier is followed by its
    // policy. The policy here is complete except that it allows 0 agents, which is the value to be
    // refused.
    std::string policies = R"("personaPolicies":["AAAAAAAA-0000-4000-8000-000000000001",{"coordinationEnabled":true,"rules":[],"allowedProjectIDs":[],"maxConcurrentAgents":0,"controlsAllNormalAgents":false}])";
    std::string manyGrants = R"({"enabled":true,"globalRules":[],"personaPolicies":[],"grants":[)";
    // Every grant gets its own id and session, so the number of grants is what is refused, not a
    // duplicate. The doubled braces in the format string produce single ones.
    for (int i = 0; i < 2049; ++i) {
        if (i) manyGrants += ',';
        manyGrants += fmt::format(
            R"({{"id":"{}","callerProjectID":"11111111-0000-4000-8000-000000000001","callerSessionID":"{}","tool":"get_task","targetProjectID":"11111111-0000-4000-8000-000000000001"}})",
            UUID::random().uuidString(), UUID::random().uuidString());
    }
    manyGrants += "]}";

    struct Case {
        const char* what;
        std::string content;
        std::string expected;  // "" for success
    };
    // The size limit is inclusive. One byte more is reported as a file error, although the padded
    // text is still well-formed JSON.
    const std::vector<Case> cases{
        {"exactly the limit", paddedFixture(ControlPermissionStore::maximumBytes), ""},
        {"one byte over the limit", paddedFixture(ControlPermissionStore::maximumBytes + 1),
         "file: " + ControlFileError(ControlFileErrorKind::fileReadNoPermission).description()},
        {"2049 grants", manyGrants, "invalid_request: Invalid permission settings"},
        {"maxConcurrentAgents 0", R"({"enabled":false,"globalRules":[],)" + policies + "}",
         "invalid_request: Invalid permission settings"},
        {"no grants key", R"({"enabled":true,"globalRules":[],"personaPolicies":[]})", ""},
    };
    for (const auto& c : cases) {
        writePrivate(file, c.content);
        auto loaded = ControlPermissionStore(root).load();
        EXPECT_EQ(loaded ? "" : controlMessage(loaded), c.expected) << c.what;
    }

    // The last case above shows that grants may be missing, so here it is the absent
    // personaPolicies that makes decoding fail.
    writePrivate(file, R"({"enabled":true,"globalRules":[]})");
    EXPECT_EQ(fileKind(ControlPermissionStore(root).load()), ControlFileErrorKind::decodingFailed);
    writePrivate(file, "{not json");
    EXPECT_EQ(fileKind(ControlPermissionStore(root).load()), ControlFileErrorKind::decodingFailed);
    ::chmod(file.c_str(), 0644);
    // The file still holds malformed text, yet the answer is now about permission: the mode is
    // checked before the content is decoded.
    EXPECT_EQ(fileKind(ControlPermissionStore(root).load()), ControlFileErrorKind::fileReadNoPermission);
    EXPECT_EQ(readBytes(file), "{not json");  // never repaired
}

TEST_F(ControlPermissionStoreTest, RefusedSavesLeaveTheStoredFileAsItWas) {
    ControlPermissionStore store(root);
    auto permissions = *VelmarCore::decodeText<ControlPermissions>(fixtureText());
    ASSERT_TRUE(store.save(permissions).has_value());
    const std::string before = readBytes(file);

    ControlPermissions sharedScope = permissions;
    ControlPermissionGrant copy = sharedScope.grants.front();
    // With a new id the copy differs from the first grant in nothing else, so the refusal shows
    // that two grants may not share a scope even under different ids.
    copy.id = UUID::random();
    sharedScope.grants.push_back(copy);
    EXPECT_EQ(controlMessage(store.save(sharedScope)), "invalid_request: Invalid permission settings");

    // Valid but larger than the file may be: 40 policies of 1024 projects.
    ControlPermissions huge = permissions;
    // 40 × 1024 identifiers of 36 characters come to 1474560 characters before any quotes or
    // commas. The inner loop runs on the set's size, because a repeated identifier would not add
    // an element.
    for (int p = 0; p < 40; ++p) {
        ControlPersonaPolicy policy;
        while (policy.allowedProjectIDs.size() < 1024) policy.allowedProjectIDs.insert(UUID::random());
        huge.personaPolicies[UUID::random()] = policy;
    }
    // Rules out broken content as the cause, so the refusal below can only concern the size.
    ASSERT_TRUE(huge.isValid());
    EXPECT_EQ(fileKind(store.save(huge)), ControlFileErrorKind::fileWriteOutOfSpace);

    EXPECT_EQ(readBytes(file), before);
    auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, permissions);
}

TEST_F(ControlPermissionStoreTest, AFileThatLoadRefusesIsNeverReplacedBySave) {
    const auto permissions = *VelmarCore::decodeText<ControlPermissions>(fixtureText());
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"malformed", "{not json"},
        {"over the limit", paddedFixture(ControlPermissionStore::maximumBytes + 1)},
        {"invalid", R"({"enabled":false,"globalRules":[],"personaPolicies":["AAAAAAAA-0000-4000-8000-000000000001",)"
                    R"({"coordinationEnabled":true,"rules":[],"allowedProjectIDs":[],"maxConcurrentAgents":0,)"
                    R"("controlsAllNormalAgents":false}]})"},
    };
    // The settings being saved are good, so each refusal stems from the file already there. Save
    // must give the same error as load and leave the bytes alone, or a user's damaged settings
    // would be lost on the next save.
    for (const auto& [label, content] : refused) {
        SCOPED_TRACE(label);
        writePrivate(file, content);
        auto loaded = ControlPermissionStore(root).load();
        ASSERT_FALSE(loaded.has_value());
        auto saved = ControlPermissionStore(root).save(permissions);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(controlMessage(saved), controlMessage(loaded));
        EXPECT_EQ(readBytes(file), content);
    }
    // The content is good again, which leaves mode 0644 as the only reason to refuse.
    writePrivate(file, fixtureText());
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(fileKind(ControlPermissionStore(root).save(permissions)), ControlFileErrorKind::fileReadNoPermission);
    EXPECT_EQ(readBytes(file), fixtureText());
}

TEST_F(ControlPermissionStoreTest, LoadSweepsWhatCrashedSavesLeft) {
    writePrivate(root / "9b2f1e64-0c3a-4d55-8e77-1a2b3c4d5e6f.tmp", "{\"enabled\":");
    double clock = VelmarPlatform::wallClockSeconds();
    // The lambda captures `clock` by reference, so changing the variable moves the store's time
    // without waiting. It starts from the real time because the planted file gets its own time
    // from the system.
    ControlPermissionStore store(root, [&] { return clock; });
    ASSERT_TRUE(store.load().has_value());
    // A young temporary file stays, as it could belong to a save that is still running.
    EXPECT_TRUE(std::filesystem::exists(root / "9b2f1e64-0c3a-4d55-8e77-1a2b3c4d5e6f.tmp"));
    clock += VelmarPlatform::leftoverAgeSeconds + 5;
    ASSERT_TRUE(store.load().has_value());
    // An empty folder also shows that load left no file of its own behind.
    EXPECT_TRUE(std::filesystem::is_empty(root));
}

class ControlUsageGuideStoreTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    std::filesystem::path root = home.root() / "Control";
    std::filesystem::path file = root / "usage-guides.json";
};

TEST_F(ControlUsageGuideStoreTest, WithoutAFileEveryGuideIsBuiltIn) {
    EXPECT_EQ(ControlUsageGuideStore().root(), ControlPaths::defaultRoot());
    auto loaded = ControlUsageGuideStore(root).load();
    ASSERT_TRUE(loaded.has_value()) << controlMessage(loaded);
    EXPECT_TRUE(loaded->overrides.empty());
    // "terminal" is included although no replacement can be stored for it, as the tests below
    // show. Asking for its text must still give the default.
    for (std::string harness : {"claude", "codex", "gemini", "opencode", "terminal"})
        for (auto role : allControlUsageGuideRoles) {
            EXPECT_FALSE(loaded->isCustomized(harness, role));
            EXPECT_EQ(loaded->text(harness, role), ControlUsageGuideDefaults::text(harness, role));
        }
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ControlUsageGuideStoreTest, ReplacementsPersistAndAreRefusedPastTheirLimits) {
    ControlUsageGuideStore store(root);
    // Exactly the maximum length, so saving it shows that the limit is inclusive.
    const std::string longest(ControlUsageGuides::maximumTextBytes, 'x');
    // Keys have the form harness:role. The first text has leading spaces, a tab and a final line
    // feed, which must come back untrimmed.
    ControlUsageGuides guides(std::map<std::string, std::string>{
        {"codex:agent", "  Work in small steps.\n\tKeep notes.\n"}, {"claude:persona", longest}});
    ASSERT_TRUE(store.save(guides).has_value());
    auto loaded = ControlUsageGuideStore(root).load();
    ASSERT_TRUE(loaded.has_value()) << controlMessage(loaded);
    EXPECT_EQ(*loaded, guides);
    EXPECT_EQ(loaded->text("codex", ControlUsageGuideRole::agent), "  Work in small steps.\n\tKeep notes.\n");
    EXPECT_NE(loaded->revision("codex", ControlUsageGuideRole::agent),
              ControlUsageGuides().revision("codex", ControlUsageGuideRole::agent));
    const std::string before = readBytes(file);

    // In order: one byte too long, a carriage return, nothing but white space, a harness that
    // takes no replacement, and a role in the wrong letter case.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"claude:persona", longest + "x"},
        {"claude:persona", "line\r\nends"},
        {"claude:persona", " \n "},
        {"terminal:agent", "Guide"},
        {"claude:Agent", "Guide"},
    };
    for (const auto& [key, text] : refused) {
        // Starting from good guides shows that one bad entry refuses the whole save, not just
        // itself.
        ControlUsageGuides bad = guides;
        bad.overrides[key] = text;
        EXPECT_EQ(controlMessage(store.save(bad)), "invalid_request: Invalid usage guide settings") << key;
    }
    EXPECT_EQ(readBytes(file), before);

    // Removing a replacement restores the built-in guide and its revision.
    ControlUsageGuides fewer = guides;
    fewer.overrides.erase("codex:agent");
    ASSERT_TRUE(store.save(fewer).has_value());
    auto reloaded = store.load();
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_FALSE(reloaded->isCustomized("codex", ControlUsageGuideRole::agent));
    // The revision follows the guide in effect and not the history of saves, so it returns to the
    // built-in value.
    EXPECT_EQ(reloaded->revision("codex", ControlUsageGuideRole::agent),
              ControlUsageGuides().revision("codex", ControlUsageGuideRole::agent));
}

TEST_F(ControlUsageGuideStoreTest, LoadChecksTheStoredFile) {
    struct Case {
        const char* what;
        std::string content;
        std::string refusal;                            // ControlError, "" when none
        std::optional<ControlFileErrorKind> fileError;  // passed on from the file layer
    };
    const std::string invalid = "invalid_request: Invalid usage guide settings";
    // An empty overrides object is fine, but leaving the member out is a decoding failure. The
    // oversized case is 16 characters of valid JSON followed by maximumBytes spaces, so it is 16
    // bytes over and refused for its size alone.
    const std::vector<Case> cases{
        {"empty overrides", R"({"overrides":{}})", "", std::nullopt},
        {"wrong role case", R"({"overrides":{"claude:Agent":"Guide"}})", invalid, std::nullopt},
        {"unknown harness", R"({"overrides":{"terminal:agent":"Guide"}})", invalid, std::nullopt},
        {"key without role", R"({"overrides":{"claude":"Guide"}})", invalid, std::nullopt},
        {"carriage return", R"({"overrides":{"claude:agent":"a\r\nb"}})", invalid, std::nullopt},
        {"no overrides member", "{}", "", ControlFileErrorKind::decodingFailed},
        {"larger than the limit", R"({"overrides":{}})" + std::string(ControlUsageGuideStore::maximumBytes, ' '), "",
         ControlFileErrorKind::fileReadNoPermission},
    };
    for (const auto& c : cases) {
        writePrivate(file, c.content);
        auto loaded = ControlUsageGuideStore(root).load();
        EXPECT_EQ(fileKind(loaded), c.fileError) << c.what;
        // fileKind gives nothing both for success and for a ControlError, so the message is needed
        // here to tell the two apart.
        if (!c.fileError) {
            EXPECT_EQ(loaded ? "" : controlMessage(loaded), c.refusal) << c.what;
        }
    }
}

}  // namespace

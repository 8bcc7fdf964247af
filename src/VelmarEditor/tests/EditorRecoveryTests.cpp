/*
 * Checks that EditorRecovery keeps a project's open documents and unsaved text in a private
 * folder, one record per key, and gives back exactly what was saved. A load has three outcomes
 * that the tests keep apart: an error, an empty optional when there is no record, or the project.
 * Records that break the rules are refused on reading and can then be moved aside, and a child
 * process killed while saving shows that a record is replaced whole.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "VelmarEditor/EditorRecovery.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarEditor;
namespace fs = std::filesystem;

namespace {

// Only a dirty document carries `text` and `baseText`. Its text mixes a four-byte character,
// quotes, a backslash, a control character and CRLF, so a round trip depends on correct JSON
// escaping.
EditorSavedDocument document(std::string path, bool dirty = false) {
    EditorSavedDocument d;
    d.path = std::move(path);
    if (dirty) {
        d.text = "unsaved \xF0\x9F\x98\x80 \"quoted\" back\\slash\ttab\x01\r\n";
        d.baseText = "saved";
    }
    d.revision = VelmarPlatform::sha256Hex("saved");
    d.crlf = dirty;
    d.cursor = 7;
    d.scroll = 12.5;
    return d;
}

class EditorRecoveryTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    fs::path folder() const { return home.root() / "recovery"; }
    // Plants bytes without going through `save`. The name must be the key's hash plus ".json" to
    // be found by `load`, and the folder is narrowed to its owner because a wider one is refused.
    void writeRecord(std::string_view key, std::string_view bytes) {
        fs::create_directories(folder());
        fs::permissions(folder(), fs::perms::owner_all);
        VelmarTesting::writeText(folder() / (VelmarPlatform::sha256Hex(key) + ".json"), bytes, 0600);
    }
};

}  // namespace

TEST_F(EditorRecoveryTest, RoundTripsPrivately) {
    EditorRecovery recovery(folder());
    const std::string key = "6F9619FF-8B86-D011-B42D-00C04FC964FF|/work/p";
    auto none = recovery.load(key);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(fs::exists(folder()));  // nothing made before the first save

    EditorSavedProject project{"b.txt", {document("a.txt"), document("b.txt", true)}, {"src", "docs/x"}};
    ASSERT_TRUE(recovery.save(project, key));
    EXPECT_EQ(VelmarTesting::modeOf(folder()), 0700u);
    EXPECT_EQ(VelmarTesting::modeOf(recovery.file(key)), 0600u);
    const std::string stored = VelmarTesting::readText(recovery.file(key));
    // The first and last match coincide, so there is no second one. The opening quote in the
    // pattern keeps "baseText" from matching.
    EXPECT_EQ(stored.find("\"text\""), stored.rfind("\"text\""));  // only the dirty document has one

    auto loaded = recovery.load(key);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, project);

    // The same project moved elsewhere is another record.
    auto moved = recovery.load("6F9619FF-8B86-D011-B42D-00C04FC964FF|/work/q");
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->has_value());
}

TEST_F(EditorRecoveryTest, RefusesRecordsOutsideItsRules) {
    EditorRecovery recovery(folder());
    auto many = [](std::size_t n) {
        EditorSavedProject p;
        for (std::size_t i = 0; i < n; ++i) p.documents.push_back(document("f" + std::to_string(i)));
        return p;
    };
    // 24 documents are the most a record may hold; the 25 below are refused.
    ASSERT_TRUE(recovery.save(many(24), "k"));
    EXPECT_TRUE(recovery.load("k"));

    struct Case {
        const char* name;
        EditorSavedProject project;
        EditorFailure failure;
    };
    EditorSavedProject dup{std::nullopt, {document("a"), document("a")}, {}};
    std::vector<Case> cases = {{"25 documents", many(25), EditorFailure::unsafePath},
                               {"a path twice", dup, EditorFailure::tooLarge}};
    for (const char* bad : {"../x", "/etc/x", "a/.git/config"})
        cases.push_back({bad, EditorSavedProject{std::nullopt, {document(bad)}, {}}, EditorFailure::unsafePath});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written without complaint, refused on reading.
        ASSERT_TRUE(recovery.save(c.project, "k"));
        auto loaded = recovery.load("k");
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().failure(), c.failure);
        // Tells a bad record from a failure of its surroundings, such as the folder with open
        // rights further down, for which this is false.
        EXPECT_TRUE(EditorRecovery::refusesRecord(loaded.error()));
    }

    EditorSavedProject infinite{std::nullopt, {document("a")}, {}};
    // JSON has no way to write infinity, so this fails on saving, not on loading.
    infinite.documents[0].scroll = INFINITY;
    EXPECT_FALSE(recovery.save(infinite, "k"));

    // In turn: no JSON at all, a document without its revision, and a `selected` that is a number
    // instead of a string.
    for (const char* text : {"not json", R"({"documents":[{"path":"a","crlf":false,"bom":false,"cursor":1,"scroll":0}],"expanded":[]})",
                             R"({"documents":[],"expanded":[],"selected":3})"}) {
        SCOPED_TRACE(text);
        writeRecord("k", text);
        auto loaded = recovery.load("k");
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().decoding());
        // A refused load leaves the file where it is; only `moveAside` takes it out of the way.
        EXPECT_TRUE(fs::exists(recovery.file("k")));
    }
    // Moved aside, the record is kept and the project starts clean.
    auto aside = recovery.moveAside("k");
    ASSERT_TRUE(aside);
    EXPECT_TRUE(aside->find(".refused-") != std::string::npos);
    EXPECT_TRUE(fs::exists(folder() / *aside));
    auto fresh = recovery.load("k");
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->has_value());
}

TEST_F(EditorRecoveryTest, AFolderOthersMayReadIsRefused) {
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    EditorRecovery recovery(folder());
    auto saved = recovery.save(EditorSavedProject{std::nullopt, {document("a", true)}, {}}, "k");
    ASSERT_FALSE(saved);
    EXPECT_FALSE(EditorRecovery::refusesRecord(saved.error()));
    // The refusal comes before anything is written, so not even a temporary file appears.
    EXPECT_TRUE(VelmarTesting::namesIn(folder()).empty());
    EXPECT_FALSE(recovery.load("k"));
}

TEST_F(EditorRecoveryTest, AKilledWriterLeavesTheOldOrTheNewRecord) {
    EditorRecovery recovery(folder());
    auto snapshot = [](int n) {
        EditorSavedProject p;
        p.selected = std::to_string(n);
        EditorSavedDocument d = document("big.txt", true);
        // The letter depends on `n`, so a record mixing two saves would not equal any snapshot: 1
        // gives all "b", 2 all "c".
        d.text = std::string(256 * 1024, static_cast<char>('a' + n % 26));
        p.documents.push_back(d);
        return p;
    };
    // Gives the first round a record to find even if the child is killed before its first save
    // completes.
    ASSERT_TRUE(recovery.save(snapshot(0), "k"));
    // The waits grow from 2 to 14 milliseconds, so the kill lands at different moments of the
    // child's work.
    for (int round = 0; round < 5; ++round) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            EditorRecovery child(folder());
            // Never ends by itself, so the child cannot fall through into the rest of the test;
            // the parent's SIGKILL stops it.
            for (int n = 1;; ++n) (void)child.save(snapshot(n), "k");
        }
        ::usleep(static_cast<useconds_t>(2000 + 3000 * round));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        auto loaded = recovery.load("k");
        ASSERT_TRUE(loaded) << loaded.error().description();
        ASSERT_TRUE(loaded->has_value());
        // `selected` says which snapshot survived, so the whole record can be compared with it
        // without knowing how far the child got.
        const int n = std::stoi(*(*loaded)->selected);
        EXPECT_EQ(**loaded, snapshot(n));
    }
}

/*
 * Drives the applet service's storage calls and compares both the replies and the files they leave
 * on disk. The fixture installs two packages, starts the service, enables both applets and keeps
 * their ids. Tests then go through answer, which flattens a reply to text, or through call when
 * they need the JSON value itself. The helpers folder and entry work out where a value should lie,
 * so a test can inspect files or plant its own between two calls. Nothing here waits for a reply,
 * so each storage method has to answer before handle returns.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ServiceFixture.h"

using namespace VelmarApplets;
using namespace VelmarAppletsTesting;
using nlohmann::json;

namespace {

class AppletStorage : public ServiceFixture {
protected:
    // The first id is the default caller in call and answer; the second is there to show what one
    // applet can see of another.
    VelmarCore::UUID first, second;

    void SetUp() override {
        // The packages are on disk before start, and the ids are looked up after it. The lookups
        // are dereferenced without a check, so both installations must exist by then.
        writePackage(root / "packages/a", manifestJSON("com.example.a", "Alpha", "1"));
        writePackage(root / "packages/b", manifestJSON("com.example.b", "Beta", "1"));
        start();
        first = installation("com.example.a")->id;
        second = installation("com.example.b")->id;
        service->setEnabled(first, true);
        service->setEnabled(second, true);
    }

    // Use this for methods that answer inside handle: the callback fills a local variable, and the
    // expectation below reports a reply that has not come by the time handle returns.
    std::expected<json, AppletError> call(const std::string& method, const json& params,
                                          std::optional<VelmarCore::UUID> id = std::nullopt) {
        std::optional<std::expected<json, AppletError>> out;
        service->handle(method, params, id.value_or(first), [&](std::expected<json, AppletError> r) { out = std::move(r); });
        EXPECT_TRUE(out.has_value()) << method << " answered later than its call";
        // A missing reply becomes an ordinary error, so the test goes on after the failed
        // expectation instead of reading an empty optional.
        return out.value_or(std::unexpected(AppletError::invalid("no reply")));
    }
    // The answer as text: the result's JSON or the error's message.
    std::string answer(const std::string& method, const json& params, std::optional<VelmarCore::UUID> id = std::nullopt) {
        auto r = call(method, params, id);
        return r ? r->dump() : r.error().message;
    }
    fs::path folder(const VelmarCore::UUID& id) const { return root / "data" / id.uuidString() / "storage"; }
    // The file name is a digest of the key, so its length is the same for short and long keys, and
    // characters such as a slash in a key never reach the path.
    fs::path entry(const VelmarCore::UUID& id, const std::string& key) const {
        return folder(id) / (AppletPaths::sha256(key) + ".json");
    }
};

}  // namespace

TEST_F(AppletStorage, ValuesComeBackWithTheirStructure) {
    // A key that was never set reads as null, just like a stored null; the list is what tells the
    // two apart.
    EXPECT_EQ(answer("storage.get", {{"key", "never"}}), "null");
    // All values go to the same key, so each round also replaces a value of another type. The last
    // one is null, which is why k is still listed further down.
    const std::vector<json> values = {
        json::object({{"nested", {{"list", {1, 2.5, "three", nullptr, true}}}}, {"empty", json::object()}}),
        json::array({json::array(), "x"}), "text with \"quotes\" and \u00e9", true, false, -12, 0.125, nullptr};
    for (const auto& value : values) {
        EXPECT_EQ(answer("storage.set", {{"key", "k"}, {"value", value}}), "true");
        EXPECT_EQ(call("storage.get", {{"key", "k"}}), value) << value.dump();
    }
    // Without a value the key holds null and is listed.
    EXPECT_EQ(answer("storage.set", {{"key", "bare"}}), "true");
    EXPECT_EQ(answer("storage.get", {{"key", "bare"}}), "null");
    EXPECT_EQ(answer("storage.list", json::object()), R"(["bare","k"])");
    EXPECT_EQ(answer("storage.remove", {{"key", "k"}}), "true");
    // Removing a key that is already gone succeeds as well.
    EXPECT_EQ(answer("storage.remove", {{"key", "k"}}), "true");
    EXPECT_EQ(answer("storage.get", {{"key", "k"}}), "null");
    EXPECT_EQ(answer("storage.list", json::object()), R"(["bare"])");
}

TEST_F(AppletStorage, OneFilePerKeyNamedByItsDigestInPrivateFolders) {
    // Any call makes the folders, even flush and an unknown method.
    EXPECT_EQ(answer("storage.flush", json::object()), "true");
    EXPECT_EQ(VelmarTesting::modeOf(root / "data" / first.uuidString()), 0700u);
    EXPECT_EQ(VelmarTesting::modeOf(folder(first)), 0700u);
    // Flush makes the folder but puts no entry in it.
    EXPECT_TRUE(fs::is_empty(folder(first)));
    // There is no clear method, yet the reply is about the key, because the key is checked before
    // the method name. The folder appears although the call fails.
    EXPECT_EQ(answer("storage.clear", json::object(), second), "A storage key is required.");
    EXPECT_TRUE(fs::is_directory(folder(second)));

    ASSERT_EQ(answer("storage.set", {{"key", "caf\u00e9"}, {"value", {{"b", 1}, {"a", "/"}}}}), "true");
    const fs::path file = entry(first, "caf\u00e9");
    // A SHA-256 digest is 64 hex digits, and ".json" adds five characters.
    EXPECT_EQ(file.filename().string().size(), 64u + 5u);
    EXPECT_EQ(VelmarTesting::modeOf(file), 0600u);
    // Compact, keys sorted, the key before the value.
    const std::string text = VelmarTesting::readText(file);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Comparing parsed JSON ignores the order of members, so the order in the file gets its own
    // check on the raw text below.
    EXPECT_EQ(json::parse(text), json({{"key", "caf\u00e9"}, {"value", {{"a", "/"}, {"b", 1}}}}));
    EXPECT_LT(text.find("\"key\""), text.find("\"value\""));
    // Exactly one directory entry means that no temporary file stays behind after a write.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder(first)), fs::directory_iterator()), 1);
    EXPECT_EQ(answer("storage.flush", json::object()), "true");
    EXPECT_EQ(VelmarTesting::readText(file), text);
}

TEST_F(AppletStorage, KeysAndMethodsAreCheckedInOrder) {
    const std::string required = "A storage key is required.";
    std::string euros;
    // Each euro sign takes three bytes in UTF-8, so 683 of them make 2049 bytes but far fewer than
    // 2048 characters. The refusal shows that the limit counts bytes.
    for (int i = 0; i < 683; ++i) euros += "\u20ac";  // 2049 bytes
    struct Case {
        std::string method;
        json params;
        std::string expected;
    };
    // The cases share one service and depend on their order: the second reads the 1 that the first
    // stored. The two storage.clear rows differ only in the key, which shows the key check coming
    // first, and storage.Get shows that method names are case-sensitive.
    const std::vector<Case> cases = {
        {"storage.set", {{"key", std::string(2048, 'k')}, {"value", 1}}, "true"},
        {"storage.get", {{"key", std::string(2048, 'k')}}, "1"},
        {"storage.set", {{"key", euros}, {"value", 1}}, required},
        {"storage.set", {{"key", std::string(2049, 'k')}}, required},
        {"storage.set", {{"key", ""}}, required},
        {"storage.get", {{"key", 7}}, required},
        {"storage.remove", json::object(), required},
        {"storage.get", {{"key", nullptr}}, required},
        {"storage.clear", json::object(), required},
        {"storage.clear", {{"key", "k"}}, "Unknown storage method."},
        {"storage.Get", {{"key", "k"}}, "Unknown storage method."},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.method, c.params), c.expected) << c.method << " " << c.params.dump();
}

TEST_F(AppletStorage, TheWholeEntryCountsTowardTheLimit) {
    // 32 times 1024 times 1024 bytes.
    constexpr std::size_t limit = 33'554'432;
    // {"key":"kk","value":"…"} is 23 bytes around the value's characters.
    const std::size_t around = std::string(R"({"key":"kk","value":""})").size();
    // The value is 33,554,432 - 23 = 33,554,409 characters. A plain v needs no escaping, so one
    // character is one byte in the file.
    const std::string exact(limit - around, 'v');
    ASSERT_EQ(answer("storage.set", {{"key", "kk"}, {"value", exact}}), "true");
    EXPECT_EQ(fs::file_size(entry(first, "kk")), limit);
    // One byte more, from the key or from the value, is refused, and the
    // entry stays as it was.
    EXPECT_EQ(answer("storage.set", {{"key", "kk"}, {"value", exact + "v"}}), "A storage value exceeds the 32 MB limit.");
    // The longer key alone brings the entry to 33,554,433 bytes.
    EXPECT_EQ(answer("storage.set", {{"key", "kkk"}, {"value", exact}}), "A storage value exceeds the 32 MB limit.");
    EXPECT_EQ(fs::file_size(entry(first, "kk")), limit);
    EXPECT_FALSE(fs::exists(entry(first, "kkk")));
}

TEST_F(AppletStorage, WhatSetTakesGetAnswersAndListNames) {
    // Arrays and objects in turn, `levels` deep around a number.
    auto nested = [](std::size_t levels) {
        json value = 1;
        for (std::size_t i = 0; i < levels; ++i) {
            json outer = i % 2 ? json::array() : json::object();
            if (outer.is_array()) outer.push_back(std::move(value));
            else outer["o"] = std::move(value);
            value = std::move(outer);
        }
        return value;
    };
    constexpr std::size_t deepest = 1000;
    json keys = json::array();
    for (std::size_t levels : {std::size_t(63), std::size_t(64), std::size_t(100), std::size_t(200), deepest}) {
        SCOPED_TRACE(levels);
        const std::string key = "d" + std::to_string(levels);
        ASSERT_EQ(answer("storage.set", {{"key", key}, {"value", nested(levels)}}), "true");
        auto back = call("storage.get", {{"key", key}});
        ASSERT_TRUE(back) << back.error().message;
        // Comparing inside EXPECT_TRUE keeps a failure from printing both deeply nested values.
        EXPECT_TRUE(*back == nested(levels));
        keys.push_back(key);
    }
    // Keys sort as text, not by number: d100, d1000, d200, d63, d64.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(call("storage.list", json::object()), keys);

    // One level deeper is refused, and the entry keeps what it held.
    EXPECT_EQ(answer("storage.set", {{"key", "d1000"}, {"value", nested(deepest + 1)}}),
              "A storage value nests deeper than 1000 levels.");
    // Deeper than any writer goes: moved in, never copied.
    json far = json::object();
    far["key"] = "fresh";
    far["value"] = nested(100'000);
    EXPECT_EQ(answer("storage.set", far), "A storage value nests deeper than 1000 levels.");
    // The earlier 1000-level value must still be readable after both refusals.
    auto kept = call("storage.get", {{"key", "d1000"}});
    ASSERT_TRUE(kept);
    EXPECT_TRUE(*kept == nested(deepest));
    EXPECT_FALSE(fs::exists(entry(first, "fresh")));
}

TEST_F(AppletStorage, ListingSkipsForeignAndBrokenFilesAndSortsByScalar) {
    EXPECT_EQ(answer("storage.list", json::object()), "[]");
    // Stored out of order on purpose. Upper case comes before lower case by scalar value, so B
    // leads the list.
    for (const char* key : {"b", "B", "a"}) ASSERT_EQ(answer("storage.set", {{"key", key}, {"value", key}}), "true");
    // None of these six files may show up in the list or make it fail: another extension, broken
    // JSON, an upper-case extension, an object without a key, an array, and a key that is a
    // number.
    VelmarTesting::writeText(folder(first) / "notes.txt", R"({"key":"notes"})");
    VelmarTesting::writeText(folder(first) / "x.json", "{not json");
    VelmarTesting::writeText(folder(first) / "y.JSON", R"({"key":"upper"})");
    VelmarTesting::writeText(folder(first) / "z.json", R"({"value":"no key"})");
    VelmarTesting::writeText(folder(first) / "w.json", R"(["key"])");
    VelmarTesting::writeText(folder(first) / "n.json", R"({"key":5})");
    EXPECT_EQ(answer("storage.list", json::object()), R"(["B","a","b"])");

    // A corrupt entry fails get, is overwritten by set and deleted by remove.
    VelmarTesting::writeText(entry(first, "a"), "{broken");
    // Searching backwards from position 0 tests for a prefix; the parser's own text after it is
    // not pinned.
    EXPECT_EQ(answer("storage.get", {{"key", "a"}}).rfind("The data couldn't be read: ", 0), 0u);
    EXPECT_EQ(answer("storage.set", {{"key", "a"}, {"value", 2}}), "true");
    EXPECT_EQ(answer("storage.get", {{"key", "a"}}), "2");
    VelmarTesting::writeText(entry(first, "b"), "{broken");
    EXPECT_EQ(answer("storage.remove", {{"key", "b"}}), "true");
    EXPECT_FALSE(fs::exists(entry(first, "b")));
    // Content that is well formed but holds no value answers null.
    VelmarTesting::writeText(entry(first, "B"), R"([1,2])");
    EXPECT_EQ(answer("storage.get", {{"key", "B"}}), "null");
}

TEST_F(AppletStorage, InstallationsNeverSeeEachOthersKeys) {
    ASSERT_EQ(answer("storage.set", {{"key", "shared"}, {"value", "first's"}}, first), "true");
    ASSERT_EQ(answer("storage.set", {{"key", "shared"}, {"value", "second's"}}, second), "true");
    ASSERT_EQ(answer("storage.set", {{"key", "only-first"}, {"value", 1}}, first), "true");
    EXPECT_EQ(answer("storage.get", {{"key", "shared"}}, first), R"("first's")");
    EXPECT_EQ(answer("storage.get", {{"key", "shared"}}, second), R"("second's")");
    EXPECT_EQ(answer("storage.get", {{"key", "only-first"}}, second), "null");
    EXPECT_EQ(answer("storage.list", json::object(), second), R"(["shared"])");
    // The file name is the same digest in both cases, so the paths differ by the installation's
    // folder alone.
    EXPECT_NE(entry(first, "shared"), entry(second, "shared"));
    EXPECT_TRUE(fs::exists(entry(first, "shared")));
    EXPECT_TRUE(fs::exists(entry(second, "shared")));
    // Removing the key for one applet must leave the other's entry of the same name in place.
    EXPECT_EQ(answer("storage.remove", {{"key", "shared"}}, second), "true");
    EXPECT_EQ(answer("storage.get", {{"key", "shared"}}, first), R"("first's")");
}

TEST_F(AppletStorage, LinkedFoldersAndEntriesAreRefused) {
    const fs::path elsewhere = home.root() / "elsewhere";
    fs::create_directories(elsewhere);
    // The link has to be planted before this applet's first storage call, since any call would
    // make a real folder there.
    fs::create_directories(root / "data" / first.uuidString());
    fs::create_directory_symlink(elsewhere, folder(first));
    EXPECT_EQ(answer("storage.set", {{"key", "k"}, {"value", 1}}), "Applet data directory cannot be a symbolic link.");
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // Flush gives the second applet a real folder, so this time the entry itself is the only link.
    ASSERT_EQ(answer("storage.flush", json::object(), second), "true");
    // The target is a valid entry for k. Following the link would therefore answer "outside" and
    // list k, instead of failing unnoticed.
    VelmarTesting::writeText(elsewhere / "target.json", R"({"key":"k","value":"outside"})");
    fs::create_symlink(elsewhere / "target.json", entry(second, "k"));
    EXPECT_EQ(answer("storage.get", {{"key", "k"}}, second), "Symbolic links are not accessible to applets.");
    EXPECT_EQ(answer("storage.set", {{"key", "k"}, {"value", 1}}, second), "Symbolic links are not accessible to applets.");
    EXPECT_EQ(answer("storage.list", json::object(), second), "[]");
    // The refused set neither wrote through the link nor changed its target.
    EXPECT_EQ(VelmarTesting::readText(elsewhere / "target.json"), R"({"key":"k","value":"outside"})");
}

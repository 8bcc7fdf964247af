/*
 * Checks how registry records, catalog entries and permissions are read from JSON and written
 * back. Two builders supply a valid record and a valid manifest; the JSON tests copy one, change a
 * small part and compare the outcome, so a failure points at that part. Decoding answers either a
 * value or an error with a message, and where the wording matters the text itself is compared.
 * Permissions are derived from a record built directly in C++.
 */
#include <gtest/gtest.h>

#include "VelmarApplets/AppletRegistry.h"

using namespace VelmarApplets;
using nlohmann::json;

namespace {

// A SHA-256 digest is 32 bytes at two hex digits each, so 64 is the one length a checksum may
// have.
const std::string checksum(64, 'a');

json manifest() { return {{"id", "com.example.tool"}, {"name", "Tool"}, {"version", "1.0"}}; }

// Leaves out the optional keys fingerprint, textHooks, path and bookmark; the round-trip test
// depends on their absence.
json record() {
    return {{"id", "0F6A3C1E-8B0B-4F1C-9F7A-2D3E4C5B6A79"},
            {"manifestID", "com.example.tool"},
            {"relativeDirectory", "packages/com.example.tool-X"},
            {"source", "official"},
            {"enabled", true},
            {"grants", json::array({{{"id", "network:https://a.example:443"},
                                     {"kind", "network"},
                                     {"label", "https://a.example:443"},
                                     {"writable", false}}})},
            {"secretNames", json::object()},
            {"secretBindings", json::object()},
            {"removed", false},
            {"automaticUpdates", true}};
}

std::string catalogFailure(const json& j) {
    auto e = AppletCatalogEntry::fromJSON(j);
    return e ? std::string("ok") : e.error().message;
}

}  // namespace

TEST(AppletRegistry, RecordsRoundTripWithoutAbsentKeys) {
    auto registry = AppletRegistry::fromJSON({{"automaticUpdates", false}, {"records", json::array({record()})}});
    ASSERT_TRUE(registry) << registry.error().message;
    const auto written = registry->toJSON();
    EXPECT_FALSE(written["records"][0].contains("fingerprint"));
    EXPECT_FALSE(written["records"][0].contains("textHooks"));
    EXPECT_FALSE(written["records"][0]["grants"][0].contains("path"));
    EXPECT_FALSE(written["records"][0]["grants"][0].contains("bookmark"));
    EXPECT_EQ(written["records"][0]["id"], "0F6A3C1E-8B0B-4F1C-9F7A-2D3E4C5B6A79");
    EXPECT_EQ(AppletRegistry::fromJSON(written), registry);

    json withBookmark = record();
    // Base64 of the four bytes 00 01 02 FF. The slash belongs to the standard alphabet and the two
    // equals signs are padding, and both must survive being written back.
    withBookmark["grants"][0]["bookmark"] = "AAEC/w==";
    withBookmark["textHooks"] = json::array({{{"id", "h"}, {"name", "H"}, {"pattern", "#\\d+"}, {"actionID", "a"}}});
    auto r = AppletRecord::fromJSON(withBookmark);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->grants[0].bookmark, (std::vector<std::uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(r->toJSON()["grants"][0]["bookmark"], "AAEC/w==");
    // Missing parameters become an empty map that is written back as an empty object, unlike the
    // absent keys above, which are not written.
    EXPECT_TRUE((*r->textHooks)[0].parameters.empty());
    EXPECT_EQ(r->toJSON()["textHooks"][0]["parameters"], json::object());
}

TEST(AppletRegistry, RequiredMembersAndSourceText) {
    for (const char* key : {"removed", "enabled", "grants", "secretNames", "automaticUpdates", "id"}) {
        json r = record();
        // Erased from a fresh copy, so one key is missing at a time and the failure is owed to
        // that key.
        r.erase(key);
        EXPECT_FALSE(AppletRegistry::fromJSON({{"automaticUpdates", true}, {"records", json::array({r})}})) << key;
    }
    json capital = record();
    capital["source"] = "Official";
    EXPECT_FALSE(AppletRecord::fromJSON(capital));
    EXPECT_FALSE(AppletRegistry::fromJSON({{"records", json::array()}}));
}

TEST(AppletRegistry, CatalogEntryForms) {
    json nested = {{"manifest", manifest()}, {"downloadURL", "https://m.example/a.zip"}, {"sha256", checksum}};
    json flat = manifest();
    flat["download"] = "https://m.example/a.zip";
    flat["sha256"] = checksum;
    auto a = AppletCatalogEntry::fromJSON(nested), b = AppletCatalogEntry::fromJSON(flat);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);

    // A null manifest counts as no manifest, so the entry is read in its flat form.
    json nullManifest = flat;
    nullManifest["manifest"] = nullptr;
    EXPECT_EQ(AppletCatalogEntry::fromJSON(nullManifest), a);

    // With both spellings present, downloadURL wins over download.
    json both = nested;
    both["download"] = "https://m.example/other.zip";
    EXPECT_EQ(AppletCatalogEntry::fromJSON(both)->downloadURL, "https://m.example/a.zip");

    json upper = nested;
    upper["sha256"] = std::string(64, 'A');
    EXPECT_EQ(AppletCatalogEntry::fromJSON(upper)->toJSON()["sha256"], std::string(64, 'a'));

    const std::string invalid = "Invalid applet package checksum.";
    // Near misses of 64 hex digits. The 0x prefix with 62 digits, and 63 digits plus g, have the
    // right length but hold a character that is not hex; 63 digits plus a newline is also 64 long,
    // so a length check alone would let it through.
    for (std::string bad : std::vector<std::string>{std::string(63, 'a'), std::string(65, 'a'), "0x" + std::string(62, 'a'),
                            std::string(63, 'a') + "g", checksum + "\n", checksum + "\r\n", checksum + "\u2028",
                                                    std::string(63, 'a') + "\n"}) {
        json e = nested;
        e["sha256"] = bad;
        EXPECT_EQ(catalogFailure(e), invalid) << bad;
    }
    json noDownload = nested;
    noDownload.erase("downloadURL");
    EXPECT_NE(catalogFailure(noDownload), "ok");
    json badManifest = nested;
    badManifest["manifest"]["id"] = "-bad";
    EXPECT_EQ(catalogFailure(badManifest), "Invalid or incompatible applet manifest.");
}

TEST(AppletRegistry, PermissionsFollowGrantOrder) {
    AppletRecord r;
    r.grants = {{"1", "file", "Read \u00B7 /a", "/a", std::nullopt, false},
                {"network:https://a:443", "network", "https://a:443", std::nullopt, std::nullopt, false},
                {"binding:R|https://a:443", "credential", "Key \u2192 https://a:443", std::nullopt, std::nullopt, false}};
    auto p = permissionsOf(r);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].kind, "file");
    EXPECT_EQ(p[1].kind, "network");
    EXPECT_EQ(p[2].kind, "credential");
    EXPECT_EQ(p[2].id, "binding:R|https://a:443");
}

/*
 * Pins down the JSON forms that stored data relies on, mostly through Sample, a record with a
 * UUID, an optional date, an enum and a map keyed by UUID. Values go out through toJSON and come
 * back through decode or decodeText, which return an error for input they refuse. Further tests
 * cover the limits of the parser, number ranges, Unicode comparison and the spelling of UUIDs. The
 * last one moves a refused file aside under a name made from a supplied clock.
 */
#include <gtest/gtest.h>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/JSONFile.h"
#include "VelmarCore/Text.h"
#include "VelmarPlatform/SystemLog.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarCore;

namespace {

enum class Colour { red, blue };
std::string_view toString(Colour c) { return c == Colour::red ? "red" : "blue"; }
// Names match exactly, so "Red" is refused. On false, out keeps its old value.
bool fromString(std::string_view s, Colour& out) {
    if (s == "red") { out = Colour::red; return true; }
    if (s == "blue") { out = Colour::blue; return true; }
    return false;
}

struct Sample {
    UUID id;
    std::string name;
    std::optional<Date> at;
    Colour colour = Colour::red;
    std::map<UUID, int> weights;

    JSON toJSON() const {
        return ObjectWriter().set("id", id).set("name", name).set("at", at).set("colour", colour)
            .set("weights", weights).json();
    }
    static std::expected<Sample, DecodingError> fromJSON(const JSON& j) {
        // The lambda fills a plain Sample and checks nothing itself; a failed read reaches the
        // caller as the DecodingError returned by decodeRecord.
        return decodeRecord<Sample>(j, "Sample", [](const ObjectReader& r) {
            Sample s;
            s.id = r.required<UUID>("id");
            s.name = r.required<std::string>("name");
            s.at = r.optional<Date>("at");
            s.colour = r.required<Colour>("colour");
            // A missing key gives the empty map, but a key that is present with a malformed value
            // still fails the whole record.
            s.weights = r.value("weights", std::map<UUID, int>{});
            return s;
        });
    }
};

const char* idA = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const char* idB = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

}  // namespace

TEST(JSONCodec, RoundTripsAndWritesOptionalOnlyWhenPresent) {
    Sample s{*UUID::fromString(idA), "Ünïcode", std::nullopt, Colour::blue, {{*UUID::fromString(idB), 3}}};
    JSON j = s.toJSON();
    EXPECT_FALSE(j.contains("at"));
    EXPECT_EQ(j["id"], idA);
    // A map keyed by UUID is written as one flat array of alternating keys and values, not as an
    // object.
    EXPECT_EQ(j["weights"], JSON::parse(std::string("[\"") + idB + "\",3]"));
    auto back = decode<Sample>(j);
    ASSERT_TRUE(back) << back.error().message;
    // Sample has no equality operator, so the round trip is compared through its JSON.
    EXPECT_EQ(back->toJSON(), j);
}

TEST(JSONCodec, ReadsDocumentedForms) {
    struct Case { const char* text; bool ok; const char* why; };
    const std::string a = idA, b = idB, lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"id":")" + lower + R"(","name":"x","colour":"red","extra":[1,2]})", true},       // lower case id, unknown key
        {R"({"id":")" + a + R"(","name":"x","colour":"red","at":null})", true},               // null optional
        {R"({"id":")" + a + R"(","colour":"red"})", false},                                    // missing required
        {R"({"id":")" + a + R"(","name":null,"colour":"red"})", false},                       // null required
        {R"({"id":")" + a + R"(","name":"x","colour":"Red"})", false},                        // enum matched exactly
        {R"({"id":"not-a-uuid","name":"x","colour":"red"})", false},
        {R"({"id":")" + a + R"(","name":"x","colour":"red","weights":[")" + b + R"("]})", false},  // odd map
        {R"({"id":")" + a + R"(","name":"x","colour":"red","weights":[")" + b + R"(",1.5]})", false}, // bad nested
        {R"({"id":")" + a + R"(","name":5,"colour":"red"})", false},
        {R"([1,2])", false},
    };
    // The text and the decoder's message are printed on a mismatch, since the cases have no names.
    for (const auto& [text, ok] : cases) {
        auto r = decodeText<Sample>(text);
        EXPECT_EQ(r.has_value(), ok) << text << (r ? "" : " -> " + r.error().message);
    }
}

TEST(JSONCodec, LaterPairWinsInUUIDMaps) {
    // The pairs are A=1, B=2, A=3. The repeated key is no error: two entries remain and A holds 3.
    std::string text = std::string("[\"") + idA + "\",1,\"" + idB + "\",2,\"" + idA + "\",3]";
    auto m = decode<std::map<UUID, int>>(JSON::parse(text));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 2u);
    EXPECT_EQ(m->at(*UUID::fromString(idA)), 3);
}

TEST(JSONCodec, RefusesDeepNestingAndBadInput) {
    // Input this deep must come back as an error and not exhaust the stack. The limit itself is 64
    // levels: 64 parse and 65 do not.
    std::string deep(10000, '[');
    EXPECT_FALSE(parseJSON(deep));
    std::string ok = std::string(64, '[') + std::string(64, ']');
    EXPECT_TRUE(parseJSON(ok));
    EXPECT_FALSE(parseJSON(std::string(65, '[') + std::string(65, ']')));
    // Brackets inside strings do not count.
    EXPECT_TRUE(parseJSON("[\"" + std::string(100, '[') + "\\\"\"]"));
    EXPECT_FALSE(parseJSON("{\"a\":1} trailing"));
    // A lone 0xFF byte is not valid UTF-8, so the string is refused although its quotes are
    // balanced.
    EXPECT_FALSE(parseJSON("\"\xff\""));
}

TEST(JSONCodec, IntegersAreCheckedForRange) {
    // 5000000000 is above 2147483647, the largest 32-bit signed value, and is refused instead of
    // wrapped. A floating-point number passes if it is whole, so 7.0 reads as 7 while 1.5 fails.
    EXPECT_FALSE(decode<std::int32_t>(JSON(5000000000LL)));
    EXPECT_FALSE(decode<std::uint8_t>(JSON(-1)));
    EXPECT_FALSE(decode<int>(JSON(1.5)));
    EXPECT_EQ(decode<int>(JSON(7.0)).value(), 7);
    EXPECT_FALSE(decode<int>(JSON("7")));
}

TEST(JSONCodec, DatesUseTheReferenceDate) {
    // Encoded dates count seconds from Unix time 978307200, so half a second after that point is
    // written as 0.5.
    Date d = Date::fromUnixSeconds(978307200.5);
    EXPECT_DOUBLE_EQ(encode(d).get<double>(), 0.5);
    EXPECT_EQ(decode<Date>(JSON(1.25)).value(), Date{1.25});
}

TEST(Text, ComparesByCanonicalEquivalence) {
    // The same accented letter is spelled once as a single code point and once as a plain e
    // followed by a combining accent.
    EXPECT_TRUE(canonicallyEquivalent("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_FALSE(canonicallyEquivalent("cafe", "caf\xC3\xA9"));
    // Two different invalid bytes must not compare equal, which would happen if both were replaced
    // by the same substitute character.
    EXPECT_FALSE(canonicallyEquivalent("\xff", "\xfe"));
    EXPECT_EQ(canonicalComposition("cafe\xCC\x81"), "caf\xC3\xA9");
}

TEST(UUIDText, ParsesEitherCaseWritesUpper) {
    auto id = UUID::fromString("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uuidString(), idA);
    // This text also has 36 characters, but its first hyphen is missing and a digit was added at
    // the end, so checking the length alone would not catch it.
    EXPECT_FALSE(UUID::fromString("0f8fad5bd9cb-469f-a165-70867728950e0"));
    EXPECT_FALSE(UUID::fromString("0f8fad5b-d9cb-469f-a165-70867728950g"));
    EXPECT_NE(UUID::random(), UUID::random());
}

TEST(JSONFile, ARefusedFileMovedAsideKeepsItsBytesUnderATimedName) {
    VelmarTesting::TemporaryDirectory dir;
    const auto file = dir.path() / "workspace.json";
    // With no file to move, the call succeeds with an empty result; it is not an error.
    EXPECT_EQ(VelmarCore::moveRefusedAside(file, "absent").value(), std::nullopt);
    VelmarTesting::writeText(file, "{\"terminal\": ", 0644);
    // The capture has to exist before the move, or the message checked at the end would be missed.
    VelmarPlatform::LogCapture log;
    // The fixed clock makes the new name predictable. The half second is dropped, and dots stand
    // where a time would have colons.
    auto aside = VelmarCore::moveRefusedAside(file, "malformed", [] { return 1766131200.5; });
    ASSERT_TRUE(aside.has_value());
    ASSERT_TRUE(aside->has_value());
    EXPECT_EQ(**aside, dir.path() / "workspace.json.refused-2025-12-19T08.00.00Z");
    // The cut-off JSON is kept byte for byte, so the refused content can still be examined or
    // recovered.
    EXPECT_EQ(VelmarTesting::readText(**aside), "{\"terminal\": ");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(log.contains("moved aside"));
}
